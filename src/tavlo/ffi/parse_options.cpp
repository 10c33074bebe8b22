/*
 * Turns the options JSON of a parse export into ParseOptions in two stages. The text is first read
 * into a struct of optionals, which keeps a key left out distinct from one given, and that struct
 * is then laid over the defaults. Syntax, types and number ranges are settled while reading; rules
 * that span several keys, such as the complete set of AI settings, wait for the conversion.
 * Failures travel upward as values, and the outermost function makes them invalid-argument errors.
 */
#include "tavlo/ffi/parse_options.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "tavlo/limits.h"

namespace tavlo::ffi {

namespace {

using morvel_shared::ai::config::AiConfig;
using parser::options::ParseOptions;

// The position of a name is the index read_page_selection branches on: 0 is all, 1 is range, and
// what remains is pages.
constexpr std::string_view kPageSelectionVariants[] = {"all", "range", "pages"};
constexpr std::string_view kRangeFields[] = {"from", "to"};
constexpr std::string_view kErrorModes[] = {"strict", "lenient"};
constexpr std::string_view kImageScopes[] = {"all", "low_confidence_pages_only"};
// A key's position here is the field number that read_parse_options switches on, so a key inserted
// or moved needs the case labels renumbered to match.
constexpr std::string_view kParseFields[] = {
    "error_mode",  "extract_text", "extract_resources", "min_image_dimension",
    "parallel",    "pages",        "password",          "suppress_low_confidence_ocr",
    "ai_base_url", "ai_api_key",   "ai_model",          "ai_image_scope",
};
constexpr uint64_t kU32Max = UINT32_MAX;

// Both bounds are held as optionals so that a missing one can be told from a given 0: {"range":
// {"from": 3}} fails with "missing field `to`". Whether from exceeds to is not looked at here.
ReadResult<FfiPageSelection::Range> read_range(JsonReader& reader, Disclosure disclosure) {
  std::optional<uint32_t> from;
  std::optional<uint32_t> to;
  const JsonReader::StructShape shape{"struct variant FfiPageSelection::Range", kRangeFields,
                                      /*skip_unknown_fields=*/true, /*short_array_ok=*/false};
  auto read = reader.read_struct(shape, disclosure, [&](size_t field, Disclosure d) {
    auto value = reader.unsigned_value(kU32Max, "u32", d);
    if (!value) return ReadResult<void>(std::move(value).error());
    (field == 0 ? from : to) = static_cast<uint32_t>(*value);
    return ReadResult<void>();
  });
  if (!read) return std::move(read).error();
  if (!from) return reader.error("missing field `from`");
  if (!to) return reader.error("missing field `to`");
  return FfiPageSelection::Range{*from, *to};
}

// Collects the numbers in the order written, repeats and 0 included; an empty array gives an empty
// list. What is not an array is refused up front, with the end of the text reported as such and
// not as a wrong type.
ReadResult<std::vector<uint32_t>> read_page_list(JsonReader& reader, Disclosure disclosure) {
  if (reader.peek() != '[') {
    if (reader.peek() < 0) return reader.error("EOF while parsing a value");
    return reader.invalid_type(disclosure, "a sequence");
  }
  if (auto entered = reader.enter(); !entered) return std::move(entered).error();
  std::vector<uint32_t> pages;
  // The reader is told whether this is the first element, since a comma must come before each
  // later one but not before the first.
  for (bool first = true;; first = false) {
    auto more = reader.next_element(first);
    if (!more) return std::move(more).error();
    if (!*more) return pages;
    auto page = reader.unsigned_value(kU32Max, "u32", disclosure);
    if (!page) return std::move(page).error();
    pages.push_back(static_cast<uint32_t>(*page));
  }
}

// C0 controls, DEL, and C1 controls in their UTF-8 form (the text is valid UTF-8).
bool holds_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for values below 0x20,
    // so the comparison is made unsigned.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0085 is C2 85 and is caught, while U+00A9 is C2 A9 and passes. In valid UTF-8 the byte
    // after C2 is at least 0x80, so testing the upper bound is enough.
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Checks the URL, then the key's length, then the key's characters, and returns the first fault.
// The messages name the field but never quote its value, so a key does not end up in an error
// text. Empty strings pass.
std::optional<std::string> ai_endpoint_fault(std::string_view url_field, std::string_view url,
                                             std::string_view key_field, std::string_view key) {
  if (holds_control_character(url)) {
    return fmt::format("{} must not contain control characters", url_field);
  }
  if (key.size() > limits::kMaxAiApiKeyBytes) {
    return fmt::format("{} must be at most {} bytes long", key_field, limits::kMaxAiApiKeyBytes);
  }
  if (holds_control_character(key)) {
    return fmt::format("{} must not contain control characters", key_field);
  }
  return std::nullopt;
}

// Callable on an rvalue, because the page list is moved out and not copied.
render::options::PageSelection FfiPageSelection::into_page_selection() && {
  using render::options::PageSelection;
  if (const auto* range = std::get_if<Range>(&value)) {
    return PageSelection::range(range->from, range->to);
  }
  if (auto* list = std::get_if<Pages>(&value)) return PageSelection::pages(std::move(list->pages));
  return PageSelection::all();
}

// Two forms are accepted for all: the bare string "all" and the object {"all": null}. The other
// two variants carry a payload and need the object form.
ReadResult<std::optional<FfiPageSelection>> read_page_selection(JsonReader& reader,
                                                                Disclosure disclosure) {
  auto tag = reader.optional_variant_tag(kPageSelectionVariants, disclosure);
  if (!tag) return std::move(tag).error();
  if (!*tag) return std::optional<FfiPageSelection>();
  const auto [index, bare] = **tag;
  FfiPageSelection selection;
  if (index == 0) {
    // A bare name has opened no object, so it returns here and skips the end_variant_object call
    // that the object forms go through below.
    if (bare) return std::optional<FfiPageSelection>(FfiPageSelection{FfiPageSelection::All{}});
    if (reader.peek() != 'n') {
      if (reader.peek() < 0) return reader.error("EOF while parsing a value");
      return reader.invalid_type(disclosure, "unit");
    }
    if (auto null = reader.parse_literal("null"); !null) return std::move(null).error();
    selection.value = FfiPageSelection::All{};
  } else if (index == 1) {
    // The string "range" alone carries no bounds, so it is refused and no defaults are made up for
    // it.
    if (bare) return reader.error("invalid type: unit variant, expected struct variant");
    auto range = read_range(reader, disclosure);
    if (!range) return std::move(range).error();
    selection.value = *range;
  } else {
    if (bare) return reader.error("invalid type: unit variant, expected newtype variant");
    auto pages = read_page_list(reader, disclosure);
    if (!pages) return std::move(pages).error();
    selection.value = FfiPageSelection::Pages{std::move(*pages)};
  }
  // The payload has been consumed but the object around it is still open; it must be closed before
  // the caller reads on.
  if (auto closed = reader.end_variant_object(); !closed) return std::move(closed).error();
  return std::optional<FfiPageSelection>(std::move(selection));
}

ReadResult<FfiParseOptions> read_parse_options(std::string_view text) {
  JsonReader reader(text);
  FfiParseOptions o;
  const JsonReader::StructShape shape{"struct FfiParseOptions", kParseFields};
  auto read = reader.read_struct(shape, Disclosure::Full, [&](size_t field, Disclosure d) {
    const auto u32 = [&] { return reader.optional_unsigned(kU32Max, "u32", d); };
    // The case numbers are positions in kParseFields, with default standing for the last one,
    // ai_image_scope.
    switch (field) {
      case 0:
        return read_unit_enum(reader, kErrorModes, d, o.error_mode);
      case 1:
        return read_into(reader.optional_bool(d), o.extract_text);
      case 2:
        return read_into(reader.optional_bool(d), o.extract_resources);
      case 3: {
        auto value = u32();
        if (!value) return ReadResult<void>(std::move(value).error());
        // The value is wrapped twice: the outer layer is a read failure, the inner one a JSON
        // null, which leaves the field unset.
        if (*value) o.min_image_dimension = static_cast<uint32_t>(**value);
        return ReadResult<void>();
      }
      case 4:
        return read_into(reader.optional_bool(d), o.parallel);
      case 5:
        return read_into(read_page_selection(reader, d), o.pages);
      case 6:
        // Read with Disclosure::Nothing whatever d says, as is the API key below, because the
        // reader's message becomes part of the error text the host receives.
        return read_into(reader.optional_string(Disclosure::Nothing), o.password);
      case 7:
        return read_into(reader.optional_bool(d), o.suppress_low_confidence_ocr);
      case 8:
        return read_into(reader.optional_string(d), o.ai_base_url);
      case 9:
        return read_into(reader.optional_string(Disclosure::Nothing), o.ai_api_key);
      case 10:
        return read_into(reader.optional_string(d), o.ai_model);
      default:
        return read_unit_enum(reader, kImageScopes, d, o.ai_image_scope);
    }
  });
  if (!read) return std::move(read).error();
  // The options may be complete while text still follows them, so the end of the input is checked
  // before they are accepted.
  if (auto end = reader.end(); !end) return std::move(end).error();
  return o;
}

// A key that was not given leaves the default of ParseOptions untouched, so the defaults are
// stated in one place. The options are taken by value so that strings and page lists can be moved
// out.
morvel_shared::Expected<ParseOptions, std::string> try_from(FfiParseOptions options) {
  ParseOptions out;
  if (options.error_mode) out.lenient = *options.error_mode == FfiErrorMode::Lenient;
  if (options.extract_text) out.extract_text = *options.extract_text;
  if (options.extract_resources) out.extract_resources = *options.extract_resources;
  if (options.min_image_dimension) out.min_image_dimension = *options.min_image_dimension;
  if (options.parallel) out.parallel = *options.parallel;
  if (options.pages) out.pages = std::move(*options.pages).into_page_selection();
  if (options.password) out.password = std::move(options.password);
  if (options.suppress_low_confidence_ocr) {
    out.suppress_low_confidence_ocr = *options.suppress_low_confidence_ocr;
  }

  // Presence is what counts here, not content: an empty string is a given value, a null is not.
  const bool has_url = options.ai_base_url.has_value();
  const bool has_key = options.ai_api_key.has_value();
  const bool has_model = options.ai_model.has_value();
  if (has_url && has_key && has_model) {
    if (auto fault = ai_endpoint_fault("ai_base_url", *options.ai_base_url, "ai_api_key",
                                       *options.ai_api_key)) {
      return std::move(*fault);
    }
    AiConfig ai;
    ai.base_url = std::move(*options.ai_base_url);
    ai.api_key = std::move(*options.ai_api_key);
    ai.model = std::move(*options.ai_model);
    // The timeout and the number of attempts are fixed, as no JSON key sets them.
    ai.timeout = std::chrono::seconds(120);
    ai.max_attempts = 3;
    // An unset scope compares unequal to the enumerator, so leaving it out means the same as
    // "all".
    ai.low_confidence_pages_only = options.ai_image_scope == FfiImageScope::LowConfidencePagesOnly;
    out.ai = std::move(ai);
  } else if (!has_url && !has_key && !has_model) {
    // A scope without an AI configuration would have nothing to act on, so it is reported and not
    // silently dropped.
    if (options.ai_image_scope) {
      return std::string("ai_image_scope requires ai_base_url, ai_api_key and ai_model");
    }
  } else {
    // Lists what is absent, in a fixed order: with ai_model alone the message ends in
    // "ai_base_url, ai_api_key".
    std::string missing;
    const auto note = [&](bool present, std::string_view key) {
      if (present) return;
      if (!missing.empty()) missing += ", ";
      missing += key;
    };
    note(has_url, "ai_base_url");
    note(has_key, "ai_api_key");
    note(has_model, "ai_model");
    return "incomplete AI configuration \u2014 also required: " + missing;
  }
  return out;
}

// Text that is not UTF-8 returns the error of c_str_utf8 as it is, without the "invalid
// options_json: " prefix that the reading and conversion failures get.
morvel_shared::ffi::FfiResult<ParseOptions> parse_options_from_json(const char* options_json) {
  namespace shared = morvel_shared::ffi;
  if (options_json == nullptr) return ParseOptions{};
  auto text = shared::c_str_utf8(options_json);
  if (!text) return std::move(text).error();
  auto read = read_parse_options(*text);
  if (!read) return shared::invalid_argument("invalid options_json: " + read.error().message);
  auto options = try_from(std::move(*read));
  if (!options) return shared::invalid_argument("invalid options_json: " + options.error());
  return std::move(*options);
}

}  // namespace tavlo::ffi
