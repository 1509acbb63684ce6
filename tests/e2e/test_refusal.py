"""A base that carries the marker is refused and left alone; only the
legacy names are handled first."""

from dataclasses import dataclass

import base_builders
import console_program as cp
import reference_conversion as ref
from e2e_case import E2ECase


@dataclass(frozen=True)
class RefusalCase:
    name: str  # also the name of the case's base directory
    before: dict  # the base, as a tree_snapshot picture
    after: dict  # what the refused run leaves


def converted_sample():
    return ref.expected_tree(base_builders.sample())


def refusal_cases():
    converted = converted_sample()

    marker_in_other_case = converted_sample()
    marker_in_other_case[b"DBF/DELEN.BIN"] = marker_in_other_case.pop(b"DBF/Delen.bin")

    with_legacy_names = converted_sample()
    with_legacy_names["DBF/ВНЕШНИЕ СВЯЗИ.dat".encode("cp1251")] = b"old\r\n"
    with_legacy_names[b"DBF/MaskC.bin"] = b"old table\r\n"
    with_legacy_names[b"DBF/CmBox0.bin"] = b"list\r\n"  # stays: Object.bin exists
    legacy_names_handled = converted_sample()
    legacy_names_handled[b"DBF/MaskC.dat"] = b"old table\r\n"
    legacy_names_handled[b"DBF/CmBox0.bin"] = b"list\r\n"

    return [
        RefusalCase("converted-base", converted, converted),
        RefusalCase("marker-in-other-letter-case", marker_in_other_case, marker_in_other_case),
        RefusalCase("legacy-names-before-the-refusal", with_legacy_names, legacy_names_handled),
    ]


class RefusalTest(E2ECase):
    def test_converted_base_is_refused(self):
        for case in refusal_cases():
            with self.subTest(case.name):
                base = self.make_base(case.before, case.name)
                self.assertOutcome(cp.run(base), cp.EXIT_REFUSED, stdout=cp.REFUSAL_NOTICE)
                self.assertTree(case.after, base)
