"""The program's tables as data: its texts in every language (resources/texts.tsv), the ways a
run ends (resources/run_ends.tsv) and the device names Windows reserves
(resources/device_names.txt). The build makes the program's C++ tables from them
(tools/make_tables.py); the tests, the Wine toolkit and the documents read them here, so each
fact stands in one place:

    from tools import tables
    tables.texts().text("ru", "ArchiveDamaged")      # "Архив Повреждён!"
    tables.texts().encoded("ru", "ArchiveDamaged")   # its Windows-1251 bytes, as the program holds them
    tables.ends()[0]["end"]                          # "Completed"
    tables.device_names()                            # ["CON", "PRN", ...]

A table that breaks its own rules raises TableError, naming the file, the line and the rule.
"""
import codecs
import functools

from tools import paths

# texts.tsv: the columns before the languages', and the rows that hold the languages' rules.
TEXT_COLUMNS = ("key", "tools", "shown as")
LANGUAGE_NAME = "language"
OEM_CODE_PAGES = "oem code pages"
CODE_PAGE = "code page"
RULE_ROWS = (LANGUAGE_NAME, OEM_CODE_PAGES, CODE_PAGE)
# The language of every OEM code page that no other language names.
OTHER_CODE_PAGES = "other"

# run_ends.tsv: the columns every end has; more may follow, each a new fact of every end.
END_COLUMNS = ("end", "message", "kind", "told", "exit status", "log", "when")
BOX_KINDS = ("Error", "Question", "Information", "Warning")
NONE = "-"


class TableError(Exception):
    """A table that breaks one of its rules."""


def _fail(path, line, rule):
    raise TableError("%s:%s: %s" % (path, line, rule))


def read_tsv(path):
    """The header's cells and the rows, each as (line number, cells); comments and blank lines
    are passed over, and every row has the header's number of cells."""
    header, rows = None, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            cells = line.split("\t")
            if header is None:
                header = cells
            elif len(cells) != len(header):
                _fail(path, number, "%d cells where the header has %d" % (len(cells),
                                                                          len(header)))
            else:
                rows.append((number, cells))
    if header is None:
        _fail(path, 1, "no header")
    return header, rows


def _identifier(text):
    return text.isascii() and text[:1].isupper() and text.isalnum()


class Language:
    def __init__(self, column, index, name, oem_code_pages, code_page):
        self.column = column
        self.index = index
        self.name = name
        # Empty for the language of the other code pages.
        self.oem_code_pages = oem_code_pages
        self.code_page = code_page

    @property
    def chosen_by_others(self):
        return not self.oem_code_pages


class Texts:
    """texts.tsv: its languages, in column order (the program's LanguageIndex), and its texts,
    in row order (the program's MessageId)."""

    def __init__(self, path=None):
        self.path = path or paths.TEXTS
        header, rows = read_tsv(self.path)
        if tuple(header[:len(TEXT_COLUMNS)]) != TEXT_COLUMNS or len(header) == len(TEXT_COLUMNS):
            _fail(self.path, "header", "the columns are %s, then one a language"
                  % ", ".join(TEXT_COLUMNS))
        columns = header[len(TEXT_COLUMNS):]
        rules = {}
        self.keys, self.tools_keys, self.shown_as, self._texts = [], {}, {}, {}
        for number, cells in rows:
            key, tools_key, shown_as = cells[:len(TEXT_COLUMNS)]
            values = dict(zip(columns, cells[len(TEXT_COLUMNS):]))
            if key in RULE_ROWS:
                if key in rules or self.keys:
                    _fail(self.path, number, "the rules come once each, before the texts")
                rules[key] = (number, values)
                continue
            if not _identifier(key) or key in self._texts:
                _fail(self.path, number, "a text's key is a new name in UpperCamelCase")
            if tools_key in self.tools_keys.values():
                _fail(self.path, number, "the tools' key %s stands twice" % tools_key)
            self.keys.append(key)
            self.tools_keys[key] = tools_key
            self.shown_as[key] = shown_as
            self._texts[key] = values
        missing = [r for r in RULE_ROWS if r not in rules]
        if missing:
            _fail(self.path, "rules", "no row of %s" % ", ".join(missing))
        if not self.keys:
            _fail(self.path, "texts", "no texts")
        self.languages = []
        claimed = {}
        for index, column in enumerate(columns):
            pages_line, pages = rules[OEM_CODE_PAGES][0], rules[OEM_CODE_PAGES][1][column]
            page_line, page = rules[CODE_PAGE][0], rules[CODE_PAGE][1][column]
            oem = [] if pages == OTHER_CODE_PAGES else pages.split()
            if not all(p.isdigit() for p in oem) or pages == "":
                _fail(self.path, pages_line, "%s: OEM code pages are numbers, or %r"
                      % (column, OTHER_CODE_PAGES))
            for p in oem:
                if int(p) in claimed:
                    _fail(self.path, pages_line, "OEM code page %s chooses both %s and %s"
                          % (p, claimed[int(p)], column))
                claimed[int(p)] = column
            if not page.isdigit() or not _codec_known(page):
                _fail(self.path, page_line, "%s: code page %r is not one Python can encode"
                      % (column, page))
            self.languages.append(Language(column, index, rules[LANGUAGE_NAME][1][column],
                                           [int(p) for p in oem], int(page)))
        if sum(l.chosen_by_others for l in self.languages) != 1:
            _fail(self.path, rules[OEM_CODE_PAGES][0],
                  "exactly one language is %r" % OTHER_CODE_PAGES)
        for language in self.languages:
            for key in self.keys:
                text = self.text(language.column, key)
                if not text:
                    _fail(self.path, key, "%s has no %s text" % (key, language.column))
                try:
                    self.encoded(language.column, key)
                except UnicodeEncodeError:
                    _fail(self.path, key, "%s's %s text has a character code page %d lacks"
                          % (key, language.column, language.code_page))

    def language(self, column):
        return next(l for l in self.languages if l.column == column)

    def text(self, column, key):
        return self._texts[key][column]

    def encoded(self, column, key):
        """The text's bytes as the program holds them: in its language's code page."""
        return self.text(column, key).encode("cp%d" % self.language(column).code_page)

    def language_of_oem_code_page(self, page):
        """The language the program chooses on a system of this OEM code page."""
        return next((l for l in self.languages if page in l.oem_code_pages),
                    next(l for l in self.languages if l.chosen_by_others))

    def by_tools_key(self, column):
        """{tools key: text} of one language."""
        return {self.tools_keys[k]: self.text(column, k) for k in self.keys}


def _codec_known(page):
    try:
        codecs.lookup("cp" + page)
        return True
    except LookupError:
        return False


@functools.lru_cache(maxsize=None)
def texts(path=None):
    return Texts(path)


@functools.lru_cache(maxsize=None)
def ends(path=None, texts_path=None):
    """run_ends.tsv's rows as dicts by column name, in the ends' order."""
    path = path or paths.RUN_ENDS
    header, rows = read_tsv(path)
    if tuple(header[:len(END_COLUMNS)]) != END_COLUMNS:
        _fail(path, "header", "the columns are %s, then any more" % ", ".join(END_COLUMNS))
    keys = texts(texts_path).keys
    found = []
    for number, cells in rows:
        row = dict(zip(header, cells))
        if not _identifier(row["end"]) or row["end"] in (r["end"] for r in found):
            _fail(path, number, "an end's name is a new name in UpperCamelCase")
        if row["message"] != NONE and row["message"] not in keys:
            _fail(path, number, "message %s is not a key of texts.tsv" % row["message"])
        if (row["message"] == NONE) != (row["kind"] == NONE) or \
                row["kind"] not in BOX_KINDS + (NONE,):
            _fail(path, number, "a box has one of the kinds %s; no box, none"
                  % ", ".join(BOX_KINDS))
        if row["told"] not in ("yes", "no") or (row["told"] == "yes" and row["message"] == NONE):
            _fail(path, number, "told is yes (with a box) or no")
        if not row["exit status"].isdigit() or not row["log"] or not row["when"]:
            _fail(path, number, "an exit status is a number, and the log and when have words")
        found.append(row)
    if not found:
        _fail(path, "ends", "no ends")
    return tuple(found)


def end(name):
    return next(r for r in ends() if r["end"] == name)


@functools.lru_cache(maxsize=None)
def device_names(path=None):
    """The reserved names, one a line, in the file's order."""
    path = path or paths.DEVICE_NAMES
    names = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            name = line.strip()
            if not name or name.startswith("#"):
                continue
            if name != name.upper() or name in names or any(c.isspace() for c in name):
                _fail(path, number, "a device name is upper case, once, without blanks")
            names.append(name)
    if not names:
        _fail(path, "names", "no names")
    return tuple(names)


def device_words(names=None):
    """The names for a reader: a run of the nine port digits as COM1-COM9."""
    names = list(names or device_names())
    words = []
    i = 0
    while i < len(names):
        stem = names[i][:-1]
        run = [stem + d for d in "123456789"]
        if names[i:i + 9] == run:
            words.append("%s-%s" % (run[0], run[-1]))
            i += 9
        else:
            words.append(names[i])
            i += 1
    return ", ".join(words)
