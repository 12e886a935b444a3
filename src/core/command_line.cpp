#include "core/command_line.h"

#include <cstring>

#include "core/bounded_text.h"

namespace {

constexpr std::size_t FolderRoom = platform::PathBufferSize;

char16_t upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Whether text starts with the switch's name, letters compared without regard to case.
bool startsWith(const char16_t* text, const char16_t* end, const char16_t* name) {
    for (; *name != u'\0'; ++text, ++name) {
        if (text == end || upper(*text) != *name) {
            return false;
        }
    }
    return true;
}

bool isSwitch(const char16_t* text, const char16_t* end, const char16_t* name) {
    return static_cast<std::size_t>(end - text) == wideLength(name, FolderRoom) &&
           startsWith(text, end, name);
}

const char16_t* skipBlanks(const char16_t* text) {
    while (isBlank(*text)) {
        ++text;
    }
    return text;
}

const char16_t* lineEnd(const char16_t* text) {
    while (*text != u'\0') {
        ++text;
    }
    return text;
}

const char16_t* closingQuote(const char16_t* text) {
    while (*text != u'\0' && *text != u'"') {
        ++text;
    }
    return *text == u'"' ? text : nullptr;
}

// Where the switches begin: past the module's own path where the line starts with it
// unquoted, else past the first word.
const char16_t* pastProgramName(const char16_t* line, const char16_t* moduleName) {
    std::size_t length = moduleName != nullptr ? wideLength(moduleName, FolderRoom) : 0;
    if (length > 0 && line[0] != u'"') {
        std::size_t i = 0;
        while (i < length && line[i] != u'\0' && upper(line[i]) == upper(moduleName[i])) {
            ++i;
        }
        if (i == length && (line[i] == u'\0' || isBlank(line[i]))) {
            return line + i;
        }
    }
    return firstWordOf(line).After;
}

CommandLineReading verdict(CommandLineVerdict verdict, const char16_t* word, const char16_t* end) {
    return {verdict, word, static_cast<std::size_t>(end - word)};
}

// Whether a blank is followed by a slash: a switch after /D=, which takes the rest of the line
// as its folder. A folder's own name never has one there, but for a last part that ends in a
// blank and is written with a slash after it.
bool holdsASwitch(const char16_t* text, const char16_t* end) {
    for (; text + 1 < end; ++text) {
        if (isBlank(text[0]) && text[1] == u'/') {
            return true;
        }
    }
    return false;
}

// /D='s folder: value to valueEnd, in a word that ends at wordEnd, after which nothing but
// blanks may follow. A folder not in quotes runs to the end of the line, so it may hold
// neither a quote nor a switch.
CommandLineReading readFolder(const char16_t* word, const char16_t* value, const char16_t* valueEnd,
                              const char16_t* wordEnd, bool quoted, RunSwitches& switches) {
    if (*skipBlanks(wordEnd) != u'\0') {
        return verdict(CommandLineVerdict::FolderNotLast, word, lineEnd(word));
    }
    if (!quoted) {
        while (valueEnd > value && isBlank(valueEnd[-1])) {
            --valueEnd;
        }
        const char16_t* quote = closingQuote(value);
        if (quote != nullptr && quote < valueEnd) {
            return verdict(CommandLineVerdict::StrayQuote, word, valueEnd);
        }
        if (holdsASwitch(value, valueEnd)) {
            return verdict(CommandLineVerdict::FolderNotLast, word, valueEnd);
        }
    }
    std::size_t length = static_cast<std::size_t>(valueEnd - value);
    if (length == 0) {
        return verdict(CommandLineVerdict::EmptyFolder, word, wordEnd);
    }
    if (length >= FolderRoom) {
        return verdict(CommandLineVerdict::FolderTooLong, word, wordEnd);
    }
    std::memcpy(switches.Folder, value, length * sizeof(char16_t));
    switches.Folder[length] = u'\0';
    return verdict(CommandLineVerdict::Accepted, nullptr, nullptr);
}

// /D= and its folder, from body (past the word's opening quote, if any) to end (its closing
// quote, or the word's first blank).
CommandLineReading readFolderSwitch(const char16_t* word, const char16_t* body, const char16_t* end,
                                    bool quoted, RunSwitches& switches) {
    const char16_t* value = body + 3;
    if (quoted) {
        return readFolder(word, value, end, end + 1, true, switches);
    }
    if (*value == u'"') {
        const char16_t* closing = closingQuote(value + 1);
        if (closing == nullptr) {
            return verdict(CommandLineVerdict::StrayQuote, word, lineEnd(word));
        }
        return readFolder(word, value + 1, closing, closing + 1, true, switches);
    }
    const char16_t* rest = lineEnd(value);
    return readFolder(word, value, rest, rest, false, switches);
}

} // namespace

CommandLineReading readCommandLine(const char16_t* line, const char16_t* moduleName,
                                   RunSwitches& switches) {
    std::memset(&switches, 0, sizeof switches);
    switches.Mode = Attendance::Player;
    CommandLineReading fault = verdict(CommandLineVerdict::Accepted, nullptr, nullptr);
    if (line == nullptr) {
        return fault;
    }
    const char16_t* at = skipBlanks(pastProgramName(line, moduleName));
    while (*at != u'\0') {
        const char16_t* word = at;
        bool quoted = *word == u'"';
        const char16_t* body = quoted ? word + 1 : word;
        const char16_t* end = body;
        if (quoted) {
            end = closingQuote(body);
            if (end == nullptr) {
                return fault.Verdict != CommandLineVerdict::Accepted
                           ? fault
                           : verdict(CommandLineVerdict::StrayQuote, word, lineEnd(word));
            }
        } else {
            while (*end != u'\0' && !isBlank(*end)) {
                ++end;
            }
        }
        const char16_t* after = quoted ? end + 1 : end;
        bool folderSwitch = startsWith(body, end, u"/D=");
        bool unattendedSwitch = isSwitch(body, end, u"/S");
        if (fault.Verdict != CommandLineVerdict::Accepted) {
            // A refused line is still read for /S, so that its usage goes where an
            // unattended run's would; /D= takes the rest of the line.
            if (folderSwitch) {
                break;
            }
            if (unattendedSwitch) {
                switches.Mode = Attendance::Unattended;
            }
        } else if (folderSwitch) {
            // It takes the rest of the line: nothing follows it.
            return readFolderSwitch(word, body, end, quoted, switches);
        } else if (!unattendedSwitch) {
            fault = verdict(CommandLineVerdict::UnknownArgument, word, after);
        } else if (switches.Mode == Attendance::Unattended) {
            fault = verdict(CommandLineVerdict::RepeatedSwitch, word, after);
        } else {
            switches.Mode = Attendance::Unattended;
        }
        at = skipBlanks(after);
    }
    if (fault.Verdict != CommandLineVerdict::Accepted) {
        switches.Folder[0] = u'\0';
    }
    return fault;
}

const char* verdictWords(CommandLineVerdict verdict) {
    switch (verdict) {
    case CommandLineVerdict::Accepted:
        return "the command line is read";
    case CommandLineVerdict::UnknownArgument:
        return "the command line holds an argument the program does not take: ";
    case CommandLineVerdict::RepeatedSwitch:
        return "the command line gives a switch twice: ";
    case CommandLineVerdict::EmptyFolder:
        return "the command line's /D= names no folder: ";
    case CommandLineVerdict::FolderNotLast:
        return "the command line's /D= is not last (it takes the rest of the line as its "
               "folder): ";
    case CommandLineVerdict::FolderTooLong:
        return "the command line's /D= names a folder too long for a path: ";
    case CommandLineVerdict::StrayQuote:
        return "the command line holds a quote that closes nothing, or one inside /D='s "
               "folder: ";
    }
    return "the command line is not read: ";
}
