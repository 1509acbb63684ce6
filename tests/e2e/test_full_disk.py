"""A disk that fills up during the run: the base stays as it was, and once
there is room the run completes. Needs permission to mount a tmpfs, and for
the blocks a file system keeps for root, to mount an ext4 image."""

import os
import random
import re
import shutil
import subprocess
import tempfile

import base_builders
import console_program as cp
import reference_conversion as ref
import tree_snapshot
from e2e_case import E2ECase

ROOMY = 64 * 1024 * 1024


def mount(where, size):
    return subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "o2t-e2e", where],
                          capture_output=True)


def remount(where, size):
    subprocess.run(["mount", "-o", "remount,size=%d" % size, where], check=True)


def used_bytes(where):
    s = os.statvfs(where)
    return (s.f_blocks - s.f_bfree) * s.f_frsize


def unmount(where):
    if subprocess.run(["umount", where], capture_output=True).returncode != 0:
        subprocess.run(["umount", "-l", where], capture_output=True)


def free_bytes(where):
    """(bytes an ordinary user may still fill, bytes free including those
    the file system keeps for root)."""
    s = os.statvfs(where)
    return s.f_bavail * s.f_frsize, s.f_bfree * s.f_frsize


def shrinking_table(rows):
    """A table of the general layout that shrinks to a small part when
    converted: its long cells lie in columns 9 and 10, which the layout
    drops."""
    header = b"\t".join(b"h%d" % i for i in range(14)) + b"\r\n"
    record = b"\t".join(b"w" * 1000 if i in (9, 10) else b"c%d" % i for i in range(14)) + b"\r\n"
    return header + record * rows


def ragged_table(rows):
    """A table that grows when converted: a header of 14 cells over records
    of one short cell each, which the conversion writes out 14 cells wide."""
    return b"\t".join(b"h%d" % i for i in range(14)) + b"\r\n" + b"x\r\n" * rows


class FullDiskTest(E2ECase):
    def mounted_base(self, before):
        dbf_tree = {p: v for p, v in before.items() if p.startswith(b"DBF/")}
        outside = {p: v for p, v in before.items() if not p.startswith(b"DBF")}
        base = self.make_base({**outside, b"DBF": None})
        dbf = os.path.join(base, "DBF")
        if os.geteuid() != 0 or mount(dbf, ROOMY).returncode != 0:
            self.skipTest("mounting a tmpfs is not permitted here")
        self.addCleanup(subprocess.run, ["umount", "-l", dbf])
        tree_snapshot.write(base, dbf_tree)
        return base, dbf, sum(len(v) for v in dbf_tree.values())

    def test_too_little_room_stops_before_anything_is_written(self):
        rng = random.Random(112)
        before = base_builders.without_legacy_names(base_builders.sample())
        pool = base_builders.random_lines(rng, 500, 14)
        for i in range(3):
            before[b"DBF/Big%d.dat" % i] = base_builders.random_table(rng, 4000, 14, pool)
        base, dbf, table_bytes = self.mounted_base(before)
        # Room for about half of the converted tables.
        remount(dbf, used_bytes(dbf) + table_bytes // 2)
        modes = tree_snapshot.modes(base)

        result = cp.run(base)
        self.assertEqual(result.code, cp.EXIT_ERROR, result)
        lines = result.stderr.splitlines()
        self.assertEqual(lines[:2], ["I/O error 112.", "DBF: проверка свободного места"])
        figures = re.fullmatch(r"Для конвертации нужно (\d+) байт, свободно (\d+) байт\.", lines[2])
        self.assertIsNotNone(figures, lines[2])
        self.assertGreater(int(figures[1]), int(figures[2]))
        self.assertEqual(lines[3:], [cp.CAUSE_DISK_FULL.rstrip("\n")])
        self.assertTree(before, base, "tree after the failed run")
        self.assertEqual(tree_snapshot.modes(base), modes)

        remount(dbf, ROOMY)
        self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        self.assertTree(ref.expected_tree(before), base)

    def test_full_disk_changes_nothing_and_a_later_run_completes(self):
        before = base_builders.without_legacy_names(base_builders.sample())
        # Tables that grow several times over when converted: room for the
        # originals passes the check, the disk fills up while staging.
        for i in range(3):
            before[b"DBF/Ragged%d.dat" % i] = ragged_table(20000)
        base, dbf, table_bytes = self.mounted_base(before)
        remount(dbf, used_bytes(dbf) + table_bytes * 2)
        modes = tree_snapshot.modes(base)

        outcome = cp.run(base)
        self.assertEqual((outcome.code, outcome.stdout), (cp.EXIT_ERROR, ""), outcome)
        # The table whose staged copy filled the disk is named.
        self.assertRegex(outcome.stderr,
                         r"^I/O error 112\.\nDBF/Ragged\d\.dat: запись конвертированной копии\n" +
                         re.escape(cp.CAUSE_DISK_FULL) + "$")
        self.assertTree(before, base, "tree after the failed run")
        self.assertEqual(tree_snapshot.modes(base), modes)

        remount(dbf, ROOMY)
        self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        self.assertTree(ref.expected_tree(before), base)


class ReservedBlocksTest(E2ECase):
    """The blocks an ext4 file system keeps for root are no room for the
    tables of an ordinary user."""

    def mounted_ext4(self, size):
        """An ext4 file system of `size` bytes that keeps 5% of its blocks
        for root, mounted under /tmp, which every user may pass through."""
        if os.geteuid() != 0 or shutil.which("mkfs.ext4") is None:
            self.skipTest("needs root and mkfs.ext4 to mount an ext4 image")
        top = tempfile.mkdtemp(prefix="o2t-ext4-")
        self.addCleanup(shutil.rmtree, top, True)
        os.chmod(top, 0o755)
        image, point = os.path.join(top, "ext4.img"), os.path.join(top, "mnt")
        os.makedirs(point)
        with open(image, "wb") as f:
            f.truncate(size)
        subprocess.run(["mkfs.ext4", "-q", "-F", "-m", "5", image], check=True,
                       capture_output=True)
        if subprocess.run(["mount", "-o", "loop", image, point],
                          capture_output=True).returncode != 0:
            self.skipTest("mounting a loop device is not permitted here")
        self.addCleanup(unmount, point)
        os.chmod(point, 0o755)
        return point

    def test_room_kept_for_root_stops_an_ordinary_user_before_anything_changes(self):
        # Room for the program copied into the base, too (a sanitizer build
        # is large).
        point = self.mounted_ext4((16 << 20) + os.path.getsize(cp.program_path()))
        before = base_builders.without_legacy_names(base_builders.sample())
        for i in range(4):
            before[b"DBF/Wide%d.dat" % i] = shrinking_table(120)
        # The tables are staged beside their originals, the template's copy
        # beside "MaskObj.dat".
        needed = len(before[b"Files/MaskObj.dat"]) + sum(
            len(v) for p, v in before.items()
            if p.startswith(b"DBF/") and p.lower().endswith(b".dat"))
        base = self.make_base(before, owner=cp.ORDINARY_USER, parent=point)
        # Fill the disk, as root, until the tables fit only if the blocks
        # kept for root are counted (the converted tables are far smaller
        # still, so a run that counted them would go through).
        available, free = free_bytes(point)
        filler = available - needed + (free - available) // 2
        self.assertGreater(filler, 0)
        with open(os.path.join(point, "filler"), "wb") as f:
            f.write(b"\0" * filler)
            os.fsync(f.fileno())
        available, free = free_bytes(point)
        self.assertLess(available, needed)
        self.assertLessEqual(needed, free)
        modes = tree_snapshot.modes(base)

        result = cp.run(base, user=cp.ORDINARY_USER)
        self.assertEqual(result.code, cp.EXIT_ERROR, result)
        self.assertEqual(result.stderr.splitlines(), [
            "I/O error 112.",
            "DBF: проверка свободного места",
            "Для конвертации нужно %d байт, свободно %d байт." % (needed, available),
            cp.CAUSE_DISK_FULL.rstrip("\n")], result)
        self.assertTree(before, base, "tree after the failed run")
        self.assertEqual(tree_snapshot.modes(base), modes)

        os.remove(os.path.join(point, "filler"))
        # ext4 gives the blocks back once its journal has committed.
        subprocess.run(["sync", "-f", point], check=True)
        self.assertOutcome(cp.run(base, user=cp.ORDINARY_USER), cp.EXIT_CONVERTED,
                           stdout=cp.CLOSING_NOTICE)
        self.assertTree(ref.expected_tree(before), base)
