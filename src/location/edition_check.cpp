#include "location/edition_check.h"

#include <cstring>

#include "core/message_catalogue.h"
#include "core/patch_state.h"
#include "core/run_log.h"
#include "platform/platform.h"

namespace {

// Тарвены in Windows-1251.
const char EditionTitle[] = "\xD2\xE0\xF0\xE2\xE5\xED\xFB";
constexpr std::size_t EditionTitleLength = sizeof EditionTitle - 1;

// Stops at the first byte that differs; the path's NUL differs from every title
// byte, so the comparison never runs past the end of the string.
int titleStartsAt(const char* text) {
    for (std::size_t i = 0; i < EditionTitleLength; ++i) {
        if (text[i] != EditionTitle[i]) {
            return 0;
        }
    }
    return 1;
}

} // namespace

int isRussianEdition(const char* path) {
    std::size_t length = std::strlen(path);
    for (std::size_t k = length; k-- > 1;) {
        if (path[k] == '\\' && titleStartsAt(path + k + 1)) {
            return 1;
        }
    }
    return 0;
}

int confirmEdition() {
    if (isRussianEdition(State.InstallPath.Ansi)) {
        return 1;
    }
    showMessage(MessageId::RussianVersionOnly, MessageKind::Warning);
    if (platform::GetAsyncKeyState(platform::VkShift) < 0) {
        logStep("not the Russian edition's folder, but Shift was held: the patch goes on");
        return 1;
    }
    logCause(State.InstallPath.Wide,
             " is not the Russian edition's folder: no part of its name is the edition's title");
    return 0;
}
