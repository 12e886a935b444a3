// The run's log: a short account, for support, of what the run did and why it ended. The
// boxes tell the player one of a few things; the log names the cause in plain words
// ("another copy is patching this folder", "C:\Games\Тарвены\Data is a link"). Each line
// carries its time (UTC, to the millisecond) and goes to the file as it is made, so a run
// that is killed leaves what it had done. Any thread may log: a line is one append.
//
//   logStep("library staged");
//   logCause(path, " is a link");
//   logCause(Megabytes{needed}, " more needed on ", volume);
#pragma once

#include <cstddef>
#include <cstdint>

// Paths below the game folder take up to 2,048 UTF-16 units, three UTF-8 bytes each.
constexpr std::size_t LogLineRoom = 8192;

// A size told in megabytes (of 1,048,576 bytes, as Windows counts them), rounded up to a
// tenth: what is needed is never told as less than it is.
struct Megabytes {
    std::uint64_t Bytes;
};

// One line as it is put together; what does not fit is cut, never written past.
struct LogLine {
    char Text[LogLineRoom];
    std::size_t Used;
};

void putLogText(LogLine& line, const char* text);
// UTF-16 text (a path), as UTF-8.
void putLogText(LogLine& line, const char16_t* text);
void putLogText(LogLine& line, std::uint64_t number);
void putLogText(LogLine& line, Megabytes size);
// Stamps the line with the time and its kind ("" for a step, "cause: " for a cause) and
// appends it to the log.
void writeLogLine(const char* kind, LogLine& line);

// The parts are taken by value, so a text of any length is a pointer: one function for
// each list of kinds of part, not one for each length of text.

// A step the run took, or a fact of it (the package, the folder).
template <typename... Parts> void logStep(Parts... parts) {
    LogLine line;
    line.Used = 0;
    (putLogText(line, parts), ...);
    writeLogLine("", line);
}

// Why the run cannot go on, in plain words: what the end's box stands for this time.
template <typename... Parts> void logCause(Parts... parts) {
    LogLine line;
    line.Used = 0;
    (putLogText(line, parts), ...);
    writeLogLine("cause: ", line);
}

// Main, first thing in the run and before any other thread: a new log, headed with the
// program's name and the date. Without one the run goes on unlogged.
void openRunLog();
// Main, last thing, once no other thread logs.
void closeRunLog();
