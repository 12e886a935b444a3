// A run of the whole program, from its entry, against the double: a package of its own
// with a library image, the library loadable once staged, and a game folder that the
// uninstall entry names.
#pragma once

#include <string>
#include <vector>

#include "patch_run_support.h"

#include "package/package_layout.h"

using Texts = std::vector<std::string>;

const std::string Question = "Patch Tarvens?";
const std::string Complete = "Patching Complete!";
const std::string NotFound = "'UnPack.dll' Not Found!";
// An end the worker decides, which logs its own cause.
const char* const WorkersOwn = "";

// The first line of the run's log that holds words, or -1.
inline long logIndexOf(const std::string& words) {
    const std::vector<std::string>& log = platformDouble().RunLog;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].find(words) != std::string::npos) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

class PatchDriverTest : public PlatformTest {
  public:
    void SetUp() override {
        PlatformTest::SetUp();
        Package = Scratch + "package.exe";
        StagingFolder = Scratch + "tarvens-0001020304050607";
        Staged = StagingFolder + "/unpack.dll";
        OldPlace = Scratch + "unpack.dll";
        writeText(OldPlace, "a library someone left");
        Bytes package(ArchiveOffset + 5000, 0);
        writeImageHeaders(package, 0, ProgramImageSize, false);
        writeImageHeaders(package, ProgramImageSize, LibraryImageSize, true);
        writeFile(Package, package);
        startProgramFrom(package);
        fake().CommandLine = "\"" + Package + "\"";
        installFakeLibrary(Staged);
        Game = gameFolderIn(Scratch);
        plant(Game.Host, {});
        fake().Registry[UninstallKeyPath]["InstallLocation"].Bytes = Game.Ansi + '\0';
        FakeEntry entry;
        entry.PackSize = 10;
        fakeArchive().Entries = {entry, entry};
    }
    // The old file replaced and a new one added, really written.
    void patchWithFiles() {
        plant(Game.Host, {{"game.exe", "old"}, {"keep.txt", "mine"}});
        FakeArchive& archive = fakeArchive();
        archive.WritesFiles = true;
        FakeEntry replaced;
        replaced.Name = "game.exe";
        replaced.Content = "new";
        FakeEntry added;
        added.Name = "Data\\new.dat";
        added.Content = "added";
        archive.Entries = {replaced, added};
    }
    std::string inGame(const std::string& relative) {
        return Game.Host + "/" + relative;
    }
    // What a run may leave in the scratch folder's top level: the package, the
    // file someone left at the old place, and the game folder.
    void expectNothingStagedLeft() {
        EXPECT_FALSE(pathExists(StagingFolder));
        EXPECT_EQ(readText(OldPlace), "a library someone left");
        for (const auto& item : std::filesystem::directory_iterator(Scratch)) {
            EXPECT_EQ(item.path().filename().string().rfind("tarvens-", 0), std::string::npos)
                << item.path();
        }
        EXPECT_EQ(indexOf("LoadLibraryExW " + OldPlace), -1);
        EXPECT_EQ(fake().countCalls("DeleteFileW " + OldPlace), 0);
    }
    std::string Package;
    std::string StagingFolder;
    std::string Staged;
    std::string OldPlace;
    GameFolderForms Game;
};
