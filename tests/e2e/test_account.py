"""What a conversion drops, said before (the dry run) and after (standard
error and the report), checked against counts worked out from the input; and
the report of every kind of start."""

import hashlib
import os
import random

import base_builders
import console_program as cp
import reference_conversion as ref
from e2e_case import E2ECase


def account_lines(expected, report, foretold):
    """The account's lines as the program words them, from the counts worked
    out from the input (in the report's order of tables)."""
    will = lambda now, later: later if foretold else now
    lines = []
    for table in report["tables"]:
        name = table["name"].encode("utf-8")
        shown = "DBF/" + table["name"]
        facts = expected["tables"][name]
        if name.lower() == b"maskobj.dat":
            lines.append("  %s: %s, строк в ней %s" % (
                shown, will("заменена шаблоном", "будет заменена шаблоном"),
                grouped(facts["rows"])))
            continue
        layout = {"general": "общая", "graph": "MaskGraph", "history": "MaskHistory"}
        for index, header, lost in facts["dropped"]:
            lines.append("  %s, столбец %d «%s» (раскладка %s его не переносит): значений %s" % (
                shown, index + 1, header.decode("cp1251"), layout[table["layout"]], grouped(lost)))
    for name, rows in expected["removed"].items():
        lines.append("  DBF/%s: %s, строк %s" % (
            name.decode("utf-8"), will("удалена как устаревшая", "будет удалена как устаревшая"),
            grouped(rows)))
    if expected["backup"] is not None:
        files, size = expected["backup"]
        lines.append("  BackUp: %s, файлов %s, байт %s" % (
            will("удалён", "будет удалён"), grouped(files), grouped(size)))
    return lines


def grouped(number):
    return "{:,}".format(number).replace(",", " ")


def layout_base(rng, name, width):
    """A base of one table `name`, `width` columns wide, some cells empty."""
    return {b"DBF": None, b"Files": None, b"Files/MaskObj.dat": b"template\r\n",
            b"DBF/" + name: base_builders.random_table(rng, 40, width)}


class AccountTest(E2ECase):
    def check_account(self, tree, name):
        expected = ref.expected_account(tree)
        base = self.make_base(tree, name)
        report = cp.new_report_path()
        dry = cp.run_with(base, "--dry-run", "--report", report)
        dry_report = cp.read_report(report)
        self.assertEqual(dry.code, cp.EXIT_CONVERTED, dry)
        lines = account_lines(expected, dry_report, foretold=True)
        if lines:
            self.assertIn("В новую базу не попадёт:\n" + "\n".join(lines) + "\n", dry.stdout)

        before = self.picture(base)
        outcome = cp.run(base)
        self.assertOutcome(outcome, cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE,
                           stderr=("В новую базу не попало:\n" + "\n".join(
                               account_lines(expected, outcome.report, foretold=False)) + "\n")
                           if lines else "")
        after = self.picture(base)

        # The report: each table's counts and columns, and the digests of
        # its bytes before and after.
        report = outcome.report
        self.assertEqual(report["digest_algorithm"], "sha256")
        prepared = base_builders.without_legacy_names(before)
        for table in report["tables"]:
            key = table["name"].encode("utf-8")
            facts = expected["tables"][key]
            self.assertEqual([(c["index"], c["header"].encode("cp1251"), c["lost_values"])
                              for c in table["dropped_columns"]], facts["dropped"], key)
            self.assertEqual(table["rows"], facts["rows"], key)
            original = prepared[b"DBF/" + key]
            self.assertEqual(table["bytes_before"], len(original))
            self.assertEqual(table["sha256_before"], hashlib.sha256(original).hexdigest(), key)
            if key.lower() != b"maskobj.dat":
                converted = after[b"DBF/" + key]
                self.assertEqual(table["bytes_after"], len(converted), key)
                self.assertEqual(table["sha256_after"], hashlib.sha256(converted).hexdigest(), key)
        self.assertEqual(sorted(t["name"].encode("utf-8") for t in report["tables"]),
                         sorted(expected["tables"]))
        self.assertEqual({r["name"].encode("utf-8"): r["rows"]
                          for r in report["legacy"]["removed"]}, expected["removed"])
        backup = report["backup"]
        self.assertEqual((backup["files"], backup["bytes"]) if backup["present"] else None,
                         expected["backup"])
        self.assertTrue(report["template"]["copied"])
        # The dry run foretold the same tables, to the digests of what it
        # would write.
        by_name = lambda tables: sorted(tables, key=lambda t: t["name"])
        self.assertEqual(by_name(dry_report["tables"]), by_name(report["tables"]))

    def test_the_sample_base(self):
        self.check_account(base_builders.sample(), "sample")

    def test_each_layout_narrow_exact_and_wide(self):
        rng = random.Random(25)
        for name, widths in ((b"Etalon.dat", (10, 14, 18)), (b"MaskGraph.dat", (20, 27, 30)),
                             (b"History.dat", (12, 15, 17))):
            for width in widths:
                with self.subTest(table=name, width=width):
                    self.check_account(layout_base(rng, name, width),
                                       "%s-%d" % (name.decode(), width))

    def test_nothing_dropped_nothing_said(self):
        # Five columns of the general layout: every one is carried.
        tree = {b"DBF": None, b"Files": None, b"Files/MaskObj.dat": b"template\r\n",
                b"DBF/Five.dat": b"a\tb\tc\td\te\r\n1\t2\t3\t4\t5\r\n"}
        base = self.make_base(tree)
        outcome = cp.run(base)
        self.assertEqual((outcome.code, outcome.stderr), (cp.EXIT_CONVERTED, ""), outcome)
        self.assertEqual(outcome.report["tables"][0]["dropped_columns"], [])


class ReportTest(E2ECase):
    def test_refused_and_dry_runs_leave_reports(self):
        base = self.make_base(base_builders.sample())
        for options, outcome, code in ((["--dry-run"], "would_convert", 0), ([], "converted", 0),
                                       (["--dry-run"], "would_refuse", 2), ([], "refused", 2)):
            with self.subTest(options=options, outcome=outcome):
                path = cp.new_report_path()
                result = cp.run_with(base, *options, "--report", path)
                self.assertEqual(result.code, code, result)
                report = cp.read_report(path)
                self.assertEqual((report["outcome"], report["exit_code"], report["dry_run"]),
                                 (outcome, code, bool(options)))
                self.assertEqual(report["base"], os.path.realpath(base) + "/")
                self.assertIsNone(report["error"])
                self.assertLessEqual(report["started"], report["ended"])

    def test_a_name_that_is_not_utf8_keeps_its_bytes(self):
        name = "Приборы.dat".encode("cp1251")
        tree = {b"DBF": None, b"Files": None, b"Files/MaskObj.dat": b"template\r\n",
                b"DBF/" + name: base_builders.random_table(random.Random(1), 3, 16)}
        base = self.make_base(tree)
        outcome = cp.run(base)
        self.assertEqual(outcome.code, cp.EXIT_CONVERTED, outcome)
        table = outcome.report["tables"][0]
        self.assertEqual(table["name_hex"], name.hex())
        self.assertEqual(table["name"], name.decode("utf-8", "replace"))

    def test_a_report_where_a_listing_would_take_it_for_a_table_is_refused(self):
        base = self.make_base(base_builders.sample())
        before = self.picture(base)
        for path in ("DBF/report.dat", "DBF/../DBF/REPORT.DAT", os.path.join(base, "DBF", "r.dat")):
            with self.subTest(path=path):
                outcome = cp.run_with(base, "--report", path)
                self.assertEqual((outcome.code, outcome.stdout), (64, ""), outcome)
                self.assertIn("лёг бы в DBF таблицей", outcome.stderr)
                self.assertTree(before, base)

    def test_a_report_that_cannot_be_written_stops_before_anything_changes(self):
        base = self.make_base(base_builders.sample())
        before = self.picture(base)
        for path in (os.path.join(self.work, "missing", "report.json"), self.work):
            with self.subTest(path=path):
                outcome = cp.run_with(base, "--report", path)
                self.assertEqual((outcome.code, outcome.stdout), (cp.EXIT_ERROR, ""), outcome)
                self.assertIn("не записать", outcome.stderr)
                self.assertTree(before, base)
