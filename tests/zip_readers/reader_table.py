#!/usr/bin/env python3
"""How four zip readers list and extract an archive of the library's, and
whether the archive's "made by" is the one that keeps the most names intact.

usage: reader_table.py ARCHIVE NAMES_JSON README [--write]

NAMES_JSON lists the members' names as the library wrote them (backslashes
between folders): {"names": ["Stabilitylog\\\\a.log", ...]}. The readers are
unzip (Info-ZIP), 7-Zip (7z), Python's zipfile and bsdtar (libarchive), in
a UTF-8 locale.

For each reader the listing must show every name intact (bsdtar shows
backslashes as slashes), and extraction must give the tree that the reader
is known to give for backslash names:
  unzip   folders for ASCII names; any other name stays one file at the
          top, its backslashes in its name (its conversion of separators
          passes over names flagged UTF-8)
  7z      every name one file at the top, backslashes in it (on POSIX)
  zipfile the same
  bsdtar  folders for every name
Each name must come back with its bytes, whatever the tree.

The same archive with the "made by" of its non-ASCII members set to MS-DOS,
Unix and NTFS in turn: the archive's own value must keep no fewer names
intact in listing and extraction than any other.

The table of readers between the README's markers must be the one these
runs give; --write puts it there.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

READER_ENV = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
BEGIN = "<!-- zip reader table: tests/zip_readers/reader_table.py -->"
END = "<!-- end of the zip reader table -->"
# The host system of a "made by" value (its high byte).
MADE_BY = {0: "MS-DOS", 3: "Unix", 10: "Windows NTFS"}
READERS = ["unzip", "7z", "zipfile", "bsdtar"]
READER_LABELS = {
    "unzip": "`unzip` (Info-ZIP 6.0)",
    "7z": "7-Zip (`7z`, p7zip)",
    "zipfile": "Python's `zipfile`",
    "bsdtar": "`bsdtar` (libarchive)",
}


def folders(name):
    return name.replace("\\", "/")


def flat(name):
    return name


KNOWN_TREES = {
    "unzip": lambda name: folders(name) if name.isascii() else flat(name),
    "7z": flat,
    "zipfile": flat,
    "bsdtar": folders,
}
TREE_WORDS = {
    "unzip": "folders for ASCII names; every other name one file at the top, "
             "backslashes in its name",
    "7z": "every name one file at the top, backslashes in its name",
    "zipfile": "every name one file at the top, backslashes in its name",
    "bsdtar": "folders",
}


def run(command, cwd=None):
    result = subprocess.run(command, capture_output=True, env=READER_ENV, cwd=cwd)
    return result.returncode, result.stdout.decode("utf-8", "surrogateescape")


def listing(reader, archive):
    """The names that `reader` lists, in the form it shows them."""
    if reader == "unzip":
        return run(["unzip", "-Z1", archive])[1].splitlines()
    if reader == "7z":
        out = run(["7z", "l", "-slt", "-sccUTF-8", archive])[1]
        return [line[len("Path = "):] for line in out.splitlines()
                if line.startswith("Path = ")][1:]
    if reader == "zipfile":
        with zipfile.ZipFile(archive) as zf:
            return [info.filename for info in zf.infolist()]
    return run(["bsdtar", "-tf", archive])[1].splitlines()


def listed_form(reader, name):
    return folders(name) if reader == "bsdtar" else name


def extract(reader, archive, into):
    if reader == "unzip":
        run(["unzip", "-q", "-o", archive], cwd=into)
    elif reader == "7z":
        run(["7z", "x", "-y", "-sccUTF-8", archive], cwd=into)
    elif reader == "zipfile":
        with zipfile.ZipFile(archive) as zf:
            zf.extractall(into)
    else:
        run(["bsdtar", "-xf", archive], cwd=into)


def files_under(top):
    found = {}
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, top)
            with open(path, "rb") as data:
                found[relative] = data.read()
    return found


def check(archive, names, contents):
    """Per reader: (names listed intact, names extracted intact, problems)."""
    results = {}
    for reader in READERS:
        problems = []
        listed = listing(reader, archive)
        wanted = [listed_form(reader, name) for name in names]
        listed_ok = sum(1 for name in wanted if name in listed)
        if listed != wanted:
            problems.append(f"{reader} lists {listed!r}, expected {wanted!r}")
        with tempfile.TemporaryDirectory() as into:
            extract(reader, archive, into)
            tree = files_under(into)
        expected = {KNOWN_TREES[reader](name): contents[name] for name in names}
        extracted_ok = sum(1 for path, data in expected.items() if tree.get(path) == data)
        if tree != expected:
            problems.append(f"{reader} extracts {sorted(tree)!r}, expected {sorted(expected)!r}")
        results[reader] = (listed_ok, extracted_ok, problems)
    return results


def central_entries(data):
    """The offsets of the central directory's entries and their names."""
    entries = []
    at = data.find(b"PK\x05\x06")
    count, _, start = struct.unpack_from("<HII", data, at + 10)
    for _ in range(count):
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, start + 28)
        entries.append((start, data[start + 46:start + 46 + name_length]))
        start += 46 + name_length + extra_length + comment_length
    return entries


def made_by_systems(data):
    return {data[offset + 5] for offset, name in central_entries(data) if not name.isascii()}


def with_made_by(data, system):
    """The archive with the "made by" host of its non-ASCII members set."""
    patched = bytearray(data)
    for offset, name in central_entries(data):
        if not name.isascii():
            patched[offset + 5] = system
    return bytes(patched)


def intact(results):
    return sum(listed + extracted for listed, extracted, _ in results.values())


def table(results, systems, counts, names):
    rows = ["| reader | lists the names | extracts to |", "|---|---|---|"]
    for reader in READERS:
        listed, _, _ = results[reader]
        shown = "all intact" if listed == names else f"{listed} of {names} intact"
        rows.append(f"| {READER_LABELS[reader]} | {shown} | {TREE_WORDS[reader]} |")
    total = 2 * len(READERS) * names
    rows.append("")
    rows.append('Names intact in those listings and extractions, by the "made by" of the '
                "non-ASCII members (ASCII ones are made by MS-DOS):")
    rows.append("")
    rows.append("| made by | names intact |")
    rows.append("|---|---|")
    for system, count in counts.items():
        mark = " (the archive's)" if system in systems else ""
        rows.append(f"| {MADE_BY[system]}{mark} | {count} of {total} |")
    return "\n".join(rows)


def main():
    archive, names_path, readme = sys.argv[1:4]
    write = "--write" in sys.argv[4:]
    with open(names_path, encoding="utf-8") as f:
        names = json.load(f)["names"]
    with zipfile.ZipFile(archive) as zf:
        contents = {}
        for info in zf.infolist():
            name = info.filename if info.flag_bits & 0x800 else info.filename.encode(
                "cp437").decode("utf-8", "surrogateescape")
            contents[name] = zf.read(info)
    problems = []
    if sorted(contents) != sorted(names):
        problems.append(f"the archive holds {sorted(contents)!r}, expected {sorted(names)!r}")
    results = check(archive, names, contents)
    for _, _, found in results.values():
        problems += found

    with open(archive, "rb") as f:
        data = f.read()
    systems = made_by_systems(data)
    ascii_systems = {data[offset + 5] for offset, name in central_entries(data) if name.isascii()}
    if ascii_systems != {0}:
        problems.append(f"the ASCII members are made by {sorted(ascii_systems)}, not MS-DOS")
    counts = {}
    with tempfile.TemporaryDirectory() as scratch:
        for system in MADE_BY:
            variant = os.path.join(scratch, f"made-by-{system}.zip")
            with open(variant, "wb") as out:
                out.write(with_made_by(data, system))
            counts[system] = intact(check(variant, names, contents))
    own = max((counts[s] for s in systems), default=0)
    if len(systems) != 1 or own < max(counts.values()):
        problems.append(f"the archive's made by {sorted(systems)} keeps {own} names intact; "
                        f"by value: {counts}")

    text = table(results, systems, counts, len(names))
    with open(readme, encoding="utf-8") as f:
        readme_text = f.read()
    begin, end = readme_text.find(BEGIN), readme_text.find(END)
    if begin < 0 or end < begin:
        problems.append(f"{readme} has no markers {BEGIN!r} .. {END!r}")
    else:
        current = readme_text[begin + len(BEGIN):end].strip()
        if write:
            readme_text = readme_text[:begin + len(BEGIN)] + "\n" + text + "\n" + readme_text[end:]
            with open(readme, "w", encoding="utf-8") as f:
                f.write(readme_text)
        elif current != text:
            problems.append(f"the README's table of readers is not what the readers do; "
                            f"it should read:\n{text}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
