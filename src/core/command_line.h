// The command line: the program's own name first, then the switches a deployment script or a
// publisher's QA gives, read only when present, so that a package started without any runs
// for a player as it always has.
//
//   patch.exe /S                        no question, no box, no window; the exit status tells
//   patch.exe /D=C:\Games\Тарвены       this game folder, not the uninstall entry or the picker
//   patch.exe /S /D=C:\My Games\Тарвены  both; /D= comes last and takes the rest of the line
//
// Switches are case-blind. A switch may stand in double quotes ("/D=C:\My Games\Тарвены", as
// Windows' argument quoting writes one with blanks), and so may /D='s folder (/D="...").
#pragma once

#include <cstddef>

#include "platform/platform.h"

// Whether someone is at the screen to answer the run's boxes.
enum class Attendance { Player, Unattended };

// What the switches ask of a run, passed down to the parts that act on them.
struct RunSwitches {
    Attendance Mode;
    // The folder /D= names, as given; empty when none is.
    char16_t Folder[platform::PathBufferSize];
};

// A run started as a player starts it: no switch at all.
inline constexpr RunSwitches NoSwitches = {};

enum class CommandLineVerdict {
    Accepted,
    // A word that is no switch the program takes.
    UnknownArgument,
    RepeatedSwitch,
    // /D= with no folder after it.
    EmptyFolder,
    // Another switch after /D=, which takes the rest of the line.
    FolderNotLast,
    FolderTooLong,
    // A quote that closes nothing, or one inside /D='s folder, which no folder's name holds.
    StrayQuote,
};

// The verdict, and the word of the line it is about (for the log).
struct CommandLineReading {
    CommandLineVerdict Verdict;
    const char16_t* Word;
    std::size_t WordLength;
};

inline bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// The line's first word, which names the program: in double quotes, the text up to the next
// quote (After is past it); else the text up to the first blank or tab.
template <typename Char> struct FirstWord {
    const Char* Start;
    std::size_t Length;
    const Char* After;
};

template <typename Char> FirstWord<Char> firstWordOf(const Char* line) {
    if (line[0] == Char('"')) {
        const Char* end = line + 1;
        while (*end != Char('\0') && *end != Char('"')) {
            ++end;
        }
        std::size_t length = static_cast<std::size_t>(end - line - 1);
        return {line + 1, length, *end == Char('"') ? end + 1 : end};
    }
    const Char* end = line;
    while (*end != Char('\0') && *end != Char(' ') && *end != Char('\t')) {
        ++end;
    }
    return {line, static_cast<std::size_t>(end - line), end};
}

// Reads the switches behind the program's name into switches (all cleared first). The name
// is the first word, or, where the line starts with the module's own path unquoted (a
// process made with no command line of its own is given its file's path as one), that path,
// blanks and all. A line of null names nothing more.
CommandLineReading readCommandLine(const char16_t* line, const char16_t* moduleName,
                                   RunSwitches& switches);
// Why the line was refused, in plain words that the word it is about follows.
const char* verdictWords(CommandLineVerdict verdict);
