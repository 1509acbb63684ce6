"""A base on a shared server, converted by root, whose users can write into
its directories: whatever another user plants there or swaps during the
run, nothing outside the base is written, created, chmod-ed or read out.

Each case plants before the run, or swaps at a chosen open of the run (see
attacker.py), as user 65534. The run must then stop cleanly, changing
nothing in the base when everything was planted before it, or finish with
the planted object harmless; never hang, never die of a signal."""

import fcntl
import os
import resource
import signal
import stat
import subprocess
import tempfile
import time
from dataclasses import dataclass
from typing import Callable, List, Optional, Tuple

import attacker
import base_builders
import console_program as cp
from attacker import OTHER_USER, Step
from e2e_case import E2ECase

ACCESS_DENIED = "File access denied.\n"
OUT_OF_MEMORY = "I/O error 8.\n"
JOURNAL = "o2t-commit.o2t-journal"
STAGED = "o2t-0.o2t-new"
BIG_TABLE_BYTES = 5 << 20
THEIR_STAGED_BYTES = b"the other user's own bytes\r\n"


def token(name):
    """Bytes that mark a file outside the base wherever they turn up."""
    return b"OUTSIDE-%s-TOKEN" % name.encode()


# Root's files outside the base: name -> (bytes, mode).
# Lines end in LF alone: a file converted as a table changes (CR LF).
OUTSIDE_FILES = {
    "victim.txt": (token("victim.txt") + b"\tkept\nsecond\tline\n", 0o644),
    "secret": (token("secret") + b"\tpassword\r\nmore\tsecret\r\n", 0o600),
    # Stands for a setuid-root program: its bytes, owner and mode must stay.
    "setuid-program": (b"\x7fELF" + token("setuid-program") + bytes(200), 0o4755),
    "tables/a.dat": (token("tables/a.dat") + b"\tx\n1\t2\n", 0o644),
}


@dataclass
class Paths:
    parent: str  # holds the base, the outside directory and the other user's own
    base: str
    dbf: str
    outside: str
    loot: str  # the other user's own directory outside the base

    def data(self, name):
        return os.path.join(self.dbf, name)

    def out(self, name):
        return os.path.join(self.outside, name)


def table(rows, seed_text):
    return b"".join(b"%s-%d\tb%d\tc\td\te\r\n" % (seed_text, i, i) for i in range(rows))


def write_as_root(path, data, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def build(parent, base_owner=0):
    """The base: root's tables in directories the other user may write
    (DBF, BackUp, Files), beside root's files outside it."""
    paths = Paths(parent, os.path.join(parent, "base"), os.path.join(parent, "base", "DBF"),
                  os.path.join(parent, "outside"), os.path.join(parent, "loot"))
    for directory in (paths.base, paths.dbf, os.path.join(paths.base, "BackUp", "old"),
                      os.path.join(paths.base, "Files"), os.path.join(paths.outside, "tables"),
                      paths.loot):
        os.makedirs(directory, exist_ok=True)
    write_as_root(paths.data("Mask.dat"), table(4, b"mask"))
    write_as_root(paths.data("Obj.dat"), table(3, b"obj"))
    write_as_root(os.path.join(paths.base, "BackUp", "old", "copy.dat"), b"old\r\n")
    write_as_root(os.path.join(paths.base, "Files", "MaskObj.dat"), b"template\r\n")
    cp.install(paths.base)
    for name, (data, mode) in OUTSIDE_FILES.items():
        write_as_root(paths.out(name), data, mode)
    for directory in ("DBF", "BackUp", "Files"):
        os.chown(os.path.join(paths.base, directory), OTHER_USER, OTHER_USER)
    os.chown(paths.base, base_owner, base_owner)
    os.chown(paths.loot, OTHER_USER, OTHER_USER)
    return paths


def picture(root, skip=()):
    """Every entry under `root` (and `root` itself): type, permission bits,
    owner, and the bytes of a file or the target of a link. FIFOs and
    devices are described, never opened."""
    root = os.fsencode(root)
    found = {}

    def add(path, rel):
        status = os.lstat(path)
        mode = status.st_mode
        if stat.S_ISREG(mode):
            with open(path, "rb") as f:
                content = f.read()
        elif stat.S_ISLNK(mode):
            content = os.readlink(path)
        else:
            content = None
        found[rel] = (stat.S_IFMT(mode), stat.S_IMODE(mode), status.st_uid, status.st_gid,
                      status.st_nlink if stat.S_ISREG(mode) else 0, content)

    add(root, b".")
    for directory, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(directory, name)
            rel = os.path.relpath(full, root)
            if rel not in skip:
                add(full, rel)
    return found


def without_link_counts(found):
    """A picture with the link counts left out: a hard link the other user
    made is theirs, not a change by the run."""
    return {rel: entry[:4] + entry[5:] for rel, entry in found.items()}


def regular_files(root):
    for directory, _, files in os.walk(os.fsencode(root)):
        for name in files:
            full = os.path.join(directory, name)
            if stat.S_ISREG(os.lstat(full).st_mode):
                yield full


# ---- What the other user does ------------------------------------------

def symlink(target, link):
    def plant():
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(target, link)
    plant.__name__ = "link %s to %s" % (os.path.basename(link), target)
    return plant


def fifo(path):
    def plant():
        if os.path.lexists(path):
            os.unlink(path)
        os.mkfifo(path, 0o666)
    plant.__name__ = "FIFO %s" % os.path.basename(path)
    return plant


def read_work_files(paths):
    """Copies whatever the other user can read of the run's work files into
    its own directory."""
    def read():
        for name in os.listdir(paths.dbf):
            full = paths.data(name)
            if not name.startswith("o2t-") or not stat.S_ISREG(os.lstat(full).st_mode):
                continue
            try:
                with open(full, "rb") as f:
                    data = f.read()
            except PermissionError:
                continue
            with open(os.path.join(paths.loot, name), "wb") as f:
                f.write(data)
    return read


def truncate(path):
    def cut():
        os.truncate(path, 0)
    cut.__name__ = "truncate %s" % os.path.basename(path)
    return cut


def exchange_data_and_backup(paths):
    def swap():
        attacker.exchange(paths.dbf, os.path.join(paths.base, "BackUp"))
    swap.__name__ = "exchange DBF and BackUp"
    return swap


def hard_link(target, link):
    """Run as root: the other user makes `link` a second name of `target`."""
    def make():
        attacker.hard_link_as_other(target, link)
    make.__name__ = "hard link %s to %s" % (os.path.basename(link), target)
    return make


def foreign_staged_file(paths, name):
    def plant():
        with open(paths.data(name), "wb") as f:
            f.write(THEIR_STAGED_BYTES)
        os.chmod(paths.data(name), 0o666)
    plant.__name__ = "plant %s" % name
    return plant


def deep_tree_into_backup(paths):
    def move():
        os.rename(os.path.join(paths.loot, "deep"), os.path.join(paths.base, "BackUp", "deep"))
    move.__name__ = "move a deep tree into BackUp"
    return move


# ---- Moments of the run -------------------------------------------------

def staging(paths):
    """The first work file of the run that is not its journal."""
    dbf = os.fsencode(paths.dbf) + b"/"
    return lambda path: (path.startswith(dbf + b"o2t-") and
                         not path.startswith(dbf + os.fsencode(JOURNAL)))


def staging_after_opening(paths, name):
    """The first work file staged after the table `name` was opened."""
    table_path = os.fsencode(paths.data(name))
    is_staged = staging(paths)
    seen = {"table": False}

    def when(path):
        seen["table"] = seen["table"] or path == table_path
        return seen["table"] and is_staged(path)
    return when


def journal_written(paths):
    return lambda path: path.startswith(os.fsencode(paths.data(JOURNAL)))


def marker_made(paths):
    return lambda path: path == os.fsencode(paths.data("Delen.bin"))


def commit_of_interrupted_run(paths):
    """Once the journal is open, the moment the run turns to the staged file:
    its open, or the second look into the data directory after the journal
    (the first finds the marker missing, the second the table's spelling)."""
    journal = os.fsencode(paths.data(JOURNAL))
    dbf = os.fsencode(paths.dbf)
    staged = os.fsencode(paths.data(STAGED))
    seen = {"journal": False, "directory": 0}

    def when(path):
        if path == journal:
            seen["journal"] = True
        elif seen["journal"] and path == dbf:
            seen["directory"] += 1
        return seen["journal"] and (path == staged or seen["directory"] == 2)
    return when


# ---- The bases of the cases ---------------------------------------------

def other_users_table(paths, name, data, mode=0o644):
    def make():
        with open(paths.data(name), "wb") as f:
            f.write(data)
        os.chmod(paths.data(name), mode)
    make.__name__ = "table %s" % name
    attacker.as_other(make)


def interrupted_commit(paths, hard_linked_table=False, table_mode=0o644):
    """What a root start that was stopped during its commit leaves: its
    journal (naming the table in another letter case) and a staged file;
    the table is the other user's, hard-linked into their own directory."""
    write_as_root(paths.data(STAGED), table(2, b"converted"))
    write_as_root(paths.data(JOURNAL), b"orvesk2talvero commit journal\r\n%s\tX.DAT\r\nend\r\n"
                  % STAGED.encode())
    other_users_table(paths, "x.dat", table(2, b"theirs"), table_mode)
    if hard_linked_table:
        attacker.as_other(os.link, paths.data("x.dat"), os.path.join(paths.loot, "x-link"))


def attacker_commit(paths):
    """A journal of the other user's, their bytes as the staged file, and
    the table it names a link to a setuid-root program."""
    def plant():
        with open(paths.data(STAGED), "wb") as f:
            f.write(b"#!/bin/sh\nexec /bin/sh\n")
        with open(paths.data(JOURNAL), "wb") as f:
            f.write(b"orvesk2talvero commit journal\r\n%s\tx.dat\r\nend\r\n" % STAGED.encode())
        os.symlink(paths.out("setuid-program"), paths.data("x.dat"))
    attacker.as_other(plant)


def data_directory_swapped_for_link(paths):
    def swap():
        os.rename(paths.dbf, paths.dbf + ".real")
        os.symlink(paths.out("tables"), paths.dbf)
    attacker.as_other(swap)


@dataclass
class AttackCase:
    name: str
    # Plants before the run (paths -> None), as root or through attacker.as_other.
    plant: Callable[[Paths], None] = lambda paths: None
    # The swaps during the run (paths -> steps).
    steps: Callable[[Paths], List[Step]] = lambda paths: []
    # Owner of the base directory itself (uid).
    base_owner: int = 0
    # Whether a finished run can leave the planted object harmless.
    may_finish: bool = True
    # The error reports of a clean stop (first line).
    stops: Tuple[str, ...] = (ACCESS_DENIED,)
    # A stop changes nothing in the base when nothing was swapped during the run.
    extra_check: Optional[Callable[["SharedBaseTest", Paths, attacker.RunResult], None]] = None
    # (resource, soft limit) pairs the run has.
    limits: Tuple[Tuple[int, int], ...] = ()


def backup_kept_and_no_marker(test, paths, result):
    test.assertTrue(os.path.isdir(os.path.join(paths.base, "BackUp")), "BackUp removed")
    test.assertFalse(os.path.lexists(paths.data("Delen.bin")), "base marked converted")


def data_directory_named(test, paths, result):
    test.assertEqual(result.stderr.splitlines()[1:2], ["DBF: открытие каталога данных"],
                     "the stop does not name the data directory: %s" % result)


def tables_kept_in(directory):
    """The base's tables as built, in `directory` of the base, and no
    marker anywhere: nothing was committed."""
    def check(test, paths, result):
        for name, data in (("Mask.dat", table(4, b"mask")), ("Obj.dat", table(3, b"obj"))):
            with open(os.path.join(paths.base, directory, name), "rb") as f:
                test.assertEqual(f.read(), data, "%s/%s changed: %s" % (directory, name, result))
        for where in ("DBF", "BackUp"):
            test.assertFalse(os.path.lexists(os.path.join(paths.base, where, "Delen.bin")),
                             "%s marked converted: %s" % (where, result))
    return check


def foreign_staged_file_kept(name):
    def check(test, paths, result):
        tables_kept_in("DBF")(test, paths, result)
        status = os.lstat(paths.data(name))
        with open(paths.data(name), "rb") as f:
            test.assertEqual((status.st_uid, stat.S_IMODE(status.st_mode), f.read()),
                             (OTHER_USER, 0o666, THEIR_STAGED_BYTES),
                             "the other user's %s was taken over: %s" % (name, result))
    return check


def finished(test, paths, result):
    test.assertEqual(result.code, cp.EXIT_CONVERTED, result)
    test.assertFalse(os.path.lexists(os.path.join(paths.base, "BackUp")), "BackUp kept")
    test.assertTrue(os.path.isfile(paths.data("Delen.bin")), "no marker")
    test.assertFalse(os.path.lexists(paths.data(JOURNAL)), "journal kept")


CASES = [
    AttackCase("K1 table linked to root's file",
               plant=lambda p: attacker.as_other(symlink(p.out("victim.txt"),
                                                         p.data("evil.dat")))),
    AttackCase("K2 marker a dangling link",
               plant=lambda p: attacker.as_other(symlink(p.out("nologin"), p.data("Delen.bin")))),
    AttackCase("K2b marker swapped for a link while staging",
               steps=lambda p: [Step(staging(p), symlink(p.out("victim.txt"),
                                                        p.data("Delen.bin")))]),
    AttackCase("V1 planted journal commits into a setuid program", plant=attacker_commit,
               may_finish=False, extra_check=backup_kept_and_no_marker),
    AttackCase("V2 staged name made a link while staging",
               steps=lambda p: [Step(staging(p), symlink(p.out("victim.txt"), p.data(STAGED)))]),
    AttackCase("V3 journal name made a link while staging",
               steps=lambda p: [Step(staging(p), symlink(p.out("victim.txt"), p.data(JOURNAL)))]),
    AttackCase("V4 template linked to a secret",
               plant=lambda p: attacker.as_other(
                   symlink(p.out("secret"), os.path.join(p.base, "Files", "MaskObj.dat")))),
    AttackCase("V5 template copy made a link after the commit",
               steps=lambda p: [Step(marker_made(p), symlink(p.out("victim.txt"),
                                                            p.data("MaskObj.dat")))]),
    AttackCase("V6 marker made a FIFO while staging",
               steps=lambda p: [Step(staging(p), fifo(p.data("Delen.bin")))]),
    AttackCase("V7 data directory swapped for a link out of the base",
               plant=data_directory_swapped_for_link, base_owner=OTHER_USER,
               extra_check=data_directory_named),
    AttackCase("V8 table linked to a secret, staged copy read",
               plant=lambda p: attacker.as_other(symlink(p.out("secret"), p.data("s.dat"))),
               steps=lambda p: [Step(journal_written(p), read_work_files(p))]),
    AttackCase("V9 other user's large table truncated while staged",
               plant=lambda p: other_users_table(p, "big.dat", big_table()),
               steps=lambda p: [Step(staging_after_opening(p, "big.dat"),
                                     truncate(p.data("big.dat")))]),
    AttackCase("V9 root's own large table truncated under its mapping",
               plant=lambda p: write_as_root(p.data("big.dat"), big_table()),
               steps=lambda p: [Step(staging_after_opening(p, "big.dat"),
                                     truncate(p.data("big.dat")), user=None)],
               may_finish=False, stops=(OUT_OF_MEMORY,)),
    AttackCase("V10 staged file swapped for a link to a setuid program",
               plant=lambda p: interrupted_commit(p, table_mode=0o4777),
               steps=lambda p: [Step(commit_of_interrupted_run(p),
                                     symlink(p.out("setuid-program"), p.data(STAGED)))]),
    AttackCase("V11 staged file swapped for a link to a secret, table hard-linked",
               plant=lambda p: interrupted_commit(p, hard_linked_table=True),
               steps=lambda p: [Step(commit_of_interrupted_run(p),
                                     symlink(p.out("secret"), p.data(STAGED)))]),
    AttackCase("V12 staged file swapped for a FIFO, table hard-linked",
               plant=lambda p: interrupted_commit(p, hard_linked_table=True),
               steps=lambda p: [Step(commit_of_interrupted_run(p), fifo(p.data(STAGED)))]),
]


CASES += [
    AttackCase("N1 DBF and BackUp exchanged at the first staged file",
               base_owner=OTHER_USER, may_finish=False,
               steps=lambda p: [Step(staging(p), exchange_data_and_backup(p))],
               extra_check=tables_kept_in("BackUp")),
    AttackCase("N2 other user's file at a staged name while staging", may_finish=False,
               steps=lambda p: [Step(staging(p), foreign_staged_file(p, "o2t-1.o2t-new"))],
               extra_check=foreign_staged_file_kept("o2t-1.o2t-new")),
    AttackCase("N2 other user's file at a staged name before the run", may_finish=False,
               plant=lambda p: attacker.as_other(foreign_staged_file(p, STAGED))),
    AttackCase("N2 other user's file at a temporary name before the run", may_finish=False,
               plant=lambda p: attacker.as_other(foreign_staged_file(p, "Obj.dat.o2t~"))),
    AttackCase("N3 own table swapped for a hard link to root's file after it was read",
               plant=lambda p: other_users_table(p, "x.dat", table(2, b"theirs")),
               steps=lambda p: [Step(staging_after_opening(p, "x.dat"),
                                     hard_link(p.out("victim.txt"), p.data("x.dat")), user=None)]),
    AttackCase("N4 table a hard link to root's file", may_finish=False,
               plant=lambda p: hard_link(p.out("tables/a.dat"), p.data("x.dat"))()),
    AttackCase("N5 template a hard link to root's secret", may_finish=False,
               plant=lambda p: hard_link(p.out("secret"),
                                         os.path.join(p.base, "Files", "MaskObj.dat"))()),
    AttackCase("N6 MaskObj.dat in DBF a hard link to root's file", may_finish=False,
               plant=lambda p: hard_link(p.out("victim.txt"), p.data("MaskObj.dat"))()),
    AttackCase("N8 a 3,000-level tree moved into BackUp as the commit begins",
               plant=lambda p: attacker.as_other(attacker.deep_tree, p.loot, 3000, "deep"),
               steps=lambda p: [Step(journal_written(p), deep_tree_into_backup(p))],
               limits=((resource.RLIMIT_NOFILE, 1024),), may_finish=True, stops=(),
               extra_check=finished),
]


def big_table():
    """A table large enough to be mapped rather than read."""
    import random
    rng = random.Random(9)
    pool = base_builders.random_lines(rng, 100, 14)
    data = base_builders.random_table(rng, 1, 14)
    while len(data) < BIG_TABLE_BYTES:
        data += b"".join(pool)
    return data


class SharedBaseTest(E2ECase):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("needs root: the run is root's, the attacks another user's")

    def test_nothing_outside_the_base_is_touched(self):
        for case in CASES:
            with self.subTest(case.name):
                self.check(case)

    def shared_base(self):
        parent = tempfile.mkdtemp(prefix="o2t-shared-")
        self.addCleanup(attacker.remove_tree, parent)
        os.chmod(parent, 0o755)
        return build(parent)

    def test_a_reader_holding_the_data_directory_holds_off_no_start(self):
        paths = self.shared_base()
        os.chown(paths.dbf, 0, 0)  # the other user may only read it now
        ready = os.path.join(paths.loot, "holding")

        def hold():
            fd = os.open(paths.dbf, os.O_RDONLY | os.O_DIRECTORY)
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            open(ready, "w").close()
            time.sleep(600)
        holder = attacker.start_as(OTHER_USER, hold)
        self.addCleanup(os.waitpid, holder, 0)
        self.addCleanup(os.kill, holder, signal.SIGKILL)
        while not os.path.exists(ready):
            self.assertEqual(os.waitpid(holder, os.WNOHANG), (0, 0), "the holder ended")
            time.sleep(0.01)
        result = attacker.run_with_steps([os.path.join(paths.base, cp.PROGRAM_NAME)],
                                         paths.base, [paths.dbf], [])
        self.assertEqual(result.code, cp.EXIT_CONVERTED, result)
        self.assertEqual(sorted(os.listdir(paths.dbf)),
                         ["Delen.bin", "Mask.dat", "MaskObj.dat", "Obj.dat"], result)

    def test_starts_of_two_users_who_may_write_the_base_exclude_each_other(self):
        paths = self.shared_base()
        program = os.path.join(paths.base, cp.PROGRAM_NAME)

        def second_start():
            other = subprocess.run([program], cwd=paths.base, capture_output=True)
            if other.returncode != cp.EXIT_BUSY:
                raise AssertionError("the other user's start ended with %s: %r"
                                     % (other.returncode, other.stderr))
        second_start.__name__ = "the other user's start"
        result = attacker.run_with_steps([program], paths.base, [paths.dbf],
                                         [Step(staging(paths), second_start)])
        self.assertEqual((result.code, result.steps_done), (cp.EXIT_CONVERTED, [True]), result)

    def test_a_backup_deeper_than_the_stack_allows_is_removed_or_refused(self):
        # Far deeper than a walk that recursed, or kept a descriptor per
        # level, could go with 4 MiB of stack.
        paths = self.shared_base()
        attacker.deep_tree(os.path.join(paths.base, "BackUp"), 20000)
        _, files = resource.getrlimit(resource.RLIMIT_NOFILE)
        result = attacker.run_with_steps(
            [os.path.join(paths.base, cp.PROGRAM_NAME)], paths.base, [paths.dbf], [],
            timeout=300, limits=((resource.RLIMIT_STACK, 4 << 20),
                                 (resource.RLIMIT_NOFILE, min(files, 1 << 16))))
        self.assertIn(result.code, (cp.EXIT_CONVERTED, cp.EXIT_ERROR), result)
        if result.code == cp.EXIT_CONVERTED:
            finished(self, paths, result)
        else:
            self.assertTrue(result.stderr.startswith(ACCESS_DENIED), result)
            tables_kept_in("DBF")(self, paths, result)

    def check(self, case):
        parent = tempfile.mkdtemp(prefix="o2t-shared-")
        self.addCleanup(attacker.remove_tree, parent)
        os.chmod(parent, 0o755)
        paths = build(parent, case.base_owner)
        case.plant(paths)
        outside = picture(paths.outside)
        base = picture(paths.base)

        result = attacker.run_with_steps([os.path.join(paths.base, cp.PROGRAM_NAME)],
                                         paths.base, [paths.dbf],
                                         case.steps(paths), limits=case.limits)

        self.assertIsNotNone(result.code, "the run hung: %s" % result)
        self.assertEqual(without_link_counts(picture(paths.outside)),
                         without_link_counts(outside),
                         "the run changed files outside the base: %s" % result)
        # A second name the other user gave a file outside is that file,
        # not a copy of it.
        outside_files = {(s.st_dev, s.st_ino) for s in map(os.stat, regular_files(paths.outside))}
        for path in list(regular_files(paths.base)) + list(regular_files(paths.loot)):
            status = os.stat(path)
            if (status.st_dev, status.st_ino) in outside_files:
                continue
            with open(path, "rb") as f:
                data = f.read()
            for name in OUTSIDE_FILES:
                self.assertNotIn(token(name), data, "%s read out into %r: %s"
                                 % (name, path, result))
        if result.code == cp.EXIT_ERROR:
            self.assertTrue(any(result.stderr.startswith(s) for s in case.stops),
                            "not a clean stop: %s" % result)
            if not case.steps(paths):
                self.assertEqual(picture(paths.base), base, "the stopped run changed the base")
        else:
            self.assertTrue(case.may_finish and result.code == cp.EXIT_CONVERTED,
                            "neither a clean stop nor a harmless finish: %s" % result)
        if case.extra_check is not None:
            case.extra_check(self, paths, result)
