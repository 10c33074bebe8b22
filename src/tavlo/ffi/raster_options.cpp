/*
 * Turns the raster options text into RasterOptions in two steps. read_raster_options fills two
 * optionals from the JSON, then raster_options_from_json puts defaults where they are empty and
 * maps the region text to its enum. The dpi passes through unjudged; the region is checked here.
 */
#include "tavlo/ffi/raster_options.h"

#include <fmt/format.h>

#include <utility>

namespace tavlo::ffi {

namespace {
// The read callback gets a field as its position here: 0 goes to dpi, anything else to region.
// Reordering the names would send values to the wrong member.
constexpr std::string_view kRasterFields[] = {"dpi", "region"};
constexpr float kDefaultDpi = 150;
}  // namespace

ReadResult<FfiRasterOptions> read_raster_options(std::string_view text) {
  JsonReader reader(text);
  FfiRasterOptions o;
  const JsonReader::StructShape shape{"struct FfiRasterOptions", kRasterFields,
                                      /*skip_unknown_fields=*/false, /*short_array_ok=*/true};
  auto read = reader.read_struct(shape, Disclosure::Full, [&](size_t field, Disclosure d) {
    if (field == 0) return read_into(reader.optional_f32(d), o.dpi);
    return read_into(reader.optional_string(d), o.region);
  });
  if (!read) return std::move(read).error();
  if (auto end = reader.end(); !end) return std::move(end).error();
  return o;
}

morvel_shared::ffi::FfiResult<parser::raster::RasterOptions> raster_options_from_json(
    std::string_view text) {
  namespace shared = morvel_shared::ffi;
  using parser::raster::Region;
  auto read = read_raster_options(text);
  if (!read) return shared::invalid_argument(std::move(read).error().message);
  parser::raster::RasterOptions options;
  options.dpi = read->dpi.value_or(kDefaultDpi);
  // The match is exact, so "Crop" or an empty string is refused, not defaulted.
  if (!read->region || *read->region == "crop") {
    options.region = Region::Crop;
  } else if (*read->region == "media") {
    options.region = Region::Media;
  } else {
    // Quoted in the array form too: these options hold no secret that could shift here.
    return shared::invalid_argument(
        fmt::format("region must be \"crop\" or \"media\", got {}", quoted_text(*read->region)));
  }
  return options;
}

}  // namespace tavlo::ffi
