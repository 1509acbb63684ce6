#!/usr/bin/env python3
"""Shows, readably, what a conversion changed in a base directory.

Usage: show-tables.py BEFORE_DIR AFTER_DIR [--ignore NAME ...]

Lists the files removed, renamed, created and changed between the two trees,
then for every table file ("*.dat" in DBF) its size in columns and rows and
its header row before and after, column by column, decoded from
Windows-1251 to UTF-8. Only reads the two trees.
"""

import argparse
import os
import sys

# The tree and table reader is the one of the end-to-end tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), os.pardir, "tests",
                                "e2e"))
sys.dont_write_bytecode = True  # keep the source tree clean
import tree_snapshot  # noqa: E402

# Legacy names of the data directory and the names they take.
LEGACY_MOVES = {b"mask.bin": b"Mask.dat", b"maskc.bin": b"MaskC.dat",
                b"maskgraph.bin": b"MaskGraph.dat", b"maskhistory.bin": b"MaskHistory.dat",
                b"maskobj.bin": b"MaskObj.dat", b"cmbox0.bin": b"Object.bin",
                b"cmboxvs.bin": b"Vneshka.bin"}
CELL_WIDTH = 34


def show_name(path):
    """A path for the screen; names in Windows-1251 are decoded and marked."""
    try:
        return path.decode("utf-8")
    except UnicodeDecodeError:
        return path.decode("cp1251", "replace") + "  [name in Windows-1251]"


def rows_of(data):
    """Rows of cells as the table reader sees them; one empty cell for a file
    without any."""
    return tree_snapshot.table_rows(data) or [[b""]]


def fit(text, width=CELL_WIDTH):
    return text if len(text) <= width else text[:width - 1] + "…"


def renames(before, after):
    """Pairs (old, new) of legacy files in DBF that took their new names."""
    pairs = []
    gone = [p for p in before if p not in after and p.startswith(b"DBF/")]
    for old in gone:
        new = LEGACY_MOVES.get(old[len(b"DBF/"):].lower())
        if new is not None and b"DBF/" + new in after and b"DBF/" + new not in before:
            pairs.append((old, b"DBF/" + new))
    return pairs


def describe_files(before, after):
    moved = renames(before, after)
    moved_from = {old: new for old, new in moved}
    moved_to = {new for _, new in moved}
    lines = []
    removed = [p for p in before if p not in after and p not in moved_from]
    removed_dirs = {p for p in removed if before[p] is None}
    for path in sorted(removed):
        parent = path.rsplit(b"/", 1)[0] if b"/" in path else None
        if parent in removed_dirs:
            continue  # shown with its directory
        if before[path] is None:
            inside = sum(1 for p in removed if p.startswith(path + b"/") and before[p] is not None)
            lines.append("removed   %s/  (directory with %d files)" % (show_name(path), inside))
        else:
            lines.append("removed   %s" % show_name(path))
    for old, new in sorted(moved):
        what = "content changed" if before[old] != after[new] else "content unchanged"
        lines.append("renamed   %s -> %s  (%s)" % (show_name(old), show_name(new), what))
    for path in sorted(p for p in after if p not in before and p not in moved_to):
        size = "directory" if after[path] is None else "%d bytes" % len(after[path])
        lines.append("created   %s  (%s)" % (show_name(path), size))
    for path in sorted(p for p in after if p in before and after[p] is not None):
        state = "changed" if after[path] != before[path] else "unchanged"
        lines.append("%-9s %s" % (state, show_name(path)))
    return lines


def describe_table(path, old_path, old, new):
    new_rows = rows_of(new)
    new_width = max(len(r) for r in new_rows)
    title = show_name(path)
    if old_path is None:
        print("\n%s  (new file): %d columns x %d rows" % (title, new_width, len(new_rows)))
        old_header = []
    else:
        old_rows = rows_of(old)
        old_width = max(len(r) for r in old_rows)
        if old_path != path:
            title += "  (was %s)" % show_name(old_path)
        print("\n%s: %d columns x %d rows -> %d columns x %d rows" % (
            title, old_width, len(old_rows), new_width, len(new_rows)))
        old_header = old_rows[0]
    new_header = new_rows[0]
    print("    %3s  %-*s  %s" % ("#", CELL_WIDTH, "header before", "header after"))
    for c in range(max(len(old_header), len(new_header))):
        was = old_header[c].decode("cp1251", "replace") if c < len(old_header) else ""
        now = new_header[c].decode("cp1251", "replace") if c < len(new_header) else ""
        mark = " " if was == now else "*"
        print(("  %s %3d  %-*s  %s" % (mark, c, CELL_WIDTH, fit(was), fit(now))).rstrip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--ignore", nargs="*", default=[], help="relative paths to leave out")
    args = parser.parse_args()
    ignore = {os.fsencode(p) for p in args.ignore}
    before = tree_snapshot.contents(args.before, skip=ignore)
    after = tree_snapshot.contents(args.after, skip=ignore)

    print("Files (%s -> %s)" % (args.before, args.after))
    for line in describe_files(before, after):
        print("  " + line)

    print("\nTables (* marks a header that changed)")
    origin = {new: old for old, new in renames(before, after)}
    tables = sorted(p for p in after if p.startswith(b"DBF/") and b"/" not in p[4:]
                    and p.lower().endswith(b".dat") and after[p] is not None)
    for path in tables:
        old_path = origin.get(path, path if path in before else None)
        describe_table(path, old_path, before.get(old_path), after[path])
    return 0


if __name__ == "__main__":
    sys.exit(main())
