#!/usr/bin/env python3
"""check_exports.py reads the export and import tables of `objdump -p` as
the binutils of Debian 12 (2.40) and of Debian 13 (2.44) print them."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_exports  # noqa: E402

NAMES = ["??0KtXMLDocument@@QAE@XZ", "?__autoclassinit2@KtXmlElement@@QAEXI@Z", "StabilityLog"]
IMPORTS = "\tDLL Name: KERNEL32.dll\n\tDLL Name: liblog4cplus.dll\n"
# (binutils, the name pointer table's rows)
TABLES = [
    ("2.40", "[Ordinal/Name Pointer] Table\n"
             "\t[   0] ??0KtXMLDocument@@QAE@XZ\n"
             "\t[   1] ?__autoclassinit2@KtXmlElement@@QAEXI@Z\n"
             "\t[   2] StabilityLog\n"),
    ("2.44", "[Ordinal/Name Pointer] Table -- Ordinal Base 1\n"
             "\t          Ordinal   Hint Name\n"
             "\t[   0] +base[   1]  0000 ??0KtXMLDocument@@QAE@XZ\n"
             "\t[   1] +base[   2]  0001 ?__autoclassinit2@KtXmlElement@@QAEXI@Z\n"
             "\t[   2] +base[   3]  000a StabilityLog\n"),
]


class PeTablesTest(unittest.TestCase):
    def test_both_formats_give_the_names_and_the_imports(self):
        for binutils, table in TABLES:
            with self.subTest(binutils=binutils):
                text = ("The Import Tables (interpreted .idata section contents)\n" + IMPORTS +
                        "\nThe Export Tables (interpreted .edata section contents)\n\n" +
                        "Export Address Table -- Ordinal Base 1\n"
                        "\t[   0] +base[   1] 000015b0 Export RVA\n\n" + table + "\nThe Function Table (interpreted .pdata section contents)\n")
                exports, imports = check_exports.pe_tables_of(text)
                self.assertEqual(exports, NAMES)
                self.assertEqual(imports, ["KERNEL32.dll", "liblog4cplus.dll"])


if __name__ == "__main__":
    unittest.main()
