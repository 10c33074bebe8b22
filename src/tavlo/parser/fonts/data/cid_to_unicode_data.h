// CID-to-Unicode pairs of the Adobe character collections GB1, CNS1, Japan1 and Korea1.
// Generated data (cid_to_unicode_data.cpp, by scripts/datagen/gen_cid_to_unicode_data.py); how
// the pairs were derived and where they differ from Adobe's own tables is in README here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavlo::parser::data {

struct CidUnicode {
  uint32_t cid;      // never 0
  uint32_t unicode;  // a Unicode scalar value
};

// One run per collection, in the order GB1, CNS1, Japan1, Korea1. Within a run the pairs are
// sorted by CID and each CID occurs once.
struct CidRun {
  std::string_view ordering;  // "GB1", "CNS1", "Japan1", "Korea1"
  std::span<const CidUnicode> pairs;
};

inline constexpr size_t CID_COLLECTION_COUNT = 4;
extern const std::array<CidRun, CID_COLLECTION_COUNT> CID_RUNS;

// All four runs back to back, in the order of CID_RUNS.
std::span<const CidUnicode> cid_to_unicode_pairs();

}  // namespace tavlo::parser::data
