/*
 * Assembles PDF files as strings, noting each object's byte offset just before it is appended, so
 * that the cross-reference data matches the bytes exactly. The two writers lay out the same
 * objects and differ in how they index them: the classic table knows top-level objects, while the
 * stream form can also point into containers made by object_stream(). The page-making functions
 * give fixed numbers to their objects, fill a builder and finish through the classic form.
 */
#include "support/pdf_builder.h"

#include <fmt/format.h>

#include <string_view>

namespace tavlo_test {

std::string PdfBuilder::classic() const {
  std::string out = header;
  std::map<uint32_t, size_t> offsets;
  // The map runs in ascending number order, so that is the order in the file. The offset is taken
  // before the append and includes the header: with the default nine-byte header the first object
  // starts at 9.
  for (const auto& [num, body] : objects) {
    offsets[num] = out.size();
    out += fmt::format("{} 0 obj\n{}\nendobj\n", num, body);
  }
  // One past the highest number, because entry 0 counts too: objects 1 and 3 give size 4, and the
  // missing 2 is listed as free.
  const uint32_t size = objects.empty() ? 1 : objects.rbegin()->first + 1;
  const size_t xref_at = out.size();
  // Each entry must stay exactly 20 bytes, including the space before the newline, because readers
  // find entry n by multiplying.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", size);
  for (uint32_t n = 1; n < size; ++n) {
    auto it = offsets.find(n);
    out += it == offsets.end() ? "0000000000 00000 f \n"
                               : fmt::format("{:010} 00000 n \n", it->second);
  }
  out += fmt::format("trailer\n<< /Size {} {} >>\nstartxref\n{}\n%%EOF\n", size, trailer, xref_at);
  return out;
}

std::string PdfBuilder::with_xref_stream(uint32_t xref_number) const {
  std::string out = header;
  std::map<uint32_t, size_t> offsets;
  for (const auto& [num, body] : objects) {
    offsets[num] = out.size();
    out += fmt::format("{} 0 obj\n{}\nendobj\n", num, body);
  }
  // The size must cover the highest number in use anywhere: xref number 7, objects up to 4 and
  // packed ones up to 9 give 10.
  uint32_t size = xref_number + 1;
  if (!objects.empty()) size = std::max(size, objects.rbegin()->first + 1);
  if (!packed.empty()) size = std::max(size, packed.rbegin()->first + 1);
  // The stream lists itself, so its own offset has to be known before its entries are built and
  // before it is appended.
  const size_t xref_at = out.size();
  std::string entries;
  // Writes one seven-byte big-endian entry, matching /W [1 4 2]: type 1 at offset 300 becomes 01
  // 00 00 01 2C 00 00.
  auto put = [&](uint8_t type, uint32_t f2, uint16_t f3) {
    entries.push_back(static_cast<char>(type));
    for (int s = 24; s >= 0; s -= 8) entries.push_back(static_cast<char>((f2 >> s) & 0xFF));
    entries.push_back(static_cast<char>(f3 >> 8));
    entries.push_back(static_cast<char>(f3 & 0xFF));
  };
  // There is no /Index, so entries must run from 0 to size - 1 without holes. The stream's own
  // number wins over `objects`, which wins over `packed`.
  for (uint32_t n = 0; n < size; ++n) {
    if (n == xref_number) {
      put(1, static_cast<uint32_t>(xref_at), 0);
    } else if (auto it = offsets.find(n); it != offsets.end()) {
      put(1, static_cast<uint32_t>(it->second), 0);
    } else if (auto p = packed.find(n); p != packed.end()) {
      // In a type 2 entry the fields are the containing stream's number and the index inside it,
      // not an offset.
      put(2, p->second.first, static_cast<uint16_t>(p->second.second));
    } else {
      put(0, 0, 0);
    }
  }
  out += fmt::format("{} 0 obj\n<< /Type /XRef /Size {} /W [1 4 2] {} /Length {} >>\nstream\n",
                     xref_number, size, trailer, entries.size());
  out += entries;
  out += fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", xref_at);
  return out;
}

std::string object_stream(const std::vector<std::pair<uint32_t, std::string>>& members) {
  std::string header;
  std::string body;
  for (const auto& [num, text] : members) {
    // The offset is the body length before this member is added, counted from /First. Members (5,
    // "null") and (6, "42") give the header "5 0 6 5 " and /First 8.
    header += fmt::format("{} {} ", num, body.size());
    body += text + "\n";
  }
  const std::string data = header + body;
  return fmt::format("<< /Type /ObjStm /N {} /First {} /Length {} >>\nstream\n{}\nendstream",
                     members.size(), header.size(), data.size(), data);
}

std::string text_pages(size_t pages, size_t lines, bool picture) {
  using namespace std::string_view_literals;
  PdfBuilder pdf;
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string kids;
  // Page i is object 4 + 2i and its content the number after it; the image follows them all. Three
  // pages use 4, 6 and 8, contents 5, 7 and 9, and the image 10.
  for (size_t i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  pdf.objects[2] = fmt::format("<< /Type /Pages /Count {} /Kids [{}] >>", pages, kids);
  pdf.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const auto image = static_cast<uint32_t>(4 + 2 * pages);
  std::string xobjects;
  if (picture) {
    // The sv literal carries its length, so the zero byte in the pixel data survives; a plain C
    // string would end there.
    pdf.objects[image] = std::string(
        "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace "
        "/DeviceGray /Length 4 >>\nstream\n\x10\x80\xF0\x00\nendstream"sv);
    xobjects = fmt::format(" /XObject << /Im0 {} 0 R >>", image);
  }
  for (size_t i = 0; i < pages; ++i) {
    // The ' operator moves down by the 11 pt leading before it shows text, so the first baseline
    // is at 749, not 760.
    std::string content = "BT /F1 9 Tf 11 TL 56 760 Td\n";
    for (size_t line = 0; line < lines; ++line) {
      content += fmt::format(
          "(Page {} line {}: the quick brown fox jumps over the lazy dog, again and again.) '\n",
          i + 1, line + 1);
    }
    content += "ET";
    if (picture) content += " q 80 0 0 80 56 60 cm /Im0 Do Q";
    const auto page = static_cast<uint32_t>(4 + 2 * i);
    pdf.objects[page] = fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
        ">>{} >> /Contents {} 0 R >>",
        xobjects, page + 1);
    pdf.objects[page + 1] =
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content);
  }
  return pdf.classic();
}

std::string one_page_two_fonts(const std::string& box, const std::string& second,
                               const std::string& content) {
  PdfBuilder pdf;
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  pdf.objects[3] = "<< /Type /Page /Parent 2 0 R " + box +
                   " /Resources << /Font << /F1 4 0 R /F2 5 0 R >> >> /Contents 6 0 R >>";
  pdf.objects[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  pdf.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /" + second + " >>";
  pdf.objects[6] =
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  return pdf.classic();
}

}  // namespace tavlo_test
