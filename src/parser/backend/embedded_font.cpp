/*
 * Turns the encoding built into a Type 1 or bare CFF font program into a map from codes to Unicode
 * characters. Both readers work alike: a program that uses the standard encoding gets the map from
 * standard_map, otherwise each code's glyph name is looked up.
 */
#include "tavlo/parser/backend/embedded_font.h"

#include <string_view>
#include <variant>

#include "tavlo/parser/cff.h"
#include "tavlo/parser/type1.h"

namespace tavlo::parser::backend {

namespace {

encoding::EncodingMap standard_map() {
  return encoding::build_encoding_map(encoding::BaseEncoding::Standard, {});
}

}  // namespace

std::optional<encoding::EncodingMap> type1_program_encoding(std::span<const uint8_t> program) {
  const std::string_view text(reinterpret_cast<const char*>(program.data()), program.size());
  const size_t eexec = text.find("eexec");
  if (eexec == std::string_view::npos) return std::nullopt;
  // Only the bytes before the first "eexec" are parsed, as the encrypted portion follows it.
  const auto builtin = type1::builtin_encoding(program.first(eexec));
  if (std::holds_alternative<type1::StandardEncoding>(builtin)) return standard_map();
  encoding::EncodingMap map;
  for (const auto& [code, name] : std::get<type1::ExplicitEncoding>(builtin).names) {
    // A name without a character leaves its code unset, so the result may be an empty map, which
    // is distinct from nullopt.
    if (const auto ch = encoding::glyph_name_to_unicode(name)) map.set(code, *ch);
  }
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

}  // namespace tavlo::parser::backend
