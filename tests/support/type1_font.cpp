/*
 * Pulls the subroutines, charstrings and glyph names out of a Type 1 font, and encrypts bytes for
 * tests that need the reverse direction. Reading splits the file at "eexec", decrypts what
 * follows, then scans the resulting text for "/lenIV", "/Subrs" and "/CharStrings" in turn. The
 * scanner alternates between whitespace-separated tokens and counted binary runs, so each length
 * has to be read before the bytes it measures. Each program found is then decrypted a second time,
 * with the charstring key.
 */
#include "support/type1_font.h"

#include <fstream>
#include <iterator>
#include <string_view>

namespace tavlo::testing {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Walks the tokens of the decrypted private part, handing out binary runs after RD / -|.
class Scanner {
 public:
  explicit Scanner(std::string_view text, size_t pos) : text_(text), pos_(pos) {}

  // Stops on the whitespace that ends the token rather than past it; binary() relies on this to
  // find its first byte. The view points into the scanned text, which must outlive it.
  std::optional<std::string_view> token() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return std::nullopt;
    const size_t start = pos_;
    while (pos_ < text_.size() && !is_space(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // The `length` bytes after the single space that follows an RD token.
  std::optional<std::vector<uint8_t>> binary(size_t length) {
    const size_t start = pos_ + 1;
    // An RD at the very end of the text puts start one past the size, so that is tested first;
    // otherwise the unsigned subtraction would wrap and let the length through.
    if (start > text_.size() || text_.size() - start < length) return std::nullopt;
    pos_ = start + length;
    const auto* p = reinterpret_cast<const uint8_t*>(text_.data() + start);
    return std::vector<uint8_t>(p, p + length);
  }

 private:
  std::string_view text_;
  size_t pos_;
};

std::optional<size_t> to_size(std::string_view token) {
  const auto v = parser::type1::parse_int(
      std::span(reinterpret_cast<const uint8_t*>(token.data()), token.size()));
  // A negative number must be refused before the cast, which would turn -1 into the largest
  // size_t.
  if (!v || *v < 0) return std::nullopt;
  return static_cast<size_t>(*v);
}

}  // namespace

std::optional<std::vector<uint8_t>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> encrypt(std::span<const uint8_t> plain, uint16_t key, size_t lead) {
  std::vector<uint8_t> out;
  uint32_t r = key;
  auto put = [&](uint8_t p) {
    const auto c = static_cast<uint8_t>(p ^ (r >> 8));
    // The next state depends on the cipher byte, not the plain one. With key 55665 and a plain 0,
    // c is 55665 >> 8 = 217 and r becomes 54849. The largest product still fits 32 bits.
    r = ((c + r) * 52845u + 22719u) & 0xFFFFu;
    out.push_back(c);
  };
  for (size_t i = 0; i < lead; ++i) put(0);
  for (uint8_t p : plain) put(p);
  return out;
}

std::optional<Type1Font> read_type1_font(std::span<const uint8_t> file) {
  const std::string_view all(reinterpret_cast<const char*>(file.data()), file.size());
  const size_t eexec = all.find("eexec");
  if (eexec == std::string_view::npos) return std::nullopt;
  Type1Font font;
  font.clear_text.assign(file.begin(), file.begin() + static_cast<ptrdiff_t>(eexec));
  const auto cipher = parser::type1::encrypted_part(file.subspan(eexec + 5));
  const auto plain = parser::type1::decrypt(cipher, parser::type1::kEexecKey, 4);
  const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());

  // Stays 4 when the font has no /lenIV entry. It must be settled before the lambda below, which
  // captures it by value.
  size_t len_iv = 4;
  if (const size_t at = text.find("/lenIV"); at != std::string_view::npos) {
    Scanner s(text, at + 6);
    const auto t = s.token();
    const auto v = t ? to_size(*t) : std::nullopt;
    if (!v) return std::nullopt;
    len_iv = *v;
  }
  auto charstring = [len_iv](const std::vector<uint8_t>& bytes) {
    return parser::type1::decrypt(bytes, parser::type1::kCharstringKey, len_iv);
  };

  if (const size_t at = text.find("/Subrs"); at != std::string_view::npos) {
    Scanner s(text, at + 6);
    const auto count = s.token();
    if (!count || !to_size(*count)) return std::nullopt;
    font.programs.subrs.resize(*to_size(*count));
    for (size_t n = 0; n < font.programs.subrs.size(); ++n) {
      // dup <index> <length> RD <bytes> NP
      const auto dup = s.token();
      const auto index = s.token();
      const auto length = s.token();
      const auto rd = s.token();
      // Anything but a complete dup entry ends the table without failing the font, so subroutines
      // not listed stay empty at their index.
      if (!dup || *dup != "dup" || !index || !length || !rd) break;
      const auto i = to_size(*index);
      const auto l = to_size(*length);
      if (!i || !l || *i >= font.programs.subrs.size()) return std::nullopt;
      const auto bytes = s.binary(*l);
      if (!bytes) return std::nullopt;
      font.programs.subrs[*i] = charstring(*bytes);
      s.token();  // NP
    }
  }

  const size_t at = text.find("/CharStrings");
  if (at == std::string_view::npos) return std::nullopt;
  Scanner s(text, at + 12);
  // Skips the dictionary's size and other words up to "begin", after which the glyph entries
  // start.
  while (auto t = s.token()) {
    if (*t == "begin") break;
  }
  // /<name> <length> RD <bytes> ND ... end
  while (auto name = s.token()) {
    if (name->empty() || name->front() != '/') break;
    const auto length = s.token();
    const auto rd = s.token();
    const auto l = length ? to_size(*length) : std::nullopt;
    if (!l || !rd) return std::nullopt;
    const auto bytes = s.binary(*l);
    if (!bytes) return std::nullopt;
    // Name and charstring are appended together, after the last check that can fail, so one glyph
    // index fits both lists.
    font.glyph_names.emplace_back(name->substr(1));
    font.programs.charstrings.push_back(charstring(*bytes));
    s.token();  // ND
  }
  if (font.programs.charstrings.empty()) return std::nullopt;
  return font;
}

}  // namespace tavlo::testing
