#!/usr/bin/env python3
"""Checks that the RUNPATH of every ELF file in a laid-out tree finds only
the product's own libraries: each entry is relative to the file ($ORIGIN),
stays inside the tree and is no public library folder (usr/lib/<arch> of a
package, where another package's libKtSuite.so.1 could lie), and each
needed library that the tree carries is found through it. A file without
a RUNPATH (a library of Debian's that a folder carries as it is) finds its
own needs among those that the files which load it have loaded.

usage: check_runpath.py ROOT...
       check_runpath.py --install BUILD_DIR WORK
         lays out BUILD_DIR's host folder (WORK/host-folder) and its Debian
         package's files (WORK/package) with cmake --install, then checks
         both
"""
import os
import re
import shutil
import subprocess
import sys

PUBLIC = re.compile(r"^(usr/)?lib(64|32)?(/[a-z0-9_]+-linux-gnu[a-z0-9_]*)?$")


def dynamic(path):
    out = subprocess.run(["readelf", "-d", "-W", path], check=True, capture_output=True,
                         text=True).stdout
    runpath = re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r\w*path: \[(.*)\]", out)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", out)
    return (runpath[0].split(":") if runpath else []), needed


def elf_files(root):
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    yield path


def problems_of(root):
    root = os.path.realpath(root)
    carried = {os.path.basename(path) for path in elf_files(root)}
    carried |= {name for folder, _, names in os.walk(root) for name in names}
    problems = []
    for path in elf_files(root):
        before = len(problems)
        entries, needed = dynamic(path)
        shown = os.path.relpath(path, root)
        folders = []
        for entry in entries:
            if not entry.startswith("$ORIGIN"):
                problems.append(f"{shown}: RUNPATH entry {entry!r} is not relative to the file")
                continue
            folder = os.path.normpath(entry.replace("$ORIGIN", os.path.dirname(path), 1))
            inside = os.path.relpath(folder, root)
            if inside.startswith(".."):
                problems.append(f"{shown}: RUNPATH entry {entry!r} leaves the tree")
            elif PUBLIC.match(inside):
                problems.append(f"{shown}: RUNPATH entry {entry!r} is the public {inside}")
            else:
                folders.append(folder)
        for library in needed if entries else []:
            if library not in carried:
                continue  # the system's
            if not any(os.path.exists(os.path.join(folder, library)) for folder in folders):
                problems.append(f"{shown}: its RUNPATH {entries} does not find {library}")
        if len(problems) == before:
            print(f"{shown}: RUNPATH {':'.join(entries) or '(none)'}")
    return problems


def install(build, work):
    host, package = os.path.join(work, "host-folder"), os.path.join(work, "package")
    for folder in (host, package):
        shutil.rmtree(folder, ignore_errors=True)
    subprocess.run(["cmake", "--install", build, "--prefix", host], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--install", build, "--component", "runtime", "--prefix", "/usr"],
                   check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, DESTDIR=package))
    return [host, package]


def main():
    roots = install(*sys.argv[2:4]) if sys.argv[1:2] == ["--install"] else sys.argv[1:]
    failed = False
    for root in roots:
        for problem in problems_of(root):
            print(f"{root}: {problem}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
