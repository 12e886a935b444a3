// The message catalogue's own code on the host, with the tables tools/make_tables.py made from
// some texts file: the OEM code page the system would give is the first argument, and each
// message's bytes, as the program hands them to its boxes, are printed in hex, one a line,
// after the language chosen.
#include <cstdio>
#include <cstdlib>

#include "core/message_catalogue.h"
#include "core/patch_state.h"

PatchState State;

namespace platform {

namespace {
unsigned OemCodePage = 0;
} // namespace

unsigned GetOEMCP() {
    return OemCodePage;
}

int MessageBoxA(Window, const char*, const char*, unsigned) {
    return 0;
}

} // namespace platform

int main(int argc, char** argv) {
    platform::OemCodePage =
        argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 0u;
    chooseLanguage();
    std::printf("language %d\n", State.LanguageIndex);
    for (int message = 0; message < MessageCount; ++message) {
        for (const char* text = messageText(static_cast<MessageId>(message)); *text != '\0';
             ++text) {
            std::printf("%02x", static_cast<unsigned char>(*text));
        }
        std::printf("\n");
    }
    return 0;
}
