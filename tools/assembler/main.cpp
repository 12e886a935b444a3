// Joins the program image, the library image and a RAR archive into a sealed
// package, refusing any input that would make a package the program cannot run.
//
//   assemble_package PROGRAM.exe LIBRARY.dll ARCHIVE.rar OUTPUT.exe
//   assemble_package --names-unchecked PROGRAM.exe LIBRARY.dll ARCHIVE.rar OUTPUT.exe
//                                         as the first, but joins names that would not land
//                                         as they are: for tests of the program's own checks
//   assemble_package --pad-program LINKED.exe OUTPUT.exe   the program image, padded
//   assemble_package --verify [--ca CA.pem] PACKAGE
//                                         its layout, seal and code signature as key=value
//                                         lines, checked; with --ca the signer must chain to it
//   assemble_package --list-names ARCHIVE.rar
//                                         each entry: file or folder, a tab, its name
//   assemble_package --check-names NAMES.txt
//                                         each UTF-8 name of the file (one a line, "-" for
//                                         the standard input) that would not land on
//                                         Windows as it is: line, rule, reason, name
//   assemble_package --layout             the package layout as key=value lines

#include <clocale>
#include <string>

#include "assembler/commands.h"
#include "assembler/file_io.h"

int main(int argc, char** argv) {
    // The library turns entry and archive names to and from the locale's encoding.
    std::setlocale(LC_ALL, "");
    std::string command = argc > 1 ? argv[1] : "";
    if (argc == 2 && command == "--layout") {
        return printLayout();
    }
    if (argc == 3 && command == "--verify") {
        return verifyPackage(argv[2], nullptr);
    }
    if (argc == 5 && command == "--verify" && std::string(argv[2]) == "--ca") {
        return verifyPackage(argv[4], argv[3]);
    }
    if (argc == 3 && command == "--list-names") {
        return listNames(argv[2]);
    }
    if (argc == 3 && command == "--check-names") {
        return checkNames(argv[2]);
    }
    if (argc == 4 && command == "--pad-program") {
        return padProgram(argv[2], argv[3]);
    }
    if (argc == 5 && command.compare(0, 2, "--") != 0) {
        return joinPackage(argv[1], argv[2], argv[3], argv[4], true);
    }
    if (argc == 6 && command == "--names-unchecked") {
        return joinPackage(argv[2], argv[3], argv[4], argv[5], false);
    }
    return refuse("usage: assemble_package PROGRAM.exe LIBRARY.dll ARCHIVE.rar OUTPUT.exe\n"
                  "       assemble_package --names-unchecked PROGRAM.exe LIBRARY.dll "
                  "ARCHIVE.rar OUTPUT.exe\n"
                  "       assemble_package --pad-program LINKED.exe OUTPUT.exe\n"
                  "       assemble_package --verify [--ca CA.pem] PACKAGE\n"
                  "       assemble_package --list-names ARCHIVE.rar\n"
                  "       assemble_package --check-names NAMES.txt\n"
                  "       assemble_package --layout");
}
