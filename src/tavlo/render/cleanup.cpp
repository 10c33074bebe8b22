#include "tavlo/render/cleanup.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvel_shared/first_use.h"
#include "morvel_shared/icu_set_up.h"
#include "morvel_shared/utf8.h"
#include "tavlo/render/regex.h"

namespace tavlo::render::cleanup {
namespace {

using regex::Regex;

// Sentinels that hold a place while a step rewrites the text. Each starts with NUL, which the
// writers never produce.
constexpr std::string_view kCjkPara("\0CJKPARA\0", 9);
constexpr std::string_view kPara("\0PARA\0", 6);
constexpr std::string_view kSentence("\0SENT\0", 6);
constexpr std::string_view kHeading("\0H", 2);
constexpr std::string_view kList("\0L", 2);
constexpr std::string_view kTable("\0T", 2);
// The replacements that put the marks in, made when the library is loaded rather than under a
// function-local static's guard, which a fork() could catch held.
const std::string kHeadingMark = std::string(kHeading) + "$1";
const std::string kListMark = std::string(kList) + "$1";
const std::string kTableMark = std::string(kTable) + "$1";
const std::string kSentenceMark = "$1" + std::string(kSentence);

// Bytes of white space (\s): ASCII white space, and every byte of the non-ASCII spaces (all of
// them 0x80 or above, which takes in more than spaces: a superset is what a hint needs).
bool space_byte(int byte) { return (byte >= 0x09 && byte <= 0x0D) || byte == ' ' || byte >= 0x80; }
bool blank_byte(unsigned char byte) { return byte == ' ' || byte == '\t'; }

// The patterns are constants: they are compiled (and JIT-compiled) once per process and shared
// read-only by every call, which gives the same matches as compiling them per call at a fraction
// of the cost.
//
// Script classes name the Script property ("sc:"): a bare \p{Han} would also take characters
// whose script extensions include Han, such as the ideographic full stop.
//
// A start hint names a byte every match holds; the comment before each says why it does. Hints
// pay where that byte is much rarer than the places the pattern would otherwise try, and cost
// where it is common (a call per candidate), so only these patterns have one.
// The sources of the patterns that carry a start hint, named for the tests that check each hint.
constexpr std::string_view kHyphenDigits = "(\\d)-\\s+(\\d)";
constexpr std::string_view kCjkBreak =
    "([\\p{sc:Hangul}\\p{sc:Han}\\p{sc:Hiragana}\\p{sc:Katakana}])([^.\u3002!?\uff01\uff1f\\n]?)"
    "\\n"
    "([\\p{sc:Hangul}\\p{sc:Han}\\p{sc:Hiragana}\\p{sc:Katakana}])";
constexpr std::string_view kBreakBeforeMarked = "[ \\t]*\\n(\\x{0}[LHT])";
constexpr std::string_view kSentenceEnd = "([.\u3002!?\uff01\uff1f])\\s*\\n";
constexpr std::string_view kLineJoin = "[ \\t]*\\n[ \\t]*";

struct Patterns {
  // A roman numeral counts framed by dashes, in its usual form, all lower or all upper case.
  Regex page_number_line{
      "(?m)^[ \\t]*(?:[-\u2013\u2014][ \\t]*\\d+[ \\t]*[-\u2013\u2014]|[-\u2013\u2014][ \\t]+\\d+|"
      "\u2014\\d+|\\d+(?:[ \\t]*[-\u2013\u2014])?|"
      "[-\u2013\u2014][ "
      "\\t]*(?:(?=[ivxlcdm])m{0,3}(?:cm|cd|d?c{0,3})(?:xc|xl|l?x{0,3})(?:ix|iv|v?i{0,3})|"
      "(?=[IVXLCDM])M{0,3}(?:CM|CD|D?C{0,3})(?:XC|XL|L?X{0,3})(?:IX|IV|V?I{0,3}))[ "
      "\\t]*[-\u2013\u2014])"
      "[ \\t]*$"};
  Regex toc_trailing_leader{"\\s*\\.{4,}\\s*(\\d+)?\\s*$"};
  Regex toc_inner_leader{"\\s+\\.{8,}\\s*(\\d+)?\\s+"};
  Regex hyphen_letters{"([a-zA-Z])-\\s+([a-z])"};
  // The "-" right after the digit (\d takes any decimal digit: one to four bytes), then white
  // space.
  Regex hyphen_digits{kHyphenDigits,
                      {.key = '-', .next_byte = space_byte, .min_lead = 1, .max_lead = 4}};
  std::array<Regex, 5> marker_lines{
      Regex("(?m)^([ \\t]*[\u2022\\-\u25a0\u25a1\u25aa\u25b8\u25ba\u25c6\u25c7\u27a4\u2713\u2717])"
            "[ \\t]*\\n\\s*"),
      Regex("(?m)^([ \\t]*\\d{1,3}[.)])[ \\t]*\\n\\s*"),
      Regex("(?m)^([ \\t]*\\(\\d{1,3}\\))[ \\t]*\\n\\s*"),
      Regex("(?m)^([ \\t]*[\uac00-\ud7a3][.)])[ \\t]*\\n\\s*"),
      Regex("(?m)^([ \\t]*[\u2776-\u277f])[ \\t]*\\n\\s*"),
  };
  // The line feed, three to eight bytes after the start (a character of three or four bytes, then
  // perhaps one more character) and followed by one of these scripts, all at U+1100 or above.
  Regex cjk_break{kCjkBreak,
                  {.key = '\n',
                   .next_byte = [](int byte) { return byte >= 0xE1; },
                   .min_lead = 3,
                   .max_lead = 8}};
  Regex heading_start{"(?m)^(#{1,6}\\s)"};
  Regex list_start{"(?m)^([-*]\\s|[0-9]+\\.\\s)"};
  Regex table_start{"(?m)^(\\|)"};
  // The line feed after the blanks, then the sentinel's NUL.
  Regex break_before_marked{
      kBreakBeforeMarked,
      {.key = '\n', .next_byte = [](int byte) { return byte == 0; }, .between = blank_byte}};
  // The first line feed after the mark, with only white space between; the mark is ".", "!", "?"
  // (one byte) or one of the wide ones (three bytes, led by 0xE3 or 0xEF).
  Regex sentence_end{kSentenceEnd,
                     {.key = '\n',
                      .between = [](unsigned char byte) { return space_byte(byte); },
                      .first_byte =
                          [](unsigned char byte) {
                            return byte == '.' || byte == '!' || byte == '?' || byte == 0xE3 ||
                                   byte == 0xEF;
                          },
                      .min_lead = 1,
                      .max_lead = 3}};
  // The line feed after the blanks.
  Regex line_join{kLineJoin, {.key = '\n', .between = blank_byte}};
};

const Patterns& patterns() {
  static constinit morvel_shared::FirstUse<const Patterns> instance;
  return *instance.get([] { return std::make_unique<const Patterns>(); });
}

// Every `from` becomes `to`, which is no longer, rewriting the text where it lies: the part not
// yet scanned is never overwritten, so the occurrences found are those of the original text.
void replace_in_place(std::string& text, std::string_view from, std::string_view to) {
  size_t hit = text.find(from);
  if (hit == std::string::npos) return;
  char* data = text.data();
  size_t write = hit;
  while (hit != std::string::npos) {
    std::memmove(data + write, to.data(), to.size());
    write += to.size();
    const size_t read = hit + from.size();
    hit = text.find(from, read);
    const size_t stop = hit == std::string::npos ? text.size() : hit;
    std::memmove(data + write, data + read, stop - read);
    write += stop - read;
  }
  text.resize(write);
}

// A set of three-byte sequences, each replaced by its text of at most three bytes, in one pass.
// Doing them together gives what doing them one after another would: none of them overlaps
// another (each starts with `lead`, which occurs in none at a later place) and none can be made
// by a replacement (the replacements hold no `lead` byte in front of a sequence's second byte).
struct Sequences {
  char lead;
  std::span<const std::pair<std::string_view, std::string_view>> table;
};

void replace_sequences_in_place(std::string& text, const Sequences& set) {
  char* data = text.data();
  size_t write = 0;
  size_t read = 0;
  size_t scan = 0;
  bool changed = false;
  while (true) {
    const void* found =
        scan < text.size() ? std::memchr(data + scan, set.lead, text.size() - scan) : nullptr;
    if (found == nullptr) break;
    const size_t hit = static_cast<size_t>(static_cast<const char*>(found) - data);
    scan = hit + 1;
    const std::string_view here = std::string_view(text).substr(hit, 3);
    for (const auto& [from, to] : set.table) {
      if (here != from) continue;
      if (changed) std::memmove(data + write, data + read, hit - read);
      write += hit - read;
      std::memmove(data + write, to.data(), to.size());
      write += to.size();
      read = hit + from.size();
      scan = read;
      changed = true;
      break;
    }
  }
  if (!changed) return;
  std::memmove(data + write, data + read, text.size() - read);
  write += text.size() - read;
  text.resize(write);
}

// Every run of at least `min_run` copies of `ch` becomes `replacement`, written into `out`; false
// (and `out` untouched) when there is no such run. Such a run covers one of every `min_run`
// consecutive positions, so only those are looked at until one holds `ch`; the runs' character
// is common (blanks, line feeds), so searching for it call by call would cost more.
bool replace_runs(std::string_view text, char ch, size_t min_run, std::string_view replacement,
                  std::string& out) {
  const size_t stride = std::max<size_t>(min_run, 1);
  bool replaced = false;
  size_t copied = 0;  // text up to here is in `out`
  size_t probe = stride - 1;
  while (probe < text.size()) {
    if (text[probe] != ch) {
      probe += stride;
      continue;
    }
    // The whole run around the probe; it cannot reach back past the last run handled, which
    // ends before a character that is not `ch`.
    size_t start = probe;
    while (start > 0 && text[start - 1] == ch) --start;
    size_t end = probe + 1;
    while (end < text.size() && text[end] == ch) ++end;
    if (end - start >= min_run) {
      if (!replaced) {
        regex::prepare_buffer(out, text.size());
        replaced = true;
      }
      out.append(text, copied, start - copied);
      out += replacement;
      copied = end;
    }
    // The next run starts after `end` (not `ch`), and so covers one of these positions.
    probe = end + stride;
  }
  if (!replaced) return false;
  out.append(text, copied, std::string_view::npos);
  return true;
}

// NFC, into `out`; false (and `out` untouched) when the text stays as it is. A text known to be
// UTF-8 is checked in place first: most text is NFC already, and the check then needs no copy.
bool nfc(const std::string& text, Regex::Subject checked, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = morvel_shared::icu_set_up::nfc();
  if (normalizer == nullptr) return false;
  if (text.size() > INT32_MAX) return false;  // beyond what one ICU string holds
  if (checked == Regex::Subject::Utf8) {
    // The same question as below, asked of the same characters without a UTF-16 copy.
    const bool normalized = normalizer->isNormalizedUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
    if (U_SUCCESS(status) && normalized) return false;
    status = U_ZERO_ERROR;
  }
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (source.isBogus()) return false;
  if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return false;
  status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return false;
  regex::prepare_buffer(out, text.size());
  normalized.toUTF8String(out);
  return true;
}

bool is_private_use(char32_t c) {
  return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) ||
         (c >= 0x100000 && c <= 0x10FFFD);
}

// Private-use characters dropped, rewriting the text where it lies. The decoder gives one of them
// only for a well-formed sequence led by 0xEE, 0xEF, 0xF3 or 0xF4, so a text without those bytes
// is left alone unscanned.
void remove_private_use(std::string& text) {
  const bool any = std::any_of(text.begin(), text.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b == 0xEE || b == 0xEF || b == 0xF3 || b == 0xF4;
  });
  if (!any) return;
  size_t write = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const char32_t c = morvel_shared::utf8::decode(text, i);
    if (is_private_use(c)) continue;
    // Never overlapping from the left: the write position trails the read position.
    std::memmove(text.data() + write, text.data() + start, i - start);
    write += i - start;
  }
  text.resize(write);
}

bool is_alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool keep_line(std::string_view piece) {
  const std::string_view t = morvel_shared::utf8::trim(piece);
  if (t.empty()) return true;
  if (t.front() == '|' && std::count(t.begin(), t.end(), '|') >= 2) return true;
  // A line of number signs the writer escaped ("\\## ...", a comment of a code listing) is the
  // same line as in the plain text, where it passes as a heading's.
  if (t.starts_with("![") || t.front() == '#' || t.starts_with("\\#")) return true;
  size_t i = 0;
  while (i < t.size()) {
    if (is_alphanumeric(morvel_shared::utf8::decode(t, i))) return true;
  }
  return false;
}

// Lines without a letter or digit emptied (their line feeds stay), rewriting the text where it
// lies: a kept line moves left over what was dropped before it.
void line_filter(std::string& text) {
  char* data = text.data();
  size_t write = 0;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string::npos ? text.size() : nl;
    if (keep_line(std::string_view(text).substr(start, end - start))) {
      if (write != start) std::memmove(data + write, data + start, end - start);
      write += end - start;
    }
    if (nl == std::string::npos) break;
    data[write++] = '\n';
    start = nl + 1;
  }
  text.resize(write);
}

// The writers' body marks taken out of the text into `out`, with the ranges of `out` they stood
// around (ascending) in `body`. A begin mark without its end marks nothing. False (and `out`
// untouched) when the text holds no NUL.
bool take_body_marks(std::string_view text, std::string& out, std::vector<Range>& body) {
  size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return false;
  regex::prepare_buffer(out, text.size());
  constexpr size_t kNone = std::string_view::npos;
  size_t open = kNone;  // where the body that is open began in `out`
  size_t copied = 0;
  while (nul != std::string_view::npos) {
    out.append(text, copied, nul - copied);
    const std::string_view rest = text.substr(nul);
    if (rest.starts_with(kBodyBegin)) {
      open = out.size();
      copied = nul + kBodyBegin.size();
    } else if (rest.starts_with(kBodyEnd)) {
      if (open != kNone) body.push_back(Range{open, out.size()});
      open = kNone;
      copied = nul + kBodyEnd.size();
    } else {
      // Not a mark: kept for whatever put it there.
      out += '\0';
      copied = nul + 1;
    }
    nul = text.find('\0', copied);
  }
  out.append(text, copied, std::string_view::npos);
  return true;
}

// Page-number lines emptied (their line feeds stay) into `out`, all but those whose number lies in
// one of the `body` ranges (ascending). False (and `out` untouched) when no line goes, or when the
// pattern gives up.
bool remove_page_number_lines(const Regex& pattern, std::string_view text,
                              std::span<const Range> body, Regex::Subject checked,
                              std::string& out) {
  size_t next = 0;
  bool dropped = false;
  std::optional<std::string> result = pattern.replace_all(
      text,
      [&](std::string& rewritten, const regex::Match& match) {
        const std::string_view line = match.group(0).value_or(std::string_view());
        if (line.empty()) return;
        // The line's last byte is part of its number or of a dash around it, never a blank
        // before the block's text.
        const size_t last = static_cast<size_t>(line.data() - text.data()) + line.size() - 1;
        while (next < body.size() && body[next].end <= last) ++next;
        if (next < body.size() && body[next].begin <= last) {
          rewritten += line;
          return;
        }
        dropped = true;
      },
      checked);
  if (!result || !dropped) return false;
  out = std::move(*result);
  return true;
}

// Line by line into `out`; a line the patterns give up on stays as it was.
void remove_toc_leaders_step(const CleanupPipeline& pipeline, std::string_view text,
                             std::string& out) {
  regex::prepare_buffer(out, text.size());
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    size_t line_end = end;
    if (nl != std::string_view::npos && line_end > start && text[line_end - 1] == '\r') --line_end;
    if (!first) out += '\n';
    first = false;
    out += pipeline.remove_toc_dot_leaders(text.substr(start, line_end - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

// The text being cleaned and a spare buffer that rewrites go into, the two swapped after each
// rewrite: the pipeline holds two buffers of the text's size, and a third only while a step that
// may still give up has rewritten the text more than once (its input is kept, moved rather than
// copied, to fall back on).
class Work {
 public:
  Work(std::string text, Regex::Subject checked) : text_(std::move(text)), checked_(checked) {}

  // For the steps that rewrite the text where it lies; never inside a step that may give up.
  std::string& text_in_place() { return text_; }
  std::string take() && {
    std::string().swap(spare_);
    return std::move(text_);
  }

  // A rewrite into the spare buffer: `write(input, out)` fills `out` and says true, or leaves it
  // and says false when the text stays as it is.
  template <class Write>
  void rewrite(Write&& write) {
    if (write(std::as_const(text_), spare_)) commit();
  }

  // One pattern over the text; false when it gave up (the text is then as it was).
  bool apply(const Regex& re, std::string_view replacement) {
    switch (re.replace_all_into(text_, replacement, spare_, checked_)) {
      case Regex::Outcome::Unchanged:
        return true;
      case Regex::Outcome::Replaced:
        commit();
        return true;
      case Regex::Outcome::GaveUp:
        break;
    }
    return false;
  }

  // Around a step of several parts that gives up as a whole: when a part gives up, the text goes
  // back to what the step began with.
  void begin_step() { in_step_ = true; }
  void end_step(bool completed) {
    if (holding_) {
      if (!completed) text_.swap(kept_);
      // Whichever buffer is left over becomes the spare.
      spare_ = std::move(kept_);
      std::string().swap(kept_);
      holding_ = false;
    }
    in_step_ = false;
  }

 private:
  void commit() {
    if (in_step_ && !holding_) {
      // The step's input is kept as it is; the rewritten text is the current one.
      kept_ = std::move(text_);
      text_ = std::move(spare_);
      std::string().swap(spare_);
      holding_ = true;
      return;
    }
    text_.swap(spare_);
  }

  std::string text_;
  std::string spare_;
  std::string kept_;
  Regex::Subject checked_;
  bool in_step_ = false;
  bool holding_ = false;
};

}  // namespace

std::vector<detail::HintedPattern> detail::hinted_patterns() {
  const Patterns& p = patterns();
  return {
      {"hyphen_digits", kHyphenDigits, &p.hyphen_digits},
      {"cjk_break", kCjkBreak, &p.cjk_break},
      {"break_before_marked", kBreakBeforeMarked, &p.break_before_marked},
      {"sentence_end", kSentenceEnd, &p.sentence_end},
      {"line_join", kLineJoin, &p.line_join},
  };
}

void trim_in_place(std::string& text) {
  const std::string_view kept = morvel_shared::utf8::trim(text);
  const size_t start = static_cast<size_t>(kept.data() - text.data());
  text.resize(start + kept.size());
  text.erase(0, start);
}

void mark_body(std::string& text, std::span<const Range> ranges) {
  if (ranges.empty()) return;
  constexpr size_t kPair = kBodyBegin.size() + kBodyEnd.size();
  const size_t old_size = text.size();
  text.resize(old_size + ranges.size() * kPair);
  char* data = text.data();
  // From the back, each piece moves right by the marks that go before it.
  size_t end = old_size;
  for (size_t i = ranges.size(); i-- > 0;) {
    const size_t close = std::min(ranges[i].end, end);
    const size_t open = std::min(ranges[i].begin, close);
    // After the end mark: the text up to the next range.
    std::memmove(data + close + (i + 1) * kPair, data + close, end - close);
    std::memcpy(data + close + i * kPair + kBodyBegin.size(), kBodyEnd.data(), kBodyEnd.size());
    // Between the marks: the range's own text.
    std::memmove(data + open + i * kPair + kBodyBegin.size(), data + open, close - open);
    std::memcpy(data + open + i * kPair, kBodyBegin.data(), kBodyBegin.size());
    end = open;
  }
}

std::string CleanupPipeline::remove_toc_dot_leaders(std::string_view line) const {
  const Patterns& p = patterns();
  auto inner = p.toc_inner_leader.replace_all(line, [](std::string& out, const regex::Match& m) {
    if (auto page = m.group(1)) {
      out += " (p.";
      out += *page;
      out += ") ";
    } else {
      out += ' ';
    }
  });
  if (!inner) return std::string(line);
  auto trailing =
      p.toc_trailing_leader.replace_all(*inner, [](std::string& out, const regex::Match& m) {
        if (auto page = m.group(1)) {
          out += " (p.";
          out += *page;
          out += ')';
        }
      });
  if (!trailing) return std::string(line);
  return std::move(*trailing);
}

std::string CleanupPipeline::process(std::string_view text) const {
  return process(std::string(text));
}

std::string CleanupPipeline::process(std::string&& text) const {
  if (options_.keep_frontmatter && text.size() > 3 && text.starts_with("---\n")) {
    const size_t close = text.find("\n---\n", 4);
    if (close != std::string::npos) {
      const size_t end = close + 5;
      std::string head = text.substr(0, end);
      head += '\n';
      // The front matter moves out of the way in place; the body is cleaned in the same buffer.
      text.erase(0, end);
      std::string body = process_content(std::move(text));
      body.insert(0, head);
      return body;
    }
  }
  return process_content(std::move(text));
}

std::string CleanupPipeline::process_content(std::string_view text) const {
  return process_content(std::string(text));
}

std::string CleanupPipeline::process_content(std::string&& input) const {
  const Patterns& p = patterns();
  const auto& o = options_;
  // Every step keeps UTF-8 text UTF-8 (each cuts and joins at character boundaries), so a text
  // checked once here need not be checked again by each of the patterns below.
  const Regex::Subject checked =
      morvel_shared::utf8::is_valid(input) ? Regex::Subject::Utf8 : Regex::Subject::Unchecked;
  Work work(std::move(input), checked);

  // Each step makes a new text from the current one. A step that gives up (a pattern hits its
  // limit) gives none and the text stays as the step found it.
  const auto step = [&work](bool enabled, auto&& body) {
    if (!enabled) return;
    work.begin_step();
    const bool completed = body();
    work.end_step(completed);
  };

  if (o.normalize_unicode) {
    work.rewrite([&](const std::string& t, std::string& out) { return nfc(t, checked, out); });
  }
  if (o.replace_ligatures) {
    static constexpr std::pair<std::string_view, std::string_view> kLigatures[] = {
        {"\uFB00", "ff"},  {"\uFB01", "fi"}, {"\uFB02", "fl"}, {"\uFB03", "ffi"},
        {"\uFB04", "ffl"}, {"\uFB05", "st"}, {"\uFB06", "st"},
    };
    replace_sequences_in_place(work.text_in_place(), {'\xEF', kLigatures});
  }
  if (o.normalize_bullets) {
    static constexpr std::pair<std::string_view, std::string_view> kBullets[] = {
        {"\u25CF", "\u2022"}, {"\u25CB", "\u2022"}, {"\u25A0", "\u2022"}, {"\u25A1", "\u2022"},
        {"\u25C6", "\u2022"}, {"\u25C7", "\u2022"}, {"\u25AA", "\u2022"}, {"\u25AB", "\u2022"},
        {"\u25BA", "\u2022"}, {"\u25BB", "\u2022"},
    };
    replace_sequences_in_place(work.text_in_place(), {'\xE2', kBullets});
  }
  if (o.remove_private_use) remove_private_use(work.text_in_place());
  if (o.remove_replacement_chars) replace_in_place(work.text_in_place(), "\uFFFD", "");
  // The body marks serve this step alone; no later step sees them.
  std::vector<Range> body;
  work.rewrite(
      [&](const std::string& t, std::string& out) { return take_body_marks(t, out, body); });
  if (o.remove_page_numbers) {
    work.rewrite([&](const std::string& t, std::string& out) {
      return remove_page_number_lines(p.page_number_line, t, body, checked, out);
    });
  }
  if (o.remove_toc_leaders) {
    work.rewrite([this](const std::string& t, std::string& out) {
      remove_toc_leaders_step(*this, t, out);
      return true;
    });
  }
  step(o.dehyphenate, [&] {
    return work.apply(p.hyphen_letters, "$1$2") && work.apply(p.hyphen_digits, "$1-$2");
  });
  step(o.join_marker_lines, [&] {
    for (const Regex& re : p.marker_lines) {
      if (!work.apply(re, "$1 ")) return false;
    }
    return true;
  });
  step(o.join_cjk_lines, [&] {
    work.rewrite([](const std::string& t, std::string& out) {
      return replace_runs(t, '\n', 2, kCjkPara, out);
    });
    if (!work.apply(p.cjk_break, "$1$2$3")) return false;
    // Nothing below gives up: the text needs no keeping any more.
    work.end_step(true);
    replace_in_place(work.text_in_place(), kCjkPara, "\n\n");
    return true;
  });
  step(o.reflow_paragraphs, [&] {
    if (!work.apply(p.heading_start, kHeadingMark)) return false;
    if (!work.apply(p.list_start, kListMark)) return false;
    if (!work.apply(p.table_start, kTableMark)) return false;
    work.rewrite([](const std::string& t, std::string& out) {
      return replace_runs(t, '\n', 2, kPara, out);
    });
    if (!work.apply(p.break_before_marked, "$1")) return false;
    if (!work.apply(p.sentence_end, kSentenceMark)) return false;
    if (!work.apply(p.line_join, " ")) return false;
    work.end_step(true);
    std::string& t = work.text_in_place();
    replace_in_place(t, kSentence, "\n");
    replace_in_place(t, kPara, "\n\n");
    replace_in_place(t, kHeading, "\n");
    replace_in_place(t, kList, "\n");
    replace_in_place(t, kTable, "\n");
    return true;
  });
  if (o.line_filter) line_filter(work.text_in_place());
  if (o.collapse_spaces) {
    work.rewrite(
        [](const std::string& t, std::string& out) { return replace_runs(t, ' ', 3, "  ", out); });
  }
  if (o.max_consecutive_newlines != 0) {
    const size_t n = o.max_consecutive_newlines;
    work.rewrite([n](const std::string& t, std::string& out) {
      return replace_runs(t, '\n', n + 1, std::string(n, '\n'), out);
    });
  }
  std::string text = std::move(work).take();
  trim_in_place(text);
  return text;
}

}  // namespace tavlo::render::cleanup
