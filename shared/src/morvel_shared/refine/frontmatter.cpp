/*
 * Splits a leading front matter block from its text and rebuilds the block with repeats dropped.
 * Splitting hands out views into the caller's text, so that text must outlive them. The rebuild
 * works from parsed entries: one line outside the small accepted grammar makes parsing give up,
 * since rewriting a half-understood block could lose content.
 */
#include "morvel_shared/refine/frontmatter.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "morvel_shared/refine/text.h"

namespace morvel_shared::refine::frontmatter {

std::optional<Split> split(std::string_view input) {
  const std::string_view t = text::trim_start(input);
  if (!t.starts_with("---")) return std::nullopt;
  const std::vector<std::string_view> lines = text::lines(t);
  if (lines.empty() || !lines[0].ends_with('\n') || text::trim_end(lines[0]) != "---") {
    return std::nullopt;
  }
  // Line views keep their endings, so the summed sizes are an offset into `t`: "---\na: 1\n---\n"
  // gives 4 + 5 + 4 = 13.
  size_t end = lines[0].size();
  for (size_t i = 1; i < lines.size(); ++i) {
    end += lines[i].size();
    const std::string_view c = text::content(lines[i]);
    if (c == "---" || c == "...") {
      std::string_view body = t.substr(end);
      while (!body.empty() && (body.front() == '\r' || body.front() == '\n')) body.remove_prefix(1);
      return Split{t.substr(0, end), body};
    }
  }
  return std::nullopt;
}

namespace {

// The lines strictly between the opening and closing delimiter lines.
std::vector<std::string_view> inner_lines(std::string_view block) {
  std::vector<std::string_view> lines = text::lines(block);
  if (lines.size() < 2) return {};
  return {lines.begin() + 1, lines.end() - 1};
}

}  // namespace

std::optional<std::vector<Entry>> parse_entries(std::string_view block) {
  const std::vector<std::string_view> lines = inner_lines(block);
  std::vector<Entry> entries;
  size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = text::content(lines[i]);
    if (text::trim(line).empty() || line.front() == ' ' || line.front() == '\t')
      return std::nullopt;
    // The first colon separates, so "a: b: c" has key "a" and value "b: c".
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view key = text::trim_end(line.substr(0, colon));
    if (key.empty() || text::contains_white_space(key)) return std::nullopt;
    const std::string_view value = text::trim_start(line.substr(colon + 1));
    ++i;
    // A key with nothing after its colon must be followed by at least one indented "- " item. The
    // first line that is not one ends the list and goes back to the outer loop, which rejects it
    // if it is indented.
    if (!value.empty()) {
      entries.push_back({std::string(key), std::string(value)});
      continue;
    }
    std::vector<std::string> items;
    while (i < lines.size()) {
      const std::string_view item = text::content(lines[i]);
      if (item.size() < 2 || !item.starts_with("  ")) break;
      const std::string_view rest = text::trim_start(item);
      if (!rest.starts_with("- ")) break;
      items.emplace_back(rest.substr(2));
      ++i;
    }
    if (items.empty()) return std::nullopt;
    entries.push_back({std::string(key), std::move(items)});
  }
  return entries;
}

std::string deduplicate(std::string_view block) {
  auto entries = parse_entries(block);
  if (!entries) return std::string(block);

  std::set<std::pair<std::string, std::string>> kept_signatures;
  std::vector<const Entry*> kept;
  for (auto& entry : *entries) {
    std::string signature;
    if (auto* items = std::get_if<std::vector<std::string>>(&entry.value)) {
      std::vector<std::string> unique;
      std::unordered_set<std::string_view> seen;
      for (const auto& item : *items) {
        if (seen.insert(item).second) unique.push_back(item);
      }
      *items = std::move(unique);
      // The prefix keeps a scalar "a" distinct from a list holding just "a", and the zero byte
      // keeps items "ab", "c" distinct from "a", "bc". Items are already unique here, so lists a,
      // b, a and a, b count as equal.
      signature = "l:";
      for (size_t k = 0; k < items->size(); ++k) {
        if (k > 0) signature += '\0';
        signature += (*items)[k];
      }
    } else {
      signature = "s:" + std::get<std::string>(entry.value);
    }
    // Key and value must both match to be dropped; a repeated key with another value stays.
    if (!kept_signatures.emplace(entry.key, std::move(signature)).second) continue;
    // These pointers stay valid because `entries` no longer grows.
    kept.push_back(&entry);
  }

  const std::vector<std::string_view> lines = text::lines(block);
  // The delimiter lines are copied as they stand, so the block needs both.
  std::string out(lines.front());
  for (const Entry* entry : kept) {
    if (const auto* scalar = std::get_if<std::string>(&entry->value)) {
      out += entry->key + ": " + *scalar + "\n";
    } else {
      out += entry->key + ":\n";
      for (const auto& item : std::get<std::vector<std::string>>(entry->value)) {
        out += "  - " + item + "\n";
      }
    }
  }
  out += lines.back();
  return out;
}

}  // namespace morvel_shared::refine::frontmatter
