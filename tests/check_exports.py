#!/usr/bin/env python3
"""Checks that the shared library exports exactly its public surface.

usage: check_exports.py LIBRARY
       check_exports.py --pe OBJDUMP DLL SHIPPED_DLL...

The second form reads a Windows DLL's export table, where the handle
classes' members stand under the decorated names of the platform's own
compiler, and checks that its imports name only system DLLs and the DLLs
that the host folder ships.
"""
import os
import re
import subprocess
import sys

EXPECTED = {
    "StabilityLog",
    "KtXmlElement::KtXmlElement()",
    "KtXmlElement::KtXmlElement(tinyxml2::XMLElement*)",
    "KtXmlElement::~KtXmlElement()",
    "KtXmlElement::operator=(KtXmlElement const&)",
    "KtXmlElement::__autoclassinit2(unsigned int)",
    "KtXmlAttribute::KtXmlAttribute(tinyxml2::XMLAttribute*)",
    "KtXmlAttribute::~KtXmlAttribute()",
    "KtXmlAttribute::operator=(KtXmlAttribute const&)",
    "KtXmlAttribute::__autoclassinit2(unsigned int)",
    "KtXMLDocument::KtXMLDocument()",
    "KtXMLDocument::__autoclassinit2(unsigned int)",
}


def exported(library):
    out = subprocess.run(["nm", "-D", "--defined-only", "--format=posix", library],
                         check=True, capture_output=True, text=True).stdout
    mangled = [line.split()[0] for line in out.splitlines() if line.strip()]
    demangled = subprocess.run(["c++filt"], input="\n".join(mangled), check=True,
                               capture_output=True, text=True).stdout.splitlines()
    return mangled, set(demangled)


PE_EXPECTED = {
    "StabilityLog",
    "??0KtXmlElement@@QAE@XZ",
    "??0KtXmlElement@@QAE@PAVXMLElement@tinyxml2@@@Z",
    "??1KtXmlElement@@QAE@XZ",
    "??4KtXmlElement@@QAEAAV0@ABV0@@Z",
    "?__autoclassinit2@KtXmlElement@@QAEXI@Z",
    "??0KtXmlAttribute@@QAE@PAVXMLAttribute@tinyxml2@@@Z",
    "??1KtXmlAttribute@@QAE@XZ",
    "??4KtXmlAttribute@@QAEAAV0@ABV0@@Z",
    "?__autoclassinit2@KtXmlAttribute@@QAEXI@Z",
    "??0KtXMLDocument@@QAE@XZ",
    "?__autoclassinit2@KtXMLDocument@@QAEXI@Z",
}
# DLLs of the system that the library may import.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
               "shlwapi.dll", "msvcrt.dll", "ole32.dll", "comctl32.dll", "ws2_32.dll",
               "ntdll.dll"}


# A row of objdump -p's name pointer table: "[   0] NAME" (binutils 2.40), or
# "[   0] +base[   1]  0000 NAME" with the ordinal and hint (binutils 2.44).
NAME_POINTER_ROW = re.compile(r"\s*\[\s*\d+\]\s+(?:\+base\[\s*\d+\]\s+[0-9a-fA-F]+\s+)?(\S+)\s*$")


def pe_tables_of(text):
    """The export names and the imported DLLs in objdump -p's text."""
    exports = []
    in_names = False
    for line in text.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_names = True
            continue
        if in_names:
            if line.split() == ["Ordinal", "Hint", "Name"]:
                continue  # binutils 2.44's column heads
            match = NAME_POINTER_ROW.match(line)
            if not match:
                in_names = False
                continue
            exports.append(match.group(1))
    imports = re.findall(r"^\s*DLL Name:\s*(\S+)", text, re.M)
    return exports, imports


def pe_tables(objdump, dll):
    """The export names and the imported DLLs of a PE file."""
    return pe_tables_of(subprocess.run([objdump, "-p", dll], check=True, capture_output=True,
                                       text=True).stdout)


def main_pe(objdump, dll, shipped):
    exports, imports = pe_tables(objdump, dll)
    failed = False
    for name in sorted(PE_EXPECTED - set(exports)):
        print("missing export:", name)
        failed = True
    for name in sorted(set(exports) - PE_EXPECTED):
        print("unexpected export:", name)
        failed = True
    if len(exports) != len(set(exports)):
        print("an export stands twice:", exports)
        failed = True
    allowed = SYSTEM_DLLS | {os.path.basename(name).lower() for name in shipped}
    for name in imports:
        if name.lower() not in allowed and not name.lower().startswith("api-ms-win-"):
            print("imports a DLL that is neither the system's nor shipped:", name)
            failed = True
    if failed:
        return 1
    print("exports: the %d expected names, nothing else; imports: %s"
          % (len(PE_EXPECTED), ", ".join(imports)))
    return 0


def main():
    if sys.argv[1] == "--pe":
        return main_pe(sys.argv[2], sys.argv[3], sys.argv[4:])
    mangled, names = exported(sys.argv[1])
    # StabilityLog is exported unmangled, as a C name.
    if "StabilityLog" not in mangled:
        print("StabilityLog is not exported under its undecorated name")
        return 1
    missing = sorted(EXPECTED - names)
    extra = sorted(names - EXPECTED)
    for name in missing:
        print("missing export:", name)
    for name in extra:
        print("unexpected export:", name)
    if missing or extra:
        return 1
    print("exports: the %d expected names, nothing else" % len(EXPECTED))
    return 0


if __name__ == "__main__":
    sys.exit(main())
