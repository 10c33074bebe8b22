// The C boundary's support: the calling thread's last-error slot, the reading of C text
// arguments, the handing out of results as malloc'd memory, and the frame every export runs its
// body in (clear the slot, stop any fault, store the error pair on failure).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "morvel_shared/expected.h"
#include "morvel_shared/malloc_text.h"
#include "morvel_shared/thread_storage.h"

namespace morvel_shared::ffi {

// What a failing export body yields: the kind stored in the slot and its message. The message
// may hold NUL bytes; the slot then keeps the kind alone.
struct ErrorPair {
  int32_t kind = 0;
  std::string message;
  bool operator==(const ErrorPair&) const = default;
};

template <class T>
using FfiResult = Expected<T, ErrorPair>;

inline constexpr int32_t kInvalidArgument = 100;
inline constexpr int32_t kPanic = 101;
inline constexpr int32_t kInvalidOutput = 102;
inline constexpr std::string_view kPanicMessage = "a panic was caught at the ABI boundary";
// The same fault when it was memory running out, so that a host can tell a heavy document from a
// bug of the library.
inline constexpr std::string_view kOutOfMemoryPanicMessage =
    "a panic was caught at the ABI boundary: out of memory";
inline constexpr std::string_view kInvalidOutputMessage = "output contains null byte";

// The calling thread's kind and message. Each thread has its own, created at its first use and
// released when the thread ends; after that release every operation leaves it alone (a call from
// a later thread-exit handler reads kind 0 and no message). None of them throws.
class LastErrorSlot {
 public:
  // Kind 0, no message.
  static void clear() noexcept;
  // Stores a copy of the message; a message holding a NUL byte is stored as no message, the kind
  // still set. A message that cannot be copied for lack of memory leaves the slot as
  // set_out_of_memory() does: memory ran out while the failure was being reported, which is then
  // the failure the caller sees, so kind and message still agree.
  static void set(int32_t kind, std::string_view message) noexcept;
  static void set_error(const ErrorPair& error) noexcept { set(error.kind, error.message); }
  // Kind 101 with kOutOfMemoryPanicMessage, stored without allocating: a failed call has its
  // message however short memory is.
  static void set_out_of_memory() noexcept;
  // The stored message, or nullptr; owned by the slot, unchanged until the next clear or set.
  static const char* message_ptr() noexcept;
  static int32_t kind() noexcept;
};

// The bytes of a non-NULL C string up to its first NUL, borrowed, once they are valid UTF-8; else
// kind 100 with "invalid utf-8 sequence of {} bytes from index {}" or "incomplete utf-8 byte
// sequence from index {}" (the offset where the valid text ends).
FfiResult<std::string_view> c_str_utf8(const char* text);
// The same check over a text already in hand.
FfiResult<std::string_view> utf8_text(std::string_view bytes);

inline ErrorPair invalid_argument(std::string message) {
  return {kInvalidArgument, std::move(message)};
}
inline ErrorPair invalid_output() { return {kInvalidOutput, std::string(kInvalidOutputMessage)}; }

// A text result handed to the caller: a malloc'd copy with its terminator, released by the
// caller through the library's free function. A text holding a NUL byte fails as invalid output.
FfiResult<char*> into_c_string(std::string_view text);
// The same for a text built in a malloc'd buffer: the buffer itself is handed over, not copied.
FfiResult<char*> into_c_string(MallocText&& text);
// A byte result: a malloc'd copy of exactly its length. No bytes give a non-NULL pointer that
// is not an allocation, which the free function, ignoring a length of 0, never frees.
FfiResult<uint8_t*> into_c_bytes(const uint8_t* data, size_t len);
// Releases what the two functions above handed out; nullptr is ignored.
void free_c_string(char* text) noexcept;
void free_c_bytes(uint8_t* data, size_t len) noexcept;

// The fault barrier: runs the body and turns any exception it lets out (a broken invariant,
// std::bad_alloc, anything) into kind 101 with the fixed text, which says so when memory ran out;
// the exception itself is dropped. Only std::bad_alloc counts as memory running out: its
// std::bad_array_new_length, like std::length_error, comes from a size no memory could hold, a
// size the library failed to bound, which is a fault like any other.
template <class Body>
auto catch_fault(Body&& body) noexcept -> std::invoke_result_t<Body&&> {
  using R = std::invoke_result_t<Body&&>;
  bool out_of_memory = false;
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_array_new_length&) {
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  } catch (...) {
  }
  // The error pair itself may not be buildable when memory ran out: then it is the pair of
  // memory running out without its text, which guarded_export stores as that text.
  try {
    return R(
        ErrorPair{kPanic, std::string(out_of_memory ? kOutOfMemoryPanicMessage : kPanicMessage)});
  } catch (...) {
    return R(ErrorPair{kPanic, {}});
  }
}

// Whether the pair is catch_fault's for memory running out while the pair was built.
inline bool is_unbuilt_out_of_memory(const ErrorPair& error) {
  return error.kind == kPanic && error.message.empty();
}

// The frame of a guarded export: clears the slot before anything else, runs the body (which
// yields its value or an error pair) behind the barrier and, on failure, stores the pair and
// returns `failure`. Whatever the body built is released by its own destructors. Every export
// that can fail runs in it, even one that only reads counts: building an argument error's
// message allocates.
//
// A thread's first call also puts the thread-local storage of every loaded library in place
// (thread_storage.h): where memory is too short for that, the call fails as memory running out
// before any library code runs, since a failure on the way would otherwise end the process.
template <class T, class Body>
T guarded_export(T failure, Body&& body) noexcept {
  static_assert(std::is_nothrow_copy_constructible_v<T>,
                "the value is handed out after the barrier");
  LastErrorSlot::clear();
  if (!thread_storage::ensure_prepared()) {
    LastErrorSlot::set_out_of_memory();
    return failure;
  }
  FfiResult<T> outcome = catch_fault(std::forward<Body>(body));
  if (outcome.ok()) return *outcome;
  if (is_unbuilt_out_of_memory(outcome.error())) {
    LastErrorSlot::set_out_of_memory();
  } else {
    LastErrorSlot::set_error(outcome.error());
  }
  return failure;
}

namespace testing {
// While on, the slot finds no memory to copy a message into, as when malloc fails.
void fail_message_copies(bool fail);
}  // namespace testing

}  // namespace morvel_shared::ffi
