// AI enrichment of an extracted document: pictures without alternative text are described or
// replaced by the document content they show, and scanned pages are transcribed. Nothing here
// fails a parse: each failed image understanding is counted and leaves the document as it was.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "morvel_shared/ai/config.h"
#include "morvel_shared/ai/error.h"
#include "morvel_shared/ai/image.h"
#include "morvel_shared/expected.h"
#include "tavlo/model/page.h"

namespace tavlo::ai_wiring {

using morvel_shared::ai::image::ContentBlock;
using morvel_shared::ai::image::ImageUnderstanding;

// Enriches the pages through the configured endpoint; the pages belong to this call until it
// returns. Runs its requests on 4 threads of its own, so blocking network calls never hold the
// shared page workers. Returns the number of image understandings that failed.
size_t apply(std::vector<model::Page>& pages, const morvel_shared::ai::config::AiConfig& config);

// --- The steps of a run, for its tests ---

// The bytes of an image resource and their media type.
struct ImageEntry {
  std::string mime_type;
  std::vector<uint8_t> data;
};
// Every page's images by identifier, in page order; an identifier met again replaces the entry.
using ImageTable = std::unordered_map<std::string, ImageEntry>;
ImageTable build_image_table(const std::vector<model::Page>& pages);

// Exactly one image resource and no paragraph or table block.
bool is_scanned_page(const model::Page& page);

// Reads one image: bytes, media type, the text before and the text after it.
using Understand =
    std::function<morvel_shared::Expected<ImageUnderstanding, morvel_shared::ai::error::Error>(
        std::span<const uint8_t>, std::string_view, std::optional<std::string_view>,
        std::optional<std::string_view>)>;
// Runs body(i) for every i below count, in parallel, and returns when all have ended. The first
// fault a body throws is thrown again to the caller once every body has ended.
using ParallelFor = std::function<void(size_t count, const std::function<void(size_t)>& body)>;

// The run's own threads. Each pass is offered to every thread and the caller waits until all of
// them have finished it, so a pass never overlaps the next one.
class AiThreads {
 public:
  // None when the threads cannot be started.
  static std::unique_ptr<AiThreads> start(size_t count);
  ~AiThreads();
  AiThreads(const AiThreads&) = delete;
  AiThreads& operator=(const AiThreads&) = delete;

  // A ParallelFor.
  void parallel_for(size_t count, const std::function<void(size_t)>& body);

  struct Pass;

 private:
  AiThreads() = default;
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Pass* pass_ = nullptr;
  uint64_t generation_ = 0;
  size_t busy_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// A ParallelFor on the shared page workers, as many at a time as that pool has workers: for a run
// whose own threads cannot be started.
void parallel_for_on_shared_pool(size_t count, const std::function<void(size_t)>& body);

// Identifier to understanding of the images that image blocks without alternative text show more
// than once outside scanned pages; no understanding records a failed request.
using RepeatedResults = std::map<std::string, std::optional<ImageUnderstanding>>;

// One request per repeated image, without context; each failure adds one to `failures`. An
// identifier missing from the table is left out.
RepeatedResults caption_repeated_images(const std::vector<model::Page>& pages,
                                        const ImageTable& images, const Understand& understand,
                                        std::atomic<uint64_t>& failures,
                                        const ParallelFor& parallel_for);

// A description becomes the alternative text of the image block at the index (a block of another
// kind keeps as it is); a structured reading replaces the block by its blocks, in order.
void apply_at(std::vector<model::Block>& blocks, size_t index, ImageUnderstanding understanding);

// Paragraphs and tables of the model, one per content block, in order.
std::vector<model::Block> map_content_blocks(std::vector<ContentBlock> blocks);

// The whole run with its image reader and its parallel passes given: the image table, the
// repeated images unless only scanned pages are sent, then every page. Returns the failures.
uint64_t enrich(std::vector<model::Page>& pages, bool low_confidence_pages_only,
                const Understand& understand, const ParallelFor& parallel_for);

}  // namespace tavlo::ai_wiring
