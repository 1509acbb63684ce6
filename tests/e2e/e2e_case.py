"""Common ground of the end-to-end test cases: a fresh work directory per
test, bases written from pictures, and tree comparisons."""

import os
import shutil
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

    def make_base(self, tree, name="base"):
        """Writes `tree` as a base directory with the program in it."""
        base = os.path.join(self.work, name)
        tree_snapshot.write(base, tree)
        console_program.install(base)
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
        self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), (code, stdout, stderr),
                         "program ended with %s" % outcome)
