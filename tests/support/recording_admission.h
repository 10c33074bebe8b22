// A content admission that lets every charge through at once and keeps them in order, so a test
// can see what a page reading holds at each step.
#pragma once

#include <cstddef>
#include <vector>

#include "tavlo/parser/content/form_xobject.h"

namespace tavlo_test {

struct RecordingAdmission final : tavlo::parser::form_xobject::ContentAdmission {
  std::vector<size_t> charged;

  bool try_admit(size_t ops) override {
    charged.push_back(ops);
    return true;
  }
  void admit(size_t ops) override { charged.push_back(ops); }
};

}  // namespace tavlo_test
