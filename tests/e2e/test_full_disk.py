"""A disk that fills up during the run: the base stays as it was, and once
there is room the run completes. Needs permission to mount a tmpfs."""

import os
import random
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


class FullDiskTest(E2ECase):
    def test_full_disk_changes_nothing_and_a_later_run_completes(self):
        rng = random.Random(112)
        before = base_builders.without_legacy_names(base_builders.sample())
        # Large tables so that the limit falls well inside the run's writing.
        pool = base_builders.random_lines(rng, 500, 14)
        for i in range(3):
            before[b"DBF/Big%d.dat" % i] = base_builders.random_table(rng, 4000, 14, pool)
        dbf_tree = {p: v for p, v in before.items() if p.startswith(b"DBF/")}
        outside = {p: v for p, v in before.items() if not p.startswith(b"DBF")}

        base = self.make_base({**outside, b"DBF": None})
        dbf = os.path.join(base, "DBF")
        if os.geteuid() != 0 or mount(dbf, ROOMY).returncode != 0:
            self.skipTest("mounting a tmpfs is not permitted here")
        self.addCleanup(subprocess.run, ["umount", "-l", dbf])
        tree_snapshot.write(base, dbf_tree)
        table_bytes = sum(len(v) for v in dbf_tree.values())
        # Room for about half of the converted tables.
        remount(dbf, used_bytes(dbf) + table_bytes // 2)
        modes = tree_snapshot.modes(base)

        self.assertOutcome(cp.run(base), cp.EXIT_ERROR, stderr="I/O error 112.\n")
        self.assertTree(before, base, "tree after the failed run")
        self.assertEqual(tree_snapshot.modes(base), modes)

        remount(dbf, ROOMY)
        self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        self.assertTree(ref.expected_tree(before), base)
