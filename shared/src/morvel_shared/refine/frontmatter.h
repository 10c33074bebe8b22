// A leading YAML front matter block: found, split off, and rewritten without repeated entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace morvel_shared::refine::frontmatter {

struct Entry {
  std::string key;
  std::variant<std::string, std::vector<std::string>> value;  // scalar or list of items
  bool operator==(const Entry&) const = default;
};

struct Split {
  std::string_view block;  // opening line to the end of the closing line, its ending included
  std::string_view body;   // the rest, without the line endings that directly follow the block
};

// None when the text (after its leading white space) does not open with a closed block.
std::optional<Split> split(std::string_view text);

// The entries of a block, or none when any line is neither an entry nor a list item.
std::optional<std::vector<Entry>> parse_entries(std::string_view block);

// The block without repeated list items and repeated entries; an unparsable block unchanged.
std::string deduplicate(std::string_view block);

}  // namespace morvel_shared::refine::frontmatter
