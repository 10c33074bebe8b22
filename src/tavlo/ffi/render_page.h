// The report of tavlo_render_page.
#pragma once

#include <string>

#include "tavlo/parser/raster/rastered_page.h"

namespace tavlo::ffi {

// The page's counters and size as compact JSON, keys in byte order:
// {"gaps":{"images":..,"inline_images":..,"shadings":..,"text_runs":..,
// "undecodable_content_streams":..},"height":..,"substituted_text_runs":..,"width":..}.
std::string render_report(const parser::raster::RasteredPage& page);

}  // namespace tavlo::ffi
