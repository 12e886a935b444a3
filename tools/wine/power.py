"""A power cut as a prefix sees it: every Wine process of the prefix, its server among them,
killed at once with SIGKILL, so that nothing gets to save or clean up.

Wine's server keeps the registry in memory. It saves the branches changed since its last save
every 30 s (a timer that runs from the server's start) and when it ends cleanly, as
`wineserver -k` ends it; RegFlushKey does nothing there. A server killed outright loses what
was set since its last save, which a flushed write on Windows would have kept. So a cut can
come two ways:

- cut(prefix, durable=True): the programs are stopped (SIGSTOP) where they stand, the server
  is waited on until its next save has written both branches to disk, then everything is
  killed. What the programs had set in the registry survives, as RegFlushKey makes it survive
  on Windows: the way to show what recovery does with a durable record.
- cut(prefix, durable=False): everything killed at once; the registry keeps only what the
  server saved before, as a real power cut within 30 s of a write would leave it under Wine.
"""
import os
import signal
import time
import uuid

from . import process

# The server saves every 30 s; one save is enough, with room for a loaded machine.
SAVE_WAIT_S = 75
# A key of the toolkit's own whose value proves a save: nothing else reads it.
MARK_KEY = "Software\\Wine toolkit\\Saved"
BRANCHES = (("HKEY_LOCAL_MACHINE", "system.reg"), ("HKEY_CURRENT_USER", "user.reg"))


def server_pids(prefix_path):
    """The Unix ids of the prefix's Wine server: it works in a folder named after the
    prefix's device and inode."""
    st = os.stat(prefix_path)
    folder = "server-%x-%x" % (st.st_dev, st.st_ino)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            cwd = os.readlink("/proc/%s/cwd" % entry)
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv0 = f.read().split(b"\0")[0]
        except OSError:
            continue
        if os.path.basename(cwd) == folder and b"wineserver" in argv0:
            found.append(int(entry))
    return found


def _signal_all(pids, sig):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def _saved(prefix, mark):
    for _, hive in BRANCHES:
        try:
            with open(os.path.join(prefix.path, hive), "rb") as f:
                if mark.encode() not in f.read():
                    return False
        except OSError:
            return False
    return True


def saved_key(prefix, key):
    """Whether the registry as the server last saved it holds key (HKEY_LOCAL_MACHINE\\... or
    HKEY_CURRENT_USER\\...) or a key below it: what a power cut would leave."""
    for root, hive in BRANCHES:
        if key.upper().startswith(root + "\\"):
            name = key[len(root) + 1:].replace("\\", "\\\\")
            try:
                with open(os.path.join(prefix.path, hive), "rb") as f:
                    text = f.read().decode("utf-8", "replace").lower()
            except OSError:
                return False
            return ("[" + name.lower() + "]") in text or ("[" + name.lower() + "\\\\") in text
    raise ValueError("not a key of a saved branch: " + key)


def wait_for_save(prefix, timeout_s=SAVE_WAIT_S):
    """Waits until the server has saved every change made before the call: a mark of the
    toolkit's own set in both branches, then looked for in both files. Gives the seconds it
    took; raises TimeoutError past timeout_s."""
    mark = "saved-" + uuid.uuid4().hex
    for root, _ in BRANCHES:
        prefix.reg_add(root + "\\" + MARK_KEY, "Mark", mark)
    started = time.monotonic()
    while not _saved(prefix, mark):
        if time.monotonic() - started > timeout_s:
            raise TimeoutError("the Wine server did not save its registry within %d s"
                               % timeout_s)
        time.sleep(0.1)
    return time.monotonic() - started


def cut(prefix, durable, stop=()):
    """Kills every Wine process of the prefix and its server with SIGKILL. durable=True first
    stops the programs running the images named in stop (Windows file names) and waits for the
    server's save (see the module's note); the prefix's own services go on meanwhile, as the
    save's mark needs them. Gives a line saying what was done."""
    programs = [pid for image in stop for pid in process.wine_pids(prefix.path, image)]
    waited = None
    if durable:
        _signal_all(programs, signal.SIGSTOP)
        waited = wait_for_save(prefix)
    everything = set(process.prefix_pids(prefix.path)) | set(server_pids(prefix.path))
    _signal_all(everything, signal.SIGKILL)
    deadline = time.monotonic() + 30
    while (set(process.prefix_pids(prefix.path)) | set(server_pids(prefix.path))) & everything:
        if time.monotonic() > deadline:
            raise TimeoutError("the prefix's processes outlived SIGKILL")
        time.sleep(0.05)
    if waited is None:
        return "%d processes and the server killed at once" % len(programs)
    return ("%d processes stopped, the server's save awaited (%.1f s), then all killed"
            % (len(programs), waited))
