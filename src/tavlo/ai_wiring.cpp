/*
 * Sends the images of a document to an image reader and writes the answers into the page blocks.
 * The entry point sets up the reader and the threads, then two passes run in order: images used
 * repeatedly are read once, and after that every page is handled on its own, looking up those
 * results. During the page pass each body changes one page only, while the image table and the
 * repeated results are read-only and the failure count is atomic.
 */
#include "tavlo/ai_wiring.h"

#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "morvel_shared/ai/http.h"
#include "morvel_shared/log.h"
#include "tavlo/limits.h"
#include "tavlo/parser/pipeline/worker_pool.h"

namespace tavlo::ai_wiring {
namespace {

using morvel_shared::ai::image::TableCell;

// At most this many requests of one run are open against the endpoint at a time.
constexpr size_t kAiWorkers = 4;
constexpr std::string_view kLogTarget = "tavlo::ai_wiring";

// Keeps the first fault of a parallel pass, to be thrown again on the waiting thread.
class FaultSlot {
 public:
  // Runs on any thread of the pass. A fault that arrives when one is already held is dropped.
  void keep(std::exception_ptr fault) {
    std::lock_guard lock(mutex_);
    if (!fault_) fault_ = std::move(fault);
  }
  // The exchange empties the slot, so a kept fault is thrown once. Call it after the pass has
  // ended, or a later fault goes unseen.
  void rethrow() {
    std::lock_guard lock(mutex_);
    if (fault_) std::rethrow_exception(std::exchange(fault_, nullptr));
  }

 private:
  std::mutex mutex_;
  std::exception_ptr fault_;
};

}  // namespace

// Hands out the indices of one pass; every taker runs bodies until none is left.
struct AiThreads::Pass {
  const std::function<void(size_t)>* body = nullptr;
  size_t count = 0;
  // The next index to hand out. With a count of 3 and four takers, fetch_add gives 0, 1, 2 and 3:
  // three bodies run, and the taker that got 3 stops at once.
  std::atomic<size_t> next{0};
  FaultSlot fault;

  void drain() {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        (*body)(i);
      } catch (...) {
        // A fault ends only its own index; the loop goes on, so the remaining bodies still run.
        fault.keep(std::current_exception());
      }
    }
  }
};

// All or nothing: either every requested thread is running or the caller gets null.
std::unique_ptr<AiThreads> AiThreads::start(size_t count) {
  auto threads = std::unique_ptr<AiThreads>(new AiThreads());
  // Reserved before any thread runs, so that push_back never has to allocate. A failed allocation
  // there would destroy a joinable std::thread, which terminates the process.
  threads->threads_.reserve(count);
  try {
    for (size_t i = 0; i < count; ++i) {
      // The threads hold a plain pointer to the object. It stays valid because the object cannot
      // be copied or moved and its destructor joins them before the members go.
      threads->threads_.push_back(
          parser::worker_pool::launch_thread([t = threads.get()] { t->work(); }));
    }
  } catch (const std::exception&) {
    // Refused by the system or short of memory: the destructor stops and joins the threads
    // already running.
    return nullptr;
  }
  return threads;
}

AiThreads::~AiThreads() {
  {
    // Set under the mutex, so a thread that has just found nothing to do cannot miss the change
    // between its check and its sleep.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

// One caller at a time, and never from inside a body: there is a single pass slot, and a nested
// call would wait for the thread it runs on.
void AiThreads::parallel_for(size_t count, const std::function<void(size_t)>& body) {
  if (count == 0) return;
  // Lives on this stack frame, and the threads reach it by pointer. That is why the wait below
  // must see every thread finished before this function returns or throws.
  Pass pass;
  pass.body = &body;
  pass.count = count;
  {
    std::unique_lock lock(mutex_);
    pass_ = &pass;
    // Counts threads, not indices: each one has to report back, even if it wakes too late to get
    // an index.
    busy_ = threads_.size();
    ++generation_;
    wake_.notify_all();
    // Waiting releases the mutex, which lets the threads take up the pass. A fault is thrown only
    // after this, when no thread uses the pass any more.
    done_.wait(lock, [&] { return busy_ == 0; });
    pass_ = nullptr;
  }
  pass.fault.rethrow();
}

void AiThreads::work() {
  // The last pass this thread took part in. The first pass is generation 1, so a thread that
  // reaches its wait late still joins it.
  uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  while (true) {
    // Comparing generations keeps a fast thread from taking the same pass twice and lowering busy_
    // twice: after pass 1 it sleeps until the number becomes 2.
    wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    seen = generation_;
    Pass* pass = pass_;
    // Bodies run without the mutex; holding it would make the threads work one after another.
    lock.unlock();
    pass->drain();
    lock.lock();
    if (--busy_ == 0) done_.notify_all();
  }
}

void parallel_for_on_shared_pool(size_t count, const std::function<void(size_t)>& body) {
  if (count == 0) return;
  // Held by every queued taker, so a taker that ends after this function has returned still finds
  // its counters. The body is read only while a taker drains, and this function returns only
  // once every taker queued has ended.
  struct Takers {
    AiThreads::Pass pass;
    std::mutex mutex;
    std::condition_variable done;
    size_t running = 0;
  };
  auto takers = std::make_shared<Takers>();
  takers->pass.body = &body;
  takers->pass.count = count;
  const size_t wanted = std::min(count, parser::worker_pool::worker_count());
  // Set in full before the first submit, since a taker may end while others are still being
  // queued. Counting up in the loop could reach zero too early.
  takers->running = wanted;
  for (size_t i = 0; i < wanted; ++i) {
    try {
      parser::worker_pool::submit([takers] {
        takers->pass.drain();
        std::lock_guard lock(takers->mutex);
        if (--takers->running == 0) takers->done.notify_all();
      });
    } catch (...) {
      // Not queued (no worker could be started, or no memory to queue it): the takers not queued
      // leave their share to this thread.
      {
        std::lock_guard lock(takers->mutex);
        // Takes off the takers that will never run. With 4 wanted and a failure at i = 2, two are
        // queued and the count drops by 2.
        takers->running -= wanted - i;
      }
      // Works through the same index counter as the queued takers, so no index runs twice. If
      // nothing was queued, this thread runs the whole pass and the wait below ends at once.
      takers->pass.drain();
      break;
    }
  }
  {
    std::unique_lock lock(takers->mutex);
    takers->done.wait(lock, [&] { return takers->running == 0; });
  }
  takers->pass.fault.rethrow();
}

namespace {

bool is_image_without_alt(const model::Block& block) {
  const auto* image = std::get_if<model::ImageBlock>(&block.value);
  return image != nullptr && !image->alt_text;
}

// The plain text of the nearest paragraph block in the direction, or none when there is none.
std::optional<std::string> nearest_paragraph_text(const std::vector<model::Block>& blocks,
                                                  size_t index, bool forwards) {
  if (forwards) {
    for (size_t j = index + 1; j < blocks.size(); ++j) {
      if (const auto* p = std::get_if<model::Paragraph>(&blocks[j].value)) return p->plain_text();
    }
  } else {
    // Tests before decrementing, so the unsigned index never wraps: from 2 it visits 1 and 0, from
    // 0 nothing.
    for (size_t j = index; j-- > 0;) {
      if (const auto* p = std::get_if<model::Paragraph>(&blocks[j].value)) return p->plain_text();
    }
  }
  return std::nullopt;
}

// A reading that failed leaves its image as it was: counted for the quality report, and said once
// in the log with the reason, so that a missing description is never without a word.
void count_failure(std::atomic<uint64_t>& failures, const morvel_shared::ai::error::Error& error) {
  // Relaxed is enough because the count guards no other data and is read only after the passes
  // have ended.
  failures.fetch_add(1, std::memory_order_relaxed);
  TAVLO_LOG_WARN(kLogTarget, "AI image understanding failed, keeping the image as it is: {}",
                 error.message());
}

// The page's one image read as a whole: the description goes to the first block that shows it,
// a structured reading replaces every block.
void transcribe_scanned_page(model::Page& page, const Understand& understand,
                             std::atomic<uint64_t>& failures) {
  // Needs a page that passed is_scanned_page, which guarantees the one image. No context is sent,
  // as such a page has no paragraph to take it from.
  const auto& [id, resource] = page.images.front();
  auto understanding = understand(resource.data, resource.mime_type, std::nullopt, std::nullopt);
  if (!understanding) {
    count_failure(failures, understanding.error());
    return;
  }
  if (auto* description = std::get_if<ImageUnderstanding::Description>(&understanding->value)) {
    for (model::Block& block : page.elements) {
      auto* image = std::get_if<model::ImageBlock>(&block.value);
      if (image != nullptr && image->resource_id == id) {
        image->alt_text = std::move(description->text);
        return;
      }
    }
    // No block shows the image, so the description has nowhere to go and is dropped.
    return;
  }
  page.elements = map_content_blocks(
      std::move(std::get<ImageUnderstanding::Structured>(understanding->value).blocks));
}

// Every image block without alternative text, last to first, so that a block replaced by several
// never moves one still waiting.
void enrich_other_page(model::Page& page, const ImageTable& images, const RepeatedResults& repeated,
                       const Understand& understand, std::atomic<uint64_t>& failures) {
  std::vector<size_t> waiting;
  for (size_t i = 0; i < page.elements.size(); ++i) {
    if (is_image_without_alt(page.elements[i])) waiting.push_back(i);
  }
  for (auto k = waiting.rbegin(); k != waiting.rend(); ++k) {
    const size_t index = *k;
    const auto* block = std::get_if<model::ImageBlock>(&page.elements.at(index).value);
    if (block == nullptr) continue;
    const std::string id = block->resource_id;

    // An entry without an understanding also ends here: the image stays as it is and the failed
    // request is not repeated.
    if (const auto found = repeated.find(id); found != repeated.end()) {
      // Asked once for the whole document; a failure there was counted there.
      if (found->second) apply_at(page.elements, index, *found->second);
      continue;
    }

    std::span<const uint8_t> data;
    std::string_view mime_type;
    bool located = false;
    // The page's own images come first, because the table keeps just one entry per identifier, the
    // one from the last page that has it.
    for (const auto& [image_id, resource] : page.images) {
      if (image_id == id) {
        data = resource.data;
        mime_type = resource.mime_type;
        located = true;
        break;
      }
    }
    if (!located) {
      const auto entry = images.find(id);
      // Known neither to the page nor to the table: skipped without a request and without counting
      // a failure.
      if (entry == images.end()) continue;
      data = entry->second.data;
      mime_type = entry->second.mime_type;
    }

    const std::optional<std::string> before = nearest_paragraph_text(page.elements, index, false);
    // Later images are already done, so this text may be a paragraph that came from reading one of
    // them.
    const std::optional<std::string> after = nearest_paragraph_text(page.elements, index, true);
    auto understanding = understand(data, mime_type, before, after);
    if (!understanding) {
      count_failure(failures, understanding.error());
      continue;
    }
    apply_at(page.elements, index, std::move(*understanding));
  }
}

}  // namespace

// Copies the bytes, so threads that look up an image here never touch a page another thread is
// changing.
ImageTable build_image_table(const std::vector<model::Page>& pages) {
  ImageTable table;
  for (const model::Page& page : pages) {
    for (const auto& [id, resource] : page.images) {
      table.insert_or_assign(id, ImageEntry{resource.mime_type, resource.data});
    }
  }
  return table;
}

bool is_scanned_page(const model::Page& page) {
  if (page.images.size() != 1) return false;
  for (const model::Block& block : page.elements) {
    if (std::holds_alternative<model::Paragraph>(block.value) ||
        std::holds_alternative<model::Table>(block.value)) {
      return false;
    }
  }
  return true;
}

RepeatedResults caption_repeated_images(const std::vector<model::Page>& pages,
                                        const ImageTable& images, const Understand& understand,
                                        std::atomic<uint64_t>& failures,
                                        const ParallelFor& parallel_for) {
  // Uses add up over all pages that are not scanned, so twice on one page counts like once on two.
  // The map's nodes stay put, which keeps the key pointers in ids valid.
  std::map<std::string, size_t> uses;
  for (const model::Page& page : pages) {
    if (is_scanned_page(page)) continue;
    for (const model::Block& block : page.elements) {
      if (is_image_without_alt(block)) ++uses[std::get<model::ImageBlock>(block.value).resource_id];
    }
  }
  std::vector<const std::string*> ids;
  for (const auto& [id, count] : uses) {
    if (count > 1) ids.push_back(&id);
  }

  using Outcome = std::optional<std::optional<ImageUnderstanding>>;
  // One slot per identifier, and body i writes slot i alone, so no lock is needed. An empty slot
  // means never asked; a slot holding an empty value means asked and failed.
  std::vector<Outcome> outcomes(ids.size());
  parallel_for(ids.size(), [&](size_t i) {
    const auto entry = images.find(*ids[i]);
    if (entry == images.end()) return;
    auto understanding =
        understand(entry->second.data, entry->second.mime_type, std::nullopt, std::nullopt);
    if (!understanding) {
      count_failure(failures, understanding.error());
      // Fills the slot with an empty value. Assigning nullopt to the slot would clear it, and the
      // page pass would then ask again.
      outcomes[i].emplace(std::nullopt);
      return;
    }
    outcomes[i].emplace(std::move(*understanding));
  });

  RepeatedResults results;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (outcomes[i]) results.emplace(*ids[i], std::move(*outcomes[i]));
  }
  return results;
}

void apply_at(std::vector<model::Block>& blocks, size_t index, ImageUnderstanding understanding) {
  if (auto* description = std::get_if<ImageUnderstanding::Description>(&understanding.value)) {
    if (auto* image = std::get_if<model::ImageBlock>(&blocks.at(index).value)) {
      image->alt_text = std::move(description->text);
    }
    return;
  }
  std::vector<model::Block> mapped = map_content_blocks(
      std::move(std::get<ImageUnderstanding::Structured>(understanding.value).blocks));
  // erase returns the position after the removed block, and inserting there keeps the order: A,
  // image, B with a reading of P, T becomes A, P, T, B. An empty reading just removes the image.
  const auto at = blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(index));
  blocks.insert(at, std::make_move_iterator(mapped.begin()), std::make_move_iterator(mapped.end()));
}

std::vector<model::Block> map_content_blocks(std::vector<ContentBlock> blocks) {
  std::vector<model::Block> out;
  out.reserve(blocks.size());
  for (ContentBlock& block : blocks) {
    if (auto* paragraph = std::get_if<ContentBlock::Paragraph>(&block.value)) {
      out.emplace_back(model::Paragraph::with_text(std::move(paragraph->text)));
      continue;
    }
    // A block that is not a paragraph has to be a table; std::get throws on anything else.
    auto& read = std::get<ContentBlock::Table>(block.value);
    model::Table table;
    table.header_rows = read.header_rows;
    table.rows.reserve(read.rows.size());
    for (std::vector<TableCell>& cells : read.rows) {
      model::TableRow& row = table.rows.emplace_back();
      row.cells.reserve(cells.size());
      for (TableCell& cell : cells) {
        model::TableCell out_cell;
        out_cell.content.push_back(model::Paragraph::with_text(std::move(cell.text)));
        out_cell.rowspan = cell.rowspan;
        out_cell.colspan = cell.colspan;
        out_cell.alignment = model::Alignment::Left;
        out_cell.vertical_alignment = model::VerticalAlignment::Top;
        row.cells.push_back(std::move(out_cell));
      }
    }
    out.emplace_back(std::move(table));
  }
  return out;
}

uint64_t enrich(std::vector<model::Page>& pages, bool low_confidence_pages_only,
                const Understand& understand, const ParallelFor& parallel_for) {
  std::atomic<uint64_t> failures{0};
  const ImageTable images = build_image_table(pages);
  RepeatedResults repeated;
  // This pass must end before the next starts: it reads all pages, which the next one changes.
  if (!low_confidence_pages_only) {
    repeated = caption_repeated_images(pages, images, understand, failures, parallel_for);
  }
  parallel_for(pages.size(), [&](size_t i) {
    model::Page& page = pages[i];
    if (is_scanned_page(page)) {
      transcribe_scanned_page(page, understand, failures);
    } else if (!low_confidence_pages_only && !page.elements.empty()) {
      enrich_other_page(page, images, repeated, understand, failures);
    }
  });
  return failures.load();
}

size_t apply(std::vector<model::Page>& pages, const morvel_shared::ai::config::AiConfig& config) {
  const morvel_shared::ai::http::Client client(
      {limits::kMaxAiReplyBytes, limits::kMaxAiReplyJsonDepth});
  // Captures by reference, which holds because enrich returns only after every body has ended.
  const Understand understand = [&](std::span<const uint8_t> image, std::string_view mime_type,
                                    std::optional<std::string_view> before,
                                    std::optional<std::string_view> after) {
    return morvel_shared::ai::image::understand_image(client, config, image, mime_type, before,
                                                      after);
  };

  uint64_t failures = 0;
  if (auto threads = AiThreads::start(kAiWorkers)) {
    failures = enrich(pages, config.low_confidence_pages_only, understand,
                      [&](size_t count, const std::function<void(size_t)>& body) {
                        threads->parallel_for(count, body);
                      });
  } else {
    failures =
        enrich(pages, config.low_confidence_pages_only, understand, &parallel_for_on_shared_pool);
  }
  // Matters only where size_t is narrower than 64 bits; there a larger count is capped instead of
  // wrapping.
  return static_cast<size_t>(std::min<uint64_t>(failures, std::numeric_limits<size_t>::max()));
}

}  // namespace tavlo::ai_wiring
