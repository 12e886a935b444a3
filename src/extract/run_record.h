// The run's record: what a run leaves in the registry so that the next run on the
// same game folder knows its journal from any file planted to look like one. It
// lives under HKEY_LOCAL_MACHINE, which only administrators can write, when the
// run is elevated, and under the user's own key otherwise; one key a game folder,
// named by the folder's digest, holding one binary value set in one request.
#pragma once

#include <cstdint>

#include "core/sha256.h"

enum class RunStage : std::uint32_t {
    // The record is written, the journal perhaps not whole: nothing has moved.
    Starting = 1,
    // The journal is whole and flushed; files may have moved.
    Live = 2,
    // The folder is whole (patched or put back): the journal and backup that
    // are left are only to be removed.
    Settled = 3,
};

struct RunRecord {
    RunStage Stage;
    std::uint32_t Tag;
    // The journal's head: its size and SHA-256.
    std::uint64_t HeadSize;
    unsigned char HeadDigest[Sha256DigestSize];
};

enum class RecordReading {
    None,
    Found,
    // A value there that is no record of this folder: its run cannot be known.
    Unreadable,
};

// The record for the game folder named so.
RecordReading readRunRecord(const char16_t* folder, RunRecord* record);
// 1 when the record, with the folder's name, is set and flushed to the disk.
int writeRunRecord(const char16_t* folder, const RunRecord& record);
// 1 when no record is left.
int removeRunRecord(const char16_t* folder);
