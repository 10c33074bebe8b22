/*
 * Fetches the font program that a font's descriptor embeds and, for simple fonts, turns the
 * program's own encoding into a map from codes to characters. embedded_font_program picks the
 * stream and settles its kind; program_encoding_uncached then passes the bytes to the Type 1 or
 * the CFF reader, which look up a character for each glyph name. The cid_to_gid_table functions
 * stand apart and unpack the CID to glyph index map of composite fonts.
 */
#include "tavlo/parser/backend/embedded_font.h"

#include <string_view>
#include <variant>

#include "tavlo/parser/fonts/cff.h"
#include "tavlo/parser/fonts/type1.h"
#include "tavlo/parser/raw/stream.h"

namespace tavlo::parser::backend {

namespace {

encoding::EncodingMap standard_map() {
  return encoding::build_encoding_map(encoding::BaseEncoding::Standard, {});
}

// The resolved value of `key`, or nullptr.
const raw::PdfObject* lookup(const raw::RawDocument& document, const raw::PdfDict& dict,
                             std::string_view key) {
  const raw::PdfObject* stored = dict.get(key);
  return stored ? &document.resolve(*stored) : nullptr;
}

}  // namespace

std::optional<EmbeddedProgram> embedded_font_program(const raw::RawDocument& document,
                                                     const raw::PdfDict& font) {
  const raw::PdfObject* descriptor_object = lookup(document, font, "FontDescriptor");
  const raw::PdfDict* descriptor = descriptor_object ? descriptor_object->dict_of() : nullptr;
  if (!descriptor) return std::nullopt;

  const raw::PdfStream* stream = nullptr;
  FontProgramKind kind = FontProgramKind::TrueType;
  auto stream_at = [&](std::string_view key) -> const raw::PdfStream* {
    const raw::PdfObject* value = lookup(document, *descriptor, key);
    return value ? value->as_stream() : nullptr;
  };
  // The keys are tried in this order and the first that resolves to a stream wins; an entry of
  // another type is passed over as if absent.
  if ((stream = stream_at("FontFile2"))) {
    kind = FontProgramKind::TrueType;
  } else if ((stream = stream_at("FontFile"))) {
    kind = FontProgramKind::Type1;
  } else if ((stream = stream_at("FontFile3"))) {
    // FontFile3 covers several formats, so the stream's Subtype has to name one. Without a known
    // name there is no program, even though there are bytes.
    const raw::PdfObject* subtype = lookup(document, stream->dict, "Subtype");
    const auto* name = subtype ? subtype->as_name() : nullptr;
    if (!name) return std::nullopt;
    if (*name == "Type1C" || *name == "CIDFontType0C") {
      kind = FontProgramKind::BareCff;
    } else if (*name == "OpenType") {
      kind = FontProgramKind::OpenType;
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }

  auto decoded = raw::stream::decompress(*stream);
  // The fallback copies the stored bytes, as the stream belongs to the document and the result
  // owns its own.
  return EmbeddedProgram{kind, decoded ? std::move(*decoded) : stream->data};
}

std::optional<encoding::EncodingMap> program_encoding_uncached(const raw::RawDocument& document,
                                                               const raw::PdfDict& font,
                                                               bool composite) {
  // The test for a descriptor comes before any resolving or decoding. Composite fonts are turned
  // away because their codes lead to CIDs, not to the one-byte codes of a program's encoding.
  if (composite || !font.get("FontDescriptor")) return std::nullopt;
  const auto program = embedded_font_program(document, font);
  if (!program) return std::nullopt;
  switch (program->kind) {
    case FontProgramKind::Type1:
      return type1_program_encoding(program->bytes);
    case FontProgramKind::BareCff:
      return cff_program_encoding(program->bytes);
    case FontProgramKind::TrueType:
    case FontProgramKind::OpenType:
      break;
  }
  return std::nullopt;
}

std::optional<encoding::EncodingMap> type1_program_encoding(std::span<const uint8_t> program) {
  const std::string_view text(reinterpret_cast<const char*>(program.data()), program.size());
  // In a Type 1 program the clear text ends at eexec and the encrypted part follows, so the parser
  // is given only what precedes the word.
  const size_t eexec = text.find("eexec");
  if (eexec == std::string_view::npos) return std::nullopt;
  const auto builtin = type1::builtin_encoding(program.first(eexec));
  if (std::holds_alternative<type1::StandardEncoding>(builtin)) return standard_map();
  encoding::EncodingMap map;
  for (const auto& [code, name] : std::get<type1::ExplicitEncoding>(builtin).names) {
    if (const auto ch = encoding::glyph_name_to_unicode(name)) map.set(code, *ch);
  }
  // The map can be empty when no name has a character; that is still a result, distinct from none.
  return map;
}

std::optional<encoding::EncodingMap> cff_program_encoding(std::span<const uint8_t> program) {
  if (program.size() < 3) return std::nullopt;
  const auto names = cff::encoding_names(program);
  if (!names) return std::nullopt;
  if (std::holds_alternative<cff::StandardCodes>(*names)) return standard_map();
  encoding::EncodingMap map;
  for (const auto& [code, name] : std::get<cff::NamedCodes>(*names)) {
    if (const auto ch = encoding::glyph_name_to_unicode(name)) map.set(code, *ch);
  }
  return map;
}

std::vector<uint16_t> cid_to_gid_table(std::span<const uint8_t> decoded) {
  std::vector<uint16_t> table(decoded.size() / 2);
  for (size_t i = 0; i < table.size(); ++i) {
    // The high byte comes first: 00 03 01 00 gives glyph 3 for CID 0 and glyph 256 for CID 1.
    table[i] = static_cast<uint16_t>(decoded[2 * i] << 8 | decoded[2 * i + 1]);
  }
  return table;
}

std::vector<uint16_t> cid_to_gid_table(const raw::PdfStream& stream) {
  const auto decoded = raw::stream::decompress(stream);
  // A stream of fewer than two decoded bytes gives an empty table as well, so callers cannot tell
  // the two cases apart.
  if (!decoded) return {};
  return cid_to_gid_table(*decoded);
}

}  // namespace tavlo::parser::backend
