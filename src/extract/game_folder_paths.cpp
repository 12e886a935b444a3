#include "extract/game_folder_paths.h"

#include <cstring>

#include "core/bounded_text.h"
#include "core/landing_rules.h"
#include "core/patch_state.h"
#include "core/sha256.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t PathRoom = platform::LongPathBufferSize;
constexpr std::size_t FolderRoom = platform::PathBufferSize;
// The longest prefix, the game folder, a separator and the longest landing name.
static_assert(8 + FolderRoom + EntryNameRoom <= PathRoom,
              "every name that lands has a path behind every game folder");

// Windows takes a path past 260 units only behind the \\?\ prefix, which also
// turns off its parsing of the path: the game folder is in its full form and the
// names below it pass the landing rules, so nothing is left there to parse. A drive
// folder gains \\?\, a network one \\?\UNC\ in place of its two separators; one
// already so written, or a device path, keeps its own. Gives the prefix's length,
// and through *replaced how many of the folder's first units it stands for.
std::size_t prefixFor(const char16_t* folder, char16_t* path, std::size_t* replaced) {
    const bool drive = folder[0] != u'\0' && folder[1] == u':';
    const bool network =
        folder[0] == u'\\' && folder[1] == u'\\' && folder[2] != u'?' && folder[2] != u'.';
    const char16_t* prefix = drive ? u"\\\\?\\" : network ? u"\\\\?\\UNC\\" : u"";
    std::size_t length = wideLength(prefix, PathRoom);
    std::memcpy(path, prefix, length * sizeof(char16_t));
    *replaced = network ? 2 : 0;
    return length;
}

// The patch's own names in the game folder; no game file is called so.
const char16_t OwnPrefix[] = u"~tarvens-patch-";
const char16_t JournalSuffix[] = u".journal";
const char16_t BackupSuffix[] = u".backup";

void appendNumber(char16_t* name, std::size_t& length, std::uint32_t number) {
    char16_t digits[12] = {};
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (count > 0) {
        name[length++] = digits[--count];
    }
}

// ~tarvens-patch-<8 hex digits of tag><suffix>
int ownPath(std::uint32_t tag, const char16_t* suffix, char16_t* path) {
    char16_t name[40] = {};
    std::size_t length = wideLength(OwnPrefix, PathRoom);
    std::memcpy(name, OwnPrefix, length * sizeof(char16_t));
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(tag >> 24), static_cast<unsigned char>(tag >> 16),
        static_cast<unsigned char>(tag >> 8), static_cast<unsigned char>(tag)};
    putHexDigits(bytes, sizeof bytes, name + length);
    length += 2 * sizeof bytes;
    std::size_t suffixLength = wideLength(suffix, PathRoom);
    std::memcpy(name + length, suffix, suffixLength * sizeof(char16_t));
    return gameFolderPath(name, length + suffixLength, path);
}

} // namespace

int gameFolderPath(const char16_t* name, std::size_t nameLength, char16_t* path) {
    const char16_t* folder = State.InstallPath.Wide;
    std::size_t folderLength = wideLength(folder, FolderRoom);
    if (folderLength == 0 || folderLength >= FolderRoom) {
        return 0;
    }
    std::size_t replaced = 0;
    std::size_t used = prefixFor(folder, path, &replaced);
    std::memcpy(path + used, folder + replaced, (folderLength - replaced) * sizeof(char16_t));
    used += folderLength - replaced;
    if (path[used - 1] != u'\\') {
        path[used++] = u'\\';
    }
    if (nameLength >= PathRoom - used) {
        return 0;
    }
    std::memcpy(path + used, name, nameLength * sizeof(char16_t));
    path[used + nameLength] = u'\0';
    return 1;
}

int targetPath(std::uint32_t index, char16_t* path) {
    const JournalTarget& target = State.Journal.Targets[index];
    return gameFolderPath(State.Journal.Names + target.NameOffset, target.NameLength, path);
}

int journalPath(std::uint32_t tag, char16_t* path) {
    return ownPath(tag, JournalSuffix, path);
}

int backupRootPath(std::uint32_t tag, char16_t* path) {
    return ownPath(tag, BackupSuffix, path);
}

int backupFolderPath(std::uint32_t tag, std::uint32_t index, char16_t* path) {
    char16_t name[16] = {};
    std::size_t length = 0;
    name[length++] = u'\\';
    appendNumber(name, length, index / BackupFolderRoom);
    return backupRootPath(tag, path) && appendWide(path, PathRoom, name);
}

int backupPath(std::uint32_t tag, std::uint32_t index, char16_t* path) {
    char16_t name[16] = {};
    std::size_t length = 0;
    name[length++] = u'\\';
    appendNumber(name, length, index);
    return backupFolderPath(tag, index, path) && appendWide(path, PathRoom, name);
}

void folderNameDigest(const char16_t* folder, unsigned char* digest) {
    Sha256 sum;
    startSha256(sum);
    std::size_t length = wideLength(folder, FolderRoom);
    // A trailing separator names the same folder.
    while (length > 1 && folder[length - 1] == u'\\') {
        --length;
    }
    for (std::size_t i = 0; i < length; ++i) {
        char16_t c = folder[i];
        c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
        unsigned char bytes[2] = {static_cast<unsigned char>(c),
                                  static_cast<unsigned char>(c >> 8)};
        updateSha256(sum, bytes, sizeof bytes);
    }
    finishSha256(sum, digest);
}
