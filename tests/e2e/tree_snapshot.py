"""Tree and table reader of the e2e tests, also used by scripts/show-tables.py via sys.path.

Byte-exact pictures of directory trees, for 'nothing changed' and 'exactly
these files' checks, and the rows of cells of a table file. It lives beside
the tests that use it most; the script puts this directory on its search
path."""

import os
import stat


def contents(root, unreadable_ok=False, skip=()):
    """Every entry under `root`: relative path (bytes, '/'-separated) ->
    file bytes, or None for a directory. Symbolic links to directories are
    not followed. With `unreadable_ok`, special files (FIFOs, sockets,
    devices and links to them) and files over 64 MB are described instead
    of read: reading them could block or take for ever. Files whose relative
    path is in `skip` are left out, unread."""
    root = os.fsencode(root)
    tree = {}
    for directory, dirs, files in os.walk(root):
        rel = os.path.relpath(directory, root)
        prefix = b"" if rel == b"." else rel + b"/"
        for name in dirs:
            tree[prefix + name] = None
        for name in files:
            if prefix + name in skip:
                continue
            full = os.path.join(directory, name)
            if unreadable_ok:
                status = os.stat(full) if os.path.exists(full) else os.lstat(full)
                if not stat.S_ISREG(status.st_mode):
                    tree[prefix + name] = ("special", stat.S_IFMT(status.st_mode))
                    continue
                if status.st_size > 64 << 20:
                    tree[prefix + name] = ("large", status.st_size, status.st_blocks)
                    continue
            with open(full, "rb") as f:
                tree[prefix + name] = f.read()
    return tree


def table_rows(data):
    """The rows of cells of a table file: LF ends a line, every CR is
    dropped, a Ctrl-Z at the start of a line ends the data, TAB separates
    cells. A Ctrl-Z inside a line stays in its cell. No rows for empty
    data."""
    rows = []
    pos = 0
    while pos < len(data) and data[pos] != 26:
        end = data.find(b"\n", pos)
        if end < 0:
            end = len(data)
        rows.append(data[pos:end].replace(b"\r", b"").split(b"\t"))
        pos = end + 1
    return rows


def entries(root):
    """(relative path, lstat of it) for every entry under `root`, as bytes."""
    root = os.fsencode(root)
    for directory, dirs, files in os.walk(root):
        rel = os.path.relpath(directory, root)
        prefix = b"" if rel == b"." else rel + b"/"
        for name in dirs + files:
            yield prefix + name, os.lstat(os.path.join(directory, name))


def _walk(root):
    """(relative path, full path, lstat) for every entry under `root`, the
    paths of the type of `root` (str or bytes)."""
    for directory, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(directory, name)
            yield os.path.relpath(full, root), full, os.lstat(full)


def _read(full):
    with open(full, "rb") as f:
        return f.read()


def state(root):
    """Every entry under `root` with what a change would alter: kind,
    permission bits, size, inode, modification and change times, link count,
    and the bytes of regular files (special files and files over 64 MB are
    not read). Access times are left out: reading a file may set them."""
    result = {}
    for relative, full, s in _walk(os.fsencode(root)):
        entry = (stat.S_IFMT(s.st_mode), stat.S_IMODE(s.st_mode), s.st_size, s.st_ino,
                 s.st_mtime_ns, s.st_ctime_ns, s.st_nlink)
        if stat.S_ISREG(s.st_mode) and s.st_size <= 64 << 20:
            entry += (_read(full),)
        result[relative] = entry
    return result


def exact(root):
    """Every entry under `root` as a copy of it must keep it: kind, bytes or
    link target, mode and modification time (links: their target only)."""
    picture = {}
    for relative, full, status in _walk(root):
        if stat.S_ISLNK(status.st_mode):
            picture[relative] = ("link", os.readlink(full))
        elif stat.S_ISDIR(status.st_mode):
            picture[relative] = ("dir", stat.S_IMODE(status.st_mode), status.st_mtime_ns)
        elif not stat.S_ISREG(status.st_mode):
            picture[relative] = ("special", status.st_mode, status.st_mtime_ns)
        else:
            picture[relative] = ("file", _read(full), stat.S_IMODE(status.st_mode),
                                 status.st_mtime_ns)
    return picture


def modes(root):
    """Relative path -> permission bits, for every entry under `root`."""
    return {path: stat.S_IMODE(status.st_mode) for path, status in entries(root)}


def write(root, tree):
    """Creates the entries of a `contents` picture under `root`."""
    root = os.fsencode(root)
    os.makedirs(root, exist_ok=True)
    for path in sorted(tree, key=lambda p: p.count(b"/")):
        full = os.path.join(root, path)
        if tree[path] is None:
            os.makedirs(full, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(tree[path])


def _show(path):
    return path.decode("utf-8", "backslashreplace")


def _brief(value):
    if value is None:
        return "directory"
    return "%d bytes" % len(value)


def difference(expected, actual, limit=12):
    """A short readable account of how two pictures differ ('' when equal)."""
    lines = []
    for path in sorted(set(expected) | set(actual)):
        if path not in actual:
            lines.append("missing   %s" % _show(path))
        elif path not in expected:
            lines.append("unexpected %s (%s)" % (_show(path), _brief(actual[path])))
        elif expected[path] != actual[path]:
            e, a = expected[path], actual[path]
            where = ""
            if e is not None and a is not None:
                at = next((i for i, (x, y) in enumerate(zip(e, a)) if x != y), min(len(e), len(a)))
                where = " first difference at byte %d: expected %r, got %r" % (
                    at, e[max(0, at - 8):at + 16], a[max(0, at - 8):at + 16])
            lines.append("differs   %s: expected %s, got %s%s" % (
                _show(path), _brief(e), _brief(a), where))
    if len(lines) > limit:
        lines = lines[:limit] + ["... and %d more" % (len(lines) - limit)]
    return "\n".join(lines)
