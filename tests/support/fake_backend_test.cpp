// The test kit answers as the real back end does where interpretation tests rely on it.
#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include "support/content_ops.h"

namespace {

using tavlo::parser::backend::NamedXObject;
using tavlo::parser::backend::ResourceScope;
using tavlo_test::FakeBackend;

std::span<const uint8_t> bytes(std::string_view s) {
  // Only a view: the characters must outlive the span, as string literals do.
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(FakeBackend, PagesContentAndCropBox) {
  FakeBackend fake;
  const auto page = fake.add_page(1, "BT (Hi) Tj ET");
  EXPECT_EQ(fake.pages().size(), 1u);
  auto content = fake.page_content_with_losses(page);
  ASSERT_TRUE(content);
  // BT, Tj and ET are the three operators; the string (Hi) is an operand of Tj.
  EXPECT_EQ(fake.decode_content(content->bytes).size(), 3u);
  fake.set_content(page, "q Q", 2);
  EXPECT_EQ(fake.page_content_with_losses(page)->lost_streams, 2u);
  fake.set_content_error(page, tavlo::Error::missing_object("Content stream not found"));
  EXPECT_FALSE(fake.page_content_with_losses(page));
  EXPECT_EQ(fake.crop_box(page), tavlo::parser::backend::kDefaultPageBox);
  fake.set_crop_box(page, {0, 0, 100, 200});
  EXPECT_EQ(fake.crop_box(page).y1, 200.0f);
  // One call before and one after set_crop_box; the content queries above do not touch this
  // counter.
  EXPECT_EQ(fake.calls["crop_box"], 2);
}

TEST(FakeBackend, ScopesSearchTheOwnerFirst) {
  FakeBackend fake;
  const auto page = fake.add_page(1);
  const auto form = fake.add_form(page, "Fm0", "0 0 m 1 1 l S");
  fake.add_font(page, "F1", "Helvetica");
  fake.add_font(form, "F1", "Times-Bold", true);
  fake.add_font(form, "F2", "Courier");
  auto listed = fake.page_fonts(ResourceScope{form, page});
  ASSERT_TRUE(listed);
  // Three fonts were added, but the form's F1 hides the page's, and being nearest the form's fonts
  // come first.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].base_font, "Times-Bold");
  fake.fail_fonts(form);
  EXPECT_FALSE(fake.page_fonts(ResourceScope{form, page}));
  // Without the owner the nearest holder is the page, which was not marked as failing.
  EXPECT_TRUE(fake.page_fonts(ResourceScope{std::nullopt, page}));

  fake.add_undecodable_form(page, "Bad");
  fake.add_image(page, "Im0");
  const auto bad = fake.xobject(ResourceScope{std::nullopt, page}, "Bad");
  ASSERT_TRUE(bad);
  // The form is found, yet its content is absent rather than empty.
  EXPECT_FALSE(std::get<NamedXObject::Form>(bad->kind).content);
  // The form holds no Im0, so the search goes on to the page.
  EXPECT_TRUE(std::holds_alternative<NamedXObject::Image>(
      fake.xobject(ResourceScope{form, page}, "Im0")->kind));
  EXPECT_FALSE(fake.xobject(ResourceScope{std::nullopt, page}, "Nope"));
}

TEST(FakeBackend, DecodingStatusesAndAdvances) {
  FakeBackend fake;
  const ResourceScope scope{std::nullopt, fake.add_page(1)};
  EXPECT_EQ(fake.decode_text(scope, "F1", bytes("abc")),
            std::make_pair(std::string("abc"), uint8_t{2}));
  fake.set_font_status("F2", 1);
  EXPECT_EQ(fake.decode_text(scope, "F2", bytes("abc")).second, 1);
  // Status 1 withholds the text, though the bytes themselves are readable.
  EXPECT_EQ(fake.decode_text(scope, "F2", bytes("abc")).first, "");
  // Only this one string of F1 is overridden; its other strings still decode to their own bytes.
  fake.set_decoded("F1", "\x01", {"fi", 2});
  EXPECT_EQ(fake.decode_text(scope, "F1", bytes("\x01")).first, "fi");

  // No metrics are set for F1 yet, which answers nullopt rather than an empty list.
  EXPECT_FALSE(fake.glyph_advances(scope, "F1", bytes("ab")));
  fake.set_metrics("F1", {.default_advance = 500, .advances = {{'b', 250}}});
  const auto advances = fake.glyph_advances(scope, "F1", bytes("a b"));
  ASSERT_TRUE(advances);
  ASSERT_EQ(advances->size(), 3u);
  // The space is not listed in `advances`, so it takes the default of 500, while 'b' has its own
  // 250.
  EXPECT_EQ((*advances)[1].advance, 500.0f);
  EXPECT_TRUE((*advances)[1].word_space);
  EXPECT_EQ((*advances)[2].advance, 250.0f);
  EXPECT_FALSE(fake.is_vertical_font(scope, "F1"));

  fake.set_metrics(
      "V", {.default_advance = 1000, .advances = {}, .bytes_per_code = 2, .vertical = true});
  EXPECT_TRUE(fake.is_vertical_font(scope, "V"));
  // The length is given because the bytes contain NULs: without it the view would end before the
  // first byte. The four bytes make the codes 0x0020 and 0x0021.
  const auto vertical =
      fake.glyph_advances(scope, "V", bytes(std::string_view("\x00\x20\x00\x21", 4)));
  ASSERT_TRUE(vertical);
  ASSERT_EQ(vertical->size(), 2u);
  // The code equals 32 but is two bytes long, so it is no word space.
  EXPECT_FALSE((*vertical)[0].word_space);
  EXPECT_EQ((*vertical)[0].vertical, (std::array<float, 3>{500, 880, -1000}));
}

TEST(ContentOps, SnippetsLexWithTheLibraryLexer) {
  const auto ops = tavlo_test::lex_ops("0 0 m 100 0 l S");
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[1].op, "l");
  // The operands are the name /F1 and the number 9; Tf is the operator.
  EXPECT_EQ(tavlo_test::lex_op("/F1 9 Tf").operands.size(), 2u);
}

}  // namespace
