"""Another user of a shared base, acting at chosen moments of a run.

The other user (uid 65534) acts in a child process of its own. A run is
watched with fanotify permission events: the program's open of a chosen
entry waits until the other user's action has ended, so a swap lands at
that point of the run every time, whatever the timing of the machine.
Needs root (fanotify permission events and the change of user)."""

import ctypes
import os
import select
import subprocess
import time
import traceback
from dataclasses import dataclass, field
from typing import Callable, List, Optional

OTHER_USER = 65534

_FAN_CLASS_CONTENT = 0x04
_FAN_CLOEXEC = 0x01
_FAN_MARK_ADD = 0x01
_FAN_OPEN_PERM = 0x00010000
_FAN_ONDIR = 0x40000000
_FAN_EVENT_ON_CHILD = 0x08000000
_FAN_ALLOW = 0x01
_AT_FDCWD = -100
_EVENT_SIZE = 24  # struct fanotify_event_metadata

_libc = ctypes.CDLL(None, use_errno=True)
_libc.fanotify_init.argtypes = [ctypes.c_uint, ctypes.c_uint]
_libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int,
                                ctypes.c_char_p]


def start_as(user, action, *args):
    """Runs action(*args) in a forked child as `user` (uid and gid, no
    supplementary groups), or as root when None; returns the child's pid.
    The child ends with 0 when the action returned, 1 when it raised."""
    pid = os.fork()
    if pid != 0:
        return pid
    code = 1
    try:
        if user is not None:
            os.setgroups([])
            os.setresgid(user, user, user)
            os.setresuid(user, user, user)
        action(*args)
        code = 0
    except BaseException:  # reported through the exit code; shown for a look
        traceback.print_exc()
    finally:
        os._exit(code)


def wait_for(pid, what):
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise AssertionError("%s failed" % what)


def as_other(action, *args):
    """Runs action(*args) as the other user, to its end."""
    wait_for(start_as(OTHER_USER, action, *args), "the other user's %s" % action.__name__)


@dataclass
class Step:
    """At the program's first open for which `when(path)` holds (`path` as
    bytes), that open waits while `action` runs as `user` (root for None)."""
    when: Callable[[bytes], bool]
    action: Callable[[], None]
    user: Optional[int] = OTHER_USER
    done: bool = False


@dataclass
class RunResult:
    code: Optional[int]  # None when the program hung and was killed
    stdout: str
    stderr: str
    steps_done: List[bool] = field(default_factory=list)

    def __str__(self):
        return "exit %s, stdout %r, stderr %r, steps done %s" % (
            "none (hung)" if self.code is None else self.code, self.stdout, self.stderr,
            self.steps_done)


class _Watch:
    """A fanotify group that sees opens in and of the given directories."""

    def __init__(self, directories):
        self.fd = _libc.fanotify_init(_FAN_CLASS_CONTENT | _FAN_CLOEXEC,
                                      os.O_RDONLY | os.O_LARGEFILE)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "fanotify_init")
        for directory in directories:
            if _libc.fanotify_mark(self.fd, _FAN_MARK_ADD,
                                   _FAN_OPEN_PERM | _FAN_ONDIR | _FAN_EVENT_ON_CHILD, _AT_FDCWD,
                                   os.fsencode(directory)) != 0:
                error = ctypes.get_errno()
                os.close(self.fd)
                raise OSError(error, "fanotify_mark %s" % directory)

    def events(self, timeout):
        """(event fd, pid, path) of the opens waiting now."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return []
        data = os.read(self.fd, 64 * _EVENT_SIZE)
        found = []
        at = 0
        while at + _EVENT_SIZE <= len(data):
            length = int.from_bytes(data[at:at + 4], "little")
            fd = int.from_bytes(data[at + 16:at + 20], "little", signed=True)
            pid = int.from_bytes(data[at + 20:at + 24], "little", signed=True)
            path = os.readlink(b"/proc/self/fd/%d" % fd) if fd >= 0 else b""
            found.append((fd, pid, path))
            at += length
        return found

    def allow(self, fd):
        os.write(self.fd, fd.to_bytes(4, "little", signed=True) + _FAN_ALLOW.to_bytes(4, "little"))
        os.close(fd)

    def close(self):
        os.close(self.fd)


_RENAME_EXCHANGE = 2
_libc.renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                            ctypes.c_uint]

HARDLINKS_SYSCTL = "/proc/sys/fs/protected_hardlinks"


def exchange(a, b):
    """Swaps the entries `a` and `b` in one step (renameat2 RENAME_EXCHANGE)."""
    if _libc.renameat2(_AT_FDCWD, os.fsencode(a), _AT_FDCWD, os.fsencode(b),
                       _RENAME_EXCHANGE) != 0:
        error = ctypes.get_errno()
        raise OSError(error, "renameat2 %s %s" % (a, b))


def hard_link_as_other(target, link):
    """Makes `link` a second name of root's file `target`, as the other user
    does where the kernel lets anyone link anyone's file: the protection
    (fs.protected_hardlinks) is lifted only around the link, then restored.
    Runs as root; whatever stands at `link` goes first."""
    with open(HARDLINKS_SYSCTL) as f:
        kept = f.read().strip()
    with open(HARDLINKS_SYSCTL, "w") as f:
        f.write("0")
    try:
        def make():
            if os.path.lexists(link):
                os.unlink(link)
            os.link(target, link)
        make.__name__ = "hard link %s to %s" % (os.path.basename(link), target)
        as_other(make)
    finally:
        with open(HARDLINKS_SYSCTL, "w") as f:
            f.write(kept)


def deep_tree(directory, levels, name="d"):
    """Makes `levels` directories, each inside the one before, below
    `directory` (paths far longer than the system takes: made through
    descriptors), with a file in the deepest."""
    fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(levels):
            os.mkdir(name, dir_fd=fd)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        os.close(os.open("leaf", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
    finally:
        os.close(fd)


def remove_tree(path):
    """Removes a tree of any depth (rm walks it without recursion)."""
    subprocess.run(["rm", "-rf", "--", path], check=False)


def run_with_steps(argv, cwd, watched, steps, timeout=30, limits=()):
    """Runs the program (as root) while the steps act at its opens in and of
    the `watched` directories. A program still running after `timeout`
    seconds counts as hung and is killed. The program file must lie
    elsewhere: its start waits for nobody to answer. `limits`: (resource,
    soft limit) pairs the program runs under."""
    watch = _Watch(watched)

    def limited():
        import resource
        for which, soft in limits:
            _, hard = resource.getrlimit(which)
            resource.setrlimit(which, (soft, hard))

    program = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, preexec_fn=limited if limits else None)
    deadline = time.monotonic() + timeout
    held = None  # (event fd, pid of the acting child, step)
    try:
        while program.poll() is None or held is not None:
            if time.monotonic() > deadline:
                break
            for fd, pid, path in watch.events(0.02):
                step = next((s for s in steps if not s.done), None)
                if (held is None and pid == program.pid and step is not None and
                        step.when(path)):
                    held = (fd, start_as(step.user, step.action), step)
                else:
                    watch.allow(fd)  # the other user's own opens, and the rest
            if held is not None:
                fd, child, step = held
                finished, status = os.waitpid(child, os.WNOHANG)
                if finished:
                    watch.allow(fd)
                    held = None
                    step.done = True
                    if os.waitstatus_to_exitcode(status) != 0:
                        raise AssertionError("the action %s failed" % step.action.__name__)
        hung = program.poll() is None
        if hung:
            program.kill()
        out, err = program.communicate(timeout=60)
    finally:
        if held is not None:
            watch.allow(held[0])
        watch.close()
        if program.poll() is None:
            program.kill()
            program.wait()
    return RunResult(None if hung else program.returncode, out.decode("utf-8", "backslashreplace"),
                     err.decode("utf-8", "backslashreplace"), [s.done for s in steps])
