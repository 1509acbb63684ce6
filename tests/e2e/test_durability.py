"""What a power cut may leave: the program's file system calls, recorded
with strace, show that no staged copy takes a table's place, and no staged
copy is removed, before the bytes the table is to hold are on disk; and
that the renames the run relies on (the journal's, the template copy's)
are on disk before the step that needs them."""

import os

import base_builders
import console_program as cp
import reference_conversion as ref
import syscall_trace
from e2e_case import E2ECase

STAGED = b".o2t-new"
TEMPORARY = b".o2t~"
# Every file the program makes for itself carries this in its name.
WORK_FILE = b".o2t"
TABLE = (b"\t".join(b"h%d" % i for i in range(14)) + b"\r\n"
         + (b"\t".join(b"long cell %d" % i for i in range(14)) + b"\r\n") * 40)


def is_work_file(path):
    return WORK_FILE in os.path.basename(path)


def durability_faults(calls, within):
    """Where the calls break the order a power cut needs, for files under
    `within`, and the files written in place. A file is unsynced from a
    call that changes its bytes to an fsync or fdatasync of it, or to a
    syncfs or sync (the files of a test lie on one file system). Then:
    - a file is renamed onto a name that is not a work file only once it
      is synced (a staged table, the journal, the template copy);
    - a staged copy is removed only once every file that is not a work
      file (the tables written back in place) is synced."""
    unsynced, written_in_place, faults = {}, set(), []

    def show(path):
        return os.path.relpath(path, within).decode("utf-8", "backslashreplace")

    for call in calls:
        if call.failed:
            continue
        if call.name in syscall_trace.WRITES:
            # copy_file_range writes to its second descriptor.
            target = call.descriptors[1 if call.name == "copy_file_range" else 0]
            if target.startswith(within):
                unsynced[target] = call.line
                if not is_work_file(target):
                    written_in_place.add(target)
        elif call.name in ("fsync", "fdatasync"):
            unsynced.pop(call.descriptors[0], None)
        elif call.name in ("syncfs", "sync"):
            unsynced.clear()
        elif call.name.startswith("rename"):
            source, target = call.paths
            if source in unsynced and not target.endswith((STAGED, TEMPORARY)):
                faults.append("line %d: %s renamed onto %s, unsynced since line %d"
                              % (call.line, show(source), show(target), unsynced[source]))
            if source in unsynced:
                unsynced[target] = unsynced.pop(source)
        elif call.name.startswith("unlink") and call.paths[0].endswith(STAGED):
            for path, since in sorted(unsynced.items()):
                if not is_work_file(path):
                    faults.append("line %d: %s removed while %s is unsynced since line %d"
                                  % (call.line, show(call.paths[0]), show(path), since))
                    del unsynced[path]  # told once
    return faults, written_in_place


def unsynced_renames(calls, durable):
    """Where the rename of a replacement's temporary onto a name in
    `durable` (path -> the step that relies on it) is not on disk before
    the next rename or removal in its directory: no fsync of that
    directory, syncfs or sync between them. Also the names of `durable`
    that no temporary was renamed onto."""
    pending, seen, faults = {}, set(), []
    for call in calls:
        if call.failed:
            continue
        if call.name == "fsync":
            pending.pop(call.descriptors[0], None)
        elif call.name in ("syncfs", "sync"):
            pending.clear()
        elif call.name.startswith(("rename", "unlink")):
            for path in call.paths:
                directory = os.path.dirname(path)
                if directory in pending:
                    target, line = pending.pop(directory)
                    faults.append("line %d: %s (or another change of its directory) before "
                                  "the rename onto %s at line %d is on disk"
                                  % (call.line, durable[target],
                                     os.path.basename(target).decode(), line))
            target = call.paths[-1]
            if (call.name.startswith("rename") and target in durable
                    and call.paths[0].endswith(TEMPORARY)):
                seen.add(target)
                pending[os.path.dirname(target)] = (target, call.line)
    return faults, sorted(os.path.basename(p).decode() for p in set(durable) - seen)


class PowerCutTest(E2ECase):
    def test_tables_are_on_disk_before_their_staged_copies_take_their_place_or_go(self):
        if not syscall_trace.available():
            self.skipTest("strace cannot trace a program here")
        before = base_builders.without_legacy_names(base_builders.sample())
        base = self.make_base(before)
        dbf = os.path.join(base, "DBF")
        outside = os.path.join(self.work, "outside")
        os.makedirs(outside)

        def write(path):
            with open(path, "wb") as f:
                f.write(TABLE)
            return path

        # Tables that one rename would change, so that each is written back
        # in place: (entry, the file written).
        in_place = {
            "Link.dat": write(os.path.join(dbf, "linked.txt")),
            "Outside.dat": write(os.path.join(outside, "target.txt")),
            "Hard.dat": write(os.path.join(outside, "hard.txt")),
            "Attribute.dat": write(os.path.join(dbf, "Attribute.dat")),
        }
        os.symlink("linked.txt", os.path.join(dbf, "Link.dat"))
        os.symlink(in_place["Outside.dat"], os.path.join(dbf, "Outside.dat"))
        os.link(in_place["Hard.dat"], os.path.join(dbf, "Hard.dat"))
        os.setxattr(in_place["Attribute.dat"], "user.o2t", b"kept")

        log = os.path.join(self.work, "strace.log")  # kept when the test fails
        outcome, calls = syscall_trace.run(base, log)
        self.assertOutcome(outcome, cp.EXIT_CONVERTED, stdout=cp.CLOSING_NOTICE)
        for entry in in_place:
            with open(os.path.join(dbf, entry), "rb") as f:
                self.assertEqual(f.read(), ref.convert_table(entry.encode(), TABLE), entry)

        within = os.fsencode(os.path.realpath(self.work))
        faults, written_in_place = durability_faults(calls, within)
        self.assertEqual(faults, [], "lines of " + log)
        real_dbf = os.fsencode(os.path.realpath(dbf))
        faults, never_renamed = unsynced_renames(calls, {
            os.path.join(real_dbf, b"o2t-commit.o2t-journal"): "a table put in place",
            os.path.join(real_dbf, b"MaskObj.dat"): "the journal removed"})
        self.assertEqual(faults, [], "lines of " + log)
        self.assertEqual(never_renamed, [])
        # The order was seen where it matters: every such table was written
        # in place, every other one renamed, each staged copy then removed.
        self.assertEqual({os.stat(p).st_ino for p in written_in_place},
                         {os.stat(p).st_ino for p in in_place.values()})
        renamed = [c for c in calls if c.name.startswith("rename") and not c.failed
                   and c.paths[0].endswith(STAGED)]
        self.assertEqual(len(renamed), len(ref.table_names(
            {p[4:]: v for p, v in before.items() if p.startswith(b"DBF/")})))
        removed = [c for c in calls if c.name.startswith("unlink") and not c.failed
                   and c.paths[0].endswith(STAGED)]
        self.assertEqual(len(removed), len(in_place))
