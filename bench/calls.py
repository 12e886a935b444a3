"""(calls) The library's system calls per entry on 100 small files, into an empty game folder
and over the same files already there, from Wine's relay trace (WINEDEBUG=+relay: every call
between Wine's DLLs and into them, with its caller's return address). Each Win32 call the
library makes is counted with the ntdll system calls beneath it, by the file it touches:
the archive, the destination folder the program names (and the folders above it), or a file
inside it."""
import collections
import os
import re
import struct

from tools import paths
from tools.wine.game import STAGED_NAME

from .report import say, section
from .runs import bench_package, package_run
from .trees import SMALL_100

TRACE = "+relay,+loaddll"
CALL = re.compile(r"^([0-9a-f]+):Call ([\w.]+)\((.*)\) ret=([0-9a-f]+)$")
RET = re.compile(r"^([0-9a-f]+):Ret  ([\w.]+)\(\) retval=([0-9a-f]+) ret=([0-9a-f]+)$")
LOADED = re.compile(r'Loaded L"([^"]+)" at ([0-9A-Fa-f]+)')
NAME = re.compile(r'L"((?:[^"\\]|\\.)*)"')
# Calls whose first argument is a handle opened earlier.
ON_HANDLE = {"WriteFile", "ReadFile", "SetFileTime", "SetFilePointer", "SetFilePointerEx",
             "GetFileType", "CloseHandle", "SetEndOfFile", "FlushFileBuffers", "GetFileSize",
             "GetFileSizeEx", "GetFileTime", "GetFileInformationByHandle",
             "SetFileInformationByHandle"}
# NtSetInformationFile's and NtQueryInformationFile's classes by number.
INFO_CLASSES = {4: "basic (times, attributes)", 5: "standard", 10: "rename",
                13: "disposition (delete)", 14: "position", 19: "allocation", 20: "end of file",
                34: "network open", 64: "disposition ex"}
CAUSES = {
    "archive": "the library: reading the archive",
    "destination folder": "how the program calls it: a destination folder for every entry",
    "folder inside": "the library: the entry's folders, for every entry",
    "file": "the library: writing the entry",
    "none": "the library",
}


def image_size(path):
    """SizeOfImage from a PE file's optional header."""
    with open(path, "rb") as f:
        head = f.read(4096)
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    return struct.unpack_from("<I", head, pe + 24 + 56)[0]


ESCAPE = re.compile(r"\\([0-9a-fA-F]{4}|.)")


def unescape(text):
    """A name as Wine's trace spells it: backslashes doubled, letters past ASCII as \\NNNN."""
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)) if len(m.group(1)) == 4
                      else m.group(1), text)


def target_class(name, dest, archive, folders):
    """What a path names, seen from the destination folder dest and the archive (Windows
    forms) and the tree's folders (relative, lower case, backslashes)."""
    if name is None:
        return "none"
    n, d = name.lower().rstrip("\\"), dest.lower().rstrip("\\")
    if n.startswith("\\\\?\\"):
        n = n[4:]
    if n == archive.lower():
        return "archive"
    if n == d or d.startswith(n + "\\") or len(n) <= 3:
        return "destination folder"
    if n.startswith(d + "\\") and n[len(d) + 1:] in folders:
        return "folder inside"
    return "file"


def count(log, dest, archive, folders, library_bytes):
    """{(kind, target, system call): count} for the library's calls in one relay log; kind is
    the Win32 call the library made, system call an ntdll Nt* call beneath it (or "" for the
    Win32 call itself)."""
    counts = collections.Counter()
    low = high = None
    stacks = collections.defaultdict(list)
    handles = {}
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if low is None:
                m = LOADED.search(line)
                if m and m.group(1).lower().endswith(STAGED_NAME):
                    low = int(m.group(2), 16)
                    high = low + library_bytes
                continue
            call = CALL.match(line)
            if call:
                tid, func, args, ret = call.groups()
                stack = stacks[tid]
                caller = int(ret, 16)
                module, _, name = func.partition(".")
                outer = next((s for s in stack if s["lib"]), None)
                frame = {"func": name, "lib": low <= caller < high, "target": None}
                if frame["lib"] and outer is None:
                    named = NAME.search(args)
                    if named:
                        frame["target"] = target_class(unescape(named.group(1)), dest, archive,
                                                       folders)
                        frame["path"] = unescape(named.group(1))
                    elif name in ON_HANDLE:
                        frame["target"] = handles.get(args.split(",")[0], "none")
                    else:
                        frame["target"] = "none"
                    counts[(name, frame["target"], "")] += 1
                elif outer is not None and module == "ntdll" and name.startswith("Nt"):
                    sys_name = name
                    if name in ("NtSetInformationFile", "NtQueryInformationFile"):
                        cls = int(args.split(",")[-1], 16)
                        sys_name += " " + INFO_CLASSES.get(cls, f"class {cls}")
                    counts[(outer["func"], outer["target"], sys_name)] += 1
                stack.append(frame)
                continue
            ret = RET.match(line)
            if ret:
                tid, func, value, _ = ret.groups()
                stack = stacks[tid]
                name = func.partition(".")[2]
                for k in range(len(stack) - 1, -1, -1):
                    if stack[k]["func"] == name:
                        frame = stack[k]
                        del stack[k:]
                        if frame.get("lib") and name in ("CreateFileW", "CreateFileA"):
                            handles[value] = frame["target"]
                        break
    return counts


def calls_section(prefix, game, assembler, work):
    point = SMALL_100
    package = bench_package(assembler, point.archive(), point.name)
    files, folders, _ = point.files()
    entries = files + folders
    library_bytes = image_size(paths.LIBRARY)
    dest = game.folder_windows
    tree = point.tree()
    folder_names = {os.path.relpath(os.path.join(base, d), tree).replace("/", "\\").lower()
               for base, dirs, _ in os.walk(tree) for d in dirs}
    log = os.path.join(work, "relay.log")
    runs = {}
    for label, over in (("empty", None), ("existing", point.tree())):
        package_run(prefix, game, package, work, over=over, extra_env={"WINEDEBUG": TRACE},
                    log=log)
        runs[label] = count(log, dest, prefix.windows_path(package), folder_names,
                             library_bytes)
        say(f"   calls: {label}: {os.path.getsize(log):,} bytes of relay log")
    keys = sorted(set(runs["empty"]) | set(runs["existing"]),
                  key=lambda k: (k[1], k[0], k[2]))
    rows = []
    for kind, target, sys_name in keys:
        a, b = runs["empty"][(kind, target, sys_name)], runs["existing"][(kind, target,
                                                                          sys_name)]
        if max(a, b) / entries < 0.005 or sys_name == "" and kind not in WIN32_SHOWN and \
                not any(k[0] == kind and k[1] == target and k[2] for k in keys):
            continue
        if b > a:
            cause = "the destination: files already there"
            if a:
                cause += f" (the first {a / entries:.2f}: {CAUSES[target]})"
        else:
            cause = CAUSES[target]
        rows.append((kind if not sys_name else f"  {kind} → {sys_name}", target,
                     f"{a / entries:.2f}", f"{b / entries:.2f}", cause))
    for target in CAUSES:
        sums = [sum(v for (k, t, s), v in runs[label].items() if s and t == target) / entries
                for label in ("empty", "existing")]
        rows.append((f"system calls on {'no file' if target == 'none' else 'the ' + target}",
                     target, f"{sums[0]:.2f}", f"{sums[1]:.2f}", "all of the above"))
    totals = [sum(v for (k, t, s), v in runs[label].items() if s) / entries
              for label in ("empty", "existing")]
    rows.append(("all system calls beneath the library's calls", "", f"{totals[0]:.2f}",
                 f"{totals[1]:.2f}", ""))
    notes = [f"Per entry of {entries} ({files} files, {folders} folders), the library's calls "
             "from its load to its unload (opening and closing the archive included), in the "
             "package run of the benchmark's build into the game folder "
             f"`{dest}`: empty but for the game's own files, or holding the same tree "
             "already. Win32 rows are the calls the library itself makes (file calls, and "
             "others only where the two runs differ); indented rows are the ntdll system "
             "calls beneath them. \"target\" is what the call names: the archive (the package "
             "file), the destination folder the program passes (or a folder above it), or a "
             "file or folder inside it."]
    return section("The library's system calls per entry (100 small files)",
                   ["call", "target", "per entry: empty folder", "per entry: over existing "
                    "files", "comes from"], rows, notes, printed="library's calls per entry")


# Win32 calls shown even when the two runs agree: the file calls the system calls hang under.
WIN32_SHOWN = {"CreateFileW", "CreateFileA", "WriteFile", "ReadFile", "SetFileTime",
               "SetFileAttributesW", "SetFileAttributesA", "GetFileAttributesW",
               "GetFileAttributesA", "CreateDirectoryW", "CreateDirectoryA", "CloseHandle",
               "SetFilePointer", "SetFilePointerEx", "DeleteFileW", "MoveFileExW",
               "FindFirstFileW", "FindNextFileW", "FindClose", "GetFileType",
               "SetEndOfFile", "GetFileAttributesExW"}
