/*
 * Checks what a foreign caller sees from the exports that read a document: the returned value and
 * the error slot behind last_error(). Where a document is needed, a test fills a model::Document,
 * passes it to hold() and gives the handle's raw pointer to the exports. take() turns a returned C
 * string into an optional, which keeps NULL apart from an empty text. Later calls overwrite the
 * slot, so it is read straight after the call it belongs to.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ffi/held.h"
#include "support/failing_allocations.h"
#include "tavlo.h"
#include "tavlo/render/json.h"

namespace tavlo::ffi::testing {
namespace {

TEST(DocumentOutputs, NullHandleFailsEveryExport) {
  const LastError null_doc{100, "document is null"};
  EXPECT_EQ(tavlo_get_title(nullptr), nullptr);
  EXPECT_EQ(last_error(), null_doc);
  EXPECT_EQ(tavlo_get_author(nullptr), nullptr);
  EXPECT_EQ(last_error(), null_doc);
  EXPECT_EQ(tavlo_plain_text(nullptr), nullptr);
  EXPECT_EQ(last_error(), null_doc);
  // A count cannot fail with NULL, and 0 is the real answer for a document without pages, so -1
  // marks the failure.
  EXPECT_EQ(tavlo_section_count(nullptr), -1);
  EXPECT_EQ(last_error(), null_doc);
  EXPECT_EQ(tavlo_to_json(nullptr, 1), nullptr);
  EXPECT_EQ(last_error(), null_doc);
  EXPECT_EQ(tavlo_get_extraction_quality(nullptr), nullptr);
  EXPECT_EQ(last_error(), null_doc);
}

// The count exports build their argument error's message like every other export: when memory
// runs out while it is made, they still return, with the fault's kind and the out-of-memory
// message, which needs no memory.
TEST(DocumentOutputs, CountExportsBuildTheirMessageBehindTheBarrier) {
  const std::pair<const char*, int32_t (*)(const TavloDocument*)> exports[] = {
      {"tavlo_section_count", tavlo_section_count},
      {"tavlo_resource_count", tavlo_resource_count},
  };
  for (const auto& [name, count] : exports) {
    SCOPED_TRACE(name);
    EXPECT_EQ(count(nullptr), -1);
    EXPECT_EQ(last_error(), (LastError{100, "document is null"}));
    int32_t result = 0;
    {
      // The inner block ends the failing allocations before the expectations run, because reading
      // and comparing messages may need memory. `result` is declared outside so that it outlives
      // the block.
      tavlo_test::FailingAllocations failing;
      result = count(nullptr);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(last_error(),
              (LastError{101, "a panic was caught at the ABI boundary: out of memory"}));
  }
}

TEST(DocumentOutputs, TitleAndAuthorTellAbsentFromEmptyAndFromNul) {
  model::Document document;
  document.metadata.title = "";
  Handle doc = hold(document);
  // Present but empty is a text; absent is NULL with the slot clear, also after a failure.
  EXPECT_EQ(take(tavlo_get_title(doc.get())), std::optional<std::string>(""));
  // Fills the slot with kind 100 on purpose, so that kind 0 below proves the author call cleared
  // it.
  EXPECT_EQ(tavlo_section_count(nullptr), -1);
  EXPECT_EQ(take(tavlo_get_author(doc.get())), std::nullopt);
  EXPECT_EQ(last_error(), (LastError{0, "<none>"}));

  // The explicit length 3 keeps the NUL and the "b"; without it the string would end after "a".
  document.metadata.title = std::string("a\0b", 3);
  document.metadata.author = "Ann";
  doc = hold(document);
  EXPECT_EQ(take(tavlo_get_title(doc.get())), std::nullopt);
  EXPECT_EQ(last_error(), (LastError{102, "output contains null byte"}));
  EXPECT_EQ(take(tavlo_get_author(doc.get())), std::optional<std::string>("Ann"));
}

TEST(DocumentOutputs, PlainTextAndCount) {
  model::Document document;
  Handle empty = hold(document);
  EXPECT_EQ(take(tavlo_plain_text(empty.get())), std::optional<std::string>(""));
  EXPECT_EQ(tavlo_section_count(empty.get()), 0);

  // The count of 2 follows the two pages pushed, not the 7 passed for the last one.
  document.pages.push_back(text_page(2, {"one", "two"}));
  document.pages.push_back(text_page(7, {"three"}));
  Handle doc = hold(document);
  EXPECT_EQ(take(tavlo_plain_text(doc.get())), document.plain_text());
  EXPECT_EQ(tavlo_section_count(doc.get()), 2);
}

TEST(DocumentOutputs, JsonIsCompactOnlyForModeOne) {
  model::Document document;
  document.pages.push_back(text_page(1, {"hello"}));
  Handle doc = hold(document);
  const std::string compact = *render::json::to_json(document, true);
  const std::string pretty = *render::json::to_json(document, false);
  // If both forms were equal, the comparisons below could not tell which one a mode had chosen.
  ASSERT_NE(compact, pretty);
  EXPECT_EQ(take(tavlo_to_json(doc.get(), 1)), compact);
  for (int32_t mode : {0, 2, -1, INT32_MIN}) {
    EXPECT_EQ(take(tavlo_to_json(doc.get(), mode)), pretty) << mode;
  }
}

TEST(DocumentOutputs, JsonWriterFailureIsRenderingError) {
  model::Document document;
  // The byte 0xff never occurs in valid UTF-8, so the JSON writer refuses this text.
  document.pages.push_back(text_page(1, {"bad \xff byte"}));
  Handle doc = hold(document);
  EXPECT_EQ(tavlo_to_json(doc.get(), 1), nullptr);
  const LastError e = last_error();
  EXPECT_EQ(e.kind, 12);
  // rfind with position 0 is a prefix test, which leaves the writer's own wording after it open.
  EXPECT_EQ(e.message.rfind("Rendering error: JSON serialization error: ", 0), 0u) << e.message;
}

TEST(DocumentOutputs, QualityHasAllFourteenKeysInOrder) {
  Handle doc = hold(model::Document{});
  // Comparing the whole string pins key names, order and spacing; an undeclared page count is
  // null, not 0.
  EXPECT_EQ(take(tavlo_get_extraction_quality(doc.get())),
            std::optional<std::string>(
                "{\"char_count\":0,\"word_count\":0,\"replacement_char_count\":0,"
                "\"encrypted\":false,\"is_scan_pdf\":false,\"suppressed_ocr_pages\":0,"
                "\"suppressed_text_runs\":0,\"undecodable_content_streams\":0,"
                "\"pages_incomplete\":false,\"declared_page_count\":null,"
                "\"unresolved_page_nodes\":0,\"skipped_object_count\":0,"
                "\"unsupported_image_count\":0,\"ai_fallback_count\":0}"));
}

}  // namespace
}  // namespace tavlo::ffi::testing
