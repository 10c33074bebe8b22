// Runs arbitrary text (extracted text can hold anything) through the clean-up pipeline under the
// preset and newline limit that the first byte selects. The patterns that are tried only where
// their start hint allows must also find what they find when tried everywhere.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "morvel_shared/utf8.h"
#include "tavlo/render/cleanup.h"

using tavlo::render::cleanup::CleanupPipeline;
using tavlo::render::options::CleanupOptions;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CleanupOptions options;
  switch (data[0] % 4) {
    case 0:
      options = CleanupOptions::minimal();
      break;
    case 1:
      options = CleanupOptions::standard();
      break;
    case 2:
      options = CleanupOptions::aggressive();
      break;
    default: {
      // Every switch from the remaining bits.
      options = CleanupOptions::aggressive();
      options.keep_frontmatter = (data[0] & 0x04) != 0;
      options.reflow_paragraphs = (data[0] & 0x08) != 0;
      options.join_cjk_lines = (data[0] & 0x10) != 0;
    }
  }
  options.max_consecutive_newlines = static_cast<uint8_t>(data[0] >> 5);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const CleanupPipeline pipeline(options);
  (void)pipeline.process(text);
  (void)pipeline.remove_toc_dot_leaders(text);

  if (morvel_shared::utf8::is_valid(text)) {
    using tavlo::render::regex::Regex;
    static const auto hinted = tavlo::render::cleanup::detail::hinted_patterns();
    static const std::vector<Regex> plain = [] {
      std::vector<Regex> out;
      for (const auto& h : hinted) out.emplace_back(h.source);
      return out;
    }();
    for (size_t i = 0; i < hinted.size(); ++i) {
      if (hinted[i].regex->replace_all(text, "<$1|$2|$3>", Regex::Subject::Utf8) !=
          plain[i].replace_all(text, "<$1|$2|$3>", Regex::Subject::Utf8)) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
