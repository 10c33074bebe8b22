// A test-only export, built into a separate copy of the shared object that the C test program
// links and never into the installed library: it runs the guarded export frame around a body that
// fails in the way `mode` names, so the program can watch the barrier and the slot from C.
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "morvel_shared/ffi.h"

namespace {

namespace ffi = morvel_shared::ffi;

enum Mode : int32_t {
  kSucceed = 0,  // returns a copy of `text`
  kThrowRuntimeError = 1,
  kThrowBadAlloc = 2,
  kThrowInt = 3,
  kBrokenInvariant = 4,   // a checked access past the end
  kErrorPair = 5,         // fails with kind 7 and `text` as the message
  kErrorPairWithNul = 6,  // fails with kind 8 and a message holding a NUL byte
  kOutputWithNul = 7,     // a result text holding a NUL byte
  kReadText = 8,          // reads `text` as a UTF-8 argument, then returns it
};

}  // namespace

extern "C" __attribute__((visibility("default"))) char* tavlo_test_fault(int32_t mode,
                                                                         const char* text) {
  return ffi::guarded_export<char*>(nullptr, [&]() -> ffi::FfiResult<char*> {
    switch (mode) {
      case kSucceed:
        return ffi::into_c_string(text);
      case kThrowRuntimeError:
        throw std::runtime_error("boom");
      case kThrowBadAlloc:
        throw std::bad_alloc();
      case kThrowInt:
        throw 42;
      case kBrokenInvariant: {
        const std::vector<int> empty;
        return ffi::into_c_string(std::to_string(empty.at(3)));
      }
      case kErrorPair:
        return ffi::ErrorPair{7, text};
      case kErrorPairWithNul:
        return ffi::ErrorPair{8, std::string("title \0 from a document", 23)};
      case kOutputWithNul:
        return ffi::into_c_string(std::string("a\0b", 3));
      case kReadText: {
        auto read = ffi::c_str_utf8(text);
        if (!read) return read.error();
        return ffi::into_c_string(*read);
      }
      default:
        return ffi::invalid_argument("unknown mode");
    }
  });
}
