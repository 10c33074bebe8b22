// The channel and the page stream when memory runs out, and the memory a run of the stream leaves
// behind. Kept apart from channel_test.cpp and stream_test.cpp, which also build into the
// ThreadSanitizer binary, where operator new is not replaced.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "morvel_shared/thread_storage.h"
#include "support/failing_allocations.h"
#include "support/fake_backend.h"
#include "support/tls_module_loader.h"
#include "tavlo/parser/layout/redrawn_text.h"
#include "tavlo/parser/pipeline/channel.h"
#include "tavlo/parser/pipeline/stream.h"
#include "tavlo/parser/pipeline/worker_pool.h"

namespace tavlo::parser {
namespace {

using render::options::PageSelection;

// Delivering a value whose node was taken before, and letting go of either end, need no memory:
// a page job delivers its outcome, and the stream closes its channels, where failing is no
// longer an option.
TEST(ChannelOutOfMemory, ParcelsAndReleasesNeedNoMemory) {
  struct Case {
    const char* what;
    std::optional<size_t> bound;
    int queued;  // values sent before memory runs out
  };
  const Case cases[] = {
      {"unbounded, empty", std::nullopt, 0},
      {"unbounded, values queued", std::nullopt, 5},
      {"bounded, values queued", 8, 5},
  };
  for (const Case& c : cases) {
    auto [tx, rx] = channel::make<std::unique_ptr<int>>(c.bound);
    for (int i = 0; i < c.queued; ++i) ASSERT_TRUE(tx.send(std::make_unique<int>(i)));
    channel::Parcel<std::unique_ptr<int>> parcel(std::make_unique<int>(-1));
    channel::Sender<std::unique_ptr<int>> copy = tx;
    bool sent = false;
    {
      tavlo_test::FailingAllocations failing;
      std::unique_ptr<int> none;
      EXPECT_THROW(tx.send(std::move(none)), std::bad_alloc)
          << c.what << ": a plain send needs a node";
      sent = copy.send(std::move(parcel));
      copy.release();
    }
    EXPECT_TRUE(sent) << c.what;
    for (int i = 0; i < c.queued; ++i) {
      std::optional<std::unique_ptr<int>> v = rx.receive();
      ASSERT_TRUE(v && *v) << c.what;
      EXPECT_EQ(**v, i) << c.what;
    }
    std::optional<std::unique_ptr<int>> last = rx.receive();
    ASSERT_TRUE(last && *last) << c.what;
    EXPECT_EQ(**last, -1) << c.what;
    // More queued, then the receiver lets go of them without memory.
    for (int i = 0; i < c.queued; ++i) ASSERT_TRUE(tx.send(std::make_unique<int>(i)));
    {
      tavlo_test::FailingAllocations failing;
      rx.release();
      tx.release();
    }
  }
}

// How one run of the stream over trivial pages ended, and the pages the consumer was handed.
struct StreamRun {
  bool ok = false;             // returned its quality
  bool error = false;          // returned an error
  bool out_of_memory = false;  // raised std::bad_alloc
  std::vector<uint32_t> delivered;
};

StreamRun run_stream_once(const tavlo_test::FakeBackend& backend, bool parallel) {
  StreamRun run;
  try {
    run.delivered.reserve(32);
    stream::PageStreamOptions options;
    options.pages = PageSelection::all();
    options.parallel = parallel;
    options.window = 4;
    const stream::PageExtractor extract = [](const backend::PdfBackend&, uint32_t n,
                                             const options::ParseOptions&) -> Result<model::Page> {
      model::Page page;
      page.number = n;
      return page;
    };
    const stream::Consumer consume = [&](stream::StreamEvent event) {
      if (const auto* page = std::get_if<stream::StreamEvent::Page>(&event.value)) {
        run.delivered.push_back(page->page.number);
      }
      return stream::Flow::Continue;
    };
    const bool ok = stream::run_stream(backend, options, extract, consume).ok();
    run.ok = ok;
    run.error = !ok;
  } catch (const std::bad_alloc&) {
    run.out_of_memory = true;
  }
  return run;
}

// Every allocation of a whole run made to fail in turn, on whichever thread asks for it (the
// caller, the scheduler, the pool's workers): the run ends with the pages in order or with the
// failure raised on the caller's thread, never a fault ending the process or a page waited for
// forever, and the next run is whole.
TEST(PageStreamOutOfMemory, EveryAllocationOfARunFailingInTurn) {
  constexpr uint32_t kPages = 6;
  const tavlo_test::FakeBackend backend(kPages);
  const std::vector<uint32_t> all = {1, 2, 3, 4, 5, 6};
  for (const bool parallel : {true, false}) {
    const char* what = parallel ? "parallel" : "one after another";
    size_t total = 0;
    {
      tavlo_test::FailNthAllocation counting(0);
      const StreamRun run = run_stream_once(backend, parallel);
      total = counting.count();
      ASSERT_TRUE(run.ok) << what;
    }
    // Threads may allocate a little more or less from run to run: some slack past the count.
    for (size_t n = 1; n <= total + total / 8; ++n) {
      StreamRun run;
      {
        tavlo_test::FailNthAllocation failing(n);
        run = run_stream_once(backend, parallel);
      }
      EXPECT_TRUE(run.ok || run.error || run.out_of_memory) << what << ", allocation " << n;
      if (run.ok) {
        EXPECT_EQ(run.delivered, all) << what << ", allocation " << n;
      }
      const StreamRun next = run_stream_once(backend, parallel);
      ASSERT_TRUE(next.ok) << what << ", after allocation " << n;
      ASSERT_EQ(next.delivered, all) << what << ", after allocation " << n;
    }
  }
}

// Pages read on the caller's thread leave it none of the room they kept for a next page: a host
// holds no more memory after a parse than before it.
TEST(PageStreamMemory, TheCallersThreadKeepsNoGlyphRoomAfterARun) {
  using layout::RedrawnGlyphs;
  // A page of glyphs as the text pass remembers them: in runs of 50, 20 bytes a glyph at least.
  const auto draw_page = [] {
    RedrawnGlyphs glyphs;
    for (uint32_t k = 0; k < 2000; ++k) {
      RedrawnGlyphs::Glyph glyph;
      glyph.run = k / 50;
      glyph.code = 'A' + k % 26;
      glyph.font_size = 10;
      glyph.x = 10.0f * static_cast<float>(k % 50);
      glyph.y = 10.0f * static_cast<float>(k / 50);
      glyph.advance = 5;
      glyphs.remember(glyph);
    }
  };
  const auto bytes_of_page = [&] {
    const tavlo_test::CountedAllocations counted;
    draw_page();
    return counted.bytes();
  };
  const tavlo_test::FakeBackend backend(3);
  stream::PageStreamOptions options;
  options.pages = PageSelection::all();
  options.parallel = false;
  const stream::PageExtractor extract = [&](const backend::PdfBackend&, uint32_t n,
                                            const options::ParseOptions&) -> Result<model::Page> {
    draw_page();
    model::Page page;
    page.number = n;
    return page;
  };
  const stream::Consumer consume = [](stream::StreamEvent) { return stream::Flow::Continue; };
  draw_page();
  ASSERT_LT(bytes_of_page(), 5000u);  // the room kept between pages
  ASSERT_TRUE(stream::run_stream(backend, options, extract, consume).ok());
  EXPECT_GT(bytes_of_page(), 40000u);
}

// A thread the library starts has the thread-local storage of every loaded library in place
// before its body runs; where memory is too short for it, the start fails as a refused thread
// does and the body never runs.
TEST(ThreadStartOutOfMemory, AThreadStartsOnlyWithItsThreadStorageInPlace) {
  const tavlo_test::TlsModule module;
  ASSERT_TRUE(module.loaded());
  bool had_block = false;
  worker_pool::launch_thread([&] { had_block = module.block() != nullptr; }).join();
  EXPECT_TRUE(had_block);

  bool ran = false;
  morvel_shared::thread_storage::testing::refuse_memory(true);
  EXPECT_THROW(worker_pool::launch_thread([&] { ran = true; }), std::system_error);
  morvel_shared::thread_storage::testing::refuse_memory(false);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tavlo::parser
