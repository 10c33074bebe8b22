// The standard security handler, revisions 2 to 4: password check, file key, per-object keys,
// RC4 and AES-128-CBC decryption of strings and stream bodies. Used only while loading.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavlo/bytes.h"
#include "tavlo/error.h"
#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::raw::crypt {

// How one kind of value (strings, or stream bodies) is encrypted. A crypt filter named
// /Identity means the values are stored in the clear.
enum class Method { Identity, Rc4, Aes128 };

struct EncryptionParams {
  std::vector<uint8_t> o;
  std::vector<uint8_t> u;
  std::vector<uint8_t> id;  // first string of the trailer's /ID, empty when there is none
  uint32_t revision = 0;
  uint32_t length = 40;  // file key length in bits
  uint32_t permissions = 0;
  bool aes = false;  // the crypt filter of /StmF (else /StrF) is AESV2
  bool encrypt_metadata = true;
  Method string_method = Method::Rc4;
  Method stream_method = Method::Rc4;

  // Reads the /Encrypt dictionary as stored (no reference is followed) and the trailer's /ID.
  static Result<EncryptionParams> read(const PdfDict& encrypt, const PdfDict& trailer);
};

// The 32-byte padding of short passwords.
extern const std::array<uint8_t, 32> kPasswordPadding;

std::array<uint8_t, 16> md5(std::initializer_list<Bytes> parts);

// The library's password policy: the empty user password first, then the caller's.
Result<std::vector<uint8_t>> authenticate(const EncryptionParams& params,
                                          std::optional<std::string_view> password);

std::vector<uint8_t> compute_encryption_key(const EncryptionParams& params, Bytes password);

// The file key when `password` is the user password.
std::optional<std::vector<uint8_t>> authenticate_user_password(const EncryptionParams& params,
                                                               Bytes password);

std::vector<uint8_t> object_key(Bytes file_key, uint32_t number, uint16_t generation, bool aes);

// RC4 both ways; the key must hold 1 to 256 bytes.
std::vector<uint8_t> rc4_crypt(Bytes key, Bytes data);

// AES-128-CBC with the initialisation vector in the first 16 bytes; none when the data or the
// key has a length that cannot be decrypted.
std::optional<std::vector<uint8_t>> decrypt_aes128(Bytes key, Bytes data);

}  // namespace tavlo::parser::raw::crypt
