/*
 * Loads a fixture through the real RawBackend, lexes the content of the asked page and returns the
 * lines graphics_pass finds in it; when a step fails, it records a test failure and returns an
 * empty list, and the calling test goes on running.
 */
#include "support/fixture_lines.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/fixtures.h"
#include "tavlo/parser/backend/raw_backend.h"

namespace tavlo_test {

std::vector<tavlo::parser::vector_graphics::GraphicsLine> fixture_lines(const std::string& relative,
                                                                        uint32_t page_number) {
  const auto bytes = read_fixture(relative);
  auto loaded = tavlo::parser::backend::RawBackend::load_bytes_with_password(bytes, std::nullopt);
  if (!loaded) {
    ADD_FAILURE() << "cannot load the fixture " << relative;
    return {};
  }
  const tavlo::parser::backend::PdfBackend& backend = **loaded;
  const auto pages = backend.pages();
  const auto page = pages.find(page_number);
  if (page == pages.end()) {
    ADD_FAILURE() << relative << " has no page " << page_number;
    return {};
  }
  const auto content = backend.page_content_with_losses(page->second);
  if (!content) {
    ADD_FAILURE() << "cannot read the content of page " << page_number << " of " << relative;
    return {};
  }
  // Lost streams are not looked at, so a page that was read only in part gives the lines of what
  // was read.
  const auto ops = backend.decode_content(content->bytes);
  return tavlo::parser::vector_graphics::graphics_pass(backend, ops, page->second);
}

}  // namespace tavlo_test
