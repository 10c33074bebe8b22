// The back end over a document loaded by the library's own reader, and the resource lookups it
// is built from.
//
// RawBackend's only changing state is the font resolver's: its locked caches, and what each
// thread remembers of them for itself. So one instance serves many page workers at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavlo/error.h"
#include "tavlo/limits.h"
#include "tavlo/parser/backend/backend.h"
#include "tavlo/parser/backend/font_resolver.h"
#include "tavlo/parser/backend/resource_scope.h"
#include "tavlo/parser/raw/document.h"

namespace tavlo::parser::backend {

using raw::RawDocument;

// How much of a page's content is read: decoded bytes of all its streams together and lexed
// operations. Past either, the page keeps what was read and the rest counts as lost streams.
struct ContentBudget {
  size_t max_bytes = limits::kMaxPageContentBytes;
  size_t max_ops = limits::kMaxPageContentOps;
};

// The back end over a document loaded by the library's own reader.
class RawBackend final : public PdfBackend {
 public:
  // Loads the whole file (read only during the call) with an optional password, spreading the
  // load over the runner's jobs when there is one. Loader errors are returned unchanged.
  static Result<std::unique_ptr<RawBackend>> load_bytes_with_password(
      std::span<const uint8_t> bytes, std::optional<std::string_view> password,
      const raw::JobRunner& run_jobs = {});

  // The page tree is walked here once: the document never changes, and a walk per page made
  // whole-document work grow with the square of the page count.
  explicit RawBackend(RawDocument document)
      : document_(std::move(document)), pages_(document_.scan_page_tree().pages) {}

  const RawDocument& document() const { return document_; }
  const RawFontResolver& fonts() const { return fonts_; }

  const std::map<uint32_t, ObjectId>& pages() const override { return pages_; }
  Result<std::vector<BackendFontInfo>> page_fonts(const ResourceScope& scope) const override;
  Result<std::vector<uint8_t>> page_content(ObjectId page) const override;
  Result<PageContent> page_content_with_losses(ObjectId page) const override;
  raw::ContentOps decode_content(std::span<const uint8_t> content) const override;
  void decode_content_pieces(std::span<const uint8_t> content, size_t piece_ops,
                             const raw::content::PieceTaker& take, bool quiet) const override;
  Result<PageContentOps> decode_page_content(ObjectId page) const override;
  // The same with another budget than the library's limits.
  Result<PageContent> page_content_with_losses(ObjectId page, const ContentBudget& budget) const;
  Result<PageContentOps> decode_page_content(ObjectId page, const ContentBudget& budget) const;
  // Holds the page's decoded streams and lexes them a piece at a time: each piece is handed
  // over as soon as it is full.
  Result<std::unique_ptr<PageContentReader>> read_page_content(ObjectId page) const override;
  std::pair<std::string, uint8_t> decode_text(const ResourceScope& scope, std::string_view font,
                                              std::span<const uint8_t> bytes) const override;
  std::optional<std::vector<GlyphAdvance>> glyph_advances(
      const ResourceScope& scope, std::string_view font,
      std::span<const uint8_t> bytes) const override;
  bool glyph_advances_into(const ResourceScope& scope, std::string_view font,
                           std::span<const uint8_t> bytes,
                           std::vector<GlyphAdvance>& out) const override;
  bool is_vertical_font(const ResourceScope& scope, std::string_view font) const override;
  PdfMetadataRaw metadata() const override;
  PageBox page_box(ObjectId page) const override;
  std::pair<float, float> page_dimensions(ObjectId page) const override;
  PageBox crop_box(ObjectId page) const override;
  int32_t page_rotation(ObjectId page) const override;
  Result<std::vector<RawOutlineItem>> outline() const override;
  Result<std::vector<RawXObject>> page_xobjects(ObjectId page) const override;
  std::optional<NamedXObject> xobject(const ResourceScope& scope,
                                      std::string_view name) const override;
  std::optional<NamedXObject> xobject_entry(const ResourceScope& scope,
                                            std::string_view name) const override;
  std::optional<std::vector<uint8_t>> form_content(ObjectId form) const override;
  std::optional<RawXObject> image_xobject(const ResourceScope& scope,
                                          std::string_view name) const override;
  std::optional<ExtGStateParams> ext_gstate(const ResourceScope& scope,
                                            std::string_view name) const override;
  std::optional<FontProgram> font_program(const ResourceScope& scope,
                                          std::string_view font) const override;
  std::optional<ImageColorSpace> named_color_space(const ResourceScope& scope,
                                                   std::string_view name) const override;
  std::optional<ImageColorSpace> cached_color_space(const ResourceScope& scope,
                                                    std::string_view name,
                                                    ColorSpaceCache& cache) const override;
  std::vector<model::FormField> acroform_fields() const override;
  IntegrityReport integrity() const override;

 private:
  RawDocument document_;
  std::map<uint32_t, ObjectId> pages_;
  RawFontResolver fonts_;
};

// A normalised box from an array of four numbers, kept in double; none when malformed, of zero
// extent in double, or with a number that does not narrow to a finite f32.
std::optional<PageBox> page_box_from_array(const RawDocument& doc, const PdfObject& value);

// A form's /BBox: page_box_from_array, and none when the box has no area once narrowed to f32.
std::optional<PageBox> form_bbox(const RawDocument& doc, const PdfObject& value);

// Six numbers; none unless the value is an array of exactly six numbers.
std::optional<Matrix> matrix_from(const RawDocument& doc, const PdfObject& value);

}  // namespace tavlo::parser::backend
