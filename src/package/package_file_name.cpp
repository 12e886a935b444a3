#include "package/package_file_name.h"

#include <cstring>

#include "core/bounded_text.h"
#include "core/command_line.h"
#include "core/patch_state.h"
#include "platform/platform.h"

namespace {

constexpr unsigned PathRoom = platform::PathBufferSize;

// Copies the word into PackageFileName; a word too long for the buffer leaves the
// name empty, so the package is not opened under a cut-off name.
void keepWord(const char* word, std::size_t length) {
    if (length >= sizeof State.PackageFileName) {
        State.PackageFileName[0] = '\0';
        return;
    }
    std::memcpy(State.PackageFileName, word, length);
    State.PackageFileName[length] = '\0';
}

// The wide name the program opens the file by: the one the file system gave, or
// the 8-bit one read in the ANSI code page.
void keepWideName(const char16_t* wide) {
    std::size_t length = wideLength(wide, PathRoom);
    std::memset(State.PackageFileNameWide, 0, sizeof State.PackageFileNameWide);
    if (length < PathRoom) {
        std::memcpy(State.PackageFileNameWide, wide, length * sizeof(char16_t));
    }
}

// Whether the 8-bit name reads back as the wide one: the name the file system
// knows, not a best-fit look-alike that names another file or none.
bool namesTheSameFile(const char* ansi, const char16_t* wide) {
    char16_t back[PathRoom] = {};
    if (platform::MultiByteToWideChar(platform::CpAcp, 0, ansi, -1, back, PathRoom) == 0) {
        return false;
    }
    for (unsigned i = 0; i < PathRoom; ++i) {
        if (back[i] != wide[i]) {
            return false;
        }
        if (wide[i] == u'\0') {
            return true;
        }
    }
    return false;
}

// The running module's own file, as the 8-bit name the library can open: its
// name when that converts exactly, else its short name when that does.
int takeModuleFileName() {
    char16_t wide[PathRoom] = {};
    unsigned length = platform::GetModuleFileNameW(nullptr, wide, PathRoom);
    if (length == 0 || length >= PathRoom) {
        return 0;
    }
    char ansi[PathRoom] = {};
    length = platform::GetModuleFileNameA(nullptr, ansi, PathRoom);
    if (length > 0 && length < PathRoom && namesTheSameFile(ansi, wide)) {
        keepWord(ansi, length);
        keepWideName(wide);
        return 1;
    }
    char16_t shortWide[PathRoom] = {};
    length = platform::GetShortPathNameW(wide, shortWide, PathRoom);
    if (length == 0 || length >= PathRoom) {
        return 0;
    }
    char shortAnsi[PathRoom] = {};
    if (platform::WideCharToMultiByte(platform::CpAcp, 0, shortWide, -1, shortAnsi, PathRoom,
                                      nullptr) == 0 ||
        !namesTheSameFile(shortAnsi, shortWide)) {
        return 0;
    }
    keepWord(shortAnsi, std::strlen(shortAnsi));
    keepWideName(wide);
    return 1;
}

// The first word of the command line, for a module whose name cannot be had.
void takeFirstWord() {
    const char* line = platform::GetCommandLineA();
    if (line == nullptr || line[0] == '\0') {
        State.PackageFileName[0] = '\0';
        return;
    }
    FirstWord<char> word = firstWordOf(line);
    keepWord(word.Start, word.Length);
}

} // namespace

void takePackageFileName() {
    std::memset(State.PackageFileNameWide, 0, sizeof State.PackageFileNameWide);
    if (takeModuleFileName()) {
        return;
    }
    takeFirstWord();
    char16_t wide[PathRoom] = {};
    if (State.PackageFileName[0] != '\0' &&
        platform::MultiByteToWideChar(platform::CpAcp, 0, State.PackageFileName, -1, wide,
                                      PathRoom) != 0) {
        keepWideName(wide);
    }
}
