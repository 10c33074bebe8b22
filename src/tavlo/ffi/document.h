// The document handle the host holds between a parse and tavlo_free_document.
#pragma once

#include "tavlo/model/document.h"

namespace tavlo::ffi {

struct HeldDocument {
  model::Document document;  // never changed after the parse
};

}  // namespace tavlo::ffi

// The opaque type of the public header: one allocation per parse.
struct TavloDocument {
  tavlo::ffi::HeldDocument held;
};
