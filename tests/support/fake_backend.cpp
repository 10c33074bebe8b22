#include "support/fake_backend.h"

namespace tavlo_test {

using namespace tavlo::parser::backend;

std::map<uint32_t, ObjectId> FakeBackend::pages() const {
  std::map<uint32_t, ObjectId> map;
  for (uint32_t n = 1; n <= page_count; ++n) map.emplace(n, ObjectId{n, 0});
  return map;
}
tavlo::Result<std::vector<BackendFontInfo>> FakeBackend::page_fonts(const ResourceScope&) const {
  return std::vector<BackendFontInfo>{};
}
tavlo::Result<std::vector<uint8_t>> FakeBackend::page_content(ObjectId) const {
  return std::vector<uint8_t>{};
}
tavlo::Result<PageContent> FakeBackend::page_content_with_losses(ObjectId) const {
  return PageContent{};
}
std::vector<tavlo::parser::raw::ContentOp> FakeBackend::decode_content(
    std::span<const uint8_t>) const {
  return {};
}
std::pair<std::string, uint8_t> FakeBackend::decode_text(const ResourceScope&, std::string_view,
                                                         std::span<const uint8_t>) const {
  return {"", 2};
}
std::optional<std::vector<GlyphAdvance>> FakeBackend::glyph_advances(
    const ResourceScope&, std::string_view, std::span<const uint8_t>) const {
  return std::nullopt;
}
bool FakeBackend::is_vertical_font(const ResourceScope&, std::string_view) const { return false; }
PdfMetadataRaw FakeBackend::metadata() const { return metadata_raw; }
PageBox FakeBackend::page_box(ObjectId) const { return kDefaultPageBox; }
std::pair<float, float> FakeBackend::page_dimensions(ObjectId) const { return {612, 792}; }
PageBox FakeBackend::crop_box(ObjectId) const { return kDefaultPageBox; }
int32_t FakeBackend::page_rotation(ObjectId) const { return 0; }
tavlo::Result<std::vector<RawOutlineItem>> FakeBackend::outline() const { return outline_items; }
tavlo::Result<std::vector<RawXObject>> FakeBackend::page_xobjects(ObjectId) const {
  return std::vector<RawXObject>{};
}
std::optional<NamedXObject> FakeBackend::xobject(const ResourceScope&, std::string_view) const {
  return std::nullopt;
}
std::optional<RawXObject> FakeBackend::image_xobject(const ResourceScope&, std::string_view) const {
  return std::nullopt;
}
std::optional<ExtGStateParams> FakeBackend::ext_gstate(const ResourceScope&,
                                                       std::string_view) const {
  return std::nullopt;
}
std::optional<FontProgram> FakeBackend::font_program(const ResourceScope&, std::string_view) const {
  return std::nullopt;
}
std::optional<ImageColorSpace> FakeBackend::named_color_space(const ResourceScope&,
                                                              std::string_view) const {
  return std::nullopt;
}
std::vector<tavlo::model::FormField> FakeBackend::acroform_fields() const { return form_fields; }
IntegrityReport FakeBackend::integrity() const { return integrity_report; }

}  // namespace tavlo_test
