#!/usr/bin/env python3
"""The archive stage side by side with its floor and outside zip writers.

usage: compare.py --tool PATH [--quick] [--runs N] [--scale S] [--small N]

Makes both corpora of make_corpus.py in a temporary folder (on tmpfs where
/dev/shm is there), and prints one table of times and ratios, each measured
in this run: every contender runs as its own process, the contenders take
turns (their order turns round from one run to the next), and each figure
is the median of the runs; each ratio is the median of the ratios taken in
one round (the two contenders run next to each other), with their spread.
It asserts nothing about time; it fails when a contender fails, or when
the archive stage's archive is not byte for byte the one that minizip's
own compression writes.

  archive   PATH zip: AddDir and ToZip of the log folder, as the flow does
  floor     PATH floor: the same files walked by a plain loop, opened
            relative to their directory, read, their CRC-32, deflated by one
            zlib stream reset for each file (what no zip writer can beat)
  minizip   PATH plain: the same archive as minizip's own compression writes
            it, with a deflate stream made and freed for every member
  zip       Info-ZIP's zip -r -6
  bsdtar    bsdtar --format zip at level 6 (libarchive)
  zipfile   Python's zipfile at level 6
  7z        7-Zip (-tzip -mx=5 -mmt=1), when it is installed
  on disk   PATH zip and PATH unsynced, each writing its archive into a
            folder on a real disk (--disk, the build folder unless told):
            the archive stage with its syncs and without, what they cost
  RemoveDir PATH remove: the folder archived, then RemoveDir with the
            archived set as the flow calls it (timed inside the process),
            against rm -rf (less the time of an rm -rf that removes
            nothing), each on a fresh copy of the folder
  peak RSS  the tool's own (VmHWM, which it prints): of the archive stage and
            the floor for each corpus, and for a source of 1 GiB against
            one of 1 MiB
"""
import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ZIPFILE_WRITER = r"""
import os, sys, zipfile
root, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
    for folder, dirs, files in os.walk(os.path.join(root, "Stabilitylog")):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            archive.write(path, os.path.relpath(path, root))
"""


def run(command, cwd=None):
    """Runs one command; its wall time in seconds and what it printed as
    "key value" lines (the tool's peak_kib and remove_seconds)."""
    start = time.perf_counter()
    child = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if child.returncode != 0:
        sys.exit("bench: failed (%d): %s" % (child.returncode, " ".join(command)))
    told = {}
    for line in child.stdout.decode(errors="replace").splitlines():
        parts = line.split()
        if len(parts) == 2:
            try:
                told[parts[0]] = float(parts[1])
            except ValueError:
                pass
    return elapsed, told


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            block_a, block_b = fa.read(1 << 20), fb.read(1 << 20)
            if block_a != block_b:
                return False
            if not block_a:
                return True


def count_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


def archivers(tool, root, out):
    """Each contender: its name, its command, and what it writes."""
    folder = os.path.join(root, "Stabilitylog")
    return [
        ("archive", [tool, "zip", folder, root + "/", out + "/ambrel.zip"], out + "/ambrel.zip"),
        ("floor", [tool, "floor", folder, out + "/floor.bin"], out + "/floor.bin"),
        ("minizip", [tool, "plain", folder, root + "/", out + "/minizip.zip"],
         out + "/minizip.zip"),
        ("zip -r -6", ["zip", "-q", "-r", "-6", out + "/zip.zip", "Stabilitylog"],
         out + "/zip.zip"),
        ("bsdtar", ["bsdtar", "--format", "zip", "--options", "zip:compression-level=6",
                    "-cf", out + "/bsdtar.zip", "-C", root, "Stabilitylog"], out + "/bsdtar.zip"),
        ("zipfile", [sys.executable, "-c", ZIPFILE_WRITER, root, out + "/zipfile.zip"],
         out + "/zipfile.zip"),
    ] + ([("7z", ["7z", "a", "-bd", "-bso0", "-tzip", "-mx=5", "-mmt=1", out + "/7z.zip",
                  "Stabilitylog"], out + "/7z.zip")] if shutil.which("7z") else [])


def alternate(contenders, runs, prepare=None, measure=None):
    """Runs the contenders in turn, `runs` times each; each one's times, one
    a round, and what the tool told of itself in its last run. `measure`
    takes a run's wall time and what it told to the time that counts."""
    times = {name: [] for name, _, _ in contenders}
    told = {}
    for round_ in range(runs):
        shift = round_ % len(contenders)
        for name, command, cwd in contenders[shift:] + contenders[:shift]:
            if prepare is not None:
                prepare(name)
            elapsed, told[name] = run(command, cwd)
            times[name].append(measure(name, elapsed, told[name]) if measure else elapsed)
    return times, told


def paired(times, name, other):
    """The median and the spread of name's time over other's, round by round."""
    ratios = [a / b for a, b in zip(times[name], times[other])]
    return statistics.median(ratios), min(ratios), max(ratios)


def bench_archive(tool, root, out, runs):
    contenders = []
    outputs = {}
    for name, command, output in archivers(tool, root, out):
        contenders.append((name, command, root))
        outputs[name] = output
    # zip -r adds to an archive that is there: every run starts without one.
    return alternate(contenders, runs, lambda name: remove(outputs[name]))


def bench_disk(tool, root, disk, runs):
    """The archive stage writing to a real disk, with and without its syncs."""
    folder = os.path.join(root, "Stabilitylog")
    archive = os.path.join(disk, "Stabilitylog.zip")
    contenders = [("synced", [tool, "zip", folder, root + "/", archive], None),
                  ("unsynced", [tool, "unsynced", folder, root + "/", archive], None)]
    times, _ = alternate(contenders, runs, lambda _name: remove(archive))
    remove(archive)
    return {name: statistics.median(values) for name, values in times.items()}


def file_system(path):
    """The type of the file system that holds `path`, as it is mounted
    (findmnt): `stat -f` tells ext4 by its magic number, which ext2 and ext3
    share, and names all three "ext2/ext3"."""
    found = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", path], capture_output=True,
                           text=True).stdout.strip()
    return found or subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True,
                                   text=True).stdout.strip() or "?"


def bench_removal(tool, root, out, runs):
    copy = os.path.join(out, "copy", "Stabilitylog")
    folder = os.path.join(root, "Stabilitylog")
    archive = os.path.join(out, "removal.zip")

    def fresh_copy(_name):
        remove(os.path.dirname(copy))
        remove(archive)
        os.makedirs(os.path.dirname(copy))
        subprocess.run(["cp", "-a", folder, copy], check=True)

    contenders = [("RemoveDir", [tool, "remove", copy, os.path.dirname(copy) + "/", archive], None),
                  ("rm -rf", ["rm", "-rf", copy], None)]
    nothing = os.path.join(out, "nothing-here")

    # RemoveDir is timed inside its process; rm -rf less the start and end
    # of a process that removes nothing.
    def measure(name, elapsed, told):
        if name == "RemoveDir":
            return told["remove_seconds"]
        return max(elapsed - run(["rm", "-rf", nothing])[0], 1e-6)

    times, _ = alternate(contenders, runs, fresh_copy, measure)
    remove(os.path.dirname(copy))
    remove(archive)
    return times


def peak_rss(tool, work, sizes):
    """The archive stage's peak RSS (KiB) for one source of each size."""
    peaks = {}
    for size in sizes:
        root = os.path.join(work, "rss-%d" % size)
        os.makedirs(os.path.join(root, "Stabilitylog"))
        # A sparse file: its size without the time of writing it.
        with open(os.path.join(root, "Stabilitylog", "big.bin"), "wb") as f:
            f.truncate(size)
        peaks[size] = run([tool, "zip", os.path.join(root, "Stabilitylog"), root + "/",
                           os.path.join(root, "out.zip")])[1]["peak_kib"]
        shutil.rmtree(root)
    return peaks


def machine():
    cpu = platform.processor() or "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    version = lambda command: subprocess.run(command, capture_output=True, text=True).stdout
    zip_version = version(["zip", "-v"]).splitlines()[1:2]
    bsdtar_version = version(["bsdtar", "--version"]).split()[:4]
    return ["%s, %d CPUs, Linux %s" % (cpu, os.cpu_count(), platform.release()),
            "zip: %s" % (zip_version[0].strip() if zip_version else "?"),
            "bsdtar: %s" % " ".join(bsdtar_version),
            "Python %s" % platform.python_version()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True, help="the ambrel_archive_tool program")
    parser.add_argument("--quick", action="store_true",
                        help="tiny corpora, to check that everything runs")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scale", type=float, help="of the large corpus (1: about 200 MB)")
    parser.add_argument("--small", type=int, help="files of the small corpus")
    parser.add_argument("--disk", help="a folder on a real disk for the archives with their syncs"
                        " (default: the build folder)")
    args = parser.parse_args()
    scale = args.scale if args.scale is not None else (0.01 if args.quick else 1.0)
    small = args.small if args.small is not None else (300 if args.quick else 50000)
    big_source = (16 if args.quick else 1024) << 20
    tool = os.path.abspath(args.tool)
    runs = max(3, args.runs)

    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    work = tempfile.mkdtemp(prefix="ambrel-bench-", dir=base)
    disk_base = args.disk or os.path.join(os.path.dirname(HERE), "build")
    os.makedirs(disk_base, exist_ok=True)
    disk = tempfile.mkdtemp(prefix="ambrel-bench-disk-", dir=disk_base)
    try:
        corpora = [("large", os.path.join(work, "large"), ["--scale", str(scale)]),
                   ("small", os.path.join(work, "small"), ["--small", str(small)])]
        out = os.path.join(work, "out")
        os.makedirs(out)
        for _, root, options in corpora:
            subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), root] + options,
                           check=True)

        print("machine: " + "; ".join(machine()))
        print("work folder: %s; %d alternated rounds; times in seconds (medians); ratios "
              "paired by round: median (lowest-highest)" % (work, runs))
        if not shutil.which("7z"):
            print("7z: not installed (Debian's p7zip-full), no 7-Zip column")
        print()
        print("| corpus | files | contender | time | µs per file | archive ÷ contender |")
        print("|---|---:|---|---:|---:|---:|")
        peaks = {}
        for label, root, _ in corpora:
            files = count_files(os.path.join(root, "Stabilitylog"))
            times, told = bench_archive(tool, root, out, runs)
            if not same_bytes(out + "/ambrel.zip", out + "/minizip.zip"):
                sys.exit("bench: the archive of the %s corpus differs from minizip's own" % label)
            peaks[label] = (files, told["archive"]["peak_kib"], told["floor"]["peak_kib"])
            for name, values in times.items():
                seconds = statistics.median(values)
                ratio = "" if name == "archive" else "%.2f (%.2f-%.2f)" % paired(
                    times, "archive", name)
                print("| %s | %d | %s | %.3f | %.1f | %s |" % (
                    label, files, name, seconds, seconds * 1e6 / files, ratio))
        print()
        print("The archive stage's archives equal minizip's own byte for byte.")
        print()
        print("The archive stage with the syncs that put the archive and its folder on the disk "
              "before the logs go, and without them, writing to %s (%s):" % (
                  disk, file_system(disk)))
        print()
        print("| corpus | synced | without the syncs | cost of the syncs |")
        print("|---|---:|---:|---:|")
        for label, root, _ in corpora:
            medians = bench_disk(tool, root, disk, runs)
            print("| %s | %.3f | %.3f | %+.3f s (%+.0f%%) |" % (
                label, medians["synced"], medians["unsynced"],
                medians["synced"] - medians["unsynced"],
                (medians["synced"] / medians["unsynced"] - 1) * 100))
        print()
        print("| corpus | RemoveDir with the archived set | rm -rf | RemoveDir ÷ rm -rf |")
        print("|---|---:|---:|---:|")
        for label, root, _ in corpora:
            times = bench_removal(tool, root, out, runs)
            print("| %s | %.3f | %.3f | %.2f (%.2f-%.2f) |" % (
                label, statistics.median(times["RemoveDir"]), statistics.median(times["rm -rf"]),
                *paired(times, "RemoveDir", "rm -rf")))
        print()
        print("| corpus | files | peak RSS, archive stage (KiB) | per file (bytes) | "
              "peak RSS, floor (KiB) |")
        print("|---|---:|---:|---:|---:|")
        for label, (files, archive_peak, floor_peak) in peaks.items():
            print("| %s | %d | %d | %.0f | %d |" % (label, files, archive_peak,
                                                    (archive_peak - floor_peak) * 1024 / files,
                                                    floor_peak))
        print()
        sizes = peak_rss(tool, work, [1 << 20, big_source])
        print("peak RSS of the archive stage: %d KiB for a 1 MiB source, %d KiB for a %d MiB one "
              "(%+d KiB)" % (sizes[1 << 20], sizes[big_source], big_source >> 20,
                             sizes[big_source] - sizes[1 << 20]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(disk, ignore_errors=True)


if __name__ == "__main__":
    main()
