#!/usr/bin/env python3
"""Puts the latest robustness summary (from docs/robustness.md) and benchmark
figures (from bench/results.md) into README.md between their markers."""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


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


def replace(readme, name, body):
    pattern = re.compile(r"(<!-- %s:begin -->\n).*?(<!-- %s:end -->)" % (name, name), re.S)
    return pattern.sub(lambda m: m.group(1) + body.rstrip() + "\n" + m.group(2), readme)


def main():
    path = os.path.join(ROOT, "README.md")
    with open(path, encoding="utf-8") as f:
        readme = f.read()
    which = sys.argv[1:] or ["robustness", "bench"]
    if "robustness" in which:
        with open(os.path.join(ROOT, "docs", "robustness.md"), encoding="utf-8") as f:
            readme = replace(readme, "robustness", robustness_summary(f.read()))
    if "bench" in which and os.path.exists(os.path.join(ROOT, "bench", "results.md")):
        with open(os.path.join(ROOT, "bench", "results.md"), encoding="utf-8") as f:
            # Its sections go one level down, under the README's own heading.
            bench = re.sub(r"^(#+) ", r"#\1 ", f.read(), flags=re.M)
            bench = bench.replace("## Benchmark results", "## Benchmark", 1)
        readme = replace(readme, "bench", bench)
    with open(path, "w", encoding="utf-8") as f:
        f.write(readme)


if __name__ == "__main__":
    main()
