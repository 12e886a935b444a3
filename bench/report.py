"""What the benchmark prints and the markdown results file it writes."""
import datetime
import os
import re
import subprocess


def say(line=""):
    print(line, flush=True)


def table(header, rows):
    """A markdown table, as lines."""
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return lines


def print_table(header, rows):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    for row in [header] + rows:
        say("   " + "  ".join(f"{str(c):<{widths[i]}}" for i, c in enumerate(row)))


def section(title, header, rows, notes=(), printed=None):
    """Prints the table under its title and gives the section's markdown: a heading, the
    table and the notes, each note a paragraph."""
    say(f"== {printed or title}")
    print_table(header, rows)
    for note in notes:
        say("   " + note)
    lines = ["", f"### {title}", ""] + table(header, rows)
    for note in notes:
        lines += ["", note]
    return lines


def machine():
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    wine = subprocess.run(["wine", "--version"], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True).stdout.strip() or "Wine"
    return f"{os.cpu_count()} CPUs, {cpu}; {wine} under Xvfb, Russian locale"


SECTION_ORDER = ["full", "peer", "scale"]


def write_results(path, name, command, elapsed, body, summary):
    """Replaces section `name` of the results file and keeps its other sections."""
    sections = {}
    order = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for m in re.finditer(r"<!-- section:(\w+) -->\n(.*?)<!-- /section:\1 -->\n", text, re.S):
            sections[m.group(1)] = m.group(2)
            order.append(m.group(1))
    heading = [f"Made by `{command}` on {datetime.date.today().isoformat()} ({machine()}; "
               f"{elapsed:.0f} s). Medians with min–max; these machines are shared, so the "
               "figures are noisy."]
    sections[name] = "\n".join(heading + summary + body).strip() + "\n"
    if name not in order:
        order.append(name)
    order.sort(key=lambda n: SECTION_ORDER.index(n) if n in SECTION_ORDER else 9)
    out = ["# Benchmark results", ""]
    for n in order:
        out += [f"<!-- section:{n} -->", sections[n].rstrip("\n"), f"<!-- /section:{n} -->", ""]
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))
    say(f"results: {path}")
