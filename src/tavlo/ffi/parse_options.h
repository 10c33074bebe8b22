// The parse options JSON of tavlo_parse_*_with_options and the page selection JSON it shares with
// the render options: the JSON form as read, and its conversion into ParseOptions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morvel_shared/expected.h"
#include "morvel_shared/ffi.h"
#include "tavlo/ffi/json_reader.h"
#include "tavlo/parser/pipeline/options.h"
#include "tavlo/render/options.h"

namespace tavlo::ffi {

// "all", {"range": {"from": F, "to": T}} (or {"range": [F, T]}), {"pages": [N, ...]}.
struct FfiPageSelection {
  struct All {
    bool operator==(const All&) const = default;
  };
  struct Range {
    uint32_t from = 0;
    uint32_t to = 0;
    bool operator==(const Range&) const = default;
  };
  struct Pages {
    std::vector<uint32_t> pages;
    bool operator==(const Pages&) const = default;
  };
  std::variant<All, Range, Pages> value;

  // The selection as read: a backward range or pages a document lacks are judged where it is used.
  render::options::PageSelection into_page_selection() &&;
  bool operator==(const FfiPageSelection&) const = default;
};

// Reads a page selection, or nullopt for JSON null.
ReadResult<std::optional<FfiPageSelection>> read_page_selection(JsonReader& reader,
                                                                Disclosure disclosure);

enum class FfiErrorMode : uint8_t { Strict, Lenient };
enum class FfiImageScope : uint8_t { All, LowConfidencePagesOnly };

// The twelve keys in declared order (the order of the array form); absent and null alike are
// nullopt.
struct FfiParseOptions {
  std::optional<FfiErrorMode> error_mode;
  std::optional<bool> extract_text;
  std::optional<bool> extract_resources;
  std::optional<uint32_t> min_image_dimension;
  std::optional<bool> parallel;
  std::optional<FfiPageSelection> pages;
  std::optional<std::string> password;
  std::optional<bool> suppress_low_confidence_ocr;
  std::optional<std::string> ai_base_url;
  std::optional<std::string> ai_api_key;
  std::optional<std::string> ai_model;
  std::optional<FfiImageScope> ai_image_scope;
  bool operator==(const FfiParseOptions&) const = default;
};

// Reads the whole text as FfiParseOptions; a failure is the reader's message with its position.
ReadResult<FfiParseOptions> read_parse_options(std::string_view text);

// ParseOptions from its JSON form: the defaults with every given value copied over, then the AI
// settings, which need all three of ai_base_url, ai_api_key and ai_model or none.
morvel_shared::Expected<parser::options::ParseOptions, std::string> try_from(
    FfiParseOptions options);

// Why the endpoint URL or the API key of AI settings cannot be used, naming the option field it
// was given in; none when both can. A NUL would cut the URL short where libcurl reads it, sending
// every request elsewhere than written, and no control character belongs in a URL or in the header
// that carries the key; the key's length is bounded (limits.h).
std::optional<std::string> ai_endpoint_fault(std::string_view url_field, std::string_view url,
                                             std::string_view key_field, std::string_view key);

// The options of a parse export: NULL gives the defaults; otherwise the text is read as UTF-8,
// then as FfiParseOptions, then converted. Every failure is kind 100 (reading and conversion
// failures as "invalid options_json: {}").
morvel_shared::ffi::FfiResult<parser::options::ParseOptions> parse_options_from_json(
    const char* options_json);

}  // namespace tavlo::ffi
