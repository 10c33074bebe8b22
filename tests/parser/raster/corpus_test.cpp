// Every page of the shared corpus renders, or fails with an error rather than a fault. Rendered
// at a low resolution: what is checked is that no page breaks the painter, not how it looks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/raster_pages.h"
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
      if (!page) {
        // A page whose content cannot be found or read, or one too large to allocate.
        const tavlo::Error::Variant kind = page.error().variant();
        EXPECT_TRUE(kind == tavlo::Error::Variant::MissingObject ||
                    kind == tavlo::Error::Variant::CorruptedStructure ||
                    kind == tavlo::Error::Variant::Parse ||
                    kind == tavlo::Error::Variant::Rendering)
            << entry.path() << " page " << number << ": " << page.error().message();
        std::printf("%s page %u: %s\n", entry.path().c_str(), number,
                    page.error().message().c_str());
        continue;
      }
      ++rendered;
      ASSERT_EQ(page->rgba.size(), size_t{page->width} * page->height * 4)
          << entry.path() << " page " << number;
    }
  }
  EXPECT_GT(pages, 0u);
  // Failures are allowed only where the page's content cannot be read at all.
  EXPECT_GT(rendered, pages * 9 / 10);
}

// The first pages of a sample of the corpus at 150 dpi against the peers, with the pixel measure
// of the fixtures. Real pages are mostly text, whose glyph edges differ between rasterizers, so
// the pages are held to the text fixtures' 3 % on average; each page's figures are printed.
TEST(RasterCorpus, FirstPagesAgainstPeers) {
  const fs::path root(TAVLO_CORPUS_DIR);
  if (!fs::exists(root)) GTEST_SKIP() << "no corpus at " << root;
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() == ".pdf") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  constexpr size_t kSample = 12;
  double total = 0;
  size_t compared = 0;
  for (size_t i = 0; i < paths.size() && compared < kSample; i += 1 + paths.size() / kSample) {
    std::ifstream in(paths[i], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    auto backend =
        tavlo::parser::backend::RawBackend::load_bytes_with_password(bytes, std::nullopt);
    if (!backend) continue;
    auto page = render_page(**backend, 1, RasterOptions{150, Region::Crop});
    if (!page) continue;
    const auto ours = tavlo_test::rgb_of_rgba(page->width, page->height, page->rgba);
    double best = 1.0;
    std::string figures;
    for (const char* tool : {"pdftoppm", "mutool"}) {
      auto peer = tavlo_test::peer_render(tool, paths[i].string(), 150);
      if (!peer) continue;
      const double share = double(tavlo_test::differing_pixels(ours, *peer)) /
                           (double(ours.width) * double(ours.height));
      best = std::min(best, share);
      figures += " " + std::string(tool) + " " + std::to_string(share * 100) + " %";
    }
    if (figures.empty()) continue;
    std::printf("%s page 1:%s\n", fs::relative(paths[i], root).c_str(), figures.c_str());
    total += best;
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "no corpus page could be compared";
  const double average = total / double(compared);
  std::printf("average of the closer peer over %zu pages: %.3f %%\n", compared, average * 100);
  EXPECT_LE(average, 0.03);
}

}  // namespace
