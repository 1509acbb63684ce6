"""Common ground of the end-to-end test cases: a fresh work directory per
test, bases written from pictures, and tree comparisons."""

import os
import shutil
import tempfile
import unittest

import console_program
import tree_snapshot


class E2ECase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.work = os.path.join(os.environ["O2T_E2E_WORK"], self.id().split(".", 1)[-1])
        if os.path.exists(self.work):
            shutil.rmtree(self.work)
        os.makedirs(self.work)
        # Registered first, so it runs after every other clean-up (unmounting).
        self.addCleanup(self._drop_work)

    def _drop_work(self):
        # Keep the directories of a failed test for a look; drop the others
        # (some bases are large).
        if getattr(getattr(self, "_outcome", None), "success", False):
            shutil.rmtree(self.work, ignore_errors=True)

    def make_base(self, tree, name="base", owner=None, parent=None):
        """Writes `tree` as a base directory with the program in it, in the
        work directory or in `parent`. With `owner` (a uid, also taken as
        gid) the whole base is that user's; it then lies in `parent` or in
        a directory of its own under /tmp, which every user may pass
        through (the work directory may lie below one that only root
        enters). Skips the test where the base cannot be given away."""
        if owner is not None and os.geteuid() != 0:
            self.skipTest("needs root to give a base to another user")
        if parent is None and owner is not None:
            parent = tempfile.mkdtemp(prefix="o2t-%s-" % name)
            self.addCleanup(shutil.rmtree, parent, True)
            os.chmod(parent, 0o755)
        base = os.path.join(parent or self.work, name)
        tree_snapshot.write(base, tree)
        console_program.install(base)
        if owner is not None:
            give_tree(base, owner)
        return base

    @staticmethod
    def picture(base):
        """The base's files without the program file itself."""
        tree = tree_snapshot.contents(base)
        del tree[console_program.PROGRAM_NAME.encode()]
        return tree

    def assertTree(self, expected, base, what="tree"):
        actual = self.picture(base)
        if actual != expected:
            self.fail("%s differs from the expected one:\n%s"
                      % (what, tree_snapshot.difference(expected, actual)))

    def assertOutcome(self, outcome, code, stdout="", stderr=""):
        """The exit code and both streams; a run that converts may add its
        account of what it dropped to standard error. Where the run wrote a
        report, it says the same: the outcome, and a stop's code, message,
        file and step."""
        actual = outcome.stderr
        if (code == console_program.EXIT_CONVERTED and stderr == "" and
                actual.startswith(console_program.ACCOUNT_HEADER) and
                all(line.startswith("  ") for line in actual.splitlines()[1:])):
            actual = ""
        self.assertEqual((outcome.code, outcome.stdout, actual), (code, stdout, stderr),
                         "program ended with %s" % outcome)
        if outcome.report is not None:
            self.assertReportAgrees(outcome)

    def assertReportAgrees(self, outcome):
        report = outcome.report
        self.assertEqual(report["exit_code"], outcome.code, report)
        expected = {console_program.EXIT_CONVERTED: "converted",
                    console_program.EXIT_REFUSED: "refused"}.get(outcome.code, "stopped")
        self.assertEqual(report["outcome"], expected, report)
        if expected != "stopped":
            self.assertIsNone(report["error"], report)
            return
        lines = outcome.stderr.splitlines()
        error = report["error"]
        self.assertEqual(error["message"], lines[0], report)
        self.assertEqual(error["cause"], lines[-1], report)
        if len(lines) > 2:
            # The note of file and step (a lack of room adds a line of figures).
            self.assertEqual(error["note"], lines[1], report)
            if error["file"] is not None:
                self.assertEqual("%s: %s" % (error["file"], error["step"]), lines[1], report)
        code = {"File not found.": 2, "Invalid filename.": 3, "Too many open files.": 4,
                "File access denied.": 5}.get(lines[0])
        if code is None:
            code = int(lines[0][len("I/O error "):-1])
        self.assertEqual(error["code"], code, report)


def give_tree(root, owner):
    """Makes `root` and everything below it (links themselves, not what
    they name) belong to user and group `owner`."""
    os.chown(root, owner, owner)
    for directory, dirs, files in os.walk(root):
        for name in dirs + files:
            os.chown(os.path.join(directory, name), owner, owner, follow_symlinks=False)
