#include "core/run_log.h"

#include <cstring>

#include "platform/platform.h"

namespace {

// Main opens it before any other thread runs and closes it after they have ended;
// in between every thread only reads it.
platform::Handle Log = nullptr;

constexpr std::uint32_t MillisecondsPerDay = 86400000;
constexpr std::uint32_t Billion = 1000000000;

// A 64-bit number's quotient and remainder by a divisor below 2^32, from a double's estimate
// set right by whole steps: the program's image does without the 64-bit division routines.
std::uint64_t divide(std::uint64_t number, std::uint32_t divisor, std::uint32_t* remainder) {
    std::uint64_t quotient =
        static_cast<std::uint64_t>(static_cast<double>(number) / static_cast<double>(divisor));
    while (quotient > 0 && quotient * divisor > number) {
        --quotient;
    }
    while (number - quotient * divisor >= divisor) {
        ++quotient;
    }
    *remainder = static_cast<std::uint32_t>(number - quotient * divisor);
    return quotient;
}

// Whole milliseconds since 1601, from the clock's 100 ns ticks.
std::uint64_t millisecondsOf(std::uint64_t ticks) {
    std::uint32_t rest = 0;
    return divide(ticks, 10000, &rest);
}

void putByte(LogLine& line, char c) {
    // The last byte is kept for the line's end.
    if (line.Used + 1 < LogLineRoom) {
        line.Text[line.Used++] = c;
    }
}

// Digits of a number below 2^32, at least `width` of them.
void putDigits(LogLine& line, std::uint32_t number, int width) {
    char digits[10] = {};
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    for (int i = count; i < width; ++i) {
        putByte(line, '0');
    }
    while (count > 0) {
        putByte(line, digits[--count]);
    }
}

// One code point as UTF-8; a unit of a surrogate pair left alone is U+FFFD.
void putCodePoint(LogLine& line, std::uint32_t c) {
    if (c < 0x80) {
        putByte(line, static_cast<char>(c));
        return;
    }
    char bytes[4] = {};
    int count = 0;
    if (c < 0x800) {
        bytes[count++] = static_cast<char>(0xC0 | c >> 6);
    } else if (c < 0x10000) {
        bytes[count++] = static_cast<char>(0xE0 | c >> 12);
        bytes[count++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    } else {
        bytes[count++] = static_cast<char>(0xF0 | c >> 18);
        bytes[count++] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    }
    bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
    // A character goes whole or not at all.
    if (line.Used + static_cast<std::size_t>(count) + 1 < LogLineRoom) {
        std::memcpy(line.Text + line.Used, bytes, static_cast<std::size_t>(count));
        line.Used += static_cast<std::size_t>(count);
    }
}

// The time of day, UTC: 16:50:26.123.
void putTimeOfDay(LogLine& line, std::uint64_t now) {
    std::uint32_t ofDay = 0;
    divide(millisecondsOf(now), MillisecondsPerDay, &ofDay);
    putDigits(line, ofDay / 3600000, 2);
    putByte(line, ':');
    putDigits(line, ofDay / 60000 % 60, 2);
    putByte(line, ':');
    putDigits(line, ofDay / 1000 % 60, 2);
    putByte(line, '.');
    putDigits(line, ofDay % 1000, 3);
}

// The date, UTC: 2026-12-19 (days since 1601 to the civil calendar).
void putDate(LogLine& line, std::uint64_t now) {
    std::uint32_t ofDay = 0;
    // Days since 1600-03-01, 306 days before 1601-01-01: a year that starts in March ends
    // with its leap day. Below 2^31 for millions of years, so the rest is 32-bit.
    std::int32_t days =
        static_cast<std::int32_t>(divide(millisecondsOf(now), MillisecondsPerDay, &ofDay)) + 306;
    std::int32_t era = days / 146097;
    std::int32_t ofEra = days - era * 146097;
    std::int32_t yearOfEra = (ofEra - ofEra / 1460 + ofEra / 36524 - ofEra / 146096) / 365;
    std::int32_t ofYear = ofEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    std::int32_t monthIndex = (5 * ofYear + 2) / 153;
    std::int32_t day = ofYear - (153 * monthIndex + 2) / 5 + 1;
    std::int32_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    std::int32_t year = 1600 + yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    putDigits(line, static_cast<std::uint32_t>(year), 4);
    putByte(line, '-');
    putDigits(line, static_cast<std::uint32_t>(month), 2);
    putByte(line, '-');
    putDigits(line, static_cast<std::uint32_t>(day), 2);
}

void append(const LogLine& line) {
    if (Log != nullptr) {
        platform::AppendRunLog(Log, line.Text, line.Used);
    }
}

} // namespace

void putLogText(LogLine& line, const char* text) {
    for (; *text != '\0'; ++text) {
        putByte(line, *text);
    }
}

void putLogText(LogLine& line, const char16_t* text) {
    for (; *text != u'\0'; ++text) {
        std::uint32_t c = *text;
        if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[1]) - 0xDC00);
            ++text;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        putCodePoint(line, c);
    }
}

void putLogText(LogLine& line, std::uint64_t number) {
    // In groups of nine digits, each below 2^32.
    std::uint32_t low = 0;
    std::uint32_t middle = 0;
    std::uint64_t rest = divide(number, Billion, &low);
    std::uint32_t high = static_cast<std::uint32_t>(divide(rest, Billion, &middle));
    if (high > 0) {
        putDigits(line, high, 1);
        putDigits(line, middle, 9);
    } else if (middle > 0) {
        putDigits(line, middle, 1);
    }
    putDigits(line, low, high > 0 || middle > 0 ? 9 : 1);
}

void putLogText(LogLine& line, Megabytes size) {
    // In tenths, in double precision: exact far beyond any disk, and without the 64-bit
    // division routines in the program's image.
    double tenths = static_cast<double>(size.Bytes) * 10.0 / 1048576.0;
    std::uint64_t whole = static_cast<std::uint64_t>(tenths);
    if (static_cast<double>(whole) < tenths) {
        ++whole;
    }
    std::uint32_t tenth = 0;
    putLogText(line, divide(whole, 10, &tenth));
    putByte(line, '.');
    putByte(line, static_cast<char>('0' + tenth));
    putLogText(line, " MB");
}

void writeLogLine(const char* kind, LogLine& line) {
    LogLine stamped;
    stamped.Used = 0;
    putTimeOfDay(stamped, platform::GetSystemTimeAsFileTime());
    putByte(stamped, ' ');
    putLogText(stamped, kind);
    std::size_t room = LogLineRoom - 3 - stamped.Used;
    std::size_t taken = line.Used < room ? line.Used : room;
    std::memcpy(stamped.Text + stamped.Used, line.Text, taken);
    stamped.Used += taken;
    stamped.Text[stamped.Used++] = '\r';
    stamped.Text[stamped.Used++] = '\n';
    append(stamped);
}

void openRunLog() {
    Log = platform::OpenRunLog();
    LogLine line;
    line.Used = 0;
    putLogText(line, "Tarvens Patch v.1.02, ");
    putDate(line, platform::GetSystemTimeAsFileTime());
    putLogText(line, " (times UTC)");
    writeLogLine("", line);
}

void closeRunLog() {
    if (Log != nullptr) {
        platform::CloseRunLog(Log);
        Log = nullptr;
    }
}
