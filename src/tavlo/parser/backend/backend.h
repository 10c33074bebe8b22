// The one interface through which the rest of the library reads a loaded PDF, and the values it
// answers with. Content interpretation, layout and table detection reach a document only
// through this header; the implementation over the library's own loader is in
// backend/raw_backend.h.
//
// Every operation takes the back end by const reference and may be called from many page
// workers at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tavlo/error.h"
#include "tavlo/model/form.h"
#include "tavlo/parser/backend/color_space.h"
#include "tavlo/parser/backend/font_resolver.h"
#include "tavlo/parser/backend/image.h"
#include "tavlo/parser/backend/info_readers.h"
#include "tavlo/parser/backend/resource_scope.h"
#include "tavlo/parser/raw/content/content.h"
#include "tavlo/parser/raw/content/operation.h"
#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::backend {

using raw::ObjectId;
using raw::PdfDict;
using raw::PdfObject;

// A box in user-space points with x0 < x1 and y0 < y1, in double as the file gives it: a box far
// from the origin keeps its size and place (at 1e9 a float steps by 64 units, past about 3e10 a
// Letter page narrowed to floats has no area left). Positions are taken relative to the box
// (clip::page_frame) before anything is narrowed to float.
struct PageBox {
  double x0 = 0, y0 = 0, x1 = 612, y1 = 792;
  bool operator==(const PageBox&) const = default;
};

inline constexpr PageBox kDefaultPageBox{0, 0, 612, 792};

// A form's /Matrix, in double as the file gives it: a form placed far out keeps its place until
// it meets the CTM (see clip::concat_wide).
using Matrix = std::array<double, 6>;
inline constexpr Matrix kIdentityMatrix{1, 0, 0, 1, 0, 0};

// A named /XObject resource.
struct NamedXObject {
  struct Form {
    std::optional<std::vector<uint8_t>> content;  // absent when the stream does not decode
    Matrix matrix = kIdentityMatrix;
    std::optional<PageBox> bbox;
    bool operator==(const Form&) const = default;
  };
  struct Image {
    bool operator==(const Image&) const = default;
  };
  struct Other {
    bool operator==(const Other&) const = default;
  };
  std::variant<Form, Image, Other> kind;
  // The stream object; a form's own content is interpreted with this as the scope's owner.
  ObjectId id;
  bool operator==(const NamedXObject&) const = default;
};

// Parameters of a named graphics state (/ExtGState).
struct ExtGStateParams {
  std::optional<float> line_width;    // /LW
  std::optional<float> stroke_alpha;  // /CA
  std::optional<float> fill_alpha;    // /ca
  bool operator==(const ExtGStateParams&) const = default;
};

// Why a run of shown text is dropped. The values are the decoding status bytes.
enum class TextSuppression : uint8_t { CompositeUnresolved = 0, BinaryDensity = 1 };
// "CompositeUnresolved" or "BinaryDensity".
std::string_view debug_text(TextSuppression s);

// Content bytes of a page and the number of its content streams lost: not decodable, or cut off
// by the page's content budget (limits::kMaxPageContentBytes).
struct PageContent {
  std::vector<uint8_t> bytes;
  size_t lost_streams = 0;
};

// The operations of a page, lexed stream by stream, and the number of its content streams lost:
// not decodable, or cut off by the page's content budget (limits::kMaxPageContentBytes and
// limits::kMaxPageContentOps).
struct PageContentOps {
  raw::ContentOps ops;
  size_t lost_streams = 0;
};

// A page's content streams, decoded once and lexed as often as asked.
class PageContentReader {
 public:
  virtual ~PageContentReader() = default;
  // The operations decode_page_content gives, handed to `take` in order as lists of `piece_ops`
  // operations (at least 1), the last one shorter; a page without operations gives one empty
  // list. Only the list being handed over is held. Answers the lost streams as
  // decode_page_content does.
  virtual size_t lex(size_t piece_ops, const raw::content::PieceTaker& take) = 0;
};

// Everything the library asks of a loaded document. Names are raw bytes as stored in content.
class PdfBackend {
 public:
  virtual ~PdfBackend() = default;

  // Page number (from 1, page-tree order) to page object. Fixed for the back end's life, so
  // per-page code may ask for it as often as it likes.
  virtual const std::map<uint32_t, ObjectId>& pages() const = 0;
  virtual Result<std::vector<BackendFontInfo>> page_fonts(const ResourceScope& scope) const = 0;
  virtual Result<std::vector<uint8_t>> page_content(ObjectId page) const = 0;
  virtual Result<PageContent> page_content_with_losses(ObjectId page) const = 0;
  // The operations of content bytes (a form's content, or a page's from page_content).
  virtual raw::ContentOps decode_content(std::span<const uint8_t> content) const = 0;
  // The operations decode_content gives, handed to `take` in order as lists of `piece_ops`
  // operations (at least 1), the last one shorter; content without operations gives one empty
  // list. `quiet`: content lexed before, whose cut by the budget was already reported. This
  // default lexes the whole list with decode_content and hands it over in pieces; a back end that
  // lexes content itself holds one piece at a time.
  virtual void decode_content_pieces(std::span<const uint8_t> content, size_t piece_ops,
                                     const raw::content::PieceTaker& take, bool quiet) const;
  // What decode_content(page_content_with_losses(page)) gives, without joining the page's
  // streams into one buffer first: each stream is decoded, lexed and released in turn. Fails as
  // page_content_with_losses does.
  virtual Result<PageContentOps> decode_page_content(ObjectId page) const = 0;
  // The page's content ready to be lexed as often as asked, its streams decoded once; fails as
  // decode_page_content does. This default holds decode_page_content's list and hands it over
  // in pieces; a back end that lexes its pages itself holds the decoded streams instead, so that
  // a page lexed in pieces holds one piece of operations at a time.
  virtual Result<std::unique_ptr<PageContentReader>> read_page_content(ObjectId page) const;
  // The decoded text and its status: 2 the text stands, otherwise a TextSuppression value.
  virtual std::pair<std::string, uint8_t> decode_text(const ResourceScope& scope,
                                                      std::string_view font,
                                                      std::span<const uint8_t> bytes) const = 0;
  virtual std::optional<std::vector<GlyphAdvance>> glyph_advances(
      const ResourceScope& scope, std::string_view font, std::span<const uint8_t> bytes) const = 0;
  // The same, written over `out` (its room kept from call to call, so that the text pass
  // measuring string after string allocates only for the longest); false where glyph_advances
  // gives none. This default moves glyph_advances' list into `out`.
  virtual bool glyph_advances_into(const ResourceScope& scope, std::string_view font,
                                   std::span<const uint8_t> bytes,
                                   std::vector<GlyphAdvance>& out) const;
  virtual bool is_vertical_font(const ResourceScope& scope, std::string_view font) const = 0;
  virtual PdfMetadataRaw metadata() const = 0;
  virtual PageBox page_box(ObjectId page) const = 0;
  virtual std::pair<float, float> page_dimensions(ObjectId page) const = 0;
  virtual PageBox crop_box(ObjectId page) const = 0;
  virtual int32_t page_rotation(ObjectId page) const = 0;
  virtual Result<std::vector<RawOutlineItem>> outline() const = 0;
  virtual Result<std::vector<RawXObject>> page_xobjects(ObjectId page) const = 0;
  virtual std::optional<NamedXObject> xobject(const ResourceScope& scope,
                                              std::string_view name) const = 0;
  // As xobject, but a back end that can read a form's content apart leaves `content` absent and
  // gives it through form_content, so that a caller keeping forms by object id inflates each
  // form once however often it is painted.
  virtual std::optional<NamedXObject> xobject_entry(const ResourceScope& scope,
                                                    std::string_view name) const {
    return xobject(scope, name);
  }
  // The decompressed content of the form XObject `form`; absent when that object is no form
  // stream or its stream does not decode.
  virtual std::optional<std::vector<uint8_t>> form_content(ObjectId /*form*/) const {
    return std::nullopt;
  }
  virtual std::optional<RawXObject> image_xobject(const ResourceScope& scope,
                                                  std::string_view name) const = 0;
  virtual std::optional<ExtGStateParams> ext_gstate(const ResourceScope& scope,
                                                    std::string_view name) const = 0;
  virtual std::optional<FontProgram> font_program(const ResourceScope& scope,
                                                  std::string_view font) const = 0;
  virtual std::optional<ImageColorSpace> named_color_space(const ResourceScope& scope,
                                                           std::string_view name) const = 0;
  // The same answer through a cache that the caller keeps for one render, so that selecting a
  // space again costs no second resolution (nor a second inflation of its palette).
  virtual std::optional<ImageColorSpace> cached_color_space(const ResourceScope& scope,
                                                            std::string_view name,
                                                            ColorSpaceCache& cache) const {
    (void)cache;
    return named_color_space(scope, name);
  }
  virtual std::vector<model::FormField> acroform_fields() const = 0;
  virtual IntegrityReport integrity() const = 0;
};

}  // namespace tavlo::parser::backend
