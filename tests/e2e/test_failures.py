"""A run that stops on an error changes nothing, and a later run after the
cause is removed ends exactly like a run that never failed."""

import os
import shutil
from dataclasses import dataclass
from typing import Callable, Optional

import base_builders
import console_program as cp
import reference_conversion as ref
import tree_snapshot
from e2e_case import E2ECase


@dataclass(frozen=True)
class FailureCase:
    name: str  # also the name of the case's base directory
    tree: Callable[[], dict]  # the base, as a tree_snapshot picture
    stderr: str  # the run's error report
    # Applied to the written base before the run (a cause not in the picture).
    break_base: Callable[[str], None] = lambda base: None
    # Removes the cause; a restart must then convert the base.
    remove_cause: Optional[Callable[[str], None]] = None
    # Owner of the base and user of the runs (a uid); root when None.
    owner: Optional[int] = None


def sample_without_legacy_names():
    return base_builders.without_legacy_names(base_builders.sample())


def with_directory_named_like_a_table():
    tree = sample_without_legacy_names()
    tree[b"DBF/Archive.dat"] = None
    tree[b"DBF/Archive.dat/Mask.dat"] = b"kept\r\n"
    return tree


def without_data_directory():
    return {p: v for p, v in base_builders.sample().items() if not p.startswith(b"DBF")}


def set_mode(path, mode):
    return lambda base: os.chmod(os.path.join(base, path), mode)


ANOTHER_USER = cp.ORDINARY_USER - 1


def with_directory_in_backup():
    tree = sample_without_legacy_names()
    tree[b"BackUp/theirs"] = None
    tree[b"BackUp/theirs/file.bin"] = b"theirs"
    return tree


def give_backup_directory(uid, mode):
    """BackUp/theirs and its file to `uid`, the directory with `mode`."""
    def give(base):
        directory = os.path.join(base, "BackUp", "theirs")
        for path in (os.path.join(directory, "file.bin"), directory):
            os.chown(path, uid, uid)
        os.chmod(directory, mode)
    return give


CASES = [
    # Read-only for root too, as the read-only attribute on Windows.
    FailureCase("read-only-table", sample_without_legacy_names,
                "File access denied.\nDBF/MaskHistory.dat: замена таблицы\n" + cp.CAUSE_READ_ONLY,
                break_base=set_mode("DBF/MaskHistory.dat", 0o444),
                remove_cause=set_mode("DBF/MaskHistory.dat", 0o644)),
    # Its owner, unlike root, is also refused by the system.
    FailureCase("read-only-table-of-its-owner", sample_without_legacy_names,
                "File access denied.\nDBF/MaskHistory.dat: замена таблицы\n" + cp.CAUSE_READ_ONLY,
                break_base=set_mode("DBF/MaskHistory.dat", 0o444),
                remove_cause=set_mode("DBF/MaskHistory.dat", 0o644), owner=cp.ORDINARY_USER),
    # No staged file can be made beside the tables.
    FailureCase("read-only-data-directory-of-its-owner", sample_without_legacy_names,
                "File access denied.\nDBF/Mask.dat: запись конвертированной копии\n" + cp.CAUSE_ACCESS,
                break_base=set_mode("DBF", 0o555),
                remove_cause=set_mode("DBF", 0o755), owner=cp.ORDINARY_USER),
    # BackUp cannot be removed from it: found before anything changes.
    FailureCase("base-directory-its-owner-cannot-write", sample_without_legacy_names,
                "File access denied.\nBackUp: удаление каталога\n" + cp.CAUSE_ACCESS,
                break_base=set_mode(".", 0o555),
                remove_cause=set_mode(".", 0o755), owner=cp.ORDINARY_USER),
    # Another user's directory in BackUp that the base's owner may not empty
    # (or not even read): found before anything changes.
    *[FailureCase("directory-of-another-user-%o-in-backup" % mode, with_directory_in_backup,
                  "File access denied.\nBackUp: удаление каталога\n" + cp.CAUSE_ACCESS,
                  break_base=give_backup_directory(ANOTHER_USER, mode),
                  remove_cause=give_backup_directory(cp.ORDINARY_USER, 0o755),
                  owner=cp.ORDINARY_USER)
      for mode in (0o755, 0o300)],
    FailureCase("directory-named-like-a-table", with_directory_named_like_a_table,
                "File access denied.\nDBF/Archive.dat: чтение таблицы (это не файл на диске)\n"
                + cp.CAUSE_NOT_A_FILE,
                remove_cause=lambda base: shutil.rmtree(os.path.join(base, "DBF", "Archive.dat"))),
    # Stops before the backup directory is removed.
    FailureCase("missing-data-directory", without_data_directory,
                "Invalid filename.\nDBF: открытие каталога данных\n" + cp.CAUSE_NO_PATH),
]


class FailureTest(E2ECase):
    def test_failed_run_changes_nothing_and_the_next_one_converts(self):
        for case in CASES:
            with self.subTest(case.name):
                before = case.tree()
                base = self.make_base(before, case.name, owner=case.owner)
                case.break_base(base)
                modes = tree_snapshot.modes(base)

                self.assertOutcome(cp.run(base, user=case.owner), cp.EXIT_ERROR,
                                   stderr=case.stderr)
                self.assertTree(before, base, "tree after the failed run")
                self.assertEqual(tree_snapshot.modes(base), modes, "permission bits changed")

                if case.remove_cause is None:
                    continue
                case.remove_cause(base)
                expected = ref.expected_tree(self.picture(base))
                self.assertOutcome(cp.run(base, user=case.owner), cp.EXIT_CONVERTED,
                                   stdout=cp.CLOSING_NOTICE)
                self.assertTree(expected, base, "tree after the run without the cause")
