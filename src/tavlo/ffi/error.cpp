/*
 * Turns the library's errors and the JSON writer's failures into the kind-and-message pairs that
 * exports hand the host.
 */
#include "tavlo/ffi/error.h"

#include <utility>

namespace tavlo::ffi {

ErrorPair ffi_err(Error error) {
  auto [kind, message] = std::move(error).into_kind_and_message();
  return {static_cast<int32_t>(kind), std::move(message)};
}

ErrorPair json_err(std::string writer_message) {
  return {kRenderingKind, std::move(writer_message)};
}

}  // namespace tavlo::ffi
