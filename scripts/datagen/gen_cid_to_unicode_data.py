#!/usr/bin/python3
"""Writes cid_to_unicode_data.cpp: CID-to-Unicode pairs of Adobe-GB1, -CNS1, -Japan1, -Korea1.

Adobe's cid2code tables are not packaged by Debian; the pairs are derived by inverting the
Unicode CMaps of each collection that poppler-data ships (Uni*-UTF32-H, then Uni*-UTF32-V for
CIDs that only the vertical CMap reaches). Where several characters map to one CID, the CID takes
one that is neither private-use nor a radical or compatibility variant, the smallest such; see
README here for what this leaves different from Adobe's own tables.

The C++ source keeps, per collection, blocks of consecutive CIDs and the Unicode value of each,
expanded into the sorted (CID, Unicode) table at compile time.
"""

import cmap_resources
import common

NAME = "gen_cid_to_unicode_data.py"

COLLECTIONS = [("GB1", "UniGB"), ("CNS1", "UniCNS"), ("Japan1", "UniJIS"), ("Korea1", "UniKS")]


def preference(uv):
    private_use = 0xE000 <= uv <= 0xF8FF or uv >= 0xF0000
    variant = (0x2E80 <= uv <= 0x2FDF          # CJK radicals supplement, Kangxi radicals
               or 0xF900 <= uv <= 0xFAFF       # CJK compatibility ideographs
               or 0x2F800 <= uv <= 0x2FA1F)    # ... and their supplement
    return (private_use, variant, uv)


def inverted(collection, name, own_rows_only=False):
    by_cid = {}
    for (_, uv), cid in cmap_resources.code_to_cid(collection, name, own_rows_only).items():
        if cid == 0:
            continue
        assert uv < 0x110000 and not 0xD800 <= uv <= 0xDFFF
        by_cid.setdefault(cid, []).append(uv)
    return by_cid


def pairs(collection, prefix):
    horizontal = inverted(collection, prefix + "-UTF32-H")
    vertical = inverted(collection, prefix + "-UTF32-V", own_rows_only=True)
    out = {cid: min(uvs, key=preference) for cid, uvs in horizontal.items()}
    for cid, uvs in vertical.items():
        if cid not in out:
            out[cid] = min(uvs, key=preference)
    return sorted(out.items())


def blocks(rows):
    out = []
    for cid, _ in rows:
        if out and out[-1][0] + out[-1][1] == cid:
            out[-1][1] += 1
        else:
            out.append([cid, 1])
    return out


def main():
    text = common.banner(NAME, "the Uni*-UTF32 CMaps of poppler-data (/usr/share/poppler/cMap)")
    text += '#include "tavlo/parser/fonts/data/cid_to_unicode_data.h"\n\n'
    text += "#include <cstddef>\n\n"
    text += "namespace tavlo::parser::data {\n\nnamespace {\n\n"
    text += ("// count consecutive CIDs from cid, whose Unicode values follow in order.\n"
             "struct Block {\n  uint32_t cid;\n  uint32_t count;\n};\n\n")
    parts = []
    total = 0
    for collection, prefix in COLLECTIONS:
        rows = pairs(collection, prefix)
        bl = blocks(rows)
        ident = collection.upper()
        text += f"// {collection}: {len(rows)} pairs, CIDs {rows[0][0]} to {rows[-1][0]}.\n"
        text += f"constexpr std::array<Block, {len(bl)}> {ident}_BLOCKS = {{{{\n"
        text += common.wrap(f"{{{c}, {n}}}" for c, n in bl) + "\n}};\n"
        text += f"constexpr std::array<uint32_t, {len(rows)}> {ident}_UNICODE = {{\n"
        text += common.wrap(f"0x{uv:X}" for _, uv in rows) + "\n};\n\n"
        parts.append((collection, ident, len(rows), total))
        total += len(rows)
    text += f"constexpr size_t TOTAL = {total};\n\n"
    text += ("template <size_t B, size_t U>\n"
             "constexpr void expand(std::array<CidUnicode, TOTAL>& out, size_t at,\n"
             "                      const std::array<Block, B>& blocks,\n"
             "                      const std::array<uint32_t, U>& unicode) {\n"
             "  size_t k = 0;\n"
             "  for (const Block& b : blocks) {\n"
             "    for (uint32_t i = 0; i < b.count; ++i) {\n"
             "      out.at(at + k) = {b.cid + i, unicode.at(k)};\n"
             "      ++k;\n"
             "    }\n"
             "  }\n"
             "  if (k != U) throw \"block lengths do not add up to the run size\";\n"
             "}\n\n")
    text += "constexpr std::array<CidUnicode, TOTAL> build() {\n"
    text += "  std::array<CidUnicode, TOTAL> out{};\n"
    for collection, ident, n, at in parts:
        text += f"  expand(out, {at}, {ident}_BLOCKS, {ident}_UNICODE);\n"
    text += "  return out;\n}\n\n"
    text += "constexpr std::array<CidUnicode, TOTAL> PAIRS = build();\n\n"
    text += "}  // namespace\n\n"
    text += "constexpr std::array<CidRun, CID_COLLECTION_COUNT> CID_RUNS = {\n"
    for collection, ident, n, at in parts:
        text += (f"    CidRun{{{common.cpp_string(collection)}, "
                 f"std::span<const CidUnicode>(PAIRS.data() + {at}, {n})}},\n")
    text += "};\n\n"
    text += "std::span<const CidUnicode> cid_to_unicode_pairs() { return PAIRS; }\n\n"
    text += "}  // namespace tavlo::parser::data\n"
    common.write("cid_to_unicode_data.cpp", text)


if __name__ == "__main__":
    main()
