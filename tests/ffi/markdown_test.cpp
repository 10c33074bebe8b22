/*
 * Runs documents built in memory, and one parsed PDF, through the C exports that write Markdown
 * and plain text, and pins the resulting strings and errors. The usual path is a model document
 * put behind a Handle, an export called with a flag word or a JSON options string, then the string
 * read through take or the failure through last_error. The error state is overwritten by later
 * calls, a success included, so it is read straight after the call under test. The later tests
 * also cover the refinement step: swapped hooks that must be put back, parallel calls on one
 * handle, and a mock HTTP endpoint.
 */
#include "tavlo/render/markdown.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ffi/held.h"
#include "fmt/format.h"
#include "support/cmark_read.h"
#include "support/log_capture.h"
#include "support/mock_ai_server.h"
#include "tavlo.h"
#include "tavlo/ffi/render_options.h"
#include "tavlo/render/text.h"

namespace tavlo::ffi::testing {
namespace {

// Pages 1 to 3, each with a heading-free paragraph naming it and one holding Markdown syntax.
model::Document three_pages() {
  model::Document document;
  document.metadata.title = "Three";
  // Set by hand to agree with the loop below: the front matter test expects "pages: 3", while the
  // single-page export of this same document writes "pages: 0".
  document.metadata.page_count = 3;
  for (uint32_t n = 1; n <= 3; ++n) {
    document.pages.push_back(text_page(n, {"Page text", "a *star* and _under_"}));
    // Overwrites the placeholder "Page text" so that each page can be told apart, for example by
    // "Body of page 2"; the tests search for these exact words.
    document.pages.back().elements[0] =
        model::Paragraph::with_text("Body of page " + std::to_string(n));
  }
  return document;
}

TEST(MarkdownExports, FlagWordAgainstOptions) {
  Handle doc = hold(three_pages());
  const auto plain = take(tavlo_to_markdown(doc.get(), 0));
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->find("Body of page 3"), std::string::npos);
  // Null options and an empty JSON object both mean the defaults, and those must equal flag word 0
  // byte for byte.
  EXPECT_EQ(take(tavlo_to_markdown_with_options(doc.get(), nullptr)), plain);
  EXPECT_EQ(take(tavlo_to_markdown_with_options(doc.get(), "{}")), plain);
  // These bits lie inside the defined mask 0x3f, so they are accepted without an error, yet they
  // must leave the output unchanged.
  for (uint32_t ignored : {0x02u, 0x04u, 0x06u}) {
    EXPECT_EQ(take(tavlo_to_markdown(doc.get(), ignored)), plain) << ignored;
  }

  // Escaping is on by default; 0x20 leaves the syntax as it is.
  EXPECT_EQ(plain->find("a *star*"), std::string::npos) << *plain;
  const auto raw = take(tavlo_to_markdown(doc.get(), 0x20));
  ASSERT_TRUE(raw);
  EXPECT_NE(raw->find("a *star* and _under_"), std::string::npos) << *raw;

  // 0x08 puts a comment with the page number, then a blank line, ahead of the page's text.
  const auto marked = take(tavlo_to_markdown(doc.get(), 0x08));
  ASSERT_TRUE(marked);
  EXPECT_NE(marked->find("<!-- page 2 -->\n\nBody of page 2"), std::string::npos) << *marked;

  // 0x01 writes front matter from the document's metadata. Searching backwards from position 0 can
  // match only at the very start, so this is a prefix test.
  const auto front = take(tavlo_to_markdown(doc.get(), 0x01));
  ASSERT_TRUE(front);
  EXPECT_EQ(front->rfind("---\ntitle: \"Three\"\npages: 3\n---\n", 0), 0u) << *front;
}

// Tildes standing for themselves read back, through a GitHub-flavoured reader, as the text they
// stand in, with and without the refinement (which reads the Markdown that way and writes it
// again); a run struck through still reads struck through.
TEST(MarkdownExports, TildesReadBackAsTheText) {
  const char* const texts[] = {
      "io:format(\"hello world~n\", [])",
      "\"~w~w~n\"",
      "git diff HEAD~1",
      "cd ~/src && git diff HEAD~1",
      "~/.Renviron on Unix R_LIBS=~/R/library",
      "~a~",
      "~~a~~ as it stands",
      "a ~ alone",
      "~3 km",
      "~~~ no fence",
  };
  for (const char* text : texts) {
    model::Document document;
    document.pages.push_back(text_page(1, {text}));
    Handle doc = hold(std::move(document));
    // 0x10 turns the refinement on; each text must survive both ways.
    for (const uint32_t flags : {0u, 0x10u}) {
      const auto md = take(tavlo_to_markdown(doc.get(), flags));
      ASSERT_TRUE(md) << text;
      // The doubled braces are fmt's escapes for literal ones, so "a ~ alone" gives the expected
      // outline "p{a ~ alone}": one paragraph, with no strikethrough node inside it.
      EXPECT_EQ(tavlo_test::cmark_outline(*md), fmt::format("p{{{}}}", text))
          << "flags " << flags << ": " << *md;
    }
  }
  // Built run by run because the style belongs to a single run. Both the plain run and the struck
  // run hold a tilde of their own, so the writer must tell literal tildes from the markers it adds
  // itself.
  model::Paragraph struck;
  struck.content.emplace_back(model::TextRun{"HEAD~1 was ", {}});
  model::TextStyle strikethrough;
  strikethrough.strikethrough = true;
  struck.content.emplace_back(model::TextRun{"struck~out", strikethrough});
  struck.content.emplace_back(model::TextRun{" here", {}});
  model::Document document;
  document.pages.push_back(text_page(1, {}));
  document.pages.back().elements.emplace_back(std::move(struck));
  Handle doc = hold(std::move(document));
  for (const uint32_t flags : {0u, 0x10u}) {
    const auto md = take(tavlo_to_markdown(doc.get(), flags));
    ASSERT_TRUE(md);
    EXPECT_EQ(tavlo_test::cmark_outline(*md), "p{HEAD~1 was strikethrough{struck~out} here}")
        << "flags " << flags << ": " << *md;
  }
}

// A bit outside 0x3f fails the whole call instead of being dropped. The message names only the
// unknown bits: 0x41 is reported as 0x40 because 0x01 is defined, and 0xffffffff as 0xffffffc0.
TEST(MarkdownExports, UndefinedFlagBits) {
  Handle doc = hold(three_pages());
  struct Case {
    uint32_t flags;
    const char* message;
  };
  const Case cases[] = {
      {0x40, "unknown flag bits 0x40 (this library defines 0x3f)"},
      {0x41, "unknown flag bits 0x40 (this library defines 0x3f)"},
      {0xffffffff, "unknown flag bits 0xffffffc0 (this library defines 0x3f)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tavlo_to_markdown(doc.get(), c.flags), nullptr);
    EXPECT_EQ(last_error(), (LastError{100, c.message}));
    // Page 1 exists, so the lookup succeeds and the flags are what fails; with a missing page the
    // page error would come first.
    EXPECT_EQ(tavlo_page_to_markdown(doc.get(), 1, c.flags), nullptr);
    EXPECT_EQ(last_error(), (LastError{100, c.message}));
  }
}

TEST(MarkdownExports, SelectionIsCheckedOnlyWithOptions) {
  Handle doc = hold(three_pages());
  struct Case {
    const char* options;
    LastError error;  // kind 0: succeeds
  };
  // A range fails when its start is past the last page, but an end past it is accepted: 7 to 9
  // fails on three pages and 2 to 9 succeeds. In 5 to 3 the reversed order is reported, although 5
  // is out of range too. An empty page list is no error. The index 17 in the last case is the byte
  // offset of the 0xff within the options string.
  const Case cases[] = {
      {R"({"pages": {"pages": [99]}})", {14, "Page 99 is out of range (document has 3 pages)"}},
      {R"({"pages": {"range": {"from": 7, "to": 9}}})",
       {14, "Page 7 is out of range (document has 3 pages)"}},
      {R"({"pages": {"range": {"from": 5, "to": 3}}})",
       {15, "Invalid page range: 5-3 ends before it starts"}},
      {R"({"pages": {"range": {"from": 2, "to": 9}}})", {0, "<none>"}},
      {R"({"pages": {"pages": []}})", {0, "<none>"}},
      {R"({"pages": "range"})", {100, ""}},
      {"{\"list_marker\": \"\xff\"}", {100, "invalid utf-8 sequence of 1 bytes from index 17"}},
  };
  for (const Case& c : cases) {
    const auto md = take(tavlo_to_markdown_with_options(doc.get(), c.options));
    const LastError e = last_error();
    EXPECT_EQ(md.has_value(), c.error.kind == 0) << c.options;
    EXPECT_EQ(e.kind, c.error.kind) << c.options;
    // Kind 100 with an empty message marks a case where only the start of the message is pinned;
    // what follows the prefix is left open. The invalid UTF-8 case has its full text compared and
    // carries no such prefix.
    if (c.error.kind == 100 && c.error.message.empty()) {
      EXPECT_EQ(e.message.rfind("invalid options_json: ", 0), 0u) << e.message;
    } else {
      EXPECT_EQ(e.message, c.error.message) << c.options;
    }
  }
  // A range may also be written as a two-element array. Its end of 9 is cut to the pages that
  // exist, so pages 2 and 3 come out and page 1 does not.
  const auto two_to_nine =
      take(tavlo_to_markdown_with_options(doc.get(), R"({"pages": {"range": [2, 9]}})"));
  ASSERT_TRUE(two_to_nine);
  EXPECT_EQ(two_to_nine->find("page 1"), std::string::npos);
  EXPECT_NE(two_to_nine->find("Body of page 2"), std::string::npos);
  EXPECT_NE(two_to_nine->find("Body of page 3"), std::string::npos);

  // The flag word never selects, so a document without pages is fine.
  Handle empty = hold(model::Document{});
  // The result is an empty string, not null, so callers can tell an empty document from a failure.
  EXPECT_EQ(take(tavlo_to_markdown(empty.get(), 0)), std::optional<std::string>(""));
}

// The pages are numbered 5 and 6, so 1 and 2 would be valid positions but are not valid numbers.
// The message gives the count of pages, not the numbers in use.
TEST(MarkdownExports, PagesAreLookedUpByNumber) {
  model::Document document;
  document.pages.push_back(text_page(5, {"five"}));
  document.pages.push_back(text_page(6, {"six"}));
  Handle doc = hold(document);
  struct Case {
    int32_t page;
    uint32_t flags;
    const char* message;
  };
  const Case cases[] = {
      {1, 0, "page 1 out of range (document has 2 pages)"},
      {0, 0, "page 0 out of range (document has 2 pages)"},
      {-1, 0, "page -1 out of range (document has 2 pages)"},
      // The page is looked up before the flags are read.
      {2, 0x40, "page 2 out of range (document has 2 pages)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tavlo_page_to_markdown(doc.get(), c.page, c.flags), nullptr);
    EXPECT_EQ(last_error(), (LastError{14, c.message}));
    // The text export takes no flags but must fail with the same kind and message as the Markdown
    // one.
    EXPECT_EQ(tavlo_page_to_text(doc.get(), c.page), nullptr);
    EXPECT_EQ(last_error(), (LastError{14, c.message}));
  }
  EXPECT_EQ(take(tavlo_page_to_text(doc.get(), 6)), std::optional<std::string>("six"));
  EXPECT_EQ(take(tavlo_page_to_markdown(doc.get(), 5, 0)), std::optional<std::string>("five"));

  Handle empty = hold(model::Document{});
  EXPECT_EQ(tavlo_page_to_text(empty.get(), 1), nullptr);
  EXPECT_EQ(last_error(), (LastError{14, "page 1 out of range (document has 0 pages)"}));
}

// The front matter for one page has no title and a count of 0, although the document has both a
// title and a count of 3. The page marker still carries the page's own number, 2.
TEST(MarkdownExports, OnePageCarriesNoMetadata) {
  Handle doc = hold(three_pages());
  const auto md = take(tavlo_page_to_markdown(doc.get(), 2, 0x01 | 0x08));
  ASSERT_TRUE(md);
  EXPECT_EQ(md->rfind("---\npages: 0\n---\n", 0), 0u) << *md;
  EXPECT_NE(md->find("<!-- page 2 -->"), std::string::npos) << *md;
  EXPECT_EQ(md->find("page 1"), std::string::npos) << *md;
  EXPECT_EQ(md->find("Three"), std::string::npos) << *md;
}

// One page written alone is judged by its document's page numbers: LaTeX's 12-point A4 footer
// counts ten ahead of the pages, so page 2's "12" goes although nothing on that page alone shows
// it to be a page number, and page 3's "3" at the foot of its body stays although it is that
// page's own number.
TEST(MarkdownExports, OnePageIsJudgedByItsDocumentsPageNumbers) {
  model::Document document;
  for (uint32_t n = 1; n <= 4; ++n) {
    const std::string prose = "Prose of page " + std::to_string(n) + ".";
    // Gives 11, 12, 3 and 14: page 3 breaks the run that is ten ahead, and its number is also
    // placed differently from the others below.
    const std::string number = std::to_string(n == 3 ? 3 : n + 10);
    document.pages.push_back(text_page(n, {prose.c_str(), number.c_str()}));
    model::Page& page = document.pages.back();
    page.visible_area = model::VisibleArea{0.0f, 841.89f};
    page.elements[0].place = model::BlockPlace{732.0f, 169.0f, 12.0f};
    page.elements[1].place = n == 3 ? model::BlockPlace{160.0f, 150.0f, 12.0f}
                                    : model::BlockPlace{151.0f, 139.0f, 12.0f};
  }
  Handle doc = hold(document);
  EXPECT_EQ(take(tavlo_page_to_markdown(doc.get(), 2, 0)),
            std::optional<std::string>("Prose of page 2."));
  EXPECT_EQ(take(tavlo_page_to_markdown(doc.get(), 3, 0)),
            std::optional<std::string>("Prose of page 3.\n\n3"));
  // The whole document must make the same decisions as the single-page calls: 11, 12 and 14 go,
  // and the 3 stays.
  EXPECT_EQ(take(tavlo_to_markdown(doc.get(), 0)),
            std::optional<std::string>("Prose of page 1.\n\nProse of page 2.\n\nProse of page "
                                       "3.\n\n3\n\nProse of page 4."));
}

// The input has outer spaces, a run of spaces and the single-character "fi" ligature (U+FB01). The
// page export must return the model's plain text untouched, while the document export must match
// the text renderer under default options.
TEST(TextExports, PageTextIsNeitherCleanedNorTrimmed) {
  model::Document document;
  document.pages.push_back(text_page(1, {"  the \xef\xac\x81nal   word  "}));
  Handle doc = hold(document);
  const auto page_text = take(tavlo_page_to_text(doc.get(), 1));
  const auto text = take(tavlo_to_text(doc.get()));
  EXPECT_EQ(page_text, document.pages[0].plain_text());
  EXPECT_EQ(text, *render::text::to_text(document, default_render_options()));
  // Guards the test itself: if the two outputs were equal, the input would no longer show any
  // difference between the exports.
  EXPECT_NE(page_text, text);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("  the"), std::string::npos) << *text;
}

TEST(MarkdownExports, EveryExportRefusesNulAndNull) {
  model::Document document;
  document.pages.push_back(text_page(1, {}));
  // The explicit length of 3 matters: built from the bare literal, the string would end at the
  // null byte and hold just "a".
  document.pages[0].elements.emplace_back(model::Paragraph::with_text(std::string("a\0b", 3)));
  Handle doc = hold(document);
  const LastError nul{102, "output contains null byte"};
  // A C string would end early at the embedded null, so the export returns null with kind 102
  // rather than a shortened text.
  EXPECT_EQ(tavlo_to_markdown(doc.get(), 0x20), nullptr);
  EXPECT_EQ(last_error(), nul);
  EXPECT_EQ(tavlo_to_markdown_with_options(doc.get(), R"({"escape_special_chars": false})"),
            nullptr);
  EXPECT_EQ(last_error(), nul);
  EXPECT_EQ(tavlo_page_to_markdown(doc.get(), 1, 0x20), nullptr);
  EXPECT_EQ(last_error(), nul);
  EXPECT_EQ(tavlo_page_to_text(doc.get(), 1), nullptr);
  EXPECT_EQ(last_error(), nul);

  const LastError null_doc{100, "document is null"};
  EXPECT_EQ(tavlo_to_markdown(nullptr, 0), nullptr);
  EXPECT_EQ(last_error(), null_doc);
  EXPECT_EQ(tavlo_to_markdown_with_options(nullptr, nullptr), nullptr);
  EXPECT_EQ(last_error(), null_doc);
  EXPECT_EQ(tavlo_to_text(nullptr), nullptr);
  EXPECT_EQ(last_error(), null_doc);
  EXPECT_EQ(tavlo_page_to_markdown(nullptr, 1, 0), nullptr);
  EXPECT_EQ(last_error(), null_doc);
  EXPECT_EQ(tavlo_page_to_text(nullptr, 1), nullptr);
  EXPECT_EQ(last_error(), null_doc);

  // A success clears what the failure left.
  Handle fine = hold(three_pages());
  EXPECT_TRUE(take(tavlo_to_text(fine.get())));
  EXPECT_EQ(last_error(), (LastError{0, "<none>"}));
}

TEST(MarkdownExports, RefineFlagRunsTheRefinement) {
  Handle doc = hold(three_pages());
  const auto plain = take(tavlo_to_markdown(doc.get(), 0));
  auto previous = render::markdown::set_refinement_hooks(
      {[](std::string_view md) { return std::string(md) + "\n<!-- refined -->"; }, nullptr});
  const auto refined = take(tavlo_to_markdown(doc.get(), 0x10));
  const auto page_refined = take(tavlo_page_to_markdown(doc.get(), 1, 0x10));
  const auto unrefined = take(tavlo_to_markdown(doc.get(), 0));
  // Restored before the checks, because a failing ASSERT leaves the test at once and later tests
  // in the same process would then run with the marker hook.
  render::markdown::set_refinement_hooks(std::move(previous));
  EXPECT_EQ(refined, *plain + "\n<!-- refined -->");
  ASSERT_TRUE(page_refined);
  EXPECT_TRUE(page_refined->ends_with("<!-- refined -->"));
  EXPECT_EQ(unrefined, plain);
}

// The clean-up pass reads the Markdown with cmark-gfm, which keeps the characters that start an
// inline (the strikethrough's "~" among them) in process-wide tables and changes them while it
// parses. A call's bytes must not depend on what other host threads convert meanwhile.
TEST(MarkdownExports, RefinedBytesDoNotDependOnOtherThreads) {
  const std::string path = std::string(TAVLO_FIXTURES_DIR) + "/ffi/tildes.pdf";
  Handle doc(tavlo_parse_file(path.c_str()));
  ASSERT_NE(doc, nullptr) << tavlo_last_error();
  // Unescaped (0x20), so that the refinement's parses read strikethrough: alone, "~p~" reads as
  // strikethrough.
  constexpr uint32_t kFlags = 0x30;
  // The reference output is made before any other thread exists.
  const auto alone = take(tavlo_to_markdown(doc.get(), kFlags));
  ASSERT_TRUE(alone) << tavlo_last_error();
  EXPECT_NE(alone->find(R"(io:format("~~p~~n", \[T1\]) prints ~~s~~n)"), std::string::npos)
      << *alone;

  // Every thread starts each round at once, so that their parses overlap.
  constexpr int kThreads = 8;
  constexpr int kRounds = 6;
  // Sized up front, so threads write to separate elements without a lock and nothing is
  // reallocated. Thread 3 of round 2 writes slot 2 * 8 + 3 = 19 of 48.
  std::vector<std::optional<std::string>> outputs(kThreads * kRounds);
  for (int round = 0; round < kRounds; ++round) {
    // A latch cannot be reset, so each round needs a new one. Its count must equal the number of
    // threads started, or they would wait forever.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The slot is computed and copied when the thread is created; captured by reference, t and
      // round could change before the thread reads them.
      threads.emplace_back([&, slot = round * kThreads + t] {
        start.arrive_and_wait();
        outputs[slot] = take(tavlo_to_markdown(doc.get(), kFlags));
      });
    }
    // Joining inside the round keeps the latch alive until every thread is done with it, and makes
    // the outputs visible to this thread.
    for (auto& thread : threads) thread.join();
  }
  int differing = 0;
  // Each comparison adds 0 or 1. A failed conversion is an empty optional, so it counts as
  // differing too.
  for (const auto& output : outputs) differing += output != alone;
  EXPECT_EQ(differing, 0) << "of " << outputs.size();
}

// The URL is spliced into the JSON without escaping, so it must hold no quotes or backslashes.
std::string ai_options(const tavlo_test::MockAiServer& server) {
  return R"({"ai_refine": {"base_url": ")" + server.base_url() +
         R"(", "api_key": "k", "model": "m", "instructions": null}})";
}

TEST(MarkdownExports, AiRefineThroughTheEndpoint) {
  tavlo_test::ScopedProxyFreeEnvironment no_proxy;
  Handle doc = hold(three_pages());
  {
    tavlo_test::MockAiServer server({tavlo_test::completion("# Cleaned\n\nBy the model.")});
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(take(tavlo_to_markdown_with_options(doc.get(), ai_options(server).c_str())),
              std::optional<std::string>("# Cleaned\n\nBy the model."));
    // Exactly one request is made, and the check below finds page 2's text in it, so the pages are
    // not sent one by one.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].body.find("Body of page 2"), std::string::npos);
  }
  // Neither a refused request nor an empty reply fails the export or empties the document: the
  // unrefined Markdown comes back, with one warning.
  tavlo_test::MockReply refused;
  refused.status = 400;
  refused.body = "no";
  // The second reply is a completion holding only white space, which must count as empty rather
  // than replace the document.
  for (const tavlo_test::MockReply& reply : {refused, tavlo_test::completion(" \n ")}) {
    SCOPED_TRACE(reply.status);
    tavlo_test::LogCapture logs(morvel_shared::log::Level::Warn);
    tavlo_test::MockAiServer server({reply});
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(take(tavlo_to_markdown_with_options(doc.get(), ai_options(server).c_str())),
              take(tavlo_to_markdown(doc.get(), 0)));
    // Falling back counts as success for the caller, so the failure shows up in the log alone.
    EXPECT_EQ(tavlo_last_error_kind(), 0);
    size_t warnings = 0;
    for (const auto& r : logs.records()) {
      // Counts only records with this target and message prefix, so unrelated warnings do not
      // disturb the total; the reason after the prefix is left open.
      warnings += r.target == "tavlo::render::markdown" &&
                  r.message.rfind("AI refine failed, keeping the un-refined markdown: ", 0) == 0;
    }
    EXPECT_EQ(warnings, 1u);
  }
}

}  // namespace
}  // namespace tavlo::ffi::testing
