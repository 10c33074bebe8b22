// Document-level information of the back end: metadata, outline, form fields and integrity
// numbers, read by the information readers over the loaded document.
#include "tavlo/parser/backend.h"
#include "tavlo/parser/backend/info_readers.h"

namespace tavlo::parser::backend {

PdfMetadataRaw RawBackend::metadata() const { return read_metadata(document_); }

Result<std::vector<RawOutlineItem>> RawBackend::outline() const { return read_outline(document_); }

std::vector<model::FormField> RawBackend::acroform_fields() const {
  return read_acroform_fields(document_);
}

IntegrityReport RawBackend::integrity() const { return read_integrity(document_); }

}  // namespace tavlo::parser::backend
