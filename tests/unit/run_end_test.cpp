#include "test_support.h"

#include "core/run_end.h"
#include "data_tables.h"

namespace {

class RunEndTest : public PlatformTest {};

MessageKind kindNamed(const std::string& name) {
    const std::pair<const char*, MessageKind> kinds[] = {{"Error", MessageKind::Error},
                                                         {"Question", MessageKind::Question},
                                                         {"Information", MessageKind::Information},
                                                         {"Warning", MessageKind::Warning}};
    for (const auto& kind : kinds) {
        if (name == kind.first) {
            return kind.second;
        }
    }
    ADD_FAILURE() << "no kind " << name;
    return MessageKind::Error;
}

// The English text of a message named in the data, as texts.tsv holds it.
std::string englishText(const std::string& key) {
    for (const DataRow& row : readDataTable("texts.tsv").Rows) {
        if (row.at("key") == key) {
            return row.at("en");
        }
    }
    ADD_FAILURE() << "no text " << key;
    return "";
}

// resources/run_ends.tsv, row by row from RunEnd 1: the box the end shows (its text and
// kind, in English), whether it shows it, the exit status and the log's words.
TEST_F(RunEndTest, EachEndReportsWhatItsRowSays) {
    DataTable ends = readDataTable("run_ends.tsv");
    ASSERT_EQ(static_cast<int>(ends.Rows.size()), RunEndCount);
    for (int at = 0; at < RunEndCount; ++at) {
        const DataRow& row = ends.Rows[at];
        SCOPED_TRACE(row.at("end"));
        resetPlatformDouble();
        RunEndReport report = reportOf(static_cast<RunEnd>(at + 1));
        EXPECT_EQ(report.Shown, row.at("told") == "yes" ? 1 : 0);
        EXPECT_EQ(report.ExitStatus, std::stoi(row.at("exit status")));
        EXPECT_STREQ(report.Words, row.at("log").c_str());
        if (row.at("message") == "-") {
            EXPECT_EQ(report.Shown, 0);
            continue;
        }
        EXPECT_EQ(report.Kind, kindNamed(row.at("kind")));
        showMessage(report.Message, report.Kind);
        ASSERT_EQ(fake().Boxes.size(), 1u);
        EXPECT_EQ(fake().Boxes[0].Text, englishText(row.at("message")));
        EXPECT_EQ(fake().Boxes[0].Caption, englishText("Caption"));
    }
}

// No end but those the data calls successes exits 0, and every one of those is a
// completion or the player's own No.
TEST_F(RunEndTest, OnlyACompletionAndTheAnswerNoExitWithZero) {
    for (int at = 1; at <= RunEndCount; ++at) {
        RunEnd end = static_cast<RunEnd>(at);
        SCOPED_TRACE(reportOf(end).Words);
        EXPECT_EQ(reportOf(end).ExitStatus == 0,
                  end == RunEnd::Completed || end == RunEnd::Declined);
    }
}

// The end goes through the dialog's result; what names no end (the dialog's own
// failures, 0 and -1) is a dialog that failed, never a success.
TEST(RunEndFromTest, OnlyTheEndsNumbersReadBackAsEnds) {
    for (int at = 1; at <= RunEndCount; ++at) {
        EXPECT_EQ(runEndFrom(at), static_cast<RunEnd>(at));
    }
    for (std::intptr_t result : {std::intptr_t{0}, std::intptr_t{-1},
                                 std::intptr_t{RunEndCount + 1}, std::intptr_t{1000}}) {
        SCOPED_TRACE(result);
        EXPECT_EQ(runEndFrom(result), RunEnd::DialogFailed);
        EXPECT_EQ(reportOf(static_cast<RunEnd>(result)).ExitStatus, 1);
    }
}

} // namespace
