// A small reader of whole Type 1 font files for tests: the clear text, the decrypted
// subroutines and charstrings, and the glyph names in file order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavlo/parser/type1.h"

namespace tavlo::testing {

struct Type1Font {
  std::vector<uint8_t> clear_text;
  parser::type1::GlyphPrograms programs;
  std::vector<std::string> glyph_names;  // by glyph index
};

// Reads a font file (binary or hexadecimal eexec part); none when its structure is not found.
std::optional<Type1Font> read_type1_font(std::span<const uint8_t> file);

// The whole file at `path`; none when it cannot be read.
std::optional<std::vector<uint8_t>> read_file(const std::string& path);

// Encrypts `plain` as the inverse of parser::type1::decrypt, with `lead` leading bytes.
std::vector<uint8_t> encrypt(std::span<const uint8_t> plain, uint16_t key, size_t lead);

}  // namespace tavlo::testing
