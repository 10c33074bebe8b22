/*
 * Answers the back end's questions by lookup in maps that the builder methods fill. Where a
 * question concerns a scope, the holders are walked nearest first and the first that has the name
 * wins, so a form's resource hides the page's one of the same name. Decoding and metrics first
 * turn the asked font name into the one whose answers it takes, then look that name up without the
 * holder. The queries here count themselves in the mutable `calls`, and one built on another
 * raises the other's counter too.
 */
#include "support/fake_backend.h"

#include <span>

#include "tavlo/parser/raw/content/content.h"

namespace tavlo_test {
namespace {

using tavlo::parser::backend::ResourceScope;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The holders a scope searches, nearest first.
std::vector<ObjectId> holders_of(const ResourceScope& scope) {
  std::vector<ObjectId> out;
  if (scope.owner) out.push_back(*scope.owner);
  // Pushed without a condition, so the list is never empty and page_fonts can take its front()
  // unchecked.
  out.push_back(scope.page);
  return out;
}

}  // namespace

ObjectId FakeBackend::add_page(uint32_t number, std::string content) {
  // Page 1 becomes object 101 0. Forms and images are numbered from 1000 up by default, so ids
  // stay distinct while page numbers stay below 900.
  const ObjectId id{number + 100, 0};
  page_map[number] = id;
  set_content(id, std::move(content));
  return id;
}

void FakeBackend::set_content(ObjectId page, std::string content, size_t lost) {
  // Replaces whatever the page had, an earlier error included.
  contents.insert_or_assign(page, tavlo::Result<PageContent>(PageContent{bytes_of(content), lost}));
}

void FakeBackend::set_content_error(ObjectId page, tavlo::Error error) {
  contents.insert_or_assign(page, tavlo::Result<PageContent>(std::move(error)));
}

void FakeBackend::add_font(ObjectId holder, std::string resource_name, std::string base_font,
                           bool bold, bool italic) {
  fonts[holder].push_back(
      BackendFontInfo{std::move(resource_name), std::move(base_font), bold, italic});
}

ObjectId FakeBackend::add_form(ObjectId holder, std::string name, std::string content,
                               Matrix matrix, std::optional<PageBox> bbox) {
  // The new id also serves as a holder: passing it to add_font or add_form gives the form
  // resources of its own. Adding a form again under the same name gives it a new id, and resources
  // put on the old id are not carried over.
  const ObjectId id{next_object++, 0};
  NamedXObject::Form form{bytes_of(content), matrix, bbox};
  xobjects.insert_or_assign({holder, std::move(name)}, NamedXObject{form, id});
  return id;
}

ObjectId FakeBackend::add_undecodable_form(ObjectId holder, std::string name) {
  const ObjectId id{next_object++, 0};
  // An absent content differs from an empty one: xobject still finds the form, and the caller sees
  // that it has no bytes to lex.
  NamedXObject::Form form{std::nullopt, tavlo::parser::backend::kIdentityMatrix, std::nullopt};
  xobjects.insert_or_assign({holder, std::move(name)}, NamedXObject{form, id});
  return id;
}

ObjectId FakeBackend::add_image(ObjectId holder, std::string name) {
  const ObjectId id{next_object++, 0};
  xobjects.insert_or_assign({holder, std::move(name)}, NamedXObject{NamedXObject::Image{}, id});
  return id;
}

const std::map<uint32_t, ObjectId>& FakeBackend::pages() const {
  ++calls["pages"];
  return page_map;
}

tavlo::Result<std::vector<FakeBackend::BackendFontInfo>> FakeBackend::page_fonts(
    const ResourceScope& scope) const {
  ++calls["page_fonts"];
  const auto holders = holders_of(scope);
  // Only the nearest holder counts. With a form marked as failing, a scope of form and page fails
  // while a scope of the page alone still lists its fonts.
  if (failing_font_holders.count(holders.front())) {
    return tavlo::Error::font_decoding("fonts of this scope cannot be read");
  }
  std::vector<BackendFontInfo> out;
  std::set<std::string> seen;
  for (const ObjectId holder : holders) {
    const auto it = fonts.find(holder);
    if (it == fonts.end()) continue;
    for (const auto& font : it->second) {
      // insert reports true only for a name not seen before. With F1 and F2 on the form and F1 on
      // the page, the result is the form's two fonts.
      if (seen.insert(font.resource_name).second) out.push_back(font);
    }
  }
  return out;
}

tavlo::Result<std::vector<uint8_t>> FakeBackend::page_content(ObjectId page) const {
  ++calls["page_content"];
  // Goes through page_content_with_losses, so both counters rise and a set error is passed on; the
  // count of lost streams is dropped.
  auto with_losses = page_content_with_losses(page);
  if (!with_losses) return with_losses.error();
  return std::move(with_losses->bytes);
}

tavlo::Result<FakeBackend::PageContent> FakeBackend::page_content_with_losses(ObjectId page) const {
  ++calls["page_content_with_losses"];
  const auto it = contents.find(page);
  // A page without an entry reads as empty with nothing lost, not as an error.
  if (it == contents.end()) return PageContent{};
  return it->second;
}

tavlo::parser::raw::ContentOps FakeBackend::decode_content(std::span<const uint8_t> content) const {
  ++calls["decode_content"];
  return tavlo::parser::raw::content::parse_content_stream(content);
}

tavlo::Result<tavlo::parser::backend::PageContentOps> FakeBackend::decode_page_content(
    ObjectId page) const {
  ++calls["decode_page_content"];
  // Reads the map directly, so the counters of page_content_with_losses and decode_content stay as
  // they were.
  const auto it = contents.find(page);
  if (it == contents.end()) return tavlo::parser::backend::PageContentOps{};
  if (!it->second) return it->second.error();
  return tavlo::parser::backend::PageContentOps{
      tavlo::parser::raw::content::parse_content_stream(it->second->bytes),
      it->second->lost_streams};
}

std::string FakeBackend::answered_as(const ResourceScope& scope, std::string_view font) const {
  for (const ObjectId holder : holders_of(scope)) {
    // Each holder is asked for its alias before its font list, and both before the next holder. A
    // form that lists its own F1 therefore ends the search before an alias set on the page can
    // apply. The alias found is final and is not looked up again.
    if (const auto as = font_answers_as.find({holder, std::string(font)});
        as != font_answers_as.end()) {
      return as->second;
    }
    const auto listed = fonts.find(holder);
    if (listed == fonts.end()) continue;
    for (const auto& info : listed->second) {
      if (info.resource_name == font) return std::string(font);
    }
  }
  // A font listed nowhere keeps its own name, so metrics and decodings work without add_font.
  return std::string(font);
}

std::pair<std::string, uint8_t> FakeBackend::decode_text(const ResourceScope& scope,
                                                         std::string_view asked,
                                                         std::span<const uint8_t> bytes) const {
  ++calls["decode_text"];
  const std::string font = answered_as(scope, asked);
  const std::string key(bytes.begin(), bytes.end());
  // An answer for the exact string wins over the status of the whole font. Its text is handed out
  // only with status 2.
  if (const auto it = decoded.find({std::string(font), key}); it != decoded.end()) {
    return {it->second.status == 2 ? it->second.text : std::string(), it->second.status};
  }
  if (const auto it = font_status.find(std::string(font)); it != font_status.end()) {
    // A font status of 2 falls through to the plain answer below, the bytes themselves.
    if (it->second != 2) return {std::string(), it->second};
  }
  return {key, 2};
}

std::optional<std::vector<FakeBackend::GlyphAdvance>> FakeBackend::glyph_advances(
    const ResourceScope& scope, std::string_view font, std::span<const uint8_t> bytes) const {
  ++calls["glyph_advances"];
  const auto it = metrics.find(answered_as(scope, font));
  if (it == metrics.end()) return std::nullopt;
  const FakeFontMetrics& m = it->second;
  // A width below 1 is raised to 1, since a step of zero would never advance the loop below.
  const size_t step = m.bytes_per_code < 1 ? 1 : static_cast<size_t>(m.bytes_per_code);
  std::vector<GlyphAdvance> out;
  // Trailing bytes too few for a whole code are dropped: 5 bytes at 2 per code give two advances.
  for (size_t i = 0; i + step <= bytes.size(); i += step) {
    uint32_t code = 0;
    for (size_t k = 0; k < step; ++k) code = (code << 8) | bytes[i + k];
    GlyphAdvance advance;
    const auto w = m.advances.find(code);
    advance.advance = w != m.advances.end() ? w->second : m.default_advance;
    // A two-byte code 00 20 also has the value 32 but gets no word space; only the single byte
    // does.
    advance.word_space = step == 1 && code == 32;
    advance.code_bytes = static_cast<uint8_t>(step);
    // For an advance of 1000 and the default metrics this gives {500, 880, -1000}.
    if (m.vertical) advance.vertical = std::array<float, 3>{advance.advance / 2, m.vy, m.w1y};
    out.push_back(advance);
  }
  return out;
}

bool FakeBackend::is_vertical_font(const ResourceScope& scope, std::string_view font) const {
  ++calls["is_vertical_font"];
  const auto it = metrics.find(answered_as(scope, font));
  return it != metrics.end() && it->second.vertical;
}

std::pair<float, float> FakeBackend::page_dimensions(ObjectId page) const {
  // Taken through crop_box, so asking for the dimensions also raises the "crop_box" counter.
  const PageBox box = crop_box(page);
  return {box.x1 - box.x0, box.y1 - box.y0};
}

FakeBackend::PageBox FakeBackend::crop_box(ObjectId page) const {
  ++calls["crop_box"];
  const auto it = crop_boxes.find(page);
  return it != crop_boxes.end() ? it->second : tavlo::parser::backend::kDefaultPageBox;
}

std::optional<FakeBackend::NamedXObject> FakeBackend::xobject(const ResourceScope& scope,
                                                              std::string_view name) const {
  ++calls["xobject"];
  for (const ObjectId holder : holders_of(scope)) {
    const auto it = xobjects.find({holder, std::string(name)});
    if (it != xobjects.end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace tavlo_test
