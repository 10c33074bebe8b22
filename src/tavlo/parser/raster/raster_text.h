// Font programs made ready for painting: glyph lookup from character codes, glyph names,
// program advances and glyph outlines, over FreeType for TrueType, OpenType and CFF programs
// and over the Type 1 interpreter for Type 1 programs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tavlo/parser/backend/backend.h"
#include "tavlo/parser/fonts/type1.h"
#include "tavlo/parser/raster/path.h"

namespace tavlo::parser::raster_text {

// One FreeType library instance. FreeType libraries are not thread-safe, so each page render
// makes its own and every font it loads keeps it alive.
class FtLibrary {
 public:
  // None when FreeType cannot start.
  static std::shared_ptr<FtLibrary> create();
  ~FtLibrary();
  FtLibrary(const FtLibrary&) = delete;
  FtLibrary& operator=(const FtLibrary&) = delete;
  void* handle() const { return handle_; }

 private:
  FtLibrary() = default;
  void* handle_ = nullptr;
};

// The outline pen: collects one glyph's drawing in glyph space. A glyph's contours are always
// closed, but neither FreeType nor every Type 1 program says so (FreeType's last segment merely
// returns to the start), and a stroke would end an open contour there with caps, cutting the
// corner where it starts. So a new contour and the end of the outline close the one before.
class Outline final : public type1::OutlineSink {
 public:
  void move_to(float x, float y) override {
    close_contour();
    path_.move_to(x, y);
  }
  void line_to(float x, float y) override {
    path_.line_to(x, y);
    open_ = true;
  }
  // Raised to a cubic with the same curve, since painter paths carry cubics only.
  void quad_to(float x1, float y1, float x, float y);
  void curve_to(float x1, float y1, float x2, float y2, float x, float y) override {
    path_.cubic_to(x1, y1, x2, y2, x, y);
    open_ = true;
  }
  void close() override {
    path_.close();
    open_ = false;
  }
  // None when no drawable contour was made.
  std::optional<raster::Path> finish() && {
    close_contour();
    return std::move(path_).finish();
  }

 private:
  void close_contour() {
    if (open_) close();
  }

  raster::PathBuilder path_;
  bool open_ = false;
};

// The glyph of `code` in a TrueType or OpenType program's raw "cmap" table, tried as symbolic
// fonts are addressed: (3,0) at the code and at the code moved into the 0xF000, 0xF100 and
// 0xF200 rows, then (1,0). Glyph 0 is an answer.
std::optional<uint16_t> symbolic_glyph(std::span<const uint8_t> cmap, uint8_t code);

class LoadedFont {
 public:
  // None when the program cannot be opened or parsed.
  static std::optional<LoadedFont> load(backend::FontProgram program,
                                        std::shared_ptr<FtLibrary> library);

  LoadedFont(LoadedFont&&) noexcept;
  LoadedFont& operator=(LoadedFont&&) noexcept;
  LoadedFont(const LoadedFont&) = delete;
  LoadedFont& operator=(const LoadedFont&) = delete;
  ~LoadedFont();

  const backend::FontProgram& program() const { return program_; }
  // Glyph space to text space (one text-space unit per em).
  const std::array<float, 6>& glyph_matrix() const { return glyph_matrix_; }

  // The glyph that draws one character code (two-byte CIDs for CID-keyed selections).
  std::optional<uint16_t> glyph(uint32_t code);
  std::optional<uint16_t> glyph_by_name(const std::string& name);
  // In the program's own units (font units; charstring units for Type 1).
  std::optional<float> program_advance(uint16_t gid) const;
  // The glyph's outline in glyph space, built once and kept.
  const std::optional<raster::Path>& outline(uint16_t gid);

  const std::optional<std::map<uint16_t, uint16_t>>& cid_map() const { return cid_map_; }

 private:
  LoadedFont() = default;
  std::optional<uint16_t> simple_glyph(const backend::GlyphSelection::Simple& simple, uint8_t code);
  std::optional<uint16_t> unicode_glyph(char32_t c) const;
  std::optional<uint16_t> builtin_encoding_glyph(uint8_t code) const;
  std::optional<raster::Path> build_outline(uint16_t gid) const;

  backend::FontProgram program_;
  std::shared_ptr<FtLibrary> library_;
  void* face_ = nullptr;  // FT_Face over program_.bytes, which never move once loaded
  std::array<float, 6> glyph_matrix_{1, 0, 0, 1, 0, 0};
  std::optional<std::map<uint16_t, uint16_t>> cid_map_;
  std::optional<std::unordered_map<char32_t, uint16_t>> char_map_;
  std::optional<std::unordered_map<std::string, uint16_t>> name_map_;
  struct Type1Data {
    type1::Type1Font font;
    std::unordered_map<std::string, uint16_t> by_name;
    std::unordered_map<char32_t, uint16_t> by_char;
  };
  std::unique_ptr<Type1Data> type1_;
  std::unordered_map<uint16_t, std::optional<raster::Path>> outlines_;
};

// CID -> glyph id from the charset of a CID-keyed CFF program; none for other programs.
std::optional<std::map<uint16_t, uint16_t>> cff_cid_map(std::span<const uint8_t> cff,
                                                        FtLibrary& library);
// (glyph id, glyph name) of a name-keyed CFF program's charset in glyph order.
std::vector<std::pair<uint16_t, std::string>> cff_glyph_names(std::span<const uint8_t> cff,
                                                              FtLibrary& library);

}  // namespace tavlo::parser::raster_text
