// Test helper: a stand-in for libcurl with every function the AI client looks up, loaded in place
// of it to see what a process forked during its load finds. Each function reaches the C library
// through this object's relocations, so one called before they are made fails.
#include <stddef.h>
#include <stdlib.h>

extern int (*const stand_in_dep_ready)(void);

void* curl_easy_init(void) { return stand_in_dep_ready() == 1 ? calloc(1, 16) : NULL; }
int curl_global_init(long flags) { return flags >= 0 ? 0 : 1; }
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
