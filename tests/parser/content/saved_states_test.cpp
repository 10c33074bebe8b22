#include "tavlo/parser/content/saved_states.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tavlo/limits.h"

namespace {

using tavlo::limits::kMaxSavedStateDepth;
using tavlo::parser::saved_states::SavedStates;

TEST(SavedStates, SavesPastTheDepthAreIgnoredWithTheirRestores) {
  struct Case {
    const char* what;
    size_t saves;     // nested saves of the values 1, 2, 3, ...
    size_t restores;  // then this many restores
    size_t held;      // states held at the end
    size_t ignored;
    std::optional<size_t> last;  // what the last restore gave
  } cases[] = {
      {"balanced within the depth", 3, 3, 0, 0, 1},
      {"a restore with nothing saved", 1, 2, 0, 0, std::nullopt},
      {"at the depth", kMaxSavedStateDepth, 1, kMaxSavedStateDepth - 1, 0, kMaxSavedStateDepth},
      // The first restores match ignored saves and give nothing; the next brings back the
      // deepest state saved.
      {"past the depth, inner restores", kMaxSavedStateDepth + 5, 5, kMaxSavedStateDepth, 5,
       std::nullopt},
      {"past the depth, one more", kMaxSavedStateDepth + 5, 6, kMaxSavedStateDepth - 1, 5,
       kMaxSavedStateDepth},
      {"past the depth, balanced", kMaxSavedStateDepth + 5, kMaxSavedStateDepth + 5, 0, 5, 1},
  };
  for (const auto& c : cases) {
    SavedStates<size_t> states;
    for (size_t i = 1; i <= c.saves; ++i) {
      EXPECT_EQ(states.save(i), i <= kMaxSavedStateDepth) << c.what << " at " << i;
    }
    std::optional<size_t> last;
    for (size_t i = 0; i < c.restores; ++i) last = states.restore();
    EXPECT_EQ(states.size(), c.held) << c.what;
    EXPECT_EQ(states.ignored(), c.ignored) << c.what;
    EXPECT_EQ(last, c.last) << c.what;
  }
}

}  // namespace
