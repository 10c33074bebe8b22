/*
 * Checks five predefined CMap tables, which turn character codes into CIDs. Each table is one list
 * sorted by code, holding one-byte codes below 256 and two-byte codes with the lead byte in the
 * high half. A separate list of lead bytes goes with it and must agree with the entries. The
 * helpers look up one code and expand ranges, and the tests check the shape first and then runs
 * and single rows.
 */
#include "tavlo/parser/fonts/data/predefined_cmap_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace tavlo::parser::data {
namespace {

// An unmapped code gives nullopt and not CID 0, so callers can tell the two apart.
std::optional<uint16_t> cid_of(const PredefinedTable& t, uint16_t code) {
  auto it = std::lower_bound(t.entries.begin(), t.entries.end(), code,
                             [](const CodeCid& e, uint16_t c) { return e.code < c; });
  if (it == t.entries.end() || it->code != code) return std::nullopt;
  return it->cid;
}

// What one table must look like: lead_bytes is the number of distinct lead bytes, lead_ranges
// spells them out inclusively, and single counts the one-byte codes.
struct Shape {
  const PredefinedTable& table;
  std::string_view ordering;
  std::string_view name;
  size_t entries;
  size_t lead_bytes;
  std::vector<std::pair<uint8_t, uint8_t>> lead_ranges;
  size_t single;
};

// The int counter lets a range that ends at 0xFF finish too.
std::vector<uint8_t> expand(const std::vector<std::pair<uint8_t, uint8_t>>& ranges) {
  std::vector<uint8_t> out;
  for (auto [lo, hi] : ranges) {
    for (int b = lo; b <= hi; ++b) out.push_back(static_cast<uint8_t>(b));
  }
  return out;
}

TEST(PredefinedCmapData, TableShapes) {
  // The numbers can be checked against each other. For KSC-EUC the ranges hold 12 + 25 + 52 = 89
  // lead bytes. 95 single codes are 0x20 to 0x7E, and 90ms-RKSJ adds the 64 from 0xA0 to 0xDF,
  // hence 159.
  const Shape shapes[] = {
      {ksc_euc(), "KOREA1", "KSC-EUC", 8318, 89, {{0xA1, 0xAC}, {0xB0, 0xC8}, {0xCA, 0xFD}}, 95},
      {kscms_uhc(), "KOREA1", "KSCms-UHC", 17140, 124, {{0x81, 0xC8}, {0xCA, 0xFD}}, 95},
      {rksj_90ms(),
       "JAPAN1",
       "90ms-RKSJ",
       7883,
       45,
       {{0x81, 0x84}, {0x87, 0x9F}, {0xE0, 0xEA}, {0xED, 0xEE}, {0xFA, 0xFC}},
       159},
      {gbk_euc(), "GB1", "GBK-EUC", 22118, 126, {{0x81, 0xFE}}, 95},
      {eten_b5(), "CNS1", "ETen-B5", 13961, 89, {{0xA1, 0xF9}}, 95},
  };
  ASSERT_EQ(PREDEFINED_TABLES.size(), 5u);
  for (const Shape& s : shapes) {
    const PredefinedTable& t = s.table;
    // Orderings are in capitals here, KOREA1, while the CID to Unicode runs spell it Korea1, so
    // the two strings do not compare equal.
    EXPECT_EQ(t.ordering, s.ordering);
    EXPECT_EQ(t.name, s.name);
    EXPECT_EQ(t.entries.size(), s.entries) << s.name;
    EXPECT_EQ(t.lead_bytes.size(), s.lead_bytes) << s.name;
    EXPECT_EQ(std::vector<uint8_t>(t.lead_bytes.begin(), t.lead_bytes.end()), expand(s.lead_ranges))
        << s.name;
    size_t single = 0;
    std::set<uint8_t> leads;
    for (size_t i = 0; i < t.entries.size(); ++i) {
      const CodeCid& e = t.entries[i];
      if (i > 0) {
        ASSERT_LT(t.entries[i - 1].code, e.code) << s.name;
      }
      // CID 0 is .notdef, which is expressed by leaving the code out.
      ASSERT_GE(e.cid, 1) << s.name;
      if (e.code < 256) {
        ++single;
      } else {
        // 0x8140 has the lead byte 0x81. The set is compared with the list by size below, which
        // catches a listed lead byte that no entry uses.
        leads.insert(static_cast<uint8_t>(e.code >> 8));
      }
    }
    EXPECT_EQ(single, s.single) << s.name;
    EXPECT_EQ(leads.size(), t.lead_bytes.size()) << s.name;
  }
}

TEST(PredefinedCmapData, SingleByteRuns) {
  struct Run {
    const PredefinedTable& table;
    uint16_t first_code;
    uint16_t last_code;
    uint16_t first_cid;
  };
  // Within a run the CID grows with the code: 'A' in KSCms-UHC is 1 + (0x41 - 0x20) = 34. Codes
  // that break the sequence need a run of their own. In 90ms-RKSJ 0x7E would be 325 by counting on
  // from 231, but it is 631.
  const Run runs[] = {
      {ksc_euc(), 0x20, 0x7E, 8094},  {kscms_uhc(), 0x20, 0x7E, 1},
      {rksj_90ms(), 0x20, 0x7D, 231}, {rksj_90ms(), 0x7E, 0x7E, 631},
      {rksj_90ms(), 0xA0, 0xDF, 326}, {gbk_euc(), 0x20, 0x20, 7716},
      {gbk_euc(), 0x21, 0x7E, 814},   {eten_b5(), 0x20, 0x7E, 13648},
  };
  for (const Run& r : runs) {
    for (uint16_t code = r.first_code; code <= r.last_code; ++code) {
      EXPECT_EQ(cid_of(r.table, code), r.first_cid + (code - r.first_code))
          << r.table.name << " " << std::hex << code;
    }
  }
}

TEST(PredefinedCmapData, TwoByteRows) {
  struct Case {
    const PredefinedTable& table;
    uint16_t code;
    std::optional<uint16_t> cid;
  };
  // KSC-EUC and KSCms-UHC agree on these two-byte codes although their one-byte codes lead to
  // different CIDs. Among the misses, 0x81 is a lead byte without its second byte.
  const Case cases[] = {
      {rksj_90ms(), 0x8140, 633},
      {rksj_90ms(), 0x889F, 1125},
      {gbk_euc(), 0xA1A1, 96},
      {gbk_euc(), 0xB0A1, 940},
      {ksc_euc(), 0xA1A1, 101},
      {ksc_euc(), 0xB0A1, 1086},
      {kscms_uhc(), 0xA1A1, 101},
      {kscms_uhc(), 0xB0A1, 1086},
      {eten_b5(), 0xA140, 99},
      {eten_b5(), 0xA440, 595},
      // Codes no table maps.
      {rksj_90ms(), 0x00, std::nullopt},
      {rksj_90ms(), 0x81, std::nullopt},
      {ksc_euc(), 0xA100, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cid_of(c.table, c.code), c.cid) << c.table.name << " " << std::hex << c.code;
  }
}

}  // namespace
}  // namespace tavlo::parser::data
