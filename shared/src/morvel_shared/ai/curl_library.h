// libcurl, loaded the first time a request is made rather than when the library is.
//
// Most processes that load the library never send a request, and libcurl brings its TLS,
// Kerberos, LDAP and SSH libraries with it: about thirty shared objects, some 5 MB resident and
// 10 ms of start-up in every process. The functions the client calls are looked up once, by name,
// and kept for the life of the process.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "morvel_shared/expected.h"

namespace morvel_shared::ai::curl_library {

// The file name the system's libcurl is loaded under.
#if defined(__APPLE__)
inline constexpr const char* kLibraryFile = "libcurl.4.dylib";
#else
inline constexpr const char* kLibraryFile = "libcurl.so.4";
#endif

// The libcurl functions the client calls.
struct CurlLibrary {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_strerror) url_strerror = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_free) free = nullptr;
  // OpenSSL's set-up of its TLS part, when libcurl was built over OpenSSL (nullptr otherwise):
  // looked up among the objects libcurl brought with it, so that curl_global_init's first step can
  // be taken on its own (http.cpp).
  int (*tls_init)(uint64_t options, const void* settings) = nullptr;
  // libssl's functions to build and free a client's context, and libcurl's version report (for
  // the CA store it loads by default), found the same way and each nullptr when absent: the first
  // request builds one context ahead of its connection (curl_library.cpp, warm_up_tls).
  const void* (*tls_client_method)() = nullptr;
  void* (*tls_context_new)(const void* method) = nullptr;
  int (*tls_load_verify_locations)(void* context, const char* file, const char* path) = nullptr;
  void (*tls_context_free)(void* context) = nullptr;
  decltype(&curl_version_info) version_info = nullptr;
};

// Loads the shared object `file` and looks up every function of CurlLibrary in it; once loaded it
// is never unloaded. Fails with a message naming the file, and the function when one is missing
// (the object is then closed again).
Expected<CurlLibrary, std::string> load(const char* file);

// The system's libcurl (kLibraryFile), loaded by the first call from any thread (by each of the
// first calls that find it missing at once); every later call returns the outcome kept first,
// failure included.
const Expected<CurlLibrary, std::string>& system_library();

// Why libcurl cannot be used in this process, or nullptr when it can. It cannot in the child of a
// fork() that went ahead while another thread was loading or unloading a library here, or setting
// up OpenSSL, after waiting a while for it to end (a library's constructor registering fork
// handlers waits for the fork in turn): the child may hold those objects half relocated or
// OpenSSL's locks held for good, so its first request fails with this message instead of crashing
// or hanging. load() fails with it too.
const char* forked_midway() noexcept;

// Why connections over OpenSSL cannot be set up in this process, or nullptr when they can. They
// cannot in the child of a fork() that went ahead, after waiting a while, while another thread was
// setting one up (ConnectionSetUp): libssl takes libcrypto's write locks all through a connection's
// set-up, and one held at the fork is held for good in the child. Connections in clear text take
// none of those locks.
const char* forked_during_connection() noexcept;

// The set-up of a handle's connections over OpenSSL, from before a transfer (and from each new
// socket libcurl opens) until libcurl reports the connection made, TLS handshake included, or the
// transfer returns: a fork waits for it a while (set_up_gate, kind Connection), so that it does not
// land on one of libcrypto's write locks. Each transfer holds its own, so any number can be under
// way at once. Used from the thread of the transfer only.
class ConnectionSetUp {
 public:
  ConnectionSetUp() = default;
  ~ConnectionSetUp() { end(); }
  ConnectionSetUp(const ConnectionSetUp&) = delete;
  ConnectionSetUp& operator=(const ConnectionSetUp&) = delete;

  // Sets libcurl's callbacks on `handle` when `over_tls` (its connections use OpenSSL), and counts
  // set-ups from then on; nothing is counted under a libcurl without them (older than 7.80) or
  // under another TLS library. False when an option could not be set for want of memory.
  bool watch(const CurlLibrary& lib, CURL* handle, bool over_tls);
  // Whether set-ups are counted: the connections are made over OpenSSL.
  bool watched() const { return watched_; }

  void begin() noexcept;
  void end() noexcept;

 private:
  bool watched_ = false;
  bool held_ = false;
};

// libcurl's global set-up, once per process whichever `lib` it is asked for, and with every fork()
// meanwhile waiting for it: OpenSSL's part first (waited for a while, as a load is), then
// curl_global_init (waited for to the end). Every call returns the outcome of the one that ran.
CURLcode global_init(const CurlLibrary& lib);

// curl_easy_init, with every fork() meanwhile waiting for it; once global_init has succeeded.
CURL* new_handle(const CurlLibrary& lib);

}  // namespace morvel_shared::ai::curl_library
