/*
 * Works out the encoding map of a simple font from its dictionary. encoding_map_uncached follows
 * /Encoding and splits on what it finds: a name selects a base encoding by itself, while a
 * dictionary has its differences parsed and laid over a starting map. The standard font is passed
 * in by the caller and matters only as a fallback for that starting map.
 */
#include "tavlo/parser/backend/simple_encoding.h"

namespace tavlo::parser::backend {

using encoding::BaseEncoding;
using encoding::EncodingMap;
using raw::PdfDict;
using raw::PdfObject;
using raw::RawDocument;

std::optional<core14::StandardFont> standard_font_uncached(const RawDocument& doc,
                                                           const PdfDict& font) {
  const PdfObject* subtype = font.get("Subtype");
  const auto* kind = subtype != nullptr ? subtype->as_name() : nullptr;
  if (kind == nullptr || (*kind != "Type1" && *kind != "MMType1" && *kind != "TrueType")) {
    return std::nullopt;
  }
  const PdfObject* base_font = font.get("BaseFont");
  if (base_font == nullptr) return std::nullopt;
  // Unlike /Subtype, which is read as stored, /BaseFont may be a reference.
  const auto* name = doc.resolve(*base_font).as_name();
  if (name == nullptr) return std::nullopt;
  return core14::StandardFont::from_base_font(*name);
}

encoding::Differences parse_differences(const RawDocument& doc, const PdfDict& encoding_dict) {
  const PdfObject* entry = encoding_dict.get("Differences");
  if (entry == nullptr) return {};
  const raw::PdfArray* array = doc.resolve(*entry).as_array();
  // A value that is not an array counts as no differences, so the starting map still stands
  // unchanged.
  if (array == nullptr) return {};
  return encoding::differences_from_array(
      *array, [&](const PdfObject& o) -> const PdfObject& { return doc.resolve(o); });
}

EncodingMap encoding_over_base(const PdfDict& encoding_dict,
                               const encoding::Differences& differences,
                               const ProgramEncodingSource& program_encoding,
                               const std::optional<core14::StandardFont>& standard) {
  // Only a name written in place counts; a reference here is not followed.
  if (const PdfObject* base = encoding_dict.get("BaseEncoding")) {
    if (const auto* name = base->as_name()) {
      // A name that is not recognised falls through to the same fallbacks as a missing one.
      if (const auto known = BaseEncoding::from_name(*name)) {
        return encoding::build_encoding_map(*known, differences);
      }
    }
  }
  std::optional<EncodingMap> start;
  // The source may be empty, and calling an empty std::function throws.
  if (program_encoding) start = program_encoding();
  if (!start && standard) start = standard->builtin_encoding();
  if (!start) return encoding::build_encoding_map(std::nullopt, differences);
  encoding::apply_differences(*start, differences);
  return *start;
}

std::optional<EncodingMap> encoding_map_uncached(
    const RawDocument& doc, const PdfDict& font, const ProgramEncodingSource& program_encoding,
    const std::optional<core14::StandardFont>& standard) {
  const PdfObject* entry = font.get("Encoding");
  if (entry == nullptr) return std::nullopt;
  const PdfObject* value = &doc.resolve(*entry);
  // A chain longer than one resolution follows gets one more look-up.
  if (const auto id = value->as_ref()) {
    // If /Encoding 5 0 R still resolves to a reference 9 0 R, object 9 is fetched and resolved
    // once more. A reference left after that is neither a name nor a dictionary and ends as none.
    const PdfObject* target = doc.get(*id);
    if (target == nullptr) return std::nullopt;
    value = &doc.resolve(*target);
  }
  if (const auto* name = value->as_name()) {
    const auto base = BaseEncoding::from_name(*name);
    // An unknown name gives none even when a standard font was passed: the fallbacks serve
    // dictionaries only.
    if (!base) return std::nullopt;
    return encoding::build_encoding_map(*base, {});
  }
  if (const PdfDict* dict = value->as_dict()) {
    // A dictionary yields a map in every case, even when it has neither /BaseEncoding nor
    // /Differences.
    return encoding_over_base(*dict, parse_differences(doc, *dict), program_encoding, standard);
  }
  return std::nullopt;
}

}  // namespace tavlo::parser::backend
