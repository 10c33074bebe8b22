// PDF object values as read from a file, and object identities.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavlo::parser::raw {

// Identity of an indirect object: (object number, generation). Written "(12, 0)" in messages.
struct ObjectId {
  uint32_t num = 0;
  uint16_t gen = 0;
  auto operator<=>(const ObjectId&) const = default;
  bool operator==(const ObjectId&) const = default;
  std::string to_string() const;
};

struct ObjectIdHash {
  size_t operator()(const ObjectId& id) const noexcept {
    return std::hash<uint64_t>()((static_cast<uint64_t>(id.num) << 16) | id.gen);
  }
};

class PdfObject;

struct PdfNull {
  bool operator==(const PdfNull&) const = default;
};

// The bytes of a name in 16 bytes: up to 15 held in place, longer ones in one allocation of their
// own. A loaded file holds hundreds of thousands of dictionary keys and names, nearly all short;
// as std::string each took 32 bytes, and a name widened every object to 40. Compares bytewise
// (as unsigned bytes), like std::string.
class NameBytes {
 public:
  NameBytes() { set_inline_size(0); }
  NameBytes(std::string_view bytes) { assign(bytes); }
  NameBytes(const char* bytes) : NameBytes(std::string_view(bytes)) {}
  NameBytes(const std::string& bytes) : NameBytes(std::string_view(bytes)) {}
  NameBytes(const NameBytes& o) : NameBytes(o.view()) {}
  NameBytes(NameBytes&& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    o.set_inline_size(0);
  }
  NameBytes& operator=(const NameBytes& o) {
    if (this != &o) *this = NameBytes(o);
    return *this;
  }
  NameBytes& operator=(NameBytes&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(raw_, o.raw_, sizeof raw_);
      o.set_inline_size(0);
    }
    return *this;
  }
  ~NameBytes() { release(); }

  const char* data() const { return on_heap() ? heap_pointer() : raw_; }
  size_t size() const;
  bool empty() const { return size() == 0; }
  std::string_view view() const { return {data(), size()}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }
  char operator[](size_t i) const { return data()[i]; }
  int compare(std::string_view o) const { return view().compare(o); }

  friend bool operator==(const NameBytes& a, const NameBytes& b) { return a.view() == b.view(); }
  friend bool operator==(const NameBytes& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const NameBytes& a, const char* b) { return a.view() == b; }
  friend bool operator==(const NameBytes& a, const std::string& b) { return a.view() == b; }
  friend auto operator<=>(const NameBytes& a, const NameBytes& b) { return a.view() <=> b.view(); }
  friend auto operator<=>(const NameBytes& a, std::string_view b) { return a.view() <=> b; }

 private:
  // Last byte: 15 minus the size for bytes held in place (so a 15-byte name ends in a zero
  // byte), kOnHeap otherwise, with the pointer in bytes 0-7 and the size in bytes 8-14.
  static constexpr unsigned char kOnHeap = 0xFF;
  static constexpr size_t kInlineMax = 15;

  bool on_heap() const { return static_cast<unsigned char>(raw_[15]) == kOnHeap; }
  const char* heap_pointer() const {
    const char* p;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  void set_inline_size(size_t n) {
    raw_[n] = 0;
    raw_[15] = static_cast<char>(kInlineMax - n);
  }
  void assign(std::string_view bytes);
  void release() {
    if (on_heap()) delete[] heap_pointer();
  }

  alignas(8) char raw_[16];
};

// A name without its slash, #xx escapes decoded; raw bytes, not necessarily UTF-8.
struct PdfName {
  NameBytes bytes;
  bool operator==(const PdfName&) const = default;
};

// A literal or hexadecimal string: raw bytes.
struct PdfString {
  std::vector<uint8_t> bytes;
  bool operator==(const PdfString&) const = default;
};

struct PdfArray {
  std::vector<PdfObject> items;
  bool operator==(const PdfArray&) const;
};

// Keys are names without their slash, ordered bytewise (std::string compares as unsigned bytes);
// iteration follows that order, not file order. The entries sit in one vector kept sorted by key,
// looked up by binary search: a loaded file holds tens of thousands of dictionaries, and a tree
// node per entry cost more than the entries themselves. Keys must not be changed through an
// iterator. Offers the subset of std::map the
// library uses, with its meaning (emplace keeps an existing value, operator[] inserts a null).
// Inserting one key shifts the later entries (and, unlike std::map, moves every entry when the
// vector grows, so references and iterators do not survive an insertion); a dictionary read from
// a file is built in one step by from_file_order instead.
class PdfDictMap {
 public:
  using key_type = NameBytes;
  using mapped_type = PdfObject;
  using value_type = std::pair<NameBytes, PdfObject>;
  using size_type = size_t;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  PdfDictMap() = default;

  // The entries in the order a file lists them, moved out of the span; where a key repeats, the
  // last occurrence wins. O(n log n).
  static PdfDictMap from_file_order(std::span<value_type> entries);

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  // Defined below, once PdfObject is complete: they need the entries' size.
  size_t size() const;
  bool empty() const;
  void clear();

  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  // Inserts a null value when the key is absent.
  PdfObject& operator[](std::string_view key);
  // Inserts when the key is absent; an existing value is kept.
  template <typename K, typename V>
  std::pair<iterator, bool> emplace(K&& key, V&& value);
  // Inserts or replaces.
  template <typename K, typename V>
  std::pair<iterator, bool> insert_or_assign(K&& key, V&& value);

  bool operator==(const PdfDictMap& o) const;

 private:
  iterator lower_bound(std::string_view key);

  std::vector<value_type> items_;
};

struct PdfDict {
  PdfDictMap entries;
  // Plain lookup of a key; no reference is followed.
  const PdfObject* get(std::string_view key) const;
  bool operator==(const PdfDict&) const;
};

// Stream body as cut from the file: still encoded (and, in an encrypted file, encrypted until the
// loader decrypts it).
struct PdfStream {
  PdfDict dict;
  std::vector<uint8_t> data;
  bool operator==(const PdfStream&) const;
};

// A stream held out of line, copied deeply. Streams are few, but held in place the largest
// alternative would make every object (every number of every array) as large as a stream.
// Only a moved-from box is empty.
class StreamBox {
 public:
  explicit StreamBox(PdfStream stream) : stream_(std::make_unique<PdfStream>(std::move(stream))) {}
  StreamBox(const StreamBox& o)
      : stream_(o.stream_ ? std::make_unique<PdfStream>(*o.stream_) : nullptr) {}
  StreamBox(StreamBox&&) noexcept = default;
  StreamBox& operator=(const StreamBox& o) {
    if (this != &o) stream_ = o.stream_ ? std::make_unique<PdfStream>(*o.stream_) : nullptr;
    return *this;
  }
  StreamBox& operator=(StreamBox&&) noexcept = default;
  ~StreamBox() = default;

  PdfStream* get() { return stream_.get(); }
  const PdfStream* get() const { return stream_.get(); }

  bool operator==(const StreamBox& o) const {
    if (!stream_ || !o.stream_) return stream_ == o.stream_;
    return *stream_ == *o.stream_;
  }

 private:
  std::unique_ptr<PdfStream> stream_;
};

struct PdfRef {
  ObjectId id;
  bool operator==(const PdfRef&) const = default;
};

class PdfObject {
 public:
  // Alternatives in the declared order: Null, Boolean, Integer, Real, Name, String, Array,
  // Dictionary, Stream (boxed), Reference.
  using Value = std::variant<PdfNull, bool, int64_t, double, PdfName, PdfString, PdfArray, PdfDict,
                             StreamBox, PdfRef>;

  PdfObject() = default;
  PdfObject(PdfNull v) : value_(v) {}
  PdfObject(bool v) : value_(v) {}
  PdfObject(int64_t v) : value_(v) {}
  PdfObject(double v) : value_(v) {}
  PdfObject(PdfName v) : value_(std::move(v)) {}
  PdfObject(PdfString v) : value_(std::move(v)) {}
  PdfObject(PdfArray v) : value_(std::move(v)) {}
  PdfObject(PdfDict v) : value_(std::move(v)) {}
  PdfObject(PdfStream v) : value_(StreamBox(std::move(v))) {}
  PdfObject(PdfRef v) : value_(v) {}
  PdfObject(ObjectId id) : value_(PdfRef{id}) {}

  static PdfObject name(std::string_view bytes) { return PdfObject(PdfName{NameBytes(bytes)}); }
  static PdfObject string(std::string_view bytes) {
    return PdfObject(PdfString{std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }

  const Value& value() const { return value_; }
  Value& value() { return value_; }

  // Deep copy (arrays, dictionaries and stream data included).
  PdfObject clone() const { return *this; }

  bool is_null() const { return std::holds_alternative<PdfNull>(value_); }
  std::optional<bool> as_bool() const;
  std::optional<int64_t> as_int() const;
  // Integer or Real as a double.
  std::optional<double> as_number() const;
  const NameBytes* as_name() const;
  const std::vector<uint8_t>* as_string() const;
  const PdfArray* as_array() const;
  const PdfDict* as_dict() const;  // a Dictionary only
  const PdfStream* as_stream() const;
  std::optional<ObjectId> as_ref() const;
  // The dictionary of a Dictionary or of a Stream.
  const PdfDict* dict_of() const;

  bool operator==(const PdfObject&) const = default;

 private:
  Value value_;
};

// A loaded file holds hundreds of thousands of objects, most of them numbers and names inside
// arrays and dictionaries: the largest alternative (a vector) sets the size of all.
static_assert(sizeof(NameBytes) == 16, "a name is held in 16 bytes");
static_assert(sizeof(PdfObject) <= 32, "PdfObject grew: every array item and value pays for it");
static_assert(std::is_nothrow_move_constructible_v<PdfObject>,
              "vectors of objects must move, not copy, when they grow");

inline bool PdfArray::operator==(const PdfArray& o) const { return items == o.items; }

inline size_t PdfDictMap::size() const { return items_.size(); }
inline bool PdfDictMap::empty() const { return items_.empty(); }
inline void PdfDictMap::clear() { items_.clear(); }

inline PdfDictMap::iterator PdfDictMap::lower_bound(std::string_view key) {
  return std::lower_bound(items_.begin(), items_.end(), key,
                          [](const value_type& e, std::string_view k) { return e.first < k; });
}

inline PdfDictMap::iterator PdfDictMap::find(std::string_view key) {
  auto it = lower_bound(key);
  return it != items_.end() && it->first == key ? it : items_.end();
}

inline PdfDictMap::const_iterator PdfDictMap::find(std::string_view key) const {
  return const_cast<PdfDictMap*>(this)->find(key);
}

template <typename K, typename V>
std::pair<PdfDictMap::iterator, bool> PdfDictMap::emplace(K&& key, V&& value) {
  const std::string_view k(key);
  auto it = lower_bound(k);
  if (it != items_.end() && it->first == k) return {it, false};
  // Built before inserting: the arguments may refer into this dictionary.
  value_type entry(NameBytes(k), PdfObject(std::forward<V>(value)));
  return {items_.insert(it, std::move(entry)), true};
}

template <typename K, typename V>
std::pair<PdfDictMap::iterator, bool> PdfDictMap::insert_or_assign(K&& key, V&& value) {
  const std::string_view k(key);
  auto it = lower_bound(k);
  if (it != items_.end() && it->first == k) {
    PdfObject replacement(std::forward<V>(value));
    it->second = std::move(replacement);
    return {it, false};
  }
  // Built before inserting: the arguments may refer into this dictionary.
  value_type entry(NameBytes(k), PdfObject(std::forward<V>(value)));
  return {items_.insert(it, std::move(entry)), true};
}

inline bool PdfDictMap::operator==(const PdfDictMap& o) const { return items_ == o.items_; }
inline bool PdfDict::operator==(const PdfDict& o) const { return entries == o.entries; }
inline bool PdfStream::operator==(const PdfStream& o) const {
  return dict == o.dict && data == o.data;
}

}  // namespace tavlo::parser::raw
