"""Runs the console converter the way a user does: copied into the base
directory and started from there."""

import itertools
import json
import os
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from typing import Optional

PROGRAM_NAME = "orvesk2talvero"

CLOSING_NOTICE = ("База конвертирована в формат Talvero мульти.\n"
                  "Переместите директории DBF и Photo в директорию с именем нужной базы.\n"
                  "Конвертер больше не нужен.\n")
REFUSAL_NOTICE = ("База ранее была конвертирована под приложение Talvero.\n"
                  "Удалите конвертер из директории \"Talvero Bases\".\n")

EXIT_CONVERTED = 0
EXIT_ERROR = 1
EXIT_REFUSED = 2
EXIT_BUSY = 75  # another start or program holds the base or a file; try again

# The third line of an error report: what the failure means, what to do.
AGAIN = " и запустите конвертер снова\n"
CAUSE_READ_ONLY = ("у файла атрибут «Только чтение» (в Linux: нет права на запись): снимите "
                   "его (attrib -r, chmod u+w)" + AGAIN)
CAUSE_ACCESS = ("нет доступа: у пользователя нет прав на этот файл или каталог, или это ссылка "
                "другого пользователя; запустите конвертер от имени владельца базы или "
                "исправьте права\n")
CAUSE_NOT_A_FILE = "здесь не обычный файл, а каталог, канал или устройство: уберите его" + AGAIN
CAUSE_NO_PATH = ("путь не найден: конвертер должен лежать в каталоге базы, рядом с каталогом "
                 "DBF, или получить этот каталог параметром --base\n")
CAUSE_DISK_FULL = "на диске не хватает места: освободите место" + AGAIN
CAUSE_MEMORY = ("не хватило памяти: закройте другие программы и запустите конвертер снова, а "
                "если не поможет, конвертируйте базу на компьютере с большей памятью\n")
CAUSE_BUSY = ("файл открыт другой программой или базу сейчас конвертирует другой запуск: "
              "закройте её" + AGAIN)
CAUSE_NO_TEMPLATE = ("шаблона нет: запустите конвертер из каталога, в котором лежит папка Files "
                     "с шаблоном MaskObj.dat (обычно это каталог базы), или укажите шаблон "
                     "параметром --template\n")

# An ordinary user ("nobody" on Debian): root passes every permission check,
# so permission paths are run as this user, owner of the base.
ORDINARY_USER = 65534


# The first line of the account of what a run dropped, on standard error
# after every run that converts.
ACCOUNT_HEADER = "В новую базу не попало:\n"


@dataclass
class Outcome:
    code: int
    stdout: str
    stderr: str
    report: Optional[dict] = None  # the run's --report, when it was asked for

    def __str__(self):
        return "exit %d, stdout %r, stderr %r" % (self.code, self.stdout, self.stderr)


def without_account(stderr):
    """Standard error of a run without the account a conversion adds."""
    if not stderr.startswith(ACCOUNT_HEADER):
        return stderr
    lines = stderr.splitlines(keepends=True)[1:]
    while lines and lines[0].startswith("  "):
        lines.pop(0)
    return "".join(lines)


_reports = None
_report_numbers = itertools.count()


def new_report_path():
    """A path for a run's --report outside every base, which any user may
    write (runs as an ordinary user write theirs too)."""
    global _reports
    if _reports is None:
        _reports = tempfile.mkdtemp(prefix="o2t-reports-")
        os.chmod(_reports, 0o1777)
    return os.path.join(_reports, "report-%d.json" % next(_report_numbers))


def read_report(path):
    try:
        with open(path, "rb") as f:
            report = json.loads(f.read().decode("utf-8"))
    except FileNotFoundError:
        return None
    os.remove(path)
    return report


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


def start(base, cwd=None, user=None, options=()):
    """Starts the installed program, by default with the base directory as
    current directory (so that its Files/MaskObj.dat is the template), and
    as `user` when given (needs root)."""
    return subprocess.Popen([os.path.join(base, PROGRAM_NAME), *options], cwd=cwd or base,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, **as_user(user))


def run_with(base, *options, timeout=600):
    """Runs the installed program with `options`, the base directory as
    current directory."""
    process = subprocess.run([os.path.join(base, PROGRAM_NAME), *options], cwd=base,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=timeout)
    return Outcome(process.returncode, process.stdout.decode("utf-8", "backslashreplace"),
                   process.stderr.decode("utf-8", "backslashreplace"))


def run(base, timeout=600, cwd=None, user=None):
    """Runs the installed program as a user would, with a --report beside
    (outside the base), which the outcome carries."""
    report = new_report_path()
    process = start(base, cwd, user, options=("--report", report))
    out, err = process.communicate(timeout=timeout)
    return Outcome(process.returncode, out.decode("utf-8", "backslashreplace"),
                   err.decode("utf-8", "backslashreplace"), read_report(report))
