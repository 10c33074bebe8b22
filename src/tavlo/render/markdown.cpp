#include "tavlo/render/markdown.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "morvel_shared/ai/http.h"
#include "morvel_shared/ai/refine.h"
#include "morvel_shared/fork_safe_mutex.h"
#include "morvel_shared/log.h"
#include "morvel_shared/markdown.h"
#include "morvel_shared/refine/refine.h"
#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"
#include "tavlo/render/cleanup.h"
#include "tavlo/render/margins.h"
#include "tavlo/render/syntax.h"

namespace tavlo::render::markdown {
namespace {

using namespace tavlo::model;

constexpr std::string_view kLogTarget = "tavlo::render::markdown";

// A fork in the child of which this stayed held would leave every refined rendering there
// waiting for good.
morvel_shared::ForkSafeMutex& hooks_mutex() {
  static constinit morvel_shared::ForkSafeMutex m;
  return m;
}

morvel_shared::Expected<std::string, AiRefineFailure> ai_refine_with_endpoint(
    const morvel_shared::ai::config::AiConfig& config, std::string_view markdown,
    std::optional<std::string> instructions) {
  const morvel_shared::ai::http::Client client(
      {limits::kMaxAiReplyBytes, limits::kMaxAiReplyJsonDepth});
  auto revised = morvel_shared::ai::refine::refine_markdown(client, config, markdown, instructions);
  if (!revised) return AiRefineFailure{revised.error().message()};
  return std::move(revised).value();
}

// The library's own wiring: the deterministic refinement and the chat-completions client.
std::shared_ptr<const RefinementHooks>& hooks_slot() {
  static std::shared_ptr<const RefinementHooks> slot = std::make_shared<const RefinementHooks>(
      RefinementHooks{[](std::string_view md) {
                        if (md.size() > limits::kMaxRefineInputBytes) {
                          TAVLO_LOG_WARN(kLogTarget,
                                         "Markdown of {} bytes is longer than the refinement "
                                         "takes ({} bytes), keeping it unrefined",
                                         md.size(), limits::kMaxRefineInputBytes);
                          return std::string(md);
                        }
                        return morvel_shared::refine::refine(md, limits::kMaxRefineNestingDepth);
                      },
                      &ai_refine_with_endpoint});
  return slot;
}

std::shared_ptr<const RefinementHooks> current_hooks() {
  std::lock_guard lock(hooks_mutex());
  return hooks_slot();
}

void ensure_line_end(std::string& out) {
  if (!out.empty() && !out.ends_with("\n\n")) out += '\n';
}

bool is_list_item(const Block* block) {
  if (block == nullptr) return false;
  const auto* p = std::get_if<Paragraph>(&block->value);
  return p != nullptr && p->style.list_info.has_value();
}

// The last character of the text, none when it is empty.
std::optional<char32_t> last_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t begin = text.size() - 1;
  while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 &&
         text.size() - begin < 4) {
    --begin;
  }
  size_t i = begin;
  const char32_t c = morvel_shared::utf8::decode(text, i);
  if (i != text.size()) return 0xFFFD;  // a broken tail
  return c;
}

std::optional<char32_t> first_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t i = 0;
  return morvel_shared::utf8::decode(text, i);
}

// The text of the runs written straight after item `i`, as far as a "<" or "&" near the end of
// `text` reads on to tell whether it opens markup; nothing when none stands there. It may take
// in more than is written (a styled run's marker is not in it): a needless backslash still
// reads back as the text, a missing one would not.
std::string markup_reach_after(std::string_view text, const std::vector<InlineContent>& items,
                               size_t i) {
  constexpr size_t kReach = morvel_shared::markdown::kCharacterReferenceReach;
  const std::string_view tail = text.substr(text.size() - std::min(text.size(), kReach));
  if (tail.find('<') == std::string_view::npos && tail.find('&') == std::string_view::npos) {
    return {};
  }
  std::string after;
  for (size_t j = i + 1; j < items.size() && after.size() < kReach; ++j) {
    const auto* run = std::get_if<TextRun>(&items[j].value);
    if (run == nullptr) break;
    // A styled run that starts with a letter is written from its first letter on inside its
    // marker or tag, which is what then follows.
    const TextStyle& style = run->style;
    const bool styled = style.bold || style.italic || style.strikethrough || style.underline ||
                        style.superscript || style.subscript;
    // An ASCII letter, whatever the host's locale says of other bytes.
    const char first = run->text.empty() ? '\0' : run->text[0];
    if (styled && ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) {
      break;
    }
    after.append(std::string_view(run->text).substr(0, kReach - after.size()));
  }
  return after;
}

// Whether what is written after run `i` up to the next blank is only what a reader drops from
// the end of a bare link: the run's closing emphasis markers, then nothing, a line break, or an
// unstyled run of full stops, commas and the like up to a blank or the paragraph's end.
bool only_dropped_follows(const std::vector<InlineContent>& items, size_t i) {
  if (i + 1 == items.size()) return true;
  const auto& following = items[i + 1].value;
  if (std::holds_alternative<LineBreak>(following)) return true;
  const auto* run = std::get_if<TextRun>(&following);
  if (run == nullptr) return false;
  const TextStyle& style = run->style;
  if (style.bold || style.italic || style.strikethrough || style.underline || style.superscript ||
      style.subscript) {
    return false;
  }
  const size_t end = run->text.find_first_not_of("?!.,'\"");
  if (end == std::string::npos) return i + 2 == items.size();
  return run->text[end] == ' ' || run->text[end] == '\t' || run->text[end] == '\n';
}

// Whether a styled run `run` ends with a bare URL that a hyphen splits over the line end (the
// blanks of `separator`) before `next`, a run of the same style: the clean-up joins the two words
// as it joins them in roman type ("submitting-" and "patches", "1-" and "2"), which the markers
// between would prevent.
bool address_split_by_hyphen(const TextRun& run, const TextRun& separator, const TextRun& next) {
  const TextStyle& style = run.style;
  if (!(style.bold || style.italic || style.strikethrough) || style.underline ||
      style.superscript || style.subscript || !(next.style == style)) {
    return false;
  }
  const std::string_view text = run.text;
  if (text.size() < 2 || text.back() != '-' || next.text.empty() || separator.text.empty() ||
      !(separator.style == TextStyle{}) ||
      separator.text.find_first_not_of(" \t\n") != std::string::npos) {
    return false;
  }
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const char before = text[text.size() - 2];
  const char after = next.text[0];
  if (!(is_letter(before) && after >= 'a' && after <= 'z') &&
      !(is_digit(before) && is_digit(after))) {
    return false;
  }
  const size_t blank = text.find_last_of(" \t\n");
  const std::string_view word = blank == std::string_view::npos ? text : text.substr(blank + 1);
  return word.find("://") != std::string_view::npos || word.find("www.") != std::string_view::npos;
}

// The runs with each styled URL split by a hyphen over a line end made one run with the rest of
// it; none when the paragraph holds no such URL.
std::optional<std::vector<InlineContent>> join_split_addresses(
    const std::vector<InlineContent>& items) {
  std::optional<std::vector<InlineContent>> joined;
  size_t i = 0;
  while (i < items.size()) {
    const auto* run = std::get_if<TextRun>(&items[i].value);
    std::optional<TextRun> merged;
    size_t last = i;
    while (run != nullptr && last + 2 < items.size()) {
      const auto* separator = std::get_if<TextRun>(&items[last + 1].value);
      const auto* next = std::get_if<TextRun>(&items[last + 2].value);
      if (separator == nullptr || next == nullptr ||
          !address_split_by_hyphen(merged ? *merged : *run, *separator, *next)) {
        break;
      }
      if (!merged) merged = *run;
      merged->text += separator->text;
      merged->text += next->text;
      last += 2;
    }
    if (merged) {
      if (!joined) joined.emplace(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i));
      joined->emplace_back(std::move(*merged));
    } else if (joined) {
      joined->push_back(items[i]);
    }
    i = last + 1;
  }
  return joined;
}

// A form-field name or value on its "- **name**: value" line: line breaks become blanks and
// Markdown syntax is escaped, so a value cannot open a heading, a list or emphasis of its own.
std::string form_text(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    flat += (text[i] == '\n' || text[i] == '\r') ? ' ' : text[i];
  }
  return syntax::escape_markdown(flat);
}

// A paragraph holding a number, its runs unstyled and not a heading.
model::Paragraph plain_number(const model::Paragraph& paragraph) {
  model::Paragraph plain = paragraph;
  plain.style.heading_level.reset();
  for (InlineContent& item : plain.content) {
    if (auto* run = std::get_if<TextRun>(&item.value)) run->style = TextStyle{};
  }
  return plain;
}

}  // namespace

RefinementHooks set_refinement_hooks(RefinementHooks hooks) {
  auto next = std::make_shared<const RefinementHooks>(std::move(hooks));
  std::lock_guard lock(hooks_mutex());
  RefinementHooks previous = *hooks_slot();
  hooks_slot() = std::move(next);
  return previous;
}

void MarkdownRenderer::render_inline_content(std::string& out,
                                             const std::vector<InlineContent>& all_items,
                                             bool may_hold_tilde) {
  const std::string& prefix = options_.image_path_prefix;
  const bool hyphens_join = options_.cleanup && options_.cleanup->dehyphenate;
  std::optional<std::vector<InlineContent>> joined;
  if (options_.escape_special_chars && hyphens_join) joined = join_split_addresses(all_items);
  const std::vector<InlineContent>& items = joined ? *joined : all_items;
  // A lone tilde reads as itself: only two can strike the text between them through. Most
  // paragraphs hold none, and then whether they could pair is never asked.
  bool tildes_pair = false;
  if (options_.escape_special_chars && may_hold_tilde) {
    size_t tildes = 0;
    for (const InlineContent& item : items) {
      if (const auto* run = std::get_if<TextRun>(&item.value)) {
        if (run->style.strikethrough) tildes += 2;
        tildes += syntax::tilde_count(run->text);
      } else if (const auto* link = std::get_if<Link>(&item.value)) {
        tildes += syntax::tilde_count(link->text);
      }
      if (tildes > 1) break;
    }
    tildes_pair = tildes > 1;
  }
  // What the runs' escaping shares; each run sets where it stands.
  syntax::EscapeContext context;
  context.tildes_pair = tildes_pair;
  context.hyphens_join = hyphens_join;
  for (size_t i = 0; i < items.size(); ++i) {
    const InlineContent& item = items[i];
    if (std::holds_alternative<LineBreak>(item.value)) {
      out += options_.preserve_line_breaks ? "  \n" : " ";
    } else if (const auto* link = std::get_if<Link>(&item.value)) {
      std::string text = link->text;
      if (options_.escape_special_chars) {
        // No reader links a URL inside a link's text.
        syntax::EscapeContext link_context;
        link_context.bare_links = false;
        link_context.tildes_pair = tildes_pair;
        text = syntax::escape_markdown(link->text, link_context);
      }
      std::optional<std::string_view> title;
      if (link->title) title = *link->title;
      out += morvel_shared::markdown::link(text, link->url, title, false);
    } else if (const auto* image = std::get_if<InlineImage>(&item.value)) {
      out += morvel_shared::markdown::image(image->alt_text.value_or(""),
                                            prefix + image->resource_id, false);
    } else {
      const auto& run = std::get<TextRun>(item.value);
      std::optional<char32_t> next;
      if (i + 1 < items.size()) {
        const auto& following = items[i + 1].value;
        if (const auto* next_run = std::get_if<TextRun>(&following)) {
          next = first_char(next_run->text);
        } else if (std::holds_alternative<LineBreak>(following)) {
          next = U'\n';
        } else if (std::holds_alternative<Link>(following)) {
          next = U'[';
        } else {
          next = U'!';
        }
      }
      const std::optional<char32_t> previous = last_char(out);
      std::string text;
      if (options_.escape_special_chars) {
        const std::string after = markup_reach_after(run.text, items, i);
        context.after = after;
        context.previous = previous;
        // A styled run's text starts after its marker or tag, unless white space leads it.
        const TextStyle& style = run.style;
        const bool tagged = style.underline || style.superscript || style.subscript;
        if ((tagged || style.bold || style.italic || style.strikethrough) && !run.text.empty() &&
            run.text[0] != ' ' && run.text[0] != '\t' && run.text[0] != '\n') {
          context.previous = tagged ? U'>' : U'*';
        }
        context.next = next;
        const bool delimited = !tagged && (style.bold || style.italic || style.strikethrough);
        const auto word = [](std::optional<char32_t> c) {
          return c && !morvel_shared::markdown::is_flanking_neutral(*c);
        };
        context.word_before_markers = delimited && word(previous);
        context.word_after_markers = delimited && word(next);
        context.link_may_end_text = !tagged && only_dropped_follows(items, i);
        const auto* following =
            i + 1 < items.size() ? std::get_if<TextRun>(&items[i + 1].value) : nullptr;
        context.address_continues =
            following != nullptr && morvel_shared::markdown::continues_address(following->text);
        text = syntax::escape_markdown(run.text, context);
      } else {
        text = run.text;
      }
      out += syntax::apply_text_style(text, run.style, previous, next);
    }
  }
}

void MarkdownRenderer::render_text(std::string& out, const std::vector<InlineContent>& items,
                                   bool heading, bool escape_lines, bool may_hold_tilde) {
  const size_t from = out.size();
  render_inline_content(out, items, may_hold_tilde);
  if (options_.escape_special_chars && escape_lines) {
    syntax::escape_line_starts(out, from, heading);
  }
}

void MarkdownRenderer::render_block(std::string& out, const Block& block, bool escape_lines) {
  std::visit(
      [&](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, Paragraph>) {
          if (b.content.empty()) return;
          const std::string plain = b.plain_text();
          if (morvel_shared::utf8::trim(plain).empty()) return;
          // It holds the text of every run and link: one look tells whether a tilde is there.
          const bool tilde = plain.find('~') != std::string::npos;
          if (b.style.heading_level) {
            count(&Stats::headings);
            const uint8_t level = std::min(*b.style.heading_level, options_.max_heading_level);
            out.append(level, '#');
            out += ' ';
            render_text(out, b.content, true, escape_lines, tilde);
            out += "\n\n";
          } else if (b.style.list_info) {
            count(&Stats::list_items);
            const ListInfo& info = *b.style.list_info;
            out.append(2 * static_cast<size_t>(info.level), ' ');
            if (const auto* ordered = std::get_if<OrderedList>(&info.style)) {
              out += format_number(ordered->number_style, info.item_number.value_or(1));
              out += '.';
            } else {
              morvel_shared::utf8::append(out, options_.list_marker);
            }
            out += ' ';
            render_text(out, b.content, false, escape_lines, tilde);
            out += '\n';
          } else {
            count(&Stats::paragraphs);
            render_text(out, b.content, false, escape_lines, tilde);
            out += "\n\n";
          }
        } else if constexpr (std::is_same_v<T, Table>) {
          count(&Stats::tables);
          out += syntax::render_table(b, options_.table_fallback,
                                      options_.cleanup && options_.cleanup->dehyphenate);
        } else if constexpr (std::is_same_v<T, ImageBlock>) {
          count(&Stats::images);
          out += morvel_shared::markdown::image(b.alt_text.value_or(""),
                                                options_.image_path_prefix + b.resource_id, false);
          out += "\n\n";
        } else if constexpr (std::is_same_v<T, HorizontalRule>) {
          count(&Stats::horizontal_rules);
          out += "\n---\n\n";
        } else if constexpr (std::is_same_v<T, PageBreak> || std::is_same_v<T, SectionBreak>) {
          if (out.size() < 2 || !out.ends_with("\n\n")) out += "\n\n";
        } else {
          static_assert(std::is_same_v<T, RawBlock>);
          out += b.content;
          out += "\n\n";
        }
      },
      block.value);
}

Result<std::string> MarkdownRenderer::render_internal(const Document& document) {
  return render_internal(document, nullptr);
}

Result<std::string> MarkdownRenderer::render_internal(const Document& document,
                                                      const margins::PageNumbers* judged) {
  std::string out;
  if (options_.include_frontmatter) out += document.metadata.to_yaml_frontmatter();

  // Where the text of each block standing in a page's body lies, for the clean-up to tell a
  // number there from a page number. Marked only once the text is written: the writing looks at
  // what it has written so far.
  const bool mark_body = options_.cleanup && options_.cleanup->remove_page_numbers;
  std::optional<margins::PageNumbers> own;
  if (mark_body && judged == nullptr) judged = &own.emplace(document.pages);
  std::vector<cleanup::Range> body_ranges;
  // The block written last, on this page or the page before: a list that ends a page is closed
  // by a blank line before the next page's first paragraph, which a reader would otherwise take
  // into the list's last item.
  const Block* previous = nullptr;
  for (const Page& page : document.pages) {
    if (!options_.pages.includes(page.number)) continue;
    if (options_.page_markers == options::PageMarkerStyle::Comment) {
      ensure_line_end(out);
      out += fmt::format("<!-- page {} -->\n\n", page.number);
    }
    count(&Stats::pages);
    const std::vector<bool> in_body =
        mark_body ? judged->body_blocks(page) : std::vector<bool>(page.elements.size(), false);
    for (size_t i = 0; i < page.elements.size(); ++i) {
      const Block& block = page.elements[i];
      if (is_list_item(previous) && !is_list_item(&block)) ensure_line_end(out);
      const size_t begin = out.size();
      // A page number, or any lone number standing outside the pages' bodies, is written as the
      // line of its number that the clean-up takes out, as in the plain text: not as a heading
      // the extraction took it for, nor bold or italic.
      const auto* paragraph = std::get_if<model::Paragraph>(&block.value);
      if (mark_body && !in_body[i] && paragraph != nullptr &&
          (std::binary_search(judged->found().begin(), judged->found().end(),
                              margins::PageNumbers::Found{page.number, i}) ||
           margins::lone_number(paragraph->plain_text()))) {
        render_block(out, Block{plain_number(*paragraph)}, false);
      } else {
        render_block(out, block);
      }
      if (in_body[i] && out.size() > begin) body_ranges.push_back({begin, out.size()});
      previous = &block;
    }
  }

  if (!document.form_fields.empty()) {
    out += "\n---\n\n## Form Fields\n\n";
    for (const FormField& field : document.form_fields) {
      const std::string value = field.display_value();
      if (value.empty()) {
        out += fmt::format("- **{}**: _(empty)_\n", form_text(field.name));
      } else {
        out += fmt::format("- **{}**: {}\n", form_text(field.name), form_text(value));
      }
    }
  }

  // The written text goes into the clean-up whole, not copied: it is the largest thing the
  // writer holds.
  if (options_.cleanup) {
    cleanup::mark_body(out, body_ranges);
    out = cleanup::CleanupPipeline(*options_.cleanup).process(std::move(out));
  }
  std::string text = std::move(out);
  cleanup::trim_in_place(text);

  const auto hooks = current_hooks();
  if (options_.refine && hooks->refine) text = hooks->refine(text);

  if (options_.ai_refine) {
    auto revised =
        hooks->ai_refine
            ? hooks->ai_refine(options_.ai_refine->config, text, options_.ai_refine->instructions)
            : morvel_shared::Expected<std::string, AiRefineFailure>(
                  AiRefineFailure{"AI refinement is not available in this build"});
    if (revised.ok()) {
      text = std::move(revised).value();
    } else {
      TAVLO_LOG_WARN(kLogTarget, "AI refine failed, keeping the un-refined markdown: {}",
                     revised.error().message);
    }
  }
  return text;
}

}  // namespace tavlo::render::markdown
