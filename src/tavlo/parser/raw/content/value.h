// The operands of content-stream operations: PdfValue with its six alternatives, and ValueList,
// the values of an operation or an array stored one after another.
//
// A page can hold millions of operands, so a value takes 12 bytes and views the bytes of a name
// or string and the items of an array instead of owning them; the storage belongs to the
// ContentOps that lexed or built the values (content/operation.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace tavlo::parser::raw {

class PdfValue;

namespace detail {
// A pointer kept as two 32-bit halves: records holding one align to 4 bytes instead of 8, which
// saves 4 bytes in every operand and operation of a page.
template <class T>
class PackedPointer {
 public:
  PackedPointer() = default;
  explicit PackedPointer(const T* p) { std::memcpy(words_, &p, sizeof p); }
  const T* get() const {
    const T* p = nullptr;
    std::memcpy(&p, words_, sizeof p);
    return p;
  }

 private:
  uint32_t words_[2] = {0, 0};
};
}  // namespace detail

// Values stored one after another: the operands of an operation or the items of an array. A view
// into the storage of a ContentOps.
class ValueList {
 public:
  ValueList() = default;
  ValueList(const PdfValue* data, size_t size);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const PdfValue* data() const { return data_.get(); }
  const PdfValue* begin() const { return data(); }
  const PdfValue* end() const;
  const PdfValue& operator[](size_t i) const;
  // Throws std::out_of_range past the end.
  const PdfValue& at(size_t i) const;
  const PdfValue& front() const { return at(0); }
  const PdfValue& back() const { return at(size_ - 1); }

  // Element by element.
  bool operator==(const ValueList& other) const;

 private:
  detail::PackedPointer<PdfValue> data_;
  uint32_t size_ = 0;
};

// One operand of a content-stream operation: six alternatives, in this order: Integer (int64_t),
// Real (float), Name, String, Array and Keyword. Names, strings and arrays view bytes and values
// they do not own. A Real is read as a float, and also keeps the double its text reads as: a
// translation far from the origin is composed in double (the float of 1000000032.5 is
// 1000000064), while everything else reads the float as before.
class PdfValue {
 public:
  enum class Kind : uint8_t { Integer, Real, Name, String, Array, Keyword };

  // Name bytes without the slash, #xx escapes decoded; not necessarily UTF-8.
  struct Name {
    std::string_view bytes;
    bool operator==(const Name& o) const { return bytes == o.bytes; }
  };
  // Bytes of a literal or hexadecimal string.
  struct String {
    std::span<const uint8_t> bytes;
    bool operator==(const String& o) const;
  };
  struct Array {
    ValueList items;
    bool operator==(const Array& o) const { return items == o.items; }
  };
  // true, false or null; inside arrays any bare word. Carries nothing.
  struct Keyword {
    bool operator==(const Keyword&) const = default;
  };

  // The alternatives in their declared order; built on request from the compact form.
  using Value = std::variant<int64_t, float, Name, String, Array, Keyword>;

  // Longest name, string or array a value can view (the size shares a word with the kind).
  static constexpr size_t kMaxSize = (size_t{1} << 29) - 1;

  PdfValue() : PdfValue(Keyword{}) {}
  PdfValue(int64_t v);
  PdfValue(float v);
  // A Real whose float is `narrowed` and whose double is `wide`, which must narrow to it (see
  // wide_real_of); as_real gives the one and as_wide_number the other.
  static PdfValue real(float narrowed, double wide);
  // A Real held in double: as_real narrows it, beyond the float range to an infinity.
  static PdfValue wide_real(double wide);
  // Views; a name, string or array longer than kMaxSize throws std::length_error.
  PdfValue(Name v);
  PdfValue(String v);
  PdfValue(Array v);
  PdfValue(Keyword);

  // A value viewing the given bytes, which must outlive it.
  static PdfValue name(std::string_view bytes) { return PdfValue(Name{bytes}); }
  static PdfValue string(std::span<const uint8_t> bytes) { return PdfValue(String{bytes}); }
  static PdfValue string(std::string_view bytes);

  Kind kind() const { return static_cast<Kind>(meta_ & kKindMask); }
  Value value() const;

  std::optional<int64_t> as_int() const;
  std::optional<float> as_real() const;
  // An Integer (converted) or a Real.
  std::optional<float> as_number() const;
  // The same in double: an Integer keeps its value (to double precision) and a Real its double,
  // where a float would step by 2048 at 3e10.
  std::optional<double> as_wide_number() const;
  std::optional<std::string_view> as_name() const;
  std::optional<std::span<const uint8_t>> as_string() const;
  std::optional<Array> as_array() const;
  bool is_keyword() const { return kind() == Kind::Keyword; }

  // Same alternative and equal contents (bytes, items; the float of a Real); an Integer never
  // equals a Real.
  bool operator==(const PdfValue& other) const;

 private:
  static constexpr uint32_t kKindBits = 3;
  static constexpr uint32_t kKindMask = (1u << kKindBits) - 1;

  void set_kind_and_size(Kind kind, size_t size);
  void set_pointer(const void* p) { std::memcpy(payload_, &p, sizeof p); }
  const void* pointer() const {
    const void* p = nullptr;
    std::memcpy(&p, payload_, sizeof p);
    return p;
  }
  size_t size() const { return meta_ >> kKindBits; }

  // The integer, the double of a Real or the pointer to the bytes or items, by kind; 32-bit
  // halves keep the value at 12 bytes.
  uint32_t payload_[2] = {0, 0};
  uint32_t meta_ = 0;  // size << kKindBits | kind
};

// The double to keep beside `narrowed`, the float read from a number's text, when `wide` is the
// double read from it: `wide` itself when it narrows to that float. Read twice, a text can round
// to a double that lies on a tie between two floats, and a text beyond the float range saturates
// (or underflows) as a float but not as a double; then the double stepped off the tie toward the
// float, or the float itself, so that a Real's float is always the text's own.
double wide_real_of(float narrowed, double wide);

}  // namespace tavlo::parser::raw
