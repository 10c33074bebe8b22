// Test helper: a PdfBackend answered from plain maps, for the interpretation, layout and table
// tests. Nothing is parsed except content, which goes through the library's own lexer, so a
// test writes its page as a content snippet and states every other answer directly.
//
// Resources live on "holders": a page or a form XObject, named by object id. A scope looks in
// its owner (the form) first, then in its page, as the real back end does (the page's ancestors
// are folded into the page here). Decoding and metrics are keyed by font resource name, which a
// holder may make stand for another (answer_font_as).
//
// Not thread-safe: the call counters are plain fields.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tavlo/parser/backend/backend.h"

namespace tavlo_test {

using tavlo::parser::backend::ObjectId;

// Glyph metrics of one font, in glyph units (thousandths of the font size).
struct FakeFontMetrics {
  // Horizontal advance of a code not listed in `advances`.
  float default_advance = 500;
  std::map<uint32_t, float> advances;
  // Codes are this many bytes, big-endian (1 for simple fonts, 2 for Identity-H/V).
  int bytes_per_code = 1;
  // Vertical writing: every advance then carries (vx, vy, w1y), vx defaulting to half w0.
  bool vertical = false;
  float vy = 880;
  float w1y = -1000;
};

// A decoding answer for one string of one font.
struct FakeDecoded {
  std::string text;
  uint8_t status = 2;  // 2 text, 1 binary density, 0 composite unresolved
};

class FakeBackend final : public tavlo::parser::backend::PdfBackend {
 public:
  using PdfBackend = tavlo::parser::backend::PdfBackend;
  using ResourceScope = tavlo::parser::backend::ResourceScope;
  using BackendFontInfo = tavlo::parser::backend::BackendFontInfo;
  using GlyphAdvance = tavlo::parser::backend::GlyphAdvance;
  using NamedXObject = tavlo::parser::backend::NamedXObject;
  using PageBox = tavlo::parser::backend::PageBox;
  using PageContent = tavlo::parser::backend::PageContent;
  using Matrix = tavlo::parser::backend::Matrix;

  FakeBackend() = default;
  // A document of `page_count` empty pages (1..page_count).
  explicit FakeBackend(uint32_t page_count) {
    for (uint32_t n = 1; n <= page_count; ++n) add_page(n);
  }

  // --- building ---

  // Adds page `number` (from 1) as object (number + 100, 0) with the content snippet, and
  // returns its object id.
  ObjectId add_page(uint32_t number, std::string content = {});
  // Adds or replaces the content of a page object; `lost` streams could not be decoded.
  void set_content(ObjectId page, std::string content, size_t lost = 0);
  // The page's content cannot be read at all: page_content_with_losses fails with this error.
  void set_content_error(ObjectId page, tavlo::Error error);
  void set_crop_box(ObjectId page, PageBox box) { crop_boxes[page] = box; }

  // Lists a font resource on a holder (page or form).
  void add_font(ObjectId holder, std::string resource_name, std::string base_font,
                bool bold = false, bool italic = false);
  // page_fonts fails for scopes whose nearest holder is this one.
  void fail_fonts(ObjectId holder) { failing_font_holders.insert(holder); }
  // Glyph metrics of a font resource name; without them glyph_advances answers none.
  void set_metrics(std::string font, FakeFontMetrics font_metrics) {
    metrics[std::move(font)] = std::move(font_metrics);
  }
  // Every string of the font decodes with this status (and no text unless status 2).
  void set_font_status(std::string font, uint8_t status) { font_status[std::move(font)] = status; }
  // One string of one font decodes to this answer.
  void set_decoded(std::string font, std::string bytes, FakeDecoded answer) {
    decoded[{std::move(font), std::move(bytes)}] = std::move(answer);
  }
  // In the scopes whose nearest holder of `font` is `holder`, the font decodes and measures as
  // `as` does: a form's /F1 that is another font than the page's /F1.
  void answer_font_as(ObjectId holder, std::string font, std::string as) {
    font_answers_as[{holder, std::move(font)}] = std::move(as);
  }

  // XObjects on a holder. A form's content is lexed by decode_content when interpreted.
  ObjectId add_form(ObjectId holder, std::string name, std::string content,
                    Matrix matrix = tavlo::parser::backend::kIdentityMatrix,
                    std::optional<PageBox> bbox = std::nullopt);
  // A form whose stream could not be decompressed.
  ObjectId add_undecodable_form(ObjectId holder, std::string name);
  ObjectId add_image(ObjectId holder, std::string name);

  // --- state, open to tests ---

  std::map<uint32_t, ObjectId> page_map;
  std::map<ObjectId, tavlo::Result<PageContent>> contents;
  std::map<ObjectId, PageBox> crop_boxes;
  std::map<ObjectId, std::vector<BackendFontInfo>> fonts;
  std::set<ObjectId> failing_font_holders;
  std::map<std::string, FakeFontMetrics> metrics;
  std::map<std::string, uint8_t> font_status;
  std::map<std::pair<std::string, std::string>, FakeDecoded> decoded;
  std::map<std::pair<ObjectId, std::string>, std::string> font_answers_as;
  std::map<std::pair<ObjectId, std::string>, NamedXObject> xobjects;
  // Document-level answers.
  tavlo::parser::backend::PdfMetadataRaw metadata_raw;
  tavlo::Result<std::vector<tavlo::parser::backend::RawOutlineItem>> outline_items =
      std::vector<tavlo::parser::backend::RawOutlineItem>{};
  std::vector<tavlo::model::FormField> form_fields;
  tavlo::parser::backend::IntegrityReport integrity_report;
  uint32_t next_object = 1000;

  // How often each operation was asked, by name ("crop_box", "page_fonts", ...).
  mutable std::map<std::string, int> calls;

  // The name whose answers `font` takes in `scope` (answer_font_as).
  std::string answered_as(const ResourceScope& scope, std::string_view font) const;

  // --- PdfBackend ---

  const std::map<uint32_t, ObjectId>& pages() const override;
  tavlo::Result<std::vector<BackendFontInfo>> page_fonts(const ResourceScope& scope) const override;
  tavlo::Result<std::vector<uint8_t>> page_content(ObjectId page) const override;
  tavlo::Result<PageContent> page_content_with_losses(ObjectId page) const override;
  tavlo::parser::raw::ContentOps decode_content(std::span<const uint8_t> content) const override;
  // The page's content as page_content_with_losses gives it, lexed.
  tavlo::Result<tavlo::parser::backend::PageContentOps> decode_page_content(
      ObjectId page) const override;
  // Status 2 answers the string's bytes as text (tests write UTF-8 in their strings).
  std::pair<std::string, uint8_t> decode_text(const ResourceScope& scope, std::string_view font,
                                              std::span<const uint8_t> bytes) const override;
  std::optional<std::vector<GlyphAdvance>> glyph_advances(
      const ResourceScope& scope, std::string_view font,
      std::span<const uint8_t> bytes) const override;
  bool is_vertical_font(const ResourceScope& scope, std::string_view font) const override;
  tavlo::parser::backend::PdfMetadataRaw metadata() const override { return metadata_raw; }
  PageBox page_box(ObjectId page) const override { return crop_box(page); }
  std::pair<float, float> page_dimensions(ObjectId page) const override;
  PageBox crop_box(ObjectId page) const override;
  int32_t page_rotation(ObjectId) const override { return 0; }
  tavlo::Result<std::vector<tavlo::parser::backend::RawOutlineItem>> outline() const override {
    return outline_items;
  }
  tavlo::Result<std::vector<tavlo::parser::backend::RawXObject>> page_xobjects(
      ObjectId) const override {
    return std::vector<tavlo::parser::backend::RawXObject>{};
  }
  std::optional<NamedXObject> xobject(const ResourceScope& scope,
                                      std::string_view name) const override;
  std::optional<tavlo::parser::backend::RawXObject> image_xobject(const ResourceScope&,
                                                                  std::string_view) const override {
    return std::nullopt;
  }
  std::optional<tavlo::parser::backend::ExtGStateParams> ext_gstate(
      const ResourceScope&, std::string_view) const override {
    return std::nullopt;
  }
  std::optional<tavlo::parser::backend::FontProgram> font_program(const ResourceScope&,
                                                                  std::string_view) const override {
    return std::nullopt;
  }
  std::optional<tavlo::parser::backend::ImageColorSpace> named_color_space(
      const ResourceScope&, std::string_view) const override {
    return std::nullopt;
  }
  std::vector<tavlo::model::FormField> acroform_fields() const override { return form_fields; }
  tavlo::parser::backend::IntegrityReport integrity() const override { return integrity_report; }
};

}  // namespace tavlo_test
