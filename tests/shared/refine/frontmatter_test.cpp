/*
 * Fixes how split parts a leading front matter block from the body and how deduplicate removes
 * repeats inside such a block. The block keeps its delimiter lines and their endings, which is the
 * form deduplicate takes.
 */
#include "morvel_shared/refine/frontmatter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morvel_shared::refine::frontmatter {
namespace {

// The opening line may end in blanks, but the closing one may not: in "--- " followed by "..." the
// first stays in the block and the dots close it. Blank lines before the block and after it are
// dropped.
TEST(RefineFrontmatter, Split) {
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> block;  // none: no front matter
    std::string body;
  };
  const Case cases[] = {
      {"empty", "", std::nullopt, ""},
      {"plain", "---\ntitle: x\n---\n\nbody", "---\ntitle: x\n---\n", "body"},
      {"leading blank lines", "\n \n---\na: b\n---\r\n\r\nbody\n", "---\na: b\n---\r\n", "body\n"},
      {"closed by dots", "---\na: b\n...\nbody", "---\na: b\n...\n", "body"},
      {"opening with trailing blanks", "---  \na: b\n---\nbody", "---  \na: b\n---\n", "body"},
      {"closing line at the very end", "---\na: b\n---", "---\na: b\n---", ""},
      {"closing with trailing blanks is no closer", "---\na: b\n---  \nbody", std::nullopt, ""},
      {"first closer wins", "---\na: b\n--- \n...\nrest", "---\na: b\n--- \n...\n", "rest"},
      {"unclosed", "---\na: b\n", std::nullopt, ""},
      {"opening line without ending", "---", std::nullopt, ""},
      {"longer rule", "----\na\n---\n", std::nullopt, ""},
      {"not at the start", "x\n---\na: b\n---\n", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = split(c.in);
    // Stops the case on a mismatch, so the expected block below is dereferenced only when both
    // exist.
    ASSERT_EQ(s.has_value(), c.block.has_value());
    if (!s) continue;
    EXPECT_EQ(s->block, *c.block);
    EXPECT_EQ(s->body, c.body);
  }
}

// An entry goes only if key and value both repeat, ignoring blanks before the value. A line
// outside the simple key and list forms leaves the whole block unchanged.
TEST(RefineFrontmatter, Deduplicate) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // List items are reduced before entries are compared: k with x, x becomes k with x, so a second
  // k with x is then a repeat. Kept items are written with two blanks of indent and inner lines
  // with a plain line feed, while the delimiter lines keep their own endings.
  const Case cases[] = {
      {"same key and value twice", "---\ntitle: \"A\"\npages: 3\ntitle:   \"A\"\n---\n",
       "---\ntitle: \"A\"\npages: 3\n---\n"},
      {"same key, other value", "---\na: 1\na: 2\n---\n", "---\na: 1\na: 2\n---\n"},
      {"list items", "---\nk:\n  - x\n  - x\n    - y\n---\n", "---\nk:\n  - x\n  - y\n---\n"},
      {"equal lists after item removal", "---\nk:\n  - x\n  - x\nk:\n  - x\n---\n",
       "---\nk:\n  - x\n---\n"},
      {"list and scalar differ", "---\nk: x\nk:\n  - x\n---\n", "---\nk: x\nk:\n  - x\n---\n"},
      {"ends kept", "---  \r\nk: v\r\nk: v\r\n...", "---  \r\nk: v\n..."},
      {"blank line: unchanged", "---\na: 1\n\na: 1\n---\n", "---\na: 1\n\na: 1\n---\n"},
      {"indented line: unchanged", "---\na: 1\n b: 2\n---\n", "---\na: 1\n b: 2\n---\n"},
      {"no colon: unchanged", "---\na: 1\nnonsense\na: 1\n---\n",
       "---\na: 1\nnonsense\na: 1\n---\n"},
      {"blank in key: unchanged", "---\na b: 1\n---\n", "---\na b: 1\n---\n"},
      {"empty key: unchanged", "---\n : 1\n---\n", "---\n : 1\n---\n"},
      {"list head without items: unchanged", "---\nk:\na: 1\n---\n", "---\nk:\na: 1\n---\n"},
      {"empty block", "---\n---\n", "---\n---\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(deduplicate(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace morvel_shared::refine::frontmatter
