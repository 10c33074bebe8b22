#include "tavlo/parser/backend/backend.h"

namespace tavlo::parser::backend {

std::string_view debug_text(TextSuppression s) {
  switch (s) {
    case TextSuppression::CompositeUnresolved:
      return "CompositeUnresolved";
    case TextSuppression::BinaryDensity:
      return "BinaryDensity";
  }
  return "";
}

}  // namespace tavlo::parser::backend
