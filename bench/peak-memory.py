#!/usr/bin/env python3
"""Runs a program and reports its peak memory, split into the page cache it
maps from files and its own memory (Linux).

    bench/peak-memory.py --cwd DIR --out FILE -- PROGRAM [ARGS...]

Polls /proc/<pid>/status every millisecond while the program runs and
writes "peak_rss_kb peak_file_kb peak_own_kb" to FILE: the peak resident
set (VmHWM), and the largest file-backed (RssFile) and anonymous plus shared
memory (RssAnon + RssShmem) seen. Exits with the program's status.
"""
import argparse
import subprocess
import sys
import time


def read_status(pid):
    values = {}
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                key, _, rest = line.partition(":")
                if key in ("VmHWM", "RssAnon", "RssFile", "RssShmem"):
                    values[key] = int(rest.split()[0])
    except (FileNotFoundError, ProcessLookupError):
        return None
    return values


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cwd", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    peak_rss = peak_file = peak_own = 0
    with subprocess.Popen(command, cwd=args.cwd, stdout=subprocess.DEVNULL) as process:
        while process.poll() is None:
            values = read_status(process.pid)
            # A zombie has no memory left to report.
            if values and "RssFile" in values:
                peak_rss = max(peak_rss, values.get("VmHWM", 0))
                peak_file = max(peak_file, values["RssFile"])
                peak_own = max(peak_own, values["RssAnon"] + values.get("RssShmem", 0))
            time.sleep(0.001)
    with open(args.out, "w") as out:
        out.write(f"{peak_rss} {peak_file} {peak_own}\n")
    return process.returncode


if __name__ == "__main__":
    sys.exit(main())
