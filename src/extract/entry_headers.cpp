/*
 * Puts the library's two header layouts into one EntryHeader; its name points into the caller's
 * EntryHeaders, so the next read into the same record overwrites it.
 */
#include "extract/entry_headers.h"

#include <cstring>

#include "platform/platform.h"

static_assert(sizeof(RARHeaderDataEx::FileNameW) / sizeof(char16_t) == EntryNameRoom,
              "the assembler checks names for the header's room");

EntryHeader readEntryHeader(const ExtractionLibrary& library, void* archive,
                            EntryHeaders& headers) {
    EntryHeader entry = {};
    if (library.RARReadHeaderEx != nullptr) {
        RARHeaderDataEx& header = headers.HeaderEx;
        entry.Result = library.RARReadHeaderEx(archive, &header);
        // Done whatever Result says: after a failed read the fields below still come from what the
        // record holds, so Result is tested first.
        header.FileNameW[EntryNameRoom - 1] = u'\0';
        entry.StoredName = header.FileNameW;
        entry.Folder = (header.Flags & RHDF_DIRECTORY) != 0;
        // Widened before the shift, or the high half would be lost: high 1, low 5 gives
        // 4294967301.
        entry.Unpacked = static_cast<std::uint64_t>(header.UnpSizeHigh) << 32 | header.UnpSize;
        entry.Packed = static_cast<std::uint64_t>(header.PackSizeHigh) << 32 | header.PackSize;
        return entry;
    }
    RARHeaderData& header = headers.Header;
    entry.Result = library.RARReadHeader(archive, &header);
    header.FileName[sizeof header.FileName - 1] = '\0';
    // Cleared so that a failed conversion leaves nothing of the previous entry's name.
    std::memset(headers.DecodedName, 0, sizeof headers.DecodedName);
    platform::MultiByteToWideChar(platform::CpOemCp, 0, header.FileName, -1, headers.DecodedName,
                                  static_cast<int>(EntryNameRoom));
    entry.StoredName = headers.DecodedName;
    entry.Folder = (header.Flags & RHDF_DIRECTORY) != 0;
    entry.Unpacked = header.UnpSize;
    entry.Packed = header.PackSize;
    return entry;
}
