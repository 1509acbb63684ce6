"""The program killed (SIGKILL) in the middle of a large base: every table
is its original or its conversion, and the next start finishes the base
exactly as an uninterrupted run does."""

import collections
import os
import random
import shutil
import signal
import time

import base_builders
import console_program as cp
import reference_conversion as ref
from e2e_case import E2ECase

# The base is as large as the kills need, no larger: enough tables that a
# kill set by the count of tables staged or replaced falls inside the staging
# or the commit, and enough files in the backup directory that its removal
# can be caught under way.
TABLES = 100
ROWS_PER_TABLE = 300  # about 45 KB a table, 5 MB in all
BACKUP_FILES = 24
KILLS = 4  # in each of the two long phases
DEFAULT_SEED = 20240115


def large_base(rng):
    pool = base_builders.random_lines(rng, 300, 14)
    tree = {b"DBF": None, b"BackUp": None, b"BackUp/2024": None, b"Files": None}
    for i in range(TABLES):
        rows = rng.randint(ROWS_PER_TABLE // 2, ROWS_PER_TABLE * 3 // 2)
        tree[b"DBF/Table%03d.dat" % i] = base_builders.random_table(rng, rows, 14, pool)
    tree[b"DBF/MaskGraph.bin"] = base_builders.random_table(rng, 200, 27)
    tree[b"DBF/History.dat"] = base_builders.random_table(rng, 200, 15)
    tree[b"DBF/MaskObj.bin"] = base_builders.random_table(rng, 10, 14)
    tree[b"BackUp/2024/Mask.bin"] = base_builders.random_table(rng, 100, 14, pool)
    for i in range(BACKUP_FILES):
        tree[b"BackUp/2024/Copy%03d.dat" % i] = base_builders.random_table(rng, 2, 14, pool)
    tree[b"Files/MaskObj.dat"] = b"template\r\n"
    return tree


def wait_until(process, condition):
    """Polls until `condition()` holds (returns True) or the program ends
    (returns False)."""
    while process.poll() is None:
        if condition():
            return True
        time.sleep(0.002)  # leave the program most of the processor
    return False


def new_entries(dbf, count):
    """Condition: the run has created `count` entries in the data directory
    (its staged files, whatever their names)."""
    original = set(os.listdir(dbf))
    return lambda: len(set(os.listdir(dbf)) - original) >= count


def tables_replaced(dbf, count):
    """Condition: `count` table files have been replaced (their inodes
    changed)."""
    inodes = {n: os.stat(os.path.join(dbf, n)).st_ino
              for n in os.listdir(dbf) if n.endswith(".dat")}

    def replaced():
        changed = 0
        for name, inode in inodes.items():
            try:
                changed += os.stat(os.path.join(dbf, name)).st_ino != inode
            except FileNotFoundError:
                pass
        return changed >= count
    return replaced


def entries_under(path):
    """How many directories and files `path` holds, itself included (0 when
    it is gone)."""
    if not os.path.isdir(path):
        return 0
    return 1 + sum(len(dirs) + len(files) for _, dirs, files in os.walk(path))


def backup_shrunk(backup, count):
    """Condition: the run has removed `count` entries of the backup
    directory."""
    original = entries_under(backup)
    return lambda: entries_under(backup) <= original - count


def legacy_sources(name):
    return [old for old, new in ref.LEGACY_MOVES if new == name]


def interim_state(before, expected, base):
    """(problems, converted, tables) of a base whose run from `before` to
    `expected` was interrupted: the tables that are neither their original
    nor their conversion, how many are converted and how many there are."""
    dbf = os.path.join(base, "DBF")
    problems = []
    converted = 0
    tables = 0
    for path, result in expected.items():
        if not path.startswith(b"DBF/") or not path.lower().endswith(b".dat"):
            continue
        name = path[len(b"DBF/"):]
        original = before.get(path)
        for old in legacy_sources(name):
            original = before.get(b"DBF/" + old, original)
        allowed = {result, original}
        if name == b"MaskObj.dat":  # the run's output before the template
            allowed.add(ref.convert_table(name, original))
        present = [n for n in [name] + legacy_sources(name)
                   if os.path.isfile(os.path.join(dbf, os.fsdecode(n)))]
        if len(present) != 1:
            problems.append("%r: present as %r" % (name, present))
            continue
        with open(os.path.join(dbf, os.fsdecode(present[0])), "rb") as f:
            data = f.read()
        if data not in allowed:
            problems.append("%r: neither original nor conversion" % present[0])
        converted += data != original
        tables += 1
    return problems, converted, tables


LANDING_PHASES = ("before staging", "staging", "commit", "backup removal", "finishing", "done",
                  "had ended")


def landed_phase(alive, converted, tables, work_files, backup_partly_removed, restart_code):
    """Where a kill fell, told by what it left: before the first staged
    file, while staging (or with the journal written but no table replaced
    yet), in the commit, while removing the backup directory, elsewhere
    after the commit with the base not yet finished, or when the run's work
    was done (the restart refuses the base)."""
    if not alive:
        return "had ended"
    if converted == 0:
        return "staging" if work_files else "before staging"
    if converted < tables:
        return "commit"
    if restart_code == cp.EXIT_REFUSED:
        return "done"
    return "backup removal" if backup_partly_removed else "finishing"


class KillTest(E2ECase):
    @classmethod
    def setUpClass(cls):
        # A fixed seed, so that a failure is repeated by the next run; set
        # O2T_KILL_SEED to try other kill points.
        seed = int(os.environ.get("O2T_KILL_SEED", DEFAULT_SEED))
        print("\nkill test seed %d (set O2T_KILL_SEED to change it)" % seed, flush=True)
        cls.rng = random.Random(seed)
        cls.before = large_base(random.Random(300))
        cls.expected = ref.expected_tree(cls.before)

    def run_clean(self, pristine):
        """Runs the program on a copy; returns the number of tables that
        it replaces."""
        clean = os.path.join(self.work, "clean")
        shutil.copytree(pristine, clean, symlinks=True)
        tables = len([n for n in os.listdir(os.path.join(clean, "DBF")) if n.endswith(".dat")])
        self.assertOutcome(cp.run(clean), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        self.assertTree(self.expected, clean, "tree after an uninterrupted run")
        shutil.rmtree(clean)
        return tables

    def kill_plans(self, tables):
        """(phase, progress, delay): kill `delay` seconds after the run has
        staged (or replaced) `progress` tables, or removed `progress`
        entries of the backup directory. Points are set by the run's
        progress, not by the clock, so they fall in the same phase on a fast
        or a loaded machine."""
        plans = [("start", 0, self.rng.uniform(0, 0.03))]
        plans += [("staging", self.rng.randint(1, TABLES), 0.0) for _ in range(KILLS)]
        plans += [("replacing", self.rng.randint(1, tables - 1), 0.0) for _ in range(KILLS)]
        plans += [("removal", self.rng.randint(1, BACKUP_FILES), 0.0)]
        plans += [("finishing", tables, self.rng.uniform(0, 0.02))]
        return plans

    def test_kill_at_random_moments_then_restart(self):
        pristine = self.make_base(self.before, "pristine")
        tables = self.run_clean(pristine)
        print()

        known = {path[len(b"DBF/"):] for path in list(self.before) + list(self.expected)
                 if path.startswith(b"DBF/")}
        backup_entries = entries_under(os.path.join(pristine, "BackUp"))
        killed = 0
        landed = collections.Counter()
        for phase, progress, delay in self.kill_plans(tables):
            with self.subTest(phase=phase, progress=progress, delay="%.3f s" % delay):
                base = os.path.join(self.work, "killed")
                shutil.rmtree(base, ignore_errors=True)
                shutil.copytree(pristine, base, symlinks=True)
                dbf = os.path.join(base, "DBF")
                backup = os.path.join(base, "BackUp")
                condition = {"start": lambda: True,
                             "staging": new_entries(dbf, progress),
                             "replacing": tables_replaced(dbf, progress),
                             "removal": backup_shrunk(backup, progress),
                             "finishing": tables_replaced(dbf, progress)}[phase]
                process = cp.start(base)
                wait_until(process, condition)
                time.sleep(delay)
                alive = process.poll() is None
                if alive:
                    process.send_signal(signal.SIGKILL)
                    killed += 1
                process.communicate()
                problems, converted, total = interim_state(self.before, self.expected, base)
                self.assertEqual(problems, [])
                work_files = set(os.listdir(os.fsencode(dbf))) - known
                backup_partly_removed = 0 < entries_under(backup) < backup_entries

                outcome = cp.run(base)
                where = landed_phase(alive, converted, total, work_files, backup_partly_removed,
                                     outcome.code)
                landed[where] += 1
                print("  kill %-9s %4d +%.3f s: %s, %d tables converted; restart exit %d"
                      % (phase, progress, delay, where, converted, outcome.code), flush=True)
                if outcome.code == cp.EXIT_REFUSED:
                    # Killed after the run had finished its work (or it ended
                    # before the kill): the base must be complete.
                    self.assertEqual(outcome.stdout, cp.REFUSAL_NOTICE)
                else:
                    self.assertOutcome(outcome, cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
                self.assertTree(self.expected, base, "tree after the restart")
        print("  kills landed: %s" % ", ".join(
            "%s %d" % (where, landed[where]) for where in LANDING_PHASES), flush=True)
        self.assertGreater(killed, 0, "the program always ended before the kill")
