#include "tavlo/parser/backend/font_program.h"

#include <cstdint>
#include <map>
#include <utility>

#include "tavlo/parser/backend/embedded_font.h"
#include "tavlo/parser/fonts/encoding.h"
#include "tavlo/parser/fonts/standard_fonts.h"

namespace tavlo::parser::backend {

namespace {

// Null means only that the key is absent. A value of the wrong type still comes back, so callers
// test the type themselves.
const raw::PdfObject* resolved_entry(const raw::RawDocument& doc, const raw::PdfDict& dict,
                                     std::string_view key) {
  const raw::PdfObject* stored = dict.get(key);
  return stored ? &doc.resolve(*stored) : nullptr;
}

std::optional<FontProgram> composite_program(const raw::RawDocument& doc, const FoundFont& found) {
  // Codes select glyphs only when they are CIDs themselves.
  if (!found.font.has_identity_cmap(doc)) return std::nullopt;
  const raw::PdfDict* cid_font = RawFontResolver::cid_font_dict(doc, found.font);
  if (!cid_font) return std::nullopt;
  auto program = embedded_font_program(doc, *cid_font);
  if (!program) return std::nullopt;
  GlyphSelection::CidToGid selection;
  const raw::PdfObject* map = resolved_entry(doc, *cid_font, "CIDToGIDMap");
  // Only a stream assigns the table; with a name such as Identity, or with no entry, it keeps its
  // default.
  if (const raw::PdfStream* stream = map ? map->as_stream() : nullptr) {
    selection.table = cid_to_gid_table(*stream);
  }
  return FontProgram{std::move(program->bytes), GlyphSelection{selection}, false, program->kind};
}

}  // namespace

std::string stand_in_name(std::optional<std::string_view> base_font) {
  return base_font ? encoding::name_to_utf8_lossy(*base_font) : std::string();
}

std::optional<FontProgram> font_program_of(const raw::RawDocument& doc,
                                           const RawFontResolver& fonts, const FoundFont& found) {
  if (found.font.is_composite()) return composite_program(doc, found);
  const raw::PdfDict& dict = found.font.dict();

  // Kept optional because stand_in is told separately whether there were flags, so a missing entry
  // is not taken for a 0 that was written.
  std::optional<int64_t> flags;
  const raw::PdfObject* descriptor_object = resolved_entry(doc, dict, "FontDescriptor");
  if (const raw::PdfDict* descriptor = descriptor_object ? descriptor_object->dict_of() : nullptr) {
    const raw::PdfObject* value = resolved_entry(doc, *descriptor, "Flags");
    if (value) flags = value->as_int();
  }

  FontProgram result;
  if (auto program = embedded_font_program(doc, dict)) {
    result.bytes = std::move(program->bytes);
    result.program_kind = program->kind;
  } else {
    const raw::PdfObject* subtype = resolved_entry(doc, dict, "Subtype");
    const auto* name = subtype ? subtype->as_name() : nullptr;
    if (!name || (*name != "TrueType" && *name != "MMType1" && *name != "Type1")) {
      return std::nullopt;
    }
    const DeclaredStyle style = fonts.declared_style(doc, found);
    const auto bytes =
        standard_fonts::stand_in(stand_in_name(found.font.base_font(doc)), flags.has_value(),
                                 flags.value_or(0), style.bold, style.italic);
    if (!bytes) return std::nullopt;
    // Copied, since the result owns its bytes whether they are embedded or built in.
    result.bytes.assign(bytes->begin(), bytes->end());
    result.is_stand_in = true;
    result.program_kind = FontProgramKind::BareCff;
  }

  GlyphSelection::Simple simple;
  simple.symbolic = flags && (*flags & standard_fonts::kSymbolic) != 0;
  const raw::PdfObject* encoding_object = resolved_entry(doc, dict, "Encoding");
  if (const raw::PdfDict* encoding_dict = encoding_object ? encoding_object->dict_of() : nullptr) {
    for (auto& [code, name] : RawFontResolver::parse_differences(doc, *encoding_dict)) {
      // Assignment lets the last entry win when a code is listed twice.
      simple.differences[code] = std::move(name);
    }
  }
  if (const auto map = fonts.get_encoding_map(doc, found)) {
    std::map<uint8_t, char32_t> codes;
    // The counter is wider than the codes: a uint8_t would wrap from 255 to 0 and the loop would
    // not end. Codes without a character are left out of the map.
    for (unsigned code = 0; code < 256; ++code) {
      if (const auto ch = map->get(static_cast<uint8_t>(code))) {
        codes.emplace(static_cast<uint8_t>(code), *ch);
      }
    }
    simple.encoding = std::move(codes);
  }
  result.selection = GlyphSelection{std::move(simple)};
  return result;
}

}  // namespace tavlo::parser::backend
