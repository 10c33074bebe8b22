#!/usr/bin/python3
"""Writes core14_data.cpp from Adobe's core-14 AFM files (inside PDFBox's jar), the Adobe Glyph
List (fontTools) and Perl Encode's AdobeSymbol and AdobeZdingbat maps.

The twelve Latin fonts cover the same 315 glyphs; their glyph names become Unicode values
through the glyph list, and the shared glyph order is those values ascending. Symbol and
ZapfDingbats widths are indexed by the code each glyph has in the font's own encoding.
"""

import common
from gen_base_encodings import perl_map

NAME = "gen_core14_data.py"

LATIN = [("COURIER", "Courier"), ("COURIER_BOLD", "Courier-Bold"),
         ("COURIER_OBLIQUE", "Courier-Oblique"), ("COURIER_BOLD_OBLIQUE", "Courier-BoldOblique"),
         ("HELVETICA", "Helvetica"), ("HELVETICA_BOLD", "Helvetica-Bold"),
         ("HELVETICA_OBLIQUE", "Helvetica-Oblique"),
         ("HELVETICA_BOLD_OBLIQUE", "Helvetica-BoldOblique"), ("TIMES_ROMAN", "Times-Roman"),
         ("TIMES_BOLD", "Times-Bold"), ("TIMES_ITALIC", "Times-Italic"),
         ("TIMES_BOLD_ITALIC", "Times-BoldItalic")]


def is_private_use(uv):
    return 0xE000 <= uv <= 0xF8FF


def code_widths(font):
    widths = [0] * 256
    for code, wx, _ in common.afm_chars(common.read_afm(font)):
        if 0 <= code <= 255:
            widths[code] = wx
    return widths


def unicode_by_code(encoding):
    table = perl_map(encoding)
    return [0 if uv is None or uv < 0x20 or is_private_use(uv) else uv for uv in table]


def main():
    agl = common.agl()
    fonts = {}
    for ident, font in LATIN:
        by_uv = {}
        for _, wx, name in common.afm_chars(common.read_afm(font)):
            uv = agl[name][0]
            assert uv not in by_uv, (font, name)
            by_uv[uv] = wx
        fonts[ident] = by_uv
    order = sorted(fonts["HELVETICA"])
    assert len(order) == 315
    for ident, by_uv in fonts.items():
        assert sorted(by_uv) == order, ident

    text = common.banner(NAME, "Adobe's core-14 AFM files (libpdfbox2-java), the Adobe Glyph "
                         "List (python3-fonttools) and Perl Encode's AdobeSymbol/AdobeZdingbat")
    text += '#include "tavlo/parser/fonts/data/core14_data.h"\n\n'
    text += "namespace tavlo::parser::core14_data {\n\n"
    rows = [f"0x{uv:04X}" for uv in order]
    text += f"constexpr std::array<uint32_t, GLYPH_COUNT> GLYPH_ORDER = {{\n{common.wrap(rows)}\n}};\n\n"
    for ident, _ in LATIN:
        rows = [str(fonts[ident][uv]) for uv in order]
        text += f"constexpr WidthTable {ident} = {{\n{common.wrap(rows)}\n}};\n\n"
    for ident, font in [("SYMBOL_WIDTHS", "Symbol"), ("ZAPF_DINGBATS_WIDTHS", "ZapfDingbats")]:
        rows = [f"{w}.0f" if w else "0.0f" for w in code_widths(font)]
        text += f"constexpr std::array<float, 256> {ident} = {{\n{common.wrap(rows)}\n}};\n\n"
    for ident, enc in [("SYMBOL_UNICODE", "AdobeSymbol"), ("ZAPF_DINGBATS_UNICODE", "AdobeZdingbat")]:
        rows = [f"0x{uv:04X}" if uv else "0" for uv in unicode_by_code(enc)]
        text += f"constexpr std::array<uint32_t, 256> {ident} = {{\n{common.wrap(rows)}\n}};\n\n"
    text += "}  // namespace tavlo::parser::core14_data\n"
    common.write("core14_data.cpp", text)


if __name__ == "__main__":
    main()
