"""Files beyond the sample: format corners, layout choice by exact name,
legacy names in other spellings, no template and no backup directory."""

import os

import base_builders
import console_program as cp
import reference_conversion as ref
from e2e_case import E2ECase


class EdgeCaseBaseTest(E2ECase):
    def test_every_file_ends_as_the_reference_says(self):
        before = base_builders.edge_cases()
        base = self.make_base(before)

        self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        self.assertTree(ref.expected_tree(before), base)

    def test_empty_data_directory_still_finishes_the_base(self):
        before = {b"DBF": None, b"BackUp": None, b"BackUp/old.bin": b"x",
                  b"Files": None, b"Files/MaskObj.dat": b"template\r\n"}
        base = self.make_base(before)

        self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        self.assertTree({b"DBF": None, b"DBF/Delen.bin": b"", b"DBF/MaskObj.dat": b"template\r\n",
                         b"Files": None, b"Files/MaskObj.dat": b"template\r\n"}, base)

    def test_template_is_taken_from_the_current_directory(self):
        before = base_builders.sample()
        base = self.make_base(before)
        elsewhere = os.path.join(self.work, "elsewhere")
        os.makedirs(os.path.join(elsewhere, "Files"))
        with open(os.path.join(elsewhere, "Files", "MaskObj.dat"), "wb") as f:
            f.write(b"other template\r\n")

        self.assertOutcome(cp.run(base, cwd=elsewhere), cp.EXIT_CONVERTED,
                           stdout=cp.CLOSING_NOTICE)
        expected = ref.expected_tree(before)
        expected[b"DBF/MaskObj.dat"] = b"other template\r\n"
        self.assertTree(expected, base)

    def test_a_template_the_user_may_not_read_is_left_out(self):
        # Another user's template, readable by root alone: the run by the
        # owner of the base converts it and says in one line what it left.
        before = base_builders.sample()
        base = self.make_base(before, owner=cp.ORDINARY_USER)
        template = os.path.join(base, "Files", "MaskObj.dat")
        os.chown(template, 0, 0)
        os.chmod(template, 0o600)

        self.assertOutcome(
            cp.run(base, user=cp.ORDINARY_USER), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE,
            stderr="Шаблон Files/MaskObj.dat не скопирован в DBF/MaskObj.dat: "
                   "File access denied.\n")
        self.assertTree(ref.expected_tree(before, template=None), base)
