#include "support/pdf_builder.h"

#include <fmt/format.h>

namespace tavlo_test {

std::string PdfBuilder::classic() const {
  std::string out = header;
  std::map<uint32_t, size_t> offsets;
  for (const auto& [num, body] : objects) {
    offsets[num] = out.size();
    out += fmt::format("{} 0 obj\n{}\nendobj\n", num, body);
  }
  const uint32_t size = objects.empty() ? 1 : objects.rbegin()->first + 1;
  const size_t xref_at = out.size();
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
  uint32_t size = xref_number + 1;
  if (!objects.empty()) size = std::max(size, objects.rbegin()->first + 1);
  if (!packed.empty()) size = std::max(size, packed.rbegin()->first + 1);
  const size_t xref_at = out.size();
  std::string entries;
  auto put = [&](uint8_t type, uint32_t f2, uint16_t f3) {
    entries.push_back(static_cast<char>(type));
    for (int s = 24; s >= 0; s -= 8) entries.push_back(static_cast<char>((f2 >> s) & 0xFF));
    entries.push_back(static_cast<char>(f3 >> 8));
    entries.push_back(static_cast<char>(f3 & 0xFF));
  };
  for (uint32_t n = 0; n < size; ++n) {
    if (n == xref_number) {
      put(1, static_cast<uint32_t>(xref_at), 0);
    } else if (auto it = offsets.find(n); it != offsets.end()) {
      put(1, static_cast<uint32_t>(it->second), 0);
    } else if (auto p = packed.find(n); p != packed.end()) {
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
    header += fmt::format("{} {} ", num, body.size());
    body += text + "\n";
  }
  const std::string data = header + body;
  return fmt::format("<< /Type /ObjStm /N {} /First {} /Length {} >>\nstream\n{}\nendstream",
                     members.size(), header.size(), data.size(), data);
}

}  // namespace tavlo_test
