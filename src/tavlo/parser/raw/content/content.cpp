#include "tavlo/parser/raw/content/content.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "tavlo/bytes.h"
#include "tavlo/parser/raw/tokenizer.h"

namespace tavlo::parser::raw {

// No name, string or array of a page can be longer than the page's content.
static_assert(limits::kMaxPageContentBytes <= PdfValue::kMaxSize);

// ---------------------------------------------------------------------------------------------
// Lexer

namespace content {

namespace {

enum : uint8_t {
  kWhite = 1,
  kDelimiter = 2,  // white space or a delimiter character
  kLetter = 4,
  kNumberStart = 8,     // + - . or a digit
  kStringSpecial = 16,  // ( ) and backslash inside a literal string
};

const std::array<uint8_t, 256> kClasses = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    const auto b = static_cast<uint8_t>(i);
    uint8_t c = 0;
    if (tokenizer::is_whitespace(b)) c |= kWhite | kDelimiter;
    if (tokenizer::is_delimiter(b)) c |= kDelimiter;
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) c |= kLetter;
    if ((b >= '0' && b <= '9') || b == '+' || b == '-' || b == '.') c |= kNumberStart;
    if (b == '(' || b == ')' || b == '\\') c |= kStringSpecial;
    t[i] = c;
  }
  return t;
}();

bool is_white(uint8_t b) { return (kClasses[b] & kWhite) != 0; }
bool is_delimiter(uint8_t b) { return (kClasses[b] & kDelimiter) != 0; }
bool is_letter(uint8_t b) { return (kClasses[b] & kLetter) != 0; }
bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }

// Any byte that is not a hexadecimal digit counts as 0.
uint8_t hex_value(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return 0;
}

size_t letter_run_end(Bytes data, size_t pos) {
  while (pos < data.size() && is_letter(data[pos])) ++pos;
  return pos;
}

// The text [first, last) as a T, saturating as read_real says; none when it does not read.
template <class T>
std::optional<T> read_decimal(const char* first, const char* last) {
  T value = 0;
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range && end == last) {
    // The text reads, but not within range: a non-zero integer part can only overflow, anything
    // else can only underflow.
    const bool negative = first != last && *first == '-';
    bool big = false;
    for (const char* c = first; c != last && *c != '.'; ++c) {
      if (*c >= '1' && *c <= '9') big = true;
    }
    const T magnitude = big ? std::numeric_limits<T>::infinity() : T(0);
    return negative ? -magnitude : magnitude;
  }
  if (ec != std::errc() || end != last) return std::nullopt;
  return value;
}

PdfValue read_real(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  const auto narrowed = read_decimal<float>(first, last);
  if (!narrowed) return PdfValue(0.0f);
  const auto wide = read_decimal<double>(first, last);
  return PdfValue::real(*narrowed, wide.value_or(static_cast<double>(*narrowed)));
}

PdfValue read_integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return PdfValue(int64_t{0});
  return PdfValue(value);
}

// Powers of ten that a float holds exactly.
constexpr float kExactPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                       1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
// The same in double, which holds them exactly too.
constexpr double kExactWidePowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

// Finds "ab" at or after `from` whose preceding byte is white space; returns its position.
std::optional<size_t> find_keyword_after_white(Bytes data, size_t from, uint8_t a, uint8_t b) {
  for (size_t i = from < 1 ? 1 : from; i + 1 < data.size(); ++i) {
    if (data[i] == a && data[i + 1] == b && is_white(data[i - 1])) return i;
  }
  return std::nullopt;
}

// Steps over an inline image whose "BI" ends just before `pos`: the position after its "EI", or
// none when "ID" or "EI" is missing and the image swallows the rest of the data.
std::optional<size_t> inline_image_end(Bytes data, size_t pos) {
  auto id = find_keyword_after_white(data, pos, 'I', 'D');
  if (!id) return std::nullopt;
  size_t start = *id + 2;
  if (start < data.size() && is_white(data[start])) ++start;
  for (size_t i = start; i + 1 < data.size(); ++i) {
    i = find_keyword_after_white(data, i, 'E', 'I').value_or(data.size());
    if (i + 1 >= data.size()) break;
    if (i + 2 == data.size() || is_delimiter(data[i + 2])) return i + 2;
  }
  return std::nullopt;
}

}  // namespace

// Reads tokens into a ContentOps. Operands wait on a stack until their operator comes; the items
// of arrays being read sit above them, one frame per open array, so nesting needs no recursion.
//
// A token that the end of the data cuts (a string, array, comment or inline image still open, a
// "#" escape of a name without its two digits, a "<" as the last byte) may read differently once
// the next stream follows. When the data is not final, lexing stops before such a token and says
// where; the caller reads it again with what follows.
class Lexer {
 public:
  Lexer(ContentOps& ops, size_t max_ops) : ops_(ops), max_ops_(max_ops) {}

  // Hands `ops` to `take` each time it holds `piece_ops` operations, and starts it again empty.
  void hand_over_pieces(size_t piece_ops, const PieceTaker* take) {
    piece_ops_ = piece_ops;
    take_ = take;
  }
  // Operations handed over so far.
  size_t handed() const { return handed_; }

  struct Outcome {
    std::optional<size_t> cut;      // where a token cut by the end of the data starts
    std::optional<size_t> stopped;  // where the operation budget ran out
  };

  Outcome run(Bytes data, bool final);
  // The budget cut the content short: the list holds what was read.
  void set_truncated() { ops_.truncated_ = true; }

  struct Token {
    PdfValue value;
    size_t end = 0;
    bool complete = true;
  };
  Token name(Bytes data, size_t pos, bool final);
  static Token number(Bytes data, size_t pos);
  Token literal_string(Bytes data, size_t pos, bool final);
  Token hex_string(Bytes data, size_t pos, bool final);
  Token array(Bytes data, size_t pos, bool final);

 private:
  bool emit(Operator op);
  void close_array();
  size_t skip_array(Bytes data, size_t pos);
  PdfValue bytes_value(const uint8_t* data, size_t n, PdfValue::Kind kind);

  ContentOps& ops_;
  size_t max_ops_;
  // Operations already handed over in pieces; they count against max_ops_.
  size_t handed_ = 0;
  size_t piece_ops_ = 0;
  const PieceTaker* take_ = nullptr;
  std::vector<PdfValue> stack_;
  std::vector<size_t> frames_;    // where the items of each open array start on the stack
  std::vector<uint8_t> scratch_;  // bytes of a token with escapes
};

PdfValue Lexer::bytes_value(const uint8_t* data, size_t n, PdfValue::Kind kind) {
  const auto out = ops_.allocate_bytes(n);
  if (n > 0) std::memcpy(out.data(), data, n);
  if (kind == PdfValue::Kind::Name) {
    return PdfValue::name({reinterpret_cast<const char*>(out.data()), out.size()});
  }
  return PdfValue::string(std::span<const uint8_t>(out));
}

bool Lexer::emit(Operator op) {
  if (handed_ + ops_.size() >= max_ops_) return false;
  const ValueList operands = ops_.store_values(stack_);
  stack_.clear();
  ops_.push(ContentOp{op, operands, {}});
  if (take_ != nullptr && ops_.size() >= piece_ops_) {
    // Nothing on the stack views the list's storage now: it can go with the piece, or be filled
    // again with the next one.
    handed_ += ops_.size();
    (*take_)(ops_);
    ops_.clear();
  }
  return true;
}

Lexer::Token Lexer::name(Bytes data, size_t pos, bool final) {
  const uint8_t* p = data.data();
  const size_t n = data.size();
  const size_t start = pos + 1;  // after "/"
  size_t i = start;
  while (i < n && !is_delimiter(p[i]) && p[i] != '#') ++i;
  if (i >= n || p[i] != '#') return {bytes_value(p + start, i - start, PdfValue::Kind::Name), i};
  scratch_.assign(p + start, p + i);
  while (i < n && !is_delimiter(p[i])) {
    if (p[i] == '#') {
      if (i + 2 < n) {
        scratch_.push_back(static_cast<uint8_t>(hex_value(p[i + 1]) << 4 | hex_value(p[i + 2])));
        i += 3;
        continue;
      }
      // The escape takes the next two bytes whatever they are, those of the next stream too.
      if (!final) return {PdfValue(), i, false};
    }
    scratch_.push_back(p[i]);
    ++i;
  }
  return {bytes_value(scratch_.data(), scratch_.size(), PdfValue::Kind::Name), i};
}

Lexer::Token Lexer::number(Bytes data, size_t pos) {
  const uint8_t* p = data.data();
  const size_t n = data.size();
  const size_t start = pos;
  if (pos >= n) return {PdfValue(int64_t{0}), pos};
  bool negative = false;
  if (p[pos] == '+' || p[pos] == '-') {
    negative = p[pos] == '-';
    ++pos;
  }
  // The integer digits, then a point and the fraction's digits. The mantissa takes every digit;
  // past 19 of them it wraps, and it is not used (the slow paths read the text).
  uint64_t mantissa = 0;
  const size_t integer_start = pos;
  for (; pos < n && is_digit(p[pos]); ++pos) mantissa = mantissa * 10 + (p[pos] - '0');
  size_t digits = pos - integer_start;
  const bool point = pos < n && p[pos] == '.';
  size_t fraction_digits = 0;
  if (point) {
    const size_t fraction_start = ++pos;
    for (; pos < n && is_digit(p[pos]); ++pos) mantissa = mantissa * 10 + (p[pos] - '0');
    fraction_digits = pos - fraction_start;
    digits += fraction_digits;
  }
  if (point && pos < n && p[pos] == '.') {
    // A second point: the token runs on over digits and points and reads as a real, which
    // such a text is not.
    while (pos < n && (is_digit(p[pos]) || p[pos] == '.')) ++pos;
    return {read_real(std::string_view(reinterpret_cast<const char*>(p) + start, pos - start)),
            pos};
  }
  const std::string_view text(reinterpret_cast<const char*>(p) + start, pos - start);
  if (!point) {
    if (digits == 0) return {PdfValue(int64_t{0}), pos};
    if (digits <= 18) {
      const auto v = static_cast<int64_t>(mantissa);
      return {PdfValue(negative ? -v : v), pos};
    }
    return {read_integer(text), pos};
  }
  if (digits > 0 && digits <= 19 && mantissa < (uint64_t{1} << 24) &&
      fraction_digits < std::size(kExactPowersOfTen)) {
    // Both the digits and the power of ten are exact floats, so one correctly rounded division
    // gives the correctly rounded value of the decimal text.
    const float magnitude = static_cast<float>(mantissa) / kExactPowersOfTen[fraction_digits];
    const double wide = static_cast<double>(mantissa) / kExactWidePowersOfTen[fraction_digits];
    return {PdfValue::real(negative ? -magnitude : magnitude, negative ? -wide : wide), pos};
  }
  return {read_real(text), pos};
}

Lexer::Token Lexer::literal_string(Bytes data, size_t pos, bool final) {
  const uint8_t* p = data.data();
  const size_t n = data.size();
  size_t i = pos + 1;  // after "("
  while (i < n && !(kClasses[p[i]] & kStringSpecial)) ++i;
  if (i < n && p[i] == ')') {
    return {bytes_value(p + pos + 1, i - pos - 1, PdfValue::Kind::String), i + 1};
  }
  scratch_.assign(p + pos + 1, p + i);
  size_t depth = 1;
  bool closed = false;
  while (i < n) {
    const uint8_t b = p[i];
    if (b == '\\') {
      if (i + 1 >= n) {
        scratch_.push_back('\\');
        ++i;
        break;
      }
      i = tokenizer::decode_string_escape(data, i + 1, scratch_);
      continue;
    }
    ++i;
    if (b == '(') {
      ++depth;
    } else if (b == ')' && --depth == 0) {
      closed = true;
      break;
    }
    scratch_.push_back(b);
  }
  if (!closed && !final) return {PdfValue(), i, false};
  return {bytes_value(scratch_.data(), scratch_.size(), PdfValue::Kind::String), i, closed};
}

Lexer::Token Lexer::hex_string(Bytes data, size_t pos, bool final) {
  const uint8_t* p = data.data();
  const size_t n = data.size();
  const size_t start = pos + 1;  // after "<"
  const void* gt = start < n ? std::memchr(p + start, '>', n - start) : nullptr;
  const size_t end = gt ? static_cast<size_t>(static_cast<const uint8_t*>(gt) - p) : n;
  if (!gt && !final) return {PdfValue(), n, false};
  size_t count = 0;
  for (size_t i = start; i < end; ++i) count += is_white(p[i]) ? 0 : 1;
  // An odd count is completed with a "0" digit.
  const auto out = ops_.allocate_bytes((count + 1) / 2);
  size_t k = 0;
  int high = -1;
  for (size_t i = start; i < end; ++i) {
    if (is_white(p[i])) continue;
    if (high < 0) {
      high = hex_value(p[i]);
    } else {
      out[k++] = static_cast<uint8_t>(high << 4 | hex_value(p[i]));
      high = -1;
    }
  }
  if (high >= 0) out[k++] = static_cast<uint8_t>(high << 4);
  return {PdfValue::string(std::span<const uint8_t>(out)), gt ? end + 1 : end, gt != nullptr};
}

void Lexer::close_array() {
  const size_t start = frames_.back();
  frames_.pop_back();
  const ValueList items =
      ops_.store_values(std::span<const PdfValue>(stack_.data() + start, stack_.size() - start));
  stack_.resize(start);
  stack_.emplace_back(PdfValue::Array{items});
}

// Steps over an array nested too deep to be read: to its matching "]" or the end of the data.
// Strings are stepped over as strings so that brackets inside them do not count.
size_t Lexer::skip_array(Bytes data, size_t pos) {
  const auto mark_bytes = ops_.store().bytes.mark();
  size_t open = 0;
  while (pos < data.size()) {
    const uint8_t b = data[pos];
    if (b == '[') {
      ++open;
      ++pos;
    } else if (b == ']') {
      ++pos;
      if (--open == 0) break;
    } else if (b == '(') {
      pos = literal_string(data, pos, true).end;
    } else if (b == '<' && pos + 1 < data.size() && data[pos + 1] != '<') {
      pos = hex_string(data, pos, true).end;
    } else {
      ++pos;
    }
  }
  ops_.store().bytes.rollback(mark_bytes);  // the strings stepped over are not kept
  return pos;
}

Lexer::Token Lexer::array(Bytes data, size_t pos, bool final) {
  const auto mark_values = ops_.store().values.mark();
  const auto mark_bytes = ops_.store().bytes.mark();
  const size_t base = stack_.size();
  const uint8_t* p = data.data();
  const size_t n = data.size();
  frames_.assign(1, base);
  ++pos;  // "["
  while (pos < n) {
    const uint8_t b = p[pos];
    if (b == ']') {
      ++pos;
      close_array();
      if (frames_.empty()) {
        const PdfValue value = stack_.back();
        stack_.pop_back();
        return {value, pos};
      }
    } else if (b == '(') {
      const Token t = literal_string(data, pos, true);
      stack_.push_back(t.value);
      pos = t.end;
    } else if (b == '<') {
      if (pos + 1 >= n || p[pos + 1] == '<') {
        ++pos;
        continue;
      }
      const Token t = hex_string(data, pos, true);
      stack_.push_back(t.value);
      pos = t.end;
    } else if (b == '/') {
      // A "#" escape cut by the end of the data takes its digits from the next stream, which
      // may hold the "]" that would otherwise close the array here.
      const Token t = name(data, pos, final);
      if (!t.complete) break;
      stack_.push_back(t.value);
      pos = t.end;
    } else if (kClasses[b] & kNumberStart) {
      const Token t = number(data, pos);
      stack_.push_back(t.value);
      pos = t.end;
    } else if (b == '[') {
      if (frames_.size() >= limits::kMaxContentArrayDepth) {
        pos = skip_array(data, pos);
      } else {
        frames_.push_back(stack_.size());
        ++pos;
      }
    } else if (is_letter(b)) {
      stack_.emplace_back(PdfValue::Keyword{});
      pos = letter_run_end(data, pos);
    } else {
      ++pos;  // comments are not recognised inside arrays: "%" is skipped like any other byte
    }
  }
  // The data ended inside the array, or inside a name's escape in it.
  if (!final) {
    stack_.resize(base);
    frames_.clear();
    ops_.store().values.rollback(mark_values);
    ops_.store().bytes.rollback(mark_bytes);
    return {PdfValue(), n, false};
  }
  while (!frames_.empty()) close_array();
  const PdfValue value = stack_.back();
  stack_.pop_back();
  return {value, n, false};
}

Lexer::Outcome Lexer::run(Bytes data, bool final) {
  const uint8_t* p = data.data();
  const size_t n = data.size();
  size_t pos = 0;
  auto push = [&](const Token& t) -> bool {
    if (!t.complete && !final) return false;
    stack_.push_back(t.value);
    pos = t.end;
    return true;
  };
  while (pos < n) {
    const uint8_t b = p[pos];
    const uint8_t c = kClasses[b];
    if (c & kWhite) {
      ++pos;
    } else if (c & kLetter) {
      size_t end = letter_run_end(data, pos + 1);
      if (end < n && p[end] == '*') ++end;
      const std::string_view word(reinterpret_cast<const char*>(p) + pos, end - pos);
      if (word == "true" || word == "false" || word == "null") {
        stack_.emplace_back(PdfValue::Keyword{});
        pos = end;
      } else if (word == "BI") {
        const auto after = inline_image_end(data, end);
        if (!after && !final) return {pos, std::nullopt};
        if (!emit(ops_.intern_operator(word))) return {std::nullopt, pos};
        pos = after.value_or(n);
      } else {
        if (!emit(ops_.intern_operator(word))) return {std::nullopt, pos};
        pos = end;
      }
    } else if (c & kNumberStart) {
      push(number(data, pos));
    } else if (b == '/') {
      if (!push(name(data, pos, final))) return {pos, std::nullopt};
    } else if (b == '(') {
      if (!push(literal_string(data, pos, final))) return {pos, std::nullopt};
    } else if (b == '<') {
      if (pos + 1 >= n) {
        if (!final) return {pos, std::nullopt};
        break;
      }
      if (p[pos + 1] == '<') {
        // "<<" has no syntax here: the second "<" opens a hexadecimal string.
        ++pos;
        continue;
      }
      if (!push(hex_string(data, pos, final))) return {pos, std::nullopt};
    } else if (b == '[') {
      if (!push(array(data, pos, final))) return {pos, std::nullopt};
    } else if (b == '%') {
      const size_t start = pos;
      while (pos < n && p[pos] != '\n' && p[pos] != '\r') ++pos;
      if (pos == n && !final) return {start, std::nullopt};
    } else if (b == '\'' || b == '"') {
      if (!emit(ops_.intern_operator({reinterpret_cast<const char*>(p) + pos, 1}))) {
        return {std::nullopt, pos};
      }
      ++pos;
    } else {
      ++pos;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Entry points

ContentOps parse_content_stream(Bytes data, size_t max_ops, size_t max_bytes) {
  ContentOps ops;
  Lexer lexer(ops, max_ops);
  const auto outcome = lexer.run(data.first(std::min(data.size(), max_bytes)), true);
  if (outcome.stopped || data.size() > max_bytes) lexer.set_truncated();
  ops.shrink_to_fit();
  return ops;
}

bool parse_content_stream_pieces(Bytes data, size_t piece_ops, const PieceTaker& take,
                                 size_t max_ops, size_t max_bytes) {
  ContentOps ops;
  Lexer lexer(ops, max_ops);
  lexer.hand_over_pieces(std::max<size_t>(piece_ops, 1), &take);
  const auto outcome = lexer.run(data.first(std::min(data.size(), max_bytes)), true);
  const bool cut = outcome.stopped || data.size() > max_bytes;
  if (cut) lexer.set_truncated();
  if (!ops.empty() || lexer.handed() == 0) take(ops);
  return cut;
}

struct StreamLexer::State {
  State(size_t max_ops, size_t max_bytes) : lexer(ops, max_ops), max_bytes(max_bytes) {}

  // The stream a position of the carried rest belongs to.
  size_t stream_at(size_t carry_pos) const {
    auto it = std::upper_bound(carry_streams.begin(), carry_streams.end(), carry_pos,
                               [](size_t p, const auto& s) { return p < s.first; });
    return std::prev(it)->second;
  }
  void lose_from(size_t stream) { first_lost = std::min(first_lost.value_or(stream), stream); }

  ContentOps ops;
  Lexer lexer;
  size_t max_bytes;
  size_t bytes_read = 0;
  size_t streams = 0;
  bool out_of_ops = false;
  bool out_of_bytes = false;
  std::optional<size_t> first_lost;
  // The content from a token cut by a stream boundary on, joined as the streams are; read once
  // the last stream has come.
  std::optional<std::vector<uint8_t>> carry;
  // (offset in the carry, stream number) for every stream that has bytes there.
  std::vector<std::pair<size_t, size_t>> carry_streams;
  PieceTaker take;
};

StreamLexer::StreamLexer(size_t max_ops, size_t max_bytes)
    : state_(std::make_unique<State>(max_ops, max_bytes)) {}
StreamLexer::~StreamLexer() = default;

void StreamLexer::hand_over_pieces(size_t piece_ops, const PieceTaker& take) {
  state_->take = take;
  state_->lexer.hand_over_pieces(std::max<size_t>(piece_ops, 1), &state_->take);
}

bool StreamLexer::exhausted() const { return state_->out_of_ops || state_->out_of_bytes; }

void StreamLexer::skip_stream() { state_->lose_from(state_->streams++); }

void StreamLexer::feed(Bytes stream) {
  State& s = *state_;
  const size_t index = s.streams++;
  if (exhausted()) {
    s.lose_from(index);
    return;
  }
  const size_t room = s.max_bytes - s.bytes_read;
  if (stream.size() > room) {
    stream = stream.first(room);
    s.out_of_bytes = true;
    s.lose_from(index);
  }
  s.bytes_read += stream.size();
  if (s.carry) {
    s.carry->push_back(' ');
    s.carry_streams.emplace_back(s.carry->size(), index);
    s.carry->insert(s.carry->end(), stream.begin(), stream.end());
    return;
  }
  const auto outcome = s.lexer.run(stream, false);
  if (outcome.stopped) {
    s.out_of_ops = true;
    s.lose_from(index);
  } else if (outcome.cut) {
    s.carry.emplace(stream.begin() + static_cast<ptrdiff_t>(*outcome.cut), stream.end());
    s.carry_streams.emplace_back(0, index);
  }
}

ContentOps StreamLexer::finish() {
  State& s = *state_;
  if (s.carry) {
    const auto outcome = s.lexer.run(*s.carry, true);
    if (outcome.stopped) {
      s.out_of_ops = true;
      s.lose_from(s.stream_at(*outcome.stopped));
    }
    s.carry.reset();
  }
  if (s.first_lost) s.lexer.set_truncated();
  s.ops.shrink_to_fit();
  return std::move(s.ops);
}

size_t StreamLexer::lost_streams() const {
  return state_->first_lost ? state_->streams - *state_->first_lost : 0;
}

std::pair<PdfValue, size_t> parse_name(ContentOps& store, Bytes data, size_t pos) {
  Lexer lexer(store, 0);
  const auto t = lexer.name(data, pos, true);
  return {t.value, t.end};
}

std::pair<PdfValue, size_t> parse_number(Bytes data, size_t pos) {
  const auto t = Lexer::number(data, pos);
  return {t.value, t.end};
}

std::pair<PdfValue, size_t> parse_literal_string(ContentOps& store, Bytes data, size_t pos) {
  Lexer lexer(store, 0);
  const auto t = lexer.literal_string(data, pos, true);
  return {t.value, t.end};
}

std::pair<PdfValue, size_t> parse_hex_string(ContentOps& store, Bytes data, size_t pos) {
  Lexer lexer(store, 0);
  const auto t = lexer.hex_string(data, pos, true);
  return {t.value, t.end};
}

std::pair<PdfValue, size_t> parse_array(ContentOps& store, Bytes data, size_t pos) {
  Lexer lexer(store, 0);
  const auto t = lexer.array(data, pos, true);
  return {t.value, t.end};
}

}  // namespace content
}  // namespace tavlo::parser::raw
