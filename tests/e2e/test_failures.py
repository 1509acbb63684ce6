"""A run that stops on an error changes nothing, and a later run after the
cause is removed ends exactly like a run that never failed."""

import os

import base_builders
import console_program as cp
import reference_conversion as ref
import tree_snapshot
from e2e_case import E2ECase


class FailureTest(E2ECase):
    def assertUnchanged(self, base, contents, modes):
        self.assertTree(contents, base, "tree after the failed run")
        self.assertEqual(tree_snapshot.modes(base), modes, "permission bits changed")

    def test_read_only_table_stops_the_run_before_anything_changes(self):
        before = base_builders.without_legacy_names(base_builders.sample())
        base = self.make_base(before)
        table = os.path.join(base, "DBF", "MaskHistory.dat")
        os.chmod(table, 0o444)
        modes = tree_snapshot.modes(base)

        self.assertOutcome(cp.run(base), cp.EXIT_ERROR, stderr="File access denied.\n")
        self.assertUnchanged(base, before, modes)

        os.chmod(table, 0o644)
        self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        self.assertTree(ref.expected_tree(before), base)

    def test_directory_named_like_a_table_stops_the_run(self):
        before = base_builders.without_legacy_names(base_builders.sample())
        before[b"DBF/Archive.dat"] = None
        before[b"DBF/Archive.dat/Mask.dat"] = b"kept\r\n"
        base = self.make_base(before)
        modes = tree_snapshot.modes(base)

        self.assertOutcome(cp.run(base), cp.EXIT_ERROR, stderr="File access denied.\n")
        self.assertUnchanged(base, before, modes)

    def test_missing_data_directory_stops_before_the_backup_is_removed(self):
        before = {p: v for p, v in base_builders.sample().items() if not p.startswith(b"DBF")}
        base = self.make_base(before)
        modes = tree_snapshot.modes(base)

        self.assertOutcome(cp.run(base), cp.EXIT_ERROR, stderr="Invalid filename.\n")
        self.assertUnchanged(base, before, modes)
