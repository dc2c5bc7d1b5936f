#!/usr/bin/env python3
"""Checks that the shared library exports exactly its public surface.

usage: check_exports.py LIBRARY
"""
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


def main():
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
