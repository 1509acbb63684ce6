"""Files beyond the sample: format corners, layout choice by exact name,
legacy names in other spellings, no backup directory; and the template, without
which nothing is converted."""

import os
import shutil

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

    def test_of_several_spellings_of_a_legacy_name_one_is_moved(self):
        # The exact spelling when there is one, else the least of the
        # others in byte order, whatever the order of the listing.
        cases = [
            ("exact", [b"MASK.BIN", b"mask.bin", b"Mask.bin"], b"Mask.bin"),
            ("least", [b"mask.bin", b"mask.BIN", b"MASK.bin"], b"MASK.bin"),
        ]
        for name, spellings, moved in cases:
            with self.subTest(name):
                template = b"template\r\n"
                before = {b"DBF": None, b"Files": None, b"Files/MaskObj.dat": template}
                for i, spelling in enumerate(spellings):
                    before[b"DBF/" + spelling] = b"A%d\tB\tC\r\nx\ty\tz\r\n" % i
                base = self.make_base(before, name)

                self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
                expected = dict(before)
                expected[b"DBF/Mask.dat"] = ref.convert_table(b"Mask.dat",
                                                              expected.pop(b"DBF/" + moved))
                expected[b"DBF/Delen.bin"] = b""
                expected[b"DBF/MaskObj.dat"] = template
                self.assertTree(expected, base)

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

    def test_a_template_the_user_may_not_read_stops_the_start(self):
        # Another user's template, readable by root alone: the run by the
        # owner of the base stops before any table changes.
        before = base_builders.sample()
        base = self.make_base(before, owner=cp.ORDINARY_USER)
        template = os.path.join(base, "Files", "MaskObj.dat")
        os.chown(template, 0, 0)
        os.chmod(template, 0o600)

        self.assertOutcome(
            cp.run(base, user=cp.ORDINARY_USER), cp.EXIT_ERROR,
            stderr="File access denied.\n%s/Files/MaskObj.dat: чтение шаблона (текущий каталог "
                   "%s/)\n" % (os.path.realpath(base), os.path.realpath(base)) + cp.CAUSE_ACCESS)
        self.assertTree(ref.after_legacy_names(before), base)

    def test_no_template_stops_before_any_table_changes(self):
        # Without it "MaskObj.dat" would keep the old rows for good, the
        # marker refusing every later start.
        def no_file(base):
            os.remove(os.path.join(base, "Files", "MaskObj.dat"))

        def no_directory(base):
            shutil.rmtree(os.path.join(base, "Files"))

        def directory_in_its_place(base):
            no_file(base)
            os.mkdir(os.path.join(base, "Files", "MaskObj.dat"))

        cases = [
            ("no-template", no_file, False, "File not found.", cp.CAUSE_NO_TEMPLATE),
            ("no-files-directory", no_directory, False, "File not found.", cp.CAUSE_NO_TEMPLATE),
            ("started-elsewhere", lambda base: None, True, "File not found.",
             cp.CAUSE_NO_TEMPLATE),
            ("directory-in-its-place", directory_in_its_place, False, "File access denied.",
             cp.CAUSE_NOT_A_FILE),
        ]
        for name, change, elsewhere, message, cause in cases:
            with self.subTest(name):
                tree = base_builders.sample()
                base = self.make_base(tree, name)
                change(base)
                before = self.picture(base)
                cwd = os.path.join(self.work, name + "-cwd") if elsewhere else base
                os.makedirs(cwd, exist_ok=True)
                shown = os.path.realpath(cwd)
                self.assertOutcome(
                    cp.run(base, cwd=cwd), cp.EXIT_ERROR,
                    stderr="%s\n%s/Files/MaskObj.dat: чтение шаблона (текущий каталог %s/)\n"
                           % (message, shown, shown) + cause)
                self.assertTree(ref.after_legacy_names(before), base, "tree after the stop")
                # The template back, the next start converts the base.
                template = os.path.join(base, "Files", "MaskObj.dat")
                if os.path.isdir(template):
                    os.rmdir(template)
                os.makedirs(os.path.dirname(template), exist_ok=True)
                with open(template, "wb") as f:
                    f.write(tree[b"Files/MaskObj.dat"])
                self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
                self.assertTree(ref.expected_tree(tree), base)
