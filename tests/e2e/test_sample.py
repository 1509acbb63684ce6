"""The sample base converts to exactly the files of the reference."""

import os
import stat

import base_builders
import console_program as cp
import reference_conversion as ref
import tree_snapshot
from e2e_case import E2ECase


class SampleBaseTest(E2ECase):
    def test_converts_to_the_reference_files_and_nothing_else(self):
        before = base_builders.sample()
        base = self.make_base(before)
        modes_before = tree_snapshot.modes(base)

        self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)

        after = self.picture(base)
        self.assertEqual(after[b"DBF/Delen.bin"], b"")
        self.assertNotIn(b"BackUp", after)
        self.assertEqual(after[b"DBF/MaskObj.dat"], before[b"Files/MaskObj.dat"])
        self.assertTree(ref.expected_tree(before), base)
        # A converted table keeps the permission bits of its original.
        modes_after = tree_snapshot.modes(base)
        self.assertEqual(modes_after[b"DBF/Etalon.dat"], modes_before[b"DBF/Etalon.dat"])
        self.assertEqual(modes_after[b"DBF/Mask.dat"], modes_before[b"DBF/Mask.bin"])

    def test_a_table_that_is_not_writable_by_group_keeps_its_bits(self):
        before = base_builders.sample()
        base = self.make_base(before)
        table = os.path.join(base, "DBF", "History.dat")
        os.chmod(table, 0o600)

        self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        self.assertEqual(stat.S_IMODE(os.stat(table).st_mode), 0o600)
        self.assertTree(ref.expected_tree(before), base)
