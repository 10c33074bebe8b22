/*
 * Maps CIDs to characters and back from one set of static pairs, with the ordering string choosing
 * the collection. A CID is searched directly in the collection's run, so the run must be sorted by
 * CID. The other direction needs a second index sorted by character, which is derived from the
 * same run on first use and then reused. The dictionary readers at the end extract the registry
 * and ordering strings that the lookups take.
 */
#include "tavlo/parser/fonts/cmap_table.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "morvel_shared/first_use.h"
#include "morvel_shared/utf8.h"
#include "tavlo/bytes.h"
#include "tavlo/parser/fonts/data/cid_to_unicode_data.h"
#include "tavlo/parser/raw/document.h"

namespace tavlo::parser::cmap_table {

namespace {

struct UnicodeCid {
  uint32_t unicode;
  uint32_t cid;
};

std::string_view run_name(Collection c) {
  switch (c) {
    case Collection::Korea1:
      return "Korea1";
    case Collection::Japan1:
      return "Japan1";
    case Collection::CNS1:
      return "CNS1";
    case Collection::GB1:
      return "GB1";
  }
  return {};
}

// A collection with no matching entry in CID_RUNS gives an empty span, so lookups in it find
// nothing instead of failing.
std::span<const data::CidUnicode> run_of(Collection c) {
  for (const data::CidRun& run : data::CID_RUNS) {
    if (run.ordering == run_name(c)) return run.pairs;
  }
  return {};
}

// Surrogates (0xD800 to 0xDFFF) and values from 0x110000 up are not characters and have no valid
// UTF-8 form, so they must not reach the code that appends text.
bool is_scalar(uint32_t u) { return u < 0x110000 && (u < 0xD800 || u > 0xDFFF); }

std::vector<UnicodeCid> build_index(Collection c) {
  std::vector<UnicodeCid> index;
  for (const data::CidUnicode& p : run_of(c)) index.push_back({p.unicode, p.cid});
  std::sort(index.begin(), index.end(), [](const UnicodeCid& a, const UnicodeCid& b) {
    // The CID as second key decides which duplicate survives: with (0x4E00, 1200) and (0x4E00,
    // 700), 700 sorts first and is the one std::unique keeps.
    return a.unicode != b.unicode ? a.unicode < b.unicode : a.cid < b.cid;
  });
  // Of the CIDs sharing a character keep the smallest: the first after the sort.
  index.erase(
      std::unique(index.begin(), index.end(),
                  [](const UnicodeCid& a, const UnicodeCid& b) { return a.unicode == b.unicode; }),
      index.end());
  return index;
}

// One index per collection, each built on its first use only.
template <Collection C>
const std::vector<UnicodeCid>& index_of() {
  // Each instantiation of the template has its own static, which is what keeps the four indexes
  // apart.
  static constinit morvel_shared::FirstUse<const std::vector<UnicodeCid>> index;
  return *index.get([] { return std::make_unique<const std::vector<UnicodeCid>>(build_index(C)); });
}

// Turns the runtime value into a template argument. GB1 leaves the switch so that every path ends
// in a return.
const std::vector<UnicodeCid>& index_of(Collection c) {
  switch (c) {
    case Collection::Korea1:
      return index_of<Collection::Korea1>();
    case Collection::Japan1:
      return index_of<Collection::Japan1>();
    case Collection::CNS1:
      return index_of<Collection::CNS1>();
    case Collection::GB1:
      break;
  }
  return index_of<Collection::GB1>();
}

}  // namespace

std::optional<Collection> collection_of(std::string_view ordering) {
  if (ordering.starts_with("Korea1")) return Collection::Korea1;
  if (ordering.starts_with("Japan1")) return Collection::Japan1;
  if (ordering.starts_with("CNS1")) return Collection::CNS1;
  if (ordering.starts_with("GB1")) return Collection::GB1;
  return std::nullopt;
}

std::optional<char32_t> lookup_cid(std::string_view registry, std::string_view ordering,
                                   uint32_t cid) {
  if (registry != "Adobe") return std::nullopt;
  auto collection = collection_of(ordering);
  if (!collection) return std::nullopt;
  auto run = run_of(*collection);
  // Finds the first pair beyond the CID; the pair before it is the only candidate. With CIDs 5, 7,
  // 7, 9, a search for 7 stops at 9 and steps back to the second 7, so the last duplicate wins. A
  // search for 8 lands on the same pair and is rejected by the equality test below.
  auto it = std::upper_bound(run.begin(), run.end(), cid,
                             [](uint32_t v, const data::CidUnicode& p) { return v < p.cid; });
  // The run is empty or starts above the CID; stepping back from its beginning would be undefined.
  if (it == run.begin()) return std::nullopt;
  const data::CidUnicode& p = *std::prev(it);
  if (p.cid != cid || !is_scalar(p.unicode)) return std::nullopt;
  return static_cast<char32_t>(p.unicode);
}

std::optional<uint32_t> cid_of_char(std::string_view ordering, char32_t c) {
  auto collection = collection_of(ordering);
  if (!collection) return std::nullopt;
  const auto& index = index_of(*collection);
  auto it = std::lower_bound(index.begin(), index.end(), static_cast<uint32_t>(c),
                             [](const UnicodeCid& p, uint32_t v) { return p.unicode < v; });
  // The search stops at the first character not below c, which may be a larger one, so equality
  // has to be checked.
  if (it == index.end() || it->unicode != static_cast<uint32_t>(c)) return std::nullopt;
  return it->cid;
}

std::optional<std::string> decode_with_cid_system_info(std::string_view registry,
                                                       std::string_view ordering,
                                                       std::span<const uint8_t> bytes) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
  std::string text;
  bool found = false;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // High byte first: 0x03 0x4A gives 0x034A, CID 842.
    const uint32_t cid = (uint32_t{bytes[i]} << 8) | bytes[i + 1];
    if (auto c = lookup_cid(registry, ordering, cid)) {
      morvel_shared::utf8::append(text, *c);
      found = true;
    }
  }
  if (!found) return std::nullopt;
  return text;
}

std::optional<CidSystemInfo> cid_system_info_from_dict(const raw::PdfDict& info) {
  const raw::PdfObject* registry = info.get("Registry");
  const raw::PdfObject* ordering = info.get("Ordering");
  if (!registry || !ordering) return std::nullopt;
  const std::vector<uint8_t>* r = registry->as_string();
  const std::vector<uint8_t>* o = ordering->as_string();
  if (!r || !o) return std::nullopt;
  return CidSystemInfo{morvel_shared::utf8::lossy(as_chars(*r)),
                       morvel_shared::utf8::lossy(as_chars(*o))};
}

std::optional<CidSystemInfo> read_cid_system_info(const raw::RawDocument& document,
                                                  const raw::PdfDict& cid_font) {
  const raw::PdfObject* stored = cid_font.get("CIDSystemInfo");
  if (!stored) return std::nullopt;
  const raw::PdfObject& value = document.resolve(*stored);
  if (const raw::PdfDict* info = value.as_dict()) return cid_system_info_from_dict(*info);
  // A value that is still a reference after resolving is looked up once more by its id, and gives
  // none if no dictionary is found there.
  if (auto id = value.as_ref()) {
    auto info = document.get_dict(*id);
    if (!info) return std::nullopt;
    return cid_system_info_from_dict(**info);
  }
  return std::nullopt;
}

}  // namespace tavlo::parser::cmap_table
