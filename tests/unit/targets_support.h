// A game folder in the scratch folder and the scripted library bound, for the
// list pass and the journal, driven directly on the test's thread.
#pragma once

#include "patch_run_support.h"

#include "extract/journal_records.h"
#include "extract/patch_journal.h"
#include "extract/patch_targets.h"

inline int neverStop() {
    return 0;
}

class GameFolderTest : public PlatformTest {
  public:
    void SetUp() override {
        PlatformTest::SetUp();
        prepare();
    }
    void prepare(bool plainLibrary = false) {
        Game = gameFolderIn(Scratch);
        plant(Game.Host, {});
        useGameFolder(Game);
        // The package held, and its name the library is given.
        writeText(Scratch + "package.exe", "the package");
        ASSERT_EQ(usePackage(Scratch + "package.exe"), 1);
        std::strcpy(State.PackageFileName, "package.exe");
        if (plainLibrary) {
            installPlainFakeLibrary("lib");
        } else {
            installFakeLibrary("lib");
        }
        ASSERT_EQ(bindLibrary(u"lib"), 1);
    }
    void TearDown() override {
        releaseLibrary();
        PlatformTest::TearDown();
    }
    // The journal as "kind name" rows, names with slashes.
    std::vector<std::string> journalRows() {
        std::vector<std::string> rows;
        const PatchJournal& journal = State.Journal;
        for (std::uint32_t i = 0; i < journal.Count; ++i) {
            const JournalTarget& target = journal.Targets[i];
            std::u16string name(journal.Names + target.NameOffset, target.NameLength);
            const char* kind = target.Kind == TargetKind::NewFile        ? "new "
                               : target.Kind == TargetKind::ReplacedFile ? "replaced "
                                                                         : "folder ";
            rows.push_back(kind + hostPath(name.c_str()));
        }
        return rows;
    }
    std::string inGame(const std::string& relative) {
        return Game.Host + "/" + relative;
    }
    GameFolderForms Game;
};
