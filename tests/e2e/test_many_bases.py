"""Many bases in one command: each converted exactly as a start of it alone
converts it, a base that fails or is busy stopping no other, one summary
and one exit code; bases that would clash refused before anything changes."""

import fcntl
import os
import random
import shutil
import signal
import subprocess
import time

import base_builders
import console_program as cp
import reference_conversion as ref
import tree_snapshot
from e2e_case import E2ECase

EXIT_USAGE = 64
TEMPLATE = b"one template for all\r\n"
DEFAULT_SEED = 20261219


def small_base(rng, tables=8, rows=60):
    """A base of a few random tables, a backup and the legacy names."""
    pool = base_builders.random_lines(rng, 80, 14)
    tree = {b"DBF": None, b"BackUp": None, b"BackUp/old": None, b"Files": None,
            b"Files/MaskObj.dat": TEMPLATE, b"BackUp/old/copy.dat": b"old\r\n",
            b"DBF/Mask.bin": base_builders.random_table(rng, 20, 14, pool),
            b"DBF/MaskObj.bin": base_builders.random_table(rng, 3, 14, pool)}
    for i in range(tables):
        tree[b"DBF/T%02d.dat" % i] = base_builders.random_table(rng, rng.randint(rows // 2, rows),
                                                                14, pool)
    return tree


def run_many(cwd, bases, *options, timeout=600):
    """The program (not installed in any base) over `bases`, from `cwd`."""
    arguments = [cp.program_path()]
    for base in bases:
        arguments += ["--base", base]
    process = subprocess.run(arguments + list(options), cwd=cwd, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return cp.Outcome(process.returncode, process.stdout.decode("utf-8", "backslashreplace"),
                      process.stderr.decode("utf-8", "backslashreplace"))


def summary_lines(stderr):
    """The lines of the closing summary, one per base: base -> what it says."""
    lines = stderr.splitlines()
    heads = [i for i, line in enumerate(lines) if line.startswith("Итог")]
    assert heads, stderr
    return dict(line[2:].split(": ", 1) for line in lines[heads[-1] + 1:])


class ManyBasesTest(E2ECase):
    def setUp(self):
        super().setUp()
        self.template = os.path.join(self.work, "MaskObj.dat")
        with open(self.template, "wb") as f:
            f.write(TEMPLATE)

    def single_run_of(self, tree, name):
        """What a start of the base alone leaves, and its outcome."""
        base = self.make_base(tree, name)
        outcome = cp.run_with(base, "--template", self.template)
        return self.picture(base), outcome

    def assertLinesWhole(self, text, bases, single):
        """Every line of `text` is a line of a single run's stream, after the
        path of its base."""
        for line in text.splitlines(keepends=True):
            prefix = next((b for b in bases if line.startswith(b + ": ")), None)
            self.assertIsNotNone(prefix, line)
            self.assertIn(line[len(prefix) + 2:], single, line)

    def test_a_failing_base_stops_no_other(self):
        tree = base_builders.sample()
        bases = [self.make_base(tree, name) for name in ("first", "failing", "third")]
        self.template = os.path.join(bases[0], "Files", "MaskObj.dat")
        os.chmod(os.path.join(bases[1], "DBF", "Etalon.dat"), 0o444)
        alone, alone_outcome = {}, {}
        for name, base in zip(("first", "failing", "third"), bases):
            copy = os.path.join(self.work, "alone-" + name)
            shutil.copytree(base, copy, symlinks=True)
            alone_outcome[name] = cp.run_with(copy, "--template", self.template)
            alone[name] = self.picture(copy)
        self.assertEqual(alone_outcome["failing"].code, cp.EXIT_ERROR)
        before = [self.picture(base) for base in bases]

        # The dry run foretells the run's code and changes nothing.
        dry = run_many(self.work, bases, "--dry-run", "--template", self.template)
        self.assertEqual(dry.code, cp.EXIT_ERROR, dry)
        self.assertEqual([self.picture(base) for base in bases], before)
        self.assertIn("остановится: код 5", summary_lines(dry.stderr)[bases[1]])

        outcome = run_many(self.work, bases, "--template", self.template)
        self.assertEqual(outcome.code, cp.EXIT_ERROR, outcome)
        for name, base in zip(("first", "failing", "third"), bases):
            self.assertTree(alone[name], base, name)
        self.assertEqual(summary_lines(outcome.stderr), {
            bases[0]: "конвертирована",
            bases[1]: "остановлена: код 5 (File access denied.), DBF/Etalon.dat: замена таблицы",
            bases[2]: "конвертирована"})
        self.assertLinesWhole(outcome.stdout, bases, cp.CLOSING_NOTICE.splitlines(keepends=True))
        # The failing base's error report, as a start of it alone gives it.
        report = [line[len(bases[1]) + 2:] for line in outcome.stderr.splitlines(keepends=True)
                  if line.startswith(bases[1] + ": ")]
        self.assertEqual("".join(report), alone_outcome["failing"].stderr)

        # Once the table may be written, the next command finishes it; the
        # others count as converted.
        os.chmod(os.path.join(bases[1], "DBF", "Etalon.dat"), 0o644)
        again = run_many(self.work, bases, "--template", self.template, "--quiet")
        self.assertEqual((again.code, again.stderr), (cp.EXIT_CONVERTED, ""), again)
        expected = ref.expected_tree(tree)
        for base in bases:
            self.assertTree(expected, base)

    def test_twenty_bases_four_at_once_equal_single_runs(self):
        rng = random.Random(int(os.environ.get("O2T_E2E_SEED", DEFAULT_SEED)))
        trees = [small_base(rng) for _ in range(20)]
        bases = [self.make_base(tree, "base%02d" % i) for i, tree in enumerate(trees)]
        report = cp.new_report_path()
        outcome = run_many(self.work, bases, "--jobs", "4", "--template", self.template,
                           "--report", report)
        self.assertEqual(outcome.code, cp.EXIT_CONVERTED, outcome)
        for i, (tree, base) in enumerate(zip(trees, bases)):
            single, single_outcome = self.single_run_of(tree, "alone%02d" % i)
            self.assertEqual(single_outcome.code, cp.EXIT_CONVERTED)
            self.assertEqual(single, ref.expected_tree(tree))
            self.assertTree(single, base, "base %d" % i)
        self.assertLinesWhole(outcome.stdout, bases, cp.CLOSING_NOTICE.splitlines(keepends=True))
        self.assertEqual(set(summary_lines(outcome.stderr).values()), {"конвертирована"})
        document = cp.read_report(report)
        self.assertEqual(document["exit_code"], cp.EXIT_CONVERTED)
        self.assertEqual([entry["base"] for entry in document["bases"]],
                         [os.path.join(base, "") for base in bases])
        self.assertEqual({entry["outcome"] for entry in document["bases"]}, {"converted"})
        self.assertEqual([len(entry["tables"]) for entry in document["bases"]],
                         [len(ref.table_names(ref.prepare_names(
                             {p[4:]: v for p, v in tree.items() if p.startswith(b"DBF/")})))
                          for tree in trees])

    def test_bases_that_clash_are_refused_before_anything_changes(self):
        tree = base_builders.sample()
        one = self.make_base(tree, "one")
        other = self.make_base(tree, "other")
        os.symlink(one, os.path.join(self.work, "link-to-one"))
        inside_data = self.make_base(tree, "nested", parent=os.path.join(one, "DBF"))
        inside_backup = self.make_base(tree, "nested", parent=os.path.join(other, "BackUp"))
        os.makedirs(os.path.join(self.work, "elsewhere"))
        twin = self.make_base(tree, "one", parent=os.path.join(self.work, "elsewhere"))
        cases = {
            "the same path twice": ([one, other, one], (), "указана дважды"),
            "through ..": ([one, os.path.join(other, "..", "one")], (), "указана дважды"),
            "through a link": ([os.path.join(self.work, "link-to-one"), one], (),
                               "указана дважды"),
            "inside DBF": ([one, inside_data], (), "лежит в DBF или BackUp"),
            "inside BackUp": ([inside_backup, other], (), "лежит в DBF или BackUp"),
            "one name, with --keep-original": (
                [one, twin], ("--keep-original", os.path.join(self.work, "kept")),
                "одно имя каталога"),
        }
        before = tree_snapshot.contents(self.work)
        for what, (bases, options, message) in cases.items():
            for dry in ((), ("--dry-run",)):
                with self.subTest(what=what, dry=dry):
                    outcome = run_many(self.work, bases, "--template", self.template,
                                       *options, *dry)
                    self.assertEqual(outcome.code, EXIT_USAGE, outcome)
                    self.assertIn(message, outcome.stderr)
                    self.assertEqual(outcome.stdout, "")
                    self.assertEqual(tree_snapshot.contents(self.work), before)
        # The same two distinct bases of one name are fine without a copy.
        outcome = run_many(self.work, [one, twin], "--template", self.template, "--quiet")
        self.assertEqual(outcome.code, cp.EXIT_CONVERTED, outcome)

    def test_a_missing_template_stops_the_command_before_any_base(self):
        tree = base_builders.sample()
        bases = [self.make_base(tree, name) for name in ("first", "second")]
        before = [self.picture(base) for base in bases]
        outcome = run_many(self.work, bases, "--template", os.path.join(self.work, "none.dat"))
        self.assertEqual(outcome.code, cp.EXIT_ERROR, outcome)
        self.assertTrue(outcome.stderr.startswith("File not found.\n"), outcome)
        self.assertIn("none.dat", outcome.stderr)
        # Legacy names included: no base was touched.
        self.assertEqual([self.picture(base) for base in bases], before)

    def test_a_busy_base_stops_no_other(self):
        tree = base_builders.sample()
        bases = [self.make_base(tree, name) for name in ("first", "held", "third")]
        self.template = os.path.join(bases[0], "Files", "MaskObj.dat")
        before = self.picture(bases[1])
        held = os.open(os.path.join(bases[1], "DBF"), os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            dry = run_many(self.work, bases, "--dry-run", "--template", self.template)
            self.assertEqual(dry.code, cp.EXIT_BUSY, dry)
            outcome = run_many(self.work, bases, "--template", self.template)
            self.assertEqual(outcome.code, cp.EXIT_BUSY, outcome)
            self.assertTree(before, bases[1], "the held base")
        finally:
            os.close(held)
        self.assertEqual(summary_lines(outcome.stderr)[bases[1]],
                         "занята другим запуском или программой, запустите позже")
        expected = ref.expected_tree(tree)
        for base in (bases[0], bases[2]):
            self.assertTree(expected, base)
        # Already converted counts as converted: 0 for the command.
        again = run_many(self.work, bases, "--template", self.template, "--quiet")
        self.assertEqual(again.code, cp.EXIT_CONVERTED, again)
        self.assertTree(expected, bases[1])

    def test_a_kill_leaves_every_base_finishable(self):
        rng = random.Random(int(os.environ.get("O2T_E2E_SEED", DEFAULT_SEED)))
        trees = [small_base(rng, tables=40, rows=120) for _ in range(10)]
        expected = [ref.expected_tree(tree) for tree in trees]
        pristine = [self.make_base(tree, "pristine%d" % i) for i, tree in enumerate(trees)]
        run_dir = os.path.join(self.work, "run")

        def fresh_bases():
            if os.path.exists(run_dir):
                shutil.rmtree(run_dir)
            os.makedirs(run_dir)
            bases = [os.path.join(run_dir, "base%d" % i) for i in range(len(pristine))]
            for source, base in zip(pristine, bases):
                shutil.copytree(source, base, symlinks=True)
            return bases

        def arguments(bases):
            command = [cp.program_path(), "--jobs", "4", "--template", self.template, "--quiet"]
            for base in bases:
                command += ["--base", base]
            return command

        bases = fresh_bases()
        began = time.monotonic()
        self.assertEqual(run_many(self.work, bases, "--jobs", "4", "--template",
                                  self.template).code, cp.EXIT_CONVERTED)
        run_time = time.monotonic() - began
        interrupted = 0  # bases a kill left unfinished
        for kill in range(10):
            with self.subTest(kill=kill):
                bases = fresh_bases()
                process = subprocess.Popen(arguments(bases), cwd=self.work,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
                time.sleep(rng.uniform(0, run_time))
                process.send_signal(signal.SIGKILL)
                process.wait()
                interrupted += sum(self.picture(base) != expected[i]
                                   for i, base in enumerate(bases))
                again = subprocess.run(arguments(bases), cwd=self.work,
                                       stdin=subprocess.DEVNULL, capture_output=True)
                self.assertEqual(again.returncode, cp.EXIT_CONVERTED, again.stderr.decode())
                for i, base in enumerate(bases):
                    self.assertTree(expected[i], base, "base %d after kill %d" % (i, kill))
        # Without a kill inside the run, this proved nothing.
        self.assertGreater(interrupted, 0, "no kill fell inside the run")

    def test_keep_original_keeps_each_base_under_its_name(self):
        tree = base_builders.sample()
        bases = [self.make_base(tree, name) for name in ("sklad", "filial")]
        self.template = os.path.join(bases[0], "Files", "MaskObj.dat")
        kept = os.path.join(self.work, "kept")
        before = tree_snapshot.contents(self.work)
        # The dry run makes no directory, and foretells a run that converts.
        dry = run_many(self.work, bases, "--dry-run", "--keep-original", kept, "--template",
                       self.template)
        self.assertEqual(dry.code, cp.EXIT_CONVERTED, dry)
        self.assertEqual(tree_snapshot.contents(self.work), before)
        outcome = run_many(self.work, bases, "--keep-original", kept, "--template", self.template,
                           "--quiet")
        self.assertEqual((outcome.code, outcome.stderr), (cp.EXIT_CONVERTED, ""), outcome)
        original = {path: data for path, data in tree.items()
                    if path.split(b"/")[0] in (b"DBF", b"BackUp")}
        self.assertEqual(sorted(os.listdir(kept)), ["filial", "sklad"])
        for base in bases:
            copy = tree_snapshot.contents(os.path.join(kept, os.path.basename(base)))
            del copy[b"o2t-original.o2t-record"]
            self.assertEqual(copy, original, base)
            self.assertTree(ref.expected_tree(tree), base)
