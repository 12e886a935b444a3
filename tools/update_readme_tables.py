#!/usr/bin/env python3
"""Writes the documents' generated sections, each between its markers, from its one source:
the player's tables in README.md from the program's data (resources/texts.tsv,
resources/run_ends.tsv), the device names in docs/publishing.md from resources/device_names.txt,
the benchmark's key figures in docs/benchmark.md and the memory a package needs in README.md
from bench/results.md. (docs/robustness.md is the matrix's own report, summary and all.)

    tools/update_readme_tables.py [SECTION]... [--check] [--root DIR]

Without a section it writes them all. --check changes nothing and exits 1, naming each section
that is not what its source gives (scripts/update-docs --check runs it). The build's own
figures are tools/update_readme_figures.py's.
"""
import argparse
import os
import re
import sys

from tools import paths, tables

README = "README.md"
PUBLISHING = os.path.join("docs", "publishing.md")
BENCHMARK = os.path.join("docs", "benchmark.md")
BENCH_RESULTS = os.path.join("bench", "results.md")


def cell(text):
    return text.replace("|", "\\|")


def languages_table():
    texts = tables.texts()
    rows = ["| language | chosen where the OEM code page is | its texts stored in |",
            "|---|---|---|"]
    for language in texts.languages:
        pages = (", ".join(str(p) for p in language.oem_code_pages)
                 if language.oem_code_pages else "any other")
        rows.append("| %s | %s | Windows-%d |" % (language.name, pages, language.code_page))
    return "\n".join(rows)


def texts_table():
    texts = tables.texts()
    rows = ["| text | shown as | %s |" % " | ".join(l.name for l in texts.languages),
            "|---|---|" + "---|" * len(texts.languages)]
    for key in texts.keys:
        rows.append("| `%s` | %s | %s |" % (key, cell(texts.shown_as[key]), " | ".join(
            cell(texts.text(l.column, key)) for l in texts.languages)))
    return "\n".join(rows)


def ends_table():
    texts = tables.texts()
    english = texts.languages[0].column
    rows = ["| the run ends when | its box | exit status | the log ends |", "|---|---|---|---|"]
    for row in tables.ends():
        if row["message"] == tables.NONE:
            box = "none"
        else:
            box = '"%s" (%s%s)' % (cell(texts.text(english, row["message"])), row["kind"].lower(),
                                   "" if row["told"] == "yes" else ", before the end")
        rows.append("| %s | %s | %s | `end: %s` |" % (cell(row["when"]), box,
                                                       row["exit status"], row["log"]))
    return "\n".join(rows)


def devices_line():
    return "%s, in any case and with any extension." % tables.device_words()


# The rows of bench/results.md's cost table the key figures repeat; the files' sizes are the
# build's own figures, which tools/update_readme_figures.py writes.
COST_ROWS = ("peak memory (VmHWM), package on the large archive",)


def results_tables(text):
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


def made_lines(made):
    return [line.split(". Medians")[0] + "." for line in made]


def bench_summary(text):
    rows = []
    made = []
    figures = []
    scale = []
    for header, body, line in results_tables(text):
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
        rows += [""] + made_lines(made)
    return "\n".join(rows)


def memory_summary(text):
    """The package's peak memory in each case of the peer table."""
    for header, body, made in results_tables(text):
        if header and header[0] == "case" and "peak memory: package" in header:
            at = header.index("peak memory: package")
            rows = ["| the benchmark's case | peak memory |", "|---|---|"]
            rows += ["| %s | %s |" % (r[0], r[at]) for r in body]
            return "\n".join(rows + ["", made_lines([made])[0] if made else ""]).rstrip()
    return "(no peer table in bench/results.md yet: run bench/run)"


def _read(root, name):
    with open(os.path.join(root, name), encoding="utf-8") as f:
        return f.read()


# Each section: the document it stands in, and what makes it from the tree at root.
SECTIONS = {
    "languages": (README, lambda root: languages_table()),
    "texts": (README, lambda root: texts_table()),
    "ends": (README, lambda root: ends_table()),
    "memory": (README, lambda root: memory_summary(_read(root, BENCH_RESULTS))),
    "devices": (PUBLISHING, lambda root: devices_line()),
    "bench": (BENCHMARK, lambda root: bench_summary(_read(root, BENCH_RESULTS))),
}


def replace(document, name, body):
    pattern = re.compile(r"(<!-- %s:begin -->\n).*?(<!-- %s:end -->)" % (name, name), re.S)
    if not pattern.search(document):
        raise RuntimeError("no <!-- %s:begin --> ... <!-- %s:end --> block" % (name, name))
    return pattern.sub(lambda m: m.group(1) + body.rstrip() + "\n" + m.group(2), document)


def main():
    parser = argparse.ArgumentParser(prog="tools/update_readme_tables.py",
                                     description=__doc__.split("\n\n")[0])
    parser.add_argument("which", nargs="*", metavar="SECTION",
                        help="the sections to write (all unless named): " + ", ".join(SECTIONS))
    parser.add_argument("--check", action="store_true",
                        help="change nothing; exit 1 when a section is not its source's")
    parser.add_argument("--root", default=paths.ROOT, metavar="DIR",
                        help="another copy of the tree (the tests' own)")
    args = parser.parse_args()
    which = args.which or list(SECTIONS)
    for name in which:
        if name not in SECTIONS:
            parser.error("no section %s (choose from %s)" % (name, ", ".join(SECTIONS)))
    stale = []
    try:
        documents = {}
        for name in which:
            document, make = SECTIONS[name]
            if document not in documents:
                documents[document] = _read(args.root, document)
            new = replace(documents[document], name, make(args.root))
            if new != documents[document]:
                stale.append("%s: %s" % (document, name))
            documents[document] = new
    except (OSError, RuntimeError, tables.TableError) as error:
        print("update_readme_tables: %s" % error, file=sys.stderr)
        return 2
    if args.check:
        for section in stale:
            print("not its source's: %s (run scripts/update-docs --tables)" % section,
                  file=sys.stderr)
        if not stale:
            print("every generated section is its source's")
        return 1 if stale else 0
    for document, text in documents.items():
        with open(os.path.join(args.root, document), "w", encoding="utf-8") as f:
            f.write(text)
    print("written: %s" % (", ".join(stale) or "nothing changed"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
