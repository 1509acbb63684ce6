"""The console program's options: help, version, unknown options, the dry
run that changes nothing and foretells the real run, and the progress and
summary that only a terminal sees."""

import os
import pty
import random
import re
import select
import shutil
import subprocess
import time

import base_builders
import console_program as cp
import reference_conversion as ref
import tree_snapshot
from e2e_case import E2ECase

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
EXIT_USAGE = 64


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(\S+\s+VERSION\s+([0-9.]+)", f.read())[1]


def run(base, *options, stderr=subprocess.PIPE, timeout=300):
    process = subprocess.run([os.path.join(base, cp.PROGRAM_NAME), *options], cwd=base,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr,
                             timeout=timeout)
    return cp.Outcome(process.returncode, process.stdout.decode("utf-8", "backslashreplace"),
                      (process.stderr or b"").decode("utf-8", "backslashreplace"))


def run_on_terminal(base, *options, timeout=300):
    """Runs the program with standard error on a terminal; returns the
    outcome with what the terminal received."""
    master, slave = pty.openpty()
    try:
        process = subprocess.Popen([os.path.join(base, cp.PROGRAM_NAME), *options], cwd=base,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=slave)
    finally:
        os.close(slave)
    terminal = b""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.5)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the program has ended and closed the terminal
                    break
                if not chunk:
                    break
                terminal += chunk
            elif process.poll() is not None:
                break
        out = process.stdout.read()
        process.wait(timeout=max(1, deadline - time.monotonic()))
    finally:
        os.close(master)
        if process.poll() is None:
            process.kill()
    return cp.Outcome(process.returncode, out.decode("utf-8", "backslashreplace"),
                      terminal.decode("utf-8", "backslashreplace"))


def sample_tree():
    return base_builders.without_legacy_names(base_builders.sample())


def converted_sample():
    return ref.expected_tree(base_builders.sample())


def make_fifo(path):
    os.mkfifo(path)


def make_device_link(path):
    os.symlink("/dev/zero", path)


def make_sparse(path):
    with open(path, "wb") as f:
        f.truncate(5 << 30)


def read_only(path):
    os.chmod(path, 0o444)


def with_entry(tree, path, value):
    tree = dict(tree)
    tree[path] = value
    return tree


def without_data_directory():
    return {p: v for p, v in base_builders.sample().items() if not p.startswith(b"DBF")}


def with_leftovers():
    """What a run stopped while staging leaves: staged and temporary files."""
    tree = sample_tree()
    tree[b"DBF/o2t-0.o2t-new"] = b"half a table"
    tree[b"DBF/Etalon.dat.o2t~"] = b"half a copy"
    return tree


# (name, base tree, change made on disk after writing it)
BASES = [
    ("sample", base_builders.sample, None),
    ("edge cases", base_builders.edge_cases, None),
    ("empty data directory", lambda: {b"DBF": None, b"BackUp": None, b"BackUp/old.bin": b"x",
                                      b"Files": None, b"Files/MaskObj.dat": b"template\r\n"},
     None),
    ("leftovers of a stopped run", with_leftovers, None),
    ("converted", converted_sample, None),
    ("marker in other letter case",
     lambda: {(b"DBF/DELEN.BIN" if p == b"DBF/Delen.bin" else p): v
              for p, v in converted_sample().items()}, None),
    ("legacy names beside the marker",
     lambda: with_entry(converted_sample(), b"DBF/MaskC.bin", b"old table\r\n"), None),
    ("no data directory", without_data_directory, None),
    ("read-only table", sample_tree, ("DBF/MaskHistory.dat", read_only)),
    ("directory named like a table",
     lambda: with_entry(with_entry(sample_tree(), b"DBF/Archive.dat", None),
                        b"DBF/Archive.dat/Mask.dat", b"kept\r\n"), None),
    ("FIFO", sample_tree, ("DBF/pipe.dat", make_fifo)),
    ("link to a device", sample_tree, ("DBF/z.dat", make_device_link)),
    ("table too large", sample_tree, ("DBF/huge.dat", make_sparse)),
    ("no template", lambda: {p: v for p, v in base_builders.sample().items()
                             if not p.startswith(b"Files")}, None),
    ("a directory where the template is",
     lambda: with_entry({p: v for p, v in base_builders.sample().items()
                         if p != b"Files/MaskObj.dat"}, b"Files/MaskObj.dat", None), None),
]

# Bases on which a start stops before it reads any table: the dry run says so
# first and promises nothing that would come after.
STOPS_BEFORE_THE_TABLES = {"no data directory", "no template",
                           "a directory where the template is"}


class OptionsTest(E2ECase):
    def test_help_version_and_unknown_options_touch_nothing(self):
        base = self.make_base(base_builders.sample())
        before = tree_snapshot.state(base)
        cases = [
            (["--help"], 0, "--dry-run", ""),
            (["-h"], 0, "--quiet", ""),
            (["--version"], 0, "orvesk2talvero %s\n" % project_version(), ""),
            (["--frobnicate"], EXIT_USAGE, None, "--frobnicate"),
            (["--dry-run", "-x"], EXIT_USAGE, None, "-x"),
            (["DBF"], EXIT_USAGE, None, "DBF"),
            (["--help", "--bogus"], EXIT_USAGE, None, "--bogus"),
        ]
        for options, code, stdout, stderr in cases:
            with self.subTest(options=options):
                outcome = run(base, *options)
                self.assertEqual(outcome.code, code, outcome)
                if code == 0:
                    self.assertIn(stdout, outcome.stdout)
                    self.assertEqual(outcome.stderr, "")
                else:
                    self.assertEqual(outcome.stdout, "")
                    self.assertIn('"%s"' % stderr, outcome.stderr)
                    self.assertIn("--help", outcome.stderr)
                self.assertEqual(tree_snapshot.state(base), before)

    def test_quiet_silences_the_notices_but_not_errors(self):
        base = self.make_base(base_builders.sample())
        self.assertOutcome(run(base, "--quiet"), cp.EXIT_CONVERTED)
        self.assertTree(ref.expected_tree(base_builders.sample()), base)
        self.assertOutcome(run(base, "-q"), cp.EXIT_REFUSED)

        failing = self.make_base(sample_tree(), name="failing")
        os.chmod(os.path.join(failing, "DBF", "Etalon.dat"), 0o444)
        self.assertOutcome(run(failing, "--quiet"), cp.EXIT_ERROR,
                           stderr="File access denied.\nDBF/Etalon.dat: замена таблицы\n" +
                           cp.CAUSE_READ_ONLY)


class DryRunTest(E2ECase):
    def build(self, name, tree, change):
        base = self.make_base(tree(), name=name.replace(" ", "-"))
        if change is not None:
            path, make = change
            make(os.path.join(base, path))
        return base

    def test_changes_nothing_and_foretells_the_real_run(self):
        for name, tree, change in BASES:
            with self.subTest(base=name):
                base = self.build(name, tree, change)
                before = tree_snapshot.state(base)
                dry = run(base, "--dry-run", timeout=120)
                self.assertEqual(tree_snapshot.state(base), before, "the dry run changed the base")
                # The same report again, but for the free space, which other
                # programs change.
                again = run(base, "-n", timeout=120)
                free = lambda text: re.sub(r"свободно [\d ]+ байт", "свободно N байт", text)
                self.assertEqual(free(str(again)), free(str(dry)),
                                 "a second dry run says something else")

                real = run(base, timeout=120)
                # The run alone adds its account of what it dropped.
                self.assertEqual((dry.code, dry.stderr), (real.code, cp.without_account(real.stderr)),
                                 "dry run: %s\nreal run: %s" % (dry, real))
                verdict = {0: "база будет конвертирована", 1: "конвертация остановится с ошибкой",
                           2: "база уже конвертирована"}[real.code]
                self.assertIn("Итог: " + verdict, dry.stdout)
                self.assertIn("(код выхода %d)" % real.code, dry.stdout)
                if name in STOPS_BEFORE_THE_TABLES:
                    self.assertTrue(dry.stdout.startswith(
                        "Пробный запуск: конвертация остановится, не прочитав таблиц"), dry.stdout)
                    for promise in ("база прочитана", "Таблицы:", "Метка:", "Шаблон "):
                        self.assertNotIn(promise, dry.stdout)
                if real.code == cp.EXIT_REFUSED and "переименовать" in dry.stdout:
                    # The legacy names are handled at every start, refused or not.
                    self.assertIn("устаревшие\nфайлы выше переименует и удалит", dry.stdout)
                    self.assertNotIn("конвертер её не тронет", dry.stdout)

    def test_reports_what_the_run_would_do(self):
        before = base_builders.sample()
        base = self.make_base(before)
        outcome = run(base, "--dry-run")
        self.assertEqual((outcome.code, outcome.stderr), (cp.EXIT_CONVERTED, ""), outcome)
        lines = outcome.stdout.splitlines()
        self.assertIn("  переименовать Mask.bin -> Mask.dat", lines)
        self.assertIn("  переименовать CmBox0.bin -> Object.bin", lines)
        self.assertIn("  удалить ОБЪЕКТЫ.dat", lines)
        self.assertIn("Таблицы: 6", lines)
        # Every table with its layout, columns, rows and the sizes before and
        # after, as the real run leaves them.
        expected = ref.expected_tree(before)
        tables = {m[1]: m for m in (re.fullmatch(
            r"  (\S+): раскладка (\S+), столбцов (\d+) -> (\d+), строк ([\d ]+), "
            r"байт ([\d ]+) -> ([\d ]+)", line) for line in lines) if m}
        self.assertEqual(set(tables), {"Mask.dat", "MaskGraph.dat", "MaskHistory.dat",
                                       "MaskObj.dat", "History.dat", "Etalon.dat"})
        self.assertEqual(tables["MaskGraph.dat"][2], "MaskGraph")
        self.assertEqual(tables["History.dat"][2], "MaskHistory")
        self.assertEqual(tables["Etalon.dat"][2], "общая")
        for name in ("Mask.dat", "MaskGraph.dat", "MaskHistory.dat", "History.dat", "Etalon.dat"):
            written = int(tables[name][7].replace(" ", ""))
            self.assertEqual(written, len(expected[b"DBF/" + name.encode()]), name)
            rows = expected[b"DBF/" + name.encode()].count(b"\r\n")
            self.assertEqual(int(tables[name][5].replace(" ", "")), rows, name)
        self.assertRegex(outcome.stdout, r"Место: нужно [\d ]+ байт, свободно [\d ]+ байт\.")
        self.assertIn("BackUp: будет удалён.", outcome.stdout)
        self.assertIn("Delen.bin", outcome.stdout)
        self.assertIn("Шаблон Files/MaskObj.dat (%d байт)" % len(before[b"Files/MaskObj.dat"]),
                      outcome.stdout)

    def test_lists_every_problem_and_stops_on_the_first(self):
        tree = with_entry(sample_tree(), b"DBF/Archive.dat", None)
        base = self.make_base(tree)
        os.chmod(os.path.join(base, "DBF", "Etalon.dat"), 0o444)
        os.mkfifo(os.path.join(base, "DBF", "pipe.dat"))
        before = tree_snapshot.state(base)

        dry = run(base, "--dry-run", timeout=120)
        self.assertEqual(tree_snapshot.state(base), before)
        self.assertEqual(dry.code, cp.EXIT_ERROR, dry)
        problems = dry.stdout.split("Конвертация остановится до изменения таблиц:\n")[1]
        for line in ("  Archive.dat: File access denied. (код 5) - чтение таблицы (это не файл на диске)",
                     "  pipe.dat: File access denied. (код 5) - чтение таблицы (это не файл на диске)",
                     "  Etalon.dat: File access denied. (код 5) - замена таблицы"):
            self.assertIn(line + "\n", problems)
        real = run(base, timeout=120)
        self.assertEqual((dry.code, dry.stderr), (real.code, real.stderr))


    def test_too_little_room_is_foretold_with_the_figures(self):
        rng = random.Random(112)
        tree = sample_tree()
        pool = base_builders.random_lines(rng, 500, 14)
        for i in range(3):
            tree[b"DBF/Big%d.dat" % i] = base_builders.random_table(rng, 4000, 14, pool)
        base = self.make_base({p: v for p, v in tree.items() if not p.startswith(b"DBF")})
        dbf = os.path.join(base, "DBF")
        os.makedirs(dbf)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (64 << 20),
                                  "o2t-e2e", dbf], capture_output=True)
        if os.geteuid() != 0 or mounted.returncode != 0:
            self.skipTest("mounting a tmpfs is not permitted here")
        self.addCleanup(subprocess.run, ["umount", "-l", dbf])
        tree_snapshot.write(base, {p: v for p, v in tree.items() if p.startswith(b"DBF/")})
        usage = os.statvfs(dbf)
        used = (usage.f_blocks - usage.f_bfree) * usage.f_frsize
        table_bytes = sum(len(v) for p, v in tree.items() if p.startswith(b"DBF/"))
        subprocess.run(["mount", "-o", "remount,size=%d" % (used + table_bytes // 2), dbf],
                       check=True)
        before = tree_snapshot.state(base)

        dry = run(base, "--dry-run")
        self.assertEqual(tree_snapshot.state(base), before)
        real = run(base)
        self.assertEqual((dry.code, dry.stderr), (real.code, real.stderr))
        self.assertEqual(real.stderr.splitlines()[0], "I/O error 112.")
        self.assertRegex(dry.stdout, r"  база: I/O error 112\. \(код 112\): нужно [\d ]+ байт")


class TerminalTest(E2ECase):
    def test_progress_and_summary_only_on_a_terminal(self):
        base = self.make_base(base_builders.sample())
        outcome = run_on_terminal(base)
        self.assertEqual((outcome.code, outcome.stdout), (cp.EXIT_CONVERTED, cp.CLOSING_NOTICE),
                         outcome)
        self.assertRegex(outcome.stderr, r"\rТаблица \d из 6, ")
        # The account of what was dropped, then the summary as the last line.
        last = outcome.stderr.replace("\r\n", "\n").split("\r")[-1].strip(" \n")
        self.assertTrue(last.startswith(cp.ACCOUNT_HEADER), last)
        self.assertRegex(last.splitlines()[-1],
                         r"^Конвертировано таблиц: 6, строк: \d+, [\d,]+ КБ, за \d+,\d с\.$")
        self.assertTree(ref.expected_tree(base_builders.sample()), base)

        # Refused: no summary; quiet: nothing at all.
        refused = run_on_terminal(base)
        self.assertEqual((refused.code, refused.stdout, refused.stderr),
                         (cp.EXIT_REFUSED, cp.REFUSAL_NOTICE, ""))
        quiet = self.make_base(base_builders.sample(), name="quiet")
        self.assertEqual(run_on_terminal(quiet, "--quiet"), cp.Outcome(cp.EXIT_CONVERTED, "", ""))


def run_from(cwd, program, *options, timeout=300):
    """Runs `program` with `cwd` as the current directory."""
    process = subprocess.run([program, *options], cwd=cwd, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return cp.Outcome(process.returncode, process.stdout.decode("utf-8", "backslashreplace"),
                      process.stderr.decode("utf-8", "backslashreplace"))


class BaseOptionTest(E2ECase):
    """--base DIR: the base lies elsewhere than the program; the template
    stays that of the current directory."""

    def setUp(self):
        super().setUp()
        self.program = os.path.join(self.work, "bin", cp.PROGRAM_NAME)
        os.makedirs(os.path.dirname(self.program))
        shutil.copy2(cp.program_path(), self.program)

    def test_converts_the_base_in_the_directory_given(self):
        # (directory of the base under the work directory, current directory
        # relative to the work directory, argument)
        cases = [
            ("plain", "plain", None),  # absolute
            ("relative", ".", "relative"),
            ("with spaces/base one", "with spaces", "base one/"),
            ("Базы/Склад №2", "Базы", "./Склад №2"),
            ("up/base", "elsewhere", "../up/base"),
        ]
        for directory, cwd, argument in cases:
            with self.subTest(directory=directory):
                base = self.make_base(base_builders.sample(), name=directory)
                cwd = os.path.join(self.work, cwd)
                os.makedirs(cwd, exist_ok=True)
                argument = argument or base
                before = tree_snapshot.state(base)
                template_here = os.path.realpath(cwd) == os.path.realpath(base)
                options = ["--base", argument]
                template = "Files/MaskObj.dat"
                if not template_here:
                    # The current directory holds no template: the start
                    # stops before any table changes, naming where it looked.
                    shown = os.path.realpath(cwd)
                    report = ("File not found.\n%s/Files/MaskObj.dat: чтение шаблона (текущий "
                              "каталог %s/)\n" % (shown, shown) + cp.CAUSE_NO_TEMPLATE)
                    dry = run_from(cwd, self.program, *options, "--dry-run")
                    self.assertEqual((dry.code, dry.stderr), (cp.EXIT_ERROR, report), dry)
                    self.assertEqual(tree_snapshot.state(base), before)
                    self.assertOutcome(run_from(cwd, self.program, *options), cp.EXIT_ERROR,
                                       stderr=report)
                    self.assertTree(ref.after_legacy_names(base_builders.sample()), base)
                    # --template names it, relative to the current directory.
                    template = os.path.relpath(os.path.join(base, "Files", "MaskObj.dat"), cwd)
                    options.append("--template=" + template)
                    before = tree_snapshot.state(base)

                dry = run_from(cwd, self.program, *options, "--dry-run")
                self.assertEqual((dry.code, dry.stderr), (cp.EXIT_CONVERTED, ""), dry)
                self.assertEqual(tree_snapshot.state(base), before)
                self.assertIn("Шаблон %s (%d байт) заменит"
                              % (template, len(base_builders.sample()[b"Files/MaskObj.dat"])),
                              dry.stdout)

                self.assertOutcome(run_from(cwd, self.program, *options),
                                   cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
                self.assertTree(ref.expected_tree(base_builders.sample()), base)
                self.assertOutcome(run_from(cwd, self.program, "--base=" + argument),
                                   cp.EXIT_REFUSED, stdout=cp.REFUSAL_NOTICE)
        self.assertFalse(os.path.exists(os.path.join(self.work, "bin", "DBF")))

    def test_wrong_directory_touches_nothing(self):
        base = self.make_base(base_builders.sample())
        before = tree_snapshot.state(self.work)
        cases = [
            (["--base"], EXIT_USAGE, "после --base нужен каталог базы"),
            (["--dry-run", "--base"], EXIT_USAGE, "после --base нужен каталог базы"),
            (["--base", base, "--base", base], EXIT_USAGE, "дважды"),
            (["--base", os.path.join(self.work, "missing")], cp.EXIT_ERROR, "не найден"),
            (["--base", os.path.join(self.work, "missing"), "-n"], cp.EXIT_ERROR, "не найден"),
            (["--base", os.path.join(base, "Files", "MaskObj.dat")], cp.EXIT_ERROR, "не каталог"),
            (["--base", base, "--template"], EXIT_USAGE, "после --template нужен файл шаблона"),
            (["--template=a", "--template", "b"], EXIT_USAGE, "параметр --template указан дважды"),
        ]
        for options, code, message in cases:
            with self.subTest(options=options):
                outcome = run_from(self.work, self.program, *options)
                self.assertEqual(outcome.code, code, outcome)
                self.assertEqual(outcome.stdout, "")
                self.assertIn(message, outcome.stderr)
                self.assertEqual(tree_snapshot.state(self.work), before)

    def test_error_names_the_file_relative_to_the_base(self):
        base = self.make_base(sample_tree(), name="Базы/Склад")
        os.chmod(os.path.join(base, "DBF", "Etalon.dat"), 0o444)
        before = tree_snapshot.state(base)
        for options in (["--dry-run"], []):
            with self.subTest(options=options):
                outcome = run_from(self.work, self.program, "--base", base, "--template",
                                   os.path.join(base, "Files", "MaskObj.dat"), *options)
                self.assertEqual(outcome.code, cp.EXIT_ERROR, outcome)
                self.assertEqual(outcome.stderr,
                                 "File access denied.\nDBF/Etalon.dat: замена таблицы\n" +
                                 cp.CAUSE_READ_ONLY)
                if options:
                    self.assertEqual(tree_snapshot.state(base), before)
                else:
                    self.assertTree(sample_tree(), base)
