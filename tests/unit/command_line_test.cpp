/*
 * Runs whole command lines through readCommandLine and compares the verdict, the run mode, the
 * folder and the word a refusal quotes with a table of expected values. Smaller tests cover a null
 * line, the wording kept for each kind of refusal, and firstWordOf, which must find the program's
 * name at the same place in 8-bit and in wide text. There is no fixture and no shared state beyond
 * a few constants: each test hands its strings straight to the functions.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/command_line.h"

namespace {

using Verdict = CommandLineVerdict;

// Тарвены
const std::u16string Title = u"\u0422\u0430\u0440\u0432\u0435\u043D\u044B";
// Built from Title, so it has to stay below it: objects of one source file are initialised in the
// order of their definitions.
const std::u16string Folder = u"C:\\My Games\\" + Title;

struct Case {
    const char* Name;
    std::u16string Line;
    // The running program's own path, needed where an unquoted name holds blanks. C:\My
    // Games\patch.exe /S is one name and a switch if the name matches this path; otherwise the
    // name ends at its first blank and Games\patch.exe is refused as an unknown argument.
    std::u16string Module;
    Verdict Expected;
    // Checked for refused lines as well, since the mode decides where the usage text goes.
    Attendance Mode;
    // The folder /D= names.
    std::u16string Given;
    // The word a refusal is about.
    std::u16string Word;
};

const Attendance P = Attendance::Player;
const Attendance U = Attendance::Unattended;

TEST(CommandLineTest, TheSwitchesFollowTheProgramsName) {
    // Three units for the drive and PathBufferSize - 4 letters make PathBufferSize - 1, which
    // leaves one unit of the buffer for the closing NUL. One letter more must be refused, not cut
    // short.
    const std::u16string longFolder = u"C:\\" + std::u16string(platform::PathBufferSize - 4, u'a');
    // Reading does not stop at the first bad word: patch.exe /X /S reports /X and still expects
    // Unattended. A /D= is different, because it claims the rest of the line: in /D=folder /S the
    // /S is part of the refused word, so the mode stays Player. Rows that end in blanks show that
    // these are trimmed from an accepted folder but kept in a refused word, as in /D= followed by
    // three blanks.
    const Case cases[] = {
        {"the name alone", u"patch.exe", u"", Verdict::Accepted, P, u"", u""},
        {"an empty line", u"", u"", Verdict::Accepted, P, u"", u""},
        {"a quoted name with blanks", u"\"C:\\My Games\\patch.exe\"", u"", Verdict::Accepted, P,
         u"", u""},
        {"a quoted name, then /S", u"\"C:\\My Games\\patch.exe\" /S", u"", Verdict::Accepted, U,
         u"", u""},
        {"/S right after the closing quote", u"\"patch.exe\"/S", u"", Verdict::Accepted, U, u"",
         u""},
        {"an unquoted name, then /s", u"patch.exe /s", u"", Verdict::Accepted, U, u"", u""},
        {"a tab before /S", u"patch.exe\t/S", u"", Verdict::Accepted, U, u"", u""},
        {"/S in quotes", u"patch.exe \"/S\"", u"", Verdict::Accepted, U, u"", u""},
        {"/D= with blanks and Cyrillic letters, last", u"patch.exe /S /D=" + Folder, u"",
         Verdict::Accepted, U, Folder, u""},
        {"/d= without /S", u"patch.exe /d=" + Folder, u"", Verdict::Accepted, P, Folder, u""},
        {"/D= as Windows quotes an argument with blanks", u"patch.exe /S \"/D=" + Folder + u"\"",
         u"", Verdict::Accepted, U, Folder, u""},
        {"/D= with its folder in quotes", u"patch.exe /D=\"" + Folder + u"\"  ", u"",
         Verdict::Accepted, P, Folder, u""},
        {"blanks after /D='s folder", u"patch.exe /D=" + Folder + u" \t ", u"", Verdict::Accepted,
         P, Folder, u""},
        {"/D= with forward slashes", u"patch.exe /D=C:/Games/" + Title, u"", Verdict::Accepted, P,
         u"C:/Games/" + Title, u""},
        {"/D= of the longest folder", u"patch.exe /D=" + longFolder, u"", Verdict::Accepted, P,
         longFolder, u""},
        {"/D= a unit too long", u"patch.exe /D=" + longFolder + u"a", u"", Verdict::FolderTooLong,
         P, u"", u"/D=" + longFolder + u"a"},
        {"/D= not last", u"patch.exe /D=" + Folder + u" /S", u"", Verdict::FolderNotLast, P, u"",
         u"/D=" + Folder + u" /S"},
        {"/D= in quotes, then /S", u"patch.exe \"/D=" + Folder + u"\" /S", u"",
         Verdict::FolderNotLast, P, u"", u"\"/D=" + Folder + u"\" /S"},
        {"/D= with its folder in quotes, then more", u"patch.exe /D=\"C:\\x\" y", u"",
         Verdict::FolderNotLast, P, u"", u"/D=\"C:\\x\" y"},
        {"an empty /D=", u"patch.exe /S /D=", u"", Verdict::EmptyFolder, U, u"", u"/D="},
        {"/D= of blanks", u"patch.exe /D=   ", u"", Verdict::EmptyFolder, P, u"", u"/D=   "},
        {"/D= of empty quotes", u"patch.exe /D=\"\"", u"", Verdict::EmptyFolder, P, u"",
         u"/D=\"\""},
        {"/D without =", u"patch.exe /D C:\\Games", u"", Verdict::UnknownArgument, P, u"", u"/D"},
        {"an unknown switch", u"patch.exe /quiet", u"", Verdict::UnknownArgument, P, u"",
         u"/quiet"},
        {"/S with more letters", u"patch.exe /SILENT", u"", Verdict::UnknownArgument, P, u"",
         u"/SILENT"},
        {"words that are no switches", u"patch.exe what ever", u"", Verdict::UnknownArgument, P,
         u"", u"what"},
        {"an unknown switch before /S: the usage goes where /S sends it", u"patch.exe /X /S", u"",
         Verdict::UnknownArgument, U, u"", u"/X"},
        {"an unknown switch before /D=", u"patch.exe /X /D=" + Folder, u"",
         Verdict::UnknownArgument, P, u"", u"/X"},
        {"/S twice", u"patch.exe /S /s", u"", Verdict::RepeatedSwitch, U, u"", u"/s"},
        {"a quote that closes nothing", u"patch.exe \"/S", u"", Verdict::StrayQuote, P, u"",
         u"\"/S"},
        {"/D= with an open quote", u"patch.exe /D=\"C:\\Games", u"", Verdict::StrayQuote, P, u"",
         u"/D=\"C:\\Games"},
        {"a quote inside /D='s folder", u"patch.exe /D=C:\\a\"b", u"", Verdict::StrayQuote, P, u"",
         u"/D=C:\\a\"b"},
        {"the module's own path unquoted, blanks and all", u"C:\\My Games\\patch.exe /S",
         u"C:\\My Games\\patch.exe", Verdict::Accepted, U, u"", u""},
        {"the module's own path in another case", u"c:\\my games\\PATCH.EXE",
         u"C:\\My Games\\patch.exe", Verdict::Accepted, P, u"", u""},
        {"a path that only begins like the module's", u"C:\\My Games\\patch.exe2 /S",
         u"C:\\My Games\\patch.exe", Verdict::UnknownArgument, U, u"", u"Games\\patch.exe2"},
        {"an unquoted name with blanks that is not the module's", u"C:\\My Games\\patch.exe /S",
         u"C:\\Other\\patch.exe", Verdict::UnknownArgument, U, u"", u"Games\\patch.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RunSwitches switches;
        // The switches start with the less usual mode and a folder that is not empty, so a reader
        // that leaves either one untouched fails the rows that expect Player or no folder.
        switches.Mode = Attendance::Unattended;
        switches.Folder[0] = u'x';
        CommandLineReading reading = readCommandLine(c.Line.c_str(), c.Module.c_str(), switches);
        EXPECT_EQ(reading.Verdict, c.Expected);
        EXPECT_EQ(switches.Mode, c.Mode);
        EXPECT_EQ(std::u16string(switches.Folder), c.Given);
        // Word may be null, and a string cannot be built from a null pointer, so that counts as
        // the empty word accepted rows expect. Otherwise the length bounds the word, which need
        // not end at a NUL.
        std::u16string word = reading.Word != nullptr
                                  ? std::u16string(reading.Word, reading.WordLength)
                                  : std::u16string();
        EXPECT_EQ(word, c.Word);
    }
}

TEST(CommandLineTest, NoLineAtAllNamesNoSwitch) {
    RunSwitches switches;
    switches.Mode = Attendance::Unattended;
    // Null for both the line and the module must be taken like an empty line: accepted, with the
    // mode set back to Player and the folder emptied.
    EXPECT_EQ(readCommandLine(nullptr, nullptr, switches).Verdict, Verdict::Accepted);
    EXPECT_EQ(switches.Mode, Attendance::Player);
    EXPECT_EQ(switches.Folder[0], u'\0');
}

TEST(CommandLineTest, EveryRefusalHasWordsForTheLog) {
    // The refusals are listed by hand, so a verdict added to the enum goes untested until it is
    // added here too.
    for (Verdict verdict : {Verdict::UnknownArgument, Verdict::RepeatedSwitch, Verdict::EmptyFolder,
                            Verdict::FolderNotLast, Verdict::FolderTooLong, Verdict::StrayQuote}) {
        SCOPED_TRACE(static_cast<int>(verdict));
        // The longest verdict name here, UnknownArgument, has 15 letters, so more than 20
        // characters rules out a bare name in place of a sentence.
        EXPECT_GT(std::string(verdictWords(verdict)).size(), 20u);
    }
}

// The program's name by the same rule in its 8-bit and its wide line.
TEST(CommandLineTest, TheFirstWordIsTheSameInEitherWidth) {
    // Both halves of a pair must hold the same ASCII text. One character is then one unit in
    // either width, and the offsets can be compared directly.
    const std::pair<const char*, const char16_t*> lines[] = {
        {"\"C:\\My Games\\patch.exe\" /S", u"\"C:\\My Games\\patch.exe\" /S"},
        {"patch.exe\t/S", u"patch.exe\t/S"},
        {"\"unclosed /S", u"\"unclosed /S"},
        {" leading", u" leading"},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.first);
        FirstWord<char> narrow = firstWordOf(line.first);
        FirstWord<char16_t> wide = firstWordOf(line.second);
        // The pointers lead into two different strings, so what is compared is each one's distance
        // from the start of its own line.
        EXPECT_EQ(narrow.Start - line.first, wide.Start - line.second);
        EXPECT_EQ(narrow.Length, wide.Length);
        EXPECT_EQ(narrow.After - line.first, wide.After - line.second);
    }
}

} // namespace
