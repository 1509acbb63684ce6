#!/usr/bin/env python3
"""Rebuilds the disk of one recorded conversion at the moments a power cut
could leave it, and checks the promise on each.

The write log (QEMU's blklogwrites driver, in the dm-log-writes format)
holds every write, discard and flush the guest's disk received, in order.
A flush makes every write logged before it durable; between two flushes the
disk may have kept any part of the writes of that epoch. The states tried
are, for each epoch: the disk at its flush; prefixes of its writes; every
subset where the epoch has few writes; random subsets applied in a random
order (so that overlapping writes also land the other way round); and
writes torn at 4 KiB. Nothing durable is ever lost. Identical disks are
checked once.

Each state is checked as a power cut would leave it for the user: e2fsck
-fy on a copy, a loop mount, then (1) every table is its original or its
conversion (the template for MaskObj.dat), and no table is missing; (2) the
next start ends with 0 (2 where the run had finished) and leaves exactly the
tree of a run without the fault (diff -r); (3) a third start refuses with 2
and changes nothing. A violating state's disk is kept.

    replay.py --log LOG --initial IMG --final IMG --profile NAME
              --program PATH --clean DIR --report JSON --original DIR
              --ram DIR --keep DIR --jobs N --summary JSON

Exit code 0 when no state violates the promise, 1 when one does, 2 when the
log cannot be replayed (the whole log does not give the guest's final disk).
"""

import argparse
import collections
import concurrent.futures
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import time
from pathlib import Path

FLUSH, FUA, DISCARD, MARK = 1, 2, 4, 8
MAGIC = 0x6A736677736872
BLOCK = 4096
# Epochs with at most this many writes are tried in every subset.
FEW_WRITES = 5
# For larger epochs: prefixes (all of them up to this many, else evenly
# spread), random subsets and torn writes.
MAX_PREFIXES = 24
RANDOM_SUBSETS = 8
TORN_WRITES = 4
SEED = 29

JOURNAL = "o2t-commit.o2t-journal"
STAGED_PREFIX, STAGED_SUFFIX = "o2t-", ".o2t-new"
MARKER = "Delen.bin"


# ------------------------------------------------------------------ the log


class Entry:
    __slots__ = ("index", "offset", "length", "flags", "data")

    def __init__(self, index, offset, length, flags, data):
        self.index, self.offset, self.length, self.flags, self.data = (
            index, offset, length, flags, data)

    def ranges(self):
        return (self.offset, self.offset + self.length)


def read_log(path):
    raw = Path(path).read_bytes()
    magic, version, count, sector = struct.unpack_from("<QQQI", raw, 0)
    if magic != MAGIC or version != 1:
        raise SystemExit(f"replay: {path} is not a write log (magic {magic:#x})")
    entries, position = [], sector
    while len(entries) < count:
        if position + 32 > len(raw):
            raise SystemExit(f"replay: {path} ends after {len(entries)} of {count} entries")
        start, sectors, flags, _ = struct.unpack_from("<QQQQ", raw, position)
        position += sector
        length = sectors * sector
        data = b""
        if length and not flags & DISCARD:
            data = raw[position:position + length]
            position += length
        entries.append(Entry(len(entries), start * sector, length, flags, data))
    return entries


def epochs_of(entries):
    """The writes (and discards) between flushes; the last list may be
    followed by no flush."""
    epochs, current = [], []
    for entry in entries:
        if entry.length:
            current.append(entry)
        if entry.flags & FLUSH:
            epochs.append(current)
            current = []
    epochs.append(current)
    return epochs


def apply(image, entry, blocks=None):
    """Puts one write (or discard: zeros) on the image; with BLOCKS, only
    those 4 KiB pieces of it."""
    if blocks is None:
        if entry.flags & DISCARD:
            image[entry.offset:entry.offset + entry.length] = bytes(entry.length)
        else:
            image[entry.offset:entry.offset + entry.length] = entry.data
        return
    for start, end in blocks:
        piece = bytes(end - start) if entry.flags & DISCARD else entry.data[
            start - entry.offset:end - entry.offset]
        image[start:end] = piece


def pieces(entry):
    """The 4 KiB pieces of a write, on 4 KiB boundaries of the disk."""
    result, at, end = [], entry.offset, entry.offset + entry.length
    while at < end:
        stop = min(end, (at // BLOCK + 1) * BLOCK)
        result.append((at, stop))
        at = stop
    return result


# --------------------------------------------------------------- the states


def states_of(epoch, rng):
    """Each state: (kind, [(entry, blocks or None), ...]) in the order of
    application. A FUA write is durable once written: kept in every state
    whose cut lies after it."""
    n = len(epoch)
    result = [("flush", [(e, None) for e in epoch])]
    if n == 0:
        return result
    fua = [i for i, e in enumerate(epoch) if e.flags & FUA]

    def with_fua(chosen, cut):
        kept = sorted(set(chosen) | {i for i in fua if i < cut})
        return kept

    if n <= FEW_WRITES:
        for mask in range(1 << n):
            chosen = [i for i in range(n) if mask >> i & 1]
            if len(chosen) == n:
                continue
            cut = max(chosen) + 1 if chosen else 0
            result.append(("subset", [(epoch[i], None) for i in with_fua(chosen, cut)]))
    else:
        cuts = list(range(n)) if n <= MAX_PREFIXES else sorted(
            {round(k * n / MAX_PREFIXES) for k in range(MAX_PREFIXES)})
        for cut in cuts:
            result.append(("prefix", [(epoch[i], None) for i in with_fua(range(cut), cut)]))
        for _ in range(RANDOM_SUBSETS):
            chosen = with_fua([i for i in range(n) if rng.random() < 0.5], n)
            order = chosen[:]
            rng.shuffle(order)
            result.append(("random", [(epoch[i], None) for i in order]))
    # Torn writes: a write cut to some of its 4 KiB pieces, after every
    # write before it.
    torn = [i for i, e in enumerate(epoch) if len(pieces(e)) > 1]
    for i in sorted(rng.sample(torn, min(TORN_WRITES, len(torn)))):
        parts = pieces(epoch[i])
        if rng.random() < 0.5:
            kept = parts[:rng.randrange(1, len(parts))]
        else:
            kept = [p for p in parts if rng.random() < 0.5] or parts[:1]
        applied = [(epoch[j], None) for j in with_fua(range(i), i)]
        result.append(("torn", applied + [(epoch[i], kept)]))
    return result


def delta_of(durable, applied):
    """The 512-byte sectors that the state changes, as (offset, bytes)."""
    sectors = {}
    for entry, blocks in applied:
        for start, end in blocks or [entry.ranges()]:
            for at in range(start, end, 512):
                if entry.flags & DISCARD:
                    sectors[at] = bytes(min(512, end - at))
                else:
                    sectors[at] = entry.data[at - entry.offset:min(end, at + 512) - entry.offset]
    return sorted((at, data) for at, data in sectors.items()
                  if durable[at:at + len(data)] != data)


def sector_hash(at, data):
    return int.from_bytes(hashlib.blake2b(struct.pack("<Q", at) + data, digest_size=16).digest(),
                          "little")


def image_hash(image):
    """A hash of the whole disk that one write updates cheaply: the
    exclusive or of a hash of each sector with its place."""
    value = 0
    view = memoryview(image)
    for at in range(0, len(image), 512):
        value ^= sector_hash(at, view[at:at + 512])
    return value


def hash_with(value, image, delta):
    """The hash of IMAGE with DELTA applied."""
    for at, data in delta:
        value ^= sector_hash(at, image[at:at + len(data)]) ^ sector_hash(at, data)
    return value


def write_sparse(path, image, delta):
    zero = bytes(1 << 16)
    with open(path, "wb") as out:
        out.truncate(len(image))
        view = memoryview(image)
        for at in range(0, len(image), 1 << 16):
            chunk = view[at:at + (1 << 16)]
            if chunk != zero[:len(chunk)]:
                out.seek(at)
                out.write(chunk)
        for at, data in delta:
            out.seek(at)
            out.write(data)


# ---------------------------------------------------------------- the check


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def tree_digest(root):
    """Names, kinds, sizes and change times of everything under ROOT: any
    write, rename, removal or change of mode changes it."""
    items = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in [""] + sorted(filenames) + dirnames:
            status = os.lstat(os.path.join(dirpath, name))
            items.append((os.path.relpath(os.path.join(dirpath, name), root), status.st_ino,
                          status.st_mode, status.st_size, status.st_mtime_ns, status.st_ctime_ns))
    return hashlib.sha256(repr(items).encode("utf-8", "surrogateescape")).hexdigest()


class Expect:
    """What the tables may hold, from the reference run's report."""

    def __init__(self, report, original_dbf, template):
        self.allowed, self.required, self.legacy_from = {}, set(), {}
        self.before, self.converted = {}, {}
        template_sha = sha256(template)
        for table in report["tables"]:
            name = table["name"]
            after = {table["sha256_after"]}
            if table.get("replaced_by_template"):
                after.add(template_sha)
            self.before[name] = table["sha256_before"]
            self.converted[name] = after
            self.allowed[name] = after | {table["sha256_before"]}
            self.required.add(name)
        for name in os.listdir(original_dbf):
            if name.lower().endswith(".dat") and name not in self.allowed:
                digest = sha256(os.path.join(original_dbf, name))
                self.before[name] = digest
                self.converted[name] = set()
                self.allowed[name] = {digest}
        for renamed in report.get("legacy", {}).get("renamed", []):
            self.legacy_from[renamed["to"]] = renamed["from"]


def find_dir(parent, name):
    """The entry of PARENT named NAME in any letter case, exact spelling first."""
    try:
        names = sorted(os.listdir(parent))
    except OSError:
        return None
    if name in names:
        return os.path.join(parent, name)
    for other in names:
        if other.lower() == name.lower():
            return os.path.join(parent, other)
    return None


def inspect(mount, expect):
    """Problems with the tables, and the phase the state is in."""
    problems = []
    dbf = find_dir(mount, "DBF")
    if dbf is None:
        return ["DBF is missing"], "no DBF", ""
    names = os.listdir(dbf)
    original = converted = 0
    for name in sorted(names):
        path = os.path.join(dbf, name)
        if not name.lower().endswith(".dat") or not os.path.isfile(path):
            continue
        if name not in expect.allowed:
            problems.append(f"DBF/{name}: a table that no run makes")
            continue
        digest = sha256(path)
        size = os.path.getsize(path)
        if digest not in expect.allowed[name]:
            problems.append(f"DBF/{name}: neither its original nor its conversion "
                            f"({size} bytes, sha256 {digest[:16]})")
        elif digest in expect.converted[name] and digest == expect.before[name]:
            pass  # the conversion gives the same bytes: either
        elif digest == expect.before[name]:
            original += 1
        else:
            converted += 1
    for name in sorted(expect.required):
        if name in names:
            continue
        source = expect.legacy_from.get(name)
        if source and source in names and sha256(os.path.join(dbf, source)) == expect.before[name]:
            original += 1
            continue
        problems.append(f"DBF/{name}: missing")
    if converted == 0:
        tables = "original"
    elif original == 0:
        tables = "converted"
    else:
        tables = "mixed"
    staged = [n for n in names if n.startswith(STAGED_PREFIX) and n.endswith(STAGED_SUFFIX)]
    disk = [f"tables: {original} original, {converted} converted"]
    if staged:
        disk.append(f"staged files: {len(staged)}, of them {describe_files(dbf, staged)}")
    if JOURNAL in names:
        disk.append(f"journal: {describe_files(dbf, [JOURNAL])}")
    phase = ", ".join([
        f"tables {tables}",
        "staged files" if staged else "no staged files",
        "journal" if JOURNAL in names else "no journal",
        "BackUp" if find_dir(mount, "BackUp") else "no BackUp",
        "marker" if MARKER in names else "no marker",
    ])
    return problems, phase, "; ".join(disk)


def describe_files(directory, names):
    """How many of the files are empty, hold only zeros, or hold data."""
    empty = zeros = data = 0
    for name in names:
        content = Path(directory, name).read_bytes()
        if not content:
            empty += 1
        elif content.count(0) == len(content):
            zeros += 1
        else:
            data += 1
    parts = [f"{count} {what}" for count, what in
             ((empty, "empty"), (zeros, "only zeros"), (data, "with data")) if count]
    return ", ".join(parts)


def run(command, cwd=None, timeout=180):
    try:
        done = subprocess.run(command, cwd=cwd, capture_output=True, timeout=timeout)
        return done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return -1, f"timed out after {timeout} s"


def check_state(job):
    """Runs in a worker: checks the disk at job['image'] (removed after,
    or moved to job['keep'] when it violates the promise)."""
    image, scratch = Path(job["image"]), Path(job["scratch"])
    scratch.mkdir(parents=True, exist_ok=True)
    copy, mount = scratch / "disk.img", scratch / "mnt"
    mount.mkdir(exist_ok=True)
    problems, phase, notes, disk = [], "unreadable", [], ""
    shutil.copyfile(image, copy)
    code, out = run(["e2fsck", "-fy", str(copy)])
    if code >= 4 or code < 0:
        problems.append(f"e2fsck could not repair the file system (exit {code})")
        notes.append(out)
    else:
        # A loop device can be taken by another mount between its choice
        # and its use: tried again a few times.
        for attempt in range(5):
            code, out = run(["mount", "-o", "loop", str(copy), str(mount)])
            if code == 0 or os.path.ismount(mount):
                code = 0
                break
            time.sleep(0.5 * (attempt + 1))
        if code != 0:
            problems.append(f"cannot mount the disk: {out.strip()}")
        else:
            try:
                expect = job["expect"]
                problems, phase, disk = inspect(str(mount), expect)
                lost = mount / "lost+found"
                if lost.is_dir() and os.listdir(lost):
                    problems.append(f"e2fsck left files in lost+found: {sorted(os.listdir(lost))}")
                finished = phase.endswith("no journal, no BackUp, marker") and \
                    phase.startswith("tables converted")
                # The next start, on the host's kernel.
                code, out = run([job["program"], "--base", str(mount), "--quiet"], cwd=str(mount))
                if code not in (0, 2) or (code == 2 and not finished):
                    problems.append(f"next start: exit {code}: {out.strip()[:600]}")
                code, out = run(["diff", "-r", "-q", "-x", "lost+found", str(mount), job["clean"]])
                if code != 0:
                    problems.append("next start: not the files of a run without the fault: "
                                    + differences(out, str(mount), job["clean"]))
                before = tree_digest(str(mount))
                code, out = run([job["program"], "--base", str(mount), "--quiet"], cwd=str(mount))
                if code != 2:
                    problems.append(f"third start: exit {code}, not 2: {out.strip()[:600]}")
                if tree_digest(str(mount)) != before:
                    problems.append("third start: changed the base")
            finally:
                run(["umount", str(mount)])
    if os.path.ismount(mount):
        run(["umount", "-l", str(mount)])
    if os.path.ismount(mount):
        problems.append(f"cannot unmount {mount}")
    else:
        shutil.rmtree(scratch, ignore_errors=True)
    if problems:
        keep = Path(job["keep"])
        keep.mkdir(parents=True, exist_ok=True)
        shutil.move(str(image), keep / f"{job['name']}.img")
        (keep / f"{job['name']}.txt").write_text(
            f"{job['what']}\nphase: {phase}\non the disk: {disk}\n"
            + "\n".join(problems + notes) + "\n")
    else:
        image.unlink(missing_ok=True)
    return {"name": job["name"], "what": job["what"], "phase": phase, "disk": disk,
            "problems": problems}


def differences(out, mount, clean):
    """diff -rq's lines, shorter: each file that differs with both sizes."""
    lines = []
    for line in out.strip().splitlines():
        if line.startswith("Files ") and line.endswith(" differ"):
            left, right = line[6:-7].split(" and ", 1)
            name = os.path.relpath(left, mount)
            lines.append(f"{name} ({os.path.getsize(left)} bytes, a run without the fault "
                         f"leaves {os.path.getsize(right)})")
        else:
            lines.append(line.replace(mount, "<disk>").replace(clean, "<run without the fault>"))
    shown = lines[:6] + ([f"... {len(lines) - 6} more"] if len(lines) > 6 else [])
    return f"{len(lines)} differences: " + "; ".join(shown)


# ----------------------------------------------------------------- the main


def main():
    parser = argparse.ArgumentParser()
    for option in ("log", "initial", "final", "profile", "program", "clean", "report",
                   "original", "ram", "keep", "summary"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    started = time.monotonic()

    entries = read_log(args.log)
    image = bytearray(Path(args.initial).read_bytes())
    final = Path(args.final).read_bytes()
    whole = bytearray(image)
    for entry in entries:
        if entry.length:
            apply(whole, entry)
    if whole != final:
        differ = next(i for i in range(0, len(final), BLOCK)
                      if whole[i:i + BLOCK] != final[i:i + BLOCK])
        print(f"replay: the whole log does not give the guest's final disk "
              f"(first difference in the block at byte {differ})", file=sys.stderr)
        return 2
    del whole

    report = json.loads(Path(args.report).read_text())
    template = os.path.join(args.clean, "Files", "MaskObj.dat")
    expect = Expect(report, os.path.join(args.original, "DBF"), template)
    rng = random.Random(SEED)
    ram, keep = Path(args.ram), Path(args.keep)
    ram.mkdir(parents=True, exist_ok=True)
    epochs = epochs_of(entries)
    seen = set()
    generated = 0
    results = []
    pending = collections.deque()
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
        # Identical disks are checked once, whichever writes gave them.
        durable_hash = image_hash(image)
        for number, epoch in enumerate(epochs, 1):
            for kind, applied in states_of(epoch, rng):
                generated += 1
                delta = delta_of(image, applied)
                key = hash_with(durable_hash, image, delta)
                if key in seen:
                    continue
                seen.add(key)
                name = f"{args.profile}-{len(seen):04d}"
                # Bounded: at most a few disks wait on the RAM disk.
                while len(pending) >= args.jobs + 2:
                    results.append(settle(pending.popleft().result(), results, keep))
                path = ram / f"{name}.img"
                write_sparse(path, image, delta)
                what = (f"profile {args.profile}, epoch {number} of {len(epochs)} "
                        f"({len(epoch)} writes after flush {number - 1}), {kind}: "
                        + describe(applied))
                pending.append(pool.submit(check_state, {
                    "image": str(path), "scratch": str(ram / name),
                    "name": name, "what": what, "expect": expect, "program": args.program,
                    "clean": args.clean, "keep": str(keep)}))
            whole_epoch = delta_of(image, [(entry, None) for entry in epoch])
            durable_hash = hash_with(durable_hash, image, whole_epoch)
            for at, data in whole_epoch:
                image[at:at + len(data)] = data
        while pending:
            results.append(settle(pending.popleft().result(), results, keep))

    phases = collections.Counter(r["phase"] for r in results)
    violations = [r for r in results if r["problems"]]
    summary = {"profile": args.profile, "entries": len(entries),
               "flushes": sum(1 for e in entries if e.flags & FLUSH),
               "epochs": len(epochs), "generated": generated, "checked": len(results),
               "violations": len(violations), "phases": dict(phases),
               "seconds": round(time.monotonic() - started, 1),
               "first_violation": violations[0] if violations else None}
    Path(args.summary).write_text(json.dumps(summary, ensure_ascii=False, indent=1))
    print(f"profile {args.profile}: {len(entries)} log entries, {summary['flushes']} flushes; "
          f"{len(results)} distinct states checked ({generated} generated), "
          f"{len(violations)} violating, {summary['seconds']} s")
    for phase, count in sorted(phases.items(), key=lambda item: -item[1]):
        print(f"  {count:5d}  {phase}")
    for r in violations[:3]:
        print(f"  VIOLATION {r['name']}: {r['what']}\n    phase: {r['phase']}\n"
              f"    on the disk: {r['disk']}")
        for problem in r["problems"]:
            print("    " + problem.replace("\n", "\n    ")[:1200])
    for r in violations[3:]:
        first = r["problems"][0].replace("\n", " / ")
        print(f"  VIOLATION {r['name']}: {r['what'][:160]}: {first[:200]}")
    if violations:
        print(f"  a note on each violating state, and the disks of the first {KEPT_DISKS}, "
              f"are kept in {keep}")
    return 1 if violations else 0


# Violating disks kept per profile (each is tens of megabytes); the note
# on every violating state stays.
KEPT_DISKS = 12


def settle(result, earlier, keep):
    if result["problems"] and sum(1 for r in earlier if r["problems"]) >= KEPT_DISKS:
        (keep / f"{result['name']}.img").unlink(missing_ok=True)
    return result


def describe(applied):
    parts = []
    for entry, blocks in applied[:8]:
        what = "discard" if entry.flags & DISCARD else "write"
        part = f"{what} #{entry.index} ({entry.length // 1024} KiB at {entry.offset})"
        if blocks is not None:
            part += f" torn to {len(blocks)} of {len(pieces(entry))} 4 KiB pieces"
        parts.append(part)
    if len(applied) > 8:
        parts.append(f"{len(applied) - 8} more")
    return f"{len(applied)} applied: " + ", ".join(parts) if parts else "none of the epoch's writes"


if __name__ == "__main__":
    sys.exit(main())
