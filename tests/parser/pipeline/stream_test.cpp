/*
 * Checks that the page stream delivers header, pages, progress and summary in the right order,
 * sequentially and on the worker pool, and also tests scan detection, the pool itself and the
 * budget for page content. In the stream tests a fake or real backend and a set of options go into
 * run_stream, a page function supplies each page, and a consumer receives the events. FakePages
 * scripts the page function and counts its calls, while Trace turns events into short strings so
 * that a whole run compares as one vector. The pool tests near the end change refusal settings
 * shared by the whole process, so they hold a RefusalGuard that puts them back.
 */
#include "tavlo/parser/pipeline/stream.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <oneapi/tbb/info.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_backend.h"
#include "support/load_cases.h"
#include "tavlo/limits.h"
#include "tavlo/parser/content/form_xobject.h"
#include "tavlo/parser/pipeline/pdf_parser.h"
#include "tavlo/parser/pipeline/worker_pool.h"
#include "tavlo/parser/raw/document.h"

namespace tavlo::parser::stream {
namespace {

using render::options::PageSelection;
using tavlo_test::FakeBackend;
using namespace std::chrono_literals;

// What a fake page does: wait, then succeed, fail with an error or throw.
struct PageScript {
  // The wait comes before the failure or the throw, so a delayed failing page reports late and
  // other pages can overtake it.
  std::chrono::milliseconds delay{0};
  bool fail = false;
  // Tested before fail, so a page with both flags set throws and returns no error.
  bool raise = false;
};

// A page function that follows a script per page and keeps count of what ran where.
class FakePages {
 public:
  // Pages absent from the script succeed at once. The map is only read after construction, which
  // is why several workers can look pages up without a lock.
  explicit FakePages(std::map<uint32_t, PageScript> script = {}) : script_(std::move(script)) {}

  // The returned function keeps a pointer to this object, so the object has to outlive every page
  // job. The tests hold it in the scope that calls run_stream and rely on run_stream returning
  // only when its jobs have ended.
  PageExtractor extractor() {
    return [this](const backend::PdfBackend&, uint32_t n,
                  const options::ParseOptions&) -> Result<model::Page> {
      ++started;
      running_now.fetch_add(1);
      // The destructor lowers the count on every way out: a page, an error or an exception. A
      // count of zero after the run therefore means that no job is still inside this function.
      struct Leave {
        std::atomic<int>& running;
        ~Leave() { running.fetch_sub(1); }
      } leave{running_now};
      // The flag is only ever raised, so one page on the calling thread is enough to set it,
      // whatever the other pages do.
      if (std::this_thread::get_id() == caller) ran_on_caller = true;
      // A lookup with find leaves the map unchanged. operator[] would insert missing pages, which
      // would be a data race between workers.
      const auto found = script_.find(n);
      const PageScript s = found == script_.end() ? PageScript{} : found->second;
      if (s.delay.count() > 0) std::this_thread::sleep_for(s.delay);
      // An exception takes another route than the error below: run_stream hands it on as an
      // exception, even in lenient mode, where an error would become an event.
      if (s.raise) throw std::runtime_error(fmt::format("page {} exploded", n));
      if (s.fail) return Error::text_extraction(fmt::format("page {} is broken", n));
      model::Page page;
      page.number = n;
      page.elements.push_back(model::Paragraph::with_text(fmt::format("text of page {}", n)));
      return page;
    };
  }

  // Counts entries into the function, so pages that later fail or throw are included.
  std::atomic<int> started{0};
  std::atomic<int> running_now{0};
  std::atomic<bool> ran_on_caller{false};
  // Set at construction, so the object must be created on the thread that will call run_stream;
  // otherwise ran_on_caller compares with the wrong thread.
  const std::thread::id caller = std::this_thread::get_id();

 private:
  std::map<uint32_t, PageScript> script_;
};

// The events as a compact trace: "H", "P3" (page 3), "E3" (page 3 failed), "G16/40" (progress),
// "S".
struct Trace {
  std::vector<std::string> events;
  // Errors of single pages that arrived as events. An error that ends the whole stream is the
  // return value of run_stream and does not show up here.
  std::vector<Error> errors;
  // Stays empty when no summary event arrived, which lets a test tell a missing summary from one
  // with all zeros.
  std::optional<model::ExtractionQuality> summary;
  std::optional<StreamEvent::Header> header;

  // Appends to plain vectors without a lock, so it relies on the stream handing over one event at
  // a time.
  void record(const StreamEvent& event) {
    // The last branch takes whatever alternative is left and reads its quality member, so a new
    // kind of event without that member stops the build instead of being traced as "S".
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, StreamEvent::Header>) {
            events.push_back("H");
            header = e;
          } else if constexpr (std::is_same_v<E, StreamEvent::Page>) {
            events.push_back(fmt::format("P{}", e.page.number));
          } else if constexpr (std::is_same_v<E, StreamEvent::PageError>) {
            events.push_back(fmt::format("E{}", e.page_number));
            errors.push_back(e.error);
          } else if constexpr (std::is_same_v<E, StreamEvent::Progress>) {
            events.push_back(fmt::format("G{}/{}", e.done, e.total));
          } else {
            events.push_back("S");
            summary = e.quality;
          }
        },
        event.value);
  }
  // Never stops the stream. Tests that need to stop or throw write their own consumer and call
  // record themselves if they want the trace.
  Consumer consumer() {
    return [this](StreamEvent event) {
      record(event);
      return Flow::Continue;
    };
  }
};

// Fields not set here keep the defaults of the options type, lenient mode among them; tests that
// need strict mode or another progress step change the returned value.
PageStreamOptions stream_options(PageSelection pages, bool parallel, size_t window = 4) {
  PageStreamOptions o;
  o.pages = std::move(pages);
  o.parallel = parallel;
  o.window = window;
  return o;
}

// Expects every listed page to succeed and only one progress event, at the end, so it fits
// selections no longer than the progress step. For pages {1, 3, 5} and total 3 it gives H, P1, P3,
// P5, G3/3, S.
std::vector<std::string> pages_trace(std::initializer_list<uint32_t> pages, uint32_t total) {
  std::vector<std::string> t{"H"};
  for (uint32_t p : pages) t.push_back(fmt::format("P{}", p));
  t.push_back(fmt::format("G{}/{}", pages.size(), total));
  t.push_back("S");
  return t;
}

// Delays that make later pages finish first, so delivery has to wait for the early ones.
std::map<uint32_t, PageScript> reverse_finish(uint32_t pages) {
  std::map<uint32_t, PageScript> script;
  // With 12 pages, page 1 sleeps 3 * 11 = 33 ms and page 12 not at all. The unsigned subtraction
  // cannot wrap because n never exceeds pages.
  for (uint32_t n = 1; n <= pages; ++n)
    script[n].delay = std::chrono::milliseconds(3 * (pages - n));
  return script;
}

// Sequential and parallel runs must give the same trace. Each case selects at least two pages,
// since a single page stays on the calling thread even when parallel is set and would break the
// last check.
TEST(PageStream, DeliversSelectedPagesInOrderWhateverFinishesFirst) {
  struct Case {
    const char* name;
    PageSelection selection;
    // One case passes the largest size_t, so the stream must not reserve memory by the window or
    // add to it in a way that wraps.
    size_t window;
    // The total in the progress event is the number of selected pages, not of the document's
    // pages: three pages chosen out of 12 end with G3/3.
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"gaps in a list, window 2", PageSelection::pages({5, 1, 3}), 2, pages_trace({1, 3, 5}, 3)},
      {"list with gaps and more pages than the window",
       PageSelection::pages({2, 4, 5, 6, 7, 9, 11}), 2, pages_trace({2, 4, 5, 6, 7, 9, 11}, 7)},
      {"duplicates in a list count once", PageSelection::pages({4, 2, 4, 2}), 3,
       pages_trace({2, 4}, 2)},
      {"range", PageSelection::range(3, 8), 3, pages_trace({3, 4, 5, 6, 7, 8}, 6)},
      {"window far above the page count", PageSelection::range(3, 8),
       std::numeric_limits<size_t>::max(), pages_trace({3, 4, 5, 6, 7, 8}, 6)},
      {"all, window 1 still works", PageSelection::all(), 1,
       pages_trace({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 12)},
  };
  for (const Case& c : cases) {
    for (bool parallel : {false, true}) {
      SCOPED_TRACE(fmt::format("{} parallel={}", c.name, parallel));
      FakeBackend backend(12);
      FakePages pages(reverse_finish(12));
      Trace trace;
      auto quality = run_stream(backend, stream_options(c.selection, parallel, c.window),
                                pages.extractor(), trace.consumer());
      ASSERT_TRUE(quality.ok()) << quality.error().message();
      EXPECT_EQ(trace.events, c.expected);
      // Parallel runs must keep every page off the calling thread, also with a window of 1.
      EXPECT_EQ(pages.ran_on_caller.load(), !parallel);
    }
  }
}

// The document has five pages and parallel is on, so it is the size of the selection, one page,
// that keeps the work on the calling thread.
TEST(PageStream, OneSelectedPageIsExtractedOnTheCallersThread) {
  FakeBackend backend(5);
  FakePages pages;
  Trace trace;
  auto quality = run_stream(backend, stream_options(PageSelection::pages({4}), true),
                            pages.extractor(), trace.consumer());
  ASSERT_TRUE(quality.ok());
  EXPECT_EQ(trace.events, pages_trace({4}, 1));
  EXPECT_TRUE(pages.ran_on_caller);
}

// An event is due when the number of finished pages is a multiple of the step, and after the last
// page. With 40 pages and a step of 16 that is 16, 32 and 40; with 16 pages both rules meet at 16
// and still give one event.
TEST(PageStream, ProgressAfterEveryNthPageAndAfterTheLast) {
  struct Case {
    uint32_t pages;
    uint32_t every;
    std::vector<std::string> progress;
  };
  const Case cases[] = {
      {40, 16, {"G16/40", "G32/40", "G40/40"}},
      {16, 16, {"G16/16"}},
      {5, 0, {"G1/5", "G2/5", "G3/5", "G4/5", "G5/5"}},  // 0 counts as 1
      {3, 2, {"G2/3", "G3/3"}},
  };
  for (const Case& c : cases) {
    for (bool parallel : {false, true}) {
      SCOPED_TRACE(fmt::format("{} pages every {} parallel={}", c.pages, c.every, parallel));
      FakeBackend backend(c.pages);
      FakePages pages;
      Trace trace;
      PageStreamOptions o = stream_options(PageSelection::all(), parallel);
      o.progress_every = c.every;
      ASSERT_TRUE(run_stream(backend, o, pages.extractor(), trace.consumer()).ok());
      std::vector<std::string> progress;
      // Only progress events start with 'G', so the first letter is enough to pick them out.
      std::copy_if(trace.events.begin(), trace.events.end(), std::back_inserter(progress),
                   [](const std::string& e) { return e[0] == 'G'; });
      EXPECT_EQ(progress, c.progress);
      // Progress follows the page that reached it.
      for (size_t i = 1; i < trace.events.size(); ++i) {
        if (trace.events[i][0] == 'G') {
          EXPECT_EQ(trace.events[i - 1][0], 'P');
        }
      }
    }
  }
}

// In lenient mode a failed page becomes an event and the stream still succeeds. It counts as done,
// which is why progress reads G5/5 with only four pages delivered.
TEST(PageStream, LenientModeDeliversAFailedPageInItsPlace) {
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel);
    FakeBackend backend(5);
    // The 5 ms delay lets page 4 finish first in the parallel run, so its result has to wait
    // behind the failure of page 3.
    FakePages pages({{3, {.delay = 5ms, .fail = true}}});
    Trace trace;
    auto quality = run_stream(backend, stream_options(PageSelection::all(), parallel, 2),
                              pages.extractor(), trace.consumer());
    ASSERT_TRUE(quality.ok());
    EXPECT_EQ(trace.events,
              (std::vector<std::string>{"H", "P1", "P2", "E3", "P4", "P5", "G5/5", "S"}));
    ASSERT_EQ(trace.errors.size(), 1u);
    EXPECT_EQ(trace.errors[0].message(), "Text extraction error: page 3 is broken");
    // Only delivered pages count: four paragraphs "text of page n" of 4 words and 14 characters,
    // each block adding one character.
    EXPECT_EQ(quality->word_count, 4u * 4u);
    EXPECT_EQ(quality->char_count, 4u * 15u);
  }
}

// The failure is returned as the result of run_stream, so the trace has no E3, no progress and no
// summary. Three started pages show that the stream stopped at page 3 and never reached the second
// failing page, 5.
TEST(PageStream, StrictSequentialEndsWithTheLowestFailingPage) {
  FakeBackend backend(6);
  FakePages pages({{3, {.fail = true}}, {5, {.fail = true}}});
  Trace trace;
  PageStreamOptions o = stream_options(PageSelection::all(), false);
  o.lenient = false;
  auto quality = run_stream(backend, o, pages.extractor(), trace.consumer());
  ASSERT_FALSE(quality.ok());
  EXPECT_EQ(quality.error().message(), "Text extraction error: page 3 is broken");
  EXPECT_EQ(trace.events, (std::vector<std::string>{"H", "P1", "P2"}));
  EXPECT_EQ(pages.started.load(), 3);
}

// On the pool the error that arrives first ends the stream, which need not be the one of the
// lowest page.
TEST(PageStream, StrictParallelEndsWithTheFirstFailureReceived) {
  struct Case {
    std::map<uint32_t, PageScript> script;
    // A set, because timing decides which error comes first when two failing pages are in the
    // window together, as pages 2 and 6 are with a window of 6.
    std::set<std::string> allowed_errors;
  };
  const Case cases[] = {
      {{{3, {.fail = true}}}, {"Text extraction error: page 3 is broken"}},
      // Page 6 fails at once, page 2 late: either may arrive first.
      {{{2, {.delay = 20ms, .fail = true}}, {6, {.fail = true}}},
       {"Text extraction error: page 2 is broken", "Text extraction error: page 6 is broken"}},
  };
  for (const Case& c : cases) {
    FakeBackend backend(30);
    FakePages pages(c.script);
    Trace trace;
    PageStreamOptions o = stream_options(PageSelection::all(), true, 6);
    o.lenient = false;
    auto quality = run_stream(backend, o, pages.extractor(), trace.consumer());
    ASSERT_FALSE(quality.ok());
    EXPECT_TRUE(c.allowed_errors.contains(quality.error().message())) << quality.error().message();
    // Pages before the first failing one may have been delivered, in order; nothing else.
    ASSERT_GE(trace.events.size(), 1u);
    EXPECT_EQ(trace.events[0], "H");
    for (size_t i = 1; i < trace.events.size(); ++i) {
      // The header sits at index 0 and all pages are selected, so the index equals the page
      // number. A gap, a wrong order or any other event breaks the match.
      EXPECT_EQ(trace.events[i], fmt::format("P{}", i));
    }
    // In the first case page 3 fails, so at most H, P1 and P2 can be there; in the second, page 2
    // is never delivered and the trace is shorter still.
    EXPECT_LT(trace.events.size(), 4u);
    // The stream returned only after its jobs ended, and the window kept it from running far.
    EXPECT_EQ(pages.running_now.load(), 0);
    // A failing page is never delivered and so holds its place in the window. With page 3 failing,
    // at most 2 delivered pages plus a window of 6 can start, so the limit of 12 leaves some room.
    EXPECT_LE(pages.started.load(), 6 + 6);
  }
}

// The exception must come out of run_stream with its type and text kept, although in the parallel
// run it was thrown on a worker.
TEST(PageStream, AFaultInAPageIsRaisedAgainOnTheCallersThread) {
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel);
    FakeBackend backend(20);
    // Page 4 throws while page 2, still asleep, holds back delivery and page 5 may be running, so
    // the stream has to deal with a fault while other jobs are under way.
    FakePages pages({{4, {.raise = true}}, {2, {.delay = 10ms}}, {5, {.delay = 10ms}}});
    Trace trace;
    try {
      static_cast<void>(run_stream(backend, stream_options(PageSelection::all(), parallel, 4),
                                   pages.extractor(), trace.consumer()));
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "page 4 exploded");
    }
    // The jobs use the backend and the pages of this scope by reference, so one that outlived the
    // call would touch destroyed objects.
    EXPECT_EQ(pages.running_now.load(), 0);
    // Page 4 never reaches the consumer, nor anything after it.
    EXPECT_EQ(std::find(trace.events.begin(), trace.events.end(), "P4"), trace.events.end());
    EXPECT_EQ(std::find(trace.events.begin(), trace.events.end(), "S"), trace.events.end());
  }
}

// The exception starts in the consumer while pages are still on the pool. run_stream has to wait
// for those jobs before it lets the exception out, because they refer to objects of this test.
TEST(PageStream, AFaultInTheConsumerStillEndsEveryJob) {
  FakeBackend backend(20);
  FakePages pages(reverse_finish(20));
  int seen = 0;
  Consumer consume = [&](StreamEvent event) {
    // The counter moves only for page events, since && skips it for others. The throw therefore
    // comes at the third page, not at the third event.
    if (std::holds_alternative<StreamEvent::Page>(event.value) && ++seen == 3) {
      throw std::logic_error("consumer gave up");
    }
    return Flow::Continue;
  };
  EXPECT_THROW(static_cast<void>(run_stream(backend, stream_options(PageSelection::all(), true, 5),
                                            pages.extractor(), consume)),
               std::logic_error);
  EXPECT_EQ(pages.running_now.load(), 0);
}

// At no time are more pages scheduled and undelivered than the window allows; the count is
// taken when a page starts, so it can only be lower than the true one.
TEST(PageStream, WindowBoundsPagesInFlight) {
  // A slow consumer lets finished pages pile up before delivery, and slow pages keep the workers
  // busy. The window has to hold under both kinds of load.
  struct Case {
    const char* name;
    size_t window;
    std::chrono::milliseconds page_delay;
    std::chrono::milliseconds consumer_delay;
  };
  const Case cases[] = {
      {"slow consumer", 2, 0ms, 2ms},
      {"slow consumer, window 5", 5, 0ms, 2ms},
      {"slow pages", 3, 2ms, 0ms},
      {"slow pages, window 8", 8, 2ms, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr uint32_t kPages = 40;
    FakeBackend backend(kPages);
    // Pages that have started and have not yet reached the consumer.
    std::atomic<int> in_flight{0};
    std::atomic<int> most{0};
    PageExtractor extract = [&](const backend::PdfBackend&, uint32_t n,
                                const options::ParseOptions&) -> Result<model::Page> {
      const int now = in_flight.fetch_add(1) + 1;
      int seen = most.load();
      // Raises the maximum without a lock. When another thread changes it first, the failed
      // exchange loads the new value into seen, and the loop ends once that value is at least as
      // large as now.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      if (c.page_delay.count() > 0) std::this_thread::sleep_for(c.page_delay);
      model::Page page;
      page.number = n;
      return page;
    };
    int delivered = 0;
    Consumer consume = [&](StreamEvent event) {
      if (std::holds_alternative<StreamEvent::Page>(event.value)) {
        // Lowered before the sleep, because a page counts as delivered as soon as the consumer has
        // it.
        in_flight.fetch_sub(1);
        ++delivered;
        if (c.consumer_delay.count() > 0) std::this_thread::sleep_for(c.consumer_delay);
      }
      return Flow::Continue;
    };
    ASSERT_TRUE(
        run_stream(backend, stream_options(PageSelection::all(), true, c.window), extract, consume)
            .ok());
    EXPECT_EQ(delivered, static_cast<int>(kPages));
    EXPECT_LE(most.load(), static_cast<int>(c.window));
    // Shows that the counting took place, so the upper limit above is not met by a counter that
    // never moved.
    EXPECT_GE(most.load(), 1);
  }
}

// Without pages there is no last page and so no progress event, but the summary still carries the
// facts of the document.
TEST(PageStream, EmptySelectionGivesHeaderAndSummaryOnly) {
  struct Case {
    const char* name;
    uint32_t page_count;
    PageSelection selection;
  };
  const Case cases[] = {
      {"empty list", 5, PageSelection::pages({})},
      {"document without pages", 0, PageSelection::all()},
  };
  for (const Case& c : cases) {
    for (bool parallel : {false, true}) {
      SCOPED_TRACE(fmt::format("{} parallel={}", c.name, parallel));
      FakeBackend backend(c.page_count);
      backend.integrity_report = {.declared_page_count = 3, .pages_found = c.page_count};
      FakePages pages;
      Trace trace;
      auto quality = run_stream(backend, stream_options(c.selection, parallel), pages.extractor(),
                                trace.consumer());
      ASSERT_TRUE(quality.ok()) << quality.error().message();
      EXPECT_EQ(trace.events, (std::vector<std::string>{"H", "S"}));
      EXPECT_EQ(pages.started.load(), 0);
      model::ExtractionQuality expected;
      expected.declared_page_count = 3;
      // The document declares 3 pages. With 5 found the flag stays off; with 0 found, 0 < 3 turns
      // it on.
      expected.pages_incomplete = c.page_count < 3;
      EXPECT_EQ(*quality, expected);
      // The summary is optional, so this also fails when no summary event came.
      EXPECT_EQ(trace.summary, expected);
    }
  }
}

// The header goes out before the selection is checked, so the consumer has seen it when the error
// is returned. The whole selection is checked before any page starts: page 2 of the list {2, 9} is
// valid but is not extracted.
TEST(PageStream, SelectionErrorsEndTheStreamAfterTheHeader) {
  struct Case {
    PageSelection selection;
    std::string message;
  };
  const Case cases[] = {
      {PageSelection::range(5, 2), "Invalid page range: 5-2 ends before it starts"},
      {PageSelection::range(7, 9), "Page 7 is out of range (document has 5 pages)"},
      {PageSelection::pages({2, 9}), "Page 9 is out of range (document has 5 pages)"},
  };
  for (const Case& c : cases) {
    FakeBackend backend(5);
    FakePages pages;
    Trace trace;
    auto quality =
        run_stream(backend, stream_options(c.selection, true), pages.extractor(), trace.consumer());
    ASSERT_FALSE(quality.ok());
    EXPECT_EQ(quality.error().message(), c.message);
    EXPECT_EQ(trace.events, std::vector<std::string>{"H"});
    EXPECT_EQ(pages.started.load(), 0);
  }
}

TEST(PageStream, ConsumerStops) {
  // Stop at the header: nothing else happens and the quality is all zeros.
  {
    FakeBackend backend(5);
    // The encrypted flag and the unresolved nodes would show in an ordinary summary. They are set
    // so that the all-zero quality below proves that the facts were left out.
    backend.metadata_raw.encrypted = true;
    backend.integrity_report.unresolved_page_nodes = 2;
    FakePages pages;
    std::vector<size_t> kinds;
    auto quality = run_stream(backend, stream_options(PageSelection::all(), true),
                              pages.extractor(), [&](StreamEvent event) {
                                kinds.push_back(event.value.index());
                                return Flow::Stop;
                              });
    ASSERT_TRUE(quality.ok());
    // Index 0 is the header's place in the event variant, and a single entry means that the
    // consumer was not called again after Stop.
    EXPECT_EQ(kinds, std::vector<size_t>{0});
    EXPECT_EQ(*quality, model::ExtractionQuality{});
    EXPECT_EQ(pages.started.load(), 0);
  }
  // Stop at a page: the summary still follows.
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel);
    FakeBackend backend(30);
    FakePages pages(reverse_finish(30));
    Trace trace;
    auto quality = run_stream(backend, stream_options(PageSelection::all(), parallel, 4),
                              pages.extractor(), [&](StreamEvent event) {
                                // Recorded before the decision to stop, so page 3 itself appears
                                // in the trace.
                                trace.record(event);
                                const auto* page = std::get_if<StreamEvent::Page>(&event.value);
                                return page && page->page.number == 3 ? Flow::Stop : Flow::Continue;
                              });
    ASSERT_TRUE(quality.ok());
    // No progress event is expected, as page 3 is neither at a progress step nor the last of the
    // 30 pages.
    EXPECT_EQ(trace.events, (std::vector<std::string>{"H", "P1", "P2", "P3", "S"}));
    EXPECT_EQ(pages.running_now.load(), 0);
    // Checked for the sequential run only. On the pool, later pages of the window may already have
    // started when the consumer stops at page 3.
    if (!parallel) {
      EXPECT_EQ(pages.started.load(), 3);
    }
  }
}

TEST(PageStream, HeaderCarriesTheDocumentFacts) {
  FakeBackend backend(3);
  backend.metadata_raw.version = "1.6";
  backend.metadata_raw.title = "A title";
  // Noon at two hours ahead of UTC, so the header must hold 10:00 UTC; ignoring the offset would
  // give a value 7200 seconds too high.
  backend.metadata_raw.creation_date = "D:20240229120000+02'00'";
  // A date that cannot be read leaves the field empty and does not fail the stream.
  backend.metadata_raw.mod_date = "not a date";
  backend.metadata_raw.encrypted = true;
  model::FormField field;
  field.name = "field";
  backend.form_fields = {field};
  backend::RawOutlineItem chapter;
  chapter.title = "Chapter";
  chapter.page = 2;
  backend::RawOutlineItem section;
  section.title = "Section";
  section.page = 3;
  section.level = 1;
  // Stores a copy, so the section has to be complete before this line, just as the chapter has to
  // be before it goes into the backend.
  chapter.children.push_back(section);
  backend.outline_items = std::vector<backend::RawOutlineItem>{chapter};
  FakePages pages;
  Trace trace;
  auto quality = run_stream(backend, stream_options(PageSelection::all(), true), pages.extractor(),
                            trace.consumer());
  ASSERT_TRUE(quality.ok());
  ASSERT_TRUE(trace.header);
  const StreamEvent::Header& h = *trace.header;
  EXPECT_EQ(h.page_count, 3u);
  EXPECT_EQ(h.metadata.page_count, 3u);
  EXPECT_EQ(h.metadata.pdf_version, "1.6");
  EXPECT_EQ(h.metadata.title, "A title");
  ASSERT_TRUE(h.metadata.created);
  EXPECT_EQ(h.metadata.created->unix_seconds, 1709200800);  // 2024-02-29T10:00:00Z
  EXPECT_FALSE(h.metadata.modified);
  EXPECT_TRUE(h.metadata.encrypted);
  EXPECT_FALSE(h.metadata.tagged);
  EXPECT_EQ(h.form_fields.size(), 1u);
  ASSERT_TRUE(h.outline);
  ASSERT_EQ(h.outline->size(), 1u);
  EXPECT_EQ((*h.outline)[0].title, "Chapter");
  ASSERT_EQ((*h.outline)[0].children.size(), 1u);
  EXPECT_EQ((*h.outline)[0].children[0].page, 3u);
  EXPECT_EQ((*h.outline)[0].children[0].level, 1u);
  // The encrypted flag comes out twice, in the header's metadata and in the quality returned at
  // the end.
  EXPECT_TRUE(quality->encrypted);

  // An outline that fails to read, or one without items, is absent.
  for (auto items :
       {Result<std::vector<backend::RawOutlineItem>>(Error::parse("bad outline")),
        Result<std::vector<backend::RawOutlineItem>>(std::vector<backend::RawOutlineItem>{})}) {
    // Only the outline changes between these runs. A failed read must not end the stream: both
    // runs succeed and their headers have no outline.
    backend.outline_items = items;
    Trace again;
    ASSERT_TRUE(run_stream(backend, stream_options(PageSelection::all(), false), pages.extractor(),
                           again.consumer())
                    .ok());
    ASSERT_TRUE(again.header);
    EXPECT_FALSE(again.header->outline);
  }
}

TEST(PageStream, QualityCountsDeliveredPages) {
  FakeBackend backend(2);
  backend.integrity_report = {.declared_page_count = 2,
                              .unresolved_page_nodes = 1,
                              .skipped_object_count = 4,
                              .pages_found = 2};
  // The two pages set different counters, so the result is right only if the stream adds up what
  // it finds on both.
  PageExtractor extract = [](const backend::PdfBackend&, uint32_t n,
                             const options::ParseOptions&) -> Result<model::Page> {
    model::Page page;
    page.number = n;
    if (n == 1) {
      page.elements.push_back(model::Paragraph::with_text("a b"));
      page.elements.push_back(model::Paragraph::with_text("c"));
      model::ImageBlock image;
      image.resource_id = "page1_Im0.png";
      page.elements.push_back(image);
      page.ocr_text_suppressed = true;
      page.suppressed_text_runs = 2;
    } else {
      // A replacement character is a character of a word; U+3000 separates words.
      page.elements.push_back(model::Paragraph::with_text("x\xEF\xBF\xBDy\xE3\x80\x80z"));
      page.undecodable_content_streams = 1;
      page.unsupported_image_count = 3;
    }
    return page;
  };
  Trace trace;
  auto quality =
      run_stream(backend, stream_options(PageSelection::all(), true), extract, trace.consumer());
  ASSERT_TRUE(quality.ok());
  model::ExtractionQuality expected;
  // Each block adds one to its own characters: "a b" gives 3 + 1, "c" gives 1 + 1, the image gives
  // just 1, and the text of page 2 gives 5 + 1. Characters are counted, not bytes; that last text
  // is 9 bytes long.
  expected.char_count = 4 + 2 + 1 + 6;
  // Page 1 has the words a, b and c. Page 2 has two, as the replacement character joins x and y
  // into one word and U+3000 splits off z.
  expected.word_count = 3 + 2;
  expected.replacement_char_count = 1;
  expected.suppressed_ocr_pages = 1;
  expected.suppressed_text_runs = 2;
  expected.undecodable_content_streams = 1;
  expected.unsupported_image_count = 3;
  // Declared and found pages are both 2, so the flag cannot come from comparing these counts;
  // other facts in the integrity report must raise it.
  expected.pages_incomplete = true;
  expected.declared_page_count = 2;
  expected.unresolved_page_nodes = 1;
  expected.skipped_object_count = 4;
  EXPECT_EQ(*quality, expected);
}

TEST(PageStream, PagesGetThePageOptions) {
  FakeBackend backend(3);
  PageStreamOptions o = stream_options(PageSelection::range(2, 3), true);
  o.password = "secret";
  o.min_image_dimension = 7;
  o.extract_images = true;
  o.extract_text = false;
  o.lenient = false;
  o.suppress_low_confidence_ocr = false;
  // Four slots, so that the page number serves as the index; 0 and 1 stay unused. Writing
  // different elements from different threads needs no lock, and run_stream has ended its jobs
  // before the slots are read.
  std::vector<options::ParseOptions> seen(4);
  PageExtractor extract = [&](const backend::PdfBackend&, uint32_t n,
                              const options::ParseOptions& page) -> Result<model::Page> {
    seen.at(n) = page;  // each page writes its own slot
    model::Page result;
    result.number = n;
    return result;
  };
  ASSERT_TRUE(run_stream(backend, o, extract, [](StreamEvent) { return Flow::Continue; }).ok());
  options::ParseOptions expected;
  expected.password = "secret";
  // Each page gets the whole selection, not a range narrowed to itself.
  expected.pages = PageSelection::range(2, 3);
  expected.min_image_dimension = 7;
  // The stream calls this option extract_images, the page options call it extract_resources.
  expected.extract_resources = true;
  expected.extract_text = false;
  expected.lenient = false;
  expected.suppress_low_confidence_ocr = false;
  EXPECT_EQ(seen[2], expected);
  EXPECT_EQ(seen[3], expected);
}

TEST(PageStream, ScanDetectionLooksAtTheFirstSelectedPages) {
  using Ops = raw::ContentOps;
  const auto ops = [](std::initializer_list<const char*> names) {
    Ops result;
    for (const char* name : names) result.add(name);
    return result;
  };
  const Ops image = ops({"q", "cm", "Do", "Q"});
  const Ops inline_image = ops({"BI"});
  const Ops text = ops({"BT", "Tj", "ET"});
  // The double quote is a PDF operator that shows text, so a page using it must count as text even
  // without Tj.
  const Ops quote_text = ops({"BT", "\"", "ET"});
  // Draws and fills a rectangle: neither text nor an image, so a document of such pages is no
  // scan.
  const Ops nothing = ops({"re", "f"});
  struct Case {
    const char* name;
    // An empty value stands for a page that is in the map but cannot be read, while a page missing
    // here is missing from the page map too.
    std::map<uint32_t, std::optional<Ops>> pages;  // number -> operations (none: unreadable)
    std::vector<uint32_t> selection;
    bool scan;
  };
  const Case cases[] = {
      {"five image pages",
       {{1, image}, {2, image}, {3, inline_image}, {4, image}, {5, image}},
       {1, 2, 3, 4, 5},
       true},
      {"text on one of them",
       {{1, image}, {2, image}, {3, image}, {4, quote_text}, {5, image}},
       {1, 2, 3, 4, 5},
       false},
      {"text after the fifth page is never seen",
       {{1, image}, {2, image}, {3, image}, {4, image}, {5, image}, {6, text}},
       {1, 2, 3, 4, 5, 6},
       true},
      {"only the selected pages count", {{1, text}, {2, image}, {3, image}}, {2, 3}, true},
      {"no image at all", {{1, nothing}, {2, nothing}}, {1, 2}, false},
      {"inline images alone", {{1, inline_image}, {2, inline_image}}, {1, 2}, true},
      {"unreadable pages are passed over", {{1, std::nullopt}, {2, image}}, {1, 2}, true},
      {"pages missing from the map are passed over", {{2, image}}, {1, 2}, true},
      {"empty selection", {{1, image}}, {}, false},
      {"empty page map", {}, {1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<uint32_t, backend::ObjectId> page_map;
    std::map<backend::ObjectId, std::optional<Ops>> by_object;
    for (const auto& [n, ops] : c.pages) {
      // Object numbers are shifted by 100, so a mix-up of page number and object number cannot
      // pass the check in the callback.
      page_map[n] = backend::ObjectId{n + 100, 0};
      by_object[backend::ObjectId{n + 100, 0}] = ops;
    }
    std::vector<uint32_t> asked;
    const bool scan =
        detect_scan_pdf(page_map, c.selection, 5, [&](uint32_t number, backend::ObjectId id) {
          EXPECT_EQ(id.num, number + 100);
          asked.push_back(number);
          const std::optional<Ops>& ops = by_object.at(id);
          // Returning no facts makes the detection pass over the page: an unreadable page 1
          // followed by an image page still counts as a scan.
          return ops ? std::optional(scan_facts(*ops)) : std::nullopt;
        });
    EXPECT_EQ(scan, c.scan);
    EXPECT_LE(asked.size(), 5u);
  }
}

// A page read for the scan test in pieces gives the facts of its whole expansion: text shown only
// inside a form counts, and an image painted after the first text shown does not, also when the
// two fall in different pieces.
TEST(PageStream, ScanFactsReadInPiecesAreThoseOfTheWholePage) {
  struct Case {
    const char* name;
    std::string content;
    // The first flag says that text is shown, the second that an image is painted before any text.
    // An image followed by text gives {true, true}, text followed by an image {true, false}.
    ScanFacts facts;
  };
  const Case cases[] = {
      {"text only in a form", "0 0 9 9 re f q /Fm0 Do Q 1 1 m 2 2 l S", {true, false}},
      {"an image only", "0 0 9 9 re f q 9 0 0 9 0 0 cm /Im0 Do Q 1 1 m 2 2 l S", {false, true}},
      {"neither", "0 0 9 9 re f 1 1 m 2 2 l S 0 g", {false, false}},
      {"an inline image after the text",
       "BT (a) Tj ET 0 0 9 9 re f BI /W 1 /H 1 ID x EI",
       {true, false}},
      {"an inline image before the text",
       "BI /W 1 /H 1 ID x EI 0 0 9 9 re f BT (a) Tj ET",
       {true, true}},
      {"an image before a form's text", "q /Im0 Do Q 0 0 9 9 re f /Fm0 Do", {true, true}},
      {"a form's text before an image", "/Fm0 Do 0 0 9 9 re f q /Im0 Do Q", {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBackend fake;
    const auto page = fake.add_page(1, c.content);
    // The form and the image are registered on the page under the names used in the content, so
    // the operator Do can find them. The form's text is reached only by expanding it.
    fake.add_form(page, "Fm0", "0 0 1 1 re f BT /F1 9 Tf (b) Tj ET");
    fake.add_image(page, "Im0");
    auto whole = form_xobject::page_operations(fake, page);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(scan_facts(whole->ops), c.facts);
    // Very small pieces put borders between nearly all operations, so text and image fall in
    // different pieces, and what was seen earlier has to be carried over. The last size is the
    // limit defined for real pieces.
    for (const size_t piece_ops : {size_t{1}, size_t{2}, size_t{3}, limits::kContentPieceOps}) {
      SCOPED_TRACE(piece_ops);
      EXPECT_EQ(read_scan_facts(fake, page, piece_ops), std::optional<ScanFacts>(c.facts));
    }
  }
}

// The scan test takes its facts from the counts the pages' own extraction made, so a page's
// content is read once; a page whose extraction did not count its content (text left out, an
// error) is read for the test alone. The answer is the same either way.
TEST(PageStream, ScanTestReadsEachPageOnce) {
  const std::string image = "q 100 0 0 100 0 0 cm /Im0 Do Q";
  const std::string text = "BT /F1 10 Tf 72 700 Td (Hello) Tj ET";
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    bool extract_text;
    // Pages for which the extractor returns an error before it touches the backend, so their
    // content is not read by the extraction.
    std::set<uint32_t> failing;
    bool scan;
    int reads;  // page contents decoded over the whole run
  };
  // When page 2 of three fails, extraction reads pages 1 and 3 and the scan test reads page 2,
  // which makes 3. When the text is on page 1 and page 2 fails, the first page already settles the
  // answer and only 1 read is left.
  const Case cases[] = {
      {"images only", {image, image, image}, true, {}, true, 3},
      {"text on the second page", {image, text, image}, true, {}, false, 3},
      {"text after the fifth page", {image, image, image, image, image, text}, true, {}, true, 6},
      // Without text extraction the test reads pages itself, up to the first that shows text.
      {"text left out", {image, text, image}, false, {}, false, 2},
      {"text left out, images only", {image, image}, false, {}, true, 2},
      // A failed page is read by the test when its facts are needed, and only then.
      {"the text page fails", {image, text, image}, true, {2}, false, 3},
      {"an image page fails after text", {text, image}, true, {2}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBackend fake;
    for (size_t i = 0; i < c.pages.size(); ++i) {
      const auto page = fake.add_page(static_cast<uint32_t>(i + 1), c.pages[i]);
      fake.add_image(page, "Im0");
    }
    PageStreamOptions o = stream_options(PageSelection::all(), false);
    o.extract_text = c.extract_text;
    const PageExtractor extract = [&](const backend::PdfBackend& backend, uint32_t page,
                                      const options::ParseOptions& page_options) {
      if (c.failing.contains(page)) return Result<model::Page>(Error::text_extraction("broken"));
      return pdf_parser::parse_single_page(backend, page, page_options);
    };
    Trace trace;
    auto quality = run_stream(fake, o, extract, trace.consumer());
    ASSERT_TRUE(quality.ok()) << quality.error().message();
    EXPECT_EQ(quality->is_scan_pdf, c.scan);
    // Compared exactly, so both a second read of a page and a read that was not needed make the
    // test fail.
    EXPECT_EQ(fake.calls["decode_page_content"], c.reads);
  }
}

TEST(PageStreamOptionsTest, FromParseOptions) {
  const size_t workers = worker_pool::worker_count();
  ASSERT_GE(workers, 1u);

  const PageStreamOptions defaults = PageStreamOptions::from(options::ParseOptions{});
  EXPECT_EQ(defaults.password, std::nullopt);
  EXPECT_EQ(defaults.pages, PageSelection::all());
  // Two pages per worker: 4 workers give a window of 8. One worker gives 2, the smallest value
  // allowed.
  EXPECT_EQ(defaults.window, std::max<size_t>(2, 2 * workers));
  EXPECT_GE(defaults.window, 2u);
  EXPECT_EQ(defaults.min_image_dimension, 64u);
  EXPECT_EQ(defaults.progress_every, 16u);
  EXPECT_TRUE(defaults.lenient);
  EXPECT_TRUE(defaults.extract_text);
  EXPECT_FALSE(defaults.extract_images);
  EXPECT_TRUE(defaults.parallel);
  EXPECT_TRUE(defaults.suppress_low_confidence_ocr);

  struct Case {
    bool resources;
    bool ai;
    bool images;
  };
  // All four combinations of the two switches. Images are extracted when resources are wanted or
  // when an AI configuration is present.
  for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true},
                       Case{true, true, true}}) {
    options::ParseOptions p;
    p.extract_resources = c.resources;
    // A default configuration is enough, since it is the presence of the value that counts.
    if (c.ai) p.ai = morvel_shared::ai::config::AiConfig{};
    p.password = "pw";
    p.pages = PageSelection::pages({3, 1});
    // Zero must come through as given and not be taken as "not set" and replaced by the default of
    // 64.
    p.min_image_dimension = 0;
    const PageStreamOptions s = PageStreamOptions::from(p);
    EXPECT_EQ(s.extract_images, c.images);
    EXPECT_EQ(s.password, "pw");
    EXPECT_EQ(s.pages, PageSelection::pages({3, 1}));
    EXPECT_EQ(s.min_image_dimension, 0u);
  }
}

TEST(WorkerPool, StartsOnceUnderConcurrentFirstUse) {
  std::vector<std::thread> threads;
  std::vector<size_t> counts(8);
  for (size_t i = 0; i < counts.size(); ++i) {
    // The index is captured by value because the loop goes on while the thread starts. Each thread
    // writes only its own slot, and the slots are read after all threads have been joined.
    threads.emplace_back([&counts, i] { counts[i] = worker_pool::worker_count(); });
  }
  for (auto& t : threads) t.join();
  for (size_t n : counts) EXPECT_EQ(n, counts[0]);
  EXPECT_EQ(counts[0], static_cast<size_t>(std::max(1, tbb::info::default_concurrency())));
}

TEST(WorkerPool, JobsRunOffTheSubmittingThread) {
  constexpr int kJobs = 64;
  std::atomic<int> done{0};
  std::atomic<bool> on_submitter{false};
  const auto submitter = std::this_thread::get_id();
  for (int i = 0; i < kJobs; ++i) {
    // The job uses local variables by reference, so the test must not leave this scope before all
    // jobs have counted themselves.
    worker_pool::submit([&] {
      if (std::this_thread::get_id() == submitter) on_submitter = true;
      // Counted last, after the flag is written. Once the count reaches 64, every job's result is
      // visible and no job touches the locals any more.
      done.fetch_add(1);
    });
  }
  while (done.load() < kJobs) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(on_submitter);
}

std::vector<uint8_t> read_fixture(const std::string& name) {
  const std::string path = std::string(TAVLO_FIXTURES_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  // Throws with the path, so a missing fixture is reported as such and not as a parse error on
  // empty input.
  if (!in) throw std::runtime_error("missing fixture " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// Page number and plain text of every page of a parse.
std::vector<std::pair<uint32_t, std::string>> page_texts(const model::Document& document) {
  std::vector<std::pair<uint32_t, std::string>> out;
  for (const model::Page& page : document.pages) {
    std::string text;
    for (const model::Block& block : page.elements) block.append_plain_text(text);
    out.emplace_back(page.number, std::move(text));
  }
  return out;
}

// Ends the refusal however the test leaves.
struct RefusalGuard {
  // Lets the given number of thread starts and pool hand-overs succeed and then refuses the next
  // ones. With 0 and 0 nothing is refused, which the cases with normal workers use.
  RefusalGuard(size_t allowed, size_t refused) {
    worker_pool::testing::refuse_thread_starts(allowed, refused);
  }
  // The setting belongs to the whole process. Without the reset, which also runs when an assertion
  // returns early or an exception passes through, later tests would run with refused threads.
  ~RefusalGuard() { worker_pool::testing::refuse_thread_starts(0, 0); }
};

// A thread that cannot be started (an exhausted address space) turns the parallel parse into a
// sequential one from the page it could not place on, never into an ended process or a lost page.
TEST(WindowedScheme, RefusedThreadStartsFallBackToSequentialPages) {
  const std::vector<uint8_t> bytes = read_fixture("ffi/pages10.pdf");
  options::ParseOptions sequential_options;
  // The sequential parse is the reference for every case below.
  sequential_options.parallel = false;
  auto sequential = pdf_parser::PdfParser::from_bytes_with_options(bytes, sequential_options);
  ASSERT_TRUE(sequential);
  const auto expected = page_texts(*sequential->parse());
  ASSERT_EQ(expected.size(), 10u);

  struct Case {
    const char* what;
    size_t allowed;  // thread starts and pool hand-overs that succeed first
    size_t on_pool;  // pages extracted on the pool
  };
  // The scheduler thread takes the first allowed start and each page on the pool takes one more.
  // With 3 allowed starts, the scheduler and pages 1 and 2 get through, and page 3 and all later
  // pages run on the caller.
  const Case cases[] = {
      {"no scheduler thread", 0, 0},
      {"the pool refuses the first page", 1, 0},
      {"the pool refuses the third page", 3, 2},
  };
  auto parser = pdf_parser::PdfParser::from_bytes_with_options(bytes, options::ParseOptions{});
  ASSERT_TRUE(parser);
  for (const Case& c : cases) {
    std::mutex mutex;
    std::map<uint32_t, std::thread::id> threads;
    const auto caller = std::this_thread::get_id();
    // The function is called on the spot so that the guard ends with it, and the checks below run
    // with thread starts allowed again.
    Result<model::Document> document = [&] {
      // Far more refusals than ten pages can use up, so the pool does not recover in the middle of
      // a run.
      RefusalGuard refusal(c.allowed, 1000);
      return parser->parse_with([&](const backend::PdfBackend& backend, uint32_t page,
                                    const options::ParseOptions& page_options) {
        {
          // Guards only the map. Released before the page is parsed, so the pages can still run
          // side by side.
          std::lock_guard lock(mutex);
          threads[page] = std::this_thread::get_id();
        }
        return pdf_parser::parse_single_page(backend, page, page_options);
      });
    }();
    ASSERT_TRUE(document) << c.what;
    EXPECT_EQ(page_texts(*document), expected) << c.what;
    size_t on_pool = 0;
    for (const auto& [page, id] : threads) {
      if (id != caller) {
        ++on_pool;
        // Pages are handed over in order, so those on the pool must be the first ones. The count
        // below would not notice if other pages had taken their place.
        EXPECT_LE(page, c.on_pool) << c.what;
      }
    }
    EXPECT_EQ(on_pool, c.on_pool) << c.what;
  }
}

// Every job runs once and all have run on return, however many workers the pool can start.
TEST(WorkerPool, RunJobsRunsEachJobOnceEvenWithoutWorkers) {
  struct Case {
    const char* what;
    size_t allowed;
    size_t refused;
  };
  const Case cases[] = {{"workers", 0, 0}, {"no worker", 0, 1000}, {"one worker", 1, 1000}};
  const auto caller = std::this_thread::get_id();
  for (const Case& c : cases) {
    for (size_t count : {1u, 2u, 7u, 1000u}) {
      // Built with its final size, as atomics can be neither copied nor moved when a vector grows.
      std::vector<std::atomic<int>> ran(count);
      std::atomic<size_t> off_caller{0};
      {
        RefusalGuard refusal(c.allowed, c.refused);
        // Returns only when all jobs have run, so the references to the counters stay valid and
        // the values can be checked right after.
        worker_pool::run_jobs(count, [&](size_t i) {
          ran[i].fetch_add(1);
          if (std::this_thread::get_id() != caller) off_caller.fetch_add(1);
        });
      }
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(ran[i].load(), 1) << c.what << " " << i;
      // Only with no worker at all is it certain where the jobs ran. In the other cases the caller
      // may or may not share the work, so nothing is checked.
      if (c.allowed == 0 && c.refused > 0) {
        EXPECT_EQ(off_caller.load(), 0u) << c.what;
      }
    }
  }
}

// The load spread over the shared pool gives what one thread gives, also when the pool cannot
// start a thread for its jobs and the caller runs them all.
TEST(WorkerPool, LoadOnThePoolGivesTheSerialDocument) {
  struct Case {
    const char* what;
    size_t allowed;
    size_t refused;
  };
  const Case cases[] = {{"workers", 0, 0}, {"no worker", 0, 100000}, {"one worker", 1, 100000}};
  for (const tavlo_test::LoadCase& load : tavlo_test::parallel_load_cases()) {
    // Loaded without a job runner and before any guard exists, so refusals cannot affect the
    // result the other loads are compared with.
    const auto serial = raw::RawDocument::load_with_password(load.bytes, load.password);
    for (const Case& c : cases) {
      // Lives for one pass of the loop, so each case starts with its own numbers of allowed and
      // refused starts.
      RefusalGuard refusal(c.allowed, c.refused);
      tavlo_test::expect_same_load(
          serial,
          raw::RawDocument::load_with_password(load.bytes, load.password, &worker_pool::run_jobs),
          load.name + " / " + c.what);
    }
  }
}

// The budget rule on one thread: a page fits while the admitted ones leave room, the first
// unfinished page always fits, and a page charged again pays only the difference.
TEST(ContentGateTest, AdmitsWhatFitsAndAlwaysTheFirstUnfinishedPage) {
  ContentGate gate(10);
  // Tells the gate the order of the pages, from which it knows which unfinished page is first.
  for (uint32_t page : {1u, 2u, 3u}) gate.scheduled(page);
  // The arguments are the page, its operations in total and what it has already been charged. Page
  // 2 is not first, but 8 fits in the budget of 10.
  EXPECT_EQ(gate.try_admit(2, 8, 0), std::optional<size_t>(8));
  EXPECT_EQ(gate.try_admit(1, 5, 0), std::optional<size_t>(5));  // past the budget, but first
  // Pages 1 and 2 hold 5 + 8 = 13, so even one operation more is refused for a page that is not
  // first.
  EXPECT_EQ(gate.try_admit(3, 1, 0), std::nullopt);
  EXPECT_EQ(gate.pages_held_back(), 1u);
  EXPECT_EQ(gate.try_admit(2, 8, 8), std::optional<size_t>(8));  // read again: nothing more
  EXPECT_EQ(gate.peak_ops(), 13u);
  // Gives back the 5 of page 1, which leaves 8 in use and makes page 2 the first unfinished page.
  gate.finished(1, 5);
  EXPECT_EQ(gate.try_admit(3, 3, 0), std::nullopt);              // 8 + 3 > 10, 2 is first
  EXPECT_EQ(gate.try_admit(3, 2, 0), std::optional<size_t>(2));  // 8 + 2 fits
  // Already charged 2 of its 2, so nothing is added. This call can wait for room, and with a
  // single thread here a wait would never end.
  EXPECT_EQ(gate.admit(3, 2, 2), 2u);
  gate.finished(2, 8);
  // Page 3 pays 12 - 2 = 10 more, for 12 in use. That is over the budget but still below the
  // earlier peak of 13.
  EXPECT_EQ(gate.admit(3, 12, 2), 12u);  // the first unfinished page now: no wait
  EXPECT_EQ(gate.peak_ops(), 13u);
  // Both refusals were for page 3, at 1 and at 3 operations, so the counter counts refusals and
  // not different pages.
  EXPECT_EQ(gate.pages_held_back(), 2u);
}

// tests/fixtures/hostile/pages_in_flight.pdf: four pages of 300,000 operations each, read
// with all the workers there are. Two of them pass the content budget of the pages in flight:
// a page waits while another holds it, except the first unfinished page, which always goes on;
// so at most two pages hold their content at once (the budget plus that first page), however
// many workers run. The page jobs here only read and expand each page, which is where its
// content is admitted, to keep the test cheap; the pages' text is checked by the benchmark.
TEST(WindowedScheme, LargePagesShareTheContentBudget) {
  // Makes sure that two of these pages cannot fit together within the budget. With a larger
  // budget, the limit on the peak below would no longer follow from the rule.
  static_assert(2 * 300'000 > limits::kMaxInFlightContentOps);
  const std::vector<uint8_t> bytes = read_fixture("hostile/pages_in_flight.pdf");
  auto parser = pdf_parser::PdfParser::from_bytes_with_options(bytes, options::ParseOptions{});
  ASSERT_TRUE(parser);

  // Counts the pages between their admission and their end, seen from inside the page job.
  struct Counting final : form_xobject::ContentAdmission {
    // The admission that was in place for this page job; null when the page runs without one, and
    // then every request is granted.
    form_xobject::ContentAdmission* inner = nullptr;
    std::atomic<int>* active = nullptr;
    std::atomic<int>* peak = nullptr;
    // Keeps a page from being counted twice when its content is admitted in several steps or read
    // again.
    bool counted = false;
    size_t held_back = 0;
    bool try_admit(size_t own_ops) override {
      // A refusal returns before count is called, so a page that is held back does not pass for
      // one that holds its content.
      if (inner != nullptr && !inner->try_admit(own_ops)) {
        ++held_back;
        return false;
      }
      count();
      return true;
    }
    void admit(size_t own_ops) override {
      // May wait until there is room, so counting comes after it; a waiting page holds nothing
      // yet.
      if (inner != nullptr) inner->admit(own_ops);
      count();
    }
    void count() {
      if (counted) return;
      counted = true;
      const int now = ++*active;
      int seen = peak->load();
      while (now > seen && !peak->compare_exchange_weak(seen, now)) {
      }
    }
  };
  std::atomic<int> active{0};
  std::atomic<int> peak{0};
  std::mutex mutex;
  std::map<uint32_t, size_t> ops_by_page;
  auto document = parser->parse_with(
      [&](const backend::PdfBackend& backend, uint32_t page, const options::ParseOptions&) {
        Counting counting;
        // Read before the counter is installed. In the other order the counter would find itself
        // as the inner admission and call itself without end.
        counting.inner = form_xobject::current_content_admission();
        counting.active = &active;
        counting.peak = &peak;
        // Needs a name: it stays installed until the end of the job, while an unnamed temporary
        // would be gone before the page is read.
        const form_xobject::ScopedContentAdmission installed(counting);
        auto expanded = form_xobject::page_operations(backend, backend.pages().at(page));
        // Comes before the error check so that a failed page is taken off as well, and only if it
        // was counted, since otherwise the number would fall below the pages that are active.
        if (counting.counted) --active;
        if (!expanded) return Result<model::Page>(expanded.error());
        std::lock_guard lock(mutex);
        // Records 0 when no admission was in place, so the check of the count below also proves
        // that the page was read under the budget.
        ops_by_page[page] = counting.inner != nullptr ? expanded->ops.size() : 0;
        model::Page out;
        out.number = page;
        return Result<model::Page>(std::move(out));
      });
  ASSERT_TRUE(document);
  ASSERT_EQ(document->pages.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(document->pages[i].number, i + 1);
    EXPECT_EQ(ops_by_page[i + 1], 300'005u) << "page " << i + 1 << " read under the budget";
  }
  EXPECT_GE(peak.load(), 1);
  // One page may hold the budget while the first unfinished page goes past it. A third page would
  // have to be admitted without room and without being first.
  EXPECT_LE(peak.load(), 2);
}

}  // namespace
}  // namespace tavlo::parser::stream
