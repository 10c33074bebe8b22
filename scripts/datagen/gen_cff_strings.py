#!/usr/bin/python3
"""Writes cff_strings.cpp: the 391 standard strings of the Compact Font Format, from fontTools."""

import sys

import common

NAME = "gen_cff_strings.py"


def main():
    try:
        from fontTools.cffLib import cffStandardStrings
    except ImportError:
        sys.stderr.write("source missing: fontTools (Debian package python3-fonttools)\n")
        sys.exit(common.MISSING_SOURCE)
    rows = [common.cpp_string(s) for s in cffStandardStrings]
    text = common.banner(NAME, "the CFF standard strings (fontTools/cffLib, python3-fonttools)")
    text += '#include "tavlo/parser/fonts/data/cff_strings.h"\n\n'
    text += "namespace tavlo::parser::cff_strings {\n\n"
    text += "using namespace std::string_view_literals;\n\n"
    text += "constexpr std::array<std::string_view, STANDARD_STRING_COUNT> STANDARD_STRINGS = {\n"
    text += common.wrap(r + "sv" for r in rows) + "\n};\n\n"
    text += f"static_assert(STANDARD_STRING_COUNT == {len(rows)});\n\n"
    text += "}  // namespace tavlo::parser::cff_strings\n"
    common.write("cff_strings.cpp", text)


if __name__ == "__main__":
    main()
