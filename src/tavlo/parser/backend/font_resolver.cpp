#include "tavlo/parser/backend/font_resolver.h"

#include <atomic>
#include <unordered_set>

#include "morvel_shared/thread_scratch.h"
#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"
#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/backend/simple_encoding.h"
#include "tavlo/parser/fonts/predefined_cmap.h"
#include "tavlo/parser/raw/stream.h"

namespace tavlo::parser::backend {

using raw::ObjectId;
using raw::PdfArray;
using raw::PdfDict;
using raw::PdfObject;
using raw::PdfStream;
using raw::RawDocument;

namespace {

// The value of `key`, resolved; null when the key is absent.
const PdfObject* resolved(const RawDocument& doc, const PdfDict& dict, std::string_view key) {
  const PdfObject* stored = dict.get(key);
  return stored == nullptr ? nullptr : &doc.resolve(*stored);
}

// Resolves, and when a reference is still left (a chain longer than resolve follows), looks its
// target up once more and resolves that. Null when the target is missing.
const PdfObject* resolved_twice(const RawDocument& doc, const PdfDict& dict, std::string_view key) {
  const PdfObject* value = resolved(doc, dict, key);
  if (value == nullptr) return nullptr;
  if (const auto ref = value->as_ref()) {
    const PdfObject* target = doc.get(*ref);
    if (target == nullptr) return nullptr;
    value = &doc.resolve(*target);
  }
  return value;
}

std::optional<float> number_of(const RawDocument& doc, const PdfDict& dict, std::string_view key) {
  const PdfObject* value = resolved(doc, dict, key);
  if (value == nullptr) return std::nullopt;
  const auto n = value->as_number();
  if (!n) return std::nullopt;
  return static_cast<float>(*n);
}

// The data of a font stream: decoded, or as stored when its filters fail.
std::vector<uint8_t> stream_bytes(const PdfStream& stream) {
  auto decoded = raw::stream::decompress(stream);
  if (decoded.ok()) return std::move(decoded).value();
  return stream.data;
}

// The items of a /W or /W2 array: numbers and bracketed lists of numbers, up to the first
// element of another kind.
std::vector<glyph_metrics::WItem> w_items(const RawDocument& doc, const PdfDict& cid_font,
                                          std::string_view key) {
  std::vector<glyph_metrics::WItem> items;
  const PdfObject* value = resolved(doc, cid_font, key);
  const PdfArray* array = value == nullptr ? nullptr : value->as_array();
  if (array == nullptr) return items;
  items.reserve(array->items.size());
  for (const PdfObject& stored : array->items) {
    const PdfObject& item = doc.resolve(stored);
    if (const auto n = item.as_number()) {
      items.push_back(glyph_metrics::WItem::of(static_cast<float>(*n)));
    } else if (const PdfArray* list = item.as_array()) {
      std::vector<float> numbers;
      numbers.reserve(list->items.size());
      for (const PdfObject& element : list->items) {
        if (const auto v = doc.resolve(element).as_number()) {
          numbers.push_back(static_cast<float>(*v));
        }
      }
      items.push_back(glyph_metrics::WItem::of(std::move(numbers)));
    } else {
      break;
    }
  }
  return items;
}

bool is_suspicious(char32_t c) {
  return (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || (c >= 0x80 && c <= 0x9F) ||
         (c >= 0xE000 && c <= 0xF8FF);
}

// The owner that keys inline fonts of a /Font dictionary: the dictionary's own object when the
// resource dictionary refers to it, else the object the resource dictionary belongs to.
ObjectId inline_owner(const PdfObject& stored_font_entry, ObjectId resources_owner) {
  if (const auto ref = stored_font_entry.as_ref()) return *ref;
  return resources_owner;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Keys and font tests

size_t FontKeyHash::operator()(const FontKey& key) const noexcept {
  if (const auto* ref = std::get_if<FontKey::Ref>(&key.value)) {
    return raw::ObjectIdHash()(ref->id) * 2;
  }
  const auto& inline_key = std::get<FontKey::Inline>(key.value);
  return (std::hash<std::string_view>()(inline_key.name) ^
          (raw::ObjectIdHash()(inline_key.owner) * 0x9E3779B97F4A7C15ull)) *
             2 +
         1;
}

namespace {

bool composite_dict(const PdfDict& dict) {
  if (const PdfObject* subtype = dict.get("Subtype")) {
    if (const auto* name = subtype->as_name(); name != nullptr && *name == "Type0") {
      return true;
    }
  }
  return dict.get("DescendantFonts") != nullptr;
}

}  // namespace

FontRef::FontRef(const PdfDict& dict)
    : dict_(&dict), encoding_(dict.get("Encoding")), composite_(composite_dict(dict)) {}

bool FontRef::has_identity_cmap(const RawDocument& doc) const {
  const PdfObject* encoding = encoding_ == nullptr ? nullptr : &doc.resolve(*encoding_);
  const auto* name = encoding == nullptr ? nullptr : encoding->as_name();
  return name != nullptr && (*name == "Identity-H" || *name == "Identity-V");
}

std::optional<std::string_view> FontRef::base_font(const RawDocument& doc) const {
  const PdfObject* base = resolved(doc, *dict_, "BaseFont");
  const auto* name = base == nullptr ? nullptr : base->as_name();
  if (name == nullptr) return std::nullopt;
  return std::string_view(*name);
}

std::optional<FoundFont> RawFontResolver::find_font(const RawDocument& doc,
                                                    const ResourceScope& scope,
                                                    std::string_view name) {
  for (const auto& [resources, owner] : resource_chain(doc, scope)) {
    const PdfObject* stored_fonts = resources->get("Font");
    if (stored_fonts == nullptr) continue;
    const PdfDict* fonts = doc.resolve(*stored_fonts).dict_of();
    if (fonts == nullptr) continue;
    const PdfObject* entry = fonts->get(name);
    if (entry == nullptr) continue;
    const PdfDict* font = doc.resolve(*entry).as_dict();
    if (font == nullptr) continue;
    if (const auto ref = entry->as_ref()) return FoundFont{FontKey::ref(*ref), FontRef(*font)};
    return FoundFont{FontKey::inline_font(std::string(name), inline_owner(*stored_fonts, owner)),
                     FontRef(*font)};
  }
  return std::nullopt;
}

namespace {

// The fonts one thread found last, for one resolver and document at a time. The entries point
// into that document, so they are dropped as soon as another resolver or document is asked.
struct FoundFontMemo {
  struct Entry {
    ResourceScope scope;
    std::string name;
    std::optional<FoundFont> found;
  };
  uint64_t serial = 0;
  const RawDocument* doc = nullptr;
  std::vector<Entry> entries;
  // The entry found last: a run of operations in one font asks for it again and again.
  size_t last = 0;
};

}  // namespace

uint64_t RawFontResolver::next_serial() {
  static std::atomic<uint64_t> serial{0};
  return serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

// Where the calling thread last found entries of caches holding values of type V. Entries of a
// destroyed cache keep a serial no live cache has, so they are never read again; the pointers
// keep nothing alive.
template <class V>
struct CacheMemo {
  struct Entry {
    uint64_t cache = 0;
    FontKey key;
    const V* value = nullptr;
  };
  std::vector<Entry> entries;
  // The entry found last: a run of operations in one font asks for it again and again.
  size_t last = 0;

  const V* find(uint64_t cache, const FontKey& key) {
    if (last < entries.size() && entries[last].cache == cache && entries[last].key == key) {
      return entries[last].value;
    }
    for (size_t i = entries.size(); i-- > 0;) {
      if (entries[i].cache == cache && entries[i].key == key) {
        last = i;
        return entries[i].value;
      }
    }
    return nullptr;
  }
  void remember(uint64_t cache, const FontKey& key, const V* value) {
    if (entries.size() >= limits::kFontCacheMemoEntries) entries.clear();
    last = entries.size();
    entries.push_back({cache, key, value});
  }
};

}  // namespace

template <class V>
template <class Compute>
const V& RawFontResolver::Cache<V>::get_or_compute_ref(const FontKey& key,
                                                       Compute&& compute) const {
  // Without the thread's memo (no memory for it) every lookup goes to the shared map.
  CacheMemo<V>* memo = morvel_shared::thread_scratch<CacheMemo<V>>();
  if (memo != nullptr) {
    if (const V* remembered = memo->find(serial_, key)) return *remembered;
  }
  const V* entry = find_shared(key);
  if (entry == nullptr) entry = &store(key, compute());
  if (memo != nullptr) memo->remember(serial_, key, entry);
  return *entry;
}

template <class V>
const V* RawFontResolver::Cache<V>::find_shared(const FontKey& key) const {
  shared_lookups_.fetch_add(1, std::memory_order_relaxed);
  std::shared_lock lock(mutex_);
  const auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

template <class V>
const V& RawFontResolver::Cache<V>::store(const FontKey& key, V value) const {
  std::unique_lock lock(mutex_);
  // A node never moves once inserted, so the reference outlives the lock.
  return map_.try_emplace(key, std::move(value)).first->second;
}

template <class V>
size_t RawFontResolver::Cache<V>::size() const {
  std::shared_lock lock(mutex_);
  return map_.size();
}

std::optional<FoundFont> RawFontResolver::find_font_memo(const RawDocument& doc,
                                                         const ResourceScope& scope,
                                                         std::string_view name) const {
  FoundFontMemo* kept = morvel_shared::thread_scratch<FoundFontMemo>();
  if (kept == nullptr) return find_font(doc, scope, name);
  FoundFontMemo& memo = *kept;
  if (memo.serial != serial_ || memo.doc != &doc) {
    memo.entries.clear();
    memo.serial = serial_;
    memo.doc = &doc;
  }
  const auto matches = [&](const FoundFontMemo::Entry& entry) {
    return entry.scope == scope && entry.name == name;
  };
  if (memo.last < memo.entries.size() && matches(memo.entries[memo.last])) {
    return memo.entries[memo.last].found;
  }
  // Newest first: consecutive operations mostly show text in the font used just before.
  for (size_t i = memo.entries.size(); i-- > 0;) {
    if (matches(memo.entries[i])) {
      memo.last = i;
      return memo.entries[i].found;
    }
  }
  std::optional<FoundFont> found = find_font(doc, scope, name);
  if (memo.entries.size() >= limits::kFoundFontMemoEntries) memo.entries.clear();
  memo.last = memo.entries.size();
  memo.entries.push_back({scope, std::string(name), found});
  return found;
}

const PdfDict* RawFontResolver::cid_font_dict(const RawDocument& doc, FontRef font) {
  const PdfObject* descendants = resolved(doc, font.dict(), "DescendantFonts");
  const PdfArray* array = descendants == nullptr ? nullptr : descendants->as_array();
  if (array == nullptr || array->items.empty()) return nullptr;
  return doc.resolve(array->items.front()).dict_of();
}

std::optional<core14::StandardFont> RawFontResolver::standard_font(const RawDocument& doc,
                                                                   FontRef font) {
  return standard_font_uncached(doc, font.dict());
}

// ---------------------------------------------------------------------------------------------
// Character maps

const RawFontResolver::ToUnicodeRef& RawFontResolver::to_unicode_entry(
    const RawDocument& doc, const FoundFont& found) const {
  return to_unicode_maps_.get_or_compute_ref(found.key, [&]() -> ToUnicodeRef {
    const PdfObject* value = resolved_twice(doc, found.font.dict(), "ToUnicode");
    const PdfStream* stream = value == nullptr ? nullptr : value->as_stream();
    if (stream == nullptr) return nullptr;
    auto map = font::parse_to_unicode_stream_data(stream_bytes(*stream));
    if (!map) return nullptr;
    return std::make_shared<const font::ToUnicodeMap>(std::move(*map));
  });
}

std::shared_ptr<const font::ToUnicodeMap> RawFontResolver::to_unicode_map(
    const RawDocument& doc, const FoundFont& found) const {
  return to_unicode_entry(doc, found);
}

const RawFontResolver::ToUnicodeRef& RawFontResolver::truetype_entry(const RawDocument& doc,
                                                                     const FoundFont& found) const {
  return truetype_maps_.get_or_compute_ref(found.key, [&]() -> ToUnicodeRef {
    if (!found.font.has_identity_cmap(doc)) return nullptr;
    const PdfDict* cid_font = cid_font_dict(doc, found.font);
    if (cid_font == nullptr) return nullptr;
    // Keyed by CID rather than glyph id when a /CIDToGIDMap stream says which glyph each
    // shown CID selects.
    auto map = font::read_truetype_map(doc, *cid_font);
    if (!map) return nullptr;
    return std::make_shared<const font::ToUnicodeMap>(std::move(*map));
  });
}

std::shared_ptr<const font::ToUnicodeMap> RawFontResolver::truetype_map(
    const RawDocument& doc, const FoundFont& found) const {
  return truetype_entry(doc, found);
}

const RawFontResolver::EncodingMapRef& RawFontResolver::encoding_entry(
    const RawDocument& doc, const FoundFont& found) const {
  return encoding_maps_.get_or_compute_ref(found.key, [&]() -> EncodingMapRef {
    const auto program = [&]() -> std::optional<encoding::EncodingMap> {
      const EncodingMapRef& map = program_encoding_entry(doc, found);
      if (!map) return std::nullopt;
      return *map;
    };
    auto map =
        encoding_map_uncached(doc, found.font.dict(), program, standard_font(doc, found.font));
    if (!map) return nullptr;
    return std::make_shared<const encoding::EncodingMap>(*map);
  });
}

RawFontResolver::EncodingMapRef RawFontResolver::get_encoding_map(const RawDocument& doc,
                                                                  const FoundFont& found) const {
  return encoding_entry(doc, found);
}

encoding::Differences RawFontResolver::parse_differences(const RawDocument& doc,
                                                         const PdfDict& encoding_dict) {
  return backend::parse_differences(doc, encoding_dict);
}

const RawFontResolver::EncodingMapRef& RawFontResolver::program_encoding_entry(
    const RawDocument& doc, const FoundFont& found) const {
  return program_encodings_.get_or_compute_ref(found.key, [&]() -> EncodingMapRef {
    auto map = program_encoding_uncached(doc, found.font.dict(), found.font.is_composite());
    if (!map) return nullptr;
    return std::make_shared<const encoding::EncodingMap>(*map);
  });
}

RawFontResolver::EncodingMapRef RawFontResolver::program_encoding(const RawDocument& doc,
                                                                  const FoundFont& found) const {
  return program_encoding_entry(doc, found);
}

DeclaredStyle RawFontResolver::declared_style(const RawDocument& doc,
                                              const FoundFont& found) const {
  return declared_styles_.get_or_compute_ref(found.key, [&]() -> DeclaredStyle {
    const PdfDict* holder =
        found.font.is_composite() ? cid_font_dict(doc, found.font) : &found.font.dict();
    return declared_style_uncached(doc, holder);
  });
}

const RawFontResolver::CidSystemInfoRef& RawFontResolver::cid_system_info_entry(
    const RawDocument& doc, const FoundFont& found) const {
  return cid_system_info_.get_or_compute_ref(found.key, [&]() -> CidSystemInfoRef {
    const PdfDict* cid_font = cid_font_dict(doc, found.font);
    if (cid_font == nullptr) return nullptr;
    auto info = cmap_table::read_cid_system_info(doc, *cid_font);
    if (!info) return nullptr;
    return std::make_shared<const cmap_table::CidSystemInfo>(std::move(*info));
  });
}

std::shared_ptr<const cmap_table::CidSystemInfo> RawFontResolver::get_cid_system_info_cached(
    const RawDocument& doc, const FoundFont& found) const {
  return cid_system_info_entry(doc, found);
}

const RawFontResolver::CMapRef& RawFontResolver::code_map_entry(const RawDocument& doc,
                                                                const FoundFont& found) const {
  return cmaps_.get_or_compute_ref(found.key, [&]() -> CMapRef {
    auto parsed = cmap::read_font_cmap(doc, found.font.dict());
    if (!parsed) return nullptr;
    return std::make_shared<const cmap::CMap>(std::move(*parsed));
  });
}

std::shared_ptr<const cmap::CMap> RawFontResolver::code_map(const RawDocument& doc,
                                                            const FoundFont& found) const {
  return code_map_entry(doc, found);
}

// ---------------------------------------------------------------------------------------------
// Text

float garbage_ratio(std::string_view text) {
  size_t total = 0;
  size_t suspicious = 0;
  for (size_t pos = 0; pos < text.size();) {
    const morvel_shared::utf8::Chunk chunk = morvel_shared::utf8::chunk_at(text, pos);
    ++total;
    if (chunk.character && is_suspicious(*chunk.character)) ++suspicious;
    pos += chunk.length;
  }
  if (total == 0) return 0.0f;
  return static_cast<float>(suspicious) / static_cast<float>(total);
}

std::pair<std::string, uint8_t> RawFontResolver::decode_text(const RawDocument& doc,
                                                             const ResourceScope& scope,
                                                             std::string_view font_name,
                                                             std::span<const uint8_t> bytes) const {
  const auto found = find_font_memo(doc, scope, font_name);
  if (found) {
    const bool identity = found->font.has_identity_cmap(doc);
    const bool composite = found->font.is_composite();

    if (const font::ToUnicodeMap* to_unicode = to_unicode_entry(doc, *found).get()) {
      std::string text;
      const encoding::EncodingMap* merge = nullptr;
      if (to_unicode->code_length == 1 && !composite) merge = encoding_entry(doc, *found).get();
      if (merge) {
        // One-byte ToUnicode maps often cover only some codes; the encoding fills the rest.
        for (const uint8_t b : bytes) {
          if (const auto it = to_unicode->mappings.find(b); it != to_unicode->mappings.end()) {
            text += it->second;
          } else if (const auto c = merge->get(b)) {
            morvel_shared::utf8::append(text, *c);
          }
        }
      } else {
        text = to_unicode->decode(bytes);
      }
      if (!text.empty()) return {std::move(text), kTextStands};
    }

    if (const font::ToUnicodeMap* truetype = truetype_entry(doc, *found).get()) {
      std::string text = truetype->decode(bytes);
      if (!text.empty()) return {std::move(text), kTextStands};
    }

    if (!identity) {
      if (composite) {
        if (const cmap::CMap* cmap = code_map_entry(doc, *found).get()) {
          const cmap_table::CidSystemInfo* info = cid_system_info_entry(doc, *found).get();
          const std::string_view registry = info ? std::string_view(info->registry) : "";
          const std::string_view ordering = info ? std::string_view(info->ordering) : "";
          if (const auto codes = cmap->codes(ordering, bytes)) {
            std::string text;
            for (const cmap::Code& code : *codes) {
              if (code.unicode) {
                morvel_shared::utf8::append(text, *code.unicode);
              } else if (const auto c = cmap_table::lookup_cid(registry, ordering, code.cid)) {
                morvel_shared::utf8::append(text, *c);
              } else if (code.single_byte && code.byte >= 0x20 && code.byte <= 0x7E) {
                text.push_back(static_cast<char>(code.byte));
              }
            }
            if (!text.empty()) return {std::move(text), kTextStands};
          }
        }
      }
    } else if (const cmap_table::CidSystemInfo* info = cid_system_info_entry(doc, *found).get()) {
      auto text = cmap_table::decode_with_cid_system_info(info->registry, info->ordering, bytes);
      if (text && !text->empty()) return {std::move(*text), kTextStands};
    }

    if (const encoding::EncodingMap* map = encoding_entry(doc, *found).get()) {
      std::string text = encoding::decode_with_encoding_map(bytes, *map);
      if (!text.empty()) return {std::move(text), kTextStands};
    }

    if (composite || identity) return {std::string(), kCompositeUnresolved};

    if (const encoding::EncodingMap* map = program_encoding_entry(doc, *found).get()) {
      std::string text = encoding::decode_with_encoding_map(bytes, *map);
      if (!text.empty()) return {std::move(text), kTextStands};
    }
  }

  std::string plain = font::decode_text_simple(bytes);
  if (!plain.empty() && garbage_ratio(plain) > kGarbageRatioThreshold) {
    return {std::string(), kBinaryDensity};
  }
  if (found) {
    if (const auto standard = standard_font(doc, found->font)) {
      std::string text = encoding::decode_with_encoding_map(bytes, standard->builtin_encoding());
      if (!text.empty()) return {std::move(text), kTextStands};
    }
  }
  return {std::move(plain), kTextStands};
}

std::vector<BackendFontInfo> RawFontResolver::page_fonts(const RawDocument& doc,
                                                         const ResourceScope& scope) const {
  std::vector<BackendFontInfo> out;
  std::unordered_set<std::string_view> listed;
  for (const auto& [resources, owner] : resource_chain(doc, scope)) {
    const PdfObject* stored_fonts = resources->get("Font");
    if (stored_fonts == nullptr) continue;
    const PdfDict* fonts = doc.resolve(*stored_fonts).dict_of();
    if (fonts == nullptr) continue;
    const ObjectId inline_key_owner = inline_owner(*stored_fonts, owner);
    for (const auto& [name, entry] : fonts->entries) {
      if (listed.contains(name)) continue;
      const PdfDict* font = doc.resolve(entry).as_dict();
      if (font == nullptr) continue;
      const auto ref = entry.as_ref();
      const FoundFont found{
          ref ? FontKey::ref(*ref) : FontKey::inline_font(name.str(), inline_key_owner),
          FontRef(*font)};
      BackendFontInfo info;
      info.resource_name = name;
      const auto base = found.font.base_font(doc);
      info.base_font = base ? encoding::name_to_utf8_lossy(*base) : std::string("Unknown");
      const DeclaredStyle style = declared_style(doc, found);
      info.bold = style.bold;
      info.italic = style.italic;
      out.push_back(std::move(info));
      listed.insert(name);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Glyph metrics

std::optional<glyph_metrics::FontMetrics> RawFontResolver::parse_font_metrics(
    const RawDocument& doc, const FoundFont& found) const {
  using namespace glyph_metrics;
  const PdfDict& dict = found.font.dict();

  if (!found.font.is_composite()) {
    std::optional<uint32_t> first_char;
    if (const auto n = number_of(doc, dict, "FirstChar")) first_char = to_code(*n);
    const PdfObject* widths_value = resolved(doc, dict, "Widths");
    const PdfArray* widths = widths_value == nullptr ? nullptr : widths_value->as_array();
    if (widths != nullptr && first_char) {
      SimpleMetrics m;
      m.first_char = *first_char;
      m.widths.reserve(widths->items.size());
      for (const PdfObject& w : widths->items) {
        const auto n = doc.resolve(w).as_number();
        m.widths.push_back(n ? static_cast<float>(*n) : 0.0f);
      }
      if (const PdfObject* d = resolved(doc, dict, "FontDescriptor")) {
        if (const PdfDict* descriptor = d->dict_of()) {
          m.missing_width = number_of(doc, *descriptor, "MissingWidth").value_or(0.0f);
        }
      }
      const PdfObject* subtype = dict.get("Subtype");
      if (subtype != nullptr && subtype->as_name() != nullptr && *subtype->as_name() == "Type3") {
        const PdfObject* matrix_value = resolved(doc, dict, "FontMatrix");
        const PdfArray* matrix = matrix_value == nullptr ? nullptr : matrix_value->as_array();
        if (matrix == nullptr || matrix->items.empty()) return std::nullopt;
        const auto a = doc.resolve(matrix->items.front()).as_number();
        if (!a) return std::nullopt;
        // Type 3 glyph space is the font matrix's; bring it to thousandths of text space.
        const float scale = static_cast<float>(*a) * 1000.0f;
        for (float& w : m.widths) w *= scale;
        m.missing_width *= scale;
      }
      return m;
    }
    const auto standard = standard_font(doc, found.font);
    if (!standard) return std::nullopt;
    const auto map = get_encoding_map(doc, found);
    const auto widths_by_code = standard->widths_by_code(map ? *map : standard->builtin_encoding());
    SimpleMetrics m;
    m.widths.assign(widths_by_code.begin(), widths_by_code.end());
    return m;
  }

  CompositeMetrics m;
  bool vertical = false;
  const PdfObject* encoding = resolved(doc, dict, "Encoding");
  const auto* encoding_name = encoding == nullptr ? nullptr : encoding->as_name();
  if (encoding_name != nullptr &&
      (*encoding_name == "Identity-H" || *encoding_name == "Identity-V")) {
    m.cid_coding = IdentityCoding{};
    vertical = *encoding_name == "Identity-V";
  } else {
    auto cmap = code_map(doc, found);
    const auto info = get_cid_system_info_cached(doc, found);
    if (!cmap || !info) return std::nullopt;
    const cmap::Parent& end = cmap->final_parent();
    if (std::holds_alternative<cmap::NoParent>(end)) {
      if (cmap->codespaces().empty()) return std::nullopt;
    } else if (const auto* predefined = std::get_if<cmap::PredefinedParent>(&end)) {
      std::string_view base = predefined_cmap::base_name(predefined->name);
      if (base == "V") base = "H";
      if (predefined_cmap::unicode_form(base)) {
        if (!cmap_table::cid_of_char(info->ordering, U'A')) return std::nullopt;
      } else if (predefined_cmap::find_table(info->ordering, base) == nullptr) {
        return std::nullopt;
      }
    }
    vertical = cmap->is_vertical();
    m.cid_coding = CMapCoding{info->ordering, std::move(cmap)};
  }

  const PdfDict* cid_font = cid_font_dict(doc, found.font);
  if (cid_font == nullptr) return std::nullopt;
  m.default_width = number_of(doc, *cid_font, "DW").value_or(1000.0f);
  if (vertical) {
    VerticalMetrics v;
    if (const PdfObject* dw2 = resolved(doc, *cid_font, "DW2")) {
      const PdfArray* pair = dw2->as_array();
      if (pair != nullptr && pair->items.size() == 2) {
        const auto vy = doc.resolve(pair->items[0]).as_number();
        const auto w1y = doc.resolve(pair->items[1]).as_number();
        if (vy && w1y) v.dw2 = {static_cast<float>(*vy), static_cast<float>(*w1y)};
      }
    }
    v.w2 = expand_w_array<3>(w_items(doc, *cid_font, "W2"));
    m.vertical = std::move(v);
  }
  m.widths = expand_w_array<1>(w_items(doc, *cid_font, "W"));
  return m;
}

const RawFontResolver::MetricsRef& RawFontResolver::metrics_entry(const RawDocument& doc,
                                                                  const FoundFont& found) const {
  return font_metrics_.get_or_compute_ref(found.key, [&]() -> MetricsRef {
    auto parsed = parse_font_metrics(doc, found);
    if (!parsed) return nullptr;
    return std::make_shared<const glyph_metrics::FontMetrics>(std::move(*parsed));
  });
}

std::optional<std::vector<GlyphAdvance>> RawFontResolver::glyph_advances(
    const RawDocument& doc, const FoundFont& found, std::span<const uint8_t> bytes) const {
  const glyph_metrics::FontMetrics* m = metrics_entry(doc, found).get();
  if (m == nullptr) return std::nullopt;
  return glyph_metrics::advances(*m, bytes);
}

bool RawFontResolver::glyph_advances_into(const RawDocument& doc, const FoundFont& found,
                                          std::span<const uint8_t> bytes,
                                          std::vector<GlyphAdvance>& out) const {
  const glyph_metrics::FontMetrics* m = metrics_entry(doc, found).get();
  if (m == nullptr) return false;
  glyph_metrics::advances_into(*m, bytes, out);
  return true;
}

bool RawFontResolver::is_vertical_font(const RawDocument& doc, const FoundFont& found) const {
  const glyph_metrics::FontMetrics* m = metrics_entry(doc, found).get();
  return m != nullptr && glyph_metrics::is_vertical(*m);
}

template <class Use>
auto RawFontResolver::with_cache(FontCache which, Use&& use) const {
  switch (which) {
    case FontCache::ToUnicode:
      return use(to_unicode_maps_);
    case FontCache::TrueType:
      return use(truetype_maps_);
    case FontCache::Encoding:
      return use(encoding_maps_);
    case FontCache::ProgramEncoding:
      return use(program_encodings_);
    case FontCache::DeclaredStyle:
      return use(declared_styles_);
    case FontCache::CidSystemInfo:
      return use(cid_system_info_);
    case FontCache::CMap:
      return use(cmaps_);
    case FontCache::Metrics:
      break;
  }
  return use(font_metrics_);
}

size_t RawFontResolver::entry_count(FontCache which) const {
  return with_cache(which, [](const auto& cache) { return cache.size(); });
}

size_t RawFontResolver::shared_lookups(FontCache which) const {
  return with_cache(which, [](const auto& cache) { return cache.shared_lookups(); });
}

}  // namespace tavlo::parser::backend
