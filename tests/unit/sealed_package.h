// A package file of the real layout, sealed unless told otherwise.
#pragma once

#include "test_support.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/crc32.h"
#include "core/package_seal.h"
#include "core/sha256.h"
#include "package/package_layout.h"

inline std::uint32_t crcOf(const Bytes& bytes, std::size_t from, std::size_t length) {
    static Crc32Tables tables;
    buildCrc32Tables(tables);
    return updateCrc32(tables, 0, bytes.data() + from, length);
}

// An image for the program, an image with a body for the library, an archive of
// `archiveLength` bytes, and the seal over them; the program runs from it.
struct SealedPackage {
    Bytes File;
    PackageSeal Seal{};

    explicit SealedPackage(std::size_t archiveLength, std::uint64_t unpacked = 5000) {
        File.assign(ArchiveOffset + archiveLength, 0);
        writeImageHeaders(File, 0, ProgramImageSize, false);
        writeImageHeaders(File, ProgramImageSize, LibraryImageSize, true);
        for (std::size_t i = ProgramImageSize + 512; i < ProgramImageSize + 4096; ++i) {
            File[i] = static_cast<unsigned char>(i * 7);
        }
        for (std::size_t i = ArchiveOffset; i < File.size(); ++i) {
            File[i] = static_cast<unsigned char>(i * 13 + 1);
        }
        Seal.LibraryCrc = crcOf(File, ProgramImageSize, LibraryImageSize);
        Seal.ArchiveCrc = crcOf(File, ArchiveOffset, archiveLength);
        Seal.ArchiveLength = archiveLength;
        Seal.UnpackedSize = unpacked;
        sha256Of(File.data() + ProgramImageSize, LibraryImageSize, Seal.LibraryDigest);
        sha256Of(File.data() + ArchiveOffset, archiveLength, Seal.ArchiveDigest);
        reseal();
    }
    // Writes the seal into the program region, and runs the program from the file.
    void reseal() {
        encodeSeal(Seal, File.data() + SealOffset);
        startProgramFrom(File);
    }
};

// Makes the archive check hold at its reads of the archive until released()
// says so (or ten seconds pass); held, when given, is set once it holds.
inline void holdArchiveReadsUntil(std::function<bool()> released,
                                  std::atomic<bool>* held = nullptr) {
    platformDouble().BeforeRead = [released, held](const std::string&, std::uint64_t offset) {
        if (offset < ArchiveOffset) {
            return;
        }
        if (held != nullptr) {
            *held = true;
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!released() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
}
