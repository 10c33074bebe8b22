// The operations of a content stream: ContentOp (an operator, its operands and the form that
// owns it) and ContentOps, the list of a page or form that also holds the storage its values
// view.
//
// An operation is a 28-byte record. Values and operations are cheap to copy, but they stay valid
// only while the ContentOps that holds their storage lives; moving that list keeps them valid.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavlo/parser/raw/content/value.h"
#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::raw {

namespace content {
class Lexer;
}  // namespace content

namespace detail {
// The text of an operator: the standard operators are static, others live in a ContentOps.
struct OperatorText {
  uint32_t size;
  const char* text;
};
}  // namespace detail

// The operator of an operation: a run of ASCII letters with an optional trailing "*", or "'" or
// "\"" alone. Compares with text: op.op == "Tj".
class Operator {
 public:
  std::string_view view() const {
    const detail::OperatorText* t = text();
    return {t->text, t->size};
  }
  operator std::string_view() const { return view(); }
  size_t size() const { return text()->size; }
  bool empty() const { return size() == 0; }

  bool operator==(std::string_view other) const { return view() == other; }
  bool operator==(const Operator& other) const { return view() == other.view(); }

 private:
  friend class ContentOps;
  explicit Operator(const detail::OperatorText* text) : text_(text) {}
  const detail::OperatorText* text() const { return text_.get(); }
  detail::PackedPointer<detail::OperatorText> text_;
};

// An optional object identity in 8 bytes (std::optional<ObjectId> takes 12): the owner of an
// operation. Reads like std::optional<ObjectId> and converts to and from it.
class OptionalObjectId {
 public:
  constexpr OptionalObjectId() = default;
  constexpr OptionalObjectId(std::nullopt_t) {}
  constexpr OptionalObjectId(ObjectId id) : num_(id.num), gen_(id.gen), engaged_(true) {}
  constexpr OptionalObjectId(const std::optional<ObjectId>& id) {
    if (id) *this = *id;
  }

  constexpr bool has_value() const { return engaged_; }
  constexpr explicit operator bool() const { return engaged_; }
  // The identity; unspecified (but harmless) when empty, as with std::optional.
  constexpr ObjectId operator*() const { return ObjectId{num_, gen_}; }
  // Throws std::bad_optional_access when empty.
  ObjectId value() const { return std::optional<ObjectId>(*this).value(); }
  constexpr ObjectId value_or(ObjectId fallback) const { return engaged_ ? **this : fallback; }
  constexpr operator std::optional<ObjectId>() const {
    return engaged_ ? std::optional<ObjectId>(**this) : std::nullopt;
  }
  struct Arrow {
    ObjectId id;
    constexpr const ObjectId* operator->() const { return &id; }
  };
  constexpr Arrow operator->() const { return {**this}; }
  constexpr void reset() { *this = OptionalObjectId(); }

  constexpr bool operator==(const OptionalObjectId&) const = default;
  constexpr bool operator==(std::nullopt_t) const { return !engaged_; }
  constexpr bool operator==(ObjectId id) const { return engaged_ && **this == id; }
  constexpr bool operator==(const std::optional<ObjectId>& id) const {
    return *this == OptionalObjectId(id);
  }

 private:
  uint32_t num_ = 0;
  uint16_t gen_ = 0;
  bool engaged_ = false;
};

// One operation: an operator with the operands that preceded it.
struct ContentOp {
  Operator op;
  ValueList operands;
  // The form XObject whose content this operation came from; absent for page content. The lexer
  // never fills it; the form expansion does, so that the form's own resources are searched first.
  OptionalObjectId owner;

  bool operator==(const ContentOp&) const = default;
};

namespace detail {
// Bump allocation in blocks that never move, so that views into it stay valid; blocks grow
// geometrically so that a small form costs little and a large page few allocations.
class Arena {
 public:
  void* allocate(size_t size, size_t align);
  // Allocations made after a mark can be given back, such as a token found to be cut off.
  struct Mark {
    size_t blocks = 0;
    size_t used = 0;
  };
  Mark mark() const { return {blocks_.size(), used_}; }
  void rollback(Mark m);
  // Forgets every allocation but keeps the blocks, to be filled again before new ones are made.
  void reuse();
  size_t capacity() const { return capacity_; }

 private:
  struct Block {
    std::unique_ptr<std::byte[]> data;
    size_t size = 0;
  };
  std::vector<Block> blocks_;
  std::vector<Block> spare_;  // kept by reuse, last taken first
  size_t used_ = 0;           // bytes used in the last block
  size_t capacity_ = 0;
};

// What the operations of one list view: operand values and items, then names and strings.
struct ContentStore {
  Arena values;
  Arena bytes;
};
}  // namespace detail

// The operations of a content stream in order, with the storage their operands view. Moving or
// copying a list keeps every view valid: a copy shares the storage of the list it copies. The
// operations lie one after another (a std::span<const ContentOp> views them); the array is a
// morvel_shared::large_block, which a large list grows by remapping and gives back when freed.
class ContentOps {
 public:
  ContentOps() = default;
  ~ContentOps();
  ContentOps(ContentOps&& other) noexcept;
  ContentOps& operator=(ContentOps&& other) noexcept;
  ContentOps(const ContentOps& other);
  ContentOps& operator=(const ContentOps& other);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const ContentOp& operator[](size_t i) const { return ops_[i]; }
  // Throws std::out_of_range past the end.
  const ContentOp& at(size_t i) const;
  const ContentOp& front() const { return at(0); }
  const ContentOp& back() const { return at(size_ - 1); }
  const ContentOp* begin() const { return ops_; }
  const ContentOp* end() const { return ops_ + size_; }
  std::span<const ContentOp> span() const { return {ops_, size_}; }
  operator std::span<const ContentOp>() const { return span(); }

  // Appends an operation; its operator text and operands (bytes and items included) are copied
  // into this list, so they may view anything that lives until the call returns.
  const ContentOp& add(std::string_view op, std::span<const PdfValue> operands = {},
                       OptionalObjectId owner = std::nullopt);
  const ContentOp& add(std::string_view op, std::initializer_list<PdfValue> operands,
                       OptionalObjectId owner = std::nullopt) {
    return add(op, std::span<const PdfValue>(operands.begin(), operands.size()), owner);
  }
  // Appends an operation of another list with the given owner, copying nothing but the record:
  // this list keeps the other list's storage alive instead.
  const ContentOp& append(const ContentOps& source, const ContentOp& op, OptionalObjectId owner);

  // Values whose bytes or items are copied into this list's storage.
  PdfValue name(std::string_view bytes);
  PdfValue string(std::span<const uint8_t> bytes);
  PdfValue string(std::string_view bytes);
  PdfValue array(std::span<const PdfValue> items);
  PdfValue array(std::initializer_list<PdfValue> items) {
    return array(std::span<const PdfValue>(items.begin(), items.size()));
  }

  // True when the lexer stopped at its budget: the list holds the operations read before.
  bool truncated() const { return truncated_; }

  // Empties the list but keeps its room and its storage, unless another list shares the storage:
  // values of the operations it held are no longer valid.
  void clear();

  // Room for `n` operations in all.
  void reserve(size_t n);
  // Gives back the room beyond the operations.
  void shrink_to_fit();

  // Heap bytes held by the operations and their storage (shared storage of other lists not
  // included).
  size_t memory_bytes() const;

 private:
  friend class content::Lexer;

  detail::ContentStore& store();
  const ContentOp& push(const ContentOp& op);
  Operator intern_operator(std::string_view text);
  ValueList store_values(std::span<const PdfValue> values);
  std::span<uint8_t> allocate_bytes(size_t n);
  PdfValue deep_copy(const PdfValue& v);
  void keep(const std::shared_ptr<const detail::ContentStore>& store);

  void resize_storage(size_t capacity);

  ContentOp* ops_ = nullptr;  // malloc'd: ContentOp is trivially copyable
  size_t size_ = 0;
  size_t capacity_ = 0;
  std::shared_ptr<detail::ContentStore> store_;
  // Storage of other lists whose values the operations appended from them view.
  std::vector<std::shared_ptr<const detail::ContentStore>> borrowed_;
  bool truncated_ = false;
};

}  // namespace tavlo::parser::raw
