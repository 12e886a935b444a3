// What the Wine toolkit's self-check sample shows, by language. Written in UTF-8 and compiled
// to code page 1251; tests/e2e/selftest_harness.py reads the same lines to know what the probe
// must see. One text a line, SAMPLE_TEXT(language, field, "text"), no escapes in the text.
// Ё and the guillemets sit outside the contiguous А..я block of code page 1251.
SAMPLE_TEXT(en, caption, "Tarvens Patch v.1.02")
SAMPLE_TEXT(en, question, "Patch Tarvens?")
SAMPLE_TEXT(en, title, "Tarvens Patch v.1.02")
SAMPLE_TEXT(en, cancel, "Cancel")
SAMPLE_TEXT(en, done, "Patch applied. Hold Shift for details.")
SAMPLE_TEXT(en, folder, "Choose the folder of Tarvens")
SAMPLE_TEXT(ru, caption, "Патч «Тарвенс» v.1.02")
SAMPLE_TEXT(ru, question, "Установить патч для Тарвенс? Ёлки — да!")
SAMPLE_TEXT(ru, title, "Установка патча")
SAMPLE_TEXT(ru, cancel, "Отмена")
SAMPLE_TEXT(ru, done, "Готово. Ёжик в тумане.")
SAMPLE_TEXT(ru, folder, "Выберите папку игры Тарвенс")
