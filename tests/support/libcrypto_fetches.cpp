/*
 * Replaces two libcrypto entry points with versions that add to one process-wide counter and then
 * pass the call on unchanged. The counter goes up before the call is passed on, so a fetch that
 * fails counts too.
 */
#include "support/libcrypto_fetches.h"

#include <openssl/evp.h>

#include <atomic>

#include "support/next_definition.h"

namespace {

// Relaxed order is enough, as the count guards no other data.
std::atomic<size_t> g_fetches{0};

// Each handed on to libcrypto's own definition.
using tavlo_test::next_definition;

}  // namespace

extern "C" EVP_MD* EVP_MD_fetch(OSSL_LIB_CTX* context, const char* algorithm,
                                const char* properties) {
  // A static slot of its own here and below, shared by all threads that call the function.
  static std::atomic<EVP_MD* (*)(OSSL_LIB_CTX*, const char*, const char*)> real{nullptr};
  g_fetches.fetch_add(1, std::memory_order_relaxed);
  return next_definition(real, "EVP_MD_fetch")(context, algorithm, properties);
}

extern "C" EVP_CIPHER* EVP_CIPHER_fetch(OSSL_LIB_CTX* context, const char* algorithm,
                                        const char* properties) {
  static std::atomic<EVP_CIPHER* (*)(OSSL_LIB_CTX*, const char*, const char*)> real{nullptr};
  g_fetches.fetch_add(1, std::memory_order_relaxed);
  return next_definition(real, "EVP_CIPHER_fetch")(context, algorithm, properties);
}

namespace tavlo_test {

size_t libcrypto_fetches() { return g_fetches.load(std::memory_order_relaxed); }

}  // namespace tavlo_test
