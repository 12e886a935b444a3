#include "core/item_place.h"

#include <cstring>

#include "core/bounded_text.h"

namespace {

constexpr std::size_t PathRoom = platform::LongPathBufferSize;

} // namespace

int openReference(const char16_t* folder, ItemReference& reference) {
    std::memset(&reference, 0, sizeof reference);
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

// Windows opens a link itself and reports the reparse attribute and the link's
// own path; Wine follows a Unix link whatever is asked and reports the path it
// resolves to. Either way a link fails one of the two tests.
Place openInPlace(const char16_t* path, const ItemReference& reference, const char16_t* name,
                  std::size_t nameLength, platform::Handle* held) {
    *held = nullptr;
    platform::Handle handle = platform::OpenItemW(path, platform::LinkOpening::Itself);
    if (handle == platform::InvalidHandleValue) {
        return platform::GetFileAttributesW(path) == platform::InvalidFileAttributes
                   ? Place::Missing
                   : Place::Elsewhere;
    }
    char16_t expected[PathRoom] = {};
    std::memcpy(expected, reference.Where.FinalPath, sizeof expected);
    std::size_t used = wideLength(expected, PathRoom);
    if (used > 0 && expected[used - 1] != u'\\') {
        expected[used++] = u'\\';
    }
    platform::ItemWhereabouts where = {};
    bool inPlace = used + nameLength < PathRoom && platform::GetItemFinalPath(handle, &where) &&
                   (where.Attributes & platform::FileAttributeReparsePoint) == 0 &&
                   where.Volume == reference.Where.Volume;
    if (inPlace) {
        std::memcpy(expected + used, name, nameLength * sizeof(char16_t));
        expected[used + nameLength] = u'\0';
        inPlace = platform::SameTextOrdinal(where.FinalPath, expected, 1) != 0;
    }
    if (!inPlace) {
        platform::CloseHandle(handle);
        return Place::Elsewhere;
    }
    *held = handle;
    return Place::Inside;
}
