/*
 * Turns the image XObjects of a resource scope into RawXObject records and works out which
 * convertible colour space an image's samples are in. The walk goes through the nearest resource
 * dictionary, hands image streams to the reader and calls itself for forms, while one XObjectWalk
 * shared by the whole recursion keeps an object from being read or entered twice. The reader
 * decodes the stream, attaches the soft mask by one nested call and resolves the colour space
 * without a palette cache. A caller that resolves spaces repeatedly can pass a ColorSpaceCache to
 * the same resolver. Malformed input is skipped or gives an absent value.
 */
#include "tavlo/parser/backend/image.h"

#include <algorithm>

#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"
#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/raw/stream.h"
#include "tavlo/parser/raw/tokenizer.h"

namespace tavlo::parser::backend {
namespace {

// The most palette bytes any index can reach: 256 entries of at most 4 components.
constexpr size_t kMaxPaletteBytes = 256 * 4;

const PdfObject* get(const PdfDict& dict, std::string_view key) {
  return raw::tokenizer::dict_get(dict, key);
}

// The calibrated names share the result of their device counterparts, so white point and gamma
// play no part. Any other name, Pattern for instance, gives none.
std::optional<ImageColorSpace> device_space(std::string_view name) {
  if (name == "DeviceGray" || name == "G" || name == "CalGray") {
    return ImageColorSpace::device_gray();
  }
  if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB") {
    return ImageColorSpace::device_rgb();
  }
  if (name == "DeviceCMYK" || name == "CMYK") return ImageColorSpace::device_cmyk();
  return std::nullopt;
}

// Gives a label, not a usable space: a family that cannot be converted still keeps its name here,
// so [/Separation ...] yields "Separation" while resolve_image_color_space gives none.
std::optional<std::string> color_space_name(const RawDocument& doc, const PdfObject& stored) {
  if (const auto* name = stored.as_name()) return morvel_shared::utf8::lossy(*name);
  const raw::PdfArray* array = stored.as_array();
  if (!array || array->items.empty()) return std::nullopt;
  const auto* family = array->items[0].as_name();
  if (!family) return std::nullopt;
  std::string text = morvel_shared::utf8::lossy(*family);
  if (text == "ICCBased" && array->items.size() > 1) {
    if (const raw::PdfStream* profile = doc.resolve(array->items[1]).as_stream()) {
      const PdfObject* n = get(profile->dict, "N");
      // The component count picks the device name, so an ICC profile with /N 3 is labelled
      // DeviceRGB. Without a usable count the label stays "ICCBased".
      switch (n ? n->as_int().value_or(0) : 0) {
        case 1:
          return "DeviceGray";
        case 3:
          return "DeviceRGB";
        case 4:
          return "DeviceCMYK";
        default:
          break;
      }
    }
  }
  return text;
}

// All or nothing: one item that is not a number discards the whole array, because dropping just
// that item would shift the later values into the wrong min/max pairs.
std::optional<std::vector<float>> decode_array(const RawDocument& doc, const PdfObject& stored) {
  const raw::PdfArray* array = doc.resolve(stored).as_array();
  if (!array) return std::nullopt;
  std::vector<float> values;
  values.reserve(array->items.size());
  for (const PdfObject& item : array->items) {
    auto n = doc.resolve(item).as_number();
    if (!n) return std::nullopt;
    values.push_back(static_cast<float>(*n));
  }
  return values;
}

}  // namespace

// The owned soft mask rules out an implicit copy, so fields are copied by hand and a field added
// to the struct must be added here too. The recursion is short, since read_image gives a soft mask
// none of its own.
RawXObject RawXObject::clone() const {
  RawXObject copy;
  copy.name = name;
  copy.subtype = subtype;
  copy.data = data;
  copy.format = format;
  copy.color_space_name = color_space_name;
  copy.width = width;
  copy.height = height;
  copy.bits_per_component = bits_per_component;
  copy.image_mask = image_mask;
  copy.decode = decode;
  copy.color_space = color_space;
  if (soft_mask) copy.soft_mask = std::make_unique<RawXObject>(soft_mask->clone());
  return copy;
}

// Each byte maps to one byte, and the point test looks at the input rather than the output:
// "a/../b" becomes "a_.__b". Different names can share a stem ("a/b" and "a_b"), so a stem alone
// does not identify an image.
std::string safe_file_stem(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-';
    // A point is kept only where it can neither hide the file nor form "..".
    if (c == '.') keep = i > 0 && name[i - 1] != '.';
    out.push_back(keep ? c : '_');
  }
  if (out.empty()) out = "_";
  return out;
}

std::optional<ImageColorSpace> resolve_image_color_space(const RawDocument& doc,
                                                         const PdfObject& cs, int depth,
                                                         ColorSpaceCache* cache) {
  // Each indexed base or ICC alternate adds one to the depth, so a profile that names itself as
  // its own alternate ends here with none instead of recursing forever.
  if (depth > limits::kMaxColorSpaceDepth) return std::nullopt;
  const PdfObject& value = doc.resolve(cs);
  if (const auto* name = value.as_name()) return device_space(*name);
  const raw::PdfArray* array = value.as_array();
  if (!array || array->items.empty()) return std::nullopt;
  const auto* family = doc.resolve(array->items[0]).as_name();
  if (!family) return std::nullopt;
  const auto& items = array->items;

  if (*family == "CalRGB") return ImageColorSpace::device_rgb();
  if (*family == "CalGray") return ImageColorSpace::device_gray();
  if ((*family == "Indexed" || *family == "I") && items.size() >= 2) {
    auto base = resolve_image_color_space(doc, items[1], depth + 1, cache);
    // Palette entries have to be colours of a directly convertible space, so an indexed space over
    // another indexed space is refused.
    if (!base || base->kind() == ImageColorSpace::Kind::Indexed) return std::nullopt;
    if (items.size() < 3) return std::nullopt;
    auto hival = doc.resolve(items[2]).as_int();
    if (!hival) return std::nullopt;
    if (items.size() < 4) return std::nullopt;
    const PdfObject& table = doc.resolve(items[3]);
    // Clamping before the cast keeps the highest index within a byte: 300 becomes 255 and -1
    // becomes 0, where a bare cast would wrap.
    const auto top = static_cast<uint8_t>(std::clamp<int64_t>(*hival, 0, 255));
    std::vector<uint8_t> lookup;
    // The bytes the highest index can touch: a top index of 15 over an RGB base gives 16 * 3 = 48.
    // A shorter palette is passed on at its own length.
    const size_t reach = (size_t{top} + 1) * base->components();
    if (const auto* bytes = table.as_string()) {
      lookup.assign(bytes->begin(),
                    cache ? bytes->begin() + static_cast<ptrdiff_t>(std::min(reach, bytes->size()))
                          : bytes->end());
    } else if (const raw::PdfStream* stream = table.as_stream()) {
      const auto ref = items[3].as_ref();
      if (cache && ref) {
        // The empty entry goes in before decoding, so a stream that fails to decode is remembered
        // as none and is not tried again for the next space that uses it.
        auto [it, added] = cache->palettes.try_emplace(*ref);
        if (added) {
          ++cache->palettes_inflated;
          if (auto data = raw::stream::decompress(*stream)) {
            // Cut to the general maximum, not to this space's reach, because another space may
            // share the stream with a higher top index or a base of more components.
            data->resize(std::min(data->size(), kMaxPaletteBytes));
            data->shrink_to_fit();
            it->second = std::move(*data);
          }
        }
        if (!it->second) return std::nullopt;
        lookup.assign(it->second->begin(), it->second->begin() + static_cast<ptrdiff_t>(std::min(
                                                                     reach, it->second->size())));
      } else {
        auto data = raw::stream::decompress(*stream);
        if (!data) return std::nullopt;
        lookup = std::move(*data);
      }
    } else {
      return std::nullopt;
    }
    return ImageColorSpace::indexed(*base, top, std::move(lookup));
  }
  // Only the profile's component count matters; the profile data is never decoded. The alternate
  // is consulted only when /N is absent or is not 1, 3 or 4.
  if (*family == "ICCBased" && items.size() >= 2) {
    const raw::PdfStream* profile = doc.resolve(items[1]).as_stream();
    if (!profile) return std::nullopt;
    if (const PdfObject* n = get(profile->dict, "N")) {
      switch (doc.resolve(*n).as_int().value_or(0)) {
        case 1:
          return ImageColorSpace::device_gray();
        case 3:
          return ImageColorSpace::device_rgb();
        case 4:
          return ImageColorSpace::device_cmyk();
        default:
          break;
      }
    }
    const PdfObject* alternate = get(profile->dict, "Alternate");
    if (!alternate) return std::nullopt;
    return resolve_image_color_space(doc, *alternate, depth + 1, cache);
  }
  return std::nullopt;
}

RawXObject read_image(const RawDocument& doc, const raw::PdfStream& stream, std::string name,
                      bool is_soft_mask) {
  RawXObject image;
  const PdfDict& dict = stream.dict;
  if (auto decoded = raw::stream::decode(stream)) {
    image.data = std::move(decoded->data);
    image.format = std::move(decoded->image_filter);
  } else {
    image.data = stream.data;
    image.format = "undecoded";
  }

  if (const PdfObject* mask = get(dict, "ImageMask")) {
    image.image_mask = doc.resolve(*mask).as_bool().value_or(false);
  }
  if (!is_soft_mask) {
    if (const PdfObject* smask = get(dict, "SMask")) {
      if (const raw::PdfStream* s = doc.resolve(*smask).as_stream()) {
        // The nested call passes true, so a mask whose /SMask points back to itself cannot
        // recurse. The name is still needed here, which is why it is moved into the image only at
        // the end.
        image.soft_mask = std::make_unique<RawXObject>(read_image(doc, *s, name + "_smask", true));
      }
    }
  }
  image.subtype = "Image";
  auto integer = [&](std::string_view key) -> std::optional<int64_t> {
    const PdfObject* v = get(dict, key);
    return v ? doc.resolve(*v).as_int() : std::nullopt;
  };
  if (auto w = integer("Width")) image.width = static_cast<uint32_t>(*w);
  if (auto h = integer("Height")) image.height = static_cast<uint32_t>(*h);
  // A stencil mask has one bit per sample whatever its dictionary says, so /ImageMask must be read
  // before this point.
  if (image.image_mask) {
    image.bits_per_component = 1;
  } else if (auto bpc = integer("BitsPerComponent")) {
    image.bits_per_component = static_cast<uint8_t>(*bpc);
  }
  if (const PdfObject* cs = get(dict, "ColorSpace")) {
    image.color_space = resolve_image_color_space(doc, *cs, 0);
    image.color_space_name = color_space_name(doc, *cs);
  }
  if (const PdfObject* d = get(dict, "Decode")) image.decode = decode_array(doc, *d);
  image.name = std::move(name);
  return image;
}

void collect_images(const RawDocument& doc, const ResourceScope& scope, const std::string& prefix,
                    size_t depth, XObjectWalk& walk, std::vector<RawXObject>& out) {
  auto chain = resource_chain(doc, scope);
  if (chain.empty() || chain.front().first->entries.empty()) return;
  const PdfObject* stored = get(*chain.front().first, "XObject");
  if (!stored) return;
  const PdfDict* xobjects = doc.resolve(*stored).dict_of();
  if (!xobjects) return;

  for (const auto& [key, value] : xobjects->entries) {
    auto id = value.as_ref();
    if (!id) continue;  // inline XObjects are not collected
    const PdfObject* object = doc.get(*id);
    if (!object) continue;
    const raw::PdfStream* stream = doc.resolve(*object).as_stream();
    if (!stream) continue;
    std::string name = prefix + morvel_shared::utf8::lossy(key);
    const PdfObject* subtype_value = get(stream->dict, "Subtype");
    const auto* subtype = subtype_value ? subtype_value->as_name() : nullptr;
    if (!subtype) continue;
    if (*subtype == "Image") {
      // An image listed under several keys, or again inside a form, is read once and keeps the
      // name under which the walk met it first.
      if (walk.visited_images.insert(*id).second) {
        out.push_back(read_image(doc, *stream, std::move(name), false));
      }
    } else if (*subtype == "Form") {
      // A form is marked before it is entered, so one that lists itself or an ancestor is not
      // entered again. One refused for depth stays unmarked and can still be entered later by a
      // shorter path.
      if (depth <= limits::kMaxImageFormDepth && !walk.visited_forms.contains(*id)) {
        walk.visited_forms.insert(*id);
        collect_images(doc, ResourceScope{*id, scope.page}, name + "_", depth + 1, walk, out);
      }
    }
  }
}

}  // namespace tavlo::parser::backend
