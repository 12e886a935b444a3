// The texts the patch shows, in every language of resources/texts.tsv, from which the
// build makes MessageId and the texts' table (core/message_texts.h), and its message boxes.
#pragma once

#include "core/message_texts.h"

enum class MessageKind { Error, Question, Information, Warning };

// Chooses the run's language from the OEM code page, by the languages' rules.
void chooseLanguage();
const char* messageText(MessageId id);
int showMessage(MessageId id, MessageKind kind);
