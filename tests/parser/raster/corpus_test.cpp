// Every page of the shared corpus renders, or fails with an error rather than a fault. Rendered
// at a low resolution: what is checked is that no page breaks the painter, not how it looks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/raster/render.h"

namespace {

namespace fs = std::filesystem;
using namespace tavlo::parser::raster;

TEST(RasterCorpus, EveryPageRendersOrFailsCleanly) {
  const fs::path root(TAVLO_CORPUS_DIR);
  if (!fs::exists(root)) GTEST_SKIP() << "no corpus at " << root;
  size_t pages = 0, rendered = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".pdf") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    auto backend =
        tavlo::parser::backend::RawBackend::load_bytes_with_password(bytes, std::nullopt);
    if (!backend) continue;
    for (const auto& [number, id] : (*backend)->pages()) {
      ++pages;
      auto page = render_page(**backend, number, RasterOptions{24, Region::Crop});
      if (!page) continue;
      ++rendered;
      ASSERT_EQ(page->rgba.size(), size_t{page->width} * page->height * 4)
          << entry.path() << " page " << number;
    }
  }
  EXPECT_GT(pages, 0u);
  // Failures are allowed only where the page's content cannot be read at all.
  EXPECT_GT(rendered, pages * 9 / 10);
}

}  // namespace
