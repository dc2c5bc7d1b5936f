#!/usr/bin/env python3
"""Checks an archive with three zip readers that are not the writer's own.

usage: check_zip.py ARCHIVE EXPECTED_JSON [RESULT_FILE]

EXPECTED_JSON lists the members in archive order:
  {"members": [{"name": "Stabilitylog\\\\app.log", "source": "/path/of/file",
                "date_time": [2021, 3, 15, 14, 30, 42]}, ...]}
"source" (a file whose bytes the member must hold), "size" (its length) and
"date_time" are optional. Exits 0 when every reader agrees; otherwise prints what differs.

- Python's zipfile: names and order, deflate, no encryption, extra field,
  comment or attributes; every member inflated to its end (which checks its
  CRC-32) and compared with its source.
  A name that is all ASCII is stored unflagged; any other carries the
  UTF-8 flag (general-purpose bit 11).
- unzip -t: every member tests without error or warning; unzip -Z1 lists
  the same names.
- bsdtar -tf: lists the same names (it shows backslashes as slashes).
- 7z l -slt, where 7-Zip is installed: lists the same names.
The readers run in a UTF-8 locale, so that they print names as text.
"""
import json
import os
import shutil
import subprocess
import sys
import zipfile

CHUNK = 1 << 20


def same_bytes(member, path):
    with open(path, "rb") as source:
        while True:
            expected = source.read(CHUNK)
            got = member.read(len(expected) if expected else 1)
            if expected != got:
                return False
            if not expected:
                return True


UTF8_FLAG = 0x800
# The readers print names in the locale's encoding.
READER_ENV = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")


def stored_name(info):
    """A member's name as text: flagged names are UTF-8, zipfile reads the
    others as CP437, which gives their bytes back."""
    if info.flag_bits & UTF8_FLAG:
        return info.filename
    return info.filename.encode("cp437").decode("utf-8", "surrogateescape")


def check_python(archive, members):
    problems = []
    with zipfile.ZipFile(archive) as zf:
        infos = zf.infolist()
        names = [stored_name(info) for info in infos]
        wanted = [m["name"] for m in members]
        if names != wanted:
            problems.append("zipfile names %r, expected %r" % (names, wanted))
        if zf.comment:
            problems.append("archive comment %r" % zf.comment)
        for info, member in zip(infos, members):
            label = info.filename
            if info.compress_type != zipfile.ZIP_DEFLATED:
                problems.append("%s: method %d" % (label, info.compress_type))
            utf8 = not member["name"].isascii()
            if info.flag_bits & 0x1 or bool(info.flag_bits & UTF8_FLAG) != utf8:
                problems.append("%s: flags 0x%x" % (label, info.flag_bits))
            if info.comment or info.external_attr:
                problems.append("%s: comment or attributes" % label)
            if info.extra and info.file_size < 0xFFFFFFFF and info.header_offset < 0xFFFFFFFF:
                problems.append("%s: extra field %r" % (label, info.extra))
            if "date_time" in member and list(info.date_time) != member["date_time"]:
                problems.append("%s: date %r, expected %r" % (label, info.date_time, member["date_time"]))
            if "size" in member and info.file_size != member["size"]:
                problems.append("%s: size %d, expected %d" % (label, info.file_size, member["size"]))
            try:
                with zf.open(info) as data:
                    if "source" in member:
                        if not same_bytes(data, member["source"]):
                            problems.append("%s: bytes differ from %s" % (label, member["source"]))
                    else:
                        length = 0
                        while True:
                            block = data.read(CHUNK)
                            if not block:
                                break
                            length += len(block)
                        if "size" in member and length != member["size"]:
                            problems.append("%s: %d bytes, expected %d" % (label, length, member["size"]))
            except (zipfile.BadZipFile, OSError, EOFError) as error:
                problems.append("%s: %s" % (label, error))
    return problems


def run(command):
    result = subprocess.run(command, capture_output=True, env=READER_ENV)
    return result.returncode, result.stdout.decode("utf-8", "replace") + result.stderr.decode(
        "utf-8", "replace")


def check_unzip(archive, members):
    code, output = run(["unzip", "-t", archive])
    if code != 0 or "No errors detected" not in output:
        return ["unzip -t exit %d:\n%s" % (code, output)]
    code, output = run(["unzip", "-Z1", archive])
    listed = output.splitlines()
    wanted = [m["name"] for m in members]
    if code != 0 or listed != wanted:
        return ["unzip -Z1 lists %r, expected %r" % (listed, wanted)]
    return []


def check_7z(archive, members):
    if shutil.which("7z") is None:
        return []
    code, output = run(["7z", "l", "-slt", "-sccUTF-8", archive])
    if code != 0:
        return ["7z l exit %d:\n%s" % (code, output)]
    listed = [line[len("Path = "):] for line in output.splitlines() if line.startswith("Path = ")]
    listed = listed[1:]  # the first is the archive itself
    # p7zip on POSIX shows a stored backslash as it is, 7-Zip on Windows as a
    # separator: either way it is the one name.
    listed = [name.replace("\\", "/") for name in listed]
    wanted = [m["name"].replace("\\", "/") for m in members]
    if listed != wanted:
        return ["7z lists %r, expected %r" % (listed, wanted)]
    return []


def check_bsdtar(archive, members):
    code, output = run(["bsdtar", "-tf", archive])
    if code != 0:
        return ["bsdtar -tf exit %d:\n%s" % (code, output)]
    listed = output.splitlines()
    wanted = [m["name"].replace("\\", "/") for m in members]
    if listed != wanted:
        return ["bsdtar lists %r, expected %r" % (listed, wanted)]
    return []


def main():
    archive, expected_path = sys.argv[1], sys.argv[2]
    with open(expected_path, encoding="utf-8") as f:
        members = json.load(f)["members"]
    problems = (check_python(archive, members) + check_unzip(archive, members) +
                check_bsdtar(archive, members) + check_7z(archive, members))
    for problem in problems:
        print(problem)
    # A caller that cannot read the exit status (a Windows program under
    # Wine starting this one) reads the outcome from a file: "ok" first.
    # It appears whole, once written, for a caller that waits for it.
    if len(sys.argv) > 3:
        with open(sys.argv[3] + ".part", "w", encoding="utf-8") as out:
            out.write("\n".join(problems) if problems else "ok\n")
        os.replace(sys.argv[3] + ".part", sys.argv[3])
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
