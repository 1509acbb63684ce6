#!/usr/bin/env python3
"""Runs the end-to-end tests of the console converter.

Usage: run_e2e.py --program PATH --work DIR [--only NAME ...]

NAME selects test modules by the part after "test_" (sample, edge_cases,
refusal, failures, full_disk, real_bases, kill, console_options, durability,
start_guards, shared_base, account, keep_original, many_bases).
Ends with the line "N passed, N failed"; exit code 0 when nothing failed, 77
when every selected test was skipped, 1 otherwise.
"""

import argparse
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SKIPPED_ALL = 77


class CountingResult(unittest.TextTestResult):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.passed = 0
        self.failed_subtests = 0

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passed += 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the built console program")
    parser.add_argument("--work", required=True, help="directory for the test bases")
    parser.add_argument("--only", nargs="*", default=[], help="test modules to run")
    args = parser.parse_args()

    os.environ["O2T_E2E_PROGRAM"] = os.path.abspath(args.program)
    os.environ["O2T_E2E_WORK"] = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    sys.dont_write_bytecode = True  # keep the source tree clean
    sys.path.insert(0, HERE)

    loader = unittest.TestLoader()
    suite = unittest.TestSuite()
    names = sorted(f[:-3] for f in os.listdir(HERE) if f.startswith("test_") and f.endswith(".py"))
    for only in args.only:
        if "test_" + only not in names:
            parser.error("no test module test_%s.py" % only)
    for name in names:
        if not args.only or name[len("test_"):] in args.only:
            suite.addTests(loader.loadTestsFromName(name))

    runner = unittest.TextTestRunner(verbosity=2, resultclass=CountingResult, stream=sys.stdout)
    result = runner.run(suite)
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    if result.skipped:
        print("%d skipped" % len(result.skipped))
    print("%d passed, %d failed" % (result.passed, failed))
    if failed:
        return 1
    return SKIPPED_ALL if result.passed == 0 and result.skipped else 0


if __name__ == "__main__":
    sys.exit(main())
