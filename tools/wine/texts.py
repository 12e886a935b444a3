"""What the program shows in each language, and the names it writes.

The game folder's name is the Windows-1251 bytes of Тарвены as the run's ANSI code page reads
them: Cyrillic under Russian, the same bytes as Latin-1 letters under English; so is the
shortcut's name, Установки."""

LANGUAGES = {
    "en": {
        "caption": "Tarvens Patch v.1.02",
        "confirm": "Patch Tarvens?",
        "complete": "Patching Complete!",
        "damaged": "Archive Damadged!",
        "not_found": "'UnPack.dll' Not Found!",
        "write_failed": "Cannot Write Tarvens Files! Check Free Space and Close the Game.",
        "select": "Select Tarvens Location Path!",
        "no_install": "Tarvens Installation Not Found!",
        "russian_only": "Russian Version Only!",
        "yes_no": ["Yes", "No"],
        "title": "Òàðâåíû",
        "settings": "Óñòàíîâêè.lnk",
        # Code page 437 has no letters for the title: its best-fit OEM form names this other
        # folder, which the program must never write to.
        "oem_twin": "Oàdâåíû",
    },
    "ru": {
        "caption": "Исправления для Тарвенов 1.02",
        "confirm": "Внести Исправления?",
        "complete": "Исправления Внесены!",
        "damaged": "Архив Повреждён!",
        "not_found": "'UnPack.dll' Не Найден!",
        "write_failed": "Не Удаётся Записать Файлы Тарвенов! Проверьте Место на Диске и Закройте "
                        "Игру.",
        "select": "Укажите Путь к Тарвенам!",
        "no_install": "Тарвены Не Найдены!",
        "russian_only": "Только Для Русской Версии!",
        "yes_no": ["Да", "Нет"],
        "title": "Тарвены",
        "settings": "Установки.lnk",
        "oem_twin": None,
    },
}
