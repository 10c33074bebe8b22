// How often libcrypto was asked to fetch a digest or a cipher by name, in the whole process.
//
// This program defines EVP_MD_fetch and EVP_CIPHER_fetch (libcrypto_fetches.cpp), each counting
// its call and handing it on to libcrypto's own; the link exports them, so libcrypto's calls from
// inside reach them too, as the fetch it makes when a digest or a cipher is handed to it by its old
// name (EVP_md5(), EVP_aes_128_cbc()). A fetch takes the locks of libcrypto's method store, which a
// fork() taken meanwhile by another thread leaves held in the child: a use of an algorithm kept
// from a first fetch makes none.
#pragma once

#include <cstddef>

namespace tavlo_test {

// Fetches of digests and of ciphers made since the process began, by any thread.
size_t libcrypto_fetches();

}  // namespace tavlo_test
