// The plain-text writer: the model's plain text of the selected pages, cleaned and trimmed.
#pragma once

#include <string>

#include "tavlo/error.h"
#include "tavlo/model/document.h"
#include "tavlo/render/options.h"

namespace tavlo::render::text {

// Fails only with the page selection's error (InvalidPageRange or PageOutOfRange).
Result<std::string> to_text(const model::Document& document, const options::RenderOptions& options);

}  // namespace tavlo::render::text
