// Test helper: a stand-in for libcurl with every function the AI client looks up, loaded in place
// of it to see what a process forked during its load finds. Each function reaches the C library
// through this object's relocations, so one called before they are made fails. curl_global_init
// and curl_easy_init tell the host when they begin and end, when it defines tavlo_test_curl_call.
#include <stddef.h>
#include <stdlib.h>

extern int (*const stand_in_dep_ready)(void);
extern void tavlo_test_curl_call(const char* name, int entering) __attribute__((weak));

static void tell(const char* name, int entering) {
  if (tavlo_test_curl_call != NULL) tavlo_test_curl_call(name, entering);
}

void* curl_easy_init(void) {
  tell("curl_easy_init", 1);
  void* handle = stand_in_dep_ready() == 1 ? calloc(1, 16) : NULL;
  tell("curl_easy_init", 0);
  return handle;
}
int curl_global_init(long flags) {
  tell("curl_global_init", 1);
  tell("curl_global_init", 0);
  return flags >= 0 ? 0 : 1;
}
int curl_easy_setopt(void* handle, int option, ...) {
  return handle != NULL && option >= 0 ? 0 : 1;
}
int curl_easy_perform(void* handle) { return handle != NULL ? 0 : 1; }
int curl_easy_getinfo(void* handle, int info, ...) { return handle != NULL && info >= 0 ? 0 : 1; }
const char* curl_easy_strerror(int code) { return code == 0 ? "no error" : "error"; }
void curl_easy_cleanup(void* handle) { free(handle); }
void* curl_url(void) { return calloc(1, 16); }
int curl_url_get(void* url, int part, char** out, unsigned flags) {
  (void)url, (void)part, (void)flags;
  *out = NULL;
  return 1;
}
int curl_url_set(void* url, int part, const char* text, unsigned flags) {
  (void)part, (void)text, (void)flags;
  return url != NULL ? 0 : 1;
}
const char* curl_url_strerror(int code) { return code == 0 ? "no error" : "error"; }
void curl_url_cleanup(void* url) { free(url); }
void* curl_slist_append(void* list, const char* text) {
  (void)text;
  return list;
}
void curl_slist_free_all(void* list) { free(list); }
void curl_free(void* p) { free(p); }
