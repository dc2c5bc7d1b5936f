#!/usr/bin/env python3
"""Checks the Linux build's dynamic names: each shared library's SONAME
carries the project's major version, and the library, the suite library
and the host all need log4cplus by the build's own copy's SONAME (which is
Debian's: tests/load/check_log4cplus_dropin.py). With --private NAME, the
library NAME that the build links in and keeps to itself is private in
each: no needed library of that name, no dynamic symbol of its namespace
bound from outside (but the library's own exports that take its types).

usage: check_sonames.py [--private NAME]... MAJOR LOG4CPLUS_SONAME LIBRARY=SONAME... PROGRAM...
"""
import re
import subprocess
import sys

def dynamic(path):
    """The SONAME and the needed libraries of an ELF file."""
    out = subprocess.run(["readelf", "-d", "-W", path], check=True, capture_output=True,
                         text=True).stdout
    soname = re.findall(r"\(SONAME\)\s+Library soname: \[(.*)\]", out)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", out)
    return (soname[0] if soname else None), needed


def outside_symbols(path, namespace):
    """The dynamic symbols of `namespace` that `path` imports or exports."""
    out = subprocess.run(["nm", "-D", "-C", path], check=True, capture_output=True,
                         text=True).stdout
    found = []
    for line in out.splitlines():
        # "ADDRESS TYPE NAME", or "TYPE NAME" for an undefined one.
        fields = line.split(" ", 2) if not line.startswith(" ") else ["", *line.split(None, 1)]
        if len(fields) == 3 and fields[2].startswith(namespace + "::"):
            found.append(line.strip())
    return found


def main():
    arguments = sys.argv[1:]
    private = []
    while arguments[:1] == ["--private"]:
        private.append(arguments[1])
        arguments = arguments[2:]
    major, log4cplus = arguments[0], arguments[1]
    failed = False
    for argument in arguments[2:]:
        path, _, expected = argument.partition("=")
        soname, needed = dynamic(path)
        problems = []
        for name in private:
            if any(name in library for library in needed):
                problems.append(f"needs {needed}: {name} is to be its own")
            for symbol in outside_symbols(path, name):
                problems.append(f"{name} in its dynamic symbols: {symbol}")
        if expected and soname != expected:
            problems.append(f"SONAME {soname}, expected {expected}")
        if expected and not expected.endswith(f".so.{major}"):
            problems.append(f"SONAME {expected} does not carry the major version {major}")
        if log4cplus not in needed:
            problems.append(f"needs {needed}, expected {log4cplus}")
        for problem in problems:
            print(f"{path}: {problem}")
        if not problems:
            print(f"{path}: SONAME {soname}, needs {', '.join(needed)}")
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
