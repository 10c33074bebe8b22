#include "morvel_shared/address_space.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gnu/lib-names.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/mapped_bytes.h"

namespace morvel_shared::address_space {
namespace {

// Whether this binary was built with a sanitizer, whose interceptors take malloc's place.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerMalloc = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kSanitizerMalloc = true;
#else
constexpr bool kSanitizerMalloc = false;
#endif
#else
constexpr bool kSanitizerMalloc = false;
#endif

// The process's RLIMIT_AS as it was, put back however the test leaves.
class SavedLimit {
 public:
  SavedLimit() { ok_ = getrlimit(RLIMIT_AS, &saved_) == 0; }
  ~SavedLimit() {
    if (ok_) setrlimit(RLIMIT_AS, &saved_);
  }
  SavedLimit(const SavedLimit&) = delete;
  SavedLimit& operator=(const SavedLimit&) = delete;

  bool ok() const { return ok_; }
  rlim_t hard() const { return saved_.rlim_max; }
  // Only the soft limit moves, so the old one can always be put back.
  bool set_soft(rlim_t soft) const {
    rlimit limit = saved_;
    limit.rlim_cur = soft;
    return setrlimit(RLIMIT_AS, &limit) == 0;
  }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

constexpr uint64_t kGiB = uint64_t{1} << 30;

// The headroom under a limit the test sets itself, against the mapped size the test reads itself
// just before and just after the call.
TEST(AddressSpaceHeadroom, TheLimitLessWhatTheProcessMaps) {
  enum class Limit { kNone, kAboveTheMappedSize, kBelowTheMappedSize };
  struct Case {
    const char* what;
    Limit limit;
  };
  const Case cases[] = {
      {"no limit", Limit::kNone},
      {"a limit 1 GiB above what is mapped", Limit::kAboveTheMappedSize},
      {"a limit below what is mapped", Limit::kBelowTheMappedSize},
  };
  for (const Case& c : cases) {
    const SavedLimit saved;
    ASSERT_TRUE(saved.ok());
    const uint64_t mapped = tavlo_test::mapped_bytes();
    ASSERT_GT(mapped, kGiB / 1024) << "statm is unreadable";
    rlim_t soft = RLIM_INFINITY;
    if (c.limit == Limit::kAboveTheMappedSize) soft = mapped + kGiB;
    if (c.limit == Limit::kBelowTheMappedSize) soft = mapped - kGiB / 1024;
    if (saved.hard() != RLIM_INFINITY && (soft == RLIM_INFINITY || soft > saved.hard())) {
      // The process runs under a hard limit this case cannot lift.
      continue;
    }
    // Nothing between the two readings allocates: headroom reads /proc without allocating.
    ASSERT_TRUE(saved.set_soft(soft)) << c.what;
    const uint64_t before = tavlo_test::mapped_bytes();
    const std::optional<size_t> room = headroom();
    const uint64_t after = tavlo_test::mapped_bytes();
    ASSERT_TRUE(saved.set_soft(saved.hard())) << c.what;

    switch (c.limit) {
      case Limit::kNone:
        EXPECT_FALSE(room) << c.what << ": " << *room << " bytes of room";
        break;
      case Limit::kAboveTheMappedSize:
        ASSERT_TRUE(room) << c.what << ": headroom says there is no limit";
        EXPECT_LE(*room, soft - before) << c.what << ": more room than the limit leaves";
        EXPECT_GE(*room, soft - after) << c.what << ": less room than the limit leaves";
        break;
      case Limit::kBelowTheMappedSize:
        ASSERT_TRUE(room) << c.what << ": headroom says there is no limit";
        EXPECT_EQ(*room, 0u) << c.what;
        break;
    }
  }
}

// Whether malloc is glibc's is decided here from how the binary was built and by asking the C
// library itself for its malloc, not from the answer under test.
TEST(AddressSpaceGlibcMalloc, IsTheMallocEveryCallReaches) {
  bool glibc = false;
  if (!kSanitizerMalloc) {
    void* const libc = dlopen(LIBC_SO, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(libc, nullptr) << "the C library is not " << LIBC_SO;
    glibc = dlsym(libc, "malloc") == dlsym(RTLD_DEFAULT, "malloc");
    dlclose(libc);
  }
  EXPECT_EQ(glibc_malloc(), glibc)
      << (kSanitizerMalloc ? "built with a sanitizer, whose malloc is not glibc's"
                           : "the malloc calls reach is " + std::string(glibc ? "" : "not ") +
                                 "the C library's");
}

}  // namespace
}  // namespace morvel_shared::address_space
