// The page images of a parsed document: their count, their identifiers, one description and one
// image's bytes. All four enumerate pages in document order and each page's images in list order.
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "morvel_shared/ffi.h"
#include "morvel_shared/json/writer.h"
#include "tavlo/ffi/document.h"
#include "tavlo/ffi/error.h"
#include "tavlo/ffi/export.h"

namespace {

namespace ffi = morvel_shared::ffi;
using tavlo::model::Document;
using tavlo::model::Resource;
using tavlo::model::ResourceType;

using tavlo::ffi::null_document;

// The first resource under this identifier (compared byte for byte), or nullptr.
const Resource* find_resource(const Document& document, std::string_view id) {
  for (const auto& page : document.pages) {
    for (const auto& [resource_id, resource] : page.images) {
      if (resource_id == id) return &resource;
    }
  }
  return nullptr;
}

ffi::ErrorPair not_found(std::string_view id) {
  return {16, "resource not found: " + std::string(id)};
}

const char* type_name(ResourceType type) {
  switch (type) {
    case ResourceType::Image:
      return "image";
    case ResourceType::Font:
      return "font";
    case ResourceType::Attachment:
      return "attachment";
    case ResourceType::Other:
      break;
  }
  return "other";
}

// A finished boundary JSON text: a writer failure is kind 12 with the writer's message.
ffi::FfiResult<char*> written(const std::string& out, const morvel_shared::json::Writer& writer) {
  if (writer.error()) return tavlo::ffi::json_err(*writer.error());
  return ffi::into_c_string(out);
}

}  // namespace

extern "C" {

int32_t tavlo_resource_count(const TavloDocument* doc) {
  return ffi::guarded_export<int32_t>(-1, [&]() -> ffi::FfiResult<int32_t> {
    if (doc == nullptr) return null_document();
    size_t count = 0;
    for (const auto& page : doc->held.document.pages) count += page.images.size();
    // Saturates: no parse keeps that many images.
    return count > INT32_MAX ? int32_t{INT32_MAX} : static_cast<int32_t>(count);
  });
}

char* tavlo_get_resource_ids(const TavloDocument* doc) {
  return ffi::guarded_export<char*>(nullptr, [&]() -> ffi::FfiResult<char*> {
    if (doc == nullptr) return null_document();
    std::string out;
    morvel_shared::json::Writer writer(out, /*compact=*/true);
    writer.begin_array();
    for (const auto& page : doc->held.document.pages) {
      for (const auto& entry : page.images) writer.string(entry.first);
    }
    writer.end_array();
    return written(out, writer);
  });
}

char* tavlo_get_resource_info(const TavloDocument* doc, const char* resource_id) {
  return ffi::guarded_export<char*>(nullptr, [&]() -> ffi::FfiResult<char*> {
    if (doc == nullptr) return null_document();
    if (resource_id == nullptr) return ffi::invalid_argument("resource_id is null");
    auto id = ffi::c_str_utf8(resource_id);
    if (!id) return id.error();
    const Resource* resource = find_resource(doc->held.document, *id);
    if (resource == nullptr) return not_found(*id);

    std::string out;
    morvel_shared::json::Writer writer(out, /*compact=*/true);
    writer.begin_object();
    writer.key("filename");
    writer.optional_string(resource->filename);
    writer.key("height");
    writer.optional_uint(resource->height);
    writer.key("id");
    writer.string(*id);
    writer.key("mime_type");
    writer.string(resource->mime_type);
    writer.key("page");
    writer.optional_uint(resource->page);
    writer.key("size");
    writer.uint(resource->data.size());
    writer.key("type");
    writer.string(type_name(resource->resource_type));
    writer.key("width");
    writer.optional_uint(resource->width);
    writer.end_object();
    return written(out, writer);
  });
}

uint8_t* tavlo_get_resource_data(const TavloDocument* doc, const char* resource_id,
                                 size_t* out_len) {
  // *out_len is only written once it is known to be there; from then on every failure, a fault
  // included, leaves 0 in it, so the host never reads a stale length.
  return ffi::guarded_export<uint8_t*>(nullptr, [&]() -> ffi::FfiResult<uint8_t*> {
    if (doc == nullptr) return null_document();
    if (resource_id == nullptr) return ffi::invalid_argument("resource_id is null");
    if (out_len == nullptr) return ffi::invalid_argument("out_len is null");
    auto result = ffi::catch_fault([&]() -> ffi::FfiResult<uint8_t*> {
      auto id = ffi::c_str_utf8(resource_id);
      if (!id) return id.error();
      const Resource* resource = find_resource(doc->held.document, *id);
      if (resource == nullptr) return not_found(*id);
      auto bytes = ffi::into_c_bytes(resource->data.data(), resource->data.size());
      if (bytes) *out_len = resource->data.size();
      return bytes;
    });
    if (!result) *out_len = 0;
    return result;
  });
}

}  // extern "C"
