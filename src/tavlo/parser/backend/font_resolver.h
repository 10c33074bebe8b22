// The per-document font resolver: finds a font by its resource name along a resource scope,
// decodes shown strings into text, gives glyph advances, writing mode and declared styles, and
// keeps everything that is expensive to derive from a font in caches shared by all page workers.
//
// Caches: one hash map per kind of answer, keyed by FontKey, each behind its own reader-writer
// lock. A lookup copies the entry out under the read lock (entries are shared immutable handles,
// so the copy is cheap); a miss is computed with no lock held and stored under the write lock,
// replacing whatever a concurrent worker stored meanwhile (an equal value, since every answer
// depends only on the document). Absent answers are cached like any other. No lock is ever held
// while another is taken.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "tavlo/parser/backend/declared_style.h"
#include "tavlo/parser/backend/embedded_font.h"
#include "tavlo/parser/fonts/cmap.h"
#include "tavlo/parser/fonts/cmap_table.h"
#include "tavlo/parser/fonts/core14.h"
#include "tavlo/parser/fonts/encoding.h"
#include "tavlo/parser/fonts/font.h"
#include "tavlo/parser/fonts/glyph_metrics.h"
#include "tavlo/parser/raw/document.h"
#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::backend {

struct ResourceScope;

// One font of a resource scope, as the layout analysis sees it.
struct BackendFontInfo {
  std::string resource_name;  // the /Font entry's key, bytes as stored
  std::string base_font;      // /BaseFont as text, "Unknown" when absent or not a name
  bool bold = false;
  bool italic = false;
  bool operator==(const BackendFontInfo&) const = default;
};

using glyph_metrics::GlyphAdvance;

// How glyphs of a font program are chosen for its codes.
struct GlyphSelection {
  struct CidToGid {
    std::optional<std::vector<uint16_t>> table;
    bool operator==(const CidToGid&) const = default;
  };
  struct Simple {
    bool symbolic = false;
    std::optional<std::map<uint8_t, char32_t>> encoding;
    std::map<uint8_t, std::string> differences;
    bool operator==(const Simple&) const = default;
  };
  std::variant<CidToGid, Simple> value;
  bool operator==(const GlyphSelection&) const = default;
};

// A font program to paint with: embedded, or one of the built-in substitutes.
struct FontProgram {
  std::vector<uint8_t> bytes;
  GlyphSelection selection;
  bool is_stand_in = false;
  FontProgramKind program_kind = FontProgramKind::BareCff;
  bool operator==(const FontProgram&) const = default;
};

// Decoding status of a shown string: the text stands. The other two values are the
// TextSuppression values (0 composite unresolved, 1 binary density).
inline constexpr uint8_t kTextStands = 2;
inline constexpr uint8_t kCompositeUnresolved = 0;
inline constexpr uint8_t kBinaryDensity = 1;

// Identity of a font for caching: the font dictionary's object when the /Font entry refers to
// it, else the entry's name together with the object that owns the /Font dictionary.
struct FontKey {
  struct Ref {
    raw::ObjectId id;
    bool operator==(const Ref&) const = default;
  };
  struct Inline {
    std::string name;
    raw::ObjectId owner;
    bool operator==(const Inline&) const = default;
  };
  std::variant<Ref, Inline> value;

  static FontKey ref(raw::ObjectId id) { return FontKey{Ref{id}}; }
  static FontKey inline_font(std::string name, raw::ObjectId owner) {
    return FontKey{Inline{std::move(name), owner}};
  }
  bool operator==(const FontKey&) const = default;
};

struct FontKeyHash {
  size_t operator()(const FontKey& key) const noexcept;
};

// A view of a font dictionary held in the document's object table; valid as long as the document.
class FontRef {
 public:
  explicit FontRef(const raw::PdfDict& dict) : dict_(&dict) {}
  const raw::PdfDict& dict() const { return *dict_; }

  // /Subtype /Type0 as stored, or a /DescendantFonts key of any value.
  bool is_composite() const;
  // /Encoding resolves to the name Identity-H or Identity-V.
  bool has_identity_cmap(const raw::RawDocument& doc) const;
  // /BaseFont resolved, when it is a name (bytes borrowed from the document).
  std::optional<std::string_view> base_font(const raw::RawDocument& doc) const;

 private:
  const raw::PdfDict* dict_;
};

// A font found along a scope: its cache key and its dictionary.
struct FoundFont {
  FontKey key;
  FontRef font;
};

// Which cache; for tests and diagnostics of cache behaviour.
enum class FontCache : uint8_t {
  ToUnicode,
  TrueType,
  Encoding,
  ProgramEncoding,
  DeclaredStyle,
  CidSystemInfo,
  CMap,
  Metrics
};

class RawFontResolver {
 public:
  using EncodingMapRef = std::shared_ptr<const encoding::EncodingMap>;

  RawFontResolver() = default;
  RawFontResolver(const RawFontResolver&) = delete;
  RawFontResolver& operator=(const RawFontResolver&) = delete;

  // --- Finding fonts and small tests (no cache) ---

  // The nearest definition of `name` along the scope's resource chain whose value is a
  // dictionary.
  static std::optional<FoundFont> find_font(const raw::RawDocument& doc, const ResourceScope& scope,
                                            std::string_view name);
  // The same answer, remembered by the calling thread: each text-showing operation asks for its
  // font several times, and a walk of the resource chain per ask dominated whole pages.
  std::optional<FoundFont> find_font_memo(const raw::RawDocument& doc, const ResourceScope& scope,
                                          std::string_view name) const;
  // The first /DescendantFonts entry of a composite font, as a dictionary.
  static const raw::PdfDict* cid_font_dict(const raw::RawDocument& doc, FontRef font);
  // The standard font a /Type1, /MMType1 or /TrueType font names by its /BaseFont.
  static std::optional<core14::StandardFont> standard_font(const raw::RawDocument& doc,
                                                           FontRef font);

  // --- Text ---

  // The text of a shown string and its status (kTextStands, kCompositeUnresolved,
  // kBinaryDensity; the text is empty for the last two). Never fails.
  std::pair<std::string, uint8_t> decode_text(const raw::RawDocument& doc,
                                              const ResourceScope& scope, std::string_view font,
                                              std::span<const uint8_t> bytes) const;
  // The fonts of a scope: nearest resource dictionary first, names in byte order within one; a
  // nearer font hides a farther one of the same name.
  std::vector<BackendFontInfo> page_fonts(const raw::RawDocument& doc,
                                          const ResourceScope& scope) const;

  // --- Cached answers per font ---

  std::shared_ptr<const font::ToUnicodeMap> to_unicode_map(const raw::RawDocument& doc,
                                                           const FoundFont& font) const;
  // The reversed cmap of the embedded TrueType program of an Identity-encoded composite font.
  std::shared_ptr<const font::ToUnicodeMap> truetype_map(const raw::RawDocument& doc,
                                                         const FoundFont& font) const;
  // The map the font's /Encoding entry gives (a base encoding name, or a dictionary with
  // /Differences over a base); none for any other value.
  EncodingMapRef get_encoding_map(const raw::RawDocument& doc, const FoundFont& font) const;
  // The built-in encoding of a simple font's embedded Type 1 or bare CFF program.
  EncodingMapRef program_encoding(const raw::RawDocument& doc, const FoundFont& font) const;
  DeclaredStyle declared_style(const raw::RawDocument& doc, const FoundFont& font) const;
  std::shared_ptr<const cmap_table::CidSystemInfo> get_cid_system_info_cached(
      const raw::RawDocument& doc, const FoundFont& font) const;
  // The CMap a composite font's /Encoding names or embeds; none for Identity-H/V.
  std::shared_ptr<const cmap::CMap> code_map(const raw::RawDocument& doc,
                                             const FoundFont& font) const;

  // --- Glyph metrics ---

  std::optional<glyph_metrics::FontMetrics> parse_font_metrics(const raw::RawDocument& doc,
                                                               const FoundFont& font) const;
  std::optional<std::vector<GlyphAdvance>> glyph_advances(const raw::RawDocument& doc,
                                                          const FoundFont& font,
                                                          std::span<const uint8_t> bytes) const;
  bool is_vertical_font(const raw::RawDocument& doc, const FoundFont& font) const;

  // The /Differences list of an encoding dictionary (empty when there is none).
  static encoding::Differences parse_differences(const raw::RawDocument& doc,
                                                 const raw::PdfDict& encoding_dict);

  // Number of fonts one cache holds an answer for.
  size_t entry_count(FontCache which) const;

 private:
  template <class V>
  class Cache {
   public:
    std::optional<V> lookup(const FontKey& key) const {
      std::shared_lock lock(mutex_);
      const auto it = map_.find(key);
      if (it == map_.end()) return std::nullopt;
      return it->second;
    }
    // Runs `use` on the entry while the read lock is held; false when there is no entry.
    template <class Use>
    bool use_in_place(const FontKey& key, Use&& use) const {
      std::shared_lock lock(mutex_);
      const auto it = map_.find(key);
      if (it == map_.end()) return false;
      use(it->second);
      return true;
    }
    void store(const FontKey& key, V value) {
      std::unique_lock lock(mutex_);
      map_.insert_or_assign(key, std::move(value));
    }
    template <class Compute>
    V get_or_compute(const FontKey& key, Compute&& compute) {
      if (auto hit = lookup(key)) return std::move(*hit);
      V value = compute();
      store(key, value);
      return value;
    }
    size_t size() const {
      std::shared_lock lock(mutex_);
      return map_.size();
    }

   private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<FontKey, V, FontKeyHash> map_;
  };

  std::shared_ptr<const glyph_metrics::FontMetrics> metrics(const raw::RawDocument& doc,
                                                            const FoundFont& font) const;

  // Tells this resolver's entries in the per-thread memo of found fonts from those of resolvers
  // that came before it, possibly at the same address.
  static uint64_t next_serial();
  const uint64_t serial_ = next_serial();

  mutable Cache<std::shared_ptr<const font::ToUnicodeMap>> to_unicode_maps_;
  mutable Cache<std::shared_ptr<const font::ToUnicodeMap>> truetype_maps_;
  mutable Cache<EncodingMapRef> encoding_maps_;
  mutable Cache<EncodingMapRef> program_encodings_;
  mutable Cache<DeclaredStyle> declared_styles_;
  mutable Cache<std::shared_ptr<const cmap_table::CidSystemInfo>> cid_system_info_;
  mutable Cache<std::shared_ptr<const cmap::CMap>> cmaps_;
  mutable Cache<std::shared_ptr<const glyph_metrics::FontMetrics>> font_metrics_;
};

// The share of suspicious characters (C0 controls other than tab, line feed and carriage
// return, C1 controls, private-use characters) among the characters of a text; 0 for the empty
// text.
float garbage_ratio(std::string_view text);

// Above this share of suspicious characters, a plain-bytes decoding is taken for garbage.
inline constexpr float kGarbageRatioThreshold = 0.3f;

}  // namespace tavlo::parser::backend
