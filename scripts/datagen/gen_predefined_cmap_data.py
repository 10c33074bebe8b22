#!/usr/bin/python3
"""Writes predefined_cmap_data.cpp: the code-to-CID tables of five legacy CJK CMaps.

Source: the Adobe CMap resources KSC-EUC-H, KSCms-UHC-H, 90ms-RKSJ-H, GBK-EUC-H and ETen-B5-H as
poppler-data ships them. Every mapped code becomes one entry; the C++ source keeps the entries as
runs of consecutive codes with consecutive CIDs, expanded into the sorted table at compile time.
"""

import cmap_resources
import common

NAME = "gen_predefined_cmap_data.py"

# (identifier, ordering tag, collection folder, CMap name without -H)
TABLES = [("KSC_EUC", "KOREA1", "Korea1", "KSC-EUC"),
          ("KSCMS_UHC", "KOREA1", "Korea1", "KSCms-UHC"),
          ("RKSJ_90MS", "JAPAN1", "Japan1", "90ms-RKSJ"),
          ("GBK_EUC", "GB1", "GB1", "GBK-EUC"),
          ("ETEN_B5", "CNS1", "CNS1", "ETen-B5")]


def entries(collection, name):
    m = cmap_resources.code_to_cid(collection, name + "-H")
    rows = []
    for (length, code), cid in m.items():
        assert length in (1, 2) and cid > 0
        assert (length == 1) == (code < 256)
        rows.append((code, cid))
    rows.sort()
    return rows


def runs(rows):
    out = []
    for code, cid in rows:
        if out and out[-1][0] + out[-1][2] == code and out[-1][1] + out[-1][2] == cid:
            out[-1][2] += 1
        else:
            out.append([code, cid, 1])
    return out


def main():
    text = common.banner(NAME, "the Adobe CMap resources of poppler-data (/usr/share/poppler/cMap)")
    text += '#include "tavlo/parser/fonts/data/predefined_cmap_data.h"\n\n'
    text += "#include <cstddef>\n\n"
    text += "namespace tavlo::parser::data {\n\nnamespace {\n\n"
    text += ("// count consecutive codes from code map to consecutive CIDs from cid.\n"
             "struct Run {\n  uint16_t code;\n  uint16_t cid;\n  uint16_t count;\n};\n\n"
             "template <size_t N, size_t R>\n"
             "constexpr std::array<CodeCid, N> expand(const std::array<Run, R>& runs) {\n"
             "  std::array<CodeCid, N> out{};\n"
             "  size_t k = 0;\n"
             "  for (const Run& r : runs) {\n"
             "    for (uint16_t i = 0; i < r.count; ++i) {\n"
             "      out.at(k++) = {static_cast<uint16_t>(r.code + i), static_cast<uint16_t>(r.cid + i)};\n"
             "    }\n"
             "  }\n"
             "  if (k != N) throw \"run lengths do not add up to the table size\";\n"
             "  return out;\n"
             "}\n\n")
    refs = []
    for ident, ordering, collection, name in TABLES:
        rows = entries(collection, name)
        leads = sorted({code >> 8 for code, _ in rows if code >= 256})
        rr = runs(rows)
        text += f"// {name}-H: {len(rows)} codes, {len(leads)} lead bytes.\n"
        text += f"constexpr std::array<Run, {len(rr)}> {ident}_RUNS = {{{{\n"
        text += common.wrap(f"{{0x{c:X}, {d}, {n}}}" for c, d, n in rr) + "\n}};\n"
        text += (f"constexpr std::array<CodeCid, {len(rows)}> {ident}_ENTRIES =\n"
                 f"    expand<{len(rows)}>({ident}_RUNS);\n")
        text += f"constexpr std::array<uint8_t, {len(leads)}> {ident}_LEADS = {{\n"
        text += common.wrap(f"0x{b:02X}" for b in leads) + "\n};\n\n"
        refs.append(f"    PredefinedTable{{{common.cpp_string(ordering)}, {common.cpp_string(name)}, "
                    f"{ident}_ENTRIES, {ident}_LEADS}},")
    text += "}  // namespace\n\n"
    text += "constexpr std::array<PredefinedTable, PREDEFINED_TABLE_COUNT> PREDEFINED_TABLES = {\n"
    text += "\n".join(refs) + "\n};\n\n"
    for i, fn in enumerate(["ksc_euc", "kscms_uhc", "rksj_90ms", "gbk_euc", "eten_b5"]):
        text += f"const PredefinedTable& {fn}() {{ return PREDEFINED_TABLES[{i}]; }}\n"
    text += "\n}  // namespace tavlo::parser::data\n"
    common.write("predefined_cmap_data.cpp", text)


if __name__ == "__main__":
    main()
