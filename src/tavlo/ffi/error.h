// The library's errors as the error pairs the C boundary stores.
#pragma once

#include <string>

#include "morvel_shared/ffi.h"
#include "tavlo/error.h"

namespace tavlo::ffi {

using morvel_shared::ffi::ErrorPair;
template <class T>
using FfiResult = morvel_shared::ffi::FfiResult<T>;

// The kind of Error::Variant::Rendering, which the JSON writer's failures and the render export's
// own refusals share.
inline constexpr int32_t kRenderingKind = 12;

// The error's kind (1 to 17) and its display text.
ErrorPair ffi_err(Error error);
// A failure of the JSON writer behind a boundary JSON output: kind 12 with the writer's own
// message, no prefix.
ErrorPair json_err(std::string writer_message);

}  // namespace tavlo::ffi
