// Whether a font declares itself bold or italic: the descriptor's flags, italic angle and weight,
// and, when those leave boldness open, the weight its embedded program states.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "tavlo/parser/backend/embedded_font.h"
#include "tavlo/parser/raw/document.h"
#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::backend {

struct DeclaredStyle {
  bool bold = false;
  bool italic = false;
  bool operator==(const DeclaredStyle&) const = default;
};

// Descriptor /Flags bits read here.
inline constexpr int64_t kItalicFlag = 0x40;
inline constexpr int64_t kForceBoldFlag = 0x40000;

// True when a weight name reads as bold: it contains bold, black, heavy or demi, in any case.
bool weight_name_is_bold(std::string_view name);

// The numeric entries of a font descriptor that bear on the style, each resolved; none when the
// entry is absent or not a number.
struct DescriptorStyleEntries {
  std::optional<double> flags;
  std::optional<double> italic_angle;
  std::optional<double> font_weight;
};

// The style the entries declare. `program_says_bold` is asked only when neither the flags nor
// the weight make the font bold (reading the program costs a stream decode).
DeclaredStyle style_from_descriptor(const DescriptorStyleEntries& entries,
                                    const std::function<bool()>& program_says_bold);

// The program tests, one per kind of program.
bool bare_cff_says_bold(std::span<const uint8_t> program);
bool type1_says_bold(std::span<const uint8_t> program);
// TrueType and OpenType: the OS/2 table's usWeightClass is 600 or more.
bool sfnt_says_bold(std::span<const uint8_t> program);

// The test for a program of the given kind.
bool program_says_bold(FontProgramKind kind, std::span<const uint8_t> program);

// The style declared by the descriptor of `descriptor_holder` (the font dictionary, or for a
// composite font its descendant CIDFont dictionary, none when it has no descendant), as
// computed for the resolver's declared-style cache. (false, false) without a usable descriptor.
DeclaredStyle declared_style_uncached(const raw::RawDocument& document,
                                      const raw::PdfDict* descriptor_holder);

}  // namespace tavlo::parser::backend
