#include "morvel_shared/ffi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/failing_allocations.h"
#include "support/tls_module_loader.h"

namespace morvel_shared::ffi {
namespace {

std::optional<std::string> stored_message() {
  const char* m = LastErrorSlot::message_ptr();
  return m == nullptr ? std::nullopt : std::optional<std::string>(m);
}

TEST(Utf8Argument, MessagesFollowTheMaximalSubpart) {
  struct Case {
    std::string bytes;
    std::optional<std::string> message;  // absent: accepted
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"plain", std::nullopt},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},
      {"a\xFF"
       "b",
       "invalid utf-8 sequence of 1 bytes from index 1"},
      // A lead byte that can never start a sequence is invalid even at the very end.
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      // E0 needs A0..BF next, so E0 80 stops after one byte (not an incomplete sequence).
      {"\xE0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // past U+10FFFF
      {"x\xF0\x90\x41", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"x\xF0\x90\x80\x41", "invalid utf-8 sequence of 3 bytes from index 1"},
      {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      // Cut off by the end of the text.
      {"\xC2", "incomplete utf-8 byte sequence from index 0"},
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"ab\xE2", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0\x90\x80", "incomplete utf-8 byte sequence from index 0"},
      // The first problem is reported, not a later one.
      {"\xFF\xE2", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    const auto read = c_str_utf8(c.bytes.c_str());
    if (!c.message) {
      ASSERT_TRUE(read.ok()) << c.bytes << ": " << read.error().message;
      EXPECT_EQ(*read, c.bytes);
      EXPECT_EQ(read->data(), c.bytes.c_str()) << "the text is borrowed, not copied";
    } else {
      ASSERT_FALSE(read.ok()) << c.bytes;
      EXPECT_EQ(read.error(), (ErrorPair{100, *c.message})) << c.bytes;
    }
  }
  // A C string ends at its first NUL: what follows is not looked at.
  const char with_nul[] = "ok\0\xFF";
  ASSERT_TRUE(c_str_utf8(with_nul).ok());
  EXPECT_EQ(*c_str_utf8(with_nul), "ok");
}

TEST(LastErrorSlot, KeepsKindAndMessageUntilCleared) {
  LastErrorSlot::clear();
  EXPECT_EQ(LastErrorSlot::kind(), 0);
  EXPECT_EQ(LastErrorSlot::message_ptr(), nullptr);

  LastErrorSlot::set(5, "PDF parsing error: bad xref");
  const char* first = LastErrorSlot::message_ptr();
  EXPECT_EQ(LastErrorSlot::kind(), 5);
  EXPECT_STREQ(first, "PDF parsing error: bad xref");
  EXPECT_EQ(LastErrorSlot::message_ptr(), first);

  // A message with a NUL anywhere is dropped, the kind kept.
  LastErrorSlot::set(102, std::string("a\0b", 3));
  EXPECT_EQ(LastErrorSlot::kind(), 102);
  EXPECT_EQ(LastErrorSlot::message_ptr(), nullptr);
  LastErrorSlot::set(9, std::string("trailing\0", 9));
  EXPECT_EQ(LastErrorSlot::kind(), 9);
  EXPECT_EQ(LastErrorSlot::message_ptr(), nullptr);

  // An empty message is a message.
  LastErrorSlot::set_error({1, ""});
  EXPECT_EQ(stored_message(), "");

  // Storing the slot's own message again (a view of the text being replaced) is safe.
  LastErrorSlot::set(1, "a message long enough to live outside the string object");
  LastErrorSlot::set(2, LastErrorSlot::message_ptr());
  EXPECT_EQ(LastErrorSlot::kind(), 2);
  EXPECT_EQ(stored_message(), "a message long enough to live outside the string object");

  LastErrorSlot::clear();
  EXPECT_EQ(LastErrorSlot::kind(), 0);
  EXPECT_EQ(LastErrorSlot::message_ptr(), nullptr);
}

TEST(LastErrorSlot, EachThreadHasItsOwn) {
  LastErrorSlot::set(7, "Invalid password");
  int other_kind = -1;
  const char* other_message = "unset";
  std::thread([&] {
    other_kind = LastErrorSlot::kind();
    other_message = LastErrorSlot::message_ptr();
    LastErrorSlot::set(3, "Unknown file format: not a valid PDF");
  }).join();
  EXPECT_EQ(other_kind, 0);
  EXPECT_EQ(other_message, nullptr);
  EXPECT_EQ(LastErrorSlot::kind(), 7);
  EXPECT_EQ(stored_message(), "Invalid password");
  LastErrorSlot::clear();
}

TEST(FaultBarrier, EveryExceptionBecomesTheFixedPair) {
  const std::string panic = "a panic was caught at the ABI boundary";
  const std::string out_of_memory = "a panic was caught at the ABI boundary: out of memory";
  struct Case {
    void (*thrower)();
    std::string message;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("payload is dropped"); }, panic},
      {[] { throw std::bad_alloc(); }, out_of_memory},
      {[] { throw 7; }, panic},
      {[] { (void)std::vector<int>().at(1); }, panic},
      {[] {
         (void)Expected<int, ErrorPair>(ErrorPair{1, "x"}).value();
       },
       panic},
      // Sizes nothing could hold are a fault of the code that asked, not memory running out.
      {[] { throw std::bad_array_new_length(); }, panic},
      {[] { std::vector<int>().reserve(std::vector<int>().max_size() + 1); }, panic},
      // Memory running out in the body, as an allocation reports it (memory is back by the time
      // the barrier builds its message).
      {[] {
         tavlo_test::FailingAllocations failing;
         (void)std::string(1000, 'x');
       },
       out_of_memory},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto outcome = catch_fault([&]() -> FfiResult<int> {
      cases[i].thrower();
      return 1;
    });
    ASSERT_FALSE(outcome.ok()) << i;
    EXPECT_EQ(outcome.error(), (ErrorPair{101, cases[i].message})) << i;
  }
  // Values and error pairs pass through untouched.
  EXPECT_EQ(*catch_fault([]() -> FfiResult<int> { return 42; }), 42);
  EXPECT_EQ(catch_fault([]() -> FfiResult<int> {
              return ErrorPair{14, "m"};
            }).error(),
            (ErrorPair{14, "m"}));
}

TEST(ExportFrame, ClearsFirstStoresFailuresAndReturnsTheFailureValue) {
  LastErrorSlot::set(5, "left over");
  int seen_kind = -1;
  char* out = guarded_export<char*>(nullptr, [&]() -> FfiResult<char*> {
    seen_kind = LastErrorSlot::kind();
    return into_c_string("result");
  });
  EXPECT_EQ(seen_kind, 0) << "the slot is cleared before the body runs";
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "result");
  EXPECT_EQ(LastErrorSlot::kind(), 0);
  free_c_string(out);

  EXPECT_EQ(guarded_export<char*>(nullptr, []() -> FfiResult<char*> { throw 1; }), nullptr);
  EXPECT_EQ(LastErrorSlot::kind(), 101);
  EXPECT_EQ(stored_message(), "a panic was caught at the ABI boundary");

  LastErrorSlot::clear();
  EXPECT_EQ(guarded_export<char*>(nullptr,
                                  []() -> FfiResult<char*> {
                                    return into_c_string({"x\0y", 3});
                                  }),
            nullptr);
  EXPECT_EQ(LastErrorSlot::kind(), 102);
  EXPECT_EQ(stored_message(), "output contains null byte");

  EXPECT_EQ(guarded_export<int32_t>(
                -1, []() -> FfiResult<int32_t> { return invalid_argument("document is null"); }),
            -1);
  EXPECT_EQ(LastErrorSlot::kind(), 100);
  EXPECT_EQ(stored_message(), "document is null");
  EXPECT_EQ(guarded_export<int32_t>(-1, []() -> FfiResult<int32_t> { return 3; }), 3);
  EXPECT_EQ(LastErrorSlot::kind(), 0);
}

// A host thread's first call where memory is too short for the thread-local storage of a library
// loaded at run time: the call fails as memory running out before its body runs, since a throw
// in the body would need that storage; once memory is back the thread's calls go through.
TEST(ExportFrame, AFirstCallWithoutRoomForThreadStorageFailsAsOutOfMemory) {
  const tavlo_test::TlsModule module;
  ASSERT_TRUE(module.loaded());
  std::thread([&] {
    bool ran = false;
    int32_t refused = 0;
    {
      // Nor is the message copied through operator new, whose nothrow form throws inside.
      tavlo_test::FailingAllocations failing;
      thread_storage::testing::refuse_memory(true);
      // Nor by malloc, which fails too when memory is that short.
      testing::fail_message_copies(true);
      refused = guarded_export<int32_t>(-1, [&]() -> FfiResult<int32_t> {
        ran = true;
        return 1;
      });
      testing::fail_message_copies(false);
      thread_storage::testing::refuse_memory(false);
    }
    EXPECT_EQ(refused, -1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(LastErrorSlot::kind(), 101);
    EXPECT_EQ(stored_message(), "a panic was caught at the ABI boundary: out of memory");
    EXPECT_EQ(module.block(), nullptr);

    EXPECT_EQ(guarded_export<int32_t>(-1, []() -> FfiResult<int32_t> { return 2; }), 2);
    EXPECT_NE(module.block(), nullptr);
  }).join();
}

// Memory running out while a failure is reported: the call still has a kind and a message, the
// out-of-memory one, which the slot stores without allocating. The kind is then 101 too, so that
// kind and message agree.
TEST(ExportFrame, AFailureReportedWithoutMemoryStillHasItsMessage) {
  const std::string out_of_memory = "a panic was caught at the ABI boundary: out of memory";
  struct Case {
    const char* name;
    bool new_fails;   // operator new fails from the body's start to the call's end
    bool copy_fails;  // the slot finds no memory for its copy of the message
    FfiResult<int32_t> (*body)();
  };
  const Case cases[] = {
      {"memory gone before the barrier's message is built", true, false,
       []() -> FfiResult<int32_t> { throw std::bad_alloc(); }},
      {"a fault whose message cannot be copied", false, true,
       []() -> FfiResult<int32_t> { throw std::runtime_error("x"); }},
      {"an error pair whose message cannot be copied", false, true,
       []() -> FfiResult<int32_t> {
         return ErrorPair{7, "Invalid password"};
       }},
      {"memory running out whose message cannot be copied", false, true,
       []() -> FfiResult<int32_t> { throw std::bad_alloc(); }},
  };
  for (const Case& c : cases) {
    LastErrorSlot::set(5, "a message left over from an earlier call");
    int32_t returned = 0;
    {
      std::optional<tavlo_test::FailingAllocations> failing;
      testing::fail_message_copies(c.copy_fails);
      returned = guarded_export<int32_t>(-1, [&]() -> FfiResult<int32_t> {
        if (c.new_fails) failing.emplace();
        return c.body();
      });
      testing::fail_message_copies(false);
    }
    EXPECT_EQ(returned, -1) << c.name;
    EXPECT_EQ(LastErrorSlot::kind(), 101) << c.name;
    EXPECT_EQ(stored_message(), out_of_memory) << c.name;
  }
  // The slot moves on from the stored text as from any other.
  LastErrorSlot::set(3, "Unknown file format: not a valid PDF");
  EXPECT_EQ(stored_message(), "Unknown file format: not a valid PDF");
  LastErrorSlot::set_out_of_memory();
  EXPECT_EQ(LastErrorSlot::kind(), 101);
  EXPECT_EQ(stored_message(), out_of_memory);
  LastErrorSlot::clear();
  EXPECT_EQ(LastErrorSlot::message_ptr(), nullptr);
  // Messages that need no copy are stored as they are.
  testing::fail_message_copies(true);
  LastErrorSlot::set(1, "");
  testing::fail_message_copies(false);
  EXPECT_EQ(LastErrorSlot::kind(), 1);
  EXPECT_EQ(stored_message(), "");
  LastErrorSlot::clear();
}

TEST(Results, BytesAreExactCopiesAndEmptyBytesAreNotAllocated) {
  const uint8_t data[] = {0, 1, 2, 0, 255};
  auto bytes = into_c_bytes(data, sizeof data);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::memcmp(*bytes, data, sizeof data), 0);
  free_c_bytes(*bytes, sizeof data);

  auto empty = into_c_bytes(nullptr, 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_NE(*empty, nullptr) << "NULL is the failure value";
  free_c_bytes(*empty, 0);  // ignored, as the free function ignores every length of 0
  free_c_bytes(nullptr, 5);
  free_c_string(nullptr);
}

}  // namespace
}  // namespace morvel_shared::ffi
