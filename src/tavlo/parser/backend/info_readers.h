// Readers of document-level information: the /Info texts, the outline, the interactive form
// fields and the numbers that tell how complete the page tree and object table are. None of them
// fails on damaged input: what cannot be read is absent or left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/error.h"
#include "tavlo/model/form.h"
#include "tavlo/parser/raw/document.h"
#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::backend {

// Document information as stored, before dates are parsed.
struct PdfMetadataRaw {
  std::string version;
  std::optional<std::string> title, author, subject, keywords, creator, producer;
  std::optional<std::string> creation_date, mod_date;
  bool encrypted = false;
  bool operator==(const PdfMetadataRaw&) const = default;
};

struct RawOutlineItem {
  std::string title;
  std::vector<RawOutlineItem> children;
  std::optional<uint32_t> page;  // 1-based
  uint8_t level = 0;
  bool operator==(const RawOutlineItem&) const = default;
};

// How complete the page tree and the object table are.
struct IntegrityReport {
  std::optional<uint32_t> declared_page_count;
  size_t unresolved_page_nodes = 0;
  size_t skipped_object_count = 0;
  uint32_t pages_found = 0;
  bool operator==(const IntegrityReport&) const = default;
};

// A text-valued entry (a string in any of the text-string forms, or a UTF-8 name), sanitised.
std::optional<std::string> raw_get_string(const raw::RawDocument& doc, const raw::PdfDict& dict,
                                          std::string_view key);

PdfMetadataRaw read_metadata(const raw::RawDocument& doc);

// The bookmark tree; fails only when the catalog cannot be read.
Result<std::vector<RawOutlineItem>> read_outline(const raw::RawDocument& doc);

std::vector<model::FormField> read_acroform_fields(const raw::RawDocument& doc);

IntegrityReport read_integrity(const raw::RawDocument& doc);

// The value of a form field's /V or /DV, read as its field type expects.
std::optional<model::FieldValue> pdf_obj_to_field_value(const raw::RawDocument& doc,
                                                        const raw::PdfObject& stored,
                                                        model::FieldType type);

}  // namespace tavlo::parser::backend
