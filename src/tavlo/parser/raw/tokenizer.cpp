#include "tavlo/parser/raw/tokenizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"

namespace tavlo::parser::raw::tokenizer {
namespace {

constexpr std::string_view kEndstream = "endstream";

bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }

int hex_value(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

bool starts_with(Bytes data, size_t offset, std::string_view word) {
  if (offset > data.size() || data.size() - offset < word.size()) return false;
  return std::memcmp(data.data() + offset, word.data(), word.size()) == 0;
}

// A keyword ends properly at the end of the data or before white space or a delimiter.
bool ends_properly(Bytes data, size_t offset) {
  return offset >= data.size() || is_whitespace(data[offset]) || is_delimiter(data[offset]);
}

Error parse_error(std::string text) { return Error::parse(std::move(text)); }

// Where an object is read. Only an object read as the whole of a call, or as the body of an
// indirect-object wrapper, may itself be a wrapper "N G obj": inside an array or a dictionary
// "1 0 obj" is three tokens, not an object. Only the body of a wrapper may have its closing
// "endobj" glued to it.
enum class Place { Whole, Body, Element };

class Reader {
 public:
  explicit Reader(Bytes data) : data_(data) {}

  Result<Parsed> object(size_t p0, size_t depth, Place place) {
    size_t p = skip_whitespace(data_, p0);
    if (p >= data_.size()) return parse_error("Unexpected end of data");
    if (depth >= limits::kMaxObjectNesting) {
      return parse_error(fmt::format("Objects nested deeper than {} levels at offset {}",
                                     limits::kMaxObjectNesting, p));
    }
    const uint8_t b = data_[p];
    switch (b) {
      case '(':
        return literal_string(p);
      case '/':
        return parse_name(data_, p);
      case '<':
        if (p + 1 < data_.size() && data_[p + 1] == '<') return dict(p, depth);
        return hex_string(p);
      case '[':
        return array(p, depth);
      case 't':
        return keyword(p, "true", PdfObject(true));
      case 'f':
        return keyword(p, "false", PdfObject(false));
      case 'n':
        return keyword(p, "null", PdfObject());
      case '{':
      case '}':
        // Braces delimit only PostScript code, never a PDF value: a stray one is a token of its
        // own that reads as no value.
        return malformed(p, p + 1,
                         fmt::format("Unexpected byte '{}' at offset {}", static_cast<char>(b), p));
      default:
        break;
    }
    if (is_digit(b) || b == '+' || b == '-' || b == '.') return number(p, depth, place);
    std::string message =
        fmt::format("Unexpected byte '{}' at offset {}", morvel_shared::utf8::encode(b), p);
    if (is_delimiter(b)) return parse_error(std::move(message));
    return malformed(p, run_end(p), std::move(message));
  }

  // An array element or a dictionary value. A token that reads as no value costs only itself:
  // it stands as null in its place, so that the elements after it keep their positions and the
  // container, with the page or font it describes, survives one bad number or misspelt word.
  // Anything that breaks the structure (an unterminated string, a stray delimiter, too deep a
  // nesting) still fails the container, since where it ends is then unknown.
  Result<Parsed> element(size_t p0, size_t depth) {
    const size_t p = skip_whitespace(data_, p0);
    malformed_.reset();
    auto parsed = object(p, depth, Place::Element);
    if (!parsed && malformed_ && malformed_->start == p) {
      return Parsed{PdfObject(), malformed_->end};
    }
    return parsed;
  }

  Result<Parsed> dict(size_t p, size_t depth) {
    // Entries gather on the shared stack above those of enclosing dictionaries, then move into
    // one vector of exactly their number.
    const size_t mark = entry_stack_.size();
    if (entry_stack_.capacity() == 0) entry_stack_.reserve(kStackStart);
    size_t pos = p + 2;
    for (;;) {
      pos = skip_whitespace(data_, pos);
      if (pos >= data_.size()) {
        return parse_error(fmt::format("Unterminated dictionary at offset {}", p));
      }
      if (data_[pos] == '>' && pos + 1 < data_.size() && data_[pos + 1] == '>') break;
      if (data_[pos] != '/') {
        // A stray token where a key belongs (a value written twice, a word, "1 0 obj" left in
        // the middle of an entry) costs only itself: the entries go on from the next name. Its
        // extent is that of a value, so a string or an array in the way is passed whole; what
        // has no extent (a stray delimiter, an unterminated value) still fails the dictionary.
        auto stray = element(pos, depth + 1);
        if (!stray) {
          return parse_error(fmt::format("Expected name key in dictionary at offset {}", pos));
        }
        pos = stray->next;
        continue;
      }
      Parsed key = parse_name(data_, pos);
      const size_t at = skip_whitespace(data_, key.next);
      if (at + 1 < data_.size() && data_[at] == '>' && data_[at + 1] == '>') {
        // A last key left without its value (often after a stray token took its place) has no
        // value, not the dictionary's end as one.
        entry_stack_.emplace_back(std::move(std::get<PdfName>(key.object.value()).bytes),
                                  PdfObject());
        pos = at;
        continue;
      }
      if (at < data_.size() && data_[at] == ']') {
        // A stray ']' where the value belongs closes nothing in a dictionary: the key has no
        // value and the entries go on after it.
        entry_stack_.emplace_back(std::move(std::get<PdfName>(key.object.value()).bytes),
                                  PdfObject());
        pos = at + 1;
        continue;
      }
      TAVLO_TRY_ASSIGN(Parsed value, element(key.next, depth + 1));
      entry_stack_.emplace_back(std::move(std::get<PdfName>(key.object.value()).bytes),
                                std::move(value.object));
      pos = value.next;
    }
    PdfDict dict;
    dict.entries = PdfDictMap::from_file_order(std::span(entry_stack_).subspan(mark));
    entry_stack_.resize(mark);
    const size_t after = pos + 2;
    const size_t q = skip_whitespace(data_, after);
    if (!starts_with(data_, q, "stream")) return Parsed{PdfObject(std::move(dict)), after};

    size_t s = q + 6;
    if (s < data_.size() && data_[s] == '\r') ++s;
    if (s < data_.size() && data_[s] == '\n') ++s;

    PdfStream stream;
    if (auto len = usable_length(dict, s)) {
      stream.data.assign(data_.begin() + static_cast<ptrdiff_t>(s),
                         data_.begin() + static_cast<ptrdiff_t>(s + *len));
      stream.dict = std::move(dict);
      const size_t end = skip_whitespace(data_, s + *len) + kEndstream.size();
      return Parsed{PdfObject(std::move(stream)), end};
    }
    TAVLO_TRY_ASSIGN(StreamBody body, find_endstream(data_, s));
    stream.data = std::move(body.data);
    stream.dict = std::move(dict);
    return Parsed{PdfObject(std::move(stream)), body.next};
  }

 private:
  // /Length counts only when it is a direct, non-negative integer that lands on "endstream".
  std::optional<size_t> usable_length(const PdfDict& dict, size_t s) const {
    const PdfObject* length = dict.get("Length");
    if (length == nullptr) return std::nullopt;
    auto value = length->as_int();
    if (!value || *value < 0) return std::nullopt;
    const auto len = static_cast<uint64_t>(*value);
    if (s > data_.size() || len > data_.size() - s) return std::nullopt;
    const size_t end = skip_whitespace(data_, s + len);
    if (!starts_with(data_, end, kEndstream)) return std::nullopt;
    return static_cast<size_t>(len);
  }

  Result<Parsed> literal_string(size_t p) {
    std::vector<uint8_t> out;
    size_t depth = 1;
    size_t i = p + 1;
    const size_t n = data_.size();
    while (i < n) {
      const uint8_t b = data_[i];
      if (b == '(') {
        ++depth;
        out.push_back(b);
        ++i;
      } else if (b == ')') {
        --depth;
        ++i;
        if (depth == 0) return Parsed{PdfObject(PdfString{std::move(out)}), i};
        out.push_back(b);
      } else if (b == '\\') {
        if (i + 1 >= n) break;
        i = decode_string_escape(data_, i + 1, out);
      } else {
        out.push_back(b);
        ++i;
      }
    }
    return parse_error(fmt::format("Unterminated literal string at offset {}", p));
  }

  Result<Parsed> hex_string(size_t p) {
    const size_t n = data_.size();
    if (p + 1 >= n) return parse_error(fmt::format("Unterminated hex string at offset {}", p));
    std::vector<uint8_t> digits;
    size_t i = p + 1;
    for (; i < n && data_[i] != '>'; ++i) {
      if (!is_whitespace(data_[i])) digits.push_back(data_[i]);
    }
    if (i >= n) return parse_error(fmt::format("Unterminated hex string at offset {}", p));
    if (digits.size() % 2 == 1) digits.push_back('0');
    std::vector<uint8_t> out;
    out.reserve(digits.size() / 2);
    for (size_t k = 0; k < digits.size(); k += 2) {
      const int hi = hex_value(digits[k]);
      if (hi < 0) return bad_hex_digit(digits[k], p, i + 1);
      const int lo = hex_value(digits[k + 1]);
      if (lo < 0) return bad_hex_digit(digits[k + 1], p, i + 1);
      out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return Parsed{PdfObject(PdfString{std::move(out)}), i + 1};
  }

  // The '>' still closes the string, so only the string is lost.
  Error bad_hex_digit(uint8_t b, size_t p, size_t end) {
    return malformed(
        p, end,
        fmt::format("Invalid hex digit '{}' at offset {}", morvel_shared::utf8::encode(b), p));
  }

  Result<Parsed> array(size_t p, size_t depth) {
    // Like dictionary entries, items gather on a shared stack so that each array is allocated
    // once at its size.
    const size_t mark = item_stack_.size();
    if (item_stack_.capacity() == 0) item_stack_.reserve(kStackStart);
    size_t pos = p + 1;
    for (;;) {
      pos = skip_whitespace(data_, pos);
      if (pos >= data_.size()) {
        return parse_error(fmt::format("Unterminated array at offset {}", p));
      }
      if (data_[pos] == ']') {
        PdfArray array;
        array.items = take_from(item_stack_, mark);
        return Parsed{PdfObject(std::move(array)), pos + 1};
      }
      TAVLO_TRY_ASSIGN(Parsed item, element(pos, depth + 1));
      item_stack_.push_back(std::move(item.object));
      pos = item.next;
    }
  }

  Result<Parsed> keyword(size_t p, std::string_view word, PdfObject value) {
    if (starts_with(data_, p, word) && ends_properly(data_, p + word.size())) {
      return Parsed{std::move(value), p + word.size()};
    }
    return malformed(p, run_end(p), fmt::format("Invalid token at offset {}", p));
  }

  // The run of digits at p as an unsigned 32-bit number, or none when it does not fit.
  std::optional<uint32_t> u32_run(size_t p, size_t* end) const {
    uint64_t value = 0;
    bool overflow = false;
    size_t i = p;
    for (; i < data_.size() && is_digit(data_[i]); ++i) {
      if (!overflow) {
        value = value * 10 + (data_[i] - '0');
        if (value > std::numeric_limits<uint32_t>::max()) overflow = true;
      }
    }
    *end = i;
    if (overflow) return std::nullopt;
    return static_cast<uint32_t>(value);
  }

  Result<Parsed> number(size_t p, size_t depth, Place place) {
    const size_t n = data_.size();
    size_t i = p;
    const bool has_sign = data_[i] == '+' || data_[i] == '-';
    if (has_sign) ++i;
    const size_t body = i;
    bool has_point = false;
    while (i < n && (is_digit(data_[i]) || data_[i] == '.')) {
      if (data_[i] == '.') has_point = true;
      ++i;
    }
    const size_t end = i;
    const size_t body_len = end - body;
    // A token runs to white space or a delimiter: "1e30", "12x" or "+-5" is one bad token, not a
    // number followed by something else. The one word writers glue to a number is the "endobj"
    // closing an object that is a bare number; that number stays read, but only there: inside
    // an array, "5endobj" is one bad token like any other.
    const bool ends =
        ends_properly(data_, end) || (place == Place::Body && starts_with(data_, end, "endobj"));
    if (!ends || body_len == 0 || (body_len == 1 && data_[body] == '.' && !has_sign)) {
      return malformed(p, run_end(p), fmt::format("Invalid number at offset {}", p));
    }
    // from_chars takes no '+'; a '-' it reads itself.
    const char* first = reinterpret_cast<const char*>(data_.data()) + (data_[p] == '+' ? p + 1 : p);
    const char* last = reinterpret_cast<const char*>(data_.data()) + end;
    if (has_point) {
      auto value = real(first, last, body, end);
      if (!value) {
        return malformed(p, end, fmt::format("Invalid real number at offset {}", p));
      }
      return Parsed{PdfObject(*value), end};
    }
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range && ptr == last) {
      // Beyond the 64-bit range an integer is read as a real, as other readers do, rather than
      // cost the object holding it; it can then never begin a reference.
      if (auto big = real(first, last, body, end)) return Parsed{PdfObject(*big), end};
    }
    if (ec != std::errc() || ptr != last) {
      return malformed(p, end, fmt::format("Invalid integer at offset {}", p));
    }
    if (value < 0 || data_[p] == '+') return Parsed{PdfObject(value), end};

    // "N G R" or "N G obj": look ahead without consuming anything unless it matches.
    const size_t q = skip_whitespace(data_, end);
    if (q >= n || !is_digit(data_[q])) return Parsed{PdfObject(value), end};
    size_t gen_end = q;
    auto gen = u32_run(q, &gen_end);
    if (!gen) return Parsed{PdfObject(value), end};
    const size_t r = skip_whitespace(data_, gen_end);
    if (r < n && data_[r] == 'R' && ends_properly(data_, r + 1)) {
      ObjectId id{static_cast<uint32_t>(value), static_cast<uint16_t>(*gen)};
      return Parsed{PdfObject(id), r + 1};
    }
    if (place != Place::Element && starts_with(data_, r, "obj") && ends_properly(data_, r + 3)) {
      TAVLO_TRY_ASSIGN(Parsed inner, object(r + 3, depth + 1, Place::Body));
      const size_t after = skip_whitespace(data_, inner.next);
      if (starts_with(data_, after, "endobj")) inner.next = after + 6;
      return inner;
    }
    return Parsed{PdfObject(value), end};
  }

  // The decimal text [first, last) (a '-' included, no '+') as a double, or none when it is not
  // one. A well-formed decimal too large or too small for a double saturates: to an infinity of
  // its sign, or to zero.
  std::optional<double> real(const char* first, const char* last, size_t body, size_t end) const {
    double value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    if (ptr != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
      return std::nullopt;
    }
    if (ec == std::errc()) return value;
    double magnitude = 0.0;
    for (size_t i = body; i < end && data_[i] != '.'; ++i) {
      if (data_[i] != '0') {
        magnitude = std::numeric_limits<double>::infinity();
        break;
      }
    }
    return *first == '-' ? -magnitude : magnitude;
  }

  // The end of the run of regular bytes (neither white space nor delimiters) from p: the extent
  // of a token that reads as no value.
  size_t run_end(size_t p) const {
    size_t i = p;
    while (i < data_.size() && !is_whitespace(data_[i]) && !is_delimiter(data_[i])) ++i;
    return i;
  }

  // A token at `start` that reads as no value and ends at `end`: the error of a whole call, or a
  // null inside a container (see element).
  Error malformed(size_t start, size_t end, std::string message) {
    malformed_ = Span{start, end};
    return parse_error(std::move(message));
  }

  // The elements of the stack from mark on, moved out into a vector of their exact size.
  static std::vector<PdfObject> take_from(std::vector<PdfObject>& stack, size_t mark) {
    const auto first = stack.begin() + static_cast<ptrdiff_t>(mark);
    std::vector<PdfObject> out(std::make_move_iterator(first),
                               std::make_move_iterator(stack.end()));
    stack.erase(first, stack.end());
    return out;
  }

  // A first capacity for the stacks that most objects never outgrow: each parse then allocates
  // them once instead of regrowing them from one element.
  static constexpr size_t kStackStart = 16;

  Bytes data_;
  // The last token that read as no value, as [start, end).
  struct Span {
    size_t start;
    size_t end;
  };
  std::optional<Span> malformed_;
  // Items of the arrays and entries of the dictionaries being read, innermost last. A failed
  // read leaves elements behind, but a failure ends the Reader's only call; the one failure read
  // past, a token that reads as no value, pushes nothing.
  std::vector<PdfObject> item_stack_;
  std::vector<PdfDictMap::value_type> entry_stack_;
};

}  // namespace

size_t decode_string_escape(Bytes data, size_t offset, std::vector<uint8_t>& out) {
  const size_t n = data.size();
  const uint8_t e = data[offset];
  size_t i = offset + 1;
  switch (e) {
    case 'n':
      out.push_back('\n');
      break;
    case 'r':
      out.push_back('\r');
      break;
    case 't':
      out.push_back('\t');
      break;
    case 'b':
      out.push_back(0x08);
      break;
    case 'f':
      out.push_back(0x0C);
      break;
    case '\n':
      break;
    case '\r':
      if (i < n && data[i] == '\n') ++i;
      break;
    default:
      if (e >= '0' && e <= '7') {
        unsigned value = e - '0';
        for (int k = 0; k < 2 && i < n && data[i] >= '0' && data[i] <= '7'; ++k, ++i) {
          value = value * 8 + (data[i] - '0');
        }
        out.push_back(static_cast<uint8_t>(value & 0xFF));
      } else {
        out.push_back(e);  // '(', ')', '\\' and any other byte stand for themselves
      }
  }
  return i;
}

size_t skip_whitespace(Bytes data, size_t offset) {
  size_t i = offset;
  const size_t n = data.size();
  while (i < n) {
    const uint8_t b = data[i];
    if (is_whitespace(b)) {
      ++i;
    } else if (b == '%') {
      while (i < n && data[i] != '\n' && data[i] != '\r') ++i;
    } else {
      break;
    }
  }
  return std::min(i, n);
}

Result<Parsed> parse_object(Bytes data, size_t offset) {
  return Reader(data).object(offset, 0, Place::Whole);
}

Result<Parsed> parse_dict(Bytes data, size_t offset) { return Reader(data).dict(offset, 0); }

Parsed parse_name(Bytes data, size_t offset) {
  std::string name;
  size_t i = offset + 1;
  const size_t n = data.size();
  while (i < n && !is_whitespace(data[i]) && !is_delimiter(data[i])) {
    if (data[i] == '#' && i + 2 < n) {
      const int hi = hex_value(data[i + 1]);
      const int lo = hex_value(data[i + 2]);
      if (hi >= 0 && lo >= 0) {
        name.push_back(static_cast<char>(hi * 16 + lo));
        i += 3;
        continue;
      }
    }
    name.push_back(static_cast<char>(data[i]));
    ++i;
  }
  return Parsed{PdfObject::name(std::move(name)), std::min(i, n)};
}

Result<StreamBody> find_endstream(Bytes data, size_t start) {
  if (start <= data.size()) {
    const auto* begin = data.data() + start;
    const auto* end = data.data() + data.size();
    const auto* hit = std::search(begin, end, kEndstream.begin(), kEndstream.end(),
                                  [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    if (hit != end) {
      const auto* body_end = hit;
      while (body_end > begin && (body_end[-1] == '\r' || body_end[-1] == '\n')) --body_end;
      StreamBody body;
      body.data.assign(begin, body_end);
      body.next = static_cast<size_t>(hit - data.data()) + kEndstream.size();
      return body;
    }
  }
  return parse_error(fmt::format("Missing endstream marker starting from offset {}", start));
}

const PdfObject* dict_get(const PdfDict& dict, std::string_view key) { return dict.get(key); }

}  // namespace tavlo::parser::raw::tokenizer
