"""A small disk for a prefix: a tmpfs of a given size mounted on the Unix side and mapped as a
drive letter, for runs that fill a disk or find too little room on it. Mounting needs root."""
import contextlib
import os
import subprocess


def can_mount():
    """True if this process may mount a tmpfs."""
    return os.geteuid() == 0


@contextlib.contextmanager
def small_disk(prefix, letter, size, mount):
    """A tmpfs of size (mount's -o size=, e.g. "192k") at the Unix folder mount, mapped as
    letter: in the prefix for as long as the block runs; unmounted whatever happens. Yields
    mount."""
    link = os.path.join(prefix.path, "dosdevices", letter.lower() + ":")
    _unmount(mount)
    os.makedirs(mount, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", mount],
                   check=True)
    try:
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(mount, link)
        yield mount
    finally:
        with contextlib.suppress(OSError):
            os.remove(link)
        _unmount(mount)


def _unmount(mount):
    with open("/proc/mounts") as f:
        mounted = any(line.split()[1] == mount for line in f)
    if mounted:
        subprocess.run(["umount", mount], check=True)
