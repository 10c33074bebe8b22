/*
 * Exercises how readings of images become page content, from single mapping steps up to whole runs
 * over HTTP. The first tests map content blocks, place them at an index and decide whether a page
 * is a scan. The `enrich` tests then use `FakeReader` instead of an endpoint; it answers by image
 * bytes and records its calls. The parallel tests cover a run's own threads and the shared worker
 * pool, including a submit that fails part-way. The last group runs `apply` against a mock server,
 * where an identifier's text again serves as the image's bytes and so selects the scripted reply.
 */
#include "tavlo/ai_wiring.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/mock_ai_server.h"
#include "tavlo/parser/pipeline/worker_pool.h"

namespace tavlo::ai_wiring {
namespace {

using namespace std::chrono_literals;
using morvel_shared::ai::config::AiConfig;
using morvel_shared::ai::error::Error;
using morvel_shared::ai::image::TableCell;
using tavlo_test::completion;
using tavlo_test::ImageReplies;
using tavlo_test::MockAiServer;
using tavlo_test::MockReply;

// ---- Pages built in code ----

std::vector<uint8_t> bytes(std::string_view name) { return {name.begin(), name.end()}; }

model::Block text(std::string t) { return model::Paragraph::with_text(std::move(t)); }

model::Block image(std::string id, std::optional<std::string> alt = std::nullopt) {
  model::ImageBlock block;
  block.resource_id = std::move(id);
  block.alt_text = std::move(alt);
  return block;
}

// Serves as content that is no paragraph: it keeps a page from counting as a scan, yet gives an
// image beside it no context.
model::Block small_table() {
  model::Table t;
  t.rows.push_back(model::TableRow{{model::TableCell::text("cell")}, false});
  return t;
}

// A page showing the blocks, holding an image resource for each identifier in `images` (the
// identifier's own text is the image's bytes).
model::Page page(uint32_t number, std::vector<model::Block> blocks,
                 std::vector<std::string> images = {}) {
  model::Page p;
  p.number = number;
  p.elements = std::move(blocks);
  for (std::string& id : images) {
    model::Resource r;
    r.data = bytes(id);
    r.mime_type = "image/png";
    r.page = number;
    // `id` is moved from only here, after its text has been copied into the resource's bytes.
    p.images.emplace_back(std::move(id), std::move(r));
  }
  return p;
}

std::string text_of(const model::Block& block) {
  std::string out;
  block.append_plain_text(out);
  return out;
}

// Throws if the index is past the end or the block there is no image, so a wrong layout ends the
// test instead of reading something else.
const model::ImageBlock& image_at(const model::Page& p, size_t index) {
  return std::get<model::ImageBlock>(p.elements.at(index).value);
}

ImageUnderstanding description(std::string t) {
  return {ImageUnderstanding::Description{std::move(t)}};
}
ImageUnderstanding structured(std::vector<ContentBlock> blocks) {
  return {ImageUnderstanding::Structured{std::move(blocks)}};
}
ContentBlock paragraph(std::string t) { return {ContentBlock::Paragraph{std::move(t)}}; }

// ---- A scripted reader of images in place of the endpoint ----

class FakeReader {
 public:
  struct Call {
    std::string image;
    std::optional<std::string> before;
    std::optional<std::string> after;
  };

  // An image without an answer fails.
  void answer(std::string image, ImageUnderstanding understanding) {
    // A second answer for the same image replaces the first, which lets one reader serve two runs.
    // The map is changed without the lock, so answers are set while no run is going on.
    answers_.insert_or_assign(std::move(image), std::move(understanding));
  }

  // The returned function keeps a pointer to this reader, which must therefore outlive the run. It
  // may be called from several threads at once, so the lookup and the recording share one lock.
  Understand understand() {
    return [this](std::span<const uint8_t> data, std::string_view,
                  std::optional<std::string_view> before, std::optional<std::string_view> after)
               -> morvel_shared::Expected<ImageUnderstanding, Error> {
      // `page` stores the identifier's text as the image's bytes, so the bytes turn straight back
      // into the key of the answer.
      const std::string image(data.begin(), data.end());
      std::lock_guard lock(mutex_);
      // Recorded before the lookup, so an image that fails still counts as sent. The context
      // arrives as views and is copied into strings, because the records are read after the run.
      // No context stays distinct from an empty one.
      calls_.push_back({image, before ? std::optional<std::string>(*before) : std::nullopt,
                        after ? std::optional<std::string>(*after) : std::nullopt});
      const auto found = answers_.find(image);
      if (found == answers_.end()) return Error::status(500, "no answer");
      return found->second;
    };
  }

  std::vector<Call> calls() const {
    // The copy is made under the lock, so the caller can go through it without holding anything.
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::map<std::string, ImageUnderstanding> answers_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Runs the bodies in ascending order on the calling thread, which makes the order of the reader's
// calls fixed and lets tests compare it.
void one_by_one(size_t count, const std::function<void(size_t)>& body) {
  for (size_t i = 0; i < count; ++i) body(i);
}

// ---- Mapping and applying one understanding ----

TEST(AiMapContentBlocks, ParagraphsAndTablesKeepTheirOrderAndSpans) {
  // A cell is written as text, rowspan, colspan: "a" spans two rows and one column, "b" has
  // rowspan 0 and spans three columns. The 2 before the rows is the number of header rows.
  const auto blocks =
      map_content_blocks({paragraph("Heading"),
                          {ContentBlock::Table{2, {{{"a", 2, 1}, {"b", 0, 3}}, {}, {{"c", 1, 1}}}}},
                          paragraph("")});
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], model::Block(model::Paragraph::with_text("Heading")));
  // An empty paragraph is kept as a block of its own and not dropped.
  EXPECT_EQ(blocks[2], model::Block(model::Paragraph::with_text("")));

  const auto& table = std::get<model::Table>(blocks[1].value);
  EXPECT_EQ(table.header_rows, 2);
  EXPECT_FALSE(table.column_widths);
  EXPECT_FALSE(table.caption);
  ASSERT_EQ(table.rows.size(), 3u);
  // The empty middle row stays, so "c" remains in the third row and the rowspan of "a" still
  // counts the same rows.
  EXPECT_TRUE(table.rows[1].cells.empty());
  // The head is told by `header_rows` alone; even the first two rows carry no flag of their own.
  for (const model::TableRow& row : table.rows) EXPECT_FALSE(row.is_header);
  ASSERT_EQ(table.rows[0].cells.size(), 2u);
  const model::TableCell& a = table.rows[0].cells[0];
  EXPECT_EQ(a.content, std::vector<model::Paragraph>{model::Paragraph::with_text("a")});
  EXPECT_EQ(a.rowspan, 2);
  EXPECT_EQ(a.colspan, 1);
  EXPECT_EQ(a.alignment, model::Alignment::Left);
  EXPECT_EQ(a.vertical_alignment, model::VerticalAlignment::Top);
  EXPECT_EQ(table.rows[0].cells[1].rowspan, 0);  // an explicit 0 stays
  EXPECT_EQ(table.rows[0].cells[1].colspan, 3);
}

// Each case applies one understanding at one index. A description changes only an image block's
// alternative text, while a structured reading swaps the block for its own blocks, be they none or
// several, and leaves the neighbours in order.
TEST(AiApplyAt, DescriptionsAndReadings) {
  struct Case {
    const char* what;
    std::vector<model::Block> blocks;
    size_t index;
    ImageUnderstanding understanding;
    std::vector<model::Block> expected;
  };
  const Case cases[] = {
      {"a description becomes the alternative text",
       {text("x"), image("a")},
       1,
       description("A logo"),
       {text("x"), image("a", "A logo")}},
      {"a description replaces an earlier alternative text",
       {image("a", "old")},
       0,
       description("new"),
       {image("a", "new")}},
      {"a description for a block of another kind is dropped",
       {text("x"), image("a")},
       0,
       description("A logo"),
       {text("x"), image("a")}},
      {"an empty reading removes the block",
       {text("x"), image("a"), text("y")},
       1,
       structured({}),
       {text("x"), text("y")}},
      {"a reading of two blocks takes the block's place",
       {text("x"), image("a"), text("y")},
       1,
       structured({paragraph("p1"), paragraph("p2")}),
       {text("x"), text("p1"), text("p2"), text("y")}},
  };
  for (const Case& c : cases) {
    // `apply_at` edits the list in place, so it works on a copy of the constant case.
    std::vector<model::Block> blocks = c.blocks;
    apply_at(blocks, c.index, c.understanding);
    EXPECT_EQ(blocks, c.expected) << c.what;
  }
}

// The image count is taken from the page's resources, not from its image blocks: a page with a
// resource and no blocks is a scan, one with an image block but no resource is not. Rules and page
// breaks do not count as content, whereas even a two-character paragraph does.
TEST(AiScannedPage, OneImageAndNoTextOrTable) {
  struct Case {
    const char* what;
    model::Page page;
    bool scanned;
  };
  const Case cases[] = {
      {"one image, no blocks", page(1, {}, {"scan"}), true},
      {"one image, a rule and a page break",
       page(1, {model::HorizontalRule{}, model::PageBreak{}, image("scan")}, {"scan"}), true},
      {"one image and a short paragraph", page(1, {text("p."), image("scan")}, {"scan"}), false},
      {"one image and a table", page(1, {small_table(), image("scan")}, {"scan"}), false},
      {"two images", page(1, {image("a"), image("b")}, {"a", "b"}), false},
      {"no image resource", page(1, {image("a")}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_scanned_page(c.page), c.scanned) << c.what;
}

// ---- A whole run with a scripted reader ----

TEST(AiEnrich, ReplacingBlocksNeverMovesOnesStillWaiting) {
  // "a" stands at index 2 and "b" at 5, and each grows into three blocks. Were "a" replaced first,
  // "b" would move to 7 and index 5 would hold "t3", so the reading of "b" would overwrite a
  // paragraph. Going from last to first leaves the indices still waiting unchanged.
  std::vector<model::Page> pages = {
      page(1, {text("t0"), text("t1"), image("a"), text("t3"), text("t4"), image("b"), text("t6")},
           {"a", "b"})};
  FakeReader reader;
  reader.answer("a", structured({paragraph("a1"), paragraph("a2"), paragraph("a3")}));
  reader.answer("b", structured({paragraph("b1"), paragraph("b2"), paragraph("b3")}));
  EXPECT_EQ(enrich(pages, false, reader.understand(), one_by_one), 0u);

  std::vector<std::string> texts;
  for (const model::Block& block : pages[0].elements) texts.push_back(text_of(block));
  EXPECT_EQ(texts, (std::vector<std::string>{"t0", "t1", "a1", "a2", "a3", "t3", "t4", "b1", "b2",
                                             "b3", "t6"}));
  // Last to first.
  const auto calls = reader.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].image, "b");
  EXPECT_EQ(calls[1].image, "a");
  EXPECT_EQ(calls[1].after, "t3");
}

TEST(AiEnrich, ContextIsTheNearestParagraphOnEachSide) {
  // A heading is a paragraph with a heading level, so it can serve as context like any other
  // paragraph.
  model::Paragraph heading = model::Paragraph::with_text("Results");
  heading.style.heading_level = 2;
  std::vector<model::Page> pages = {
      // Before "a": a table is passed over for the heading; after it: an empty paragraph.
      page(1, {heading, small_table(), image("a"), model::HorizontalRule{}, text("")}, {"a"}),
      // No paragraph on either side of "b"; the table keeps the page from being a scan.
      page(2, {small_table(), image("b")}, {"b"}),
  };
  FakeReader reader;
  reader.answer("a", description("chart"));
  reader.answer("b", description("photo"));
  EXPECT_EQ(enrich(pages, false, reader.understand(), one_by_one), 0u);

  std::map<std::string, FakeReader::Call> by_image;
  // Keyed by image so that the checks do not depend on the order in which the two pages are read.
  for (const auto& call : reader.calls()) by_image[call.image] = call;
  EXPECT_EQ(by_image.at("a").before, "Results");
  // The empty paragraph is still the nearest one and yields an empty string. Page 2 has no
  // paragraph at all and yields no value, which is a different result.
  EXPECT_EQ(by_image.at("a").after, "");
  EXPECT_FALSE(by_image.at("b").before);
  EXPECT_FALSE(by_image.at("b").after);
  EXPECT_EQ(image_at(pages[0], 2).alt_text, "chart");
  EXPECT_EQ(image_at(pages[1], 1).alt_text, "photo");
}

// Each case fixes which images reach the reader and how many failures are returned. The text "t"
// on many of the pages keeps them from being scans: an image block on an ordinary page is skipped
// when it already has alternative text, while a scanned page is sent regardless.
TEST(AiEnrich, WhichImagesAreSentAndWhatIsCounted) {
  struct Case {
    const char* what;
    std::vector<model::Page> pages;
    bool low_confidence_pages_only;
    std::vector<std::string> sent;  // images asked for, in order of asking (one page at most)
    uint64_t failures;
  };
  const Case cases[] = {
      {"an image block with alternative text is not sent",
       {page(1, {text("t"), image("a", "given")}, {"a"})},
       false,
       {},
       0},
      {"an image found neither on its page nor in any other is skipped uncounted",
       {page(1, {text("t"), image("lost")}, {"other"})},
       false,
       {},
       0},
      {"a block finds the bytes of an image kept on another page",
       {page(1, {text("t")}, {"kept", "x"}), page(2, {text("t"), image("kept")})},
       false,
       {"kept"},
       0},
      {"only scanned pages are sent when the scope says so",
       {page(1, {text("t"), image("a")}, {"a"}), page(2, {image("scan")}, {"scan"})},
       true,
       {"scan"},
       0},
      {"a scanned page is sent even when its block has alternative text",
       {page(1, {image("scan", "given")}, {"scan"})},
       false,
       {"scan"},
       0},
      {"a failed scanned page counts once", {page(1, {}, {"broken"})}, false, {"broken"}, 1},
      {"a page without blocks sends nothing", {page(1, {}, {"a", "b"})}, false, {}, 0},
  };
  for (const Case& c : cases) {
    std::vector<model::Page> pages = c.pages;
    FakeReader reader;
    // "broken" gets no answer on purpose, so the reader returns a status 500 error for it. The
    // skipped images have none either; were one sent, both the list of calls and the failure count
    // would show it.
    for (const char* id : {"a", "kept", "scan"}) reader.answer(id, description("seen"));
    // Starts before the run, since it has to see the warnings logged during it.
    tavlo_test::LogCapture capture(morvel_shared::log::Level::Warn);
    const uint64_t failures =
        enrich(pages, c.low_confidence_pages_only, reader.understand(), one_by_one);
    std::vector<std::string> sent;
    for (const auto& call : reader.calls()) sent.push_back(call.image);
    EXPECT_EQ(sent, c.sent) << c.what;
    EXPECT_EQ(failures, c.failures) << c.what;
    // Every failure counted is also said, with its reason.
    const auto records = capture.records();
    // The sizes are compared even where no failure is expected, so a skipped image that logged a
    // warning would fail its case. The assertion is fatal because the loop below relies on the
    // right number of records.
    ASSERT_EQ(records.size(), c.failures) << c.what;
    for (const auto& record : records) {
      EXPECT_EQ(record.target, "tavlo::ai_wiring") << c.what;
      EXPECT_TRUE(
          record.message.starts_with("AI image understanding failed, keeping the image as it is: "))
          << record.message;
    }
  }
}

TEST(AiEnrich, ScannedPageReadings) {
  // A structured reading replaces every block; the page keeps its image resource.
  std::vector<model::Page> pages = {page(1, {model::HorizontalRule{}, image("scan")}, {"scan"})};
  FakeReader reader;
  reader.answer("scan", structured({paragraph("one"),
                                    paragraph("two"),
                                    {ContentBlock::Table{1, {{{"h", 1, 1}}, {{"v", 1, 1}}}}}}));
  EXPECT_EQ(enrich(pages, false, reader.understand(), one_by_one), 0u);
  // The rule and the image block are both gone: on a scanned page the reading stands for the whole
  // page, unlike on an ordinary page, where it takes the place of one block.
  ASSERT_EQ(pages[0].elements.size(), 3u);
  EXPECT_EQ(text_of(pages[0].elements[0]), "one");
  EXPECT_EQ(text_of(pages[0].elements[1]), "two");
  EXPECT_TRUE(std::holds_alternative<model::Table>(pages[0].elements[2].value));
  ASSERT_EQ(pages[0].images.size(), 1u);
  EXPECT_EQ(pages[0].images[0].first, "scan");

  // A description goes to the first block showing the image, or nowhere.
  std::vector<model::Page> described = {
      page(1, {image("scan", "old"), image("scan")}, {"scan"}),
      page(2, {model::PageBreak{}}, {"scan2"}),
  };
  // Replaces the structured answer used above; the same reader carries on with the second set of
  // pages.
  reader.answer("scan", description("a letter"));
  reader.answer("scan2", description("unused"));
  const std::vector<model::Page> before = described;
  EXPECT_EQ(enrich(described, false, reader.understand(), one_by_one), 0u);
  EXPECT_EQ(image_at(described[0], 0).alt_text, "a letter");
  // Both blocks show the one resource, but only the first gets the description, even though it had
  // an alternative text and this one had none.
  EXPECT_FALSE(image_at(described[0], 1).alt_text);
  // The page holds one image resource and only a page break, so it is a scan and is read, but no
  // block can take the description. The page has to come out equal to its earlier copy.
  EXPECT_EQ(described[1], before[1]);
}

// ---- The parallel passes ----

TEST(AiParallelPasses, EveryIndexOnceAndTheFirstFaultReachesTheCaller) {
  const auto threads = AiThreads::start(4);
  // Starting the threads can yield null, and the runner below uses the pointer without a check, so
  // the test stops here in that case.
  ASSERT_NE(threads, nullptr);
  const std::pair<const char*, ParallelFor> runners[] = {
      {"own threads",
       [&](size_t count, const std::function<void(size_t)>& body) {
         threads->parallel_for(count, body);
       }},
      {"shared page workers", &parallel_for_on_shared_pool},
  };
  for (const auto& [what, parallel_for] : runners) {
    // Two passes one after the other on the same threads.
    for (const size_t count : {size_t{0}, size_t{1}, size_t{37}}) {
      // The counts cover an empty pass, a single body and more bodies than the four threads of the
      // first runner. The counters are atomic because bodies run on several threads, and a count
      // of 2 would show an index handed out twice.
      std::vector<std::atomic<int>> runs(count);
      parallel_for(count, [&](size_t i) { runs[i].fetch_add(1); });
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << what << " index " << i;
    }
    std::atomic<size_t> ran{0};
    EXPECT_THROW(parallel_for(20,
                              [&](size_t i) {
                                // Counted before the throw, so index 3 is included and the total
                                // is 20. The exception must neither stop the remaining bodies nor
                                // be lost on the thread where it arose.
                                ran.fetch_add(1);
                                if (i == 3) throw std::runtime_error("fault in a body");
                              }),
                 std::runtime_error)
        << what;
    EXPECT_EQ(ran.load(), 20u) << what << ": the other bodies still ran";
  }
}

// Keeps every worker of the shared pool busy until opened, so that a job queued after them runs
// only once the test lets it. Shared with the blocking jobs: they may end after the test.
struct PoolBlockers {
  // Guards `opened` and `running`; both conditions waited for below are read under it.
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
  size_t running = 0;

  static std::shared_ptr<PoolBlockers> occupy_every_worker() {
    auto blockers = std::make_shared<PoolBlockers>();
    // Set to the full number before the first submit. Counting up job by job would let `running`
    // touch zero while others were still to be queued.
    blockers->running = parser::worker_pool::worker_count();
    for (size_t i = 0; i < blockers->running; ++i) {
      // Each job holds its own shared pointer, so the mutex and the condition outlive the test's
      // pointer if a job ends late. A job occupies its worker until `open` is called, hence one
      // job per worker fills the pool.
      parser::worker_pool::submit([blockers] {
        std::unique_lock lock(blockers->mutex);
        blockers->changed.wait(lock, [&] { return blockers->opened; });
        // The last job to end wakes `wait_ended`. The count goes down under the lock that the wait
        // takes again on waking.
        if (--blockers->running == 0) blockers->changed.notify_all();
      });
    }
    return blockers;
  }
  // Can be called repeatedly: `opened` only ever goes to true. All waiters are notified because
  // every blocked worker has to go on, not just one.
  void open() {
    std::lock_guard lock(mutex);
    opened = true;
    changed.notify_all();
  }
  // Needs `open` to have been called, or to be called from another thread, since no job ends
  // before that.
  void wait_ended() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return running == 0; });
  }
};

// Ends the failing submits however the test leaves.
struct FailedSubmits {
  // Lets `allowed` submits through and then makes `failed` of them fail. With (1, 1), the first
  // taker is queued and the second submit fails.
  FailedSubmits(size_t allowed, size_t failed) {
    parser::worker_pool::testing::fail_submits(allowed, failed);
  }
  ~FailedSubmits() { parser::worker_pool::testing::fail_submits(0, 0); }
};

// A taker the pool cannot queue for want of memory, after others it did queue: the caller runs
// the bodies itself and returns only once the queued takers have ended, since they read its pass
// and its body. The queued takers run only after the call has decided, behind workers kept busy
// until a body runs.
TEST(AiParallelPasses, SharedPoolSubmitRunningOutOfMemory) {
  const size_t workers = parser::worker_pool::worker_count();
  // With one worker the pass queues no taker, so no submit could fail and there is nothing to
  // test.
  if (workers < 2) GTEST_SKIP() << "the shared pool has a single worker: no taker is queued";
  constexpr size_t kCount = 40;
  // A pass queues no more takers than it has indices or the pool has workers. With 8 workers this
  // is 8, and the cases below queue 0, 1 and 7 takers before the failure.
  const size_t takers = std::min(kCount, workers);
  struct Case {
    const char* what;
    size_t queued;  // takers queued before the failing submit
  };
  const Case cases[] = {
      {"the first taker fails", 0},
      {"the second taker fails", 1},
      {"the last taker fails", takers - 1},
  };
  for (const Case& c : cases) {
    // The blockers are queued before the failing submits are set up, so they do not use up the
    // allowed ones.
    const auto blockers = PoolBlockers::occupy_every_worker();
    std::vector<std::atomic<int>> runs(kCount);
    {
      // The scope ends the failing before the next case submits its own blockers.
      FailedSubmits failing(c.queued, 1);
      EXPECT_NO_THROW(parallel_for_on_shared_pool(kCount, [&](size_t i) {
        runs[i].fetch_add(1);
        // The workers are all blocked, so the first body to run is the caller's. It has to free
        // them: the call waits for the takers already queued, and these stand behind the blockers.
        // Without this line, the second and third cases would never return.
        blockers->open();
      })) << c.what;
    }
    // Opens again in case no body ran, for otherwise the wait below would never end. After a
    // normal call it changes nothing.
    blockers->open();
    // Lets the jobs of this case leave the workers before the next one fills the pool again.
    blockers->wait_ended();
    for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(runs[i].load(), 1) << c.what << " index " << i;
  }
}

// The takers queued before a submit that fails for want of memory may still be running bodies when
// the caller has run the rest: the call returns only once they have ended too, since the bodies
// write into the caller's state. A queued taker here always holds a body, slow to end, when the
// caller runs out of indices.
TEST(AiParallelPasses, SharedPoolSubmitFailureWaitsForTheTakersQueuedBefore) {
  const size_t workers = parser::worker_pool::worker_count();
  if (workers < 2) GTEST_SKIP() << "the shared pool has a single worker: no taker is queued";
  constexpr size_t kCount = 40;
  const size_t takers = std::min(kCount, workers);
  // Outlives the call whatever it does, so a taker that ends late still finds it.
  struct Progress {
    // Raised as the last step of a body, so it counts bodies that have ended and not those that
    // have merely begun.
    std::atomic<size_t> finished{0};
    std::atomic<bool> taker_started{false};
  };
  // The fewest and the most takers that can be queued before the one that fails. With two workers
  // both values are 1.
  const size_t queued_cases[] = {1, takers - 1};
  for (const size_t queued : queued_cases) {
    const auto progress = std::make_shared<Progress>();
    // Lets the body tell whether it runs on the calling thread or on a queued taker; the two have
    // opposite parts to play.
    const auto caller = std::this_thread::get_id();
    const std::function<void(size_t)> body = [progress, caller](size_t) {
      if (std::this_thread::get_id() == caller) {
        // Until a queued taker holds a body.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Holds the caller back until a taker is inside a body; otherwise it could run all 40
        // indices alone and the test would prove nothing. The time limit turns a taker that never
        // starts into a failed expectation below instead of an endless wait.
        while (!progress->taker_started && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(1ms);
        }
      } else {
        progress->taker_started = true;
        // Once a taker has started, the caller's bodies end at once while the taker's last 50 ms
        // each. The caller thus runs out of indices with a taker still inside its body, the moment
        // at which returning early would show.
        std::this_thread::sleep_for(50ms);
      }
      progress->finished.fetch_add(1);
    };
    {
      FailedSubmits failing(queued, 1);
      EXPECT_NO_THROW(parallel_for_on_shared_pool(kCount, body)) << queued << " queued";
    }
    EXPECT_TRUE(progress->taker_started) << queued << " queued: no queued taker ran a body";
    // Read straight after the call, before any further waiting: a total below 40 means that some
    // body was still running when the call returned.
    EXPECT_EQ(progress->finished.load(), kCount)
        << queued << " queued: the call returned before the queued takers had ended";
    // Only when the call returned too soon: the late takers end before the body goes.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (progress->finished.load() < kCount && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  }
}

TEST(AiParallelPasses, EnrichmentOnTheSharedPageWorkers) {
  std::vector<model::Page> pages;
  FakeReader reader;
  for (uint32_t n = 1; n <= 6; ++n) {
    const std::string id = fmt::format("p{}", n);
    pages.push_back(page(n, {text("t"), image(id)}, {id}));
    reader.answer(id, description(id + " seen"));
  }
  // Pages 7 and 8 both show "logo", but only page 7 holds its bytes, so page 8 depends on the
  // lookup across pages and on sharing one reading.
  pages.push_back(page(7, {text("t"), image("logo")}, {"logo"}));
  pages.push_back(page(8, {text("t"), image("logo")}));
  reader.answer("logo", description("logo seen"));
  EXPECT_EQ(enrich(pages, false, reader.understand(), &parallel_for_on_shared_pool), 0u);
  for (const model::Page& p : pages) {
    EXPECT_EQ(image_at(p, 1).alt_text, image_at(p, 1).resource_id + " seen");
  }
  // Six images of their own and one shared logo make 7 calls for 8 image blocks. Only the number
  // is checked, because the order varies with the threads.
  EXPECT_EQ(reader.calls().size(), 7u);
}

// ---- Through the endpoint: a scripted mock on 127.0.0.1 that answers by image ----

class AiApply : public testing::Test {
 protected:
  // `attempts` limits the tries for each request; a test with a dropped connection passes 1 to
  // avoid repeats.
  AiConfig config(const MockAiServer& server, uint32_t attempts = 3) const {
    AiConfig c;
    c.base_url = server.base_url();
    c.api_key = "sk-test";
    c.model = "vision";
    c.timeout = 20s;
    c.max_attempts = attempts;
    return c;
  }

  // The understanding travels as JSON text inside the completion, hence the `dump`: it is a string
  // there and not a nested object.
  static MockReply describe(const std::string& t) {
    return completion(nlohmann::json{{"kind", "description"}, {"text", t}}.dump());
  }

  static MockReply status_reply(int status, std::string body) {
    MockReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static MockReply dropped_reply() {
    MockReply r;
    r.drop = true;
    return r;
  }

  // An image's number is its position in the server's list of replies, starting at 0. An image
  // that was not requested has no entry, so comparing whole maps also shows that nothing else was
  // sent.
  static std::map<int, size_t> requests_by_image(const MockAiServer& server) {
    std::map<int, size_t> counts;
    for (const auto& r : server.requests()) ++counts[r.image];
    return counts;
  }

  // A member of the fixture, so it is in force before the test body starts and until after it
  // ends.
  tavlo_test::ScopedProxyFreeEnvironment no_proxy_;
};

TEST_F(AiApply, RepeatedLogoIsAskedForOnce) {
  std::vector<model::Page> pages;
  for (uint32_t n = 1; n <= 10; ++n) {
    // Without de-duplication every page holds its own copy under one identifier.
    pages.push_back(page(n, {text(fmt::format("page {}", n)), image("logo")}, {"logo"}));
  }
  // Index 4 is page 5. It now holds its text, the logo, the chart and a closing text; with the
  // chart read as two paragraphs, it ends up with the five blocks checked below.
  pages[4].elements.push_back(image("chart"));
  // A throwaway page is built only to take its one finished resource.
  pages[4].images.push_back(page(5, {}, {"chart"}).images.front());
  pages[4].elements.push_back(text("after the chart"));

  MockAiServer server({}, {{bytes("logo"), {describe("Company logo")}},
                           {bytes("chart"), {completion(R"({"kind":"structured","blocks":[
                                {"type":"paragraph","text":"Q1"},{"type":"paragraph","text":"Q2"}]})")}}});
  EXPECT_EQ(ai_wiring::apply(pages, config(server)), 0u);

  EXPECT_EQ(requests_by_image(server), (std::map<int, size_t>{{0, 1}, {1, 1}}));
  for (const model::Page& p : pages) EXPECT_EQ(image_at(p, 1).alt_text, "Company logo");
  ASSERT_EQ(pages[4].elements.size(), 5u);
  EXPECT_EQ(text_of(pages[4].elements[2]), "Q1");
  EXPECT_EQ(text_of(pages[4].elements[3]), "Q2");

  // The repeated image is read without context; the chart with the texts around it.
  for (const auto& r : server.requests()) {
    const auto user = nlohmann::json::parse(r.body).at("messages").at(1).at("content");
    if (r.image == 0) {
      // The single part is the image itself. One reading serves ten pages with different texts, so
      // no page's text is sent along.
      EXPECT_EQ(user.size(), 1u);
    } else {
      // The parts are the text before, the image and the text after, which is why the texts are
      // read at 0 and 2.
      ASSERT_EQ(user.size(), 3u);
      // The logo's block before the chart is an image, passed over for the page's paragraph.
      EXPECT_EQ(user[0].at("text"), "Text immediately before the image:\npage 5");
      EXPECT_EQ(user[2].at("text"), "Text immediately after the image:\nafter the chart");
    }
  }
}

TEST_F(AiApply, FailedRepeatedLogoCountsOnceAndChangesNothing) {
  std::vector<model::Page> pages;
  for (uint32_t n = 1; n <= 10; ++n) {
    // Only page 1 holds the bytes; the other nine pages refer to them by identifier.
    pages.push_back(page(n, {text("body"), image("logo")},
                         n == 1 ? std::vector<std::string>{"logo"} : std::vector<std::string>{}));
  }
  const std::vector<model::Page> before = pages;
  MockAiServer server({}, {{bytes("logo"), {status_reply(500, "down")}}});
  // Ten blocks wait for this one reading, yet its failure adds 1 and not 10.
  EXPECT_EQ(ai_wiring::apply(pages, config(server)), 1u);
  EXPECT_EQ(pages, before);
  // Three attempts are allowed here, but there is a single request: a status 500 is not tried
  // again.
  EXPECT_EQ(requests_by_image(server), (std::map<int, size_t>{{0, 1}}));
}

// Being repeated depends on how often an image is shown, not on the number of pages: two blocks on
// one page share one request, and both receive the description.
TEST_F(AiApply, ImageShownTwiceOnOnePageIsRepeated) {
  std::vector<model::Page> pages = {
      page(1, {text("a"), image("icon"), text("b"), image("icon")}, {"icon"})};
  MockAiServer server({}, {{bytes("icon"), {describe("An arrow")}}});
  EXPECT_EQ(ai_wiring::apply(pages, config(server)), 0u);
  EXPECT_EQ(requests_by_image(server), (std::map<int, size_t>{{0, 1}}));
  EXPECT_EQ(image_at(pages[0], 1).alt_text, "An arrow");
  EXPECT_EQ(image_at(pages[0], 3).alt_text, "An arrow");
}

TEST_F(AiApply, EveryFailureCountsOnceAndTheRestIsApplied) {
  // Four of the six replies fail: JSON wrapped in a code fence, a table with neither header rows
  // nor rows, a status 400 and a dropped connection. "good" and "scan" succeed, so the expected
  // count is 4, and a failure must not hold back its neighbour on the same page.
  std::vector<model::Page> pages = {
      page(1, {text("t"), image("fenced"), image("malformed"), image("refused"), image("good")},
           {"fenced", "malformed", "refused", "good"}),
      page(2, {text("t"), image("dropped")}, {"dropped"}),
      page(3, {}, {"scan"}),
  };
  MockAiServer server(
      {},
      {{bytes("fenced"), {completion("```json\n{\"kind\":\"description\",\"text\":\"x\"}\n```")}},
       {bytes("malformed"), {completion(R"({"kind":"structured","blocks":[{"type":"table"}]})")}},
       {bytes("refused"), {status_reply(400, "bad image")}},
       {bytes("good"), {describe("fine")}},
       {bytes("dropped"), {dropped_reply()}},
       {bytes("scan"), {completion(R"({"kind":"structured","blocks":[
            {"type":"paragraph","text":"Dear reader,"},
            {"type":"paragraph","text":"thank you."},
            {"type":"table","header_rows":1,"rows":[[{"text":"A","colspan":2}],
                                                    [{"text":"1"},{"text":"2"}]]}]})")}}});
  // One attempt each, so the dropped connection fails without pauses.
  EXPECT_EQ(ai_wiring::apply(pages, config(server, 1)), 4u);

  EXPECT_EQ(requests_by_image(server),
            (std::map<int, size_t>{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
  // A failed image keeps its block without alternative text, so the indices on page 1 are
  // unchanged and "good" is still found at 4.
  EXPECT_FALSE(image_at(pages[0], 1).alt_text);
  EXPECT_FALSE(image_at(pages[0], 2).alt_text);
  EXPECT_FALSE(image_at(pages[0], 3).alt_text);
  EXPECT_EQ(image_at(pages[0], 4).alt_text, "fine");
  EXPECT_FALSE(image_at(pages[1], 1).alt_text);

  // The page had no blocks at all; the reading of its only image supplies all three.
  ASSERT_EQ(pages[2].elements.size(), 3u);
  EXPECT_EQ(text_of(pages[2].elements[0]), "Dear reader,");
  EXPECT_EQ(text_of(pages[2].elements[1]), "thank you.");
  const auto& table = std::get<model::Table>(pages[2].elements[2].value);
  EXPECT_EQ(table.header_rows, 1);
  EXPECT_EQ(table.rows.at(0).cells.at(0).colspan, 2);
  EXPECT_EQ(table.rows.at(1).cells.size(), 2u);
  EXPECT_EQ(pages[2].images.size(), 1u);
}

TEST_F(AiApply, LowConfidenceScopeSendsOnlyScannedPages) {
  std::vector<model::Page> pages = {
      page(1, {text("t"), image("logo")}, {"logo"}),
      page(2, {text("t"), image("logo"), image("photo")}, {"photo"}),
      page(3, {image("scan")}, {"scan"}),
  };
  // The logo is shown on two pages and so is repeated, but neither page is a scan. The single
  // entry expected below shows that the scope also holds for repeated images.
  MockAiServer server({describe("unexpected")}, {{bytes("scan"), {describe("A scanned form")}}});
  AiConfig c = config(server);
  c.low_confidence_pages_only = true;
  EXPECT_EQ(ai_wiring::apply(pages, c), 0u);
  EXPECT_EQ(requests_by_image(server), (std::map<int, size_t>{{0, 1}}));
  EXPECT_EQ(image_at(pages[2], 0).alt_text, "A scanned form");
  EXPECT_FALSE(image_at(pages[0], 1).alt_text);
}

TEST_F(AiApply, ManyPagesOnTheRunsOwnThreads) {
  // More pages and images than threads, each reply held back a little so requests overlap.
  std::vector<model::Page> pages;
  std::vector<ImageReplies> replies;
  for (uint32_t n = 1; n <= 12; ++n) {
    const std::string id = fmt::format("photo{}", n);
    pages.push_back(page(n, {text("caption"), image(id)}, {id}));
    // Every page gets a description with its own number, so a reply that ended up on another page
    // would be noticed.
    MockReply r = describe(fmt::format("photo number {}", n));
    r.delay_ms = 50;
    replies.push_back({bytes(id), {r}});
  }
  MockAiServer server({}, std::move(replies));
  EXPECT_EQ(ai_wiring::apply(pages, config(server)), 0u);
  // Page numbers start at 1 and the list at 0, hence `n - 1`.
  for (uint32_t n = 1; n <= 12; ++n) {
    EXPECT_EQ(image_at(pages[n - 1], 1).alt_text, fmt::format("photo number {}", n));
  }
  // Twelve different images and no failure make one request each; more would mean that overlapping
  // threads had asked for the same image.
  EXPECT_EQ(server.requests().size(), 12u);
}

}  // namespace
}  // namespace tavlo::ai_wiring
