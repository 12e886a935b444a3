"""The KnownDLLs of current Windows (10 22H2 and 11): the DLL names listed under
HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs. The loader maps
these from System32 whatever folder the process started in, so an import of one cannot
be answered by a file planted beside the program. The wow64/ARM64 emulation entries are
listed as the registry lists them. Not listed, yet never searched for either: ntdll.dll,
which is in every process before anything loads, and the DLLs that KnownDLLs themselves
import (kernelbase, win32u ...), which Windows adds to the same section directory."""

KNOWN_DLLS = frozenset(name.lower() for name in (
    "advapi32.dll", "clbcatq.dll", "combase.dll", "COMDLG32.dll", "coml2.dll",
    "difxapi.dll", "gdi32.dll", "gdiplus.dll", "IMAGEHLP.dll", "IMM32.dll",
    "kernel32.dll", "MSCTF.dll", "MSVCRT.dll", "NORMALIZ.dll", "NSI.dll", "ole32.dll",
    "OLEAUT32.dll", "PSAPI.DLL", "rpcrt4.dll", "sechost.dll", "Setupapi.dll",
    "SHCORE.dll", "SHELL32.dll", "SHLWAPI.dll", "user32.dll", "WLDAP32.dll",
    "wow64.dll", "wow64cpu.dll", "wow64win.dll", "wowarmhw.dll", "xtajit.dll",
    "WS2_32.dll",
))


def is_known(name):
    return name.lower() in KNOWN_DLLS
