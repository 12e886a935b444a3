/*
 * Picks one language for the process and shows message boxes in it. chooseLanguage stores an index
 * in State, and messageText uses it for every later lookup, so it has to run before the first
 * message; until then the index is 0.
 */
#include "core/message_catalogue.h"

#include "core/patch_state.h"
#include "platform/platform.h"

namespace {

// Every box has no owner and brings itself to the foreground.
unsigned kindFlags(MessageKind kind) {
    using namespace platform;
    switch (kind) {
    case MessageKind::Error:
        return MbSetForeground | MbIconHand | MbOk;
    case MessageKind::Question:
        return MbSetForeground | MbIconQuestion | MbYesNo;
    case MessageKind::Information:
        return MbSetForeground | MbIconInformation | MbOk;
    case MessageKind::Warning:
        return MbSetForeground | MbIconWarning | MbOk;
    }
    return MbSetForeground | MbIconHand | MbOk;
}

} // namespace

void chooseLanguage() {
    const unsigned page = platform::GetOEMCP();
    int language = OtherCodePagesLanguage;
    // The search goes on after a match, so the last row for a code page wins; with no match the
    // preset language stays.
    for (int i = 0; i < LanguageChoiceCount; ++i) {
        if (LanguageChoices[i].OemCodePage == page) {
            language = LanguageChoices[i].Language;
        }
    }
    State.LanguageIndex = language;
}

const char* messageText(MessageId id) {
    return MessageTexts[State.LanguageIndex][static_cast<int>(id)];
}

// Returns what MessageBoxA returns, which for a Question tells Yes from No.
int showMessage(MessageId id, MessageKind kind) {
    return platform::MessageBoxA(nullptr, messageText(id), messageText(MessageId::Caption),
                                 kindFlags(kind));
}
