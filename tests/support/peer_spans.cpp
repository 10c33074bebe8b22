/*
 * Runs mutool on one page, collects its structured text XML from a pipe and turns the glyphs into
 * spans. The XML is scanned line by line, each element being recognised by how its line starts.
 * State carries over between lines: the page element gives the height used to flip y, a font
 * element sets the name and size for the glyphs after it, and each glyph extends the last span or
 * starts a new one.
 */
#include "support/peer_spans.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "morvel_shared/utf8.h"

namespace tavlo_test {
namespace {

using tavlo::parser::layout::TextSpan;

// The value of attribute `name` in one XML element line, still escaped.
std::optional<std::string_view> attribute(std::string_view line, std::string_view name) {
  // The leading space keeps a short name from matching the end of a longer one: `x` must not be
  // found inside `bbox="`.
  const std::string key = " " + std::string(name) + "=\"";
  const size_t at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t begin = at + key.size();
  const size_t end = line.find('"', begin);
  if (end == std::string_view::npos) return std::nullopt;
  return line.substr(begin, end - begin);
}

// Decodes in a single pass, so "&amp;lt;" becomes "&lt;" and is not decoded again. An unknown
// entity is dropped, and an ampersand with no semicolon after it is copied with the rest of the
// text.
std::string unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const size_t end = text.find(';', i);
    if (end == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    const std::string_view entity = text.substr(i + 1, end - i - 1);
    if (entity == "amp") {
      out += '&';
    } else if (entity == "lt") {
      out += '<';
    } else if (entity == "gt") {
      out += '>';
    } else if (entity == "quot") {
      out += '"';
    } else if (entity == "apos") {
      out += '\'';
    } else if (entity.starts_with("#x")) {
      morvel_shared::utf8::append(out, static_cast<char32_t>(std::strtoul(
                                           std::string(entity.substr(2)).c_str(), nullptr, 16)));
    } else if (entity.starts_with("#")) {
      morvel_shared::utf8::append(out, static_cast<char32_t>(std::strtoul(
                                           std::string(entity.substr(1)).c_str(), nullptr, 10)));
    }
    i = end;
  }
  return out;
}

// A missing attribute reads as 0. The copy is needed because strtof wants a terminated string,
// which a view does not give.
float number(std::optional<std::string_view> text) {
  return text ? std::strtof(std::string(*text).c_str(), nullptr) : 0.0f;
}

}  // namespace

std::optional<std::vector<TextSpan>> peer_spans(const std::filesystem::path& pdf,
                                                uint32_t page_number) {
  const std::string command = "mutool draw -q -F stext -O inhibit-spaces -o - '" + pdf.string() +
                              "' " + std::to_string(page_number) + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  std::string xml;
  std::array<char, 4096> buffer;
  size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) {
    xml.append(buffer.data(), got);
  }
  // Success is judged by the presence of a page element; the exit status is not looked at.
  if (xml.find("<page") == std::string::npos) return std::nullopt;

  std::vector<TextSpan> spans;
  float page_height = 0;
  std::string font;
  float size = 0;
  bool open = false;  // the last span may still grow
  float end_x = 0;    // where the last span's last glyph ends
  float baseline = 0;
  size_t pos = 0;
  while (pos < xml.size()) {
    size_t next = xml.find('\n', pos);
    if (next == std::string::npos) next = xml.size();
    const std::string_view line(xml.data() + pos, next - pos);
    pos = next + 1;
    if (line.starts_with("<page ")) {
      page_height = number(attribute(line, "height"));
    } else if (line.starts_with("<line ") || line.starts_with("</line")) {
      // Both the start and the end of a line close the span, so no span runs across two lines.
      open = false;
    } else if (line.starts_with("<font ")) {
      font = unescape(attribute(line, "name").value_or(""));
      size = number(attribute(line, "size"));
      open = false;
    } else if (line.starts_with("<char ")) {
      const float x = number(attribute(line, "x"));
      // mutool measures y downwards from the top: on a page 792 high, 92 becomes 700.
      const float y = page_height - number(attribute(line, "y"));
      const std::string c = unescape(attribute(line, "c").value_or(""));
      // The glyph's advance ends at the quad's upper right corner.
      float quad[8] = {};
      if (const auto q = attribute(line, "quad")) {
        std::string values(*q);
        char* cursor = values.data();
        // Each call moves the cursor past the number it read, so the eight values fill in order
        // and quad[2] is the upper right x.
        for (float& v : quad) v = std::strtof(cursor, &cursor);
      }
      // Without a quad the end falls back to the glyph's origin, giving zero advance instead of a
      // negative one.
      const float right = std::max(quad[2], x);
      // At size 10 a glyph joins if it starts within 1.5 of the last end, on either side, and
      // within 0.5 of the baseline. The baseline is that of the span's first glyph, so small
      // shifts cannot add up.
      const bool joins =
          open && std::fabs(x - end_x) <= 0.15f * size && std::fabs(y - baseline) <= 0.05f * size;
      if (!joins) {
        spans.emplace_back("", font, x, y, size);
        open = true;
        baseline = y;
      }
      spans.back().text += c;
      end_x = right;
      spans.back().width = end_x - spans.back().x;
      spans.back().width_known = true;
    }
  }
  return spans;
}

}  // namespace tavlo_test
