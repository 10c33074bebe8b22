#!/usr/bin/python3
"""Writes substitute_fonts_data.cpp: fourteen bare CFF programs that stand in for fonts a
document names without embedding them.

Latin families from TeX Gyre (fonts-texgyre, GUST Font License): Heros for sans-serif, Termes for
serif, Cursor for fixed-pitch, four faces each, cut down to the Latin characters the simple-font
encodings can reach, hints removed, and renamed. Glyph names are made to read back as the
character they draw through the glyph-name rules (fi, not f_i; commaaccent for U+F6C3), and a
glyph that serves several characters (space for U+00A0, Omega for U+2126, ...) gets one copy per
character, because a bare CFF program has no character map of its own.

Symbol and dingbats faces from DejaVu Sans (fonts-dejavu-core, Bitstream Vera licence with
public-domain DejaVu changes), converted to CFF outlines at 1000 units per em: every glyph of the
Symbol and ZapfDingbats fonts that DejaVu Sans can draw, under the glyph names of Adobe's AFM
files, with the fonts' own encodings as the programs' built-in encodings.
"""

import io
import sys

import common
from gen_base_encodings import perl_map

NAME = "gen_substitute_fonts_data.py"

TEXGYRE = "/usr/share/texmf/fonts/opentype/public/tex-gyre/"
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

FAMILIES = [("SANS", "heros", "TavloSans"), ("SERIF", "termes", "TavloSerif"),
            ("FIXED", "cursor", "TavloMono")]
FACES = [("regular", "Regular"), ("bold", "Bold"), ("italic", "Italic"),
         ("bolditalic", "BoldItalic")]


def _ranges(*spans):
    out = []
    for lo, hi in spans:
        out.extend(range(lo, hi + 1))
    return out


# Characters of the Latin faces: ASCII, Latin-1, Latin Extended-A and what WinAnsi, MacRoman,
# StandardEncoding, PDFDocEncoding and the core-14 glyph set add.
LATIN = sorted(set(_ranges((0x20, 0x7E), (0xA0, 0x17F), (0x2D8, 0x2DD), (0x2013, 0x2014),
                           (0x2018, 0x201A), (0x201C, 0x201E), (0x2020, 0x2022),
                           (0x2039, 0x203A), (0x2264, 0x2265), (0xFB01, 0xFB02))
                   + [0x192, 0x218, 0x219, 0x21A, 0x21B, 0x2C6, 0x2C7, 0x2C9, 0x394, 0x3A9, 0x3BC,
                      0x3C0, 0x2026, 0x2030, 0x2044, 0x20AC, 0x2122, 0x2126, 0x2202, 0x2206,
                      0x220F, 0x2211, 0x2212, 0x2215, 0x2219, 0x221A, 0x221E, 0x222B, 0x2248,
                      0x2260, 0x25CA, 0xF6C3]))

# Characters a face may draw with the glyph of another when it has none of its own.
LATIN_STAND_INS = {0x2206: [0x394], 0x2126: [0x3A9], 0xB5: [0x3BC], 0x3BC: [0xB5],
                   0x2219: [0xB7], 0x2215: [0x2044], 0x2C9: [0xAF]}
# U+F6C3 (commaaccent) has no code point of its own in TeX Gyre: its glyph is the combining comma.
LATIN_BY_GLYPH = {0xF6C3: "uni0326"}

# Private-use characters of Adobe's Symbol mapping and the standard characters whose shapes they
# are, in order of preference.
SYMBOL_PRIVATE_USE = {
    0xF8E5: [0x203E], 0xF8E6: [0x23D0, 0x007C], 0xF8E7: [0x23AF, 0x2500],
    0xF6D9: [0x00AE], 0xF6DA: [0x00A9], 0xF6DB: [0x2122],
    0xF8E8: [0x00AE], 0xF8E9: [0x00A9], 0xF8EA: [0x2122],
    0xF8EB: [0x239B], 0xF8EC: [0x239C], 0xF8ED: [0x239D], 0xF8EE: [0x23A1], 0xF8EF: [0x23A2],
    0xF8F0: [0x23A3], 0xF8F1: [0x23A7], 0xF8F2: [0x23A8], 0xF8F3: [0x23A9], 0xF8F4: [0x23AA],
    0xF8F5: [0x23AE], 0xF8F6: [0x239E], 0xF8F7: [0x239F], 0xF8F8: [0x23A0], 0xF8F9: [0x23A4],
    0xF8FA: [0x23A5], 0xF8FB: [0x23A6], 0xF8FC: [0x23AB], 0xF8FD: [0x23AC], 0xF8FE: [0x23AD],
}
# Shapes of other Symbol characters that DejaVu Sans lacks.
SYMBOL_STAND_INS = {0x2329: [0x27E8, 0x3008], 0x232A: [0x27E9, 0x3009]}
# The ornamental brackets ZapfDingbats codes 0x80-0x8D, private-use in Adobe's mapping.
DINGBATS_PRIVATE_USE = {0xF8D7 + i: [0x2768 + i] for i in range(14)}

BITSTREAM_NOTICE = (
    "Copyright (c) 2003 by Bitstream, Inc. All Rights Reserved. Bitstream Vera is a trademark "
    "of Bitstream, Inc. DejaVu changes are in public domain. Derived by libtavlo from DejaVu "
    "Sans 2.37: glyphs selected, converted to CFF outlines and renamed. "
    "Permission is hereby granted, free of charge, to any person obtaining a copy of the fonts "
    "accompanying this license (\"Fonts\") and associated documentation files (the \"Font "
    "Software\"), to reproduce and distribute the Font Software, including without limitation "
    "the rights to use, copy, merge, publish, distribute, and/or sell copies of the Font "
    "Software, and to permit persons to whom the Font Software is furnished to do so, subject "
    "to the following conditions: The above copyright and trademark notices and this "
    "permission notice shall be included in all copies of one or more of the Font Software "
    "typefaces. The Font Software may be modified, altered, or added to, and in particular the "
    "designs of glyphs or characters in the Fonts may be modified and additional glyphs or "
    "characters may be added to the Fonts, only if the fonts are renamed to names not "
    "containing either the words \"Bitstream\" or the word \"Vera\". This License becomes null "
    "and void to the extent applicable to Fonts or Font Software that has been modified and is "
    "distributed under the \"Bitstream Vera\" names. The Font Software may be sold as part of a "
    "larger software package but no copy of one or more of the Font Software typefaces may be "
    "sold by itself. THE FONT SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, "
    "EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO ANY WARRANTIES OF MERCHANTABILITY, FITNESS "
    "FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT OF COPYRIGHT, PATENT, TRADEMARK, OR OTHER "
    "RIGHT. IN NO EVENT SHALL BITSTREAM OR THE GNOME FOUNDATION BE LIABLE FOR ANY CLAIM, "
    "DAMAGES OR OTHER LIABILITY, INCLUDING ANY GENERAL, SPECIAL, INDIRECT, INCIDENTAL, OR "
    "CONSEQUENTIAL DAMAGES, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, "
    "OUT OF THE USE OR INABILITY TO USE THE FONT SOFTWARE OR FROM OTHER DEALINGS IN THE FONT "
    "SOFTWARE. Except as contained in this notice, the names of Gnome, the Gnome Foundation, "
    "and Bitstream Inc., shall not be used in advertising or otherwise to promote the sale, use "
    "or other dealings in this Font Software without prior written authorization from the Gnome "
    "Foundation or Bitstream Inc., respectively.")


def fonttools():
    try:
        from fontTools import agl, subset  # noqa: F401
        from fontTools.ttLib import TTFont  # noqa: F401
    except ImportError:
        sys.stderr.write("source missing: fontTools (Debian package python3-fonttools)\n")
        sys.exit(common.MISSING_SOURCE)


def glyph_name_to_unicode(name, agl):
    """The library's reading of a glyph name as a character (None for none)."""
    base = name.split(".", 1)[0]
    if not base:
        return None
    hexdigits = "0123456789abcdefABCDEF"
    if len(base) == 7 and base.startswith("uni") and all(c in hexdigits for c in base[3:]):
        v = int(base[3:], 16)
        return None if 0xD800 <= v <= 0xDFFF else v
    if base.startswith("u") and 5 <= len(base) <= 7 and all(c in hexdigits for c in base[1:]):
        v = int(base[1:], 16)
        return None if 0xD800 <= v <= 0xDFFF or v > 0x10FFFF else v
    uvs = agl.get(base)
    return uvs[0] if uvs else None


def preferred_name(cp, agl, taken):
    """A free glyph name that reads back as cp: the list's usual name for it, else another name
    the list gives it alone (fi, Omega, commaaccent), else uniXXXX."""
    from fontTools.agl import UV2AGL
    candidates = [UV2AGL.get(cp)] + sorted((n for n, uvs in agl.items() if uvs == [cp]),
                                           key=lambda n: (len(n), n))
    for name in candidates:
        if name and name not in taken and glyph_name_to_unicode(name, agl) == cp:
            return name
    return f"uni{cp:04X}"


def cff_bytes(font):
    buf = io.BytesIO()
    font["CFF "].cff.compile(buf, font)
    return buf.getvalue()


def latin_face(path, family_name, style):
    from fontTools import subset
    from fontTools.ttLib import TTFont
    from fontTools.misc.psCharStrings import T2CharString
    agl = common.agl()
    common.require(path, "fonts-texgyre")
    font = TTFont(path)
    cmap = font.getBestCmap()
    order = set(font.getGlyphOrder())
    source = {}  # character -> source glyph
    for cp in LATIN:
        if cp in LATIN_BY_GLYPH:
            if LATIN_BY_GLYPH[cp] in order:
                source[cp] = LATIN_BY_GLYPH[cp]
            continue
        for candidate in [cp] + LATIN_STAND_INS.get(cp, []):
            if candidate in cmap:
                source[cp] = cmap[candidate]
                break
    options = subset.Options()
    options.hinting = False
    options.desubroutinize = False
    options.notdef_outline = True
    options.layout_features = []
    options.name_IDs = []
    subsetter = subset.Subsetter(options)
    subsetter.populate(glyphs=sorted(set(source.values())))
    subsetter.subset(font)

    cff = font["CFF "].cff
    top = cff.topDictIndex[0]
    strings = top.CharStrings
    by_glyph = {}
    for cp, glyph in sorted(source.items()):
        by_glyph.setdefault(glyph, []).append(cp)
    # Glyphs whose name already reads back as a character they serve keep it; the others are
    # renamed after that, so that a freed name can go to the glyph it belongs to.
    served = {}
    for glyph in top.charset:
        cps = by_glyph.get(glyph)
        if cps is None or glyph_name_to_unicode(glyph, agl) in cps:
            served[glyph] = glyph_name_to_unicode(glyph, agl) if cps else None
    taken = set(served)
    rename = {}
    for glyph in top.charset:
        if glyph not in served:
            cps = by_glyph[glyph]
            rename[glyph] = preferred_name(cps[0], agl, taken)
            taken.add(rename[glyph])
            served[glyph] = cps[0]
    extra = []  # (new name, source glyph)
    for glyph in top.charset:
        for cp in by_glyph.get(glyph, []):
            if cp != served[glyph]:
                new = preferred_name(cp, agl, taken)
                taken.add(new)
                extra.append((new, glyph))
    index = strings.charStringsIndex
    positions = {name: strings.charStrings[name] for name in top.charset}
    charset = [rename.get(g, g) for g in top.charset]
    new_positions = {rename.get(g, g): positions[g] for g in top.charset}
    for new, glyph in extra:
        original = index[positions[glyph]]
        original.compile()
        copy = T2CharString(bytecode=original.bytecode, private=original.private,
                            globalSubrs=original.globalSubrs)
        index.items.append(copy)
        new_positions[new] = len(index.items) - 1
        charset.append(new)
    strings.charStrings = new_positions
    top.charset = charset
    assert len(set(charset)) == len(charset)

    ps_name = f"{family_name}-{style}"
    cff.fontNames = [ps_name]
    top.FullName = ps_name
    top.FamilyName = family_name
    top.Notice = (top.Notice + " Derived by libtavlo from the TeX Gyre font: characters "
                  "selected, glyphs renamed and hints removed.")
    top.UniqueID = None
    for key in ("UniqueID", "XUID"):
        top.rawDict.pop(key, None)
        if hasattr(top, key):
            delattr(top, key)
    missing = [cp for cp in LATIN if cp not in source]
    return cff_bytes(font), missing


def dejavu_face(afm_font, encoding, private_use, stand_ins, ps_name):
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.t2CharStringPen import T2CharStringPen
    from fontTools.pens.transformPen import TransformPen
    from fontTools.ttLib import TTFont
    common.require(DEJAVU, "fonts-dejavu-core")
    source = TTFont(DEJAVU)
    glyph_set = source.getGlyphSet()
    cmap = source.getBestCmap()
    scale = 1000 / source["head"].unitsPerEm
    by_code = perl_map(encoding)
    names, strings, codes, missing = [".notdef"], {}, {}, []

    def draw(glyph):
        width = round(source["hmtx"][glyph][0] * scale)
        pen = T2CharStringPen(width, glyph_set)
        glyph_set[glyph].draw(TransformPen(pen, (scale, 0, 0, scale, 0, 0)))
        return pen.getCharString()

    strings[".notdef"] = draw(".notdef")
    for code, _, name in common.afm_chars(common.read_afm(afm_font)):
        if not 0 <= code <= 255:
            continue
        uv = by_code[code]
        candidates = private_use.get(uv, [uv]) if uv is not None else []
        candidates = [c for cand in candidates for c in [cand] + stand_ins.get(cand, [])]
        glyph = next((cmap[c] for c in candidates if c in cmap), None)
        if glyph is None:
            missing.append(code)
            continue
        names.append(name)
        strings[name] = draw(glyph)
        codes[code] = name
    builder = FontBuilder(1000, isTTF=False)
    builder.setupGlyphOrder(names)
    builder.setupCFF(ps_name, {"FullName": ps_name, "FamilyName": ps_name,
                               "Notice": BITSTREAM_NOTICE}, strings, {})
    top = builder.font["CFF "].cff.topDictIndex[0]
    top.Encoding = [codes.get(c, ".notdef") for c in range(256)]
    return cff_bytes(builder.font), missing


def literal(data):
    """The bytes as C++ string-literal lines; octal escapes are always three digits long so
    that a following digit is never read as part of them."""
    lines, cur = [], ""
    for b in data:
        if 0x20 <= b < 0x7F and b not in b'\\"?':
            piece = chr(b)
        else:
            piece = f"\\{b:03o}"
        if len(cur) + len(piece) > 92:
            lines.append(f'    "{cur}"')
            cur = ""
        cur += piece
    lines.append(f'    "{cur}"')
    return "\n".join(lines)


def main():
    fonttools()
    text = common.banner(NAME, "TeX Gyre Heros, Termes and Cursor (fonts-texgyre) and DejaVu "
                         "Sans (fonts-dejavu-core)")
    text += '#include "tavlo/parser/fonts/data/substitute_fonts_data.h"\n\n'
    text += "namespace tavlo::parser::data {\n\nnamespace {\n\n"
    accessors = []
    for ident, source, family_name in FAMILIES:
        faces = []
        for suffix, style in FACES:
            data, missing = latin_face(f"{TEXGYRE}texgyre{source}-{suffix}.otf", family_name,
                                       style)
            var = f"{ident}_{suffix.upper()}"
            text += f"// {family_name}-{style}: {len(data)} bytes, from TeX Gyre {source} {suffix}."
            if missing:
                text += "\n// Characters it cannot draw: " + ", ".join(f"U+{c:04X}" for c in missing)
            text += f"\nconstexpr uint8_t {var}[{len(data) + 1}] =\n{literal(data)};\n\n"
            faces.append(f"FontBytes({var}, {len(data)})")
        accessors.append((ident.lower(), faces))
    specials = []
    for ident, afm, encoding, private_use, stand_ins, ps_name in [
            ("SYMBOL", "Symbol", "AdobeSymbol", SYMBOL_PRIVATE_USE, SYMBOL_STAND_INS,
             "TavloSymbol"),
            ("DINGBATS", "ZapfDingbats", "AdobeZdingbat", DINGBATS_PRIVATE_USE, {},
             "TavloDingbats")]:
        data, missing = dejavu_face(afm, encoding, private_use, stand_ins, ps_name)
        text += f"// {ps_name}: {len(data)} bytes, from DejaVu Sans."
        if missing:
            text += "\n// Codes without a glyph: " + ", ".join(f"{c}" for c in missing)
        text += f"\nconstexpr uint8_t {ident}[{len(data) + 1}] =\n{literal(data)};\n\n"
        specials.append((ident, len(data)))
    for name, faces in accessors:
        text += f"constexpr FontFamily {name.upper()}_FAMILY = {{\n"
        text += "".join(f"    {f},\n" for f in faces) + "};\n\n"
    text += "}  // namespace\n\n"
    names = {"sans": "sans_serif_fonts", "serif": "serif_fonts", "fixed": "fixed_pitch_fonts"}
    for name, _ in accessors:
        text += f"const FontFamily& {names[name]}() {{ return {name.upper()}_FAMILY; }}\n"
    text += f"FontBytes symbol_font() {{ return FontBytes(SYMBOL, {specials[0][1]}); }}\n"
    text += f"FontBytes dingbats_font() {{ return FontBytes(DINGBATS, {specials[1][1]}); }}\n"
    text += "\n}  // namespace tavlo::parser::data\n"
    common.write("substitute_fonts_data.cpp", text)


if __name__ == "__main__":
    main()
