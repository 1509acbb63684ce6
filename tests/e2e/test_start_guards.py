"""What keeps a start from marking a base converted with a table left
behind or from converting it twice: two starts at once, a legacy file that
cannot be moved, a marker of any date."""

import fcntl
import os
import random
import shutil
import subprocess
import time

import base_builders
import console_program as cp
import reference_conversion as ref
import tree_snapshot
from e2e_case import E2ECase

HELD_REPORT = ("I/O error 32.\nЭту базу сейчас конвертирует другой запуск конвертера.\n" +
               cp.CAUSE_BUSY)
PAIRS = 20
TABLES = 300
DEFAULT_SEED = 20261216


def many_tables(rng):
    """A base of a few hundred small tables, whose run lasts long enough for
    a second start to land inside it."""
    pool = base_builders.random_lines(rng, 200, 14)
    tree = {b"DBF": None, b"BackUp": None, b"BackUp/old": None, b"Files": None}
    for i in range(TABLES):
        tree[b"DBF/Table%03d.dat" % i] = base_builders.random_table(rng, rng.randint(50, 150), 14,
                                                                    pool)
    tree[b"DBF/Mask.bin"] = base_builders.random_table(rng, 30, 14, pool)
    tree[b"BackUp/old/copy.dat"] = b"old\r\n"
    tree[b"Files/MaskObj.dat"] = b"template\r\n"
    return tree


def chattr(flag, path):
    return subprocess.run(["chattr", flag, path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class StartGuardTest(E2ECase):
    def test_two_starts_at_once_leave_the_base_as_one_clean_run(self):
        rng = random.Random(int(os.environ.get("O2T_E2E_SEED", DEFAULT_SEED)))
        tree = many_tables(rng)
        expected = ref.expected_tree(tree)
        pristine = self.make_base(tree, "pristine")
        # The second start lands anywhere within the first one's run.
        timing = os.path.join(self.work, "timing")
        shutil.copytree(pristine, timing, symlinks=True)
        began = time.monotonic()
        self.assertEqual(cp.run(timing).code, cp.EXIT_CONVERTED)
        run_time = time.monotonic() - began
        held = 0
        for pair in range(PAIRS):
            with self.subTest(pair=pair):
                base = os.path.join(self.work, "pair%02d" % pair)
                shutil.copytree(pristine, base, symlinks=True)
                first = cp.start(base)
                time.sleep(rng.uniform(0, run_time))
                second = cp.start(base)
                outcomes = []
                for process in (first, second):
                    out, err = process.communicate(timeout=600)
                    outcomes.append(cp.Outcome(process.returncode, out.decode(), err.decode()))
                # One converts; the other finds the base held (and touches
                # nothing) or, started after it ended, refused.
                self.assertIn(cp.EXIT_CONVERTED, [o.code for o in outcomes], outcomes)
                for outcome in outcomes:
                    if outcome.code == cp.EXIT_BUSY:
                        self.assertEqual(outcome.stderr, HELD_REPORT, outcomes)
                        held += 1
                    elif outcome.code == cp.EXIT_REFUSED:
                        self.assertEqual(outcome.stdout, cp.REFUSAL_NOTICE, outcomes)
                    else:
                        self.assertEqual(outcome.code, cp.EXIT_CONVERTED, outcomes)
                self.assertTree(expected, base, "tree after the pair")
                self.assertOutcome(cp.run(base), cp.EXIT_REFUSED, stdout=cp.REFUSAL_NOTICE)
                self.assertTree(expected, base, "tree after a third start")
                shutil.rmtree(base)
        # Without a start that met another, this proved nothing.
        self.assertGreater(held, 0, "no second start came while the first one ran")

    def test_a_held_base_is_busy_for_the_run_and_its_dry_run(self):
        # Held as another start holds it, for as long as the test likes: the
        # second start is met deterministically, not by timing.
        tree = base_builders.sample()
        base = self.make_base(tree, "held")
        before = self.picture(base)
        held = os.open(os.path.join(base, "DBF"), os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            dry = cp.run_with(base, "--dry-run")
            self.assertEqual((dry.code, dry.stderr), (cp.EXIT_BUSY, HELD_REPORT), dry)
            self.assertTrue(dry.stdout.startswith(
                "Пробный запуск: базу сейчас держит другой запуск конвертера или другая "
                "программа;\nничего не прочитано и не изменено.\n"), dry.stdout)
            self.assertNotIn("переименовать", dry.stdout)
            self.assertIn("(код выхода 75)", dry.stdout)
            self.assertOutcome(cp.run(base), cp.EXIT_BUSY, stderr=HELD_REPORT)
            self.assertTree(before, base, "a held base is not touched, legacy names included")
        finally:
            os.close(held)
        self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        self.assertTree(ref.expected_tree(tree), base)

    def test_legacy_file_that_cannot_be_moved_stops_the_start(self):
        if os.geteuid() != 0:
            self.skipTest("chattr needs root")
        tree = base_builders.sample()
        base = self.make_base(tree, "immutable-legacy-file")
        legacy = os.path.join(base, "DBF", "Mask.bin")
        if not chattr("+i", legacy):
            self.skipTest("this file system keeps no immutable flag")
        self.addCleanup(chattr, "-i", legacy)
        # Every other legacy name is handled; nothing is converted.
        others = dict(tree)
        mask = others.pop(b"DBF/Mask.bin")
        after_failure = base_builders.without_legacy_names(others)
        after_failure[b"DBF/Mask.bin"] = mask

        self.assertOutcome(cp.run(base), cp.EXIT_ERROR,
                           stderr="File access denied.\nDBF/Mask.bin: перенос в Mask.dat\n" +
                           cp.CAUSE_ACCESS)
        self.assertTree(after_failure, base, "tree after the stopped start")
        self.assertOutcome(cp.run(base), cp.EXIT_ERROR,
                           stderr="File access denied.\nDBF/Mask.bin: перенос в Mask.dat\n" +
                           cp.CAUSE_ACCESS)

        chattr("-i", legacy)
        self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        self.assertTree(ref.expected_tree(tree), base, "tree after the restart")

    def test_marker_refuses_the_base_whatever_its_date(self):
        converted = ref.expected_tree(base_builders.sample())
        for when in (0, 315532799, 4102444800 * 2):  # 1970, the last second of 1979, 2229
            with self.subTest(when=when):
                base = self.make_base(converted, "marker-%d" % when)
                os.utime(os.path.join(base, "DBF", "Delen.bin"), (when, when))
                self.assertOutcome(cp.run(base), cp.EXIT_REFUSED, stdout=cp.REFUSAL_NOTICE)
                self.assertTree(converted, base)
