// Test helper: a back end without a PDF behind it. Pages are numbered 1..page_count (page n is
// object n 0); document-level answers are whatever the test sets; page content is empty.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tavlo/parser/backend.h"

namespace tavlo_test {

class FakeBackend : public tavlo::parser::backend::PdfBackend {
 public:
  using ObjectId = tavlo::parser::backend::ObjectId;
  using ResourceScope = tavlo::parser::backend::ResourceScope;

  explicit FakeBackend(uint32_t page_count = 0) : page_count(page_count) {}

  uint32_t page_count;
  tavlo::parser::backend::PdfMetadataRaw metadata_raw;
  tavlo::Result<std::vector<tavlo::parser::backend::RawOutlineItem>> outline_items =
      std::vector<tavlo::parser::backend::RawOutlineItem>{};
  std::vector<tavlo::model::FormField> form_fields;
  tavlo::parser::backend::IntegrityReport integrity_report;

  std::map<uint32_t, ObjectId> pages() const override;
  tavlo::Result<std::vector<tavlo::parser::backend::BackendFontInfo>> page_fonts(
      const ResourceScope&) const override;
  tavlo::Result<std::vector<uint8_t>> page_content(ObjectId) const override;
  tavlo::Result<tavlo::parser::backend::PageContent> page_content_with_losses(
      ObjectId) const override;
  std::vector<tavlo::parser::raw::ContentOp> decode_content(
      std::span<const uint8_t>) const override;
  std::pair<std::string, uint8_t> decode_text(const ResourceScope&, std::string_view,
                                              std::span<const uint8_t>) const override;
  std::optional<std::vector<tavlo::parser::backend::GlyphAdvance>> glyph_advances(
      const ResourceScope&, std::string_view, std::span<const uint8_t>) const override;
  bool is_vertical_font(const ResourceScope&, std::string_view) const override;
  tavlo::parser::backend::PdfMetadataRaw metadata() const override;
  tavlo::parser::backend::PageBox page_box(ObjectId) const override;
  std::pair<float, float> page_dimensions(ObjectId) const override;
  tavlo::parser::backend::PageBox crop_box(ObjectId) const override;
  int32_t page_rotation(ObjectId) const override;
  tavlo::Result<std::vector<tavlo::parser::backend::RawOutlineItem>> outline() const override;
  tavlo::Result<std::vector<tavlo::parser::backend::RawXObject>> page_xobjects(
      ObjectId) const override;
  std::optional<tavlo::parser::backend::NamedXObject> xobject(const ResourceScope&,
                                                              std::string_view) const override;
  std::optional<tavlo::parser::backend::RawXObject> image_xobject(const ResourceScope&,
                                                                  std::string_view) const override;
  std::optional<tavlo::parser::backend::ExtGStateParams> ext_gstate(
      const ResourceScope&, std::string_view) const override;
  std::optional<tavlo::parser::backend::FontProgram> font_program(const ResourceScope&,
                                                                  std::string_view) const override;
  std::optional<tavlo::parser::backend::ImageColorSpace> named_color_space(
      const ResourceScope&, std::string_view) const override;
  std::vector<tavlo::model::FormField> acroform_fields() const override;
  tavlo::parser::backend::IntegrityReport integrity() const override;
};

}  // namespace tavlo_test
