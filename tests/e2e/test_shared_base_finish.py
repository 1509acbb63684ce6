"""A shared base converted by root, whose directories another user (uid
65534) may write: what that user does once the commit has begun never
leaves the base unfinishable, the template it puts in place is bounded, the
names it gives never reach root's terminal as commands, and a staged file
that is not what was staged never takes a table's place.

The bases and the moments of the run are those of test_shared_base.py."""

import os
import resource
import shutil
import subprocess
import tempfile

import attacker
import console_program as cp
import reference_conversion as ref
import test_shared_base as shared
from attacker import Step
from e2e_case import E2ECase

TEMPLATE = b"template\r\n"
LEFTOVER = "x.o2t~"
# A tree deeper than the program may hold descriptors open for, one a level.
DEEP_LEVELS = 400
OPEN_FILES = 128


def remove_tree(path):
    """Also a tree deeper than Python's own removal goes."""
    subprocess.run(["rm", "-rf", "--one-file-system", path], check=False)


def read_only_leftover(paths):
    def plant():
        with open(paths.data(LEFTOVER), "wb") as f:
            f.write(b"theirs")
        os.chmod(paths.data(LEFTOVER), 0o444)
    plant.__name__ = "read-only %s" % LEFTOVER
    return plant


def immutable_backup_file(paths):
    def freeze():
        subprocess.run(["chattr", "+i", os.path.join(paths.base, "BackUp", "old", "copy.dat")],
                       check=True, capture_output=True)
    return freeze


def deep_tree(root, levels):
    """`levels` nested directories under `root`, made level by level (their
    path is longer than a path may be)."""
    os.mkdir(root)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(levels):
            os.mkdir("d", dir_fd=fd)
            inner = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
    finally:
        os.close(fd)


def move_into_backup(paths, name):
    def move():
        os.rename(os.path.join(paths.loot, name), os.path.join(paths.base, "BackUp", name))
    move.__name__ = "move %s into BackUp" % name
    return move


def first_rename_of_the_commit(paths):
    """The open of a staged file once the journal is written: the first
    table being put in place."""
    journal = os.fsencode(paths.data(shared.JOURNAL))
    dbf = os.fsencode(paths.dbf) + b"/"
    seen = {"journal": False}

    def when(path):
        seen["journal"] = seen["journal"] or path.startswith(journal)
        return seen["journal"] and path.startswith(dbf + b"o2t-") and path.endswith(b".o2t-new")
    return when


def kill_and_lose_the_staged_bytes(paths):
    """Kills the run (as a power cut stops it), its staged files left empty
    under the journal, as a flush that never reached the disk leaves them."""
    program = os.path.realpath(os.path.join(paths.base, cp.PROGRAM_NAME))

    def cut():
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                exe = os.readlink("/proc/%s/exe" % pid)
            except OSError:
                continue
            if exe == program:
                os.kill(int(pid), 9)
        for name in os.listdir(paths.dbf):
            if name.endswith(".o2t-new"):
                os.truncate(paths.data(name), 0)
    return cut


class SharedBaseFinishTest(E2ECase):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("needs root: the run is root's, the attacks another user's")

    def base(self):
        parent = tempfile.mkdtemp(prefix="o2t-shared-")
        self.addCleanup(remove_tree, parent)
        os.chmod(parent, 0o755)
        paths = shared.build(parent)
        self.tables = {name: open(paths.data(name), "rb").read()
                       for name in ("Mask.dat", "Obj.dat")}
        return paths

    def run_program(self, paths, steps):
        return attacker.run_with_steps([os.path.join(paths.base, cp.PROGRAM_NAME)], paths.base,
                                       [paths.dbf], steps)

    def assertFinished(self, paths, result):
        """Converted, marked, the template in place, no journal left: the
        next start refuses the base as converted."""
        self.assertEqual(result.code, cp.EXIT_CONVERTED, str(result))
        self.assertTrue(all(result.steps_done), str(result))
        for name, data in self.tables.items():
            with open(paths.data(name), "rb") as f:
                self.assertEqual(f.read(), ref.convert_table(name.encode(), data), name)
        self.assertTrue(os.path.isfile(paths.data("Delen.bin")), "no marker")
        with open(paths.data("MaskObj.dat"), "rb") as f:
            self.assertEqual(f.read(), TEMPLATE)
        self.assertFalse(os.path.lexists(paths.data(shared.JOURNAL)), "journal kept")
        again = cp.run(paths.base)
        self.assertEqual(again.code, cp.EXIT_REFUSED, str(again))

    def test_a_leftover_that_cannot_be_removed_is_a_warning_of_a_finished_base(self):
        paths = self.base()
        result = self.run_program(paths, [Step(shared.journal_written(paths),
                                               read_only_leftover(paths))])
        self.assertFinished(paths, result)
        self.assertIn("Предупреждение: DBF/%s: удаление остатка прерванного запуска - "
                      "File access denied. База конвертирована; удалите это вручную.\n"
                      % LEFTOVER, result.stderr)
        self.assertTrue(os.path.lexists(paths.data(LEFTOVER)))

    def test_a_backup_that_cannot_be_removed_is_a_warning_of_a_finished_base(self):
        # A file the file system keeps (immutable, even for root), and a
        # tree deeper than the descriptors a process may hold.
        cases = [
            ("immutable file", lambda paths: Step(shared.journal_written(paths),
                                                  immutable_backup_file(paths), user=None),
             True),
            ("deep tree", lambda paths: Step(shared.journal_written(paths),
                                             move_into_backup(paths, "deep")), False),
        ]
        for name, step, must_stay in cases:
            with self.subTest(name):
                paths = self.base()
                attacker.as_other(deep_tree, os.path.join(paths.loot, "deep"), DEEP_LEVELS)
                frozen = os.path.join(paths.base, "BackUp", "old", "copy.dat")
                self.addCleanup(subprocess.run, ["chattr", "-i", frozen], capture_output=True)
                limits = resource.getrlimit(resource.RLIMIT_NOFILE)
                resource.setrlimit(resource.RLIMIT_NOFILE, (OPEN_FILES, limits[1]))
                try:
                    result = self.run_program(paths, [step(paths)])
                finally:
                    resource.setrlimit(resource.RLIMIT_NOFILE, limits)
                if must_stay and not result.steps_done[0]:
                    self.skipTest("chattr +i is not supported here")
                # A walk that holds no descriptor a level removes the tree.
                backup = os.path.join(paths.base, "BackUp")
                if must_stay or os.path.isdir(backup):
                    self.assertRegex(result.stderr, r"(^|\n)Предупреждение: BackUp(/[^:\n]*)?: "
                                     r"удаление каталога - [^\n]* База конвертирована; удалите "
                                     r"это вручную\.\n", str(result))
                self.assertFinished(paths, result)

    def test_a_sparse_template_is_refused_before_anything_changes(self):
        paths = self.base()
        template = os.path.join(paths.base, "Files", "MaskObj.dat")

        def sparse():
            os.unlink(template)
            with open(template, "wb") as f:
                f.truncate(1 << 30)
        attacker.as_other(sparse)
        # Its gigabyte of zeros is left unread.
        before = shared.picture(paths.base, skip=(b"Files/MaskObj.dat",))
        result = self.run_program(paths, [])
        self.assertEqual(result.code, cp.EXIT_ERROR, str(result))
        self.assertEqual(result.stderr.splitlines()[:2], [
            "File access denied.",
            "%s: чтение шаблона (разреженный файл: его копия заняла бы 1073741824 байт на диске)"
            " (текущий каталог %s/)" % (template, paths.base)], str(result))
        self.assertEqual(shared.picture(paths.base, skip=(b"Files/MaskObj.dat",)), before,
                         "the refused start changed the base")

    def test_names_shown_filter_every_control_character(self):
        # The C1 control CSI (UTF-8 C2 9B) and DEL, in a table that stops
        # the run and is named in its report.
        paths = self.base()
        attacker.as_other(shared.fifo(os.path.join(os.fsencode(paths.dbf), b"\xc2\x9b2J\x7f.dat")))
        result = self.run_program(paths, [])
        self.assertEqual(result.code, cp.EXIT_ERROR, str(result))
        self.assertEqual(result.stderr.splitlines()[1],
                         "DBF/?2J?.dat: чтение таблицы (это не файл на диске)", str(result))
        for control in ("\x9b", "\x7f"):
            self.assertNotIn(control, result.stdout + result.stderr)

    def test_a_row_too_wide_to_hold_names_its_table(self):
        # About two million cells, beyond the last column a table holds.
        paths = self.base()
        shared.other_users_table(paths, "wide.dat", b"\t" * 2000000 + b"\r\n")
        before = shared.picture(paths.base)
        result = self.run_program(paths, [])
        self.assertEqual((result.code, result.stderr.splitlines()[:2]),
                         (cp.EXIT_ERROR, ["I/O error 8.", "DBF/wide.dat: чтение таблицы"]),
                         str(result))
        self.assertEqual(shared.picture(paths.base), before, "the stopped run changed the base")

    def test_bases_named_on_the_command_line_filter_every_control_character(self):
        # As a shell's pattern over the shared directory gives them.
        parent = tempfile.mkdtemp(prefix="o2t-shared-")
        self.addCleanup(remove_tree, parent)
        base = os.path.join(os.fsencode(parent), b"b\x1b[2J\xc2\x9b\x7f")
        os.makedirs(os.path.join(base, b"DBF"))
        process = subprocess.run([cp.program_path(), "--base", base, "--base", base],
                                 cwd=parent, stdin=subprocess.DEVNULL, capture_output=True)
        self.assertNotEqual(process.returncode, cp.EXIT_CONVERTED)
        shown = (process.stdout + process.stderr).decode("utf-8", "backslashreplace")
        self.assertIn("b?[2J??", shown)
        for control in ("\x1b", "\x9b", "\x7f"):
            self.assertNotIn(control, shown)

    def test_a_staged_file_that_is_not_what_was_staged_never_takes_a_tables_place(self):
        paths = self.base()
        killed = self.run_program(paths, [Step(first_rename_of_the_commit(paths),
                                               kill_and_lose_the_staged_bytes(paths), user=None)])
        self.assertEqual(killed.code, -9, str(killed))
        self.assertTrue(os.path.exists(paths.data(shared.JOURNAL)))
        result = cp.run(paths.base)
        self.assertEqual(result.code, cp.EXIT_ERROR, str(result))
        lines = result.stderr.splitlines()
        self.assertEqual(lines[0], "I/O error 31.", str(result))
        self.assertRegex(lines[1], r"^DBF/o2t-[0-9]+\.o2t-new: чтение подготовленной таблицы "
                         r"прерванного запуска: она не та, что записана в журнал для "
                         r"DBF/(Mask|Obj)\.dat; таблица оставлена как есть$")
        for name, data in self.tables.items():
            with open(paths.data(name), "rb") as f:
                self.assertIn(f.read(), (data, ref.convert_table(name.encode(), data)), name)
        self.assertFalse(os.path.lexists(paths.data("Delen.bin")), "base marked converted")


if __name__ == "__main__":
    import unittest
    unittest.main()
