// PDF object values as read from a file, and object identities.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// A name without its slash, #xx escapes decoded; raw bytes, not necessarily UTF-8.
struct PdfName {
  std::string bytes;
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
// iteration follows that order, not file order.
using PdfDictMap = std::map<std::string, PdfObject, std::less<>>;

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

struct PdfRef {
  ObjectId id;
  bool operator==(const PdfRef&) const = default;
};

class PdfObject {
 public:
  // Alternatives in the declared order: Null, Boolean, Integer, Real, Name, String, Array,
  // Dictionary, Stream, Reference.
  using Value = std::variant<PdfNull, bool, int64_t, double, PdfName, PdfString, PdfArray, PdfDict,
                             PdfStream, PdfRef>;

  PdfObject() = default;
  PdfObject(PdfNull v) : value_(v) {}
  PdfObject(bool v) : value_(v) {}
  PdfObject(int64_t v) : value_(v) {}
  PdfObject(double v) : value_(v) {}
  PdfObject(PdfName v) : value_(std::move(v)) {}
  PdfObject(PdfString v) : value_(std::move(v)) {}
  PdfObject(PdfArray v) : value_(std::move(v)) {}
  PdfObject(PdfDict v) : value_(std::move(v)) {}
  PdfObject(PdfStream v) : value_(std::move(v)) {}
  PdfObject(PdfRef v) : value_(v) {}
  PdfObject(ObjectId id) : value_(PdfRef{id}) {}

  static PdfObject name(std::string bytes) { return PdfObject(PdfName{std::move(bytes)}); }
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
  const std::string* as_name() const;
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

inline bool PdfArray::operator==(const PdfArray& o) const { return items == o.items; }
inline bool PdfDict::operator==(const PdfDict& o) const { return entries == o.entries; }
inline bool PdfStream::operator==(const PdfStream& o) const {
  return dict == o.dict && data == o.data;
}

}  // namespace tavlo::parser::raw
