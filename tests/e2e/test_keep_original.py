"""--keep-original DIR: a verified copy of DBF and BackUp, made before
anything of the base changes; complete or absent whatever stops the start,
and kept by the next start of the same command."""

import os
import random
import shutil
import stat
import subprocess
import time

import base_builders
import console_program as cp
import reference_conversion as ref
import tree_snapshot
from e2e_case import E2ECase

STAGING_SUFFIX = ".o2t-copy"
RECORD = "o2t-original.o2t-record"


def original_of(base):
    """What the copy of `base` must hold, taken before the run."""
    picture = {}
    for top in ("DBF", "BackUp"):
        if os.path.isdir(os.path.join(base, top)):
            picture[top] = ("dir", stat.S_IMODE(os.stat(os.path.join(base, top)).st_mode),
                            os.stat(os.path.join(base, top)).st_mtime_ns)
            for relative, value in tree_snapshot.exact(os.path.join(base, top)).items():
                picture[os.path.join(top, relative)] = value
    return picture


def run_keeping(base, copy, *options, timeout=300):
    return cp.run_with(base, "--keep-original", copy, *options, timeout=timeout)


class KeepOriginalTest(E2ECase):
    def assertCopy(self, copy, original):
        self.assertTrue(os.path.isfile(os.path.join(copy, RECORD)), "no record in the copy")
        held = tree_snapshot.exact(copy)
        del held[RECORD]
        self.assertEqual(held, original)
        self.assertEqual(stat.S_IMODE(os.stat(copy).st_mode), 0o700,
                         "the copy must not let others read what they could not")
        self.assertFalse(os.path.exists(copy + STAGING_SUFFIX), "a work copy is left")

    def test_the_copy_is_the_original_and_a_second_start_keeps_it(self):
        tree = base_builders.sample()
        base = self.make_base(tree)
        original = original_of(base)
        copy = os.path.join(self.work, "kept")
        outcome = run_keeping(base, copy)
        self.assertEqual(outcome.code, cp.EXIT_CONVERTED, outcome)
        self.assertTree(ref.expected_tree(tree), base)
        self.assertCopy(copy, original)
        # The same command again: the base is refused, the copy kept as it is.
        before = tree_snapshot.exact(copy)
        self.assertEqual(run_keeping(base, copy).code, cp.EXIT_REFUSED)
        self.assertEqual(tree_snapshot.exact(copy), before)

    def test_links_hard_links_read_only_files_and_empty_directories(self):
        tree = base_builders.without_legacy_names(base_builders.sample())
        base = self.make_base(tree)
        outside = os.path.join(self.work, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "target.dat"), "wb") as f:
            f.write(b"linked\ttable\r\n1\t2\r\n")
        os.symlink(os.path.join(outside, "target.dat"), os.path.join(base, "DBF", "Linked.dat"))
        with open(os.path.join(outside, "second-name"), "wb") as f:
            f.write(b"hard\tlinked\r\n3\t4\r\n")
        os.link(os.path.join(outside, "second-name"), os.path.join(base, "DBF", "Hard.dat"))
        os.chmod(os.path.join(base, "DBF", "Object.bin"), 0o444)
        os.makedirs(os.path.join(base, "BackUp", "empty"))
        os.symlink("../elsewhere", os.path.join(base, "BackUp", "link"))
        original = original_of(base)
        # The run writes through the table's link: its copy holds the bytes.
        status = os.stat(os.path.join(outside, "target.dat"))
        with open(os.path.join(outside, "target.dat"), "rb") as f:
            original[os.path.join("DBF", "Linked.dat")] = (
                "file", f.read(), stat.S_IMODE(os.lstat(os.path.join(base, "DBF", "Linked.dat")).st_mode),
                None)
        copy = os.path.join(self.work, "kept")
        outcome = run_keeping(base, copy)
        self.assertEqual(outcome.code, cp.EXIT_CONVERTED, outcome)
        held = tree_snapshot.exact(copy)
        linked = held.pop(os.path.join("DBF", "Linked.dat"))
        expected_linked = original.pop(os.path.join("DBF", "Linked.dat"))
        self.assertEqual(linked[:2], expected_linked[:2])
        del held[RECORD]
        self.assertEqual(held, original)
        self.assertEqual(held[os.path.join("BackUp", "link")], ("link", "../elsewhere"))
        self.assertEqual(held[os.path.join("DBF", "Object.bin")][2], 0o444)
        self.assertGreater(status.st_size, 0)

    def test_a_backup_directory_that_is_a_link_is_kept_as_one(self):
        base = self.make_base(base_builders.sample())
        elsewhere = os.path.join(self.work, "elsewhere")
        shutil.move(os.path.join(base, "BackUp"), elsewhere)
        os.symlink(elsewhere, os.path.join(base, "BackUp"))
        original = original_of(base)
        original["BackUp"] = ("link", elsewhere)
        copy = os.path.join(self.work, "kept")
        outcome = run_keeping(base, copy)
        self.assertEqual(outcome.code, cp.EXIT_CONVERTED, outcome)
        held = tree_snapshot.exact(copy)
        del held[RECORD]
        self.assertEqual(held, {k: v for k, v in original.items() if not k.startswith("BackUp/")})

    def test_a_copy_that_cannot_be_made_changes_nothing(self):
        def fifo_in(relative):
            return lambda base, copy: os.mkfifo(os.path.join(base, relative))

        def not_empty(base, copy):
            os.makedirs(copy)
            with open(os.path.join(copy, "mine.txt"), "wb") as f:
                f.write(b"mine")

        def a_file(base, copy):
            with open(copy, "wb") as f:
                f.write(b"a file")

        cases = [("not-empty", not_empty, "I/O error 183."),
                 ("a-file", a_file, "I/O error 183."),
                 ("fifo-in-backup", fifo_in("BackUp/pipe"), "File access denied."),
                 ("fifo-in-dbf", fifo_in("DBF/pipe.bin"), "File access denied.")]
        for name, prepare, message in cases:
            with self.subTest(name):
                base = self.make_base(base_builders.sample(), name)
                copy = os.path.join(self.work, name + "-kept")
                prepare(base, copy)
                before = tree_snapshot.exact(base)
                kept_before = tree_snapshot.exact(copy) if os.path.isdir(copy) else None
                outcome = run_keeping(base, copy, timeout=60)
                self.assertEqual((outcome.code, outcome.stderr.splitlines()[0]),
                                 (cp.EXIT_ERROR, message), outcome)
                self.assertEqual(tree_snapshot.exact(base), before, "the base changed, legacy names included")
                if kept_before is not None:
                    self.assertEqual(tree_snapshot.exact(copy), kept_before)
                self.assertFalse(os.path.exists(copy + STAGING_SUFFIX))

    def test_no_room_for_the_copy_changes_nothing(self):
        base = self.make_base(base_builders.sample())
        place = os.path.join(self.work, "small")
        os.makedirs(place)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "o2t-e2e", place],
                                 capture_output=True)
        if os.geteuid() != 0 or mounted.returncode != 0:
            self.skipTest("mounting a tmpfs is not permitted here")
        self.addCleanup(subprocess.run, ["umount", "-l", place])
        before = tree_snapshot.exact(base)
        outcome = run_keeping(base, os.path.join(place, "kept"))
        self.assertEqual((outcome.code, outcome.stderr.splitlines()[0]),
                         (cp.EXIT_ERROR, "I/O error 112."), outcome)
        self.assertEqual(tree_snapshot.exact(base), before)
        self.assertEqual(os.listdir(place), [])

    def test_wrong_use_touches_nothing(self):
        base = self.make_base(base_builders.sample())
        before = tree_snapshot.exact(base)
        for options in (["--keep-original", "DBF/kept"], ["--keep-original", "BackUp"],
                        ["--keep-original", os.path.join(base, "DBF", "..", "BackUp", "x")],
                        ["--keep-original"], ["--keep-original=a", "--keep-original", "b"]):
            with self.subTest(options=options):
                outcome = cp.run_with(base, *options)
                self.assertEqual((outcome.code, outcome.stdout), (64, ""), outcome)
                self.assertEqual(tree_snapshot.exact(base), before)

    def test_the_dry_run_says_what_it_would_copy(self):
        base = self.make_base(base_builders.sample())
        before = tree_snapshot.exact(base)
        copy = os.path.join(self.work, "kept")
        outcome = run_keeping(base, copy, "--dry-run")
        self.assertEqual(outcome.code, cp.EXIT_CONVERTED, outcome)
        files = sum(1 for value in original_of(base).values() if value[0] != "dir")
        size = sum(len(value[1]) for value in original_of(base).values() if value[0] == "file")
        self.assertRegex(outcome.stdout, "Копия оригинала в %s: файлов %d, байт %s, свободно [\\d ]+ "
                         "байт, места хватает." % (copy, files, "{:,}".format(size).replace(",", " ")))
        self.assertEqual(tree_snapshot.exact(base), before)
        self.assertFalse(os.path.exists(copy))
        os.makedirs(copy)
        with open(os.path.join(copy, "mine"), "wb") as f:
            f.write(b"x")
        outcome = run_keeping(base, copy, "--dry-run")
        self.assertEqual((outcome.code, outcome.stderr.splitlines()[0]),
                         (cp.EXIT_ERROR, "I/O error 183."), outcome)

    def test_killed_at_any_moment_the_copy_is_absent_or_whole(self):
        rng = random.Random(26)
        pool = base_builders.random_lines(rng, 300, 16)
        tree = base_builders.sample()
        # Enough tables that a kill may fall in the copy, its check or the
        # conversion after it.
        for i in range(20):
            tree[b"DBF/T%02d.dat" % i] = base_builders.random_table(rng, 1500, 16, pool)
        pristine = self.make_base(tree, "pristine")
        original = original_of(pristine)
        expected = ref.expected_tree(tree)
        timing = os.path.join(self.work, "timing")
        shutil.copytree(pristine, timing, symlinks=True)
        began = time.monotonic()
        self.assertEqual(run_keeping(timing, os.path.join(self.work, "timing-kept")).code, 0)
        run_time = time.monotonic() - began
        for attempt in range(10):
            with self.subTest(attempt=attempt):
                base = os.path.join(self.work, "killed%02d" % attempt)
                shutil.copytree(pristine, base, symlinks=True)
                copy = os.path.join(self.work, "killed%02d-kept" % attempt)
                process = cp.start(base, options=("--keep-original", copy))
                time.sleep(rng.uniform(0, run_time))
                process.kill()
                process.communicate()
                if os.path.exists(copy):
                    self.assertCopy(copy, original)
                again = run_keeping(base, copy)
                self.assertIn(again.code, (cp.EXIT_CONVERTED, cp.EXIT_REFUSED), again)
                self.assertEqual(self.picture(base), expected)
                self.assertCopy(copy, original)
                shutil.rmtree(base)
                shutil.rmtree(copy)


class KeepOriginalSharedBaseTest(E2ECase):
    def test_the_copy_shows_another_user_nothing_new(self):
        if os.geteuid() != 0:
            self.skipTest("needs root and another user")
        tree = base_builders.sample()
        base = self.make_base(tree, owner=cp.ORDINARY_USER)
        secret = os.path.join(base, "DBF", "Secret.dat")
        with open(secret, "wb") as f:
            f.write(b"root\tonly\r\n")
        os.chmod(secret, 0o600)
        # The copy goes where the other user may look.
        place = os.path.join(os.path.dirname(base), "open")
        os.makedirs(place)
        os.chmod(place, 0o777)
        copy = os.path.join(place, "kept")
        outcome = run_keeping(base, copy)
        self.assertEqual(outcome.code, cp.EXIT_CONVERTED, outcome)
        peek = subprocess.run(["cat", os.path.join(copy, "DBF", "Secret.dat")],
                              capture_output=True, **cp.as_user(cp.ORDINARY_USER))
        self.assertNotEqual(peek.returncode, 0, "the other user read the copy of a root-only table")
        listing = subprocess.run(["ls", copy], capture_output=True, **cp.as_user(cp.ORDINARY_USER))
        self.assertNotEqual(listing.returncode, 0, "the other user listed the copy")
