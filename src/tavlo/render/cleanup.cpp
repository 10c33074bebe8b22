#include "tavlo/render/cleanup.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The patterns are constants: they are compiled (and JIT-compiled) once per process and shared
// read-only by every call, which gives the same matches as compiling them per call at a fraction
// of the cost.
//
// Script classes name the Script property ("sc:"): a bare \p{Han} would also take characters
// whose script extensions include Han, such as the ideographic full stop.
struct Patterns {
  Regex page_number_line{
      "(?m)^[ \\t]*(?:[-\u2013\u2014][ \\t]*\\d+[ \\t]*[-\u2013\u2014]|[-\u2013\u2014][ \\t]+\\d+|"
      "\u2014\\d+|\\d+(?:[ \\t]*[-\u2013\u2014])?)[ \\t]*$"};
  Regex toc_trailing_leader{"\\s*\\.{4,}\\s*(\\d+)?\\s*$"};
  Regex toc_inner_leader{"\\s+\\.{8,}\\s*(\\d+)?\\s+"};
  Regex hyphen_letters{"([a-zA-Z])-\\s+([a-z])"};
  Regex hyphen_digits{"(\\d)-\\s+(\\d)"};
  std::array<Regex, 5> marker_lines{
      Regex("(?m)^([ \\t]*[\u2022\\-\u25a0\u25a1\u25aa\u25b8\u25ba\u25c6\u25c7\u27a4\u2713\u2717])"
            "[ \\t]*\\n\\s*"),
      Regex("(?m)^([ \\t]*\\d{1,3}[.)])[ \\t]*\\n\\s*"),
      Regex("(?m)^([ \\t]*\\(\\d{1,3}\\))[ \\t]*\\n\\s*"),
      Regex("(?m)^([ \\t]*[\uac00-\ud7a3][.)])[ \\t]*\\n\\s*"),
      Regex("(?m)^([ \\t]*[\u2776-\u277f])[ \\t]*\\n\\s*"),
  };
  Regex cjk_break{
      "([\\p{sc:Hangul}\\p{sc:Han}\\p{sc:Hiragana}\\p{sc:Katakana}])([^.\u3002!?\uff01\uff1f\\n]?)"
      "\\n"
      "([\\p{sc:Hangul}\\p{sc:Han}\\p{sc:Hiragana}\\p{sc:Katakana}])"};
  Regex heading_start{"(?m)^(#{1,6}\\s)"};
  Regex list_start{"(?m)^([-*]\\s|[0-9]+\\.\\s)"};
  Regex table_start{"(?m)^(\\|)"};
  Regex break_before_marked{"[ \\t]*\\n(\\x{0}[LHT])"};
  Regex sentence_end{"([.\u3002!?\uff01\uff1f])\\s*\\n"};
  Regex line_join{"[ \\t]*\\n[ \\t]*"};
};

const Patterns& patterns() {
  static const Patterns instance;
  return instance;
}

void replace_all_literal(std::string& text, std::string_view from, std::string_view to) {
  if (text.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

// Every run of at least `min_run` copies of `ch` becomes `replacement`.
std::string replace_runs(std::string_view text, char ch, size_t min_run,
                         std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != ch) {
      size_t next = text.find(ch, i);
      if (next == std::string_view::npos) next = text.size();
      out.append(text, i, next - i);
      i = next;
      continue;
    }
    size_t j = i;
    while (j < text.size() && text[j] == ch) ++j;
    if (j - i >= min_run) {
      out += replacement;
    } else {
      out.append(text, i, j - i);
    }
    i = j;
  }
  return out;
}

// Applies each (pattern, replacement) in order; none when any of them gives up, so the caller
// keeps the step's input whole instead of a half-rewritten text with sentinels left in it.
bool apply(std::string& text, const Regex& re, std::string_view replacement,
           Regex::Subject checked) {
  auto result = re.replace_all(text, replacement, checked);
  if (!result) return false;
  text = std::move(*result);
  return true;
}

std::string nfc(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || normalizer == nullptr) return text;
  if (text.size() > INT32_MAX) return text;  // beyond what one ICU string holds
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (source.isBogus()) return text;
  if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return text;
  status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return text;
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

bool is_private_use(char32_t c) {
  return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) ||
         (c >= 0x100000 && c <= 0x10FFFD);
}

std::string remove_private_use(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const char32_t c = morvel_shared::utf8::decode(text, i);
    if (!is_private_use(c)) out.append(text, start, i - start);
  }
  return out;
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
  if (t.starts_with("![") || t.front() == '#') return true;
  size_t i = 0;
  while (i < t.size()) {
    if (is_alphanumeric(morvel_shared::utf8::decode(t, i))) return true;
  }
  return false;
}

std::string line_filter(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    const std::string_view piece =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (keep_line(piece)) out += piece;
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

// Line by line; a line the patterns give up on stays as it was.
std::string remove_toc_leaders_step(const CleanupPipeline& pipeline, std::string_view text) {
  std::string out;
  out.reserve(text.size());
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
  return out;
}

}  // namespace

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
  if (options_.keep_frontmatter && text.size() > 3 && text.starts_with("---\n")) {
    const size_t close = text.find("\n---\n", 4);
    if (close != std::string_view::npos) {
      const size_t end = close + 5;
      std::string out(text.substr(0, end));
      out += '\n';
      out += process_content(text.substr(end));
      return out;
    }
  }
  return process_content(text);
}

std::string CleanupPipeline::process_content(std::string_view input) const {
  const Patterns& p = patterns();
  const auto& o = options_;
  std::string text(input);
  // Every step keeps UTF-8 text UTF-8 (each cuts and joins at character boundaries), so a text
  // checked once here need not be checked again by each of the patterns below.
  const Regex::Subject checked =
      morvel_shared::utf8::is_valid(text) ? Regex::Subject::Utf8 : Regex::Subject::Unchecked;

  // Each step makes a new text from the current one. A step that gives up (a pattern hits its
  // limit) gives none and the text stays as the step found it.
  using Step = std::optional<std::string>;
  const auto step = [&text](bool enabled, auto&& body) {
    if (!enabled) return;
    Step result = body(std::as_const(text));
    if (result) text = std::move(*result);
  };

  step(o.normalize_unicode, [](const std::string& t) -> Step { return nfc(t); });
  step(o.replace_ligatures, [](const std::string& t) -> Step {
    static constexpr std::pair<std::string_view, std::string_view> kLigatures[] = {
        {"\uFB00", "ff"},  {"\uFB01", "fi"}, {"\uFB02", "fl"}, {"\uFB03", "ffi"},
        {"\uFB04", "ffl"}, {"\uFB05", "st"}, {"\uFB06", "st"},
    };
    std::string out = t;
    for (const auto& [ligature, letters] : kLigatures) replace_all_literal(out, ligature, letters);
    return out;
  });
  step(o.normalize_bullets, [](const std::string& t) -> Step {
    static constexpr std::string_view kBullets[] = {
        "\u25CF", "\u25CB", "\u25A0", "\u25A1", "\u25C6",
        "\u25C7", "\u25AA", "\u25AB", "\u25BA", "\u25BB",
    };
    std::string out = t;
    for (std::string_view bullet : kBullets) replace_all_literal(out, bullet, "\u2022");
    return out;
  });
  step(o.remove_private_use, [](const std::string& t) -> Step { return remove_private_use(t); });
  step(o.remove_replacement_chars, [](const std::string& t) -> Step {
    std::string out = t;
    replace_all_literal(out, "\uFFFD", "");
    return out;
  });
  step(o.remove_page_numbers, [&](const std::string& t) -> Step {
    return p.page_number_line.replace_all(t, "", checked);
  });
  step(o.remove_toc_leaders,
       [this](const std::string& t) -> Step { return remove_toc_leaders_step(*this, t); });
  step(o.dehyphenate, [&](const std::string& t) -> Step {
    std::string out = t;
    if (!apply(out, p.hyphen_letters, "$1$2", checked) ||
        !apply(out, p.hyphen_digits, "$1-$2", checked)) {
      return std::nullopt;
    }
    return out;
  });
  step(o.join_marker_lines, [&](const std::string& t) -> Step {
    std::string out = t;
    for (const Regex& re : p.marker_lines) {
      if (!apply(out, re, "$1 ", checked)) return std::nullopt;
    }
    return out;
  });
  step(o.join_cjk_lines, [&](const std::string& t) -> Step {
    std::string out = replace_runs(t, '\n', 2, kCjkPara);
    if (!apply(out, p.cjk_break, "$1$2$3", checked)) return std::nullopt;
    replace_all_literal(out, kCjkPara, "\n\n");
    return out;
  });
  step(o.reflow_paragraphs, [&](const std::string& t) -> Step {
    std::string out = t;
    if (!apply(out, p.heading_start, std::string(kHeading) + "$1", checked)) return std::nullopt;
    if (!apply(out, p.list_start, std::string(kList) + "$1", checked)) return std::nullopt;
    if (!apply(out, p.table_start, std::string(kTable) + "$1", checked)) return std::nullopt;
    out = replace_runs(out, '\n', 2, kPara);
    if (!apply(out, p.break_before_marked, "$1", checked)) return std::nullopt;
    if (!apply(out, p.sentence_end, "$1" + std::string(kSentence), checked)) return std::nullopt;
    if (!apply(out, p.line_join, " ", checked)) return std::nullopt;
    replace_all_literal(out, kSentence, "\n");
    replace_all_literal(out, kPara, "\n\n");
    replace_all_literal(out, kHeading, "\n");
    replace_all_literal(out, kList, "\n");
    replace_all_literal(out, kTable, "\n");
    return out;
  });
  step(o.line_filter, [](const std::string& t) -> Step { return line_filter(t); });
  step(o.collapse_spaces,
       [](const std::string& t) -> Step { return replace_runs(t, ' ', 3, "  "); });
  step(o.max_consecutive_newlines != 0, [&o](const std::string& t) -> Step {
    const size_t n = o.max_consecutive_newlines;
    return replace_runs(t, '\n', n + 1, std::string(n, '\n'));
  });
  return std::string(morvel_shared::utf8::trim(text));
}

}  // namespace tavlo::render::cleanup
