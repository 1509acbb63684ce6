"""Bases as they exist on real machines: names in several spellings,
tables reached through links or shared by hard links, owned by others or
carrying extended attributes, special files, and mounts inside the backup
directory. Each entry on disk is converted exactly once and stays the same
file; what cannot be handled stops the run before anything changes."""

import os
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time

import base_builders
import console_program as cp
import reference_conversion as ref
import tree_snapshot
from e2e_case import E2ECase, give_tree

JOURNAL = "o2t-commit.o2t-journal"
TABLE = b"h0\th1\th2\th3\th4\th5\th6\th7\th8\th9\th10\th11\th12\th13\r\nA\tB\tC\r\n"
# Another table of the general layout; a table of fewer than six columns
# would come out as it went in, and could not tell which file was converted.
OTHER = b"\t".join(b"k%d" % i for i in range(14)) + b"\r\n" + b"\t".join(b"x%d" % i for i in range(14)) + b"\r\n"
# A table whose conversion is shorter: the general layout drops columns 9
# and 10, which hold its longest cells. Written back in place, such a table
# must be cut to its new length.
SHRINKING = (b"\t".join(b"s%d" % i for i in range(14)) + b"\r\n"
             + (b"\t".join(b"dropped" * 20 if i in (9, 10) else b"y%d" % i for i in range(14))
                + b"\r\n") * 3)


def sample_tree():
    return base_builders.without_legacy_names(base_builders.sample())


def converted(name, data):
    return ref.convert_table(name, data)


def regular_files(root):
    """The base's entries without the program file; special and very large
    files are described, not read."""
    tree = tree_snapshot.contents(root, unreadable_ok=True)
    del tree[cp.PROGRAM_NAME.encode()]
    return tree


def can_mount(where):
    if os.geteuid() != 0:
        return False
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "o2t-probe", where],
                            capture_output=True)
    if result.returncode != 0:
        return False
    subprocess.run(["umount", where], check=True)
    return True


class NamesTest(E2ECase):
    def test_each_entry_on_disk_is_converted_exactly_once(self):
        before = sample_tree()
        before["DBF/Журнал.dat".encode()] = TABLE
        before["DBF/Журнал.dat".encode("cp1251")] = OTHER
        before[b"DBF/a.dat"] = TABLE
        before[b"DBF/A.dat"] = OTHER
        base = self.make_base(before)

        self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        self.assertTree(ref.expected_tree(before), base)

    def test_directories_are_found_in_any_letter_case(self):
        cases = [
            # (spellings on disk, the one the run takes)
            ({b"DBF": b"dbf", b"BackUp": b"backup", b"Files": b"files"}, {}),
            ({b"DBF": b"Dbf"}, {}),
        ]
        for spellings, _ in cases:
            with self.subTest(spellings=spellings):
                before = sample_tree()
                expected = ref.expected_tree(before)

                def respelled(tree):
                    result = {}
                    for path, value in tree.items():
                        top, _, rest = path.partition(b"/")
                        top = spellings.get(top, top)
                        result[top + (b"/" + rest if rest else b"")] = value
                    return result

                base = self.make_base(respelled(before), name="base-%s" % b"-".join(
                    spellings.values()).decode())
                self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
                self.assertTree(respelled(expected), base)

    def test_exact_spelling_wins_then_the_least_in_byte_order(self):
        before = sample_tree()
        dbf = {p: v for p, v in before.items() if p.startswith(b"DBF/")}
        # "DBF" exactly and "dbf" beside it: only "DBF" is the data directory.
        exact = dict(before)
        exact.update({b"dbf": None, b"dbf/Other.dat": OTHER})
        base = self.make_base(exact, name="exact")
        self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        expected = ref.expected_tree(before)
        expected.update({b"dbf": None, b"dbf/Other.dat": OTHER})
        self.assertTree(expected, base)

        # Neither spelled exactly: "dBf" sorts before "dbF" ("B" < "b").
        others = {p: v for p, v in before.items() if not p.startswith(b"DBF")}
        tree = dict(others)
        tree.update({b"dBf" + p[3:]: v for p, v in dbf.items()})
        tree.update({b"dBf": None, b"dbF": None, b"dbF/Other.dat": OTHER})
        base = self.make_base(tree, name="least")
        self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        expected = {(b"dBf" + p[3:] if p.startswith(b"DBF") else p): v
                    for p, v in ref.expected_tree(before).items()}
        expected.update({b"dbF": None, b"dbF/Other.dat": OTHER})
        self.assertTree(expected, base)


class IdentityTest(E2ECase):
    """Each table is the same file after the run: links stay links and the
    file they name is converted, hard links stay joined, owner, mode and
    extended attributes stay."""

    def setUp(self):
        super().setUp()
        self.outside = os.path.join(self.work, "outside")
        os.makedirs(self.outside)
        self.table = TABLE

    def entries(self, base):
        """name -> (set-up, check) for every kind of entry; each set-up
        makes DBF/<name> hold self.table in its own way."""
        dbf = os.path.join(base, "DBF")
        outside = self.outside

        def write(path):
            with open(path, "wb") as f:
                f.write(self.table)

        def relative_link(name):
            write(os.path.join(dbf, "linked-" + name + ".txt"))
            os.symlink("linked-" + name + ".txt", os.path.join(dbf, name))
            return lambda: self.assertEqual(os.readlink(os.path.join(dbf, name)),
                                            "linked-" + name + ".txt")

        def absolute_link(name):
            target = os.path.join(outside, name + ".txt")
            write(target)
            os.symlink(target, os.path.join(dbf, name))

            def check():
                self.assertEqual(os.readlink(os.path.join(dbf, name)), target)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), converted(name.encode(), self.table))
            return check

        def hard_link(name):
            other = os.path.join(outside, name + ".hard")
            write(other)
            os.link(other, os.path.join(dbf, name))

            def check():
                self.assertTrue(os.path.samefile(other, os.path.join(dbf, name)))
                with open(other, "rb") as f:
                    self.assertEqual(f.read(), converted(name.encode(), self.table))
            return check

        def extended_attribute(name):
            path = os.path.join(dbf, name)
            write(path)
            os.setxattr(path, "user.o2t", b"kept")
            inode = os.stat(path).st_ino

            def check():
                self.assertEqual(os.getxattr(path, "user.o2t"), b"kept")
                self.assertEqual(os.stat(path).st_ino, inode)
            return check

        def acl(name):
            path = os.path.join(dbf, name)
            write(path)
            subprocess.run(["setfacl", "-m", "u:nobody:rw", path], check=True)

            def check():
                listing = subprocess.run(["getfacl", "-c", path], capture_output=True,
                                         text=True, check=True).stdout
                self.assertIn("user:nobody:rw-", listing)
            return check

        kinds = {"Relative.dat": relative_link, "Absolute.dat": absolute_link,
                 "Hard.dat": hard_link, "Attribute.dat": extended_attribute}
        if shutil.which("setfacl"):
            kinds["Acl.dat"] = acl
        return kinds

    def make_entries(self, base):
        checks = []
        for name, make in self.entries(base).items():
            checks.append((name, make(name)))
        return checks

    def expected(self, before, base):
        # What the tree shows through the links: every entry converted.
        tree = ref.expected_tree(before)
        for name in self.entries(base):
            tree[b"DBF/" + name.encode()] = converted(name.encode(), self.table)
            if name == "Relative.dat":
                tree[b"DBF/linked-Relative.dat.txt"] = converted(b"Relative.dat", self.table)
        return tree

    def test_every_kind_of_entry_stays_the_same_file(self):
        self.check_every_kind_of_entry()

    def test_tables_whose_conversion_is_shorter_stay_the_same_file(self):
        self.table = SHRINKING
        self.assertLess(len(converted(b"Hard.dat", SHRINKING)), len(SHRINKING))
        self.check_every_kind_of_entry()

    def test_tables_large_enough_to_be_mapped_stay_the_same_file(self):
        # Tables of some megabytes are mapped rather than read, the smaller
        # ones read: both ways keep each entry the same file.
        self.table = TABLE * (5 * 2**20 // len(TABLE) + 1)
        self.check_every_kind_of_entry()

    def check_every_kind_of_entry(self):
        before = sample_tree()
        base = self.make_base(before)
        checks = self.make_entries(base)

        self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        self.assertTree(self.expected(before, base), base)
        for name, check in checks:
            with self.subTest(entry=name):
                check()

    def test_a_kill_inside_the_commit_is_finished_by_the_next_start(self):
        before = sample_tree()
        # Many tables with extended attributes: each is written back and
        # flushed, which keeps the commit long enough to be killed in.
        fillers = {b"DBF/Filler%03d.dat" % i: TABLE * 200 for i in range(150)}
        before.update(fillers)
        base = self.make_base(before)
        for path in fillers:
            os.setxattr(os.path.join(base, os.fsdecode(path)), "user.o2t", b"kept")
        checks = self.make_entries(base)
        dbf = os.path.join(base, "DBF")

        process = cp.start(base)
        killed = False
        while process.poll() is None:
            if os.path.exists(os.path.join(dbf, JOURNAL)):
                staged = [n for n in os.listdir(dbf) if n.endswith(".o2t-new")]
                if len(staged) < 100:
                    process.send_signal(signal.SIGKILL)
                    killed = True
                    break
            time.sleep(0.001)
        process.communicate()
        if killed:
            self.assertTrue(os.path.exists(os.path.join(dbf, JOURNAL)))

        self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        self.assertTree(self.expected(before, base), base)
        for name, check in checks:
            with self.subTest(entry=name):
                check()
        for path in fillers:
            self.assertEqual(os.getxattr(os.path.join(base, os.fsdecode(path)), "user.o2t"),
                             b"kept")

    def test_a_table_of_another_owner_keeps_its_owner(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the program as another user")
        before = sample_tree()
        # Under /tmp, which every user may pass through.
        top = tempfile.mkdtemp(prefix="o2t-owner-")
        self.addCleanup(shutil.rmtree, top, True)
        os.chmod(top, 0o755)
        base = os.path.join(top, "base")
        tree_snapshot.write(base, before)
        cp.install(base)
        # Everything the ordinary user must change is writable for everyone
        # and owned by root, as on a shared base.
        for directory, dirs, files in os.walk(base):
            os.chmod(directory, 0o777)
            for name in files:
                path = os.path.join(directory, name)
                os.chmod(path, 0o755 if name == cp.PROGRAM_NAME else 0o666)
        table = os.path.join(base, "DBF", "Etalon.dat")
        owners = {name: os.stat(os.path.join(base, "DBF", name))[stat.ST_UID:stat.ST_GID + 1]
                  for name in os.listdir(os.path.join(base, "DBF"))}

        self.assertOutcome(cp.run(base, user=cp.ORDINARY_USER), cp.EXIT_CONVERTED,
                           stdout=cp.CLOSING_NOTICE)
        self.assertTree(ref.expected_tree(before), base)
        self.assertEqual(os.stat(table).st_uid, 0)
        for name, owner in owners.items():
            path = os.path.join(base, "DBF", name)
            if os.path.exists(path):
                self.assertEqual(os.stat(path)[stat.ST_UID:stat.ST_GID + 1], owner, name)


class SpecialFileTest(E2ECase):
    """A "*.dat" entry that is not a file on disk, or a table too large for
    the program, stops the run at once before anything changes."""

    def test_special_and_oversized_entries_stop_the_run_at_once(self):
        def fifo(path):
            os.mkfifo(path)

        def device_link(path):
            os.symlink("/dev/zero", path)

        def unix_socket(path):
            # Bound by a relative name: socket paths are short.
            listener = socket.socket(socket.AF_UNIX)
            self.addCleanup(listener.close)
            here = os.getcwd()
            os.chdir(os.path.dirname(path))
            try:
                listener.bind(os.path.basename(path))
            finally:
                os.chdir(here)

        def sparse(path):
            with open(path, "wb") as f:
                f.truncate(5 << 30)

        cases = [
            ("pipe.dat", fifo, "File access denied.\n"
             "DBF/pipe.dat: чтение таблицы (это не файл на диске)\n" + cp.CAUSE_NOT_A_FILE),
            ("z.dat", device_link, "File access denied.\n"
             "DBF/z.dat: чтение таблицы (это не файл на диске)\n" + cp.CAUSE_NOT_A_FILE),
            ("socket.dat", unix_socket, "File access denied.\n"
             "DBF/socket.dat: чтение таблицы (это не файл на диске)\n" + cp.CAUSE_NOT_A_FILE),
            # Too large to hold is a lack of memory, named like any stop.
            ("huge.dat", sparse, "I/O error 8.\nDBF/huge.dat: чтение таблицы\n" + cp.CAUSE_MEMORY),
        ]
        for name, make, message in cases:
            with self.subTest(entry=name):
                base = self.make_base(sample_tree(), name=name)
                make(os.path.join(base, "DBF", name))
                before = regular_files(base)
                outcome = cp.run(base, timeout=120)
                self.assertEqual((outcome.code, outcome.stdout, outcome.stderr),
                                 (cp.EXIT_ERROR, "", message), str(outcome))
                self.assertEqual(regular_files(base), before)


class BackupRemovalTest(E2ECase):
    """Removing the backup directory never enters another mounted file
    system and never follows a link out of it."""

    def test_links_and_read_only_directories_inside_the_backup(self):
        # Run by the owner of the base, not by root, who could remove the
        # read-only directories without first making them writable.
        before = sample_tree()
        base = self.make_base(before, owner=cp.ORDINARY_USER)
        # The owner's too, so that following the link would remove it.
        outside = os.path.join(os.path.dirname(base), "outside")
        os.makedirs(os.path.join(outside, "keep"))
        with open(os.path.join(outside, "keep", "precious.txt"), "wb") as f:
            f.write(b"precious")
        backup = os.path.join(base, "BackUp")
        os.symlink(outside, os.path.join(backup, "link"))
        os.makedirs(os.path.join(backup, "ro", "deeper"))
        with open(os.path.join(backup, "ro", "deeper", "file.bin"), "wb") as f:
            f.write(b"old")
        give_tree(outside, cp.ORDINARY_USER)
        give_tree(backup, cp.ORDINARY_USER)
        os.chmod(os.path.join(backup, "ro", "deeper", "file.bin"), 0o444)
        os.chmod(os.path.join(backup, "ro", "deeper"), 0o555)
        os.chmod(os.path.join(backup, "ro"), 0o555)
        # Directories that their owner cannot even read or enter.
        for name, mode in (("unreadable", 0o300), ("closed", 0o000)):
            os.makedirs(os.path.join(backup, name, "inner"))
            with open(os.path.join(backup, name, "inner", "file.bin"), "wb") as f:
                f.write(b"old")
            give_tree(os.path.join(backup, name), cp.ORDINARY_USER)
            os.chmod(os.path.join(backup, name), mode)

        self.assertOutcome(cp.run(base, user=cp.ORDINARY_USER), cp.EXIT_CONVERTED,
                           stdout=cp.CLOSING_NOTICE)
        self.assertTree(ref.expected_tree(before), base)
        with open(os.path.join(outside, "keep", "precious.txt"), "rb") as f:
            self.assertEqual(f.read(), b"precious")

    def test_a_mount_inside_the_backup_stops_the_run_before_anything_changes(self):
        probe = os.path.join(self.work, "probe")
        os.makedirs(probe)
        if not can_mount(probe):
            self.skipTest("mounting is not permitted here")
        outside = os.path.join(self.work, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "precious.txt"), "wb") as f:
            f.write(b"precious")

        def tmpfs(where):
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "o2t-e2e", where],
                           check=True)
            with open(os.path.join(where, "other-fs.txt"), "wb") as f:
                f.write(b"on another file system")

        def bind(where):
            subprocess.run(["mount", "--bind", outside, where], check=True)

        cases = [("BackUp/m", tmpfs), ("BackUp/deep/bound", bind), ("BackUp", tmpfs)]
        for where, mount in cases:
            with self.subTest(mount=where):
                before = sample_tree()
                base = self.make_base(before, name=where.replace("/", "-"))
                point = os.path.join(base, where)
                os.makedirs(point, exist_ok=True)
                mount(point)
                self.addCleanup(subprocess.run, ["umount", "-l", point])
                tree = regular_files(base)

                self.assertOutcome(cp.run(base), cp.EXIT_ERROR,
                                   stderr="File access denied.\nBackUp: удаление каталога\n" +
                                   cp.CAUSE_ACCESS)
                self.assertEqual(regular_files(base), tree)
                with open(os.path.join(outside, "precious.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"precious")

                subprocess.run(["umount", point], check=True)
                self.assertOutcome(cp.run(base), cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
                self.assertTree(ref.expected_tree(before), base)
