#!/usr/bin/env python3
"""The deb-src entries that the set-up derives from a machine's apt sources,
over a table of sample source files in both formats."""

import importlib.machinery
import importlib.util
import os
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib",
                      "deb-src-entries")
loader = importlib.machinery.SourceFileLoader("deb_src_entries", SCRIPT)
module_info = importlib.util.spec_from_loader("deb_src_entries", loader)
entries = importlib.util.module_from_spec(module_info)
loader.exec_module(entries)

DEB822_DEBIAN = """\
Types: deb
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
"""

ONE_LINE_DEBOOTSTRAP = "deb http://deb.debian.org/debian bookworm main\n"

ONE_LINE_INSTALLER = """\
#deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 NETINST]/ bookworm main

deb http://ftp.de.debian.org/debian/ bookworm main non-free-firmware
# deb-src http://ftp.de.debian.org/debian/ bookworm main non-free-firmware

deb http://security.debian.org/debian-security bookworm-security main non-free-firmware
"""

# (name, {path under /etc/apt: text}, expected stanzas as sets of lines)
CASES = [
    ("one-line, as debootstrap writes it",
     {"sources.list": ONE_LINE_DEBOOTSTRAP},
     [{"Types: deb-src", "URIs: http://deb.debian.org/debian", "Suites: bookworm",
       "Components: main"}]),
    ("one-line, as the installer writes it: comments and a commented deb-src",
     {"sources.list": ONE_LINE_INSTALLER},
     [{"Types: deb-src", "URIs: http://ftp.de.debian.org/debian", "Suites: bookworm",
       "Components: main non-free-firmware"},
      {"Types: deb-src", "URIs: http://security.debian.org/debian-security",
       "Suites: bookworm-security", "Components: main non-free-firmware"}]),
    ("one-line with options: signed-by carries over, arch does not",
     {"sources.list": "deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] "
                      "http://mirror.example/debian bookworm main contrib\n"},
     [{"Types: deb-src", "URIs: http://mirror.example/debian", "Suites: bookworm",
       "Components: main contrib", "Signed-By: /usr/share/keyrings/k.gpg"}]),
    ("one-line trusted, in sources.list.d",
     {"sources.list.d/local.list": "deb [ trusted=yes ] http://local.example/debian bookworm main\n"},
     [{"Types: deb-src", "URIs: http://local.example/debian", "Suites: bookworm",
       "Components: main", "Trusted: yes"}]),
    ("deb822, as the cloud images write it: every suite, its key",
     {"sources.list.d/debian.sources": DEB822_DEBIAN},
     [{"Types: deb-src", "URIs: http://deb.debian.org/debian", "Suites: " + suite,
       "Components: main", "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"}
      for suite in ("bookworm", "bookworm-updates")] +
     [{"Types: deb-src", "URIs: http://deb.debian.org/debian-security",
       "Suites: bookworm-security", "Components: main",
       "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"}]),
    ("deb822 that already has deb-src: nothing to add",
     {"sources.list.d/debian.sources": DEB822_DEBIAN.replace("Types: deb\n",
                                                             "Types: deb deb-src\n")},
     []),
    ("both formats for one archive: one entry, deb-src of the one-line file counts",
     {"sources.list": ONE_LINE_DEBOOTSTRAP + "deb-src http://deb.debian.org/debian bookworm main\n",
      "sources.list.d/debian.sources": DEB822_DEBIAN},
     [{"Types: deb-src", "URIs: http://deb.debian.org/debian", "Suites: bookworm-updates",
       "Components: main", "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"},
      {"Types: deb-src", "URIs: http://deb.debian.org/debian-security",
       "Suites: bookworm-security", "Components: main",
       "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"}]),
    ("a disabled stanza, a third-party suite and a file apt does not read: left alone",
     {"sources.list.d/off.sources": "Enabled: no\nTypes: deb\nURIs: http://x.example/debian\n"
                                    "Suites: bookworm\nComponents: main\n",
      "sources.list.d/nodesource.sources": "Types: deb\nURIs: https://deb.nodesource.com/node_20.x\n"
                                           "Suites: nodistro\nComponents: main\n",
      "sources.list.d/old.list.disabled": ONE_LINE_DEBOOTSTRAP},
     []),
    ("a key written into the stanza: kept whole",
     {"sources.list.d/inline.sources": "Types: deb\nURIs: http://k.example/debian\n"
                                       "Suites: bookworm\nComponents: main\n"
                                       "Signed-By:\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n"
                                       " mDMEZ\n -----END PGP PUBLIC KEY BLOCK-----\n"},
     [{"Types: deb-src", "URIs: http://k.example/debian", "Suites: bookworm", "Components: main",
       "Signed-By: \n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n mDMEZ\n"
       " -----END PGP PUBLIC KEY BLOCK-----"}]),
    ("no sources at all", {}, []),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "etc/apt/sources.list.d"))
        for path, text in files.items():
            with open(os.path.join(root, "etc/apt", path), "w") as f:
                f.write(text)
        return entries.missing_source_stanzas("bookworm", entries.machine_entries(root))


def as_lines(stanza):
    """A stanza's fields; a multi-line field stays one item."""
    fields, current = [], None
    for line in stanza.split("\n"):
        if line.startswith(" ") and current is not None:
            fields[-1] += "\n" + line
        else:
            fields.append(line)
            current = line
    return set(fields)


# (name, {path under /etc/apt: text}, the release's mirror)
MIRRORS = [
    ("deb822, security suite first", {"sources.list.d/b.sources": DEB822_DEBIAN.split(
        "\n\n")[1], "sources.list.d/c.sources": DEB822_DEBIAN.split("\n\n")[0]},
     "http://deb.debian.org/debian"),
    ("one-line, a mirror of the installer's", {"sources.list": ONE_LINE_INSTALLER},
     "http://ftp.de.debian.org/debian"),
    ("a third-party archive of other suites first",
     {"sources.list": "deb http://vendor.example/apt stable main\n" + ONE_LINE_DEBOOTSTRAP},
     "http://deb.debian.org/debian"),
    ("no sources at all", {}, "http://deb.debian.org/debian"),
]


KEY = "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"


def stanza(uri, suite):
    return {"Types: deb", "URIs: " + uri, "Suites: " + suite, "Components: main", KEY}


# (name, {path under /etc/apt: text}, the suites the archives lack,
#  the root's stanzas, how many suites are left out)
ROOT_SOURCES = [
    ("deb822: each suite from the archive of this release's",
     {"sources.list.d/debian.sources": DEB822_DEBIAN}, set(),
     [stanza("http://deb.debian.org/debian", "trixie"),
      stanza("http://deb.debian.org/debian", "trixie-updates"),
      stanza("http://deb.debian.org/debian-security", "trixie-security")], 0),
    ("an installer's mirror and security archive",
     {"sources.list": ONE_LINE_INSTALLER}, set(),
     [stanza("http://ftp.de.debian.org/debian", "trixie"),
      stanza("http://security.debian.org/debian-security", "trixie-security")], 1),
    ("an archive that does not serve the release's updates",
     {"sources.list.d/debian.sources": DEB822_DEBIAN}, {"trixie-updates"},
     [stanza("http://deb.debian.org/debian", "trixie"),
      stanza("http://deb.debian.org/debian-security", "trixie-security")], 1),
    ("debootstrap's one line: the release alone",
     {"sources.list": ONE_LINE_DEBOOTSTRAP}, set(),
     [stanza("http://deb.debian.org/debian", "trixie")], 2),
]


class DebSrcEntriesTest(unittest.TestCase):
    def test_a_root_of_another_release_has_its_updates_and_security_where_served(self):
        for name, files, lacking, expected, left_out in ROOT_SOURCES:
            with self.subTest(name):
                with tempfile.TemporaryDirectory() as root:
                    os.makedirs(os.path.join(root, "etc/apt/sources.list.d"))
                    for path, text in files.items():
                        with open(os.path.join(root, "etc/apt", path), "w") as f:
                            f.write(text)
                    stanzas, skipped = entries.root_sources(
                        "bookworm", "trixie", entries.machine_entries(root),
                        lambda uri, suite: suite not in lacking)
                self.assertEqual([as_lines(s) for s in stanzas], expected)
                self.assertEqual(len(skipped), left_out, skipped)

    def test_the_mirror_is_that_of_the_releases_own_suite(self):
        for name, files, expected in MIRRORS:
            with self.subTest(name):
                with tempfile.TemporaryDirectory() as root:
                    os.makedirs(os.path.join(root, "etc/apt/sources.list.d"))
                    for path, text in files.items():
                        with open(os.path.join(root, "etc/apt", path), "w") as f:
                            f.write(text)
                    self.assertEqual(entries.release_mirror(
                        "bookworm", entries.machine_entries(root)), expected)

    def test_table(self):
        for name, files, expected in CASES:
            with self.subTest(name):
                got = [as_lines(s) for s in run(files)]
                self.assertEqual(got, expected)

    def test_output_is_deb822_that_the_parser_reads_back_as_complete(self):
        # Added entries close the gap: deriving again from the result adds nothing.
        for name, files, _ in CASES:
            with self.subTest(name):
                added = "\n\n".join(run(files))
                if not added:
                    continue
                again = dict(files)
                again["sources.list.d/ambrel-deb-src.sources"] = added + "\n"
                self.assertEqual(run(again), [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
