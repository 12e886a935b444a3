/*
 * Builds the names and paths of the run in buffers the caller provides, and opens nothing. The
 * run's own names come from its tag and the backup's from a target's index, so both can be worked
 * out again from the journal. Comparison and digest both go through foldCase, so a name's case
 * changes neither.
 */
#include "extract/game_folder_paths.h"

#include <cstring>

#include "core/bounded_text.h"
#include "core/case_fold.h"
#include "core/landing_rules.h"
#include "core/sha256.h"
#include "extract/held_folders.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t PathRoom = platform::LongPathBufferSize;
constexpr std::size_t FolderRoom = platform::PathBufferSize;
// The game folder, a separator and the longest landing name.
static_assert(FolderRoom + EntryNameRoom <= PathRoom,
              "every name that lands has a path behind every game folder");

// The patch's own names in the game folder; no game file is called so.
const char16_t OwnPrefix[] = u"~tarvens-patch-";
const char16_t JournalSuffix[] = u".journal";
const char16_t BackupSuffix[] = u".backup";

// Digits come out last first and are then turned round. The loop runs at least once, so 0 gives
// "0"; the largest number has ten digits, which fit.
std::size_t decimalName(std::uint32_t number, char16_t* name) {
    char16_t digits[12] = {};
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + number % 10);
        number /= 10;
    } while (number > 0);
    std::size_t length = 0;
    while (count > 0) {
        name[length++] = digits[--count];
    }
    name[length] = u'\0';
    return length;
}

} // namespace

// The tag's high byte goes first, so 0x12345678 reads 12345678. The longest result is 15 + 8 + 8 =
// 31 units and a NUL, within OwnNameRoom.
std::size_t ownName(std::uint32_t tag, OwnItem item, char16_t* name) {
    std::size_t length = wideLength(OwnPrefix, OwnNameRoom);
    std::memcpy(name, OwnPrefix, length * sizeof(char16_t));
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(tag >> 24), static_cast<unsigned char>(tag >> 16),
        static_cast<unsigned char>(tag >> 8), static_cast<unsigned char>(tag)};
    putHexDigits(bytes, sizeof bytes, name + length);
    length += 2 * sizeof bytes;
    const char16_t* suffix = item == OwnItem::Journal ? JournalSuffix : BackupSuffix;
    std::size_t suffixLength = wideLength(suffix, OwnNameRoom);
    std::memcpy(name + length, suffix, suffixLength * sizeof(char16_t));
    name[length + suffixLength] = u'\0';
    return length + suffixLength;
}

// Only the prefix and the length of the model count, not its tag. The length is compared first: on
// a shorter name the prefix and suffix comparisons would read outside it.
bool isJournalName(const char16_t* name, std::size_t length) {
    char16_t model[OwnNameRoom] = {};
    std::size_t modelLength = ownName(0, OwnItem::Journal, model);
    std::size_t prefixLength = wideLength(OwnPrefix, OwnNameRoom);
    std::size_t suffixLength = wideLength(JournalSuffix, OwnNameRoom);
    if (length != modelLength || !sameFolded(name, model, prefixLength) ||
        !sameFolded(name + length - suffixLength, JournalSuffix, suffixLength)) {
        return false;
    }
    for (std::size_t i = prefixLength; i < length - suffixLength; ++i) {
        char16_t c = name[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

std::size_t backupFileName(std::uint32_t index, char16_t* name) {
    return decimalName(index, name);
}

// Target 300 gives 300 / 128 = 2, so folder "2" holds the old files of targets 256 to 383.
std::size_t backupFolderName(std::uint32_t index, char16_t* name) {
    return decimalName(index / BackupFolderRoom, name);
}

void itemPath(const char16_t* folder, const char16_t* name, std::size_t nameLength,
              char16_t* path) {
    std::size_t used = wideLength(folder, FolderRoom);
    std::memcpy(path, folder, used * sizeof(char16_t));
    // A drive's root already ends in a backslash and gets no second one.
    if (used > 0 && path[used - 1] != u'\\') {
        path[used++] = u'\\';
    }
    // One unit is kept back for the NUL; a name longer than the rest is cut without a sign to the
    // caller.
    std::size_t room = PathRoom - 1 - used;
    std::size_t taken = nameLength < room ? nameLength : room;
    std::memcpy(path + used, name, taken * sizeof(char16_t));
    path[used + taken] = u'\0';
}

// "C:\Games\" and "c:\games" give the same digest. Another fold or byte order here would give
// other names, and the run would miss a lock or record made under the old ones.
void folderNameDigest(const char16_t* folder, unsigned char* digest) {
    Sha256 sum;
    startSha256(sum);
    std::size_t length = wideLength(folder, FolderRoom);
    // A trailing separator names the same folder.
    while (length > 1 && folder[length - 1] == u'\\') {
        --length;
    }
    for (std::size_t i = 0; i < length; ++i) {
        char16_t c = foldCase(folder[i]);
        unsigned char bytes[2] = {static_cast<unsigned char>(c),
                                  static_cast<unsigned char>(c >> 8)};
        updateSha256(sum, bytes, sizeof bytes);
    }
    finishSha256(sum, digest);
}
