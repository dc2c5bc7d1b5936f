#!/usr/bin/env python3
"""Checks that the build's own log4cplus is a drop-in of Debian's: the same
SONAME, and no symbol of Debian's ABI missing or changed (abidiff), but for
the thread pool's own, which the build leaves out (the suppressions file).
Added symbols are compatible. Debian's file carries no debug information
(that lives in its -dbgsym package), so abidiff compares the ELF symbols.

usage: check_log4cplus_dropin.py DEBIANS OURS SUPPRESSIONS
"""
import re
import subprocess
import sys

# abidiff's exit status is a bit field.
ABIDIFF_ERROR, ABIDIFF_USAGE_ERROR, ABIDIFF_INCOMPATIBLE = 1, 2, 8


def soname(path):
    out = subprocess.run(["readelf", "-d", "-W", path], check=True, capture_output=True,
                         text=True).stdout
    found = re.findall(r"\(SONAME\)\s+Library soname: \[(.*)\]", out)
    return found[0] if found else None


def main():
    debians, ours, suppressions = sys.argv[1:]
    failed = False
    if soname(debians) != soname(ours):
        print(f"SONAME {soname(ours)} of {ours}, Debian's is {soname(debians)}")
        failed = True
    result = subprocess.run(["abidiff", "--no-show-locs", "--suppressions", suppressions,
                             debians, ours], capture_output=True, text=True)
    print(result.stdout, result.stderr, sep="")
    if result.returncode & (ABIDIFF_ERROR | ABIDIFF_USAGE_ERROR | ABIDIFF_INCOMPATIBLE):
        print(f"abidiff: {result.returncode}: the build's log4cplus is no drop-in of {debians}")
        failed = True
    if not failed:
        print(f"{ours}: SONAME {soname(ours)}, Debian's ABI")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
