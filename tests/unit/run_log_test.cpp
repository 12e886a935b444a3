#include "test_support.h"

#include <string>

#include "core/run_log.h"

namespace {

class RunLogTest : public PlatformTest {};

// FILETIME of a UTC moment, for the double's clock.
std::uint64_t fileTimeOf(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
    // Days from 1601-01-01 to the date, month by month.
    static const int DaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    std::uint64_t days = 0;
    for (int y = 1601; y < year; ++y) {
        days += leap(y) ? 366 : 365;
    }
    days += static_cast<std::uint64_t>(DaysBefore[month - 1] + day - 1);
    if (month > 2 && leap(year)) {
        ++days;
    }
    std::uint64_t ms =
        ((days * 24 + static_cast<std::uint64_t>(hour)) * 60 + static_cast<std::uint64_t>(minute)) *
            60000 +
        static_cast<std::uint64_t>(second) * 1000 + static_cast<std::uint64_t>(millisecond);
    return ms * 10000;
}

// The log's head names the program and the date; each line its time of day, to the
// millisecond, for dates around the leap days and the ends of centuries.
TEST_F(RunLogTest, LinesCarryTheDateAndTimeUtc) {
    struct Case {
        std::uint64_t Now;
        const char* Date;
        const char* Time;
    };
    const Case cases[] = {
        {fileTimeOf(1601, 1, 1, 0, 0, 0, 0), "1601-01-01", "00:00:00.000"},
        {fileTimeOf(2000, 2, 29, 23, 59, 59, 999), "2000-02-29", "23:59:59.999"},
        {fileTimeOf(2026, 12, 19, 16, 50, 26, 123), "2026-12-19", "16:50:26.123"},
        {fileTimeOf(2100, 3, 1, 7, 5, 9, 40), "2100-03-01", "07:05:09.040"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Date);
        resetPlatformDouble();
        fake().SystemTime = c.Now;
        openRunLog();
        logStep("library staged");
        closeRunLog();
        ASSERT_EQ(fake().RunLog.size(), 2u);
        EXPECT_EQ(fake().RunLog[0],
                  std::string(c.Time) + " Tarvens Patch v.1.02, " + c.Date + " (times UTC)\r\n");
        EXPECT_EQ(fake().RunLog[1], std::string(c.Time) + " library staged\r\n");
    }
}

// What a cause is made of: paths as UTF-8 (a pair of surrogates as one character, one alone
// as U+FFFD), numbers of any size, and sizes in megabytes rounded up to a tenth.
TEST_F(RunLogTest, CausesAreWrittenInPlainText) {
    struct Case {
        std::string Expected;
        void (*Log)();
    };
    const Case cases[] = {
        {"cause: C:\\Games\\\xD0\xA2\xD0\xB0\xD1\x80\xD0\xB2\xD0\xB5\xD0\xBD\xD1\x8B\\Data is a "
         "link",
         [] { logCause(u"C:\\Games\\Тарвены\\Data", " is a link"); }},
        {"cause: a\xF0\x9F\x98\x80z \xEF\xBF\xBD", [] { logCause(u"a\U0001F600z \xD800"); }},
        {"cause: 0 18446744073709551615 1000000000",
         [] { logCause(std::uint64_t{0}, " ", UINT64_MAX, " ", std::uint64_t{1000000000}); }},
        {"cause: 3.2 MB more needed on C:",
         [] { logCause(Megabytes{3300000}, " more needed on ", u"C:"); }},
        {"cause: 1.0 MB 0.1 MB 0.0 MB 1.1 MB",
         [] {
             logCause(Megabytes{1048576}, " ", Megabytes{1}, " ", Megabytes{0}, " ",
                      Megabytes{1048577});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        resetPlatformDouble();
        openRunLog();
        c.Log();
        ASSERT_EQ(fake().RunLog.size(), 2u);
        EXPECT_EQ(fake().RunLog[1], "12:00:00.000 " + c.Expected + "\r\n");
    }
}

// A line longer than its room is cut, never written past, and still ends its line; without a
// log the run goes on and nothing is written.
TEST_F(RunLogTest, LongLinesAreCutAndAMissingLogIsNoFault) {
    openRunLog();
    std::u16string path(5000, u'Ж');
    logCause(path.c_str(), " is a link");
    closeRunLog();
    ASSERT_EQ(fake().RunLog.size(), 2u);
    const std::string& line = fake().RunLog[1];
    EXPECT_EQ(line.size(), LogLineRoom - 1);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    EXPECT_EQ(line.find(" is a link"), std::string::npos);

    resetPlatformDouble();
    fake().RunLogUnavailable = true;
    openRunLog();
    logStep("library staged");
    closeRunLog();
    EXPECT_TRUE(fake().RunLog.empty());
}

} // namespace
