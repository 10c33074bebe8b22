// Replays the render fuzz target's seeds (and every finding kept beside them) in the ordinary
// test run, so that an input once fixed cannot fail again unnoticed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../../../fuzz/raster/fuzz_raster.cpp"

namespace {

TEST(RasterFuzzSeeds, EverySeedRenders) {
  const auto dir = std::filesystem::path(TAVLO_SOURCE_DIR) / "fuzz" / "raster" / "corpus";
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
              0)
        << entry.path();
    ++count;
  }
  EXPECT_GT(count, 0u);
}

}  // namespace
