#!/usr/bin/env python3
"""Puts the latest robustness summary (from docs/robustness.md) and the benchmark's
key figures (from bench/results.md, which holds every table) into README.md between
their markers."""
import argparse
import os
import re
import sys

from tools import paths


def robustness_summary(text):
    groups = []
    for line in text.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 6 or cells[0] in ("case", "---"):
            continue
        title = re.fullmatch(r"\*\*(.+)\*\*", cells[0])
        if title:
            groups.append([title.group(1), 0, 0, 0])
        elif groups and cells[1].isdigit():
            groups[-1][1] += 1
            groups[-1][2] += int(cells[1])
            groups[-1][3] += cells[5].startswith("yes")
    heading = next((l for l in text.splitlines() if l.startswith("Written by")), "")
    rows = ["## Robustness", "",
            "What the end-to-end robustness matrix (`tests/e2e/robustness.py`, run by "
            "`scripts/test`) tried and what held; every case in "
            "[docs/robustness.md](docs/robustness.md).", "",
            "| faults tried | cases | runs | held |", "|---|---|---|---|"]
    rows += [f"| {name} | {cases} | {runs} | {held} of {cases} |"
             for name, cases, runs, held in groups]
    if heading:
        rows += ["", heading]
    return "\n".join(rows)


# The rows of bench/results.md's cost table the README repeats; the files' sizes are the
# build's own figures, which tools/update_readme_figures.py writes.
COST_ROWS = ("peak memory (VmHWM), package on the large archive",)


def tables(text):
    """Each table in text as (header cells, rows of cells), with the line before it that
    says which run made it."""
    found = []
    made = ""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("Made by"):
            made = line
        if line.startswith("|") and (i == 0 or not lines[i - 1].startswith("|")):
            block = []
            for row in lines[i:]:
                if not row.startswith("|"):
                    break
                block.append([c.strip() for c in row.strip().strip("|").split("|")])
            found.append((block[0], [r for r in block[2:]], made))
    return found


def bench_summary(text):
    rows = ["## Benchmark", "",
            "Key figures of the last runs; every table (phases, start-up, the library's "
            "variants, scale) is in [bench/results.md](bench/results.md).", ""]
    made = []
    figures = []
    scale = []
    for header, body, line in tables(text):
        if line and line not in made:
            made.append(line)
        if header[:2] == ["key figure", "value"]:
            figures += body
        elif header[:2] == ["measure", "figure"]:
            figures += [r for r in body if r[0].startswith(COST_ROWS)]
        elif header and header[0] == "input":
            column = {name: at for at, name in enumerate(header)}
            scale = [[r[0], r[column["package: Yes → completion box"]],
                      r[column["peak memory: package"]]] for r in body]
    if figures:
        rows += ["| key figure | value |", "|---|---|"]
        rows += ["| %s | %s |" % (r[0], r[1]) for r in figures]
    if scale:
        rows += ["", "| scale point | package: Yes → completion box | peak memory |",
                 "|---|---|---|"]
        rows += ["| %s |" % " | ".join(r) for r in scale]
    if made:
        rows += [""] + [line.split(". Medians")[0] + "." for line in made]
    return "\n".join(rows)


def replace(readme, name, body):
    pattern = re.compile(r"(<!-- %s:begin -->\n).*?(<!-- %s:end -->)" % (name, name), re.S)
    return pattern.sub(lambda m: m.group(1) + body.rstrip() + "\n" + m.group(2), readme)


def main():
    parser = argparse.ArgumentParser(prog="tools/update_readme_tables.py",
                                     description=__doc__.split("\n\n")[0])
    tables = ["robustness", "bench"]
    parser.add_argument("which", nargs="*", metavar="robustness|bench",
                        help="the tables to rewrite (both unless named)")
    which = parser.parse_args().which or tables
    for name in which:
        if name not in tables:
            parser.error("no table %s (choose from %s)" % (name, ", ".join(tables)))
    path = os.path.join(paths.ROOT, "README.md")
    with open(path, encoding="utf-8") as f:
        readme = f.read()
    if "robustness" in which:
        with open(os.path.join(paths.ROOT, "docs", "robustness.md"), encoding="utf-8") as f:
            readme = replace(readme, "robustness", robustness_summary(f.read()))
    if "bench" in which and os.path.exists(os.path.join(paths.ROOT, "bench", "results.md")):
        with open(os.path.join(paths.ROOT, "bench", "results.md"), encoding="utf-8") as f:
            readme = replace(readme, "bench", bench_summary(f.read()))
    with open(path, "w", encoding="utf-8") as f:
        f.write(readme)


if __name__ == "__main__":
    main()
