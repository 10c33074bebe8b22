/*
 * Checks how a page's content is expanded by replacing a Do that names a form with the form's own
 * operations, set between q and Q. A fake back end supplies pages, forms and images,
 * page_operations or an Expander does the work, and describe turns the result into strings to
 * compare. An Expander is used in a fixed order: hand_over_pieces if pieces are wanted, then
 * paint, then finish, which returns the counts and the operations not handed over. A FormCache may
 * be shared by several passes over one page, so that later passes inflate no form again.
 */
#include "tavlo/parser/content/form_xobject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "support/fake_backend.h"
#include "support/log_capture.h"
#include "support/recording_admission.h"
#include "tavlo/limits.h"
#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/raw/content/content.h"

namespace {

using morvel_shared::log::Level;
using tavlo::parser::backend::ObjectId;
using tavlo::parser::backend::RawBackend;
using tavlo::parser::backend::ResourceScope;
using tavlo::parser::form_xobject::ExpandedPage;
using tavlo::parser::form_xobject::Expander;
using tavlo::parser::form_xobject::expansion_budget;
using tavlo::parser::form_xobject::FormCache;
using tavlo::parser::form_xobject::page_operations;
using tavlo::parser::form_xobject::PieceTaker;
using tavlo::parser::raw::ContentOp;
using tavlo::parser::raw::PdfValue;
using tavlo_test::FakeBackend;
using tavlo_test::LogCapture;

// Log records are filtered by this target, so messages from other modules do not disturb the
// counts.
constexpr std::string_view kTarget = "tavlo::parser::form_xobject";

std::string operand_text(const PdfValue& v) {
  if (const auto n = v.as_int()) return std::to_string(*n);
  if (const auto r = v.as_real()) {
    if (std::isnan(*r)) return "?";
    std::string s = std::to_string(*r);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.ends_with('.')) s.pop_back();
    return s;
  }
  if (const auto name = v.as_name()) return "/" + std::string(std::string_view(*name));
  return "?";
}

// "op operands @owner", the owner as its object number.
std::string describe(const ContentOp& op) {
  std::string out(std::string_view(op.op));
  for (const auto& v : op.operands) out += " " + operand_text(v);
  if (op.owner) out += " @" + std::to_string(op.owner->num);
  return out;
}

// Keeps the order of the operations, since the tests compare whole sequences.
std::vector<std::string> describe(std::span<const ContentOp> ops) {
  std::vector<std::string> out;
  for (const auto& op : ops) out.push_back(describe(op));
  return out;
}

// Throws when the page content cannot be read, because gtest's ASSERT macros cannot be used in a
// function that returns a value; gtest reports the exception as a failure of the calling test.
// Tests of the error itself call page_operations directly.
ExpandedPage expand(const FakeBackend& fake, ObjectId page) {
  auto result = page_operations(fake, page);
  if (!result) throw std::runtime_error(result.error().message());
  return std::move(result).value();
}

std::string repeat_text(std::string_view unit, size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The text is searched for anywhere in the message, not just at its start, and the level has to
// match exactly: counting at Debug leaves out warnings.
size_t count_logs(const LogCapture& logs, Level level, std::string_view prefix_text) {
  size_t n = 0;
  for (const auto& r : logs.records()) {
    if (r.level == level && r.target == kTarget &&
        r.message.find(prefix_text) != std::string::npos) {
      ++n;
    }
  }
  return n;
}

TEST(FormExpansion, PageWithoutFormsKeepsItsOperations) {
  FakeBackend fake;
  const auto page = fake.add_page(1, "q 1 0 0 1 5 5 cm /Im0 Do Q BT /F1 9 Tf ET");
  const auto out = expand(fake, page);
  // The description puts the operator first, though in the content its operands come before it.
  // /Im0 names no form, so its Do stays.
  EXPECT_EQ(describe(out.ops), (std::vector<std::string>{"q", "cm 1 0 0 1 5 5", "Do /Im0", "Q",
                                                         "BT", "Tf /F1 9", "ET"}));
  EXPECT_EQ(out.form_op_count, 0u);
  EXPECT_EQ(out.undecodable_content_streams, 0u);
}

TEST(FormExpansion, WrapsTheFormInItsMatrixAndBox) {
  struct Case {
    const char* name;
    tavlo::parser::backend::Matrix matrix;
    std::optional<tavlo::parser::backend::PageBox> bbox;
    std::vector<std::string> expected;
  };
  // The wrapper is q, then cm unless the matrix is the identity, then the box as re W n if there
  // is one, and Q at the end. The wrapper has no owner here because the Do stands in the page's
  // own content; only what comes from inside the form carries @1000. The matrix with a NaN differs
  // from the identity, so its cm is written out.
  const Case cases[] = {
      {"identity, no box",
       tavlo::parser::backend::kIdentityMatrix,
       std::nullopt,
       {"q", "m 0 0 @1000", "Q"}},
      {"scaled, boxed",
       {2, 0, 0, 2, 10, 20},
       tavlo::parser::backend::PageBox{0, 0, 100, 50},
       {"q", "cm 2 0 0 2 10 20", "re 0 0 100 50", "W", "n", "m 0 0 @1000", "Q"}},
      {"translation only",
       {1, 0, 0, 1, 0, 5},
       std::nullopt,
       {"q", "cm 1 0 0 1 0 5", "m 0 0 @1000", "Q"}},
      // A whole translation stays an integer, however far: the CTM meets it in double.
      {"translated far out",
       {1, 0, 0, 1, 3e10, -1e18},
       std::nullopt,
       {"q", "cm 1 0 0 1 30000000000 -1000000000000000000", "m 0 0 @1000", "Q"}},
      {"translated by a fraction",
       {1, 0, 0, 1, 0.5, 0},
       std::nullopt,
       {"q", "cm 1 0 0 1 0.5 0", "m 0 0 @1000", "Q"}},
      {"not a number",
       {NAN, 0, 0, 1, 0, 0},
       std::nullopt,
       {"q", "cm ? 0 0 1 0 0", "m 0 0 @1000", "Q"}},
  };
  for (const Case& c : cases) {
    // A new back end for each case starts the object numbers over, so the form is 1000 each time,
    // as the expected strings need.
    FakeBackend fake;
    const auto page = fake.add_page(1, "/Fm0 Do");
    fake.add_form(page, "Fm0", "0 0 m", c.matrix, c.bbox);
    const auto out = expand(fake, page);
    EXPECT_EQ(describe(out.ops), c.expected) << c.name;
    EXPECT_EQ(out.form_op_count, 1u) << c.name;
  }
}

TEST(FormExpansion, DoOfNoFormIsCopiedWithItsOwner) {
  FakeBackend fake;
  const auto page = fake.add_page(1, "/Fm0 Do /Im0 Do /Missing Do Do 5 Do");
  const auto form = fake.add_form(page, "Fm0", "/Im1 Do /Gone Do");
  fake.add_image(page, "Im0");
  fake.add_image(form, "Im1");
  const auto out = expand(fake, page);
  // Fm0 is replaced even though it paints nothing but unresolved or image names. A Do with no
  // operand or with a number as operand is copied as it stands, not dropped.
  EXPECT_EQ(describe(out.ops),
            (std::vector<std::string>{"q", "Do /Im1 @1000", "Do /Gone @1000", "Q", "Do /Im0",
                                      "Do /Missing", "Do", "Do 5"}));
  // Only a Do that resolves to a form is counted: images, missing names and malformed operands add
  // nothing.
  EXPECT_EQ(out.form_op_count, 1u);
}

TEST(FormExpansion, NestedFormsLookUpTheirOwnResourcesThenThePage) {
  FakeBackend fake;
  const auto page = fake.add_page(1, "/Outer Do");
  // Inner is registered on Outer alone and Shared on the page alone, so each lookup below can
  // succeed in one place only.
  const auto outer = fake.add_form(page, "Outer", "/Inner Do /Logo Do");
  const auto inner = fake.add_form(outer, "Inner", "/Logo Do /Shared Do /Inner Do");
  fake.add_image(outer, "Logo");                               // only the enclosing form has it
  const auto shared = fake.add_form(page, "Shared", "0 0 m");  // serves every form
  const auto out = expand(fake, page);
  const std::string o = "@" + std::to_string(outer.num);
  const std::string i = "@" + std::to_string(inner.num);
  const std::string s = "@" + std::to_string(shared.num);
  // A q or Q belongs to the stream that holds the Do, not to the form being painted: Inner's
  // wrapper carries Outer's number, and Shared's carries Inner's. The outermost pair has no owner,
  // since the page itself paints Outer.
  EXPECT_EQ(describe(out.ops), (std::vector<std::string>{
                                   "q",
                                   "q " + o,
                                   "Do /Logo " + i,  // not found in Inner nor on the page: kept
                                   "q " + i,
                                   "m 0 0 " + s,
                                   "Q " + i,
                                   "Do /Inner " + i,  // /Inner is not a resource of Inner
                                   "Q " + o,
                                   "Do /Logo " + o,
                                   "Q",
                               }));
  EXPECT_EQ(out.form_op_count, 3u);
}

TEST(FormExpansion, SelfPaintingFormAndCyclesArePaintedOnce) {
  LogCapture logs(Level::Debug);
  FakeBackend fake;
  const auto page = fake.add_page(1, "/A Do /Self Do");
  fake.add_form(page, "A", "1 w /B Do");
  fake.add_form(page, "B", "2 w /A Do");
  fake.add_form(page, "Self", "3 w /Self Do");
  const auto out = expand(fake, page);
  std::vector<std::string> ops;
  for (const auto& op : out.ops) ops.push_back(std::string(std::string_view(op.op)));
  // A paints B, and B's Do of A is refused because A is still open. The refused Do leaves no
  // operation and no empty q Q behind, which gives q w q w Q Q for A and q w Q for Self.
  EXPECT_EQ(ops, (std::vector<std::string>{"q", "w", "q", "w", "Q", "Q", "q", "w", "Q"}));
  EXPECT_EQ(out.form_op_count, 3u);
  // One refusal is A inside B and the other is Self inside Self; refused paintings are not part of
  // form_op_count.
  EXPECT_EQ(count_logs(logs, Level::Debug, "again inside itself"), 2u);
  // Forms are numbered from 1000 in the order they are added, so 1002 is Self, and page 1 is
  // object 101.
  EXPECT_EQ(count_logs(logs, Level::Debug, "page (101, 0): not painting form (1002, 0)"), 1u);
}

TEST(FormExpansion, DeepChainStopsAtTheNestingDepth) {
  FakeBackend fake;
  const auto page = fake.add_page(1, "/F0 Do");
  // The chain has to be longer than kMaxFormDepth. If all 40 forms were painted, the last Do would
  // name F40, which does not exist, and would be kept as an operation, so the size checked below
  // would be odd.
  for (int i = 0; i < 40; ++i) {
    fake.add_form(page, "F" + std::to_string(i), "/F" + std::to_string(i + 1) + " Do");
  }
  LogCapture logs(Level::Debug);
  const auto out = expand(fake, page);
  EXPECT_EQ(out.form_op_count, tavlo::limits::kMaxFormDepth);
  EXPECT_EQ(out.ops.size(), 2 * tavlo::limits::kMaxFormDepth);  // a q and a Q per painted form
  // Stopping at the depth limit is logged with the same wording as a form inside itself, and once,
  // as nothing is painted below that point.
  EXPECT_EQ(count_logs(logs, Level::Debug, "again inside itself"), 1u);
}

TEST(FormExpansion, RepeatedFormIsLexedOnce) {
  FakeBackend fake;
  const auto page = fake.add_page(1, "/Fm0 Do /Fm0 Do /Fm0 Do");
  fake.add_form(page, "Fm0", "0 0 m 5 5 l S");
  const auto out = expand(fake, page);
  EXPECT_EQ(out.form_op_count, 3u);
  // Each painting gives q, m, l, S and Q.
  EXPECT_EQ(out.ops.size(), 3u * 5u);
  EXPECT_EQ(fake.calls["decode_content"], 1);  // the form; the page's streams are lexed apart
  EXPECT_EQ(fake.calls["xobject"], 3);         // the lookup itself runs for every Do
}

TEST(FormExpansion, APageWithoutXObjectsKeepsItsOwnList) {
  // Nothing to expand: the lexed list comes back as it is, so the records are not held twice.
  const std::string content = "BT /F1 9 Tf 72 700 Td (one) Tj (two) Tj ET 0 0 m 5 5 l S";
  FakeBackend fake;
  const auto page = fake.add_page(1, content);
  // Lexed here a second time, apart from the expansion, to have a list whose operations and memory
  // use can be compared with the result.
  const auto lexed = tavlo::parser::raw::content::parse_content_stream(
      std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
  const auto out = expand(fake, page);
  EXPECT_EQ(describe(out.ops), describe(lexed));
  EXPECT_EQ(out.ops.memory_bytes(), lexed.memory_bytes());
  EXPECT_EQ(out.form_op_count, 0u);
  // Without a Do there is no name to look up, so the resources are not touched.
  EXPECT_EQ(fake.calls["xobject"], 0);
}

TEST(FormExpansion, UndecodableFormIsCountedOncePerPage) {
  LogCapture logs(Level::Warn);
  FakeBackend fake;
  const auto page = fake.add_page(1, "/Bad Do 0 0 m /Bad Do");
  fake.add_undecodable_form(page, "Bad");
  const auto out = expand(fake, page);
  // A form that cannot be decoded paints nothing at all, not even its q and Q; the page's own
  // operation between the two paintings remains.
  EXPECT_EQ(describe(out.ops), (std::vector<std::string>{"m 0 0"}));
  // Both paintings are counted although neither gives an operation, whereas the loss is counted
  // once, per form and not per Do.
  EXPECT_EQ(out.form_op_count, 2u);
  EXPECT_EQ(out.undecodable_content_streams, 1u);
  EXPECT_EQ(count_logs(logs, Level::Warn,
                       "page (101, 0): form (1000, 0) has a content stream that could not be "
                       "decoded"),
            1u);
  // No filter on target or text here: the single warning must be the only record at all.
  EXPECT_EQ(logs.records().size(), 1u);

  // A second page starts afresh: its painting of the same form is counted again.
  const auto page2 = fake.add_page(2, "/Bad Do");
  // Puts the same entry under the second page's name, so both pages refer to one form object.
  fake.xobjects.insert_or_assign({page2, "Bad"}, fake.xobjects.at({page, "Bad"}));
  EXPECT_EQ(expand(fake, page2).undecodable_content_streams, 1u);
}

TEST(FormExpansion, LostPageStreamsStartTheCount) {
  FakeBackend fake;
  const auto page = fake.add_page(1);
  // The last argument is the number of content streams of the page that were lost. No form is
  // involved, so the count of 1 can only come from the page itself.
  fake.set_content(page, "0 0 m", 1);
  const auto out = expand(fake, page);
  EXPECT_EQ(out.undecodable_content_streams, 1u);
  EXPECT_EQ(out.ops.size(), 1u);
}

TEST(FormExpansion, UnreadablePageContentFails) {
  FakeBackend fake;
  const auto page = fake.add_page(1);
  fake.set_content_error(page, tavlo::Error::missing_object("Content stream not found"));
  // Called directly, as expand would turn the error into an exception. The error of the page
  // content is passed on unchanged and no partial list is returned.
  const auto out = page_operations(fake, page);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            tavlo::Error::missing_object("Content stream not found").message());
}

TEST(FormExpansion, BudgetGrowsWithThePageWithinItsBounds) {
  using tavlo::limits::kMaxFormExpansionOps;
  using tavlo::limits::kMinFormExpansionOps;
  // The budget is 50 times the page's own operations, held between the two limits: 100'000 gives
  // 5'000'000. The rows with / 50 and / 50 + 1 sit on either side of the lower limit, and the one
  // giving kMinFormExpansionOps + 50 holds only while that limit is a multiple of 50. For SIZE_MAX
  // the product would wrap around to a small number if it were formed before the comparison.
  const std::pair<size_t, size_t> cases[] = {
      {0, kMinFormExpansionOps},
      {1000, kMinFormExpansionOps},
      {kMinFormExpansionOps / 50, kMinFormExpansionOps},
      {kMinFormExpansionOps / 50 + 1, kMinFormExpansionOps + 50},
      {100'000, 5'000'000},
      {kMaxFormExpansionOps / 50 + 1, kMaxFormExpansionOps},
      {SIZE_MAX, kMaxFormExpansionOps},  // no overflow in the multiple
  };
  for (const auto& [own, budget] : cases) EXPECT_EQ(expansion_budget(own), budget) << own;
}

TEST(FormExpansion, ExponentialFormsStopAtTheCap) {
  // Ten forms each painting the next ten times, the last one 100 operations: 10^12 operations
  // unbounded.
  FakeBackend fake;
  // The page has four operations of its own, two of them paintings of F0. One follows each
  // painting, which shows whether the page goes on after the cap is reached.
  const auto page = fake.add_page(1, "/F0 Do 0 0 m /F0 Do 5 5 l");
  // F0 to F9 each paint the next form ten times, so a single Do of F0 leads to 10^10 paintings of
  // F10, each of 100 operations.
  for (int level = 0; level < 10; ++level) {
    std::string content;
    for (int k = 0; k < 10; ++k) content += "/F" + std::to_string(level + 1) + " Do ";
    fake.add_form(page, "F" + std::to_string(level), content);
  }
  std::string innermost = "0 0 m";  // then operations without operands, cheap to copy
  for (int k = 0; k < 99; ++k) innermost += " h";
  fake.add_form(page, "F10", innermost);
  LogCapture logs(Level::Warn);
  const auto out = expand(fake, page);

  // 4 is the number of the page's own operations; 50 * 4 is far below the lower limit, so the cap
  // is that limit.
  const size_t cap = expansion_budget(4);
  // The work is bounded by what is kept: the cap's worth of operations, each form's q and Q,
  // and the page's own operations.
  EXPECT_EQ(out.ops.size(), 1978490u);
  // The slack beyond the cap is the page's four operations and one operation for each level of
  // nesting, enough for the Q of every form still open when the cap is reached.
  EXPECT_LE(out.ops.size(), 4 + cap + tavlo::limits::kMaxFormDepth);
  EXPECT_GT(out.ops.size(), cap / 2);
  // The cut is reported as one lost content stream, so a caller can tell from the count that the
  // expansion is incomplete.
  EXPECT_EQ(out.undecodable_content_streams, 1u);
  EXPECT_EQ(count_logs(logs, Level::Warn, "form expansion stopped at its cap"), 1u);
  EXPECT_EQ(logs.records().size(), 1u);
  // q and Q stay balanced, and the page's own operations after the cap are still there.
  int depth = 0;
  // Checked after each operation and not only at the end: a Q ahead of its q would also add up to
  // zero.
  for (const auto& op : out.ops) {
    if (op.op == "q") ++depth;
    if (op.op == "Q") --depth;
    ASSERT_GE(depth, 0);
  }
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(describe(out.ops.back()), "l 5 5");
  std::vector<std::string> page_level;
  for (const auto& op : out.ops) {
    // Operations from forms have an owner and the page's own have none. The q and Q around a form
    // painted by the page have no owner either, so they are filtered out by name.
    if (!op.owner && op.op != "q" && op.op != "Q") page_level.push_back(describe(op));
  }
  EXPECT_EQ(page_level, (std::vector<std::string>{"m 0 0", "l 5 5"}));
}

TEST(FormExpansion, ExpansionsSharingACacheReadEachFormOnce) {
  // The text road and the plain-line road both expand the page: the second finds every form
  // read, an undecodable one included, and still counts that loss in its own result.
  LogCapture logs(Level::Warn);
  FakeBackend fake;
  const auto page = fake.add_page(1, "/Fm0 Do /Bad Do /Fm0 Do");
  fake.add_form(page, "Fm0", "0 0 m 5 5 l S");
  fake.add_undecodable_form(page, "Bad");
  FormCache forms;
  for (int pass = 0; pass < 2; ++pass) {
    auto out = page_operations(fake, page, forms);
    ASSERT_TRUE(out);
    // Fm0 is painted twice with five operations each, q m l S Q; Bad adds none but is counted
    // among the three paintings.
    EXPECT_EQ(out->ops.size(), 2u * 5u) << pass;
    EXPECT_EQ(out->undecodable_content_streams, 1u) << pass;
    EXPECT_EQ(out->form_op_count, 3u) << pass;
  }
  // Both forms count as inflated, the undecodable one too, but only Fm0 gets as far as being
  // lexed, hence one decode_content over both passes.
  EXPECT_EQ(forms.forms_inflated(), 2u);
  EXPECT_EQ(fake.calls["decode_content"], 1);
  EXPECT_EQ(count_logs(logs, Level::Warn, "could not be decoded"), 1u);

  // Handed another page, the cache starts afresh.
  const auto page2 = fake.add_page(2, "/Fm0 Do");
  // The form object is the same one the cache has just read, so the third inflation below comes
  // from the change of page alone.
  fake.xobjects.insert_or_assign({page2, "Fm0"}, fake.xobjects.at({page, "Fm0"}));
  ASSERT_TRUE(page_operations(fake, page2, forms));
  EXPECT_EQ(forms.forms_inflated(), 3u);
  EXPECT_EQ(fake.calls["decode_content"], 2);
}

// tests/fixtures/hostile/form_repainted.pdf: one page painting a form of 4 MiB (inflated) 200
// times. Each pass over the page inflates the form once, and passes sharing a cache once in all.
TEST(FormExpansion, RepaintedLargeFormIsInflatedOncePerPage) {
  const std::string path = std::string(TAVLO_FIXTURES_DIR) + "/hostile/form_repainted.pdf";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  auto backend = RawBackend::load_bytes_with_password(bytes, std::nullopt);
  ASSERT_TRUE(backend);
  // Pages are looked up by number, counting from 1.
  const ObjectId page = (*backend)->pages().at(1);

  // Declared outside the loop so that all three passes share it: 600 paintings in total, one
  // inflation.
  FormCache forms;
  for (int pass = 0; pass < 3; ++pass) {
    auto out = page_operations(**backend, page, forms);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->form_op_count, 200u);
    EXPECT_EQ(out->undecodable_content_streams, 0u);
    size_t shown = 0;
    for (const auto& op : out->ops) {
      if (op.op == "Tj") {
        ++shown;
        // The page paints the form and shows no text itself, so each Tj must name the form as its
        // owner.
        EXPECT_TRUE(op.owner);
      }
    }
    EXPECT_EQ(shown, 200u);
  }
  EXPECT_EQ(forms.forms_inflated(), 1u);
  // 4 << 20 is 4194304 bytes, the size of the form inflated once; a second inflation would double
  // it.
  EXPECT_EQ(forms.bytes_inflated(), uint64_t{4} << 20);

  // The back end's own lookup leaves the content to the cache.
  const auto entry = (*backend)->xobject_entry(ResourceScope{std::nullopt, page}, "Fm0");
  ASSERT_TRUE(entry);
  const auto* form = std::get_if<tavlo::parser::backend::NamedXObject::Form>(&entry->kind);
  ASSERT_NE(form, nullptr);
  // The entry describes the form without its bytes. They are fetched by form_content on request,
  // so looking a name up 200 times costs no inflation.
  EXPECT_FALSE(form->content);
  EXPECT_EQ((*backend)->form_content(entry->id)->size(), size_t{4} << 20);
}

// What an expansion gives: its operations described, its counts, and what it logged.
struct Expansion {
  size_t ops = 0;
  uint64_t digest = 0;  // of the operations' descriptions in order
  // At most 64 descriptions are kept, so that a mismatch near the start shows readable operations
  // instead of two differing digests.
  std::vector<std::string> first_ops;
  size_t undecodable = 0;
  uint32_t form_op_count = 0;
  std::vector<std::string> logs;
  // Stays 0 when the expansion is not handed over in pieces.
  size_t largest_piece = 0;

  // Called for each operation in order, whether it arrives in a piece or in the final list. After
  // 10'000 operations the values of the operands no longer enter the digest, only their number,
  // which keeps the expansions of millions of operations affordable. std::hash promises equal
  // results only within one run, so digests must not be stored.
  void add(const ContentOp& op) {
    // Past the first operations, a cheaper digest: the operator, its operand count and owner.
    const uint64_t h = ops < 10'000 ? std::hash<std::string>{}(describe(op))
                                    : std::hash<std::string_view>{}(op.op.view()) ^
                                          (uint64_t{op.operands.size()} << 32) ^
                                          (op.owner ? op.owner->num : 0);
    // The multiplication binds before the xor. It makes the digest depend on order: the same
    // operations in another sequence give another value, barring a collision. Unsigned overflow
    // wraps and is harmless.
    digest = digest * 1099511628211u ^ h;
    if (first_ops.size() < 64) first_ops.push_back(describe(op));
    ++ops;
  }
};

std::vector<std::string> form_logs(const LogCapture& logs) {
  std::vector<std::string> lines;
  for (const auto& r : logs.records()) {
    if (r.target == kTarget) lines.push_back(r.message);
  }
  return lines;
}

// The whole expansion of the page, or (piece_ops > 0) its expansion handed over in pieces.
Expansion expand_page(const FakeBackend& fake, ObjectId page, size_t piece_ops, FormCache& forms) {
  // Captures only while this function runs, so each expansion gets its own log lines even when
  // several follow each other in a test.
  LogCapture logs(Level::Debug);
  Expansion e;
  auto own = fake.decode_page_content(page);
  if (!own) throw std::runtime_error(own.error().message());
  // The budget comes from the page's own operation count, as it must be equal for the whole
  // expansion and the one in pieces if both are to stop at the same operation.
  Expander expander(fake, page, own->lost_streams, expansion_budget(own->ops.size()), 0, &forms);
  // Adds to e by reference while the expansion is still running; a piece is read within the call
  // and not kept.
  const PieceTaker take = [&](tavlo::parser::raw::ContentOps& piece) {
    e.largest_piece = std::max(e.largest_piece, piece.size());
    for (const ContentOp& op : piece) e.add(op);
  };
  // Has to come before paint, which may already hand over full pieces.
  if (piece_ops > 0) expander.hand_over_pieces(piece_ops, take);
  expander.paint(own->ops, std::nullopt);
  const ExpandedPage out = std::move(expander).finish();
  // Holds the whole expansion when no pieces were asked for, and otherwise what is left after the
  // last piece. Adding it last keeps the operations in order, so both ways give the same digest.
  for (const ContentOp& op : out.ops) e.add(op);
  e.undecodable = out.undecodable_content_streams;
  e.form_op_count = out.form_op_count;
  // Read after finish, so that anything logged up to the end of the expansion is included.
  e.logs = form_logs(logs);
  return e;
}

// Compares all but largest_piece, which differs between the two ways by design.
void expect_same_expansion(const Expansion& got, const Expansion& whole, const std::string& where) {
  EXPECT_EQ(got.ops, whole.ops) << where;
  EXPECT_EQ(got.first_ops, whole.first_ops) << where;
  EXPECT_EQ(got.digest, whole.digest) << where;
  EXPECT_EQ(got.undecodable, whole.undecodable) << where;
  EXPECT_EQ(got.form_op_count, whole.form_op_count) << where;
  EXPECT_EQ(got.logs, whole.logs) << where;
}

// The expansion handed over in pieces is the whole expansion cut into pieces: the same operations
// with the same owners, the same counts and log lines, whatever the pieces, also for forms of
// more operations than a piece, which are lexed again as they are painted. A second expansion with
// the same cache gives the same again, inflating nothing and logging nothing.
TEST(FormExpansion, AnExpansionInPiecesIsTheWholeExpansion) {
  struct Case {
    const char* name;
    std::string content;
    std::function<void(FakeBackend&, ObjectId)> build;
    std::vector<size_t> piece_ops;
    size_t again_piece_ops;  // the pieces in which the page is expanded a second time
  };
  // Sizes 1 to 4 are shorter than most wrappers and forms below, so cuts fall inside them; 1000
  // exceeds any form these cases use, so no form needs lexing again.
  const std::vector<size_t> small = {1, 2, 3, 4, 7, 1000};
  const Case cases[] = {
      {"nested forms", "/Outer Do 9 w",
       [](FakeBackend& fake, ObjectId page) {
         // With both a matrix and a box, the wrapper opens with five operations, q cm re W n, so
         // small pieces also cut through the wrapper.
         const auto outer = fake.add_form(page, "Outer", "1 w /Inner Do /Logo Do 2 w",
                                          {2, 0, 0, 2, 5, 5}, tavlo::parser::backend::PageBox{});
         const auto inner = fake.add_form(outer, "Inner", "/Logo Do /Shared Do /Inner Do 3 w");
         fake.add_image(outer, "Logo");
         fake.add_form(page, "Shared", "0 0 m 5 5 l S");
         (void)inner;
       },
       small, 2},
      {"a form painted twice", "/Fm Do 1 w /Fm Do",
       [](FakeBackend& fake, ObjectId page) {
         fake.add_form(page, "Fm", "0 0 m 5 5 l S BT /F1 9 Tf (x) Tj ET", {1, 0, 0, 1, 0, 5},
                       tavlo::parser::backend::PageBox{0, 0, 10, 10});
       },
       small, 2},
      {"forms that paint themselves", "/A Do /Self Do",
       [](FakeBackend& fake, ObjectId page) {
         fake.add_form(page, "A", "1 w /B Do 4 w");
         fake.add_form(page, "B", "2 w /A Do 5 w");
         fake.add_form(page, "Self", "3 w /Self Do 6 w");
       },
       small, 2},
      {"a chain past the nesting depth", "/F0 Do",
       [](FakeBackend& fake, ObjectId page) {
         for (int i = 0; i < 40; ++i) {
           fake.add_form(page, "F" + std::to_string(i), "1 w /F" + std::to_string(i + 1) + " Do");
         }
       },
       small, 2},
      {"an undecodable form", "/Bad Do 0 0 m /Fm Do /Bad Do",
       [](FakeBackend& fake, ObjectId page) {
         fake.add_undecodable_form(page, "Bad");
         // Bad is met from the page and from inside Fm, yet must count as one loss and be logged
         // once, however the pieces fall.
         fake.add_form(page, "Fm", "1 w /Bad Do 2 w");
       },
       small, 2},
      {"the expansion cap",
       "/F0 Do 0 0 m /F0 Do 5 5 l",
       [](FakeBackend& fake, ObjectId page) {
         for (int level = 0; level < 10; ++level) {
           std::string content;
           for (int k = 0; k < 10; ++k) content += "/F" + std::to_string(level + 1) + " Do ";
           fake.add_form(page, "F" + std::to_string(level), content);
         }
         // F10 has 100 operations: more than a piece of 5, so it is lexed again as it is painted,
         // but less than a piece of 4096.
         std::string innermost = "0 0 m";
         for (int k = 0; k < 99; ++k) innermost += " h";
         fake.add_form(page, "F10", innermost);
       },
       {5, 4096},
       4096},
  };
  for (const Case& c : cases) {
    FakeBackend fake;
    const auto page = fake.add_page(1, c.content);
    c.build(fake, page);
    FormCache whole_forms;
    const Expansion whole = expand_page(fake, page, 0, whole_forms);
    // Guards against a case whose forms are not found: both expansions would then agree without
    // testing anything.
    ASSERT_GT(whole.form_op_count, 0u) << c.name;
    // Read before the loop, which clears the counters for each piece size.
    const int decoded_whole = fake.calls["decode_content"];
    for (const size_t piece_ops : c.piece_ops) {
      const std::string where = std::string(c.name) + ", pieces of " + std::to_string(piece_ops);
      // A new cache for each piece size, since a cache already filled would hide repeated
      // inflation and suppress the log lines to be compared.
      FormCache forms;
      fake.calls.clear();
      const Expansion got = expand_page(fake, page, piece_ops, forms);
      expect_same_expansion(got, whole, where);
      EXPECT_LE(got.largest_piece, piece_ops) << where;
      // Each form is inflated once for the page, as the whole expansion inflates it.
      EXPECT_EQ(forms.forms_inflated(), whole_forms.forms_inflated()) << where;
      EXPECT_EQ(forms.bytes_inflated(), whole_forms.bytes_inflated()) << where;
      if (piece_ops == 1000) {
        // Checked for this size only: with smaller pieces a form longer than a piece is lexed
        // again, so decode_content may run more often than in the whole expansion.
        EXPECT_EQ(fake.calls["decode_content"], decoded_whole) << where;
      }

      // Again with the same cache: nothing inflated, nothing logged.
      if (piece_ops != c.again_piece_ops) continue;
      Expansion again = expand_page(fake, page, piece_ops, forms);
      EXPECT_TRUE(again.logs.empty()) << where;
      // The second pass is right to log nothing, as just checked. Copying the lines in lets the
      // shared comparison test the remaining fields, among them the losses, which are counted
      // again.
      again.logs = whole.logs;
      expect_same_expansion(again, whole, where + ", again");
      EXPECT_EQ(forms.forms_inflated(), whole_forms.forms_inflated()) << where;
    }
  }
}

// The whole expansion charges the admission what its list holds as it grows (its own operations
// first, then every piece's worth of operations and its end); an expansion in pieces charges at
// most a piece.
TEST(FormExpansion, FormOperationsAreChargedAsTheyAreExpanded) {
  using Recording = tavlo_test::RecordingAdmission;
  using tavlo::limits::kContentPieceOps;
  // More than one piece's worth, so the whole expansion has to charge once on the way and once at
  // its end.
  const size_t lines = kContentPieceOps + 1000;
  FakeBackend fake;
  const auto page = fake.add_page(1, "/Fm Do 0 0 m");
  fake.add_form(page, "Fm", repeat_text("0 0 m ", lines));
  fake.add_form(page, "Small", "0 0 m 1 1 l S");
  const auto small_page = fake.add_page(2, "/Small Do /Small Do");
  // The form was added to the first page, so its entry is copied to let the second page find it
  // too.
  fake.xobjects.insert_or_assign({small_page, "Small"}, fake.xobjects.at({page, "Small"}));
  struct Case {
    const char* name;
    ObjectId page;
    size_t piece_ops;
    std::vector<size_t> charged;
  };
  // The amounts are running totals, not increments. The large form ends at lines + 3: its
  // operations, q, Q and the page's own m. Two small forms give 2 * 5 = 10, too few to charge on
  // the way. In pieces the list does not grow beyond one piece, so the size of a piece is charged
  // once, not again for each piece.
  const Case cases[] = {
      {"a large form, whole", page, 0, {2, kContentPieceOps, lines + 3}},
      {"small forms, whole", small_page, 0, {2, 10}},
      {"a large form in pieces", page, 1000, {1000}},
      {"small forms in pieces", small_page, 4, {4}},
  };
  for (const Case& c : cases) {
    Recording recording;
    // Applies until the end of the iteration. It refers to recording, which is declared first and
    // therefore destroyed last.
    const tavlo::parser::form_xobject::ScopedContentAdmission installed(recording);
    if (c.piece_ops == 0) {
      ASSERT_TRUE(page_operations(fake, c.page)) << c.name;
    } else {
      FormCache forms;
      Expander expander(fake, c.page, 0, expansion_budget(2), 0, &forms);
      // Tells the expander that the page's two operations are already accounted for; the expected
      // lists for pieces therefore do not start with a 2.
      expander.admitted(2);
      const PieceTaker take = [](tavlo::parser::raw::ContentOps&) {};
      expander.hand_over_pieces(c.piece_ops, take);
      // The decoded page is a temporary that lives until paint returns, so its operations stay
      // valid for the whole painting.
      expander.paint(fake.decode_page_content(c.page)->ops, std::nullopt);
      std::move(expander).finish();
    }
    EXPECT_EQ(recording.charged, c.charged) << c.name;
  }
}

}  // namespace
