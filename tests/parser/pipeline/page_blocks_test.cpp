#include "tavlo/parser/pipeline/page_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "morvel_shared/utf8.h"
#include "support/fake_backend.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/pdf_builder.h"
#include "support/span_builder.h"
#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/render/markdown.h"

namespace {

using tavlo::model::Block;
using tavlo::model::Paragraph;
using tavlo::model::Table;
using tavlo::model::TextRun;
using tavlo::parser::layout::BlockType;
using tavlo::parser::layout::LayoutAnalyzer;
using tavlo::parser::layout::TextBlock;
using tavlo::parser::layout::TextLine;
using tavlo::parser::page_blocks::Element;
using tavlo::parser::page_blocks::Extent;
using tavlo::parser::page_blocks::TableGroup;
using tavlo::parser::page_blocks::TextElement;
using tavlo_test::Span;

// Elements are told apart by their text: a paragraph's plain text, or "T:" and the first cell's
// text for a table.
std::string label(const Block& block) {
  if (const auto* paragraph = std::get_if<Paragraph>(&block.value)) return paragraph->plain_text();
  if (const auto* table = std::get_if<Table>(&block.value)) {
    return "T:" + (table->rows.empty() || table->rows[0].cells.empty()
                       ? std::string()
                       : table->rows[0].cells[0].plain_text());
  }
  return "?";
}

std::vector<std::string> labels(const std::vector<Element>& elements) {
  std::vector<std::string> out;
  for (const Element& e : elements) out.push_back(label(e.block));
  return out;
}

std::vector<std::string> labels(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  for (const Block& b : blocks) out.push_back(label(b));
  return out;
}

Element paragraph(const std::string& text, float y, bool single_line = true) {
  return Element{Block{Paragraph::with_text(text)}, y, single_line};
}

Element table(const std::string& name, float top) {
  Table t;
  t.rows.push_back(tavlo::model::TableRow{{tavlo::model::TableCell::text(name)}, false});
  return Element{Block{std::move(t)}, top, true};
}

// Left column 72..286, right column 326..540.
constexpr float kL = 72, kLR = 286, kR = 326, kRR = 540;

TextElement text(const std::string& name, float top, float left, float right) {
  return TextElement{Extent{top, left, right}, paragraph(name, top - 10)};
}

TableGroup group(const std::string& name, float top, float left, float right) {
  return TableGroup{Extent{top, left, right}, {table(name, top)}};
}

TEST(PlaceTablesInReadingOrder, InsertionRules) {
  struct Case {
    const char* name;
    std::vector<TextElement> texts;
    std::vector<TableGroup> groups;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"above every block, overlapping none: first",
       {text("A", 700, kL, kLR), text("B", 650, kL, kLR)},
       {group("t", 750, kR, kRR)},
       {"T:t", "A", "B"}},
      {"below every block, overlapping none: last",
       {text("A", 700, kL, kLR), text("B", 650, kL, kLR)},
       {group("t", 100, kR, kRR)},
       {"A", "B", "T:t"}},
      {"overlapping blocks all start higher: after the last of them, before the lower column",
       {text("L1", 700, kL, kLR), text("L2", 600, kL, kLR), text("R1", 700, kR, kRR),
        text("R2", 500, kR, kRR)},
       {group("t", 550, kL, kLR)},
       {"L1", "L2", "T:t", "R1", "R2"}},
      {"an overlapping block 1.0 above the top counts as below",
       {text("L1", 700, kL, kLR), text("L2", 551, kL, kLR)},
       {group("t", 550, kL, kLR)},
       {"L1", "T:t", "L2"}},
      {"an overlapping block more than 1.0 above does not",
       {text("L1", 700, kL, kLR), text("L2", 551.25f, kL, kLR)},
       {group("t", 550, kL, kLR)},
       {"L1", "L2", "T:t"}},
      {"edges that only touch do not overlap",
       {text("L1", 700, kL, kLR), text("R1", 400, kR, kRR)},
       {group("t", 550, kLR, kR)},
       {"L1", "T:t", "R1"}},
      {"same index: top first",
       {text("A", 700, kL, kLR)},
       {group("low", 300, kR, kRR), group("high", 400, kR, kRR)},
       {"A", "T:high", "T:low"}},
      {"equal tops keep their order",
       {text("A", 700, kL, kLR)},
       {group("first", 300, kR, kRR), group("second", 300, kR, kRR)},
       {"A", "T:first", "T:second"}},
      {"a short heading over a table set in from it: after the heading",
       {text("P", 700, kL, kRR), text("H", 640, kL, 150), text("N", 500, kL, 120)},
       {group("t", 620, 200, 420)},
       {"P", "H", "T:t", "N"}},
      {"the same in the left column: after the heading, before the right column",
       {text("L1", 700, kL, kLR), text("H", 640, kL, 120), text("R1", 700, kR, kRR),
        text("R2", 650, kR, kRR)},
       {group("t", 620, 130, 265)},
       {"L1", "H", "T:t", "R1", "R2"}},
      {"a heading of the right column over its table",
       {text("L1", 700, kL, kLR), text("R1", 700, kR, kRR), text("H", 640, kR, 370)},
       {group("t", 620, 400, kRR)},
       {"L1", "R1", "H", "T:t"}},
      {"a heading at the margin under an indented list",
       {text("P", 760, kL, kRR), text("L", 700, 96, 240), text("H", 640, kL, 150)},
       {group("t", 620, 200, 420)},
       {"P", "L", "H", "T:t"}},
      {"a block starting below the table's top is not passed",
       {text("P", 700, kL, kRR), text("N", 600, kL, 150)},
       {group("t", 620, 200, 420)},
       {"P", "T:t", "N"}},
      {"a block of the right column ends the blocks passed",
       {text("L1", 700, kL, kLR), text("R1", 700, kR, kRR), text("H", 640, kL, 120)},
       {group("t", 620, 130, 265)},
       {"L1", "T:t", "R1", "H"}},
      {"no text", {}, {group("b", 300, kL, kLR), group("a", 500, kL, kLR)}, {"T:a", "T:b"}},
      {"no table", {text("A", 700, kL, kLR), text("B", 650, kL, kLR)}, {}, {"A", "B"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(labels(tavlo::parser::page_blocks::place_tables_in_reading_order(c.texts, c.groups)),
              c.order)
        << c.name;
  }
}

TEST(PlaceTablesInReadingOrder, NotANumberNeverFaults) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<TextElement> texts = {text("A", nan, kL, kLR), text("B", 650, nan, kLR)};
  std::vector<TableGroup> groups = {group("x", nan, kL, kLR), group("y", 600, kL, nan),
                                    group("z", 700, kL, kLR)};
  const auto order =
      labels(tavlo::parser::page_blocks::place_tables_in_reading_order(texts, groups));
  EXPECT_EQ(order.size(), 5u);
}

TEST(JoinSameLine, OnlyOneLinePlainParagraphsNearTheFirstBaseline) {
  Element heading = paragraph("Title", 700);
  std::get<Paragraph>(heading.block.value).style.heading_level = 1;
  Element item = paragraph("item", 700);
  std::get<Paragraph>(item.block.value).style.list_info =
      tavlo::model::ListInfo{tavlo::model::UnorderedList{}, 0, std::nullopt};
  struct Case {
    const char* name;
    std::vector<Element> elements;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {"6.0 apart joins", {paragraph("a", 700), paragraph("b", 706)}, {"a b"}},
      {"6.1 apart stays", {paragraph("a", 700), paragraph("b", 706.1f)}, {"a", "b"}},
      {"against the first joined baseline",
       {paragraph("a", 700), paragraph("b", 705), paragraph("c", 710)},
       {"a b", "c"}},
      {"a space already there", {paragraph("a ", 700), paragraph("b", 700)}, {"a b"}},
      {"a leading space already there", {paragraph("a", 700), paragraph(" b", 700)}, {"a b"}},
      {"headings never join", {paragraph("a", 700), heading}, {"a", "Title"}},
      {"list items never join", {item, paragraph("a", 700)}, {"\u2022 item", "a"}},
      {"nor after a table", {table("t", 700), paragraph("a", 700)}, {"T:t", "a"}},
      {"nor a block of several lines",
       {paragraph("a", 700), paragraph("b", 700, false)},
       {"a", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(labels(tavlo::parser::page_blocks::join_same_line(c.elements)), c.out) << c.name;
  }
  // The joining space is a run of its own without style; the joined runs keep theirs.
  Element bold = paragraph("b", 700);
  std::get<TextRun>(std::get<Paragraph>(bold.block.value).content[0].value).style.bold = true;
  const auto joined = tavlo::parser::page_blocks::join_same_line({paragraph("a", 702), bold});
  ASSERT_EQ(joined.size(), 1u);
  const auto& content = std::get<Paragraph>(joined[0].block.value).content;
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(std::get<TextRun>(content[1].value), (TextRun{" ", {}}));
  EXPECT_TRUE(std::get<TextRun>(content[2].value).style.bold);
  EXPECT_EQ(joined[0].y, 702);
}

TEST(ConvertBlock, HeadingLevelsAreClampedAndUnstyled) {
  for (const auto& [level, expected] : {std::pair<int, int>{0, 1}, {3, 3}, {6, 6}, {9, 6}}) {
    TextBlock block;
    block.lines.push_back(TextLine::from_spans({Span("Heading").at(72, 700).bold()}));
    block.block_type = BlockType::Heading;
    block.heading_level = static_cast<uint8_t>(level);
    const Block converted = tavlo::parser::page_blocks::convert_block(block);
    const auto& p = std::get<Paragraph>(converted.value);
    EXPECT_EQ(p.style.heading_level, expected) << level;
    ASSERT_EQ(p.content.size(), 1u);
    EXPECT_EQ(std::get<TextRun>(p.content[0].value), (TextRun{"Heading", {}}));
  }
}

TEST(TextExtent, HighestTopLeftmostStartRightmostEnd) {
  TextBlock block;
  block.lines.push_back(TextLine::from_spans({Span("a").at(80, 700).size(10).width(50)}));
  block.lines.push_back(TextLine::from_spans(
      {Span("b").at(72, 688).size(12).width(20), Span("c").at(200, 688).size(12).width(30)}));
  EXPECT_EQ(tavlo::parser::page_blocks::text_extent(block), (Extent{710, 72, 230}));
}

// A text block's neighbouring lines are parted where an alignment table stands wholly between
// them: the upper line's top above the table's top, the lower line's top at or below the table's
// last baseline, both overlapping it horizontally. A line whose top reaches above the last
// baseline stands beside the rows and stays with the block, and so do lines beside the table.
// The first piece keeps the block's kind and marker; a heading's later pieces are headings of its
// level, a list item's are paragraphs. The pieces come top first. The table: top 700, last baseline
// 658, x 72 to 352; the lines are 10 points high.
TEST(CutAtTables, PartsABlockOnlyWhereATableStandsWhollyBetweenTwoLines) {
  struct Line {
    float y;
    float x = 72;
    float width = 200;
  };
  struct Case {
    const char* name;
    std::vector<Line> lines;
    // Of each piece: its kind, level and lines' baselines, and its list marker's number.
    std::vector<std::string> pieces;
    BlockType type = BlockType::Paragraph;
  };
  const Case cases[] = {
      {"a caption over the table and a note under it", {{724}, {634}}, {"P0:724", "P0:634"}},
      {"a note whose top is level with the last baseline", {{724}, {648}}, {"P0:724", "P0:648"}},
      {"a line whose top is 2 points above the last baseline, beside the last row",
       {{724}, {650}},
       {"P0:724,650"}},
      {"a line whose top is 11 points above the last baseline", {{724}, {659}}, {"P0:724,659"}},
      {"a note under the table but right of it", {{724}, {634, 360}}, {"P0:724,634"}},
      {"a caption over the table but left of it", {{724, 10, 60}, {634}}, {"P0:724,634"}},
      {"both lines under the table's top", {{690}, {634}}, {"P0:690,634"}},
      {"a heading of two lines cut in two",
       {{724}, {634}},
       {"H2:724", "H2:634"},
       BlockType::Heading},
      {"a list item cut in two", {{724}, {634}}, {"L0:724 #3", "P0:634"}, BlockType::ListItem},
      {"three lines, the table between the first two",
       {{724}, {634}, {622}},
       {"P0:724", "P0:634,622"}},
      {"a line under the table read before one over it, right of the first",
       {{724}, {634}, {712, 300}},
       {"P0:724", "P0:712", "P0:634"}},
  };
  const std::vector<tavlo::parser::page_blocks::TableBox> tables = {{700, 658, 72, 352}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextBlock block;
    block.block_type = c.type;
    block.heading_level = c.type == BlockType::Heading ? 2 : 0;
    if (c.type == BlockType::ListItem) {
      block.list_marker = {tavlo::parser::layout::ListMarker::Kind::Numbered, 3, 3};
    }
    for (const Line& line : c.lines) {
      block.lines.push_back(
          TextLine::from_spans({Span("line").at(line.x, line.y).size(10).width(line.width)}));
    }
    std::vector<TextBlock> blocks;
    blocks.push_back(block);
    std::vector<std::string> pieces;
    for (const TextBlock& piece : tavlo::parser::page_blocks::cut_at_tables(blocks, tables)) {
      const char kind = piece.block_type == BlockType::Heading     ? 'H'
                        : piece.block_type == BlockType::ListItem  ? 'L'
                        : piece.block_type == BlockType::Paragraph ? 'P'
                                                                   : '?';
      std::string text = kind + std::to_string(piece.heading_level) + ":";
      for (const TextLine& line : piece.lines) {
        text += (text.back() == ':' ? "" : ",") + std::to_string(static_cast<int>(line.y));
      }
      if (!(piece.list_marker == tavlo::parser::layout::ListMarker{})) {
        text += " #" + std::to_string(piece.list_marker.number);
      }
      pieces.push_back(text);
    }
    EXPECT_EQ(pieces, c.pieces);
  }
}

std::vector<Block> page_blocks(const tavlo::parser::backend::PdfBackend& backend, uint32_t page) {
  LayoutAnalyzer analyzer(backend, false);
  auto result = tavlo::parser::page_blocks::extract_page_with_tables_fn(analyzer, page);
  if (!result) {
    ADD_FAILURE() << result.error().message();
    return {};
  }
  return std::move(*result);
}

std::vector<Block> fixture_page_blocks(const std::string& relative) {
  const auto bytes = tavlo_test::read_fixture(relative);
  auto backend = tavlo::parser::backend::RawBackend::load_bytes_with_password(bytes, std::nullopt);
  if (!backend) {
    ADD_FAILURE() << "cannot load " << relative;
    return {};
  }
  LayoutAnalyzer analyzer(**backend, false);
  auto result = tavlo::parser::page_blocks::extract_page_with_tables_fn(analyzer, 1);
  if (!result) {
    ADD_FAILURE() << result.error().message();
    return {};
  }
  return std::move(*result);
}

bool logged(const tavlo_test::LogCapture& logs, std::string_view message) {
  for (const auto& r : logs.records()) {
    if (r.target == "tavlo::parser::pdf_parser" && r.message == message) return true;
  }
  return false;
}

TEST(ExtractPageWithTables, ErrorsAndEmptyPages) {
  tavlo_test::FakeBackend fake;
  fake.add_page(1, "BT /F1 10 Tf 300 20 Td (7) Tj ET");
  const auto broken = fake.add_page(2);
  fake.set_content_error(broken, tavlo::Error::other("Invalid content stream"));
  LayoutAnalyzer analyzer(fake, false);
  const auto missing = tavlo::parser::page_blocks::extract_page_with_tables_fn(analyzer, 3);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().variant(), tavlo::Error::Variant::PageOutOfRange);
  const auto failed = tavlo::parser::page_blocks::extract_page_with_tables_fn(analyzer, 2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), tavlo::Error::other("Invalid content stream").message());
  // Only a page number: nothing is left after filtering.
  const auto empty = tavlo::parser::page_blocks::extract_page_with_tables_fn(analyzer, 1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ExtractPageWithTables, TableFreePageKeepsTheLayoutBlocks) {
  // A heading, a paragraph of two lines and a list item; nothing reads as a table, so the blocks
  // are extract_page_blocks's, converted, with nothing joined.
  tavlo_test::FakeBackend fake;
  fake.add_page(1,
                "BT /F1 18 Tf 72 720 Td (Annual report) Tj ET "
                "BT /F1 10 Tf 72 690 Td (The year was quiet and the harbour stayed open.) Tj ET "
                "BT /F1 10 Tf 72 678 Td (Repairs to the pier went on all summer.) Tj ET "
                "BT /F1 10 Tf 72 650 Td (1. New cranes arrived in May.) Tj ET");
  tavlo_test::LogCapture logs(morvel_shared::log::Level::Debug);
  const auto blocks = page_blocks(fake, 1);
  // The layout road reuses the spans the table road read: the page's content is read once.
  EXPECT_EQ(fake.calls["decode_page_content"], 1);
  EXPECT_EQ(fake.calls["decode_text"], 4);
  EXPECT_EQ(labels(blocks), (std::vector<std::string>{
                                "Annual report",
                                "The year was quiet and the harbour stayed open. Repairs to the "
                                "pier went on all summer.",
                                "1. New cranes arrived in May."}));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(std::get<Paragraph>(blocks[0].value).style.heading_level, 1);
  EXPECT_EQ(std::get<Paragraph>(blocks[2].value).style.list_info->item_number, 1u);
  EXPECT_TRUE(logged(logs, "Block type: Heading, heading_level: 1, text preview: Annual report"));
  EXPECT_TRUE(logged(logs,
                     "Block type: Paragraph, heading_level: 0, text preview: The year was quiet "
                     "and the harbour stayed open. Re"));
}

const std::string kAbove =
    "The teams went out on foot from the harbour and walked the shore in both directions until "
    "the tide turned.";
const std::string kBelow =
    "Each team kept its own notebook and the totals were added up at the end of the week by the "
    "whole group.";

TEST(ExtractPageWithTables, StreamTableBetweenParagraphs) {
  // tests/fixtures/page_blocks/make_page_blocks.py, aligned_table.pdf.
  tavlo_test::LogCapture logs(morvel_shared::log::Level::Debug);
  const auto blocks = fixture_page_blocks("page_blocks/aligned_table.pdf");
  EXPECT_EQ(labels(blocks), (std::vector<std::string>{kAbove, "T:Team", kBelow}));
  ASSERT_EQ(blocks.size(), 3u);
  const auto& table = std::get<Table>(blocks[1].value);
  ASSERT_EQ(table.rows.size(), 4u);
  std::vector<std::string> last_row;
  for (const auto& cell : table.rows[3].cells) last_row.push_back(cell.plain_text());
  EXPECT_EQ(last_row, (std::vector<std::string>{"East", "60", "12"}));
  EXPECT_TRUE(logged(logs, "Detected 0 lattice + 1 stream tables on page 1"));
}

TEST(ExtractPageWithTables, LowConfidenceTableBecomesRowParagraphs) {
  // tests/fixtures/page_blocks/make_page_blocks.py, wide_schedule.pdf: ten columns give a
  // confidence of 0.3.
  tavlo_test::LogCapture logs(morvel_shared::log::Level::Debug);
  const auto blocks = fixture_page_blocks("page_blocks/wide_schedule.pdf");
  EXPECT_EQ(labels(blocks),
            (std::vector<std::string>{kAbove, "Team  W1  W2  W3  W4  W5  W6  W7  W8  All",
                                      "North  3  1  4  2  5  2  3  1  21",
                                      "South  2  5  1  1  6  3  2  4  24", kBelow}));
  EXPECT_TRUE(logged(logs, "Table at y=643 has low confidence (0.30), converting to paragraphs"));
}

TEST(ExtractPageWithTables, WideTableOfLabelledFiguresStaysATable) {
  // Ten columns: a place and nine figures on each of eight rows, a dash where there is none.
  const std::vector<std::string> places = {"Andhra", "Assam",  "Bihar",  "Goa",
                                           "Kerala", "Punjab", "Sikkim", "Tripura"};
  const std::vector<std::string> figures = {"48.11", "40.45", "-",    "3.26", "4.4",
                                            "2.62",  "-",     "0.91", "-0.25"};
  std::string content;
  for (size_t r = 0; r < places.size(); ++r) {
    const int y = 700 - 14 * static_cast<int>(r);
    content += "BT /F1 9 Tf 72 " + std::to_string(y) + " Td (" + places[r] + ") Tj ET ";
    for (size_t c = 0; c < figures.size(); ++c) {
      content += "BT /F1 9 Tf " + std::to_string(150 + 45 * static_cast<int>(c)) + " " +
                 std::to_string(y) + " Td (" + figures[c] + ") Tj ET ";
    }
  }
  tavlo_test::FakeBackend fake;
  fake.add_page(1, content);
  tavlo_test::LogCapture logs(morvel_shared::log::Level::Debug);
  const auto blocks = page_blocks(fake, 1);
  ASSERT_EQ(labels(blocks), (std::vector<std::string>{"T:Andhra"}));
  const auto& table = std::get<Table>(blocks[0].value);
  ASSERT_EQ(table.rows.size(), places.size());
  std::vector<std::string> last_row;
  for (const auto& cell : table.rows.back().cells) last_row.push_back(cell.plain_text());
  std::vector<std::string> expected = {"Tripura"};
  expected.insert(expected.end(), figures.begin(), figures.end());
  EXPECT_EQ(last_row, expected);
}

TEST(ExtractPageWithTables, RuledTableInTheLeftColumn) {
  // tests/fixtures/page_blocks/make_page_blocks.py, ruled_table_columns.pdf.
  const auto blocks = fixture_page_blocks("page_blocks/ruled_table_columns.pdf");
  EXPECT_EQ(labels(blocks),
            (std::vector<std::string>{
                "The survey began in the north where the rivers are small and the villages lie "
                "far apart.",
                "T:Site", "Counts in the marsh were lower than in any year before.",
                "In the south the team worked along the coast road and crossed two bridges.",
                "The weather stayed dry for most of the second week."}));
}

TEST(ExtractPageWithTables, TableSetInUnderAShortHeading) {
  // tests/fixtures/page_blocks/make_page_blocks.py: heading_table.pdf (one column, a table
  // without rules) and heading_table_columns.pdf (two columns, a ruled table in the left one).
  EXPECT_EQ(labels(fixture_page_blocks("page_blocks/heading_table.pdf")),
            (std::vector<std::string>{kAbove, "Catch by boat", "T:Boat", "All in kg."}));
  EXPECT_EQ(labels(fixture_page_blocks("page_blocks/heading_table_columns.pdf")),
            (std::vector<std::string>{
                "The survey began in the north where the rivers are small and the villages lie "
                "far apart.",
                "Catches", "T:Boat",
                "In the south the team worked along the coast road and crossed two bridges.",
                "The catch was weighed on the quay and sold the same day."}));
}

// A table of small type under a title line of size 12, with `extra` lines of size 12 below it.
std::string small_table_page(int extra) {
  std::string content = "BT /F1 12 Tf 72 720 Td (Summary of the counts) Tj ET ";
  const char* rows[][3] = {{"Site", "Birds", "Nests"},
                           {"Pier", "1200", "310"},
                           {"Dunes", "7500", "3000"},
                           {"Marsh", "1800", "600"}};
  float y = 690;
  for (const auto& row : rows) {
    float x = 72;
    for (const char* cell : row) {
      content += "BT /F1 8 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + cell +
                 ") Tj ET ";
      x += 120;
    }
    y -= 14;
  }
  y -= 20;
  for (int k = 0; k < extra; ++k) {
    content += "BT /F1 12 Tf 72 " + std::to_string(y) + " Td (More words) Tj ET ";
    y -= 14;
  }
  return content;
}

TEST(ExtractPageWithTables, TextLeftBesideTablesDecidesTheBodySizeOnlyWithThreeLines) {
  struct Case {
    int extra_lines;
    float body_size;
    bool title_is_heading;
  };
  // With the title alone, or with one more line, the leftover text is too little, and the table's
  // small type counts: the title alone stands out as a heading (beside a line of its own size it
  // does not). With three leftover lines of size 12
  // they set the body size.
  for (const Case& c : {Case{0, 8.0f, true}, Case{1, 8.0f, false}, Case{2, 12.0f, false}}) {
    tavlo_test::FakeBackend fake;
    fake.add_page(1, small_table_page(c.extra_lines));
    LayoutAnalyzer analyzer(fake, false);
    const auto blocks = tavlo::parser::page_blocks::extract_page_with_tables_fn(analyzer, 1);
    ASSERT_TRUE(blocks);
    ASSERT_GE(blocks->size(), 2u) << c.extra_lines;
    EXPECT_EQ(label(blocks->at(1)), "T:Site") << c.extra_lines;
    EXPECT_EQ(analyzer.font_stats.body_size, c.body_size) << c.extra_lines;
    const auto& title = std::get<Paragraph>(blocks->at(0).value);
    EXPECT_EQ(title.style.heading_level.has_value(), c.title_is_heading) << c.extra_lines;
  }
}

// A one-page document of 612 x 792 with Helvetica as /F1, Helvetica-Bold as /F2, Times-Roman as
// /F3 and Times-Bold as /F4, all WinAnsi, showing the content.
std::vector<uint8_t> base14_page(const std::string& content) {
  tavlo_test::PdfBuilder pdf;
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  pdf.objects[3] =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font "
      "<< /F1 5 0 R /F2 6 0 R /F3 7 0 R /F4 8 0 R >> >> >>";
  pdf.objects[4] =
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  pdf.objects[5] =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  pdf.objects[6] =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>";
  pdf.objects[7] =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>";
  pdf.objects[8] =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /Encoding /WinAnsiEncoding >>";
  const std::string bytes = pdf.classic();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The Markdown of the page's blocks, as the document writer gives it.
std::string page_markdown(const std::string& content) {
  const auto bytes = base14_page(content);
  auto backend = tavlo::parser::backend::RawBackend::load_bytes_with_password(bytes, std::nullopt);
  if (!backend) {
    ADD_FAILURE() << "cannot load the page";
    return {};
  }
  LayoutAnalyzer analyzer(**backend, false);
  auto blocks = tavlo::parser::page_blocks::extract_page_with_tables_fn(analyzer, 1);
  if (!blocks) {
    ADD_FAILURE() << blocks.error().message();
    return {};
  }
  tavlo::model::Document document;
  tavlo::model::Page page;
  page.number = 1;
  page.elements = std::move(*blocks);
  document.pages.push_back(std::move(page));
  tavlo::render::markdown::MarkdownRenderer renderer{tavlo::render::options::RenderOptions{}};
  auto markdown = renderer.render_internal(document);
  if (!markdown.ok()) {
    ADD_FAILURE() << "cannot write the Markdown";
    return {};
  }
  return *markdown;
}

// Markdown text with each paragraph break read as a blank, trimmed: which lines on one side of a
// table make one paragraph is the block grouping's business.
std::string as_text(std::string text) {
  for (size_t k = text.find("\n\n"); k != std::string::npos; k = text.find("\n\n", k)) {
    text.replace(k, 2, " ");
  }
  return std::string(morvel_shared::utf8::trim(text));
}

// One line shown from x: its pieces follow one another, each in its font and size; a piece
// may be raised above the baseline.
struct Piece {
  const char* font;
  float size;
  std::string text;
  float rise = 0;
};

struct ShownLine {
  float y;
  std::vector<Piece> pieces;
  float x = 72;
};

std::string shown(const ShownLine& line) {
  std::string out = "BT " + std::to_string(line.x) + " " + std::to_string(line.y) + " Td ";
  for (const Piece& piece : line.pieces) {
    out += std::string("/") + piece.font + " " + std::to_string(piece.size) + " Tf " +
           std::to_string(piece.rise) + " Ts (" + piece.text + ") Tj ";
  }
  return out + "ET\n";
}

// Lines next to an unruled table of four rows 14 points apart in Helvetica 10, at x 72, 192 and
// 312 from the baseline 700 down: a caption above it or a note or paragraph below it that does
// not break into the table's columns is text, not a row, and it keeps its place in the reading:
// before the table when it stands above it, after it when below, never joined to a line on the
// table's other side. A header whose cells start on the columns stays the table's header, and a
// heading over two of its columns stays a row. Which lines on one side make one paragraph is the
// block grouping's business: a paragraph break reads here as a blank.
TEST(ExtractPageWithTables, LinesAtATablesEdgesKeepTheirSideOfIt) {
  const std::vector<std::vector<std::string>> catch_rows = {{"Pier", "Boats", "Catch \\(kg\\)"},
                                                            {"North", "12", "1,250"},
                                                            {"South", "9", "980"},
                                                            {"East", "4", "315"}};
  const std::string rows_markdown =
      "| Pier | Boats | Catch (kg) |\n| --- | --- | --- |\n| North | 12 | 1,250 |\n"
      "| South | 9 | 980 |\n| East | 4 | 315 |";
  const std::string intro = "The landings of the month are summed up below.";
  const std::string caption = "Table 3: Catch landed at the piers in May";
  struct Case {
    const char* name;
    std::vector<ShownLine> lines;
    float header_y;  // the rows below it stand at 686, 672 and 658
    bool bold_header;
    std::string before;  // the text before the table
    std::string table;
    std::string after;  // the text after it
  };
  const Case cases[] = {
      {"a caption with a bold label above, a note led by a small marker below",
       {{724, {{"F2", 10, "Table 3"}, {"F1", 10, " \\226 Catch landed at the piers"}}},
        {634, {{"F1", 6, "a", 3}, {"F1", 9, " Weighed at the quay on landing."}}}},
       700,
       false,
       "**Table 3** \xE2\x80\x93 Catch landed at the piers",
       rows_markdown,
       "a Weighed at the quay on landing."},
      {"an intro, a caption, a bold header, a source line and a paragraph",
       {{760, {{"F1", 10, intro}}},
        {724, {{"F2", 10, "Table 3:"}, {"F1", 10, caption.substr(8)}}},
        {634, {{"F2", 10, "Source:"}, {"F1", 10, " the harbour master's log"}}},
        {604, {{"F1", 10, "The piers reported every day of the month."}}}},
       700,
       true,
       intro + " **Table 3:**" + caption.substr(8),
       rows_markdown,
       "**Source:** the harbour master's log The piers reported every day of the month."},
      {"an intro far over the caption, a short paragraph below",
       {{760, {{"F1", 10, intro}}},
        {724, {{"F2", 10, "Table 3:"}, {"F1", 10, caption.substr(8)}}},
        {628, {{"F1", 10, "More text follows."}}}},
       700,
       false,
       intro + " **Table 3:**" + caption.substr(8),
       rows_markdown,
       "More text follows."},
      {"a header 24 points over the rows, under a caption, a short paragraph below",
       {{734, {{"F1", 10, caption}}}, {628, {{"F1", 10, "More text follows."}}}},
       710,
       false,
       caption,
       rows_markdown,
       "More text follows."},
      {"a heading over the second and third columns, as close as the rows",
       {{714, {{"F1", 10, "Landed at the piers in May"}}, 192}},
       700,
       false,
       "",
       "|  | Landed at the piers in May |  |\n| --- | --- | --- |\n| Pier | Boats | Catch (kg) |\n"
       "| North | 12 | 1,250 |\n| South | 9 | 980 |\n| East | 4 | 315 |",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content;
    for (const ShownLine& line : c.lines) content += shown(line);
    for (size_t r = 0; r < catch_rows.size(); ++r) {
      const float y = r == 0 ? c.header_y : 700.0f - 14.0f * static_cast<float>(r);
      for (size_t k = 0; k < 3; ++k) {
        content += "BT /" + std::string(r == 0 && c.bold_header ? "F2" : "F1") + " 10 Tf " +
                   std::to_string(72 + 120 * k) + " " + std::to_string(y) + " Td (" +
                   catch_rows[r][k] + ") Tj ET\n";
      }
    }
    const std::string markdown = page_markdown(content);
    const size_t at = markdown.find(c.table);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no such table in\n" << markdown;
      continue;
    }
    EXPECT_EQ(as_text(markdown.substr(0, at)), c.before) << markdown;
    EXPECT_EQ(as_text(markdown.substr(at + c.table.size())), c.after) << markdown;
  }
}

// The lines at a table's top or bottom edge that do not break into its columns stay text however
// many they are and however close they stand to one another, as long as the run stands off the
// table further than its rows stand from each other; each keeps its side of the table in the
// reading. A raised marker leading a line stands with that line, even when its raise brings it
// within the rows' reach. A header whose cells start on the columns, standing off, and a group
// header over two columns, as close as the rows, stay rows. The unruled tables have three
// columns, their header at 700 and their other rows 14 points apart below it.
TEST(ExtractPageWithTables, RunsOfLinesAtATablesEdgesStayText) {
  const std::vector<std::vector<std::string>> landings = {{"Pier", "Boats", "Catch \\(kg\\)"},
                                                          {"North", "12", "1,250"},
                                                          {"South", "9", "980"},
                                                          {"East", "4", "315"}};
  const std::string landings_markdown =
      "| Pier | Boats | Catch (kg) |\n| --- | --- | --- |\n| North | 12 | 1,250 |\n"
      "| South | 9 | 980 |\n| East | 4 | 315 |";
  const std::string paragraph =
      "The piers reported every day of the month and the harbour master kept the log.";
  const float columns[] = {72, 200, 330};
  struct Case {
    const char* name;
    std::vector<ShownLine> lines;
    std::string before;       // the text before the table
    std::string after;        // the text after it
    const char* font = "F1";  // of the rows: Helvetica 10 or Times 11 ("F3")
    float header_y = 700;
    const char* header_font = nullptr;  // the rows' own when null
    std::string table = "";             // the landings when empty
  };
  const std::vector<Case> cases = {
      {"a caption 18 points under the rows and a source line 12 under it",
       {{640, {{"F2", 9, "Table 8."}, {"F1", 9, " Landings at the piers"}}},
        {628, {{"F1", 8, "Source: harbour log"}}}},
       "",
       "**Table 8.** Landings at the piers Source: harbour log"},
      {"the caption and source line, and a paragraph 16 points further down",
       {{640, {{"F2", 9, "Table 8."}, {"F1", 9, " Landings at the piers"}}},
        {628, {{"F1", 8, "Source: harbour log"}}},
        {612, {{"F1", 10, paragraph}}}},
       "",
       "**Table 8.** Landings at the piers Source: harbour log " + paragraph},
      {"a source line 24 points under a Times table, led by a marker raised 4 points",
       {{634, {{"F3", 6, "1", 4}, {"F3", 9, "Source: harbour log"}}}},
       "",
       "1Source: harbour log",
       "F3"},
      {"a source line 24 points under a Times table, led by a marker raised 3 points",
       {{634, {{"F3", 6, "1", 3}, {"F3", 9, "Source: harbour log"}}}},
       "",
       "1Source: harbour log",
       "F3"},
      {"a source line 20 points under the rows, led by a marker raised to 16 points under them",
       {{638, {{"F1", 6, "1", 4}, {"F1", 9, "Source: harbour log"}}}},
       "",
       "1Source: harbour log"},
      {"two lines of an intro 12 points apart, a caption 12 under them, 18 over the header",
       {{742, {{"F1", 10, "The landings of the month at the three piers of the harbour"}}},
        {730, {{"F1", 10, "are summed up in the table below."}}},
        {718, {{"F2", 10, "Table 8."}, {"F1", 10, " Landings at the piers"}}}},
       "The landings of the month at the three piers of the harbour are summed up in the table "
       "below. **Table 8.** Landings at the piers",
       ""},
      {"a bold header standing off, with its cells on the columns, between a caption and a "
       "source line",
       {{734, {{"F2", 9, "Table 8."}, {"F1", 9, " Landings at the piers"}}},
        {640, {{"F1", 8, "Source: harbour log"}}}},
       "**Table 8.** Landings at the piers",
       "Source: harbour log",
       "F1",
       710,
       "F2"},
      {"a group header over the second and third columns, as close as the rows, with a caption "
       "and a source line under the rows",
       {{714, {{"F1", 10, "Landed at the piers in May"}}, 200},
        {640, {{"F2", 9, "Table 8."}, {"F1", 9, " Landings at the piers"}}},
        {628, {{"F1", 8, "Source: harbour log"}}}},
       "",
       "**Table 8.** Landings at the piers Source: harbour log",
       "F1",
       700,
       nullptr,
       "|  | Landed at the piers in May |  |\n| --- | --- | --- |\n| Pier | Boats | Catch (kg) "
       "|\n| North | 12 | 1,250 |\n| South | 9 | 980 |\n| East | 4 | 315 |"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content;
    for (const ShownLine& line : c.lines) content += shown(line);
    const float size = std::string(c.font) == "F3" ? 11.0f : 10.0f;
    for (size_t r = 0; r < landings.size(); ++r) {
      const float y = r == 0 ? c.header_y : 700.0f - 14.0f * static_cast<float>(r);
      const char* font = r == 0 && c.header_font != nullptr ? c.header_font : c.font;
      for (size_t k = 0; k < 3; ++k) {
        content += "BT /" + std::string(font) + " " + std::to_string(size) + " Tf " +
                   std::to_string(columns[k]) + " " + std::to_string(y) + " Td (" + landings[r][k] +
                   ") Tj ET\n";
      }
    }
    const std::string markdown = page_markdown(content);
    const std::string& table = c.table.empty() ? landings_markdown : c.table;
    const size_t at = markdown.find(table);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no such table in\n" << markdown;
      continue;
    }
    EXPECT_EQ(as_text(markdown.substr(0, at)), c.before) << markdown;
    EXPECT_EQ(as_text(markdown.substr(at + table.size())), c.after) << markdown;
  }
}

// A paragraph under the unruled landings table (header at 700, rows 14 points apart below it,
// columns at 72, 200 and 330, Helvetica 10) whose first line runs across every gap between the
// table's columns and whose last line ends in the second column: a line running across every
// column, which would hide the gap between two of the table's columns from the detection, is no
// row however close it stands, and neither is any line beyond it; the table keeps its three
// columns. Two such lines hide the gaps from the whole page, and no row of the table is taken for
// more than it is. Lines that break into the columns stay rows: a bold total with its figures on
// the columns, a header whose touching cells start on the columns, a group header over the last
// two columns that runs across the last gap (with a caption and a source line under the rows: a
// paragraph would hide its column from the page).
TEST(ExtractPageWithTables, LinesRunningAcrossEveryColumnGapAreNotRows) {
  const std::vector<std::vector<std::string>> landings = {{"Pier", "Boats", "Catch \\(kg\\)"},
                                                          {"North", "12", "1,250"},
                                                          {"South", "9", "980"},
                                                          {"East", "4", "315"}};
  const std::string body = "| North | 12 | 1,250 |\n| South | 9 | 980 |\n| East | 4 | 315 |";
  const std::string landings_markdown =
      "| Pier | Boats | Catch (kg) |\n| --- | --- | --- |\n" + body;
  // 72 to 401 and 72 to 255.
  const std::string first =
      "This paragraph follows the table and runs along the whole width of the text";
  const std::string last = "column of the page, as running text does.";
  const std::string paragraph = first + " " + last;
  // Both 72 to beyond 500.
  const std::string wide_first =
      "This paragraph follows the table and runs along the whole width of the text column, from "
      "its "
      "left margin";
  const std::string wide_last =
      "to its right margin, as running text does on every page of the report that the harbour "
      "master wrote.";
  const auto lines_from = [&](float y, bool wide = false) {
    return std::vector<ShownLine>{{y, {{"F1", 10, wide ? wide_first : first}}},
                                  {y - 12, {{"F1", 10, wide ? wide_last : last}}}};
  };
  const auto with = [](std::vector<ShownLine> lines, const std::vector<ShownLine>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  const float columns[] = {72, 200, 330};
  struct Case {
    const char* name;
    std::vector<ShownLine> lines;
    std::string before;                    // the text before the table
    std::string after;                     // the text after it
    std::string table = "";                // the landings when empty
    std::vector<std::string> header = {};  // the landings' when empty, shown at the columns
    const char* header_font = "F1";
  };
  const std::vector<Case> cases = {
      {"the paragraph 10 points under the rows", lines_from(648), "", paragraph},
      {"the paragraph 14 points under the rows", lines_from(644), "", paragraph},
      {"the paragraph 24 points under the rows", lines_from(634), "", paragraph},
      {"two lines across the whole text column 10 points under the rows", lines_from(648, true), "",
       wide_first + " " + wide_last},
      {"a bold total 14 points under the rows, its figures on the columns, and the paragraph "
       "10 points under it",
       with({{644, {{"F2", 10, "Total"}}, 72},
             {644, {{"F2", 10, "25"}}, 200},
             {644, {{"F2", 10, "2,545"}}, 330}},
            lines_from(634)),
       "", paragraph, landings_markdown + "\n| Total | 25 | 2,545 |"},
      {"a bold header whose touching cells start on the columns, and the paragraph 10 points "
       "under the rows",
       lines_from(648),
       "",
       paragraph,
       "| Pier where the boats land | Boats landed there in May | Catch landed in kg |\n| --- | "
       "--- | --- |\n" +
           body,
       {"Pier where the boats land ", "Boats landed there in May ", "Catch landed in kg"},
       "F2"},
      {"a bold header of two touching cells, the second running across the last gap, and the "
       "paragraph 10 points under the rows",
       lines_from(648),
       "",
       paragraph,
       "| Pier where the boats land | Boats and their catch landed in May |  |\n| --- | --- | --- "
       "|\n" +
           body,
       {"Pier where the boats land ", "Boats and their catch landed in May", ""},
       "F2"},
      {"a group header over the last two columns, as close as the rows and running across the "
       "last gap, a caption 18 points under the rows and a source line 12 under it",
       {{714, {{"F1", 10, "Landed at the three piers in May 2023"}}, 200},
        {640, {{"F2", 9, "Table 8."}, {"F1", 9, " Landings at the piers"}}},
        {628, {{"F1", 8, "Source: harbour log"}}}},
       "",
       "**Table 8.** Landings at the piers Source: harbour log",
       "|  | Landed at the three piers in May 2023 |  |\n| --- | --- | --- |\n| Pier | Boats | "
       "Catch (kg) |\n" +
           body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content;
    for (const ShownLine& line : c.lines) content += shown(line);
    for (size_t r = 0; r < landings.size(); ++r) {
      const float y = 700.0f - 14.0f * static_cast<float>(r);
      for (size_t k = 0; k < 3; ++k) {
        const std::string text = r == 0 && !c.header.empty() ? c.header[k] : landings[r][k];
        if (text.empty()) continue;
        content += shown({y, {{r == 0 ? c.header_font : "F1", 10, text}}, columns[k]});
      }
    }
    const std::string markdown = page_markdown(content);
    const std::string& table = c.table.empty() ? landings_markdown : c.table;
    const size_t at = markdown.find(table);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no such table in\n" << markdown;
      continue;
    }
    EXPECT_EQ(as_text(markdown.substr(0, at)), c.before) << markdown;
    EXPECT_EQ(as_text(markdown.substr(at + table.size())), c.after) << markdown;
  }
}

// A paragraph on either side of a table of three columns and four rows, 18 points apart from the
// top 600 down to 528, in Helvetica 10: whatever the layout makes of the lines on each side,
// the text above the table is read before it and the text below after it, each in paragraphs of
// its own; no paragraph joins lines across the table, however far apart they stand, drawn rules
// or not.
TEST(ExtractPageWithTables, NoParagraphJoinsLinesAcrossATable) {
  const std::vector<std::vector<std::string>> catches = {{"Pier", "Boats", "Catch"},
                                                         {"North", "12", "1,250"},
                                                         {"South", "9", "980"},
                                                         {"East", "4", "315"}};
  const std::string table_markdown =
      "| Pier | Boats | Catch |\n| --- | --- | --- |\n| North | 12 | 1,250 |\n| South | 9 | 980 "
      "|\n| East | 4 | 315 |";
  const std::string intro = "Intro paragraph above the table.";
  const std::string closing = "Closing paragraph below the table.";
  const std::string more_above = "The landings of the month at the three piers";
  const std::string more_below = "The harbour master kept the log for the month";
  struct Case {
    const char* name;
    bool ruled;
    std::vector<std::pair<float, std::string>> lines;
    std::string before;  // the Markdown before the table, trimmed
    std::string after;   // and after it
  };
  const Case cases[] = {
      {"one line 100 points above a ruled table, one 128 points below",
       true,
       {{700, intro}, {400, closing}},
       intro,
       closing},
      {"the same without rules", false, {{700, intro}, {400, closing}}, intro, closing},
      {"three lines above a ruled table and three below",
       true,
       {{724, more_above},
        {712, more_above},
        {700, intro},
        {400, closing},
        {388, more_below},
        {376, more_below}},
       more_above + " " + more_above + " " + intro,
       closing + " " + more_below + " " + more_below},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content;
    for (const auto& [y, text] : c.lines) {
      content += "BT /F1 10 Tf 72 " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
    }
    if (c.ruled) {
      content += "0.5 w\n";
      for (int r = 0; r <= 4; ++r) {
        content += "72 " + std::to_string(600 - 18 * r) + " m 432 " + std::to_string(600 - 18 * r) +
                   " l S\n";
      }
      for (int k = 0; k <= 3; ++k) {
        content +=
            std::to_string(72 + 120 * k) + " 600 m " + std::to_string(72 + 120 * k) + " 528 l S\n";
      }
    }
    for (size_t r = 0; r < catches.size(); ++r) {
      for (size_t k = 0; k < 3; ++k) {
        content += "BT /F1 10 Tf " + std::to_string(76 + 120 * k) + " " +
                   std::to_string(587 - 18 * static_cast<int>(r)) + " Td (" + catches[r][k] +
                   ") Tj ET\n";
      }
    }
    const std::string markdown = page_markdown(content);
    const size_t at = markdown.find(table_markdown);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no such table in\n" << markdown;
      continue;
    }
    EXPECT_EQ(morvel_shared::utf8::trim(markdown.substr(0, at)), c.before) << markdown;
    EXPECT_EQ(morvel_shared::utf8::trim(markdown.substr(at + table_markdown.size())), c.after)
        << markdown;
  }
}
}  // namespace
