#include "morvel_shared/crypto_set_up.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <atomic>
#include <memory>

#include "morvel_shared/first_use.h"
#include "morvel_shared/set_up_gate.h"

namespace morvel_shared::crypto_set_up {
namespace {

using set_up_gate::SetUp;

// Set once libcrypto's initialisation has succeeded; OpenSSL itself runs it once per process.
constinit std::atomic<bool> g_initialised{false};

std::string forked_midway() {
  return "libcrypto cannot be used in this process: it was forked while another thread was "
         "setting up OpenSSL, which the fork did not wait to end";
}

std::string forked_during_connection() {
  return "libcrypto cannot be used in this process: it was forked while another thread was "
         "setting up an HTTPS connection, which the fork did not wait to end";
}

// Outside any ForkSafeMutex: the configuration may name modules, whose load may register fork
// handlers.
bool initialise() {
  if (g_initialised.load(std::memory_order_acquire)) return true;
  const int done = set_up_gate::while_forks_wait(
      SetUp::OpenSsl, [] { return OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); });
  if (done != 1) return false;
  g_initialised.store(true, std::memory_order_release);
  return true;
}

template <class T>
struct Kept {
  const T* algorithm;
};

// Once initialised, a fetch builds the method from providers already loaded and loads nothing.
template <class T, class Fetch>
Expected<const T*, std::string> fetched_once(FirstUse<const Kept<T>>& slot, const char* name,
                                             Fetch fetch) {
  if (set_up_gate::forked_midway(SetUp::OpenSsl)) return forked_midway();
  // libcrypto's write locks may be held for good here, but a digest or a cipher from a kept
  // algorithm takes none of its locks: only a fetch would wait.
  if (set_up_gate::forked_midway(SetUp::Connection)) {
    if (const Kept<T>* kept = slot.published()) return kept->algorithm;
    return forked_during_connection();
  }
  if (!initialise()) return fmt::format("libcrypto could not be set up for {}", name);
  const Kept<T>* kept = slot.get([&] {
    const T* algorithm = fetch(name);
    return algorithm != nullptr ? std::make_unique<const Kept<T>>(Kept<T>{algorithm})
                                : std::unique_ptr<const Kept<T>>();
  });
  if (kept == nullptr) return fmt::format("{} is not available", name);
  return kept->algorithm;
}

}  // namespace

Expected<const EVP_MD*, std::string> md5() {
  static constinit FirstUse<const Kept<EVP_MD>> slot;
  return fetched_once(slot, "MD5",
                      [](const char* name) { return EVP_MD_fetch(nullptr, name, nullptr); });
}

Expected<const EVP_CIPHER*, std::string> aes_128_cbc() {
  static constinit FirstUse<const Kept<EVP_CIPHER>> slot;
  return fetched_once(slot, "AES-128-CBC",
                      [](const char* name) { return EVP_CIPHER_fetch(nullptr, name, nullptr); });
}

void fetch_all() {
  (void)md5();
  (void)aes_128_cbc();
}

}  // namespace morvel_shared::crypto_set_up
