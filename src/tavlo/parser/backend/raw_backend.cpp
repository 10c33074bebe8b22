#include "tavlo/parser/backend/raw_backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "morvel_shared/floats.h"
#include "morvel_shared/log.h"
#include "morvel_shared/thread_scratch.h"
#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"
#include "tavlo/parser/backend/font_program.h"
#include "tavlo/parser/backend/image.h"
#include "tavlo/parser/fonts/sanitize.h"
#include "tavlo/parser/raw/content/content.h"
#include "tavlo/parser/raw/stream.h"
#include "tavlo/parser/raw/tokenizer.h"

namespace tavlo::parser::backend {
namespace {

constexpr std::string_view kLogTarget = "tavlo::parser::backend";

const PdfObject* dict_entry(const PdfDict& dict, std::string_view key) {
  return raw::tokenizer::dict_get(dict, key);
}

std::optional<float> number_of(const PdfObject& value) {
  if (auto n = value.as_number()) return static_cast<float>(*n);
  return std::nullopt;
}

// A number, unnarrowed, that narrows to a finite f32; none for anything else. A box or rotation
// whose value is an infinity, or lies beyond the f32 range that page geometry is held in, cannot
// be read.
std::optional<double> within_f32(const PdfObject& value) {
  auto n = value.as_number();
  if (!n || !(std::abs(*n) <= static_cast<double>(std::numeric_limits<float>::max()))) {
    return std::nullopt;
  }
  return *n;
}

std::optional<float> finite_f32_of(const PdfObject& value) {
  auto n = within_f32(value);
  if (!n) return std::nullopt;
  return static_cast<float>(*n);
}

// A /Contents value or element resolved; a reference the resolver gave up on is looked up once
// more in the object table. Null when it still leads nowhere.
const PdfObject* resolve_content(const RawDocument& doc, const PdfObject& value) {
  const PdfObject* r = &doc.resolve(value);
  if (auto id = r->as_ref()) {
    const PdfObject* again = doc.get(*id);
    if (!again) return nullptr;
    r = &doc.resolve(*again);
  }
  return r;
}

// Hands each entry under `name` in the `category` dictionaries along the chain, nearest first, to
// `read`, until it gives a value; that value, or nothing when no entry gives one.
template <class Read>
auto first_named_entry(const RawDocument& doc, const ResourceScope& scope,
                       std::string_view category, std::string_view name, Read&& read)
    -> decltype(read(std::declval<const PdfObject&>())) {
  for (const auto& [resources, id] : resource_chain(doc, scope)) {
    const PdfObject* stored = dict_entry(*resources, category);
    if (!stored) continue;
    const PdfDict* dict = doc.resolve(*stored).dict_of();
    if (!dict) continue;
    const PdfObject* entry = dict_entry(*dict, name);
    if (!entry) continue;
    if (auto found = read(*entry)) return found;
  }
  return std::nullopt;
}

// The first reference found under `name` in the `category` dictionaries along the chain. Entries
// that are absent or not references let the search go on; the first reference ends it.
std::optional<ObjectId> find_named_ref(const RawDocument& doc, const ResourceScope& scope,
                                       std::string_view category, std::string_view name) {
  return first_named_entry(doc, scope, category, name,
                           [](const PdfObject& entry) { return entry.as_ref(); });
}

// The first value `read` gives for the page attribute `key`, from the page or its nearest /Parent
// ancestor, at most limits::kMaxPageTreeAncestry dictionaries up. An entry `read` refuses counts
// as absent, so that one unreadable value falls back to what would apply had it not been written.
template <class Read>
auto first_read_page_attr(const RawDocument& doc, ObjectId page, std::string_view key, Read&& read)
    -> decltype(read(std::declval<const PdfObject&>())) {
  AncestrySeen visited;
  ObjectId node = page;
  while (visited.insert(node)) {
    auto dict = doc.get_dict(node.num, node.gen);
    if (!dict) return std::nullopt;
    if (const PdfObject* value = dict_entry(**dict, key)) {
      if (auto found = read(*value)) return found;
    }
    const PdfObject* parent = dict_entry(**dict, "Parent");
    if (!parent || !parent->as_ref()) return std::nullopt;
    if (visited.size() >= limits::kMaxPageTreeAncestry) return std::nullopt;
    node = *parent->as_ref();
  }
  return std::nullopt;
}

// The box of the page attribute `key` (MediaBox or CropBox), from the nearest node whose entry
// is a readable box.
std::optional<PageBox> inherited_box(const RawDocument& doc, ObjectId page, std::string_view key) {
  return first_read_page_attr(
      doc, page, key, [&](const PdfObject& value) { return page_box_from_array(doc, value); });
}

// The page's media box as the file declares it, whatever its size: it bounds the text and lines
// read from the page and sizes the page as reported and rendered. What a large page may cost is
// bounded where it is spent: layout profiles and row histograms by their bin limits, segmentation
// by its work budget, the raster canvas by its pixel limits.
PageBox media_box(const RawDocument& doc, ObjectId page) {
  return inherited_box(doc, page, "MediaBox").value_or(kDefaultPageBox);
}

// A /Rotate value as 0, 90, 180 or 270: the nearest quarter turn of the value narrowed to f32 and
// truncated. None when it is no number, or when its truncation lies beyond the 64-bit range,
// where no quarter turn can be told from it.
std::optional<int32_t> quarter_turns_of(const PdfObject& value) {
  auto narrowed = finite_f32_of(value);
  if (!narrowed) return std::nullopt;
  const float truncated = std::trunc(*narrowed);
  constexpr float kTwoPow63 = 9223372036854775808.0f;
  if (!(truncated >= -kTwoPow63 && truncated < kTwoPow63)) return std::nullopt;
  const auto n = static_cast<int64_t>(truncated);
  const int64_t q = morvel_shared::floats::round_to<int64_t>(static_cast<double>(n) / 90.0);
  return static_cast<int32_t>((static_cast<uint64_t>(q) & 3u) * 90u);
}

}  // namespace

std::optional<PageBox> page_box_from_array(const RawDocument& doc, const PdfObject& value) {
  const raw::PdfArray* array = doc.resolve(value).as_array();
  if (!array || array->items.size() < 4) return std::nullopt;
  // Kept in double: the area is judged, and the size taken, before anything is narrowed.
  double a[4];
  for (size_t i = 0; i < 4; ++i) {
    auto n = within_f32(doc.resolve(array->items[i]));
    if (!n) return std::nullopt;
    a[i] = *n;
  }
  PageBox box{std::min(a[0], a[2]), std::min(a[1], a[3]), std::max(a[0], a[2]),
              std::max(a[1], a[3])};
  if (!(box.x0 < box.x1) || !(box.y0 < box.y1)) return std::nullopt;
  return box;
}

std::optional<PageBox> form_bbox(const RawDocument& doc, const PdfObject& value) {
  auto box = page_box_from_array(doc, value);
  // The box clips in float page geometry: one with no area there would clip everything away, so
  // it counts as absent, as a box that cannot be read does.
  if (box && !(static_cast<float>(box->x0) < static_cast<float>(box->x1) &&
               static_cast<float>(box->y0) < static_cast<float>(box->y1))) {
    return std::nullopt;
  }
  return box;
}

std::optional<Matrix> matrix_from(const RawDocument& doc, const PdfObject& value) {
  const raw::PdfArray* array = doc.resolve(value).as_array();
  if (!array || array->items.size() != 6) return std::nullopt;
  Matrix m;
  for (size_t i = 0; i < 6; ++i) {
    auto n = doc.resolve(array->items[i]).as_number();
    if (!n) return std::nullopt;
    m[i] = *n;
  }
  return m;
}

Result<std::unique_ptr<RawBackend>> RawBackend::load_bytes_with_password(
    std::span<const uint8_t> bytes, std::optional<std::string_view> password,
    const raw::JobRunner& run_jobs) {
  TAVLO_TRY_ASSIGN(auto document, RawDocument::load_with_password(bytes, password, run_jobs));
  return std::make_unique<RawBackend>(std::move(document));
}

namespace {

// The streams of a page's /Contents in order; `joined` when they came as an array, whose streams
// are joined with a space after each.
struct ContentStreams {
  std::vector<const raw::PdfStream*> streams;
  bool joined = false;
};

Result<ContentStreams> content_streams(const RawDocument& doc, ObjectId page) {
  auto dict = doc.get_dict(page.num, page.gen);
  if (!dict) return Error::parse(dict.error().message());
  const PdfObject* stored = dict_entry(**dict, "Contents");
  if (!stored) return ContentStreams{};

  const PdfObject* contents = resolve_content(doc, *stored);
  if (!contents) return Error::parse("Content stream not found");

  if (const raw::PdfArray* array = contents->as_array()) {
    ContentStreams result{{}, true};
    for (const PdfObject& item : array->items) {
      // Elements that lead nowhere or to something else than a stream are passed over.
      const PdfObject* element = resolve_content(doc, item);
      if (const raw::PdfStream* stream = element ? element->as_stream() : nullptr) {
        result.streams.push_back(stream);
      }
    }
    return result;
  }
  if (const raw::PdfStream* stream = contents->as_stream()) return ContentStreams{{stream}, false};
  return Error::parse("Invalid content stream");
}

// Content streams are decoded into memory that each thread keeps from stream to stream and from
// page to page: the bytes are lexed or copied before the next stream is decoded, and inflating
// into memory already in use is several times faster than into fresh pages. Buffers grown past
// this by a large stream are given back after the page rather than held for the thread's life.
constexpr size_t kDecoderKeepBytes = size_t{4} << 20;

class PageDecoder {
 public:
  PageDecoder() : kept_(morvel_shared::thread_scratch<raw::stream::StreamDecoder>()) {}
  ~PageDecoder() {
    if (kept_ != nullptr) kept_->trim(kDecoderKeepBytes);
  }
  PageDecoder(const PageDecoder&) = delete;
  PageDecoder& operator=(const PageDecoder&) = delete;
  raw::stream::StreamDecoder* operator->() { return kept_ != nullptr ? kept_ : &own_; }

 private:
  // The thread's decoder, or nullptr when the thread cannot keep one: the page then decodes into
  // its own, released with it.
  raw::stream::StreamDecoder* kept_;
  raw::stream::StreamDecoder own_;
};

void warn_over_budget(ObjectId page, const ContentBudget& budget, size_t lost) {
  TAVLO_LOG_WARN(kLogTarget,
                 "page {}: content past the budget of {} decoded bytes or {} operations left "
                 "out, {} content stream(s) counted as lost",
                 page.to_string(), budget.max_bytes, budget.max_ops, lost);
}

// A page's streams lexed one by one, as decode_page_content lexes them: `decoded(i)` gives the
// bytes of stream i, or nothing when it cannot be decoded, and is asked only while the budget is
// not spent. `take`, when given, is handed each piece of `piece_ops` operations. `ops` ends with
// what came after the last piece; answers the streams lost.
template <class DecodedStream>
size_t lex_streams(size_t stream_count, DecodedStream&& decoded, const ContentBudget& budget,
                   raw::ContentOps& ops, size_t piece_ops = 0,
                   const raw::content::PieceTaker* take = nullptr) {
  raw::content::StreamLexer lexer(budget.max_ops, budget.max_bytes);
  if (take != nullptr) lexer.hand_over_pieces(piece_ops, *take);
  size_t undecodable = 0;
  for (size_t i = 0; i < stream_count; ++i) {
    if (lexer.exhausted()) {
      lexer.skip_stream();
      continue;
    }
    const auto data = decoded(i);
    if (!data) {
      ++undecodable;
      continue;
    }
    lexer.feed(*data);
  }
  ops = lexer.finish();
  return undecodable + lexer.lost_streams();
}

// A page's content streams decoded once, up to the byte budget, and lexed as often as asked.
class DecodedPageContent final : public PageContentReader {
 public:
  DecodedPageContent(ObjectId page, ContentBudget budget) : page_(page), budget_(budget) {}

  // Decodes the streams in order until their bytes pass the budget: the lexer reads no further,
  // so the streams after that one are never decoded, as decode_page_content leaves them.
  void decode(const ContentStreams& contents) {
    PageDecoder decoder;
    size_t held = 0;
    stream_count_ = contents.streams.size();
    for (const raw::PdfStream* stream : contents.streams) {
      if (held > budget_.max_bytes) break;
      const auto data = decoder->decompress(*stream);
      if (!data) {
        streams_.emplace_back();
        continue;
      }
      // One byte past the budget is enough for the lexer to tell that the stream goes beyond it.
      const size_t keep = std::min(data->size(), budget_.max_bytes - held + 1);
      raw::stream::Buffer bytes = decoder->take_output();
      bytes.truncate(keep);
      streams_.emplace_back(std::move(bytes));
      held += keep;
    }
  }

  size_t lex(size_t piece_ops, const raw::content::PieceTaker& take) override {
    size_t pieces = 0;
    const raw::content::PieceTaker counted = [&](raw::ContentOps& piece) {
      ++pieces;
      take(piece);
    };
    raw::ContentOps rest;
    const size_t lost = lex_streams(
        stream_count_,
        [&](size_t i) -> std::optional<std::span<const uint8_t>> {
          // Past the decoded streams the lexer is always spent; read as empty all the same.
          if (i >= streams_.size()) return std::span<const uint8_t>();
          if (!streams_[i]) return std::nullopt;
          return streams_[i]->bytes();
        },
        budget_, rest, std::max<size_t>(piece_ops, 1), &counted);
    if (rest.truncated() && !warned_) {
      warn_over_budget(page_, budget_, lost);
      warned_ = true;
    }
    if (!rest.empty() || pieces == 0) take(rest);
    return lost;
  }

 private:
  ObjectId page_;
  ContentBudget budget_;
  size_t stream_count_ = 0;
  std::vector<std::optional<raw::stream::Buffer>> streams_;
  bool warned_ = false;
};

}  // namespace

Result<PageContent> RawBackend::page_content_with_losses(ObjectId page) const {
  return page_content_with_losses(page, ContentBudget{});
}

Result<PageContent> RawBackend::page_content_with_losses(ObjectId page,
                                                         const ContentBudget& budget) const {
  TAVLO_TRY_ASSIGN(const auto contents, content_streams(document_, page));
  PageContent result;
  PageDecoder decoder;
  size_t room = budget.max_bytes;
  bool cut = false;
  for (const raw::PdfStream* stream : contents.streams) {
    if (cut) {
      ++result.lost_streams;
      continue;
    }
    auto data = decoder->decompress(*stream);
    if (!data) {
      ++result.lost_streams;
      continue;
    }
    if (data->size() > room) {
      *data = data->first(room);
      cut = true;
      ++result.lost_streams;
    }
    room -= data->size();
    result.bytes.insert(result.bytes.end(), data->begin(), data->end());
    if (contents.joined) result.bytes.push_back(' ');  // streams are split at token boundaries
  }
  if (cut) warn_over_budget(page, budget, result.lost_streams);
  return result;
}

Result<PageContentOps> RawBackend::decode_page_content(ObjectId page) const {
  return decode_page_content(page, ContentBudget{});
}

Result<PageContentOps> RawBackend::decode_page_content(ObjectId page,
                                                       const ContentBudget& budget) const {
  TAVLO_TRY_ASSIGN(const auto contents, content_streams(document_, page));
  PageDecoder decoder;
  PageContentOps result;
  // Each stream's decoded bytes are overwritten by the next: the operations keep what they need.
  result.lost_streams = lex_streams(
      contents.streams.size(), [&](size_t i) { return decoder->decompress(*contents.streams[i]); },
      budget, result.ops);
  if (result.ops.truncated()) warn_over_budget(page, budget, result.lost_streams);
  return result;
}

Result<std::unique_ptr<PageContentReader>> RawBackend::read_page_content(ObjectId page) const {
  TAVLO_TRY_ASSIGN(const auto contents, content_streams(document_, page));
  auto reader = std::make_unique<DecodedPageContent>(page, ContentBudget{});
  reader->decode(contents);
  return std::unique_ptr<PageContentReader>(std::move(reader));
}

Result<std::vector<uint8_t>> RawBackend::page_content(ObjectId page) const {
  TAVLO_TRY_ASSIGN(auto content, page_content_with_losses(page));
  if (content.bytes.empty() && content.lost_streams > 0) {
    return Error::parse(fmt::format("none of the page's {} content stream(s) could be decoded",
                                    content.lost_streams));
  }
  return std::move(content.bytes);
}

namespace {

void warn_content_cut() {
  TAVLO_LOG_WARN(kLogTarget,
                 "content past the budget of {} decoded bytes or {} operations left out",
                 limits::kMaxPageContentBytes, limits::kMaxPageContentOps);
}

}  // namespace

raw::ContentOps RawBackend::decode_content(std::span<const uint8_t> content) const {
  auto ops = raw::content::parse_content_stream(content);
  if (ops.truncated()) warn_content_cut();
  return ops;
}

void RawBackend::decode_content_pieces(std::span<const uint8_t> content, size_t piece_ops,
                                       const raw::content::PieceTaker& take, bool quiet) const {
  if (raw::content::parse_content_stream_pieces(content, piece_ops, take) && !quiet) {
    warn_content_cut();
  }
}

PageBox RawBackend::page_box(ObjectId page) const { return media_box(document_, page); }

std::pair<float, float> RawBackend::page_dimensions(ObjectId page) const {
  PageBox box = media_box(document_, page);
  // Of the box's own numbers: far from the origin their floats would differ by a multiple of the
  // float step there, or not at all.
  return {static_cast<float>(box.x1 - box.x0), static_cast<float>(box.y1 - box.y0)};
}

PageBox RawBackend::crop_box(ObjectId page) const {
  PageBox media = media_box(document_, page);
  auto crop = inherited_box(document_, page, "CropBox");
  if (!crop) return media;
  PageBox cut{std::max(crop->x0, media.x0), std::max(crop->y0, media.y0),
              std::min(crop->x1, media.x1), std::min(crop->y1, media.y1)};
  if (cut.x1 > cut.x0 && cut.y1 > cut.y0) return cut;
  return media;
}

int32_t RawBackend::page_rotation(ObjectId page) const {
  return first_read_page_attr(
             document_, page, "Rotate",
             [&](const PdfObject& value) { return quarter_turns_of(document_.resolve(value)); })
      .value_or(0);
}

std::optional<ExtGStateParams> RawBackend::ext_gstate(const ResourceScope& scope,
                                                      std::string_view name) const {
  for (const auto& [resources, id] : resource_chain(document_, scope)) {
    const PdfObject* stored = dict_entry(*resources, "ExtGState");
    if (!stored) continue;
    const PdfDict* states = document_.resolve(*stored).dict_of();
    if (!states) continue;
    const PdfObject* entry = dict_entry(*states, name);
    if (!entry) continue;
    const PdfDict* state = document_.resolve(*entry).dict_of();
    if (!state) continue;
    auto read = [&](std::string_view key) -> std::optional<float> {
      const PdfObject* v = dict_entry(*state, key);
      return v ? number_of(document_.resolve(*v)) : std::nullopt;
    };
    return ExtGStateParams{read("LW"), read("CA"), read("ca")};
  }
  return std::nullopt;
}

std::optional<NamedXObject> RawBackend::xobject(const ResourceScope& scope,
                                                std::string_view name) const {
  auto found = xobject_entry(scope, name);
  if (auto* form = found ? std::get_if<NamedXObject::Form>(&found->kind) : nullptr) {
    form->content = form_content(found->id);
  }
  return found;
}

std::optional<std::vector<uint8_t>> RawBackend::form_content(ObjectId form) const {
  const PdfObject* object = document_.get(form);
  if (!object) return std::nullopt;
  const raw::PdfStream* stream = document_.resolve(*object).as_stream();
  if (!stream) return std::nullopt;
  const PdfObject* subtype = dict_entry(stream->dict, "Subtype");
  const auto* kind = subtype ? subtype->as_name() : nullptr;
  if (!kind || *kind != "Form") return std::nullopt;
  auto data = raw::stream::decompress(*stream);
  if (!data) return std::nullopt;
  return std::move(*data);
}

std::optional<NamedXObject> RawBackend::xobject_entry(const ResourceScope& scope,
                                                      std::string_view name) const {
  auto id = find_named_ref(document_, scope, "XObject", name);
  if (!id) return std::nullopt;
  const PdfObject* object = document_.get(*id);
  if (!object) return std::nullopt;
  const raw::PdfStream* stream = document_.resolve(*object).as_stream();
  if (!stream) return std::nullopt;

  NamedXObject result{NamedXObject::Other{}, *id};
  const PdfObject* subtype = dict_entry(stream->dict, "Subtype");
  const auto* kind = subtype ? subtype->as_name() : nullptr;
  if (kind && *kind == "Image") {
    result.kind = NamedXObject::Image{};
  } else if (kind && *kind == "Form") {
    NamedXObject::Form form;
    if (const PdfObject* m = dict_entry(stream->dict, "Matrix")) {
      form.matrix = matrix_from(document_, *m).value_or(kIdentityMatrix);
    }
    if (const PdfObject* b = dict_entry(stream->dict, "BBox")) form.bbox = form_bbox(document_, *b);
    result.kind = std::move(form);
  }
  return result;
}

// Font questions go to the resolver, whose caches (and each thread's memo of them) are the back
// end's only changing state.
Result<std::vector<BackendFontInfo>> RawBackend::page_fonts(const ResourceScope& scope) const {
  return fonts_.page_fonts(document_, scope);
}

std::pair<std::string, uint8_t> RawBackend::decode_text(const ResourceScope& scope,
                                                        std::string_view font,
                                                        std::span<const uint8_t> bytes) const {
  std::pair<std::string, uint8_t> decoded = fonts_.decode_text(document_, scope, font, bytes);
  sanitize::drop_controls(decoded.first);
  return decoded;
}

std::optional<std::vector<GlyphAdvance>> RawBackend::glyph_advances(
    const ResourceScope& scope, std::string_view font, std::span<const uint8_t> bytes) const {
  return fonts_.glyph_advances(document_, scope, font, bytes);
}

bool RawBackend::glyph_advances_into(const ResourceScope& scope, std::string_view font,
                                     std::span<const uint8_t> bytes,
                                     std::vector<GlyphAdvance>& out) const {
  return fonts_.glyph_advances_into(document_, scope, font, bytes, out);
}

bool RawBackend::is_vertical_font(const ResourceScope& scope, std::string_view font) const {
  return fonts_.is_vertical_font(document_, scope, font);
}

std::optional<FontProgram> RawBackend::font_program(const ResourceScope& scope,
                                                    std::string_view font) const {
  const auto found = fonts_.find_font_memo(document_, scope, font);
  if (!found) return std::nullopt;
  return font_program_of(document_, fonts_, *found);
}

PdfMetadataRaw RawBackend::metadata() const { return read_metadata(document_); }

Result<std::vector<RawOutlineItem>> RawBackend::outline() const { return read_outline(document_); }

std::vector<model::FormField> RawBackend::acroform_fields() const {
  return read_acroform_fields(document_);
}

IntegrityReport RawBackend::integrity() const { return read_integrity(document_); }

Result<std::vector<RawXObject>> RawBackend::page_xobjects(ObjectId page) const {
  auto dict = document_.get_dict(page.num, page.gen);
  if (!dict) return Error::parse(dict.error().message());
  XObjectWalk walk;
  std::vector<RawXObject> images;
  collect_images(document_, ResourceScope{std::nullopt, page}, "", 0, walk, images);
  return images;
}

std::optional<RawXObject> RawBackend::image_xobject(const ResourceScope& scope,
                                                    std::string_view name) const {
  for (const auto& [resources, id] : resource_chain(document_, scope)) {
    const PdfObject* stored = dict_entry(*resources, "XObject");
    if (!stored) continue;
    const PdfDict* xobjects = document_.resolve(*stored).dict_of();
    if (!xobjects) continue;
    const PdfObject* entry = dict_entry(*xobjects, name);
    if (!entry || !entry->as_ref()) continue;
    const PdfObject* object = document_.get(*entry->as_ref());
    if (!object) return std::nullopt;
    const raw::PdfStream* stream = document_.resolve(*object).as_stream();
    if (!stream) return std::nullopt;
    const PdfObject* subtype = dict_entry(stream->dict, "Subtype");
    if (!subtype || !subtype->as_name() || *subtype->as_name() != "Image") return std::nullopt;
    return read_image(document_, *stream, morvel_shared::utf8::lossy(name), false);
  }
  return std::nullopt;
}

std::optional<ImageColorSpace> RawBackend::named_color_space(const ResourceScope& scope,
                                                             std::string_view name) const {
  return first_named_entry(document_, scope, "ColorSpace", name, [&](const PdfObject& entry) {
    return resolve_image_color_space(document_, entry, 0);
  });
}

std::optional<ImageColorSpace> RawBackend::cached_color_space(const ResourceScope& scope,
                                                              std::string_view name,
                                                              ColorSpaceCache& cache) const {
  return first_named_entry(document_, scope, "ColorSpace", name,
                           [&](const PdfObject& entry) -> std::optional<ImageColorSpace> {
                             const auto ref = entry.as_ref();
                             if (!ref) {
                               ++cache.spaces_resolved;
                               return resolve_image_color_space(document_, entry, 0, &cache);
                             }
                             auto [it, added] = cache.spaces.try_emplace(*ref);
                             if (added) {
                               ++cache.spaces_resolved;
                               it->second = resolve_image_color_space(document_, entry, 0, &cache);
                             }
                             return it->second;
                           });
}

}  // namespace tavlo::parser::backend
