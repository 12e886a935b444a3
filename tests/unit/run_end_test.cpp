#include "test_support.h"

#include "core/run_end.h"

namespace {

class RunEndTest : public PlatformTest {};

// The README's table of what the player sees: each end's box (text and flags, in
// English) and the exit status; an end without a box is a failure but No.
TEST_F(RunEndTest, EachEndHasItsBoxAndExitStatus) {
    struct Case {
        RunEnd End;
        const char* Box; // nullptr: no box
        unsigned Flags;
        int ExitStatus;
    };
    const Case cases[] = {
        {RunEnd::Completed, "Patching Complete!", 0x10040u, 0},
        {RunEnd::Declined, nullptr, 0, 0},
        {RunEnd::LibraryNotFound, "'UnPack.dll' Not Found!", 0x10010u, 1},
        {RunEnd::InstallationNotFound, "Tarvens Installation Not Found!", 0x10010u, 1},
        {RunEnd::AnotherEdition, nullptr, 0, 1},
        {RunEnd::Damaged, "Archive Damadged!", 0x10010u, 1},
        {RunEnd::WriteFailed, "Cannot Write Tarvens Files! Check Free Space and Close the Game.",
         0x10010u, 1},
        {RunEnd::Cancelled, nullptr, 0, 1},
        {RunEnd::DialogFailed, nullptr, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.End));
        resetPlatformDouble();
        RunEndReport report = reportOf(c.End);
        EXPECT_EQ(report.ExitStatus, c.ExitStatus);
        EXPECT_EQ(report.Shown, c.Box != nullptr ? 1 : 0);
        if (c.Box != nullptr) {
            showMessage(report.Message, report.Kind);
            ASSERT_EQ(fake().Boxes.size(), 1u);
            EXPECT_EQ(fake().Boxes[0].Text, c.Box);
            EXPECT_EQ(fake().Boxes[0].Caption, "Tarvens Patch v.1.02");
            EXPECT_EQ(fake().Boxes[0].Flags, c.Flags);
        }
    }
}

// The end goes through the dialog's result; what names no end (the dialog's own
// failures, 0 and -1) is a dialog that failed, never a success.
TEST(RunEndFromTest, OnlyTheEndsNumbersReadBackAsEnds) {
    for (RunEnd end : {RunEnd::Completed, RunEnd::Declined, RunEnd::LibraryNotFound,
                       RunEnd::InstallationNotFound, RunEnd::AnotherEdition, RunEnd::Damaged,
                       RunEnd::WriteFailed, RunEnd::Cancelled, RunEnd::DialogFailed}) {
        EXPECT_EQ(runEndFrom(static_cast<std::intptr_t>(end)), end);
    }
    for (std::intptr_t result :
         {std::intptr_t{0}, std::intptr_t{-1}, std::intptr_t{10}, std::intptr_t{1000}}) {
        SCOPED_TRACE(result);
        EXPECT_EQ(runEndFrom(result), RunEnd::DialogFailed);
    }
}

} // namespace
