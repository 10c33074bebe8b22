// libcrypto's digests and ciphers, fetched once and kept.
//
// libcrypto sets itself up on first use (its initialisation, the load of its configuration, the
// build of each algorithm's method), each time under locks of its own, and a fork() taken while
// another thread is inside leaves those locks held in the child for good. Fetching by name on every
// use takes its method store's locks again each time. Here its initialisation runs once, with every
// fork meanwhile waiting for it a while (it may load the modules its configuration names: see
// set_up_gate.h), and each algorithm is fetched once under FirstUse's fork-safe lock and kept for
// the life of the process, so later uses take none of those locks.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "morvel_shared/expected.h"

namespace morvel_shared::crypto_set_up {

// The algorithm, or why it cannot be had: libcrypto could not set itself up or has no such
// algorithm (a later call asks again), or this process is the child of a fork that went ahead while
// another thread was setting up OpenSSL, whose locks the child may then find held for good
// (libcrypto is not used at all in such a child).
Expected<const EVP_MD*, std::string> md5();
Expected<const EVP_CIPHER*, std::string> aes_128_cbc();

// Fetches every algorithm above, failures left for their first use to report. Done before the
// first HTTPS request: the TLS library fetches algorithms for each connection under the same locks
// of libcrypto's, which a fork() taken meanwhile leaves held in the child; the algorithms kept
// here are then at hand, and their uses take none of those locks.
void fetch_all();

}  // namespace morvel_shared::crypto_set_up
