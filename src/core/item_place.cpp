/*
 * Pins the folder that items are checked against and tests whether an item really lies below it.
 * openReference fills an ItemReference, openInPlace then measures each item against it, and
 * namedBelow does the path half of that test. On success a handle stays open and passes to the
 * caller, which must close it; a failed check leaves none open.
 */
#include "core/item_place.h"

#include <cstring>

#include "core/bounded_text.h"

namespace {

constexpr std::size_t PathRoom = platform::LongPathBufferSize;

} // namespace

int openReference(const char16_t* folder, ItemReference& reference) {
    std::memset(&reference, 0, sizeof reference);
    // Links are followed here, so a folder reached through a link is recorded by the path it
    // resolves to.
    platform::Handle handle = platform::OpenItemW(folder, platform::LinkOpening::Target);
    if (handle == platform::InvalidHandleValue) {
        return 0;
    }
    if (!platform::GetItemFinalPath(handle, &reference.Where) ||
        (reference.Where.Attributes & platform::FileAttributeDirectory) == 0) {
        platform::CloseHandle(handle);
        std::memset(&reference, 0, sizeof reference);
        return 0;
    }
    reference.Handle = handle;
    return 1;
}

int namedBelow(const platform::ItemWhereabouts& reference, const char16_t* name,
               std::size_t nameLength, const char16_t* finalPath) {
    char16_t expected[PathRoom] = {};
    std::size_t used = wideLength(reference.FinalPath, PathRoom);
    std::memcpy(expected, reference.FinalPath, used * sizeof(char16_t));
    if (used > 0 && expected[used - 1] != u'\\') {
        expected[used++] = u'\\';
    }
    // The sum must stay below PathRoom to leave a unit for the NUL; a longer path counts as not in
    // place.
    if (used + nameLength >= PathRoom) {
        return 0;
    }
    std::memcpy(expected + used, name, nameLength * sizeof(char16_t));
    expected[used + nameLength] = u'\0';
    return platform::SameTextOrdinal(finalPath, expected, 1);
}

// Windows opens a link itself and reports the reparse attribute and the link's
// own path; Wine follows a Unix link whatever is asked and reports the path it
// resolves to. Either way a link fails one of the two tests.
Place openInPlace(const char16_t* path, const ItemReference& reference, const char16_t* name,
                  std::size_t nameLength, platform::Handle* held) {
    *held = nullptr;
    platform::Handle handle = platform::OpenItemW(path, platform::LinkOpening::Itself);
    if (handle == platform::InvalidHandleValue) {
        // A failed open means Missing only when the attributes cannot be read either; an item that
        // is there but will not open is Elsewhere.
        return platform::GetFileAttributesW(path) == platform::InvalidFileAttributes
                   ? Place::Missing
                   : Place::Elsewhere;
    }
    platform::ItemWhereabouts where = {};
    bool inPlace = platform::GetItemFinalPath(handle, &where) &&
                   (where.Attributes & platform::FileAttributeReparsePoint) == 0 &&
                   where.Volume == reference.Where.Volume &&
                   namedBelow(reference.Where, name, nameLength, where.FinalPath);
    if (!inPlace) {
        platform::CloseHandle(handle);
        return Place::Elsewhere;
    }
    *held = handle;
    return Place::Inside;
}
