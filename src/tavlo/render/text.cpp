#include "tavlo/render/text.h"

#include <cstddef>
#include <vector>

#include "tavlo/render/cleanup.h"

namespace tavlo::render::text {

Result<std::string> to_text(const model::Document& document,
                            const options::RenderOptions& options) {
  TAVLO_TRY(options.pages.check_document(document));
  std::string out;
  // Where each page's text begins and ends, for the clean-up to tell a page number at a page's
  // top or bottom from a number standing in its body.
  const bool mark_pages = options.cleanup && options.cleanup->remove_page_numbers;
  std::vector<size_t> page_edges;
  bool first = true;
  for (const model::Page& page : document.pages) {
    if (!options.pages.includes(page.number)) continue;
    if (!first) out += "\n\n";
    first = false;
    if (mark_pages) page_edges.push_back(out.size());
    out += page.plain_text();
    if (mark_pages) page_edges.push_back(out.size());
  }
  if (options.cleanup) {
    cleanup::mark_page_edges(out, page_edges);
    out = cleanup::CleanupPipeline(*options.cleanup).process(std::move(out));
  }
  cleanup::trim_in_place(out);
  return out;
}

}  // namespace tavlo::render::text
