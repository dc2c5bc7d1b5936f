#!/usr/bin/env python3
"""The state of a directory tree, every entry by its path relative to the
top, without following a link and without opening anything but regular
files (a FIFO or a device is never opened). Directories are walked by
their open descriptors, so a tree deeper than the longest path is walked
to its end.

usage: tree_state.py TOP OUTPUT_JSON
writes the state of TOP to OUTPUT_JSON (a collection script records with
it what it left).
"""
import hashlib
import json
import os
import stat
import sys

CHUNK = 1 << 20


def _digest(name, dir_fd):
    fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY, dir_fd=dir_fd)
    try:
        digest = hashlib.sha256()
        while True:
            block = os.read(fd, CHUNK)
            if not block:
                return digest.hexdigest()
            digest.update(block)
    finally:
        os.close(fd)


def _entry(info, name, dir_fd):
    mode = info.st_mode
    common = {"mode": stat.S_IMODE(mode), "uid": info.st_uid, "gid": info.st_gid}
    if stat.S_ISDIR(mode):
        return {"kind": "dir", **common}
    if stat.S_ISREG(mode):
        return {"kind": "file", **common, "size": info.st_size, "mtime_ns": info.st_mtime_ns,
                "sha256": _digest(name, dir_fd)}
    if stat.S_ISLNK(mode):
        return {"kind": "link", "target": os.readlink(name, dir_fd=dir_fd)}
    kind = ("fifo" if stat.S_ISFIFO(mode) else "chr" if stat.S_ISCHR(mode)
            else "blk" if stat.S_ISBLK(mode) else "sock" if stat.S_ISSOCK(mode) else "other")
    return {"kind": kind, **common, "rdev": info.st_rdev}


def _walk(dir_fd, prefix, entries):
    for name in sorted(os.listdir(dir_fd)):
        relative = prefix + name
        try:
            info = os.stat(name, dir_fd=dir_fd, follow_symlinks=False)
            entries[relative] = _entry(info, name, dir_fd)
        except FileNotFoundError:  # went while the walk went on
            continue
        if entries[relative]["kind"] == "dir":
            try:
                child = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=dir_fd)
            except FileNotFoundError:
                continue
            try:
                _walk(child, relative + "/", entries)
            finally:
                os.close(child)


def tree_state(top):
    """{relative path: entry} of everything below `top` ({} when `top` is
    not a directory, or is a link). An entry is a dict with "kind" ("dir",
    "file", "link", "fifo", "chr", "sock", ...); a file's has its mode,
    owner, size, modification time and SHA-256, a link's its target."""
    try:
        fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
    except (FileNotFoundError, NotADirectoryError, OSError):
        return {}
    entries = {}
    try:
        _walk(fd, "", entries)
    finally:
        os.close(fd)
    return entries


def file_bytes(top, relative):
    """The bytes of the regular file `relative` below `top`, opened
    component by component without following a link; None when there is no
    such regular file."""
    parts = relative.split("/")
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
    try:
        for part in parts[:-1]:
            child = os.open(part, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
            os.close(fd)
            fd = child
        info = os.stat(parts[-1], dir_fd=fd, follow_symlinks=False)
        if not stat.S_ISREG(info.st_mode):
            return None
        file_fd = os.open(parts[-1], os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK, dir_fd=fd)
        with os.fdopen(file_fd, "rb") as source:
            return source.read()
    except OSError:
        return None
    finally:
        os.close(fd)


if __name__ == "__main__":
    top, output = sys.argv[1:]
    with open(output, "w", encoding="utf-8") as out:
        json.dump(tree_state(top), out)
