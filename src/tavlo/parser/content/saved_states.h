// The states a pass of the content interpreter saves at "q" and brings back at "Q".
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "tavlo/limits.h"

namespace tavlo::parser::saved_states {

// A stack of saved states at most limits::kMaxSavedStateDepth deep. A "q" past the depth saves
// nothing and its "Q" restores nothing, so the pairs nested inside still match theirs; the
// ignored saves are counted for the caller to report.
template <class State>
class SavedStates {
 public:
  // False when the depth is reached and the save is ignored.
  bool save(const State& state) {
    if (states_.size() >= limits::kMaxSavedStateDepth) {
      ++ignored_open_;
      ++ignored_;
      return false;
    }
    states_.push_back(state);
    return true;
  }

  // The state saved by the matching "q"; none when that "q" was ignored or there was none.
  std::optional<State> restore() {
    if (ignored_open_ > 0) {
      --ignored_open_;
      return std::nullopt;
    }
    if (states_.empty()) return std::nullopt;
    std::optional<State> state(std::move(states_.back()));
    states_.pop_back();
    return state;
  }

  // States held now.
  size_t size() const { return states_.size(); }
  bool empty() const { return states_.empty(); }
  // Saves ignored so far.
  size_t ignored() const { return ignored_; }

 private:
  std::vector<State> states_;
  size_t ignored_open_ = 0;
  size_t ignored_ = 0;
};

}  // namespace tavlo::parser::saved_states
