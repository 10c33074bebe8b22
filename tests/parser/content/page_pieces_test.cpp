#include "tavlo/parser/content/page_pieces.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "support/fake_backend.h"
#include "tavlo/parser/content/form_xobject.h"

namespace {

using tavlo::parser::page_pieces::PageOperations;
using tavlo::parser::raw::ContentOp;
using tavlo_test::FakeBackend;

std::string pieces_repeat_text(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

std::vector<std::string> operators(std::span<const ContentOp> ops) {
  std::vector<std::string> out;
  for (const ContentOp& op : ops) out.emplace_back(op.op.view());
  return out;
}

// A page is handed over whole only when its expansion, forms included, fits in one piece: a page
// whose own operations are one piece but which paints a form larger than a piece is cut like any
// other large page. Either way the operations are the page's whole expansion, in order.
TEST(PageOperations, APieceIsNeverLargerThanAPieceWhateverTheFormsPaint) {
  constexpr size_t kPieceOps = 8;
  const std::string large_form = pieces_repeat_text("0 0 m 1 1 l ", 20);  // 40 operations
  const std::string small_form = "0 0 m 1 1 l S";
  struct Case {
    const char* what;
    std::string content;
    std::string form;  // painted as /Fm
    bool whole;        // handed over as one span
  };
  const Case cases[] = {
      {"own operations one piece, a large form", "q /Fm Do Q", large_form, false},
      {"own operations one piece, a large form painted twice", "/Fm Do 2 w /Fm Do", large_form,
       false},
      {"own operations in pieces, a large form", pieces_repeat_text("1 w ", 10) + "/Fm Do",
       large_form, false},
      {"own operations one piece, a small form", "q /Fm Do Q", small_form, true},
      {"own operations in pieces, a small form", pieces_repeat_text("1 w ", 10) + "/Fm Do",
       small_form, false},
      {"no form, one piece", "0 0 m 1 1 l S", "", true},
      {"no form, in pieces", pieces_repeat_text("0 0 m ", 10), "", false},
  };
  for (const Case& c : cases) {
    FakeBackend fake;
    const auto page = fake.add_page(1, c.content);
    if (!c.form.empty()) fake.add_form(page, "Fm", c.form);
    auto whole = tavlo::parser::form_xobject::page_operations(fake, page);
    ASSERT_TRUE(whole) << c.what;

    auto operations = PageOperations::read(fake, page, kPieceOps);
    ASSERT_TRUE(operations) << c.what;
    std::vector<size_t> sizes;
    std::vector<std::string> handed;
    operations->hand_over([&](std::span<const ContentOp> ops) {
      sizes.push_back(ops.size());
      for (std::string& op : operators(ops)) handed.push_back(std::move(op));
    });
    for (const size_t size : sizes) EXPECT_LE(size, kPieceOps) << c.what;
    EXPECT_EQ(sizes.size() == 1, c.whole) << c.what;
    EXPECT_EQ(handed, operators(whole->ops)) << c.what;
  }
}

}  // namespace
