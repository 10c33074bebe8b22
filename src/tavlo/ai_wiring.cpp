#include "tavlo/ai_wiring.h"

namespace tavlo::ai_wiring {

// The library has no chat-completions client yet: the pages stay as extracted and nothing has
// failed.
size_t apply(std::vector<model::Page>&, const morvel_shared::ai::config::AiConfig&) { return 0; }

}  // namespace tavlo::ai_wiring
