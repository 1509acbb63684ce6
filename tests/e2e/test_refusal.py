"""A base that carries the marker is refused and left alone."""

import base_builders
import console_program as cp
import reference_conversion as ref
from e2e_case import E2ECase


def converted_sample():
    return ref.expected_tree(base_builders.sample())


class RefusalTest(E2ECase):
    def test_converted_base_is_refused_and_unchanged(self):
        before = converted_sample()
        base = self.make_base(before)

        self.assertOutcome(cp.run(base), cp.EXIT_REFUSED, stdout=cp.REFUSAL_NOTICE)
        self.assertTree(before, base)

    def test_marker_in_other_letter_case_refuses_too(self):
        before = converted_sample()
        before[b"DBF/DELEN.BIN"] = before.pop(b"DBF/Delen.bin")
        base = self.make_base(before)

        self.assertOutcome(cp.run(base), cp.EXIT_REFUSED, stdout=cp.REFUSAL_NOTICE)
        self.assertTree(before, base)

    def test_legacy_names_are_handled_before_the_refusal(self):
        before = converted_sample()
        before["DBF/ВНЕШНИЕ СВЯЗИ.dat".encode("cp1251")] = b"old\r\n"
        before[b"DBF/MaskC.bin"] = b"old table\r\n"
        before[b"DBF/CmBox0.bin"] = b"list\r\n"  # stays: Object.bin exists
        base = self.make_base(before)

        self.assertOutcome(cp.run(base), cp.EXIT_REFUSED, stdout=cp.REFUSAL_NOTICE)
        expected = converted_sample()
        expected[b"DBF/MaskC.dat"] = b"old table\r\n"
        expected[b"DBF/CmBox0.bin"] = b"list\r\n"
        self.assertTree(expected, base)
