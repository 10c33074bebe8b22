// The parse and render exports on pages whose dictionaries hold a value that cannot be read: the
// value is lost, never its page, and the box or rotation it stood for falls back as if absent. A
// stray token where a key belongs costs only itself, a width that is no finite number counts as
// missing, and cross-reference data that cannot be read fails the document with a message.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ffi/held.h"
#include "support/load_cases.h"
#include "support/pdf_builder.h"
#include "support/png_reader.h"
#include "tavlo.h"

namespace tavlo::ffi::testing {
namespace {

constexpr const char* kText = "Moorings of the east quay";

// Pages with the given attributes under a /Pages node with its own, each showing kText at (72,
// 300), inside every box used here. `lead` is written before the page's /Resources.
tavlo_test::PdfBuilder pages_builder(const std::string& parent, const std::string& page,
                                     size_t count = 1, const std::string& lead = "") {
  tavlo_test::PdfBuilder pdf;
  const std::string content = fmt::format("BT /F1 12 Tf 72 300 Td ({}) Tj ET", kText);
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  pdf.objects[3] = fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content);
  pdf.objects[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  std::string kids;
  for (size_t i = 0; i < count; ++i) {
    const auto number = static_cast<uint32_t>(5 + i);
    pdf.objects[number] = "<< /Type /Page /Parent 2 0 R " + lead +
                          " /Resources << /Font << /F1 4 0 R >> >> /Contents 3 0 R " + page + " >>";
    kids += fmt::format("{} 0 R ", number);
  }
  pdf.objects[2] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} {} >>", kids, count, parent);
  return pdf;
}

std::string pages_pdf(const std::string& parent, const std::string& page, size_t count = 1) {
  return pages_builder(parent, page, count).classic();
}

Handle parse(const std::string& pdf) {
  return Handle(tavlo_parse_bytes(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()));
}

size_t occurrences(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

TEST(ParsePageValues, OneBadValueCostsOnlyItself) {
  const std::string digits23 = "1" + std::string(22, '0');
  const std::string digits20 = "1" + std::string(19, '0');
  const std::string digits39 = "1" + std::string(38, '0');
  struct Case {
    std::string page;
    std::string parent;
    double width, height;  // the media box used, as the document JSON reports it
    int rotation;
    const char* render_options;  // default region (the crop box)
    uint32_t png_width, png_height;
  };
  const Case cases[] = {
      {"/MediaBox [0 0 612 792] /Foo " + digits23, "", 612, 792, 0, "[72]", 612, 792},
      {"/MediaBox [0 0 " + digits20 + " " + digits20 + "]", "", 1e19, 1e19, 0, "[7.2e-17]", 10, 10},
      {"/MediaBox [0 0 612 792] /Rotate " + digits23, "", 612, 792, 0, "[72]", 612, 792},
      {"/MediaBox [0 0 inf 792]", "", 612, 792, 0, "[72]", 612, 792},
      {"/MediaBox [0 0 nan 792]", "", 612, 792, 0, "[72]", 612, 792},
      {"/MediaBox [0 0 -inf 792]", "", 612, 792, 0, "[72]", 612, 792},
      {"/MediaBox [0 0 1e30 792]", "", 612, 792, 0, "[72]", 612, 792},
      {"/MediaBox [0 0 +-5 792]", "", 612, 792, 0, "[72]", 612, 792},
      {"/MediaBox [0 0 . 792]", "", 612, 792, 0, "[72]", 612, 792},
      {"/MediaBox [0 0 612 792] /CropBox [0 0 inf 792]", "", 612, 792, 0, "[72]", 612, 792},
      {"/MediaBox [0 0 " + digits39 + " " + digits39 + "]", "", 1e38, 1e38, 0, "[7.2e-36]", 10, 10},
      // What applies had the bad value not been written: the inherited box or rotation.
      {"/MediaBox [0 0 inf 792]", "/MediaBox [0 0 300 400]", 300, 400, 0, "[72]", 300, 400},
      {"/CropBox [0 0 inf 792]", "/CropBox [0 0 306 396]", 612, 792, 0, "[72]", 306, 396},
      {"/Rotate inf", "/Rotate 90", 612, 792, 90, "[72]", 792, 612},
      {"/Rotate " + digits23, "/Rotate 270", 612, 792, 270, "[72]", 792, 612},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page + " under " + c.parent);
    Handle doc = parse(pages_pdf(c.parent, c.page));
    ASSERT_NE(doc, nullptr) << last_error().message;

    const auto markdown = take(tavlo_to_markdown(doc.get(), 0));
    ASSERT_TRUE(markdown);
    EXPECT_NE(markdown->find(kText), std::string::npos) << *markdown;

    const auto json_text = take(tavlo_to_json(doc.get(), 0));
    ASSERT_TRUE(json_text);
    const auto json = nlohmann::json::parse(*json_text);
    EXPECT_EQ(json["metadata"]["page_count"], 1);
    EXPECT_EQ(json["extraction_quality"]["pages_incomplete"], false);
    EXPECT_EQ(json["extraction_quality"]["skipped_object_count"], 0);
    ASSERT_EQ(json["pages"].size(), 1u);
    const auto& page = json["pages"][0];
    EXPECT_FLOAT_EQ(page["width"].get<double>(), c.width);
    EXPECT_FLOAT_EQ(page["height"].get<double>(), c.height);
    EXPECT_EQ(page["rotation"], c.rotation);

    size_t len = 0;
    uint8_t* png = tavlo_render_page(doc.get(), 1, c.render_options, &len, nullptr);
    ASSERT_NE(png, nullptr) << last_error().message;
    const auto decoded = tavlo_test::read_png({png, len});
    tavlo_free_bytes(png, len);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.png_width);
    EXPECT_EQ(decoded->height, c.png_height);
  }
}

// Many pages whose boxes hold 39-digit integers: every page is read, with its text.
TEST(ParsePageValues, EveryPageWithHugeIntegerBoxesIsRead) {
  const std::string digits39 = "1" + std::string(38, '0');
  constexpr size_t kPages = 3000;
  Handle doc = parse(pages_pdf("", "/MediaBox [0 0 " + digits39 + " " + digits39 + "]", kPages));
  ASSERT_NE(doc, nullptr) << last_error().message;
  const auto markdown = take(tavlo_to_markdown(doc.get(), 0));
  ASSERT_TRUE(markdown);
  EXPECT_EQ(occurrences(*markdown, kText), kPages);
  const auto quality = take(tavlo_get_extraction_quality(doc.get()));
  ASSERT_TRUE(quality);
  const auto report = nlohmann::json::parse(*quality);
  EXPECT_EQ(report["pages_incomplete"], false);
  EXPECT_EQ(report["skipped_object_count"], 0);
  const auto last = take(tavlo_page_to_markdown(doc.get(), static_cast<int32_t>(kPages), 0));
  ASSERT_TRUE(last) << last_error().message;
  EXPECT_NE(last->find(kText), std::string::npos);
  // The boxes are read, not dropped for the default.
  const auto json_text = take(tavlo_to_json(doc.get(), 0));
  ASSERT_TRUE(json_text);
  const auto json = nlohmann::json::parse(*json_text);
  ASSERT_EQ(json["pages"].size(), kPages);
  EXPECT_FLOAT_EQ(json["pages"][kPages - 1]["width"].get<double>(), 1e38);
  EXPECT_FLOAT_EQ(json["pages"][0]["height"].get<double>(), 1e38);
}

// ---------------------------------------------------------------------------------------------
// Page boxes far from the origin

// How the far page's content is placed relative to its box's lower-left corner (X, Y).
enum class Placement {
  Cm,          // 1 0 0 1 X Y cm, then the lines
  Form,        // 1 0 0 1 X Y cm, then a form holding the lines
  FormMatrix,  // a form holding the lines, placed by its /Matrix [1 0 0 1 X Y]
  Image,       // 1 0 0 1 X Y cm, an image beside the lines, then the lines
};

constexpr int kFarLines = 40;

std::string far_line(int i) { return fmt::format("Line {} says word{} here", i, i); }

// How the translation that places the content is written.
enum class Written {
  Integer,    // X
  PointZero,  // X.0
  Fraction,   // X + 32.5, as a decimal fraction
};

// The translation to the corner coordinate v, written as said.
std::string translation_text(int64_t v, Written written) {
  switch (written) {
    case Written::Integer:
      return fmt::format("{}", v);
    case Written::PointZero:
      return fmt::format("{}.0", v);
    case Written::Fraction:
      return v >= -32 ? fmt::format("{}.5", v + 32) : fmt::format("-{}.5", -v - 33);
  }
  return "";
}

// A page whose box is [X Y X+612 Y+792], the numbers written as integers so that the file holds
// them exactly, showing kFarLines lines relative to its corner, or to the translation given.
std::string far_page_pdf(int64_t x, int64_t y, Placement placement, int rotate,
                         const std::string& tx, const std::string& ty) {
  std::string lines;
  for (int i = 0; i < kFarLines; ++i) {
    lines += fmt::format("BT /F1 12 Tf 72 {} Td ({}) Tj ET\n", 740 - 17 * i, far_line(i));
  }
  const auto stream = [](const std::string& dict, const std::string& data) {
    return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, data.size(), data);
  };
  const std::string cm = fmt::format("1 0 0 1 {} {} cm\n", tx, ty);
  std::string content;
  std::string xobjects;
  tavlo_test::PdfBuilder pdf;
  switch (placement) {
    case Placement::Cm:
      content = cm + lines;
      break;
    case Placement::Form:
      content = cm + "/Fm0 Do";
      pdf.objects[6] = stream(
          "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
          ">>",
          lines);
      xobjects = "/XObject << /Fm0 6 0 R >>";
      break;
    case Placement::FormMatrix:
      content = "/Fm0 Do";
      pdf.objects[6] = stream(fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                                          "/Matrix [1 0 0 1 {} {}] /Resources << /Font << /F1 5 "
                                          "0 R >> >>",
                                          tx, ty),
                              lines);
      xobjects = "/XObject << /Fm0 6 0 R >>";
      break;
    case Placement::Image:
      content = cm + "q 200 0 0 100 350 100 cm /Im0 Do Q\n" + lines;
      pdf.objects[6] = stream(
          "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
          "/BitsPerComponent 8",
          std::string(1, '\0'));
      xobjects = "/XObject << /Im0 6 0 R >>";
      break;
  }
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  pdf.objects[3] = fmt::format(
      "<< /Type /Page /Parent 2 0 R /MediaBox [{} {} {} {}] /Rotate {} /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> {} >> >>",
      x, y, x + 612, y + 792, rotate, xobjects);
  pdf.objects[4] = stream("", content);
  pdf.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  return pdf.classic();
}

// The smallest rectangle holding every dark pixel of a gray or RGB render: {x0, y0, x1, y1}, or
// all zero when there is none.
std::array<uint32_t, 4> ink_box(const tavlo_test::DecodedPng& png) {
  const size_t channels = png.color ? 3 : 1;
  std::array<uint32_t, 4> box{UINT32_MAX, UINT32_MAX, 0, 0};
  bool any = false;
  for (uint32_t y = 0; y < png.height; ++y) {
    for (uint32_t x = 0; x < png.width; ++x) {
      if (png.pixels[(size_t{y} * png.width + x) * channels] >= 128) continue;
      any = true;
      box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
    }
  }
  return any ? box : std::array<uint32_t, 4>{0, 0, 0, 0};
}

struct Rendered {
  uint32_t width = 0, height = 0;
  std::array<uint32_t, 4> ink{};
};

// Page 1 at 36 dpi.
std::optional<Rendered> render_36dpi(TavloDocument* doc) {
  size_t len = 0;
  uint8_t* png = tavlo_render_page(doc, 1, "[36]", &len, nullptr);
  if (png == nullptr) return std::nullopt;
  const auto decoded = tavlo_test::read_png({png, len});
  tavlo_free_bytes(png, len);
  if (!decoded) return std::nullopt;
  return Rendered{decoded->width, decoded->height, ink_box(*decoded)};
}

// Wherever its box lies, a page is as large as its box and shows all its words, in the Markdown
// and in the render, where they stand as on the same page at the origin. Pages are placed far out
// by a cm or a form's matrix whose translation is the box's corner, which only composed in double
// cancels the box's own: at 1e9 a float steps by 64 units, at 3e10 by 2048 (and [X Y X+612 Y+792]
// no longer has an area in floats), at 1e18 by 2^37. At 1e18 the box's right edge X+612 is
// nearest the double X+640, as pdfinfo reports it too. A translation written as a real is read in
// double as one written as an integer is: written X + 32.5 it places the words 32.5 points in
// from the corner (at 1e18, where a double steps by 128, where its double does), not 64 or 2048
// away where its float lies.
TEST(ParsePageValues, AFarBoxKeepsItsSizeAndItsWords) {
  struct Corner {
    int64_t x, y;
    double width;  // of the box as read
  };
  const Corner corners[] = {{1000000000, 1000000000, 612},
                            {-1000000000, 0, 612},
                            {0, 1000000000, 612},
                            {30000000000, 30000000000, 612},
                            {1000000000000000000, 0, 640}};
  struct Variant {
    const char* name;
    Placement placement;
    int rotate;
  };
  const Variant variants[] = {{"cm", Placement::Cm, 0},
                              {"form", Placement::Form, 0},
                              {"form matrix", Placement::FormMatrix, 0},
                              {"image", Placement::Image, 0},
                              {"cm, /Rotate 90", Placement::Cm, 90}};
  const std::pair<Written, const char*> writings[] = {{Written::Integer, "an integer"},
                                                      {Written::PointZero, "a real X.0"},
                                                      {Written::Fraction, "a real X + 32.5"}};
  for (const Variant& v : variants) {
    // The page at the origin translated as the far page is from its corner, by its render.
    std::map<std::pair<double, double>, Rendered> at_origin;
    const auto origin_render = [&](double dx, double dy) -> std::optional<Rendered> {
      if (auto it = at_origin.find({dx, dy}); it != at_origin.end()) return it->second;
      Handle doc = parse(
          far_page_pdf(0, 0, v.placement, v.rotate, fmt::format("{}", dx), fmt::format("{}", dy)));
      if (doc == nullptr) return std::nullopt;
      auto render = render_36dpi(doc.get());
      if (render) at_origin.emplace(std::pair{dx, dy}, *render);
      return render;
    };
    for (const auto& [written, written_name] : writings) {
      for (const Corner& c : corners) {
        const std::string tx = translation_text(c.x, written);
        const std::string ty = translation_text(c.y, written);
        SCOPED_TRACE(fmt::format("{} at ({}, {}), translated by {}: {} {}", v.name, c.x, c.y,
                                 written_name, tx, ty));
        const auto origin = origin_render(std::strtod(tx.c_str(), nullptr) - double(c.x),
                                          std::strtod(ty.c_str(), nullptr) - double(c.y));
        ASSERT_TRUE(origin) << last_error().message;
        ASSERT_NE(origin->ink, (std::array<uint32_t, 4>{0, 0, 0, 0}));
        Handle doc = parse(far_page_pdf(c.x, c.y, v.placement, v.rotate, tx, ty));
        ASSERT_NE(doc, nullptr) << last_error().message;

        const auto markdown = take(tavlo_to_markdown(doc.get(), 0));
        ASSERT_TRUE(markdown);
        for (int i = 0; i < kFarLines; ++i) {
          EXPECT_NE(markdown->find(far_line(i)), std::string::npos) << far_line(i) << "\n"
                                                                    << *markdown;
        }

        const auto json_text = take(tavlo_to_json(doc.get(), 0));
        ASSERT_TRUE(json_text);
        const auto json = nlohmann::json::parse(*json_text);
        ASSERT_EQ(json["pages"].size(), 1u);
        EXPECT_EQ(json["pages"][0]["width"].get<double>(), c.width);
        EXPECT_EQ(json["pages"][0]["height"].get<double>(), 792.0);
        EXPECT_EQ(json["pages"][0]["rotation"], v.rotate);

        const auto render = render_36dpi(doc.get());
        ASSERT_TRUE(render) << last_error().message;
        const uint32_t across = static_cast<uint32_t>(c.width / 2), down = 396;
        EXPECT_EQ(render->width, v.rotate == 90 ? down : across);
        EXPECT_EQ(render->height, v.rotate == 90 ? across : down);
        EXPECT_EQ(render->ink, origin->ink);
      }
    }
  }
}

// Many pages whose boxes lie at (3e10, 3e10), where a float box has no area: every page is read
// with its own box and its text.
TEST(ParsePageValues, EveryPageOfFarBoxesIsRead) {
  constexpr size_t kPages = 3000;
  const std::string far = "/MediaBox [30000000000 30000000000 30000000612 30000000792]";
  tavlo_test::PdfBuilder pdf;
  const std::string content =
      fmt::format("1 0 0 1 30000000000 30000000000 cm BT /F1 12 Tf 72 300 Td ({}) Tj ET", kText);
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  pdf.objects[3] = fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content);
  pdf.objects[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  std::string kids;
  for (size_t i = 0; i < kPages; ++i) {
    const auto number = static_cast<uint32_t>(5 + i);
    pdf.objects[number] =
        "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 4 0 R >> >> /Contents 3 0 R >>";
    kids += fmt::format("{} 0 R ", number);
  }
  pdf.objects[2] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} {} >>", kids, kPages, far);
  Handle doc = parse(pdf.classic());
  ASSERT_NE(doc, nullptr) << last_error().message;
  const auto markdown = take(tavlo_to_markdown(doc.get(), 0));
  ASSERT_TRUE(markdown);
  EXPECT_EQ(occurrences(*markdown, kText), kPages);
  const auto json_text = take(tavlo_to_json(doc.get(), 0));
  ASSERT_TRUE(json_text);
  const auto json = nlohmann::json::parse(*json_text);
  ASSERT_EQ(json["pages"].size(), kPages);
  for (const size_t i : {size_t{0}, kPages - 1}) {
    EXPECT_EQ(json["pages"][i]["width"].get<double>(), 612.0);
    EXPECT_EQ(json["pages"][i]["height"].get<double>(), 792.0);
  }
}

// What a reader gets from a document: its Markdown, page count and whether pages are missing.
struct Reading {
  std::string markdown;
  int page_count = -1;
  bool pages_incomplete = true;
};

Reading read(TavloDocument* doc) {
  Reading r;
  r.markdown = take(tavlo_to_markdown(doc, 0)).value_or("<failed>");
  const auto json_text = take(tavlo_to_json(doc, 0));
  if (!json_text) return r;
  const auto json = nlohmann::json::parse(*json_text);
  r.page_count = json["metadata"]["page_count"];
  r.pages_incomplete = json["extraction_quality"]["pages_incomplete"];
  return r;
}

// A stray token where a page dictionary's key belongs (a value written twice, a wrapper left in
// the middle of an entry, a stray keyword, a stray brace) or a stray ']' or brace where a value
// belongs costs only itself: the page and its text are read. So does a number between /Type and
// /Page, which leaves the page without a type, and a page typed as a node of pages.
TEST(ParsePageValues, AStrayTokenWhereAPageKeyBelongsCostsOnlyItself) {
  struct Damage {
    std::string lead;       // written before the page's /Resources
    std::string type = "";  // written in place of "/Type /Page", when not empty
  };
  const Damage damages[] = {
      {"/Foo 1 2"},
      {"/Foo 1 0 obj"},
      {"/Foo 1 0 stream"},
      {"/Foo true false"},
      {"/Foo 1 2 0 R 7"},
      {"inf"},
      {"(stray) [1 2]"},
      {"/Foo ]"},
      {"/MediaBox [0 0 612 792] /Foo ]"},
      {"}"},
      {"/Foo }"},
      {"", "/Type 5 /Page"},
      {"", "/Type /Pages"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.lead + damage.type);
    for (const bool xref_stream : {false, true}) {
      tavlo_test::PdfBuilder builder = pages_builder("", "", 1, damage.lead);
      if (!damage.type.empty()) {
        std::string& page = builder.objects[5];
        page.replace(page.find("/Type /Page"), std::string_view("/Type /Page").size(), damage.type);
      }
      // The font's encoding shows code 77 as Z: the text reads so only when the page's
      // resources are read with it.
      builder.objects[4] =
          "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [77 /Z] "
          ">> >>";
      const std::string pdf = xref_stream ? builder.with_xref_stream(9) : builder.classic();
      Handle doc = parse(pdf);
      ASSERT_NE(doc, nullptr) << last_error().message;
      const Reading r = read(doc.get());
      EXPECT_NE(r.markdown.find("Zoorings of the east quay"), std::string::npos) << r.markdown;
      EXPECT_EQ(r.page_count, 1);
      EXPECT_FALSE(r.pages_incomplete);
    }
  }
}

// A stream's /Filter and /DecodeParms given by reference are followed like any other value, for
// a page's content, a form and an image: the page shows its text and its form's, and the image
// is painted.
TEST(ParsePageValues, FiltersGivenByReferenceAreFollowed) {
  const auto stream = [](const std::string& dict, const std::string& data) {
    return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, data.size(), data);
  };
  tavlo_test::PdfBuilder pdf = pages_builder("", "", 2);
  pdf.objects[3] =
      stream("/Filter 8 0 R",
             tavlo_test::deflated(fmt::format("BT /F1 12 Tf 72 300 Td ({}) Tj ET /Fm0 Do", kText)));
  pdf.objects[5].replace(pdf.objects[5].find(">> >>"), 5, ">> /XObject << /Fm0 10 0 R >> >>");
  // Page 2 paints only the image: a black pixel behind the PNG predictor's tag, named by
  // reference too.
  const std::string image_content = "q 200 0 0 100 300 500 cm /Im0 Do Q";
  pdf.objects[7] = stream("", image_content);
  pdf.objects[6] =
      "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im0 11 0 R >> >> /Contents 7 0 R "
      ">>";
  pdf.objects[8] = "[/FlateDecode]";
  pdf.objects[9] = "/FlateDecode";
  pdf.objects[10] = stream(
      "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter 9 0 R /Resources << /Font << "
      "/F1 4 0 R >> >>",
      tavlo_test::deflated("BT /F1 12 Tf 72 200 Td (Words of the form) Tj ET"));
  pdf.objects[11] = stream(
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 /Filter 8 0 R /DecodeParms 12 0 R",
      tavlo_test::deflated(std::string("\0\0", 2)));
  pdf.objects[12] = "<< /Predictor 12 /Columns 1 >>";
  Handle doc = parse(pdf.classic());
  ASSERT_NE(doc, nullptr) << last_error().message;
  const Reading r = read(doc.get());
  EXPECT_NE(r.markdown.find(kText), std::string::npos) << r.markdown;
  EXPECT_NE(r.markdown.find("Words of the form"), std::string::npos) << r.markdown;
  EXPECT_EQ(r.page_count, 2);
  const auto quality = take(tavlo_get_extraction_quality(doc.get()));
  ASSERT_TRUE(quality);
  EXPECT_EQ(nlohmann::json::parse(*quality)["undecodable_content_streams"], 0);
  size_t len = 0;
  uint8_t* png = tavlo_render_page(doc.get(), 2, "[36]", &len, nullptr);
  ASSERT_NE(png, nullptr) << last_error().message;
  const auto decoded = tavlo_test::read_png({png, len});
  tavlo_free_bytes(png, len);
  ASSERT_TRUE(decoded);
  // The image's 200 by 100 points at (300, 500), at half a pixel a point, from the top left.
  EXPECT_EQ(ink_box(*decoded), (std::array<uint32_t, 4>{150, 96, 249, 145}));
}

// An invoice whose every stream names its filters by reference reads its words, as pdftotext
// reads them.
TEST(ParsePageValues, AnInvoiceWhoseFiltersAreReferencesReadsItsText) {
  const std::filesystem::path file = std::filesystem::path(TAVLO_CORPUS_DIR) / "pdfminer-six" /
                                     "contrib" / "issue-1062-filters.pdf";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "corpus absent: no " << file;
  Handle doc(tavlo_parse_file(file.c_str()));
  ASSERT_NE(doc, nullptr) << last_error().message;
  const Reading r = read(doc.get());
  EXPECT_EQ(r.page_count, 2);
  EXPECT_FALSE(r.pages_incomplete);
  size_t words = 0;
  bool in_word = false;
  for (const char c : r.markdown) {
    const bool letter = std::isalnum(static_cast<unsigned char>(c)) != 0;
    if (letter && !in_word) ++words;
    in_word = letter;
  }
  EXPECT_GT(words, 300u) << r.markdown;
}

// The widths of a cross-reference stream cut every entry: widths that are not three
// non-negative integers within bounds make the cross-reference data unreadable, and the document
// fails with the message of an unreadable cross-reference, never reads as an empty success.
TEST(ParsePageValues, CrossReferenceWidthsThatAreNoByteCountsFailTheDocument) {
  const std::string pdf = pages_builder("", "", 2).with_xref_stream(9);
  const std::string sound = "/W [1 4 2]";
  ASSERT_NE(pdf.find(sound), std::string::npos);
  {
    Handle doc = parse(pdf);
    ASSERT_NE(doc, nullptr) << last_error().message;
    const Reading r = read(doc.get());
    EXPECT_EQ(occurrences(r.markdown, kText), 2u) << r.markdown;
    EXPECT_EQ(r.page_count, 2);
    EXPECT_FALSE(r.pages_incomplete);
  }
  const std::string not_integer = "xref stream /W has a width that is not an integer";
  struct Case {
    std::string widths;
    std::string message;
  };
  const Case cases[] = {
      {"/W [1 4 2x]", not_integer},
      {"/W [1 4 200000000000000000000000]", not_integer},
      {"/W [1 4 null]", not_integer},
      {"/W [1 4 1.5]", not_integer},
      {"/W [1 4 2.0]", not_integer},
      {"/W [1 4 2 0 R]", not_integer},
      {"/W [1 4 2000000000000]", "xref stream /W has a width above 32 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widths);
    std::string damaged = pdf;
    damaged.replace(damaged.find(sound), sound.size(), c.widths);
    Handle doc = parse(damaged);
    if (doc != nullptr) {
      const Reading r = read(doc.get());
      ADD_FAILURE() << "read as a success: " << r.page_count << " pages, pages_incomplete "
                    << r.pages_incomplete << ", Markdown \"" << r.markdown << "\"";
    }
    EXPECT_EQ(last_error(), (LastError{5, "PDF parsing error: " + c.message}));
  }
}

// A width that is no finite number in single precision (a 400-digit integer, a huge real) counts
// as missing: the font's missing width applies, so the run reads exactly as when that width is
// written as the missing width itself.
TEST(ParsePageValues, AWidthThatIsNoFiniteNumberCountsAsMissing) {
  const std::string digits400 = "1" + std::string(399, '0');
  std::optional<std::string> written_as_missing;
  for (const std::string& width :
       {std::string("510"), digits400, "-" + digits400, "1" + std::string(39, '0') + ".5"}) {
    SCOPED_TRACE(width.substr(0, 45));
    tavlo_test::PdfBuilder pdf = pages_builder("", "");
    const std::string content = "BT /F1 12 Tf 72 300 Td (Hello bigint) Tj ET";
    pdf.objects[3] =
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content);
    std::string widths;
    for (int code = 32; code <= 126; ++code) widths += code == 'b' ? width + " " : "510 ";
    pdf.objects[4] = fmt::format(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 "
        "/Widths [{}] /FontDescriptor 6 0 R >>",
        widths);
    pdf.objects[6] = "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /MissingWidth 510 >>";
    Handle doc = parse(pdf.classic());
    ASSERT_NE(doc, nullptr) << last_error().message;
    const Reading r = read(doc.get());
    EXPECT_NE(r.markdown.find("Hello bigint"), std::string::npos) << r.markdown;
    EXPECT_EQ(r.page_count, 1);
    EXPECT_FALSE(r.pages_incomplete);
    if (!written_as_missing) written_as_missing = r.markdown;
    EXPECT_EQ(r.markdown, *written_as_missing);
  }
}

// A page tree that yields no page while it shows that pages are there fails the document with a
// message; a document that declares no page reads as empty, and a page that only lost its /Type
// is read.
TEST(ParsePageValues, APageTreeThatGivesNoPageIsNoEmptySuccess) {
  const std::string no_page =
      "PDF parsing error: no page could be read: the page tree declares 2 page(s) and has 2 "
      "unreadable node(s)";
  struct Case {
    std::string name;
    std::function<void(tavlo_test::PdfBuilder&)> damage;
    std::optional<std::string> error;  // none: the document reads
    int pages = 0;
    bool incomplete = false;
  };
  const Case cases[] = {
      {"kids that are missing objects",
       [](tavlo_test::PdfBuilder& b) {
         b.objects[2] = "<< /Type /Pages /Kids [8 0 R 9 0 R] /Count 2 >>";
       },
       no_page},
      {"a root that is no reference",
       [](tavlo_test::PdfBuilder& b) { b.objects[1] = "<< /Type /Catalog /Pages 2 >>"; },
       "PDF parsing error: no page could be read: the page tree declares 0 page(s) and has 1 "
       "unreadable node(s)"},
      {"an empty tree that says so",
       [](tavlo_test::PdfBuilder& b) { b.objects[2] = "<< /Type /Pages /Kids [] /Count 0 >>"; },
       std::nullopt, 0},
      {"pages whose /Type was left out",
       [](tavlo_test::PdfBuilder& b) {
         b.objects[2] = "<< /Kids [5 0 R 6 0 R] /Count 2 >>";
         for (const uint32_t n : {5u, 6u}) {
           std::string& page = b.objects[n];
           page.erase(page.find("/Type /Page "), std::string_view("/Type /Page ").size());
         }
       },
       std::nullopt, 2},
      {"a tree that declares pages and lists none",
       [](tavlo_test::PdfBuilder& b) { b.objects[2] = "<< /Type /Pages /Kids [] /Count 2 >>"; },
       "PDF parsing error: no page could be read: the page tree declares 2 page(s) and has 0 "
       "unreadable node(s)"},
      {"a count given by reference",
       [](tavlo_test::PdfBuilder& b) {
         b.objects[2] = "<< /Type /Pages /Kids [] /Count 8 0 R >>";
         b.objects[8] = "2";
       },
       "PDF parsing error: no page could be read: the page tree declares 2 page(s) and has 0 "
       "unreadable node(s)"},
      {"kids that lead round in references",
       [](tavlo_test::PdfBuilder& b) {
         b.objects[2] = "<< /Type /Pages /Kids 8 0 R /Count 2 >>";
         b.objects[8] = "9 0 R";
         b.objects[9] = "8 0 R";
       },
       "PDF parsing error: no page could be read: the page tree declares 2 page(s) and has 0 "
       "unreadable node(s)"},
      {"the root's kids given by reference",
       [](tavlo_test::PdfBuilder& b) {
         b.objects[2] = "<< /Type /Pages /Kids 8 0 R /Count 2 >>";
         b.objects[8] = "[5 0 R 6 0 R]";
       },
       std::nullopt, 2},
      {"an inner node's kids given by reference",
       [](tavlo_test::PdfBuilder& b) {
         b.objects[2] = "<< /Type /Pages /Kids [5 0 R 8 0 R] /Count 3 >>";
         b.objects[8] = "<< /Type /Pages /Parent 2 0 R /Kids 9 0 R /Count 2 >>";
         b.objects[9] = "[6 0 R 10 0 R]";
         b.objects[10] = b.objects[6];
       },
       std::nullopt, 3},
      {"a page whose /Type is given by reference, under a node whose /Type is too",
       [](tavlo_test::PdfBuilder& b) {
         b.objects[2] = "<< /Type 9 0 R /Kids [5 0 R 6 0 R] /Count 2 >>";
         std::string& page = b.objects[6];
         page.replace(page.find("/Type /Page "), std::string_view("/Type /Page ").size(),
                      "/Type 8 0 R ");
         b.objects[8] = "/Page";
         b.objects[9] = "/Pages";
       },
       std::nullopt, 2},
      // Listed among the kids, a page's own content stream and an untyped font are no pages:
      // they are passed over and counted as unreadable.
      {"a content stream among the kids",
       [](tavlo_test::PdfBuilder& b) {
         b.objects[2] = "<< /Type /Pages /Kids [3 0 R 5 0 R 6 0 R] /Count 2 >>";
       },
       std::nullopt, 2, true},
      {"an untyped font among the kids",
       [](tavlo_test::PdfBuilder& b) {
         b.objects[2] = "<< /Type /Pages /Kids [5 0 R 8 0 R 6 0 R] /Count 2 >>";
         b.objects[8] = "<< /Subtype /Type1 /BaseFont /Helvetica >>";
       },
       std::nullopt, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavlo_test::PdfBuilder builder = pages_builder("", "", 2);
    c.damage(builder);
    Handle doc = parse(builder.classic());
    if (c.error) {
      EXPECT_EQ(doc, nullptr);
      EXPECT_EQ(last_error(), (LastError{5, *c.error}));
      continue;
    }
    ASSERT_NE(doc, nullptr) << last_error().message;
    const Reading r = read(doc.get());
    EXPECT_EQ(r.page_count, c.pages);
    EXPECT_EQ(occurrences(r.markdown, kText), static_cast<size_t>(c.pages)) << r.markdown;
    EXPECT_EQ(r.pages_incomplete, c.incomplete);
  }
}

}  // namespace
}  // namespace tavlo::ffi::testing
