#include "tavlo/parser/pipeline/pdf_parser.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "morvel_shared/utf8.h"
#include "support/fake_backend.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/mock_ai_server.h"
#include "support/pdf_builder.h"
#include "support/png_reader.h"
#include "tavlo/render/markdown.h"
#include "tavlo/render/text.h"

namespace tavlo::parser::pdf_parser {
namespace {

using options::ParseOptions;
using render::options::PageSelection;

std::string fixture(const std::string& name) { return tavlo_test::fixture_path(name).string(); }

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

ParseOptions with_password(std::string password) {
  ParseOptions o;
  o.password = std::move(password);
  return o;
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST(PdfParserOpen, FixturesOpenFromPathAndFromBytes) {
  struct Case {
    const char* name;
    ParseOptions options;
    size_t pages;
    bool encrypted;
  };
  const Case cases[] = {
      {"raw/base.pdf", {}, 2, false},      {"backend/pages.pdf", {}, 29, false},
      {"info/outline.pdf", {}, 3, false},  {"raw/aes_128.pdf", with_password("user"), 2, true},
      {"raw/empty_user.pdf", {}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto from_path = PdfParser::open_with_options(fixture(c.name), c.options);
    ASSERT_TRUE(from_path.ok()) << from_path.error().message();
    EXPECT_EQ(from_path->backend().pages().size(), c.pages);
    EXPECT_EQ(from_path->backend().metadata().encrypted, c.encrypted);
    EXPECT_EQ(from_path->options(), c.options);

    const std::vector<uint8_t> bytes = tavlo_test::read_fixture(c.name);
    auto from_bytes = PdfParser::from_bytes_with_options(bytes, c.options);
    ASSERT_TRUE(from_bytes.ok()) << from_bytes.error().message();
    EXPECT_EQ(from_bytes->backend().pages(), from_path->backend().pages());
  }
}

TEST(PdfParserOpen, FailuresComeFromDetectionOrTheLoader) {
  struct Case {
    const char* name;
    std::string path;
    ParseOptions options;
    Error::Variant variant;
  };
  const Case cases[] = {
      {"missing file", fixture("raw/no_such_file.pdf"), {}, Error::Variant::Io},
      {"not a PDF", fixture("raw/make_fixtures.py"), {}, Error::Variant::UnknownFormat},
      {"wrong password", fixture("raw/aes_128.pdf"), with_password("wrong"),
       Error::Variant::InvalidPassword},
      {"the loader's own refusal", fixture("raw/aes_256.pdf"), with_password("user"),
       Error::Variant::UnsupportedVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parser = PdfParser::open_with_options(c.path, c.options);
    ASSERT_FALSE(parser.ok());
    EXPECT_EQ(parser.error().variant(), c.variant) << parser.error().message();
  }
}

TEST(PdfParserOpen, BytesSkipDetectionAndGoStraightToTheLoader) {
  // Twelve bytes pass no loader, but they are not refused as too short for detection.
  auto short_bytes = PdfParser::from_bytes_with_options(bytes_of("%PDF-1.4\n%ab"), {});
  ASSERT_FALSE(short_bytes.ok());
  EXPECT_NE(short_bytes.error().variant(), Error::Variant::Io);

  // A version detection would refuse is the loader's to judge: here a whole, valid file.
  std::vector<uint8_t> bytes = tavlo_test::read_fixture("raw/base.pdf");
  ASSERT_GT(bytes.size(), 8u);
  bytes[7] = 'x';  // "%PDF-1.x"
  auto odd_version = PdfParser::from_bytes_with_options(bytes, {});
  if (!odd_version.ok()) {
    EXPECT_NE(odd_version.error().variant(), Error::Variant::UnsupportedVersion);
  }
}

// ---------------------------------------------------------------------------------------------
// Single page

TEST(ParseSinglePage, SizeRotationAndMissingPages) {
  auto parser = PdfParser::open_with_options(fixture("backend/pages.pdf"), {});
  ASSERT_TRUE(parser.ok());
  const backend::PdfBackend& backend = parser->backend();
  const auto pages = backend.pages();
  for (const auto& [number, object] : pages) {
    auto page = parse_single_page(backend, number, {});
    ASSERT_TRUE(page.ok()) << number;
    EXPECT_EQ(page->number, number);
    const auto [width, height] = backend.page_dimensions(object);
    EXPECT_EQ(page->width, width);
    EXPECT_EQ(page->height, height);
    EXPECT_EQ(page->rotation, backend.page_rotation(object));
  }
  for (uint32_t missing : {0u, 30u}) {
    auto page = parse_single_page(backend, missing, {});
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().message(),
              fmt::format("Page {} is out of range (document has 29 pages)", missing));
  }
}

// A two-page document whose second page lists image XObjects of every kind the image step
// tells apart; the content streams are empty, since images are listed from the resources.
std::string images_document() {
  using namespace std::string_view_literals;
  tavlo_test::PdfBuilder pdf;
  auto image = [](std::string_view entries, std::string_view data) {
    return fmt::format("<< /Type /XObject /Subtype /Image {} /Length {} >>\nstream\n{}\nendstream",
                       entries, data.size(), data);
  };
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
  pdf.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>";
  pdf.objects[4] =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R /Resources << "
      "/XObject << /Im0 10 0 R /Im1 11 0 R /Fax 12 0 R /..#2F..#2Fevil 13 0 R /Small 14 0 R "
      "/NoSize 15 0 R >> >> >>";
  pdf.objects[5] = "<< /Length 0 >>\nstream\n\nendstream";
  pdf.objects[10] = image(
      "/Width 3 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
      "/Filter /DCTDecode",
      "\xFF\xD8 not really a JPEG \xFF\xD9");
  pdf.objects[11] = image("/Width 3 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB",
                          "\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF"
                          "\x10\x20\x30\x40\x50\x60\x70\x80\x90"sv);
  pdf.objects[12] = image(
      "/Width 8 /Height 1 /BitsPerComponent 1 /ColorSpace /DeviceGray "
      "/Filter /CCITTFaxDecode",
      "\x00\x01"sv);
  pdf.objects[13] = image("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "\x7F");
  pdf.objects[14] = image(
      "/Width 2 /Height 100 /BitsPerComponent 8 /ColorSpace /DeviceGray "
      "/Filter /DCTDecode",
      "\xFF\xD8\xFF\xD9");
  pdf.objects[15] =
      image("/BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /DCTDecode", "\xFF\xD8\xFF\xD9");
  return pdf.classic();
}

const model::Resource* resource_named(const model::Page& page, std::string_view key) {
  for (const auto& [id, resource] : page.images) {
    if (id == key) return &resource;
  }
  return nullptr;
}

TEST(ParseSinglePage, ImagesBecomeResourcesWithBlocksAfterTheText) {
  const std::string pdf = images_document();
  auto parser = PdfParser::from_bytes_with_options(bytes_of(pdf), {});
  ASSERT_TRUE(parser.ok()) << parser.error().message();

  ParseOptions options;
  options.extract_resources = true;
  options.min_image_dimension = 0;
  auto page = parse_single_page(parser->backend(), 2, options);
  ASSERT_TRUE(page.ok()) << page.error().message();

  // Every kept image has a block naming it, in the order of the images, after any text.
  std::vector<std::string> block_ids;
  for (const model::Block& block : page->elements) {
    if (const auto* image = std::get_if<model::ImageBlock>(&block.value)) {
      block_ids.push_back(image->resource_id);
    }
  }
  std::vector<std::string> image_ids;
  for (const auto& entry : page->images) image_ids.push_back(entry.first);
  EXPECT_EQ(block_ids, image_ids);
  EXPECT_EQ(page->unsupported_image_count, 1u);  // the fax image
  EXPECT_EQ(page->images.size(), 5u);

  const model::Resource* jpeg = resource_named(*page, "page2_Im0.jpg");
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->mime_type, "image/jpeg");
  EXPECT_EQ(std::string(jpeg->data.begin(), jpeg->data.end()),
            "\xFF\xD8 not really a JPEG \xFF\xD9");
  EXPECT_EQ(jpeg->width, 3u);
  EXPECT_EQ(jpeg->height, 2u);
  EXPECT_EQ(jpeg->color_space, "DeviceRGB");
  EXPECT_EQ(jpeg->bits_per_component, 8);
  EXPECT_EQ(jpeg->page, 2u);

  const model::Resource* png = resource_named(*page, "page2_Im1.png");
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->mime_type, "image/png");
  const auto decoded = tavlo_test::read_png(png->data);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 3u);
  EXPECT_TRUE(decoded->color);
  const std::vector<uint8_t> samples{0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF,
                                     0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90};
  EXPECT_EQ(decoded->pixels, samples);

  // The file's name for an image cannot steer where a host writes it.
  EXPECT_NE(resource_named(*page, "page2____.__evil.png"), nullptr);
  for (const auto& [id, resource] : page->images) {
    EXPECT_EQ(id.find('/'), std::string::npos) << id;
    EXPECT_EQ(id.find(".."), std::string::npos) << id;
  }

  // Without a known size there is nothing to filter or report.
  const model::Resource* no_size = resource_named(*page, "page2_NoSize.jpg");
  ASSERT_NE(no_size, nullptr);
  EXPECT_FALSE(no_size->width);
  EXPECT_FALSE(no_size->height);
  for (const model::Block& block : page->elements) {
    const auto* image = std::get_if<model::ImageBlock>(&block.value);
    if (image == nullptr) continue;
    EXPECT_FALSE(image->x);
    EXPECT_FALSE(image->alt_text);
    if (image->resource_id == "page2_NoSize.jpg") {
      EXPECT_FALSE(image->width);
    } else if (image->resource_id == "page2_Im1.png") {
      EXPECT_EQ(image->width, 3.0f);
      EXPECT_EQ(image->height, 2.0f);
    }
  }
}

TEST(ParseSinglePage, ImageFiltersAndSwitches) {
  const std::string pdf = images_document();
  auto parser = PdfParser::from_bytes_with_options(bytes_of(pdf), {});
  ASSERT_TRUE(parser.ok());
  struct Case {
    bool extract_resources;
    uint32_t min_image_dimension;
    size_t kept;
    size_t unsupported;
  };
  const Case cases[] = {
      {false, 0, 0, 0},                   // no image step at all
      {true, 0, 5, 1},  {true, 2, 4, 1},  // 1 x 1 goes; 2 x 100 is not below 2
      {true, 3, 1, 1},                    // either side below the bound is enough
      {true, 64, 1, 1},                   // the image of unknown size passes; none is counted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.extract_resources << " " << c.min_image_dimension);
    ParseOptions options;
    options.extract_resources = c.extract_resources;
    options.min_image_dimension = c.min_image_dimension;
    auto page = parse_single_page(parser->backend(), 2, options);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->images.size(), c.kept);
    EXPECT_EQ(page->unsupported_image_count, c.unsupported);
  }
}

// A page laid out again with its own marks as the verdicts reads exactly as it did: a head
// whose number the page keeps, a foot whose number it takes, an argument list under the head,
// prose, a table of figures with a total in the foot band, an image; upright and turned.
TEST(LayOutAgain, WithThePagesOwnVerdictsReadsAsBefore) {
  for (const int rotate : {0, 90}) {
    tavlo_test::PdfBuilder pdf;
    pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    std::string content =
        "BT /F1 9 Tf 72 760 Td (grid.raster) Tj ET BT /F1 9 Tf 520 760 Td (1155) Tj ET\n"
        "BT /F1 10 Tf 72 730 Td (vp) Tj ET BT /F1 10 Tf 160 730 Td (A Grid viewport object.) Tj "
        "ET\n"
        "BT /F1 10 Tf 72 716 Td (interpolate) Tj ET BT /F1 10 Tf 160 716 Td (A logical value.) "
        "Tj ET\n";
    for (int i = 0; i < 6; ++i) {
      content += fmt::format(
          "BT /F1 10 Tf 72 {} Td (The harbour opened in the spring of that year and the boats) "
          "Tj ET\n",
          660 - 14 * i - (i >= 3 ? 10 : 0));
    }
    for (int i = 0; i < 5; ++i) {
      content += fmt::format(
          "BT /F1 10 Tf 72 {0} Td (Row {1}) Tj ET BT /F1 10 Tf 300 {0} Td ({2}) Tj ET\n",
          140 - 20 * i, i, 100 + 37 * i);
    }
    content +=
        "BT /F1 10 Tf 72 24 Td (Total) Tj ET BT /F1 10 Tf 300 24 Td (2561) Tj ET\n"
        "BT /F1 9 Tf 290 10 Td (12) Tj ET\n"
        "q 50 0 0 50 400 400 cm /Im1 Do Q\n";
    if (rotate == 90) content = "q 0 1 -1 0 792 0 cm\n" + content + "Q\n";
    pdf.objects[3] = fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {}] /Rotate {} /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> >> >>",
        rotate == 90 ? "792 612" : "612 792", rotate);
    pdf.objects[4] =
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content);
    pdf.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    pdf.objects[6] =
        "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
        "/ColorSpace /DeviceGray /Length 4 >>\nstream\nabcd\nendstream";
    const std::string bytes = pdf.classic();
    auto parser = PdfParser::from_bytes_with_options(bytes_of(bytes), {});
    ASSERT_TRUE(parser.ok()) << parser.error().message();
    ParseOptions options;
    options.extract_resources = true;
    options.min_image_dimension = 0;
    auto page = parse_single_page(parser->backend(), 1, options);
    ASSERT_TRUE(page.ok()) << page.error().message();
    ASSERT_FALSE(page->number_marks.empty()) << rotate;
    const std::vector<model::PageNumberMark> own = page->number_marks;
    model::Page again = *page;
    ASSERT_TRUE(lay_out_again(parser->backend(), options, own, again).ok());
    page->number_marks.clear();
    EXPECT_EQ(again, *page) << rotate;
    EXPECT_FALSE(again.images.empty()) << rotate;
  }
}

// Names that differ only in bytes a file name cannot hold keep their images apart: each id is
// unique on its page, and the Markdown link of each image reaches that image's own bytes.
TEST(ParseSinglePage, ImageIdsStayUniqueWhenTheirSafeFormsCollide) {
  tavlo_test::PdfBuilder pdf;
  const auto gray = [](char sample) {
    return fmt::format(
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
        "/ColorSpace /DeviceGray /Length 1 >>\nstream\n{}\nendstream",
        sample);
  };
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  // In key order: a name that already looks like a suffixed one, then e-grave, then e-acute.
  pdf.objects[3] =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << "
      "/XObject << /Im#C3#A9 10 0 R /Im#C3#A8 11 0 R /Im__-2 12 0 R >> >> >>";
  pdf.objects[4] = "<< /Length 0 >>\nstream\n\nendstream";
  pdf.objects[10] = gray('e');
  pdf.objects[11] = gray('g');
  pdf.objects[12] = gray('x');
  const std::string bytes = pdf.classic();
  auto parser = PdfParser::from_bytes_with_options(bytes_of(bytes), {});
  ASSERT_TRUE(parser.ok()) << parser.error().message();
  ParseOptions options;
  options.extract_resources = true;
  options.min_image_dimension = 0;
  auto page = parse_single_page(parser->backend(), 1, options);
  ASSERT_TRUE(page.ok()) << page.error().message();

  std::vector<std::string> ids;
  std::vector<uint8_t> samples;
  for (const auto& [id, resource] : page->images) {
    ids.push_back(id);
    const auto decoded = tavlo_test::read_png(resource.data);
    ASSERT_TRUE(decoded.has_value()) << id;
    ASSERT_EQ(decoded->pixels.size(), 1u) << id;
    samples.push_back(decoded->pixels[0]);
  }
  EXPECT_EQ(ids,
            (std::vector<std::string>{"page1_Im__-2.png", "page1_Im__.png", "page1_Im__-3.png"}));
  EXPECT_EQ(samples, (std::vector<uint8_t>{'x', 'g', 'e'}));
  std::vector<std::string> block_ids;
  for (const model::Block& block : page->elements) {
    if (const auto* image = std::get_if<model::ImageBlock>(&block.value)) {
      block_ids.push_back(image->resource_id);
    }
  }
  EXPECT_EQ(block_ids, ids);
}

// A document with one page per content stream, all drawn in Helvetica.
std::string text_document(const std::vector<std::string>& contents) {
  tavlo_test::PdfBuilder pdf;
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  pdf.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  std::string kids;
  for (size_t i = 0; i < contents.size(); ++i) {
    const uint32_t page = 10 + 2 * static_cast<uint32_t>(i);
    const uint32_t stream = page + 1;
    kids += fmt::format("{} 0 R ", page);
    pdf.objects[page] = fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents {} 0 R "
        "/Resources << /Font << /F1 3 0 R >> >> >>",
        stream);
    pdf.objects[stream] =
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", contents[i].size(), contents[i]);
  }
  pdf.objects[2] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, contents.size());
  return pdf.classic();
}

std::vector<std::string> paragraph_texts(const model::Page& page) {
  std::vector<std::string> texts;
  for (const model::Block& block : page.elements) {
    if (const auto* p = std::get_if<model::Paragraph>(&block.value))
      texts.push_back(p->plain_text());
  }
  return texts;
}

TEST(ParseSinglePage, TextStepAndItsCounters) {
  const std::string two_lines =
      "BT /F1 12 Tf 50 250 Td (First line) Tj 0 -20 Td (Second line) Tj ET";
  // Page 4 holds nothing but its page number, which the structured road removes as a running
  // footer: the plain-line road still gives the page its text.
  const std::string pdf = text_document(
      {two_lines, "BT /F1 12 Tf 50 250 Td (   ) Tj ET", "", "BT /F1 10 Tf 150 30 Td (4) Tj ET"});
  auto parser = PdfParser::from_bytes_with_options(bytes_of(pdf), {});
  ASSERT_TRUE(parser.ok()) << parser.error().message();

  auto page = parse_single_page(parser->backend(), 1, {});
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(paragraph_texts(*page), (std::vector<std::string>{"First line Second line"}));
  EXPECT_EQ(page->text_op_count, 2u);

  auto fallback = parse_single_page(parser->backend(), 4, {});
  ASSERT_TRUE(fallback.ok());
  EXPECT_EQ(paragraph_texts(*fallback), (std::vector<std::string>{"4"}));

  // White space alone, or nothing at all, makes no text block.
  for (uint32_t number : {2u, 3u}) {
    auto blank = parse_single_page(parser->backend(), number, {});
    ASSERT_TRUE(blank.ok());
    EXPECT_TRUE(blank->elements.empty()) << number;
  }

  ParseOptions no_text;
  no_text.extract_text = false;
  auto bare = parse_single_page(parser->backend(), 1, no_text);
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->elements.empty());
  EXPECT_EQ(bare->text_op_count, 0u);
}

TEST(ParseSinglePage, ThePlainLineRoadReusesTheSpansAlreadyRead) {
  // A page left empty by the header and footer filter, and a page without text: the plain-line
  // road reads neither again.
  tavlo_test::FakeBackend fake;
  fake.set_crop_box(fake.add_page(1, "BT /F1 10 Tf 150 30 Td (4) Tj ET"), {0, 0, 600, 800});
  fake.set_crop_box(fake.add_page(2, "0 0 m 100 100 l S"), {0, 0, 600, 800});
  auto numbered = parse_single_page(fake, 1, {});
  ASSERT_TRUE(numbered.ok()) << numbered.error().message();
  EXPECT_EQ(paragraph_texts(*numbered), (std::vector<std::string>{"4"}));
  EXPECT_EQ(fake.calls["decode_page_content"], 1);
  auto drawing = parse_single_page(fake, 2, {});
  ASSERT_TRUE(drawing.ok()) << drawing.error().message();
  EXPECT_TRUE(drawing->elements.empty());
  EXPECT_EQ(fake.calls["decode_page_content"], 2);
}

TEST(ParseSinglePage, UndecodableStreamsStrictAndLenient) {
  const std::string text = "BT /F1 12 Tf 50 250 Td (Kept) Tj ET";
  // Five pages of text; page 5 has a second content stream that cannot be decoded.
  tavlo_test::PdfBuilder five;
  five.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  five.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  std::string kids;
  for (uint32_t i = 0; i < 5; ++i) {
    const uint32_t page = 10 + 2 * i;
    kids += fmt::format("{} 0 R ", page);
    const std::string contents = i == 4 ? "[19 0 R 40 0 R]" : fmt::format("{} 0 R", page + 1);
    five.objects[page] = fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents {} "
        "/Resources << /Font << /F1 3 0 R >> >> >>",
        contents);
    five.objects[page + 1] =
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", text.size(), text);
  }
  five.objects[40] = "<< /Length 9 /Filter /FlateDecode >>\nstream\nnot flate\nendstream";
  five.objects[2] = fmt::format("<< /Type /Pages /Kids [{}] /Count 5 >>", kids);
  const std::string doc = five.classic();

  auto parser = PdfParser::from_bytes_with_options(bytes_of(doc), {});
  ASSERT_TRUE(parser.ok()) << parser.error().message();

  {
    tavlo_test::LogCapture logs(morvel_shared::log::Level::Warn);
    auto page = parse_single_page(parser->backend(), 5, {});
    ASSERT_TRUE(page.ok()) << page.error().message();
    EXPECT_EQ(paragraph_texts(*page), (std::vector<std::string>{"Kept"}));
    EXPECT_EQ(page->undecodable_content_streams, 1u);
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "tavlo::parser::pdf_parser");
    EXPECT_EQ(records[0].message, "page 5: left out 1 undecodable content stream(s)");
  }

  ParseOptions strict;
  strict.lenient = false;
  auto failed = parse_single_page(parser->backend(), 5, strict);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().variant(), Error::Variant::Parse);
  EXPECT_EQ(failed.error().text(), "page 5: 1 content stream(s) could not be decoded");

  // Without the text step the stream is never read, so nothing is counted or failed.
  strict.extract_text = false;
  auto bare = parse_single_page(parser->backend(), 5, strict);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->undecodable_content_streams, 0u);

  // The other pages are whole.
  auto whole = parse_single_page(parser->backend(), 4, strict);
  ASSERT_TRUE(whole.ok());
}

// ---------------------------------------------------------------------------------------------
// Assembly

model::Page text_page(uint32_t n) {
  model::Page page;
  page.number = n;
  page.elements.push_back(model::Paragraph::with_text(fmt::format("page {}", n)));
  return page;
}

std::vector<uint32_t> numbers_of(const model::Document& document) {
  std::vector<uint32_t> numbers;
  for (const model::Page& page : document.pages) numbers.push_back(page.number);
  return numbers;
}

TEST(PdfParserParse, DocumentFromTheDefaultPageExtraction) {
  ParseOptions options;
  options.pages = PageSelection::range(3, 7);
  auto parser = PdfParser::open_with_options(fixture("backend/pages.pdf"), options);
  ASSERT_TRUE(parser.ok());
  for (int round = 0; round < 2; ++round) {  // a parser parses as often as asked
    auto document = parser->parse();
    ASSERT_TRUE(document.ok()) << document.error().message();
    EXPECT_EQ(numbers_of(*document), (std::vector<uint32_t>{3, 4, 5, 6, 7}));
    EXPECT_EQ(document->metadata.page_count, 29u);
    EXPECT_FALSE(document->outline);
  }
}

// Two fonts on one page whose 112-byte resource names differ only in their last byte, the second
// reading its codes through other glyph names: each run of text is read through its own font.
TEST(PdfParserParse, FontsWhoseLongNamesDifferOnlyInTheLastByteReadThroughTheirOwnEncodings) {
  const std::string stem(111, 'N');
  tavlo_test::PdfBuilder b;
  b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  b.objects[3] = fmt::format(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /{}Z 4 0 R "
      "/{}A 5 0 R >> >> /Contents 6 0 R >>",
      stem, stem);
  b.objects[4] =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  b.objects[5] =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding "
      "/WinAnsiEncoding /Differences [90 /A] >> >>";
  const std::string content =
      fmt::format("BT /{}Z 12 Tf 72 700 Td (ZZZ ) Tj /{}A 12 Tf (ZZZ) Tj ET", stem, stem);
  b.objects[6] = fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content);
  const std::string pdf = b.classic();
  auto parser = PdfParser::from_bytes_with_options(bytes_of(pdf), {});
  ASSERT_TRUE(parser.ok()) << parser.error().message();
  auto document = parser->parse();
  ASSERT_TRUE(document.ok()) << document.error().message();
  const auto text = render::text::to_text(*document, render::options::RenderOptions{});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(morvel_shared::utf8::trim(*text), "ZZZ AAA");
}

TEST(PdfParserParse, HeaderAndQualityComeFromTheDocument) {
  auto parser = PdfParser::open_with_options(fixture("raw/aes_128.pdf"), with_password("user"));
  ASSERT_TRUE(parser.ok());
  auto document =
      parser->parse_with([](const backend::PdfBackend&, uint32_t n,
                            const ParseOptions&) -> Result<model::Page> { return text_page(n); });
  ASSERT_TRUE(document.ok());
  EXPECT_EQ(document->metadata.title, "Tavlo fixture");
  EXPECT_TRUE(document->metadata.encrypted);
  EXPECT_TRUE(document->extraction_quality.encrypted);
  EXPECT_EQ(document->extraction_quality.word_count, 4u);  // "page 1", "page 2"
  EXPECT_EQ(numbers_of(*document), (std::vector<uint32_t>{1, 2}));

  auto outlined = PdfParser::open_with_options(fixture("info/outline.pdf"), {});
  ASSERT_TRUE(outlined.ok());
  auto with_outline = outlined->parse();
  ASSERT_TRUE(with_outline.ok());
  ASSERT_TRUE(with_outline->outline);
  EXPECT_FALSE(with_outline->outline->items.empty());
}

TEST(PdfParserParse, FailedPagesLenientAndStrict) {
  const auto failing_page_2 = [](const backend::PdfBackend&, uint32_t n,
                                 const ParseOptions&) -> Result<model::Page> {
    if (n == 2) return Error::text_extraction("no text here");
    return text_page(n);
  };
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel);
    ParseOptions options;
    options.parallel = parallel;
    options.pages = PageSelection::range(1, 3);
    auto parser = PdfParser::open_with_options(fixture("backend/pages.pdf"), options);
    ASSERT_TRUE(parser.ok());
    tavlo_test::LogCapture logs(morvel_shared::log::Level::Warn);
    auto document = parser->parse_with(failing_page_2);
    ASSERT_TRUE(document.ok());
    EXPECT_EQ(numbers_of(*document), (std::vector<uint32_t>{1, 3}));
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, morvel_shared::log::Level::Warn);
    EXPECT_EQ(records[0].target, "tavlo::parser::pdf_parser");
    EXPECT_EQ(records[0].message, "page 2 failed: Text extraction error: no text here");

    options.lenient = false;
    auto strict_parser = PdfParser::open_with_options(fixture("backend/pages.pdf"), options);
    ASSERT_TRUE(strict_parser.ok());
    tavlo_test::LogCapture strict_logs(morvel_shared::log::Level::Trace);
    auto strict = strict_parser->parse_with(failing_page_2);
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error().message(), "Text extraction error: no text here");
    EXPECT_TRUE(strict_logs.records().empty());
  }
}

TEST(PdfParserParse, ImagesDrawnInsideFormsMakeAScan) {
  // Page 1 draws an image through a form; with `text` it also shows a string.
  auto document = [](bool text) {
    tavlo_test::PdfBuilder pdf;
    const std::string content = std::string("q /Fm0 Do Q") + (text ? " BT /F1 9 Tf (x) Tj ET" : "");
    const std::string form = "q 100 0 0 100 0 0 cm /Im0 Do Q";
    pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    pdf.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << "
        "/XObject << /Fm0 5 0 R >> /Font << /F1 7 0 R >> >> >>";
    pdf.objects[4] =
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content);
    pdf.objects[5] = fmt::format(
        "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /Im0 6 "
        "0 R >> >> /Length {} >>\nstream\n{}\nendstream",
        form.size(), form);
    pdf.objects[6] =
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace "
        "/DeviceGray /Length 1 >>\nstream\n\x7F\nendstream";
    pdf.objects[7] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return pdf.classic();
  };
  for (const bool text : {false, true}) {
    const std::string pdf = document(text);
    auto parser = PdfParser::from_bytes_with_options(bytes_of(pdf), {});
    ASSERT_TRUE(parser.ok()) << parser.error().message();
    auto parsed = parser->parse();
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->extraction_quality.is_scan_pdf, !text) << text;
  }
}

TEST(PdfParserParse, SelectionErrorIsTheParseError) {
  ParseOptions options;
  options.pages = PageSelection::pages({1, 40});
  auto parser = PdfParser::open_with_options(fixture("backend/pages.pdf"), options);
  ASSERT_TRUE(parser.ok());
  auto document = parser->parse();
  ASSERT_FALSE(document.ok());
  EXPECT_EQ(document.error().message(), "Page 40 is out of range (document has 29 pages)");
}

model::ImageBlock image_block(const std::string& id) {
  model::ImageBlock block;
  block.resource_id = id;
  return block;
}

model::Resource image_resource(std::vector<uint8_t> data, uint32_t page) {
  model::Resource r;
  r.data = std::move(data);
  r.mime_type = "image/png";
  r.page = page;
  return r;
}

// Two pages that show the same picture, page 2 twice.
Result<model::Page> pages_with_pictures(const backend::PdfBackend&, uint32_t n,
                                        const ParseOptions& page_options) {
  model::Page page = text_page(n);
  if (!page_options.extract_resources) return page;
  const std::vector<uint8_t> picture = {1, 2, 3, 4};
  for (const std::string name : {"Im0", "Im1"}) {
    if (n == 1 && name == "Im1") continue;
    const std::string id = fmt::format("page{}_{}.png", n, name);
    page.elements.push_back(image_block(id));
    page.images.emplace_back(id, image_resource(picture, n));
  }
  return page;
}

TEST(PdfParserParse, RepeatedImagesRemovedOnlyWithResources) {
  ParseOptions options;
  options.pages = PageSelection::range(1, 2);
  options.extract_resources = true;
  auto parser = PdfParser::open_with_options(fixture("backend/pages.pdf"), options);
  ASSERT_TRUE(parser.ok());
  auto document = parser->parse_with(pages_with_pictures);
  ASSERT_TRUE(document.ok());
  ASSERT_EQ(document->pages.size(), 2u);
  EXPECT_EQ(document->pages[0].images.size(), 1u);
  EXPECT_TRUE(document->pages[1].images.empty());
  for (const model::Page& page : document->pages) {
    for (const model::Block& block : page.elements) {
      if (const auto* image = std::get_if<model::ImageBlock>(&block.value)) {
        EXPECT_EQ(image->resource_id, "page1_Im0.png");
      }
    }
  }
}

// The AI settings of a parse, pointing at a scripted endpoint on 127.0.0.1.
morvel_shared::ai::config::AiConfig loopback_ai(const tavlo_test::MockAiServer& server) {
  morvel_shared::ai::config::AiConfig ai;
  ai.base_url = server.base_url();
  ai.api_key = "sk-parse";
  ai.model = "vision";
  ai.timeout = std::chrono::seconds(20);
  ai.max_attempts = 3;
  return ai;
}

TEST(PdfParserParse, ImagesForTheAiStepAloneAreDroppedAfterIt) {
  const tavlo_test::ScopedProxyFreeEnvironment no_proxy;
  const tavlo_test::MockAiServer server(
      {tavlo_test::completion(R"({"kind":"description","text":"A picture"})")});
  ParseOptions options;
  options.pages = PageSelection::range(1, 2);
  options.ai = loopback_ai(server);
  auto parser = PdfParser::open_with_options(fixture("backend/pages.pdf"), options);
  ASSERT_TRUE(parser.ok());
  auto document = parser->parse_with(pages_with_pictures);
  ASSERT_TRUE(document.ok());
  size_t blocks = 0;
  for (const model::Page& page : document->pages) {
    EXPECT_TRUE(page.images.empty());
    for (const model::Block& block : page.elements) {
      if (const auto* image = std::get_if<model::ImageBlock>(&block.value)) {
        ++blocks;
        // Without resources no image was merged: each block keeps its own identifier, and each
        // was read on its own.
        EXPECT_TRUE(image->resource_id.starts_with(fmt::format("page{}_", page.number)));
        EXPECT_EQ(image->alt_text, "A picture");
      }
    }
  }
  EXPECT_EQ(blocks, 3u);
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(document->extraction_quality.ai_fallback_count, 0u);
}

TEST(PdfParserParse, AiDescribesThePicturesOfTheParsedPages) {
  const tavlo_test::ScopedProxyFreeEnvironment no_proxy;
  const tavlo_test::MockAiServer server(
      {tavlo_test::completion(R"({"kind":"description","text":"A picture"})")});
  const std::string pdf = images_document();
  ParseOptions options;
  options.ai = loopback_ai(server);
  options.min_image_dimension = 0;
  auto parser = PdfParser::from_bytes_with_options(bytes_of(pdf), options);
  ASSERT_TRUE(parser.ok()) << parser.error().message();
  auto document = parser->parse();
  ASSERT_TRUE(document.ok()) << document.error().message();

  size_t described = 0;
  for (const model::Page& page : document->pages) {
    EXPECT_TRUE(page.images.empty()) << "the images were extracted for the AI step only";
    for (const model::Block& block : page.elements) {
      if (const auto* image = std::get_if<model::ImageBlock>(&block.value)) {
        EXPECT_EQ(image->alt_text, "A picture") << image->resource_id;
        ++described;
      }
    }
  }
  EXPECT_GT(described, 1u);
  EXPECT_EQ(server.requests().size(), described);
  EXPECT_EQ(document->extraction_quality.ai_fallback_count, 0u);
}

TEST(PdfParserParse, AiFailuresAreCountedAfterImagesAreMerged) {
  const tavlo_test::ScopedProxyFreeEnvironment no_proxy;
  tavlo_test::MockReply down;
  down.status = 500;
  down.body = "down";
  const tavlo_test::MockAiServer server({down});
  ParseOptions options;
  options.pages = PageSelection::range(1, 2);
  options.ai = loopback_ai(server);
  struct Case {
    bool extract_resources;
    size_t failures;  // merged, the three blocks show one repeated image, asked for once
  };
  for (const Case c : {Case{false, 3}, Case{true, 1}}) {
    options.extract_resources = c.extract_resources;
    auto parser = PdfParser::open_with_options(fixture("backend/pages.pdf"), options);
    ASSERT_TRUE(parser.ok());
    auto document = parser->parse_with(pages_with_pictures);
    ASSERT_TRUE(document.ok()) << "AI failures never fail a parse";
    EXPECT_EQ(document->extraction_quality.ai_fallback_count, c.failures);
    EXPECT_EQ(document->pages.at(0).images.size(), c.extract_resources ? 1u : 0u);
  }
  EXPECT_EQ(server.requests().size(), 4u);
}

// Every PDF of the shared corpus opens or fails with an error, and every one that opens parses
// in lenient mode with all of its pages.
TEST(PdfParserCorpus, EveryFileOpensAndParsesOrFailsCleanly) {
  const char* env = std::getenv("TAVLO_CORPUS_DIR");
  const std::filesystem::path root = env != nullptr ? env : TAVLO_CORPUS_DIR;
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
  size_t opened = 0, failed = 0, pages = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".pdf") continue;
    SCOPED_TRACE(entry.path().string());
    ParseOptions options;
    options.password = tavlo_test::corpus_password(entry.path().filename().string());
    auto parser = PdfParser::open_with_options(entry.path().string(), options);
    if (!parser.ok()) {
      ++failed;
      continue;
    }
    ++opened;
    auto document = parser->parse();
    ASSERT_TRUE(document.ok()) << document.error().message();
    EXPECT_EQ(document->pages.size(), parser->backend().pages().size());
    pages += document->pages.size();
  }
  std::cout << fmt::format("corpus: {} opened ({} pages parsed), {} failed to open\n", opened,
                           pages, failed);
  EXPECT_GT(opened, 0u);
}

// ---------------------------------------------------------------------------------------------
// Pages far from the origin of page space

// A one-page document whose page dictionary holds `boxes`, drawn in Helvetica as /F1.
std::string one_page_document(const std::string& boxes, const std::string& content) {
  tavlo_test::PdfBuilder pdf;
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  pdf.objects[3] = "<< /Type /Page /Parent 2 0 R " + boxes +
                   " /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>";
  pdf.objects[4] = fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content);
  pdf.objects[5] =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  return pdf.classic();
}

std::string markdown_of(const std::string& pdf) {
  auto parser = PdfParser::from_bytes_with_options(bytes_of(pdf), {});
  if (!parser.ok()) return "open: " + parser.error().message();
  auto document = parser->parse();
  if (!document.ok()) return "parse: " + document.error().message();
  render::markdown::MarkdownRenderer renderer{render::options::RenderOptions{}};
  auto markdown = renderer.render_internal(*document);
  if (!markdown.ok()) return "render: " + markdown.error().message();
  return std::string(morvel_shared::utf8::trim(*markdown));
}

// `count` lines "Line N says wordN here" in Helvetica of `size`, the first with its baseline at
// (x, top), each next one `pitch` lower; every line is a text object of its own.
std::string numbered_lines(int count, int64_t x, int64_t top, int64_t pitch, int size) {
  std::string content;
  for (int i = 0; i < count; ++i) {
    content += fmt::format("BT /F1 {} Tf {} {} Td (Line {} says word{} here) Tj ET\n", size, x,
                           top - i * pitch, i, i);
  }
  return content;
}

// What those lines read as, one after another in one paragraph.
std::string numbered_text(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += fmt::format("{}Line {} says word{} here", i > 0 ? " " : "", i, i);
  }
  return text;
}

// A ruled table whose cells of the second column hold two lines each, which only its rules keep
// in one row, a line of text under it and a page number in the footer, with (x, y) added to
// every position.
std::string ruled_table_page(int64_t x, int64_t y) {
  const int64_t columns[] = {72, 200, 430};
  const int64_t rules[] = {700, 670, 640, 610};
  std::string content = "0.5 w\n";
  for (const int64_t r : rules) {
    content += fmt::format("{} {} m {} {} l S\n", x + 72, y + r, x + 430, y + r);
  }
  for (const int64_t c : columns) {
    content += fmt::format("{} {} m {} {} l S\n", x + c, y + 610, x + c, y + 700);
  }
  struct Row {
    const char* head;
    std::vector<const char*> lines;
  };
  const Row rows[] = {{"Pier", {"Catch"}},
                      {"North", {"1,250 kg of cod", "and 300 kg of ling"}},
                      {"South", {"980 kg of cod", "and 45 kg of hake"}}};
  for (size_t r = 0; r < 3; ++r) {
    content +=
        fmt::format("BT /F1 10 Tf {} {} Td ({}) Tj ET\n", x + 76, y + rules[r] - 12, rows[r].head);
    for (size_t k = 0; k < rows[r].lines.size(); ++k) {
      content += fmt::format("BT /F1 10 Tf {} {} Td ({}) Tj ET\n", x + 204,
                             y + rules[r] - 12 - 11 * static_cast<int64_t>(k), rows[r].lines[k]);
    }
  }
  content += fmt::format("BT /F1 10 Tf {} {} Td (The catch was landed at the piers.) Tj ET\n",
                         x + 72, y + 560);
  return content + fmt::format("BT /F1 10 Tf {} {} Td (7) Tj ET\n", x + 300, y + 30);
}

// Wherever the page box lies, each line keeps its place and its separators: the text is read
// relative to the box, and a tall page is not cut at some height. On the 1e8-tall page a float
// steps by 8 units, so lines 12 points apart are still apart; read in page space, the lines of
// the page at 1e9 would fall on the same few positions.
TEST(PdfParserParse, TextFarFromTheOriginKeepsItsLinesAndWords) {
  const std::string far_letter = "/MediaBox [20000000 20000000 20000612 20000792]";
  const std::string table =
      "| Pier | Catch |\n| --- | --- |\n| North | 1,250 kg of cod and 300 kg of ling |\n"
      "| South | 980 kg of cod and 45 kg of hake |\n\nThe catch was landed at the piers.";
  struct Case {
    const char* name;
    std::string boxes;
    std::string content;
    std::string markdown;
  };
  const Case cases[] = {
      {"a Letter page at the origin", "/MediaBox [0 0 612 792]",
       numbered_lines(40, 72, 740, 17, 12), numbered_text(40)},
      {"a Letter page whose box lies at (2e7, 2e7), drawn at its positions", far_letter,
       numbered_lines(40, 20000072, 20000740, 17, 12), numbered_text(40)},
      {"the same page moved there by the CTM", far_letter,
       "1 0 0 1 20000000 20000000 cm\n" + numbered_lines(40, 72, 740, 17, 12), numbered_text(40)},
      {"a Letter page at (1e9, 1e9), where page space steps by 64 units, moved there by the CTM",
       "/MediaBox [1000000000 1000000000 1000000612 1000000792]",
       "1 0 0 1 1000000000 1000000000 cm\n" + numbered_lines(40, 72, 740, 17, 12),
       numbered_text(40)},
      {"a Letter page at (3e10, 3e10), where a float box has no area, moved near there by the CTM",
       "/MediaBox [30000000000 30000000000 30000000612 30000000792]",
       "1 0 0 1 30000000036 30000000040 cm\n" + numbered_lines(40, 36, 700, 17, 12),
       numbered_text(40)},
      {"a Letter page at (1e18, 0), where a double steps by 128, moved near there by the CTM",
       "/MediaBox [1000000000000000000 0 1000000000000000612 792]",
       "1 0 0 1 1000000000000000128 0 cm\n" + numbered_lines(40, -56, 740, 17, 12),
       numbered_text(40)},
      {"a crop box at (-2e7, 3e7) inside a larger media box",
       "/MediaBox [-30000000 0 0 40000000] /CropBox [-20000000 30000000 -19999388 30000792]",
       numbered_lines(40, -19999928, 30000740, 17, 12), numbered_text(40)},
      {"a 612 x 2e7 page with 200 lines down its height", "/MediaBox [0 0 612 20000000]",
       numbered_lines(200, 72, 19999900, 99000, 12), numbered_text(200)},
      {"a 612 x 1e8 page with 20,000 lines down its height", "/MediaBox [0 0 612 100000000]",
       numbered_lines(20000, 72, 99999900, 4999, 12), numbered_text(20000)},
      {"lines 12 points apart at the top of a 612 x 1e8 page", "/MediaBox [0 0 612 100000000]",
       numbered_lines(200, 72, 99999900, 12, 10), numbered_text(200)},
      {"a number line in the body and a page number in the footer, far out", far_letter,
       "BT /F1 10 Tf 20000072 20000700 Td (The harbour opened in the spring.) Tj ET\n"
       "BT /F1 10 Tf 20000072 20000686 Td (1999) Tj ET\n"
       "BT /F1 10 Tf 20000072 20000672 Td (The piers were rebuilt later on.) Tj ET\n"
       "BT /F1 10 Tf 20000300 20000030 Td (7) Tj ET\n",
       "The harbour opened in the spring. 1999 The piers were rebuilt later on."},
      {"a ruled table at the origin", "/MediaBox [0 0 612 792]", ruled_table_page(0, 0), table},
      {"the ruled table on a page at (2e7, 2e7)", far_letter, ruled_table_page(20000000, 20000000),
       table},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(markdown_of(one_page_document(c.boxes, c.content)), c.markdown) << c.name;
  }
}

// A Letter page of prose with one line between its paragraphs, set apart by wider spacing, and
// perhaps a line in a header or footer. A line holding only a number is a page number where page
// numbers stand, at the page's top or bottom, in the bands or just inside them; in the body it is
// text, also when it happens to be the page's own number.
TEST(PdfParserParse, ALoneNumberInTheBodyStaysAndPageNumbersGo) {
  const auto page_with = [](std::string_view middle, int64_t middle_x,
                            std::optional<std::pair<int64_t, const char*>> edge_line) {
    std::string content;
    const auto line = [&](int64_t x, int64_t y, std::string_view text) {
      content += fmt::format("BT /F1 11 Tf {} {} Td ({}) Tj ET\n", x, y, text);
    };
    line(72, 700, "The harbour opened in the spring of that year.");
    line(72, 686, "Boats came in from all along the coast.");
    line(middle_x, 658, middle);
    line(72, 630, "The piers were rebuilt later on.");
    line(72, 616, "Nobody remembers who paid for them.");
    if (edge_line) line(300, edge_line->first, edge_line->second);
    return one_page_document("/MediaBox [0 0 612 792]", content);
  };
  const std::string before =
      "The harbour opened in the spring of that year. Boats came in from all along the coast.";
  const std::string after = "The piers were rebuilt later on. Nobody remembers who paid for them.";
  const auto kept = [&](std::string_view middle) {
    return before + "\n\n" + std::string(middle) + "\n\n" + after;
  };
  using Edge = std::optional<std::pair<int64_t, const char*>>;
  struct Case {
    const char* name;
    std::string pdf;
    std::string markdown;
  };
  const Case cases[] = {
      {"42 in the body", page_with("42", 72, std::nullopt), kept("42")},
      {"42 in the body, centred", page_with("42", 300, std::nullopt), kept("42")},
      {"42 in the body, page number 1 in the footer band", page_with("42", 72, Edge{{30, "1"}}),
       kept("42")},
      {"42 in the body, page number 1 just above the footer band",
       page_with("42", 300, Edge{{60, "1"}}), kept("42")},
      {"42 in the body, page number 1 in the header band", page_with("42", 300, Edge{{770, "1"}}),
       kept("42")},
      {"42 in the body, page number 1 just below the header band",
       page_with("42", 300, Edge{{740, "- 1 -"}}), kept("42")},
      {"the page's own number in the body", page_with("1", 300, Edge{{60, "1"}}), kept("1")},
      {"a year line in the body", page_with("1999", 72, Edge{{60, "1"}}), kept("1999")},
      {"a numbered line in the body", page_with("3. Results", 72, Edge{{60, "1"}}),
       kept("3. Results")},
      {"a footer line that is not a number stays", page_with("42", 72, Edge{{60, "Harbour news"}}),
       kept("42") + "\n\nHarbour news"},
  };
  for (const Case& c : cases) EXPECT_EQ(markdown_of(c.pdf), c.markdown) << c.name;
}

// A book, one page per content stream on pages of the box given, drawn in Helvetica as /F1 and
// Helvetica-Oblique as /F2.
std::string book(const std::vector<std::string>& contents, std::string_view media_box) {
  tavlo_test::PdfBuilder pdf;
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  pdf.objects[3] =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  pdf.objects[4] =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Oblique /Encoding /WinAnsiEncoding >>";
  std::string kids;
  for (size_t i = 0; i < contents.size(); ++i) {
    const uint32_t page = 10 + 2 * static_cast<uint32_t>(i);
    kids += fmt::format("{} 0 R ", page);
    pdf.objects[page] = fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [{}] /Contents {} 0 R "
        "/Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> >>",
        media_box, page + 1);
    pdf.objects[page + 1] =
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", contents[i].size(), contents[i]);
  }
  pdf.objects[2] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, contents.size());
  return pdf.classic();
}

std::string letter_book(const std::vector<std::string>& contents) {
  return book(contents, "0 0 612 792");
}

// The lines of a text that hold nothing but a number.
std::vector<std::string> number_lines(std::string_view text) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t nl = std::min(text.find('\n', start), text.size());
    const std::string_view line = morvel_shared::utf8::trim(text.substr(start, nl - start));
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string_view::npos) {
      found.emplace_back(line);
    }
    start = nl + 1;
  }
  return found;
}

// Parses a generated book of `pages` pages and checks that the Markdown and the text of the
// standard clean-up keep exactly `numbers` as lone-number lines, in order, and keep `kept`.
void written_numbers(const std::string& pdf, size_t pages, const std::string& name,
                     const std::vector<std::string>& numbers, std::string_view kept) {
  auto parser = PdfParser::from_bytes_with_options(bytes_of(pdf), {});
  ASSERT_TRUE(parser.ok()) << name;
  auto document = parser->parse();
  ASSERT_TRUE(document.ok()) << name;
  ASSERT_EQ(document->pages.size(), pages) << name;
  const render::options::RenderOptions options;  // the standard clean-up
  auto markdown = render::markdown::MarkdownRenderer(options).render_internal(*document);
  auto text = render::text::to_text(*document, options);
  ASSERT_TRUE(markdown.ok() && text.ok()) << name;
  EXPECT_EQ(number_lines(*markdown), numbers) << name << "\n" << *markdown;
  EXPECT_EQ(number_lines(*text), numbers) << name << "\n" << *text;
  for (const std::string* out : {&*markdown, &*text}) {
    EXPECT_NE(out->find(kept), std::string::npos) << name;
  }
}

// Books of four pages whose page numbers the layout leaves in the text: beside a running head on
// its baseline, below the header band, or centred above the footer band. The standard clean-up
// takes them out of the Markdown and the text by where they stand, and keeps a year standing
// alone in the body, also where the layout took the page's own number away and left the year the
// page's last line.
TEST(PdfParserParse, PageNumbersInRunningHeadsAndFootersGoAndBodyNumbersStay) {
  const auto line = [](std::string& content, int64_t x, int64_t y, int size, std::string_view text,
                       std::string_view font = "F1") {
    content += fmt::format("BT /{} {} Tf {} {} Td ({}) Tj ET\n", font, size, x, y, text);
  };
  // Prose from the top of the body down, a paragraph of three lines at a time, set across the
  // page's width as far as a running head's page number reaches; the year, when asked for, alone
  // between the second and third paragraphs.
  const auto prose = [&](std::string& content, int paragraphs, bool year) {
    int64_t y = 684;
    for (int p = 0; p < paragraphs; ++p) {
      if (year && p == 2) {
        line(content, 72, y - 6, 11, "1999");
        y -= 34;
      }
      line(content, 72, y, 11,
           "The harbour opened in the spring of that year, and the boats came in from all over");
      line(content, 72, y - 14, 11,
           "the coast to trade their catch for grain and timber and rope, as they had done for");
      line(content, 72, y - 28, 11,
           "many years at the old landing further up the river, before the new harbour opened.");
      y -= 56;
    }
  };
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    std::vector<std::string> numbers;  // lone number lines that stay
    std::string kept;                  // a line that must stay
  };
  std::vector<Case> cases;
  {
    Case c{"running head with its page number on one baseline",
           {},
           {"1999"},
           "Chapter 1: Creating packages"};
    for (int n = 1; n <= 4; ++n) {
      std::string content;
      line(content, 72, 734, 10, "Chapter 1: Creating packages", "F2");
      line(content, 516, 734, 10, std::to_string(n + 2));
      prose(content, 10, n == 2);
      c.pages.push_back(content);
    }
    cases.push_back(c);
  }
  {
    Case c{"centred footer number", {}, {"1999"}, "The harbour opened"};
    for (int n = 1; n <= 4; ++n) {
      std::string content;
      prose(content, 10, n == 3);
      line(content, 303, 54, 10, std::to_string(n + 10));
      c.pages.push_back(content);
    }
    cases.push_back(c);
  }
  {
    Case c{"year the last line once the layout took the page number",
           {},
           {"1999", "1999"},
           "The harbour opened"};
    for (int n = 1; n <= 4; ++n) {
      std::string content;
      prose(content, 4, false);
      if (n % 2 == 0) line(content, 72, 400, 11, "1999");
      line(content, 303, 30, 10, std::to_string(40 + n));
      c.pages.push_back(content);
    }
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    written_numbers(letter_book(c.pages), 4, c.name, c.numbers, c.kept);
  }
}

// A page of LaTeX's article class on A4 paper in `size`-point Helvetica: prose down the body on
// the class's leading, a paragraph every five lines, to its last baseline 169 points above the
// bottom edge. `first` and `last`, when given, are lines of their own at the top and the foot of
// the body, `gap` blank lines apart from the prose; `footer`, when given, is centred `drop` points
// under the body's last baseline (LaTeX's \footskip puts the page number 30 points lower).
struct A4Page {
  int size = 10;
  std::string first;
  std::string last;
  int gap = 1;
  std::string footer;
  float drop = 30.0f;
};

std::string a4_latex_page(const A4Page& page) {
  const float leading = page.size == 10 ? 12.0f : page.size == 11 ? 13.6f : 14.5f;
  static const char* const kProse[] = {
      "The harbour opened in the spring of that year and the boats came",
      "in from all along the coast to trade their catch for grain, rope",
      "and timber, as they had done for many years at the old landing",
      "further up the river, before the new piers were built of stone",
      "and the channel was dredged deep enough for the larger ships."};
  const auto line = [&](float x, float y, std::string_view text) {
    return fmt::format("BT /F1 {} Tf {:.2f} {:.2f} Td ({}) Tj ET\n", page.size, x, y, text);
  };
  const int rows = static_cast<int>((720.0f - 169.0f) / leading);
  std::string content;
  for (int row = rows; row >= 0; --row) {
    const float y = 169.0f + static_cast<float>(row) * leading;
    if (!page.first.empty() && row >= rows - page.gap) {
      if (row == rows) content += line(72, y, page.first);
      continue;
    }
    if (!page.last.empty() && row <= page.gap) {
      if (row == 0) content += line(72, y, page.last);
      continue;
    }
    const int k = rows - row;
    content += line(k % 5 == 0 ? 87.0f : 72.0f, y, kProse[k % 5]);
  }
  if (!page.footer.empty()) content += line(294, 169.0f - page.drop, page.footer);
  return content;
}

// Page numbers are told by what they are across the document, not by a band of the page: LaTeX's
// A4 footer stands further in than the bands reach, and closer to the body at 11 and 12 points
// than two of its sizes; a footer set at the body's own leading stands as close as a line of it.
// Each goes, in the Markdown and the text. A lone number at the top or foot of the body that
// follows no page sequence stays: a year opening a page whose number is at its foot, and numbers
// first and last on pages that carry no page number.
TEST(PdfParserParse, PageNumbersFollowTheDocumentsSequenceWhereverTheyStand) {
  struct Case {
    const char* name;
    std::vector<A4Page> pages;
    std::vector<std::string> numbers;  // lone number lines that stay, in order
  };
  const auto numbered = [](int size, int first_number, int count, float drop = 30.0f) {
    std::vector<A4Page> pages;
    for (int n = 0; n < count; ++n) {
      A4Page one;
      one.size = size;
      one.footer = std::to_string(first_number + n);
      one.drop = drop;
      pages.push_back(std::move(one));
    }
    return pages;
  };
  std::vector<Case> cases = {
      {"LaTeX's A4 footer at 10 points", numbered(10, 1, 4), {}},
      {"LaTeX's A4 footer at 11 points", numbered(11, 3, 4), {}},
      {"LaTeX's A4 footer at 12 points", numbered(12, 11, 5), {}},
      {"a footer at the body's leading", numbered(11, 1, 4, 13.6f), {}},
  };
  {
    Case c{"a year opening the body, the page number at its foot", numbered(11, 1, 4), {}};
    c.pages[1].first = "1807";
    c.pages[3].first = "1812";
    c.numbers = {"1807", "1812"};
    cases.push_back(c);
  }
  {
    // Set apart from the prose by three blank lines, as a head or a foot of their own.
    Case c{"numbers first and last on pages without page numbers", {}, {}};
    const char* const values[][2] = {{"250", "1200"}, {"36", "4100"}, {"77", "980"}, {"5", "61"}};
    for (const auto& [first, last] : values) {
      A4Page one;
      one.size = 11;
      one.first = first;
      one.last = last;
      one.gap = 3;
      c.pages.push_back(std::move(one));
      c.numbers.insert(c.numbers.end(), {first, last});
    }
    cases.push_back(c);
  }
  {
    // The 12-point footer once more, on a page the class leaves without a number (a chapter's
    // first page): the numbers around it still count up across it.
    Case c{"a page without a number among numbered ones", numbered(12, 1, 5), {}};
    c.pages[2].footer.clear();
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    std::vector<std::string> contents;
    for (const A4Page& page : c.pages) contents.push_back(a4_latex_page(page));
    written_numbers(book(contents, "0 0 595.28 841.89"), c.pages.size(), c.name, c.numbers,
                    "the new piers were built of stone");
  }
}

// ---------------------------------------------------------------------------------------------
// Removing repeated images

std::vector<uint8_t> hex(std::string_view text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Two different 128-byte blocks with the same MD5 digest (79054025255fb1a26e4bc422aef54eb4).
const std::vector<uint8_t> kCollisionA =
    hex("d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f89"
        "55ad340609f4b30283e488832571415a085125e8f7cdc99fd91dbdf280373c5b"
        "d8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd02396306d248cda0"
        "e99f33420f577ee8ce54b67080a80d1ec69821bcb6a8839396f9652b6ff72a70");
const std::vector<uint8_t> kCollisionB =
    hex("d131dd02c5e6eec4693d9a0698aff95c2fcab50712467eab4004583eb8fb7f89"
        "55ad340609f4b30283e4888325f1415a085125e8f7cdc99fd91dbd7280373c5b"
        "d8823e3156348f5bae6dacd436c919c6dd53e23487da03fd02396306d248cda0"
        "e99f33420f577ee8ce54b67080280d1ec69821bcb6a8839396f965ab6ff72a70");

// Two different 16-byte blocks with the same std::hash, which finds the candidate copies: built
// for libstdc++'s hash of bytes on 64 bits (MurmurHash64A), whose mix of each 8-byte word can be
// undone. The words of the second block are chosen so that its state after them meets the
// first's. Its last mix and its length are then shared, and with them the hash.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> equal_hashes() {
  constexpr uint64_t kMul = (uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
  constexpr uint64_t kSeed = 0xc70f6907;
  uint64_t inverse = kMul;  // by Newton's steps, each doubling the bits that are right
  for (int i = 0; i < 6; ++i) inverse *= 2 - kMul * inverse;
  const auto shift_mix = [](uint64_t v) { return v ^ (v >> 47); };  // its own inverse
  const auto mix = [&](uint64_t word) { return shift_mix(word * kMul) * kMul; };
  const auto unmix = [&](uint64_t mixed) { return shift_mix(mixed * inverse) * inverse; };
  const uint64_t start = kSeed ^ (16 * kMul);
  const uint64_t a[2] = {0x1111111111111111, 0x2222222222222222};
  uint64_t b[2] = {0x3333333333333333, 0};
  const uint64_t after_a = (start ^ mix(a[0])) * kMul;
  const uint64_t after_b = (start ^ mix(b[0])) * kMul;
  b[1] = unmix(after_a ^ after_b ^ mix(a[1]));
  const auto block_of = [](const uint64_t(&words)[2]) {
    const auto* first = reinterpret_cast<const uint8_t*>(words);
    return std::vector<uint8_t>(first, first + sizeof words);
  };
  return {block_of(a), block_of(b)};
}

// A page with one image block per image, in order.
model::Page page_with_images(uint32_t n,
                             std::vector<std::pair<std::string, std::vector<uint8_t>>> images) {
  model::Page page = text_page(n);
  for (auto& [id, data] : images) {
    page.elements.push_back(image_block(id));
    page.images.emplace_back(id, image_resource(std::move(data), n));
  }
  return page;
}

std::vector<std::string> ids_of(const model::Page& page) {
  std::vector<std::string> ids;
  for (const auto& entry : page.images) ids.push_back(entry.first);
  return ids;
}

std::vector<std::string> blocks_of(const model::Page& page) {
  std::vector<std::string> ids;
  for (const model::Block& block : page.elements) {
    if (const auto* image = std::get_if<model::ImageBlock>(&block.value)) {
      ids.push_back(image->resource_id);
    }
  }
  return ids;
}

TEST(RemoveRepeatedImages, Cases) {
  using Images = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
  using Ids = std::vector<std::string>;
  const std::vector<uint8_t> pic = {9, 8, 7};
  const std::vector<uint8_t> other = {9, 8, 6};
  const auto [hashed_a, hashed_b] = equal_hashes();
  const auto hash = [](const std::vector<uint8_t>& bytes) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  ASSERT_NE(hashed_a, hashed_b);
  ASSERT_EQ(hash(hashed_a), hash(hashed_b)) << "this standard library hashes bytes otherwise";
  struct Case {
    const char* name;
    std::vector<Images> pages;
    std::vector<Ids> images_after;
    std::vector<Ids> blocks_after;
  };
  const Case cases[] = {
      {"same picture on two pages",
       {{{"p1_a", pic}}, {{"p2_a", pic}}},
       {{"p1_a"}, {}},
       {{"p1_a"}, {"p1_a"}}},
      {"same picture twice on one page",
       {{{"p1_a", pic}, {"p1_b", other}, {"p1_c", pic}}},
       {{"p1_a", "p1_b"}},
       {{"p1_a", "p1_b", "p1_a"}}},
      {"three copies all name the first",
       {{{"p1_a", pic}}, {{"p2_a", pic}, {"p2_b", pic}}},
       {{"p1_a"}, {}},
       {{"p1_a"}, {"p1_a", "p1_a"}}},
      {"equal digests, different bytes",
       {{{"p1_a", kCollisionA}}, {{"p2_a", kCollisionB}}},
       {{"p1_a"}, {"p2_a"}},
       {{"p1_a"}, {"p2_a"}}},
      // Only the bytes tell these apart.
      {"equal lengths and hashes, different bytes",
       {{{"p1_a", hashed_a}}, {{"p2_a", hashed_b}}},
       {{"p1_a"}, {"p2_a"}},
       {{"p1_a"}, {"p2_a"}}},
      {"empty bytes are never merged",
       {{{"p1_a", {}}}, {{"p2_a", {}}}},
       {{"p1_a"}, {"p2_a"}},
       {{"p1_a"}, {"p2_a"}}},
      {"different pictures stay",
       {{{"p1_a", pic}, {"p1_b", other}}},
       {{"p1_a", "p1_b"}},
       {{"p1_a", "p1_b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<model::Page> pages;
    for (size_t i = 0; i < c.pages.size(); ++i) {
      pages.push_back(page_with_images(static_cast<uint32_t>(i + 1), c.pages[i]));
    }
    remove_repeated_images(pages);
    ASSERT_EQ(pages.size(), c.images_after.size());
    for (size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(ids_of(pages[i]), c.images_after[i]) << "page " << i + 1;
      EXPECT_EQ(blocks_of(pages[i]), c.blocks_after[i]) << "page " << i + 1;
    }
  }
  // The kept image keeps its bytes.
  std::vector<model::Page> pages = {page_with_images(1, {{"a", pic}}),
                                    page_with_images(2, {{"b", pic}})};
  remove_repeated_images(pages);
  ASSERT_EQ(pages[0].images.size(), 1u);
  EXPECT_EQ(pages[0].images[0].second.data, pic);
}

// ---------------------------------------------------------------------------------------------
// Header readers

TEST(ParsePdfDate, FieldsAndZones) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> unix_seconds;
  };
  const Case cases[] = {
      {"D:2023", 1672531200},                       // 2023-01-01T00:00:00Z
      {"D:20240229120000", 1709208000},             // 2024-02-29T12:00:00Z
      {"D:20240229120000Z", 1709208000},            //
      {"D:20240229120000Z00'00'", 1709208000},      //
      {"D:20240229120000+02'00'", 1709200800},      // 10:00 UTC
      {"D:20240229120000+02'00", 1709200800},       //
      {"D:20240229120000+0200", 1709200800},        //
      {"D:20240229120000+02", 1709200800},          //
      {"D:20240229120000-05'30'", 1709227800},      // 17:30 UTC
      {"D:20240301003000+01'00'", 1709249400},      // back into 29 February
      {"D:199812231952-08'00'", 914471520},         // no seconds: 1998-12-24T03:52:00Z
      {"D:20240229120000+2'00'", 1709208000},       // malformed zones read as UTC
      {"D:20240229120000+25'00'", 1709208000},      //
      {"D:20240229120000+02'60'", 1709208000},      //
      {"D:20240229120000+02'00'junk", 1709208000},  //
      {"D:20240229120000 junk", 1709208000},        //
      {"D:2023XX15", 1673740800},                   // unreadable month: January
      // After the year, where what follows the fields read so far reads as a whole zone, that
      // is the zone, with a plus sign as with a minus, and the fields from there on take their
      // defaults. Where no zone reads, a plus sign that starts a field's place and reads with
      // the next digit belongs to that field.
      {"D:20230102+3", 1672628400},           // hour "+3": 2023-01-02T03:00:00Z
      {"D:20230102+312", 1672629120},         // hour 3, minute 12
      {"D:2023010212+3", 1672660980},         // minute "+3": 12:03 UTC
      {"D:20230102Z", 1672617600},            // the hour is the zone
      {"D:2023010212Z", 1672660800},          //
      {"D:20230102-05", 1672635600},          // 00:00 at UTC-5
      {"D:20230102+05", 1672599600},          // 00:00 at UTC+5: 2023-01-01T19:00:00Z
      {"D:20230102-05'00'", 1672635600},      // a zone right after the day
      {"D:20230102-05'30'", 1672637400},      // 05:30 UTC: the zone's minutes are no seconds
      {"D:20230102+05'30'", 1672597800},      // 2023-01-01T18:30:00Z
      {"D:20230102+05'30", 1672597800},       //
      {"D:20230102-0530", 1672637400},        // nor minutes
      {"D:20230102+0530", 1672597800},        //
      {"D:2023010212-0530", 1672680600},      // after the hour: 17:30 UTC
      {"D:2023010212+05'00'", 1672642800},    // 07:00 UTC
      {"D:2023010212+05'", 1672642800},       // hours and an apostrophe
      {"D:2023010212+05", 1672642800},        //
      {"D:202301021230-0530", 1672682400},    // after the minute: 18:00 UTC
      {"D:202301021200+08'00'", 1672632000},  // 04:00 UTC
      {"D:202301021200-08'00'", 1672689600},  // 20:00 UTC
      {"D:20230102+25", 1672617600},          // a zone out of range reads as UTC, whatever
      {"D:20230102-25", 1672617600},          // its sign
      {"D:2023010212Z3045", 1672660800},      // 12:00 UTC, the digits after Z no seconds
      {"D:2023010+0530", 1672511400},         // inside the day's place: 2023-01-01 at UTC+5:30
      {"D:20230102123045", 1672662645},       // no zone: 12:30:45 UTC
      {"D:202301021230-01", 1672666200},      // 12:30 at UTC-1
      {"D:2023011", 1672531200},              // a field cut short takes its default
      {"D:+999", -30641760000},               // a signed year
      {"D:20230229", std::nullopt},           // not a leap year
      {"D:20000229", 951782400},              // divisible by 400: a leap year
      {"D:19000229", std::nullopt},           // divisible by 100 only: not one
      {"D:2023010124", std::nullopt},         // hour 24
      {"D:202301010060", std::nullopt},       // minute 60
      {"D:20231301", std::nullopt},           // month 13
      {"D:20230100", std::nullopt},           // day 0
      {"20230101", std::nullopt},             // no prefix
      {"D:202", std::nullopt},                // too short
      {"D:20a3", std::nullopt},               // unreadable year
      {"D:20\xC3\xA9", std::nullopt},         // year ends inside a character
      {"", std::nullopt},
      // An hour of 24 is out of range in a zone too, and the zone reads as UTC.
      {"D:20230102120000+24'00'", 1672660800},
      {"D:20230102120000-24'00'", 1672660800},
      {"D:20230102+24", 1672617600},
      {"D:20230102120000+23'59'", 1672574460},  // the last hour in range: 2023-01-01T12:01Z
      // White space after the text pads it and is no part of the zone, nor of a field.
      {"D:20230102120000+05'30' ", 1672641000},       // 06:30 UTC
      {"D:20230102120000-05'30'\t\r\n", 1672680600},  // 17:30 UTC
      {"D:20230102120000+0530\f", 1672641000},
      {std::string_view("D:20230102120000+05'30'\0\0", 25), 1672641000},
      {"D:20230102+05'30' ", 1672597800},  // 2023-01-01T18:30:00Z
      {"D:20230102120000Z ", 1672660800},
      {"D:20230102120000 ", 1672660800},  // no zone: 12:00 UTC
      {"D:2023010212 ", 1672660800},
      {"D:2023 ", 1672531200},
      {"D:20230102120000+05'30' x", 1672660800},  // white space inside stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<model::UtcDateTime> date = parse_pdf_date_pub(c.text);
    ASSERT_EQ(date.has_value(), c.unix_seconds.has_value());
    if (date) {
      EXPECT_EQ(date->unix_seconds, *c.unix_seconds);
      EXPECT_EQ(date->nanos, 0u);
    }
  }
}

template <class Item>
Item outline_item(std::string title, std::optional<uint32_t> page, uint8_t level) {
  Item item;
  item.title = std::move(title);
  item.page = page;
  item.level = level;
  return item;
}

TEST(ConvertOutlineItem, KeepsTheTreeInOrder) {
  using backend::RawOutlineItem;
  RawOutlineItem root = outline_item<RawOutlineItem>("Root", 1, 0);
  root.children.push_back(outline_item<RawOutlineItem>("A", std::nullopt, 1));
  root.children.push_back(outline_item<RawOutlineItem>("B", 7, 1));
  root.children[1].children.push_back(outline_item<RawOutlineItem>("B.1", 8, 2));

  using model::OutlineItem;
  OutlineItem expected = outline_item<OutlineItem>("Root", 1, 0);
  expected.children.push_back(outline_item<OutlineItem>("A", std::nullopt, 1));
  expected.children.push_back(outline_item<OutlineItem>("B", 7, 1));
  expected.children[1].children.push_back(outline_item<OutlineItem>("B.1", 8, 2));
  EXPECT_EQ(convert_outline_item_pub(root), expected);
}

}  // namespace
}  // namespace tavlo::parser::pdf_parser
