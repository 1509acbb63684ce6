#!/usr/bin/env python3
"""Tests the instructions as they ship: ЧИТАЙТЕ.txt in the Windows zip and
README.txt in the Linux tarball.

    tests/release/test-shipped-texts.py ZIP TARBALL [--wine LOADER]

- Every option they show exists in the --help of the console program they go
  with: the Linux program of the tarball; the Windows console program of the
  zip when --wine names a Wine loader that runs it (32-bit Wine), else the
  Linux program's, whose options are the same.
- Every command line they show is whole: an option that takes a value has
  it on the same line, and its quotes are paired.
- Every text of the program they quote as such («...», ending in a full stop
  or an ellipsis, with a space in it) is one the program shows: the notices,
  the error reports' lines and the account of what a conversion drops, as
  the Linux program of the tarball prints them on small bases made to show
  each, and the headers the layouts write. The zip's GUI program holds each
  notice line and header quoted.
- Each box a user may see is explained: both notices, "I/O error 32.",
  "File access denied.", "Invalid filename." and "File not found.".

The checks are first shown to catch each fault on the shipped texts changed
to have it. Ends with "PASS" or the problems and exit code 1.
"""

import argparse
import fcntl
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE_BASE = os.path.join(REPO, "examples", "sample-base")
ELLIPSES = ("...", "…")
COMMAND = re.compile(r"(?:\./orvesk2talvero|orvesk2talvero-console\.exe)(?=\s|$)")


# ------------------------------------------------------------- the archives


def read_zip(path):
    with zipfile.ZipFile(path) as archive:
        instruction = archive.read("ЧИТАЙТЕ.txt").decode("utf-8-sig").replace("\r\n", "\n")
        return instruction, archive.read("orvesk2talvero.exe"), archive.read(
            "orvesk2talvero-console.exe")


def read_tarball(path, into):
    with tarfile.open(path) as archive:
        members = {os.path.basename(m.name): m for m in archive.getmembers() if m.isfile()}
        readme = archive.extractfile(members["README.txt"]).read().decode("utf-8")
        program = os.path.join(into, "orvesk2talvero")
        with open(program, "wb") as out:
            out.write(archive.extractfile(members["orvesk2talvero"]).read())
        os.chmod(program, 0o755)
        return readme, program


def windows_help(console_exe, wine, scratch):
    exe = os.path.join(scratch, "orvesk2talvero-console.exe")
    with open(exe, "wb") as out:
        out.write(console_exe)
    env = dict(os.environ, WINEPREFIX=os.path.join(scratch, "wineprefix"), WINEARCH="win32",
               WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    result = subprocess.run([wine, exe, "--help"], env=env, capture_output=True, timeout=600)
    subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
    return result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


# ------------------------------------------------ what the program shows


def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def small_base(root, name):
    base = os.path.join(root, name)
    put(os.path.join(base, "DBF", "T.dat"), b"H0\tH1\tH2\r\nr0\tr1\tr2\r\n")
    put(os.path.join(base, "BackUp", "old.txt"), b"old\r\n")
    put(os.path.join(base, "Files", "MaskObj.dat"), b"T\tB\r\n")
    return base


def run_in(base, program, hold=False):
    """Runs a copy of the program in `base`, as a user does; with `hold`,
    while another process holds the base as a start does."""
    shutil.copy(program, os.path.join(base, "orvesk2talvero"))
    held = None
    if hold:
        held = os.open(os.path.join(base, "DBF"), os.O_RDONLY)
        fcntl.flock(held, fcntl.LOCK_EX)
    try:
        result = subprocess.run(["./orvesk2talvero"], cwd=base, capture_output=True, timeout=120)
    finally:
        if held is not None:
            os.close(held)
    return (result.returncode, result.stdout.decode("utf-8").splitlines(),
            result.stderr.decode("utf-8").splitlines())


def program_texts(program, root):
    """The lines the program prints on bases made to show each notice and
    each error the instructions explain, and the headers it writes; and the
    texts of the boxes, by what shows them."""
    lines, boxes, problems = set(), {}, []

    def expect(what, outcome, code):
        if outcome[0] != code:
            problems.append(f"{what}: exit code {outcome[0]}, expected {code}: {outcome[2]}")
        lines.update(outcome[1] + outcome[2])
        return outcome

    sample = os.path.join(root, "sample")
    shutil.copytree(SAMPLE_BASE, sample, symlinks=True)
    converted = expect("the sample base", run_in(sample, program), 0)
    boxes["closing notice"] = converted[1][0] if converted[1] else ""
    headers = set()
    for name in os.listdir(os.path.join(sample, "DBF")):
        if name.endswith(".dat"):
            with open(os.path.join(sample, "DBF", name), "rb") as table:
                headers.update(table.readline().rstrip(b"\r\n").decode("cp1251").split("\t"))
    refused = expect("the converted base again", run_in(sample, program), 2)
    boxes["already-converted notice"] = refused[1][0] if refused[1] else ""

    read_only = small_base(root, "read-only")
    os.chmod(os.path.join(read_only, "DBF", "T.dat"), 0o444)
    no_data = small_base(root, "no-data-directory")
    shutil.rmtree(os.path.join(no_data, "DBF"))
    no_template = small_base(root, "no-template")
    shutil.rmtree(os.path.join(no_template, "Files"))
    too_large = small_base(root, "too-large")
    with open(os.path.join(too_large, "DBF", "Huge.dat"), "wb") as huge:
        huge.truncate((2048 << 20) + 1)
    for what, base, hold, code in (("held base", small_base(root, "held"), True, 75),
                                   ("read-only table", read_only, False, 1),
                                   ("no data directory", no_data, False, 1),
                                   ("no template", no_template, False, 1),
                                   ("table too large", too_large, False, 1)):
        stderr = expect(what, run_in(base, program, hold), code)[2]
        boxes[what] = stderr[0] if stderr else ""
    return lines, headers, boxes, problems


# ------------------------------------------------------------------ checks


def help_options(help_text):
    shown = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*|-[a-z])(?![\w-])", help_text))
    with_value = set(re.findall(r"(--[a-z][a-z-]*) [A-ZА-ЯЁ]{3,}", help_text))
    return shown, with_value


def check_options(text, help_text):
    shown, with_value = help_options(help_text)
    problems = []
    for option in sorted(set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", text)) - shown):
        problems.append(f"shows {option}, which --help does not list")
    for number, line in enumerate(text.split("\n"), 1):
        found = COMMAND.search(line)
        if not found:
            continue
        command = line[found.start():].split(" #")[0]
        if command.count('"') % 2:
            problems.append(f"line {number}: a quote left open: {line.strip()}")
        words = re.findall(r'"[^"]*"|\S+', command)
        for at, word in enumerate(words[1:], 1):
            if re.fullmatch(r"-[a-z]", word) and word not in shown:
                problems.append(f"line {number}: {word}, which --help does not list")
            if word in with_value and (at + 1 >= len(words) or words[at + 1].startswith("-")):
                problems.append(f"line {number}: {word} without its value: {line.strip()}")
    return problems


def quoted_program_texts(text):
    """The quotations that stand for texts of the program."""
    flat = re.sub(r"\s+", " ", text)
    return [q for q in re.findall(r"«(.*?)»", flat)
            if " " in q and (q.endswith(".") or q.endswith(ELLIPSES))]


def in_program(text, program_bytes):
    """Whether the program holds a notice line (UTF-8) or a header
    (Windows-1251). The error messages are too short to be found so (the
    compiler may build them from constants), and need not be: the error
    box shows the console program's first line, and the GUI suite reads
    the boxes."""
    return any(text.encode(encoding) in program_bytes for encoding in ("utf-8", "cp1251"))


def check_quotes(text, lines, headers, boxes, gui_program=None):
    known = {re.sub(r"\s+", " ", line).strip() for line in lines} | headers
    errors = {box for what, box in boxes.items() if not what.endswith("notice")}
    problems = []
    for quote in quoted_program_texts(text):
        if quote.endswith(ELLIPSES):
            stem = quote.rstrip(".…").rstrip()
            found = any(line.startswith(stem) for line in known)
        else:
            found = quote in known
        if not found:
            problems.append(f"quotes «{quote}», which the program does not show")
        elif (gui_program is not None and not quote.endswith(ELLIPSES) and quote not in errors
              and not in_program(quote, gui_program)):
            problems.append(f"quotes «{quote}», which the GUI program does not hold")
    quoted = set(quoted_program_texts(text))
    for what, box in boxes.items():
        if what != "table too large" and box not in quoted:
            problems.append(f"does not explain the {what}: «{box}»")
    return problems


def check_text(text, help_text, lines, headers, boxes, gui_program=None):
    return check_options(text, help_text) + check_quotes(text, lines, headers, boxes, gui_program)


# The checks catch each fault: the shipped text changed to have it.
FAULTS = (
    ("an option --help does not list", lambda t: t + "\n  orvesk2talvero-console.exe --keep\n",
     "which --help does not list"),
    ("a command line broken before a value",
     lambda t: t + '\n  ./orvesk2talvero --base\n  "D:\\Базы"\n', "without its value"),
    ("a command line broken inside a quote",
     lambda t: t + '\n  ./orvesk2talvero --base "D:\\Базы\n  Склад"\n', "quote left open"),
    ("a box text the program does not show", lambda t: t + "\n«File is gone.»\n",
     "does not show"),
    ("a notice quoted wrongly",
     lambda t: t.replace("Talvero мульти.», ", "Talvero.», ", 1), "does not show"),
    ("a box not explained", lambda t: t.replace("«I/O error 32.»", "32"), "does not explain"),
)


def self_check(text, help_text, lines, headers, boxes):
    problems = []
    for what, change, expected in FAULTS:
        changed = change(text)
        if changed == text:
            problems.append(f"self-check: could not give the text {what}")
        elif not any(expected in p for p in check_text(changed, help_text, lines, headers, boxes)):
            problems.append(f"self-check: {what} is not caught")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zip")
    parser.add_argument("tarball")
    parser.add_argument("--wine", help="Wine loader that runs the zip's 32-bit console program")
    args = parser.parse_args()

    problems = []
    with tempfile.TemporaryDirectory(prefix="o2t-texts.") as scratch:
        instruction, gui_program, console_exe = read_zip(args.zip)
        readme, program = read_tarball(args.tarball, scratch)
        linux_help = subprocess.run([program, "--help"], capture_output=True,
                                    check=True).stdout.decode("utf-8")
        if args.wine:
            win_help = windows_help(console_exe, args.wine, scratch)
            if "--help" not in win_help:
                problems.append(f"no --help from the zip's console program: {win_help[:200]}")
        else:
            print("(no --wine: the Linux program's --help stands for the Windows one's)")
            win_help = linux_help
        lines, headers, boxes, run_problems = program_texts(program, os.path.join(scratch, "b"))
        problems += run_problems

        problems += self_check(instruction, win_help, lines, headers, boxes)
        problems += [f"ЧИТАЙТЕ.txt: {p}" for p in
                     check_text(instruction, win_help, lines, headers, boxes, gui_program)]
        problems += [f"README.txt: {p}" for p in
                     check_text(readme, linux_help, lines, headers, boxes)]

    for problem in problems:
        print(f"  problem: {problem}")
    print("FAIL: the shipped texts" if problems else "PASS: the shipped texts")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
