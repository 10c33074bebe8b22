// The choice of a built-in substitute program for a simple font that embeds none: one of three
// families in four faces, or the symbol or dingbats face, chosen from the font's name and its
// descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tavlo::parser::standard_fonts {

enum class Family : uint8_t { SansSerif, Serif, FixedPitch, Symbol, Dingbats };

// One built-in face: a family and, for the three text families, the face index (0 regular,
// 1 bold, 2 italic, 3 bold italic; always 0 for Symbol and Dingbats).
struct Face {
  Family family = Family::SansSerif;
  uint8_t index = 0;
  bool operator==(const Face&) const = default;
};

// Descriptor /Flags bits the choice reads.
inline constexpr int64_t kFixedPitch = 0x1;
inline constexpr int64_t kSerif = 0x2;
inline constexpr int64_t kSymbolic = 0x4;
inline constexpr int64_t kNonsymbolic = 0x20;
inline constexpr int64_t kItalic = 0x40;
inline constexpr int64_t kForceBold = 0x40000;

// The face that stands in for a font named `base_font` (a subset tag is ignored); none for a
// symbolic font that no face can draw.
std::optional<Face> stand_in_face(std::string_view base_font, bool flags_present, int64_t flags,
                                  bool declared_bold, bool declared_italic);

// The built-in program of `stand_in_face`: a bare CFF program that lives as long as the library.
std::optional<std::span<const uint8_t>> stand_in(std::string_view base_font, bool flags_present,
                                                 int64_t flags, bool declared_bold,
                                                 bool declared_italic);

// The program of one face.
std::span<const uint8_t> face_program(Face face);

}  // namespace tavlo::parser::standard_fonts
