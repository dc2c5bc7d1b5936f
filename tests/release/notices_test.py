#!/usr/bin/env python3
"""THIRD-PARTY-NOTICES stays true: scripts/lib/third-party-notices, run on a
host folder installed from this build, names the source package of every
file that is not the project's own, ships beside the notices every licence
text that they refer to, refuses a folder that ships a file it cannot
trace, and writes a package's copyright file in DEP-5.

usage: notices_test.py [unittest arguments]
Environment:
  AMBREL_BUILD_DIR    the build
  AMBREL_HOST_FOLDER  the host folder installed from it
"""
import importlib.machinery
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, os.pardir, os.pardir, "scripts", "lib", "third-party-notices")


def generator_module():
    loader = importlib.machinery.SourceFileLoader("third_party_notices", GENERATOR)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


class NoticesTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix="ambrel-notices-")
        self.addCleanup(shutil.rmtree, self.temp, ignore_errors=True)
        self.folder = os.path.join(self.temp, "host")
        shutil.copytree(os.environ["AMBREL_HOST_FOLDER"], self.folder, symlinks=True)
        self.output = os.path.join(self.temp, "THIRD-PARTY-NOTICES")

    def generate(self, *options):
        return subprocess.run([sys.executable, GENERATOR, "--build", os.environ["AMBREL_BUILD_DIR"],
                               "--folder", self.folder, "--output", self.output, *options],
                              capture_output=True, text=True, timeout=600)

    def test_every_licence_text_that_a_notice_refers_to_is_shipped_beside_it(self):
        result = self.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.output, encoding="utf-8") as text:
            notices = text.read()
        referred = set(re.findall(r"/usr/share/common-licenses/([A-Za-z0-9][A-Za-z0-9.+_-]*)",
                                  notices))
        # What every folder ships: log4cplus (Apache-2.0) and the C++
        # runtime (GPL-3 with the runtime library exception).
        self.assertTrue({"Apache-2.0", "GPL-3"} <= referred, referred)
        self.assertIn("GCC RUNTIME LIBRARY EXCEPTION", notices)
        for name in sorted(referred):
            with self.subTest(name):
                copy = os.path.join(self.temp, "common-licenses", name.rstrip("."))
                self.assertTrue(os.path.isfile(copy), f"{name} is referred to but not shipped")
                with open(copy, "rb") as shipped, \
                        open(os.path.join("/usr/share/common-licenses", name.rstrip(".")),
                             "rb") as system:
                    self.assertEqual(shipped.read(), system.read())

    def test_a_package_copyright_file_is_dep5_with_a_stanza_per_source_package(self):
        result = self.generate("--dep5", "--homepage", "https://ambrel.example",
                               "--contact", "A <a@ambrel.example>")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.output, encoding="utf-8") as text:
            paragraphs = [block for block in text.read().split("\n\n") if block.strip()]
        self.assertTrue(paragraphs[0].startswith("Format: https://www.debian.org/doc/"
                                                 "packaging-manuals/copyright-format/1.0/\n"))
        stanzas = [block for block in paragraphs if block.startswith("Files:")]
        texts = {block.split("\n")[0][len("License: "):] for block in paragraphs
                 if block.startswith("License:")}
        sources = []
        for stanza in stanzas:
            fields = re.findall(r"^([A-Za-z-]+):", stanza, re.M)
            self.assertEqual(fields[:3], ["Files", "Copyright", "License"], stanza)
            names = re.search(r"^License: (.*)$", stanza, re.M).group(1)
            for name in re.split(r",? and |,? or ", names):
                self.assertIn(name, texts, stanza)
            source = re.search(r"^Comment: Debian source package (\S+) ", stanza, re.M)
            if source:
                sources.append(source.group(1))
        self.assertEqual(stanzas[0].split("\n")[0], "Files: *")
        self.assertEqual(len(sources), len(set(sources)))
        # Compiled in, never shipped as a file: the JSON library.
        self.assertIn("nlohmann-json3", sources)

    def test_every_shipped_file_is_own_or_has_its_source_package(self):
        result = self.generate()
        if result.returncode == generator_module().NO_DEPENDENCY_RECORD:
            self.skipTest(result.stderr.strip())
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
        self.assertRegex(notices, r"\n(gcc-[0-9]+|gcc-mingw-w64) ")

    def test_a_shipped_file_of_unknown_origin_fails_the_notices(self):
        shutil.copy(os.path.join(HERE, "notices_test.py"), os.path.join(self.folder, "stray.py"))
        with open(os.path.join(self.folder, "res", "planted.dat"), "wb") as planted:
            planted.write(os.urandom(64))
        result = self.generate()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("no notice for shipped file " + os.path.join("res", "planted.dat"),
                      result.stderr)
        self.assertFalse(os.path.exists(self.output))


class CompiledInputsTest(unittest.TestCase):
    """What a binary compiles in, from a build tree that is not ninja's: the
    objects of its linker map and of the build's archives it took members
    of, and the headers of each from the compiler's dependency file."""

    def setUp(self):
        self.build = os.path.realpath(tempfile.mkdtemp(prefix="ambrel-notices-build-"))
        self.addCleanup(shutil.rmtree, self.build, ignore_errors=True)
        self.headers = os.path.join(self.build, "elsewhere")
        os.makedirs(self.headers)
        # Beside the binary, with paths from its folder, as make links.
        self.map = os.path.join(self.build, "src", "lib.map")

    def write(self, relative, text=""):
        path = os.path.join(self.build, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        return path

    def header(self, name):
        return self.write(os.path.join("elsewhere", name), "// a header\n")

    def test_headers_come_from_the_dependency_files_of_the_objects_linked(self):
        direct, member, spaced, relative, unused = (
            self.header(name) for name in
            ("direct.h", "member.h", "with space.h", "relative.h", "unused.h"))
        self.write("src/CMakeFiles/lib.dir/exports.cpp.o")
        self.write("src/CMakeFiles/lib.dir/exports.cpp.o.d",
                   f"src/CMakeFiles/lib.dir/exports.cpp.o: ../src/exports.cpp \\\n"
                   f"  {direct} \\\n  {spaced.replace(' ', chr(92) + ' ')} \\\n"
                   f"  ../elsewhere/relative.h\n")
        self.write("core/libcore.a")
        self.write("core/CMakeFiles/core.dir/zip/writer.cpp.o")
        self.write("core/CMakeFiles/core.dir/zip/writer.cpp.o.d",
                   f"core/CMakeFiles/core.dir/zip/writer.cpp.o: {member}\n")
        # An object of the archive that the linker did not take.
        self.write("core/CMakeFiles/core.dir/other.cpp.o")
        self.write("core/CMakeFiles/core.dir/other.cpp.o.d", f"other.cpp.o: {unused}\n")
        self.write("src/lib.map", "Archive member included to satisfy reference by file "
                   "(symbol)\n\n../core/libcore.a(writer.cpp.o)\n"
                   "                              CMakeFiles/lib.dir/exports.cpp.o (f)\n\n"
                   "LOAD CMakeFiles/lib.dir/exports.cpp.o\nLOAD ../core/libcore.a\n")

        used = generator_module().compiled_inputs(self.build, "lib.so", self.map)
        for path in (direct, member, spaced, relative):
            self.assertIn(path, used)
        self.assertNotIn(unused, used)

    def test_an_object_whose_headers_nothing_recorded_is_named(self):
        module = generator_module()
        self.write("src/CMakeFiles/lib.dir/exports.cpp.o")
        self.write("src/lib.map", "LOAD CMakeFiles/lib.dir/exports.cpp.o\n")
        with self.assertRaisesRegex(module.NoDependencyRecord, "src/CMakeFiles/lib.dir/"
                                    "exports.cpp.o"):
            module.compiled_inputs(self.build, "lib.so", self.map)


if __name__ == "__main__":
    unittest.main()
