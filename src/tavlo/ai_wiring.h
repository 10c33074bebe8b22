// AI enrichment of an extracted document: picture descriptions and transcriptions of scanned
// pages written into the pages.
#pragma once

#include <cstddef>
#include <vector>

#include "morvel_shared/ai/config.h"
#include "tavlo/model/page.h"

namespace tavlo::ai_wiring {

// Enriches the pages through the configured endpoint; the pages belong to this call until it
// returns. Returns the number of image understandings that failed: failures never fail a parse.
size_t apply(std::vector<model::Page>& pages, const morvel_shared::ai::config::AiConfig& config);

}  // namespace tavlo::ai_wiring
