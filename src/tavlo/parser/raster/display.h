// Plain decimal text for floats in render messages.
#pragma once

#include <string>

namespace tavlo::parser::raster {

// The shortest decimal that reads back as the same float, written without an exponent and
// without a trailing ".0": 0, -2.5, 150, 0.0001; "NaN", "inf" and "-inf" for the others.
std::string display_f32(float value);

}  // namespace tavlo::parser::raster
