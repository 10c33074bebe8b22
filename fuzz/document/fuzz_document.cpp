// Fuzzes a whole document through the C interface, the way a host uses the library: the bytes
// are parsed with small budgets (the first two pages, one after another, in lenient mode), then
// written as Markdown and as JSON, and page 1 is rendered at a low resolution. Every failure must
// come back as a NULL result with an error kind, never as a crash or a fault stopped at the
// boundary (kind 101), unless that fault was memory running out: a heavy input under the fuzzer's
// memory limit is reported, and is no bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tavlo.h"

namespace {

constexpr const char* kParseOptions =
    R"({"pages":{"range":{"from":1,"to":2}},"parallel":false,"error_mode":"lenient"})";
constexpr const char* kRasterOptions = R"({"dpi":18})";

constexpr const char* kOutOfMemory = "a panic was caught at the ABI boundary: out of memory";

// A fault caught at the boundary is a bug in the library, whatever the input; running out of
// memory is not. The barrier keeps the kind without a message only when even the message could
// not be allocated, so that too is memory running out.
void check_no_fault() {
  if (tavlo_last_error_kind() != 101) return;
  const char* message = tavlo_last_error();
  if (message == nullptr || *message == '\0' || std::strcmp(message, kOutOfMemory) == 0) return;
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TavloDocument* doc = tavlo_parse_bytes_with_options(data, size, kParseOptions);
  check_no_fault();
  if (doc == nullptr) return 0;

  char* markdown = tavlo_to_markdown(doc, 0);
  check_no_fault();
  tavlo_free_string(markdown);

  char* json = tavlo_to_json(doc, 1);
  check_no_fault();
  tavlo_free_string(json);

  size_t png_len = 0;
  char* report = nullptr;
  uint8_t* png = tavlo_render_page(doc, 1, kRasterOptions, &png_len, &report);
  check_no_fault();
  tavlo_free_bytes(png, png_len);
  tavlo_free_string(report);

  tavlo_free_document(doc);
  return 0;
}
