"""The file system calls of a program, as strace records them: what was
written, synced, renamed and removed, in order, with the paths the system
gave each descriptor (strace -y)."""

import os
import re
import shutil
import subprocess
from dataclasses import dataclass

import console_program

# The calls that change a file's bytes, that put them on disk, and that
# name or remove files.
WRITES = ("write", "pwrite64", "writev", "pwritev", "pwritev2", "ftruncate", "fallocate",
          "copy_file_range", "sendfile")
SYNCS = ("fsync", "fdatasync", "syncfs", "sync")
NAMES = ("rename", "renameat", "renameat2", "unlink", "unlinkat")
TRACED = WRITES + SYNCS + NAMES

_CALL = re.compile(r"^\d+\s+(\w+)\((.*)$")
_RESULT = re.compile(r"\)\s+=\s+(-?\d+)")
# A descriptor with its path (strace -y), or a quoted string.
_TOKEN = re.compile(r'(?:-?\d+|AT_FDCWD)<((?:[^>\\]|\\.)*)>|"((?:[^"\\]|\\.)*)"')
_ESCAPES = {"n": b"\n", "t": b"\t", "r": b"\r", "v": b"\v", "f": b"\f", "\\": b"\\",
            '"': b'"', "'": b"'", ">": b">"}


@dataclass
class Call:
    name: str
    # The paths of the descriptors, in argument order.
    descriptors: list
    # The paths a call names (relative ones joined to their directory).
    paths: list
    failed: bool
    line: int


def available():
    """Whether strace is there and may trace a child here."""
    if shutil.which("strace") is None:
        return False
    probe = subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "true"],
                           capture_output=True)
    return probe.returncode == 0


def run(base, log, timeout=600):
    """Runs the program installed in `base` (as console_program.run does)
    under strace; returns its outcome and its traced calls."""
    command = ["strace", "-f", "-qq", "-y", "-s", "0", "-o", log,
               "-e", "trace=" + ",".join(TRACED), os.path.join(base, console_program.PROGRAM_NAME)]
    # LeakSanitizer cannot work under a tracer (it traces the process
    # itself); a sanitizer build's other checks stay on.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    process = subprocess.run(command, cwd=base, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=timeout, env=env)
    outcome = console_program.Outcome(process.returncode,
                                      process.stdout.decode("utf-8", "backslashreplace"),
                                      process.stderr.decode("utf-8", "backslashreplace"))
    with open(log, "rb") as f:
        return outcome, parse(f.read().decode("latin-1"))


def unescape(text):
    """The bytes of a string as strace quotes it."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode("latin-1")
            i += 1
            continue
        nxt = text[i + 1]
        if nxt == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        elif nxt in "01234567":
            digits = re.match(r"[0-7]{1,3}", text[i + 1:])[0]
            out.append(int(digits, 8))
            i += 1 + len(digits)
        else:
            out += _ESCAPES.get(nxt, nxt.encode("latin-1"))
            i += 2
    return bytes(out)


def parse(text):
    """The calls of a strace log, in the order they began. A call that
    another thread interrupted is taken from its first line."""
    calls = []
    for number, line in enumerate(text.splitlines(), 1):
        match = _CALL.match(line)
        if match is None or match[1] not in TRACED:
            continue
        name, rest = match[1], match[2]
        result = _RESULT.search(rest)
        descriptors, paths = [], []
        directory = None
        for token in _TOKEN.finditer(rest):
            if token[1] is not None:
                directory = unescape(token[1])
                descriptors.append(directory)
            elif name in NAMES:
                path = unescape(token[2])
                if not path.startswith(b"/") and directory is not None:
                    path = os.path.join(directory, path)
                paths.append(path)
        calls.append(Call(name, descriptors, paths,
                          failed=result is not None and int(result[1]) < 0, line=number))
    return calls
