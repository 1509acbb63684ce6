"""The program killed (SIGKILL) in the middle of a large base: every table
is its original or its conversion, and the next start finishes the base
exactly as an uninterrupted run does."""

import os
import random
import shutil
import signal
import time

import base_builders
import console_program as cp
import reference_conversion as ref
import tree_snapshot
from e2e_case import E2ECase

TABLES = 300
ROWS_PER_TABLE = 2400  # about 360 KB a table, 100+ MB in all
KILLS = 4  # in each of the two long phases
DEFAULT_SEED = 20240115


def large_base(rng):
    pool = base_builders.random_lines(rng, 3000, 14)
    tree = {b"DBF": None, b"BackUp": None, b"BackUp/2024": None, b"Files": None}
    for i in range(TABLES):
        rows = rng.randint(ROWS_PER_TABLE // 2, ROWS_PER_TABLE * 3 // 2)
        tree[b"DBF/Table%03d.dat" % i] = base_builders.random_table(rng, rows, 14, pool)
    tree[b"DBF/MaskGraph.bin"] = base_builders.random_table(rng, 2000, 27)
    tree[b"DBF/History.dat"] = base_builders.random_table(rng, 2000, 15)
    tree[b"DBF/MaskObj.bin"] = base_builders.random_table(rng, 10, 14)
    tree[b"BackUp/2024/Mask.bin"] = base_builders.random_table(rng, 100, 14, pool)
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


def legacy_sources(name):
    return [old for old, new in ref.LEGACY_MOVES if new == name]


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

    def interim_state(self, base):
        """(problems, converted): the tables that are neither their original
        nor their conversion, and how many are converted."""
        dbf = os.path.join(base, "DBF")
        problems = []
        converted = 0
        for path, result in self.expected.items():
            if not path.startswith(b"DBF/") or not path.lower().endswith(b".dat"):
                continue
            name = path[len(b"DBF/"):]
            original = self.before.get(path)
            for old in legacy_sources(name):
                original = self.before.get(b"DBF/" + old, original)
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
        return problems, converted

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
        staged (or replaced) `progress` tables. Points are set by the run's
        progress, not by the clock, so they fall in the same phase on a fast
        or a loaded machine."""
        plans = [("start", 0, self.rng.uniform(0, 0.03))]
        plans += [("staging", self.rng.randint(1, TABLES), 0.0) for _ in range(KILLS)]
        plans += [("replacing", self.rng.randint(1, tables - 1), 0.0) for _ in range(KILLS)]
        plans += [("finishing", tables, self.rng.uniform(0, 0.02))]
        return plans

    def test_kill_at_random_moments_then_restart(self):
        pristine = self.make_base(self.before, "pristine")
        tables = self.run_clean(pristine)
        print()

        killed = 0
        for phase, progress, delay in self.kill_plans(tables):
            with self.subTest(phase=phase, progress=progress, delay="%.3f s" % delay):
                base = os.path.join(self.work, "killed")
                shutil.rmtree(base, ignore_errors=True)
                shutil.copytree(pristine, base, symlinks=True)
                dbf = os.path.join(base, "DBF")
                condition = {"start": lambda: True,
                             "staging": new_entries(dbf, progress),
                             "replacing": tables_replaced(dbf, progress),
                             "finishing": tables_replaced(dbf, progress)}[phase]
                process = cp.start(base)
                wait_until(process, condition)
                time.sleep(delay)
                alive = process.poll() is None
                if alive:
                    process.send_signal(signal.SIGKILL)
                    killed += 1
                process.communicate()
                problems, converted = self.interim_state(base)
                self.assertEqual(problems, [])

                outcome = cp.run(base)
                print("  kill %-9s %4d +%.3f s: %s, %d tables converted; restart exit %d"
                      % (phase, progress, delay, "killed" if alive else "had ended",
                         converted, outcome.code), flush=True)
                if outcome.code == cp.EXIT_REFUSED:
                    # Killed after the run had finished its work (or it ended
                    # before the kill): the base must be complete.
                    self.assertEqual(outcome.stdout, cp.REFUSAL_NOTICE)
                else:
                    self.assertOutcome(outcome, cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
                self.assertTree(self.expected, base, "tree after the restart")
        self.assertGreater(killed, 0, "the program always ended before the kill")
