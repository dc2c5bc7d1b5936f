#!/usr/bin/env python3
"""Checks the hardening of built or shipped binaries, as Debian's
hardening-check reads an ELF file, and the PE header's flags.

- ELF: read-only relocations (PT_GNU_RELRO) bound at load (BIND_NOW), the
  stack protector (__stack_chk_fail), an executable position independent,
  and _FORTIFY_SOURCE in every compile unit that uses a function of glibc's
  with a checked form. That is read from the debug information (the file's
  own, or its debug file by build ID under --debug-dir): with
  _FORTIFY_SOURCE glibc declares those functions in its checked headers
  (bits/string_fortified.h, bits/wchar2.h, ...), without it in its plain
  ones (string.h, wchar.h), and a unit that declares none has no call to
  check. Without debug information the imports decide: an unchecked
  function with a checked form and no checked one imported is fortify off;
  the memory and wide-memory copies alone say nothing (std::char_traits
  calls them as compiler builtins, which _FORTIFY_SOURCE never checks), and
  a file that imports no other cannot be judged: that is a problem too.
- PE: DllCharacteristics with DYNAMIC_BASE and NX_COMPAT, and no debug flag
  (VS_FF_DEBUG) in a version resource.
- With --stripped: no symbol table and no debug sections (the debug
  information ships in separate files).

usage: check_hardening.py [--objdump OBJDUMP] [--debug-dir DIR] [--stripped] [--stripped-only]
                         FILE...
  --debug-dir      where the debug files of stripped files lie, by build ID
                   (DIR/.build-id/xx/rest.debug, as in usr/lib/debug)
  --stripped-only  only that (files of others' builds, shipped as they are)
"""
import argparse
import functools
import os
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


# glibc's headers of checked forms, which it includes with _FORTIFY_SOURCE.
FORTIFY_HEADERS = re.compile(
    r"/bits/(string_fortified|strings_fortified|stdio2|wchar2|unistd|stdlib|socket2|poll2|"
    r"select2|syslog|mqueue2|fcntl2|setjmp2)\.h$")
DIE = re.compile(r"^\s*<\d+><([0-9a-f]+)>: Abbrev Number: \d+(?: \((\w+)\))?")
ATTRIBUTE = re.compile(r"^\s*<[0-9a-f]+>\s+(DW_AT_\w+)\s*:\s*(.*)$")


def dwarf_value(raw):
    """An attribute's value in readelf's text, without its form and string
    offset: "(strp) (offset: 0x2994): memcpy" is "memcpy"."""
    raw = re.sub(r"^\((?:DW_FORM_)?\w+\)\s*", "", raw.strip())
    found = re.match(r"^\((?:indirect (?:line )?string|indexed string|offset)[^)]*\):\s*(.*)$",
                     raw)
    return (found.group(1) if found else raw).strip()


def line_table_files(text):
    """{line table offset: {file entry: path}} from readelf's raw line dump."""
    tables, offset, directories, files, table = {}, None, {}, {}, None
    for line in text.splitlines():
        found = re.match(r"^\s*Offset:\s+(0x[0-9a-f]+|\d+)\s*$", line)
        if found:
            offset = int(found.group(1), 16)
            directories, files, table = {}, {}, None
            tables[offset] = files
            continue
        if "The Directory Table" in line:
            table = directories
            continue
        if "The File Name Table" in line:
            table = files
            continue
        if table is None or not line.strip() or line.strip().startswith("Entry"):
            if not line.strip():
                table = None
            continue
        fields = re.sub(r"\((?:offset: [^)]*|\w+)\):?", " ", line).split()
        if not fields or not fields[0].isdigit():
            table = None
            continue
        if table is directories:
            directories[int(fields[0])] = fields[-1]
        else:
            folder = directories.get(int(fields[1]), "") if len(fields) > 2 else ""
            files[int(fields[0])] = os.path.join(folder, fields[-1])
    return tables


def fortify_of_units(path, names):
    """For each compile unit of `path`'s debug information that declares a
    function of `names`: (unit, whether any comes from a checked header,
    the plain declarations). None when `path` has no debug information."""
    if not any(name.startswith(".debug_info") for name in elf_sections(path)):
        return None
    lines = line_table_files(output("readelf", "--debug-dump=rawline", "-W", path))
    units = []
    unit = files = None
    die, attributes = None, {}

    def close():
        if unit is None or die != "DW_TAG_subprogram":
            return
        name = attributes.get("DW_AT_name")
        where = attributes.get("DW_AT_decl_file")
        if name in names and where is not None and where.isdigit():
            header = files.get(int(where), "?")
            if FORTIFY_HEADERS.search(header):
                unit[1] = True
            else:
                unit[2].add(f"{name} ({os.path.basename(header)})")

    for line in output("readelf", "--debug-dump=info", "-W", path).splitlines():
        found = DIE.match(line)
        if found:
            close()
            die, attributes = found.group(2), {}
            if die == "DW_TAG_compile_unit":
                unit = ["?", False, set()]
                units.append(unit)
            continue
        found = ATTRIBUTE.match(line)
        if found and die:
            value = dwarf_value(found.group(2))
            attributes[found.group(1)] = value
            if die == "DW_TAG_compile_unit" and found.group(1) == "DW_AT_name":
                unit[0] = value
            if die == "DW_TAG_compile_unit" and found.group(1) == "DW_AT_stmt_list":
                files = lines.get(int(value, 16), {})
    close()
    return [(name, checked, plain) for name, checked, plain in units if checked or plain]


def debug_file(path, debug_dir):
    """The debug file of `path` by its build ID under `debug_dir`, or None."""
    if not debug_dir:
        return None
    found = re.search(r"Build ID: ([0-9a-f]+)", output("readelf", "-n", path))
    if not found:
        return None
    candidate = os.path.join(debug_dir, ".build-id", found.group(1)[:2],
                             found.group(1)[2:] + ".debug")
    return candidate if os.path.isfile(candidate) else None


def shown(names):
    names = sorted(names)
    return ", ".join(names[:3]) + (f" and {len(names) - 3} more" if len(names) > 3 else "")


def fortify_problems(path, symbols, debug_dir):
    """Whether each compile unit that uses a function with a checked form
    was built with _FORTIFY_SOURCE (module docstring)."""
    units = None
    for source in (path, debug_file(path, debug_dir)):
        if source and units is None:
            units = fortify_of_units(source, checked_forms())
    if units is not None:
        return [f"no _FORTIFY_SOURCE in {name}: {shown(plain)} from glibc's unchecked headers"
                for name, checked, plain in units if not checked]
    unchecked = sorted(name for name in symbols if name in checked_forms())
    checked = sorted(name for name in symbols if name.startswith("__") and name.endswith("_chk"))
    if checked:
        return []
    if set(unchecked) - BUILTIN_COPIES:
        return [f"only unchecked functions ({', '.join(unchecked)}): no _FORTIFY_SOURCE"]
    if unchecked:
        return [f"only {', '.join(unchecked)}, and no debug information to tell a builtin copy "
                "from an unchecked call"]
    return []


def sections(path, objdump):
    return set(re.findall(r"^\s*\d+\s+(\S+)\s", output(objdump, "-h", path), re.M))


def elf_sections(path):
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", output("readelf", "-S", "-W", path), re.M))


def elf_problems(path, stripped, debug_dir=None):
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
    problems += fortify_problems(path, symbols, debug_dir)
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
    parser.add_argument("--debug-dir", help="the debug files of stripped files, by build ID")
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
            problems = elf_problems(path, args.stripped, args.debug_dir)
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
