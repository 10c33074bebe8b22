/*
 * Finds fonts by resource name and answers questions about them: text, advances, style, encodings.
 * Results are kept in two layers: a Cache for each kind of result, keyed by FontKey and shared
 * between threads under a lock, and a FontMemo per thread with the fonts found recently and
 * pointers into those caches. A query builds a HeldFont, which supplies the font and its place in
 * the memo; the matching entry method then tries that place, the shared cache and the document, in
 * this order. Memo pointers rely on cache entries staying put while the resolver lives.
 */
#include "tavlo/parser/backend/font_resolver.h"

#include <atomic>
#include <unordered_set>

#include "morvel_shared/thread_scratch.h"
#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"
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

// An absent entry and one that is not a number both give none, so a caller's value_or default
// covers the two alike.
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
        // Inside a bracketed list an element that is not a number is skipped, and later ones move
        // up a place; at the top level it ends the reading. So 10 [500 /x 600] /y 20 gives the
        // items 10 and {500, 600}, and the 20 is not reached.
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

// Picks out characters that readable text seldom holds: control characters other than tab, line
// feed and carriage return, the range 0x80 to 0x9F, and the private use area. garbage_ratio uses
// their share to judge decoded bytes.
bool is_suspicious(char32_t c) {
  return (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || (c >= 0x80 && c <= 0x9F) ||
         (c >= 0xE000 && c <= 0xF8FF);
}

// The owner that keys inline fonts of a /Font dictionary: the dictionary's own object when the
// resource dictionary refers to it, else the object the resource dictionary belongs to.
ObjectId inline_owner(const PdfObject& stored_font_entry, ObjectId resources_owner) {
  // Pages that refer to one shared /Font dictionary thus give its inline fonts equal keys, and
  // share the cache entries made for them.
  if (const auto ref = stored_font_entry.as_ref()) return *ref;
  return resources_owner;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Keys and font tests

size_t FontKeyHash::operator()(const FontKey& key) const noexcept {
  // Hashes of referenced fonts are even and those of inline fonts odd, through the + 1 below, so
  // the two kinds never have the same hash. The multiplication spreads the owner's bits before
  // they are mixed with the hash of the name.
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
    // Subtype is read as stored, since there is no document here to resolve it with. A font whose
    // Subtype is a reference or another name still counts as composite when it has
    // DescendantFonts.
    if (const auto* name = subtype->as_name(); name != nullptr && *name == "Type0") {
      return true;
    }
  }
  return dict.get("DescendantFonts") != nullptr;
}

}  // namespace

// Holds pointers into the dictionary and copies nothing, so a FontRef must not outlive the
// document that owns the dictionary. The encoding is kept unresolved, and methods that need its
// value take the document as an argument.
FontRef::FontRef(const PdfDict& dict)
    : dict_(&dict), encoding_(dict.get("Encoding")), composite_(composite_dict(dict)) {}

// Looks at the encoding's name alone and not at whether the font is composite, so a simple font
// with such a name answers true as well. decode_held therefore tests the two properties
// separately.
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

// Walks the resource dictionaries in the order resource_chain gives and returns the first usable
// font. An entry that is missing or not a dictionary does not end the search; the next dictionary
// in the chain is tried instead.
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
    // A referenced font is keyed by its object, so F1 on one page and F7 on another share cache
    // entries when both refer to the same object. An inline font has no object of its own and
    // needs its name and owner to tell it apart.
    if (const auto ref = entry->as_ref()) return FoundFont{FontKey::ref(*ref), FontRef(*font)};
    return FoundFont{FontKey::inline_font(std::string(name), inline_owner(*stored_fonts, owner)),
                     FontRef(*font)};
  }
  return std::nullopt;
}

// Serials start at 1, which leaves 0 for a memo that belongs to no resolver. Unlike an address, a
// serial does not come back when a new resolver is built where an old one was. Relaxed order is
// enough, because the numbers only have to differ and publish no other data.
uint64_t RawFontResolver::next_serial() {
  static std::atomic<uint64_t> serial{0};
  return serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

// ---------------------------------------------------------------------------------------------
// The per-thread memo

// One font a thread found: by scope and resource name, or (for callers that found it themselves)
// by its key alone, with the cache entries found for it so far. The entries' pointers keep
// nothing alive: the memo holds the fonts of one live resolver only.
struct RawFontResolver::MemoFont {
  enum class Kind : uint8_t {
    // Holds no font; also while one is filled in, so that a fill ended by a failed allocation
    // leaves nothing a lookup matches.
    Empty,
    // A Named place answers lookups by scope and name and also by key; a Keyed one answers by key
    // only, as its caller gave no name.
    Named,
    Keyed
  };
  Kind kind = Kind::Empty;
  // /Encoding is Identity-H or Identity-V (read once: every decoding asks).
  bool identity = false;
  // Up to kMaxRememberedFontName bytes, kept in place: what a thread keeps of a document's
  // names is the memo's own fixed room.
  static_assert(limits::kMaxRememberedFontName <= UINT8_MAX);
  uint8_t name_size = 0;
  uint64_t name_hash = 0;
  uint64_t key_hash = 0;
  ResourceScope scope;
  std::array<char, limits::kMaxRememberedFontName> name;
  // Stays empty in a Named place when the search found no font, so that the miss is remembered and
  // not searched for again.
  std::optional<FoundFont> found;

  // The cache entries found for the font so far; the same for every font of one key.
  struct Entries {
    // Null means that this thread has not looked the entry up yet. That differs from a pointer to
    // a cache entry which itself holds null: there the result was computed and the font has none.
    const ToUnicodeRef* to_unicode = nullptr;
    const ToUnicodeRef* truetype = nullptr;
    const EncodingMapRef* encoding = nullptr;
    const EncodingMapRef* program_encoding = nullptr;
    const DeclaredStyle* declared_style = nullptr;
    const CidSystemInfoRef* cid_system_info = nullptr;
    const CMapRef* cmap = nullptr;
    const MetricsRef* metrics = nullptr;
  };
  Entries entries;

  // The sizes are compared first because the array has no terminator, and bytes past name_size may
  // be left from a longer name held here before.
  bool is_named(const ResourceScope& in, std::string_view as) const {
    return kind == Kind::Named && name_size == as.size() && scope == in &&
           std::char_traits<char>::compare(name.data(), as.data(), as.size()) == 0;
  }
  // A remembered miss has no key to compare, hence the test of `found`. The hash only spares the
  // full comparison in the common case; equality of the keys decides.
  bool has_key(uint64_t hash, const FontKey& key) const {
    return kind != Kind::Empty && found && key_hash == hash && found->key == key;
  }

  // Holds `font`, with the entries found for it so far.
  void set(const RawDocument& doc, std::optional<FoundFont> font, uint64_t font_key_hash,
           const Entries& found_entries) {
    found = std::move(font);
    identity = found && found->font.has_identity_cmap(doc);
    key_hash = font_key_hash;
    entries = found_entries;
  }
};

namespace {

// An FNV-1a hash of the name, mixed with the page and the optional owner. Object 5 of generation 2
// enters as 5 * 65536 + 2 = 327682. The + 1 lets an owner of object 0, generation 0 still change
// the hash, unlike having no owner. A collision does no harm, since is_named compares the real
// values afterwards.
uint64_t name_hash_of(const ResourceScope& scope, std::string_view name) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const char c : name) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
  h ^= (uint64_t{scope.page.num} << 16 | scope.page.gen) * 0x9E3779B97F4A7C15ull;
  if (scope.owner) h ^= (uint64_t{scope.owner->num} << 16 | scope.owner->gen) + 1;
  return h;
}

}  // namespace

// The fonts one thread found last, for one resolver and document at a time. The fonts point into
// that document and the entries into that resolver's caches, so they are dropped as soon as
// another resolver or document is asked. Only a lookup by name replaces a font; nothing that
// computes an entry looks a font up by name, so a font stays in place for the whole call that
// found it, whatever the entries it computes ask for.
struct RawFontResolver::FontMemo {
  using Kind = MemoFont::Kind;

  uint64_t serial = 0;
  const RawDocument* doc = nullptr;
  std::array<MemoFont, limits::kFoundFontMemoEntries> fonts;
  // Fonts in use, from the first; once all are, the next to be replaced (the oldest).
  size_t count = 0;
  size_t next = 0;
  // The font found last: the operations of a run of text in one font ask for it again and again.
  size_t last = 0;

  // Empties the memo for another resolver or document (or none), keeping nothing of the fonts it
  // held.
  [[gnu::noinline]] void start_over(uint64_t for_serial, const RawDocument* for_doc) {
    // Places from `count` on have not been filled since the last start, so they are Empty already
    // and the loop can stop there.
    for (size_t i = 0; i < count; ++i) {
      fonts[i].kind = Kind::Empty;
      fonts[i].found.reset();
    }
    serial = for_serial;
    doc = for_doc;
    count = next = last = 0;
  }

  // A name longer than kMaxRememberedFontName is never kept (the caller looks it up itself).
  MemoFont& named(const RawDocument& in, const ResourceScope& scope, std::string_view name) {
    // Comparing the name directly spares a run of requests for one font both the hash and the
    // search.
    if (last < count && fonts[last].is_named(scope, name)) return fonts[last];
    return named_again(in, scope, name);
  }

  // Null when the font is not here and there is no free place: this lookup never replaces one,
  // since the call that found that one by name may be computing an entry that asks for this. Null
  // too for a font keyed by a name too long to keep.
  MemoFont* keyed(const RawDocument& in, const FoundFont& found) {
    if (const auto* by_name = std::get_if<FontKey::Inline>(&found.key.value);
        by_name != nullptr && by_name->name.size() > limits::kMaxRememberedFontName) {
      // Returning null makes the caller go to the shared caches each time; the answer is the same,
      // only nothing is remembered for the thread.
      return nullptr;
    }
    const uint64_t hash = FontKeyHash()(found.key);
    if (last < count && fonts[last].has_key(hash, found.key)) return &fonts[last];
    for (size_t i = 0; i < count; ++i) {
      if (fonts[i].has_key(hash, found.key)) {
        last = i;
        return &fonts[i];
      }
    }
    if (count == fonts.size()) return nullptr;
    MemoFont& font = place();
    // No entries are handed over: the loop above went through the places in use and found none
    // with this key to take them from.
    font.set(in, found, hash, {});
    font.kind = Kind::Keyed;
    return &font;
  }

 private:
  // Looks further than the font found last, newest first; finds the font and keeps it when it is
  // not here.
  [[gnu::noinline]] MemoFont& named_again(const RawDocument& in, const ResourceScope& scope,
                                          std::string_view name) {
    const uint64_t hash = name_hash_of(scope, name);
    // One past the place filled last: `count` while there is room, and `next` once the memo is
    // full, which is the oldest place and the one after the newest. With 8 places, all in use, and
    // next = 3, the search visits 2, 1, 0, 7, 6, 5, 4, 3. Adding fonts.size() before subtracting k
    // keeps the unsigned index from wrapping.
    const size_t newest = count < fonts.size() ? count : next;
    for (size_t k = 1; k <= count; ++k) {
      const size_t i = (newest + fonts.size() - k) % fonts.size();
      if (fonts[i].name_hash == hash && fonts[i].is_named(scope, name)) {
        last = i;
        return fonts[i];
      }
    }
    std::optional<FoundFont> found = find_font(in, scope, name);
    // The same font found under another name or in another scope (the fonts of a document's
    // pages mostly are) has its entries found already; taken before its place may be reused.
    const uint64_t key_hash = found ? FontKeyHash()(found->key) : 0;
    MemoFont::Entries entries;
    // A font that was not found has no key, so the loop is skipped and the entries stay null.
    for (size_t i = 0; found && i < count; ++i) {
      if (fonts[i].has_key(key_hash, found->key)) {
        entries = fonts[i].entries;
        break;
      }
    }
    MemoFont& font = place();
    // The length is not checked here. The array relies on HeldFont, which calls named only for
    // names of at most kMaxRememberedFontName bytes.
    std::char_traits<char>::copy(font.name.data(), name.data(), name.size());
    font.name_size = static_cast<uint8_t>(name.size());
    font.name_hash = hash;
    font.scope = scope;
    font.set(in, std::move(found), key_hash, entries);
    font.kind = Kind::Named;
    return font;
  }

  // A place for a font, emptied: a free one, else the oldest.
  MemoFont& place() {
    size_t i = count;
    if (count < fonts.size()) {
      ++count;
    } else {
      i = next;
      // `next` moves on only when a font is replaced, not when one is used, so the place goes to
      // the font filled in longest ago even if it was asked for a moment ago.
      next = (next + 1) % fonts.size();
    }
    fonts[i].kind = Kind::Empty;
    // The place counts as the last font before it is filled; its Empty kind keeps it from matching
    // until then.
    last = i;
    return fonts[i];
  }
};

RawFontResolver::~RawFontResolver() {
  // The thread that lets the document go (usually the one that read it) keeps nothing of it; the
  // page workers' memos let go of theirs at their next document.
  FontMemo* memo = morvel_shared::thread_scratch_if_made<FontMemo>();
  // The serial is compared so that a memo which has since turned to another resolver keeps its
  // fonts. Asking only for a memo already made avoids creating one just to empty it.
  if (memo != nullptr && memo->serial == serial_) memo->start_over(0, nullptr);
}

RawFontResolver::FontMemo* RawFontResolver::thread_memo(const RawDocument& doc) const {
  FontMemo* memo = morvel_shared::thread_scratch<FontMemo>();
  // The document is compared as well as the resolver, because the fonts held point into its
  // dictionaries. A null memo is passed on, and HeldFont then works without one.
  if (memo != nullptr && (memo->serial != serial_ || memo->doc != &doc)) {
    memo->start_over(serial_, &doc);
  }
  return memo;
}

// The font of one call: the memo's when the thread has one, else found for this call alone.
class RawFontResolver::HeldFont {
 public:
  // By scope and name.
  HeldFont(const RawFontResolver& resolver, const RawDocument& doc, const ResourceScope& scope,
           std::string_view name) {
    // A longer name would not fit the memo's fixed array, so it takes the search at the end of
    // this constructor on each call.
    if (name.size() <= limits::kMaxRememberedFontName) {
      if (FontMemo* memo = resolver.thread_memo(doc)) {
        kept_ = &memo->named(doc, scope, name);
        // For a remembered miss `kept_` is set while `found_` stays null, and the return below
        // prevents a second search of the resources.
        if (kept_->found) found_ = &*kept_->found;
        return;
      }
    }
    own_ = find_font(doc, scope, name);
    if (own_) found_ = &*own_;
  }
  // A font the caller found.
  HeldFont(const RawFontResolver& resolver, const RawDocument& doc, const FoundFont& found)
      : found_(&found) {
    // `found_` stays on the caller's font even when the memo has a copy, so the caller's object
    // has to outlive this one.
    if (FontMemo* memo = resolver.thread_memo(doc)) kept_ = memo->keyed(doc, found);
  }
  // `found_` can point into `own_`, so the members of a copy would point into the object it was
  // copied from.
  HeldFont(const HeldFont&) = delete;
  HeldFont& operator=(const HeldFont&) = delete;

  // Null when the scope has no such font.
  const FoundFont* found() const { return found_; }
  // Null when the thread has no memo or no place in it for the font.
  MemoFont* kept() const { return kept_; }
  // With a place in the memo the answer was read when the font was put there. Without one it is
  // read from `found_`, which must then not be null, so callers check found() first.
  bool identity(const RawDocument& doc) const {
    return kept_ != nullptr ? kept_->identity : found_->font.has_identity_cmap(doc);
  }

 private:
  MemoFont* kept_ = nullptr;
  std::optional<FoundFont> own_;
  const FoundFont* found_ = nullptr;
};

namespace {

// Finds an entry in its cache and keeps it in `kept` (when not null).
template <class V, class Find>
[[gnu::noinline]] const V& find_and_keep(const V** kept, Find& find) {
  // The address is kept beyond this call, so `find` has to return a reference to something
  // lasting, such as a cache node, and not to a temporary.
  const V& entry = find();
  if (kept != nullptr) *kept = &entry;
  return entry;
}

// The entry `kept` holds, else the one `find` gives, kept there.
template <class V, class Find>
const V& remembered(const V** kept, Find&& find) {
  // There are two levels of null here: a null `kept` means there is no place to remember in, a
  // null `*kept` that nothing is remembered yet. Both lead to `find`, but only the second has the
  // result written back.
  if (kept != nullptr && *kept != nullptr) return **kept;
  return find_and_keep(kept, find);
}

}  // namespace

template <class V>
template <class Compute>
const V& RawFontResolver::Cache<V>::get_or_compute_ref(const FontKey& key,
                                                       Compute&& compute) const {
  const V* entry = find_shared(key);
  // compute runs while no lock is held, so it may read the document for long or ask other caches
  // without blocking threads here. The price is that two threads which miss at the same time both
  // compute the value.
  if (entry == nullptr) entry = &store(key, compute());
  return *entry;
}

template <class V>
const V* RawFontResolver::Cache<V>::find_shared(const FontKey& key) const {
  // Counts lookups that reach the shared cache, hits and misses alike. Those answered from a
  // thread's memo do not get here and are not counted.
  shared_lookups_.fetch_add(1, std::memory_order_relaxed);
  std::shared_lock lock(mutex_);
  const auto it = map_.find(key);
  // The pointer is used after the lock is released, and memos keep it for longer still. That works
  // only while no code erases or overwrites an entry of the map.
  return it == map_.end() ? nullptr : &it->second;
}

template <class V>
const V& RawFontResolver::Cache<V>::store(const FontKey& key, V value) const {
  // If another thread stored the key in the meantime, try_emplace leaves that entry alone and this
  // value is dropped, so both threads end up with the same object.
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
  const HeldFont held(*this, doc, scope, name);
  if (held.found() == nullptr) return std::nullopt;
  // A copy, because another font may take over the place in the memo after this call.
  return *held.found();
}

const PdfDict* RawFontResolver::cid_font_dict(const RawDocument& doc, FontRef font) {
  const PdfObject* descendants = resolved(doc, font.dict(), "DescendantFonts");
  const PdfArray* array = descendants == nullptr ? nullptr : descendants->as_array();
  // A PDF composite font has exactly one descendant, so only the first item is read. A missing or
  // empty array gives null, which is also what a simple font gets here.
  if (array == nullptr || array->items.empty()) return nullptr;
  return doc.resolve(array->items.front()).dict_of();
}

std::optional<core14::StandardFont> RawFontResolver::standard_font(const RawDocument& doc,
                                                                   FontRef font) {
  return standard_font_uncached(doc, font.dict());
}

// ---------------------------------------------------------------------------------------------
// Character maps

namespace {

std::variant<font::ToUnicodeTable, font::ToUnicodeMap> laid_out(font::ToUnicodeMap parsed) {
  // The map is passed without a move because it is still needed when no table can be made of it;
  // the next line then returns it unchanged.
  if (auto table = font::ToUnicodeTable::of(parsed)) return std::move(*table);
  return parsed;
}

}  // namespace

// code_length is read before `parsed` is moved from. Members are initialised in the order of their
// declaration, not of this list, so declaring `held` first would turn that round.
RawFontResolver::DecodingMap::DecodingMap(font::ToUnicodeMap parsed)
    : code_length(parsed.code_length), held(laid_out(std::move(parsed))) {}

std::string RawFontResolver::DecodingMap::decode(std::span<const uint8_t> bytes) const {
  if (const auto* table = std::get_if<font::ToUnicodeTable>(&held)) return table->decode(bytes);
  return std::get<font::ToUnicodeMap>(held).decode(bytes);
}

std::optional<std::string_view> RawFontResolver::DecodingMap::byte_text(uint8_t code) const {
  if (const auto* table = std::get_if<font::ToUnicodeTable>(&held)) return table->byte_text(code);
  const auto& map = std::get<font::ToUnicodeMap>(held);
  const auto it = map.mappings.find(code);
  if (it == map.mappings.end()) return std::nullopt;
  // The view points into the map's own string and lasts no longer than this object.
  return std::string_view(it->second);
}

font::ToUnicodeMap RawFontResolver::DecodingMap::as_map() const {
  if (const auto* table = std::get_if<font::ToUnicodeTable>(&held)) return table->to_map();
  return std::get<font::ToUnicodeMap>(held);
}

namespace {

// The map a cache entry holds, as the callers outside the text decoder see it.
template <class Entry>
std::shared_ptr<const font::ToUnicodeMap> map_of(const Entry& entry) {
  if (!entry) return nullptr;
  // Each call builds a whole new map, which is costly for a large font. decode_held avoids this by
  // working on the cache entry directly.
  return std::make_shared<const font::ToUnicodeMap>(entry->as_map());
}

}  // namespace

const RawFontResolver::ToUnicodeRef& RawFontResolver::to_unicode_entry(const RawDocument& doc,
                                                                       const FoundFont& found,
                                                                       MemoFont* kept) const {
  // The other entry methods follow the same pattern: the memo's place, then the shared cache, then
  // the innermost lambda, which reads the document. A null result is cached like any other, so a
  // font without a usable stream is not parsed on every call. The outer lambda has to spell out
  // its reference return type; otherwise it would return a copy, and the memo would keep the
  // address of a temporary.
  return remembered(kept ? &kept->entries.to_unicode : nullptr, [&]() -> const ToUnicodeRef& {
    return to_unicode_maps_.get_or_compute_ref(found.key, [&]() -> ToUnicodeRef {
      const PdfObject* value = resolved_twice(doc, found.font.dict(), "ToUnicode");
      const PdfStream* stream = value == nullptr ? nullptr : value->as_stream();
      if (stream == nullptr) return nullptr;
      auto map = font::parse_to_unicode_stream_data(stream_bytes(*stream));
      if (!map) return nullptr;
      return std::make_shared<const DecodingMap>(std::move(*map));
    });
  });
}

std::shared_ptr<const font::ToUnicodeMap> RawFontResolver::to_unicode_map(
    const RawDocument& doc, const FoundFont& found) const {
  const HeldFont held(*this, doc, found);
  return map_of(to_unicode_entry(doc, found, held.kept()));
}

const RawFontResolver::ToUnicodeRef& RawFontResolver::truetype_entry(const RawDocument& doc,
                                                                     const FoundFont& found,
                                                                     MemoFont* kept) const {
  return remembered(kept ? &kept->entries.truetype : nullptr, [&]() -> const ToUnicodeRef& {
    return truetype_maps_.get_or_compute_ref(found.key, [&]() -> ToUnicodeRef {
      // Only under an Identity encoding are the shown codes CIDs themselves, and the map is looked
      // up by those codes.
      if (!found.font.has_identity_cmap(doc)) return nullptr;
      const PdfDict* cid_font = cid_font_dict(doc, found.font);
      if (cid_font == nullptr) return nullptr;
      // Keyed by CID rather than glyph id when a /CIDToGIDMap stream says which
      // glyph each shown CID selects.
      auto map = font::read_truetype_map(doc, *cid_font);
      if (!map) return nullptr;
      return std::make_shared<const DecodingMap>(std::move(*map));
    });
  });
}

std::shared_ptr<const font::ToUnicodeMap> RawFontResolver::truetype_map(
    const RawDocument& doc, const FoundFont& found) const {
  const HeldFont held(*this, doc, found);
  return map_of(truetype_entry(doc, found, held.kept()));
}

const RawFontResolver::EncodingMapRef& RawFontResolver::encoding_entry(const RawDocument& doc,
                                                                       const FoundFont& found,
                                                                       MemoFont* kept) const {
  return remembered(kept ? &kept->entries.encoding : nullptr, [&]() -> const EncodingMapRef& {
    return encoding_maps_.get_or_compute_ref(found.key, [&]() -> EncodingMapRef {
      // Passed as a callable, so the embedded program is read only if encoding_map_uncached asks
      // for it. It goes through program_encoding_entry, which leaves the result in that cache too,
      // where the later step of decode_held finds it.
      const auto program = [&]() -> std::optional<encoding::EncodingMap> {
        const EncodingMapRef& map = program_encoding_entry(doc, found, kept);
        if (!map) return std::nullopt;
        return *map;
      };
      auto map =
          encoding_map_uncached(doc, found.font.dict(), program, standard_font(doc, found.font));
      if (!map) return nullptr;
      return std::make_shared<const encoding::EncodingMap>(*map);
    });
  });
}

RawFontResolver::EncodingMapRef RawFontResolver::get_encoding_map(const RawDocument& doc,
                                                                  const FoundFont& found) const {
  const HeldFont held(*this, doc, found);
  return encoding_entry(doc, found, held.kept());
}

encoding::Differences RawFontResolver::parse_differences(const RawDocument& doc,
                                                         const PdfDict& encoding_dict) {
  return backend::parse_differences(doc, encoding_dict);
}

const RawFontResolver::EncodingMapRef& RawFontResolver::program_encoding_entry(
    const RawDocument& doc, const FoundFont& found, MemoFont* kept) const {
  return remembered(
      kept ? &kept->entries.program_encoding : nullptr, [&]() -> const EncodingMapRef& {
        return program_encodings_.get_or_compute_ref(found.key, [&]() -> EncodingMapRef {
          // Composite fonts are passed through as well; the function answers none for them, and
          // that answer is cached.
          auto map = program_encoding_uncached(doc, found.font.dict(), found.font.is_composite());
          if (!map) return nullptr;
          return std::make_shared<const encoding::EncodingMap>(*map);
        });
      });
}

RawFontResolver::EncodingMapRef RawFontResolver::program_encoding(const RawDocument& doc,
                                                                  const FoundFont& found) const {
  const HeldFont held(*this, doc, found);
  return program_encoding_entry(doc, found, held.kept());
}

const DeclaredStyle& RawFontResolver::declared_style_entry(const RawDocument& doc,
                                                           const FoundFont& found,
                                                           MemoFont* kept) const {
  return remembered(kept ? &kept->entries.declared_style : nullptr, [&]() -> const DeclaredStyle& {
    return declared_styles_.get_or_compute_ref(found.key, [&]() -> DeclaredStyle {
      const PdfDict* holder =
          found.font.is_composite() ? cid_font_dict(doc, found.font) : &found.font.dict();
      return declared_style_uncached(doc, holder);
    });
  });
}

DeclaredStyle RawFontResolver::declared_style(const RawDocument& doc,
                                              const FoundFont& found) const {
  const HeldFont held(*this, doc, found);
  return declared_style_entry(doc, found, held.kept());
}

const RawFontResolver::CidSystemInfoRef& RawFontResolver::cid_system_info_entry(
    const RawDocument& doc, const FoundFont& found, MemoFont* kept) const {
  return remembered(
      kept ? &kept->entries.cid_system_info : nullptr, [&]() -> const CidSystemInfoRef& {
        return cid_system_info_.get_or_compute_ref(found.key, [&]() -> CidSystemInfoRef {
          const PdfDict* cid_font = cid_font_dict(doc, found.font);
          // A simple font has no descendant and ends here with a null entry, so callers need not
          // test for composite fonts first.
          if (cid_font == nullptr) return nullptr;
          auto info = cmap_table::read_cid_system_info(doc, *cid_font);
          if (!info) return nullptr;
          return std::make_shared<const cmap_table::CidSystemInfo>(std::move(*info));
        });
      });
}

std::shared_ptr<const cmap_table::CidSystemInfo> RawFontResolver::get_cid_system_info_cached(
    const RawDocument& doc, const FoundFont& found) const {
  const HeldFont held(*this, doc, found);
  return cid_system_info_entry(doc, found, held.kept());
}

const RawFontResolver::CMapRef& RawFontResolver::code_map_entry(const RawDocument& doc,
                                                                const FoundFont& found,
                                                                MemoFont* kept) const {
  return remembered(kept ? &kept->entries.cmap : nullptr, [&]() -> const CMapRef& {
    return cmaps_.get_or_compute_ref(found.key, [&]() -> CMapRef {
      auto parsed = cmap::read_font_cmap(doc, found.font.dict());
      if (!parsed) return nullptr;
      return std::make_shared<const cmap::CMap>(std::move(*parsed));
    });
  });
}

std::shared_ptr<const cmap::CMap> RawFontResolver::code_map(const RawDocument& doc,
                                                            const FoundFont& found) const {
  const HeldFont held(*this, doc, found);
  return code_map_entry(doc, found, held.kept());
}

// ---------------------------------------------------------------------------------------------
// Text

float garbage_ratio(std::string_view text) {
  size_t total = 0;
  size_t suspicious = 0;
  for (size_t pos = 0; pos < text.size();) {
    const morvel_shared::utf8::Chunk chunk = morvel_shared::utf8::chunk_at(text, pos);
    ++total;
    // A chunk without a character, such as an invalid sequence, adds to the total but not to the
    // suspicious ones. The text "ab" followed by U+0001 has three chunks, one of them suspicious,
    // and gives 1/3.
    if (chunk.character && is_suspicious(*chunk.character)) ++suspicious;
    pos += chunk.length;
  }
  // Empty text would divide zero by zero; it counts as clean instead.
  if (total == 0) return 0.0f;
  return static_cast<float>(suspicious) / static_cast<float>(total);
}

std::pair<std::string, uint8_t> RawFontResolver::decode_text(const RawDocument& doc,
                                                             const ResourceScope& scope,
                                                             std::string_view font_name,
                                                             std::span<const uint8_t> bytes) const {
  const HeldFont held(*this, doc, scope, font_name);
  return decode_held(doc, held, bytes);
}

// Tries its sources in a fixed order and returns the first text that is not empty: the ToUnicode
// map, the embedded TrueType map, the CMap or character collection of a composite font, the
// encoding map, the program's own encoding, and the plain bytes last. An empty text means going
// on, so a map that covers none of the shown codes does not hide a later source. The number beside
// the text tells whether the text stands or why it was given up.
std::pair<std::string, uint8_t> RawFontResolver::decode_held(const RawDocument& doc,
                                                             const HeldFont& held,
                                                             std::span<const uint8_t> bytes) const {
  const FoundFont* found = held.found();
  MemoFont* const kept = held.kept();
  if (found != nullptr) {
    const bool identity = held.identity(doc);
    const bool composite = found->font.is_composite();

    // The plain pointers here and below come from cache entries that last as long as the resolver,
    // so they stay valid while later steps fill other caches.
    if (const DecodingMap* to_unicode = to_unicode_entry(doc, *found, kept).get()) {
      std::string text;
      const encoding::EncodingMap* merge = nullptr;
      // Filling gaps from the encoding goes byte by byte, which fits only when both the map and
      // the font use one-byte codes.
      if (to_unicode->code_length == 1 && !composite) {
        merge = encoding_entry(doc, *found, kept).get();
      }
      if (merge) {
        // One-byte ToUnicode maps often cover only some codes; the encoding fills the
        // rest.
        for (const uint8_t b : bytes) {
          // With a map that has only 0x41, the bytes 41 42 take their first character from the map
          // and the second from the encoding. A byte that neither covers adds nothing.
          if (const auto mapped = to_unicode->byte_text(b)) {
            text += *mapped;
          } else if (const auto c = merge->get(b)) {
            morvel_shared::utf8::append(text, *c);
          }
        }
      } else {
        text = to_unicode->decode(bytes);
      }
      if (!text.empty()) return {std::move(text), kTextStands};
    }

    if (const DecodingMap* truetype = truetype_entry(doc, *found, kept).get()) {
      std::string text = truetype->decode(bytes);
      if (!text.empty()) return {std::move(text), kTextStands};
    }

    if (!identity) {
      if (composite) {
        if (const cmap::CMap* cmap = code_map_entry(doc, *found, kept).get()) {
          const cmap_table::CidSystemInfo* info = cid_system_info_entry(doc, *found, kept).get();
          // A missing CIDSystemInfo does not end the attempt, as the Unicode and single-byte cases
          // in the loop below do without the registry.
          const std::string_view registry = info ? std::string_view(info->registry) : "";
          const std::string_view ordering = info ? std::string_view(info->ordering) : "";
          if (const auto codes = cmap->codes(ordering, bytes)) {
            std::string text;
            for (const cmap::Code& code : *codes) {
              // A code gives text by the first of three ways: the character the CMap states, the
              // character its CID stands for in the collection, or, for a one-byte code, the
              // printable ASCII byte itself. A code that fails all three is left out and the rest
              // of the string goes on.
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
    } else if (const cmap_table::CidSystemInfo* info =
                   cid_system_info_entry(doc, *found, kept).get()) {
      // Under an Identity encoding the bytes are CIDs already, so no CMap has to be read, and
      // registry and ordering are enough to look the characters up.
      auto text = cmap_table::decode_with_cid_system_info(info->registry, info->ordering, bytes);
      if (text && !text->empty()) return {std::move(*text), kTextStands};
    }

    if (const encoding::EncodingMap* map = encoding_entry(doc, *found, kept).get()) {
      std::string text = encoding::decode_with_encoding_map(bytes, *map);
      if (!text.empty()) return {std::move(text), kTextStands};
    }

    // The steps below read one character per byte. Bytes of a composite or Identity-coded font are
    // not made up that way, so the result would be unrelated characters; the caller is told that
    // the codes are unresolved.
    if (composite || identity) return {std::string(), kCompositeUnresolved};

    // Reached when the font has no encoding map or the map gave no text for these bytes.
    if (const encoding::EncodingMap* map = program_encoding_entry(doc, *found, kept).get()) {
      std::string text = encoding::decode_with_encoding_map(bytes, *map);
      if (!text.empty()) return {std::move(text), kTextStands};
    }
  }

  std::string plain = font::decode_text_simple(bytes);
  // This test comes before the standard font is tried, so bytes that look binary are given up even
  // for such a font. It also covers bytes whose font was not found. A ratio equal to the threshold
  // still passes.
  if (!plain.empty() && garbage_ratio(plain) > kGarbageRatioThreshold) {
    return {std::string(), kBinaryDensity};
  }
  if (found != nullptr) {
    // The plain text has now served for the test above. For a standard font the built-in encoding
    // is preferred, and the plain text is used only if that gives nothing.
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
  // Holds views, not copies; the characters belong to the names in the document's dictionaries,
  // which outlast this call.
  std::unordered_set<std::string_view> listed;
  for (const auto& [resources, owner] : resource_chain(doc, scope)) {
    const PdfObject* stored_fonts = resources->get("Font");
    if (stored_fonts == nullptr) continue;
    const PdfDict* fonts = doc.resolve(*stored_fonts).dict_of();
    if (fonts == nullptr) continue;
    const ObjectId inline_key_owner = inline_owner(*stored_fonts, owner);
    for (const auto& [name, entry] : fonts->entries) {
      // An earlier dictionary of the chain wins, as in find_font. A name is listed only after its
      // font has proved to be a dictionary, so a broken entry does not hide a usable one further
      // on.
      if (listed.contains(name)) continue;
      const PdfDict* font = doc.resolve(entry).as_dict();
      if (font == nullptr) continue;
      const auto ref = entry.as_ref();
      // The key has to be built just as find_font builds it; otherwise the style computed here
      // would be stored where lookups by name do not find it.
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

  // A simple font uses its own Widths when it has both them and FirstChar, and the widths of a
  // standard font otherwise. A composite font first needs a way from codes to CIDs and then takes
  // its widths by CID. None means that no advances can be given for the font.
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
        // A width's position stands for its code: with FirstChar 32, widths[1] belongs to code 33.
        // An element that is not a number therefore becomes 0 and is not skipped, which would
        // shift the widths after it.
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
        // Without the first number of the matrix the unit of the widths is unknown, so the font
        // gets no metrics at all.
        if (matrix == nullptr || matrix->items.empty()) return std::nullopt;
        const auto a = doc.resolve(matrix->items.front()).as_number();
        if (!a) return std::nullopt;
        // Type 3 glyph space is the font matrix's; bring it to thousandths of text
        // space.
        const float scale = static_cast<float>(*a) * 1000.0f;
        // A matrix that starts with 0.01 gives a scale of 10, so a stored width of 50 becomes 500.
        // The missing width is in the same unit and has to be scaled with the others.
        for (float& w : m.widths) w *= scale;
        m.missing_width *= scale;
      }
      return m;
    }
    const auto standard = standard_font(doc, found.font);
    if (!standard) return std::nullopt;
    const auto map = get_encoding_map(doc, found);
    // Widths are looked up through the font's encoding, so a standard font with changed codes gets
    // the width of the glyph each code shows.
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
    // A CMap yields CIDs, and the ordering says which collection they belong to; without either
    // there is no coding to measure with.
    if (!cmap || !info) return std::nullopt;
    const cmap::Parent& end = cmap->final_parent();
    if (std::holds_alternative<cmap::NoParent>(end)) {
      // With no parent the CMap's own codespace ranges are all there is to split the bytes into
      // codes, so a CMap without them cannot be used.
      if (cmap->codespaces().empty()) return std::nullopt;
    } else if (const auto* predefined = std::get_if<cmap::PredefinedParent>(&end)) {
      std::string_view base = predefined_cmap::base_name(predefined->name);
      // H and V encode the same characters and differ in writing direction, so one table serves
      // for both. The direction is taken from is_vertical below.
      if (base == "V") base = "H";
      if (predefined_cmap::unicode_form(base)) {
        // Codes of a Unicode CMap have to be turned from characters into CIDs. The letter A is the
        // probe for whether that is possible in this ordering.
        if (!cmap_table::cid_of_char(info->ordering, U'A')) return std::nullopt;
      } else if (predefined_cmap::find_table(info->ordering, base) == nullptr) {
        return std::nullopt;
      }
    }
    // Has to be read before the next line moves the CMap away.
    vertical = cmap->is_vertical();
    m.cid_coding = CMapCoding{info->ordering, std::move(cmap)};
  }

  const PdfDict* cid_font = cid_font_dict(doc, found.font);
  if (cid_font == nullptr) return std::nullopt;
  // 1000 is the default width that PDF sets for a CIDFont without DW.
  m.default_width = number_of(doc, *cid_font, "DW").value_or(1000.0f);
  if (vertical) {
    VerticalMetrics v;
    if (const PdfObject* dw2 = resolved(doc, *cid_font, "DW2")) {
      const PdfArray* pair = dw2->as_array();
      if (pair != nullptr && pair->items.size() == 2) {
        const auto vy = doc.resolve(pair->items[0]).as_number();
        const auto w1y = doc.resolve(pair->items[1]).as_number();
        // The pair is taken only as a whole; if either element is not a number, both defaults
        // stay.
        if (vy && w1y) v.dw2 = {static_cast<float>(*vy), static_cast<float>(*w1y)};
      }
    }
    // W2 gives three numbers for a CID, its vertical advance and the two parts of its position
    // vector, where W gives a single width. That is why the two calls expand with 3 and 1.
    v.w2 = expand_w_array<3>(w_items(doc, *cid_font, "W2"));
    m.vertical = std::move(v);
  }
  m.widths = expand_w_array<1>(w_items(doc, *cid_font, "W"));
  return m;
}

const RawFontResolver::MetricsRef& RawFontResolver::metrics_entry(const RawDocument& doc,
                                                                  const FoundFont& found,
                                                                  MemoFont* kept) const {
  return remembered(kept ? &kept->entries.metrics : nullptr, [&]() -> const MetricsRef& {
    return font_metrics_.get_or_compute_ref(found.key, [&]() -> MetricsRef {
      auto parsed = parse_font_metrics(doc, found);
      if (!parsed) return nullptr;
      return std::make_shared<const glyph_metrics::FontMetrics>(std::move(*parsed));
    });
  });
}

namespace {
std::optional<std::vector<GlyphAdvance>> advances_of(const glyph_metrics::FontMetrics* metrics,
                                                     std::span<const uint8_t> bytes) {
  if (metrics == nullptr) return std::nullopt;
  return glyph_metrics::advances(*metrics, bytes);
}

bool advances_into(const glyph_metrics::FontMetrics* metrics, std::span<const uint8_t> bytes,
                   std::vector<GlyphAdvance>& out) {
  // Without metrics `out` is left as it was, so the caller has to go by the result and not by the
  // contents of the vector.
  if (metrics == nullptr) return false;
  glyph_metrics::advances_into(*metrics, bytes, out);
  return true;
}

bool vertical(const glyph_metrics::FontMetrics* metrics) {
  return metrics != nullptr && glyph_metrics::is_vertical(*metrics);
}

}  // namespace

std::optional<std::vector<GlyphAdvance>> RawFontResolver::glyph_advances(
    const RawDocument& doc, const FoundFont& found, std::span<const uint8_t> bytes) const {
  const HeldFont held(*this, doc, found);
  return advances_of(metrics_entry(doc, found, held.kept()).get(), bytes);
}

bool RawFontResolver::is_vertical_font(const RawDocument& doc, const FoundFont& found) const {
  const HeldFont held(*this, doc, found);
  return vertical(metrics_entry(doc, found, held.kept()).get());
}

std::optional<std::vector<GlyphAdvance>> RawFontResolver::glyph_advances(
    const RawDocument& doc, const ResourceScope& scope, std::string_view font,
    std::span<const uint8_t> bytes) const {
  const HeldFont held(*this, doc, scope, font);
  if (held.found() == nullptr) return std::nullopt;
  return advances_of(metrics_entry(doc, *held.found(), held.kept()).get(), bytes);
}

bool RawFontResolver::glyph_advances_into(const RawDocument& doc, const ResourceScope& scope,
                                          std::string_view font, std::span<const uint8_t> bytes,
                                          std::vector<GlyphAdvance>& out) const {
  const HeldFont held(*this, doc, scope, font);
  // False covers both a name that the scope does not have and a font without metrics. The order
  // matters, since the right side dereferences the font.
  return held.found() != nullptr &&
         advances_into(metrics_entry(doc, *held.found(), held.kept()).get(), bytes, out);
}

bool RawFontResolver::is_vertical_font(const RawDocument& doc, const ResourceScope& scope,
                                       std::string_view font) const {
  const HeldFont held(*this, doc, scope, font);
  return held.found() != nullptr && vertical(metrics_entry(doc, *held.found(), held.kept()).get());
}

// The caches hold different value types, so `use` has to accept each of them and return one and
// the same type, or the deduced return type would conflict. Metrics leaves the switch and is
// served by the last line, so that every path returns a value.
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
  // Null results are counted too: a font found to have no ToUnicode map still takes up an entry.
  return with_cache(which, [](const auto& cache) { return cache.size(); });
}

size_t RawFontResolver::shared_lookups(FontCache which) const {
  return with_cache(which, [](const auto& cache) { return cache.shared_lookups(); });
}

}  // namespace tavlo::parser::backend
