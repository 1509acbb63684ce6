#!/usr/bin/env python3
"""Writes examples/sample-base/: a small Orvesk base of a metrology service.

The base is what a user would copy the converter into: the data directory DBF
with its table files (Windows-1251 text, tab-separated, CR LF line ends), the
backup directory BackUp and the template Files/MaskObj.dat. The output is
deterministic, so running this again reproduces the checked-in files byte for
byte.

Usage: make-sample-base.py [OUTPUT_DIR]   (default: sample-base beside this script)
"""

import os
import random
import shutil
import sys

ENCODING = "cp1251"

NAMES = [
    ("Манометр показывающий", "МП-100", "0…1,6 МПа", "1,5"),
    ("Манометр электроконтактный", "ДМ2005Сг", "0…2,5 МПа", "1,5"),
    ("Термометр стеклянный", "ТЛ-4 №2", "0…55 °C", "±0,2 °C"),
    ("Штангенциркуль", "ШЦ-I-125-0,1", "0…125 мм", "±0,1 мм"),
    ("Микрометр гладкий", "МК-25", "0…25 мм", "1"),
    ("Весы лабораторные", "ВЛТЭ-1100", "0,02…1100 г", "II"),
    ("Мультиметр цифровой", "APPA 107N", "0…1000 В", "0,7"),
    ("Осциллограф цифровой", "АКИП-4122/1", "0…100 МГц", "±3 %"),
    ("Гиря калибровочная", "F2 1 кг", "1 кг", "F2"),
    ("Секундомер механический", "СОСпр-2б-2", "0…60 мин", "2"),
    ("Психрометр аспирационный", "МВ-4-2М", "10…100 %", "±4 %"),
    ("Барометр-анероид", "БАММ-1", "80…106 кПа", "±0,2 кПа"),
    ("Линейка измерительная", "500 мм", "0…500 мм", "±0,15 мм"),
    ("Индикатор часового типа", "ИЧ-10", "0…10 мм", "1"),
]

OWNERS = ["Цех №1", "Цех №2", "ОТК", "Лаборатория", "Энергослужба", "Склад КИП"]
PEOPLE = ["Иванов И.И.", "Петрова А.С.", "Сидоренко В.П.", "Кузнецов Е.А.", "Фёдорова Л.М."]
PLACES = ["ЦЗЛ, к. 12", "Котельная", "Участок сборки", "Пост ОТК", "Склад", "Компрессорная"]
STATES = ["В работе", "В работе", "В работе", "На поверке", "В ремонте", "Законсервирован"]
MONTHS = ["Январь", "Февраль", "Март", "Апрель", "Май", "Июнь", "Июль", "Август",
          "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"]


def date(rng, year_from=2019, year_to=2024):
    return "%02d.%02d.%d" % (rng.randint(1, 28), rng.randint(1, 12),
                             rng.randint(year_from, year_to))


def write_table(path, rows, last_line_end=True):
    """Writes rows of text cells as a tab-separated Windows-1251 file."""
    lines = ["\t".join(row) for row in rows]
    text = "\r\n".join(lines) + ("\r\n" if last_line_end else "")
    with open(path, "wb") as f:
        f.write(text.encode(ENCODING))


def write_list(path, items):
    """A one-column list (the combo box lists of the old product)."""
    write_table(path, [[item] for item in items])


def instrument(rng, number):
    name, kind, span, accuracy = rng.choice(NAMES)
    return {
        "no": str(number),
        "name": name,
        "type": kind,
        "serial": str(rng.randint(10000, 999999)),
        "inventory": "ИН-%05d" % rng.randint(1, 20000),
        "span": span,
        "accuracy": accuracy,
        "checked": date(rng, 2022, 2024),
        "interval": rng.choice(["12", "12", "24", "6"]),
        "owner": rng.choice(OWNERS),
        "person": rng.choice(PEOPLE),
        "place": rng.choice(PLACES),
        "state": rng.choice(STATES),
    }


# The register of instruments: 14 columns, the width of the general layout.
REGISTER_HEADER = [
    "№ п/п", "Наименование СИ", "Тип", "Заводской №", "Инв. №", "Диапазон измерений",
    "Класс точности", "Дата поверки", "МПИ, мес.", "Дата след. поверки", "Код СИ",
    "Подразделение", "Ответственный", "Место установки",
]


def register(rng, count):
    rows = [REGISTER_HEADER]
    for n in range(1, count + 1):
        i = instrument(rng, n)
        rows.append([i["no"], i["name"], i["type"], i["serial"], i["inventory"], i["span"],
                     i["accuracy"], i["checked"], i["interval"], date(rng, 2024, 2026),
                     "%04d" % rng.randint(1, 9999), i["owner"], i["person"], i["place"]])
    # Hand-entered record with quotes, a trailing space and empty cells.
    rows.append([str(count + 1), "Манометр \"Метер\" ", "", "б/н", "", "", "", "", "", "", "",
                 "Цех №2", "", ""])
    return rows


# Reference standards: 16 columns, wider than the general layout.
STANDARDS_HEADER = REGISTER_HEADER + ["Состояние", "Примечание"]


def standards(rng, count):
    rows = [STANDARDS_HEADER]
    for n in range(1, count + 1):
        i = instrument(rng, n)
        rows.append([i["no"], i["name"], i["type"], i["serial"], i["inventory"], i["span"],
                     i["accuracy"], i["checked"], i["interval"], date(rng, 2024, 2026),
                     "Э-%03d" % n, i["owner"], i["person"], i["place"], i["state"],
                     rng.choice(["", "Разряд 2", "Свидетельство в архиве"])])
    return rows


# Verification schedule: 27 columns, the graph layout (MaskGraph).
GRAPH_HEADER = [
    "№ п/п", "Наименование СИ", "Тип", "Заводской №", "Инв. №", "Диапазон измерений",
    "Класс точности", "Дата поверки", "МПИ, мес.", "Код СИ", "Вид поверки",
    "Подразделение", "Ответственный", "Место поверки",
] + MONTHS + ["Год"]


def schedule(rng, count):
    rows = [GRAPH_HEADER]
    for n in range(1, count + 1):
        i = instrument(rng, n)
        month = rng.randrange(12)
        marks = ["П" if m == month else "" for m in range(12)]
        rows.append([i["no"], i["name"], i["type"], i["serial"], i["inventory"], i["span"],
                     i["accuracy"], i["checked"], i["interval"], "%04d" % rng.randint(1, 9999),
                     rng.choice(["Периодическая", "Первичная"]), i["owner"], i["person"],
                     rng.choice(["ЦСМ", "Своя лаборатория"])] + marks + ["2025"])
    return rows


# History of work on the instruments: 15 columns, the history layout.
HISTORY_HEADER = [
    "№ п/п", "Наименование СИ", "Тип", "Заводской №", "Инв. №", "Дата события", "Вид работ",
    "Исполнитель", "№ свидетельства", "Результат", "Код записи", "Служебная отметка",
    "Следующая поверка", "Стоимость, руб.", "Примечание",
]
WORKS = ["Поверка", "Калибровка", "Ремонт", "Юстировка", "Ввод в эксплуатацию"]
RESULTS = ["Годен", "Годен", "Годен", "Брак", "Ограниченно годен"]


def history(rng, count):
    rows = [HISTORY_HEADER]
    for n in range(1, count + 1):
        i = instrument(rng, n)
        rows.append([str(n), i["name"], i["type"], i["serial"], i["inventory"], date(rng),
                     rng.choice(WORKS), rng.choice(["ЦСМ", "Своя лаборатория", "Сервис"]),
                     "С-%06d" % rng.randint(1, 999999), rng.choice(RESULTS),
                     str(rng.randint(100, 999)), rng.choice(["", "*"]), date(rng, 2025, 2026),
                     "%d,00" % rng.randint(300, 4500),
                     rng.choice(["", "Замена стекла", "Пломба ОТК", "Отправлен почтой"])])
    return rows


# The template of the new product: the object table, already in the new layout.
TEMPLATE_HEADER = [
    "№ п/п", "Наименование объекта", "Адрес", "Телефон", "Контактное лицо", "№ в ГРСИ",
    "Договор", "Цена дел.", "Дата договора", "Срок действия", "Вид работ", "Подразделение",
    "Ответственный", "Примечание",
]


def make(out):
    rng = random.Random(20240315)
    if os.path.exists(out):
        shutil.rmtree(out)
    dbf = os.path.join(out, "DBF")
    backup = os.path.join(out, "BackUp")
    files = os.path.join(out, "Files")
    for d in (dbf, os.path.join(backup, "2024-01-15"), files):
        os.makedirs(d)

    # Legacy names that take ".dat" names at the start of the converter.
    write_table(os.path.join(dbf, "Mask.bin"), register(rng, 24))
    write_table(os.path.join(dbf, "MaskGraph.bin"), schedule(rng, 12))
    write_table(os.path.join(dbf, "MaskHistory.bin"), history(rng, 10))
    write_table(os.path.join(dbf, "MaskObj.bin"),
                [["Наименование объекта", "Адрес"], ["Завод \"Прибор\"", "ул. Ленина, 5"]])
    # Tables already under their ".dat" names.
    write_table(os.path.join(dbf, "History.dat"), history(rng, 16), last_line_end=False)
    write_table(os.path.join(dbf, "Etalon.dat"), standards(rng, 6))
    # Combo box lists that are renamed, not converted.
    write_list(os.path.join(dbf, "CmBox0.bin"), OWNERS)
    write_list(os.path.join(dbf, "CmBoxVS.bin"), ["ЦСМ", "Своя лаборатория", "Сервис"])
    # A legacy table that the converter removes. Stored under the UTF-8
    # spelling of its name, which survives git and archives on any system.
    write_table(os.path.join(dbf, "ОБЪЕКТЫ.dat"),
                [["Наименование", "Адрес"], ["Завод \"Прибор\"", "ул. Ленина, 5"]])

    write_table(os.path.join(backup, "2024-01-15", "Mask.bin"), register(rng, 20))
    write_table(os.path.join(backup, "2024-01-15", "History.dat"), history(rng, 12))
    write_list(os.path.join(backup, "backup.log"),
               ["15.01.2024 17:02 Резервная копия создана", "15.01.2024 17:02 Файлов: 2"])

    write_table(os.path.join(files, "MaskObj.dat"),
                [TEMPLATE_HEADER, ["1", "Основная площадка", "", "", "", "", "", "", "", "",
                                   "Поверка", "", "", ""]])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "sample-base")
    make(out)


if __name__ == "__main__":
    main()
