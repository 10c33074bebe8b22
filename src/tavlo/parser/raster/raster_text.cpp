/*
 * Opens font programs and answers which glyph a character code draws, how far it advances and what
 * its outline is. LoadedFont::load takes ownership of the program bytes and prepares either a
 * FreeType face or parsed Type 1 data, along with the lookup maps that kind needs. Later calls
 * branch on the program kind: glyph turns codes into glyph ids, and program_advance and outline
 * take those ids. The face reads the owned bytes and belongs to the shared library, so both must
 * outlive it. Lookups also change the face's selected charmap and glyph slot, so a LoadedFont
 * holds mutable state even behind const methods.
 */
#include "tavlo/parser/raster/raster_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_CID_H
#include FT_ADVANCES_H

#include <algorithm>
#include <exception>
#include <limits>

#include "tavlo/parser/fonts/encoding.h"

namespace tavlo::parser::raster_text {
namespace {

using backend::FontProgram;
using backend::FontProgramKind;
using backend::GlyphSelection;
using encoding::BaseEncoding;
using encoding::build_encoding_map;
using encoding::glyph_name_to_unicode;

// The class keeps its FreeType handles as void pointers, which leaves FreeType's types out of the
// header; these two helpers cast them back.
FT_Library lib(const FtLibrary& l) { return static_cast<FT_Library>(l.handle()); }
FT_Face as_face(void* f) { return static_cast<FT_Face>(f); }

bool is_sfnt(FontProgramKind kind) {
  return kind == FontProgramKind::TrueType || kind == FontProgramKind::OpenType;
}

// A face over bytes the caller keeps in place for the face's lifetime.
FT_Face open_face(FtLibrary& library, std::span<const uint8_t> bytes) {
  // FreeType takes the size as a signed FT_Long, so a larger buffer is refused before the cast
  // could change its value.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(std::numeric_limits<FT_Long>::max())) {
    return nullptr;
  }
  FT_Face face = nullptr;
  // FreeType does not copy the bytes. Index 0 opens the first face if the program is a collection.
  if (FT_New_Memory_Face(lib(library), bytes.data(), static_cast<FT_Long>(bytes.size()), 0,
                         &face) != 0) {
    return nullptr;
  }
  return face;
}

// Closes the short-lived faces opened for a single query; the long-lived face_ is closed by
// LoadedFont itself.
struct FaceCloser {
  void operator()(FT_Face f) const {
    if (f) FT_Done_Face(f);
  }
};
using FacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceCloser>;

// A raw sfnt table; none when the face has no such table.
std::optional<std::vector<uint8_t>> sfnt_table(FT_Face face, FT_ULong tag) {
  FT_ULong length = 0;
  // With a zero length and no buffer FreeType only reports the table's size; the second call then
  // reads the bytes.
  if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0) return std::nullopt;
  std::vector<uint8_t> table(length);
  if (length > 0 && FT_Load_Sfnt_Table(face, tag, 0, table.data(), &length) != 0) {
    return std::nullopt;
  }
  return table;
}

// Big-endian readers without a bounds check: callers test the range with fits first.
uint16_t u16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
uint32_t u32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}
bool fits(std::span<const uint8_t> b, size_t at, size_t n) {
  // Written as a subtraction because at + n could wrap around for a large offset and pass the
  // test.
  return at <= b.size() && n <= b.size() - at;
}

// One subtable looked up at `c`; none when it gives no glyph or cannot be read.
std::optional<uint16_t> subtable_glyph(std::span<const uint8_t> t, uint32_t c) {
  if (!fits(t, 0, 2)) return std::nullopt;
  switch (u16(t, 0)) {
    case 0: {
      // Format 0 is a 6-byte header followed by one glyph byte per code. A zero byte is returned
      // as glyph 0, not as a miss.
      if (c < 256 && fits(t, 6 + c, 1)) return t[6 + c];
      return std::nullopt;
    }
    case 4: {
      if (!fits(t, 0, 14)) return std::nullopt;
      // Format 4 stores the segment count doubled. Four parallel arrays follow: end codes, a
      // 2-byte pad, start codes, deltas and range offsets. With 3 segments they begin at bytes 14,
      // 22, 28 and 34.
      const size_t segs = u16(t, 6) / 2;
      const size_t ends = 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs,
                   ranges = deltas + 2 * segs;
      // Ranges is the last of the four arrays, so this one test covers the reads from all of them
      // in the search.
      if (!fits(t, ranges, 2 * segs)) return std::nullopt;
      size_t lo = 0, hi = segs;
      while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (c < u16(t, starts + 2 * mid)) {
          hi = mid;
        } else if (u16(t, ends + 2 * mid) >= c) {
          const uint16_t delta = u16(t, deltas + 2 * mid);
          const uint16_t range = u16(t, ranges + 2 * mid);
          // Without a range offset the glyph is the code plus delta modulo 65536: code 0xF041 with
          // delta 0x0FC4 gives 0x10005, which the cast cuts to glyph 5.
          if (range == 0) return static_cast<uint16_t>(c + delta);
          // The range offset counts from its own entry in the table, not from the start of the
          // subtable. A code 3 above the segment's start adds 6 bytes to it.
          const size_t at = ranges + 2 * mid + range + 2 * (c - u16(t, starts + 2 * mid));
          if (!fits(t, at, 2)) return std::nullopt;
          const uint16_t g = u16(t, at);
          // A zero in the glyph array means no glyph, so it is tested before delta is added and
          // could disguise it.
          if (g == 0) return std::nullopt;
          return static_cast<uint16_t>(g + delta);
        } else {
          lo = mid + 1;
        }
      }
      return std::nullopt;
    }
    case 6: {
      if (!fits(t, 0, 10)) return std::nullopt;
      const uint32_t first = u16(t, 6), count = u16(t, 8);
      // The order matters: c - first is unsigned and would wrap to a huge number if c were below
      // first.
      if (c < first || c - first >= count || !fits(t, 10 + 2 * (c - first), 2)) {
        return std::nullopt;
      }
      return u16(t, 10 + 2 * (c - first));
    }
    case 10: {
      if (!fits(t, 0, 20)) return std::nullopt;
      const uint32_t first = u32(t, 12), count = u32(t, 16);
      if (c < first || c - first >= count) return std::nullopt;
      const size_t at = 20 + 2 * size_t{c - first};
      if (!fits(t, at, 2)) return std::nullopt;
      return u16(t, at);
    }
    case 12:
    case 13: {
      if (!fits(t, 0, 16)) return std::nullopt;
      // In format 12 a group's glyphs run on with its codes, while in format 13 the whole group
      // shares one glyph. For a group from 0x41 with glyph 10, code 0x43 gives 12 in the first and
      // 10 in the second.
      const bool many = u16(t, 0) == 12;
      size_t groups = u32(t, 12);
      // The declared group count is capped at the number of 12-byte groups the table has room for,
      // so the search needs no further bounds check.
      groups = std::min(groups, (t.size() - 16) / 12);
      size_t lo = 0, hi = groups;
      while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const size_t at = 16 + 12 * mid;
        const uint32_t start = u32(t, at), end = u32(t, at + 4), glyph = u32(t, at + 8);
        if (c < start) {
          hi = mid;
        } else if (c > end) {
          lo = mid + 1;
        } else {
          // Added in 64 bits so that a large start glyph cannot wrap into the valid 16-bit range.
          const uint64_t g = many ? uint64_t{glyph} + (c - start) : glyph;
          if (g >= 65536) return std::nullopt;
          return static_cast<uint16_t>(g);
        }
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// Tries the subtables of one platform with encoding id 0, in record order, and moves on when one
// has no answer. The caller must pass at least 4 bytes, since the record count is read unchecked.
std::optional<uint16_t> cmap_try(std::span<const uint8_t> cmap, uint16_t platform, uint32_t c) {
  const size_t records = u16(cmap, 2);
  for (size_t i = 0; i < records && fits(cmap, 4 + 8 * i, 8); ++i) {
    const size_t at = 4 + 8 * i;
    if (u16(cmap, at) != platform || u16(cmap, at + 2) != 0) continue;
    const uint32_t offset = u32(cmap, at + 4);
    if (offset >= cmap.size()) continue;
    // The subtable is passed with everything up to the end of the cmap; its own length field is
    // not consulted.
    if (auto g = subtable_glyph(cmap.subspan(offset), c)) return g;
  }
  return std::nullopt;
}

std::optional<uint16_t> char_index(FT_Face face, FT_ULong c) {
  const FT_UInt g = FT_Get_Char_Index(face, c);
  // FreeType returns 0 for a character the charmap lacks. Reporting that as none lets callers go
  // on to their next lookup.
  if (g == 0) return std::nullopt;
  if (g >= 65536) return std::nullopt;
  return static_cast<uint16_t>(g);
}

// Glyph names in glyph order as the face reports them.
std::vector<std::pair<uint16_t, std::string>> face_glyph_names(FT_Face face) {
  std::vector<std::pair<uint16_t, std::string>> out;
  if (!FT_HAS_GLYPH_NAMES(face)) return out;
  // Glyph ids are kept in 16 bits, so glyphs from 65536 on are left out.
  const FT_Long count = std::min<FT_Long>(face->num_glyphs, 65536);
  char buffer[256];
  for (FT_Long g = 0; g < count; ++g) {
    if (FT_Get_Glyph_Name(face, static_cast<FT_UInt>(g), buffer, sizeof buffer) != 0) continue;
    if (buffer[0] == '\0') continue;
    out.emplace_back(static_cast<uint16_t>(g), std::string(buffer));
  }
  return out;
}

bool is_cid_keyed(FT_Face face) {
  FT_Bool cid = 0;
  // FreeType reports an error for formats that have no notion of CIDs, and that counts as not
  // CID-keyed.
  return FT_Get_CID_Is_Internally_CID_Keyed(face, &cid) == 0 && cid;
}

// Units of 0 or 1 both give scale 1, which avoids a division by zero; 1000 units give 0.001.
float units_to_scale(FT_UShort units) { return 1.0f / static_cast<float>(units < 2 ? 1 : units); }

// FreeType's outline walk calls these from C, where no exception may pass: one the outline
// throws (memory exhausted) stops the walk and is kept, to be thrown again once FreeType has
// returned.
struct Pen {
  Outline& outline;
  std::exception_ptr fault;

  template <class Draw>
  static int draw(void* user, const Draw& draw_on) {
    auto* pen = static_cast<Pen*>(user);
    try {
      draw_on(pen->outline);
      return 0;
    } catch (...) {
      pen->fault = std::current_exception();
      // A nonzero result makes FreeType stop the walk. The code is the same whatever was thrown,
      // as build_outline looks at fault and not at the code.
      return FT_Err_Out_Of_Memory;
    }
  }
  static int move(const FT_Vector* to, void* user) {
    return draw(
        user, [&](Outline& o) { o.move_to(static_cast<float>(to->x), static_cast<float>(to->y)); });
  }
  static int line(const FT_Vector* to, void* user) {
    return draw(
        user, [&](Outline& o) { o.line_to(static_cast<float>(to->x), static_cast<float>(to->y)); });
  }
  static int conic(const FT_Vector* c, const FT_Vector* to, void* user) {
    return draw(user, [&](Outline& o) {
      o.quad_to(static_cast<float>(c->x), static_cast<float>(c->y), static_cast<float>(to->x),
                static_cast<float>(to->y));
    });
  }
  static int cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    return draw(user, [&](Outline& o) {
      o.curve_to(static_cast<float>(c1->x), static_cast<float>(c1->y), static_cast<float>(c2->x),
                 static_cast<float>(c2->y), static_cast<float>(to->x), static_cast<float>(to->y));
    });
  }
};

}  // namespace

std::shared_ptr<FtLibrary> FtLibrary::create() {
  std::shared_ptr<FtLibrary> out(new FtLibrary());
  FT_Library handle = nullptr;
  // On failure out is destroyed with a null handle, which the destructor skips.
  if (FT_Init_FreeType(&handle) != 0) return nullptr;
  out->handle_ = handle;
  return out;
}

FtLibrary::~FtLibrary() {
  if (handle_) FT_Done_FreeType(static_cast<FT_Library>(handle_));
}

void Outline::quad_to(float x1, float y1, float x, float y) {
  const raster::Point p0 = path_.last_point().value_or(raster::Point{0, 0});
  // Each cubic control point lies two thirds of the way from an end point to the quadratic one.
  // From (0,0) with control (30,60) to (60,0), they are (20,40) and (40,40).
  path_.cubic_to(p0.x + 2.0f / 3.0f * (x1 - p0.x), p0.y + 2.0f / 3.0f * (y1 - p0.y),
                 x + 2.0f / 3.0f * (x1 - x), y + 2.0f / 3.0f * (y1 - y), x, y);
  open_ = true;
}

std::optional<uint16_t> symbolic_glyph(std::span<const uint8_t> cmap, uint8_t code) {
  // cmap_try reads the record count from bytes 2 and 3 without a check of its own.
  if (cmap.size() < 4) return std::nullopt;
  if (auto g = cmap_try(cmap, 3, code)) return g;
  for (uint32_t row : {0xF000u, 0xF100u, 0xF200u}) {
    if (auto g = cmap_try(cmap, 3, code + row)) return g;
  }
  return cmap_try(cmap, 1, code);
}

std::optional<std::map<uint16_t, uint16_t>> cff_cid_map(std::span<const uint8_t> cff,
                                                        FtLibrary& library) {
  // Opens a second face for the length of this call, so cff only has to stay in place until it
  // returns.
  FacePtr face(open_face(library, cff));
  if (!face || !is_cid_keyed(face.get())) return std::nullopt;
  std::map<uint16_t, uint16_t> map;
  const FT_Long count = std::min<FT_Long>(face->num_glyphs, 65536);
  for (FT_Long g = 0; g < count; ++g) {
    FT_UInt cid = 0;
    if (FT_Get_CID_From_Glyph_Index(face.get(), static_cast<FT_UInt>(g), &cid) != 0) continue;
    if (cid >= 65536) continue;
    // If two glyphs claim the same CID, the later one wins.
    map[static_cast<uint16_t>(cid)] = static_cast<uint16_t>(g);
  }
  return map;
}

std::vector<std::pair<uint16_t, std::string>> cff_glyph_names(std::span<const uint8_t> cff,
                                                              FtLibrary& library) {
  FacePtr face(open_face(library, cff));
  if (!face || is_cid_keyed(face.get())) return {};
  return face_glyph_names(face.get());
}

// The source's face_ is set to null so that only one object closes the face. The face stays valid
// because moving the program hands over the heap buffer it reads.
LoadedFont::LoadedFont(LoadedFont&& o) noexcept
    : program_(std::move(o.program_)),
      library_(std::move(o.library_)),
      face_(std::exchange(o.face_, nullptr)),
      glyph_matrix_(o.glyph_matrix_),
      cid_map_(std::move(o.cid_map_)),
      char_map_(std::move(o.char_map_)),
      name_map_(std::move(o.name_map_)),
      type1_(std::move(o.type1_)),
      outlines_(std::move(o.outlines_)) {}

LoadedFont& LoadedFont::operator=(LoadedFont&& o) noexcept {
  if (this != &o) {
    // The old face goes first: it still reads the old bytes and belongs to the old library, and
    // both are replaced next.
    if (face_) FT_Done_Face(as_face(face_));
    program_ = std::move(o.program_);
    library_ = std::move(o.library_);
    face_ = std::exchange(o.face_, nullptr);
    glyph_matrix_ = o.glyph_matrix_;
    cid_map_ = std::move(o.cid_map_);
    char_map_ = std::move(o.char_map_);
    name_map_ = std::move(o.name_map_);
    type1_ = std::move(o.type1_);
    outlines_ = std::move(o.outlines_);
  }
  return *this;
}

LoadedFont::~LoadedFont() {
  // Before the library, which the shared handle may be the last to hold.
  if (face_) FT_Done_Face(as_face(face_));
}

std::optional<LoadedFont> LoadedFont::load(FontProgram program,
                                           std::shared_ptr<FtLibrary> library) {
  if (!library) return std::nullopt;
  LoadedFont out;
  out.program_ = std::move(program);
  out.library_ = std::move(library);
  const FontProgramKind kind = out.program_.program_kind;
  if (kind == FontProgramKind::Type1) {
    auto font = type1::Type1Font::parse(out.program_.bytes);
    // Type 1 glyph ids are positions in charstrings, so the count has to fit 16 bits.
    if (!font || font->charstrings.empty() || font->charstrings.size() > 65535) {
      return std::nullopt;
    }
    auto data = std::make_unique<Type1Data>();
    data->font = std::move(*font);
    const auto& m = data->font.font_matrix;
    out.glyph_matrix_ = {m[0], m[1], m[2], m[3], m[4], m[5]};
    for (size_t i = 0; i < data->font.charstrings.size(); ++i) {
      const std::string& name = data->font.charstrings[i].first;
      // On duplicates the two maps differ: a repeated name keeps its last glyph, while a character
      // reached through several names keeps its first.
      data->by_name[name] = static_cast<uint16_t>(i);
      if (auto c = glyph_name_to_unicode(name)) data->by_char.try_emplace(*c, i);
    }
    out.type1_ = std::move(data);
    return out;
  }
  // The bytes now sit in the heap buffer of program_.bytes, which moves with the vector.
  FT_Face face = open_face(*out.library_, out.program_.bytes);
  if (!face) return std::nullopt;
  // Stored before the checks below, so that an early return closes the face through the
  // destructor.
  out.face_ = face;
  if (is_sfnt(kind)) {
    auto head = sfnt_table(face, TTAG_head);
    if (!head || head->size() < 54) return std::nullopt;
    // Bytes 18 and 19 of the head table hold the units per em; 2048 units give a scale of 1/2048.
    const float s = units_to_scale(u16(*head, 18));
    out.glyph_matrix_ = {s, 0, 0, s, 0, 0};
    // An OpenType program may carry its outlines in a CFF table. cid_map_ stays empty when that
    // CFF is not CID-keyed.
    if (auto cff = sfnt_table(face, FT_MAKE_TAG('C', 'F', 'F', ' '))) {
      out.cid_map_ = cff_cid_map(*cff, *out.library_);
    }
    return out;
  }
  // Bare CFF: FreeType derives units per em from the top DICT's FontMatrix.
  const float s = units_to_scale(face->units_per_EM);
  out.glyph_matrix_ = {s, 0, 0, s, 0, 0};
  if (is_cid_keyed(face)) {
    out.cid_map_ = cff_cid_map(out.program_.bytes, *out.library_);
  } else {
    std::unordered_map<char32_t, uint16_t> chars;
    for (const auto& [gid, name] : face_glyph_names(face)) {
      // Names arrive in glyph order, so a character with several glyphs keeps the lowest.
      if (auto c = glyph_name_to_unicode(name)) chars.try_emplace(*c, gid);
    }
    out.char_map_ = std::move(chars);
  }
  return out;
}

std::optional<uint16_t> LoadedFont::glyph(uint32_t code) {
  if (const auto* cid = std::get_if<GlyphSelection::CidToGid>(&program_.selection.value)) {
    // A CID map from the program itself takes precedence over the selection's table.
    if (cid_map_) {
      auto it = cid_map_->find(static_cast<uint16_t>(code));
      // The cast above drops the high bits, so 0x10005 would find CID 5; the range test rejects
      // such codes.
      if (code > 0xFFFF || it == cid_map_->end()) return std::nullopt;
      return it->second;
    }
    // Without a table the CID is the glyph id.
    if (!cid->table) return code <= 0xFFFF ? std::optional<uint16_t>(code) : std::nullopt;
    if (code < cid->table->size()) return (*cid->table)[code];
    return std::nullopt;
  }
  const auto& simple = std::get<GlyphSelection::Simple>(program_.selection.value);
  return simple_glyph(simple, static_cast<uint8_t>(code));
}

std::optional<uint16_t> LoadedFont::unicode_glyph(char32_t c) const {
  FT_Face face = as_face(face_);
  // The face has one selected charmap, shared by all lookups, so it is set again before each
  // query.
  if (!face || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return std::nullopt;
  return char_index(face, c);
}

std::optional<uint16_t> LoadedFont::builtin_encoding_glyph(uint8_t code) const {
  FT_Face face = as_face(face_);
  if (!face) return std::nullopt;
  for (FT_Int i = 0; i < face->num_charmaps; ++i) {
    const FT_Encoding e = face->charmaps[i]->encoding;
    if (e == FT_ENCODING_ADOBE_STANDARD || e == FT_ENCODING_ADOBE_CUSTOM ||
        e == FT_ENCODING_ADOBE_EXPERT) {
      // The first Adobe charmap decides: the loop does not go on to another if it cannot be
      // selected or lacks the code.
      if (FT_Set_Charmap(face, face->charmaps[i]) != 0) return std::nullopt;
      return char_index(face, code);
    }
  }
  return std::nullopt;
}

// Resolves a one-byte code from a Differences name, the encoding's character and the program's own
// tables. The order in which they are tried depends on the program kind and, for TrueType and
// OpenType, on the symbolic flag.
std::optional<uint16_t> LoadedFont::simple_glyph(const GlyphSelection::Simple& simple,
                                                 uint8_t code) {
  const std::string* name = nullptr;
  if (auto it = simple.differences.find(code); it != simple.differences.end()) {
    name = &it->second;
  }
  std::optional<char32_t> character;
  if (name) character = glyph_name_to_unicode(*name);
  // The encoding's character is used only if there is no Differences name or the name has no known
  // character.
  if (!character && simple.encoding) {
    if (auto it = simple.encoding->find(code); it != simple.encoding->end()) character = it->second;
  }
  const FontProgramKind kind = program_.program_kind;
  if (is_sfnt(kind)) {
    if (!face_) return std::nullopt;
    auto cmap = sfnt_table(as_face(face_), TTAG_cmap);
    auto symbolic = [&]() -> std::optional<uint16_t> {
      if (!cmap) return std::nullopt;
      return symbolic_glyph(*cmap, code);
    };
    // A nonsymbolic font trusts the character first, then the name, and falls back to the raw
    // cmap.
    if (!simple.symbolic) {
      if (character) {
        if (auto g = unicode_glyph(*character)) return g;
      }
      if (name) {
        if (auto g = glyph_by_name(*name)) return g;
      }
      return symbolic();
    }
    // A symbolic font asks the raw cmap first. Glyph 0 found there counts as an answer and ends
    // the search.
    if (auto g = symbolic()) return g;
    if (character) {
      if (auto g = unicode_glyph(*character)) return g;
    }
    if (name) return glyph_by_name(*name);
    return std::nullopt;
  }
  if (kind == FontProgramKind::Type1) {
    if (!type1_) return std::nullopt;
    if (name && !type1_->by_name.empty()) {
      if (auto it = type1_->by_name.find(*name); it != type1_->by_name.end()) return it->second;
    }
    // Looks up the encoding's character for the code, not the one derived from the name, when the
    // name has no glyph here.
    if (simple.encoding) {
      if (auto it = simple.encoding->find(code); it != simple.encoding->end()) {
        if (auto g = type1_->by_char.find(it->second); g != type1_->by_char.end()) {
          return g->second;
        }
      }
    }
    // An encoding listed by the program settles the matter: a code it lacks gives none and does
    // not reach the standard encoding below.
    if (const auto* explicit_encoding =
            std::get_if<type1::ExplicitEncoding>(&type1_->font.encoding)) {
      auto it = explicit_encoding->names.find(code);
      if (it == explicit_encoding->names.end()) return std::nullopt;
      auto g = type1_->by_name.find(it->second);
      if (g == type1_->by_name.end()) return std::nullopt;
      return g->second;
    }
    auto c = build_encoding_map(BaseEncoding::Standard, {}).get(code);
    if (!c) return std::nullopt;
    auto g = type1_->by_char.find(*c);
    if (g == type1_->by_char.end()) return std::nullopt;
    return g->second;
  }
  // Bare CFF.
  if (!face_) return std::nullopt;
  // For bare CFF the name is the most direct key, then the character derived from glyph names, and
  // last the program's built-in encoding.
  if (name) {
    if (auto g = glyph_by_name(*name)) return g;
  }
  if (character && char_map_) {
    if (auto it = char_map_->find(*character); it != char_map_->end()) return it->second;
  }
  return builtin_encoding_glyph(code);
}

std::optional<uint16_t> LoadedFont::glyph_by_name(const std::string& name) {
  if (!name_map_) {
    // Filled on the first call. The map is created before any names are read, so a font without
    // names is not searched again. For Type 1 it stays empty, as simple_glyph uses by_name
    // instead.
    name_map_.emplace();
    if (face_ && program_.program_kind != FontProgramKind::Type1) {
      auto names = program_.program_kind == FontProgramKind::BareCff
                       ? cff_glyph_names(program_.bytes, *library_)
                       : face_glyph_names(as_face(face_));
      // From the last to the first, so a repeated name keeps its lowest glyph.
      for (auto it = names.rbegin(); it != names.rend(); ++it) (*name_map_)[it->second] = it->first;
    }
  }
  auto it = name_map_->find(name);
  if (it == name_map_->end()) return std::nullopt;
  return it->second;
}

std::optional<float> LoadedFont::program_advance(uint16_t gid) const {
  if (program_.program_kind == FontProgramKind::Type1) {
    if (!type1_ || gid >= type1_->font.charstrings.size()) return std::nullopt;
    // The charstring has to be run to learn its width; this sink discards the drawing.
    type1::NoOutline sink;
    type1::Interpreter interpreter(type1_->font, type1_->by_char, sink);
    if (!interpreter.glyph(gid, 0, 0, 0)) return std::nullopt;
    return interpreter.width;
  }
  FT_Face face = as_face(face_);
  if (!face || gid >= face->num_glyphs) return std::nullopt;
  FT_Fixed advance = 0;
  // Without scaling FreeType gives the advance in whole font units, not in 16.16 fixed point, so
  // no division follows.
  if (FT_Get_Advance(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &advance) != 0) {
    return std::nullopt;
  }
  return static_cast<float>(advance);
}

const std::optional<raster::Path>& LoadedFont::outline(uint16_t gid) {
  auto it = outlines_.find(gid);
  // A failed glyph is stored as none and not tried again, but an exception leaves no entry. The
  // returned reference survives later insertions, since unordered_map does not move its elements
  // when it grows.
  if (it == outlines_.end()) it = outlines_.emplace(gid, build_outline(gid)).first;
  return it->second;
}

// Both branches draw into the same pen: the Type 1 interpreter through the OutlineSink interface,
// FreeType through the Pen callbacks. Coordinates stay in the program's own units, and
// glyph_matrix brings them to text space.
std::optional<raster::Path> LoadedFont::build_outline(uint16_t gid) const {
  Outline pen;
  if (program_.program_kind == FontProgramKind::Type1) {
    if (!type1_ || gid >= type1_->font.charstrings.size()) return std::nullopt;
    type1::Interpreter interpreter(type1_->font, type1_->by_char, pen);
    if (!interpreter.glyph(gid, 0, 0, 0)) return std::nullopt;
    return std::move(pen).finish();
  }
  FT_Face face = as_face(face_);
  if (!face || gid >= face->num_glyphs) return std::nullopt;
  if (FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
    return std::nullopt;
  }
  // The glyph slot may hold something other than an outline, such as a bitmap, which gives no path
  // to walk.
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return std::nullopt;
  // Zeroed so that FreeType's shift and delta leave the coordinates as they are.
  FT_Outline_Funcs funcs{};
  funcs.move_to = &Pen::move;
  funcs.line_to = &Pen::line;
  funcs.conic_to = &Pen::conic;
  funcs.cubic_to = &Pen::cubic;
  Pen walker{pen, nullptr};
  const FT_Error walked = FT_Outline_Decompose(&face->glyph->outline, &funcs, &walker);
  // Checked before walked, which is nonzero in this case too. Otherwise outline would keep a
  // passing memory shortage as a glyph without an outline.
  if (walker.fault) std::rethrow_exception(walker.fault);
  if (walked != 0) return std::nullopt;
  return std::move(pen).finish();
}

}  // namespace tavlo::parser::raster_text
