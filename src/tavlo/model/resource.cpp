/*
 * Picks a file extension by scanning a small constant table for the media type, with the resource
 * type deciding the fallback.
 */
#include "tavlo/model/resource.h"

#include <string_view>

namespace tavlo::model {

std::string Resource::extension() const {
  struct Entry {
    std::string_view mime;
    std::string_view ext;
  };
  // Several media types share an extension, so the type cannot be recovered from it.
  static constexpr Entry kExtensions[] = {
      {"image/png", "png"},     {"image/jpeg", "jpg"},     {"image/gif", "gif"},
      {"image/bmp", "bmp"},     {"image/tiff", "tiff"},    {"image/webp", "webp"},
      {"image/jp2", "jp2"},     {"image/jpeg2000", "jp2"}, {"font/ttf", "ttf"},
      {"font/truetype", "ttf"}, {"font/otf", "otf"},       {"font/opentype", "otf"},
      {"font/woff", "woff"},    {"font/woff2", "woff2"},   {"application/pdf", "pdf"},
  };
  for (const auto& e : kExtensions) {
    // Case matters: an image typed "IMAGE/PNG" matches no entry and ends up as "raw".
    if (e.mime == mime_type) return std::string(e.ext);
  }
  return resource_type == ResourceType::Image ? "raw" : "bin";
}

}  // namespace tavlo::model
