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
KILLS = 4  # of each kind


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


def wait_for_first_replacement(process, base):
    """Polls the tables of a running program until one of them is replaced
    (its inode changes); returns that moment, or None if the program ended."""
    dbf = os.path.join(base, "DBF")
    inodes = {n: os.stat(os.path.join(dbf, n)).st_ino
              for n in os.listdir(dbf) if n.endswith(".dat")}
    while process.poll() is None:
        for name, inode in inodes.items():
            try:
                if os.stat(os.path.join(dbf, name)).st_ino != inode:
                    return time.monotonic()
            except FileNotFoundError:
                pass
    return None


def legacy_sources(name):
    return [old for old, new in ref.LEGACY_MOVES if new == name]


class KillTest(E2ECase):
    @classmethod
    def setUpClass(cls):
        seed = int(os.environ.get("O2T_E2E_SEED", time.time_ns() % 1_000_000))
        print("\nkill test seed %d (set O2T_E2E_SEED to repeat)" % seed, flush=True)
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
        """Runs the program on a copy; returns (duration, start of commit)."""
        clean = os.path.join(self.work, "clean")
        shutil.copytree(pristine, clean, symlinks=True)
        started = time.monotonic()
        process = cp.start(clean)
        committing = wait_for_first_replacement(process, clean)
        out, err = process.communicate()
        duration = time.monotonic() - started
        outcome = cp.Outcome(process.returncode, out.decode(), err.decode())
        self.assertOutcome(outcome, cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        self.assertTree(self.expected, clean, "tree after an uninterrupted run")
        shutil.rmtree(clean)
        if committing is None:  # too quick to be seen: aim at the last tenth
            return duration, duration * 0.9
        return duration, committing - started

    def test_kill_at_random_moments_then_restart(self):
        pristine = self.make_base(self.before, "pristine")
        duration, commit_start = self.run_clean(pristine)
        # Kills anywhere in the run, and kills aimed at the short stretch in
        # which the converted tables replace the originals.
        plans = [("anywhere", self.rng.uniform(0.02, 0.95) * duration) for _ in range(KILLS)]
        plans += [("committing", self.rng.uniform(0, duration - commit_start))
                  for _ in range(KILLS)]
        print("\nclean run %.3f s, replacing from %.3f s" % (duration, commit_start))

        killed = 0
        for when, delay in plans:
            with self.subTest(when=when, delay="%.3f s" % delay):
                base = os.path.join(self.work, "killed")
                shutil.rmtree(base, ignore_errors=True)
                shutil.copytree(pristine, base, symlinks=True)
                process = cp.start(base)
                if when == "committing":
                    wait_for_first_replacement(process, base)
                time.sleep(delay)
                alive = process.poll() is None
                if alive:
                    process.send_signal(signal.SIGKILL)
                    killed += 1
                process.communicate()
                problems, converted = self.interim_state(base)
                self.assertEqual(problems, [])

                outcome = cp.run(base)
                print("  kill %-10s +%.3f s: %s, %d tables converted; restart exit %d"
                      % (when, delay, "killed" if alive else "had ended", converted,
                         outcome.code), flush=True)
                if outcome.code == cp.EXIT_REFUSED:
                    # Killed after the run had finished its work (or it ended
                    # before the kill): the base must be complete.
                    self.assertEqual(outcome.stdout, cp.REFUSAL_NOTICE)
                else:
                    self.assertOutcome(outcome, cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
                self.assertTree(self.expected, base, "tree after the restart")
        self.assertGreater(killed, 0, "the program always ended before the kill")
