/*
 * Reduces a font name to a bare lower-case key, then picks a face by searching that key for known
 * words and testing the descriptor flags. The family tests run in a fixed order and the first
 * match wins, so moving one changes the result for names that fit several. stand_in chains the
 * choice and the lookup of the face's bytes, and passes on an empty choice. Nothing is kept
 * between calls.
 */
#include "tavlo/parser/fonts/standard_fonts.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "tavlo/parser/fonts/data/substitute_fonts_data.h"

namespace tavlo::parser::standard_fonts {

namespace {

// The name without a subset tag (six capital letters and "+").
std::string_view strip_subset_tag(std::string_view name) {
  const size_t plus = name.find('+');
  // A missing plus gives npos, which also differs from 6, so past this test the name has at least
  // seven characters. "ABCDEF+Arial" becomes "Arial", while "Abcdef+Arial" stays whole.
  if (plus != 6) return name;
  const bool tag =
      std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
  return tag ? name.substr(7) : name;
}

// ASCII letters and digits only, lower-cased: "Arial-BoldMT" becomes "arialboldmt".
std::string key_of(std::string_view name) {
  std::string key;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      key.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      key.push_back(c);
    }
  }
  return key;
}

// The words are matched anywhere in the key, so they must be written as key_of writes names:
// lower-case letters and digits, without spaces or hyphens.
bool contains_any(std::string_view key, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [key](std::string_view w) { return key.find(w) != std::string_view::npos; });
}

}  // namespace

std::optional<Face> stand_in_face(std::string_view base_font, bool flags_present, int64_t flags,
                                  bool declared_bold, bool declared_italic) {
  const std::string key = key_of(strip_subset_tag(base_font));
  // Symbol and dingbat fonts are recognised by name before anything the flags say.
  if (contains_any(key, {"symbol"})) return Face{Family::Symbol, 0};
  // Zapf Chancery is a text face: its letters have no counterpart among the dingbats.
  if (contains_any(key, {"dingbats"}) ||
      (contains_any(key, {"zapf"}) && !contains_any(key, {"chancery"}))) {
    return Face{Family::Dingbats, 0};
  }

  // Without flags only the name and the declared styles decide.
  if (!flags_present) flags = 0;
  Family family;
  // The sans words are tried before the serif ones because "sansserif" contains "serif"; they also
  // outweigh the kSerif bit. Fixed pitch comes before both, so "Courier" with kSerif set stays
  // FixedPitch.
  if ((flags & kFixedPitch) ||
      contains_any(key, {"courier", "mono", "consol", "fixed", "typewriter", "lucidaconsole"})) {
    family = Family::FixedPitch;
  } else if (!contains_any(
                 key, {"sans", "gothic", "arial", "helvetica", "verdana", "tahoma", "calibri"}) &&
             ((flags & kSerif) ||
              contains_any(key,
                           {"times", "serif", "roman", "georgia", "garamond", "cambria", "palatino",
                            "bookantiqua", "minion", "century", "baskerville", "caslon"}))) {
    family = Family::Serif;
  } else {
    // A symbolic font with a name no sans face covers would come out as wrong glyphs.
    if ((flags & kSymbolic) && !(flags & kNonsymbolic) &&
        !contains_any(key, {"sans", "arial", "helvetica", "verdana", "tahoma", "calibri", "segoe",
                            "trebuchet", "frutiger", "univers", "myriad", "franklin"})) {
      // Flags 0x4 with an unknown name end here; 0x24 also has kNonsymbolic and goes on to
      // SansSerif.
      return std::nullopt;
    }
    family = Family::SansSerif;
  }

  const bool bold = declared_bold || (flags & kForceBold) ||
                    contains_any(key, {"bold", "black", "heavy", "semibold", "demi"});
  const bool italic =
      (flags & kItalic) || declared_italic || contains_any(key, {"italic", "oblique", "ital"});
  // "Arial-BoldItalicMT" gives 1 + 2 = 3.
  return Face{family, static_cast<uint8_t>((bold ? 1 : 0) + (italic ? 2 : 0))};
}

std::span<const uint8_t> face_program(Face face) {
  switch (face.family) {
    case Family::SansSerif:
      return data::sans_serif_fonts().at(face.index);
    case Family::Serif:
      return data::serif_fonts().at(face.index);
    case Family::FixedPitch:
      return data::fixed_pitch_fonts().at(face.index);
    case Family::Symbol:
      return data::symbol_font();
    case Family::Dingbats:
      return data::dingbats_font();
  }
  // Reached only by a value outside the enumerators.
  return {};
}

std::optional<std::span<const uint8_t>> stand_in(std::string_view base_font, bool flags_present,
                                                 int64_t flags, bool declared_bold,
                                                 bool declared_italic) {
  const auto face = stand_in_face(base_font, flags_present, flags, declared_bold, declared_italic);
  if (!face) return std::nullopt;
  return face_program(*face);
}

}  // namespace tavlo::parser::standard_fonts
