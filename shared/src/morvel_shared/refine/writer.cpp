#include "morvel_shared/refine/writer.h"

#include <cmark-gfm-core-extensions.h>

#include <algorithm>
#include <cstdint>

#include "morvel_shared/markdown.h"
#include "morvel_shared/utf8.h"

namespace morvel_shared::refine::writer {

namespace {

struct TooDeep {};

// A block container's line prefix: `first` on its first line ("* ", "1. ", "> "), `rest` after.
struct Container {
  std::string first;
  std::string rest;
  bool first_used = false;
};

void trim_trailing_blanks(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

size_t longest_run(std::string_view s, char c) {
  size_t best = 0;
  size_t run = 0;
  for (char d : s) {
    run = d == c ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

bool is_escaped(std::string_view s, size_t at) {
  size_t backslashes = 0;
  while (at > backslashes && s[at - backslashes - 1] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

enum class RefKind { Full, Collapsed, Shortcut };
struct RefForm {
  RefKind kind;
  std::string label;
};

// The e-mail form that "<...>" reads as an address: a local part of the allowed characters, "@",
// and dot-separated labels of letters, digits and inner hyphens.
bool is_email_address(std::string_view s) {
  const size_t at = s.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  for (char c : s.substr(0, at)) {
    if (!alnum(c) && std::string_view(".!#$%&'*+/=?^_`{|}~-").find(c) == std::string_view::npos) {
      return false;
    }
  }
  std::string_view domain = s.substr(at + 1);
  while (true) {
    const size_t dot = domain.find('.');
    const std::string_view label = domain.substr(0, dot);
    if (label.empty() || label.size() > 63 || !alnum(label.front()) || !alnum(label.back())) {
      return false;
    }
    for (char c : label) {
      if (!alnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    domain.remove_prefix(dot + 1);
  }
}

class Writer {
 public:
  Writer(const Input& in, std::string buffer) : in_(in), out_(std::move(buffer)) { out_.clear(); }

  Output run() {
    children_as_blocks(in_.document->get(), 0);
    return {std::move(out_), std::move(definitions_)};
  }

 private:
  const cmark::Document& doc() const { return *in_.document; }

  void check_depth(size_t depth) const {
    if (depth > in_.max_nesting_depth) throw TooDeep{};
  }

  // ---- lines and containers ----

  std::string line_prefix() {
    std::string p;
    for (auto& c : containers_) {
      p += c.first_used ? c.rest : c.first;
      c.first_used = true;
    }
    return p;
  }

  std::string blank_prefix() const {
    std::string p;
    for (const auto& c : containers_) {
      if (c.first_used) p += c.rest;
    }
    trim_trailing_blanks(p);
    return p;
  }

  void begin_block() {
    if (started_) {
      const int n = std::max(pending_, 1);
      for (int k = 0; k < n; ++k) {
        out_ += '\n';
        if (k + 1 < n) out_ += blank_prefix();
      }
    }
    started_ = true;
    pending_ = 0;
    out_ += line_prefix();
  }

  void end_block(int newlines) { pending_ = std::max(pending_, newlines); }

  // Inside a tight list item the blocks follow each other on the next line: a blank line would
  // make the list loose.
  void end_block_of(cmark_node* n, int newlines) { end_block(in_tight_item(n) ? 1 : newlines); }

  void newline() {
    out_ += '\n';
    out_ += line_prefix();
  }

  void newline_blank() {
    out_ += '\n';
    out_ += blank_prefix();
  }

  // Writes the lines of a literal (code or HTML), the first one on the current line.
  void literal_lines(std::string_view literal, bool first_on_new_line) {
    if (literal.ends_with('\n')) literal.remove_suffix(1);
    size_t start = 0;
    bool first = true;
    while (true) {
      const size_t nl = literal.find('\n', start);
      const std::string_view line =
          literal.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      if (!first || first_on_new_line) {
        if (line.empty()) {
          newline_blank();
        } else {
          newline();
        }
      }
      out_ += line;
      first = false;
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }

  // ---- blocks ----

  void children_as_blocks(cmark_node* parent, size_t depth) {
    // Two lists of the same kind side by side would merge when written with the same marker,
    // so every second one of a run uses the other marker.
    cmark_node* previous = nullptr;
    bool previous_alternate = false;
    for (cmark_node* c = cmark_node_first_child(parent); c; c = cmark_node_next(c)) {
      if (cmark_node_get_type(c) == CMARK_NODE_LIST) {
        const bool same_kind = previous && cmark_node_get_type(previous) == CMARK_NODE_LIST &&
                               cmark_node_get_list_type(previous) == cmark_node_get_list_type(c);
        previous_alternate = same_kind && !previous_alternate;
        check_depth(depth + 1);
        list(c, depth + 1, previous_alternate);
      } else {
        block(c, depth + 1);
      }
      previous = c;
    }
  }

  bool in_tight_item(cmark_node* n) const {
    cmark_node* item = cmark_node_parent(n);
    if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
    cmark_node* list = cmark_node_parent(item);
    return list && cmark_node_get_list_tight(list);
  }

  void container(cmark_node* n, std::string first, size_t depth) {
    std::string rest(first.size(), ' ');
    if (first.starts_with('>')) rest = first;
    containers_.push_back({std::move(first), std::move(rest)});
    children_as_blocks(n, depth);
    if (!containers_.back().first_used) {
      // An empty item or quote still needs its marker.
      begin_block();
      trim_trailing_blanks(out_);
    }
    containers_.pop_back();
  }

  void list(cmark_node* n, size_t depth, bool alternate) {
    const bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
    uint64_t number = static_cast<uint64_t>(std::max(cmark_node_get_list_start(n), 0));
    for (cmark_node* item = cmark_node_first_child(n); item; item = cmark_node_next(item)) {
      check_depth(depth + 1);
      std::string marker;
      if (ordered) {
        marker = std::to_string(number++);
        marker += alternate ? ')' : '.';
      } else {
        marker = alternate ? '-' : '*';
      }
      // Appended in place: GCC 12 warns of an overlapping copy, which cannot happen, in the
      // optimised concatenations.
      marker += ' ';
      container(item, std::move(marker), depth + 1);
      end_block(1);
    }
    end_block_of(n, 2);
  }

  void code_block(cmark_node* n) {
    begin_block();
    const std::string_view literal = doc().literal(n);
    const std::string_view info = doc().fence_info(n);
    const char fence_char = info.find('`') == std::string_view::npos ? '`' : '~';
    const std::string fence(std::max<size_t>(4, longest_run(literal, fence_char) + 1), fence_char);
    out_ += fence;
    out_ += info;
    if (!literal.empty()) literal_lines(literal, true);
    newline();
    out_ += fence;
    end_block_of(n, 2);
  }

  void table(cmark_node* n, size_t depth) {
    begin_block();
    in_table_ = true;
    const size_t columns = cmark_gfm_extensions_get_table_columns(n);
    const uint8_t* aligns = cmark_gfm_extensions_get_table_alignments(n);
    bool first_row = true;
    for (cmark_node* row = cmark_node_first_child(n); row; row = cmark_node_next(row)) {
      check_depth(depth + 1);
      if (!first_row) newline();
      out_ += '|';
      size_t written = 0;
      for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
        out_ += ' ';
        line_start_ = false;
        inlines(cell, depth + 2);
        out_ += " |";
        ++written;
      }
      for (; written < columns; ++written) out_ += "  |";
      if (first_row) {
        newline();
        out_ += '|';
        for (size_t k = 0; k < columns; ++k) {
          const uint8_t a = aligns ? aligns[k] : 0;
          out_ += a == 'l' ? " :--- |" : a == 'c' ? " :---: |" : a == 'r' ? " ---: |" : " --- |";
        }
      }
      first_row = false;
    }
    in_table_ = false;
    end_block_of(n, 2);
  }

  void heading(cmark_node* n, size_t depth) {
    begin_block();
    out_ +=
        std::string(static_cast<size_t>(std::clamp(cmark_node_get_heading_level(n), 1, 6)), '#');
    if (cmark_node_first_child(n)) {
      out_ += ' ';
      line_start_ = true;
      in_heading_ = true;
      inlines(n, depth);
      in_heading_ = false;
    }
    if (in_.headings) {
      const auto it = in_.headings->find(n);
      if (it != in_.headings->end()) {
        const HeadingAttributes& a = it->second;
        if (a.id || !a.classes.empty() || !a.attributes.empty()) {
          out_ += " {";
          if (a.id) out_ += " #" + *a.id;
          for (const auto& c : a.classes) out_ += " ." + c;
          for (const auto& [key, value] : a.attributes) {
            out_ += ' ' + key;
            if (value) out_ += '=' + *value;
          }
          out_ += " }";
        }
      }
    }
    end_block_of(n, 2);
  }

  void block(cmark_node* n, size_t depth) {
    check_depth(depth);
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_PARAGRAPH:
        begin_block();
        line_start_ = true;
        inlines(n, depth);
        end_block_of(n, 2);
        return;
      case CMARK_NODE_HEADING:
        heading(n, depth);
        return;
      case CMARK_NODE_THEMATIC_BREAK:
        begin_block();
        out_ += "***";
        end_block_of(n, 2);
        return;
      case CMARK_NODE_CODE_BLOCK:
        code_block(n);
        return;
      case CMARK_NODE_HTML_BLOCK:
        begin_block();
        literal_lines(doc().literal(n), false);
        // Most HTML blocks end only at a blank line.
        end_block(2);
        return;
      case CMARK_NODE_BLOCK_QUOTE:
        container(n, "> ", depth);
        end_block_of(n, 2);
        return;
      case CMARK_NODE_LIST:
        list(n, depth, false);
        return;
      default:
        break;
    }
    if (cmark::is_type(n, "table")) {
      table(n, depth);
    } else {
      children_as_blocks(n, depth);
    }
  }

  // ---- inlines ----

  void inlines(cmark_node* parent, size_t depth) {
    for (cmark_node* c = cmark_node_first_child(parent); c; c = cmark_node_next(c)) {
      inline_node(c, depth + 1);
    }
  }

  // Whether what is written after the text node starts with a blank or ends the line: the end of
  // a paragraph, heading or table cell, or a soft break.
  static bool ends_inline_run(cmark_node* n) {
    if (cmark_node* next = cmark_node_next(n)) {
      return cmark_node_get_type(next) == CMARK_NODE_SOFTBREAK;
    }
    cmark_node* parent = cmark_node_parent(n);
    if (parent == nullptr) return true;
    const cmark_node_type type = cmark_node_get_type(parent);
    return type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING ||
           cmark::is_type(parent, "table_cell");
  }

  static bool is_marked(cmark_node* n) {
    const cmark_node_type type = cmark_node_get_type(n);
    return type == CMARK_NODE_EMPH || type == CMARK_NODE_STRONG ||
           cmark::is_type(n, "strikethrough");
  }

  // The outermost emphasis or strikethrough whose markers the text node's end stands straight
  // before, or the node itself.
  static cmark_node* last_in_markers(cmark_node* n) {
    while (!cmark_node_next(n) && cmark_node_parent(n) && is_marked(cmark_node_parent(n))) {
      n = cmark_node_parent(n);
    }
    return n;
  }

  // Whether what is written after the text node up to the next blank is only what a reader drops
  // from a bare link's end: closing markers, then the end of the line or text of full stops,
  // commas and the like up to a blank.
  bool only_dropped_follows(cmark_node* n) const {
    cmark_node* outer = last_in_markers(n);
    cmark_node* next = cmark_node_next(outer);
    if (next == nullptr) return ends_inline_run(outer);
    const cmark_node_type type = cmark_node_get_type(next);
    if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) return true;
    if (type != CMARK_NODE_TEXT) return false;
    const std::string_view literal = doc().literal(next);
    const size_t end = literal.find_first_not_of("?!.,'\"");
    if (end == std::string_view::npos) return ends_inline_run(next);
    return literal[end] == ' ' || literal[end] == '\t';
  }

  // Whether the text written after the node carries on an address that ends it (a styled part
  // of the address follows).
  bool address_continues(cmark_node* n) const {
    cmark_node* next = cmark_node_next(last_in_markers(n));
    while (next && is_marked(next)) next = cmark_node_first_child(next);
    return next && cmark_node_get_type(next) == CMARK_NODE_TEXT &&
           markdown::continues_address(doc().literal(next));
  }

  // Whether a letter or digit stands outside the emphasis markers straight before the text node,
  // which then flank only beside a letter or digit of it.
  bool word_before_markers(cmark_node* n) const {
    size_t markers = 0;
    for (; !cmark_node_previous(n) && cmark_node_parent(n) && is_marked(cmark_node_parent(n));
         n = cmark_node_parent(n)) {
      markers += cmark_node_get_type(cmark_node_parent(n)) == CMARK_NODE_EMPH ? 1 : 2;
    }
    if (markers == 0 || out_.size() <= markers) return false;
    const std::string_view before(out_.data(), out_.size() - markers);
    size_t start = before.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(before[start]) & 0xC0) == 0x80) --start;
    return !markdown::is_flanking_neutral(utf8::decode(before, start));
  }

  // The same after it: the text written after its closing markers starts with a letter or digit.
  bool word_after_markers(cmark_node* n) const {
    cmark_node* outer = last_in_markers(n);
    if (outer == n) return false;
    cmark_node* next = cmark_node_next(outer);
    if (next == nullptr || cmark_node_get_type(next) != CMARK_NODE_TEXT) return false;
    const std::string_view literal = doc().literal(next);
    if (literal.empty()) return false;
    size_t i = 0;
    return !markdown::is_flanking_neutral(utf8::decode(literal, i));
  }

  void text(cmark_node* n, std::string_view s) {
    cmark_node* next = cmark_node_next(n);
    const bool before_link = next && cmark_node_get_type(next) == CMARK_NODE_LINK;
    const bool heading_end = in_heading_ && !next && cmark_node_parent(n) &&
                             cmark_node_get_type(cmark_node_parent(n)) == CMARK_NODE_HEADING;
    size_t list_number_end = std::string_view::npos;
    if (line_start_) {
      // "1." or "1)" at the start of a line would open an ordered list.
      size_t digits = 0;
      while (digits < s.size() && digits < 10 && s[digits] >= '0' && s[digits] <= '9') ++digits;
      if (digits > 0 && digits < s.size() && (s[digits] == '.' || s[digits] == ')')) {
        list_number_end = digits;
      }
    }
    // A bare URL reads as a link whose text is its bytes: it is written as it stands where the
    // reader ends it where it ends, else in angle brackets, else so that no reader links it.
    std::optional<char32_t> previous;
    if (!out_.empty()) {
      const auto last = static_cast<unsigned char>(out_.back());
      previous = last < 0x80 ? static_cast<char32_t>(last) : U'\uFFFD';
    }
    const bool more = !ends_inline_run(n);
    size_t verbatim_end = 0;  // written as it stands up to here
    size_t angle_end = 0;     // a ">" goes here
    size_t unlinked_end = 0;  // no reader may link up to here
    for (size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if (i < verbatim_end) {
        if (c == '|' && in_table_) out_ += '\\';
        out_ += c;
        if (i + 1 == angle_end) out_ += '>';
        continue;
      }
      if ((c == ':' || c == 'w') && !in_link_ &&
          (c == ':' ? s.substr(i, 3) == "://" : s.substr(i, 4) == "www.")) {
        bool unlink = i < unlinked_end;
        if (!unlink) {
          const auto link = markdown::bare_link_at(s, i, previous, more);
          if (!link) {
            unlink = markdown::tries_bare_link_at(s, i, previous);
          } else if (link->page_end == s.size() && address_continues(n)) {
            unlinked_end = link->link.end;
            unlink = true;
          } else if (markdown::bare_link_reads_back(
                         *link, s, more && !only_dropped_follows(n),
                         link->scan_end < s.size() && s[link->scan_end] == '<')) {
            verbatim_end = link->scan_end;
            --i;
            continue;
          } else if (!(link->link.start == 0 && word_before_markers(n)) &&
                     !(link->page_end == s.size() && word_after_markers(n)) &&
                     markdown::angle_link_holds(*link, s)) {
            // The scheme's letters, written already, go inside the brackets.
            out_.erase(out_.size() - (i - link->link.start));
            out_ += '<';
            verbatim_end = link->page_end;
            angle_end = link->page_end;
            i = link->link.start - 1;
            continue;
          } else {
            unlinked_end = link->link.end;
            unlink = true;
          }
        }
        if (unlink && c == 'w') {
          out_ += "www\\.";
          i += 3;
          continue;
        }
        if (unlink) out_ += '\\';
      }
      bool escape = false;
      switch (c) {
        case '\\':
        case '`':
        case '*':
        case '_':
        case '[':
        case ']':
        case '<':
        case '~':
        // Outside tables too: an unescaped pipe could make a paragraph into a table later.
        case '|':
          escape = true;
          break;
        case '&':
          escape = markdown::starts_character_reference(s.substr(i + 1));
          break;
        case '!':
          escape = before_link && i + 1 == s.size();
          break;
        case '#':
          escape = (line_start_ && i == 0) || (heading_end && i + 1 == s.size());
          break;
        case '>':
        case '+':
        case '-':
        case '=':
          escape = line_start_ && i == 0;
          break;
        default:
          escape = i == list_number_end;
          break;
      }
      if (escape) out_ += '\\';
      out_ += c;
    }
    if (!s.empty()) line_start_ = false;
  }

  void code_span(std::string_view literal) {
    size_t ticks = 1;
    // The shortest backtick run that does not occur inside.
    while (true) {
      bool found = false;
      size_t run = 0;
      for (size_t i = 0; i <= literal.size(); ++i) {
        if (i < literal.size() && literal[i] == '`') {
          ++run;
        } else {
          if (run == ticks) found = true;
          run = 0;
        }
      }
      if (!found) break;
      ++ticks;
    }
    const std::string fence(ticks, '`');
    const bool pad = literal.empty() || literal.front() == '`' || literal.back() == '`' ||
                     (literal.front() == ' ' && literal.back() == ' ' &&
                      literal.find_first_not_of(' ') != std::string_view::npos);
    out_ += fence;
    if (pad) out_ += ' ';
    for (size_t i = 0; i < literal.size(); ++i) {
      if (literal[i] == '|' && in_table_) out_ += '\\';
      out_ += literal[i];
    }
    if (pad) out_ += ' ';
    out_ += fence;
  }

  std::optional<size_t> node_offset(int line, int column) const {
    return in_.lines ? in_.lines->offset(line, column) : std::nullopt;
  }

  // How a link was written in the source when it used a reference definition.
  std::optional<RefForm> reference_form(cmark_node* n) const {
    const auto s = node_offset(cmark_node_get_start_line(n), cmark_node_get_start_column(n));
    const auto e = node_offset(cmark_node_get_end_line(n), cmark_node_get_end_column(n));
    const std::string_view src = in_.source;
    if (!s || !e || *e <= *s || src[*s] != '[' || src[*e] != ']') return std::nullopt;
    size_t b = *e;
    while (b > *s) {
      --b;
      if (src[b] == '[' && !is_escaped(src, b)) break;
    }
    RefForm form{RefKind::Shortcut, std::string(src.substr(*s + 1, *e - *s - 1))};
    if (b > *s && src[b - 1] == ']' && !is_escaped(src, b - 1)) {
      if (b + 1 == *e) {
        form = {RefKind::Collapsed, std::string(src.substr(*s + 1, b - 1 - (*s + 1)))};
      } else {
        form = {RefKind::Full, std::string(src.substr(b + 1, *e - b - 1))};
      }
    }
    if (form.label.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    return form;
  }

  // A link whose text is its own absolute URI or e-mail address reads the same written as
  // "<...>". Decided by content: source positions inside table cells are not reliable.
  bool is_autolink(cmark_node* n) const {
    cmark_node* child = cmark_node_first_child(n);
    if (!child || cmark_node_next(child) || cmark_node_get_type(child) != CMARK_NODE_TEXT) {
      return false;
    }
    const std::string_view text = doc().literal(child);
    const std::string_view url = doc().url(n);
    const std::string_view title = doc().title(n);
    if (text.empty() || !title.empty()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const auto u = static_cast<unsigned char>(c);
      // Character references would be read again ("&tid=2" is none), and a pipe would split a
      // table cell.
      if (u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == '|' ||
          (c == '&' && markdown::starts_character_reference(text.substr(i + 1)))) {
        return false;
      }
    }
    auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (url == text) {
      size_t k = 0;
      while (k < text.size() && (is_alpha(text[k]) ||
                                 (k > 0 && ((text[k] >= '0' && text[k] <= '9') || text[k] == '+' ||
                                            text[k] == '.' || text[k] == '-')))) {
        ++k;
      }
      return k >= 2 && k <= 32 && k < text.size() && text[k] == ':';
    }
    return url.size() == text.size() + 7 && url.starts_with("mailto:") && url.ends_with(text) &&
           is_email_address(text);
  }

  void link(cmark_node* n, size_t depth) {
    const std::string_view url = doc().url(n);
    const std::string_view title = doc().title(n);
    if (is_autolink(n)) {
      out_ += '<';
      out_ += doc().literal(cmark_node_first_child(n));
      out_ += '>';
      return;
    }
    const auto ref = reference_form(n);
    out_ += '[';
    const size_t text_start = out_.size();
    in_link_ = true;
    inlines(n, depth);
    in_link_ = false;
    const std::string written = out_.substr(text_start);
    out_ += ']';
    if (!ref) {
      out_ += '(';
      out_ += markdown::link_destination(url, in_table_);
      out_ += markdown::link_title(title, in_table_);
      out_ += ')';
      return;
    }
    // A bare "[label]" followed by "(" or "[" or ":" would read differently.
    cmark_node* next = cmark_node_next(n);
    const std::string_view next_text =
        next && cmark_node_get_type(next) == CMARK_NODE_TEXT ? doc().literal(next) : "";
    const bool shortcut_safe =
        next_text.empty() || (next_text.front() != '(' && next_text.front() != ':');
    if (ref->kind == RefKind::Full || written != ref->label) {
      out_ += '[' + ref->label + ']';
    } else if (ref->kind == RefKind::Collapsed || !shortcut_safe) {
      out_ += "[]";
    }
    definitions_.push_back({ref->label, std::string(url), std::string(title)});
  }

  void image(cmark_node* n, size_t depth) {
    const std::string_view url = doc().url(n);
    const std::string_view title = doc().title(n);
    out_ += "![";
    in_link_ = true;
    inlines(n, depth);
    in_link_ = false;
    out_ += "](";
    out_ += markdown::link_destination(url, in_table_);
    out_ += markdown::link_title(title, in_table_);
    out_ += ')';
  }

  void wrapped(cmark_node* n, std::string_view marker, size_t depth) {
    out_ += marker;
    line_start_ = false;
    inlines(n, depth);
    out_ += marker;
  }

  void inline_node(cmark_node* n, size_t depth) {
    check_depth(depth);
    const std::string_view literal = doc().literal(n);
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
        text(n, literal);
        return;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        // A heading is written on one line, whatever lines its underlined form spanned.
        if (in_heading_) {
          out_ += ' ';
          break;
        }
        // A backslash break survives even where trailing blanks would be dropped (an item
        // whose first line is only the break).
        if (cmark_node_get_type(n) == CMARK_NODE_LINEBREAK) out_ += '\\';
        newline();
        line_start_ = true;
        return;
      case CMARK_NODE_CODE:
        code_span(literal);
        break;
      case CMARK_NODE_HTML_INLINE:
        out_ += literal;
        break;
      case CMARK_NODE_EMPH:
        wrapped(n, "*", depth);
        break;
      case CMARK_NODE_STRONG:
        wrapped(n, "**", depth);
        break;
      case CMARK_NODE_LINK:
        link(n, depth);
        break;
      case CMARK_NODE_IMAGE:
        image(n, depth);
        break;
      default:
        if (cmark::is_type(n, "strikethrough")) {
          wrapped(n, "~~", depth);
        } else {
          inlines(n, depth);
        }
        break;
    }
    line_start_ = false;
  }

  const Input& in_;
  std::string out_;
  std::vector<ReferenceDefinition> definitions_;
  std::vector<Container> containers_;
  int pending_ = 0;
  bool started_ = false;
  bool line_start_ = false;
  bool in_table_ = false;
  bool in_heading_ = false;
  // Inside a link's text or an image's description, where no reader links a bare URL.
  bool in_link_ = false;
};

}  // namespace

std::optional<Output> write(const Input& input, std::string buffer) {
  try {
    return Writer(input, std::move(buffer)).run();
  } catch (const TooDeep&) {
    return std::nullopt;
  }
}

}  // namespace morvel_shared::refine::writer
