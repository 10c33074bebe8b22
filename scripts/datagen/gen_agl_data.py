#!/usr/bin/python3
"""Writes agl_data.cpp: the Adobe Glyph List 2.0 from fontTools' copy of glyphlist.txt.

Names that the list maps to several characters keep only the first one.
"""

import common

NAME = "gen_agl_data.py"


def main():
    agl = common.agl()
    entries = sorted(agl.items(), key=lambda kv: kv[0].encode("ascii"))
    rows = [f"{{{common.cpp_string(name)}, 0x{uvs[0]:04X}}}" for name, uvs in entries]
    text = common.banner(NAME, "the Adobe Glyph List 2.0 (fontTools/agl.py, python3-fonttools)")
    text += '#include "tavlo/parser/fonts/data/agl_data.h"\n\n'
    text += "namespace tavlo::parser::agl_data {\n\n"
    text += f"constexpr std::array<AglEntry, AGL_SIZE> AGL = {{{{\n"
    text += common.wrap(rows) + "\n}};\n\n"
    text += f"static_assert(AGL_SIZE == {len(rows)});\n\n"
    text += "}  // namespace tavlo::parser::agl_data\n"
    common.write("agl_data.cpp", text)


if __name__ == "__main__":
    main()
