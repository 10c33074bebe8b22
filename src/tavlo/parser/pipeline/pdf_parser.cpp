#include "tavlo/parser/pipeline/pdf_parser.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "morvel_shared/log.h"
#include "morvel_shared/utf8.h"
#include "tavlo/ai_wiring.h"
#include "tavlo/detect.h"
#include "tavlo/parser/backend/image.h"
#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/layout/analyzer.h"
#include "tavlo/parser/layout/page_spans.h"
#include "tavlo/parser/pipeline/page_blocks.h"
#include "tavlo/parser/pipeline/page_numbers.h"
#include "tavlo/parser/pipeline/worker_pool.h"
#include "tavlo/parser/raster/png_encode.h"
#include "tavlo/parser/raster/render.h"
#include "tavlo/parser/raw/tokenizer.h"

namespace tavlo::parser::pdf_parser {

using backend::PdfBackend;
using stream::Flow;
using stream::StreamEvent;

namespace {

constexpr std::string_view kLogTarget = "tavlo::parser::pdf_parser";

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// The whole file. The caller has already read its head, so a failure here is an I/O error of the
// file as it is now.
Result<std::vector<uint8_t>> read_file(std::string_view path) {
  const std::string name(path);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::io_os(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  std::vector<uint8_t> bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    bytes.reserve(static_cast<size_t>(info.st_size));
  }
  std::array<uint8_t, 1 << 16> chunk;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::io_os(errno);
    }
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
}

std::optional<std::string_view> password_of(const options::ParseOptions& options) {
  if (!options.password) return std::nullopt;
  return std::string_view(*options.password);
}

// The load is spread over the shared workers when the pages will be.
raw::JobRunner load_runner(const options::ParseOptions& options) {
  if (!options.parallel) return {};
  return &worker_pool::run_jobs;
}

// --- PDF dates ---

bool is_boundary(std::string_view text, size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A signed decimal number filling the whole field: an optional sign, then at least one digit.
std::optional<int64_t> read_signed(std::string_view field) {
  bool negative = false;
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
    negative = field[0] == '-';
    field.remove_prefix(1);
  }
  if (field.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : field) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// The two-byte field at `at` read as an unsigned number (an optional plus sign and digits), or
// none when it is beyond the end, not on character boundaries or unreadable.
std::optional<uint32_t> read_field(std::string_view text, size_t at) {
  if (at + 2 > text.size() || !is_boundary(text, at) || !is_boundary(text, at + 2)) {
    return std::nullopt;
  }
  std::string_view field = text.substr(at, 2);
  if (field[0] == '+') field.remove_prefix(1);
  uint32_t value = 0;
  for (char c : field) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

std::optional<uint32_t> two_digits(std::string_view text) {
  if (text.size() < 2 || !is_ascii_digit(text[0]) || !is_ascii_digit(text[1])) return std::nullopt;
  return static_cast<uint32_t>((text[0] - '0') * 10 + (text[1] - '0'));
}

bool is_zone_start(char c) { return c == 'Z' || c == '+' || c == '-'; }

// The offset of the zone suffix that the whole of `zone` reads as: "Z" (whatever follows it), or a
// sign, two digits, then optionally "'" and two digits, and "'" or nothing, in seconds to
// subtract from the local time to reach UTC. A zone whose hours or minutes are out of range
// reads as UTC. None when the text does not read as a zone.
std::optional<int64_t> read_zone(std::string_view zone) {
  if (zone.empty() || !is_zone_start(zone[0])) return std::nullopt;
  if (zone[0] == 'Z') return 0;
  const int64_t sign = zone[0] == '-' ? -1 : 1;
  zone.remove_prefix(1);
  const std::optional<uint32_t> hours = two_digits(zone);
  if (!hours) return std::nullopt;
  zone.remove_prefix(2);
  if (!zone.empty() && zone[0] == '\'') zone.remove_prefix(1);
  std::optional<uint32_t> minutes = 0;
  if (!zone.empty()) {
    minutes = two_digits(zone);
    if (!minutes) return std::nullopt;
    zone.remove_prefix(2);
    if (!zone.empty() && zone[0] == '\'') zone.remove_prefix(1);
  }
  if (!zone.empty()) return std::nullopt;
  if (*hours > 23 || *minutes > 59) return 0;
  return sign * (int64_t{*hours} * 3600 + int64_t{*minutes} * 60);
}

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint32_t days_in_month(int64_t year, uint32_t month) {
  static constexpr std::array<uint32_t, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays.at(month - 1);
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// --- Assembly ---

// The whole document from the stream's events, one at a time on the caller's thread.
class AssemblingConsumer {
 public:
  explicit AssemblingConsumer(model::Document& document) : document_(document) {}

  Flow operator()(StreamEvent event) {
    std::visit(
        Overload{
            [&](StreamEvent::Header& header) {
              document_.metadata = std::move(header.metadata);
              if (header.outline) {
                document_.outline = model::document::Outline{std::move(*header.outline)};
              } else {
                document_.outline.reset();
              }
              document_.form_fields = std::move(header.form_fields);
            },
            [&](StreamEvent::Page& page) { document_.pages.push_back(std::move(page.page)); },
            [&](StreamEvent::PageError& failed) {
              TAVLO_LOG_WARN(kLogTarget, "page {} failed: {}", failed.page_number,
                             failed.error.message());
            },
            [](StreamEvent::Progress&) {},
            [](StreamEvent::Summary&) {},
        },
        event.value);
    return Flow::Continue;
  }

 private:
  model::Document& document_;
};

// The page's text as one paragraph of plain lines, for pages whose structured extraction failed
// or found nothing, with its place. In lenient mode a page whose content cannot be read keeps no
// text.
Result<std::optional<model::Block>> plain_line_text(layout::LayoutAnalyzer& analyzer,
                                                    uint32_t page_number, bool lenient) {
  Result<layout::PageSpans> spans = layout::PageSpans{};
  if (analyzer.unfiltered_spans && analyzer.unfiltered_spans->first == page_number) {
    // The structured road has read the page and kept its spans.
    spans->spans = std::move(analyzer.unfiltered_spans->second);
    analyzer.unfiltered_spans.reset();
  } else {
    spans = analyzer.extract_page_spans_and_lattice_grids(page_number);
  }
  if (!spans) {
    if (!lenient) return spans.error();
    TAVLO_LOG_WARN(kLogTarget, "Failed to extract text from page {}: {}", page_number,
                   spans.error().message());
    return std::optional<model::Block>{};
  }
  // A page read in parts gives each part's lines in its own frame, the parts top first as shown;
  // such lines have no one place on the page.
  const bool in_parts = !spans->parts.empty();
  std::vector<layout::TextLine> lines;
  for (layout::PagePart& part : spans->parts) {
    if (part.spans.empty()) continue;
    std::vector<layout::TextLine> more = analyzer.group_spans_into_lines(std::move(part.spans));
    lines.insert(lines.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  if (!in_parts && !spans->spans.empty()) {
    lines = analyzer.group_spans_into_lines(std::move(spans->spans));
  }
  if (lines.empty()) return std::optional<model::Block>{};
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i].text();
  }
  if (morvel_shared::utf8::trim(joined).empty()) return std::optional<model::Block>{};
  model::Block block{model::Paragraph::with_text(std::move(joined))};
  if (!in_parts) block.place = page_blocks::place_of_lines(lines);
  return std::optional<model::Block>(std::move(block));
}

// Fills the page's text blocks and the analysis counters.
// `verdicts`, when given, are the document's judgement of the page's numbers on an earlier
// reading.
Result<void> extract_page_text(const PdfBackend& backend, uint32_t page_number,
                               const options::ParseOptions& options, model::Page& page,
                               const std::vector<model::PageNumberMark>* verdicts = nullptr) {
  layout::LayoutAnalyzer analyzer(backend, options.suppress_low_confidence_ocr);
  analyzer.number_verdicts = verdicts;
  Result<std::vector<model::Block>> blocks =
      page_blocks::extract_page_with_tables_fn(analyzer, page_number);
  if (blocks && !blocks->empty()) {
    page.elements = std::move(*blocks);
  } else {
    // The structured road's own error says nothing the plain road will not say again.
    TAVLO_TRY_ASSIGN(std::optional<model::Block> text,
                     plain_line_text(analyzer, page_number, options.lenient));
    if (text) page.elements.push_back(std::move(*text));
  }

  page.ocr_text_suppressed = analyzer.ocr_text_suppressed;
  page.suppressed_text_runs = analyzer.suppressed_text_runs;
  page.unreadable_fonts = analyzer.unreadable_fonts;
  page.undecodable_content_streams = analyzer.undecodable_content_streams;
  page.text_op_count = analyzer.text_op_count;
  page.image_op_count = analyzer.image_op_count;
  page.content_counted = analyzer.content_counted;
  page.form_op_count = analyzer.form_op_count;
  page.image_coverage = analyzer.image_coverage;
  page.rotated_text_runs = analyzer.rotated_text_runs;
  page.ruled_grids = analyzer.ruled_grids;
  page.ruled_tables = analyzer.ruled_tables;
  page.reading_regions = analyzer.reading_regions;
  page.column_count = analyzer.column_count;
  page.ambiguous_layout_regions = analyzer.ambiguous_layout_regions;
  if (verdicts == nullptr) page.number_marks = std::move(analyzer.number_marks);

  // The blocks' places are measured in the frame of the page's spans: for a page whose text runs
  // turned, the frame it was turned to so that it reads upright. The page's size and rotation stay
  // those the file gives, which a render draws by.
  backend::PageBox box;
  if (analyzer.read_frame && analyzer.read_frame->page_number == page_number) {
    box = analyzer.read_frame->box;
  } else {
    const auto& pages = backend.pages();
    const auto found = pages.find(page_number);
    if (found != pages.end()) box = layout::framed_crop_box(backend, found->second);
  }
  page.visible_area = model::VisibleArea{static_cast<float>(box.y0), static_cast<float>(box.y1),
                                         static_cast<float>(box.x0), static_cast<float>(box.x1)};

  if (const size_t lost = page.undecodable_content_streams; lost > 0) {
    if (!options.lenient) {
      return Error::parse(
          fmt::format("page {}: {} content stream(s) could not be decoded", page_number, lost));
    }
    TAVLO_LOG_WARN(kLogTarget, "page {}: left out {} undecodable content stream(s)", page_number,
                   lost);
  }
  return {};
}

}  // namespace

Result<void> lay_out_again(const PdfBackend& backend, const options::ParseOptions& options,
                           const std::vector<model::PageNumberMark>& verdicts, model::Page& page) {
  model::Page again;
  again.number = page.number;
  TAVLO_TRY(extract_page_text(backend, page.number, options, again, &verdicts));
  again.width = page.width;
  again.height = page.height;
  again.rotation = page.rotation;
  // The blocks of the page's images follow its text, one per image kept.
  size_t image_blocks = 0;
  while (image_blocks < page.images.size() && image_blocks < page.elements.size() &&
         std::holds_alternative<model::ImageBlock>(
             page.elements[page.elements.size() - 1 - image_blocks].value)) {
    ++image_blocks;
  }
  again.elements.insert(
      again.elements.end(),
      std::make_move_iterator(page.elements.end() - static_cast<std::ptrdiff_t>(image_blocks)),
      std::make_move_iterator(page.elements.end()));
  again.images = std::move(page.images);
  again.unsupported_image_count = page.unsupported_image_count;
  model::shrink_to_fit(again);
  page = std::move(again);
  return {};
}

namespace {

// The document's judgement of the numbers its pages found where page numbers stand: where it
// takes a number the page kept, the number is taken out of the block that holds it in place;
// where it gives back a number the page took, the page is laid out again with the verdicts (its
// images stay). The marks are dropped once judged.
void judge_page_numbers(const PdfBackend& backend, const options::ParseOptions& options,
                        std::vector<model::Page>& pages) {
  for (const size_t index : page_numbers::judge(pages)) {
    model::Page& page = pages.at(index);
    if (page_numbers::take_out_in_place(page)) continue;
    const std::vector<model::PageNumberMark> verdicts = std::move(page.number_marks);
    // The page read once already; a second reading that fails keeps the first.
    (void)lay_out_again(backend, options, verdicts, page);
  }
  for (model::Page& page : pages) {
    page.number_marks.clear();
    page.number_marks.shrink_to_fit();
  }
}

// The bytes and media type a page image is kept as: stored JPEG and JPEG 2000 streams as they are,
// decoded samples as PNG when their layout is fully known, anything else as opaque bytes (which
// the caller leaves out as unsupported).
std::pair<std::vector<uint8_t>, std::string> image_bytes(backend::RawXObject& image) {
  constexpr std::string_view kOpaque = "application/octet-stream";
  if (image.format) {
    if (*image.format == "DCTDecode") return {std::move(image.data), "image/jpeg"};
    if (*image.format == "JPXDecode") return {std::move(image.data), "image/jp2"};
    return {std::move(image.data), std::string(kOpaque)};
  }
  if (image.bits_per_component && image.width && image.height && image.color_space) {
    std::optional<std::span<const float>> decode;
    if (image.decode) decode = std::span<const float>(*image.decode);
    const std::optional<png_encode::Pixels> pixels =
        png_encode::image_pixels(*image.width, *image.height, *image.bits_per_component,
                                 *image.color_space, decode, image.data);
    if (pixels) {
      std::optional<std::vector<uint8_t>> png =
          png_encode::encode(*image.width, *image.height, pixels->color, pixels->data);
      if (png) return {std::move(*png), "image/png"};
    }
  }
  return {std::move(image.data), std::string(kOpaque)};
}

// The identifiers of one page's resources. The safe form of a name maps every byte a file name
// cannot hold to "_", so distinct names (/Im#C3#A9 and /Im#C3#A8) can meet there; a later one
// then gets the first free suffix "-2", "-3", ... before its extension. Each base remembers the
// suffix it reached, so a page of many colliding names costs no more than one pass.
class PageIds {
 public:
  std::string claim(const std::string& stem, std::string_view extension) {
    std::string id = fmt::format("{}.{}", stem, extension);
    if (used_.insert(id).second) return id;
    uint64_t& next = next_suffix_.try_emplace(id, 2).first->second;
    for (;; ++next) {
      std::string candidate = fmt::format("{}-{}.{}", stem, next, extension);
      if (used_.insert(candidate).second) {
        ++next;
        return candidate;
      }
    }
  }

 private:
  std::set<std::string> used_;
  std::map<std::string, uint64_t> next_suffix_;
};

// Appends the page's images as resources, each with an image block after the text.
void extract_page_images(const PdfBackend& backend, backend::ObjectId page_id,
                         const options::ParseOptions& options, model::Page& page) {
  Result<std::vector<backend::RawXObject>> images = backend.page_xobjects(page_id);
  if (!images) return;
  PageIds ids;
  for (backend::RawXObject& image : *images) {
    // The name comes from the file and becomes a file name in the hosts that write resources
    // out, so it may carry no path characters.
    const std::string stem =
        fmt::format("page{}_{}", page.number, backend::safe_file_stem(image.name));
    auto [bytes, mime_type] = image_bytes(image);
    model::Resource resource{
        .data = std::move(bytes),
        .mime_type = std::move(mime_type),
        .resource_type = model::ResourceType::Image,
        .filename = std::nullopt,
        .width = image.width && image.height ? image.width : std::nullopt,
        .height = image.width && image.height ? image.height : std::nullopt,
        .color_space = image.color_space_name,
        .bits_per_component = image.bits_per_component,
        .page = page.number,
    };
    const std::string extension = resource.extension();
    if (extension == "raw" || extension == "bin") {
      ++page.unsupported_image_count;
      continue;
    }
    if (options.min_image_dimension > 0 && image.width && image.height &&
        (*image.width < options.min_image_dimension ||
         *image.height < options.min_image_dimension)) {
      continue;
    }
    std::string key = ids.claim(stem, extension);
    model::ImageBlock block;
    block.resource_id = key;
    if (resource.width && resource.height) {
      block.width = static_cast<float>(*resource.width);
      block.height = static_cast<float>(*resource.height);
    }
    page.elements.emplace_back(std::move(block));
    page.images.emplace_back(std::move(key), std::move(resource));
  }
}
// A page tree that gives no page while it shows that pages are there (nodes that could not be
// read, a declared count) is a document that could not be read, not an empty one.
Result<void> check_pages_readable(const backend::RawBackend& backend) {
  if (!backend.pages().empty()) return {};
  const backend::IntegrityReport report = backend.integrity();
  const uint32_t declared = report.declared_page_count.value_or(0);
  if (report.unresolved_page_nodes == 0 && declared == 0) return {};
  return Error::parse(fmt::format(
      "no page could be read: the page tree declares {} page(s) and has {} unreadable node(s)",
      declared, report.unresolved_page_nodes));
}
}  // namespace

Result<PdfParser> PdfParser::open_with_options(std::string_view path,
                                               options::ParseOptions options) {
  TAVLO_TRY(detect::detect_format_from_path(path));
  std::unique_ptr<backend::RawBackend> loaded;
  {
    // The file's bytes live only while the loader runs.
    TAVLO_TRY_ASSIGN(const std::vector<uint8_t> bytes, read_file(path));
    TAVLO_TRY_ASSIGN(loaded, backend::RawBackend::load_bytes_with_password(
                                 bytes, password_of(options), load_runner(options)));
  }
  TAVLO_TRY(check_pages_readable(*loaded));
  return PdfParser(std::move(options), std::move(loaded));
}

Result<PdfParser> PdfParser::from_bytes_with_options(std::span<const uint8_t> bytes,
                                                     options::ParseOptions options) {
  TAVLO_TRY_ASSIGN(std::unique_ptr<backend::RawBackend> loaded,
                   backend::RawBackend::load_bytes_with_password(bytes, password_of(options),
                                                                 load_runner(options)));
  TAVLO_TRY(check_pages_readable(*loaded));
  return PdfParser(std::move(options), std::move(loaded));
}

Result<raster::RasteredPage> PdfParser::render_page(uint32_t page,
                                                    const raster::RasterOptions& options) const {
  return raster::render_page(*backend_, page, options);
}

Result<model::Document> PdfParser::parse() const { return parse_with(parse_single_page); }

Result<model::Document> PdfParser::parse_with(const stream::PageExtractor& extract_page) const {
  const stream::PageStreamOptions stream_options = stream::PageStreamOptions::from(options_);
  model::Document document;
  TAVLO_TRY_ASSIGN(
      model::ExtractionQuality quality,
      stream::run_stream(*backend_, stream_options, extract_page, AssemblingConsumer(document)));
  quality.encrypted = document.metadata.encrypted;
  document.extraction_quality = quality;
  judge_page_numbers(*backend_, options_, document.pages);

  if (options_.extract_resources) remove_repeated_images(document.pages);

  if (options_.ai) {
    document.extraction_quality.ai_fallback_count += ai_wiring::apply(document.pages, *options_.ai);
    if (!options_.extract_resources) {
      // The images were extracted for the AI step only; their blocks stay.
      for (model::Page& page : document.pages) page.images.clear();
    }
  }
  return document;
}

Result<model::Page> parse_single_page(const PdfBackend& backend, uint32_t page_number,
                                      const options::ParseOptions& options) {
  const std::map<uint32_t, backend::ObjectId>& pages = backend.pages();
  const auto found = pages.find(page_number);
  if (found == pages.end()) {
    return Error::page_out_of_range(
        page_number, static_cast<uint32_t>(
                         std::min<size_t>(pages.size(), std::numeric_limits<uint32_t>::max())));
  }
  model::Page page;
  page.number = page_number;
  std::tie(page.width, page.height) = backend.page_dimensions(found->second);
  page.rotation = static_cast<uint16_t>(backend.page_rotation(found->second));

  if (options.extract_text) {
    TAVLO_TRY(extract_page_text(backend, page_number, options, page));
  }
  if (options.extract_resources) extract_page_images(backend, found->second, options, page);
  // The page is kept for the document's lifetime; the slack its building left would be too.
  model::shrink_to_fit(page);
  return page;
}

std::optional<model::UtcDateTime> parse_pdf_date_pub(std::string_view text) {
  // White space that pads the text ends it: "+05'30' " is the zone +05'30', not a malformed one.
  while (!text.empty() && raw::tokenizer::is_whitespace(static_cast<uint8_t>(text.back()))) {
    text.remove_suffix(1);
  }
  if (!text.starts_with("D:") || text.size() < 6) return std::nullopt;
  if (!is_boundary(text, 6)) return std::nullopt;
  const std::optional<int64_t> year = read_signed(text.substr(2, 4));
  if (!year) return std::nullopt;

  // Month, day, hour, minute and second, each read at its fixed place (a field that does not
  // read takes its default) up to the zone suffix. Where what follows the fields read so far
  // reads as a whole zone, that is the zone, with a plus sign as with a minus:
  // "D:199812231952-08'00'" leaves out the seconds, and "D:20230102+05'30'" every field after
  // the day. Where it does not, a field's place that does not read as a field may still hold the
  // zone's start ("D:2023010+0530"), and after the seconds the zone starts at the first "Z", "+"
  // or "-". A plus sign that starts a field's place and reads with the digit after it, and no
  // zone, belongs to the field, so "D:20230102+3" is 03:00.
  constexpr uint32_t kDefaults[] = {1, 1, 0, 0, 0};
  uint32_t values[5] = {};
  std::optional<size_t> zone_at;
  for (size_t i = 0; i < 5; ++i) {
    const size_t at = 6 + 2 * i;
    values[i] = kDefaults[i];
    if (zone_at || at >= text.size()) continue;
    if (read_zone(text.substr(at))) {
      zone_at = at;
      continue;
    }
    if (const std::optional<uint32_t> read = read_field(text, at)) {
      values[i] = *read;
      continue;
    }
    for (size_t p = at; p < std::min(at + 2, text.size()) && !zone_at; ++p) {
      if (is_zone_start(text[p])) zone_at = p;
    }
  }
  if (!zone_at) {
    for (size_t p = 16; p < text.size() && !zone_at; ++p) {
      if (is_zone_start(text[p])) zone_at = p;
    }
  }
  const uint32_t month = values[0], day = values[1], hour = values[2], minute = values[3],
                 second = values[4];

  if (month < 1 || month > 12 || day < 1 || day > days_in_month(*year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  const int64_t local = days_from_civil(*year, month, day) * 86400 + int64_t{hour} * 3600 +
                        int64_t{minute} * 60 + int64_t{second};
  const int64_t offset = zone_at ? read_zone(text.substr(*zone_at)).value_or(0) : 0;
  return model::UtcDateTime{local - offset, 0};
}

model::OutlineItem convert_outline_item_pub(backend::RawOutlineItem item) {
  // The outline reader bounds the depth of the tree, and with it this recursion.
  model::OutlineItem converted;
  converted.title = std::move(item.title);
  converted.page = item.page;
  converted.level = item.level;
  converted.children.reserve(item.children.size());
  for (backend::RawOutlineItem& child : item.children) {
    converted.children.push_back(convert_outline_item_pub(std::move(child)));
  }
  return converted;
}

void remove_repeated_images(std::vector<model::Page>& pages) {
  // The first image seen with each length and hash of its bytes, by its place in the pages; the
  // pages do not change until every image has been looked at, so the places stay valid and no
  // bytes are copied. Two images are one only with the same bytes, which are compared: the hash
  // only finds the candidate, and needs no libcrypto, which a parse of a file without encryption
  // then never sets up.
  struct Place {
    size_t page;
    size_t image;
  };
  std::map<std::pair<size_t, size_t>, Place> first_by_digest;
  std::map<std::string, std::string, std::less<>> renames;

  for (size_t p = 0; p < pages.size(); ++p) {
    for (size_t i = 0; i < pages[p].images.size(); ++i) {
      const auto& [id, resource] = pages[p].images[i];
      if (resource.data.empty() || renames.contains(id)) continue;
      const std::pair<size_t, size_t> digest{
          resource.data.size(),
          std::hash<std::string_view>{}(std::string_view(
              reinterpret_cast<const char*>(resource.data.data()), resource.data.size()))};
      const auto [first, inserted] = first_by_digest.try_emplace(digest, Place{p, i});
      if (inserted) continue;
      const auto& [first_id, first_resource] =
          pages[first->second.page].images[first->second.image];
      if (first_resource.data == resource.data && first_id != id) renames.emplace(id, first_id);
    }
  }
  if (renames.empty()) return;

  for (model::Page& page : pages) {
    for (model::Block& block : page.elements) {
      auto* image = std::get_if<model::ImageBlock>(&block.value);
      if (image == nullptr) continue;
      if (const auto rename = renames.find(image->resource_id); rename != renames.end()) {
        image->resource_id = rename->second;
      }
    }
    std::erase_if(page.images, [&](const auto& entry) { return renames.contains(entry.first); });
  }
}

}  // namespace tavlo::parser::pdf_parser
