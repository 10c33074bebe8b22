// The five legacy CJK byte encodings that predefined CMap names select: every mapped code with
// its CID, expanded from the published CMap resources of these names (horizontal form).
// Generated data (predefined_cmap_data.cpp, by scripts/datagen/gen_predefined_cmap_data.py).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavlo::parser::data {

struct CodeCid {
  // Below 256: a single-byte code; otherwise a two-byte code, first byte high.
  uint16_t code;
  uint16_t cid;  // never 0
};

struct PredefinedTable {
  std::string_view ordering;            // "KOREA1", "JAPAN1", "GB1" or "CNS1"
  std::string_view name;                // the CMap name without "-H" / "-V"
  std::span<const CodeCid> entries;     // sorted by code, codes unique
  std::span<const uint8_t> lead_bytes;  // first bytes of the two-byte codes, ascending
};

// In this order: KSC-EUC, KSCms-UHC, 90ms-RKSJ, GBK-EUC, ETen-B5.
inline constexpr size_t PREDEFINED_TABLE_COUNT = 5;
extern const std::array<PredefinedTable, PREDEFINED_TABLE_COUNT> PREDEFINED_TABLES;

// Named references into PREDEFINED_TABLES.
const PredefinedTable& ksc_euc();
const PredefinedTable& kscms_uhc();
const PredefinedTable& rksj_90ms();
const PredefinedTable& gbk_euc();
const PredefinedTable& eten_b5();

}  // namespace tavlo::parser::data
