"""(cost) The program's and the library's sizes, and the peak memory of the runs."""
import os

from tools import layout, paths

from .report import section
from .runs import WIN32
from .stats import mib


def cost_section(memory):
    with open(os.path.join(WIN32, "program.exe.linked-size")) as f:
        linked = int(f.read().split()[0])
    rows = [
        (f"program image, linked (room {layout.read().seal_offset:,} before the seal)",
         f"{linked:,} bytes"),
        ("benchmark's build of the program, linked",
         f"{os.path.getsize(paths.PROGRAM_BENCH_LINKED):,} bytes"),
        ("library (out/unrar.dll)", f"{os.path.getsize(paths.LIBRARY):,} bytes"),
        ("bytes in front of the archive (program region + library region)",
         f"{layout.read().archive_offset:,} bytes"),
        ("demo package (out/tarvens-patch.exe)", f"{os.path.getsize(paths.DEMO_PACKAGE):,} bytes"),
        ("peak memory (VmHWM), package on the large archive", mib(memory.get("package"))),
        ("peak memory (VmHWM), bare loop on the large archive", mib(memory.get("bare"))),
        ("peak memory (VmHWM), message_box_only.exe", mib(memory.get("box"))),
    ]
    return section("Cost", ["measure", "figure"], rows, printed="cost")
