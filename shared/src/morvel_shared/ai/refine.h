// The AI Markdown clean-up: finished Markdown goes to the chat-completions endpoint with a fixed
// clean-up prompt, and the model's answer, trimmed, replaces it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "morvel_shared/ai/config.h"
#include "morvel_shared/ai/error.h"
#include "morvel_shared/ai/http.h"
#include "morvel_shared/expected.h"

namespace morvel_shared::ai::refine {

inline constexpr std::string_view kCleanupPrompt =
    "You clean up Markdown produced by an automated document converter. Fix awkward phrasing, "
    "spacing, and structure that a human editor would fix, without changing the document's "
    "meaning, adding information, or removing any content. Respond with the revised Markdown "
    "only \u2014 no commentary, no code fence around the whole response.";

// The prompt alone, or with instructions (even empty ones) the prompt, a blank line and the
// instructions.
std::string system_text(std::optional<std::string_view> instructions);

// The revised Markdown with Unicode white space trimmed at both ends, or the failure. An empty
// or white-space reply to a document that is not blank is a failure (Schema), not a revision:
// it would replace the whole document with nothing.
Expected<std::string, error::Error> refine_markdown(const http::Client& client,
                                                    const config::AiConfig& config,
                                                    std::string_view markdown,
                                                    std::optional<std::string_view> instructions);

}  // namespace morvel_shared::ai::refine
