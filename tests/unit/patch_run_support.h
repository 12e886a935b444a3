// A run made ready up to the patch dialog: a package file of known size held,
// the scripted library bound, and a real game folder in the scratch folder that
// the registry names.
#pragma once

#include <cstring>
#include <future>

#include <unistd.h>

#include "test_support.h"

#include "core/run_end.h"
#include "extract/extraction_worker.h"
#include "extract/patch_dialog.h"
#include "package/archive_check.h"
#include "package/library_staging.h"
#include "package/package_layout.h"
#include "platform/platform.h"

// Presses Cancel in the dialog from another thread, and returns once the dialog
// has handled it: the user's click, at a moment the test chooses.
inline void pressCancelAndWait() {
    PlatformDouble& d = platformDouble();
    std::promise<void> handled;
    std::future<void> done = handled.get_future();
    {
        std::lock_guard<std::mutex> lock(d.Mutex);
        d.UserActions.push_back([&handled] {
            sendToDialog(platform::WmCommand, platform::IdCancel, 0);
            handled.set_value();
        });
        d.Changed.notify_all();
    }
    done.wait();
}

inline FakeEntry namedEntry(const std::string& name, const std::string& content) {
    FakeEntry entry;
    entry.Name = name;
    entry.Content = content;
    entry.UnpSize = content.size();
    entry.PackSize = content.size();
    return entry;
}

inline FakeEntry folderEntry(const std::string& name) {
    FakeEntry entry;
    entry.Name = name;
    entry.Folder = true;
    return entry;
}

// Карта.dat
const std::string MapName = "\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.dat";

// A game folder before and after a patch that replaces three of its files,
// adds two and makes two folders.
const Tree OldGame = {
    {"game.exe", "old game"},       {"Data", FolderMark},
    {"Data/" + MapName, "old map"}, {"Data/keep.txt", "the player's own"},
    {"readme.txt", "old readme"},
};

const Tree NewGame = {
    {"game.exe", "new game"},
    {"Data", FolderMark},
    {"Data/" + MapName, "new map!"},
    {"Data/added.dat", "added"},
    {"Data/keep.txt", "the player's own"},
    {"Mods", FolderMark},
    {"Mods/Big", FolderMark},
    {"Mods/Big/mod.dat", "mod"},
    {"readme.txt", "new readme"},
};

class PatchRunTest : public PlatformTest {
  public:
    void SetUp() override {
        PlatformTest::SetUp();
        prepareRun(10000);
    }
    // A package whose archive part is archiveLength bytes (sparse when large), held,
    // the library loaded, and an empty game folder that the registry names.
    void prepareRun(std::uint64_t archiveLength, bool plainLibrary = false) {
        Package = Scratch + "package.exe";
        writeFile(Package, Bytes(ArchiveOffset < 8192 ? ArchiveOffset : 8192, 0));
        ASSERT_EQ(truncate(Package.c_str(), static_cast<off_t>(ArchiveOffset + archiveLength)), 0);
        ASSERT_EQ(usePackage(Package), 1);
        std::string staged = Scratch + "staged/unpack.dll";
        if (plainLibrary) {
            installPlainFakeLibrary(staged);
        } else {
            installFakeLibrary(staged);
        }
        ASSERT_EQ(bindLibrary(utf16(staged).c_str()), 1);
        Game = gameFolderIn(Scratch);
        plant(Game.Host, {});
        fake().Registry[UninstallKeyPath]["InstallLocation"].Bytes = Game.Ansi + '\0';
        // The driver starts the check before the dialog; an unsealed package is whole.
        ASSERT_EQ(startArchiveCheck(), 1);
    }
    void entries(std::initializer_list<std::uint32_t> packSizes) {
        for (std::uint32_t size : packSizes) {
            FakeEntry entry;
            entry.PackSize = size;
            fakeArchive().Entries.push_back(entry);
        }
    }
    std::intptr_t runDialog() {
        return platform::DialogBoxParamA(nullptr, PatchDialogTemplate, nullptr,
                                         patchDialogProcedure, 0);
    }
    // The end the dialog's result carries.
    RunEnd runDialogEnd() {
        return runEndFrom(runDialog());
    }
    // Where the closing steps ended the dialog with this end in the calls.
    long endedWith(RunEnd end) {
        return indexOf("EndDialog " + std::to_string(static_cast<int>(end)));
    }
    // The closing steps ran exactly once, each release at most once.
    void expectClosedOnce(bool archiveOpen, bool workerStarted) {
        EXPECT_EQ(fake().EndDialogCount, 1);
        EXPECT_EQ(fake().FreeLibraryCount, 1);
        EXPECT_EQ(fakeArchive().CloseCount, archiveOpen ? 1 : 0);
        EXPECT_EQ(fake().countCalls("CloseHandle thread"), workerStarted ? 1 : 0);
        EXPECT_NE(fake().countCalls("modal loop stalled"), 1);
    }
    // The game folder as it was, and the patch that makes it NewGame, written
    // for real by the library.
    void patchGame() {
        plant(Game.Host, OldGame);
        FakeArchive& archive = fakeArchive();
        archive.WritesFiles = true;
        archive.Entries = {
            namedEntry("game.exe", "new game"),      namedEntry("Data\\" + MapName, "new map!"),
            namedEntry("Data\\added.dat", "added"),  folderEntry("Mods\\Big"),
            namedEntry("Mods\\Big\\mod.dat", "mod"), namedEntry("readme.txt", "new readme")};
    }
    std::string inGame(const std::string& relative) {
        return Game.Host + "/" + relative;
    }
    std::string Package;
    GameFolderForms Game;
};
