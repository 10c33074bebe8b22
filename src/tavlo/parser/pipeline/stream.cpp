#include "tavlo/parser/pipeline/stream.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "morvel_shared/log.h"
#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"
#include "tavlo/parser/content/form_xobject.h"
#include "tavlo/parser/content/page_pieces.h"
#include "tavlo/parser/layout/redrawn_text.h"
#include "tavlo/parser/layout/text_pass.h"
#include "tavlo/parser/pipeline/channel.h"
#include "tavlo/parser/pipeline/pdf_parser.h"
#include "tavlo/parser/pipeline/worker_pool.h"

namespace tavlo::parser::stream {

using backend::ObjectId;
using backend::PdfBackend;
using options::ParseOptions;

namespace {

constexpr std::string_view kLogTarget = "tavlo::parser::stream";

// Pages looked at by the scan test: enough to see past a cover page, few enough to stay cheap.
constexpr size_t kScanTestPages = 5;

uint32_t saturating_u32(size_t n) {
  return static_cast<uint32_t>(std::min<size_t>(n, std::numeric_limits<uint32_t>::max()));
}

model::Metadata read_metadata(const PdfBackend& backend, uint32_t page_count) {
  backend::PdfMetadataRaw raw = backend.metadata();
  model::Metadata metadata;
  metadata.title = std::move(raw.title);
  metadata.author = std::move(raw.author);
  metadata.subject = std::move(raw.subject);
  metadata.keywords = std::move(raw.keywords);
  metadata.creator = std::move(raw.creator);
  metadata.producer = std::move(raw.producer);
  if (raw.creation_date) metadata.created = pdf_parser::parse_pdf_date_pub(*raw.creation_date);
  if (raw.mod_date) metadata.modified = pdf_parser::parse_pdf_date_pub(*raw.mod_date);
  metadata.pdf_version = std::move(raw.version);
  metadata.page_count = page_count;
  metadata.encrypted = raw.encrypted;
  metadata.tagged = false;
  return metadata;
}

std::optional<std::vector<model::OutlineItem>> read_outline(const PdfBackend& backend) {
  auto items = backend.outline();
  if (!items || items->empty()) return std::nullopt;
  std::vector<model::OutlineItem> outline;
  outline.reserve(items->size());
  for (backend::RawOutlineItem& item : *items) {
    outline.push_back(pdf_parser::convert_outline_item_pub(std::move(item)));
  }
  return outline;
}

// The selected page numbers in ascending order. Same answers as PageSelection::includes, without
// scanning a caller's page list once per page of the document.
std::vector<uint32_t> selected_pages(const render::options::PageSelection& selection,
                                     const std::vector<uint32_t>& numbers) {
  std::vector<uint32_t> selected;
  if (const auto* listed = std::get_if<render::options::PageSelection::Pages>(&selection.value)) {
    std::vector<uint32_t> wanted = listed->pages;
    std::sort(wanted.begin(), wanted.end());
    for (uint32_t n : numbers) {
      if (std::binary_search(wanted.begin(), wanted.end(), n)) selected.push_back(n);
    }
    return selected;
  }
  for (uint32_t n : numbers) {
    if (selection.includes(n)) selected.push_back(n);
  }
  return selected;
}

ParseOptions page_options_of(const PageStreamOptions& options) {
  ParseOptions page;
  page.password = options.password;
  page.ai = std::nullopt;
  page.pages = options.pages;
  page.min_image_dimension = options.min_image_dimension;
  page.lenient = options.lenient;
  page.extract_text = options.extract_text;
  page.extract_resources = options.extract_images;
  page.parallel = options.parallel;
  page.suppress_low_confidence_ocr = options.suppress_low_confidence_ocr;
  return page;
}

model::ExtractionQuality quality_of(const StreamCounters& counters, bool encrypted,
                                    bool is_scan_pdf, const backend::IntegrityReport& report) {
  model::ExtractionQuality q;
  q.char_count = counters.char_count;
  q.word_count = counters.word_count;
  q.replacement_char_count = counters.replacement_char_count;
  q.encrypted = encrypted;
  q.is_scan_pdf = is_scan_pdf;
  q.suppressed_ocr_pages = counters.suppressed_ocr_pages;
  q.suppressed_text_runs = counters.suppressed_text_runs;
  q.undecodable_content_streams = counters.undecodable_content_streams;
  q.pages_incomplete =
      report.unresolved_page_nodes > 0 ||
      (report.declared_page_count && *report.declared_page_count > report.pages_found);
  q.declared_page_count = report.declared_page_count;
  q.unresolved_page_nodes = report.unresolved_page_nodes;
  q.skipped_object_count = report.skipped_object_count;
  q.unsupported_image_count = counters.unsupported_image_count;
  q.ai_fallback_count = 0;
  return q;
}

// How the extraction loop ended.
struct RunState {
  bool stopped = false;
  std::optional<Error> fatal;
};

// Everything one delivery loop works on.
struct Delivery {
  std::span<const uint32_t> selection;
  ReorderBuffer buffer;
  StreamCounters counters;
  ProgressRecord progress;
  const Consumer& consume;
  bool lenient;
  RunState state;
  // The scan facts of the first selected pages, from the counts their extraction took.
  std::map<uint32_t, ScanFacts> scan_facts = {};

  // Whether the page is one of those the scan test looks at.
  bool scan_tested(uint32_t page_number) const {
    const auto tested = selection.first(std::min(kScanTestPages, selection.size()));
    return std::find(tested.begin(), tested.end(), page_number) != tested.end();
  }

  // Takes one page's result: a strict-mode error ends the run; anything else is buffered and
  // whatever became deliverable is delivered. Returns how many entries were delivered.
  size_t take(uint32_t page_number, Result<model::Page> result) {
    if (result && result->content_counted && scan_tested(page_number)) {
      scan_facts.emplace(page_number,
                         ScanFacts{result->text_op_count > 0, result->image_op_count > 0});
    }
    if (!result && !lenient) {
      state.fatal = std::move(result).error();
      state.stopped = true;
      return 0;
    }
    buffer.push(page_number, std::move(result));
    const size_t before = buffer.size();
    const Flow flow = flush_ready(buffer, selection, counters, progress, consume);
    if (flow == Flow::Stop) state.stopped = true;
    return before - buffer.size();
  }
};

void run_sequential(Delivery& delivery, std::span<const uint32_t> pages, const PdfBackend& backend,
                    const ParseOptions& page_options, const PageExtractor& extract_page) {
  for (uint32_t page : pages) {
    delivery.take(page, extract_page(backend, page, page_options));
    if (delivery.state.stopped) return;
  }
}

// Tokens that let the producer schedule one more page.
struct Permit {};

// The jobs one producer has scheduled and not yet seen finish. Shared with every job, so a job
// that signals its end never touches memory its producer may already have released.
class JobScope {
 public:
  void started() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void finished() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) done_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  size_t running_ = 0;
};

// A page job's admission to the document's content budget, installed on the job's thread while
// the page is extracted.
class JobAdmission final : public form_xobject::ContentAdmission {
 public:
  JobAdmission(ContentGate& gate, uint32_t page) : gate_(gate), page_(page) {}
  JobAdmission(const JobAdmission&) = delete;
  JobAdmission& operator=(const JobAdmission&) = delete;
  ~JobAdmission() { gate_.finished(page_, held_); }

  bool try_admit(size_t own_ops) override {
    const std::optional<size_t> held = gate_.try_admit(page_, own_ops, held_);
    if (held) held_ = *held;
    return held.has_value();
  }
  void admit(size_t own_ops) override { held_ = gate_.admit(page_, own_ops, held_); }

 private:
  ContentGate& gate_;
  uint32_t page_;
  size_t held_ = 0;
};

// Extracts one page on a pool worker and sends its outcome; a send to a closed channel drops it.
// The outcome's queue node came with the job, so delivering it cannot fail: a page whose outcome
// could not be queued would leave the caller waiting for it.
void run_page_job(channel::Sender<PageOutcome>& results, channel::Parcel<PageOutcome> parcel,
                  const PdfBackend& backend, const ParseOptions& page_options,
                  const PageExtractor& extract_page, ContentGate& gate) noexcept {
  PageOutcome& outcome = parcel.value();
  {
    // Released before the outcome is queued: the page's working memory is gone by then.
    JobAdmission admission(gate, outcome.page_number);
    const form_xobject::ScopedContentAdmission installed(admission);
    try {
      outcome.result = extract_page(backend, outcome.page_number, page_options);
    } catch (...) {
      outcome.result = std::current_exception();
    }
  }
  results.send(std::move(parcel));
}

// What the producer leaves for the caller, written before it ends and read after it is joined.
struct ProducerEnd {
  // The place in the selection of the first page the pool could not take; the selection's size
  // when every page was scheduled.
  size_t unscheduled = 0;
  // A fault of the scheduling itself (memory exhausted), raised on the caller's thread.
  std::exception_ptr fault;
};

// The producer thread: schedules one job per selected page, each after taking a permit, until
// the pages run out or the permit channel is closed and empty; then waits for its jobs. A page
// the pool cannot take (no worker thread could be started) ends the scheduling: the caller's
// thread extracts it and the pages after it itself once the scheduled ones are in. Any other
// failure to schedule ends the scheduling too and is kept as the stream's fault.
void parse_windowed(channel::Receiver<Permit> permits, channel::Sender<PageOutcome> results,
                    std::span<const uint32_t> selection, const PdfBackend& backend,
                    const ParseOptions& page_options, const PageExtractor& extract_page,
                    ContentGate& gate, ProducerEnd& end) noexcept {
  std::shared_ptr<JobScope> scope;
  try {
    scope = std::make_shared<JobScope>();
    for (size_t i = 0; i < selection.size(); ++i) {
      if (!permits.receive()) break;
      const uint32_t page = selection[i];
      scope->started();
      try {
        gate.scheduled(page);
        worker_pool::submit(
            [scope, results,
             parcel = channel::Parcel<PageOutcome>(PageOutcome{page, std::exception_ptr()}),
             &backend, &page_options, &extract_page, &gate]() mutable noexcept {
              run_page_job(results, std::move(parcel), backend, page_options, extract_page, gate);
              results.release();
              scope->finished();
            });
      } catch (const std::system_error& e) {
        gate.finished(page, 0);
        scope->finished();
        end.unscheduled = i;
        TAVLO_LOG_WARN(kLogTarget,
                       "no worker thread for page {} ({}); it and the pages after it are "
                       "extracted one after another",
                       page, e.what());
        break;
      } catch (...) {
        // The job was never queued.
        gate.finished(page, 0);
        scope->finished();
        throw;
      }
    }
  } catch (...) {
    end.fault = std::current_exception();
  }
  if (scope) scope->wait();
}

// Ends the parallel scheme however the caller's loop is left, a fault included: closes both
// channels, so that the producer schedules nothing more once the permits run out and late
// outcomes are dropped, and waits for the producer, which waits for its jobs.
class ProducerGuard {
 public:
  ProducerGuard(channel::Sender<Permit>& permits, channel::Receiver<PageOutcome>& results,
                std::thread& producer)
      : permits_(permits), results_(results), producer_(producer) {}
  ProducerGuard(const ProducerGuard&) = delete;
  ProducerGuard& operator=(const ProducerGuard&) = delete;
  ~ProducerGuard() { finish(); }

  // Letting go of either end allocates nothing, so this cannot fail for want of memory.
  void finish() noexcept {
    permits_.release();
    results_.release();
    if (producer_.joinable()) producer_.join();
  }

 private:
  channel::Sender<Permit>& permits_;
  channel::Receiver<PageOutcome>& results_;
  std::thread& producer_;
};

void run_windowed(Delivery& delivery, size_t window, const PdfBackend& backend,
                  const ParseOptions& page_options, const PageExtractor& extract_page) {
  // A producer with no worker to hand pages to would only cost its thread (under an address-space
  // limit, the room its stack and malloc arena keep).
  if (!worker_pool::ensure_worker()) {
    TAVLO_LOG_WARN(kLogTarget,
                   "no worker thread could be started; pages are extracted one after another");
    run_sequential(delivery, delivery.selection, backend, page_options, extract_page);
    return;
  }
  // Permits beyond the number of pages would never be taken.
  const size_t permits_total = std::max<size_t>(std::min(window, delivery.selection.size()), 1);
  auto [permit_tx, permit_rx] = channel::make<Permit>(permits_total);
  for (size_t i = 0; i < permits_total; ++i) permit_tx.send(Permit{});
  auto [result_tx, result_rx] = channel::make<PageOutcome>(std::nullopt);

  ProducerEnd end{.unscheduled = delivery.selection.size(), .fault = nullptr};
  // Outlives the producer and every job: both are waited for before this function returns.
  ContentGate gate(limits::kMaxInFlightContentOps);
  std::thread producer;
  try {
    producer = worker_pool::start_thread([permits = std::move(permit_rx),
                                          results = std::move(result_tx), &delivery, &backend,
                                          &page_options, &extract_page, &gate, &end]() mutable {
      parse_windowed(std::move(permits), std::move(results), delivery.selection, backend,
                     page_options, extract_page, gate, end);
    });
  } catch (const std::system_error& e) {
    TAVLO_LOG_WARN(kLogTarget,
                   "could not start the page scheduler ({}); pages are extracted one "
                   "after another",
                   e.what());
    run_sequential(delivery, delivery.selection, backend, page_options, extract_page);
    return;
  }
  ProducerGuard guard(permit_tx, result_rx, producer);

  while (std::optional<PageOutcome> outcome = result_rx.receive()) {
    if (auto* fault = std::get_if<std::exception_ptr>(&outcome->result)) {
      std::rethrow_exception(*fault);
    }
    const size_t delivered = delivery.take(
        outcome->page_number, std::move(std::get<Result<model::Page>>(outcome->result)));
    if (delivery.state.stopped) break;
    for (size_t i = 0; i < delivered; ++i) permit_tx.send(Permit{});
  }
  guard.finish();
  // A consumer that asked to stop has all it wanted, whatever the scheduling met after that.
  if (end.fault && !delivery.state.stopped) std::rethrow_exception(end.fault);
  if (const size_t held = gate.pages_held_back(); held > 0) {
    TAVLO_LOG_DEBUG(kLogTarget,
                    "{} page(s) waited for the content budget of the pages in flight ({} "
                    "operations; at most {} held at once)",
                    held, limits::kMaxInFlightContentOps, gate.peak_ops());
  }
  if (end.unscheduled < delivery.selection.size() && !delivery.state.stopped) {
    run_sequential(delivery, delivery.selection.subspan(end.unscheduled), backend, page_options,
                   extract_page);
  }
}

}  // namespace

void ContentGate::scheduled(uint32_t page) {
  std::lock_guard lock(mutex_);
  unfinished_.insert(page);
}

bool ContentGate::fits(uint32_t page, size_t more) const {
  return (used_ <= budget_ && more <= budget_ - used_) ||
         (!unfinished_.empty() && *unfinished_.begin() == page);
}

std::optional<size_t> ContentGate::try_admit(uint32_t page, size_t ops, size_t held) {
  if (ops <= held) return held;
  const size_t more = ops - held;
  std::lock_guard lock(mutex_);
  if (!fits(page, more)) {
    if (pages_held_back_ < SIZE_MAX) ++pages_held_back_;
    return std::nullopt;
  }
  used_ += more;
  peak_ops_ = std::max(peak_ops_, used_);
  return ops;
}

size_t ContentGate::admit(uint32_t page, size_t ops, size_t held) {
  if (ops <= held) return held;
  const size_t more = ops - held;
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return fits(page, more); });
  used_ += more;
  peak_ops_ = std::max(peak_ops_, used_);
  return ops;
}

void ContentGate::finished(uint32_t page, size_t held) {
  {
    std::lock_guard lock(mutex_);
    used_ -= std::min(used_, held);
    unfinished_.erase(page);
  }
  room_.notify_all();
}

size_t ContentGate::pages_held_back() const {
  std::lock_guard lock(mutex_);
  return pages_held_back_;
}

size_t ContentGate::peak_ops() const {
  std::lock_guard lock(mutex_);
  return peak_ops_;
}

PageStreamOptions PageStreamOptions::from(const options::ParseOptions& options) {
  PageStreamOptions s;
  s.password = options.password;
  s.pages = options.pages;
  const size_t workers = worker_pool::worker_count();
  const size_t doubled = workers > std::numeric_limits<size_t>::max() / 2
                             ? std::numeric_limits<size_t>::max()
                             : workers * 2;
  s.window = std::max<size_t>(2, doubled);
  s.min_image_dimension = options.min_image_dimension;
  s.progress_every = 16;
  s.lenient = options.lenient;
  s.extract_text = options.extract_text;
  s.extract_images = options.extract_resources || options.ai.has_value();
  s.parallel = options.parallel;
  s.suppress_low_confidence_ocr = options.suppress_low_confidence_ocr;
  return s;
}

void ReorderBuffer::push(uint32_t page_number, Result<model::Page> result) {
  heap_.push_back(ByPage{page_number, std::move(result)});
  std::push_heap(heap_.begin(), heap_.end(),
                 [](const ByPage& a, const ByPage& b) { return a.page_number > b.page_number; });
}

ReorderBuffer::ByPage ReorderBuffer::pop() {
  if (heap_.empty()) throw std::logic_error("pop from an empty reorder buffer");
  std::pop_heap(heap_.begin(), heap_.end(),
                [](const ByPage& a, const ByPage& b) { return a.page_number > b.page_number; });
  ByPage entry = std::move(heap_.back());
  heap_.pop_back();
  return entry;
}

void StreamCounters::count(const model::Page& page) {
  if (page.ocr_text_suppressed) ++suppressed_ocr_pages;
  suppressed_text_runs += page.suppressed_text_runs;
  undecodable_content_streams += page.undecodable_content_streams;
  unsupported_image_count += page.unsupported_image_count;
  std::string text;
  for (const model::Block& block : page.elements) {
    text.clear();
    block.append_plain_text(text);
    for (size_t i = 0; i < text.size();) {
      const char32_t c = morvel_shared::utf8::decode(text, i);
      ++char_count;
      if (c == 0xFFFD) ++replacement_char_count;
      if (morvel_shared::utf8::is_white_space(c)) {
        in_word = false;
      } else if (!in_word) {
        ++word_count;
        in_word = true;
      }
    }
    // A word never spans two blocks.
    ++char_count;
    in_word = false;
  }
}

Flow flush_ready(ReorderBuffer& buffer, std::span<const uint32_t> selection,
                 StreamCounters& counters, ProgressRecord& progress, const Consumer& consume) {
  while (!buffer.empty() && buffer.next && buffer.smallest() == *buffer.next) {
    ReorderBuffer::ByPage entry = buffer.pop();
    const auto later = std::upper_bound(selection.begin(), selection.end(), entry.page_number);
    buffer.next = later == selection.end() ? std::nullopt : std::optional<uint32_t>(*later);

    Flow flow;
    if (entry.result) {
      counters.count(*entry.result);
      flow = consume(StreamEvent{StreamEvent::Page{std::move(*entry.result)}});
    } else {
      flow = consume(
          StreamEvent{StreamEvent::PageError{entry.page_number, std::move(entry.result).error()}});
    }
    if (flow == Flow::Stop) return Flow::Stop;

    ++progress.done;
    if (progress.done % progress.every == 0 || progress.done == progress.total) {
      if (consume(StreamEvent{StreamEvent::Progress{progress.done, progress.total}}) ==
          Flow::Stop) {
        return Flow::Stop;
      }
    }
  }
  return Flow::Continue;
}

ScanFacts scan_facts(std::span<const raw::ContentOp> ops) {
  ScanFacts facts;
  add_scan_facts(facts, ops);
  return facts;
}

void add_scan_facts(ScanFacts& facts, std::span<const raw::ContentOp> ops) {
  // The text pass stops counting images at the first text shown, so an image after it, in this
  // piece or a later one, is not the page's.
  if (facts.shows_text) return;
  for (const raw::ContentOp& op : ops) {
    const std::string_view name = op.op;
    if (layout::shows_text(name)) {
      facts.shows_text = true;
      return;
    }
    if (layout::paints_image(name)) facts.paints_image = true;
  }
}

std::optional<ScanFacts> read_scan_facts(const PdfBackend& backend, ObjectId page,
                                         size_t piece_ops) {
  Result<page_pieces::PageOperations> operations =
      page_pieces::PageOperations::read(backend, page, piece_ops);
  if (!operations) return std::nullopt;
  ScanFacts facts;
  operations->hand_over([&](std::span<const raw::ContentOp> ops) { add_scan_facts(facts, ops); });
  return facts;
}

bool detect_scan_pdf(const std::map<uint32_t, ObjectId>& page_map,
                     std::span<const uint32_t> selection, size_t limit,
                     const PageScanFacts& facts) {
  const size_t n = std::min(limit, selection.size());
  if (n == 0 || page_map.empty()) return false;
  bool images = false;
  for (uint32_t number : selection.first(n)) {
    const auto page = page_map.find(number);
    if (page == page_map.end()) continue;
    const std::optional<ScanFacts> page_facts = facts(number, page->second);
    if (!page_facts) continue;
    if (page_facts->shows_text) return false;
    images = images || page_facts->paints_image;
  }
  return images;
}

Result<model::ExtractionQuality> run_stream(const PdfBackend& backend,
                                            const PageStreamOptions& options,
                                            const PageExtractor& extract_page,
                                            const Consumer& consume) {
  const std::map<uint32_t, ObjectId>& page_map = backend.pages();
  const uint32_t page_count = saturating_u32(page_map.size());

  model::Metadata metadata = read_metadata(backend, page_count);
  const bool encrypted = metadata.encrypted;
  std::optional<std::vector<model::OutlineItem>> outline = read_outline(backend);
  std::vector<model::FormField> form_fields = backend.acroform_fields();
  if (consume(StreamEvent{StreamEvent::Header{std::move(metadata), std::move(outline),
                                              std::move(form_fields), page_count}}) == Flow::Stop) {
    return model::ExtractionQuality{};
  }

  std::vector<uint32_t> numbers;
  numbers.reserve(page_map.size());
  for (const auto& entry : page_map) numbers.push_back(entry.first);
  TAVLO_TRY(options.pages.check(numbers));
  const std::vector<uint32_t> selection = selected_pages(options.pages, numbers);

  const ParseOptions page_options = page_options_of(options);

  Delivery delivery{
      .selection = selection,
      .buffer = ReorderBuffer(selection.empty() ? std::nullopt
                                                : std::optional<uint32_t>(selection.front())),
      .counters = {},
      .progress = {0, saturating_u32(selection.size()),
                   std::max<uint32_t>(options.progress_every, 1)},
      .consume = consume,
      .lenient = options.lenient,
      .state = {},
  };

  if (options.parallel && selection.size() >= 2) {
    run_windowed(delivery, options.window, backend, page_options, extract_page);
  } else {
    run_sequential(delivery, delivery.selection, backend, page_options, extract_page);
  }
  // The pages this thread read are done.
  layout::RedrawnGlyphs::release_spare();

  if (!delivery.state.stopped && !delivery.state.fatal) {
    while (!delivery.buffer.empty()) {
      delivery.buffer.next = delivery.buffer.smallest();
      if (flush_ready(delivery.buffer, selection, delivery.counters, delivery.progress, consume) ==
          Flow::Stop) {
        break;
      }
    }
  }
  if (delivery.state.fatal) return std::move(*delivery.state.fatal);

  // The scan test reads the facts its pages' extraction counted; only a page whose content no
  // extraction counted (text left out, an error, a stop before it) is read for the test itself.
  const bool is_scan_pdf =
      detect_scan_pdf(page_map, selection, kScanTestPages, [&](uint32_t number, ObjectId page) {
        if (const auto counted = delivery.scan_facts.find(number);
            counted != delivery.scan_facts.end()) {
          return std::optional<ScanFacts>(counted->second);
        }
        return read_scan_facts(backend, page, limits::kContentPieceOps);
      });
  const backend::IntegrityReport report = backend.integrity();
  model::ExtractionQuality quality = quality_of(delivery.counters, encrypted, is_scan_pdf, report);
  consume(StreamEvent{StreamEvent::Summary{quality}});
  return quality;
}

}  // namespace tavlo::parser::stream
