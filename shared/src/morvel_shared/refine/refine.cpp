#include "morvel_shared/refine/refine.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <tuple>

#include "morvel_shared/refine/cmark.h"
#include "morvel_shared/refine/frontmatter.h"
#include "morvel_shared/refine/link.h"
#include "morvel_shared/refine/table.h"
#include "morvel_shared/refine/text.h"
#include "morvel_shared/refine/writer.h"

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

struct Lifted {
  std::string text;
  std::map<int, HeadingAttributes> by_start_line;
};

// The reader knows no attribute blocks ("# Title {#id .class}"): take them off heading lines,
// blanking them so every other byte keeps its offset, and remember them by the heading's line.
Lifted lift_heading_attributes(std::string text) {
  Lifted lifted;
  if (text.find('}') == std::string::npos) {
    lifted.text = std::move(text);
    return lifted;
  }
  std::vector<std::tuple<int, size_t, size_t, HeadingAttributes>> blocks;
  {
    cmark::Document doc = cmark::parse(text);
    const cmark::LineIndex index(text);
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
  }
  for (auto& [line, from, to, attributes] : blocks) {
    for (size_t k = from; k < to; ++k) text[k] = ' ';
    lifted.by_start_line.emplace(line, std::move(attributes));
  }
  lifted.text = std::move(text);
  return lifted;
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
  return angle ? "<" + std::string(d) + ">" : std::string(d);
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

std::optional<std::string> refine_body(std::string_view body, size_t max_nesting_depth) {
  const std::string repaired = table::repair_lines(body);
  Lifted lifted = lift_heading_attributes(table::widen(repaired));

  cmark::Document doc = cmark::parse(lifted.text);
  const cmark::LineIndex index(lifted.text);
  std::map<cmark_node*, HeadingAttributes> headings;
  std::map<std::string, uint32_t> seen;
  each_node(doc, doc.get(), [&](cmark_node* n) {
    link::rewrite_event(doc, n);
    if (cmark_node_get_type(n) != CMARK_NODE_HEADING) return;
    HeadingAttributes attributes;
    if (const auto it = lifted.by_start_line.find(cmark_node_get_start_line(n));
        it != lifted.by_start_line.end()) {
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

  const auto written = writer::write({&doc, lifted.text, &index, &headings, max_nesting_depth});
  if (!written) return std::nullopt;
  std::string out = written->text;
  if (!written->definitions.empty()) {
    out += '\n';
    std::set<std::tuple<std::string, std::string, std::string>> done;
    for (const auto& d : written->definitions) {
      if (!done.emplace(d.label, d.destination, d.title).second) continue;
      out += "\n[" + d.label + "]: " + definition_destination(d.destination) +
             definition_title(d.title);
    }
  }
  return out;
}

}  // namespace

std::string heading_base_id(std::string_view heading_text) {
  std::string lower;
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(heading_text.data(), static_cast<int32_t>(heading_text.size())))
      .toLower(icu::Locale::getRoot())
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
  try {
    const auto front = frontmatter::split(markdown);
    const auto body = refine_body(front ? front->body : markdown, max_nesting_depth);
    if (!body) return std::string(markdown);
    if (!front) return *body;
    return frontmatter::deduplicate(front->block) + "\n" + std::string(text::trim_start(*body));
  } catch (const std::bad_alloc&) {
    // Out of memory is the caller's failure, as anywhere else in the library.
    throw;
  } catch (const std::exception&) {
    // The pass is an optional polish: whatever else goes wrong, the rendered text stands.
    return std::string(markdown);
  }
}

}  // namespace morvel_shared::refine
