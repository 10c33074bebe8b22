#include "tavlo/parser/layout/redrawn_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "support/failing_allocations.h"

namespace {

using tavlo::parser::layout::RedrawnGlyphs;

RedrawnGlyphs::Glyph glyph_at(uint32_t run, char code, float x, float y) {
  RedrawnGlyphs::Glyph glyph;
  glyph.run = run;
  glyph.code = static_cast<uint8_t>(code);
  glyph.font_size = 10;  // a nearness of 1
  glyph.x = x;
  glyph.y = y;
  glyph.advance = 5;
  return glyph;
}

// The glyphs of a page of `count`, in rows of 50 runs.
void draw_page(uint32_t count) {
  RedrawnGlyphs glyphs;
  for (uint32_t k = 0; k < count; ++k) {
    glyphs.remember(glyph_at(k / 50, static_cast<char>('A' + k % 26),
                             10.0f * static_cast<float>(k % 50),
                             10.0f * static_cast<float>(k / 50)));
  }
}

size_t bytes_of_page(uint32_t count) {
  const tavlo_test::CountedAllocations counted;
  draw_page(count);
  return counted.bytes();
}

// A thread keeps the room of a page's glyphs for its next page, so that a page does not grow its
// own from nothing; unless it lets that room go (as when a parse ends) or the page was larger than
// what is kept.
TEST(RedrawnGlyphs, AThreadKeepsItsRoomForItsNextPageOnly) {
  constexpr uint32_t kGlyphs = 2000;
  // 20 bytes a glyph at least, were it all allocated again.
  constexpr size_t kRoom = 20 * kGlyphs;
  draw_page(kGlyphs);
  EXPECT_LT(bytes_of_page(kGlyphs), kRoom / 8);
  RedrawnGlyphs::release_spare();
  EXPECT_GT(bytes_of_page(kGlyphs), kRoom);
  EXPECT_LT(bytes_of_page(kGlyphs), kRoom / 8);
  draw_page(100000);
  EXPECT_GT(bytes_of_page(kGlyphs), kRoom);
}

// Runs drawn at one spot may leave many glyphs of a kind there that no check across runs
// weighed; a look-up reads a bounded number of them, so the work grows with the runs, never
// with their square.
TEST(RedrawnGlyphs, LookUpsAmongManyGlyphsAtOneSpotStayBounded) {
  struct Case {
    const char* name;
    // Draws run `run` of a page of such runs.
    std::function<void(RedrawnGlyphs&, uint32_t run)> draw;
  };
  const Case cases[] = {
      // Each run's first glyphs copy the first run's, and every other run ends with a glyph of
      // its own at one spot, which stays: each later run weighs its glyphs against its own.
      {"a glyph of its own at one spot in every other run",
       [](RedrawnGlyphs& glyphs, uint32_t run) {
         const auto a = glyph_at(run, 'A', 72, 700);
         if (run == 0 || glyphs.copied(a, false) == RedrawnGlyphs::kNoGlyph) glyphs.remember(a);
         const auto c = glyph_at(run, 'C', 82, 700);
         if (run % 2 == 1 && glyphs.copied(c, true) == RedrawnGlyphs::kNoGlyph) {
           glyphs.remember(c);
         }
       }},
      // Glyphs of a kind left just beyond the nearness of where each run starts, each behind a
      // glyph of another kind in its run: the look-up at each run's start finds none of them.
      {"glyphs just beyond the nearness of where each run starts",
       [](RedrawnGlyphs& glyphs, uint32_t run) {
         const auto a = glyph_at(run, 'A', 10.2f, 700.5f);
         EXPECT_EQ(glyphs.copied(a, false), RedrawnGlyphs::kNoGlyph);
         glyphs.remember(glyph_at(run, 'B', 4, 700.5f));
         const float x = 9.0f + 0.19f * static_cast<float>(run % 1000) / 1000.0f;
         glyphs.remember(glyph_at(run, 'A', x, 700.5f));
       }},
  };
  for (const Case& c : cases) {
    const auto reads = [&](uint32_t runs) {
      RedrawnGlyphs glyphs;
      for (uint32_t run = 0; run < runs; ++run) c.draw(glyphs, run);
      return glyphs.glyphs_read();
    };
    const uint64_t some = reads(4'000);
    const uint64_t more = reads(16'000);
    EXPECT_LT(more, 5 * some + 64) << c.name << ": " << some << " glyphs read for 4,000 runs";
  }
}

}  // namespace
