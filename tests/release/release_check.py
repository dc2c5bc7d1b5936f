#!/usr/bin/env python3
"""Checks of the release artifacts as their users take them (scripts/check-release).

- The Windows zip, unpacked into a fresh Wine prefix on a virtual display:
  its sample host shows the notice and collects; the version resources of
  Ambrel.dll and PcDiagHost.exe read back with GetFileVersionInfoW; its SDK
  builds the example host (packaging/example) by its README's command, which
  runs and says why the notice was not shown; the MSVC import library names
  every export of the SDK's Ambrel.def, and a caller of the Kt classes with
  MSVC's ABI (clang for i686-pc-windows-msvc, lld-link) links through it and
  runs.
- The Debian packages: this release's version, fixed modes (scripts/
  check-release packs under umask 077), Multi-Arch: same, no maintainer
  script; then installed with apt-get into a fresh root of this release
  (debootstrap, kept as a tarball in the work folder between runs), where the
  example host builds as the README says with CMake (find_package(Ambrel),
  ambrel_add_host_folder) and with pkg-config, every warning an error; it
  says why the notice was not shown (no terminal; without res/ beside it,
  the missing file), and collects as root in a terminal; a program linked
  with Debian's own log4cplus loads the installed library and holds one
  log4cplus (tests/load/log4cplus_interposition.cpp), and one linked with
  Debian's tinyxml2 holds its own tinyxml2 alone
  (tests/load/tinyxml2_interposition.cpp); on another release apt refuses
  them, naming the release they were built for.
- The shipped binaries of the zip, the tarball and the packages: hardened
  and stripped (tests/check_hardening.py), each with its debug file in the
  debug archives, RUNPATHs that find only the private libraries
  (tests/check_runpath.py).
- The Linux tarball's host folder: its host collects as a second user, then
  as root in the same folder, each agreeing in a pseudo-terminal; and as
  root in a fresh root of the base system alone, of 12 and of 13, where a
  program linked with that release's tinyxml2 and the tarball's library
  collects too.

usage: release_check.py [unittest arguments]
Environment:
  AMBREL_DIST       the folder of the artifacts (scripts/pack-release)
  AMBREL_CHECK_DIR  a work folder in the build tree
  AMBREL_WIN_BUILD  the Windows build (its wintool.exe, version_info.exe and
                    release-files.txt)
"""
import fcntl
import glob
import hashlib
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tarfile
import tempfile
import termios
import time
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
SCRIPTS = os.path.join(SOURCE_DIR, "scripts")
EXAMPLE = os.path.join(SOURCE_DIR, "packaging", "example")
MSVC_CONSUMER = os.path.join(HERE, "msvc_consumer.cpp")
TESTS = os.path.dirname(HERE)
INTERPOSITION = os.path.join(TESTS, "load", "log4cplus_interposition.cpp")
TINYXML2_INTERPOSITION = os.path.join(TESTS, "load", "tinyxml2_interposition.cpp")
sys.path.insert(0, os.path.dirname(HERE))
import check_exports  # noqa: E402  (the one reader of a PE file's tables)
WIN_E2E = os.path.join(SOURCE_DIR, "tests", "win_host", "win_host_e2e.py")
NOT_AGREED = 28672
ARCHIVE = os.path.join("log", "Stabilitylog.zip")
WAIT_SECONDS = 120


def environment_path(name):
    value = os.environ.get(name)
    if not value:
        raise AssertionError(f"{name} is not set")
    return os.path.abspath(value)


def artifact(pattern):
    found = sorted(glob.glob(os.path.join(environment_path("AMBREL_DIST"), pattern)))
    if len(found) != 1:
        raise AssertionError(f"expected one {pattern} in AMBREL_DIST, found {found}")
    return found[0]


def work_folder(name):
    """A fresh folder of the work folder."""
    path = os.path.join(environment_path("AMBREL_CHECK_DIR"), name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def run(command, **options):
    options.setdefault("timeout", 900)
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if result.returncode != 0:
        raise AssertionError(f"{command} failed ({result.returncode}):\n{result.stdout}\n"
                             f"{result.stderr}")
    return result.stdout


def report_of(output):
    for line in output.splitlines():
        if line.startswith('{"baseInfos"'):
            return json.loads(line)
    raise AssertionError(f"no report in:\n{output}")


def agree_text(res):
    """The Agree button's text in the notice's English texts of `res`."""
    with open(os.path.join(res, "values", "en-US.xml"), encoding="utf-8") as texts:
        root = ElementTree.fromstring(texts.read())
    return next(" ".join((text.text or "").split()) for text in root.iter("Text")
                if text.get("id") == "button.agree")


def collect_in_terminal(command, cwd, agree):
    """Runs `command` (a host) with a new pseudo-terminal as its controlling
    terminal, agrees once the notice is drawn, and returns its report."""
    return report_of(run_in_terminal(command, cwd, agree))


def run_in_terminal(command, cwd, agree=None):
    """Runs `command` with a new pseudo-terminal as its controlling terminal
    and returns its output (standard output, then standard error); with
    `agree`, agrees once that text is drawn."""
    master, slave = os.openpty()

    def take_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    host = subprocess.Popen(command, cwd=cwd, stdin=slave, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True,
                            preexec_fn=take_terminal)
    os.close(slave)
    screen = b""
    deadline = time.monotonic() + WAIT_SECONDS
    while agree and agree.encode() not in screen and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            try:
                screen += os.read(master, 65536)
            except OSError:
                break
    if agree and agree.encode() not in screen:
        host.kill()
        stdout, stderr = host.communicate(timeout=WAIT_SECONDS)
        os.close(master)
        raise AssertionError(f"the notice was not drawn: {stdout!r} {stderr!r}")
    if agree:
        os.write(master, b"a")
    # The terminal is read meanwhile, so that the host never blocks on it.
    while host.poll() is None and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            try:
                os.read(master, 65536)
            except OSError:
                pass
    stdout, stderr = host.communicate(timeout=WAIT_SECONDS)
    os.close(master)
    return stdout.decode(errors="replace") + "\n" + stderr.decode(errors="replace")


def os_release():
    values = {}
    with open("/etc/os-release", encoding="utf-8") as release:
        for line in release:
            key, _, value = line.strip().partition("=")
            values[key] = value.strip('"')
    return values


class WindowsZipTest(unittest.TestCase):
    """The zip unpacked as a vendor would, into a fresh Wine prefix."""

    @classmethod
    def setUpClass(cls):
        cls.top = work_folder("win32")
        with zipfile.ZipFile(artifact("Ambrel-*-win32.zip")) as archive:
            archive.extractall(cls.top)
        (name,) = os.listdir(cls.top)
        cls.folder = os.path.join(cls.top, name)
        cls.display = work_folder("win32-display")
        run([os.path.join(SCRIPTS, "win-display"), "start", cls.display], timeout=600)
        cls.addClassCleanup(subprocess.run,
                            [os.path.join(SCRIPTS, "win-display"), "stop", cls.display],
                            capture_output=True)

    def wine_environment(self):
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WINEPATH")}
        env.update(WINEPREFIX=os.path.join(self.display, "wine"), WINEDEBUG="-all")
        return env

    def test_sample_host_shows_the_notice_and_collects(self):
        case = "WindowsHostTest.test_english_dialog_shows_the_notice_and_agree_collects_this_machine"
        env = dict(os.environ, AMBREL_HOST_FOLDER=self.folder, AMBREL_WIN_DISPLAY_DIR=self.display,
                   AMBREL_WINTOOL=os.path.join(environment_path("AMBREL_WIN_BUILD"), "bin",
                                               "wintool.exe"),
                   AMBREL_SCREENSHOT_DIR=os.path.join(self.top, "screenshots"))
        result = subprocess.run([sys.executable, WIN_E2E, "-v", case], env=env,
                                capture_output=True, text=True, timeout=600)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("skipped", result.stderr)

    def test_sdk_builds_the_example_host_as_its_readme_says(self):
        host = os.path.join(work_folder("win32-consumer"), "host")
        shutil.copytree(self.folder, host)
        # The SDK README's command, in the unpacked folder, every warning an
        # error. The MinGW import library by its path: -lAmbrel would also
        # take lib/Ambrel.lib.
        run(["i686-w64-mingw32-g++-posix", "-std=c++20", "-I", "sdk/include",
             "sdk/example/host.cpp", "sdk/lib/libAmbrel.dll.a", "-o", "host.exe",
             "-Wall", "-Wextra", "-Werror"], cwd=host)
        # No display: the notice cannot be shown, the report says so, and
        # the example host prints the reason that the event carries.
        result = subprocess.run(["wine", os.path.join(host, "host.exe")], cwd=host,
                                env=self.wine_environment(), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=WAIT_SECONDS)
        self.assertEqual(result.returncode, 0, result.stderr)
        report = report_of(result.stdout)
        self.assertEqual(report["className"], "Ambrel")
        self.assertEqual(report["errorCode"], NOT_AGREED)
        self.assertIn("the notice was not shown: ", result.stderr)

    def test_version_resources_read_back_with_get_file_version_info(self):
        built = {}
        with open(os.path.join(environment_path("AMBREL_WIN_BUILD"), "release-files.txt"),
                  encoding="utf-8") as files:
            for line in files:
                key, _, value = line.rstrip("\n").partition("=")
                built[key] = value
        version = built["version"]
        reader = os.path.join(environment_path("AMBREL_WIN_BUILD"), "bin", "version_info.exe")
        for name, description in (("Ambrel.dll", built["library_description"]),
                                  ("KtSuite.dll", built["suite_description"]),
                                  ("PcDiagHost.exe", built["host_description"])):
            run(["wine", reader, os.path.join(self.folder, name), f"FileVersion={version}",
                 f"ProductVersion={version}", f"FixedFileVersion={version}.0",
                 f"FixedProductVersion={version}.0", f"ProductName={built['product_name']}",
                 f"LegalCopyright={built['copyright']}", f"CompanyName={built['company_name']}",
                 f"OriginalFilename={name}",
                 f"FileDescription={description}"],
                env=self.wine_environment(), stdin=subprocess.DEVNULL, timeout=WAIT_SECONDS)

    def test_an_msvc_abi_caller_binds_the_kt_classes_through_ambrel_lib(self):
        sdk = os.path.join(self.folder, "sdk")
        host = os.path.join(work_folder("win32-msvc-caller"), "host")
        shutil.copytree(self.folder, host)
        program = os.path.join(host, "msvc_consumer.exe")
        objects = os.path.join(os.path.dirname(host), "msvc_consumer.obj")
        run(["clang++", "--target=i686-pc-windows-msvc", "-c", "-O1", "-fno-exceptions",
             "-fno-stack-protector", "-Wall", "-Werror", "-o", objects,
             MSVC_CONSUMER])
        run(["lld-link", "/entry:start", "/subsystem:console", "/nodefaultlib", objects,
             os.path.join(sdk, "lib", "Ambrel.lib"), "/out:" + program])
        run(["wine", program], cwd=host, env=self.wine_environment(), stdin=subprocess.DEVNULL,
            timeout=WAIT_SECONDS)

    def test_the_def_names_every_export_and_the_msvc_import_library_imports_each(self):
        sdk = os.path.join(self.folder, "sdk")
        with open(os.path.join(sdk, "Ambrel.def"), encoding="utf-8") as definition:
            names = [line.split()[0] for line in definition
                     if line.startswith("  ") and line.strip()]
        # The names are those that the DLL exports, all of them.
        exported, _ = check_exports.pe_tables("i686-w64-mingw32-objdump",
                                              os.path.join(self.folder, "Ambrel.dll"))
        exported.sort()
        self.assertEqual(sorted(names), exported)
        symbols = set(run(["llvm-nm", os.path.join(sdk, "lib", "Ambrel.lib")]).split())
        for name in names:
            # i386 C names take a leading underscore; C++ names are as decorated.
            linked = name if name.startswith("?") else "_" + name
            self.assertIn("__imp_" + linked, symbols, name)


def base_root(kind, include, suite=None):
    """A tarball of a minimal Debian root of `suite` (default: this machine's
    release) with the packages `include` added (none: the base system
    alone); made once per kind, suite and set of packages, then kept in the
    work folder."""
    suite = suite or os_release()["VERSION_CODENAME"]
    kind = f"{kind}-{suite}"
    key = hashlib.sha256(" ".join(sorted(include)).encode()).hexdigest()[:16]
    check_dir = environment_path("AMBREL_CHECK_DIR")
    tarball = os.path.join(check_dir, f"chroot-{kind}-{key}.tar")
    if not os.path.exists(tarball):
        for stale in glob.glob(os.path.join(check_dir, f"chroot-{kind}-*.tar")):
            os.remove(stale)
        base = work_folder(f"chroot-{kind}")
        os.rmdir(base)
        run([os.path.join(SCRIPTS, "lib", "debian-root"), suite, base, *sorted(include)],
            timeout=1800)
        run(["tar", "-C", base, "-cf", tarball + ".part", "."])
        os.replace(tarball + ".part", tarball)
        shutil.rmtree(base)
    return tarball


class Chroot:
    """A fresh root unpacked from a base_root tarball, with /proc mounted,
    for the length of a test."""

    def __init__(self, test, tarball, name):
        self.root = work_folder(name)
        test.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        run(["tar", "-C", self.root, "-xf", tarball])
        proc = os.path.join(self.root, "proc")
        run(["mount", "-t", "proc", "proc", proc])
        test.addCleanup(subprocess.run, ["umount", "-l", proc], capture_output=True)

    def path(self, inside):
        return os.path.join(self.root, inside.lstrip("/"))

    def run(self, *command, check=True):
        """A command in the root, in a session of its own: no controlling
        terminal, so a notice cannot be shown and the report says so."""
        result = subprocess.run(["chroot", self.root, *command], capture_output=True, text=True,
                                start_new_session=True, stdin=subprocess.DEVNULL, timeout=900)
        if check and result.returncode != 0:
            raise AssertionError(f"{command} failed ({result.returncode}):\n{result.stdout}\n"
                                 f"{result.stderr}")
        return result


class DebianPackagesTest(unittest.TestCase):
    """The packages as dpkg sees them, then installed with apt into a fresh
    root of the release they were built on, where the example host builds
    from what they install, as the docs say, and collects."""

    MODES = {"drwxr-xr-x", "-rw-r--r--", "-rwxr-xr-x", "lrwxrwxrwx"}

    def packages(self):
        return [artifact("libambrel1_*.deb"), artifact("libambrel-dev_*.deb")]

    def test_packages_are_this_release_s_with_fixed_modes_and_no_ldconfig_call(self):
        release = os_release()
        revision = (f"-1~deb{release['VERSION_ID']}u1"
                    if release.get("VERSION_ID", "").isdigit() else "-1")
        for package in self.packages():
            with self.subTest(os.path.basename(package)):
                self.assertTrue(run(["dpkg-deb", "-f", package, "Version"]).strip()
                                .endswith(revision))
                if package == artifact("libambrel1_*.deb") and revision != "-1":
                    # Pinned to this release by its base-files, first.
                    number = int(release["VERSION_ID"])
                    self.assertTrue(run(["dpkg-deb", "-f", package, "Depends"]).startswith(
                        f"base-files (>= {number}), base-files (<< {number + 1}), "))
                self.assertEqual(run(["dpkg-deb", "-f", package, "Multi-Arch"]).strip(), "same")
                # Packed under umask 077 by scripts/check-release.
                for line in run(["dpkg-deb", "--contents", package]).splitlines():
                    mode, owner = line.split()[:2]
                    self.assertIn(mode, self.MODES, line)
                    self.assertEqual(owner, "root/root", line)
                control = run(["sh", "-c", f"dpkg-deb --ctrl-tarfile '{package}' | tar -tvf -"])
                for line in control.splitlines():
                    self.assertIn(line.split()[0], self.MODES, line)
                    self.assertNotRegex(line, r"/(postinst|postrm)$", line)

    def test_on_another_release_apt_refuses_them_naming_the_dependency(self):
        this = os_release()["VERSION_CODENAME"]
        for version, suite in RELEASES:
            if suite == this:
                continue
            with self.subTest(suite):
                chroot = Chroot(self, base_root("base", set(), suite), f"chroot-other-{suite}")
                shutil.copy("/etc/resolv.conf", chroot.path("/etc/resolv.conf"))
                chroot.run("apt-get", "update", "-qq")
                os.makedirs(chroot.path("/tmp/check"))
                for package in self.packages():
                    shutil.copy(package, chroot.path("/tmp/check"))
                result = chroot.run("sh", "-c", "apt-get install -y -q --no-install-recommends "
                                    "/tmp/check/*.deb", check=False)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                # apt lists the package's unmet dependencies one a line, the
                # first beside its name ("libambrel1 : Depends: ... but it is
                # not installable", or "... but 2.36-9+deb12u14 is to be
                # installed").
                said = result.stdout + result.stderr
                self.assertIn("libambrel1 : Depends: ", said)
                self.assertRegex(said, r"\n\s*(libambrel1 : )?Depends: \S+ .*but "
                                 r"(it is not installable|\S+ is to be installed)")
                # Whatever libraries the releases share, the release pin is
                # among them and names the release: "Depends: base-files
                # (< 13) but 13.8+deb13u1 is to be installed" on 13 for a
                # package of 12.
                this_number = int(os_release()["VERSION_ID"])
                pin = (rf"base-files \(<<? {this_number + 1}\)" if int(version) > this_number
                       else rf"base-files \(>= {this_number}\)")
                self.assertRegex(said, rf"Depends: {pin} but \S+ is to be installed")

    def test_packages_install_with_apt_and_the_example_host_builds_and_collects(self):
        # Debian's own log4cplus and tinyxml2, for the programs that link them.
        include = {"g++", "cmake", "pkg-config", "make", "liblog4cplus-dev", "libtinyxml2-dev"}
        for package in self.packages():
            depends = run(["dpkg-deb", "-f", package, "Depends"])
            for item in depends.split(","):
                name = item.split("|")[0].split("(")[0].strip()
                if name and not name.startswith("libambrel"):
                    include.add(name)
        chroot = Chroot(self, base_root("build", include), "chroot")
        os.makedirs(chroot.path("/tmp/check"))
        for package in self.packages():
            shutil.copy(package, chroot.path("/tmp/check"))
        shutil.copytree(EXAMPLE, chroot.path("/tmp/check/example"))
        shutil.copy(INTERPOSITION, chroot.path("/tmp/check"))
        shutil.copy(TINYXML2_INTERPOSITION, chroot.path("/tmp/check"))
        chroot.run("sh", "-c", "apt-get install -y -q --no-install-recommends /tmp/check/*.deb")

        # As the README says: CMake with find_package(Ambrel), ENABLE_EXPORTS
        # and ambrel_add_host_folder, and pkg-config with -std=c++20,
        # -rdynamic and res/ copied beside the program. Every warning is an
        # error.
        chroot.run("cmake", "-S", "/tmp/check/example", "-B", "/tmp/check/build",
                   "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror")
        chroot.run("cmake", "--build", "/tmp/check/build")
        chroot.run("cmake", "--install", "/tmp/check/build")
        chroot.run("sh", "-c", "mkdir -p /opt/example/pc && cp -r /usr/share/ambrel/res "
                   "/opt/example/pc/ && g++ -std=c++20 -Wall -Wextra -Werror -rdynamic "
                   "-o /opt/example/pc/example-host /tmp/check/example/host.cpp "
                   "$(pkg-config --cflags --libs ambrel)")
        chroot.run("sh", "-c", "mkdir /tmp/check/bare && "
                   "cp /opt/example/host/example-host /tmp/check/bare/")

        # No terminal: the event says so.
        for program in ("/tmp/check/build/example-host", "/opt/example/host/example-host",
                        "/opt/example/pc/example-host"):
            with self.subTest(program):
                result = chroot.run(program, check=False)
                self.assertEqual(result.returncode, 0, result.stderr)
                report = report_of(result.stdout)
                self.assertEqual(report["className"], "Ambrel")
                self.assertEqual(report["errorCode"], NOT_AGREED)
                self.assertIn("the notice was not shown: there is no terminal", result.stderr)
        # No res/ beside the program, in a terminal: the event names the file.
        output = run_in_terminal(["chroot", chroot.root, "/tmp/check/bare/example-host"],
                                 chroot.root)
        self.assertEqual(report_of(output)["errorCode"], NOT_AGREED)
        self.assertRegex(output, r"the notice was not shown: /tmp/check/bare/res/\S+\.xml")

        # Root agrees in a terminal: the script runs, the archive is made.
        for folder in ("/opt/example/host", "/opt/example/pc"):
            with self.subTest(f"{folder} collects"):
                report = collect_in_terminal(["chroot", chroot.root, f"{folder}/example-host"],
                                             chroot.root,
                                             agree_text(chroot.path("/usr/share/ambrel/res")))
                self.assertEqual(report["errorCode"], 0, report)
                with zipfile.ZipFile(chroot.path(f"{folder}/{ARCHIVE}")) as archive:
                    self.assertIn("Stabilitylog\\collection.txt", archive.namelist())

        # A program of Debian's own log4cplus loads the installed library:
        # one log4cplus in the process, an exit that runs each destructor once.
        with self.subTest("a program of Debian's log4cplus"):
            chroot.run("g++", "-std=c++20", "-o", "/tmp/check/interposition",
                       "/tmp/check/log4cplus_interposition.cpp", "-llog4cplus", "-ldl")
            result = chroot.run("/tmp/check/interposition",
                                "/usr/lib/x86_64-linux-gnu/libAmbrel.so.1")
            self.assertIn("log4cplus after loading the library: "
                          "/lib/x86_64-linux-gnu/liblog4cplus-2.0.so.3\n", result.stdout)

        # A module of Debian's tinyxml2 links the installed library: one
        # tinyxml2 in the process, the program's, and the XML handle classes
        # take and give back its nodes.
        with self.subTest("a program of Debian's tinyxml2"):
            chroot.run("g++", "-std=c++20", "-Wall", "-Wextra", "-Werror", "-o",
                       "/tmp/check/tinyxml2-module", "/tmp/check/tinyxml2_interposition.cpp",
                       "-lAmbrel", "-ltinyxml2")
            result = chroot.run("/tmp/check/tinyxml2-module", str(NOT_AGREED), check=False)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


class ShippedBinariesTest(unittest.TestCase):
    """Every ELF and PE file that the zip, the tarball and the runtime
    package carry."""

    @classmethod
    def setUpClass(cls):
        cls.top = work_folder("binaries")
        cls.zip, cls.tarball, cls.package, cls.debug = (
            os.path.join(cls.top, name) for name in ("zip", "tarball", "package", "debug"))
        with zipfile.ZipFile(artifact("Ambrel-*-win32.zip")) as archive:
            archive.extractall(cls.zip)
        with zipfile.ZipFile(artifact("Ambrel-*-win32-debug.zip")) as archive:
            archive.extractall(cls.debug)
        for pattern, into in (("Ambrel-*-linux-x86_64.tar.gz", cls.tarball),
                              ("Ambrel-*-linux-x86_64-debug.tar.gz", cls.debug)):
            with tarfile.open(artifact(pattern)) as archive:
                archive.extractall(into)
        run(["dpkg-deb", "-x", artifact("libambrel1_*.deb"), cls.package])

    @staticmethod
    def binaries(top):
        found = []
        for folder, _, names in os.walk(top):
            for name in sorted(names):
                path = os.path.join(folder, name)
                if not os.path.islink(path):
                    with open(path, "rb") as f:
                        magic = f.read(4)
                    if magic == b"\x7fELF" or magic[:2] == b"MZ":
                        found.append(path)
        return found

    def debug_file(self, path):
        """Where the debug archives keep the debug information of `path`:
        an ELF file's by its build ID, a PE file's in .debug/ of its folder."""
        with open(path, "rb") as f:
            elf = f.read(4) == b"\x7fELF"
        if elf:
            build_id = re.search(r"Build ID: ([0-9a-f]+)", run(["readelf", "-n", path])).group(1)
            return os.path.join(self.debug, "usr", "lib", "debug", ".build-id", build_id[:2],
                                build_id[2:] + ".debug")
        relative = os.path.relpath(path, self.zip)
        return os.path.join(self.debug, os.path.dirname(relative), ".debug",
                            os.path.basename(relative) + ".debug")

    # The build's own binaries (its log4cplus included), which it hardens;
    # the Linux libraries that the tarball carries from Debian's packages
    # are as Debian built them.
    OWN = re.compile(r"^(libAmbrel|libKtSuite|liblog4cplus|PcDiagHost)|\.(dll|exe)$")

    def test_hardened_and_stripped(self):
        check = [sys.executable, os.path.join(TESTS, "check_hardening.py"),
                 "--objdump", "i686-w64-mingw32-objdump",
                 "--debug-dir", os.path.join(self.debug, "usr", "lib", "debug")]
        for top in (self.zip, self.tarball, self.package):
            with self.subTest(os.path.basename(top)):
                files = self.binaries(top)
                own = [path for path in files if self.OWN.search(os.path.basename(path))]
                self.assertTrue(own, top)
                run([*check, "--stripped", *own])
                others = [path for path in files if path not in own]
                if others:
                    run([*check, "--stripped-only", *others])

    def test_each_binary_has_its_debug_file(self):
        for top in (self.zip, self.tarball, self.package):
            for path in self.binaries(top):
                with self.subTest(os.path.relpath(path, self.top)):
                    self.assertTrue(os.path.isfile(self.debug_file(path)), self.debug_file(path))

    def test_runpaths_find_only_the_private_libraries(self):
        run([sys.executable, os.path.join(TESTS, "check_runpath.py"), self.tarball, self.package])


def private_mounts():
    """Whether a mount namespace whose mounts stay its own can be made here:
    not in a chroot, whose root is no mount point of its own."""
    return shutil.which("unshare") is not None and subprocess.run(
        ["unshare", "--mount", "--propagation", "private", "true"],
        capture_output=True).returncode == 0


class LinuxTarballTest(unittest.TestCase):
    """The Linux host folder, unpacked as a portable folder that root owns
    and alone may write (what runs elevated must be): a second user
    collects (the script elevated), then root collects in the same folder."""

    SECOND_UID = 54321

    def setUp(self):
        top = work_folder("linux")
        with tarfile.open(artifact("Ambrel-*-linux-x86_64.tar.gz")) as archive:
            archive.extractall(top)
        (name,) = os.listdir(top)
        self.folder = os.path.join(top, name)
        os.chmod(top, 0o755)
        for folder, dirs, files in os.walk(self.folder):
            for entry in [folder] + [os.path.join(folder, item) for item in dirs + files]:
                os.lchown(entry, 0, 0)
        self.agree = agree_text(os.path.join(self.folder, "res"))

    def collect(self, command):
        return collect_in_terminal(command, self.folder, self.agree)

    def as_second_user(self):
        """The host as another account, in a mount namespace of its own in
        which that account exists and its elevation is granted: pkexec's
        place holds a step through sudo, which the account may use."""
        fake = work_folder("second-user")
        uid = self.SECOND_UID
        shutil.copy("/etc/passwd", os.path.join(fake, "passwd"))
        shutil.copy("/etc/group", os.path.join(fake, "group"))
        with open(os.path.join(fake, "passwd"), "a", encoding="utf-8") as passwd:
            passwd.write(f"ambrel-check:x:{uid}:{uid}::/nonexistent:/usr/sbin/nologin\n")
        with open(os.path.join(fake, "group"), "a", encoding="utf-8") as group:
            group.write(f"ambrel-check:x:{uid}:\n")
        # An account without a password, which PAM's account check takes.
        shutil.copy("/etc/shadow", os.path.join(fake, "shadow"))
        with open(os.path.join(fake, "shadow"), "a", encoding="utf-8") as shadow:
            shadow.write("ambrel-check:*:19000:0:99999:7:::\n")
        sudoers = os.path.join(fake, "sudoers")
        with open(sudoers, "w", encoding="utf-8") as rules:
            rules.write("Defaults env_reset\nroot ALL=(ALL) ALL\n"
                        "ambrel-check ALL=(root) NOPASSWD: ALL\n")
        os.chmod(sudoers, 0o440)
        pkexec = os.path.join(fake, "pkexec")
        with open(pkexec, "w", encoding="utf-8") as step:
            step.write('#!/bin/sh\nexec /usr/bin/sudo -n /usr/bin/env PKEXEC_UID="$(id -u)" "$@"\n')
        os.chmod(pkexec, 0o755)
        os.chmod(fake, 0o755)
        binds = " && ".join(f"mount --bind {os.path.join(fake, name)} {target}" for name, target in
                            (("passwd", "/etc/passwd"), ("group", "/etc/group"),
                             ("shadow", "/etc/shadow"),
                             ("sudoers", "/etc/sudoers"), ("pkexec", "/usr/bin/pkexec")))
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                f'{binds} && exec setpriv --reuid={uid} --regid={uid} --clear-groups '
                f'env HOME=/nonexistent "$0"', os.path.join(self.folder, "PcDiagHost")]

    def test_host_collects_as_a_second_user_then_as_root(self):
        for who in ("a second user", "root"):
            with self.subTest(who):
                if who == "root":
                    command = [os.path.join(self.folder, "PcDiagHost")]
                elif private_mounts():
                    command = self.as_second_user()
                else:
                    # Its elevation is granted in a mount namespace of its
                    # own, which a chroot cannot make.
                    self.skipTest("the second user's run needs a private mount namespace")
                report = self.collect(command)
                self.assertEqual(report["errorCode"], 0, f"{who}: {report}")
                with zipfile.ZipFile(os.path.join(self.folder, ARCHIVE)) as archive:
                    self.assertIsNone(archive.testzip())
                    self.assertIn("Stabilitylog\\collection.txt", archive.namelist())


# The Debian releases that the release is made for.
RELEASES = (("12", "bookworm"), ("13", "trixie"))


class BaseSystemTarballTest(unittest.TestCase):
    """The Linux tarball's host folder in a fresh root of the base system
    alone (no pkexec, none of the libraries' packages), of this release and
    of each later one: root collects; and beside a program of that
    release's tinyxml2."""

    def test_host_collects_as_root_on_a_base_system_of_this_and_later_releases(self):
        this = int(os_release()["VERSION_ID"])
        for version, suite in RELEASES:
            if int(version) < this:
                continue
            with self.subTest(suite):
                chroot = Chroot(self, base_root("base", set(), suite), f"chroot-base-{suite}")
                with tarfile.open(artifact("Ambrel-*-linux-x86_64.tar.gz")) as archive:
                    archive.extractall(chroot.path("/opt"))
                (name,) = os.listdir(chroot.path("/opt"))
                folder = f"/opt/{name}"
                report = collect_in_terminal(["chroot", chroot.root, f"{folder}/PcDiagHost"],
                                             chroot.root,
                                             agree_text(chroot.path(f"{folder}/res")))
                self.assertEqual(report["errorCode"], 0, report)
                with zipfile.ZipFile(chroot.path(f"{folder}/{ARCHIVE}")) as archive:
                    self.assertIsNone(archive.testzip())
                    self.assertIn("Stabilitylog\\collection.txt", archive.namelist())

    def test_a_program_of_each_release_s_tinyxml2_runs_the_tarball_s_library(self):
        # A module of the suite linked with the release's own tinyxml2 (of
        # another soname on 13, another build on 12) and with the tarball's
        # library, in the host folder: the library reads its notice with its
        # own tinyxml2, root agrees and collects, and the process holds one
        # tinyxml2 file, the program's (tests/load/tinyxml2_interposition.cpp).
        this = int(os_release()["VERSION_ID"])
        for version, suite in RELEASES:
            if int(version) < this:
                continue
            with self.subTest(suite):
                chroot = Chroot(self, base_root("tinyxml2", {"g++", "libtinyxml2-dev"}, suite),
                                f"chroot-tinyxml2-{suite}")
                with tarfile.open(artifact("Ambrel-*-linux-x86_64.tar.gz")) as archive:
                    archive.extractall(chroot.path("/opt"))
                (name,) = os.listdir(chroot.path("/opt"))
                folder = f"/opt/{name}"
                shutil.copytree(os.path.join(SOURCE_DIR, "src", "ambrel", "include"),
                                chroot.path("/tmp/check/include"))
                shutil.copy(TINYXML2_INTERPOSITION, chroot.path("/tmp/check"))
                chroot.run("g++", "-std=c++20", "-Wall", "-Wextra", "-Werror",
                           "-I/tmp/check/include", "-o", f"{folder}/tinyxml2-module",
                           "/tmp/check/tinyxml2_interposition.cpp", f"{folder}/libAmbrel.so.1",
                           "-ltinyxml2", "-Wl,-rpath,$ORIGIN")
                output = run_in_terminal(["chroot", chroot.root, f"{folder}/tinyxml2-module", "0"],
                                         chroot.root, agree_text(chroot.path(f"{folder}/res")))
                self.assertEqual(report_of(output)["errorCode"], 0, output)
                self.assertNotIn("FAILED", output)
                self.assertIn("ok: one tinyxml2 file, the program's", output)


if __name__ == "__main__":
    unittest.main()
