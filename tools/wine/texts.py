"""What the program shows in each language, and the names it writes.

The program's texts are resources/texts.tsv's (tools/tables.py), by the tools' keys
("caption", "confirm", ...). Beside them each language the toolkit runs in has what Wine
shows and what the program writes there: the game folder's name is the Windows-1251 bytes of
Тарвены as the run's ANSI code page reads them, Cyrillic under Russian, the same bytes as
Latin-1 letters under English; so is the shortcut's name, Установки."""
from tools import tables

# The languages the toolkit has a locale for, with what the texts file does not hold.
_RUN_FACTS = {
    "en": {
        "yes_no": ["Yes", "No"],
        "title": "Òàðâåíû",
        "settings": "Óñòàíîâêè.lnk",
        # Code page 437 has no letters for the title: its best-fit OEM form names this other
        # folder, which the program must never write to.
        "oem_twin": "Oàdâåíû",
    },
    "ru": {
        "yes_no": ["Да", "Нет"],
        "title": "Тарвены",
        "settings": "Установки.lnk",
        "oem_twin": None,
    },
}

LANGUAGES = {language: dict(tables.texts().by_tools_key(language), **facts)
             for language, facts in _RUN_FACTS.items()}
