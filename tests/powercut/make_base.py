#!/usr/bin/env python3
"""Writes the base that the power-cut stage converts: the sample base, about
twenty tables of 50 to 500 KB (one of each column layout among them, one
with a Cyrillic name) and one table of some 21 MB, large enough that the
program maps it for reading and sends its converted copy to the disk in
16 MB steps while writing it.

    make_base.py SAMPLE-BASE OUT-DIR

The contents come from a fixed seed: the same base on every run."""

import random
import shutil
import sys
from pathlib import Path

# Rows of text as the old product writes them: Windows-1251, cells
# separated by tabs, CR LF line ends, a header row first.
WORDS = [
    "Гиря", "калибровочная", "Психрометр", "Индикатор", "Мультиметр", "Манометр",
    "ОТК", "Склад", "КИП", "в работе", "в ремонте", "поверка", "Петрова", "А.С.",
    "Компрессорная", "Участок", "сборки", "ИН-18261", "F2", "0…10 мм", "±4 %",
]


def cell(rng: random.Random) -> str:
    kind = rng.randrange(5)
    if kind == 0:
        return str(rng.randrange(1, 10**6))
    if kind == 1:
        return f"{rng.randrange(1, 29):02d}.{rng.randrange(1, 13):02d}.20{rng.randrange(10, 30)}"
    if kind == 2:
        return ""
    return " ".join(rng.choice(WORDS) for _ in range(rng.randrange(1, 4)))


def table(rng: random.Random, columns: int, size: int) -> bytes:
    header = "\t".join(f"Столбец {n + 1}" for n in range(columns))
    lines = [header.encode("cp1251")]
    total = len(lines[0])
    number = 0
    while total < size:
        number += 1
        row = [str(number)] + [cell(rng) for _ in range(columns - 1)]
        line = "\t".join(row).encode("cp1251")
        lines.append(line)
        total += len(line) + 2
    return b"\r\n".join(lines) + b"\r\n"


def main() -> int:
    sample, out = Path(sys.argv[1]), Path(sys.argv[2])
    if out.exists():
        shutil.rmtree(out)
    shutil.copytree(sample, out)
    rng = random.Random(29)
    dbf = out / "DBF"
    names = [f"Table{n:02d}.dat" for n in range(1, 17)]
    names += ["MaskGraph.dat", "MaskHistory.dat", "Приборы.dat", "Журнал поверок.dat"]
    for name in names:
        size = rng.randrange(50_000, 500_000)
        (dbf / name).write_bytes(table(rng, rng.randrange(8, 24), size))
    (dbf / "Large.dat").write_bytes(table(rng, 16, 21 << 20))
    return 0


if __name__ == "__main__":
    sys.exit(main())
