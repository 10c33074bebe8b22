/*
 * Compares a text buffer with std::string and checks how its memory changes hands. Random appends
 * go to both and must leave equal contents. The other tests move the buffer, release it as a C
 * string that the caller frees, and pass it through the C boundary, which refuses text containing
 * a zero byte.
 */
#include "morvel_shared/malloc_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "morvel_shared/ffi.h"

namespace morvel_shared {
namespace {

// Random appends of every form against std::string, across many growths of the buffer.
TEST(MallocText, AppendsAsStdStringDoes) {
  // With a fixed seed mt19937 yields the same sequence in each run, so a failing step can be
  // reproduced.
  std::mt19937 rng(11);
  MallocText text;
  std::string expected;
  // 309 bytes, with a zero byte inside and bytes outside ASCII near the end, so an append that
  // stopped at a zero would show up.
  const std::string source = std::string("abc\0def", 7) + std::string(300, 'x') + "\xFF\x01";
  for (int step = 0; step < 3000; ++step) {
    const size_t pos = rng() % source.size();
    // May be 0, and may reach past the end of the source: the first two forms then have to cut the
    // count as std::string does.
    const size_t n = rng() % 40;
    switch (rng() % 6) {
      case 0:
        text.append(std::string_view(source).substr(pos, n));
        expected.append(source.substr(pos, n));
        break;
      case 1:
        text.append(source, pos, n);
        expected.append(source, pos, n);
        break;
      case 2:
        text.append(source, pos);  // to the end
        expected.append(source, pos);
        break;
      case 3:
        // A pointer range is not cut for the caller, so it is limited here: at position 300 a
        // count of 20 becomes 9.
        text.append(source.data() + pos, source.data() + pos + std::min(n, source.size() - pos));
        expected.append(source.data() + pos,
                        source.data() + pos + std::min(n, source.size() - pos));
        break;
      case 4:
        text.append(n, static_cast<char>('a' + n % 26));
        expected.append(n, static_cast<char>('a' + n % 26));
        break;
      default:
        text += source[pos];
        expected += source[pos];
        text += "yz";
        expected += "yz";
    }
    ASSERT_EQ(text.view(), expected) << "step " << step;
  }
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_EQ(text.back(), expected.back());
  // 310, one beyond the size. A position equal to the size would not do, as std::string accepts it
  // and appends nothing.
  const size_t past_end = source.size() + std::string("1").size();
  EXPECT_THROW(text.append(source, past_end), std::out_of_range);
  EXPECT_EQ(text.view(), expected) << "a refused append leaves the text as it was";
}

TEST(MallocText, ReleaseHandsOverAZeroTerminatedBufferAndMovesEmptyTheSource) {
  for (const std::string& content : {std::string(), std::string("x"), std::string(100000, 'q')}) {
    MallocText text;
    text.reserve(1 << 20);  // more than needed: the released buffer is cut to size
    text.append(content);
    MallocText moved(std::move(text));
    EXPECT_TRUE(text.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
    MallocText assigned;
    // Gives the target a buffer of its own, so the move assignment has old contents to replace.
    assigned += "old";
    assigned = std::move(moved);
    char* out = assigned.release();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::strlen(out), content.size());
    EXPECT_EQ(std::string(out), content);
    // The released buffer belongs to the caller and came from malloc, so it goes back through
    // free, not delete.
    std::free(out);
    EXPECT_TRUE(assigned.empty());
    // A released text can be used again and starts from empty.
    assigned += "again";
    EXPECT_EQ(assigned.view(), "again");
  }
}

TEST(MallocText, CBoundaryTakesTheBufferAndRefusesAZeroByte) {
  MallocText text;
  text += "tables";
  auto handed = ffi::into_c_string(std::move(text));
  ASSERT_TRUE(handed.ok());
  EXPECT_STREQ(*handed, "tables");
  ffi::free_c_string(*handed);

  MallocText with_zero;
  // The explicit length keeps the zero byte; built from the bare literal, the view would end after
  // "a" and nothing would be refused.
  with_zero.append(std::string_view("a\0b", 3));
  auto refused = ffi::into_c_string(std::move(with_zero));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ffi::kInvalidOutput);
}

}  // namespace
}  // namespace morvel_shared
