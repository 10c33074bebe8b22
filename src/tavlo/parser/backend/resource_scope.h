// Where a named resource of a page or form is looked up, and the walk that finds the resource
// dictionaries of a scope: the part of the back end that the font resolver and the image reader
// build on, apart from the back end itself.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "tavlo/limits.h"
#include "tavlo/parser/raw/document.h"
#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::backend {

// Where a named resource is looked up: the painted object's own /Resources first (a form
// XObject), then the page's and its ancestors'.
struct ResourceScope {
  std::optional<raw::ObjectId> owner;
  raw::ObjectId page;
  bool operator==(const ResourceScope&) const = default;
};

// The /Resources dictionaries that apply to a scope, in lookup order (the owner's, the page's,
// then each ancestor's, nearest first), each paired with the identity of the object that holds
// it (the target of a /Resources reference, else the node itself).
std::vector<std::pair<const raw::PdfDict*, raw::ObjectId>> resource_chain(
    const raw::RawDocument& doc, const ResourceScope& scope);

// The nodes met on one walk up the /Parent links; the walk stops at the ancestry bound, so a
// fixed array holds them and the walk, done for every resource lookup, allocates nothing.
class AncestrySeen {
 public:
  // False when the node was met before.
  bool insert(raw::ObjectId id) {
    if (std::find(seen_.begin(), seen_.begin() + count_, id) != seen_.begin() + count_) {
      return false;
    }
    seen_.at(count_++) = id;
    return true;
  }
  size_t size() const { return count_; }

 private:
  std::array<raw::ObjectId, limits::kMaxPageTreeAncestry> seen_{};
  size_t count_ = 0;
};

}  // namespace tavlo::parser::backend
