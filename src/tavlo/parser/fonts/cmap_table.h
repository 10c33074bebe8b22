// CID <-> Unicode for the four Adobe CJK character collections (GB1, CNS1, Japan1, Korea1), and
// the reading of a font's CIDSystemInfo entries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::raw {
class RawDocument;
}

namespace tavlo::parser::cmap_table {

enum class Collection { Korea1, Japan1, CNS1, GB1 };

// The collection an Ordering names: by its beginning (Korea1, Japan1, CNS1, GB1, case-sensitive;
// longer orderings such as "Japan1-6" are accepted). None for any other ordering.
std::optional<Collection> collection_of(std::string_view ordering);

// The character of a CID; the registry must be exactly "Adobe".
std::optional<char32_t> lookup_cid(std::string_view registry, std::string_view ordering,
                                   uint32_t cid);

// The smallest CID of a character in the ordering's collection (registry not consulted).
std::optional<uint32_t> cid_of_char(std::string_view ordering, char32_t c);

// Text of a string of two-byte big-endian CIDs; CIDs without a character are skipped. None for an
// odd or too short string, or when no CID gave a character.
std::optional<std::string> decode_with_cid_system_info(std::string_view registry,
                                                       std::string_view ordering,
                                                       std::span<const uint8_t> bytes);

struct CidSystemInfo {
  std::string registry;
  std::string ordering;
  bool operator==(const CidSystemInfo&) const = default;
};

// Registry and Ordering of a CIDSystemInfo dictionary: both must be strings written directly
// (a reference or a name does not count); their bytes are read as UTF-8 with replacement.
std::optional<CidSystemInfo> cid_system_info_from_dict(const raw::PdfDict& info);

// Registry and Ordering of a descendant CIDFont's /CIDSystemInfo (uncached).
std::optional<CidSystemInfo> read_cid_system_info(const raw::RawDocument& document,
                                                  const raw::PdfDict& cid_font);

}  // namespace tavlo::parser::cmap_table
