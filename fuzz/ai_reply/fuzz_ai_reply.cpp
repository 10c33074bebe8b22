// Feeds arbitrary bytes to what the AI client does with a reply body: the envelope reader and
// the reader of an image understanding (on UTF-8 text, as the client only reads such bodies), and
// the display of a status error holding the body. No input may crash them or nest them past their
// limit, every reading failure must come with a message, and a status error's display text stays
// short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "morvel_shared/ai/error.h"
#include "morvel_shared/ai/http.h"
#include "morvel_shared/ai/image.h"
#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto error = morvel_shared::ai::error::Error::status(500, std::string(body));
  // The shown part, an ellipsis and the count of what was left out.
  if (error.message().size() > 6 * morvel_shared::ai::error::kShownBodyBytes + 100) std::abort();
  if (!morvel_shared::utf8::is_valid(body)) return 0;
  const auto reply =
      morvel_shared::ai::http::read_response(body, tavlo::limits::kMaxAiReplyJsonDepth);
  if (!reply.ok() && reply.error().message.empty()) std::abort();
  auto understanding =
      morvel_shared::ai::image::read_understanding(body, tavlo::limits::kMaxAiReplyJsonDepth);
  if (!understanding.ok()) {
    if (understanding.error().message.empty()) std::abort();
    return 0;
  }
  (void)morvel_shared::ai::image::to_understanding(std::move(*understanding));
  return 0;
}
