/*
 * Parses CMaps and uses them to cut a string's bytes into codes with their CIDs. parse turns the
 * text into a CMapDef, from_stream adds what the stream dictionary says and any parent, and the
 * constructor flattens overlapping ranges into sorted, separate pieces for binary search. codes
 * then cuts the bytes and asks the CMap's own entries, nearest in the chain first, before the
 * identity or predefined parent at its end. A child owns its embedded parent. Pieces refer to
 * def_.ranges by index, so the ranges must not change once a CMap is built.
 */
#include "tavlo/parser/fonts/cmap.h"

#include <algorithm>
#include <limits>

#include "morvel_shared/utf8.h"
#include "tavlo/bytes.h"
#include "tavlo/limits.h"
#include "tavlo/parser/fonts/font.h"
#include "tavlo/parser/fonts/interval_cover.h"
#include "tavlo/parser/fonts/predefined_cmap.h"
#include "tavlo/parser/raw/document.h"
#include "tavlo/parser/raw/stream.h"

namespace tavlo::parser::cmap {

namespace utf8 = morvel_shared::utf8;

namespace {

// The first byte is the highest: 81 40 gives 0x8140. Only four bytes fit, and codes passes no more
// than that.
uint32_t code_value(std::span<const uint8_t> b) {
  uint32_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

// The length sits above the code, so codes of different length never mix: <20> and <0020> have the
// same value but different keys, and all one-byte codes sort before all two-byte ones.
uint64_t key(size_t len, uint32_t code) { return (uint64_t{len} << 32) | code; }

struct HexCode {
  size_t len;
  uint32_t value;
};

// A code token: 2, 4, 6 or 8 characters (a leading '+' counts) reading as a hex number.
std::optional<HexCode> code_token(std::string_view token) {
  // The length is kept beside the value because leading zeros count: "0020" is two bytes with
  // value 32. Eight digits are the most that 32 bits can hold.
  const size_t n = token.size();
  if (n != 2 && n != 4 && n != 6 && n != 8) return std::nullopt;
  auto value = font::parse_hex_u32(token);
  if (!value) return std::nullopt;
  return HexCode{n / 2, *value};
}

// Leading ASCII digits as an unsigned 32-bit number, and the text after them. None without a
// digit or when the number does not fit.
std::optional<std::pair<uint32_t, std::string_view>> leading_number(std::string_view text) {
  size_t i = 0;
  uint64_t value = 0;
  bool overflow = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > std::numeric_limits<uint32_t>::max()) overflow = true;
    // Pinning the value keeps the 64-bit product from wrapping on a long run of digits, and the
    // flag remembers that the number was too large.
    if (overflow) value = std::numeric_limits<uint32_t>::max();  // keep scanning the digit run
    ++i;
  }
  if (i == 0 || overflow) return std::nullopt;
  return std::pair{static_cast<uint32_t>(value), text.substr(i)};
}

// The last white-space-separated word of a text.
std::string_view last_word(std::string_view text) {
  size_t pos = 0;
  size_t word_start = 0;
  size_t word_end = 0;
  bool in_word = false;
  while (pos < text.size()) {
    const utf8::Chunk chunk = utf8::chunk_at(text, pos);
    // Bytes that do not decode to a character count as part of a word.
    const bool space = chunk.character && utf8::is_white_space(*chunk.character);
    if (!space && !in_word) {
      word_start = pos;
      in_word = true;
    }
    pos += chunk.length;
    // The end moves only on non-space characters, so trailing space does not matter: "/Parent "
    // gives "/Parent". A new word resets the start, which leaves the last word when the scan ends.
    if (!space) word_end = pos;
    if (space) in_word = false;
  }
  return word_end > word_start ? text.substr(word_start, word_end - word_start)
                               : std::string_view{};
}

Parent parent_from_name(std::string name) {
  // Both identity names give the same parent, which carries no name; other names are kept for the
  // predefined tables.
  if (name == "Identity-H" || name == "Identity-V") return IdentityParent{};
  return PredefinedParent{std::move(name)};
}

}  // namespace

// Each byte has its own range, so this is not a comparison of whole numbers. In <8140> to <9FFC>,
// the code 8200 lies between the ends as a number but is refused, because its second byte 00 is
// below 40. Bytes beyond len are ignored.
bool Codespace::contains(std::span<const uint8_t> code) const {
  if (len == 0 || len > 4 || code.size() < len) return false;
  for (size_t i = 0; i < len; ++i) {
    if (code[i] < low[i] || code[i] > high[i]) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Parsing

std::vector<std::string_view> blocks(std::string_view text, std::string_view begin,
                                     std::string_view end) {
  // A plain text search that returns views into `text`. A block without its end word is dropped
  // and ends the search.
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t b = text.find(begin, pos);
    if (b == std::string_view::npos) break;
    size_t body = b + begin.size();
    size_t e = text.find(end, body);
    if (e == std::string_view::npos) break;
    out.push_back(text.substr(body, e - body));
    pos = e + end.size();
  }
  return out;
}

// Each kind of block is collected by its own sweep over the whole text, so their order in the text
// does not matter between kinds.
std::optional<CMapDef> parse(std::string_view text) {
  CMapDef def;

  for (std::string_view block : blocks(text, "begincodespacerange", "endcodespacerange")) {
    while (true) {
      auto low = font::next_angle_token(block);
      if (!low) break;
      auto high = font::next_angle_token(low->second);
      if (!high) break;
      // Moves on before the pair is checked, so each continue below skips this pair alone and the
      // loop still advances.
      block = high->second;
      auto lo = code_token(low->first);
      auto hi = code_token(high->first);
      if (!lo || !hi || lo->len != hi->len) continue;
      if (def.codespaces.size() >= limits::kMaxCMapCodespaceRanges) continue;
      Codespace cs;
      cs.len = lo->len;
      for (size_t i = 0; i < cs.len; ++i) {
        const int shift = static_cast<int>(8 * (cs.len - 1 - i));
        // Spreads the value over bytes, highest first: 0x8140 of length 2 is shifted by 8 and then
        // by 0, giving 81 and 40.
        cs.low[i] = static_cast<uint8_t>(lo->value >> shift);
        cs.high[i] = static_cast<uint8_t>(hi->value >> shift);
      }
      def.codespaces.push_back(cs);
    }
  }

  auto store = [&](const std::optional<HexCode>& first, const std::optional<HexCode>& last,
                   uint32_t cid) {
    // Drops an entry whose tokens are unreadable, differ in length or run backwards. The limit
    // below is shared by ranges and single codes.
    if (!first || !last || first->len != last->len || first->value > last->value) return;
    if (def.ranges.size() >= limits::kMaxCMapCidEntries) return;
    def.ranges.push_back(CidRange{first->len, first->value, last->value, cid});
  };

  for (std::string_view block : blocks(text, "begincidrange", "endcidrange")) {
    while (true) {
      auto first = font::next_angle_token(block);
      if (!first) break;
      auto last = font::next_angle_token(first->second);
      if (!last) break;
      auto cid = leading_number(utf8::trim_start(last->second));
      // Without a number the start of the next entry is unknown, so the rest of the block is given
      // up. A bad code token costs only its own entry.
      if (!cid) break;
      block = cid->second;
      store(code_token(first->first), code_token(last->first), cid->first);
    }
  }

  for (std::string_view block : blocks(text, "begincidchar", "endcidchar")) {
    while (true) {
      auto code = font::next_angle_token(block);
      if (!code) break;
      auto cid = leading_number(utf8::trim_start(code->second));
      if (!cid) break;
      block = cid->second;
      auto token = code_token(code->first);
      // A single code is a range whose two ends are equal.
      store(token, token, cid->first);
    }
  }

  // The constructor lets the last entry win, so the sort must be stable. With <20> to <7E> at CID
  // 1 and a single <20> at CID 200, both keys are equal; single codes are read after ranges, so
  // the second stays last and 0x20 gets 200.
  std::stable_sort(def.ranges.begin(), def.ranges.end(), [](const CidRange& a, const CidRange& b) {
    return key(a.len, a.first) < key(b.len, b.first);
  });

  if (size_t at = text.find("usecmap"); at != std::string_view::npos) {
    // The operand stands before its operator, as in "/Name usecmap", so the parent's name is the
    // last word before it.
    std::string_view word = last_word(text.substr(0, at));
    // A lone slash is refused, and the extra 1 allows for the slash, which is not part of the
    // name.
    if (word.size() >= 2 && word.size() <= limits::kMaxCMapNameBytes + 1 && word.front() == '/') {
      def.usecmap = std::string(word.substr(1));
    }
  }

  if (size_t at = text.find("/WMode"); at != std::string_view::npos) {
    // Six is the length of "/WMode". If no number follows, the mode stays unset, and the stream
    // dictionary or a parent may still supply it.
    if (auto mode = leading_number(utf8::trim_start(text.substr(at + 6)))) {
      def.wmode = WritingMode{true, mode->first == 1};
    }
  }

  // A writing mode alone does not make a CMap.
  if (def.codespaces.empty() && def.ranges.empty() && !def.usecmap) return std::nullopt;
  return def;
}

// ---------------------------------------------------------------------------------------------
// Streams

std::optional<CMap> from_stream(const raw::PdfStream& stream, size_t depth,
                                const StreamAccess& access) {
  // Parent streams can refer back to each other, and this limit ends such a loop. The failure
  // travels up, so the whole chain is refused, not just its far end.
  if (depth > limits::kMaxCMapChainDepth) return std::nullopt;
  auto data = access.decompress(stream);
  if (!data) return std::nullopt;
  auto def = parse(utf8::lossy(as_chars(*data)));
  if (!def) return std::nullopt;

  // A mode in the text takes precedence over the dictionary; a value there that is not an integer
  // leaves it unset.
  if (!def->wmode.set) {
    if (const raw::PdfObject* stored = stream.dict.get("WMode")) {
      const raw::PdfObject* mode = access.resolve(*stored);
      if (mode) {
        if (auto n = mode->as_int()) def->wmode = WritingMode{true, *n == 1};
      }
    }
  }

  Parent parent = NoParent{};
  // The dictionary entry takes precedence over a usecmap in the text. If it is present but
  // unusable, the CMap fails instead of falling back to the text's parent.
  if (const raw::PdfObject* stored = stream.dict.get("UseCMap")) {
    const raw::PdfObject* use = access.resolve(*stored);
    if (!use) return std::nullopt;
    if (const auto* name = use->as_name()) {
      parent = parent_from_name(utf8::lossy(*name));
    } else if (const raw::PdfStream* parent_stream = use->as_stream()) {
      auto parent_cmap = from_stream(*parent_stream, depth + 1, access);
      if (!parent_cmap) return std::nullopt;
      parent = EmbeddedParent{std::make_unique<const CMap>(std::move(*parent_cmap))};
    } else {
      return std::nullopt;
    }
  } else if (def->usecmap) {
    parent = parent_from_name(*def->usecmap);
  }
  return CMap(std::move(*def), std::move(parent));
}

std::optional<CMap> from_encoding(const raw::PdfObject& encoding, const StreamAccess& access) {
  if (const raw::PdfStream* stream = encoding.as_stream()) return from_stream(*stream, 0, access);
  if (const auto* name = encoding.as_name()) {
    std::string text = utf8::lossy(*name);
    // The identity names give none, the same answer as an object that is neither stream nor name,
    // so the caller cannot tell the two apart by this result.
    if (text == "Identity-H" || text == "Identity-V") return std::nullopt;
    // The definition is empty, so both the cutting and the CIDs come from the predefined parent.
    return CMap(CMapDef{}, PredefinedParent{std::move(text)});
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The CMap

CMap::CMap(CMapDef def, Parent parent) : def_(std::move(def)), parent_(std::move(parent)) {
  // A lookup takes, among the entries that contain a code, the last one in (len, first) order:
  // paint from the last entry down so each code belongs to its winning entry.
  interval_cover::Cover cover;
  // Tested before the decrement, so the unsigned index counts down to 0 without wrapping, and an
  // empty list does nothing.
  for (size_t i = def_.ranges.size(); i-- > 0;) {
    const CidRange& r = def_.ranges[i];
    if (r.first > r.last) continue;
    // Only the codes still free go to this entry. If <41> to <5A> was painted first, <20> to <7E>
    // gets two pieces, 20 to 40 and 5B to 7E.
    cover.paint(key(r.len, r.first), key(r.len, r.last), [&](uint64_t a, uint64_t b) {
      pieces_.push_back(Piece{r.len, static_cast<uint32_t>(a & 0xFFFFFFFF),
                              static_cast<uint32_t>(b & 0xFFFFFFFF), i});
    });
  }
  // Pieces were added in painting order, while lookup_own searches by key.
  std::sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) {
    return key(a.len, a.first) < key(b.len, b.first);
  });
}

// Follows embedded parents to the last CMap of the chain. The reference points into that chain, so
// it must not outlive this object.
const Parent& CMap::final_parent() const {
  const CMap* at = this;
  while (const auto* embedded = std::get_if<EmbeddedParent>(&at->parent_)) {
    if (!embedded->cmap) break;
    at = embedded->cmap.get();
  }
  return at->parent_;
}

// Gathers the ranges of this CMap and of its embedded ancestors, nearest first, as pointers into
// their definitions.
std::vector<const Codespace*> CMap::codespaces() const {
  std::vector<const Codespace*> out;
  for (const CMap* at = this; at;) {
    for (const Codespace& cs : at->def_.codespaces) out.push_back(&cs);
    const auto* embedded = std::get_if<EmbeddedParent>(&at->parent_);
    at = embedded ? embedded->cmap.get() : nullptr;
  }
  return out;
}

std::optional<uint32_t> CMap::lookup_own(size_t len, uint32_t code) const {
  const uint64_t k = key(len, code);
  // Finds the first piece that starts after the code. Pieces do not overlap, so the one before it
  // is the only candidate.
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), k,
                             [](uint64_t v, const Piece& p) { return v < key(p.len, p.first); });
  if (it == pieces_.begin()) return std::nullopt;
  const Piece& p = *std::prev(it);
  // The candidate may belong to a shorter length or end before the code.
  if (p.len != len || code > p.last) return std::nullopt;
  const CidRange& r = def_.ranges.at(p.entry);
  // Counts from the start of the range, not of the piece: in <20> to <7E> from CID 1, code 5B
  // gives 1 + 59 = 60, though its piece may start at 5B.
  return r.cid + (code - r.first);
}

// The nearest CMap with an entry answers, so a child overrides its parents code by code.
std::optional<uint32_t> CMap::own_cid(size_t len, uint32_t code) const {
  for (const CMap* at = this; at;) {
    if (auto cid = at->lookup_own(len, code)) return cid;
    const auto* embedded = std::get_if<EmbeddedParent>(&at->parent_);
    at = embedded ? embedded->cmap.get() : nullptr;
  }
  return std::nullopt;
}

// The bytes are cut by the chain's codespaces if there are any, else in pairs for an identity
// parent, else by the predefined CMap's own rules. None means that none of these applies or that
// the predefined split failed.
std::optional<std::vector<Code>> CMap::codes(std::string_view ordering,
                                             std::span<const uint8_t> bytes) const {
  const Parent& last_parent = final_parent();
  const auto* predefined = std::get_if<PredefinedParent>(&last_parent);
  const bool identity = std::holds_alternative<IdentityParent>(last_parent);
  // Fields are filled by position, so the order must follow Code's declaration. The last test is
  // true only for a one-byte 32; a two-byte 0020 does not pass it.
  auto make = [](size_t len, uint32_t value, uint32_t cid, std::optional<char32_t> unicode) {
    return Code{unicode,
                cid,
                len == 1,
                static_cast<uint8_t>(value & 0xFF),
                len == 1 && value == 32,
                static_cast<uint8_t>(len)};
  };

  std::vector<const Codespace*> spaces = codespaces();
  // A zero length would make `shortest` zero, and an unmatched byte would then leave pos standing
  // still forever.
  std::erase_if(spaces, [](const Codespace* cs) { return cs->len == 0 || cs->len > 4; });
  if (!spaces.empty()) {
    size_t shortest = 4;
    for (const Codespace* cs : spaces) shortest = std::min(shortest, cs->len);
    std::vector<Code> out;
    size_t pos = 0;
    while (pos < bytes.size()) {
      const size_t remaining = bytes.size() - pos;
      size_t n = 0;
      // Tries short codes first, so a one-byte codespace wins over a two-byte one that starts with
      // the same byte.
      for (size_t len = 1; len <= std::min<size_t>(remaining, 4) && n == 0; ++len) {
        for (const Codespace* cs : spaces) {
          if (cs->len == len && cs->contains(bytes.subspan(pos, len))) {
            n = len;
            break;
          }
        }
      }
      // Bytes outside every codespace still form a code, so the loop always advances. With only
      // two-byte codespaces, a single byte left at the end becomes a one-byte code.
      if (n == 0) n = std::min(remaining, shortest);
      const auto code_bytes = bytes.subspan(pos, n);
      const uint32_t value = code_value(code_bytes);
      std::optional<predefined_cmap::PredefinedCode> answer;
      if (predefined) {
        auto split = predefined_cmap::split(predefined->name, ordering, code_bytes);
        // The predefined answer counts only if its first code covers exactly the n bytes chosen
        // here.
        if (split && !split->empty() && split->front().len == n) answer = split->front();
      }
      uint32_t cid = 0;
      if (auto own = own_cid(n, value)) {
        cid = *own;
      } else if (predefined) {
        cid = answer ? answer->cid : 0;
      } else if (identity) {
        // Identity maps two-byte codes to themselves; other lengths get CID 0, as do codes without
        // an own entry when there is no parent.
        cid = n == 2 ? value : 0;
      }
      // The Unicode value stays that of the predefined answer, even where an own entry replaced
      // the CID.
      out.push_back(make(n, value, cid, answer ? answer->unicode : std::nullopt));
      pos += n;
    }
    return out;
  }

  if (identity) {
    std::vector<Code> out;
    size_t pos = 0;
    while (pos < bytes.size()) {
      // An odd last byte is taken alone and gets CID 0 unless an own entry names it.
      const size_t n = bytes.size() - pos >= 2 ? 2 : 1;
      const uint32_t value = code_value(bytes.subspan(pos, n));
      const uint32_t cid = own_cid(n, value).value_or(n == 2 ? value : 0);
      out.push_back(make(n, value, cid, std::nullopt));
      pos += n;
    }
    return out;
  }
  if (predefined) {
    auto split = predefined_cmap::split(predefined->name, ordering, bytes);
    if (!split) return std::nullopt;
    std::vector<Code> out;
    out.reserve(split->size());
    for (const predefined_cmap::PredefinedCode& pc : *split) {
      // The parent decides how the string is cut, but the CMap's own entries can still replace
      // each CID.
      const uint32_t cid = own_cid(pc.len, pc.code).value_or(pc.cid);
      out.push_back(make(pc.len, pc.code, cid, pc.unicode));
    }
    return out;
  }
  return std::nullopt;
}

bool CMap::is_vertical() const {
  for (const CMap* at = this; at;) {
    // The nearest CMap that sets a mode decides, also when it says horizontal; the parent's name
    // is consulted only if none does.
    if (at->def_.wmode.set) return at->def_.wmode.vertical;
    const auto* embedded = std::get_if<EmbeddedParent>(&at->parent_);
    at = embedded ? embedded->cmap.get() : nullptr;
  }
  if (const auto* predefined = std::get_if<PredefinedParent>(&final_parent())) {
    return predefined->name.ends_with("-V") || predefined->name == "V";
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Documents

StreamAccess document_access(const raw::RawDocument& document) {
  // The first function holds the document by reference, so the result must not outlive it. It
  // returns the address of a reference and so never null; from_stream's null checks matter for
  // other kinds of access.
  return StreamAccess{[&document](const raw::PdfObject& o) -> const raw::PdfObject* {
                        return &document.resolve(o);
                      },
                      [](const raw::PdfStream& s) -> std::optional<std::vector<uint8_t>> {
                        auto decoded = raw::stream::decompress(s);
                        if (!decoded) return std::nullopt;
                        return std::move(*decoded);
                      }};
}

// The object must be the stream itself, as nothing is resolved here. `depth` counts towards the
// chain limit, so a caller already inside a chain passes its own level.
std::optional<CMap> parse_cmap_stream(const raw::RawDocument& document,
                                      const raw::PdfObject& stream, size_t depth) {
  const raw::PdfStream* s = stream.as_stream();
  if (!s) return std::nullopt;
  return from_stream(*s, depth, document_access(document));
}

// A font without an Encoding gives none, and so does one whose Encoding is a dictionary, since
// from_encoding takes only streams and names.
std::optional<CMap> read_font_cmap(const raw::RawDocument& document, const raw::PdfDict& font) {
  const raw::PdfObject* stored = font.get("Encoding");
  if (!stored) return std::nullopt;
  return from_encoding(document.resolve(*stored), document_access(document));
}

}  // namespace tavlo::parser::cmap
