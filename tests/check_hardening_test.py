#!/usr/bin/env python3
"""The fortify judgement of check_hardening.py over a table of small shared
libraries built here with and without _FORTIFY_SOURCE: a file whose only
unchecked imports are the memory copies, which the standard library's
inline code also calls as builtins, is told apart by its debug information,
its own or its debug file's by build ID."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_hardening  # noqa: E402

SOURCES = {
    # std::string's copies: memcpy as a builtin, no call through string.h.
    "string": "#include <string>\n"
              "std::string Copy(const char* s, std::size_t n) { return std::string(s, n); }\n",
    # memcpy through string.h, of an unknown size: an unchecked memcpy import
    # either way.
    "memcpy": "#include <cstring>\n"
              "void Copy(char* d, const char* s, std::size_t n) { std::memcpy(d, s, n); }\n",
    # No function of glibc's at all.
    "plain": "int Add(int a, int b) { return a + b; }\n",
    # A checked form the compiler keeps: snprintf into a sized buffer.
    "snprintf": "#include <cstdio>\n"
                "int Format(char* d, int v) { char b[16]; int n = std::snprintf(b, sizeof b, "
                "\"%d\", v); d[0] = b[0]; return n; }\n",
}

FORTIFY = "-D_FORTIFY_SOURCE=2"

# (name, [(source, fortified)], stripped with its debug file in a debug
#  folder (True), stripped alone (None) or as built (False), the problems'
#  beginnings)
CASES = [
    ("string copies, fortified", [("string", True)], False, []),
    ("string copies, not fortified: told by the debug information", [("string", False)], False,
     ["no _FORTIFY_SOURCE in string.cpp"]),
    ("memcpy through string.h, fortified", [("memcpy", True)], False, []),
    ("memcpy through string.h, not fortified", [("memcpy", False)], False,
     ["no _FORTIFY_SOURCE in memcpy.cpp"]),
    ("no function of glibc's: nothing to check", [("plain", False)], False, []),
    ("one unit of two not fortified", [("string", True), ("memcpy", False)], False,
     ["no _FORTIFY_SOURCE in memcpy.cpp"]),
    ("stripped, its debug file by build ID", [("string", False)], True,
     ["no _FORTIFY_SOURCE in string.cpp"]),
    ("stripped, fortified, its debug file by build ID", [("string", True)], True, []),
    ("stripped without a debug file: the copies alone cannot tell", [("string", True)], None,
     ["only memcpy, and no debug information"]),
    ("stripped without a debug file: a checked import tells", [("snprintf", True)], None, []),
    ("stripped without a debug file: an unchecked import tells", [("snprintf", False)], None,
     ["only unchecked functions (snprintf)"]),
]


def build(folder, units, stripped):
    """The library of `units` in `folder`, and the debug folder to give."""
    objects = []
    for source, fortified in units:
        path = os.path.join(folder, source + ".cpp")
        with open(path, "w", encoding="utf-8") as f:
            f.write(SOURCES[source])
        objects.append(os.path.join(folder, source + ".o"))
        subprocess.run(["g++", "-c", "-O2", "-g", "-fPIC", *([FORTIFY] if fortified else []),
                        "-o", objects[-1], source + ".cpp"], check=True, cwd=folder)
    library = os.path.join(folder, "libcase.so")
    subprocess.run(["g++", "-shared", "-Wl,--build-id", "-o", library, *objects], check=True)
    debug_dir = None
    if stripped:
        build_id = re.search(r"Build ID: ([0-9a-f]+)",
                             check_hardening.output("readelf", "-n", library)).group(1)
        debug_dir = os.path.join(folder, "debug")
        kept = os.path.join(debug_dir, ".build-id", build_id[:2], build_id[2:] + ".debug")
        os.makedirs(os.path.dirname(kept))
        subprocess.run(["objcopy", "--only-keep-debug", library, kept], check=True)
    if stripped is None or stripped:
        subprocess.run(["objcopy", "--strip-unneeded", library], check=True)
    return library, debug_dir


class FortifyJudgementTest(unittest.TestCase):
    def test_table(self):
        for name, units, stripped, expected in CASES:
            with self.subTest(name):
                folder = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, folder)
                library, debug_dir = build(folder, units, stripped)
                problems = check_hardening.fortify_problems(
                    library, check_hardening.imports(library), debug_dir)
                self.assertEqual(len(problems), len(expected), problems)
                for problem, beginning in zip(problems, expected):
                    self.assertTrue(problem.startswith(beginning), problem)


if __name__ == "__main__":
    unittest.main()
