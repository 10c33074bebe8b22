// Embedded objects of a page (images, fonts, attachments).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavlo::model {

enum class ResourceType : uint8_t { Image = 0, Font = 1, Attachment = 2, Other = 3 };

struct Resource {
  std::vector<uint8_t> data;  // in the format mime_type names
  std::string mime_type;
  ResourceType resource_type = ResourceType::Image;
  std::optional<std::string> filename;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<std::string> color_space;
  std::optional<uint8_t> bits_per_component;
  std::optional<uint32_t> page;

  // File extension (no dot) for the media type, by exact comparison; "raw" for an image and
  // "bin" for anything else when the type is not a known one.
  std::string extension() const;
  bool operator==(const Resource&) const = default;
};

}  // namespace tavlo::model
