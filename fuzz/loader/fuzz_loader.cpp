// Loads the input as a PDF file (without a password, then with one when it is encrypted) and
// reads it the way the back end does: catalog, page count, page tree, every reference resolved.
#include <cstddef>
#include <cstdint>

#include "tavlo/parser/raw/document.h"

using namespace tavlo::parser::raw;

namespace {

void walk(const RawDocument& doc) {
  (void)doc.catalog();
  (void)doc.declared_page_count();
  const auto scan = doc.scan_page_tree();
  for (const auto& [number, id] : scan.pages) (void)doc.get_dict(id);
  for (const auto& [id, object] : doc.objects()) (void)doc.resolve(object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  auto doc = RawDocument::load_with_password(bytes, std::nullopt);
  if (doc.ok()) {
    walk(*doc);
  } else if (doc.error().variant() == tavlo::Error::Variant::Encrypted) {
    auto with_password = RawDocument::load_with_password(bytes, "user");
    if (with_password.ok()) walk(*with_password);
  }
  return 0;
}
