// The texts the patch shows, in English and Russian, and its message boxes.
#pragma once

enum class MessageId {
    Caption,
    LibraryNotFound,
    ConfirmPatch,
    PatchComplete,
    ArchiveDamaged,
    SelectLocation,
    InstallationNotFound,
    RussianVersionOnly,
    WriteFailed,
};

enum class MessageKind { Error, Question, Information, Warning };

void chooseLanguage();
const char* messageText(MessageId id);
int showMessage(MessageId id, MessageKind kind);
