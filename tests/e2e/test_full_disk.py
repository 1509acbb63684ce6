"""A disk that fills up during the run: the base stays as it was, and once
there is room the run completes. Needs permission to mount a tmpfs."""

import os
import random
import re
import subprocess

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
        self.assertEqual(lines[0], "I/O error 112.")
        figures = re.fullmatch(r"Для конвертации нужно (\d+) байт, свободно (\d+) байт\.", lines[1])
        self.assertIsNotNone(figures, lines[1])
        self.assertGreater(int(figures[1]), int(figures[2]))
        self.assertEqual(len(lines), 2)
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

        self.assertOutcome(cp.run(base), cp.EXIT_ERROR, stderr="I/O error 112.\n")
        self.assertTree(before, base, "tree after the failed run")
        self.assertEqual(tree_snapshot.modes(base), modes)

        remount(dbf, ROOMY)
        self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        self.assertTree(ref.expected_tree(before), base)
