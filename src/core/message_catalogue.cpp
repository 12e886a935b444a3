#include "core/message_catalogue.h"

#include "core/patch_state.h"
#include "platform/platform.h"

namespace {

constexpr unsigned OemCodePageRussian = 866;

// Each message is two fixed-width slots, English then Russian. The Russian texts
// are Windows-1251 bytes, handed unchanged to the 8-bit text operations. The two
// widths are the smallest that hold the longest text of each group with its NUL:
// "Tarvens Installation Not Found!" takes all 32, "'UnPack.dll' Not Found!" and its
// Russian all 24. The compiler refuses a text that does not fit, so none is ever
// cut. The write failure tells the player what to do, which takes a wider slot: its
// Russian text fills all 78 bytes.
using WideSlots = char[2][32];
using NarrowSlots = char[2][24];
using LongSlots = char[2][78];

const WideSlots CaptionTexts = {
    "Tarvens Patch v.1.02",
    // Исправления для Тарвенов 1.02
    "\xC8\xF1\xEF\xF0\xE0\xE2\xEB\xE5\xED\xE8\xFF \xE4\xEB\xFF \xD2\xE0\xF0\xE2\xE5\xED\xEE\xE2 "
    "1.02",
};
const NarrowSlots LibraryNotFoundTexts = {
    "'UnPack.dll' Not Found!",
    // 'UnPack.dll' Не Найден!
    "'UnPack.dll' \xCD\xE5 \xCD\xE0\xE9\xE4\xE5\xED!",
};
const NarrowSlots ConfirmPatchTexts = {
    "Patch Tarvens?",
    // Внести Исправления?
    "\xC2\xED\xE5\xF1\xF2\xE8 \xC8\xF1\xEF\xF0\xE0\xE2\xEB\xE5\xED\xE8\xFF?",
};
const NarrowSlots PatchCompleteTexts = {
    "Patching Complete!",
    // Исправления Внесены!
    "\xC8\xF1\xEF\xF0\xE0\xE2\xEB\xE5\xED\xE8\xFF \xC2\xED\xE5\xF1\xE5\xED\xFB!",
};
// "Damadged" is the program's own spelling, kept as players know it.
const NarrowSlots ArchiveDamagedTexts = {
    "Archive Damadged!",
    // Архив Повреждён!
    "\xC0\xF0\xF5\xE8\xE2 \xCF\xEE\xE2\xF0\xE5\xE6\xE4\xB8\xED!",
};
const WideSlots SelectLocationTexts = {
    "Select Tarvens Location Path!",
    // Укажите Путь к Тарвенам!
    "\xD3\xEA\xE0\xE6\xE8\xF2\xE5 \xCF\xF3\xF2\xFC \xEA \xD2\xE0\xF0\xE2\xE5\xED\xE0\xEC!",
};
const WideSlots InstallationNotFoundTexts = {
    "Tarvens Installation Not Found!",
    // Тарвены Не Найдены!
    "\xD2\xE0\xF0\xE2\xE5\xED\xFB \xCD\xE5 \xCD\xE0\xE9\xE4\xE5\xED\xFB!",
};
const WideSlots RussianVersionOnlyTexts = {
    "Russian Version Only!",
    // Только Для Русской Версии!
    "\xD2\xEE\xEB\xFC\xEA\xEE \xC4\xEB\xFF \xD0\xF3\xF1\xF1\xEA\xEE\xE9 \xC2\xE5\xF0\xF1\xE8\xE8!",
};

const LongSlots WriteFailedTexts = {
    "Cannot Write Tarvens Files! Check Free Space and Close the Game.",
    // Не Удаётся Записать Файлы Тарвенов! Проверьте Место на Диске и Закройте Игру.
    "\xCD\xE5 \xD3\xE4\xE0\xB8\xF2\xF1\xFF \xC7\xE0\xEF\xE8\xF1\xE0\xF2\xFC \xD4\xE0\xE9\xEB\xFB "
    "\xD2\xE0\xF0\xE2\xE5\xED\xEE\xE2! \xCF\xF0\xEE\xE2\xE5\xF0\xFC\xF2\xE5 \xCC\xE5\xF1\xF2\xEE "
    "\xED\xE0 \xC4\xE8\xF1\xEA\xE5 \xE8 \xC7\xE0\xEA\xF0\xEE\xE9\xF2\xE5 \xC8\xE3\xF0\xF3.",
};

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
    State.LanguageIndex = platform::GetOEMCP() == OemCodePageRussian ? 1 : 0;
}

const char* messageText(MessageId id) {
    const int language = State.LanguageIndex;
    switch (id) {
    case MessageId::Caption:
        return CaptionTexts[language];
    case MessageId::LibraryNotFound:
        return LibraryNotFoundTexts[language];
    case MessageId::ConfirmPatch:
        return ConfirmPatchTexts[language];
    case MessageId::PatchComplete:
        return PatchCompleteTexts[language];
    case MessageId::ArchiveDamaged:
        return ArchiveDamagedTexts[language];
    case MessageId::SelectLocation:
        return SelectLocationTexts[language];
    case MessageId::InstallationNotFound:
        return InstallationNotFoundTexts[language];
    case MessageId::RussianVersionOnly:
        return RussianVersionOnlyTexts[language];
    case MessageId::WriteFailed:
        return WriteFailedTexts[language];
    }
    return CaptionTexts[language];
}

int showMessage(MessageId id, MessageKind kind) {
    return platform::MessageBoxA(nullptr, messageText(id), messageText(MessageId::Caption),
                                 kindFlags(kind));
}
