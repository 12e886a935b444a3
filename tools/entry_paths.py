"""Whether every entry's path fits the program's path limit behind a game folder.

    check(paths) -> (refusals, warnings, longest)

paths are the entries' relative paths, names joined by "/". The program writes an entry at the
game folder, a backslash and the entry's path, and its path buffers end at the limit that
`assemble_package --layout` gives as entry_path_limit (UTF-16 units, the NUL not counted).
Behind the shortest game folder the edition check accepts, a drive and the Russian title
(X:\\Тарвены\\), a longer path can never land: refused. One that lands there but not behind a
deep game folder, of DEEP_GAME_FOLDER units, only warns.
"""
from tools import layout, package_names

SHORTEST_GAME_FOLDER = "X:\\Тарвены\\"
# A game folder as deep as players' are: C:\Program Files (x86)\Zantor\Тарвены\ takes 38, one
# below a long user name and a games folder some 60.
DEEP_GAME_FOLDER = 60


def units(text):
    """A path's length as Windows counts it: UTF-16 units, as the library composes the name."""
    return len(package_names.composed(text).encode("utf-16-le", "surrogatepass")) // 2


def check(paths, limit=None):
    """The refusals and warnings, each a (path, reason) pair, and the longest path with its
    length in units ((None, 0) for no paths)."""
    limit = layout.read().entry_path_limit if limit is None else limit
    refusals = []
    warnings = []
    longest = (None, 0)
    shortest = units(SHORTEST_GAME_FOLDER)
    for path in paths:
        length = units(path.replace("/", "\\"))
        if length > longest[1]:
            longest = (path, length)
        if shortest + length > limit:
            refusals.append((path, "is %d characters long: behind even the shortest game folder "
                             "%s it takes %d, past the %d a path of the program's can hold, so "
                             "it lands nowhere; shorten it by %d" % (
                                 length, SHORTEST_GAME_FOLDER, shortest + length, limit,
                                 shortest + length - limit)))
        elif DEEP_GAME_FOLDER + length > limit:
            warnings.append((path, "is %d characters long: it lands only behind a game folder "
                             "of at most %d characters (the program's paths hold %d)" % (
                                 length, limit - length, limit)))
    return refusals, warnings, longest
