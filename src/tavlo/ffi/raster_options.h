// The raster options JSON of tavlo_render_page: {"dpi": number, "region": "crop" | "media"}, or
// the array of up to those two values. Unlike the parse and render options, missing trailing
// array elements take their defaults, and failures carry no "invalid options_json:" prefix.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "morvel_shared/ffi.h"
#include "tavlo/ffi/json_reader.h"
#include "tavlo/parser/raster/options.h"

namespace tavlo::ffi {

struct FfiRasterOptions {
  std::optional<float> dpi;
  std::optional<std::string> region;
  bool operator==(const FfiRasterOptions&) const = default;
};

// Reads the whole text as FfiRasterOptions; a failure is the reader's message with its position.
ReadResult<FfiRasterOptions> read_raster_options(std::string_view text);

// The raster options from a text already accepted as UTF-8: absent or null dpi is 150 (the
// renderer alone judges the value), absent or null region the crop box. Kind 100 with the
// reader's message, or with "region must be \"crop\" or \"media\", got {}".
morvel_shared::ffi::FfiResult<parser::raster::RasterOptions> raster_options_from_json(
    std::string_view text);

}  // namespace tavlo::ffi
