#!/usr/bin/env python3
"""Checks the hardening of built or shipped binaries, as Debian's
hardening-check reads an ELF file, and the PE header's flags.

- ELF: read-only relocations (PT_GNU_RELRO) bound at load (BIND_NOW), the
  stack protector (__stack_chk_fail), glibc's checked functions wherever a
  function that has a checked form is called (_FORTIFY_SOURCE: not only
  unchecked ones), an executable position independent. The memory and
  wide-memory copies alone say nothing: std::char_traits calls them as
  compiler builtins, which _FORTIFY_SOURCE never checks, so a file that
  calls no other is not judged on them.
- PE: DllCharacteristics with DYNAMIC_BASE and NX_COMPAT, and no debug flag
  (VS_FF_DEBUG) in a version resource.
- With --stripped: no symbol table and no debug sections (the debug
  information ships in separate files).

usage: check_hardening.py [--objdump OBJDUMP] [--stripped] [--stripped-only] FILE...
  --stripped-only  only that (files of others' builds, shipped as they are)
"""
import argparse
import functools
import re
import struct
import subprocess
import sys

LIBC = "/lib/x86_64-linux-gnu/libc.so.6"
# Called by the C++ standard library's inline code as builtins.
BUILTIN_COPIES = {"memcpy", "memmove", "memset", "wmemcpy", "wmemmove", "wmemset"}


def output(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


@functools.lru_cache(maxsize=None)
def checked_forms():
    """The functions that glibc has a checked form __NAME_chk of."""
    names = set()
    for line in output("readelf", "--dyn-syms", "-W", LIBC).splitlines():
        found = re.search(r"\s__(\w+)_chk(@\S*)?$", line)
        if found:
            names.add(found.group(1))
    return names


def imports(path):
    """The undefined dynamic symbols of an ELF file, without versions."""
    names = set()
    for line in output("readelf", "--dyn-syms", "-W", path).splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[6] == "UND":
            names.add(fields[7].split("@")[0])
    return names


def sections(path, objdump):
    return set(re.findall(r"^\s*\d+\s+(\S+)\s", output(objdump, "-h", path), re.M))


def elf_sections(path):
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", output("readelf", "-S", "-W", path), re.M))


def elf_problems(path, stripped):
    problems = []
    header = output("readelf", "-h", "-l", "-d", "-W", path)
    if "GNU_RELRO" not in header:
        problems.append("no read-only relocations (GNU_RELRO)")
    if not re.search(r"\(FLAGS\)\s.*\bBIND_NOW\b|\(FLAGS_1\)\s.*\bNOW\b", header):
        problems.append("not bound at load (no BIND_NOW)")
    if re.search(r"Type:\s+EXEC\b", header):
        problems.append("an executable that is not position independent")
    symbols = imports(path)
    if "__stack_chk_fail" not in symbols:
        problems.append("no stack protector (__stack_chk_fail)")
    unchecked = sorted(name for name in symbols if name in checked_forms())
    checked = sorted(name for name in symbols
                     if name.startswith("__") and name.endswith("_chk"))
    if set(unchecked) - BUILTIN_COPIES and not checked:
        problems.append(f"only unchecked functions ({', '.join(unchecked)}): no _FORTIFY_SOURCE")
    if stripped:
        names = elf_sections(path)
        left = sorted(name for name in names if name == ".symtab" or name.startswith(".debug"))
        if left:
            problems.append(f"not stripped: {', '.join(left)}")
    return problems


def version_flags(path):
    """The file flags of the version resource's VS_FIXEDFILEINFO, or None."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    mask, flags = struct.unpack_from("<II", data, at + 24)
    return flags & mask


def pe_problems(path, objdump, stripped):
    problems = []
    flags = version_flags(path)
    if flags is not None and flags & 0x1:
        problems.append("the debug flag (VS_FF_DEBUG) in its version resource")
    header = output(objdump, "-p", path)
    found = re.search(r"^DllCharacteristics\s+([0-9a-fA-F]+)", header, re.M)
    flags = int(found.group(1), 16) if found else 0
    for name, bit in (("DYNAMIC_BASE", 0x40), ("NX_COMPAT", 0x100)):
        if not flags & bit:
            problems.append(f"no {name} in DllCharacteristics {flags:#06x}")
    if stripped:
        names = sections(path, objdump)
        left = sorted(name for name in names if name.startswith(".debug"))
        if left:
            problems.append(f"not stripped: {', '.join(left)}")
        symbols = re.search(r"^NumberOfSymbols\s+([0-9a-fA-F]+)", header, re.M)
        if symbols and int(symbols.group(1), 16) != 0:
            problems.append("not stripped: a symbol table")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", default="objdump", help="the objdump that reads PE files")
    parser.add_argument("--stripped", action="store_true")
    parser.add_argument("--stripped-only", action="store_true")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    failed = False
    for path in args.files:
        with open(path, "rb") as f:
            magic = f.read(4)
        if args.stripped_only:
            names = elf_sections(path) if magic == b"\x7fELF" else sections(path, args.objdump)
            problems = [f"not stripped: {name}" for name in sorted(names)
                        if name == ".symtab" or name.startswith(".debug")]
        elif magic == b"\x7fELF":
            problems = elf_problems(path, args.stripped)
        elif magic[:2] == b"MZ":
            problems = pe_problems(path, args.objdump, args.stripped)
        else:
            problems = ["neither an ELF nor a PE file"]
        for problem in problems:
            print(f"{path}: {problem}")
        if not problems:
            print(f"{path}: " + ("stripped" if args.stripped_only else
                                 f"hardened{', stripped' if args.stripped else ''}"))
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
