// Joins the program image, the library image and a RAR archive into a sealed
// package, refusing any input that would make a package the program cannot run.
//
//   assemble_package PROGRAM.exe LIBRARY.dll ARCHIVE.rar OUTPUT.exe
//   assemble_package --names-unchecked PROGRAM.exe LIBRARY.dll ARCHIVE.rar OUTPUT.exe
//                                         as the first, but joins names that would not land
//                                         as they are: for tests of the program's own checks
//   assemble_package --pad-program LINKED.exe OUTPUT.exe   the program image, padded
//   assemble_package --verify [--ca CA.pem] [--signer-sha256 HEX] [--allow-unsealed] PACKAGE
//                                         its layout, seal and code signature as key=value
//                                         lines, checked; with --ca the package must be signed
//                                         and its signer chain to it; with --signer-sha256 the
//                                         signer's certificate must have that fingerprint; a
//                                         package without a seal fails unless
//                                         --allow-unsealed is given
//   assemble_package --list-names ARCHIVE.rar
//                                         each entry: file, folder or link, a tab, its name
//                                         (a link: another tab and why it cannot land)
//   assemble_package --check-names NAMES.txt
//                                         each UTF-8 name of the file (one a line, "-" for
//                                         the standard input) that would not land on
//                                         Windows as it is: line, rule, reason, name
//   assemble_package --layout             the package layout as key=value lines
//   assemble_package --help               this text

#include <clocale>
#include <cstdio>
#include <string>

#include "assembler/commands.h"
#include "assembler/file_io.h"

namespace {

const char* const Usage =
    "usage: assemble_package PROGRAM.exe LIBRARY.dll ARCHIVE.rar OUTPUT.exe\n"
    "       assemble_package --pad-program LINKED.exe OUTPUT.exe\n"
    "       assemble_package --verify [--ca CA.pem] [--signer-sha256 HEX] [--allow-unsealed] "
    "PACKAGE\n"
    "       assemble_package --names-unchecked PROGRAM.exe LIBRARY.dll ARCHIVE.rar OUTPUT.exe\n"
    "       assemble_package --list-names ARCHIVE.rar\n"
    "       assemble_package --check-names NAMES.txt\n"
    "       assemble_package --layout\n"
    "       assemble_package --help";

// A command line that names no command of the tool.
constexpr int UsageStatus = 2;

int usageError(const std::string& problem) {
    std::fprintf(stderr, "assemble_package: %s\n%s\n", problem.c_str(), Usage);
    return UsageStatus;
}

int verifyCommand(int argc, char** argv) {
    VerifyOptions options;
    const char* package = nullptr;
    for (int i = 2; i < argc; ++i) {
        std::string argument = argv[i];
        if ((argument == "--ca" || argument == "--signer-sha256") && i + 1 < argc) {
            (argument == "--ca" ? options.CaPath : options.SignerSha256) = argv[++i];
        } else if (argument == "--allow-unsealed") {
            options.AllowUnsealed = true;
        } else if (argument.compare(0, 1, "-") == 0 || package != nullptr) {
            return usageError("--verify does not take " + argument);
        } else {
            package = argv[i];
        }
    }
    if (package == nullptr) {
        return usageError("--verify needs a PACKAGE");
    }
    return verifyPackage(package, options);
}

} // namespace

int main(int argc, char** argv) {
    // The library turns entry and archive names to and from the locale's encoding.
    std::setlocale(LC_ALL, "");
    std::string command = argc > 1 ? argv[1] : "";
    if (argc == 2 && (command == "--help" || command == "-h")) {
        std::printf("%s\n", Usage);
        return 0;
    }
    if (argc == 2 && command == "--layout") {
        return printLayout();
    }
    if (command == "--verify") {
        return verifyCommand(argc, argv);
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
    if (argc == 5 && command.compare(0, 1, "-") != 0) {
        return joinPackage(argv[1], argv[2], argv[3], argv[4], true);
    }
    if (argc == 6 && command == "--names-unchecked") {
        return joinPackage(argv[2], argv[3], argv[4], argv[5], false);
    }
    return usageError(command.empty() ? "no command given" : "cannot take " + command);
}
