/*
 * Builds maps from character codes to UTF-8 text and uses them to decode shown bytes. One path
 * takes a font's /ToUnicode stream, parses its CMap text into a list of insertion steps and
 * applies them from last to first. The other finds the cmap table of an embedded TrueType program,
 * turns a format 4 or 12 subtable into runs of code to glyph, inverts them to glyph to text, and
 * rekeys the result by CID when a /CIDToGIDMap stream exists. Both resolve overlaps by painting on
 * an interval cover, where the first painter of a code wins. Nothing is kept between calls, and an
 * unusable input gives no map.
 */
#include "tavlo/parser/fonts/font.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "morvel_shared/log.h"
#include "morvel_shared/utf8.h"
#include "tavlo/bytes.h"
#include "tavlo/limits.h"
#include "tavlo/parser/fonts/interval_cover.h"
#include "tavlo/parser/raw/document.h"
#include "tavlo/parser/raw/stream.h"

namespace tavlo::parser::font {

namespace utf8 = morvel_shared::utf8;

namespace {

constexpr std::string_view kLogTarget = "tavlo::parser::font";

// Highest code a ToUnicodeMap can be asked for: decoding reads one or two bytes per code.
constexpr uint32_t kMaxLookupCode = 0xFFFF;

// Characters of a text decoded with replacement (ill-formed bytes count as one U+FFFD each).
std::vector<char32_t> chars_of(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t pos = 0; pos < text.size();) {
    const utf8::Chunk chunk = utf8::chunk_at(text, pos);
    out.push_back(chunk.character.value_or(U'\uFFFD'));
    pos += chunk.length;
  }
  return out;
}

// Counts characters the way chars_of splits them, without building the list.
size_t char_count(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) pos += utf8::chunk_at(text, pos).length;
  return count;
}

std::optional<uint32_t> hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// A group of characters as an unsigned number no greater than `max`, with one optional '+'.
std::optional<uint32_t> parse_hex_chars(std::span<const char32_t> chars, uint32_t max) {
  // The sign is dropped before the empty test, so a lone "+" is no number.
  if (!chars.empty() && chars.front() == '+') chars = chars.subspan(1);
  if (chars.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char32_t c : chars) {
    auto digit = hex_digit(c);
    if (!digit) return std::nullopt;
    value = value * 16 + *digit;
    // Checking after each digit keeps the value small enough that the next multiplication cannot
    // overflow, while leading zeros of any number are accepted.
    if (value > max) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// Private-use characters, noncharacters and U+FFFD carry no readable text. The final test catches
// the last two code points of each plane, such as U+1FFFE. Surrogates are not tested here;
// is_kept_character rejects them first.
bool is_removed_by_sanitize(char32_t c) {
  if (c >= 0xE000 && c <= 0xF8FF) return true;
  if (c >= 0xFDD0 && c <= 0xFDEF) return true;
  if (c >= 0xFFFD && c <= 0xFFFF) return true;
  if (c >= 0xF0000 && c <= 0xFFFFD) return true;
  if (c >= 0x100000 && c <= 0x10FFFD) return true;
  return (c & 0xFFFF) >= 0xFFFE;
}

// Smallest kept character >= v; none when there is none (nothing above U+EFFFD is kept).
std::optional<uint32_t> next_kept(uint64_t v) {
  // Each removed block is left in one jump instead of character by character, so a search that
  // starts at U+D800 goes straight to U+F900. The 64-bit parameter lets a caller pass any 32-bit
  // value without wrapping.
  while (v <= 0xEFFFD) {
    if (is_kept_character(static_cast<uint32_t>(v))) return static_cast<uint32_t>(v);
    if (v >= 0xD800 && v <= 0xF8FF) {
      v = 0xF900;
    } else if (v >= 0xFDD0 && v <= 0xFDEF) {
      v = 0xFDF0;
    } else if (v >= 0xFFFD && v <= 0xFFFF) {
      v = 0x10000;
    } else if ((v & 0xFFFF) >= 0xFFFE) {
      v = (v | 0xFFFF) + 1;
    } else {
      ++v;
    }
  }
  return std::nullopt;
}

// Last character of the run of kept characters that contains the kept character v.
uint32_t kept_run_end(uint32_t v) {
  // The bounds are the gaps that next_kept jumps over. Above U+FFFF a run ends just before the
  // plane's two noncharacters: 0x1F600 gives 0x1FFFD. The result means nothing for a character
  // that is not kept.
  if (v < 0xD800) return 0xD7FF;
  if (v < 0xFDD0) return 0xFDCF;
  if (v < 0xFFFD) return 0xFFFC;
  return (v | 0xFFFF) - 2;
}

// A bfrange with a numeric destination: code low + i takes the character destination + i
// (wrapping at 2^32) when that character is kept. Calls on_run(code_first, code_last,
// char_of_first) for each stretch of codes in [from, to] whose characters are all kept.
template <class OnRun>
void for_each_kept_run(uint32_t low, uint32_t destination, uint64_t from, uint64_t to,
                       OnRun&& on_run) {
  // Requires from >= low. With low 0x10, destination 0xD7FE and codes up to 0x13, the first run is
  // 0x10 to 0x11 (U+D7FE, U+D7FF). Code 0x12 would be U+D800, the next kept character is U+F900,
  // 0x2100 codes further on, and the walk ends.
  uint64_t code = from;
  while (code <= to) {
    uint32_t value = destination + static_cast<uint32_t>(code - low);
    auto kept = next_kept(value);
    // Without a kept character above `value`, the next one is U+0000 after the wrap.
    uint64_t start = kept ? code + (*kept - value) : code + ((uint64_t{1} << 32) - value);
    if (start > to) return;
    uint32_t start_value = kept ? *kept : 0;
    uint64_t end = std::min<uint64_t>(to, start + (kept_run_end(start_value) - start_value));
    on_run(start, end, start_value);
    // Codes are counted in 64 bits, so the loop also ends when `to` is 0xFFFFFFFF.
    code = end + 1;
  }
}

// The text is UTF-8 that has already passed sanitize_unicode, so it is not empty.
struct CharOp {
  uint32_t code;
  std::string text;
};
// Both ends are inclusive and low <= high. The range stays unexpanded, so one that spans billions
// of codes costs a single entry.
struct RangeOp {
  uint32_t low;
  uint32_t high;
  uint32_t destination;
};
// One insertion step of the map, in the order the text gives them.
struct MapOp {
  // Selects which of the two fields below holds the step; the other keeps its default value.
  bool is_range;
  CharOp single;
  RangeOp range;
};

size_t find_from(std::string_view text, std::string_view what, size_t from) {
  if (from > text.size()) return std::string_view::npos;
  return text.find(what, from);
}

// Checked byte access: the readers compare every offset with the length first, so a miss here is
// a broken invariant.
uint8_t byte_at(std::span<const uint8_t> b, size_t at) {
  if (at >= b.size()) throw std::out_of_range("font table read past its end");
  return b[at];
}
uint16_t be16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>((byte_at(b, at) << 8) | byte_at(b, at + 1));
}
uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{byte_at(b, at)} << 24) | (uint32_t{byte_at(b, at + 1)} << 16) |
         (uint32_t{byte_at(b, at + 2)} << 8) | uint32_t{byte_at(b, at + 3)};
}

// Joins runs where the next code continues the glyph sequence.
CodeToGlyph coalesce(CodeToGlyph runs) {
  // The callers append runs from the last segment or group down, so they arrive out of code order.
  // The cover has already made them disjoint, which makes the first code a sufficient sort key.
  std::sort(runs.begin(), runs.end(),
            [](const CodeRun& a, const CodeRun& b) { return a.first < b.first; });
  CodeToGlyph out;
  for (const CodeRun& r : runs) {
    if (!out.empty()) {
      CodeRun& back = out.back();
      // Codes 5 to 7 from glyph 10 and codes 8 to 9 from glyph 13 become 5 to 9 from glyph 10,
      // since 7 + 1 = 8 and 10 + 2 + 1 = 13. The sums are 64-bit so that glyph 0xFFFF is not taken
      // to continue at glyph 0.
      if (uint64_t{back.last} + 1 == r.first &&
          uint64_t{back.glyph} + (back.last - back.first) + 1 == r.glyph) {
        back.last = r.last;
        continue;
      }
    }
    out.push_back(r);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ToUnicode

std::string ToUnicodeMap::decode(std::span<const uint8_t> bytes) const {
  std::string out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    uint32_t code;
    // A length other than 2 reads one byte per code. With length 2, an odd byte left at the end is
    // looked up as a one-byte code.
    if (code_length == 2 && bytes.size() - pos >= 2) {
      code = (uint32_t{bytes[pos]} << 8) | bytes[pos + 1];
      pos += 2;
    } else {
      code = bytes[pos];
      pos += 1;
    }
    auto it = mappings.find(code);
    // A code without a mapping adds nothing to the text and does not stop the decoding.
    if (it != mappings.end()) out += it->second;
  }
  return out;
}

// Returns the trimmed text between the next '<' and the '>' after it, and the text behind that
// '>'. From "<0041> <0042>" it gives "0041" and " <0042>", so callers walk a block by feeding the
// second part back in. Both are views into the argument, which must outlive them.
std::optional<std::pair<std::string_view, std::string_view>> next_angle_token(
    std::string_view text) {
  size_t open = text.find('<');
  if (open == std::string_view::npos) return std::nullopt;
  size_t close = text.find('>', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::pair{utf8::trim(text.substr(open + 1, close - open - 1)), text.substr(close + 1)};
}

std::optional<uint32_t> parse_hex_u32(std::string_view token) {
  // Bytewise: a non-ASCII byte is never a digit, just as the character it belongs to is not.
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : token) {
    auto digit = hex_digit(static_cast<unsigned char>(c));
    if (!digit) return std::nullopt;
    value = value * 16 + *digit;
    // The limit applies to the value and not to the number of digits, so "0000000041" is still
    // 0x41. Testing inside the loop keeps the 64-bit value from overflowing on long tokens.
    if (value > 0xFFFFFFFF) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

bool is_kept_character(uint32_t c) {
  // Surrogates and values past U+10FFFF go first, because is_removed_by_sanitize lets surrogates
  // and some larger numbers through.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  return !is_removed_by_sanitize(c);
}

std::optional<std::string> sanitize_unicode(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const utf8::Chunk chunk = utf8::chunk_at(text, pos);
    // Ill-formed bytes become U+FFFD, which the next line removes, so they vanish from the result.
    const char32_t c = chunk.character.value_or(U'\uFFFD');
    if (!is_removed_by_sanitize(c)) utf8::append(out, c);
    pos += chunk.length;
  }
  // Text with nothing left counts as no text, so a destination made up of private-use characters
  // creates no mapping.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> hex_to_unicode(std::string_view token) {
  // Characters, not bytes, are grouped; plain ASCII tokens are their own characters.
  std::vector<char32_t> chars;
  if (std::all_of(token.begin(), token.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    chars.assign(token.begin(), token.end());
  } else {
    chars = chars_of(token);
  }
  // Two digits are one character up to U+00FF, so "E9" is U+00E9. Tokens of other lengths are read
  // as UTF-16 units of four digits.
  if (chars.size() == 2) {
    auto value = parse_hex_chars(chars, 0xFF);
    if (!value) return std::nullopt;
    return sanitize_unicode(utf8::encode(*value));
  }
  std::vector<uint16_t> units;
  // Characters after the last full group of four are ignored: "004100" gives "A". A token shorter
  // than four, other than two, yields no unit and ends as no text. One bad group rejects the whole
  // token, so a space inside it does too.
  for (size_t i = 0; i + 4 <= chars.size(); i += 4) {
    auto unit = parse_hex_chars(std::span(chars).subspan(i, 4), 0xFFFF);
    if (!unit) return std::nullopt;
    units.push_back(static_cast<uint16_t>(*unit));
  }
  std::string text;
  for (size_t i = 0; i < units.size(); ++i) {
    uint16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size()) return std::nullopt;
      uint16_t low = units[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An
      // unpaired half rejects the whole token instead of yielding a partial text.
      utf8::append(text, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      utf8::append(text, u);
    }
  }
  return sanitize_unicode(text);
}

std::optional<ToUnicodeMap> parse_to_unicode_cmap(std::string_view text) {
  constexpr auto npos = std::string_view::npos;

  // Code length from the first codespace range's first token.
  size_t code_length = 2;
  if (size_t s = text.find("begincodespacerange"); s != npos) {
    if (size_t e = text.find("endcodespacerange", s); e != npos) {
      std::string_view section = text.substr(s, e - s);
      if (size_t l = section.find('<'); l != npos) {
        if (size_t r = section.find('>', l + 1); r != npos) {
          size_t d = char_count(section.substr(l + 1, r - l - 1));
          // Two digits make a byte, so "<00>" gives 1 and "<0000>" gives 2. A single digit would
          // give 0 and is raised to 1. Without a complete codespace section the length stays 2.
          code_length = d / 2 == 0 ? 1 : d / 2;
        }
      }
    }
  }

  std::vector<MapOp> ops;
  bool any_mapping = false;
  bool any_wide_code = false;  // some mapped code is 0x100 or above
  auto note = [&](uint32_t code) {
    any_mapping = true;
    if (code >= 0x100) any_wide_code = true;
  };
  auto is_sign_only = [](std::string_view t) { return t.empty() || t == "+" || t == "-"; };

  // Single codes.
  for (size_t p = 0;;) {
    size_t begin = find_from(text, "beginbfchar", p);
    if (begin == npos) break;
    // 11 is the length of "beginbfchar".
    size_t body = begin + 11;
    size_t end = find_from(text, "endbfchar", body);
    // A block without its end keyword is dropped and ends the scan; entries of earlier blocks
    // stay.
    if (end == npos) break;
    p = end;
    std::string_view block = text.substr(body, end - body);
    while (true) {
      auto source = next_angle_token(block);
      if (!source) break;
      auto destination = next_angle_token(source->second);
      if (!destination) break;
      // Both tokens are consumed before either is checked, so a bad pair is skipped as a pair and
      // the following ones stay aligned.
      block = destination->second;
      if (is_sign_only(source->first)) continue;
      auto code = parse_hex_u32(source->first);
      if (!code) continue;
      auto mapped = hex_to_unicode(destination->first);
      if (!mapped) continue;
      note(*code);
      ops.push_back(MapOp{false, CharOp{*code, std::move(*mapped)}, {}});
    }
  }

  // Ranges.
  for (size_t p = 0;;) {
    // This pass runs after all single codes are queued, wherever the blocks stand in the text.
    // Since later steps win, a range beats a bfchar entry for a code to which it gives a kept
    // character.
    size_t begin = find_from(text, "beginbfrange", p);
    if (begin == npos) break;
    size_t body = begin + 12;
    size_t end = find_from(text, "endbfrange", body);
    if (end == npos) break;
    p = end;
    std::string_view block = text.substr(body, end - body);
    while (true) {
      auto low_token = next_angle_token(block);
      if (!low_token) break;
      // An unreadable low end drops just this token and the next one is tried as a low end,
      // whereas an unreadable high end drops both.
      block = low_token->second;
      if (is_sign_only(low_token->first)) continue;
      auto low = parse_hex_u32(low_token->first);
      if (!low) continue;
      auto high_token = next_angle_token(block);
      if (!high_token) break;
      block = high_token->second;
      auto high = parse_hex_u32(high_token->first);
      if (!high) continue;
      std::string_view rest = utf8::trim_start(block);
      // In the list form, token i belongs to code low + i. With <10> <12> [<0041> <> <0043>], code
      // 0x10 gets "A", 0x11 gets nothing and 0x12 gets "C".
      if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']', 1);
        if (close == npos) break;
        std::string_view list = rest.substr(1, close - 1);
        block = rest.substr(close + 1);
        // The block already continues behind the ']', so the destinations of a reversed range are
        // not mistaken for the next entry's codes.
        if (*low > *high) continue;
        uint64_t span = uint64_t{*high} - *low;
        uint64_t i = 0;
        while (i <= span) {
          auto token = next_angle_token(list);
          if (!token) break;
          list = token->second;
          if (auto mapped = hex_to_unicode(token->first)) {
            uint32_t code = *low + static_cast<uint32_t>(i);
            note(code);
            ops.push_back(MapOp{false, CharOp{code, std::move(*mapped)}, {}});
          }
          // Counts tokens without usable text too, otherwise the later destinations would slip to
          // lower codes. Tokens beyond the range's last code are ignored.
          ++i;
        }
        continue;
      }
      auto destination_token = next_angle_token(block);
      if (!destination_token) break;
      block = destination_token->second;
      // Read as a number rather than as UTF-16 text, because the characters of the following codes
      // are computed by adding to it.
      auto destination = parse_hex_u32(destination_token->first);
      if (!destination || *low > *high) continue;
      // Which codes receive a character decides the final code length and whether there is a
      // map at all, also for codes too wide to be stored.
      for_each_kept_run(*low, *destination, *low, *high,
                        [&](uint64_t first, uint64_t last, uint32_t) {
                          // The two ends are enough: if some code of the run is 0x100 or above,
                          // the last one is.
                          note(static_cast<uint32_t>(first));
                          note(static_cast<uint32_t>(last));
                        });
      ops.push_back(MapOp{true, {}, RangeOp{*low, *high, *destination}});
    }
  }

  if (!any_mapping) return std::nullopt;

  // Later insertions replace earlier ones: apply from the last, each code taken once.
  ToUnicodeMap map;
  interval_cover::Cover cover;
  // For 5 to "A" followed by 5 to "B", "B" is painted first and "A" then finds code 5 covered.
  for (auto op = ops.rbegin(); op != ops.rend(); ++op) {
    if (!op->is_range) {
      uint32_t code = op->single.code;
      if (code > kMaxLookupCode) continue;
      cover.paint(code, code, [&](uint64_t, uint64_t) { map.mappings[code] = op->single.text; });
      continue;
    }
    const RangeOp& r = op->range;
    if (r.low > kMaxLookupCode) continue;
    // Clamping bounds the work: a range over all 32-bit codes visits at most 65536 of them here.
    uint32_t to = std::min(r.high, kMaxLookupCode);
    // Codes whose character is not kept are left unpainted, so an earlier step can still supply
    // their text.
    for_each_kept_run(r.low, r.destination, r.low, to,
                      [&](uint64_t first, uint64_t last, uint32_t first_char) {
                        cover.paint(first, last, [&](uint64_t a, uint64_t b) {
                          // The cover may hand back just part of the run, so the character is
                          // counted from the run's first code and not from `a`. If 0x10 starts at
                          // "A" and the free part begins at 0x12, that code gets "C".
                          for (uint64_t c = a; c <= b; ++c) {
                            map.mappings[static_cast<uint32_t>(c)] =
                                utf8::encode(first_char + static_cast<uint32_t>(c - first));
                          }
                        });
                      });
  }

  map.code_length = code_length;
  // When the codespace says two bytes but no mapped code needs more than one, the codes are read
  // bytewise: with only 0x41 and 0x42 mapped, the bytes 41 42 are two codes and not 0x4142.
  if (code_length == 2 && !any_wide_code) map.code_length = 1;
  return map;
}

std::optional<ToUnicodeMap> parse_to_unicode_stream_data(std::span<const uint8_t> data) {
  // Replacing ill-formed bytes leaves the ASCII keywords and hex tokens intact. The temporary
  // string may go away afterwards, since the map owns its texts.
  return parse_to_unicode_cmap(utf8::lossy(as_chars(data)));
}

// ---------------------------------------------------------------------------------------------
// Reading from the document

namespace {

// An entry resolved; when resolving leaves a reference (its target missing, or too many hops),
// the target is looked up once more directly and resolved again.
const raw::PdfStream* resolve_stream(const raw::RawDocument& document,
                                     const raw::PdfObject& stored) {
  // The result is borrowed and not copied, so it must not be used beyond the document's lifetime.
  const raw::PdfObject* value = &document.resolve(stored);
  if (auto id = value->as_ref()) {
    const raw::PdfObject* direct = document.get(*id);
    if (!direct) return nullptr;
    value = &document.resolve(*direct);
  }
  return value->as_stream();
}

// Decoded stream data, or the stored bytes when the filters fail.
std::vector<uint8_t> data_or_stored(const raw::PdfStream& stream) {
  auto decoded = raw::stream::decompress(stream);
  if (decoded) return std::move(*decoded);
  return stream.data;
}

}  // namespace

std::optional<ToUnicodeMap> read_to_unicode(const raw::RawDocument& document,
                                            const raw::PdfDict& font) {
  const raw::PdfObject* stored = font.get("ToUnicode");
  if (!stored) return std::nullopt;
  const raw::PdfStream* stream = resolve_stream(document, *stored);
  // An entry that resolves to something other than a stream, such as a name, gives no map.
  if (!stream) return std::nullopt;
  return parse_to_unicode_stream_data(data_or_stored(*stream));
}

std::optional<std::vector<uint8_t>> read_truetype_program(const raw::RawDocument& document,
                                                          const raw::PdfDict& cid_font) {
  const raw::PdfObject* stored_descriptor = cid_font.get("FontDescriptor");
  if (!stored_descriptor) return std::nullopt;
  // The descriptor takes the plain resolve, while the font program below goes through
  // resolve_stream with its second lookup.
  const raw::PdfDict* descriptor = document.resolve(*stored_descriptor).dict_of();
  if (!descriptor) return std::nullopt;
  const raw::PdfObject* stored_program = descriptor->get("FontFile2");
  if (!stored_program) return std::nullopt;
  const raw::PdfStream* program = resolve_stream(document, *stored_program);
  if (!program) return std::nullopt;
  return data_or_stored(*program);
}

std::optional<ToUnicodeMap> read_truetype_map(const raw::RawDocument& document,
                                              const raw::PdfDict& cid_font) {
  auto program = read_truetype_program(document, cid_font);
  if (!program) return std::nullopt;
  // The map made here is keyed by glyph id; the steps below decide whether those ids can serve as
  // the shown codes.
  auto by_glyph = parse_truetype_cmap_table(*program);
  if (!by_glyph) return std::nullopt;
  // A CIDFontType2 with a /CIDToGIDMap stream shows CIDs, not glyph ids: look the glyph of each
  // CID up before its text. Identity (or no map, or a table that cannot be decoded) keeps
  // glyph ids as codes.
  const raw::PdfObject* subtype = cid_font.get("Subtype");
  const auto* subtype_name = subtype ? document.resolve(*subtype).as_name() : nullptr;
  const raw::PdfObject* stored_map = cid_font.get("CIDToGIDMap");
  if (!subtype_name || *subtype_name != "CIDFontType2" || !stored_map) return by_glyph;
  const raw::PdfStream* map_stream = document.resolve(*stored_map).as_stream();
  if (!map_stream) return by_glyph;
  // Unlike data_or_stored, there is no fallback to the stored bytes: undecoded data would be read
  // as glyph numbers and give wrong text.
  auto table = raw::stream::decompress(*map_stream);
  if (!table) return by_glyph;
  return rekey_by_cid_to_gid_map(*by_glyph, *table);
}

// ---------------------------------------------------------------------------------------------
// TrueType cmap

std::optional<CodeToGlyph> parse_cmap_format4(std::span<const uint8_t> subtable) {
  const size_t n = subtable.size();
  if (n < 14) return std::nullopt;
  // x is the size in bytes of each of the four segment arrays: end codes at 14, start codes at 16
  // + x after two bytes of padding, deltas at 16 + 2x and range offsets at 16 + 3x. The length
  // check below therefore covers the array reads in this function; with x = 8 they end at byte 48.
  const size_t x = be16(subtable, 6);
  if (n < 16 + 4 * x) return std::nullopt;
  const size_t seg_count = x / 2;

  // A start code of 0xFFFF ends the table.
  size_t used = 0;
  while (used < seg_count && be16(subtable, 16 + x + 2 * used) != 0xFFFF) ++used;

  // Later segments replace earlier ones for shared codes: paint from the last segment down.
  CodeToGlyph runs;
  interval_cover::Cover cover;
  // One budget shared by all segments, since many of them can point at the same long stretch of
  // glyph entries. When it runs out, the runs found so far are still returned.
  size_t reads_left = limits::kMaxCmapGlyphArrayReads;
  for (size_t f = used; f-- > 0;) {
    const uint32_t end = be16(subtable, 14 + 2 * f);
    const uint32_t start = be16(subtable, 16 + x + 2 * f);
    // A reversed segment is skipped; the unsigned difference end - start below would otherwise
    // wrap.
    if (end < start) continue;
    const uint16_t delta = be16(subtable, 16 + 2 * x + 2 * f);
    const uint16_t range_offset = be16(subtable, 16 + 3 * x + 2 * f);
    if (range_offset == 0) {
      // Glyph (c + delta) mod 65536; the one code that lands on glyph 0 stays unmapped.
      const uint32_t zero_code = (0x10000u - delta) & 0xFFFF;
      auto add = [&](uint32_t a, uint32_t b) {
        if (a > b) return;
        cover.paint(a, b, [&](uint64_t p, uint64_t q) {
          runs.push_back(CodeRun{static_cast<uint32_t>(p), static_cast<uint32_t>(q),
                                 static_cast<uint16_t>((p + delta) & 0xFFFF)});
        });
      };
      // Splitting around zero_code also keeps the glyphs inside a run from wrapping. For codes
      // 0x10 to 0x20 with delta 0xFFE8, zero_code is 0x18, giving 0x10 to 0x17 from glyph 0xFFF8
      // and 0x19 to 0x20 from glyph 1.
      if (zero_code >= start && zero_code <= end) {
        // The test matters when zero_code is 0, where zero_code - 1 would wrap to the largest
        // 32-bit value.
        if (zero_code > start) add(start, zero_code - 1);
        add(zero_code + 1, end);
      } else {
        add(start, end);
      }
      continue;
    }
    // The offset counts from the segment's own entry in the range offset array. With x = 8,
    // segment 1 has its entry at byte 42, so an offset of 6 leads to byte 48, right behind the
    // arrays.
    const size_t base = 16 + 3 * x + 2 * f + range_offset;
    for (uint32_t j = 0; j <= end - start; ++j) {
      const size_t at = base + 2 * size_t{j};
      if (at + 2 > n) break;  // every later entry lies further out
      if (reads_left == 0) break;
      --reads_left;
      uint16_t g = be16(subtable, at);
      // A stored 0 means no glyph and must be tested before the delta is added, which would turn
      // it into a real glyph number. Codes skipped here stay unpainted, so an earlier segment can
      // still map them.
      if (g == 0) continue;
      g = static_cast<uint16_t>((g + delta) & 0xFFFF);
      if (g == 0) continue;
      const uint32_t code = start + j;
      // Single-code runs are fine here because coalesce joins neighbours.
      cover.paint(code, code, [&](uint64_t, uint64_t) { runs.push_back(CodeRun{code, code, g}); });
    }
    if (reads_left == 0) break;
  }
  return coalesce(std::move(runs));
}

std::optional<CodeToGlyph> parse_cmap_format12(std::span<const uint8_t> subtable) {
  const size_t n = subtable.size();
  if (n < 16) return std::nullopt;
  const uint64_t declared = be32(subtable, 12);
  // Groups are 12 bytes behind a 16-byte header. Limiting the declared count to what fits keeps
  // the reads below inside the subtable.
  const uint64_t groups = std::min<uint64_t>(declared, (n - 16) / 12);

  CodeToGlyph runs;
  interval_cover::Cover cover;
  // Goes from the last group down, so for a code in several groups the later one wins, as in
  // format 4.
  for (uint64_t i = groups; i-- > 0;) {
    const size_t at = 16 + 12 * static_cast<size_t>(i);
    const uint32_t start = be32(subtable, at);
    const uint32_t end = be32(subtable, at + 4);
    const uint32_t start_glyph = be32(subtable, at + 8);
    if (end < start || end - start > 65536) continue;
    // Code start + k gets glyph start_glyph + k (wrapping); only glyphs 1..0xFFFF count. Those
    // k form one arc of the circle of 2^32 values; intersect it with 0..end-start.
    const uint64_t k_max = end - start;
    // This is the k that reaches glyph 1. For start_glyph 0 it is 1, which skips glyph 0. For
    // start_glyph 5 it is 2^32 - 4, beyond k_max, and the wrapped part of the arc, 0 to 0xFFFA,
    // supplies glyphs 5 to 0xFFFF.
    const uint64_t arc_first = static_cast<uint32_t>(1u - start_glyph);
    const uint64_t arc_last = arc_first + 0xFFFE;  // may pass 2^32: the arc wraps
    auto add = [&](uint64_t k_first, uint64_t k_last) {
      k_last = std::min(k_last, k_max);
      if (k_first > k_last) return;
      uint64_t first = uint64_t{start} + k_first;
      // Codes past U+10FFFF are cut off, and a group that lies wholly above it adds nothing. The
      // 64-bit sum keeps a high start from wrapping to low codes.
      uint64_t last = std::min<uint64_t>(uint64_t{start} + k_last, 0x10FFFF);
      if (first > last) return;
      const uint32_t glyph_first = start_glyph + static_cast<uint32_t>(k_first);
      cover.paint(first, last, [&](uint64_t p, uint64_t q) {
        runs.push_back(CodeRun{static_cast<uint32_t>(p), static_cast<uint32_t>(q),
                               static_cast<uint16_t>(glyph_first + (p - first))});
      });
    };
    add(arc_first, arc_last);
    if (arc_last >= (uint64_t{1} << 32)) add(0, arc_last - (uint64_t{1} << 32));
  }
  return coalesce(std::move(runs));
}

std::optional<ToUnicodeMap> parse_truetype_cmap_table(std::span<const uint8_t> program) {
  const uint64_t n = program.size();
  if (n < 12) return std::nullopt;
  // The table count is limited to the 16-byte records that fit behind the 12-byte header, which is
  // what allows the unchecked tag reads in the loop.
  const uint64_t tables = std::min<uint64_t>(be16(program, 4), (n - 12) / 16);
  std::optional<size_t> record;
  for (uint64_t i = 0; i < tables; ++i) {
    const size_t at = 12 + 16 * static_cast<size_t>(i);
    if (program[at] == 'c' && program[at + 1] == 'm' && program[at + 2] == 'a' &&
        program[at + 3] == 'p') {
      record = at;
      break;
    }
  }
  if (!record) return std::nullopt;
  const uint64_t o = be32(program, *record + 8);
  const uint64_t length = be32(program, *record + 12);
  if (o == 0 || o + 4 > n || length < 4) return std::nullopt;

  const uint64_t declared = be16(program, o + 2);
  if (declared == 0) return std::nullopt;
  const uint64_t examined = std::min<uint64_t>(declared, (length - 4) / 8);
  // Prefers the Windows full-Unicode subtable, then the Windows BMP one, then the Unicode
  // platform. Other pairs score 0 and are not used. The strict comparison keeps the first of
  // equally scored records.
  int best_score = 0;
  uint64_t best_offset = 0;
  for (uint64_t i = 0; i < examined; ++i) {
    const uint64_t at = o + 4 + 8 * i;
    if (at + 8 > n) break;
    const uint16_t platform = be16(program, at);
    const uint16_t encoding = be16(program, at + 2);
    int score = 0;
    if (platform == 3 && encoding == 10) {
      score = 4;
    } else if (platform == 3 && encoding == 1) {
      score = 3;
    } else if (platform == 0 && (encoding == 3 || encoding == 4)) {
      score = 2;
    } else if (platform == 0) {
      score = 1;
    }
    if (score > best_score) {
      best_score = score;
      best_offset = be32(program, at + 4);
    }
  }
  if (best_score == 0) return std::nullopt;
  if (best_offset + 2 > length) return std::nullopt;
  // Subtable offsets count from the start of the cmap table, not of the program.
  const uint64_t sub_start = o + best_offset;
  if (sub_start >= n || n - sub_start < 2) return std::nullopt;
  // The span runs to the end of the program rather than to the table's declared length, so the
  // format parsers check their reads against the program's end.
  auto subtable = program.subspan(static_cast<size_t>(sub_start));

  const uint16_t format = be16(subtable, 0);
  std::optional<CodeToGlyph> runs;
  if (format == 4) {
    runs = parse_cmap_format4(subtable);
  } else if (format == 12) {
    runs = parse_cmap_format12(subtable);
  } else {
    TAVLO_LOG_DEBUG(kLogTarget, "Unsupported cmap subtable format {}", format);
    return std::nullopt;
  }
  if (!runs) return std::nullopt;

  // Every glyph gets the lowest kept code point that reaches it.
  ToUnicodeMap map;
  std::vector<bool> has_text(0x10000, false);
  // The first code to reach a glyph is the lowest one because coalesce returns the runs sorted and
  // disjoint; a change to that order would change which character a glyph gets.
  for (const CodeRun& run : *runs) {
    for (uint64_t c = run.first; c <= run.last; ++c) {
      const uint32_t glyph = run.glyph + static_cast<uint32_t>(c - run.first);
      if (glyph == 0 || glyph > 0xFFFF || has_text[glyph]) continue;
      // Tested before the glyph is marked, so a private-use code such as U+E001 does not claim a
      // glyph that U+F900 also reaches.
      if (!is_kept_character(static_cast<uint32_t>(c))) continue;
      has_text[glyph] = true;
      map.mappings[glyph] = utf8::encode(static_cast<char32_t>(c));
    }
  }
  if (map.mappings.empty()) return std::nullopt;
  TAVLO_LOG_DEBUG(kLogTarget, "Parsed embedded TrueType cmap: {} GID\u2192Unicode mappings",
                  map.mappings.size());
  // The keys are glyph ids up to 0xFFFF, which shown text carries as two bytes.
  map.code_length = 2;
  return map;
}

std::optional<ToUnicodeMap> rekey_by_cid_to_gid_map(const ToUnicodeMap& by_glyph,
                                                    std::span<const uint8_t> cid_to_gid) {
  ToUnicodeMap out;
  out.code_length = 2;
  // The table holds one big-endian glyph id per CID, so the bytes 00 00 00 05 give CID 1 the text
  // of glyph 5. An odd last byte is ignored, and CIDs stop at 0xFFFF, the highest two-byte code.
  const size_t cids = std::min<size_t>(cid_to_gid.size() / 2, 0x10000);
  for (size_t cid = 0; cid < cids; ++cid) {
    const uint16_t glyph = be16(cid_to_gid, 2 * cid);
    if (glyph == 0) continue;
    auto it = by_glyph.mappings.find(glyph);
    if (it != by_glyph.mappings.end()) out.mappings[static_cast<uint32_t>(cid)] = it->second;
  }
  if (out.mappings.empty()) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Shown bytes without font information

std::string decode_text_simple(std::span<const uint8_t> bytes) {
  std::string out;
  // The encodings are tried in order: UTF-16BE after the mark FE FF, then valid UTF-8, then one
  // character per byte. Once the mark is seen, the other two are not tried.
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    const auto units = bytes.subspan(2);
    for (size_t i = 0; i + 1 < units.size(); i += 2) {
      const char32_t unit = char32_t{units[i]} << 8 | units[i + 1];
      // A broken surrogate pair discards the whole text, including what was decoded before it. A
      // single byte left over at the end is merely ignored.
      if (unit >= 0xDC00 && unit <= 0xDFFF) return {};
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (i + 3 >= units.size()) return {};
        const char32_t low = char32_t{units[i + 2]} << 8 | units[i + 3];
        if (low < 0xDC00 || low > 0xDFFF) return {};
        utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        // Together with the loop's own step this passes the four bytes of the pair.
        i += 2;
        continue;
      }
      utf8::append(out, unit);
    }
    return out;
  }
  if (utf8::is_valid(as_chars(bytes))) return std::string(as_chars(bytes));
  // Bytes from 0x80 up take two bytes in UTF-8, as 0xE9 becomes C3 A9, so twice the input length
  // is the upper bound.
  out.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) utf8::append(out, b);
  return out;
}

}  // namespace tavlo::parser::font
