// Test helper: a library loaded in place of libcurl that lacks its functions, so the loader unloads
// it again; it tells the host when its unload begins and ends, when the host defines
// tavlo_test_curl_call.
#include <stddef.h>

extern void tavlo_test_curl_call(const char* name, int entering) __attribute__((weak));

__attribute__((destructor)) static void unloading(void) {
  if (tavlo_test_curl_call == NULL) return;
  tavlo_test_curl_call("unload", 1);
  tavlo_test_curl_call("unload", 0);
}
