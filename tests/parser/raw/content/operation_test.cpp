/*
 * Checks that a ContentOps list owns or keeps alive whatever its operations view. Lists are lexed
 * from short texts, moved, and appended to a longer list whose sources then go away; printing that
 * list at the end reads every name, string and array through its views. Owners and bounds are
 * checked by position, and a long list checks order and iteration.
 */
#include "tavlo/parser/raw/content/operation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tavlo/parser/raw/content/content.h"

namespace tavlo::parser::raw {
namespace {

ContentOps lex(std::string_view s) {
  return content::parse_content_stream(
      std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

PdfValue I(int64_t v) { return PdfValue(v); }

std::string show(const PdfValue& v) {
  if (auto i = v.as_int()) return "I" + std::to_string(*i);
  if (auto n = v.as_name()) return "/" + std::string(*n);
  if (auto s = v.as_string()) return "(" + std::string(s->begin(), s->end()) + ")";
  if (auto a = v.as_array()) {
    std::string out = "[";
    for (const auto& item : a->items) out += show(item) + " ";
    return out + "]";
  }
  // Reals and keywords end up here; the inputs printed in this file contain neither.
  return "?";
}

std::string show(const ContentOps& ops) {
  std::string out;
  for (const ContentOp& op : ops) {
    for (const auto& v : op.operands) out += show(v) + " ";
    out += std::string(op.op.view()) + "; ";
  }
  return out;
}

TEST(ContentOps, ViewsOutliveMovesAndTheirSources) {
  ContentOps page = lex("BT /F1 12 Tf [(Hi) 3] TJ foobarbaz ET");
  const ContentOps moved = std::move(page);
  EXPECT_EQ(show(moved), "BT; /F1 I12 Tf; [(Hi) I3 ] TJ; foobarbaz; ET; ");
  EXPECT_TRUE(page.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty

  ContentOps expanded;
  // The source list is passed along with the operation, since an operation only views storage that
  // its list holds.
  for (const ContentOp& op : moved) expanded.append(moved, op, std::nullopt);
  {
    const ContentOps form = lex("(form) Tj /Im1 Do longoperator");
    for (const ContentOp& op : form) expanded.append(form, op, ObjectId{7, 0});
  }  // the form's list is gone; `expanded` keeps its storage
  for (int i = 0; i < 3; ++i) {
    // A list made where the last one was must still be kept.
    const ContentOps form = lex("(f" + std::to_string(i) + ") Tj");
    expanded.append(form, form.front(), ObjectId{9, 0});
  }
  {
    std::string name = "Fx";
    std::string text = "copied";
    // The values view two local strings that are overwritten right afterwards, so the expected
    // "/Fx (copied)" appears only if add copied their bytes.
    expanded.add("Tf", {PdfValue::name(name), PdfValue::string(text), I(3)}, ObjectId{8, 0});
    name.assign("zz");
    text.assign("gone!!");
  }
  EXPECT_EQ(show(expanded),
            "BT; /F1 I12 Tf; [(Hi) I3 ] TJ; foobarbaz; ET; (form) Tj; /Im1 Do; longoperator; "
            "(f0) Tj; (f1) Tj; (f2) Tj; /Fx (copied) I3 Tf; ");
  // The positions follow the order of appending: five operations of the page at 0 to 4, three of
  // the form at 5 to 7, the three short forms at 8 to 10 and the added Tf at 11.
  EXPECT_EQ(expanded.at(5).owner, (ObjectId{7, 0}));
  EXPECT_EQ(expanded.at(9).owner, (ObjectId{9, 0}));
  EXPECT_EQ(expanded.at(11).owner, (ObjectId{8, 0}));
  EXPECT_FALSE(expanded.at(0).owner.has_value());
  EXPECT_EQ(expanded.at(5).owner->num, 7u);
  const std::optional<ObjectId> owner = expanded.at(11).owner;  // as a resource scope takes it
  EXPECT_EQ(owner, (ObjectId{8, 0}));
  EXPECT_EQ(expanded.at(0).owner, std::nullopt);
  EXPECT_THROW((void)expanded.at(12), std::out_of_range);
  EXPECT_THROW((void)expanded.at(0).operands.at(0), std::out_of_range);
}

TEST(ContentOps, ManyOperationsKeepTheirOrder) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += std::to_string(i) + " w ";
  const ContentOps ops = lex(text);
  ASSERT_EQ(ops.size(), 5000u);
  int64_t expected = 0;
  for (const ContentOp& op : ops) {
    ASSERT_EQ(op.op, "w");
    // Each operand equals its operation's position, so a lost, repeated or swapped operation fails
    // at the first place where it shows.
    ASSERT_EQ(op.operands.at(0).as_int(), expected++);
  }
  EXPECT_EQ(ops[4321].operands[0], I(4321));
  EXPECT_EQ((ops.end() - ops.begin()), 5000);
}

}  // namespace
}  // namespace tavlo::parser::raw
