#include "morvel_shared/ai/curl_library.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "morvel_shared/crypto_set_up.h"
#include "morvel_shared/fork_safe_mutex.h"
#include "morvel_shared/set_up_gate.h"

namespace morvel_shared::ai::curl_library {
namespace {

// dlerror's text for the last failure on this thread, or a fallback.
std::string last_dl_error() {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string("unknown error");
}

template <class Fn>
bool find(void* handle, const char* name, Fn& out, std::string& error) {
  (void)dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    error = fmt::format("libcurl has no function {}: {}", name, last_dl_error());
    return false;
  }
  out = reinterpret_cast<Fn>(symbol);
  return true;
}

using set_up_gate::SetUp;
using set_up_gate::while_forks_wait;

void* open_library(const char* file, int mode) {
  return while_forks_wait(SetUp::Load, [&] { return dlopen(file, mode); });
}

void close_library(void* handle) {
  while_forks_wait(SetUp::Load, [&] { return dlclose(handle); });
}

// Taken around curl_global_init (with warm_up_tls after it) and each curl_easy_init. libcurl guards
// both with a spin lock of its own, which a fork() taken while another thread is inside leaves held
// in the child, whose first request would then spin for good; and a child forked midway through the
// set-up would find it half done. Under this lock no fork lands there. libcurl's set-up loads no
// library once the TLS library's own set-up, which reads its configuration file and may load what
// that names, has been done before the lock is taken (prepare_tls).
constinit ForkSafeMutex g_curl_setup;

// curl_global_init's outcome plus one; 0 until it has run, and in a child forked before it ended.
constinit std::atomic<int> g_global_init{0};

// libcrypto builds an algorithm on its first fetch, under its method store's write locks, and keeps
// it; later fetches of it only read. Every new connection's context fetches libssl's ciphers,
// digests, groups and signature schemes, the CA store libcurl loads for it decodes certificates,
// and a handshake fetches its key exchange, key derivation and MAC: the first connection would
// build all of these outside any wait of a fork, and a fork() taken meanwhile leaves the lock held
// in the child, whose own connections (and decryption) then wait on it for good. Here they are
// built once, ahead of the first connection, by building and freeing one context as libcurl does
// (its default CA store included) and fetching the handshake's algorithms. It runs under
// g_curl_setup, which a fork waits for to the end: by then OpenSSL's configuration, and every
// provider it names, is loaded (prepare_tls), so nothing here loads a library. Whatever fails here
// is left for the connection to meet and report.
void warm_up_tls(const CurlLibrary& lib) {
  if (lib.tls_client_method != nullptr && lib.tls_context_new != nullptr &&
      lib.tls_context_free != nullptr) {
    if (void* context = lib.tls_context_new(lib.tls_client_method()); context != nullptr) {
      const curl_version_info_data* info =
          lib.version_info != nullptr ? lib.version_info(CURLVERSION_NOW) : nullptr;
      if (info != nullptr && info->age >= CURLVERSION_SEVENTH &&
          (info->cainfo != nullptr || info->capath != nullptr) &&
          lib.tls_load_verify_locations != nullptr) {
        (void)lib.tls_load_verify_locations(context, info->cainfo, info->capath);
      }
      lib.tls_context_free(context);
    }
  }
  for (const char* name : {"TLS13-KDF", "TLS1-PRF", "HKDF"}) {
    EVP_KDF_free(EVP_KDF_fetch(nullptr, name, nullptr));
  }
  EVP_MAC_free(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  for (const char* name : {"X25519", "X448", "ECDH", "DH"}) {
    EVP_KEYEXCH_free(EVP_KEYEXCH_fetch(nullptr, name, nullptr));
  }
  for (const char* name : {"RSA", "ECDSA", "ED25519", "ED448"}) {
    EVP_SIGNATURE_free(EVP_SIGNATURE_fetch(nullptr, name, nullptr));
  }
  // A missing CA file or algorithm is no error of this thread's next OpenSSL call.
  ERR_clear_error();
}

// The first step of curl_global_init when libcurl runs over OpenSSL, with the options libcurl
// gives it: done here, outside the lock, so that the configuration it reads loads nothing under
// the lock. OpenSSL runs it once per process. libcrypto's own set-up and the algorithms the library
// keeps come first (crypto_set_up::fetch_all says why).
void prepare_tls(const CurlLibrary& lib) {
  if (lib.tls_init == nullptr) return;
  crypto_set_up::fetch_all();
  while_forks_wait(SetUp::OpenSsl, [&] {
    return lib.tls_init(OPENSSL_INIT_ENGINE_ALL_BUILTIN | OPENSSL_INIT_LOAD_CONFIG, nullptr);
  });
}

}  // namespace

const char* forked_midway() noexcept {
  if (!set_up_gate::forked_midway(SetUp::Load) && !set_up_gate::forked_midway(SetUp::OpenSsl)) {
    return nullptr;
  }
  return "libcurl cannot be used in this process: it was forked while another thread was loading "
         "or setting up the HTTPS libraries, which the fork did not wait to end";
}

const char* forked_during_connection() noexcept {
  if (!set_up_gate::forked_midway(SetUp::Connection)) return nullptr;
  return "HTTPS connections cannot be made in this process: it was forked while another thread "
         "was setting one up, which the fork did not wait to end";
}

namespace {

// A new connection's socket; its set-up counted from here, for a connection libcurl opens after
// the one it was given (or fell back from) ended its set-up.
curl_socket_t open_socket(void* data, curlsocktype /*purpose*/, curl_sockaddr* address) {
  static_cast<ConnectionSetUp*>(data)->begin();
  int type = address->socktype;
#if defined(SOCK_CLOEXEC)
  type |= SOCK_CLOEXEC;
#endif
  return socket(address->family, type, address->protocol);
}

// Called once the connection is made, TLS handshake included, before the request is sent.
int connected(void* data, char* /*remote_ip*/, char* /*local_ip*/, int /*remote_port*/,
              int /*local_port*/) {
  static_cast<ConnectionSetUp*>(data)->end();
  return CURL_PREREQFUNC_OK;
}

}  // namespace

bool ConnectionSetUp::watch(const CurlLibrary& lib, CURL* handle, bool over_tls) {
  watched_ = false;
  if (!over_tls || lib.tls_init == nullptr) return true;
  const CURLcode prereq = lib.easy_setopt(handle, CURLOPT_PREREQFUNCTION, &connected);
  if (prereq == CURLE_OUT_OF_MEMORY) return false;
  if (prereq != CURLE_OK) return true;
  bool set = lib.easy_setopt(handle, CURLOPT_PREREQDATA, this) == CURLE_OK;
  set = set && lib.easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &open_socket) == CURLE_OK;
  set = set && lib.easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this) == CURLE_OK;
  watched_ = set;
  return set;
}

void ConnectionSetUp::begin() noexcept {
  if (!watched_ || held_) return;
  held_ = true;
  set_up_gate::begin(SetUp::Connection);
}

void ConnectionSetUp::end() noexcept {
  if (!held_) return;
  held_ = false;
  set_up_gate::end(SetUp::Connection);
}

CURLcode global_init(const CurlLibrary& lib) {
  if (const int done = g_global_init.load(std::memory_order_acquire); done != 0) {
    return static_cast<CURLcode>(done - 1);
  }
  prepare_tls(lib);
  const std::lock_guard lock(g_curl_setup);
  if (const int done = g_global_init.load(std::memory_order_relaxed); done != 0) {
    return static_cast<CURLcode>(done - 1);
  }
  const CURLcode code = lib.global_init(CURL_GLOBAL_DEFAULT);
  if (code == CURLE_OK && lib.tls_init != nullptr) warm_up_tls(lib);
  g_global_init.store(static_cast<int>(code) + 1, std::memory_order_release);
  return code;
}

CURL* new_handle(const CurlLibrary& lib) {
  const std::lock_guard lock(g_curl_setup);
  return lib.easy_init();
}

Expected<CurlLibrary, std::string> load(const char* file) {
  // The object may be here half loaded, and its dlopen would return it as it is.
  if (const char* why = forked_midway()) return fmt::format("{} ({})", why, file);
  // RTLD_LOCAL: libcurl's symbols stay out of the process's global scope, where a host's own
  // libcurl could otherwise meet them.
  void* handle = open_library(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return fmt::format("libcurl could not be loaded from {}: {}", file, last_dl_error());
  }
  CurlLibrary lib;
  std::string error;
  const bool found = find(handle, "curl_global_init", lib.global_init, error) &&
                     find(handle, "curl_easy_init", lib.easy_init, error) &&
                     find(handle, "curl_easy_setopt", lib.easy_setopt, error) &&
                     find(handle, "curl_easy_perform", lib.easy_perform, error) &&
                     find(handle, "curl_easy_getinfo", lib.easy_getinfo, error) &&
                     find(handle, "curl_easy_strerror", lib.easy_strerror, error) &&
                     find(handle, "curl_easy_cleanup", lib.easy_cleanup, error) &&
                     find(handle, "curl_url", lib.url, error) &&
                     find(handle, "curl_url_get", lib.url_get, error) &&
                     find(handle, "curl_url_set", lib.url_set, error) &&
                     find(handle, "curl_url_strerror", lib.url_strerror, error) &&
                     find(handle, "curl_url_cleanup", lib.url_cleanup, error) &&
                     find(handle, "curl_slist_append", lib.slist_append, error) &&
                     find(handle, "curl_slist_free_all", lib.slist_free_all, error) &&
                     find(handle, "curl_free", lib.free, error);
  if (!found) {
    close_library(handle);
    return fmt::format("{} ({})", error, file);
  }
  // Searched in libcurl and what it depends on; absent under another TLS library.
  lib.tls_init = reinterpret_cast<decltype(lib.tls_init)>(dlsym(handle, "OPENSSL_init_ssl"));
  lib.tls_client_method =
      reinterpret_cast<decltype(lib.tls_client_method)>(dlsym(handle, "TLS_client_method"));
  lib.tls_context_new =
      reinterpret_cast<decltype(lib.tls_context_new)>(dlsym(handle, "SSL_CTX_new"));
  lib.tls_load_verify_locations = reinterpret_cast<decltype(lib.tls_load_verify_locations)>(
      dlsym(handle, "SSL_CTX_load_verify_locations"));
  lib.tls_context_free =
      reinterpret_cast<decltype(lib.tls_context_free)>(dlsym(handle, "SSL_CTX_free"));
  lib.version_info =
      reinterpret_cast<decltype(lib.version_info)>(dlsym(handle, "curl_version_info"));
  return lib;
}

const Expected<CurlLibrary, std::string>& system_library() {
  // Not a function-local static: the thread that loads it would hold that static's guard for the
  // whole load, and the child of a fork() taken meanwhile would wait on the guard for good. Two
  // threads that both find it missing both load it (the system loads the object once; only the
  // count of its uses grows), and the outcome published first is every caller's.
  static constinit std::atomic<const Expected<CurlLibrary, std::string>*> published{nullptr};
  if (const auto* library = published.load(std::memory_order_acquire)) return *library;
  auto loaded = std::make_unique<const Expected<CurlLibrary, std::string>>(load(kLibraryFile));
  const Expected<CurlLibrary, std::string>* expected = nullptr;
  if (published.compare_exchange_strong(expected, loaded.get(), std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
    return *loaded.release();
  }
  return *expected;
}

}  // namespace morvel_shared::ai::curl_library
