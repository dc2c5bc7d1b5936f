"""What the end-to-end tests of the Linux and the Windows host share: the
outside readers' check of an archive, a tree of known files, and the
listing of test methods as CTest tests."""
import atexit
import ctypes
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

CHECK_ZIP = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                         "zip_readers", "check_zip.py")


def stored_name(info):
    """A member's name as its bytes read (zipfile decodes a name without
    the UTF-8 flag as CP437)."""
    if info.flag_bits & 0x800:
        return info.filename
    return info.filename.encode("cp437").decode("utf-8", "surrogateescape")


def readers_problems(archive, temp):
    """What unzip -t, Python's zipfile and bsdtar found wrong with
    `archive` or disagreed on; "" when they read it alike. A file of the
    expected members is written into the folder `temp`."""
    with zipfile.ZipFile(archive) as opened:
        names = [stored_name(info) for info in opened.infolist()]
    expected = os.path.join(temp, "expected-members.json")
    with open(expected, "w", encoding="utf-8") as out:
        json.dump({"members": [{"name": name} for name in names]}, out)
    result = subprocess.run([sys.executable, CHECK_ZIP, archive, expected],
                            capture_output=True, text=True, timeout=120)
    return "" if result.returncode == 0 else (result.stdout + result.stderr or "failed")


def fixture_tree(temp):
    """Known files, in a new folder "fixture" of `temp`, for a test's
    collection script to copy: (the folder, {relative path: bytes})."""
    files = {
        "kernel.txt": b"line one\nline two\n",
        "all-bytes.bin": bytes(range(256)) * 3,
        "empty.log": b"",
        "with space.txt": b"a name with a space\n",
        os.path.join("journal", "boot-0.txt"): b"warning: something\n" * 500,
        os.path.join("journal", "deep", "large.bin"): os.urandom(300_000),
    }
    source = os.path.join(temp, "fixture")
    for relative, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(source, relative)), exist_ok=True)
        with open(os.path.join(source, relative), "wb") as out:
            out.write(data)
    return source, files


def earlier_archive_bytes():
    """The bytes of an archive that an earlier collection left: a zip of
    one member, the same bytes each time."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(zipfile.ZipInfo("Stabilitylog\\earlier.txt", (2026, 12, 25, 7, 55, 0)),
                         b"an earlier archive")
    return buffer.getvalue()


EARLIER_ARCHIVE = earlier_archive_bytes()


def seed_earlier_run(log_folder, archive):
    """An archive and a log folder with one file, as an earlier collection
    leaves them, at the paths given."""
    os.makedirs(log_folder)
    with open(os.path.join(log_folder, "earlier.txt"), "wb") as out:
        out.write(b"left by an earlier run\n")
    with open(archive, "wb") as out:
        out.write(EARLIER_ARCHIVE)


def use_own_folders():
    """Keeps what the hosts that this test program starts leave outside
    their host folders to the program: the account's runtime folder (a
    user's lock files) and state folder (the host's own log folder) are
    fresh temporary folders, removed at the end. Run as root, whose lock
    files lie in /run/ambrel, the program enters a mount namespace of its
    own with an empty /run/ambrel there, which every host it starts shares;
    where none can be made (a chroot), the system's folder is used. To be
    called before anything else starts."""
    own = tempfile.mkdtemp(prefix="ambrel-e2e-own-")
    atexit.register(shutil.rmtree, own, ignore_errors=True)
    for variable, name in (("XDG_RUNTIME_DIR", "runtime"), ("XDG_STATE_HOME", "state")):
        os.mkdir(os.path.join(own, name), 0o700)
        os.environ[variable] = os.path.join(own, name)
    if os.geteuid() != 0:
        return
    clone_newns = 0x00020000
    if ctypes.CDLL(None, use_errno=True).unshare(clone_newns) != 0:
        return
    if subprocess.run(["mount", "--make-rprivate", "/"], capture_output=True).returncode != 0:
        return
    os.makedirs("/run/ambrel", mode=0o700, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0700,nosuid,nodev", "ambrel-e2e",
                    "/run/ambrel"], capture_output=True)


def list_tests(prefixes):
    """Prints <prefix><name>=<case>.<method> for each test method of the
    test case classes in `prefixes` ({class: prefix})."""
    loader = unittest.TestLoader()
    for case, prefix in prefixes.items():
        for method in loader.getTestCaseNames(case):
            print(f"{prefix}{method.removeprefix('test_')}={case.__name__}.{method}")
