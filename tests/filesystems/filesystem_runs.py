#!/usr/bin/env python3
"""Whole runs of the console converter on the file systems bases live on.

Usage: filesystem_runs.py --program PATH --mount NAME=DIR [--mount NAME=DIR ...]

NAME is one of ext4, xfs, btrfs, tmpfs, ntfs, exfat; ext4 comes first: its
results are what the others are compared with. On each file system the same
base is converted twice: once by a plain run, and once by a run killed
(SIGKILL) in the commit and then started again. Both must leave exactly the
tree of the plain run on ext4, which in turn must be the tree the reference
conversion gives. The mounts are made (and removed) by run-filesystems.sh.
Ends with the line "N passed, N failed"; exit code 0 when nothing failed.
"""

import argparse
import os
import random
import signal
import stat
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import base_builders  # noqa: E402
import console_program as cp  # noqa: E402
import reference_conversion as ref  # noqa: E402
import tree_snapshot  # noqa: E402
from test_kill import interim_state, tables_replaced, wait_until  # noqa: E402

# What each file system keeps besides names, types and contents. The POSIX
# file systems keep permission bits and owners, so those are compared too.
# NTFS through ntfs-3g and exFAT through exfat-fuse (mounted without
# permission mapping) show one owner and one mode, given by the mount, for
# every file: chmod and chown change nothing there, so modes and owners are
# left out of their comparison, and the base's varied modes are not set.
KEEPS_POSIX_MODES = {"ext4": True, "xfs": True, "btrfs": True, "tmpfs": True,
                     "ntfs": False, "exfat": False}
REFERENCE = "ext4"

# Enough small tables that the commit (one rename a table) lasts longer than
# the poll that spots its first rename and the kill that follows it.
KILL_TABLES = 300
# A kill can still miss the commit (the run ends first, or the poll sees the
# first rename late): a few more tries, each on a fresh copy, before the
# file system is failed for it.
KILL_ATTEMPTS = 6
TIMEOUT = 120


def base_picture():
    """The sample base, tables and a backup tree with Cyrillic names, hidden
    (dot) files, and the many small tables the kill needs. Names are UTF-8
    only: NTFS and exFAT keep names as UTF-16 and refuse other bytes."""
    rng = random.Random(2024)
    tree = base_builders.sample()
    u8 = lambda s: s.encode("utf-8")
    extra = {
        "DBF/Приборы.dat": base_builders.random_table(rng, 12, 14),
        "DBF/Поверка 2024 г.dat": base_builders.random_table(rng, 8, 16),
        "DBF/Склад №2.dat": base_builders.random_table(rng, 5, 10),
        "DBF/ВНЕШНИЕ СВЯЗИC.dat": b"removed\r\n",  # legacy name, Latin C: removed
        "DBF/.скрытая.dat": base_builders.random_table(rng, 3, 14),
        "DBF/.hidden-notes.txt": b"not a table\r\n",
        "DBF/Примечания.txt": u8("не таблица\r\n"),
        "BackUp/2023": None,
        "BackUp/2023/Архив": None,
        "BackUp/2023/Архив/Mask.bin": base_builders.random_table(rng, 4, 14),
        "BackUp/2023/Архив/.hidden": b"",
        "BackUp/2023/Журнал.dat": base_builders.random_table(rng, 4, 14),
        "Files/.hidden-template-notes": b"kept\r\n",
    }
    tree.update({u8(path): data for path, data in extra.items()})
    pool = base_builders.random_lines(rng, 100, 14)
    for i in range(KILL_TABLES):
        tree[b"DBF/Table%03d.dat" % i] = base_builders.random_table(rng, rng.randint(2, 8), 14,
                                                                    pool)
    return tree


# Modes other than the default, set where the file system keeps them: the
# conversion must keep each table's mode through its replacement.
MODES = {
    "DBF/Приборы.dat": 0o600,
    "DBF/Etalon.dat": 0o640,
    "DBF/Поверка 2024 г.dat": 0o664,
    "DBF/Table007.dat": 0o660,
    "DBF/.hidden-notes.txt": 0o600,
    "Files": 0o750,
}


def write_base(where, picture, posix_modes):
    tree_snapshot.write(where, picture)
    if posix_modes:
        for path, mode in MODES.items():
            os.chmod(os.path.join(where, path), mode)
    cp.install(where)


def picture_of(base):
    tree = tree_snapshot.contents(base)
    del tree[cp.PROGRAM_NAME.encode()]
    return tree


def metadata_of(base, posix_modes):
    """Relative path -> what the file system keeps besides the contents:
    the entry's type (from lstat: a link is not followed), and on the POSIX
    file systems its permission bits and owner. Times are never compared:
    every run has its own."""
    result = {}
    for path, status in tree_snapshot.entries(base):
        if path == cp.PROGRAM_NAME.encode():
            continue
        kept = (stat.S_IFMT(status.st_mode),)
        if posix_modes:
            kept += (stat.S_IMODE(status.st_mode), status.st_uid, status.st_gid)
        result[path] = kept
    return result


def metadata_difference(expected, actual, limit=12):
    lines = ["%s: expected %s, got %s" % (path.decode("utf-8", "backslashreplace"),
                                          _show_kept(expected.get(path)),
                                          _show_kept(actual.get(path)))
             for path in sorted(set(expected) | set(actual))
             if expected.get(path) != actual.get(path)]
    if len(lines) > limit:
        lines = lines[:limit] + ["... and %d more" % (len(lines) - limit)]
    return "\n".join(lines)


def _show_kept(kept):
    if kept is None:
        return "nothing"
    parts = ["type %o" % kept[0]]
    if len(kept) > 1:
        parts.append("mode %o, owner %d:%d" % kept[1:])
    return " ".join(parts)


class Failure(Exception):
    pass


def check_outcome(outcome, code, stdout, what):
    # A run that converts tells on standard error what it dropped.
    stderr = cp.without_account(outcome.stderr) if code == cp.EXIT_CONVERTED else outcome.stderr
    if (outcome.code, outcome.stdout, stderr) != (code, stdout, ""):
        raise Failure("%s ended with %s" % (what, outcome))


def check_result(base, reference, posix_modes, what):
    """The base as left by a run against the plain run on ext4: names,
    types and contents, and modes and owners where both keep them."""
    tree = picture_of(base)
    if tree != reference["tree"]:
        raise Failure("%s: tree differs from the plain run's on ext4:\n%s"
                      % (what, tree_snapshot.difference(reference["tree"], tree)))
    metadata = metadata_of(base, posix_modes)
    expected = metadata_of(reference["base"], posix_modes)
    if metadata != expected:
        raise Failure("%s: differs from the plain run's on ext4:\n%s"
                      % (what, metadata_difference(expected, metadata)))


def plain_run(mount, name, picture, reference):
    """Converts the base; returns the run (its base and tree). Without a
    reference, this is the reference run."""
    posix_modes = KEEPS_POSIX_MODES[name]
    base = os.path.join(mount, "plain", "База цеха №1")
    write_base(base, picture, posix_modes)
    before = metadata_of(base, posix_modes)
    check_outcome(cp.run(base, timeout=TIMEOUT), cp.EXIT_CONVERTED, cp.CLOSING_NOTICE,
                  "the plain run")
    if reference is None:
        # The reference itself is checked against the independent reference
        # conversion, and against the modes it started from: an entry that
        # the run keeps (a table, a directory) keeps its mode.
        expected = ref.expected_tree(picture)
        tree = picture_of(base)
        if tree != expected:
            raise Failure("the plain run left another tree than the reference conversion:\n%s"
                          % tree_snapshot.difference(expected, tree))
        after = metadata_of(base, posix_modes)
        kept = {path: before[path] for path in before if path in after}
        changed = {path: after[path] for path in kept}
        if changed != kept:
            raise Failure("the plain run changed the type, mode or owner of entries it keeps:\n%s"
                          % metadata_difference(kept, changed))
    else:
        check_result(base, reference, posix_modes, "the plain run")
    return {"base": base, "tree": picture_of(base)}


def kill_in_commit(mount, name, picture, reference, rng):
    """Kills the run in its commit, checks every table is its original or its
    conversion, and starts the program again. Returns where the kills fell;
    fails when none fell in the commit."""
    posix_modes = KEEPS_POSIX_MODES[name]
    expected = ref.expected_tree(picture)
    landed = []
    for attempt in range(KILL_ATTEMPTS):
        base = os.path.join(mount, "kill%d" % attempt, "База цеха №1")
        write_base(base, picture, posix_modes)
        dbf = os.path.join(base, "DBF")
        tables = len([n for n in os.listdir(dbf) if n.lower().endswith(".dat")])
        # Early in the commit, so that most of it is still ahead when the
        # kill arrives.
        progress = rng.randint(1, tables // 8)
        condition = tables_replaced(dbf, progress)
        process = cp.start(base)
        wait_until(process, condition)
        alive = process.poll() is None
        if alive:
            process.send_signal(signal.SIGKILL)
        process.communicate(timeout=TIMEOUT)
        problems, converted, total = interim_state(picture, expected, base)
        if problems:
            raise Failure("killed after %d replaced tables: %s" % (progress, "; ".join(problems)))
        in_commit = alive and 0 < converted < total
        landed.append("%d of %d converted%s" % (converted, total,
                                                "" if alive else " (the run had ended)"))
        outcome = cp.run(base, timeout=TIMEOUT)
        what = "the restart after a kill at %d of %d converted tables" % (converted, total)
        if outcome.code == cp.EXIT_REFUSED and converted == total:
            # The run had done its work before the kill (or had ended).
            check_outcome(outcome, cp.EXIT_REFUSED, cp.REFUSAL_NOTICE, what)
        else:
            check_outcome(outcome, cp.EXIT_CONVERTED, cp.CLOSING_NOTICE, what)
        check_result(base, reference, posix_modes, what)
        if in_commit:
            return landed
    raise Failure("no kill fell in the commit in %d tries (%s)"
                  % (KILL_ATTEMPTS, ", ".join(landed)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the built console program")
    parser.add_argument("--mount", action="append", required=True, metavar="NAME=DIR",
                        help="a mounted file system to run on; ext4 first")
    args = parser.parse_args()
    mounts = [m.split("=", 1) for m in args.mount]
    for name, _ in mounts:
        if name not in KEEPS_POSIX_MODES:
            parser.error("unknown file system %s" % name)
    if mounts[0][0] != REFERENCE:
        parser.error("the first mount must be %s: the others are compared with it" % REFERENCE)
    os.environ["O2T_E2E_PROGRAM"] = os.path.abspath(args.program)

    picture = base_picture()
    reference = None
    passed = failed = 0
    for name, mount in mounts:
        try:
            run = plain_run(mount, name, picture, reference)
            print("ok   %-6s plain run (%d entries)" % (name, len(run["tree"])), flush=True)
            passed += 1
            reference = reference or run
        except (Failure, OSError) as failure:
            print("FAIL %-6s plain run: %s" % (name, failure), flush=True)
            failed += 1
            if reference is None:
                print("no plain run on %s to compare with: stopped" % REFERENCE)
                break
        try:
            landed = kill_in_commit(mount, name, picture, reference, random.Random(name))
            print("ok   %-6s kill in the commit, restart (kills: %s)" % (name, ", ".join(landed)),
                  flush=True)
            passed += 1
        except (Failure, OSError) as failure:
            print("FAIL %-6s kill in the commit, restart: %s" % (name, failure), flush=True)
            failed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
