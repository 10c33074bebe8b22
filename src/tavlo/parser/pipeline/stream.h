// The engine of a parse: reads the document-level facts once, extracts the selected pages one
// after another or in a bounded parallel window, and hands everything to a consumer as events,
// pages strictly in page order however the extraction was scheduled.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tavlo/error.h"
#include "tavlo/model/document.h"
#include "tavlo/parser/backend/backend.h"
#include "tavlo/parser/pipeline/options.h"
#include "tavlo/parser/raw/content/operation.h"

namespace tavlo::parser::stream {

// The settings of one run of the stream, derived from the parse options when a parse starts.
struct PageStreamOptions {
  std::optional<std::string> password;
  render::options::PageSelection pages = render::options::PageSelection::all();
  // Most pages being extracted or waiting for delivery at any time.
  size_t window = 2;
  uint32_t min_image_dimension = 64;
  // A progress event after every this many delivered pages.
  uint32_t progress_every = 16;
  bool lenient = true;
  bool extract_text = true;
  // Page images are extracted: for the caller's resources or for the AI step.
  bool extract_images = false;
  bool parallel = true;
  bool suppress_low_confidence_ocr = true;

  // window = max(2, twice the shared pool's workers); asking the pool its size starts it.
  static PageStreamOptions from(const options::ParseOptions& options);
  bool operator==(const PageStreamOptions&) const = default;
};

// What the consumer receives, in this order: Header once, then Page or PageError for each
// selected page in page order with Progress between them, then Summary once.
struct StreamEvent {
  struct Header {
    model::Metadata metadata;
    std::optional<std::vector<model::OutlineItem>> outline;
    std::vector<model::FormField> form_fields;
    uint32_t page_count = 0;  // pages found in the page tree
  };
  struct Page {
    model::Page page;
  };
  // In place of a failed page, in lenient mode only.
  struct PageError {
    uint32_t page_number = 0;
    Error error;
  };
  struct Progress {
    uint32_t done = 0;   // pages delivered so far, failed ones included
    uint32_t total = 0;  // selected pages
  };
  struct Summary {
    model::ExtractionQuality quality;
  };
  using Value = std::variant<Header, Page, PageError, Progress, Summary>;
  Value value;
};

// The consumer's answer to each event.
enum class Flow : uint8_t { Continue, Stop };

// Receives each event, always on the thread that runs the stream, never concurrently.
using Consumer = std::function<Flow(StreamEvent)>;

// Extracts one page: the unit of work of the stream, called for many pages at once from the
// shared pool's workers. It reads the back end and the page options only.
using PageExtractor = std::function<Result<model::Page>(
    const backend::PdfBackend& backend, uint32_t page_number, const options::ParseOptions& page)>;

// Results that arrived before their turn, kept until every selected page before them has been
// delivered.
class ReorderBuffer {
 public:
  struct ByPage {
    uint32_t page_number = 0;
    Result<model::Page> result;
  };

  // `next` starts at the first selected page.
  explicit ReorderBuffer(std::optional<uint32_t> first) : next(first) {}

  void push(uint32_t page_number, Result<model::Page> result);
  bool empty() const { return heap_.empty(); }
  size_t size() const { return heap_.size(); }
  // Page number of the smallest entry; the buffer must not be empty.
  uint32_t smallest() const { return heap_.at(0).page_number; }
  // Takes the smallest entry out; the buffer must not be empty.
  ByPage pop();

  // The selected page that must be delivered next; none after the last one.
  std::optional<uint32_t> next;

 private:
  std::vector<ByPage> heap_;  // a min-heap by page number
};

// Quality counters summed over the delivered pages.
struct StreamCounters {
  size_t char_count = 0;
  size_t word_count = 0;
  size_t replacement_char_count = 0;
  size_t suppressed_ocr_pages = 0;
  size_t suppressed_text_runs = 0;
  size_t undecodable_content_streams = 0;
  size_t unsupported_image_count = 0;
  bool in_word = false;

  void count(const model::Page& page);
};

struct ProgressRecord {
  uint32_t done = 0;
  uint32_t total = 0;
  uint32_t every = 1;  // at least 1
};

// Delivers, in selection order, every buffered result whose turn has come: a Page (counted) or a
// PageError, each followed by Progress when `done` reaches a multiple of `every` or the total.
// Stop when the consumer asked to stop.
Flow flush_ready(ReorderBuffer& buffer, std::span<const uint32_t> selection,
                 StreamCounters& counters, ProgressRecord& progress, const Consumer& consume);

// What the scan test asks of a page's content operations, its forms expanded: what the text pass
// counts in text_op_count and image_op_count, so either can answer.
struct ScanFacts {
  bool shows_text = false;    // a Tj, TJ, ' or "
  bool paints_image = false;  // a Do or BI
  bool operator==(const ScanFacts&) const = default;
};
ScanFacts scan_facts(std::span<const raw::ContentOp> ops);
// Adds to `facts` those of operations that follow the ones they were read from: a page's
// operations read in pieces give the facts of the whole.
void add_scan_facts(ScanFacts& facts, std::span<const raw::ContentOp> ops);
// A page's facts read from its operations with its form XObjects expanded, so that an image drawn
// inside a form counts as the page's own, taken in pieces of `piece_ops` as a large page is (see
// page_pieces::PageOperations); none when the page's content cannot be read.
std::optional<ScanFacts> read_scan_facts(const backend::PdfBackend& backend, backend::ObjectId page,
                                         size_t piece_ops);
// A page's scan facts, by number and object; none when its content cannot be read.
using PageScanFacts = std::function<std::optional<ScanFacts>(uint32_t, backend::ObjectId)>;

// Whether the document looks like a scan: the first `limit` selected pages show no text at all
// and paint at least one image. Pages missing from the map or whose operations cannot be read
// are passed over.
bool detect_scan_pdf(const std::map<uint32_t, backend::ObjectId>& page_map,
                     std::span<const uint32_t> selection, size_t limit, const PageScanFacts& facts);

// A job's outcome on its way to the caller's thread: the page's result, or the fault that
// escaped the extraction.
struct PageOutcome {
  uint32_t page_number = 0;
  std::variant<Result<model::Page>, std::exception_ptr> result;
};

// The document-wide budget for the content held by the pages in flight in the parallel scheme:
// a page whose own operations would take the pages admitted so far past the budget waits until
// enough of them have finished, unless it is the first page still unfinished, which always goes
// on (so the stream cannot stall, and a page larger than the budget runs alone).
class ContentGate {
 public:
  explicit ContentGate(size_t budget) : budget_(budget) {}

  // The page was handed to the pool; it counts as unfinished from now on.
  void scheduled(uint32_t page);
  // Charges `ops` for the page, waiting while they do not fit. A page charged again (its content
  // read a second time) is charged the larger count only. Returns what the page holds now.
  size_t admit(uint32_t page, size_t ops, size_t held);
  // The same without waiting: none when the page would have to wait (nothing charged).
  std::optional<size_t> try_admit(uint32_t page, size_t ops, size_t held);
  // The page has ended: its charge is returned and the pages waiting look again.
  void finished(uint32_t page, size_t held);

  // Pages that had to wait at least once, and the most operations admitted at one time.
  size_t pages_held_back() const;
  size_t peak_ops() const;

 private:
  bool fits(uint32_t page, size_t more) const;  // with mutex_ held

  const size_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::set<uint32_t> unfinished_;
  size_t used_ = 0;
  size_t pages_held_back_ = 0;
  size_t peak_ops_ = 0;
};

// Runs the whole stream on the calling thread and returns the quality counters it knows (all but
// ai_fallback_count). Returns only after every thread and job it started has ended; a fault in a
// page job is raised again here.
Result<model::ExtractionQuality> run_stream(const backend::PdfBackend& backend,
                                            const PageStreamOptions& options,
                                            const PageExtractor& extract_page,
                                            const Consumer& consume);

}  // namespace tavlo::parser::stream
