#include "morvel_shared/markdown.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace morvel_shared::markdown {

namespace {

bool is_ascii_punctuation(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

bool followed_by_ascii_punctuation(std::string_view s, size_t i) {
  return i + 1 < s.size() && is_ascii_punctuation(static_cast<unsigned char>(s[i + 1]));
}

// Decodes the character at byte `i`, advancing `i`; a malformed sequence reads as U+FFFD.
char32_t next_char(std::string_view s, size_t& i) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  auto pos = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(bytes, pos, length, c);
  i = static_cast<size_t>(pos);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

struct Unit {
  ByteRange range;
  char32_t last = 0;
};

std::vector<Unit> unit_list(std::string_view text, size_t offset) {
  std::vector<Unit> out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    if (text[i] == '\\' && followed_by_ascii_punctuation(text, i)) {
      out.push_back({{start + offset, start + 2 + offset}, static_cast<char32_t>(text[i + 1])});
      i += 2;
      continue;
    }
    const char32_t c = next_char(text, i);
    out.push_back({{start + offset, i + offset}, c});
  }
  return out;
}

}  // namespace

bool is_flanking_neutral(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_isUWhiteSpace(cp)) return true;
  const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  const auto type = u_charType(cp);
  const bool numeric =
      type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
  return !(u_isUAlphabetic(cp) || numeric || control);
}

std::vector<ByteRange> units(std::string_view text, size_t offset) {
  std::vector<ByteRange> out;
  for (const auto& u : unit_list(text, offset)) out.push_back(u.range);
  return out;
}

std::optional<ByteRange> emphasis_span(std::string_view text, std::optional<char32_t> previous,
                                       std::optional<char32_t> next) {
  size_t start = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    if (!is_white_space(next_char(text, i))) {
      if (start == text.size()) start = at;
      end = i;
    }
  }
  if (start >= end) return std::nullopt;

  // A delimiter run that touches a word character must have no punctuation on its inner side,
  // or it stops flanking; move the markers inward past such punctuation.
  if (start == 0 && previous && !is_flanking_neutral(*previous)) {
    size_t moved = end;
    for (const auto& u : unit_list(text.substr(0, end), 0)) {
      if (!is_flanking_neutral(u.last)) {
        moved = u.range.start;
        break;
      }
    }
    start = moved;
  }
  if (end == text.size() && next && !is_flanking_neutral(*next)) {
    size_t moved = start;
    for (const auto& u : unit_list(text.substr(start), start)) {
      if (!is_flanking_neutral(u.last)) moved = u.range.end;
    }
    end = moved;
  }
  if (start < end) return ByteRange{start, end};
  return std::nullopt;
}

bool starts_character_reference(std::string_view after) {
  const size_t semicolon = after.substr(0, kCharacterReferenceReach).find(';');
  if (semicolon == std::string_view::npos || semicolon == 0) return false;
  const std::string_view r = after.substr(0, semicolon);
  auto all_of = [](std::string_view s, auto pred) {
    for (char c : s) {
      if (!pred(static_cast<unsigned char>(c))) return false;
    }
    return true;
  };
  auto is_digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  auto is_hex = [&](unsigned char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  auto is_letter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (r[0] == '#') {
    if (r.size() >= 2 && (r[1] == 'x' || r[1] == 'X')) {
      const auto digits = r.substr(2);
      return !digits.empty() && digits.size() <= 6 && all_of(digits, is_hex);
    }
    const auto digits = r.substr(1);
    return !digits.empty() && digits.size() <= 7 && all_of(digits, is_digit);
  }
  return r.size() >= 2 && r.size() <= 32 && is_letter(static_cast<unsigned char>(r[0])) &&
         all_of(r, [&](unsigned char c) { return is_letter(c) || is_digit(c); });
}

namespace {

bool is_ascii_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(unsigned char c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9'); }

// A character a host name may hold, as the reader tells it byte by byte: neither white space nor
// punctuation, and never a byte inside a multi-byte character.
bool is_host_char(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return !is_ascii_space(b) && !is_ascii_punctuation(b);
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  auto pos = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(bytes, pos, static_cast<int32_t>(s.size()), c);
  return c >= 0 && u_charType(c) != U_SPACE_SEPARATOR && !u_ispunct(c);
}

// The length of the host name at the start of `data`, or 0 when the reader takes it for none: an
// underscore in either of the last two labels, or no dot where a dot is needed. The reader never
// looks at the last byte of its text; `more` tells that `data` is not the end of it. A host longer
// than kMaxBareLinkHost is taken for none too: the writer then keeps any reader from linking it.
size_t host_length(std::string_view data, bool allow_short, bool more) {
  const size_t size = data.size();
  const size_t bound = more ? size + 2 : size;
  size_t i = 1;
  size_t dots = 0;
  size_t underscores_before = 0;
  size_t underscores = 0;
  for (; i + 1 < bound && i < size; ++i) {
    if (data[i] == '_') {
      ++underscores;
    } else if (data[i] == '.') {
      underscores_before = underscores;
      underscores = 0;
      ++dots;
    } else if (!is_host_char(data, i) && data[i] != '-') {
      break;
    }
    if (i > kMaxBareLinkHost) return 0;
  }
  if (underscores_before > 0 || underscores > 0) return 0;
  return allow_short || dots > 0 ? i : 0;
}

// The reader's end of a link whose scan stopped at `end`: trailing punctuation, a character
// reference and closing parentheses beyond the opening ones are not part of it.
size_t trimmed_link_end(std::string_view data, size_t end) {
  // Parentheses are counted once: trimming takes off closing ones only.
  const std::string_view scanned = data.substr(0, end);
  const auto opening = static_cast<size_t>(std::count(scanned.begin(), scanned.end(), '('));
  auto closing = static_cast<size_t>(std::count(scanned.begin(), scanned.end(), ')'));
  while (end > 0) {
    const char last = data[end - 1];
    if (std::string_view("?!.,:*_~'\"").find(last) != std::string_view::npos) {
      --end;
    } else if (last == ';') {
      size_t start = end >= 2 ? end - 2 : 0;
      while (start > 0 && is_ascii_alpha(static_cast<unsigned char>(data[start]))) --start;
      if (end >= 2 && start < end - 2 && data[start] == '&') {
        end = start;
      } else {
        --end;
      }
    } else if (last == ')') {
      if (closing <= opening) break;
      --closing;
      --end;
    } else {
      break;
    }
  }
  return end;
}

// Whether a character past ASCII can stand inside an address as a page shows it: letters,
// digits and marks of any script can, punctuation, symbols and blanks (the full stop of CJK
// text, a closing quotation mark, a no-break space) end it.
bool is_address_character(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// An ASCII character that no address holds as written: a URL percent-encodes these, so one on
// the page ends the address before it: "{https://a.org}", "\url{https://a.org}\\", the quoted
// strings of program code. The pipe is not among them: addresses of wikis and query strings hold
// it as it stands.
bool ends_address(unsigned char b) {
  return b == '>' || b == '{' || b == '}' || b == '"' || b == '\\' || b == '^' || b == '`';
}

// Where the address whose reader's link starts at `from` (the "w" of "www." or the ":" of "://")
// ends as the page shows it, the reader's scan having stopped at `scan`: before a character that
// no address holds as written, then without what a reader drops from a link's end nor a "]" that
// closes a bracket opened before the address. An underscore before a blank stays: it is no
// punctuation of a sentence but where a long address was broken over a line end.
size_t page_link_end(std::string_view text, size_t from, size_t scan) {
  size_t end = from;
  while (end < scan) {
    const auto b = static_cast<unsigned char>(text[end]);
    if (b < 0x80) {
      if (ends_address(b)) break;
      ++end;
      continue;
    }
    size_t next = end;
    if (!is_address_character(next_char(text, next))) break;
    end = next;
  }
  if (end == scan && end > from && text[end - 1] == '_' && end < text.size() &&
      is_ascii_space(static_cast<unsigned char>(text[end]))) {
    return end;
  }
  const std::string_view kept = text.substr(from, end - from);
  const auto opening = static_cast<size_t>(std::count(kept.begin(), kept.end(), '['));
  auto closing = static_cast<size_t>(std::count(kept.begin(), kept.end(), ']'));
  const std::string_view data = text.substr(from);
  for (size_t dropped = 0;; ++dropped) {
    end = from + trimmed_link_end(data, end - from);
    if (end == from || text[end - 1] != ']' || closing <= opening) return end;
    if (dropped == kMaxPageLinkBrackets) return from;
    --closing;
    --end;
  }
}

// How far the reader scans for a link's end: to a blank or "<".
size_t scan_end_from(std::string_view data, size_t from) {
  while (from < data.size() && !is_ascii_space(static_cast<unsigned char>(data[from])) &&
         data[from] != '<') {
    ++from;
  }
  return from;
}

// Whether a "www." at `at` may start a link: at the start of the block, after a blank or after
// one of "*_~(".
bool www_may_start(std::string_view text, size_t at, std::optional<char32_t> previous) {
  if (at > 0) previous = static_cast<unsigned char>(text[at - 1]);
  return !previous ||
         (*previous < 0x80 &&
          (is_ascii_space(static_cast<unsigned char>(*previous)) ||
           std::string_view("*_~(").find(static_cast<char>(*previous)) != std::string_view::npos));
}

// The length of the scheme before the "://" at `at` when it is one the reader links ("http",
// "https" or "ftp", in any case) and a letter or digit follows the "//", or a character past
// ASCII that a host name may hold (not "’" nor a no-break space).
std::optional<size_t> linked_scheme(std::string_view text, size_t at) {
  size_t scheme = 0;
  while (scheme < at && is_ascii_alpha(static_cast<unsigned char>(text[at - scheme - 1]))) ++scheme;
  const std::string_view name = text.substr(at - scheme, scheme);
  const auto is = [&](std::string_view want) {
    return name.size() == want.size() &&
           std::equal(name.begin(), name.end(), want.begin(),
                      [](char a, char b) { return static_cast<char>(a | 0x20) == b; });
  };
  if (!is("http") && !is("https") && !is("ftp")) return std::nullopt;
  const auto first = at + 3 < text.size() ? static_cast<unsigned char>(text[at + 3]) : ' ';
  if (first < 0x80 ? !is_ascii_alnum(first) : !is_host_char(text, at + 3)) return std::nullopt;
  return scheme;
}

// The link with where its address ends on the page; at its start when the page shows no more
// than the scheme or "www." there.
BareLink with_page_end(std::string_view text, BareLink link, size_t from, size_t prefix_end) {
  const size_t page_end = page_link_end(text, from, link.scan_end);
  // Only the underscore that ends a line reaches past the reader's end of the link.
  link.page_end = page_end == link.scan_end ? page_end : std::min(page_end, link.link.end);
  if (link.page_end <= prefix_end) link.page_end = link.link.start;
  return link;
}

}  // namespace

bool tries_bare_link_at(std::string_view text, size_t at, std::optional<char32_t> previous) {
  const std::string_view data = text.substr(at);
  if (data.starts_with("://")) return linked_scheme(text, at).has_value();
  return data.starts_with("www.") && www_may_start(text, at, previous);
}

std::optional<BareLink> bare_link_at(std::string_view text, size_t at,
                                     std::optional<char32_t> previous, bool more) {
  if (at >= text.size()) return std::nullopt;
  const std::string_view data = text.substr(at);
  if (data[0] == 'w') {
    if (!data.starts_with("www.") || !www_may_start(text, at, previous)) return std::nullopt;
    if (host_length(data, false, more) == 0) return std::nullopt;
    const size_t scanned = scan_end_from(data, 4);
    const size_t end = trimmed_link_end(data, scanned);
    if (end == 0) return std::nullopt;
    return with_page_end(text, BareLink{{at, at + end}, at + scanned, 0, true}, at, at + 4);
  }
  if (data[0] != ':' || data.size() < 4 || data[1] != '/' || data[2] != '/') return std::nullopt;
  const std::optional<size_t> linked = linked_scheme(text, at);
  if (!linked) return std::nullopt;
  const size_t scheme = *linked;
  // Letters written before the text would lengthen the scheme past one the reader links.
  if (scheme == at && previous && *previous < 0x80 &&
      is_ascii_alpha(static_cast<unsigned char>(*previous))) {
    return std::nullopt;
  }
  const size_t host = host_length(data.substr(3), true, more);
  if (host == 0) return std::nullopt;
  const size_t scanned = scan_end_from(data, 3 + host);
  const size_t end = trimmed_link_end(data, scanned);
  if (end == 0) return std::nullopt;
  return with_page_end(text, BareLink{{at - scheme, at + end}, at + scanned, 0, false}, at, at + 3);
}

bool bare_link_is_plain(const BareLink& link, std::string_view text) {
  for (size_t i = link.link.start; i < link.link.end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\':
      case '`':
      case '[':
      case ']':
      case '<':
        return false;
      case '&':
        if (starts_character_reference(text.substr(i + 1))) return false;
        break;
      case '*':
      case '_':
      case '~': {
        // Before a letter or digit and after punctuation it opens at most, and no closer is left
        // unescaped; "_" between letters or digits neither opens nor closes.
        const auto before = i > 0 ? static_cast<unsigned char>(text[i - 1]) : ' ';
        const auto after = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : ' ';
        if (!is_ascii_alnum(after)) return false;
        const bool opens_only = is_ascii_punctuation(before) && before != '*' && before != '_' &&
                                before != '~' && before != '\\';
        if (!opens_only && !(c == '_' && is_ascii_alnum(before))) return false;
        break;
      }
      default:
        break;
    }
  }
  return true;
}

bool bare_link_reads_back(const BareLink& link, std::string_view text, bool more,
                          bool markup_follows) {
  const size_t scan = link.scan_end;
  if (link.page_end != link.link.end || !bare_link_is_plain(link, text)) return false;
  if (text.substr(link.link.end, scan - link.link.end).find_first_of("*_~&") !=
      std::string_view::npos) {
    return false;
  }
  return scan < text.size() ? !markup_follows : !more;
}

bool angle_link_holds(const BareLink& link, std::string_view text) {
  if (link.www || link.page_end <= link.link.start) return false;
  const std::string_view s = text.substr(link.link.start, link.page_end - link.link.start);
  if (s.find_first_of("<>") != std::string_view::npos) return false;
  // "&tid=2" stands for itself there; only what reads as a character reference does not.
  for (size_t amp = s.find('&'); amp != std::string_view::npos; amp = s.find('&', amp + 1)) {
    if (starts_character_reference(s.substr(amp + 1))) return false;
  }
  return true;
}

bool continues_address(std::string_view after) {
  size_t end = 0;
  while (end < after.size()) {
    const auto b = static_cast<unsigned char>(after[end]);
    if (b < 0x80) {
      if (is_ascii_space(b) || b == '<' || ends_address(b)) break;
      ++end;
      continue;
    }
    size_t next = end;
    if (!is_address_character(next_char(after, next))) break;
    end = next;
  }
  while (end > 0 &&
         std::string_view("?!.,:;*_~'\")]").find(after[end - 1]) != std::string_view::npos) {
    --end;
  }
  return end > 0;
}

namespace {

bool is_mail_local_character(unsigned char c) {
  return is_ascii_alnum(c) || c == '.' || c == '+' || c == '-' || c == '_';
}

// The mail address a GFM reader links by itself in plain text around the "@" at `at`: letters,
// digits and ".+-_" before it, a domain with a dot after it that ends in a letter or a dot. None
// when the reader links none there, as where the domain runs into another "@".
std::optional<ByteRange> reader_mail_link(std::string_view text, size_t at) {
  size_t start = at;
  while (start > 0 && is_mail_local_character(static_cast<unsigned char>(text[start - 1]))) {
    --start;
  }
  if (start == at) return std::nullopt;
  size_t end = at + 1;
  bool dot = false;
  for (; end < text.size(); ++end) {
    const auto c = static_cast<unsigned char>(text[end]);
    if (c == '@') return std::nullopt;
    if (c == '.' && end + 1 < text.size() &&
        is_ascii_alnum(static_cast<unsigned char>(text[end + 1]))) {
      dot = true;
    } else if (!is_ascii_alnum(c) && c != '-' && c != '_' && c != '.') {
      break;
    }
  }
  const auto last = static_cast<unsigned char>(text[end - 1]);
  if (end - at < 2 || !dot || !(is_ascii_alpha(last) || last == '.')) return std::nullopt;
  return ByteRange{start, end};
}

bool is_scheme_character(unsigned char c) {
  return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
}

bool equals_ignoring_case(std::string_view a, std::string_view lower) {
  return a.size() == lower.size() &&
         std::equal(a.begin(), a.end(), lower.begin(),
                    [](char x, char y) { return static_cast<char>(x | 0x20) == y; });
}

}  // namespace

std::vector<EnclosingAddress> addresses_around_mail(std::string_view text) {
  std::vector<EnclosingAddress> out;
  // Where the blank-free stretch being looked at starts, and its last "://" (npos: none yet),
  // followed forward once over the whole text.
  size_t token = 0;
  size_t separator = std::string_view::npos;
  bool www = false;
  size_t followed = 0;
  size_t covered = 0;  // the addresses found so far end here
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    if (at < covered) continue;
    for (; followed < at; ++followed) {
      const auto c = static_cast<unsigned char>(text[followed]);
      if (is_ascii_space(c) || c == '<') {
        token = followed + 1;
        separator = std::string_view::npos;
        www = false;
      } else if (c == ':' && text.substr(followed, 3) == "://") {
        separator = followed;
      } else if (c == 'w' && text.substr(followed, 4) == "www.") {
        www = true;
      }
    }
    const auto mail = reader_mail_link(text, at);
    // A bare link of a scheme the reader links, or after "www.", holds its mail-like part.
    if (!mail || www) continue;
    EnclosingAddress found;
    if (separator != std::string_view::npos && separator < mail->start) {
      size_t start = separator;
      while (start > token && is_scheme_character(static_cast<unsigned char>(text[start - 1]))) {
        --start;
      }
      while (start < separator && !is_ascii_alpha(static_cast<unsigned char>(text[start]))) {
        ++start;
      }
      const std::string_view scheme = text.substr(start, separator - start);
      if (scheme.size() < 2 || scheme.size() > 32 || equals_ignoring_case(scheme, "http") ||
          equals_ignoring_case(scheme, "https") || equals_ignoring_case(scheme, "ftp")) {
        continue;
      }
      found.range.start = start;
      found.scheme = true;
    } else {
      // "git@github.com:project/x.git": a host, a colon and a path or port straight after it.
      const size_t colon = mail->end;
      if (colon + 1 >= text.size() || text[colon] != ':') continue;
      const auto after = static_cast<unsigned char>(text[colon + 1]);
      if (!is_ascii_alnum(after) && after != '/' && after != '~') continue;
      found.range.start = mail->start;
    }
    const size_t scan = scan_end_from(text, found.range.start);
    found.range.end = page_link_end(text, found.range.start, scan);
    if (found.range.end < mail->end) continue;
    covered = found.range.end;
    out.push_back(found);
  }
  return out;
}

std::string link_destination(std::string_view dest, bool table) {
  bool plain = !dest.empty();
  int depth = 0;
  for (char ch : dest) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '<' || c == '>' || c < 0x20 || c == 0x7F) plain = false;
    if (c == '(') ++depth;
    if (c == ')' && --depth < 0) plain = false;
  }
  if (depth != 0) plain = false;

  std::string out;
  out.reserve(dest.size() + 2);
  if (!plain) out += '<';
  for (size_t i = 0; i < dest.size(); ++i) {
    const char c = dest[i];
    switch (c) {
      case '<':
      case '>':
        out += '\\';
        out += c;
        break;
      case '\\': {
        const bool last = i + 1 == dest.size();
        const bool before_special = !last && (followed_by_ascii_punctuation(dest, i) ||
                                              dest[i + 1] == '\n' || dest[i + 1] == '\r');
        out += (last || before_special) ? "\\\\" : "\\";
        break;
      }
      case '&':
        if (starts_character_reference(dest.substr(i + 1))) out += '\\';
        out += '&';
        break;
      case '|':
        if (table) out += '\\';
        out += '|';
        break;
      case '\n':
        out += "%0A";
        break;
      case '\r':
        out += "%0D";
        break;
      default:
        out += c;
    }
  }
  if (!plain) out += '>';
  return out;
}

namespace {

size_t backtick_run(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size() && s[j] == '`') ++j;
  return j - i;
}

// Start of the next maximal run of exactly `length` backticks at or after `from`.
std::optional<size_t> closing_run(std::string_view s, size_t from, size_t length) {
  size_t i = from;
  while (i < s.size()) {
    if (s[i] != '`') {
      ++i;
      continue;
    }
    const size_t run = backtick_run(s, i);
    if (run == length) return i;
    i += run;
  }
  return std::nullopt;
}

void append_link_text(std::string& out, std::string_view text, bool table) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      if (followed_by_ascii_punctuation(text, i)) {
        out.append(text.substr(i, 2));
        i += 2;
      } else {
        // A lone backslash at the end would escape the closing bracket.
        out += i + 1 == text.size() ? "\\\\" : "\\";
        ++i;
      }
      continue;
    }
    if (c == '`') {
      // A code span binds tighter than the brackets: copy it as it stands.
      const size_t run = backtick_run(text, i);
      const auto close = closing_run(text, i + run, run);
      if (!close) {
        out.append(text.substr(i, run));
        i += run;
        continue;
      }
      const size_t stop = *close + run;
      for (size_t k = i; k < stop; ++k) {
        const char d = text[k];
        if (d == '\n' || d == '\r') {
          out += ' ';
        } else if (d == '|' && table && (k == 0 || text[k - 1] != '\\')) {
          out += "\\|";
        } else {
          out += d;
        }
      }
      i = stop;
      continue;
    }
    switch (c) {
      case '\n':
      case '\r':
        out += ' ';
        break;
      case '[':
      case ']':
        out += '\\';
        out += c;
        break;
      case '|':
        if (table) out += '\\';
        out += '|';
        break;
      default:
        out += c;
    }
    ++i;
  }
}

void append_title(std::string& out, std::string_view title, bool table) {
  for (size_t i = 0; i < title.size(); ++i) {
    const char c = title[i];
    switch (c) {
      case '\n':
      case '\r':
        out += ' ';
        break;
      case '"':
        out += "\\\"";
        break;
      case '&':
        if (starts_character_reference(title.substr(i + 1))) out += '\\';
        out += '&';
        break;
      case '\\':
        out += (i + 1 == title.size() || followed_by_ascii_punctuation(title, i)) ? "\\\\" : "\\";
        break;
      case '|':
        if (table) out += '\\';
        out += '|';
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

std::string link_title(std::string_view title, bool table) {
  if (title.empty()) return {};
  std::string out = " \"";
  append_title(out, title, table);
  out += '"';
  return out;
}

std::string link(std::string_view text, std::string_view destination,
                 std::optional<std::string_view> title, bool table) {
  std::string out = "[";
  append_link_text(out, text, table);
  out += "](";
  out += link_destination(destination, table);
  if (title) out += link_title(*title, table);
  out += ')';
  return out;
}

std::string image(std::string_view alt_text, std::string_view destination, bool table) {
  // Runs of white space become one blank, none at the ends.
  std::string alt;
  bool pending_blank = false;
  for (size_t i = 0; i < alt_text.size();) {
    const size_t at = i;
    if (is_white_space(next_char(alt_text, i))) {
      pending_blank = !alt.empty();
      continue;
    }
    if (pending_blank) alt += ' ';
    pending_blank = false;
    alt.append(alt_text.substr(at, i - at));
  }

  std::string out = "![";
  for (size_t i = 0; i < alt.size(); ++i) {
    const char c = alt[i];
    switch (c) {
      case '<':
      case '[':
      case '\\':
      case ']':
      case '`':
        out += '\\';
        out += c;
        break;
      case '&':
        if (starts_character_reference(std::string_view(alt).substr(i + 1))) out += '\\';
        out += '&';
        break;
      case '|':
        if (table) out += '\\';
        out += '|';
        break;
      default:
        out += c;
    }
  }
  out += "](";
  out += link_destination(destination, table);
  out += ')';
  return out;
}

}  // namespace morvel_shared::markdown
