/*
 * Joins the plain text of the selected pages into one string, notes which byte ranges came from
 * body blocks, and passes both through the clean-up before the final trim.
 */
#include "tavlo/render/text.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "tavlo/render/cleanup.h"
#include "tavlo/render/margins.h"

namespace tavlo::render::text {

Result<std::string> to_text(const model::Document& document,
                            const options::RenderOptions& options) {
  TAVLO_TRY(options.pages.check_document(document));
  std::string out;
  // Where the text of each block standing in a page's body lies, for the clean-up to tell a
  // number there from a page number.
  const bool mark_body = options.cleanup && options.cleanup->remove_page_numbers;
  const std::optional<margins::PageNumbers> page_numbers =
      mark_body ? std::optional<margins::PageNumbers>(document.pages) : std::nullopt;
  std::vector<cleanup::Range> body_ranges;
  bool first = true;
  for (const model::Page& page : document.pages) {
    if (!options.pages.includes(page.number)) continue;
    // The flag, not an empty `out`, decides on the separator, so it also follows a first page that
    // wrote nothing.
    if (!first) out += "\n\n";
    first = false;
    const std::vector<bool> in_body =
        mark_body ? page_numbers->body_blocks(page) : std::vector<bool>();
    page.append_plain_text(out, [&](size_t i, size_t begin) {
      if (mark_body && in_body[i] && out.size() > begin) body_ranges.push_back({begin, out.size()});
    });
  }
  if (options.cleanup) {
    // The ranges are offsets into `out` as built above, so they are marked before the pipeline
    // takes the string and rewrites it.
    cleanup::mark_body(out, body_ranges);
    out = cleanup::CleanupPipeline(*options.cleanup).process(std::move(out));
  }
  cleanup::trim_in_place(out);
  return out;
}

}  // namespace tavlo::render::text
