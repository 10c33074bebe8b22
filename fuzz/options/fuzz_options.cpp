// Feeds arbitrary text to the three option readers of the C interface, as the exports do: the
// parse options straight from the C string, the render and raster options once the text has
// passed the UTF-8 check. No input may crash them or nest them past their limit, and every
// failure must come with a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "morvel_shared/ffi.h"
#include "tavlo/ffi/parse_options.h"
#include "tavlo/ffi/raster_options.h"
#include "tavlo/ffi/render_options.h"

namespace {

template <class R>
void check(const R& result) {
  if (!result.ok() && (result.error().kind != 100 || result.error().message.empty())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(tavlo::ffi::parse_options_from_json(text.c_str()));
  const auto utf8 = morvel_shared::ffi::c_str_utf8(text.c_str());
  if (!utf8.ok()) return 0;
  check(tavlo::ffi::render_options_from_json(*utf8));
  check(tavlo::ffi::raster_options_from_json(*utf8));
  return 0;
}
