"""An independent reference of what a conversion leaves in a base.

Written from the description of the file format and the column layouts, not
from the program's code, so the end-to-end tests compare the program with a
second implementation. Works on bytes throughout: cells and file names are
Windows-1251 (names may also be UTF-8), never decoded.
"""

import tree_snapshot

GRSI = "№ в ГРСИ".encode("cp1251")
PRICE = "Цена дел.".encode("cp1251")
DETAILS = "Подробности и примечания".encode("cp1251")

# Target column -> source column (int) or a new column's header (bytes).
GENERAL = {0: 0, 1: 1, 2: 2, 3: 3, 4: 4, 5: GRSI, 6: 5, 7: PRICE, 8: 6, 9: 7, 10: 8,
           11: 11, 12: 12, 13: 13}
GRAPH = {**GENERAL, **{t: t for t in range(14, 27)}}
HISTORY = {0: 0, 1: 1, 2: 2, 3: 3, 4: 4, 5: 5, 6: GRSI, 7: 6, 8: PRICE, 9: 7, 10: 8,
           11: 9, 12: 12, 13: 13, 14: 14}
# Copied columns whose header is replaced (the records stay).
HISTORY_HEADERS = {14: DETAILS}

# Legacy names of the data directory (bytes), in the order they are handled.
LEGACY_MOVES = [(b"Mask.bin", b"Mask.dat"), (b"MaskC.bin", b"MaskC.dat"),
                (b"MaskGraph.bin", b"MaskGraph.dat"), (b"MaskHistory.bin", b"MaskHistory.dat"),
                (b"MaskObj.bin", b"MaskObj.dat"), (b"CmBox0.bin", b"Object.bin"),
                (b"CmBoxVS.bin", b"Vneshka.bin")]
# Removed legacy tables; the letter before ".dat" in the C-names is the Latin C.
LEGACY_REMOVALS = ["ОБЪЕКТЫ.dat", "ОБЪЕКТЫC.dat", "ВНЕШНИЕ СВЯЗИ.dat", "ВНЕШНИЕ СВЯЗИC.dat"]
MARKER = b"Delen.bin"


def read_lines(data):
    """The rows of cells of a table file (LF ends a line, every CR is dropped,
    a Ctrl-Z at the start of a line ends the data). Ctrl-Z inside a line is
    not modelled: the tests do not use it."""
    rows = tree_snapshot.table_rows(data)
    assert not any(b"\x1a" in cell for row in rows for cell in row), \
        "Ctrl-Z inside a line is not modelled"
    return rows


def layout_for(name):
    """The layout that a table file's name selects (exact comparison)."""
    if name == b"MaskGraph.dat":
        return GRAPH, {}
    if name in (b"MaskHistory.dat", b"History.dat"):
        return HISTORY, HISTORY_HEADERS
    return GENERAL, {}


def convert_table(name, data):
    """The bytes that the conversion writes for table file `name`."""
    rows = read_lines(data) or [[b""]]
    width = max(len(row) for row in rows)
    columns, headers = layout_for(name)
    out = []
    for r, row in enumerate(rows):
        cells = []
        for t in range(width):
            source = columns.get(t)
            if source is None:
                cell = b""
            elif isinstance(source, bytes):
                cell = source if r == 0 else b""
            elif r == 0 and t in headers:
                cell = headers[t]
            else:
                cell = row[source] if source < len(row) else b""
            cells.append(cell)
        out.append(b"\t".join(cells) + b"\r\n")
    return b"".join(out)


def _removal_spellings():
    names = set()
    for name in LEGACY_REMOVALS:
        for encoding in ("utf-8", "cp1251"):
            names.add(name.encode(encoding).lower())
    return names


def _find(entries, name):
    """The entry of a directory that a legacy name names: ASCII letter case
    is ignored, as on the Windows file systems."""
    matches = [e for e in entries if e.lower() == name.lower()]
    assert len(matches) <= 1, "ambiguous letter case in a test base: %r" % matches
    return matches[0] if matches else None


def prepare_names(dbf):
    """Applies the legacy moves and removals to `dbf`, a dict name -> bytes
    (None for a directory). Returns the new dict."""
    dbf = dict(dbf)
    for old, new in LEGACY_MOVES:
        found = _find(dbf, old)
        if found is not None and dbf[found] is not None and _find(dbf, new) is None:
            dbf[new] = dbf.pop(found)
    removals = _removal_spellings()
    for name in list(dbf):
        if name.lower() in removals and dbf[name] is not None:
            del dbf[name]
    return dbf


def is_converted(dbf):
    found = _find(dbf, MARKER)
    return found is not None and dbf[found] is not None


def table_names(dbf):
    return [name for name in dbf if name.lower().endswith(b".dat")]


def after_legacy_names(tree):
    """The tree after a start that stopped before any table changed: only
    the legacy names of the data directory handled."""
    dbf = {p[len(b"DBF/"):]: v for p, v in tree.items() if p.startswith(b"DBF/")}
    result = {p: v for p, v in tree.items() if not p.startswith(b"DBF/")}
    result.update({b"DBF/" + name: v for name, v in prepare_names(dbf).items()})
    return result


def expected_tree(tree, template=b"Files/MaskObj.dat"):
    """The tree (dict relative path bytes -> bytes, None for a directory)
    that a successful conversion leaves. `tree` is a base whose data
    directory is present and whose tables are all files."""
    dbf = {p[len(b"DBF/"):]: v for p, v in tree.items() if p.startswith(b"DBF/")}
    assert all(b"/" not in name for name in dbf), "no subdirectories in DBF in tests"
    dbf = prepare_names(dbf)
    assert not is_converted(dbf)
    for name in table_names(dbf):
        dbf[name] = convert_table(name, dbf[name])
    dbf[MARKER] = b""
    if template in tree:
        dbf[b"MaskObj.dat"] = tree[template]
    result = {p: v for p, v in tree.items()
              if not p.startswith(b"DBF/") and p != b"BackUp" and not p.startswith(b"BackUp/")}
    result.update({b"DBF/" + name: v for name, v in dbf.items()})
    return result


def dropped_columns(name, data):
    """The source columns the layout of table `name` does not carry into a
    conversion as wide as the source: (index from 0, header bytes, count of
    the non-empty cells below the header), in rising order."""
    rows = read_lines(data) or [[b""]]
    width = max(len(row) for row in rows)
    columns, _ = layout_for(name)
    carried = {source for target, source in columns.items()
               if isinstance(source, int) and target < width and source < width}
    dropped = []
    for column in range(width):
        if column in carried:
            continue
        header = rows[0][column] if column < len(rows[0]) else b""
        lost = sum(1 for row in rows[1:] if column < len(row) and row[column] != b"")
        dropped.append((column, header, lost))
    return dropped


def line_count(data):
    """Lines of a file as a table counts its rows."""
    return data.count(b"\n") + (1 if data and not data.endswith(b"\n") else 0)


def expected_account(tree):
    """What a conversion of `tree` drops, worked out from the input: per
    table its dropped columns and rows, the legacy tables removed with their
    lines, and the files and bytes of BackUp (None when there is none)."""
    dbf = {p[len(b"DBF/"):]: v for p, v in tree.items() if p.startswith(b"DBF/")}
    removals = _removal_spellings()
    removed = {name: line_count(data) for name, data in dbf.items()
               if name.lower() in removals and data is not None}
    tables = {}
    for name, data in prepare_names(dbf).items():
        if name.lower().endswith(b".dat") and data is not None:
            tables[name] = {"dropped": dropped_columns(name, data),
                            "rows": len(read_lines(data) or [[b""]])}
    backup = None
    if b"BackUp" in tree:
        files = [v for p, v in tree.items() if p.startswith(b"BackUp/") and v is not None]
        backup = (len(files), sum(len(v) for v in files))
    return {"tables": tables, "removed": removed, "backup": backup}
