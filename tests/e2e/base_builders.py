"""Bases for the end-to-end tests, as `tree_snapshot.contents` pictures."""

import os
import random

import reference_conversion as ref
import tree_snapshot

SAMPLE_BASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                           "sample-base")

WORDS = ("манометр термометр весы гиря поверка годен брак цех склад лаборатория ОТК "
         "калибровка ремонт датчик клапан насос щит Иванов Петрова Сидоренко 12,5 0…100 "
         "№5 кПа мм °C ±0,1 \"Прибор\" ул.Ленина").split()


def sample():
    return tree_snapshot.contents(SAMPLE_BASE)


def without_legacy_names(tree):
    """The base as the start of the converter leaves it: legacy files renamed
    or removed. A failed run then changes nothing in it."""
    dbf = {p[len(b"DBF/"):]: v for p, v in tree.items() if p.startswith(b"DBF/")}
    result = {p: v for p, v in tree.items() if not p.startswith(b"DBF/")}
    result.update({b"DBF/" + n: v for n, v in ref.prepare_names(dbf).items()})
    return result


def cell(rng):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(0, 3)))


def random_lines(rng, count, columns):
    """`count` CR LF lines of `columns` Windows-1251 cells each."""
    return [("\t".join(cell(rng) for _ in range(columns)) + "\r\n").encode("cp1251")
            for _ in range(count)]


def random_table(rng, rows, columns, pool=None):
    """A header line and `rows` records; records are drawn from `pool` when
    given (fast for large tables)."""
    header = ("\t".join("Колонка %d" % c for c in range(columns)) + "\r\n").encode("cp1251")
    records = rng.choices(pool, k=rows) if pool else random_lines(rng, rows, columns)
    return header + b"".join(records)


def edge_cases():
    """A base whose files exercise the file format, the layout choice and the
    legacy names beyond what the sample shows. No backup."""
    rng = random.Random(7)
    cp = lambda s: s.encode("cp1251")
    u8 = lambda s: s.encode("utf-8")
    dbf = {
        b"MASK.BIN": random_table(rng, 5, 14),  # legacy name in other letter case
        b"MaskGraph.bin": random_table(rng, 4, 30),  # wider than the graph layout
        b"MaskHistory.bin": random_table(rng, 4, 15),
        b"History.dat": random_table(rng, 3, 14),  # narrower than the history layout
        b"history.dat": random_table(rng, 3, 15),  # other case: general layout
        b"MaskC.bin": random_table(rng, 2, 14),  # stays: MaskC.dat exists
        b"MaskC.dat": random_table(rng, 2, 14),
        b"MaskObj.bin": random_table(rng, 2, 14),  # replaced by the template
        b"narrow.dat": random_table(rng, 3, 10),
        b"single.dat": b"one\r\ncolumn\r\n",
        b"header-only.dat": random_table(rng, 0, 14),
        b"empty.dat": b"",
        b"only-line-end.dat": b"\r\n",
        b"lf-ends.dat": b"a\tb\tc\n\nd\te\tf\tg\th\tno\x00nul\n",
        b"ragged.dat": b"x\ty\tz\r\nw\r\n1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\t14\t15",
        b"inner-cr.dat": b"A\rB\tC\r\r\nD\r\n",
        b"ctrl-z.dat": b"h0\th1\r\nr1\tx\r\nr2\ty\r\n\x1ar3\tz\r\n",
        b"spaces.dat": b" A \t \t\"quoted\"\t\tend\t\r\n",
        b"UPPER.DAT": random_table(rng, 2, 14),
        b".hidden.dat": random_table(rng, 2, 14),
        b"notes.data": b"not a table\r\n",
        b"readme.txt": b"not a table\r\n",
        cp("Приборы.dat"): random_table(rng, 3, 14),  # Windows-1251 name, converted
        u8("ОБЪЕКТЫС.dat"): random_table(rng, 2, 14),  # Cyrillic С: not a legacy name
        u8("ОБЪЕКТЫC.dat"): b"removed\r\n",  # Latin C: removed
        cp("ВНЕШНИЕ СВЯЗИ.dat"): b"removed\r\n",  # removed under its Windows-1251 name
        cp("ВНЕШНИЕ СВЯЗИC.dat"): b"removed\r\n",
    }
    # Several wide general tables: whichever of them the listing puts after a
    # history table, none may inherit that table's header.
    for i in range(6):
        dbf[b"wide%d.dat" % i] = random_table(rng, 3, 16)
    tree = {b"DBF": None, b"Files": None, b"Files/MaskObj.dat": b"edge template\r\n"}
    tree.update({b"DBF/" + name: data for name, data in dbf.items()})
    return tree
