// Images read from a page's XObjects, and the colour spaces named for them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavlo/parser/backend/color_space.h"
#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::raw {
class RawDocument;
}

namespace tavlo::parser::backend {

// One image XObject as read from the file.
struct RawXObject {
  // The image's identifier within its page: the resource key, prefixed by the keys of the forms
  // it was found in ("Fm0_Im1"); a soft mask adds "_smask". Taken from the file: see
  // safe_file_stem before using it in a path.
  std::string name;
  std::string subtype = "Image";
  // Decoded samples (no format), the bytes still encoded by a trailing image filter (format is
  // that filter's canonical name), or the stored bytes when decoding failed (format "undecoded").
  std::vector<uint8_t> data;
  std::optional<std::string> format;
  std::optional<std::string> color_space_name;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<uint8_t> bits_per_component;
  bool image_mask = false;
  std::optional<std::vector<float>> decode;
  std::optional<ImageColorSpace> color_space;
  // The image of /SMask; never has a soft mask of its own.
  std::unique_ptr<RawXObject> soft_mask;

  RawXObject() = default;
  RawXObject(RawXObject&&) = default;
  RawXObject& operator=(RawXObject&&) = default;
  // A deep copy (the soft mask included).
  RawXObject clone() const;
};

// State of one walk over a page's XObjects: what has been entered or read already.
struct XObjectWalk {
  std::set<raw::ObjectId> visited_forms;
  std::set<raw::ObjectId> visited_images;
};

struct ResourceScope;

// Reads one image stream. Never fails: undecodable data is kept as stored with the format
// "undecoded". With `is_soft_mask` set, /SMask is not looked at.
RawXObject read_image(const raw::RawDocument& doc, const raw::PdfStream& stream, std::string name,
                      bool is_soft_mask);

// Appends the images of the scope's nearest resource dictionary, entering form XObjects.
void collect_images(const raw::RawDocument& doc, const ResourceScope& scope,
                    const std::string& prefix, size_t depth, XObjectWalk& walk,
                    std::vector<RawXObject>& out);

// Colour spaces resolved for one render, kept by its painter: a page may select the same space
// thousands of times, and an indexed space's palette may be a stream of many megabytes.
struct ColorSpaceCache {
  // By the object a resource entry refers to; none for one that gave no space.
  std::unordered_map<raw::ObjectId, std::optional<ImageColorSpace>, raw::ObjectIdHash> spaces;
  // Palette streams by object, inflated once and cut to the most any palette can index
  // (256 entries of 4 components); none for one that could not be decoded.
  std::unordered_map<raw::ObjectId, std::optional<std::vector<uint8_t>>, raw::ObjectIdHash>
      palettes;
  // Work done: spaces resolved from their objects and palette streams inflated.
  size_t spaces_resolved = 0;
  size_t palettes_inflated = 0;
};

// The colour space an object names, when the library can convert it. `depth` is 0 at every
// outside call; it bounds chains of indexed bases and ICC alternates. With a cache, a palette
// stream is inflated once, and a palette keeps only the bytes its highest index can reach (the
// rest is never read).
std::optional<ImageColorSpace> resolve_image_color_space(const raw::RawDocument& doc,
                                                         const raw::PdfObject& cs, int depth,
                                                         ColorSpaceCache* cache = nullptr);

// A file-name stem made from an image name, which comes from the file: only A-Z, a-z, 0-9, ".",
// "_" and "-" are kept and every other byte becomes "_"; a "." at the start or right after
// another "." becomes "_" too. So no name can carry a path separator, "..", a hidden-file dot or
// a NUL into a path. An empty name gives "_".
std::string safe_file_stem(std::string_view name);

}  // namespace tavlo::parser::backend
