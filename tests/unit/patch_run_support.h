// A run made ready up to the patch dialog: a package file of known size, the
// scripted library bound, and a game folder in the registry.
#pragma once

#include <cstring>
#include <future>

#include "test_support.h"

#include "extract/extraction_worker.h"
#include "extract/patch_dialog.h"
#include "package/library_staging.h"
#include "package/package_layout.h"
#include "platform/platform.h"

const std::string GameFolderAnsi = "C:\\Games\\\xD2\xE0\xF0\xE2\xE5\xED\xFB";
const std::string GameFolderOem = "C:\\Games\\\x92\xA0\xE0\xA2\xA5\xAD\xEB";
const std::string UninstallKeyPath =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvens";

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

class PatchRunTest : public PlatformTest {
  public:
    void SetUp() override {
        PlatformTest::SetUp();
        prepareRun(10000);
    }
    // A package whose archive part is archiveLength bytes, and the library loaded.
    void prepareRun(std::uint32_t archiveLength) {
        std::string package = Scratch + "package.exe";
        writeFile(package, Bytes(ArchiveOffset + archiveLength, 0));
        std::strcpy(State.PackageFileName, package.c_str());
        std::string staged = Scratch + "unpack.dll";
        std::strcpy(State.StagedLibraryPath, staged.c_str());
        State.LibraryImageStaged = 1;
        installFakeLibrary(staged);
        ASSERT_EQ(bindLibrary(), 1);
        fake().Registry[UninstallKeyPath]["InstallLocation"].Bytes = GameFolderAnsi + '\0';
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
    // The closing steps ran exactly once, each release at most once.
    void expectClosedOnce(bool archiveOpen, bool workerStarted) {
        EXPECT_EQ(fake().EndDialogCount, 1);
        EXPECT_EQ(fake().FreeLibraryCount, 1);
        EXPECT_EQ(fakeArchive().CloseCount, archiveOpen ? 1 : 0);
        EXPECT_EQ(fake().countCalls("CloseHandle thread"), workerStarted ? 1 : 0);
        EXPECT_NE(fake().countCalls("modal loop stalled"), 1);
    }
};
