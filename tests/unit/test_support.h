// Shared fixture: a fresh platform double and state record per test, and a
// scratch folder of real files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/patch_state.h"
#include "core/run_log.h"
#include "double/library_double.h"
#include "double/platform_double.h"
#include "extract/entry_headers.h"
#include "extract/folder_transaction.h"
#include "extract/journal_records.h"
#include "package/package_file.h"
#include "package/package_layout.h"

using Bytes = std::vector<unsigned char>;

// The first bytes of the library's marked file, as a package carries them: the
// program's own signature, read byte by byte as the program assembles it.
const Bytes LibrarySignature = [] {
    Bytes signature;
    for (int index = 0; index < static_cast<int>(LibrarySignatureLength); ++index) {
        signature.push_back(librarySignatureByte(index));
    }
    return signature;
}();

// Writes a 32-bit image of `size` bytes at file[at]: its headers in the first 512
// bytes, then one read-only section over all the rest, so a seal at the region's
// end is mapped. A library's begins with the signature, as a marked file does.
inline void writeImageHeaders(Bytes& file, std::size_t at, std::size_t size, bool library) {
    auto put = [&](std::size_t offset, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            file[at + offset + static_cast<std::size_t>(i)] =
                static_cast<unsigned char>(value >> (8 * i));
        }
    };
    std::fill(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 512), 0);
    if (library) {
        std::copy(LibrarySignature.begin(), LibrarySignature.end(),
                  file.begin() + static_cast<long>(at));
    } else {
        put(0, 0x5A4D, 2);
    }
    const std::size_t pe = 0x40, optional = pe + 24, table = optional + 224;
    const std::uint32_t body = static_cast<std::uint32_t>(size - 512);
    put(0x3C, pe, 4);
    put(pe, 0x00004550, 4);
    put(pe + 4, 0x14C, 2);
    put(pe + 6, 1, 2);
    put(pe + 20, 224, 2);
    put(optional, 0x10B, 2);
    put(optional + 28, library ? 0x10000000 : 0x400000, 4);
    put(optional + 32, 0x1000, 4);
    put(optional + 36, 0x200, 4);
    put(optional + 56, (0x1000 + body + 0xFFF) / 0x1000 * 0x1000, 4);
    put(optional + 60, 0x200, 4);
    put(optional + 92, 16, 4);
    put(table, 0x6164722E, 4); // ".rda"
    put(table + 8, body, 4);
    put(table + 12, 0x1000, 4);
    put(table + 16, body, 4);
    put(table + 20, 0x200, 4);
    put(table + 36, 0x40000040, 4);
}

// The running program is the one whose file is given: its image as the loader maps it.
inline void startProgramFrom(const Bytes& file) {
    platformDouble().RunningImage =
        mappedImageOf(Bytes(file.begin(), file.begin() + static_cast<long>(ProgramImageSize)));
}

// Тарвены in Windows-1251, in code page 866 and as a host (UTF-8) name.
const std::string Title1251 = "\xD2\xE0\xF0\xE2\xE5\xED\xFB";
const std::string TitleOem = "\x92\xA0\xE0\xA2\xA5\xAD\xEB";
const std::string TitleHost = "\xD0\xA2\xD0\xB0\xD1\x80\xD0\xB2\xD0\xB5\xD0\xBD\xD1\x8B";

// The patch's own names in the game folder.
// The run tagged with the double's first random bytes.
const std::string JournalFile = "~tarvens-patch-03020100.journal";
const std::string BackupFolder = "~tarvens-patch-03020100.backup";

const std::string UninstallKeyPath =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvens";

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline bool fileExists(const std::string& path) {
    return std::ifstream(path).good();
}

inline bool pathExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder's whole tree: each path below it with its file's bytes, or "<folder>".
using Tree = std::map<std::string, std::string>;
const std::string FolderMark = "<folder>";

inline Tree snapshot(const std::string& folder) {
    Tree tree;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::string relative = it->path().lexically_relative(folder).string();
        tree[relative] = it->is_directory() ? FolderMark : readText(it->path().string());
    }
    return tree;
}

// Makes folder hold exactly tree.
inline void plant(const std::string& folder, const Tree& tree) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const auto& [path, content] : tree) {
        if (content == FolderMark) {
            std::filesystem::create_directories(folder + "/" + path);
        } else {
            writeText(folder + "/" + path, content);
        }
    }
}

// A game folder in the scratch folder, in the forms the program keeps: the wide
// name "<scratch>\Тарвены" in its canonical form (backslashes only), which the
// double maps to the host folder "<scratch>/Тарвены", and its ANSI and OEM forms.
struct GameFolderForms {
    std::string Host;
    std::u16string Wide;
    std::string Ansi;
    std::string Oem;
};

inline GameFolderForms gameFolderIn(const std::string& scratch) {
    std::string base = scratch.substr(0, scratch.size() - 1);
    for (char& c : base) {
        c = c == '/' ? '\\' : c;
    }
    return GameFolderForms{scratch + TitleHost, utf16(base + "\\" + TitleHost),
                           base + "\\" + Title1251, base + "\\" + TitleOem};
}

// The header records a test lends to a list pass, as the worker lends its own.
inline EntryHeaders& testHeaders() {
    static EntryHeaders headers;
    return headers;
}

// Puts the forms in the state record, as the locator would.
inline void useGameFolder(const GameFolderForms& folder) {
    std::memset(&State.InstallPath, 0, sizeof State.InstallPath);
    std::memcpy(State.InstallPath.Wide, folder.Wide.c_str(),
                (folder.Wide.size() + 1) * sizeof(char16_t));
    std::strcpy(State.InstallPath.Ansi, folder.Ansi.c_str());
    std::strcpy(State.InstallPath.Oem, folder.Oem.c_str());
}

// A transaction's memory freed and the transaction opened again on the state record's
// game folder, as at a process's start: its handles went with the double that gave them.
inline void freshTransaction(FolderTransaction& transaction) {
    std::free(transaction.Folders);
    releaseJournal(transaction.Journal);
    openTransaction(transaction, State.InstallPath.Wide);
}

// Names the package file by both its names and holds it, as the driver does.
inline int usePackage(const std::string& path) {
    std::memset(State.PackageFileName, 0, sizeof State.PackageFileName);
    std::memset(State.PackageFileNameWide, 0, sizeof State.PackageFileNameWide);
    std::strcpy(State.PackageFileName, path.c_str());
    std::u16string wide = utf16(path);
    std::memcpy(State.PackageFileNameWide, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    releasePackageFile();
    return holdPackageFile();
}

inline std::string text(const char16_t* wide) {
    return hostPath(wide);
}

class PlatformTest : public ::testing::Test {
  public:
    void SetUp() override {
        resetPlatformDouble();
        char pattern[] = "/tmp/tarvens-unit-XXXXXX";
        Scratch = std::string(mkdtemp(pattern)) + "/";
        platformDouble().TempPath = Scratch;
    }
    void TearDown() override {
        platformDouble().joinThreads();
        resetPlatformDouble();
        freshTransaction(Transaction);
        std::string command = "rm -rf '" + Scratch + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    PlatformDouble& fake() {
        return platformDouble();
    }
    std::vector<std::string> boxTexts() {
        std::vector<std::string> texts;
        for (const ShownBox& box : fake().Boxes) {
            texts.push_back(box.Text);
        }
        return texts;
    }
    // Index of `call` in the log, or -1.
    long indexOf(const std::string& call) {
        std::vector<std::string> calls = fake().calls();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == call) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }
    // The causes the run's log gives, each without its time and mark.
    std::vector<std::string> causes() {
        std::vector<std::string> found;
        for (const std::string& line : fake().RunLog) {
            std::size_t at = line.find("cause: ");
            if (at != std::string::npos) {
                std::string cause = line.substr(at + 7);
                while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) {
                    cause.pop_back();
                }
                found.push_back(cause);
            }
        }
        return found;
    }
    // Whether some cause holds text.
    bool causeSays(const std::string& text) {
        for (const std::string& cause : causes()) {
            if (cause.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // The run log's lines as made, without their time of day and line end.
    std::vector<std::string> runLogTexts() {
        std::lock_guard<std::mutex> lock(fake().Mutex);
        std::vector<std::string> texts;
        for (const std::string& line : fake().RunLog) {
            std::size_t from = line.find(' ') + 1;
            texts.push_back(line.substr(from, line.size() - from - 2));
        }
        return texts;
    }
    // Calls that begin with prefix.
    int countCallsStarting(const std::string& prefix) {
        int count = 0;
        for (const std::string& call : fake().calls()) {
            count += call.compare(0, prefix.size(), prefix) == 0;
        }
        return count;
    }
    std::string Scratch;
    // The game folder's transaction the test drives, as the driver owns its own.
    FolderTransaction Transaction = {};
};
