// The per-document font resolver: finds a font by its resource name along a resource scope,
// decodes shown strings into text, gives glyph advances, writing mode and declared styles, and
// keeps everything that is expensive to derive from a font in caches shared by all page workers.
//
// Caches: one hash map per kind of answer, keyed by FontKey, each behind its own reader-writer
// lock. A miss is computed with no lock held and stored under the write lock unless a concurrent
// worker stored it meanwhile (an equal value, since every answer depends only on the document);
// the first stored entry stays, unchanged, as long as the cache. Absent answers are cached like
// any other. No lock is ever held while another is taken.
//
// Every text-showing operation asks for its font by name, and then several caches about it, on
// every worker at once: a walk of the resource chain per ask dominated whole pages, and even a
// read lock made the lock's cache line and the handles' reference counts travel between cores.
// Each thread therefore keeps a memo of the fonts it found last, by scope and name, each with the
// cache entries found for it so far, for one resolver (by its serial, never reused, so that a
// destroyed resolver's entries are never reached again) and document at a time; a repeated ask
// costs one comparison and reads the entries there with no lock. The hot paths take entries by
// reference, copying no handle. A thread without memory for its memo asks the caches every time.
// It keeps a name in its memo only up to a bound; a font of a longer name is looked up at every
// ask.
//
// Of the back end that holds it, the resolver uses only the resource walk of resource_scope.h.
#pragma once

#include <array>
#include <atomic>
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
#include "tavlo/parser/backend/resource_scope.h"
#include "tavlo/parser/fonts/cmap.h"
#include "tavlo/parser/fonts/cmap_table.h"
#include "tavlo/parser/fonts/core14.h"
#include "tavlo/parser/fonts/encoding.h"
#include "tavlo/parser/fonts/font.h"
#include "tavlo/parser/fonts/glyph_metrics.h"
#include "tavlo/parser/fonts/to_unicode_table.h"
#include "tavlo/parser/raw/document.h"
#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::backend {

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
  // As the variant compares. The caches compare keys on every text-showing operation, almost
  // always two references, which are compared here without visiting the variant.
  bool operator==(const FontKey& other) const {
    const Ref* own = std::get_if<Ref>(&value);
    const Ref* theirs = std::get_if<Ref>(&other.value);
    if (own != nullptr && theirs != nullptr) return own->id == theirs->id;
    return value == other.value;
  }
};

struct FontKeyHash {
  size_t operator()(const FontKey& key) const noexcept;
};

// A view of a font dictionary held in the document's object table; valid as long as the document.
class FontRef {
 public:
  explicit FontRef(const raw::PdfDict& dict);
  const raw::PdfDict& dict() const { return *dict_; }

  // /Subtype /Type0 as stored, or a /DescendantFonts key of any value.
  bool is_composite() const { return composite_; }
  // /Encoding resolves to the name Identity-H or Identity-V.
  bool has_identity_cmap(const raw::RawDocument& doc) const;
  // /BaseFont resolved, when it is a name (bytes borrowed from the document).
  std::optional<std::string_view> base_font(const raw::RawDocument& doc) const;

 private:
  const raw::PdfDict* dict_;
  // Read from the dictionary once: every text-showing operation asks for both, and the
  // dictionary does not change while the document lives.
  const raw::PdfObject* encoding_;
  bool composite_;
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
// Every cache, in declared order.
inline constexpr FontCache kFontCaches[] = {FontCache::ToUnicode,     FontCache::TrueType,
                                            FontCache::Encoding,      FontCache::ProgramEncoding,
                                            FontCache::DeclaredStyle, FontCache::CidSystemInfo,
                                            FontCache::CMap,          FontCache::Metrics};

class RawFontResolver {
 public:
  using EncodingMapRef = std::shared_ptr<const encoding::EncodingMap>;

  RawFontResolver() = default;
  ~RawFontResolver();
  RawFontResolver(const RawFontResolver&) = delete;
  RawFontResolver& operator=(const RawFontResolver&) = delete;

  // --- Finding fonts and small tests (no cache) ---

  // The nearest definition of `name` along the scope's resource chain whose value is a
  // dictionary.
  static std::optional<FoundFont> find_font(const raw::RawDocument& doc, const ResourceScope& scope,
                                            std::string_view name);
  // The same answer, remembered by the calling thread.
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
  // The same for the font of a resource name (none and false when the scope has no such font).
  std::optional<std::vector<GlyphAdvance>> glyph_advances(const raw::RawDocument& doc,
                                                          const ResourceScope& scope,
                                                          std::string_view font,
                                                          std::span<const uint8_t> bytes) const;
  bool is_vertical_font(const raw::RawDocument& doc, const ResourceScope& scope,
                        std::string_view font) const;
  // The advances written over `out`, whose room is kept; false where glyph_advances gives none.
  bool glyph_advances_into(const raw::RawDocument& doc, const ResourceScope& scope,
                           std::string_view font, std::span<const uint8_t> bytes,
                           std::vector<GlyphAdvance>& out) const;

  // The /Differences list of an encoding dictionary (empty when there is none).
  static encoding::Differences parse_differences(const raw::RawDocument& doc,
                                                 const raw::PdfDict& encoding_dict);

  // Number of fonts one cache holds an answer for.
  size_t entry_count(FontCache which) const;
  // Number of times one cache was searched under its lock; the lookups a thread's memo answers
  // are not counted.
  size_t shared_lookups(FontCache which) const;

 private:
  // Runs `use` on the cache `which` names.
  template <class Use>
  auto with_cache(FontCache which, Use&& use) const;

  template <class V>
  class Cache {
   public:
    Cache() = default;
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    // The entry of `key`, computed and stored on a miss. It stays where it is, unchanged, as
    // long as the cache. Every call searches the map under its lock.
    template <class Compute>
    const V& get_or_compute_ref(const FontKey& key, Compute&& compute) const;
    size_t size() const;
    size_t shared_lookups() const { return shared_lookups_.load(std::memory_order_relaxed); }

   private:
    const V* find_shared(const FontKey& key) const;
    const V& store(const FontKey& key, V value) const;

    mutable std::shared_mutex mutex_;
    mutable std::atomic<size_t> shared_lookups_{0};
    mutable std::unordered_map<FontKey, V, FontKeyHash> map_;
  };

  // A ToUnicode map as it is kept: laid out as a table (the map itself only when no table can
  // be made of it).
  struct DecodingMap {
    explicit DecodingMap(font::ToUnicodeMap parsed);
    size_t code_length;
    std::variant<font::ToUnicodeTable, font::ToUnicodeMap> held;

    std::string decode(std::span<const uint8_t> bytes) const;
    // The text of a one-byte code, when the map has one.
    std::optional<std::string_view> byte_text(uint8_t code) const;
    font::ToUnicodeMap as_map() const;
  };
  using ToUnicodeRef = std::shared_ptr<const DecodingMap>;
  using CidSystemInfoRef = std::shared_ptr<const cmap_table::CidSystemInfo>;
  using CMapRef = std::shared_ptr<const cmap::CMap>;
  using MetricsRef = std::shared_ptr<const glyph_metrics::FontMetrics>;

  // A font as the calling thread's memo keeps it, and the memo (defined with the resolver).
  struct MemoFont;
  struct FontMemo;
  // The font one call works with, and where the calling thread keeps its entries.
  class HeldFont;

  // The calling thread's memo, emptied first when it held another resolver's or document's
  // fonts; null when there is no memory for it.
  FontMemo* thread_memo(const raw::RawDocument& doc) const;

  // The cache entries themselves, for the per-operation paths: read from `kept` when it has
  // them, else found in the cache and kept there. `kept` is null when the thread has no memo.
  const ToUnicodeRef& to_unicode_entry(const raw::RawDocument& doc, const FoundFont& font,
                                       MemoFont* kept) const;
  const ToUnicodeRef& truetype_entry(const raw::RawDocument& doc, const FoundFont& font,
                                     MemoFont* kept) const;
  const EncodingMapRef& encoding_entry(const raw::RawDocument& doc, const FoundFont& font,
                                       MemoFont* kept) const;
  const EncodingMapRef& program_encoding_entry(const raw::RawDocument& doc, const FoundFont& font,
                                               MemoFont* kept) const;
  const DeclaredStyle& declared_style_entry(const raw::RawDocument& doc, const FoundFont& font,
                                            MemoFont* kept) const;
  const CidSystemInfoRef& cid_system_info_entry(const raw::RawDocument& doc, const FoundFont& font,
                                                MemoFont* kept) const;
  const CMapRef& code_map_entry(const raw::RawDocument& doc, const FoundFont& font,
                                MemoFont* kept) const;
  const MetricsRef& metrics_entry(const raw::RawDocument& doc, const FoundFont& font,
                                  MemoFont* kept) const;

  std::pair<std::string, uint8_t> decode_held(const raw::RawDocument& doc, const HeldFont& held,
                                              std::span<const uint8_t> bytes) const;

  // Tells this resolver's fonts in the per-thread memos from those of resolvers that came before
  // it, possibly at the same address.
  static uint64_t next_serial();
  const uint64_t serial_ = next_serial();

  Cache<ToUnicodeRef> to_unicode_maps_;
  Cache<ToUnicodeRef> truetype_maps_;
  Cache<EncodingMapRef> encoding_maps_;
  Cache<EncodingMapRef> program_encodings_;
  Cache<DeclaredStyle> declared_styles_;
  Cache<CidSystemInfoRef> cid_system_info_;
  Cache<CMapRef> cmaps_;
  Cache<MetricsRef> font_metrics_;
};

// The share of suspicious characters (C0 controls other than tab, line feed and carriage
// return, C1 controls, private-use characters) among the characters of a text; 0 for the empty
// text.
float garbage_ratio(std::string_view text);

// Above this share of suspicious characters, a plain-bytes decoding is taken for garbage.
inline constexpr float kGarbageRatioThreshold = 0.3f;

}  // namespace tavlo::parser::backend
