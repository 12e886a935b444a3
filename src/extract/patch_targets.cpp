#include "extract/patch_targets.h"

#include <cstdlib>
#include <cstring>

#include "core/bounded_text.h"
#include "core/case_fold.h"
#include "core/extraction_library.h"
#include "core/landing_rules.h"
#include "core/patch_state.h"
#include "extract/journal_records.h"
#include "package/package_archive.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t PathRoom = platform::LongPathBufferSize;
constexpr std::size_t NameRoom = EntryNameRoom;
static_assert(sizeof(RARHeaderDataEx::FileNameW) / sizeof(char16_t) == NameRoom,
              "the assembler checks names for the header's room");

// The next header of the list pass, with its name below the game folder; the
// library's extended header where it has one (wide names, 64-bit sizes).
struct ListedEntry {
    int Result;
    const char16_t* StoredName;
    bool Folder;
    std::uint64_t Size;
};

ListedEntry readListedEntry(void* archive, EntryHeaders& headers) {
    const ExtractionLibrary& library = State.Library;
    ListedEntry entry = {};
    if (library.RARReadHeaderEx != nullptr) {
        RARHeaderDataEx& header = headers.HeaderEx;
        entry.Result = library.RARReadHeaderEx(archive, &header);
        header.FileNameW[sizeof header.FileNameW / sizeof header.FileNameW[0] - 1] = u'\0';
        entry.StoredName = header.FileNameW;
        entry.Folder = (header.Flags & RHDF_DIRECTORY) != 0;
        entry.Size = static_cast<std::uint64_t>(header.UnpSizeHigh) << 32 | header.UnpSize;
        return entry;
    }
    static char16_t decoded[NameRoom];
    RARHeaderData& header = headers.Header;
    entry.Result = library.RARReadHeader(archive, &header);
    header.FileName[sizeof header.FileName - 1] = '\0';
    std::memset(decoded, 0, sizeof decoded);
    platform::MultiByteToWideChar(platform::CpOemCp, 0, header.FileName, -1, decoded,
                                  static_cast<int>(NameRoom));
    entry.StoredName = decoded;
    entry.Folder = (header.Flags & RHDF_DIRECTORY) != 0;
    entry.Size = header.UnpSize;
    return entry;
}

// Records an entry, after every folder above it that the archive does not list
// first: the library makes those too. The folders share the entry's name.
ListOutcome recordEntry(const char16_t* name, std::size_t length, bool folder, std::uint64_t size) {
    std::size_t component = 0;
    for (std::size_t i = 0; i < length; ++i) {
        component = name[i] == u'\\' ? 0 : component + 1;
        if (component > LongestComponent) {
            return ListOutcome::CannotWrite;
        }
    }
    std::uint32_t offset = 0;
    if (!appendJournalName(name, length, &offset)) {
        return ListOutcome::CannotWrite;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (name[i] == u'\\' &&
            !appendJournalTarget(offset, static_cast<std::uint16_t>(i), TargetKind::NewFolder, 0)) {
            return ListOutcome::CannotWrite;
        }
    }
    if (!appendJournalTarget(offset, static_cast<std::uint16_t>(length),
                             folder ? TargetKind::NewFolder : TargetKind::NewFile, size)) {
        return ListOutcome::CannotWrite;
    }
    return ListOutcome::Listed;
}

int compareFolded(const JournalTarget& a, const JournalTarget& b) {
    const char16_t* names = State.Journal.Names;
    std::size_t length = a.NameLength < b.NameLength ? a.NameLength : b.NameLength;
    for (std::size_t i = 0; i < length; ++i) {
        char16_t x = foldCase(names[a.NameOffset + i]);
        char16_t y = foldCase(names[b.NameOffset + i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.NameLength == b.NameLength ? 0 : a.NameLength < b.NameLength ? -1 : 1;
}

int compareTargets(const void* left, const void* right) {
    std::uint32_t a = *static_cast<const std::uint32_t*>(left);
    std::uint32_t b = *static_cast<const std::uint32_t*>(right);
    int order = compareFolded(State.Journal.Targets[a], State.Journal.Targets[b]);
    return order != 0 ? order : a < b ? -1 : 1;
}

// Keeps the first record of each path, whatever its case, in archive order. A path
// that is a file in one record and a folder in another cannot land.
ListOutcome keepEachPathOnce() {
    PatchJournal& journal = State.Journal;
    if (journal.Count == 0) {
        return ListOutcome::Listed;
    }
    std::uint32_t* order =
        static_cast<std::uint32_t*>(std::malloc(journal.Count * sizeof(std::uint32_t)));
    unsigned char* dropped = static_cast<unsigned char*>(std::calloc(journal.Count, 1));
    ListOutcome outcome =
        order != nullptr && dropped != nullptr ? ListOutcome::Listed : ListOutcome::CannotWrite;
    if (outcome == ListOutcome::Listed) {
        for (std::uint32_t i = 0; i < journal.Count; ++i) {
            order[i] = i;
        }
        std::qsort(order, journal.Count, sizeof order[0], compareTargets);
        for (std::uint32_t i = 1; i < journal.Count; ++i) {
            const JournalTarget& first = journal.Targets[order[i - 1]];
            const JournalTarget& again = journal.Targets[order[i]];
            if (compareFolded(first, again) != 0) {
                continue;
            }
            if (first.Kind != again.Kind) {
                outcome = ListOutcome::Damaged;
            }
            dropped[order[i]] = 1;
            order[i] = order[i - 1];
        }
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < journal.Count; ++i) {
            if (!dropped[i]) {
                journal.Targets[kept++] = journal.Targets[i];
            }
        }
        journal.Count = kept;
    }
    std::free(order);
    std::free(dropped);
    return outcome;
}

// Whether `folder` holds `target` at some depth, case-blind.
bool holds(const JournalTarget& folder, const JournalTarget& target) {
    const char16_t* names = State.Journal.Names;
    if (folder.NameLength >= target.NameLength ||
        names[target.NameOffset + folder.NameLength] != u'\\') {
        return false;
    }
    for (std::uint16_t i = 0; i < folder.NameLength; ++i) {
        if (foldCase(names[folder.NameOffset + i]) != foldCase(names[target.NameOffset + i])) {
            return false;
        }
    }
    return true;
}

// What each path is in the game folder now: a file to set aside, a new file, a
// folder to make, or a folder that is there already and is left out. Nothing can
// be below a folder the run makes, so what is there is not asked: a patch into an
// empty folder costs one look a top-level name.
ListOutcome classifyTargets(StopTest stopRequested) {
    PatchJournal& journal = State.Journal;
    constexpr int Depth = 32;
    JournalTarget madeFolders[Depth];
    int made = 0;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < journal.Count; ++i) {
        if (stopRequested()) {
            return ListOutcome::Stopped;
        }
        JournalTarget target = journal.Targets[i];
        while (made > 0 && !holds(madeFolders[made - 1], target)) {
            --made;
        }
        char16_t path[PathRoom] = {};
        if (!targetPath(i, path)) {
            return ListOutcome::CannotWrite;
        }
        if (made == 0) {
            std::uint32_t attributes = platform::GetFileAttributesW(path);
            bool exists = attributes != platform::InvalidFileAttributes;
            bool isFolder = exists && (attributes & platform::FileAttributeDirectory) != 0;
            if (target.Kind == TargetKind::NewFolder) {
                if (exists && !isFolder) {
                    return ListOutcome::InTheWay;
                }
                if (isFolder) {
                    continue;
                }
            } else if (isFolder) {
                return ListOutcome::InTheWay;
            } else if (exists) {
                target.Kind = TargetKind::ReplacedFile;
            }
        }
        if (target.Kind == TargetKind::NewFolder && made < Depth) {
            madeFolders[made++] = target;
        }
        journal.Targets[kept++] = target;
    }
    journal.Count = kept;
    return ListOutcome::Listed;
}

} // namespace

int landingName(const char16_t* stored, char16_t* name) {
    Landing landing = landEntry(stored, wideLength(stored, NameRoom), name, NameRoom);
    if (changesOnLanding(landing.Fault)) {
        std::memset(name, 0, NameRoom * sizeof(char16_t));
        return -1;
    }
    return static_cast<int>(landing.Length);
}

ListOutcome listTargets(EntryHeaders& headers, StopTest stopRequested) {
    const ExtractionLibrary& library = State.Library;
    RAROpenArchiveData data = {};
    data.OpenMode = RAR_OM_LIST;
    void* archive = openArchiveByName(data);
    if (archive == nullptr || data.OpenResult != 0) {
        if (archive != nullptr) {
            library.RARCloseArchive(archive);
        }
        return ListOutcome::Damaged;
    }
    ListOutcome outcome = ListOutcome::Listed;
    ListedEntry entry = readListedEntry(archive, headers);
    while (entry.Result == 0 && outcome == ListOutcome::Listed) {
        char16_t name[NameRoom] = {};
        int length = landingName(entry.StoredName, name);
        if (stopRequested()) {
            outcome = ListOutcome::Stopped;
        } else if (length < 0) {
            outcome = ListOutcome::Damaged;
        } else if (length > 0) {
            outcome = recordEntry(name, static_cast<std::size_t>(length), entry.Folder, entry.Size);
        }
        if (outcome == ListOutcome::Listed &&
            library.RARProcessFile(archive, RAR_SKIP, nullptr, nullptr) != 0) {
            outcome = ListOutcome::Damaged;
        }
        if (outcome == ListOutcome::Listed) {
            entry = readListedEntry(archive, headers);
        }
    }
    library.RARCloseArchive(archive);
    if (outcome == ListOutcome::Listed && entry.Result != ERAR_END_ARCHIVE) {
        outcome = ListOutcome::Damaged;
    }
    if (outcome == ListOutcome::Listed) {
        outcome = keepEachPathOnce();
    }
    if (outcome == ListOutcome::Listed) {
        outcome = classifyTargets(stopRequested);
    }
    return outcome;
}

int roomForTargets() {
    std::uint64_t freeBytes = 0;
    std::uint32_t cluster = 0;
    if (!platform::GetDiskSpaceW(State.InstallPath.Wide, &freeBytes, &cluster)) {
        return 1;
    }
    // Clusters are a power of two in size; rounding up is then a mask.
    if (cluster == 0 || (cluster & (cluster - 1)) != 0) {
        cluster = 4096;
    }
    const std::uint64_t mask = ~static_cast<std::uint64_t>(cluster - 1);
    const PatchJournal& journal = State.Journal;
    // The journal itself, and a cluster for every folder made, as some volumes take.
    std::uint64_t needed = (journalFileSize() + cluster - 1) & mask;
    for (std::uint32_t i = 0; i < journal.Count; ++i) {
        const JournalTarget& target = journal.Targets[i];
        std::uint64_t size = target.Kind == TargetKind::NewFolder ? cluster : target.Size;
        needed += (size + cluster - 1) & mask;
        if (needed > freeBytes) {
            return 0;
        }
    }
    return 1;
}

int targetNamed(std::uint32_t index, const char16_t* name, std::size_t length) {
    const JournalTarget& target = State.Journal.Targets[index];
    if (target.NameLength != length) {
        return 0;
    }
    const char16_t* stored = State.Journal.Names + target.NameOffset;
    for (std::size_t i = 0; i < length; ++i) {
        if (foldCase(stored[i]) != foldCase(name[i])) {
            return 0;
        }
    }
    return 1;
}
