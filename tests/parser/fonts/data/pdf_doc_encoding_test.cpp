/*
 * Checks the 256-entry table that turns a PDFDocEncoding byte into Unicode. It has no marker for
 * undefined codes, so a caller cannot tell them from real characters by the value alone.
 */
#include "tavlo/parser/fonts/data/pdf_doc_encoding.h"

#include <gtest/gtest.h>

namespace tavlo::parser::data {
namespace {

TEST(PdfDocEncoding, DefinedAndUndefinedCodes) {
  struct Case {
    int byte;
    uint16_t unicode;
  };
  const Case cases[] = {
      // Undefined codes keep their Latin-1 value.
      {0x00, 0x0000},
      {0x17, 0x0017},
      {0x7F, 0x007F},
      {0x9F, 0x009F},
      {0xAD, 0x00AD},
      // The spacing accents.
      {0x18, 0x02D8},
      {0x19, 0x02C7},
      {0x1A, 0x02C6},
      {0x1B, 0x02D9},
      {0x1C, 0x02DD},
      {0x1D, 0x02DB},
      {0x1E, 0x02DA},
      {0x1F, 0x02DC},
      // Punctuation, ligatures and letters.
      {0x80, 0x2022},
      {0x84, 0x2014},
      {0x8A, 0x2212},
      {0x93, 0xFB01},
      {0x9E, 0x017E},
      {0xA0, 0x20AC},
      {0x20, 0x0020},
      {0x41, 0x0041},
      {0xA1, 0x00A1},
      {0xFF, 0x00FF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PDF_DOC_ENCODING[c.byte], c.unicode) << std::hex << c.byte;
  }
}

TEST(PdfDocEncoding, OnlyTheDocumentedCodesDifferFromLatin1) {
  for (int b = 0; b < 256; ++b) {
    // 8 + 31 + 1 = 40 codes. 0xA0 is the euro sign here and not the no-break space, while 0x9F
    // falls outside the ranges and keeps its value.
    bool special = (b >= 0x18 && b <= 0x1F) || (b >= 0x80 && b <= 0x9E) || b == 0xA0;
    if (special) {
      // Proves only that the code was remapped; the rows above check actual values.
      EXPECT_NE(PDF_DOC_ENCODING[b], b) << std::hex << b;
    } else {
      EXPECT_EQ(PDF_DOC_ENCODING[b], b) << std::hex << b;
    }
  }
}

}  // namespace
}  // namespace tavlo::parser::data
