/*
 * Loads stored PDFs into a RawBackend without a password and checks what it reports about them:
 * page counts, version, encryption, metadata, outline and form fields. Each load has to succeed
 * before the backend is dereferenced.
 */
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "tavlo/parser/backend/raw_backend.h"

namespace tavlo::parser::backend {
namespace {

TEST(BackendInfo, IntegrityAndVersion) {
  const auto bytes = tavlo_test::read_fixture("backend/pages.pdf");
  auto backend = RawBackend::load_bytes_with_password(bytes, std::nullopt);
  ASSERT_TRUE(backend.ok());
  auto report = (*backend)->integrity();
  EXPECT_EQ(report.pages_found, 29u);
  EXPECT_EQ(report.declared_page_count, 29u);
  EXPECT_EQ(report.unresolved_page_nodes, 0u);
  EXPECT_EQ(report.skipped_object_count, 0u);
  auto meta = (*backend)->metadata();
  EXPECT_EQ(meta.version, "1.7");
  EXPECT_FALSE(meta.encrypted);
  EXPECT_TRUE((*backend)->outline().ok());
}

TEST(BackendInfo, AnswersComeFromTheInformationReaders) {
  const auto load = [](const std::string& name) {
    const auto bytes = tavlo_test::read_fixture("info/" + name);
    return RawBackend::load_bytes_with_password(bytes, std::nullopt);
  };
  auto info = load("info_encodings.pdf");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ((*info)->metadata().author, "Zo\xC3\xAB M\xC3\xBCller");

  auto outline = load("outline.pdf");
  ASSERT_TRUE(outline.ok());
  auto items = (*outline)->outline();
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 2u);
  // Only top-level items are counted above, so a nested one does not add to the 2. Pages are
  // numbered from 1.
  EXPECT_EQ(items->at(1).page, 3u);

  auto forms = load("forms.pdf");
  ASSERT_TRUE(forms.ok());
  // A radio group counts as one field, however many widgets it has.
  EXPECT_EQ((*forms)->acroform_fields().size(), 6u);
}

}  // namespace
}  // namespace tavlo::parser::backend
