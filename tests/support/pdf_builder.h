// Test helper: writes small PDF files with exact cross-reference offsets, as a classic table or
// as a cross-reference stream that can also list objects packed in object streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavlo_test {

struct PdfBuilder {
  std::string header = "%PDF-1.7\n";
  // Object number -> body written between "N 0 obj" and "endobj" (generation 0).
  std::map<uint32_t, std::string> objects;
  // Extra trailer entries, e.g. "/Root 1 0 R".
  std::string trailer = "/Root 1 0 R";
  // For the cross-reference stream form: object number -> (object stream number, index).
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> packed;

  // Classic table "xref ... trailer".
  std::string classic() const;
  // A cross-reference stream as object `xref_number` (uncompressed, /W [1 4 2]).
  std::string with_xref_stream(uint32_t xref_number) const;
};

// An object stream body: "<< /Type /ObjStm /N n /First f >> stream ... endstream" holding the
// given (object number, object text) pairs in order.
std::string object_stream(const std::vector<std::pair<uint32_t, std::string>>& members);

// Pages of plain text set in Helvetica 9 on 11 pt lines, `lines` lines a page, each naming its
// page and line ("Page 2 line 1: ..."): enough pages spread a parse over every worker of a pool.
// With `picture`, each page also paints one small gray image, the same on every page.
std::string text_pages(size_t pages, size_t lines, bool picture = false);

// One page of `content` on `box` (its /MediaBox and the rest), with /F1 Helvetica and /F2 the
// standard font `second`.
std::string one_page_two_fonts(const std::string& box, const std::string& second,
                               const std::string& content);

}  // namespace tavlo_test
