#include "morvel_shared/secrets.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "morvel_shared/utf8.h"

namespace morvel_shared::secrets {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Every occurrence of the key as it stands, from the left and not overlapping, found by
// Knuth-Morris-Pratt: one pass over the text after one over the key, whatever either repeats.
std::string mask_key(std::string_view text, std::string_view key) {
  if (key.empty()) return std::string(text);
  std::vector<size_t> fallback(key.size(), 0);
  for (size_t i = 1, k = 0; i < key.size(); ++i) {
    while (k > 0 && key[i] != key[k]) k = fallback[k - 1];
    if (key[i] == key[k]) ++k;
    fallback[i] = k;
  }
  std::string out;
  out.reserve(text.size());
  size_t shown = 0;  // the text before it is written or masked
  size_t matched = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    while (matched > 0 && text[i] != key[matched]) matched = fallback[matched - 1];
    if (text[i] == key[matched]) ++matched;
    if (matched == key.size()) {
      out.append(text.substr(shown, i + 1 - key.size() - shown));
      out += kMask;
      shown = i + 1;
      matched = 0;
    }
  }
  out.append(text.substr(shown));
  return out;
}

// How many encodings deep a secret is looked for below its raw form: a reply may quote a request
// that was itself quoted (JSON in a JSON string, JSON carried URL-encoded), and each level costs
// one more pass over the text.
constexpr int kEncodingLevels = 3;

// The bytes an escape starts with: a percent sign, a backslash and the "&" of a character
// reference.
bool starts_escape(unsigned char c) { return c == '%' || c == '\\' || c == '&'; }

// One byte of a text read through some levels of encoding, and the bytes of the text it was read
// from: every byte of a decoded character carries the span of the whole escape.
struct Unit {
  unsigned char byte = 0;
  size_t begin = 0;
  size_t end = 0;
};

class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}
  bool next(Unit& unit) {
    if (at_ >= text_.size()) return false;
    unit = {static_cast<unsigned char>(text_[at_]), at_, at_ + 1};
    ++at_;
    escape_read_ = escape_read_ || starts_escape(unit.byte);
    return true;
  }
  bool escape_read() const { return escape_read_; }

 private:
  std::string_view text_;
  size_t at_ = 0;
  bool escape_read_ = false;
};

int decimal_value(unsigned char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one level of escapes below what it reads: JSON string escapes ("\/", "\n", "\u002D", a
// surrogate pair), the escaped quotes of other languages' strings ("\'", "\`"),
// percent-encoding ("%2f") and numeric character references of HTML and XML ("&#x2F;", "&#47;",
// "&#X002f;"), in upper or lower hex, mixed in any way. What is not a complete escape is read as
// it stands. A "+" stays a "+": whether it stands for a space is left to whoever compares.
template <class In>
class Decoder {
 public:
  explicit Decoder(In in) : in_(std::move(in)) {}

  bool next(Unit& unit) {
    if (!decode(unit)) return false;
    escape_read_ = escape_read_ || starts_escape(unit.byte);
    return true;
  }

  // Whether what it read so far holds the start of an escape: without one, a level below it
  // reads the same.
  bool escape_read() const { return escape_read_; }

  // What it reads from, one level up.
  const In& inner() const { return in_; }

 private:
  // The most digits a character reference is read with, leading zeros included: more than any
  // writer pads to, and the window holds the reference whole. A longer one is read as it stands.
  static constexpr size_t kMostReferenceDigits = 16;
  // Holds the longest escape read at once: a character reference ("&#x", the digits and ";"),
  // longer than a surrogate pair ("\uD83D\uDE00", 12 units).
  static constexpr size_t kLongestEscape = kMostReferenceDigits + 4;
  static constexpr size_t kWindow = 32;
  static_assert(kWindow >= kLongestEscape && kLongestEscape >= 12);

  bool decode(Unit& unit) {
    if (pending_at_ < pending_size_) {
      unit = {pending_[pending_at_++], pending_begin_, pending_end_};
      return true;
    }
    fill(1);
    if (size_ == 0) return false;
    const unsigned char c = at(0).byte;
    if (!starts_escape(c)) return take(1, c, unit);
    fill(kLongestEscape);
    if (c == '&' && decode_reference(unit)) return true;
    if (c == '%' && size_ >= 3) {
      const int high = hex_value(at(1).byte);
      const int low = hex_value(at(2).byte);
      if (high >= 0 && low >= 0) return take(3, static_cast<unsigned char>(high * 16 + low), unit);
    }
    if (c == '\\' && size_ >= 2) {
      switch (at(1).byte) {
        case '"':
        case '\'':
        case '`':
        case '\\':
        case '/':
          return take(2, at(1).byte, unit);
        case 'b':
          return take(2, '\b', unit);
        case 'f':
          return take(2, '\f', unit);
        case 'n':
          return take(2, '\n', unit);
        case 'r':
          return take(2, '\r', unit);
        case 't':
          return take(2, '\t', unit);
        case 'u':
          if (decode_u(unit)) return true;
          break;
        default:
          break;
      }
    }
    return take(1, c, unit);
  }

  const Unit& at(size_t k) const { return window_[(head_ + k) % kWindow]; }

  // Reads ahead until the window holds `want` units or what it reads ends.
  void fill(size_t want) {
    while (size_ < want && !in_done_) {
      Unit unit;
      if (!in_.next(unit)) {
        in_done_ = true;
        break;
      }
      window_[(head_ + size_) % kWindow] = unit;
      ++size_;
    }
  }

  // The "\uXXXX" code unit at window position k, if one stands there.
  std::optional<char32_t> code_unit(size_t k) const {
    if (size_ < k + 6 || at(k).byte != '\\' || at(k + 1).byte != 'u') return std::nullopt;
    char32_t value = 0;
    for (size_t d = k + 2; d < k + 6; ++d) {
      const int digit = hex_value(at(d).byte);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  }

  bool decode_u(Unit& unit) {
    const std::optional<char32_t> first = code_unit(0);
    if (!first) return false;
    char32_t c = *first;
    size_t length = 6;
    if (c >= 0xD800 && c <= 0xDBFF) {
      const std::optional<char32_t> second = code_unit(6);
      if (!second || *second < 0xDC00 || *second > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (*second - 0xDC00);
      length = 12;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    return take_character(c, length, unit);
  }

  // The character reference at the window's start: "&#" and decimal digits, or "&#x" (or "&#X")
  // and hex digits, then ";", naming a Unicode scalar value.
  bool decode_reference(Unit& unit) {
    if (size_ < 4 || at(1).byte != '#') return false;
    size_t k = 2;
    const bool hex = at(k).byte == 'x' || at(k).byte == 'X';
    if (hex) ++k;
    const size_t first_digit = k;
    char32_t c = 0;
    for (; k < size_ && k - first_digit < kMostReferenceDigits; ++k) {
      const int digit = hex ? hex_value(at(k).byte) : decimal_value(at(k).byte);
      if (digit < 0) break;
      c = c * (hex ? 16 : 10) + static_cast<char32_t>(digit);
      if (c > 0x10FFFF) return false;
    }
    if (k == first_digit || k >= size_ || at(k).byte != ';') return false;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return take_character(c, k + 1, unit);
  }

  // Reads the character `c`, escaped by the first `length` units of the window, as its UTF-8
  // bytes, each carrying the span of the whole escape.
  bool take_character(char32_t c, size_t length, Unit& unit) {
    const std::string bytes = utf8::encode(c);
    std::copy(bytes.begin(), bytes.end(), pending_.begin());
    pending_size_ = bytes.size();
    pending_at_ = 1;
    pending_begin_ = at(0).begin;
    pending_end_ = at(length - 1).end;
    drop(length);
    unit = {pending_[0], pending_begin_, pending_end_};
    return true;
  }

  bool take(size_t length, unsigned char byte, Unit& unit) {
    unit = {byte, at(0).begin, at(length - 1).end};
    drop(length);
    return true;
  }

  void drop(size_t length) {
    head_ = (head_ + length) % kWindow;
    size_ -= length;
  }

  In in_;
  std::array<Unit, kWindow> window_{};
  size_t head_ = 0;
  size_t size_ = 0;
  bool in_done_ = false;
  std::array<unsigned char, 4> pending_{};  // a decoded character's UTF-8 bytes
  size_t pending_size_ = 0;
  size_t pending_at_ = 0;
  size_t pending_begin_ = 0;
  size_t pending_end_ = 0;
  bool escape_read_ = false;
};

// The text read `Levels` encodings deep.
template <int Levels>
auto read_decoded(std::string_view text) {
  if constexpr (Levels == 0) {
    return TextReader(text);
  } else {
    // Named in full: a Decoder made from a Decoder would deduce a copy of it.
    using Inner = decltype(read_decoded<Levels - 1>(text));
    return Decoder<Inner>(read_decoded<Levels - 1>(text));
  }
}

// Whether the reader `Depth` levels above the Decoder `reader` read the start of an escape.
template <int Depth, class Reader>
bool escape_read_above(const Reader& reader) {
  if constexpr (Depth == 0) {
    return reader.escape_read();
  } else {
    return escape_read_above<Depth - 1>(reader.inner());
  }
}

// Calls run(reader) with a reader of the text read `levels` encodings deep.
template <class Run>
void with_reader(std::string_view text, int levels, const Run& run) {
  static_assert(kEncodingLevels == 3);
  switch (levels) {
    case 0:
      run(read_decoded<0>(text));
      break;
    case 1:
      run(read_decoded<1>(text));
      break;
    case 2:
      run(read_decoded<2>(text));
      break;
    default:
      run(read_decoded<3>(text));
      break;
  }
}

// A part of the text to mask, in bytes of the text.
struct Span {
  size_t begin = 0;
  size_t end = 0;
};

// Adds to `spans`, kept in increasing order, every span that find(reader, on_span) reports (in
// increasing order). Returns whether a level below the reader's could read the text otherwise.
template <class Reader, class Find>
bool find_spans(Reader reader, const Find& find, std::vector<Span>& spans) {
  const size_t found_before = spans.size();
  find(reader, [&](size_t begin, size_t end) { spans.push_back({begin, end}); });
  // Each level's spans are in order already: merging keeps the whole linear where it has the
  // memory, and n log n where it has not.
  std::inplace_merge(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(found_before),
                     spans.end(), [](const Span& a, const Span& b) {
                       return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
                     });
  return reader.escape_read();
}

// The text with every span (in increasing order) replaced by kMask. A span that starts inside the
// one before it widens that one's mask.
std::string masked(std::string_view text, const std::vector<Span>& spans) {
  std::string out;
  out.reserve(text.size());
  size_t shown = 0;  // the text before it is written or masked
  for (const Span& span : spans) {
    if (span.begin < shown) {
      shown = std::max(shown, span.end);
      continue;
    }
    out.append(text.substr(shown, span.begin - shown));
    out += kMask;
    shown = span.end;
  }
  out.append(text.substr(shown));
  return out;
}

// A form-encoded space is a "+", so a key's space and "+" are taken as one.
unsigned char space_as_plus(unsigned char c) { return c == ' ' ? '+' : c; }

// Every occurrence of the key in what the reader reads, from the left and not overlapping (the
// Knuth-Morris-Pratt search: linear, and it reads each unit once).
class KeyFinder {
 public:
  explicit KeyFinder(std::string_view key) : key_(key.size()), fallback_(key.size(), 0) {
    for (size_t i = 0; i < key.size(); ++i)
      key_[i] = space_as_plus(static_cast<unsigned char>(key[i]));
    for (size_t i = 1, k = 0; i < key_.size(); ++i) {
      while (k > 0 && key_[i] != key_[k]) k = fallback_[k - 1];
      if (key_[i] == key_[k]) ++k;
      fallback_[i] = k;
    }
  }

  template <class Reader, class OnSpan>
  void operator()(Reader& reader, const OnSpan& on_span) const {
    const size_t m = key_.size();
    std::vector<size_t> begins(m);  // where each of the last m units began, in a ring
    size_t slot = 0;                // where the next unit's begin goes, and the oldest one is
    size_t matched = 0;
    Unit unit;
    while (reader.next(unit)) {
      const unsigned char c = space_as_plus(unit.byte);
      while (matched > 0 && key_[matched] != c) matched = fallback_[matched - 1];
      if (key_[matched] == c) ++matched;
      begins[slot] = unit.begin;
      slot = slot + 1 == m ? 0 : slot + 1;
      if (matched == m) {
        on_span(begins[slot], unit.end);
        matched = 0;
      }
    }
  }

 private:
  std::vector<unsigned char> key_;
  std::vector<size_t> fallback_;
};

// What ends a credential: white space and control characters, quotes, and the delimiters of
// headers, JSON, query strings and markup. A "/", "+", "=", "%" or "\" does not: they stand in
// keys, and in escapes that a deeper level reads.
bool ends_credential(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  constexpr std::string_view kDelimiters = "\"'`,;:&<>()[]{}";
  return kDelimiters.find(static_cast<char>(c)) != std::string_view::npos;
}

// What may stand between a credential's name and the credential: a header's or a query's
// separator, the quotes of a JSON or a printed map, the backquotes of code and Markdown, and a
// form-encoded space.
bool is_separator(unsigned char c) {
  return c == ' ' || c == '\t' || c == ':' || c == '=' || c == '"' || c == '\'' || c == '`' ||
         c == '+';
}

// The bytes of a name packed as the last ones read are (see CredentialFinder), and a mask of as
// many bytes.
struct PackedName {
  uint64_t bytes = 0;
  uint64_t mask = 0;
};

constexpr PackedName packed(std::string_view name) {
  PackedName p;
  for (const char c : name) {
    p.bytes = (p.bytes << 8) | static_cast<unsigned char>(c);
    p.mask = (p.mask << 8) | 0xFF;
  }
  return p;
}

bool is_quote(unsigned char c) { return c == '"' || c == '\'' || c == '`'; }

// A separator escaped in the text ("%22", "\u0022", "%5C%22" for a quote, "%20" for a space), as
// the deepest level reads it.
struct EscapedSeparator {
  size_t begin = 0;
  size_t end = 0;
  unsigned char byte = 0;
};

// Reads what `in` reads, and keeps every separator that it reads from an escape, in order.
template <class In>
class SeparatorRecorder {
 public:
  SeparatorRecorder(In& in, std::vector<EscapedSeparator>& found) : in_(in), found_(found) {}
  bool next(Unit& unit) {
    if (!in_.next(unit)) return false;
    if (unit.end - unit.begin > 1 && is_separator(unit.byte)) {
      found_.push_back({unit.begin, unit.end, unit.byte});
    }
    return true;
  }
  bool escape_read() const { return in_.escape_read(); }

 private:
  In& in_;
  std::vector<EscapedSeparator>& found_;
};

// The credential after every "Bearer" or "api-key" (in any case; also "api_key" and "apikey",
// as query strings name it) and one or more separators, up to the first character that ends it.
// A credential that ends with a name is masked, and so is the credential after it: a name after
// a name is a name too ("api-key: Bearer sk-1"). Such a credential ends at a separator too, which
// the credentials of other names may hold ("api-key=apikey=sk-1" and "Bearer=API-KEY+sk-1" are
// chains of names). A name followed by anything but a separator names nothing ("Bearers"). Each
// unit is looked at once.
//
// The name is read at the level searched, and so is the credential, but what stands around the
// credential is read at whichever level it is escaped: after a name, an escape that a deeper
// level reads as a separator is one, and an escaped quote ends a credential, however deep it is
// escaped, and so is a separator after a name that a credential ends with. So in
// api-key=%5C%22tok%5C%22 the credential is tok at every level, and in Bearer%20tok it is tok
// even where the name is read only as it stands. Other escapes stay part of the credential: what
// a deeper level reads as a bracket or a comma may be the credential's own bytes, and masking
// more is the safe side.
struct CredentialFinder {
  std::span<const EscapedSeparator> escaped;  // in order

  template <class Reader, class OnSpan>
  void operator()(Reader& reader, const OnSpan& on_span) const {
    constexpr PackedName kNames[] = {packed("bearer"), packed("api-key"), packed("api_key"),
                                     packed("apikey")};
    uint64_t last = 0;  // the last eight units read, lower-cased, the newest in the lowest byte
    enum class State { kText, kSeparators, kCredential };
    State state = State::kText;
    bool separated = false;
    bool name_read = false;  // whether the units read so far end with a name
    size_t begin = 0;
    size_t end = 0;
    size_t next_escaped = 0;  // the first escaped separator that does not start before the unit
    size_t taken_to = 0;      // the end of the escaped separator last read in place of units
    Unit unit;
    while (reader.next(unit)) {
      if (unit.begin < taken_to) continue;
      while (next_escaped < escaped.size() && escaped[next_escaped].begin < unit.begin) {
        ++next_escaped;
      }
      if (state != State::kText && next_escaped < escaped.size()) {
        const EscapedSeparator& e = escaped[next_escaped];
        if (e.begin == unit.begin && e.end > unit.end &&
            (state == State::kSeparators || is_quote(e.byte) || name_read)) {
          unit = {e.byte, e.begin, e.end};
          taken_to = e.end;
        }
      }
      const unsigned char c = unit.byte;
      const bool after_name = name_read;
      last = (last << 8) | static_cast<unsigned char>(lower(static_cast<char>(c)));
      name_read = std::any_of(std::begin(kNames), std::end(kNames), [&](const PackedName& name) {
        return (last & name.mask) == name.bytes;
      });
      if (state == State::kCredential) {
        if (!ends_credential(c) && !(after_name && is_separator(c))) {
          end = unit.end;
          continue;
        }
        on_span(begin, end);
        state = State::kText;
        if (after_name) {
          // No name holds a separator, so the name lies inside the credential.
          state = State::kSeparators;
          separated = is_separator(c);
          continue;
        }
      } else if (state == State::kSeparators) {
        if (is_separator(c)) {
          separated = true;
          continue;
        }
        if (separated && !ends_credential(c)) {
          state = State::kCredential;
          begin = unit.begin;
          end = unit.end;
          continue;
        }
        // No credential follows: the name stays, and the scan goes on.
        state = State::kText;
      }
      if (name_read) {
        state = State::kSeparators;
        separated = false;
      }
    }
    if (state == State::kCredential) on_span(begin, end);
  }
};

// The credentials of the text masked at every level of encoding, the text as it stands included:
// an escape may overlap a name ("%2Bearer" is "+earer" one level down), or decode its credential
// into what ends one ("api-key: %5Babc" reads "api-key: [abc"), so no one level sees every
// credential. All levels search the same text, and what any of them finds is masked.
std::string mask_credentials(std::string_view text) {
  std::vector<Span> spans;
  // Without a percent sign, a backslash or an ampersand, the text reads the same at every level.
  if (text.find_first_of("%\\&") == std::string_view::npos) {
    find_spans(TextReader(text), CredentialFinder{}, spans);
    return masked(text, spans);
  }
  // The deepest level first: it reads every escaped separator at its widest (a separator that one
  // level reads stays one at every level below it, where it may take in more of the text: the
  // "\"" read from "%5C%22" is one quote two levels down), and no level below it reads one wider
  // than its own unit.
  std::vector<EscapedSeparator> escaped;
  auto deepest = read_decoded<kEncodingLevels>(text);
  find_spans(SeparatorRecorder(deepest, escaped), CredentialFinder{}, spans);
  // A level that reads no escape reads as every level below it does, the deepest included.
  static_assert(kEncodingLevels == 3);
  const bool escape_read_at[kEncodingLevels] = {
      escape_read_above<3>(deepest), escape_read_above<2>(deepest), escape_read_above<1>(deepest)};
  const CredentialFinder find{escaped};
  for (int level = 0; level < kEncodingLevels && escape_read_at[level]; ++level) {
    with_reader(text, level, [&](auto reader) { find_spans(reader, find, spans); });
  }
  return masked(text, spans);
}

}  // namespace

std::string mask(std::string_view text, std::string_view key) {
  // The key takes at least as many bytes of a text as it has, at every level of encoding: a text
  // shorter than it is only searched for credentials, so that masking the many short texts of a
  // failure costs nothing for the length of the key.
  if (key.size() > text.size()) key = {};
  std::string out = mask_key(text, key);
  if (!key.empty()) {
    // Each level searches what the one above it left, the key masked as it stands first; the
    // text as it stands is searched again for a key whose spaces it holds as "+".
    const KeyFinder find(key);
    bool deeper = true;
    for (int level = 0; level <= kEncodingLevels && deeper; ++level) {
      std::vector<Span> spans;
      with_reader(out, level, [&](auto reader) { deeper = find_spans(reader, find, spans); });
      out = masked(out, spans);
    }
  }
  return mask_credentials(out);
}

size_t shown_prefix(std::string_view text, size_t max_bytes) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t next = i + utf8::sequence_at(text, i).length;
    if (next > max_bytes) break;
    i = next;
  }
  return i;
}

std::string cut_marker(std::string_view text, size_t shown) {
  if (shown >= text.size()) return {};
  return fmt::format("\xE2\x80\xA6 ({} more bytes)", text.size() - shown);
}

}  // namespace morvel_shared::secrets
