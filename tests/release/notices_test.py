#!/usr/bin/env python3
"""THIRD-PARTY-NOTICES stays true: scripts/lib/third-party-notices, run on a
host folder installed from this build, names the source package of every
file that is not the project's own, and refuses a folder that ships a file
it cannot trace.

usage: notices_test.py [unittest arguments]
Environment:
  AMBREL_BUILD_DIR    the build
  AMBREL_HOST_FOLDER  the host folder installed from it
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, os.pardir, os.pardir, "scripts", "lib", "third-party-notices")


class NoticesTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix="ambrel-notices-")
        self.addCleanup(shutil.rmtree, self.temp, ignore_errors=True)
        self.folder = os.path.join(self.temp, "host")
        shutil.copytree(os.environ["AMBREL_HOST_FOLDER"], self.folder, symlinks=True)
        self.output = os.path.join(self.temp, "THIRD-PARTY-NOTICES")

    def generate(self):
        return subprocess.run([sys.executable, GENERATOR, "--build", os.environ["AMBREL_BUILD_DIR"],
                               "--folder", self.folder, "--output", self.output],
                              capture_output=True, text=True, timeout=600)

    def test_every_shipped_file_is_own_or_has_its_source_package(self):
        result = self.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.output, encoding="utf-8") as text:
            notices = text.read()
        own = notices.split("Ambrel's own files (licenses/LICENSE):\n")[1].split("\n\n")[0]
        for top, _, names in os.walk(self.folder):
            for name in names:
                relative = os.path.relpath(os.path.join(top, name), self.folder)
                if f"  {relative}\n" not in own + "\n":
                    self.assertIn(f"shipped: {relative} (", notices, relative)
        # What every build compiles in: the JSON library and the C++ runtime.
        self.assertIn("nlohmann-json3 ", notices)
        self.assertRegex(notices, r"\n(gcc-12|gcc-mingw-w64) ")

    def test_a_shipped_file_of_unknown_origin_fails_the_notices(self):
        shutil.copy(os.path.join(HERE, "notices_test.py"), os.path.join(self.folder, "stray.py"))
        with open(os.path.join(self.folder, "res", "planted.dat"), "wb") as planted:
            planted.write(os.urandom(64))
        result = self.generate()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("no notice for shipped file " + os.path.join("res", "planted.dat"),
                      result.stderr)
        self.assertFalse(os.path.exists(self.output))


if __name__ == "__main__":
    unittest.main()
