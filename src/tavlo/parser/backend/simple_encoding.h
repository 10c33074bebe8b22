// The encoding map of a simple font read from its dictionary: the /Encoding name or dictionary,
// its /Differences and the starting map when no base encoding is named. These are the uncached
// computations behind the font resolver's Encoding cache and its standard-font test.
#pragma once

#include <functional>
#include <optional>

#include "tavlo/parser/fonts/core14.h"
#include "tavlo/parser/fonts/encoding.h"
#include "tavlo/parser/raw/document.h"
#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::backend {

// Supplies the embedded program's built-in encoding when it is needed (it is asked only when an
// encoding dictionary names no base encoding).
using ProgramEncodingSource = std::function<std::optional<encoding::EncodingMap>()>;

// A font of /Subtype Type1, MMType1 or TrueType (as stored) whose /BaseFont names a standard
// font; an embedded program does not matter.
std::optional<core14::StandardFont> standard_font_uncached(const raw::RawDocument& doc,
                                                           const raw::PdfDict& font);

// The /Differences list of an encoding dictionary; empty when there is none.
encoding::Differences parse_differences(const raw::RawDocument& doc,
                                        const raw::PdfDict& encoding_dict);

// The map of an encoding dictionary: its named base encoding (a name written in place), else the
// program's built-in encoding, else the standard font's, each with the differences applied;
// StandardEncoding with the differences when none of these is there.
encoding::EncodingMap encoding_over_base(const raw::PdfDict& encoding_dict,
                                         const encoding::Differences& differences,
                                         const ProgramEncodingSource& program_encoding,
                                         const std::optional<core14::StandardFont>& standard);

// The encoding map of a simple font, or none when /Encoding is absent, names no base encoding
// (Identity-H, say) or is neither a name nor a dictionary.
std::optional<encoding::EncodingMap> encoding_map_uncached(
    const raw::RawDocument& doc, const raw::PdfDict& font,
    const ProgramEncodingSource& program_encoding,
    const std::optional<core14::StandardFont>& standard);

}  // namespace tavlo::parser::backend
