// What the C interface hands back to a test: a parsed document, freed when the handle goes, and a
// returned text, copied and freed.
#pragma once

#include <memory>
#include <string>

#include "tavlo.h"

namespace tavlo_test {

struct FreeDocument {
  void operator()(TavloDocument* doc) const { tavlo_free_document(doc); }
};

// A returned text as a string, freed; "<null>" for NULL, so a failed export shows in a comparison.
inline std::string take(char* text) {
  if (text == nullptr) return "<null>";
  std::string copy(text);
  tavlo_free_string(text);
  return copy;
}

}  // namespace tavlo_test
