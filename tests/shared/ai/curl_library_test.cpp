/*
 * Checks the loading of libcurl at run time against the real library. The shared instance from
 * system_library must have its function pointers filled in and carry a URL through a round trip;
 * load is then given file names directly, to see what its error says when opening the file or
 * finding a function fails.
 */
#include "morvel_shared/ai/curl_library.h"

#include <gtest/gtest.h>

#include <string>

namespace morvel_shared::ai::curl_library {
namespace {

TEST(CurlLibrary, SystemLibraryLoadsOnceWithEveryFunction) {
  const auto& first = system_library();
  ASSERT_TRUE(first.ok()) << first.error();
  // Comparing addresses rather than contents shows that the second call hands back the same
  // object.
  EXPECT_EQ(&first, &system_library());
  const CurlLibrary& lib = *first;
  for (const void* fn :
       {(const void*)lib.global_init, (const void*)lib.easy_init, (const void*)lib.easy_setopt,
        (const void*)lib.easy_perform, (const void*)lib.easy_getinfo,
        (const void*)lib.easy_strerror, (const void*)lib.easy_cleanup, (const void*)lib.url,
        (const void*)lib.url_get, (const void*)lib.url_set, (const void*)lib.url_strerror,
        (const void*)lib.url_cleanup, (const void*)lib.slist_append,
        (const void*)lib.slist_free_all, (const void*)lib.free}) {
    EXPECT_NE(fn, nullptr);
  }
  // The functions are libcurl's own: a URL round trip through them.
  CURLU* url = lib.url();
  ASSERT_NE(url, nullptr);
  ASSERT_EQ(lib.url_set(url, CURLUPART_URL, "https://Example.org:8443/v1", 0), CURLUE_OK);
  // libcurl allocates this string for the caller, so it has to go back through lib.free, and the
  // handle through url_cleanup.
  char* host = nullptr;
  ASSERT_EQ(lib.url_get(url, CURLUPART_HOST, &host, 0), CURLUE_OK);
  EXPECT_EQ(std::string(host), "Example.org");
  lib.free(host);
  lib.url_cleanup(url);
}

TEST(CurlLibrary, FailuresNameWhatIsMissing) {
  struct Case {
    const char* file;
    std::string expected;
  };
  // zlib opens without trouble, so its case gets past loading and fails at the function lookup.
  // Both errors must also hold the file name that was asked for.
  const Case cases[] = {
      // No such file.
      {"libmorvel-no-such-curl.so.4", "libcurl could not be loaded from libmorvel-no-such-curl"},
      // A library that loads but is not libcurl: the first missing function is named.
      {"libz.so.1", "libcurl has no function curl_global_init"},
  };
  for (const Case& c : cases) {
    const auto loaded = load(c.file);
    ASSERT_FALSE(loaded.ok()) << c.file;
    EXPECT_NE(loaded.error().find(c.expected), std::string::npos) << loaded.error();
    EXPECT_NE(loaded.error().find(c.file), std::string::npos) << loaded.error();
  }
}

}  // namespace
}  // namespace morvel_shared::ai::curl_library
