// Feeds arbitrary text to the Markdown refinement and to the Markdown syntax helpers, which all
// take text that a PDF's author controls.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "morvel_shared/markdown.h"
#include "morvel_shared/refine/refine.h"
#include "tavlo/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)morvel_shared::refine::refine(text, tavlo::limits::kMaxRefineNestingDepth);
  namespace md = morvel_shared::markdown;
  const std::optional<char32_t> neighbour =
      size > 0 ? std::optional<char32_t>(static_cast<char32_t>(data[0])) : std::nullopt;
  (void)md::emphasis_span(text, neighbour, neighbour);
  (void)md::link(text, text, text, size % 2 == 0);
  (void)md::image(text, text, size % 2 == 1);
  return 0;
}
