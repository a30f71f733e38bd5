#!/usr/bin/env python3
"""Generates station/codec/GbkTableData.cpp, the station's GBK code tables.

The station prints the two-byte area of GB18030-2000, plus two-byte aliases for 66 private-use
characters. No library on a Debian machine ships exactly that table, so it is derived here from
glibc's iconv and then checked cell by cell against what the 2000 edition is known to hold:

- glibc's "GB18030" follows the 2022 edition. It differs from the 2000 edition at 19 two-byte
  codes (vertical forms, A8BC, eight cells of row FE) and maps six more private-use cells of row
  FE (FE51, FE52, FE53, FE6C, FE76, FE91) to ideographs outside the Basic Multilingual Plane.
  Those 25 cells are set to their 2000 values below.
- glibc's "GBK" and "CP936" lack all private-use cells and 81 standard characters, but agree
  with the 2000 edition everywhere else; they serve as a second opinion on every cell they have.
- ICU's gb18030 follows the 2005 edition (A8BC = U+1E3F) and is not used.

The result is committed as source so that the station's build never depends on the iconv or ICU
data of the building machine. Run it again after touching this file:

    python3 tools/gbkgen/gbkgen.py --output station/codec/GbkTableData.cpp

With --check FILE it regenerates in memory and exits with 1 when FILE differs (77 when this
machine has no glibc iconv with the three charsets).
"""

import argparse
import ctypes
import ctypes.util
import sys

LEADS = range(0x81, 0xFF)
TRAILS = [t for t in range(0x40, 0xFF) if t != 0x7F]
# Exit status when this machine has no usable iconv (tests skip on it).
UNAVAILABLE = 77

AREA = [lead * 256 + trail for lead in LEADS for trail in TRAILS]

# Cells where glibc's GB18030 (2022 edition) is not the 2000 edition.
EDITION_2000 = {
    0xA6D9: 0xE78D, 0xA6DA: 0xE78E, 0xA6DB: 0xE78F, 0xA6DC: 0xE790, 0xA6DD: 0xE791,
    0xA6DE: 0xE792, 0xA6DF: 0xE793,
    0xA6EC: 0xE794, 0xA6ED: 0xE795, 0xA6F3: 0xE796,
    0xA8BC: 0xE7C7,
    0xFE59: 0xE81E, 0xFE61: 0xE826, 0xFE66: 0xE82B, 0xFE67: 0xE82C, 0xFE6D: 0xE832,
    0xFE7E: 0xE843, 0xFE90: 0xE854, 0xFEA0: 0xE864,
    0xFE51: 0xE816, 0xFE52: 0xE817, 0xFE53: 0xE818,
    0xFE6C: 0xE831, 0xFE76: 0xE83B, 0xFE91: 0xE855,
}


class Iconv:
    """glibc iconv through ctypes, one two-byte code at a time."""

    def __init__(self):
        try:
            self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
            self.libc.iconv_open
        except (OSError, AttributeError, TypeError):
            print("gbkgen: no C library with iconv", file=sys.stderr)
            sys.exit(UNAVAILABLE)
        self.libc.iconv_open.restype = ctypes.c_void_p
        self.libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.libc.iconv.restype = ctypes.c_size_t
        self.libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
        self.libc.iconv_close.argtypes = [ctypes.c_void_p]

    def decode_cells(self, charset):
        """Maps every code of the area that `charset` decodes to one character."""
        cd = self.libc.iconv_open(b"UTF-32LE", charset.encode())
        if cd in (None, ctypes.c_void_p(-1).value):
            print(f"gbkgen: iconv has no charset {charset}", file=sys.stderr)
            sys.exit(UNAVAILABLE)
        out = {}
        try:
            for code in AREA:
                src = ctypes.create_string_buffer(bytes([code >> 8, code & 0xFF]), 2)
                dst = ctypes.create_string_buffer(16)
                src_p = ctypes.c_void_p(ctypes.addressof(src))
                dst_p = ctypes.c_void_p(ctypes.addressof(dst))
                src_left = ctypes.c_size_t(2)
                dst_left = ctypes.c_size_t(16)
                self.libc.iconv(cd, None, None, None, None)  # reset the shift state
                r = self.libc.iconv(cd, ctypes.byref(src_p), ctypes.byref(src_left),
                                    ctypes.byref(dst_p), ctypes.byref(dst_left))
                if r == ctypes.c_size_t(-1).value or src_left.value != 0:
                    continue
                written = 16 - dst_left.value
                if written == 4:
                    out[code] = int.from_bytes(dst.raw[:4], "little")
        finally:
            self.libc.iconv_close(cd)
        return out


def fail(message):
    sys.exit(f"gbkgen: {message}")


def expect(condition, message):
    if not condition:
        fail(message)


def codes(first, last):
    """The area codes from first to last inclusive, in code order."""
    return [c for c in AREA if first <= c <= last]


def block(lead_first, lead_last, trail_first, trail_last):
    return [c for c in AREA
            if lead_first <= c >> 8 <= lead_last and trail_first <= c & 0xFF <= trail_last]


def build_table(iconv):
    glibc = iconv.decode_cells("GB18030")
    expect(len(glibc) == len(AREA), f"glibc GB18030 decodes {len(glibc)} of {len(AREA)} codes")
    table = dict(glibc)
    changed = [c for c, v in EDITION_2000.items() if table[c] != v]
    table.update(EDITION_2000)
    return table, glibc, changed


def check_table(table, iconv, report):
    # Keys and values.
    expect(sorted(table) == AREA, "the keys are not exactly the two-byte area")
    expect(len(table) == 23940, "not 23,940 entries")
    values = list(table.values())
    expect(len(set(values)) == 23940, "two codes share a character")
    expect(all(0xA4 <= v <= 0xFFE5 for v in values), "a value outside U+00A4..U+FFE5")
    expect(not any(0xD800 <= v <= 0xDFFF for v in values), "a surrogate value")
    expect(min(values) == 0xA4 and max(values) == 0xFFE5, "wrong smallest or largest value")
    expect(0xFEFF not in table, "FE FF is a key")

    # By kind of character.
    def count(lo, hi):
        return sum(1 for v in values if lo <= v <= hi)
    expect(set(range(0x4E00, 0x9FA6)) <= set(values), "a CJK ideograph U+4E00..U+9FA5 is missing")
    expect(count(0x4E00, 0x9FA5) == 20902, "not 20,902 CJK unified ideographs")
    expect(count(0xE000, 0xF8FF) == 2068, "not 2,068 private-use values")
    expect(count(0xE000, 0xE864) == 2068, "a private-use value above U+E864")
    expect(count(0x3400, 0x4DBF) == 52, "not 52 Extension A ideographs")
    expect(count(0xF900, 0xFAFF) == 21, "not 21 compatibility ideographs")
    expect(count(0x2E80, 0x2EFF) == 14, "not 14 CJK radicals")
    expect(count(0x2FF0, 0x2FFF) == 12, "not 12 ideographic description characters")
    others = 23940 - 20902 - 2068
    expect(others == 970, "arithmetic")

    # Areas.
    expect(len(block(0xA1, 0xA9, 0xA1, 0xFE)) == 846, "symbol rows are not 846 cells")
    gb2312 = block(0xB0, 0xF7, 0xA1, 0xFE)
    expect(len(gb2312) == 6768, "GB2312 ideograph area size")
    expect([table[c] for c in codes(0xD7FA, 0xD7FE)] == list(range(0xE810, 0xE815)),
           "D7FA..D7FE are not U+E810..U+E814")
    expect(len(block(0x81, 0xA0, 0x40, 0xFE)) == 6080, "GBK/3 size")
    expect(len(block(0xAA, 0xFE, 0x40, 0xA0)) == 8160, "GBK/4 size")
    expect(len(block(0xA8, 0xA9, 0x40, 0xA0)) == 192, "GBK/5 size")

    # User-defined areas run one by one through the private-use area.
    runs = [(block(0xAA, 0xAF, 0xA1, 0xFE), 0xE000, 564),
            (block(0xF8, 0xFE, 0xA1, 0xFE), 0xE234, 658),
            (block(0xA1, 0xA7, 0x40, 0xA0), 0xE4C6, 672)]
    for cells, first, size in runs:
        expect(len(cells) == size, f"user-defined run at U+{first:04X} has {len(cells)} cells")
        expect([table[c] for c in cells] == list(range(first, first + size)),
               f"user-defined run at U+{first:04X} is not consecutive")

    # The remaining private-use values, in code order, to the cells without a standard character.
    spans = [(0xA2AB, 0xA2B0), (0xA2E4, 0xA2E4), (0xA2EF, 0xA2F0), (0xA2FD, 0xA2FE),
             (0xA4F4, 0xA4FE), (0xA5F7, 0xA5FE), (0xA6B9, 0xA6C0), (0xA6D9, 0xA6DF),
             (0xA6EC, 0xA6ED), (0xA6F3, 0xA6F3), (0xA6F6, 0xA6FE), (0xA7C2, 0xA7D0),
             (0xA7F2, 0xA7FE), (0xA896, 0xA8A0), (0xA8BC, 0xA8BC), (0xA8C1, 0xA8C4),
             (0xA8EA, 0xA8FE), (0xA958, 0xA958), (0xA95B, 0xA95B), (0xA95D, 0xA95F),
             (0xA997, 0xA9A3), (0xA9F0, 0xA9FE), (0xD7FA, 0xD7FE), (0xFE51, 0xFE53),
             (0xFE59, 0xFE59), (0xFE61, 0xFE61), (0xFE66, 0xFE67), (0xFE6C, 0xFE6D),
             (0xFE76, 0xFE76), (0xFE7E, 0xFE7E), (0xFE90, 0xFE91), (0xFEA0, 0xFEA0)]
    unassigned = [c for lo, hi in spans for c in codes(lo, hi)]
    expect(len(unassigned) == 174, f"the private-use list has {len(unassigned)} cells")
    got = [table[c] for c in unassigned]
    expect(got == sorted(got) and all(0xE766 <= v <= 0xE864 for v in got),
           "the private-use list does not ascend through U+E766..U+E864")
    in_range = [c for c, v in table.items() if 0xE766 <= v <= 0xE864]
    expect(sorted(in_range) == sorted(unassigned),
           "a cell outside the private-use list maps into U+E766..U+E864")
    expect(count(0xE766, 0xE864) + 81 == 0xE864 - 0xE766 + 1, "not 81 free private-use points")
    expect(sum(len(r[0]) for r in runs) + 174 == 2068, "private-use cells do not add up")

    # Checkpoint rows.
    rows = {0x8140: 0x4E02, 0xA1A1: 0x3000, 0xA1A4: 0x00B7, 0xA1AA: 0x2014, 0xA1E8: 0x00A4,
            0xA2E3: 0x20AC, 0xA3A4: 0xFFE5, 0xA8BC: 0xE7C7, 0xA8BF: 0x01F9, 0xA989: 0x303E,
            0xAAA1: 0xE000, 0xB0A1: 0x554A, 0xD6D0: 0x4E2D, 0xFE50: 0x2E81, 0xFEFE: 0xE4C5,
            0xF8A1: 0xE234, 0xA140: 0xE4C6, 0xA7A0: 0xE765}
    rows.update({c: 0xE78D + i for i, c in enumerate(codes(0xA6D9, 0xA6DF))})
    rows.update({c: 0x2FF0 + i for i, c in enumerate(codes(0xA98A, 0xA995))})
    rows.update(EDITION_2000)
    for code, value in rows.items():
        expect(table[code] == value, f"{code:04X} is U+{table[code]:04X}, not U+{value:04X}")
    vertical = [table[c] for c in codes(0xA6E0, 0xA6F5) if c not in (0xA6EC, 0xA6ED, 0xA6F3)]
    expect(sorted(vertical) == [0xFE31] + list(range(0xFE33, 0xFE45)),
           "A6E0..A6F5 are not the vertical forms")
    expect(0x1E3F not in values, "U+1E3F has a two-byte code")

    # Second opinion: glibc's GBK and CP936 agree wherever they have the cell.
    extra_standard = [0xA2E3, 0xA8BF] + codes(0xA989, 0xA995)
    for charset in ("GBK", "CP936"):
        other = iconv.decode_cells(charset)
        for code, value in other.items():
            expect(code in table and table[code] == value,
                   f"glibc {charset} maps {code:04X} to U+{value:04X}, the table to "
                   f"U+{table.get(code, 0):04X}")
        lacking = [c for c in AREA if c not in other]
        lacking_standard = [c for c in lacking if not 0xE000 <= table[c] <= 0xF8FF]
        report(f"gbkgen: glibc {charset} agrees on {len(other)} codes and lacks {len(lacking)} "
              f"({len(lacking_standard)} standard characters)")
        expect(all(c in lacking for c in extra_standard + [0xFE50]),
               f"glibc {charset} unexpectedly has a GB18030-only character")


def private_use_aliases(table):
    """The 66 private-use characters that also encode into row FE beside the standard's."""
    row = codes(0xFE50, 0xFE9F)
    expect(len(row) == 79, "FE50..FE9F is not 79 codes")
    aliases = []
    standard = []
    for n, code in enumerate(row):
        pua = 0xE815 + n
        if table[code] == pua:
            standard.append(code)
        else:
            v = table[code]
            expect(0x2E80 <= v <= 0x2EFF or 0x2FF0 <= v <= 0x2FFF or 0x3400 <= v <= 0x4DBF,
                   f"{code:04X} is neither private use nor a radical or Extension A")
            aliases.append((code, pua))
    expect(standard == [0xFE51, 0xFE52, 0xFE53, 0xFE59, 0xFE61, 0xFE66, 0xFE67, 0xFE6C,
                        0xFE6D, 0xFE76, 0xFE7E, 0xFE90, 0xFE91],
           "the private-use cells of row FE are not the 13 known ones")
    expect(len(aliases) == 66, "not 66 aliases")
    values = set(table.values())
    expect(not any(pua in values for _, pua in aliases), "an alias is already a table value")
    expect(aliases[0] == (0xFE50, 0xE815) and aliases[-1] == (0xFE9F, 0xE863),
           "the alias run does not span FE50/U+E815 to FE9F/U+E863")
    expect(len(table) + len(aliases) == 24006, "the encoder does not have 24,006 entries")
    return aliases


def render(table, aliases):
    lines = [
        "// Generated by tools/gbkgen/gbkgen.py from glibc iconv, checked cell by cell against",
        "// GB18030-2000; do not edit. Regenerate with",
        "//     python3 tools/gbkgen/gbkgen.py --output station/codec/GbkTableData.cpp",
        "",
        '#include "station/codec/GbkTableData.h"',
        "",
        "namespace station::codec {",
        "",
        "// clang-format off",
        "",
        "// The character of every two-byte code, lead 0x81..0xFE major, trail 0x40..0x7E and",
        "// 0x80..0xFE ascending.",
        f"const char16_t kGbkTwoByteCharacters[kGbkTwoByteCodeCount] = {{",
    ]
    values = [table[c] for c in AREA]
    for i in range(0, len(values), 12):
        lines.append("    " + ", ".join(f"0x{v:04X}" for v in values[i:i + 12]) + ",")
    lines += [
        "};",
        "",
        "// Private-use characters that encode into a cell the standard gives to another character.",
        "const GbkAlias kGbkPrivateUseAliases[kGbkPrivateUseAliasCount] = {",
    ]
    for i in range(0, len(aliases), 5):
        lines.append("    " + ", ".join(f"{{0x{c:04X}, 0x{p:04X}}}" for c, p in aliases[i:i + 5])
                     + ",")
    lines += ["};", "", "// clang-format on", "", "} // namespace station::codec", ""]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--output", help="write the generated source here")
    group.add_argument("--check", help="compare the generated source with this file")
    args = parser.parse_args()

    iconv = Iconv()
    table, glibc, changed = build_table(iconv)
    def report(line):
        if args.output:
            print(line, file=sys.stderr)

    check_table(table, iconv, report)
    aliases = private_use_aliases(table)
    report(f"gbkgen: glibc GB18030 differs from the 2000 edition at {len(changed)} codes: "
           + " ".join(f"{c:04X}" for c in sorted(changed)))
    source = render(table, aliases)

    if args.output:
        with open(args.output, "w", encoding="ascii", newline="\n") as f:
            f.write(source)
        return 0
    with open(args.check, encoding="ascii") as f:
        if f.read() != source:
            print(f"gbkgen: {args.check} differs from the generated table", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
