#!/usr/bin/python3
"""Writes base_encodings.cpp: WinAnsiEncoding, MacRomanEncoding and StandardEncoding by code.

Sources: Python's cp1252 and mac_roman codecs for the first two (the PDF tables follow the
Windows and Mac OS code pages except where noted below, WinAnsi's bullets among them) and Perl
Encode's AdobeStandardEncoding (Adobe's published mapping of StandardEncoding) for the third.
"""

import subprocess
import sys

import common

NAME = "gen_base_encodings.py"

# The Mac OS Roman characters that the PDF MacRomanEncoding leaves out.
MAC_ROMAN_ABSENT = [0xAD, 0xB0, 0xB2, 0xB3, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBD, 0xC3, 0xC5, 0xC6,
                    0xD7, 0xF0]
# Mac OS 8.5 put the euro sign at 0xDB; the PDF table keeps the older currency sign.
MAC_ROMAN_OVERRIDES = {0xDB: 0x00A4}
# The codes above 0x20 that code page 1252 leaves unused: the PDF standard (ISO 32000-1, Annex D, a
# note on WinAnsiEncoding) maps them to the bullet, and ReportLab writes its list bullets as 0x7F.
WIN_ANSI_BULLETS = [0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D]
BULLET = 0x2022


def from_codec(codec):
    table = [None] * 256
    for code in list(range(0x20, 0x7F)) + list(range(0x80, 0x100)):
        try:
            text = bytes([code]).decode(codec)
        except UnicodeDecodeError:
            continue
        table[code] = ord(text)
    return table


def perl_map(encoding):
    """code -> code point of a Perl Encode single-byte encoding, codes 0x20 and above."""
    script = ("use Encode; for my $c (32..255) { my $s = decode('%s', chr($c), Encode::FB_QUIET);"
              " printf(\"%%d %%d\\n\", $c, ord($s)) if length $s; }" % encoding)
    try:
        out = subprocess.run(["perl", "-e", script], check=True, capture_output=True,
                             text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        sys.stderr.write("source missing: perl with Encode (Debian package perl)\n")
        sys.exit(common.MISSING_SOURCE)
    table = [None] * 256
    for line in out.splitlines():
        code, uv = map(int, line.split())
        table[code] = uv
    return table


def render(name, table, count):
    assert sum(1 for v in table if v is not None) == count, name
    rows = ["NO_CHAR" if v is None else f"0x{v:04X}" for v in table]
    return (f"// {count} codes with a character.\n"
            f"constexpr BaseTable {name} = {{\n{common.wrap(rows)}\n}};\n")


def main():
    win = from_codec("cp1252")
    for code in WIN_ANSI_BULLETS:
        assert win[code] is None, hex(code)
        win[code] = BULLET
    mac = from_codec("mac_roman")
    for code in MAC_ROMAN_ABSENT:
        mac[code] = None
    for code, uv in MAC_ROMAN_OVERRIDES.items():
        mac[code] = uv
    std = perl_map("AdobeStandardEncoding")
    text = common.banner(NAME, "Python's cp1252 and mac_roman codecs and Perl Encode's "
                         "AdobeStandardEncoding")
    text += '#include "tavlo/parser/fonts/data/base_encodings.h"\n\n'
    text += "namespace tavlo::parser::data {\n\n"
    text += render("WIN_ANSI_ENCODING", win, 224) + "\n"
    text += render("MAC_ROMAN_ENCODING", mac, 208) + "\n"
    text += render("STANDARD_ENCODING", std, 149) + "\n"
    text += "}  // namespace tavlo::parser::data\n"
    common.write("base_encodings.cpp", text)


if __name__ == "__main__":
    main()
