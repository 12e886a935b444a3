#!/usr/bin/env python3
"""Makes the program's C++ tables from their data: the message catalogue's texts and the
languages' rules (resources/texts.tsv), the ends of a run (resources/run_ends.tsv) and the
device names (resources/device_names.txt). The build runs it; what it writes is never edited.

    tools/make_tables.py --out DIR [--texts FILE] [--ends FILE] [--devices FILE]

Writes DIR/core/{message_texts,run_ends,device_names}.{h,cpp}. A table that breaks its rules is refused with its file, line and rule; exit 1.
"""
import argparse
import os
import sys

from tools import tables

NOTICE = "// Made by tools/make_tables.py from %s: edit that file, not this one."

# The columns of run_ends.tsv the program reads, each as a field of RunEndReport: its
# declaration, what it holds, and its C++ value for a row. A new column the program reads is
# a new line here.
END_FIELDS = (
    ("int Shown", "1 when the end shows its box, with this message and kind",
     lambda row: "1" if row["told"] == "yes" else "0"),
    ("MessageId Message", None,
     lambda row: "MessageId::" + (row["message"] if row["message"] != tables.NONE
                                  else "Caption")),
    ("MessageKind Kind", None,
     lambda row: "MessageKind::" + (row["kind"] if row["kind"] != tables.NONE else "Error")),
    ("int ExitStatus", None, lambda row: row["exit status"]),
    ("const char* Words", "the end in plain words, for the run's log",
     lambda row: c_string(row["log"].encode("utf-8"))),
)


def c_string(data):
    """A C++ literal of these bytes: ASCII as it is, every other byte as a hex escape (the
    literal split where a hex digit follows one, which would extend it)."""
    out = '"'
    escaped = False
    for byte in data:
        c = chr(byte)
        if byte >= 0x80 or byte < 0x20:
            out += "\\x%02X" % byte
            escaped = True
            continue
        if escaped and c in "0123456789abcdefABCDEF":
            out += '" "'
        escaped = False
        out += "\\" + c if c in '"\\' else c
    return out + '"'


def c_wide_string(text):
    """A char16_t literal: ASCII as it is, other characters as universal names."""
    return 'u"' + "".join(c if 0x20 <= ord(c) < 0x7F and c not in '"\\' else
                          "\\u%04X" % ord(c) for c in text) + '"'


def source_name(path):
    return os.path.relpath(path, tables.paths.ROOT) if path.startswith(tables.paths.ROOT) \
        else os.path.basename(path)


def message_texts(texts):
    notice = NOTICE % source_name(texts.path)
    choices = [(page, l.index) for l in texts.languages for page in l.oem_code_pages]
    other = next(l.index for l in texts.languages if l.chosen_by_others)
    header = [
        notice,
        "#pragma once",
        "",
        "// The program's texts, in the data's order.",
        "enum class MessageId : int { %s };" % ", ".join(texts.keys),
        "constexpr int MessageCount = %d;" % len(texts.keys),
        "",
        "// The languages, in the data's order: LanguageIndex. " + ", ".join(
            "%d %s" % (l.index, l.name) for l in texts.languages) + ".",
        "constexpr int LanguageCount = %d;" % len(texts.languages),
        "",
        "// The OEM code pages that choose a language; every other one chooses"
        " OtherCodePagesLanguage.",
        "struct LanguageChoice {",
        "    unsigned OemCodePage;",
        "    int Language;",
        "};",
        "constexpr int LanguageChoiceCount = %d;" % len(choices),
        "extern const LanguageChoice LanguageChoices[LanguageChoiceCount > 0 ? "
        "LanguageChoiceCount : 1];",
        "constexpr int OtherCodePagesLanguage = %d;" % other,
        "",
        "// Each language's texts, NUL-terminated, in the bytes of its code page: " + ", ".join(
            "%s %d" % (l.name, l.code_page) for l in texts.languages) + ".",
        "extern const char* const MessageTexts[LanguageCount][MessageCount];",
    ]
    source = [notice, '#include "core/message_texts.h"', "",
              "const LanguageChoice LanguageChoices[LanguageChoiceCount > 0 ? "
              "LanguageChoiceCount : 1] = {"]
    source += ["    {%du, %d}," % choice for choice in choices] or ["    {0u, %d}," % other]
    source += ["};", "", "const char* const MessageTexts[LanguageCount][MessageCount] = {"]
    for language in texts.languages:
        source.append("    // %s" % language.name)
        source.append("    {")
        for key in texts.keys:
            source.append("        // %s: %s" % (key, texts.text(language.column, key)))
            source.append("        %s," % c_string(texts.encoded(language.column, key)))
        source.append("    },")
    source.append("};")
    return "\n".join(header) + "\n", "\n".join(source) + "\n"


def run_ends(ends, path):
    notice = NOTICE % source_name(path)
    header = [notice, "#pragma once", "", '#include "core/message_catalogue.h"', "",
              "enum class RunEnd : int {"]
    for at, row in enumerate(ends):
        header.append("    // %s" % row["when"])
        header.append("    %s%s," % (row["end"], " = 1" if at == 0 else ""))
    header += ["};", "constexpr int RunEndCount = %d;" % len(ends), "",
               "// What the player is told of an end.", "struct RunEndReport {"]
    for declaration, meaning, _ in END_FIELDS:
        if meaning:
            header.append("    // %s" % meaning[:1].upper() + meaning[1:] + ".")
        header.append("    %s;" % declaration)
    header += ["};", "", "// Each end's report, in RunEnd's order from 1.",
               "extern const RunEndReport RunEndReports[RunEndCount];"]
    source = [notice, '#include "core/run_ends.h"', "",
              "const RunEndReport RunEndReports[RunEndCount] = {"]
    for row in ends:
        source.append("    // %s" % row["end"])
        source.append("    {%s}," % ", ".join(value(row) for _, _, value in END_FIELDS))
    source.append("};")
    return "\n".join(header) + "\n", "\n".join(source) + "\n"


def device_names(names, path):
    notice = NOTICE % source_name(path)
    header = [notice, "#pragma once", "", "#include <cstddef>", "",
              "// The names Windows takes for devices, ASCII upper case but for the superscripts.",
              "constexpr std::size_t DeviceNameCount = %d;" % len(names),
              "extern const char16_t* const DeviceNames[DeviceNameCount];",
              "// The same names for a reader, in UTF-8: " + tables.device_words(names) + ".",
              "extern const char DeviceNamesInWords[];"]
    source = [notice, '#include "core/device_names.h"', "",
              "const char16_t* const DeviceNames[DeviceNameCount] = {"]
    source += ["    %s," % c_wide_string(name) for name in names]
    source += ["};", "", "const char DeviceNamesInWords[] = %s;"
               % c_string(tables.device_words(names).encode("utf-8"))]
    return "\n".join(header) + "\n", "\n".join(source) + "\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(prog="tools/make_tables.py",
                                     description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, metavar="DIR",
                        help="where core/*.h and core/*.cpp go")
    parser.add_argument("--texts", default=tables.paths.TEXTS, metavar="FILE")
    parser.add_argument("--ends", default=tables.paths.RUN_ENDS, metavar="FILE")
    parser.add_argument("--devices", default=tables.paths.DEVICE_NAMES, metavar="FILE")
    args = parser.parse_args()
    try:
        texts = tables.Texts(os.path.abspath(args.texts))
        made = {
            "message_texts": message_texts(texts),
            "run_ends": run_ends(tables.ends(os.path.abspath(args.ends),
                                             os.path.abspath(args.texts)),
                                 os.path.abspath(args.ends)),
            "device_names": device_names(tables.device_names(os.path.abspath(args.devices)),
                                         os.path.abspath(args.devices)),
        }
    except (OSError, tables.TableError) as error:
        print("make_tables: %s" % error, file=sys.stderr)
        return 1
    for name, (header, source) in made.items():
        write(os.path.join(args.out, "core", name + ".h"), header)
        write(os.path.join(args.out, "core", name + ".cpp"), source)
    return 0


if __name__ == "__main__":
    sys.exit(main())
