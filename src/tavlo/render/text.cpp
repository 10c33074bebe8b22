#include "tavlo/render/text.h"

#include "tavlo/render/cleanup.h"

namespace tavlo::render::text {

Result<std::string> to_text(const model::Document& document,
                            const options::RenderOptions& options) {
  TAVLO_TRY(options.pages.check_document(document));
  std::string out;
  bool first = true;
  for (const model::Page& page : document.pages) {
    if (!options.pages.includes(page.number)) continue;
    if (!first) out += "\n\n";
    first = false;
    out += page.plain_text();
  }
  if (options.cleanup) out = cleanup::CleanupPipeline(*options.cleanup).process(std::move(out));
  cleanup::trim_in_place(out);
  return out;
}

}  // namespace tavlo::render::text
