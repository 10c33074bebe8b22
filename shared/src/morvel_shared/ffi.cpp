#include "morvel_shared/ffi.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "morvel_shared/thread_scratch.h"
#include "morvel_shared/thread_storage.h"
#include "morvel_shared/utf8.h"

namespace morvel_shared::ffi {

namespace {

// The slot is kept in trivially destructible thread_local state: nothing is registered with the
// C++ runtime when a thread first uses it (glibc ends the process when such a registration cannot
// allocate). A message is freed at thread exit by the destructor of one process-wide pthread key,
// which a thread joins with a marker value before its first message is stored; a thread that
// cannot join keeps kinds without messages.
enum class SlotState : uint8_t { kUnregistered, kRegistered, kReleased };

thread_local SlotState t_state MORVEL_STATIC_TLS = SlotState::kUnregistered;
thread_local int32_t t_kind MORVEL_STATIC_TLS = 0;
// Owned by the slot (malloc), or one of the two constants below, or nullptr for no message.
thread_local const char* t_message MORVEL_STATIC_TLS = nullptr;

// Messages that need no memory, so they are stored even when none is left: the empty one, and
// the one of memory running out, which is what a message that cannot be copied becomes.
constexpr char kEmptyMessage[1] = {'\0'};
constexpr char kOutOfMemoryText[] = "a panic was caught at the ABI boundary: out of memory";
static_assert(std::string_view(kOutOfMemoryText) == kOutOfMemoryPanicMessage);

std::atomic<bool> g_fail_copies{false};
// The key's value for a registered thread: any non-null pointer, never dereferenced.
char g_registered_marker = 0;

void drop_message() noexcept {
  if (t_message != kEmptyMessage && t_message != kOutOfMemoryText) {
    std::free(const_cast<char*>(t_message));
  }
  t_message = nullptr;
}

// Runs after the thread's C++ thread_local objects are gone; every later call on the thread (from
// another key's destructor) finds the slot released and leaves it alone.
void release_slot(void*) noexcept {
  drop_message();
  t_kind = 0;
  t_state = SlotState::kReleased;
}

// Whether a message stored now is freed when the thread ends.
bool registered() noexcept {
  if (t_state != SlotState::kUnregistered) return t_state == SlotState::kRegistered;
  static constinit FirstUse<const ThreadKey> first_key;
  const ThreadKey* const key = first_key.get([]() noexcept {
    return std::unique_ptr<const ThreadKey>(new (std::nothrow) const ThreadKey(release_slot));
  });
  if (key == nullptr || !key->set(&g_registered_marker)) return false;
  t_state = SlotState::kRegistered;
  return true;
}

// Returned for a byte result of length 0: not NULL (NULL means failure), and never freed, since
// the free function ignores a length of 0.
uint8_t g_empty_bytes[1] = {0};

}  // namespace

void LastErrorSlot::clear() noexcept {
  if (t_state == SlotState::kReleased) return;
  drop_message();
  t_kind = 0;
}

void LastErrorSlot::set(int32_t kind, std::string_view message) noexcept {
  if (t_state == SlotState::kReleased) return;
  if (message.find('\0') != std::string_view::npos) {
    drop_message();
    t_kind = kind;
    return;
  }
  if (message.empty()) {
    drop_message();
    t_kind = kind;
    t_message = kEmptyMessage;
    return;
  }
  // Copied before the old message goes: the new one may be a view of it.
  char* copy = nullptr;
  if (!g_fail_copies.load(std::memory_order_relaxed) && registered()) {
    // malloc, not operator new: its nothrow form throws and catches inside, and a thread whose
    // thread-local storage could not be put in place (thread_storage.h) must not throw.
    copy = static_cast<char*>(std::malloc(message.size() + 1));
  }
  if (copy == nullptr) {
    // Memory ran out while the failure was being reported: that is what the call ends with now.
    set_out_of_memory();
    return;
  }
  std::memcpy(copy, message.data(), message.size());
  copy[message.size()] = '\0';
  drop_message();
  t_kind = kind;
  t_message = copy;
}

void LastErrorSlot::set_out_of_memory() noexcept {
  if (t_state == SlotState::kReleased) return;
  drop_message();
  t_kind = kPanic;
  t_message = kOutOfMemoryText;
}

const char* LastErrorSlot::message_ptr() noexcept {
  return t_state == SlotState::kReleased ? nullptr : t_message;
}

int32_t LastErrorSlot::kind() noexcept { return t_state == SlotState::kReleased ? 0 : t_kind; }

FfiResult<std::string_view> utf8_text(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const utf8::Sequence seq = utf8::sequence_at(bytes, i);
    if (seq.valid) {
      i += seq.length;
      continue;
    }
    // A sequence cut off by the end of the text is incomplete rather than invalid: its lead
    // byte can start a sequence and every byte after it continued it.
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead >= 0xC2 && lead <= 0xF4 && i + seq.length == bytes.size()) {
      return invalid_argument(fmt::format("incomplete utf-8 byte sequence from index {}", i));
    }
    return invalid_argument(
        fmt::format("invalid utf-8 sequence of {} bytes from index {}", seq.length, i));
  }
  return bytes;
}

FfiResult<std::string_view> c_str_utf8(const char* text) {
  return utf8_text(std::string_view(text, std::strlen(text)));
}

FfiResult<char*> into_c_string(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return invalid_output();
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) throw std::bad_alloc();
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

FfiResult<char*> into_c_string(MallocText&& text) {
  if (text.view().find('\0') != std::string_view::npos) return invalid_output();
  return text.release();
}

FfiResult<uint8_t*> into_c_bytes(const uint8_t* data, size_t len) {
  if (len == 0) return g_empty_bytes;
  auto* out = static_cast<uint8_t*>(std::malloc(len));
  if (out == nullptr) throw std::bad_alloc();
  std::memcpy(out, data, len);
  return out;
}

void free_c_string(char* text) noexcept { std::free(text); }

void free_c_bytes(uint8_t* data, size_t len) noexcept {
  if (data == nullptr || len == 0) return;
  std::free(data);
}

namespace testing {
void fail_message_copies(bool fail) { g_fail_copies.store(fail, std::memory_order_relaxed); }
}  // namespace testing

}  // namespace morvel_shared::ffi
