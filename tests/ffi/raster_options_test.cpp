/*
 * Feeds JSON texts, as objects and as positional arrays, to the raster options reader and checks
 * the dpi and region that come out, with 150 and crop standing in for whatever is absent or null.
 */
#include "tavlo/ffi/raster_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavlo::ffi {
namespace {

using parser::raster::Region;

TEST(RasterOptionsJson, DefaultsAndBothForms) {
  struct Case {
    const char* text;
    float dpi;
    Region region;
  };
  const Case cases[] = {
      {"{}", 150, Region::Crop},
      {"[]", 150, Region::Crop},
      {R"({"dpi": null, "region": null})", 150, Region::Crop},
      {"[null, null]", 150, Region::Crop},
      {R"({"dpi": 72, "region": "media"})", 72, Region::Media},
      {R"([72, "media"])", 72, Region::Media},
      {R"({"region": "crop"})", 150, Region::Crop},
      {"[300]", 300, Region::Crop},
      {R"({"dpi": 96.5})", 96.5f, Region::Crop},
      // The renderer judges the value.
      {R"({"dpi": 0})", 0, Region::Crop},
      {R"({"dpi": -5})", -5, Region::Crop},
      {R"({"dpi": 1e300})", std::numeric_limits<float>::infinity(), Region::Crop},
      {R"({"dpi": -1e300})", -std::numeric_limits<float>::infinity(), Region::Crop},
  };
  for (const auto& c : cases) {
    const auto options = raster_options_from_json(c.text);
    ASSERT_TRUE(options.ok()) << c.text << " -> " << options.error().message;
    // Exact comparison is sound here: 96.5 has an exact float value, and 1e300, far beyond the
    // float range, must arrive as infinity, which equals itself.
    EXPECT_EQ(options->dpi, c.dpi) << c.text;
    EXPECT_EQ(options->region, c.region) << c.text;
  }
}

}  // namespace
}  // namespace tavlo::ffi
