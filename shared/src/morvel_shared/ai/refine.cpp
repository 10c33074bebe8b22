/*
 * Makes one model call from a system message and a user message holding the document, and returns
 * a call failure as it came, before the reply is looked at.
 */
#include "morvel_shared/ai/refine.h"

#include <fmt/format.h>

#include <vector>

#include "morvel_shared/utf8.h"

namespace morvel_shared::ai::refine {

std::string system_text(std::optional<std::string_view> instructions) {
  if (!instructions) return std::string(kCleanupPrompt);
  return fmt::format("{}\n\n{}", kCleanupPrompt, *instructions);
}

Expected<std::string, error::Error> refine_markdown(const http::Client& client,
                                                    const config::AiConfig& config,
                                                    std::string_view markdown,
                                                    std::optional<std::string_view> instructions) {
  std::vector<http::ChatMessage> messages;
  messages.push_back(http::ChatMessage::text("system", system_text(instructions)));
  messages.push_back(http::ChatMessage::text("user", markdown));
  auto reply = client.call(config, std::move(messages), /*json_mode=*/false);
  if (!reply) return std::move(reply).error();
  // A view into the string that reply holds, so reply must stay alive and unchanged until the
  // return copies it.
  const std::string_view revised = utf8::trim(*reply);
  // Both sides are trimmed first: "\n" in reply to "# A" is an error, while the same reply to a
  // blank document succeeds with an empty string.
  if (revised.empty() && !utf8::trim(markdown).empty()) {
    return error::Error::schema("the reply to a non-empty document was empty");
  }
  return std::string(revised);
}

}  // namespace morvel_shared::ai::refine
