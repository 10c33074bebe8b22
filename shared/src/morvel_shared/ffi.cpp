#include "morvel_shared/ffi.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "morvel_shared/utf8.h"

namespace morvel_shared::ffi {

namespace {

// Set when this thread's slot is destroyed at thread exit. Trivially destructible, so it stays
// readable while the thread's later exit handlers run, and tells them to keep off the slot.
thread_local bool t_slot_released = false;

struct Slot {
  int32_t kind = 0;
  std::optional<std::string> message;
  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { t_slot_released = true; }
};

// Built at the thread's first use, which also registers its destruction at thread exit.
thread_local Slot t_slot;

Slot* live_slot() noexcept { return t_slot_released ? nullptr : &t_slot; }

// Returned for a byte result of length 0: not NULL (NULL means failure), and never freed, since
// the free function ignores a length of 0.
uint8_t g_empty_bytes[1] = {0};

}  // namespace

void LastErrorSlot::clear() noexcept {
  if (Slot* slot = live_slot()) {
    slot->kind = 0;
    slot->message.reset();
  }
}

void LastErrorSlot::set(int32_t kind, std::string_view message) noexcept {
  Slot* slot = live_slot();
  if (slot == nullptr) return;
  // Copied before the old message goes: the new one may be a view of it.
  std::optional<std::string> copy;
  if (message.find('\0') == std::string_view::npos) {
    try {
      copy.emplace(message);
    } catch (...) {
      copy.reset();
    }
  }
  slot->kind = kind;
  slot->message = std::move(copy);
}

const char* LastErrorSlot::message_ptr() noexcept {
  const Slot* slot = live_slot();
  return slot != nullptr && slot->message ? slot->message->c_str() : nullptr;
}

int32_t LastErrorSlot::kind() noexcept {
  const Slot* slot = live_slot();
  return slot != nullptr ? slot->kind : 0;
}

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

}  // namespace morvel_shared::ffi
