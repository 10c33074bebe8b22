#include "morvel_shared/refine/refine.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "morvel_shared/icu_set_up.h"
#include "morvel_shared/refine/cmark.h"
#include "morvel_shared/refine/frontmatter.h"
#include "morvel_shared/refine/link.h"
#include "morvel_shared/refine/table.h"
#include "morvel_shared/refine/text.h"
#include "morvel_shared/refine/writer.h"
#include "morvel_shared/thread_scratch.h"

namespace morvel_shared::refine {

namespace {

using writer::HeadingAttributes;

// Calls f on every node under root (root included), in document order, once on entering it.
template <class F>
void each_node(const cmark::Document& doc, cmark_node* root, F&& f) {
  const cmark::Document::Iter iter = doc.iter(root);
  cmark_event_type ev;
  while ((ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
    if (ev == CMARK_EVENT_ENTER) f(cmark_iter_get_node(iter.get()));
  }
}

HeadingAttributes parse_attribute_block(std::string_view inside) {
  HeadingAttributes a;
  size_t i = 0;
  while (i < inside.size()) {
    while (i < inside.size() && (inside[i] == ' ' || inside[i] == '\t')) ++i;
    size_t end = i;
    while (end < inside.size() && inside[end] != ' ' && inside[end] != '\t') ++end;
    const std::string_view token = inside.substr(i, end - i);
    i = end;
    if (token.empty()) continue;
    if (token.front() == '#') {
      a.id = std::string(token.substr(1));
    } else if (token.front() == '.') {
      a.classes.emplace_back(token.substr(1));
    } else if (const size_t eq = token.find('='); eq != std::string_view::npos) {
      a.attributes.emplace_back(std::string(token.substr(0, eq)),
                                std::string(token.substr(eq + 1)));
    } else {
      a.attributes.emplace_back(std::string(token), std::nullopt);
    }
  }
  return a;
}

// A text's tree and line index, parsed when first needed and dropped when the text changes: the
// pass's steps read the same tree as long as none of them rewrites the text, so a text that needs
// no repair is parsed once.
class Parsed {
 public:
  explicit Parsed(const std::string& text) : text_(&text) {}
  const cmark::Document& doc() {
    if (!doc_) {
      doc_.emplace(cmark::parse(*text_));
      index_.emplace(*text_);
    }
    return *doc_;
  }
  const cmark::LineIndex& index() {
    doc();
    return *index_;
  }
  // The text is now `text`, or was rewritten where it lies.
  void changed(const std::string& text) {
    text_ = &text;
    index_.reset();
    doc_.reset();
  }

 private:
  const std::string* text_;
  std::optional<cmark::Document> doc_;
  std::optional<cmark::LineIndex> index_;
};

// The reader knows no attribute blocks ("# Title {#id .class}"): take them off heading lines,
// blanking them in the text so every other byte keeps its offset, and remember them by the
// heading's line.
std::map<int, HeadingAttributes> lift_heading_attributes(std::string& text, Parsed& parsed) {
  std::map<int, HeadingAttributes> by_start_line;
  if (text.find('}') == std::string::npos) return by_start_line;
  std::vector<std::tuple<int, size_t, size_t, HeadingAttributes>> blocks;
  const cmark::Document& doc = parsed.doc();
  const cmark::LineIndex& index = parsed.index();
  each_node(doc, doc.get(), [&](cmark_node* n) {
    if (cmark_node_get_type(n) != CMARK_NODE_HEADING) return;
    const int start = cmark_node_get_start_line(n);
    const int end = cmark_node_get_end_line(n);
    const bool atx = start == end;
    // A setext heading's attribute block ends its last text line, above the underline.
    const int line = atx ? start : end - 1;
    const auto from = index.line_start(line);
    const auto to = index.line_start(line + 1);
    if (!from || !to || *to < *from) return;
    std::string_view c = text::content(std::string_view(text).substr(*from, *to - *from));
    while (!c.empty() && (c.back() == ' ' || c.back() == '\t')) c.remove_suffix(1);
    if (atx && c.ends_with('#')) {
      const size_t k = c.find_last_not_of('#');
      if (k != std::string_view::npos && (c[k] == ' ' || c[k] == '\t')) {
        c = c.substr(0, k);
        while (!c.empty() && (c.back() == ' ' || c.back() == '\t')) c.remove_suffix(1);
      }
    }
    if (!c.ends_with('}')) return;
    const size_t open = c.rfind('{');
    if (open == std::string_view::npos) return;
    if (!atx && text::trim(c.substr(0, open)).empty()) return;
    blocks.emplace_back(start, *from + open, *from + c.size(),
                        parse_attribute_block(c.substr(open + 1, c.size() - open - 2)));
  });
  if (blocks.empty()) return by_start_line;
  for (auto& [line, from, to, attributes] : blocks) {
    for (size_t k = from; k < to; ++k) text[k] = ' ';
    by_start_line.emplace(line, std::move(attributes));
  }
  parsed.changed(text);
  return by_start_line;
}

std::string heading_plain_text(const cmark::Document& doc, cmark_node* heading) {
  std::string s;
  each_node(doc, heading, [&](cmark_node* n) {
    const cmark_node_type t = cmark_node_get_type(n);
    if (t != CMARK_NODE_TEXT && t != CMARK_NODE_CODE) return;
    s += doc.literal(n);
  });
  return s;
}

// A definition's destination, in angle brackets when it would not read back bare.
std::string definition_destination(std::string_view d) {
  int depth = 0;
  bool angle = false;
  for (char c : d) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ' ') {
      ++depth;
      break;
    }
    if (depth >= 4) angle = true;
  }
  if (depth >= 4 || depth != 0) angle = true;
  // A blank ends a bare destination whatever the parentheses say, and an empty one vanishes.
  if (d.empty() || d.find(' ') != std::string_view::npos) angle = true;
  if (!angle) return std::string(d);
  std::string out;
  out.reserve(d.size() + 2);
  out += '<';
  out += d;
  out += '>';
  return out;
}

std::string definition_title(std::string_view title) {
  if (title.empty()) return {};
  std::string out = " \"";
  for (char c : title) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The texts of the document's size that the pass's steps write, one into the next. A thread keeps
// them from one pass to the next, so that a pass writes into memory the thread already has instead
// of asking the system for new pages at every step and giving them back at its end (which on many
// threads at once costs more than the writing: each page given back stops every processor that
// runs a thread of the process).
struct Buffers {
  std::string repaired;
  std::string widened;
  std::string written;
};

// Buffers past this size are given back after the pass rather than kept by an idle thread: the
// Markdown of a manual of a few thousand pages still fits.
constexpr size_t kKeptBufferBytes = size_t{16} << 20;

void give_back_large(Buffers& buffers) {
  for (std::string* buffer : {&buffers.repaired, &buffers.widened, &buffers.written}) {
    if (buffer->capacity() > kKeptBufferBytes) std::string().swap(*buffer);
  }
}

std::optional<std::string> refine_body(std::string_view body, size_t max_nesting_depth,
                                       Buffers& buffers) {
  table::repair_lines(body, buffers.repaired);
  Parsed parsed(buffers.repaired);
  const std::vector<table::RaggedTable> ragged =
      table::find_ragged(parsed.doc(), parsed.index(), buffers.repaired);
  std::string* current = &buffers.repaired;
  if (!ragged.empty()) {
    table::widen(buffers.repaired, ragged, buffers.widened);
    current = &buffers.widened;
    parsed.changed(*current);
  }
  std::string& text = *current;
  const std::map<int, HeadingAttributes> lifted = lift_heading_attributes(text, parsed);

  const cmark::Document& doc = parsed.doc();
  const cmark::LineIndex& index = parsed.index();
  std::map<cmark_node*, HeadingAttributes> headings;
  std::map<std::string, uint32_t> seen;
  each_node(doc, doc.get(), [&](cmark_node* n) {
    link::rewrite_event(doc, n);
    if (cmark_node_get_type(n) != CMARK_NODE_HEADING) return;
    HeadingAttributes attributes;
    if (const auto it = lifted.find(cmark_node_get_start_line(n)); it != lifted.end()) {
      attributes = it->second;
    }
    if (!attributes.id) {
      const std::string base = heading_base_id(heading_plain_text(doc, n));
      const auto [it, first] = seen.emplace(base, 0);
      if (first) {
        attributes.id = base;
      } else {
        ++it->second;
        attributes.id = base + "-" + std::to_string(it->second);
      }
    }
    headings.emplace(n, std::move(attributes));
  });

  auto written =
      writer::write({&doc, text, &index, &headings, max_nesting_depth}, std::move(buffers.written));
  if (!written) return std::nullopt;
  std::string definitions;
  if (!written->definitions.empty()) {
    definitions += '\n';
    std::set<std::tuple<std::string, std::string, std::string>> done;
    for (const auto& d : written->definitions) {
      if (!done.emplace(d.label, d.destination, d.title).second) continue;
      definitions += "\n[" + d.label + "]: " + definition_destination(d.destination) +
                     definition_title(d.title);
    }
  }
  // The one text of the document's size that the pass makes anew: the one it hands over.
  std::string out;
  out.reserve(written->text.size() + definitions.size());
  out += written->text;
  out += definitions;
  buffers.written = std::move(written->text);
  return out;
}

}  // namespace

std::string heading_base_id(std::string_view heading_text) {
  std::string lower;
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(heading_text.data(), static_cast<int32_t>(heading_text.size())))
      .toLower(morvel_shared::icu_set_up::root_locale())
      .toUTF8String(lower);
  std::string id;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(lower);
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    const auto type = u_charType(c);
    const bool numeric =
        type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (c == ' ') {
      id += '-';
    } else if (c == '-' || c == '_' || u_isUAlphabetic(c) || numeric) {
      icu::UnicodeString(c).toUTF8String(id);
    }
  }
  return id.empty() ? "section" : id;
}

std::string refine(std::string_view markdown, size_t max_nesting_depth) {
  // Without memory for the thread's own buffers, the pass makes them as it goes.
  Buffers* const kept = thread_scratch<Buffers>();
  Buffers own;
  Buffers& buffers = kept != nullptr ? *kept : own;
  try {
    const auto front = frontmatter::split(markdown);
    auto body = refine_body(front ? front->body : markdown, max_nesting_depth, buffers);
    give_back_large(buffers);
    if (!body) return std::string(markdown);
    if (!front) return std::move(*body);
    const std::string block = frontmatter::deduplicate(front->block);
    const std::string_view rest = text::trim_start(*body);
    std::string out;
    out.reserve(block.size() + 1 + rest.size());
    out += block;
    out += '\n';
    out += rest;
    return out;
  } catch (const std::bad_alloc&) {
    // Out of memory is the caller's failure, as anywhere else in the library.
    throw;
  } catch (const std::exception&) {
    // The pass is an optional polish: whatever else goes wrong, the rendered text stands.
    return std::string(markdown);
  }
}

}  // namespace morvel_shared::refine
