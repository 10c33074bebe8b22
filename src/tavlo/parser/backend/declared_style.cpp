/*
 * Works out whether a font counts as bold or italic. declared_style_uncached reads three numbers
 * from the font descriptor and passes them to style_from_descriptor, together with a callback that
 * fetches and tests the embedded program. The program tests either search a weight name for
 * certain words or read the weight number of an sfnt's OS/2 table.
 */
#include "tavlo/parser/backend/declared_style.h"

#include <cmath>
#include <string>

#include "morvel_shared/floats.h"
#include "tavlo/parser/fonts/cff.h"
#include "tavlo/parser/fonts/type1.h"

namespace tavlo::parser::backend {

namespace {

// One single-precision step below 600, so that a weight written as 599.99997 still counts.
constexpr double kBoldWeight = 599.9999694824219;

// Reads `size` bytes as a big-endian number, 01 2C giving 300. There is no bounds check, so
// callers test the range first, and more than four bytes would not fit the result.
uint32_t be(std::span<const uint8_t> d, size_t at, size_t size) {
  uint32_t v = 0;
  for (size_t i = 0; i < size; ++i) v = v << 8 | d[at + i];
  return v;
}

}  // namespace

bool weight_name_is_bold(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view word : {"bold", "black", "heavy", "demi"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

DeclaredStyle style_from_descriptor(const DescriptorStyleEntries& entries,
                                    const std::function<bool()>& program_says_bold) {
  using morvel_shared::floats::saturating_to;
  // The step through float keeps whole numbers exact up to 2^24, which is above both bits tested
  // here (2^6 and 2^18).
  const int64_t flags =
      entries.flags ? saturating_to<int64_t>(static_cast<float>(*entries.flags)) : 0;
  DeclaredStyle style;
  // Only the size of the angle counts, not its direction: -12 makes the font italic, -0.5 does
  // not.
  style.italic =
      (flags & kItalicFlag) != 0 ||
      (entries.italic_angle && std::abs(static_cast<float>(*entries.italic_angle)) >= 1.0f);
  // The callback has to stay the last operand, because || stops at the first true one and so
  // spares the decoding.
  style.bold = (flags & kForceBoldFlag) != 0 ||
               (entries.font_weight && *entries.font_weight >= kBoldWeight) || program_says_bold();
  return style;
}

bool bare_cff_says_bold(std::span<const uint8_t> program) {
  if (program.size() < 3) return false;
  const auto name = cff::weight_name(program);
  return name && weight_name_is_bold(*name);
}

bool type1_says_bold(std::span<const uint8_t> program) {
  const auto name = type1::weight_name(program);
  return name && weight_name_is_bold(*name);
}

bool sfnt_says_bold(std::span<const uint8_t> program) {
  if (program.size() < 6) return false;
  const uint32_t tables = be(program, 4, 2);
  for (uint32_t t = 0; t < tables; ++t) {
    // The table directory starts at byte 12 with 16 bytes a record, so record 2 is at 44 and its
    // offset field at 52. The check below asks for 12 bytes only, as the length field that ends a
    // record is not read.
    const size_t record = 12 + 16 * size_t{t};
    if (record + 12 > program.size()) break;
    if (be(program, record, 4) != 0x4F532F32) continue;  // "OS/2"
    const size_t offset = be(program, record + 8, 4);
    // The weight is in bytes 4 and 5 of the table, so offset + 5 is the last byte read.
    if (offset + 5 >= program.size()) continue;  // a table outside the program is passed over
    return be(program, offset + 4, 2) >= 600;
  }
  return false;
}

bool program_says_bold(FontProgramKind kind, std::span<const uint8_t> program) {
  switch (kind) {
    case FontProgramKind::BareCff:
      return bare_cff_says_bold(program);
    case FontProgramKind::Type1:
      return type1_says_bold(program);
    case FontProgramKind::TrueType:
    case FontProgramKind::OpenType:
      return sfnt_says_bold(program);
  }
  return false;
}

DeclaredStyle declared_style_uncached(const raw::RawDocument& document,
                                      const raw::PdfDict* descriptor_holder) {
  if (!descriptor_holder) return {};
  const raw::PdfObject* stored = descriptor_holder->get("FontDescriptor");
  const raw::PdfDict* descriptor = stored ? document.resolve(*stored).dict_of() : nullptr;
  if (!descriptor) return {};
  auto number = [&](std::string_view key) -> std::optional<double> {
    const raw::PdfObject* value = descriptor->get(key);
    return value ? document.resolve(*value).as_number() : std::nullopt;
  };
  const DescriptorStyleEntries entries{number("Flags"), number("ItalicAngle"),
                                       number("FontWeight")};
  // Capturing by reference works because style_from_descriptor calls the lambda, if at all, before
  // it returns.
  return style_from_descriptor(entries, [&] {
    const auto program = embedded_font_program(document, *descriptor_holder);
    return program && program_says_bold(program->kind, program->bytes);
  });
}

}  // namespace tavlo::parser::backend
