"""Whether every entry's path is one the program writes.

    check(paths, built=None) -> (refusals, warnings, longest)

paths are the entries' relative paths, names joined by "/". The program writes an entry at the
game folder, a backslash and the entry's path, behind the \\?\ prefix that lifts Windows'
260-character limit: any path of up to the entry_path_limit that `assemble_package --layout`
gives (UTF-16 units, the NUL not counted: the room of a name in the library's header) lands
behind any game folder, and a longer one nowhere: refused. One that passes Windows' own limit
(its classic_path_limit) behind a deep game folder of DEEP_GAME_FOLDER units only warns: the
program writes it, but a program that does not lift the limit, perhaps the game, cannot open it.
"""
from tools import layout, package_names

# A game folder as deep as players' are: C:\Program Files (x86)\Zantor\Тарвены\ takes 38, one
# below a long user name and a games folder some 60.
DEEP_GAME_FOLDER = 60


def units(text):
    """A path's length as Windows counts it: UTF-16 units, as the library composes the name."""
    return len(package_names.composed(text).encode("utf-16-le", "surrogatepass")) // 2


def check(paths, built=None):
    """The refusals and warnings, each a (path, reason) pair, and the longest path with its
    length in units ((None, 0) for no paths); the limits are built's, a Layout, or the build's."""
    built = layout.read() if built is None else built
    limit = built.entry_path_limit
    classic = built.classic_path_limit
    refusals = []
    warnings = []
    longest = (None, 0)
    for path in paths:
        length = units(path.replace("/", "\\"))
        if length > longest[1]:
            longest = (path, length)
        if length > limit:
            refusals.append((path, "is %d characters long, past the %d of the longest path the "
                             "program writes (the most a name in the library's header holds), "
                             "so it lands nowhere; shorten it by %d" % (
                                 length, limit, length - limit)))
        elif DEEP_GAME_FOLDER + 1 + length > classic:
            # Behind a folder of F units and a backslash, the path fits when F + 1 + length
            # is at most the limit.
            room = classic - 1 - length
            behind = ("a game folder longer than %d characters" % room if room > 0
                      else "any game folder")
            warnings.append((path, "is %d characters long: behind %s it passes Windows' own "
                             "%d-character path limit; the program writes it, but a program "
                             "that does not lift that limit (perhaps the game) cannot open it"
                             % (length, behind, classic)))
    return refusals, warnings, longest
