/*
 * Keeps content operations as small flat records that refer to operator texts and operands stored
 * elsewhere. Known operators are found through a hash table over a static list; other operator
 * texts, operand values, and name and string bytes go into the arenas of a ContentStore, made when
 * first needed. Arena blocks stay in place as more is allocated, so views into them survive growth
 * of the operation array. Copying a list or appending from one shares its store and records it in
 * borrowed_, and clear refills a store only when nothing else holds it.
 */
#include "tavlo/parser/raw/content/operation.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "morvel_shared/first_use.h"
#include "morvel_shared/large_block.h"

namespace tavlo::parser::raw {

// The sizes the memory budget of a page is planned with.
static_assert(sizeof(OptionalObjectId) == 8);
static_assert(sizeof(ContentOp) == 28);
// Copy assignment duplicates operations with memcpy, and the destructor frees the array without
// destroying elements; both rely on this.
static_assert(std::is_trivially_copyable_v<ContentOp>);

// ---------------------------------------------------------------------------------------------
// Operators

namespace {

using detail::OperatorText;

// Every operator of the PDF content syntax: the lexer points operations at these instead of
// storing the text.
constexpr OperatorText kKnownOperators[] = {
    {1, "b"},  {1, "B"},  {2, "b*"},  {2, "B*"},  {3, "BDC"}, {2, "BI"}, {3, "BMC"}, {2, "BT"},
    {2, "BX"}, {1, "c"},  {2, "cm"},  {2, "CS"},  {2, "cs"},  {1, "d"},  {2, "d0"},  {2, "d1"},
    {2, "Do"}, {2, "DP"}, {2, "EI"},  {3, "EMC"}, {2, "ET"},  {2, "EX"}, {1, "f"},   {1, "F"},
    {2, "f*"}, {1, "G"},  {1, "g"},   {2, "gs"},  {1, "h"},   {1, "i"},  {2, "ID"},  {1, "j"},
    {1, "J"},  {1, "K"},  {1, "k"},   {1, "l"},   {1, "m"},   {1, "M"},  {2, "MP"},  {1, "n"},
    {1, "q"},  {1, "Q"},  {2, "re"},  {2, "RG"},  {2, "rg"},  {2, "ri"}, {1, "s"},   {1, "S"},
    {2, "SC"}, {2, "sc"}, {3, "SCN"}, {3, "scn"}, {2, "sh"},  {2, "T*"}, {2, "Tc"},  {2, "Td"},
    {2, "TD"}, {2, "Tf"}, {2, "TJ"},  {2, "Tj"},  {2, "TL"},  {2, "Tm"}, {2, "Tr"},  {2, "Ts"},
    {2, "Tw"}, {2, "Tz"}, {1, "v"},   {1, "w"},   {1, "W"},   {2, "W*"}, {1, "y"},   {1, "'"},
    {1, "\""},
};

// Must cover the longest text in kKnownOperators, since find rejects longer ones unseen, and must
// not exceed 4, the bytes that fit in a key.
constexpr size_t kMaxKnownOperatorSize = 3;

// Open addressing over the known operators, keyed by their bytes packed into an integer.
class KnownOperators {
 public:
  KnownOperators() {
    for (const OperatorText& op : kKnownOperators) {
      const uint32_t k = key(op.text, op.size);
      size_t h = slot(k);
      while (slots_[h].text != nullptr) h = (h + 1) % kSlots;
      slots_[h] = {k, &op};
    }
  }

  const OperatorText* find(const char* text, size_t size) const {
    if (size == 0 || size > kMaxKnownOperatorSize) return nullptr;
    const uint32_t k = key(text, size);
    // The loop needs no bound: 73 operators in 256 slots leave empty ones, and reaching an empty
    // slot proves the text is not in the table.
    for (size_t h = slot(k);; h = (h + 1) % kSlots) {
      if (slots_[h].text == nullptr) return nullptr;
      if (slots_[h].key == k) return slots_[h].text;
    }
  }

 private:
  static constexpr size_t kSlots = 256;
  // Operator bytes are never NUL, so the packing tells "b" from "b*" by the bytes alone.
  static uint32_t key(const char* text, size_t size) {
    uint32_t k = 0;
    // Bytes past `size` stay zero. On a little-endian machine "Tj" packs to 0x6A54; another byte
    // order changes the keys, but insertion and lookup still agree.
    std::memcpy(&k, text, size);
    return k;
  }
  // The product wraps at 32 bits and its top 8 bits pick one of 256 slots, so the shift and kSlots
  // must change together. For "b", packed as 98, the slot is 145.
  static size_t slot(uint32_t k) { return (k * 2654435761u) >> 24; }

  struct Slot {
    uint32_t key = 0;
    const OperatorText* text = nullptr;
  };
  std::array<Slot, kSlots> slots_{};
};

const KnownOperators& known_operators() {
  static constinit morvel_shared::FirstUse<const KnownOperators> table;
  return *table.get([] { return std::make_unique<const KnownOperators>(); });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Storage

namespace detail {

// Bumps an offset through the last block. `align` must be a power of two for the mask to round up:
// with 13 bytes used and an alignment of 8, the next allocation starts at 16.
void* Arena::allocate(size_t size, size_t align) {
  constexpr size_t kFirstBlock = 256;
  constexpr size_t kLargestBlock = size_t{1} << 20;
  if (!blocks_.empty()) {
    const size_t offset = (used_ + align - 1) & ~(align - 1);
    // Rounding can push the offset past the end, so that is tested before the subtraction, which
    // would otherwise wrap: a full 300-byte block gives offset 304.
    if (offset <= blocks_.back().size && size <= blocks_.back().size - offset) {
      used_ = offset + size;
      return blocks_.back().data.get() + offset;
    }
  }
  // Only the last spare block is tried; one that is too small stays for a later request. capacity_
  // is unchanged because it still counts spare blocks.
  if (!spare_.empty() && spare_.back().size >= size) {
    blocks_.push_back(std::move(spare_.back()));
    spare_.pop_back();
    used_ = size;
    return blocks_.back().data.get();
  }
  // Blocks double from 256 bytes up to 1 MiB, but a larger request gets a block of its own size.
  // After a 3 MiB block the next returns to 1 MiB unless the request needs more.
  size_t next = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size * 2, kLargestBlock);
  next = std::max(next, size);
  blocks_.push_back({std::make_unique_for_overwrite<std::byte[]>(next), next});
  capacity_ += next;
  used_ = size;
  return blocks_.back().data.get();
}

// Ends the use of everything allocated so far but frees no memory, so capacity_ stays. Nothing is
// destroyed, so stored objects must not need their destructors run.
void Arena::reuse() {
  // Taken again first to last, so the first allocations get the first (smallest) block.
  while (!blocks_.empty()) {
    spare_.push_back(std::move(blocks_.back()));
    blocks_.pop_back();
  }
  used_ = 0;
}

// Frees the blocks opened since the mark, rather than making them spare, and reopens the marked
// block at its old offset. Values allocated after the mark must no longer be used.
void Arena::rollback(Mark m) {
  while (blocks_.size() > m.blocks) {
    capacity_ -= blocks_.back().size;
    blocks_.pop_back();
  }
  used_ = m.used;
}

}  // namespace detail

ContentOps::~ContentOps() {
  morvel_shared::large_block::release(ops_, capacity_ * sizeof(ContentOp));
}

ContentOps::ContentOps(ContentOps&& other) noexcept { *this = std::move(other); }

// Arena blocks travel with store_, so operand views stay valid. The source ends up empty but
// usable, which lets a piece taker move the list away while the lexer goes on filling it.
ContentOps& ContentOps::operator=(ContentOps&& other) noexcept {
  if (this != &other) {
    morvel_shared::large_block::release(ops_, capacity_ * sizeof(ContentOp));
    ops_ = std::exchange(other.ops_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    store_ = std::move(other.store_);
    borrowed_ = std::move(other.borrowed_);
    truncated_ = std::exchange(other.truncated_, false);
    other.borrowed_.clear();
  }
  return *this;
}

ContentOps::ContentOps(const ContentOps& other) { *this = other; }

ContentOps& ContentOps::operator=(const ContentOps& other) {
  if (this == &other) return *this;
  // The copy views the other list's storage and keeps it alive; what it adds later goes into a
  // store of its own, so neither list writes where the other reads.
  resize_storage(other.size_);
  if (other.size_ > 0)
    std::memcpy(static_cast<void*>(ops_), other.ops_, other.size_ * sizeof(ContentOp));
  size_ = other.size_;
  // Comes before the keep calls, which skip a store equal to store_: if the other list borrows
  // this list's old store, it must still be recorded here.
  store_.reset();
  borrowed_.clear();
  keep(other.store_);
  for (const auto& s : other.borrowed_) keep(s);
  truncated_ = other.truncated_;
  return *this;
}

const ContentOp& ContentOps::at(size_t i) const {
  if (i >= size_) throw std::out_of_range("content operation index out of range");
  return ops_[i];
}

detail::ContentStore& ContentOps::store() {
  if (!store_) store_ = std::make_shared<detail::ContentStore>();
  return *store_;
}

void ContentOps::resize_storage(size_t capacity) {
  if (capacity == 0) {
    morvel_shared::large_block::release(ops_, capacity_ * sizeof(ContentOp));
    ops_ = nullptr;
    capacity_ = 0;
    return;
  }
  ops_ = static_cast<ContentOp*>(morvel_shared::large_block::resize(
      ops_, capacity_ * sizeof(ContentOp), capacity * sizeof(ContentOp)));
  capacity_ = capacity;
}

void ContentOps::clear() {
  size_ = 0;
  truncated_ = false;
  borrowed_.clear();
  // A copy, or a list that appended from this one, raises the count. Refilling the arenas then
  // would overwrite operands that list still reads.
  if (store_ && store_.use_count() == 1) {
    store_->values.reuse();
    store_->bytes.reuse();
  } else {
    store_.reset();  // another list still views it
  }
}

void ContentOps::reserve(size_t n) {
  if (n > capacity_) resize_storage(n);
}

void ContentOps::shrink_to_fit() {
  if (capacity_ > size_) resize_storage(size_);
}

// Capacity goes 16, 32, 64 and so on. `op` is read after a possible resize, so it must not refer
// into this list's array; the returned reference lasts until the next resize.
const ContentOp& ContentOps::push(const ContentOp& op) {
  if (size_ == capacity_) resize_storage(std::max<size_t>(16, capacity_ * 2));
  ContentOp* slot = new (ops_ + size_) ContentOp(op);
  ++size_;
  return *slot;
}

Operator ContentOps::intern_operator(std::string_view text) {
  if (const OperatorText* known = known_operators().find(text.data(), text.size())) {
    return Operator(known);
  }
  // Checked before any storage is taken and before the size is narrowed to uint32_t. Unknown texts
  // are not shared: a second occurrence gets its own record.
  if (text.size() > PdfValue::kMaxSize) throw std::length_error("content operator too long");
  const auto chars = allocate_bytes(text.size());
  std::copy(text.begin(), text.end(), chars.begin());
  void* at = store().values.allocate(sizeof(OperatorText), alignof(OperatorText));
  const auto* record = new (at)
      OperatorText{static_cast<uint32_t>(text.size()), reinterpret_cast<const char*>(chars.data())};
  return Operator(record);
}

// Copies the values only, not the bytes or items they view, which must already live as long as
// this list. The lexer meets this by allocating them here first.
ValueList ContentOps::store_values(std::span<const PdfValue> values) {
  if (values.empty()) return {};
  void* at = store().values.allocate(values.size() * sizeof(PdfValue), alignof(PdfValue));
  auto* first = static_cast<PdfValue*>(at);
  std::uninitialized_copy(values.begin(), values.end(), first);
  return ValueList(first, values.size());
}

// The bytes are uninitialised and the caller must fill them. A zero size gives an empty span
// without creating a store.
std::span<uint8_t> ContentOps::allocate_bytes(size_t n) {
  if (n == 0) return {};
  return {static_cast<uint8_t*>(store().bytes.allocate(n, 1)), n};
}

PdfValue ContentOps::name(std::string_view bytes) {
  const auto out = allocate_bytes(bytes.size());
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return PdfValue::name({reinterpret_cast<const char*>(out.data()), out.size()});
}

PdfValue ContentOps::string(std::span<const uint8_t> bytes) {
  const auto out = allocate_bytes(bytes.size());
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return PdfValue::string(std::span<const uint8_t>(out));
}

PdfValue ContentOps::string(std::string_view bytes) {
  return string(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Unlike store_values, copies what the items view as well. For an array holding a name and an
// inner array, two slots are reserved, then the name's bytes, then the inner array's slots.
PdfValue ContentOps::array(std::span<const PdfValue> items) {
  if (items.empty()) return PdfValue(PdfValue::Array{});
  void* at = store().values.allocate(items.size() * sizeof(PdfValue), alignof(PdfValue));
  auto* first = static_cast<PdfValue*>(at);
  // Reserve the items first, then fill them: copying an item may allocate further storage.
  std::uninitialized_fill_n(first, items.size(), PdfValue());
  for (size_t i = 0; i < items.size(); ++i) first[i] = deep_copy(items[i]);
  return PdfValue(PdfValue::Array{ValueList(first, items.size())});
}

// Recurses through array, once per nesting level. Numbers and keywords view nothing, so they are
// returned as they are.
PdfValue ContentOps::deep_copy(const PdfValue& v) {
  switch (v.kind()) {
    case PdfValue::Kind::Name:
      return name(*v.as_name());
    case PdfValue::Kind::String:
      return string(*v.as_string());
    case PdfValue::Kind::Array: {
      const ValueList items = v.as_array()->items;
      return array(std::span<const PdfValue>(items.data(), items.size()));
    }
    default:
      return v;
  }
}

const ContentOp& ContentOps::add(std::string_view op, std::span<const PdfValue> operands,
                                 OptionalObjectId owner) {
  const Operator o = intern_operator(op);
  ValueList list;
  if (!operands.empty()) list = array(operands).as_array()->items;
  return push(ContentOp{o, list, owner});
}

const ContentOp& ContentOps::append(const ContentOps& source, const ContentOp& op,
                                    OptionalObjectId owner) {
  // The operands are shared, not copied, and may lie in a store that `source` itself borrowed, so
  // its borrowed stores are kept along with its own.
  if (&source != this) {
    keep(source.store_);
    for (const auto& s : source.borrowed_) keep(s);
  }
  // Building a new record also lets `op` come from this same list, as its fields are read before
  // push can move the array.
  return push(ContentOp{op.op, op.operands, owner});
}

void ContentOps::keep(const std::shared_ptr<const detail::ContentStore>& s) {
  if (!s || s == store_) return;
  // Runs of operations from one form are the common case; a page paints few distinct forms.
  if (!borrowed_.empty() && borrowed_.back() == s) return;
  if (std::find(borrowed_.begin(), borrowed_.end(), s) == borrowed_.end()) borrowed_.push_back(s);
}

// Counts arenas by block capacity, spare blocks included. Borrowed stores are left out, so a store
// shared by several lists is counted only by its owner.
size_t ContentOps::memory_bytes() const {
  size_t total = capacity_ * sizeof(ContentOp);
  if (store_) total += sizeof(*store_) + store_->values.capacity() + store_->bytes.capacity();
  return total;
}

}  // namespace tavlo::parser::raw
