/*
 * Builds a PDF in one pass: bodies are appended in the caller's order while their offsets are
 * noted, then the table is written in number order from those offsets.
 */
#include "support/pdf_bytes.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace tavlo::test {

std::vector<uint8_t> build_pdf(const std::vector<ObjectText>& objects, const std::string& trailer) {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::map<uint32_t, size_t> offsets;
  for (const ObjectText& o : objects) {
    // A number given twice leaves both bodies in the file, and the table points to the later one.
    offsets[o.number] = out.size();
    out += std::to_string(o.number) + " 0 obj\n" + o.body + "\nendobj\n";
  }
  const uint32_t size = offsets.empty() ? 1 : offsets.rbegin()->first + 1;
  const size_t xref_at = out.size();
  out += "xref\n0 " + std::to_string(size) + "\n";
  char line[32];
  for (uint32_t n = 0; n < size; ++n) {
    const auto it = offsets.find(n);
    if (it == offsets.end()) {
      // The two-byte line end keeps each entry at 20 bytes.
      std::snprintf(line, sizeof line, "%010u %05u f\r\n", 0u, n == 0 ? 65535u : 0u);
    } else {
      std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", it->second);
    }
    out += line;
  }
  out += "trailer\n" + trailer + "\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return std::vector<uint8_t>(out.begin(), out.end());
}

}  // namespace tavlo::test
