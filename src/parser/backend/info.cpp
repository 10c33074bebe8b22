// Document-level information of the back end: metadata, outline, form fields and integrity
// numbers.
//
// The readers of text-valued entries (metadata texts, outline items, form fields) need the PDF
// text-string decoder and are not built yet: until then those answers are empty. The integrity
// numbers are complete.
#include "tavlo/parser/backend.h"

namespace tavlo::parser::backend {

PdfMetadataRaw RawBackend::metadata() const {
  PdfMetadataRaw meta;
  meta.version = document_.version();
  meta.encrypted = document_.trailer().get("Encrypt") != nullptr;
  return meta;
}

Result<std::vector<RawOutlineItem>> RawBackend::outline() const {
  auto catalog = document_.catalog();
  if (!catalog) return catalog.error();
  return std::vector<RawOutlineItem>{};
}

std::vector<model::FormField> RawBackend::acroform_fields() const { return {}; }

IntegrityReport RawBackend::integrity() const {
  auto scan = document_.scan_page_tree();
  IntegrityReport report;
  report.declared_page_count = document_.declared_page_count();
  report.unresolved_page_nodes = scan.problems;
  report.skipped_object_count = document_.skipped();
  report.pages_found = static_cast<uint32_t>(scan.pages.size());
  return report;
}

}  // namespace tavlo::parser::backend
