#include "package/package_file_name.h"

#include <cstring>

#include "core/patch_state.h"
#include "platform/platform.h"

namespace {

bool endsUnquotedWord(char c) {
    return c == '\0' || c == ' ' || c == '\t';
}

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

std::size_t unquotedWordLength(const char* text) {
    std::size_t length = 0;
    while (!endsUnquotedWord(text[length])) {
        ++length;
    }
    return length;
}

} // namespace

void takePackageFileName() {
    const char* line = platform::GetCommandLineA();
    if (line == nullptr || line[0] == '\0') {
        char module[platform::PathBufferSize] = {};
        unsigned length = platform::GetModuleFileNameA(nullptr, module, sizeof module);
        if (length == 0 || length >= sizeof module) {
            State.PackageFileName[0] = '\0';
            return;
        }
        keepWord(module, unquotedWordLength(module));
        return;
    }
    if (line[0] == '"') {
        const char* word = line + 1;
        const char* quote = std::strchr(word, '"');
        keepWord(word,
                 quote != nullptr ? static_cast<std::size_t>(quote - word) : std::strlen(word));
        return;
    }
    keepWord(line, unquotedWordLength(line));
}
