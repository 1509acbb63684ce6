#!/usr/bin/env python3
"""Writes a base for the conversion benchmark: DBF/ with general tables of
14 columns, Windows-1251 text of random short Cyrillic cells, CR LF line ends,
and the template Files/MaskObj.dat that a conversion needs.

Usage: gen-base.py OUTPUT_DIR --tables N --total-mb M [--seed S]
"""

import argparse
import os
import random

LETTERS = "абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЖЗИКЛМНОПРСТУФХЦЧШЩЭЮЯ"
COLUMNS = 14


def word(rng):
    return "".join(rng.choice(LETTERS) for _ in range(rng.randint(2, 9)))


def line(rng):
    # About 270 bytes a line: a 200 MB table stays well below the 1,048,560
    # rows that a table can hold.
    cells = (" ".join(word(rng) for _ in range(rng.randint(1, 4))) for _ in range(COLUMNS))
    return ("\t".join(cells) + "\r\n").encode("cp1251")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--tables", type=int, required=True)
    parser.add_argument("--total-mb", type=float, required=True)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    # Records are drawn from a pool: fast to write, and still every line of
    # a table is a realistic mix of cells.
    pool = [line(rng) for _ in range(20000)]
    mean = sum(map(len, pool)) / len(pool)
    header = ("\t".join("Колонка %d" % c for c in range(COLUMNS)) + "\r\n").encode("cp1251")
    rows = max(1, int(args.total_mb * 1e6 / args.tables / mean))

    dbf = os.path.join(args.out, "DBF")
    os.makedirs(dbf, exist_ok=True)
    width = len(str(args.tables - 1))
    for t in range(args.tables):
        name = "Big.dat" if args.tables == 1 else "T%0*d.dat" % (width, t)
        with open(os.path.join(dbf, name), "wb") as f:
            f.write(header)
            f.write(b"".join(rng.choices(pool, k=rows)))
    files = os.path.join(args.out, "Files")
    os.makedirs(files, exist_ok=True)
    with open(os.path.join(files, "MaskObj.dat"), "wb") as f:
        f.write(header)


if __name__ == "__main__":
    main()
