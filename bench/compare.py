#!/usr/bin/env python3
"""The archive stage side by side with its floors and outside zip writers.

usage: compare.py --tool PATH [--quick] [--runs N] [--scale S] [--small N]
                  [--disk DIR] [--cpus LIST] [--million]

Makes the corpora of make_corpus.py in a temporary folder (on tmpfs where
/dev/shm is there), and prints tables of times and ratios, each measured in
this run. Every contender runs as its own process. Each contender is paired
with the archive stage: the two run next to each other, A B in one round and
B A in the next, and each ratio is the median of the rounds' ratios, with
their spread (lowest-highest). Seven rounds unless told. It asserts nothing
about time; it fails when a contender fails, or when the archive stage's
archive is not byte for byte the one that minizip's own compression writes.

  archive   PATH zip: the archive stage through the held-folder calls of
            the collection flow (the log folder opened relative to its
            parent, the archive written into its open folder)
  floor     PATH floor: the same files walked by a plain loop, opened
            relative to their directory, read, their CRC-32, deflated by one
            zlib stream reset for each file (what no zip writer can beat)
  stamped   PATH stamped: the floor with one statx of each open file, as the
            archive stage takes each file's stamp
  two-pass  PATH two-pass: the stamped floor that lists the whole tree first
            and then reads it
  minizip   PATH plain: the same archive as minizip's own compression writes
            it, with a deflate stream made and freed for every member
  zip       Info-ZIP's zip -r -6
  bsdtar    bsdtar --format zip at level 6 (libarchive)
  zipfile   Python's zipfile at level 6
  7z        7-Zip (-tzip -mx=5 -mmt=1), when it is installed
  on disk   PATH zip and PATH unsynced, each writing its archive into a
            folder on a real disk (--disk, the build folder unless told; a
            tmpfs is refused): the archive stage with its syncs and without
  RemoveDir PATH remove: the folder archived, then RemoveDir with the
            archived set as the flow calls it (timed inside the process),
            against rm -rf (less the time of an rm -rf that removes
            nothing), each on a fresh copy of the folder
  cycle     the host's cycle: the script's copy of the logs (cp -r), the
            archive and the removal (PATH remove), against cp -r, zip -r -6
            and rm -rf
  peak RSS  the tool's own (VmHWM, which it prints): of the archive stage and
            the floor, per file above the floor at 5,000, 50,000 and
            200,000 small files, for the large corpus, for a source of 1 GiB
            against one of 1 MiB, and (--million) for 1,000,000 empty files
            archived and removed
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


PINNED = []


def run(command, cwd=None):
    """Runs one command (on the cores of --cpus); its wall time in seconds
    and what it printed as "key value" lines (the tool's peak_kib and
    remove_seconds)."""
    command = PINNED + command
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
        ("stamped", [tool, "stamped", folder, out + "/stamped.bin"], out + "/stamped.bin"),
        ("two-pass", [tool, "two-pass", folder, out + "/two-pass.bin"], out + "/two-pass.bin"),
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
    """Runs two contenders next to each other, `runs` times each, their
    order turned round from one round to the next; each one's times, one a
    round, and what the tool told of itself in its last run. `measure` takes
    a run's wall time and what it told to the time that counts."""
    times = {name: [] for name, _, _ in contenders}
    told = {}
    for round_ in range(runs):
        for name, command, cwd in (contenders if round_ % 2 == 0 else contenders[::-1]):
            if prepare is not None:
                prepare(name)
            elapsed, told[name] = run(command, cwd)
            times[name].append(measure(name, elapsed, told[name]) if measure else elapsed)
    return times, told


def paired(times, name, other):
    """The median and the spread of name's time over other's, round by round."""
    ratios = [a / b for a, b in zip(times[name], times[other])]
    return statistics.median(ratios), min(ratios), max(ratios)


def paired_rows(corpora, bench, name, other, verdict):
    """A table row for each corpus, from bench(root)'s times: the medians of
    name and other, and name's time over other's (paired); and the verdicts
    on those ratios, verdict(label) telling each one's text and limit."""
    verdicts = []
    for label, root, _ in corpora:
        times = bench(root)
        ratio = paired(times, name, other)
        print("| %s | %.3f | %.3f | %.3f (%.3f-%.3f) |" % (
            label, statistics.median(times[name]), statistics.median(times[other]), *ratio))
        what, limit = verdict(label)
        verdicts.append((what, ratio[0], ratio[0] <= limit))
    return verdicts


def cycle_verdict(label):
    """The host's cycle against cp, zip and rm: its verdict's text and limit."""
    limit = 0.85 if label == "small" else 0.90
    return "%s corpus: the host's cycle ≤ %.2f of cp, zip and rm" % (label, limit), limit


def bench_archive(tool, root, out, runs):
    """Each contender paired with the archive stage: the contender's times,
    the archive stage's times beside it, and what each told last."""
    contenders = {}
    outputs = {}
    for name, command, output in archivers(tool, root, out):
        contenders[name] = (name, command, root)
        outputs[name] = output
    results = {}
    told = {}
    # zip -r adds to an archive that is there: every run starts without one.
    for name in contenders:
        if name == "archive":
            continue
        times, told_pair = alternate([contenders["archive"], contenders[name]], runs,
                                     lambda n: remove(outputs[n]))
        results[name] = (times[name], times["archive"])
        told[name] = told_pair[name]
        told["archive"] = told_pair["archive"]
        if name == "minizip" and not same_bytes(outputs["archive"], outputs["minizip"]):
            sys.exit("bench: the archive differs from minizip's own (%s)" % root)
    return results, told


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
    (findmnt, its first line: a path under mounts on mounts gives one line
    for each): `stat -f` tells ext4 by its magic number, which ext2 and ext3
    share, and names all three "ext2/ext3"."""
    found = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", path], capture_output=True,
                           text=True).stdout.strip().split("\n")[0].strip()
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


def bench_cycle(tool, root, out, runs):
    """The host's cycle on a fresh copy (as the script leaves the logs):
    the copy, the archive stage and the removal, against the copy, zip -r -6
    and rm -rf."""
    folder = os.path.join(root, "Stabilitylog")
    work = os.path.join(out, "cycle")
    copy = os.path.join(work, "Stabilitylog")
    archive = os.path.join(out, "cycle.zip")
    script = ("cp -r %s %s && " % (folder, copy))
    contenders = [
        ("ambrel", ["sh", "-c", script + "%s remove %s %s/ %s >/dev/null" % (
            tool, copy, work, archive)], None),
        ("cp+zip+rm", ["sh", "-c", script + "cd %s && zip -q -r -6 %s Stabilitylog && cd / && "
                       "rm -rf %s" % (work, archive, copy)], None),
    ]

    def fresh(_name):
        remove(work)
        remove(archive)
        os.makedirs(work)

    times, _ = alternate(contenders, runs, fresh)
    remove(work)
    remove(archive)
    return times


def per_file(tool, work, counts):
    """Peak RSS of the archive stage and the floor for small corpora of
    `counts` files: for each, (files, archive KiB, floor KiB)."""
    rows = []
    for count in counts:
        root = os.path.join(work, "rss-%d" % count)
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), root, "--small",
                        str(count)], check=True)
        folder = os.path.join(root, "Stabilitylog")
        archive = run([tool, "zip", folder, root + "/", os.path.join(root, "out.zip")])[1]
        floor = run([tool, "floor", folder, os.path.join(root, "out.bin")])[1]
        rows.append((count, archive["peak_kib"], floor["peak_kib"]))
        shutil.rmtree(root)
    return rows


def million(tool, work, count):
    """1,000,000 empty files archived and removed: the times, the peak RSS and
    the floor's."""
    root = os.path.join(work, "million")
    subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), root, "--empty",
                    str(count)], check=True)
    folder = os.path.join(root, "Stabilitylog")
    floor_time, floor = run([tool, "floor", folder, os.path.join(work, "million.bin")])
    elapsed, told = run([tool, "remove", folder, root + "/", os.path.join(work, "million.zip")])
    gone = not os.path.exists(folder)
    remove(os.path.join(work, "million.zip"))
    remove(os.path.join(work, "million.bin"))
    shutil.rmtree(root, ignore_errors=True)
    return elapsed, told, floor_time, floor, gone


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


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True, help="the ambrel_archive_tool program")
    parser.add_argument("--quick", action="store_true",
                        help="tiny corpora, to check that everything runs")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--scale", type=float, help="of the large corpus (1: about 200 MB)")
    parser.add_argument("--small", type=int, help="files of the small corpus")
    parser.add_argument("--disk", help="a folder on a real disk for the archives with their syncs"
                        " (default: the build folder)")
    parser.add_argument("--cpus", help="the cores to run every contender on (taskset -c)")
    parser.add_argument("--million", action="store_true",
                        help="also archive and remove 1,000,000 empty files")
    args = parser.parse_args()
    scale = args.scale if args.scale is not None else (0.01 if args.quick else 1.0)
    small = args.small if args.small is not None else (300 if args.quick else 50000)
    big_source = (16 if args.quick else 1024) << 20
    tool = os.path.abspath(args.tool)
    runs = max(1, args.runs if not args.quick else min(args.runs, 2))
    if args.cpus:
        PINNED.extend(["taskset", "-c", args.cpus])
    counts = [50, 500, 2000] if args.quick else [5000, 50000, 200000]

    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    work = tempfile.mkdtemp(prefix="ambrel-bench-", dir=base)
    disk_base = args.disk or os.path.join(os.path.dirname(HERE), "build")
    os.makedirs(disk_base, exist_ok=True)
    disk_type = file_system(disk_base)
    if disk_type in ("tmpfs", "ramfs") and not args.quick:
        sys.exit("bench: %s is on %s, which measures no sync: name a folder on a disk with --disk"
                 % (disk_base, disk_type))
    disk = tempfile.mkdtemp(prefix="ambrel-bench-disk-", dir=disk_base)
    verdicts = []
    try:
        corpora = [("large", os.path.join(work, "large"), ["--scale", str(scale)]),
                   ("small", os.path.join(work, "small"), ["--small", str(small)])]
        out = os.path.join(work, "out")
        os.makedirs(out)
        for _, root, options in corpora:
            subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), root] + options,
                           check=True)

        print("machine: " + "; ".join(machine()))
        print("load average at the start: %s; pinned to: %s" % (load(), args.cpus or "no cores"))
        print("work folder: %s; %d rounds, each contender paired with the archive stage (A B, "
              "then B A); times in seconds (medians); ratios paired by round: median "
              "(lowest-highest)" % (work, runs))
        if not shutil.which("7z"):
            print("7z: not installed (Debian's p7zip-full), no 7-Zip column")
        print()
        print("| corpus | files | contender | time | archive beside it | µs per file | "
              "archive ÷ contender |")
        print("|---|---:|---|---:|---:|---:|---:|")
        peaks = {}
        for label, root, _ in corpora:
            files = count_files(os.path.join(root, "Stabilitylog"))
            results, told = bench_archive(tool, root, out, runs)
            peaks[label] = (files, told["archive"]["peak_kib"], told["floor"]["peak_kib"])
            for name, (values, archive_values) in results.items():
                seconds = statistics.median(values)
                ratio = paired({"a": archive_values, "b": values}, "a", "b")
                print("| %s | %d | %s | %.3f | %.3f | %.1f | %.3f (%.3f-%.3f) |" % (
                    label, files, name, seconds, statistics.median(archive_values),
                    seconds * 1e6 / files, *ratio))
                if name == "stamped":
                    limit = 1.05 if label == "small" else 1.03
                    verdicts.append(("%s corpus ≤ %.2f× the stamped floor" % (label, limit),
                                     ratio[0], ratio[0] <= limit))
        print()
        print("The archive stage's archives equal minizip's own byte for byte.")
        print()
        print("The archive stage with the syncs that put the archive and its folder on the disk "
              "before the logs go, and without them, writing to %s (%s):" % (disk, disk_type))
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
        verdicts += paired_rows(corpora, lambda root: bench_removal(tool, root, out, runs),
                                "RemoveDir", "rm -rf",
                                lambda label: ("%s corpus: removal ≤ 1.05× rm -rf" % label, 1.05))
        print()
        print("The host's cycle: cp -r of the logs, then the archive stage and the removal, "
              "against cp -r, zip -r -6 and rm -rf:")
        print()
        print("| corpus | cp -r + archive + removal | cp -r + zip -r -6 + rm -rf | ratio |")
        print("|---|---:|---:|---:|")
        verdicts += paired_rows(corpora, lambda root: bench_cycle(tool, root, out, runs),
                                "ambrel", "cp+zip+rm", cycle_verdict)
        print()
        print("| corpus | files | peak RSS, archive stage (KiB) | per file above the floor "
              "(bytes) | peak RSS, floor (KiB) |")
        print("|---|---:|---:|---:|---:|")
        rows = [("large", *peaks["large"])] + [("small", *row) for row in per_file(
            tool, work, counts)]
        for label, files, archive_peak, floor_peak in rows:
            bytes_per_file = (archive_peak - floor_peak) * 1024 / files
            print("| %s | %d | %d | %.0f | %d |" % (label, files, archive_peak, bytes_per_file,
                                                   floor_peak))
        last = rows[-1]
        verdicts.append(("≤ 150 bytes a file at %d files" % last[1],
                         (last[2] - last[3]) * 1024 / last[1],
                         (last[2] - last[3]) * 1024 / last[1] <= 150))
        print()
        sizes = peak_rss(tool, work, [1 << 20, big_source])
        print("peak RSS of the archive stage: %d KiB for a 1 MiB source, %d KiB for a %d MiB one "
              "(%+d KiB)" % (sizes[1 << 20], sizes[big_source], big_source >> 20,
                             sizes[big_source] - sizes[1 << 20]))
        if args.million:
            count = 20000 if args.quick else 1000000
            elapsed, told, floor_time, floor, gone = million(tool, work, count)
            print()
            print("%d empty files on tmpfs, archived and removed: %.1f s (the removal %.1f s; the "
                  "floor reads them in %.1f s), peak RSS %d KiB (the floor's %d KiB: %.0f bytes a "
                  "file above it); the folder %s" % (
                      count, elapsed, told["remove_seconds"], floor_time, told["peak_kib"],
                      floor["peak_kib"], (told["peak_kib"] - floor["peak_kib"]) * 1024 / count,
                      "removed" if gone else "NOT removed"))
        print()
        print("load average at the end: %s" % load())
        print()
        for what, value, met in verdicts:
            print("- %s: %s (%.3f)" % (what, "met" if met else "not met", value))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(disk, ignore_errors=True)


if __name__ == "__main__":
    main()
