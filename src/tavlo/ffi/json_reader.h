// The reader of the option texts: the shared JSON reader held to the options' nesting bound.
#pragma once

#include <string_view>

#include "morvel_shared/json/reader.h"
#include "tavlo/limits.h"

namespace tavlo::ffi {

using morvel_shared::json::Disclosure;
using morvel_shared::json::expected_names;
using morvel_shared::json::Number;
using morvel_shared::json::quoted_text;
using morvel_shared::json::read_into;
using morvel_shared::json::read_unit_enum;
using morvel_shared::json::ReadError;
using morvel_shared::json::ReadResult;

class JsonReader : public morvel_shared::json::Reader {
 public:
  explicit JsonReader(std::string_view text) : Reader(text, limits::kMaxOptionsJsonDepth) {}
};

}  // namespace tavlo::ffi
