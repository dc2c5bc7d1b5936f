#!/usr/bin/env python3
"""Checks the Linux build's dynamic names: each shared library's SONAME
carries the project's major version, and the library, the suite library
and the host all need log4cplus by the build's own copy's SONAME (which is
Debian's: tests/load/check_log4cplus_dropin.py).

usage: check_sonames.py MAJOR LOG4CPLUS_SONAME LIBRARY=SONAME... PROGRAM...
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


def main():
    major, log4cplus = sys.argv[1], sys.argv[2]
    failed = False
    for argument in sys.argv[3:]:
        path, _, expected = argument.partition("=")
        soname, needed = dynamic(path)
        problems = []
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
