/*
 * Runs the raw back end over fixture files and over small documents written by PdfBuilder, and
 * checks what it reports about pages, content streams, resources and fonts. Most tests load bytes,
 * take page ids from pages() and ask questions with such an id, or with a ResourceScope that pairs
 * an optional form with a page. The font tests also count allocations and cache lookups. They do
 * so on threads of their own, because what a worker remembers about fonts belongs to its thread.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "support/failing_allocations.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/pdf_builder.h"
#include "tavlo/limits.h"
#include "tavlo/parser/backend/raw_backend.h"

namespace tavlo::parser::backend {
namespace {

// Reports a failed load through EXPECT and returns null, so callers have to check the pointer
// before they use it. The error is read only when there is one.
std::unique_ptr<RawBackend> load(const std::string& name) {
  auto bytes = tavlo_test::read_fixture("backend/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  auto backend = RawBackend::load_bytes_with_password(bytes, std::nullopt);
  EXPECT_TRUE(backend.ok()) << name << ": " << (backend ? "" : backend.error().message());
  return backend ? std::move(*backend) : nullptr;
}

std::string text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A view without a copy: the characters must outlive every use of the span.
std::span<const uint8_t> span_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// pages.pdf: see make_backend_fixtures.py for what each page number holds.
class PagesFixture : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can use the back end
  // without checking it again.
  void SetUp() override {
    backend = load("pages.pdf");
    ASSERT_NE(backend, nullptr);
    pages = backend->pages();
  }
  // at throws for a number the document lacks, so a mistyped page number fails loudly and does not
  // insert an empty id.
  ObjectId page(uint32_t number) { return pages.at(number); }

  std::unique_ptr<RawBackend> backend;
  std::map<uint32_t, ObjectId> pages;
};

TEST_F(PagesFixture, PagesInTreeOrder) {
  ASSERT_EQ(pages.size(), 29u);
  // The tree is walked once, at load: with every object gone from the document afterwards, a
  // walk now would find no page. The back end's document is not itself const, so writing to it
  // through the const accessor is well defined.
  const_cast<raw::ObjectTable&>(backend->document().objects()).clear();
  // Confirms that the clearing worked: a fresh walk finds nothing, so the pages returned next must
  // come from what was stored at load.
  ASSERT_TRUE(backend->document().scan_page_tree().pages.empty());
  EXPECT_EQ(backend->pages(), pages);
  EXPECT_EQ(backend->pages(), pages);
  // With 29 distinct keys, a first key of 1 and a last of 29 leave no room for a gap in the
  // numbering.
  EXPECT_EQ(pages.begin()->first, 1u);
  EXPECT_EQ(pages.rbegin()->first, 29u);
}

TEST_F(PagesFixture, BoxesAndRotation) {
  const PageBox def = kDefaultPageBox;
  struct Case {
    uint32_t page;
    PageBox media;
    PageBox crop;
    int32_t rotation;
    const char* what;
  };
  // Rotation goes to the nearest quarter turn, halves upwards, and wraps into 0 to 270: 45 gives
  // 90, 135 gives 180, 450 gives 90 and -90 gives 270. The crop box is intersected with the media
  // box, so on page 6 it ends at x 200; when no area is left, as when the two only touch, the
  // media box takes its place. The search up the /Parent chain is bounded, which also ends a loop.
  const Case cases[] = {
      {1, def, def, 0, "nothing on the ancestor chain"},
      {2, {0, 0, 612, 792}, {0, 0, 612, 792}, 0, "flipped corners are normalised"},
      {3, def, def, 0, "zero width falls back"},
      {4, {0, 0, 200, 300}, {0, 0, 200, 300}, 0, "crop box outside the media box"},
      {5, {0, 0, 200, 300}, {0, 0, 200, 300}, 0, "crop box touching one edge"},
      {6, {0, 0, 200, 300}, {10, 20, 200, 280}, 0, "crop box cut to the media box"},
      {7, def, def, 270, "rotate -90"},
      {8, def, def, 90, "rotate 450"},
      {9, def, def, 180, "rotate 135"},
      {10, def, def, 0, "rotate as a name"},
      {11, def, def, 0, "rotate 44.9"},
      {12, {0, 0, 300, 400}, {0, 0, 300, 400}, 90, "box by reference, rotate 45"},
      {13, def, def, 0, "malformed boxes"},
      {14, {0.5f, 0, 100.25f, 200}, {0.5f, 0, 100.25f, 200}, 0, "reals and a fifth element"},
      {25, {0, 0, 600, 800}, {0, 0, 300, 400}, 90, "inherited from a /Pages node"},
      {26, {0, 0, 600, 800}, {0, 0, 300, 400}, 0, "own /Rotate overrides the inherited one"},
      {27, def, def, 0, "/Parent loop"},
      {28, def, def, 0, "attribute 64 levels up is not found"},
      {29, def, def, 90, "attribute 63 levels up is found"},
  };
  for (const auto& c : cases) {
    ObjectId id = page(c.page);
    EXPECT_EQ(backend->page_box(id), c.media) << c.page << ": " << c.what;
    EXPECT_EQ(backend->crop_box(id), c.crop) << c.page << ": " << c.what;
    EXPECT_EQ(backend->page_rotation(id), c.rotation) << c.page << ": " << c.what;
    // Dimensions follow the media box alone. Page 25 is 600 by 800 here, although its crop box is
    // 300 by 400 and it is rotated by 90.
    auto [w, h] = backend->page_dimensions(id);
    EXPECT_EQ(w, c.media.x1 - c.media.x0) << c.page;
    EXPECT_EQ(h, c.media.y1 - c.media.y0) << c.page;
  }
}

TEST(PageBoxes, LargeBoxesAreKeptAsDeclared) {
  // However large, the media box is the one the file declares, and the crop box is cut to it:
  // what lies on the page is read, and what a page costs is bounded where it is spent.
  struct Case {
    const char* media;
    const char* crop;  // nullptr: none
    PageBox want_media;
    PageBox want_crop;
    const char* what;
  };
  const Case cases[] = {
      {"0 0 612 920100", nullptr, {0, 0, 612, 920100}, {0, 0, 612, 920100}, "a tall page"},
      {"100 -50 80000 90000",
       nullptr,
       {100, -50, 80000, 90000},
       {100, -50, 80000, 90000},
       "both sides"},
      {"0 0 65536 65536", nullptr, {0, 0, 65536, 65536}, {0, 0, 65536, 65536}, "a square page"},
      {"0 0 612 920100",
       "0 900000 612 900792",
       {0, 0, 612, 920100},
       {0, 900000, 612, 900792},
       "a crop box far up a tall page"},
      {"0 0 612 920100",
       "0 100 612 892",
       {0, 0, 612, 920100},
       {0, 100, 612, 892},
       "a crop box near the bottom"},
      // Far out the numbers are kept in double: a float steps by 64 units at 1e9, and past about
      // 3e10 [X Y X+612 Y+792] has no area in floats.
      {"1000000000 1000000000 1000000612 1000000792",
       nullptr,
       {1e9, 1e9, 1e9 + 612, 1e9 + 792},
       {1e9, 1e9, 1e9 + 612, 1e9 + 792},
       "a Letter page at (1e9, 1e9)"},
      {"30000000000 30000000000 30000000612 30000000792",
       "30000000100 30000000100 30000000200 30000000300",
       {3e10, 3e10, 3e10 + 612, 3e10 + 792},
       {3e10 + 100, 3e10 + 100, 3e10 + 200, 3e10 + 300},
       "a Letter page at (3e10, 3e10) with a crop box"},
      {"100000000000000000000.0 0 200000000000000000000.0 792",
       nullptr,
       {1e20, 0, 2e20, 792},
       {1e20, 0, 2e20, 792},
       "a page far from the origin"},
  };
  for (const auto& c : cases) {
    tavlo_test::PdfBuilder builder;
    // The smallest tree that holds one page: catalog 1, /Pages node 2 and page 3, whose entries
    // come from the case.
    builder.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    builder.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    builder.objects[3] = std::string("<< /Type /Page /Parent 2 0 R /MediaBox [") + c.media + "]" +
                         (c.crop ? std::string(" /CropBox [") + c.crop + "]" : "") + " >>";
    const std::string text = builder.classic();
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    auto loaded = RawBackend::load_bytes_with_password(bytes, std::nullopt);
    ASSERT_TRUE(loaded) << c.what;
    // Refers to the back end owned by loaded, which therefore has to stay alive for the rest of
    // the round.
    const RawBackend& backend = **loaded;
    const auto pages = backend.pages();
    ASSERT_EQ(pages.size(), 1u) << c.what;
    const ObjectId id = pages.begin()->second;
    EXPECT_EQ(backend.page_box(id), c.want_media) << c.what;
    EXPECT_EQ(backend.crop_box(id), c.want_crop) << c.what;
    const auto [w, h] = backend.page_dimensions(id);
    // The subtraction is done in double and only its result becomes a float. At 3e10 floats are
    // 2048 apart, so converting the corners first would round both to one value and turn the width
    // of 612 into 0.
    EXPECT_EQ(w, static_cast<float>(c.want_media.x1 - c.want_media.x0)) << c.what;
    EXPECT_EQ(h, static_cast<float>(c.want_media.y1 - c.want_media.y0)) << c.what;
  }
}

// A box or rotation that cannot be read counts as absent: the nearest ancestor's readable value
// applies, then the default; a crop box falls back to the media box.
TEST(PageBoxes, UnreadableValuesCountAsAbsent) {
  const PageBox def = kDefaultPageBox;
  const PageBox parent_media{0, 0, 300, 400};
  const PageBox parent_crop{10, 10, 200, 300};
  // These are 1e38, 1e39 and 1e22 written out in full. The first still fits a float, whose largest
  // value is about 3.4e38, and the second does not; the third is past 64 bits but well inside the
  // float range.
  const std::string digits39 = "1" + std::string(38, '0');
  const std::string digits40 = "1" + std::string(39, '0');
  const std::string digits23 = "1" + std::string(22, '0');
  struct Case {
    std::string page;    // attributes of the page
    std::string parent;  // attributes of its /Pages node
    PageBox media;
    PageBox crop;
    int32_t rotation;
  };
  // Each row pairs a value on the page with one on its parent, to show which of them applies. A
  // bad number among the first four spoils the whole box, so the parent's box is taken complete
  // and not corner by corner. A box of zero width is passed over in the same way. PDF numbers have
  // no exponent form, which is why 1e30 counts as unreadable, while the same kind of size written
  // in digits is accepted.
  const Case cases[] = {
      {"/MediaBox [0 0 inf 792]", "", def, def, 0},
      {"/MediaBox [0 0 inf 792]", "/MediaBox [0 0 300 400]", parent_media, parent_media, 0},
      {"/MediaBox [0 0 nan 792]", "/MediaBox [0 0 300 400]", parent_media, parent_media, 0},
      {"/MediaBox [0 0 -inf 792]", "", def, def, 0},
      {"/MediaBox [0 0 1e30 792]", "/MediaBox [0 0 300 400]", parent_media, parent_media, 0},
      {"/MediaBox [0 0 +-5 792]", "", def, def, 0},
      {"/MediaBox [0 0 . 792]", "", def, def, 0},
      {"/MediaBox [0 0 1e30 792 500]", "", def, def, 0},
      {"/MediaBox inf", "/MediaBox [0 0 300 400]", parent_media, parent_media, 0},
      {"/MediaBox [0 0 0 792]", "/MediaBox [0 0 300 400]", parent_media, parent_media, 0},
      // Integers beyond 64 bits read as reals: within the f32 range they are a box...
      {"/MediaBox [0 0 10000000000000000000 10000000000000000000]",
       "",
       {0, 0, 1e19, 1e19},
       {0, 0, 1e19, 1e19},
       0},
      {"/MediaBox [0 0 " + digits39 + " " + digits39 + "]",
       "",
       {0, 0, 1e38, 1e38},
       {0, 0, 1e38, 1e38},
       0},
      // ... beyond it, or past the double range, they are not.
      {"/MediaBox [0 0 " + digits40 + " 792]", "/MediaBox [0 0 300 400]", parent_media,
       parent_media, 0},
      {"/MediaBox [0 0 1" + std::string(400, '0') + " 792]", "", def, def, 0},
      {"/MediaBox [0 0 612 792] /CropBox [0 0 inf 792]", "", def, def, 0},
      {"/CropBox [0 0 inf 792]", "/CropBox [10 10 200 300]", def, parent_crop, 0},
      {"/Foo " + digits23, "", def, def, 0},
      {"/Rotate " + digits23, "", def, def, 0},
      {"/Rotate " + digits23, "/Rotate 90", def, def, 90},
      {"/Rotate inf", "/Rotate 90", def, def, 90},
      {"/Rotate /Ninety", "/Rotate 270", def, def, 270},
      {"/Rotate 10000000000000000000.0", "/Rotate 180", def, def, 180},
      // Readable however large, as long as its truncation stays within 64 bits: 2^63 does not,
      // -2^63 does.
      {"/Rotate 9223372036854775807", "/Rotate 180", def, def, 180},
      {"/Rotate -9223372036854775808", "/Rotate 180", def, def, 0},
      {"/Rotate 9000000000000000000", "/Rotate 180", def, def, 0},
  };
  for (const auto& c : cases) {
    const std::string what = c.page + " under " + c.parent;
    tavlo_test::PdfBuilder builder;
    builder.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    builder.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 " + c.parent + " >>";
    builder.objects[3] = "<< /Type /Page /Parent 2 0 R " + c.page + " >>";
    const std::string text = builder.classic();
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    auto loaded = RawBackend::load_bytes_with_password(bytes, std::nullopt);
    ASSERT_TRUE(loaded) << what;
    const RawBackend& backend = **loaded;
    // No object may have been dropped by the loader. Otherwise a page could show the default
    // values because its dictionary was lost, not because the one value was unreadable.
    EXPECT_EQ(backend.document().skipped(), 0u) << what;
    const auto pages = backend.pages();
    ASSERT_EQ(pages.size(), 1u) << what;
    const ObjectId id = pages.begin()->second;
    EXPECT_EQ(backend.page_box(id), c.media) << what;
    EXPECT_EQ(backend.crop_box(id), c.crop) << what;
    // -2^63 is -8 modulo 360, that is 352, and the nearest quarter turn is 0. 9000000000000000000
    // is a multiple of 360 and gives 0 directly. 9223372036854775807 becomes 2^63 once it is
    // rounded to a floating-point number, so the parent's 180 is used.
    EXPECT_EQ(backend.page_rotation(id), c.rotation) << what;
  }
}

// A form's /Matrix and /BBox keep their numbers in double, so that a form placed far out stays
// where it is drawn. Its box clips in float page geometry, so one without area there is none.
TEST(FormXObjects, MatrixAndBoxKeepTheirNumbers) {
  struct Case {
    const char* entries;
    Matrix matrix;
    std::optional<PageBox> bbox;
  };
  // At 1e9 a box 612 wide still has an area in floats, so it is kept. At 3e10 both sides fall on
  // the same float and the result is no box, although the numbers themselves could be read. The
  // matrix in the last row keeps its large offsets, since it is not tested for area.
  const Case cases[] = {
      {"/BBox [0 0 612 792]", kIdentityMatrix, PageBox{0, 0, 612, 792}},
      {"/BBox [1000000000 0 1000000612 792]", kIdentityMatrix, PageBox{1e9, 0, 1e9 + 612, 792}},
      {"/BBox [30000000000 0 30000000612 792]", kIdentityMatrix, std::nullopt},
      {"/BBox [0 0 612 792] /Matrix [1 0 0 1 30000000000 -1000000000000000000]",
       {1, 0, 0, 1, 3e10, -1e18},
       PageBox{0, 0, 612, 792}},
  };
  for (const Case& c : cases) {
    tavlo_test::PdfBuilder builder;
    builder.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    builder.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    builder.objects[3] =
        "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Fm0 4 0 R >> >> >>";
    // The form has an empty stream, because only the entries of its dictionary matter here.
    builder.objects[4] = std::string("<< /Type /XObject /Subtype /Form ") + c.entries +
                         " /Length 0 >>\nstream\n\nendstream";
    const std::string text = builder.classic();
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    auto loaded = RawBackend::load_bytes_with_password(bytes, std::nullopt);
    ASSERT_TRUE(loaded) << c.entries;
    const ObjectId page = (*loaded)->pages().begin()->second;
    const auto xobject = (*loaded)->xobject(ResourceScope{std::nullopt, page}, "Fm0");
    ASSERT_TRUE(xobject) << c.entries;
    // get_if yields null for an image or any other kind, so this also checks that the object was
    // recognised as a form.
    const auto* form = std::get_if<NamedXObject::Form>(&xobject->kind);
    ASSERT_NE(form, nullptr) << c.entries;
    EXPECT_EQ(form->matrix, c.matrix) << c.entries;
    EXPECT_EQ(form->bbox, c.bbox) << c.entries;
  }
}

TEST_F(PagesFixture, PageContent) {
  const std::string first = "BT /F1 12 Tf (first) Tj ET";
  const std::string second = "BT (second) Tj ET";
  struct Case {
    uint32_t page;
    std::optional<std::string> bytes;  // none: page_content_with_losses fails
    size_t losses;
    std::string error;  // message of page_content's error; empty when it succeeds
    const char* what;
  };
  const std::string none1 =
      "PDF parsing error: none of the page's 1 content stream(s) could be decoded";
  // With several streams each decoded one is followed by a space, so that the last token of one
  // cannot run into the first of the next; a single stream is left as it is. Missing elements of
  // an array are skipped and not counted as lost, whereas a stream that cannot be decoded is
  // counted. An empty array is a readable page without content.
  const Case cases[] = {
      {1, "", 0, "", "no /Contents"},
      {15, first, 0, "", "one flate stream, no space appended"},
      {16, first + " ", 1, "", "second stream of two undecodable"},
      {17, "", 1, none1, "single undecodable stream"},
      {18, std::nullopt, 0, "PDF parsing error: Invalid content stream", "null"},
      {19, std::nullopt, 0, "PDF parsing error: Content stream not found", "missing object"},
      {20, first + " " + second + " ", 0, "", "missing and non-stream elements skipped"},
      {21, "", 0, "", "empty array"},
      {22, "", 2, "PDF parsing error: none of the page's 2 content stream(s) could be decoded",
       "every stream undecodable"},
      {23, std::nullopt, 0, "PDF parsing error: Invalid content stream", "a dictionary"},
      {24, std::nullopt, 0, "PDF parsing error: Invalid content stream", "a direct dictionary"},
  };
  for (const auto& c : cases) {
    ObjectId id = page(c.page);
    // The two calls differ in one situation only: when every stream of a page is lost, this one
    // still succeeds with empty bytes and a count, and page_content reports an error. Page 16
    // loses one stream of two and succeeds in both.
    auto with_losses = backend->page_content_with_losses(id);
    auto content = backend->page_content(id);
    // When /Contents itself cannot be used there is nothing to count, and both calls must fail
    // with the same error.
    if (!c.bytes) {
      ASSERT_FALSE(with_losses.ok()) << c.what;
      EXPECT_EQ(with_losses.error().variant(), Error::Variant::Parse) << c.what;
      EXPECT_EQ(with_losses.error().message(), c.error) << c.what;
      ASSERT_FALSE(content.ok()) << c.what;
      EXPECT_EQ(content.error(), with_losses.error()) << c.what;
      continue;
    }
    ASSERT_TRUE(with_losses.ok()) << c.what << ": " << with_losses.error().message();
    EXPECT_EQ(text(with_losses->bytes), *c.bytes) << c.what;
    EXPECT_EQ(with_losses->lost_streams, c.losses) << c.what;
    if (c.error.empty()) {
      ASSERT_TRUE(content.ok()) << c.what << ": " << content.error().message();
      EXPECT_EQ(text(*content), *c.bytes) << c.what;
    } else {
      ASSERT_FALSE(content.ok()) << c.what;
      EXPECT_EQ(content.error().message(), c.error) << c.what;
    }
  }
}

TEST_F(PagesFixture, UnknownPage) {
  ObjectId missing{9999, 0};
  auto content = backend->page_content(missing);
  ASSERT_FALSE(content.ok());
  EXPECT_EQ(content.error().variant(), Error::Variant::Parse);
  // The error for content names the object that was asked for, so a log line is enough to find it.
  EXPECT_NE(content.error().message().find("(9999, 0)"), std::string::npos)
      << content.error().message();
  // Sizes never fail.
  EXPECT_EQ(backend->page_box(missing), kDefaultPageBox);
  EXPECT_EQ(backend->crop_box(missing), kDefaultPageBox);
  EXPECT_EQ(backend->page_rotation(missing), 0);
}

TEST_F(PagesFixture, DecodeContent) {
  auto content = backend->page_content(page(15));
  ASSERT_TRUE(content.ok());
  auto ops = backend->decode_content(*content);
  // The stream reads BT, Tf, Tj, ET. The count has to be right before the elements are indexed,
  // hence the fatal check.
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[1].op, "Tf");
  EXPECT_EQ(ops[2].operands.at(0), raw::PdfValue::string("first"));
}

// Lists the operators with a space after each one, the last included, so two operations read "BT
// Tf ". Expected texts must end with that space too. Operands are left out.
std::string show(const raw::ContentOps& ops) {
  std::string out;
  for (const raw::ContentOp& op : ops) out += std::string(op.op.view()) + " ";
  return out;
}

// Lexing the streams one by one reads what lexing their join reads, and loses as much.
TEST_F(PagesFixture, PageOperationsAreTheOperationsOfThePageContent) {
  for (const auto& [number, id] : pages) {
    auto content = backend->page_content_with_losses(id);
    auto ops = backend->decode_page_content(id);
    // One road joins the decoded bytes and lexes them afterwards, the other lexes stream by
    // stream. Both must fail on the same pages with equal errors.
    ASSERT_EQ(ops.ok(), content.ok()) << number;
    if (!content.ok()) {
      EXPECT_EQ(ops.error(), content.error()) << number;
      continue;
    }
    EXPECT_EQ(ops->lost_streams, content->lost_streams) << number;
    const auto expected = backend->decode_content(content->bytes);
    // The form of std::equal with four iterators compares the lengths as well, so a list that is
    // only a prefix of the other does not pass.
    EXPECT_TRUE(std::equal(ops->ops.begin(), ops->ops.end(), expected.begin(), expected.end()))
        << number << ": " << show(ops->ops) << "/ " << show(expected);
  }
}

// Lexed a piece at a time, every page gives the operations it gives read whole: full pieces, then
// a shorter one (one empty piece for a page without operations), and the same lost streams, each
// time the same decoded streams are lexed. A page that cannot be read fails the same way.
TEST_F(PagesFixture, PiecesOfThePageOperationsJoinToTheWholeList) {
  for (const auto& [number, id] : pages) {
    const auto whole = backend->decode_page_content(id);
    // The reader is made once per page and lexed several times below, so no pass may use up the
    // decoded streams or leave state behind for the next one.
    auto reader = backend->read_page_content(id);
    ASSERT_EQ(reader.ok(), whole.ok()) << number;
    if (!whole.ok()) {
      EXPECT_EQ(reader.error(), whole.error()) << number;
      continue;
    }
    // The size 2 comes back after 1000 to show that a pass does not depend on the one before. With
    // the four operations of page 15, pieces of 3 give sizes 3 and 1, pieces of 2 give 2 and 2,
    // and pieces of 1000 give a single 4.
    for (const size_t piece_ops : {1u, 2u, 3u, 1000u, 2u}) {
      raw::ContentOps joined;
      std::vector<size_t> sizes;
      const size_t lost = (*reader)->lex(piece_ops, [&](raw::ContentOps& piece) {
        sizes.push_back(piece.size());
        for (const raw::ContentOp& op : piece) {
          // Each operation is copied with its operands and owner, so the joined list does not rely
          // on a piece after its callback has returned.
          joined.add(op.op, std::span<const raw::PdfValue>(op.operands.begin(), op.operands.end()),
                     op.owner);
        }
      });
      const std::string where =
          "page " + std::to_string(number) + ", pieces of " + std::to_string(piece_ops);
      EXPECT_EQ(lost, whole->lost_streams) << where;
      EXPECT_TRUE(std::equal(joined.begin(), joined.end(), whole->ops.begin(), whole->ops.end()))
          << where << ": " << show(joined) << "/ " << show(whole->ops);
      ASSERT_FALSE(sizes.empty()) << where;
      for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], piece_ops) << where;
      EXPECT_LE(sizes.back(), piece_ops) << where;
      // When the count divides evenly, no empty piece may follow the last full one. An empty piece
      // is allowed only as the sole piece, for a page without operations.
      EXPECT_TRUE(sizes.back() > 0 || sizes.size() == 1) << where;
    }
  }
}

// Page 20 has the streams "BT /F1 12 Tf (first) Tj ET" (26 bytes) and "BT (second) Tj ET".
TEST_F(PagesFixture, ContentBudget) {
  const std::string first = "BT /F1 12 Tf (first) Tj ET ";
  const std::string all = first + "BT (second) Tj ET ";
  struct Case {
    ContentBudget budget;
    std::string bytes;
    size_t bytes_lost;
    std::string ops;
    size_t ops_lost;
    const char* what;
  };
  // A budget gives bytes first and operations second. With 30 bytes, stream 1 uses 26 and stream 2
  // gets the four in "BT ("; the separating spaces are not charged, and the unfinished string
  // yields no operation. With two operations, stream 1 is cut short and stream 2 is never reached,
  // so both count as lost. With five, stream 1 uses four and only BT is left for stream 2.
  const Case cases[] = {
      {{1000, 1000}, all, 0, "BT Tf Tj ET BT Tj ET ", 0, "within the budget"},
      {{30, 1000}, first + "BT (" + " ", 1, "BT Tf Tj ET BT ", 1, "bytes run out in stream 2"},
      {{26, 1000}, first + " ", 1, "BT Tf Tj ET ", 1, "bytes run out right after stream 1"},
      {{1000, 2}, all, 0, "BT Tf ", 2, "operations run out in stream 1"},
      {{1000, 5}, all, 0, "BT Tf Tj ET BT ", 1, "operations run out in stream 2"},
  };
  const ObjectId id = page(20);
  for (const auto& c : cases) {
    // The capture has to exist before the two calls, and a new one for every case keeps the
    // records of one case out of the next.
    tavlo_test::LogCapture log(morvel_shared::log::Level::Warn);
    auto content = backend->page_content_with_losses(id, c.budget);
    auto ops = backend->decode_page_content(id, c.budget);
    ASSERT_TRUE(content.ok() && ops.ok()) << c.what;
    EXPECT_EQ(text(content->bytes), c.bytes) << c.what;
    EXPECT_EQ(content->lost_streams, c.bytes_lost) << c.what;
    EXPECT_EQ(show(ops->ops), c.ops) << c.what;
    EXPECT_EQ(ops->lost_streams, c.ops_lost) << c.what;
    // One warning for each road that was cut short.
    const size_t cut = (c.bytes_lost > 0 ? 1 : 0) + (c.ops_lost > 0 ? 1 : 0);
    // The two calls warn independently. A byte limit cuts both and gives two records; an operation
    // limit cuts only the lexed road and gives one, because joining bytes does not count
    // operations.
    const auto records = log.records();
    ASSERT_EQ(records.size(), cut) << c.what;
    for (const auto& r : records) {
      EXPECT_EQ(r.target, "tavlo::parser::backend");
      EXPECT_NE(r.message.find("page (" + std::to_string(id.num) + ", 0)"), std::string::npos)
          << r.message;
    }
  }
}

// resources.pdf: object numbers as written by make_backend_fixtures.py.
constexpr ObjectId kPage{4, 0}, kFm1{6, 0}, kFm2{7, 0}, kInnerImage{5, 0}, kIm1{9, 0},
    kDupForm{14, 0}, kFmRoot{15, 0}, kFmA{16, 0}, kNodeAResources{22, 0}, kRoot{2, 0};

// The scope has no form as owner, so lookups through it begin at the page. Tests that need a
// form's own resources build another scope with that form and the same page.
class ResourcesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = load("resources.pdf");
    ASSERT_NE(backend, nullptr);
  }
  std::unique_ptr<RawBackend> backend;
  const ResourceScope page_scope{std::nullopt, kPage};
};

TEST_F(ResourcesFixture, ResourceChainOrder) {
  // The chain runs from the nearest resources to the farthest: page, inner node, root. The second
  // member of an entry names the object the resources were found in, which is the referenced
  // dictionary itself when /Resources is a reference.
  auto chain = resource_chain(backend->document(), page_scope);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0].second, kPage);
  EXPECT_EQ(chain[1].second, kNodeAResources);  // /Resources written as a reference
  EXPECT_EQ(chain[2].second, kRoot);
  // With a form as owner, the form's own resources go in front and the page's chain follows
  // unchanged, hence four entries.
  auto owned = resource_chain(backend->document(), ResourceScope{kFm1, kPage});
  ASSERT_EQ(owned.size(), 4u);
  EXPECT_EQ(owned[0].second, kFm1);
  // A form without resources of its own adds nothing.
  EXPECT_EQ(resource_chain(backend->document(), ResourceScope{kFm2, kPage}).size(), 3u);
}

TEST_F(ResourcesFixture, NamedXObjects) {
  using Form = NamedXObject::Form;
  // No content means that the stream could not be decoded, while an empty text is a decoded stream
  // of length zero; Fm3 and FmA rely on that difference.
  auto form = [](std::optional<std::string> content, Matrix m, std::optional<PageBox> bbox) {
    std::optional<std::vector<uint8_t>> bytes;
    if (content) bytes = std::vector<uint8_t>(content->begin(), content->end());
    return Form{bytes, m, bbox};
  };
  struct Case {
    std::optional<ObjectId> owner;
    std::string name;
    std::optional<NamedXObject> expected;
    const char* what;
  };
  // The search goes up the resource chain and stops at the first entry written as a reference,
  // even if its target is missing or is not a stream, so such a name gives no result. A direct
  // dictionary does not stop it, since an XObject is a stream and streams are always indirect. A
  // malformed matrix falls back to the identity, and a box without area is dropped.
  const Case cases[] = {
      {std::nullopt, "Fm1",
       NamedXObject{form("0 0 m 10 10 l S", {2, 0, 0, 2, 10, 20}, PageBox{0, 0, 100, 100}), kFm1},
       "flate form with /Matrix and a flipped /BBox"},
      {std::nullopt, "Fm2", NamedXObject{form("q Q", kIdentityMatrix, std::nullopt), kFm2},
       "no /Matrix, zero-height /BBox"},
      {std::nullopt, "Fm3", NamedXObject{form(std::nullopt, kIdentityMatrix, std::nullopt), {8, 0}},
       "unsupported filter, malformed /Matrix and /BBox"},
      {std::nullopt, "Im1", NamedXObject{NamedXObject::Image{}, kIm1}, "image"},
      {std::nullopt, "PS1", NamedXObject{NamedXObject::Other{}, {10, 0}}, "other subtype"},
      {std::nullopt, "NoSub", NamedXObject{NamedXObject::Other{}, {11, 0}}, "no subtype"},
      {std::nullopt, "Lower", NamedXObject{NamedXObject::Other{}, {12, 0}}, "subtype is exact"},
      {std::nullopt, "Dup", NamedXObject{form("", {1, 0, 0, 1, 0.5f, -2}, std::nullopt), kDupForm},
       "a direct dictionary on the page is passed over for the root's entry"},
      {std::nullopt, "FmA", NamedXObject{form("", kIdentityMatrix, std::nullopt), kFmA},
       "from resources inherited by reference"},
      {std::nullopt, "FmRoot", NamedXObject{form("", kIdentityMatrix, std::nullopt), kFmRoot},
       "from the root node"},
      {std::nullopt, "Missing", std::nullopt, "the first reference ends the search"},
      {std::nullopt, "NotStream", std::nullopt, "not a stream"},
      {std::nullopt, "Nowhere", std::nullopt, "no entry anywhere"},
      {kFm1, "Fm1", NamedXObject{NamedXObject::Image{}, kInnerImage},
       "the form's own resources come first"},
      {kFm2, "Fm1",
       NamedXObject{form("0 0 m 10 10 l S", {2, 0, 0, 2, 10, 20}, PageBox{0, 0, 100, 100}), kFm1},
       "a form without resources looks on the page"},
  };
  for (const auto& c : cases) {
    auto got = backend->xobject(ResourceScope{c.owner, kPage}, c.name);
    EXPECT_EQ(got, c.expected) << c.name << ": " << c.what;
  }
}

TEST_F(ResourcesFixture, GraphicsStates) {
  struct Case {
    std::optional<ObjectId> owner;
    std::string name;
    std::optional<ExtGStateParams> expected;
  };
  // A field is filled only if the dictionary gives a usable value, so a state that sets one
  // parameter leaves the others empty and does not report a default for them. GS1 exists both on
  // the page and in Fm1; the last row shows that the form's entry wins when the form is the owner.
  const Case cases[] = {
      {std::nullopt, "GS1", ExtGStateParams{std::nullopt, 0.5f, std::nullopt}},
      {std::nullopt, "GS2", ExtGStateParams{2.0f, std::nullopt, 0.25f}},
      {std::nullopt, "GS3", ExtGStateParams{3.0f, std::nullopt, std::nullopt}},  // skips the 7
      {std::nullopt, "GS4", ExtGStateParams{4.0f, std::nullopt, std::nullopt}},  // direct dict
      {std::nullopt, "GSroot", ExtGStateParams{std::nullopt, std::nullopt, 1.0f}},
      {std::nullopt, "Nope", std::nullopt},
      {kFm1, "GS1", ExtGStateParams{9.0f, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backend->ext_gstate(ResourceScope{c.owner, kPage}, c.name), c.expected) << c.name;
  }
}

TEST_F(ResourcesFixture, NamedColorSpaces) {
  EXPECT_EQ(backend->named_color_space(page_scope, "CS1"), ImageColorSpace::device_cmyk());
  // The page's CS2 is a separation, which has no representation: the root's CS2 is used.
  EXPECT_EQ(backend->named_color_space(page_scope, "CS2"), ImageColorSpace::device_gray());
  // A name without a usable entry gives no colour space, and no device space is substituted for
  // it.
  EXPECT_EQ(backend->named_color_space(page_scope, "CS3"), std::nullopt);
}

TEST_F(ResourcesFixture, FontQuestionsWithoutFonts) {
  // The result can be dereferenced even here: a page without fonts gets an empty collection.
  // Questions about an unknown font give an empty optional or false.
  EXPECT_TRUE(backend->page_fonts(page_scope)->empty());
  EXPECT_FALSE(backend->glyph_advances(page_scope, "F1", span_of("abc")).has_value());
  EXPECT_FALSE(backend->is_vertical_font(page_scope, "F1"));
  EXPECT_FALSE(backend->font_program(page_scope, "F1").has_value());
}

// Page workers share one back end: the same questions asked from many threads at once get the
// answers a single thread gets.
TEST_F(PagesFixture, ConcurrentReadersAgree) {
  // Joins the content, rotation and crop edge of every page into one text, error messages
  // included, so a single comparison per thread covers all of them.
  auto answers = [&] {
    std::string out;
    for (const auto& [number, id] : pages) {
      auto content = backend->page_content_with_losses(id);
      out += content.ok() ? text(content->bytes) : content.error().message();
      out += std::to_string(backend->page_rotation(id));
      out += std::to_string(backend->crop_box(id).x1);
    }
    return out;
  };
  const std::string expected = answers();
  // Sized before the threads start. Each thread writes its own element and the vector does not
  // grow meanwhile, so no lock is needed; the elements are read only after all threads have been
  // joined.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([&] { g = answers(); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, expected);
}

// What a text-showing operation asks of the back end about its font.
struct FontAnswer {
  std::pair<std::string, uint8_t> text;
  // Empty when the font has no metrics, which is different from a list of zero advances.
  std::optional<std::vector<GlyphAdvance>> advances;
  bool vertical = false;
  bool operator==(const FontAnswer&) const = default;
};

FontAnswer ask(const PdfBackend& backend, const ResourceScope& scope, const std::string& font) {
  // The three questions use the same two bytes and the same scope, so after the first one the font
  // should already be known to the thread.
  return {backend.decode_text(scope, font, span_of("AB")),
          backend.glyph_advances(scope, font, span_of("AB")),
          backend.is_vertical_font(scope, font)};
}

// Adds up the lookups that went to the shared caches, over every kind of cache. The total by
// itself means little; two equal readings show that nothing in between asked a shared cache.
size_t locked_lookups(const RawBackend& backend) {
  size_t sum = 0;
  for (const FontCache c : kFontCaches) sum += backend.fonts().shared_lookups(c);
  return sum;
}

// Two pages show, in turn, nearly as many fonts as a worker remembers. Once the worker has asked
// about a font, no question about it takes a cache's lock again, on either page, and every answer
// is the one a back end of its own gives. The worker starts without memory for what it remembers
// and answers all the same.
TEST(FontSlots, ManyFontsInTurnOnTwoPagesAskTheCachesOncePerFont) {
  // One below the capacity, so all fonts fit at once and none has to be forgotten during the
  // rounds.
  const size_t fonts = limits::kFoundFontMemoEntries - 1;
  tavlo_test::PdfBuilder b;
  b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string names;
  // Font i is object 10 + i and gives A the width 100 + i, so the answers of two fonts always
  // differ and a mix-up cannot go unnoticed.
  for (size_t i = 0; i < fonts; ++i) {
    names += fmt::format("/F{} {} 0 R ", i, 10 + i);
    // Every other font maps A through its own /ToUnicode.
    b.objects[static_cast<uint32_t>(10 + i)] = fmt::format(
        "<< /Subtype /Type1 /BaseFont /F{} /Encoding /WinAnsiEncoding /FirstChar 65 "
        "/Widths [{} 500] {}>>",
        i, 100 + i, i % 2 == 0 ? "/ToUnicode 5 0 R " : "");
  }
  // The fonts are listed on the /Pages node, so both pages inherit the same references and must
  // arrive at the same cache entries.
  b.objects[2] =
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources << /Font << " + names + ">> >> >>";
  b.objects[3] = "<< /Type /Page /Parent 2 0 R >>";
  b.objects[4] = "<< /Type /Page /Parent 2 0 R >>";
  // Maps the byte 41 to X and says nothing about B. Fonts with an even index therefore decode AB
  // as XB, with B taken from the encoding, and the others decode it as AB.
  const std::string cmap =
      "begincmap\n1 begincodespacerange <00> <FF> endcodespacerange\n"
      "1 beginbfchar <41> <0058> endbfchar\nendcmap";
  b.objects[5] = fmt::format("<< /Length {} >>\nstream\n{}\nendstream", cmap.size(), cmap);
  const std::string file = b.classic();
  const auto load = [&] {
    auto loaded = RawBackend::load_bytes_with_password(span_of(file), std::nullopt);
    // Throws because ASSERT macros return without a value and cannot be used in a lambda that
    // returns one.
    if (!loaded.ok()) throw std::runtime_error(loaded.error().message());
    return std::move(*loaded);
  };
  const ResourceScope pages[] = {{std::nullopt, ObjectId{3, 0}}, {std::nullopt, ObjectId{4, 0}}};
  const auto font = [](size_t i) { return fmt::format("F{}", i); };

  std::vector<FontAnswer> expected;
  // The reference answers come from a separate back end on a separate thread, so nothing learned
  // while collecting them is available to the worker tested below.
  std::thread([&] {
    const auto alone = load();
    for (size_t i = 0; i < fonts; ++i) expected.push_back(ask(*alone, pages[0], font(i)));
  }).join();
  EXPECT_EQ(expected[0].text.first, "XB");
  EXPECT_EQ(expected[1].text.first, "AB");

  const auto backend = load();
  std::thread([&] {
    {
      // Makes the first allocation in this block fail. The answer must be right all the same, and
      // failed() confirms that an allocation really was refused, without which the check would
      // prove nothing. The failure ends with the block, before the loop that fills the memory.
      tavlo_test::FailNthAllocation no_memo(1);
      EXPECT_EQ(ask(*backend, pages[0], font(0)), expected[0]);
      EXPECT_TRUE(no_memo.failed());
    }
    for (size_t i = 0; i < fonts; ++i) {
      EXPECT_EQ(ask(*backend, pages[0], font(i)), expected[i]) << i;
    }
    // Read once every font has been asked about. The three rounds over both pages must leave this
    // total unchanged.
    const size_t known = locked_lookups(*backend);
    for (int round = 0; round < 3; ++round) {
      for (const ResourceScope& page : pages) {
        for (size_t i = 0; i < fonts; ++i) {
          EXPECT_EQ(ask(*backend, page, font(i)), expected[i]) << round << " " << i;
        }
      }
    }
    EXPECT_EQ(locked_lookups(*backend), known);
  }).join();
  // One entry per font and not per page, although two pages asked about each font.
  EXPECT_EQ(backend->fonts().entry_count(FontCache::Metrics), fonts);
}

std::unique_ptr<RawBackend> load_bytes(const std::string& file) {
  auto loaded = RawBackend::load_bytes_with_password(span_of(file), std::nullopt);
  if (!loaded.ok()) throw std::runtime_error(loaded.error().message());
  return std::move(*loaded);
}

// A one-page document whose page lists the fonts given as (name, font dictionary or reference)
// pairs, with further objects from 10 on.
std::string font_page(const std::vector<std::pair<std::string, std::string>>& fonts,
                      const std::vector<std::string>& objects) {
  // The page lists its fonts itself, so a font may be written in place as well as by reference.
  // Object i of the list gets number 10 + i, which callers count on when they write their
  // references.
  tavlo_test::PdfBuilder b;
  b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  std::string listed;
  for (const auto& [name, font] : fonts) listed += "/" + name + " " + font + " ";
  b.objects[3] = "<< /Type /Page /Parent 2 0 R /Resources << /Font << " + listed + ">> >> >>";
  for (size_t i = 0; i < objects.size(); ++i) b.objects[static_cast<uint32_t>(10 + i)] = objects[i];
  return b.classic();
}

// Makes what a thread sets up once for its first fonts (its memo, tables built on first use), so
// that what is measured after is what one document leaves.
void first_fonts_on_this_thread() {
  // Has to run on the thread that measures afterwards, since the memory it sets up belongs to that
  // thread. The document is gone again when the function returns.
  const auto warm = load_bytes(font_page({{"F", "10 0 R"}}, {"<< /Subtype /Type1 /BaseFont /W "
                                                             "/FirstChar 65 /Widths [500] >>"}));
  (void)ask(*warm, ResourceScope{std::nullopt, ObjectId{3, 0}}, "F");
}

// More fonts than a worker remembers, named by names of 16 kB and of 100 bytes, listed by
// reference and written in place. Each name finds its own font, asked in one order and then in
// the other; none of the long names is kept; and once the document is gone, the thread holds
// nothing of it.
TEST(FontSlots, LongNamesAreLookedUpWithoutBeingKept) {
  // Ten more than a worker remembers, so some fonts have to give up their place and be found
  // again.
  const size_t fonts = limits::kFoundFontMemoEntries + 10;
  std::vector<std::pair<std::string, std::string>> listed;
  std::vector<std::string> objects;
  for (size_t i = 0; i < fonts; ++i) {
    std::string name = fmt::format("F{}", i);
    // The number at the front keeps the names distinct, and the padding gives the length: 100 for
    // every third font and 16,000 for the others. Reference or in-place depends on i being even,
    // so any six fonts in a row cover all four combinations.
    name.resize(i % 3 == 0 ? 100 : 16'000, 'x');
    const std::string font =
        fmt::format("<< /Subtype /Type1 /BaseFont /F{} /FirstChar 65 /Widths [{}] >>", i, 100 + i);
    if (i % 2 == 0) {
      listed.emplace_back(name, fmt::format("{} 0 R", 10 + objects.size()));
      objects.push_back(font);
    } else {
      listed.emplace_back(name, font);
    }
  }
  const std::string file = font_page(listed, objects);
  const ResourceScope page{std::nullopt, ObjectId{3, 0}};
  std::thread([&] {
    first_fonts_on_this_thread();
    // Counting begins after the warm-up and before the back end is loaded. The back end lives in
    // the inner block, so it is destroyed before the balance is read.
    const tavlo_test::CountedAllocations counted;
    {
      const auto backend = load_bytes(file);
      for (int round = 0; round < 2; ++round) {
        for (size_t k = 0; k < fonts; ++k) {
          // The second round goes backwards, starting with the fonts seen last, so both fonts that
          // are still remembered and fonts that were displaced are asked for.
          const size_t i = round == 0 ? k : fonts - 1 - k;
          const auto advances = backend->glyph_advances(page, listed[i].first, span_of("A"));
          ASSERT_TRUE(advances.has_value()) << i;
          ASSERT_EQ(advances->size(), 1u);
          // The width 100 + i identifies the font, so a lookup that confused two long names would
          // return another number.
          EXPECT_EQ(advances->front().advance, static_cast<float>(100 + i)) << round << " " << i;
        }
      }
    }
    // Zero means that everything allocated since the count began was released again, including
    // anything the thread kept for this document.
    EXPECT_EQ(counted.held_bytes(), 0);
  }).join();
}

// A cached ToUnicode map of two codes costs no more than the map as it was parsed, kept whole,
// and a cache entry (its node and its share of the buckets).
TEST(FontSlots, SmallToUnicodeMapsCostNoMoreThanTheMapsThemselves) {
  const std::string cmap =
      "begincmap\n1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "2 beginbfchar <0041> <0058> <0042> <0059> endbfchar\nendcmap";
  constexpr size_t kFonts = 50;
  constexpr ptrdiff_t kCacheEntry = 160;
  std::vector<std::pair<std::string, std::string>> listed;
  std::vector<std::string> objects;
  // Every font takes two objects, the font at 10 + 2i and its map at 11 + 2i. The maps have equal
  // text but are separate objects, so the cache ends up with 50 entries and the average is taken
  // over all of them.
  for (size_t i = 0; i < kFonts; ++i) {
    listed.emplace_back(fmt::format("F{}", i), fmt::format("{} 0 R", 10 + 2 * i));
    objects.push_back(
        fmt::format("<< /Subtype /Type1 /BaseFont /F{} /ToUnicode {} 0 R >>", i, 11 + 2 * i));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", cmap.size(), cmap));
  }
  const std::string file = font_page(listed, objects);
  const ResourceScope page{std::nullopt, ObjectId{3, 0}};
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end. The four bytes are the codes 0041 and 0042, which the map turns into X and Y.
  const std::string shown("\0A\0B", 4);
  std::thread([&] {
    first_fonts_on_this_thread();
    ptrdiff_t parsed_map = 0;
    {
      const tavlo_test::CountedAllocations counted;
      const auto map =
          std::make_shared<const font::ToUnicodeMap>(*font::parse_to_unicode_cmap(cmap));
      // Read while the map is still alive, so it is the memory one parsed map holds; temporary
      // memory used by the parser is already released.
      parsed_map = counted.held_bytes();
    }
    const auto backend = load_bytes(file);
    // Counting starts after loading, so the document's own objects are not charged to the fonts.
    const tavlo_test::CountedAllocations counted;
    for (size_t i = 0; i < kFonts; ++i) {
      EXPECT_EQ(backend->decode_text(page, listed[i].first, span_of(shown)).first, "XY");
    }
    EXPECT_EQ(backend->fonts().entry_count(FontCache::ToUnicode), kFonts);
    // Covers everything the questions left behind, divided by the number of fonts; a second copy
    // of each map or a table set aside for every font would raise it.
    const ptrdiff_t per_font = counted.held_bytes() / static_cast<ptrdiff_t>(kFonts);
    EXPECT_LE(per_font, parsed_map + kCacheEntry) << "the parsed map alone: " << parsed_map;
  }).join();
}

TEST(RawBackend, LoaderErrorsPassThrough) {
  const std::string not_pdf = "hello world, not a pdf";
  auto backend = RawBackend::load_bytes_with_password(span_of(not_pdf), std::nullopt);
  ASSERT_FALSE(backend.ok());
  // The loader's own kind of error comes through, not a general one put in its place.
  EXPECT_EQ(backend.error().variant(), Error::Variant::UnknownFormat);
}

// The text pass measures string after string into one room: it keeps its room, holds nothing of
// the string before, and has no advances where the font has no metrics.
TEST(RawBackend, AdvancesMeasuredIntoKeptRoom) {
  tavlo_test::PdfBuilder b;
  b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  b.objects[3] = "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 10 0 R >> >> >>";
  b.objects[10] = "<< /Subtype /Type1 /BaseFont /MyFont /FirstChar 65 /Widths [600] >>";
  const std::string file = b.classic();
  auto loaded = RawBackend::load_bytes_with_password(span_of(file), std::nullopt);
  ASSERT_TRUE(loaded.ok());
  const PdfBackend& backend = **loaded;
  const ResourceScope scope{std::nullopt, ObjectId{3, 0}};
  const GlyphAdvance a{std::nullopt, 600.0f, false, 1};
  // The space has code 32, below /FirstChar 65, so it has no width of its own and advances by 0.
  const GlyphAdvance space{std::nullopt, 0.0f, true, 1};
  std::vector<GlyphAdvance> room;
  ASSERT_TRUE(backend.glyph_advances_into(scope, "F1", span_of("AAAA"), room));
  EXPECT_EQ(room, std::vector(4, a));
  {
    const tavlo_test::CountedAllocations counted;
    ASSERT_TRUE(backend.glyph_advances_into(scope, "F1", span_of("A A"), room));
    // The earlier call left room for four advances and the font is already known, so measuring
    // three must not allocate at all.
    EXPECT_EQ(counted.bytes(), 0u);
  }
  // Exactly three entries: the four from the string before are replaced, not added to.
  EXPECT_EQ(room, (std::vector{a, space, a}));
  EXPECT_EQ(backend.glyph_advances(scope, "F1", span_of("A A")), room);
  // F9 is not listed on the page, so there are no metrics and the call answers false.
  EXPECT_FALSE(backend.glyph_advances_into(scope, "F9", span_of("A"), room));
}

TEST(TextSuppression, DebugText) {
  EXPECT_EQ(debug_text(TextSuppression::CompositeUnresolved), "CompositeUnresolved");
  EXPECT_EQ(debug_text(TextSuppression::BinaryDensity), "BinaryDensity");
  // Pins the number as well as the name, so that reordering the enumerators is noticed.
  EXPECT_EQ(static_cast<int>(TextSuppression::BinaryDensity), 1);
}

}  // namespace
}  // namespace tavlo::parser::backend
