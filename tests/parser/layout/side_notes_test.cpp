#include "tavlo/parser/layout/side_notes.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/pdf_builder.h"
#include "support/returned_text.h"
#include "tavlo.h"

namespace {

// One page with /F1 Helvetica, /F2 Helvetica-Oblique (the notes) and the given box and content.
std::string page_pdf(const std::string& box, const std::string& content) {
  return tavlo_test::one_page_two_fonts(box, "Helvetica-Oblique", content);
}

std::string text_at(const char* font, int size, float x, float y, const std::string& text) {
  char origin[64];
  std::snprintf(origin, sizeof origin, " %.2f %.2f Td (", x, y);
  return "BT /" + std::string(font) + " " + std::to_string(size) + " Tf" + origin + text +
         ") Tj ET\n";
}

using tavlo_test::FreeDocument;
using tavlo_test::take;

struct Outputs {
  std::string markdown;
  std::string cleaned;  // Markdown with the clean-up pass (flag 0x10)
  std::string text;
  std::string tables;
  nlohmann::json elements;  // the page's elements in the JSON model
  // The whole JSON model less what a turn of the page changes: its size, its rotation and the
  // count of runs set turned on it.
  std::string model;
};

Outputs outputs_of(const std::string& pdf) {
  std::unique_ptr<TavloDocument, FreeDocument> doc(
      tavlo_parse_bytes(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()));
  if (!doc) return Outputs{"<parse failed>", "", "", "", {}, ""};
  Outputs out{take(tavlo_to_markdown(doc.get(), 0)),
              take(tavlo_to_markdown(doc.get(), 0x10)),
              take(tavlo_to_text(doc.get())),
              take(tavlo_tables(doc.get(), 0)),
              {},
              ""};
  nlohmann::json model = nlohmann::json::parse(take(tavlo_to_json(doc.get(), 0)));
  nlohmann::json& page = model.at("pages").at(0);
  out.elements = page.at("elements");
  for (const char* turned : {"width", "height", "rotation", "rotated_text_runs"}) {
    page.erase(turned);
  }
  out.model = model.dump();
  return out;
}

// A portrait page as read, and the same page set on a landscape box shown turned by /Rotate 90 or
// /Rotate 270: all read the same, byte for byte, the JSON model too but for the page's size and
// turn.
Outputs read_alike(const std::string& content) {
  const Outputs read = outputs_of(page_pdf("/MediaBox [0 0 612 792]", content));
  const char* const turns[][2] = {{"/Rotate 90", "0 1 -1 0 792 0"},
                                  {"/Rotate 270", "0 -1 1 0 0 612"}};
  for (const auto& turn : turns) {
    SCOPED_TRACE(turn[0]);
    const Outputs turned =
        outputs_of(page_pdf(std::string("/MediaBox [0 0 792 612] ") + turn[0],
                            "q " + std::string(turn[1]) + " cm\n" + content + "Q"));
    EXPECT_EQ(turned.markdown, read.markdown);
    EXPECT_EQ(turned.cleaned, read.cleaned);
    EXPECT_EQ(turned.text, read.text);
    EXPECT_EQ(turned.tables, read.tables);
    EXPECT_EQ(turned.model, read.model);
  }
  return read;
}

// The output without the Markdown marks of emphasis.
std::string plain(std::string out) {
  std::erase(out, '*');
  return out;
}

bool has_line(const std::string& out, const std::string& line) {
  const std::string text = "\n" + plain(out) + "\n";
  return text.find("\n" + line + "\n") != std::string::npos;
}

bool before(const std::string& out, const std::string& first, const std::string& then) {
  const std::string text = plain(out);
  const size_t a = text.find(first);
  const size_t b = text.find(then);
  return a != std::string::npos && b != std::string::npos && a < b;
}

// The texts of the page's paragraphs in the JSON model, in order.
std::vector<std::string> json_paragraphs(const nlohmann::json& elements) {
  std::vector<std::string> out;
  for (const auto& element : elements) {
    if (element.at("type") != "paragraph") continue;
    std::string text;
    for (const auto& item : element.at("content")) {
      if (item.contains("text")) text += item.at("text").get<std::string>();
    }
    out.push_back(text);
  }
  return out;
}

// A numbered paragraph: its lines, and the notes level with some of them (the line's index and the
// note's lines).
struct Note {
  size_t line;
  std::vector<std::string> lines;
};
struct Paragraph {
  std::vector<std::string> lines;
  std::vector<Note> notes;
};

std::string whole(const Paragraph& p) {
  std::string text;
  for (const std::string& line : p.lines) text += (text.empty() ? "" : " ") + line;
  return text;
}

std::string note_text(const Note& note) {
  std::string text;
  for (const std::string& line : note.lines) text += (text.empty() ? "" : " ") + line;
  return text;
}

const Paragraph kRepair{{"1. The tenant shall keep the inside of the premises in good and",
                         "clean repair and shall make good any damage caused by the",
                         "tenant or by any person living with the tenant, fair wear and",
                         "tear excepted, and shall hand the premises back at the end of the",
                         "term in the state in which they were taken at its start."},
                        {{0, {"Repair"}}}};
const Paragraph kRent{{"2. The rent is payable monthly in advance on the first day of",
                       "each month by standing order to the account named by the landlord.",
                       "Rent that is more than fourteen days late bears interest at the",
                       "rate of four per cent above the base rate of the bank until paid."},
                      {{0, {"Payment of rent"}}}};
const Paragraph kNotice{{"3. Either party may end this agreement by giving the other not",
                         "less than two months of notice in writing, expiring at the end of",
                         "a period of the tenancy. Notice given by the landlord shall state",
                         "the grounds on which it is given and where it is to be served."},
                        {{0, {"Notice to end"}}}};

// The paragraphs at `body_x`, 13 points apart and `space` more between paragraphs, under a title,
// their notes in 9-point oblique at `note_x`, 11 points apart. With a `hang` each paragraph's
// number stands that far left of `body_x`, its words at it.
std::string contract(const std::vector<Paragraph>& paragraphs, float body_x, float note_x,
                     float hang = 0, float space = 8) {
  std::string c = text_at("F1", 16, body_x, 740, "Tenancy agreement");
  float y = 706;
  for (const Paragraph& p : paragraphs) {
    for (const Note& note : p.notes) {
      for (size_t k = 0; k < note.lines.size(); ++k) {
        c += text_at("F2", 9, note_x, y - 13.0f * static_cast<float>(note.line) - 11.0f * k,
                     note.lines[k]);
      }
    }
    for (size_t k = 0; k < p.lines.size(); ++k) {
      std::string line = p.lines[k];
      if (k == 0 && hang > 0) {
        const size_t space = line.find(' ');
        c += text_at("F1", 10, body_x - hang, y, line.substr(0, space));
        line.erase(0, space + 1);
      }
      c += text_at("F1", 10, body_x, y, line);
      y -= 13;
    }
    y -= space;
  }
  return c + text_at("F1", 10, 300, 40, "7");
}

// Notes set in a column beside the body, each level with a line of its paragraph, in one line or
// two, one or two to a paragraph, left of the body or right of it, with the paragraphs' numbers
// at the body's edge or hung between the notes and the body: each note reads as a line of its own
// before its paragraph, the paragraph whole, and nothing makes a table, not even of notes on
// lines that follow each other (one beside a paragraph's last line, the next of two lines beside
// the next paragraph's first two).
TEST(SideNotes, ANoteReadsBeforeItsWholeParagraph) {
  Paragraph two_notes = kRent;
  two_notes.notes.push_back({2, {"Late payment"}});
  Paragraph two_lines = kNotice;
  two_lines.notes = {{0, {"Notice to end", "the agreement"}}};
  Paragraph last_line = kRent;
  last_line.notes.push_back({3, {"Late payment"}});
  Paragraph three_words = kNotice;
  three_words.notes = {{0, {"Notice to end the", "agreement"}}};
  Paragraph short_end = last_line;
  short_end.lines.back() = "rate of four per cent a year.";
  struct Case {
    const char* what;
    std::vector<Paragraph> paragraphs;
    float body_x;
    float note_x;
    float hang = 0;
    float space = 8;
  };
  const Case cases[] = {
      {"notes left", {kRepair, kRent, kNotice}, 170, 72},
      {"notes right", {kRepair, kRent, kNotice}, 72, 460},
      {"a paragraph with two notes", {kRepair, two_notes, kNotice}, 170, 72},
      {"a note of two lines", {kRepair, kRent, two_lines}, 170, 72},
      {"two notes and a note of two lines, right", {kRepair, two_notes, two_lines}, 72, 460},
      {"notes on lines that follow each other, numbers hung",
       {kRepair, last_line, three_words},
       170,
       72,
       14},
      {"a note beside a paragraph's last line ending short",
       {kRepair, short_end, three_words},
       170,
       72,
       14},
      {"notes on lines that follow each other, paragraphs set without space",
       {kRepair, last_line, three_words},
       170,
       72,
       14,
       0},
      {"a note beside a last line ending short, paragraphs set without space",
       {kRepair, short_end, three_words},
       170,
       72,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outputs read = read_alike(contract(c.paragraphs, c.body_x, c.note_x, c.hang, c.space));
    EXPECT_EQ(read.tables, "[]") << read.tables;
    const std::vector<std::string> json = json_paragraphs(read.elements);
    for (const Paragraph& p : c.paragraphs) {
      const std::string paragraph = whole(p);
      for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
        EXPECT_TRUE(has_line(*out, paragraph)) << *out;
        for (const Note& note : p.notes) {
          EXPECT_TRUE(has_line(*out, note_text(note))) << *out;
          EXPECT_TRUE(before(*out, note_text(note), paragraph)) << *out;
        }
      }
      // In the model: each note a paragraph of its own, right before its paragraph (after the
      // paragraph's other notes).
      // The model's list item holds its text after the number.
      const auto at = std::find(json.begin(), json.end(), paragraph.substr(3));
      ASSERT_NE(at, json.end()) << read.elements.dump(1);
      ASSERT_GE(at - json.begin(), static_cast<std::ptrdiff_t>(p.notes.size()));
      for (size_t k = 0; k < p.notes.size(); ++k) {
        EXPECT_EQ(*(at - static_cast<std::ptrdiff_t>(p.notes.size() - k)), note_text(p.notes[k]));
      }
    }
  }
}

// A line of a clause of the body, told apart by the clause's and the line's numbers, about 280
// points wide in 10-point Helvetica.
std::string clause_line(int clause, int line) {
  char text[96];
  std::snprintf(text, sizeof text,
                "Clause %02d line %d: the parties agree to the terms set out here", clause, line);
  return text;
}

Paragraph clause(int number, int lines, std::vector<Note> notes = {}) {
  Paragraph p;
  for (int l = 0; l < lines; ++l) p.lines.push_back(clause_line(number, l));
  p.notes = std::move(notes);
  return p;
}

// The clause with its number before its first line's words, as `sheet` hangs it with a `hang`.
Paragraph numbered_clause(int number, int lines, std::vector<Note> notes = {}) {
  Paragraph p = clause(number, lines, std::move(notes));
  p.lines[0] = std::to_string(number) + " " + p.lines[0];
  return p;
}

// A page of paragraphs at `body_x` on a `lead` of 12.5 points, `space` more between paragraphs,
// under a 14-point title at `title_x`, their notes in 8-point oblique lines 9.5 points apart, at
// `note_x` or at the x a note gives as its first line's text "@x" (notes on both sides).
struct Sheet {
  std::vector<Paragraph> paragraphs;
  float body_x = 170;
  float note_x = 72;
  float title_x = 170;
  float space = 8;
  float hang = 0;  // numbers hung this far left of the body
  float lift = 0;  // notes set this far above the line they stand beside
};

std::string sheet(const Sheet& s) {
  std::string c = text_at("F1", 14, s.title_x, 740, "Tenancy agreement");
  float y = 706;
  for (const Paragraph& p : s.paragraphs) {
    for (const Note& note : p.notes) {
      float x = s.note_x;
      size_t first = 0;
      if (!note.lines.empty() && note.lines[0][0] == '@') {
        x = std::stof(note.lines[0].substr(1));
        first = 1;
      }
      for (size_t k = first; k < note.lines.size(); ++k) {
        c += text_at("F2", 8, x,
                     y + s.lift - 12.5f * static_cast<float>(note.line) - 9.5f * (k - first),
                     note.lines[k]);
      }
    }
    for (size_t k = 0; k < p.lines.size(); ++k) {
      std::string line = p.lines[k];
      if (k == 0 && s.hang > 0) {
        const size_t space = line.find(' ');
        c += text_at("F1", 10, s.body_x - s.hang, y, line.substr(0, space));
        line.erase(0, space + 1);
      }
      c += text_at("F1", 10, s.body_x, y, line);
      y -= 12.5f;
    }
    y -= s.space;
  }
  return c + text_at("F1", 10, 300, 40, "7");
}

// The words of a note as read: without the "@x" that places it.
Note as_read(Note note) {
  if (!note.lines.empty() && note.lines[0][0] == '@') note.lines.erase(note.lines.begin());
  return note;
}

// Notes in the shapes real pages set them, each read as a line of its own before its paragraph,
// the paragraph whole, with no table, in Markdown, text and the JSON model alike, at every turn of
// the page: a page's title hung left of the body where the paragraphs' numbers hang; margin entries
// naming an option level with a line inside their paragraph, as package manuals set them, one of
// four lines, or half-way between two of its lines; notes level with a paragraph's second or last
// line only; notes of two lines beside paragraphs of three; a note of five lines beside a paragraph
// of two; notes on both sides of the body; notes holding a formula or a number with a sign among
// notes of words.
TEST(SideNotes, NotesOfEveryShapeReadBeforeTheirWholeParagraphs) {
  Paragraph late = kRent;
  late.notes.push_back({3, {"Late payment"}});
  Paragraph notice = kNotice;
  notice.notes = {{0, {"Notice to end the", "agreement"}}};
  Paragraph short_repair = kRepair;
  short_repair.lines.resize(4);
  const Sheet cases[] = {
      // The title 16 points left of the body, where the numbers hang.
      {{short_repair, late, notice}, 180, 72, 164, 8, 16},
      // The same page with its notes right of the body, the numbers hung or at the body's edge.
      {{short_repair, late, notice}, 88, 452, 72, 8, 16},
      {{short_repair, late, notice}, 72, 452, 72},
      // Margin entries level with a line inside a paragraph whose own start holds no note.
      {{clause(1, 4, {{2, {"translt"}}}), clause(2, 3),
        clause(3, 4, {{2, {"transde", "transen", "transfr", "transfa"}}}),
        clause(4, 4, {{1, {"nonumber"}}})},
       170,
       72,
       170},
      // The same entries set half-way between two lines of their paragraphs.
      {{clause(1, 4, {{2, {"translt"}}}), clause(2, 3),
        clause(3, 4, {{2, {"transde", "transen", "transfr", "transfa"}}}),
        clause(4, 4, {{1, {"nonumber"}}})},
       170,
       72,
       170,
       8,
       0,
       6.25f},
      // Notes only beside paragraphs' second or last lines.
      {{clause(1, 4, {{1, {"Repair"}}}), clause(2, 4, {{3, {"Rent"}}}),
        clause(3, 4, {{1, {"Notice to end"}}}), clause(4, 4, {{2, {"Late payment"}}})},
       170,
       72,
       170},
      // Notes of two lines beside paragraphs of three, left and right.
      {{clause(1, 3, {{0, {"Permit to be", "carried"}}}),
        clause(2, 3, {{0, {"Repair of", "the premises"}}}), clause(3, 3, {{0, {"Notice"}}}),
        clause(4, 3, {{0, {"Late", "payment"}}})},
       170,
       72,
       170},
      {{clause(1, 3, {{0, {"Permit to be", "carried"}}}),
        clause(2, 3, {{0, {"Repair of", "the premises"}}}), clause(3, 3, {{0, {"Notice"}}}),
        clause(4, 3, {{0, {"Late", "payment"}}})},
       72,
       380,
       72},
      // A note of five lines beside a paragraph of two, left and right.
      {{clause(1, 2, {{0, {"This note", "runs over", "five short", "lines of", "its own"}}}),
        clause(2, 4), clause(3, 4, {{0, {"Notice"}}}), clause(4, 4, {{0, {"Deposit"}}})},
       170,
       72,
       170},
      {{clause(1, 2, {{0, {"This note", "runs over", "five short", "lines of", "its own"}}}),
        clause(2, 4), clause(3, 4, {{0, {"Notice"}}}), clause(4, 4, {{0, {"Deposit"}}})},
       72,
       380,
       72},
      // Paragraphs a little less than one and a half lines apart, a note beside each one's first
      // line: the space opens each paragraph at its note.
      {{clause(1, 4, {{0, {"Repair"}}}), clause(2, 4, {{0, {"Rent"}}}),
        clause(3, 4, {{0, {"Notice"}}}), clause(4, 4, {{0, {"Keys"}}})},
       170,
       72,
       170,
       6},
      // A note of two lines from a paragraph's last line, its second line level with no line: it
      // is the note of the paragraph its first line stands beside.
      {{clause(1, 4, {{0, {"Repair"}}}), clause(2, 4, {{3, {"Late payment", "of the rent"}}}),
        clause(3, 4), clause(4, 4, {{0, {"Keys"}}})},
       170,
       72,
       170},
      // Notes on both sides of the body.
      {{clause(1, 4, {{0, {"@40", "Repair"}}}), clause(2, 4, {{0, {"@470", "Rent"}}}),
        clause(3, 4, {{0, {"@40", "Notice to end"}}}),
        clause(4, 4, {{0, {"@470", "Late payment"}}})},
       150,
       0,
       150},
      // Notes holding a formula or a number with a sign among notes of words, left and right.
      {{clause(1, 3, {{0, {"Repair"}}}), clause(2, 3, {{0, {"Eq. 3"}}}),
        clause(3, 3, {{0, {"Rent"}}}), clause(4, 3, {{0, {"5 %"}}}),
        clause(5, 3, {{0, {"Notice"}}}), clause(6, 3, {{0, {"x = 0.4"}}})},
       170,
       72,
       170},
      {{clause(1, 3, {{0, {"Repair"}}}), clause(2, 3, {{0, {"Eq. 3"}}}),
        clause(3, 3, {{0, {"Rent"}}}), clause(4, 3, {{0, {"5 %"}}}),
        clause(5, 3, {{0, {"Notice"}}}), clause(6, 3, {{0, {"x = 0.4"}}})},
       72,
       380,
       72},
  };
  // Sections numbered in the left margin, their numbers hung a few points before the body or
  // further than a note's gutter, and a note right of the body beside each section's first line,
  // or left of the numbers.
  const auto numbers_left = [](float hang, float note_x) {
    const char* const notes[] = {"Repair", "Payment of rent", "Notice to end", "Keys and locks",
                                 "Deposit"};
    Sheet s{{}, 110, note_x, 110, 8, hang};
    for (int k = 0; k < 5; ++k) {
      s.paragraphs.push_back(numbered_clause(k + 1, 4, {{0, {notes[k]}}}));
    }
    return s;
  };
  const Sheet numbered[] = {numbers_left(10, 440), numbers_left(30, 440), numbers_left(10, 20)};
  for (size_t n = 0; n < std::size(cases) + std::size(numbered); ++n) {
    SCOPED_TRACE("shape " + std::to_string(n));
    const Sheet& c = n < std::size(cases) ? cases[n] : numbered[n - std::size(cases)];
    const Outputs read = read_alike(sheet(c));
    EXPECT_EQ(read.tables, "[]") << read.tables;
    const std::vector<std::string> json = json_paragraphs(read.elements);
    for (const Paragraph& p : c.paragraphs) {
      const std::string paragraph = whole(p);
      for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
        EXPECT_TRUE(has_line(*out, paragraph)) << *out;
        for (const Note& note : p.notes) {
          const std::string words = note_text(as_read(note));
          EXPECT_TRUE(has_line(*out, words)) << *out;
          EXPECT_TRUE(before(*out, words, paragraph)) << *out;
        }
      }
      // The model's list item holds its text after the number.
      const bool in_list = paragraph.compare(1, 2, ". ") == 0;
      const auto at =
          std::find(json.begin(), json.end(), in_list ? paragraph.substr(3) : paragraph);
      ASSERT_NE(at, json.end()) << read.elements.dump(1);
      ASSERT_GE(at - json.begin(), static_cast<std::ptrdiff_t>(p.notes.size()));
      for (size_t k = 0; k < p.notes.size(); ++k) {
        EXPECT_EQ(*(at - static_cast<std::ptrdiff_t>(p.notes.size() - k)),
                  note_text(as_read(p.notes[k])));
      }
    }
  }
}

// A page of two columns of 9-point paragraphs of four lines, each with a note level with its first
// line in the column's outer margin: each note reads before its whole paragraph, the left column
// first.
TEST(SideNotes, NotesInTheOuterMarginsOfTwoColumnsReadBeforeTheirParagraphs) {
  const char* const lines[] = {
      "The tenant shall keep the inside of the", "premises in good and clean repair and",
      "shall make good any damage caused by", "the tenant or by any person."};
  const char* const notes[2][4] = {{"Repair", "Rent", "Notice", "Keys"},
                                   {"Deposit", "Pets", "Repairs", "Access"}};
  std::string page = text_at("F1", 14, 60, 740, "Tenancy agreement");
  const float body_x[] = {110, 330};
  const float note_x[] = {30, 520};
  std::vector<std::pair<std::string, std::string>> expected;
  for (int column = 0; column < 2; ++column) {
    float y = 700;
    for (int p = 0; p < 4; ++p) {
      // Each paragraph told apart by its column and number in its last line.
      const std::string last = std::string(lines[3]).substr(0, 20) + " " + std::to_string(column) +
                               std::to_string(p) + ".";
      page += text_at("F2", 8, note_x[column], y, notes[column][p]);
      std::string paragraph;
      for (int k = 0; k < 4; ++k) {
        const std::string line = k < 3 ? lines[k] : last;
        page += text_at("F1", 9, body_x[column], y, line);
        paragraph += (paragraph.empty() ? "" : " ") + line;
        y -= 11.5f;
      }
      expected.emplace_back(notes[column][p], paragraph);
      y -= 8;
    }
  }
  const Outputs read = read_alike(page);
  EXPECT_EQ(read.tables, "[]") << read.tables;
  for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
    std::string order;
    for (const auto& [note, paragraph] : expected) {
      EXPECT_TRUE(has_line(*out, note)) << *out;
      EXPECT_TRUE(has_line(*out, paragraph)) << *out;
      order += (order.empty() ? "" : "\n\n") + note + "\n\n" + paragraph;
    }
    EXPECT_NE(plain(*out).find(order), std::string::npos) << *out;
  }
}

// A 6-point version mark "v2.1" set turned, running up, 8 to 20 points left of a changed line
// inside a paragraph, level with the line or a little below it: it reads as a line of its own
// before the paragraph, which reads whole. Set as far right of the line's end, it reads after the
// paragraph.
TEST(SideNotes, AChangeBarLabelReadsBeforeItsParagraph) {
  std::vector<Paragraph> plain_paragraphs = {kRepair, kRent, kNotice};
  for (Paragraph& p : plain_paragraphs) p.notes.clear();
  const std::string page = contract(plain_paragraphs, 72, 0);
  // Line 2 of the third paragraph has its baseline at 706 - 13 * 10 - 16 = 560, and ends at
  // 72 + 278.48.
  struct Case {
    const char* what;
    float gap;    // from the label's glyphs to the line's start, or from the line's end
    float below;  // its lowest point under the line's baseline
    bool right = false;
  };
  const Case cases[] = {
      {"8 points off, level", 8, 0},
      {"8 points off, below", 8, 2},
      {"14 points off, level", 14, 0},
      {"20 points off, below", 20, 2},
      {"8 points after the line's end, level", 8, 0, true},
      {"20 points after the line's end, below", 20, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Run up, its glyphs stand left of its origin, 6 points across.
    char label[96];
    std::snprintf(label, sizeof label, "BT /F1 6 Tf 0 1 -1 0 %.2f %.2f Tm (v2.1) Tj ET\n",
                  c.right ? 72.0f + 278.48f + c.gap + 6.0f : 72.0f - c.gap, 560.0f - c.below);
    const Outputs read = read_alike(page + label);
    for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
      EXPECT_TRUE(has_line(*out, "v2.1")) << *out;
      EXPECT_TRUE(has_line(*out, whole(kNotice))) << *out;
      if (c.right) {
        EXPECT_TRUE(before(*out, whole(kNotice), "v2.1")) << *out;
      } else {
        EXPECT_TRUE(before(*out, whole(kRent), "v2.1")) << *out;
        EXPECT_TRUE(before(*out, "v2.1", whole(kNotice))) << *out;
      }
    }
  }
}

// A table of five stations under a head row, with change marks before some rows' first cells: a
// 6-point "v3" set turned, running up, 8 to 20 points before the cell, a 7-point "NEW", or both on
// two rows. Each mark reads outside the cells, before the table, and the table keeps every row and
// its head.
TEST(SideNotes, AChangeMarkBesideATableRowReadsOutsideItsCells) {
  const std::vector<std::vector<std::string>> rows = {
      {"Station", "Flow", "Level", "Status"}, {"Northern intake", "7.2", "1.40", "open"},
      {"Sluice", "3.9", "0.85", "closed"},    {"Weir", "12.6", "2.10", "open"},
      {"Pump house", "5.1", "1.05", "open"},  {"Outfall", "8.8", "0.60", "closed"}};
  std::string table = text_at("F1", 14, 72, 740, "Water levels");
  table += text_at("F1", 10, 72, 715,
                   "The readings below were taken at each station on the morning of the survey.");
  for (size_t r = 0; r < rows.size(); ++r) {
    const float xs[] = {100, 250, 330, 410};
    for (size_t c = 0; c < 4; ++c) {
      table += text_at("F1", 10, xs[c], 690 - 14.0f * static_cast<float>(r), rows[r][c]);
    }
  }
  table += text_at("F1", 10, 72, 592, "The levels are given in metres above the datum.");
  const auto turned = [](float gap, size_t row) {
    char label[96];
    std::snprintf(label, sizeof label, "BT /F1 6 Tf 0 1 -1 0 %.2f %.2f Tm (v3) Tj ET\n",
                  100.0f - gap, 690.0f - 14.0f * static_cast<float>(row) - 1.0f);
    return std::string(label);
  };
  const auto upright = [](float gap, size_t row) {
    // "NEW" is 16.3 points wide in 7-point Helvetica.
    return text_at("F1", 7, 100.0f - gap - 16.3f, 690.0f - 14.0f * static_cast<float>(row), "NEW");
  };
  struct Case {
    const char* what;
    std::string marks;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"v3 8 points off row 2", turned(8, 2), {"v3"}},
      {"v3 20 points off the last row", turned(20, 5), {"v3"}},
      {"NEW 14 points off row 2", upright(14, 2), {"NEW"}},
      {"NEW 8 points off row 4", upright(8, 4), {"NEW"}},
      {"both", upright(12, 2) + turned(12, 3), {"NEW", "v3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outputs read = read_alike(table + c.marks);
    // Every row in its cells, the head first.
    std::string cells = "| Station | Flow | Level | Status |\n| --- | --- | --- | --- |\n";
    for (size_t r = 1; r < rows.size(); ++r) {
      cells +=
          "| " + rows[r][0] + " | " + rows[r][1] + " | " + rows[r][2] + " | " + rows[r][3] + " |\n";
    }
    for (const std::string* out : {&read.markdown, &read.cleaned}) {
      EXPECT_NE(plain(*out).find(cells), std::string::npos) << *out;
      for (const std::string& label : c.labels) {
        EXPECT_TRUE(has_line(*out, label)) << *out;
        EXPECT_TRUE(before(*out, label, "| Station")) << *out;
      }
    }
    EXPECT_NE(read.tables.find("Sluice,3.9,0.85,closed"), std::string::npos) << read.tables;
    EXPECT_NE(read.tables.find("Outfall,8.8,0.60,closed"), std::string::npos) << read.tables;
    for (const std::string& label : c.labels) {
      EXPECT_EQ(read.tables.find(label), std::string::npos) << read.tables;
      EXPECT_TRUE(has_line(read.text, label)) << read.text;
    }
  }
}

// Shapes with text beside the body that are no notes, read as they were: a page of two columns,
// a caption in the margin beside a figure, a numbered list whose numbers hang in the margin, terms
// of a list of definitions standing where the page's paragraphs start, and a heading with its unit
// set at the right.
TEST(SideNotes, TextBesideTheBodyThatIsNoNoteStaysInPlace) {
  const std::vector<std::string> left = {
      "The survey counts every vessel entering", "the harbour, with counts taken on the",
      "first working day of each month and",     "checked against the pilots' logs before",
      "they are published in this sheet.",       "Late returns are added to the next",
      "sheet with a note of the month they"};
  const std::vector<std::string> right = {
      "Fishing boats make up most of the",     "traffic in winter, while ferries and",
      "yachts lead in the summer months of",   "the year, when the outer moorings are",
      "full. Cargo ships keep a steady count", "through the year and are counted at",
      "the outer pier by the harbour master."};
  std::string columns = text_at("F1", 16, 72, 740, "Harbour traffic");
  // Paragraphs of two lines, 10 points apart.
  for (size_t k = 0; k < left.size(); ++k) {
    const float y = 700 - 13.0f * k - 10.0f * static_cast<float>(k / 2);
    columns += text_at("F1", 10, 72, y, left[k]);
    columns += text_at("F1", 10, 320, y, right[k]);
  }
  // Body lines at 170 above and below a figure (a framed box) whose caption stands in the margin.
  std::string figure;
  for (int k = 0; k < 4; ++k) {
    figure += text_at("F1", 10, 170, 700 - 13.0f * k,
                      "The harbour wall was raised by two metres along its whole length");
  }
  figure += "170 500 300 130 re S\n";
  figure += text_at("F2", 9, 72, 620, "Figure 1. The wall");
  figure += text_at("F2", 9, 72, 609, "after the works");
  figure += text_at("F2", 9, 72, 560, "Figure 2. The pier");
  for (int k = 0; k < 4; ++k) {
    figure += text_at("F1", 10, 170, 480 - 13.0f * k,
                      "and the pier was rebuilt in stone where the old timber had rotted");
  }
  // Roman numbers hung 30 points left of their items' lines.
  std::string list;
  const char* const numbers[] = {"vii.", "viii.", "xiii."};
  for (int k = 0; k < 3; ++k) {
    const float y = 700 - 47.0f * k;
    list += text_at("F1", 10, 135, y, numbers[k]);
    for (int l = 0; l < 3; ++l) {
      list += text_at("F1", 10, 170, y - 13.0f * l,
                      "Each item of the list runs over three lines of the page's body");
    }
  }
  // Terms at the paragraphs' left edge, their descriptions indented.
  std::string terms =
      text_at("F1", 10, 72, 720, "The fields below are read from the file in the order they are");
  terms += text_at("F1", 10, 72, 707, "given, each on a line of its own, before the data.");
  for (int k = 0; k < 3; ++k) {
    const float y = 680 - 40.0f * k;
    terms += text_at("F1", 10, 72, y, "field");
    for (int l = 0; l < 3; ++l) {
      terms += text_at("F1", 10, 160, y - 13.0f * l,
                       "The value of this field is read as a number of bytes in");
    }
  }
  // Short heads with their units set far right, over paragraphs.
  std::string units;
  for (int k = 0; k < 3; ++k) {
    const float y = 720 - 60.0f * k;
    units += text_at("F1", 10, 72, y, "Counts by month");
    units += text_at("F1", 10, 410, y, "in tonnes");
    for (int l = 1; l < 4; ++l) {
      units += text_at("F1", 10, 72, y - 13.0f * l,
                       "The counts of the month are taken at the pier and checked twice");
    }
  }
  struct Case {
    const char* what;
    std::string content;
    std::string reads;  // a line the page reads as it did
    std::string after;  // a line it still reads after, when it matters
  };
  const Case cases[] = {
      {"two columns", columns, "The survey counts every vessel entering the harbour, with", ""},
      {"a caption beside a figure", figure, "Figure 1. The wall after the works",
       "The harbour wall was raised"},
      {"numbers hung in the margin", list, "viii. Each item of the list runs over three lines", ""},
      {"terms where the paragraphs start", terms, "field The value of this field", ""},
      {"units right of short heads", units, "Counts by month in tonnes", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outputs read = read_alike(c.content);
    EXPECT_NE(plain(read.text).find(c.reads), std::string::npos) << read.text;
    if (!c.after.empty()) {
      EXPECT_TRUE(before(read.text, c.after, c.reads)) << read.text;
    }
  }
}

// A list of terms, each in a column left of its description and level with its first line, the
// descriptions of full lines, one after the other or a little apart, the terms words or names of
// one or two letters among longer ones (the arguments of a function, x and df): each term reads as
// a line of its own before its whole description, and no description runs into the next.
TEST(SideNotes, EachTermOfAListReadsBeforeItsWholeDescription) {
  const std::vector<std::string> lines = {
      "The value of this argument is read as a vector of numbers giving",
      "the order in which the variables of the table are laid out when",
      "the plot is drawn, one number for each of the dimensions of the table."};
  std::string description;
  for (const std::string& line : lines) description += (description.empty() ? "" : " ") + line;
  using Terms = std::vector<std::string>;
  for (const Terms& terms :
       {Terms{"sort", "offset", "direction", "colour"}, Terms{"x", "offset", "df", "colour"}}) {
    for (const float space : {0.0f, 5.0f}) {
      SCOPED_TRACE(terms[0] + " " + std::to_string(space));
      std::string page;
      for (size_t k = 0; k < terms.size(); ++k) {
        const float y = 700 - (39.0f + space) * static_cast<float>(k);
        page += text_at("F1", 10, 72, y, terms[k]);
        for (size_t l = 0; l < lines.size(); ++l) {
          page += text_at("F1", 10, 160, y - 13.0f * static_cast<float>(l), lines[l]);
        }
      }
      const Outputs read = read_alike(page);
      size_t at = 0;
      for (const std::string& term : terms) {
        const size_t here =
            ("\n" + read.text + "\n").find("\n" + term + "\n\n" + description + "\n", at);
        EXPECT_NE(here, std::string::npos) << term << "\n" << read.text;
        if (here != std::string::npos) at = here;
      }
    }
  }
}

}  // namespace

namespace {

// Line `k` of a body of full lines, each told apart by its number.
std::string minute(int k) {
  char line[96];
  std::snprintf(line, sizeof line,
                "Minute %02d: the council met to hear the reports of the clerks of the wards", k);
  return line;
}

// The body's lines [from, to) read as one paragraph.
std::string minutes(int from, int to) {
  std::string text;
  for (int k = from; k < to; ++k) text += (text.empty() ? "" : " ") + minute(k);
  return text;
}

// Text beside a body that is no note, in shapes each a rule of notes keeps apart from notes: the
// page's paragraphs read whole, as they are set, and the text beside them where it stands.
TEST(SideNotes, TextBesideTheBodyKeptFromNotesByTheirRules) {
  // A page of two columns whose right column ends after four lines, in two paragraphs: a column of
  // text as wide as the other, not a column of notes.
  const char* const left[] = {
      "The survey counts every vessel entering", "the harbour, with counts taken on the",
      "first working day of each month and", "checked against the logs of the pilots"};
  std::string columns = text_at("F1", 16, 72, 740, "Harbour traffic");
  std::string left_column;
  for (int k = 0; k < 12; ++k) {
    columns += text_at("F1", 10, 72, 700 - 13.0f * k, left[k % 4]);
    left_column += (left_column.empty() ? "" : " ") + std::string(left[k % 4]);
  }
  columns += text_at("F1", 10, 320, 700, "Fishing boats make up most of the");
  columns += text_at("F1", 10, 320, 687, "traffic in the winter months.");
  columns += text_at("F1", 10, 320, 661, "Cargo ships keep a steady count");
  columns += text_at("F1", 10, 320, 648, "through the whole of the year.");

  // The same left column in paragraphs of four lines beside a column three fifths as wide, of
  // paragraphs of two lines, each level with a paragraph of the left: a column of text too.
  std::string narrower = text_at("F1", 16, 72, 740, "Harbour traffic");
  const char* const right_lines[] = {"Fishing boats make up most", "of the traffic in winter.",
                                     "Cargo ships keep a steady",  "count through the year.",
                                     "Ferries lead in summer,",    "when moorings are full."};
  for (int k = 0; k < 12; ++k) {
    narrower +=
        text_at("F1", 10, 72, 700 - 13.0f * k - 8.0f * static_cast<float>(k / 4), left[k % 4]);
  }
  for (int k = 0; k < 6; ++k) {
    narrower += text_at("F1", 10, 330, 700 - 13.0f * (k % 2) - 60.0f * static_cast<float>(k / 2),
                        right_lines[k]);
  }
  std::vector<std::string> narrower_reads = {"Harbour traffic"};
  for (int p = 0; p < 3; ++p) {
    narrower_reads.push_back(std::string(left[0]) + " " + left[1] + " " + left[2] + " " + left[3]);
  }
  for (int p = 0; p < 3; ++p) {
    narrower_reads.push_back(std::string(right_lines[2 * p]) + " " + right_lines[2 * p + 1]);
  }

  // Paragraphs of four lines at 170; `body(n)` sets n of them.
  const auto body = [](int paragraphs) {
    std::string c;
    for (int k = 0; k < 4 * paragraphs; ++k) {
      c += text_at("F1", 10, 170, 700 - 13.0f * k - 8.0f * static_cast<float>(k / 4), minute(k));
    }
    return c;
  };
  // A single word in the margin, level with the second line of the second paragraph.
  const std::string word = body(3) + text_at("F2", 9, 72, 700 - 13.0f * 5 - 8.0f, "Draft");
  // Two sidebars of five short lines each, from the second line of the first paragraph and of the
  // third.
  std::string sidebars = body(5);
  const char* const side[] = {"Members", "Clerks", "Wards", "Votes", "Totals"};
  for (int k = 0; k < 5; ++k) {
    sidebars += text_at("F2", 9, 72, 687 - 11.0f * k, side[k]);
    sidebars += text_at("F2", 9, 72, 700 - 13.0f * 10 - 16.0f - 11.0f * k, side[k]);
  }
  // One paragraph of fifteen lines, numbered every fifth line in the margin.
  std::string numbered;
  for (int k = 0; k < 15; ++k) {
    numbered += text_at("F1", 10, 170, 700 - 13.0f * k, minute(k));
    if (k % 5 == 4) numbered += text_at("F1", 10, 140, 700 - 13.0f * k, std::to_string(k + 1));
  }
  // The arguments of a function in a reference manual, each named left of its description of two
  // lines whose last ends short; one follows the description before it with no space between.
  const std::string described =
      "an object for which a method has been defined, or a numeric vector of values to be summed.";
  std::string arguments;
  float y = 700;
  for (const char* name : {"x", "na.rm", "weights", "trim"}) {
    arguments += text_at("F1", 10, 72, y, name);
    arguments +=
        text_at("F1", 10, 130, y, "an object for which a method has been defined, or a numeric");
    arguments += text_at("F1", 10, 130, y - 13, "vector of values to be summed.");
    y -= std::string(name) == "na.rm" ? 26 : 32;
  }

  // Articles whose labels, "Art. 1" to "Art. 3", hang a size before their paragraphs' first lines:
  // each numbers its paragraph and reads in its line.
  std::string articles;
  std::vector<std::string> article_reads;
  for (int p = 0; p < 3; ++p) {
    const float top = 700 - 60.0f * static_cast<float>(p);
    // "Art. 1" is 23.9 points wide in 10-point Helvetica.
    articles += text_at("F1", 10, 136.1f, top, "Art. " + std::to_string(p + 1));
    for (int k = 0; k < 4; ++k)
      articles += text_at("F1", 10, 170, top - 13.0f * k, minute(4 * p + k));
    article_reads.push_back("Art. " + std::to_string(p + 1) + " " + minutes(4 * p, 4 * p + 4));
  }

  // The same labels hung 12 points (1.2 sizes) before their paragraphs: still closer than a note's
  // gutter.
  std::string articles_wider;
  for (int p = 0; p < 3; ++p) {
    const float top = 700 - 60.0f * static_cast<float>(p);
    articles_wider += text_at("F1", 10, 134.1f, top, "Art. " + std::to_string(p + 1));
    for (int k = 0; k < 4; ++k)
      articles_wider += text_at("F1", 10, 170, top - 13.0f * k, minute(4 * p + k));
  }

  // Captions in the margin beside figures, each 8 points (under a size) below the last line of the
  // paragraph over its figure: level with no line of the body, they read after it, no notes.
  std::string captions;
  for (int k = 0; k < 4; ++k) {
    captions += text_at("F1", 10, 170, 700 - 13.0f * k,
                        "The harbour wall was raised by two metres along its whole length");
    captions += text_at("F1", 10, 170, 480 - 13.0f * k,
                        "and the pier was rebuilt in stone where the old timber had rotted");
  }
  captions += "170 520 300 120 re S\n170 300 300 120 re S\n";
  captions += text_at("F2", 9, 72, 653, "Figure 1. The wall");
  captions += text_at("F2", 9, 72, 642, "after the works");
  captions += text_at("F2", 9, 72, 433, "Figure 2. The pier");
  captions += text_at("F2", 9, 72, 422, "in stone");
  std::string wall;
  std::string pier;
  for (int k = 0; k < 4; ++k) {
    wall += (k ? " " : "") +
            std::string("The harbour wall was raised by two metres along its whole length");
    pier += (k ? " " : "") +
            std::string("and the pier was rebuilt in stone where the old timber had rotted");
  }
  // A page of notes with a word set left of the notes' column level with a paragraph's last line
  // ending short: a note of that paragraph too, read before it whole.
  Paragraph short_rent = kRent;
  short_rent.lines.back() = "rate of four per cent a year.";
  std::string short_end = contract({kRepair, short_rent, kNotice}, 170, 72);
  short_end += text_at("F2", 9, 30, 706 - 13 * 5 - 8 - 39, "Draft");

  // A page of notes with a letter set left of the notes' column and a number in it, each level with
  // a line of a paragraph: the one is a stray mark, the other numbers the line.
  std::string marks = contract({kRepair, kRent, kNotice}, 170, 72);
  marks += text_at("F1", 10, 30, 706 - 13, "Q");
  marks += text_at("F1", 10, 72, 706 - 13 * 7 - 8, "12");
  // Arguments named in the margin, each before a description of three full lines, and between
  // them two names of one and two letters on lines that follow each other, each before a
  // description of one line, set a little apart from the next: two names, not a note of two lines.
  const std::string full_line = "The value of this argument is read as a vector of numbers giving";
  std::string names;
  y = 700;
  for (const std::string name : {"sort", "offset", "w", "df", "direction", "colour"}) {
    names += text_at("F1", 10, 72, y, name);
    const int count = name.size() <= 2 ? 1 : 3;
    for (int l = 0; l < count; ++l) names += text_at("F1", 10, 160, y - 13.0f * l, full_line);
    y -= 13.0f * count + (name == "df" ? 5.0f : 0.0f);
  }

  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> reads;  // lines of the text, in this order
    std::vector<std::string> apart;  // no line of the text
  };
  const Case cases[] = {
      {"a right column ending early",
       columns,
       {"Harbour traffic", left_column,
        "Fishing boats make up most of the traffic in the winter months.",
        "Cargo ships keep a steady count through the whole of the year."},
       {}},
      {"a narrower right column of short paragraphs", narrower, narrower_reads, {}},
      {"a single word in the margin", word, {minutes(0, 4), minutes(4, 8), minutes(8, 12)}, {}},
      {"sidebars of five lines",
       sidebars,
       {minutes(0, 4), minutes(4, 8), minutes(8, 12), minutes(12, 16), minutes(16, 20)},
       {}},
      {"lines numbered in the margin", numbered, {}, {"5", "10", "15"}},
      {"arguments each before its description",
       arguments,
       {"na.rm", described, "weights", described, "trim", described},
       {}},
      {"labels hung a size before their paragraphs", articles, article_reads, {}},
      {"labels hung 1.2 sizes before their paragraphs", articles_wider, article_reads, {}},
      {"captions under a size below a paragraph's last line",
       captions,
       {wall, "Figure 1. The wall after the works", pier, "Figure 2. The pier in stone"},
       {}},
      {"a word left of the notes' column beside a last line ending short",
       short_end,
       {"Tenancy agreement", "Repair", whole(kRepair), "Payment of rent", "Draft",
        whole(short_rent)},
       {}},
      {"a letter left of the notes and a number among them", marks, {"Repair"}, {"Q", "12"}},
      {"names of one and two letters on lines that follow each other",
       names,
       {"sort", "offset", "direction", "colour"},
       {"w df", "w", "df"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outputs read = read_alike(c.content);
    const std::string text = "\n" + plain(read.text) + "\n";
    size_t at = 0;
    for (const std::string& line : c.reads) {
      const size_t here = text.find("\n" + line + "\n", at);
      EXPECT_NE(here, std::string::npos) << line << "\n" << read.text;
      if (here != std::string::npos) at = here + line.size() + 1;
    }
    for (const std::string& line : c.apart) EXPECT_FALSE(has_line(read.text, line)) << read.text;
  }
}

}  // namespace
