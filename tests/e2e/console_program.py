"""Runs the console converter the way a user does: copied into the base
directory and started from there."""

import os
import shutil
import subprocess
from dataclasses import dataclass

PROGRAM_NAME = "orvesk2talvero"

CLOSING_NOTICE = ("База конвертирована в формат Talvero мульти.\n"
                  "Переместите директории DBF и Photo в директорию с именем нужной базы.\n"
                  "Конвертер больше не нужен.\n")
REFUSAL_NOTICE = ("База ранее была конвертирована под приложение Talvero.\n"
                  "Удалите конвертер из директории \"Talvero Bases\".\n")

EXIT_CONVERTED = 0
EXIT_ERROR = 1
EXIT_REFUSED = 2

# An ordinary user ("nobody" on Debian): root passes every permission check,
# so permission paths are run as this user, owner of the base.
ORDINARY_USER = 65534


@dataclass
class Outcome:
    code: int
    stdout: str
    stderr: str

    def __str__(self):
        return "exit %d, stdout %r, stderr %r" % (self.code, self.stdout, self.stderr)


def program_path():
    return os.environ["O2T_E2E_PROGRAM"]


def install(base):
    """Copies the program into the base directory; returns its path there."""
    target = os.path.join(base, PROGRAM_NAME)
    shutil.copy2(program_path(), target)
    return target


def as_user(user):
    """Popen arguments that start a program as `user` (uid and gid), with no
    supplementary groups: root's group 0 would open files of root's group."""
    if user is None:
        return {}
    return {"user": user, "group": user, "extra_groups": []}


def start(base, cwd=None, user=None):
    """Starts the installed program, by default with the base directory as
    current directory (so that its Files/MaskObj.dat is the template), and
    as `user` when given (needs root)."""
    return subprocess.Popen([os.path.join(base, PROGRAM_NAME)], cwd=cwd or base,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, **as_user(user))


def run(base, timeout=600, cwd=None, user=None):
    process = start(base, cwd, user)
    out, err = process.communicate(timeout=timeout)
    return Outcome(process.returncode, out.decode("utf-8", "backslashreplace"),
                   err.decode("utf-8", "backslashreplace"))
