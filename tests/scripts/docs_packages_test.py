#!/usr/bin/env python3
"""docs/testing.md names the packages that scripts/setup and
scripts/xvfb-env install: each row's packages (in backticks) are the
script's list, no more and no fewer."""
import os
import re
import shlex
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def read(relative):
    with open(os.path.join(ROOT, relative), encoding="utf-8") as f:
        return f.read()


def setup_packages():
    """The words of the `packages=( ... )` array of scripts/setup."""
    found = re.search(r"^packages=\((.*?)^\)", read("scripts/setup"), re.S | re.M)
    return set(shlex.split(found.group(1), comments=True))


def xvfb_packages():
    """The arguments of scripts/xvfb-env's one apt_install_missing call."""
    text = read("scripts/xvfb-env").replace("\\\n", " ")
    found = re.search(r"apt_install_missing ([^\n]*)", text)
    return set(shlex.split(found.group(1)))


def documented(script):
    """The names in backticks of the row of docs/testing.md for `script`."""
    for line in read("docs/testing.md").splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) == 2 and cells[0] == f"`{script}`":
            return set(re.findall(r"`([^`]+)`", cells[1]))
    raise AssertionError(f"docs/testing.md has no row for {script}")


class PackageTable(unittest.TestCase):
    def test_the_rows_name_what_the_scripts_install(self):
        for script, packages in [("scripts/setup", setup_packages()),
                                 ("scripts/xvfb-env install", xvfb_packages())]:
            with self.subTest(script):
                self.assertGreater(len(packages), 3, packages)
                self.assertEqual(documented(script), packages)


if __name__ == "__main__":
    sys.exit(unittest.main())
