/*
 * Turns a PDF's encryption dictionary and a password into a file key, and decrypts data with RC4
 * or AES-128. The dictionary is first read into parameters, which authenticate then checks before
 * deriving a key and proving it against the stored U entry. object_key mixes that file key with an
 * object's number and generation to give the key for a single object, in the form the two ciphers
 * take. No state is kept between calls. Malformed input comes back as an Error or nullopt, whereas
 * a missing digest or cipher throws once past the checks in authenticate.
 */
#include "tavlo/parser/raw/crypt.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "morvel_shared/crypto_set_up.h"

namespace tavlo::parser::raw::crypt {
namespace {

Bytes as_bytes(std::string_view s) {
  return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

Error unreadable() { return Error::parse("Encrypt dictionary present but could not be parsed"); }

// Whole bytes of the file key that /Length asks for; MD5 gives at most 16.
size_t key_bytes(const EncryptionParams& params) { return std::min<size_t>(params.length / 8, 16); }

// Identity is decided before the CF lookup, so it needs no entry there. A null at any step of the
// lookup is carried down to the end, where whatever is not AESV2 counts as RC4.
Method method_of(const PdfDict& encrypt, const NameBytes* filter_name) {
  if (filter_name == nullptr) return Method::Rc4;
  if (*filter_name == "Identity") return Method::Identity;
  const PdfObject* cf = encrypt.get("CF");
  const PdfDict* filters = cf ? cf->as_dict() : nullptr;
  const PdfObject* entry = filters ? filters->get(*filter_name) : nullptr;
  const PdfDict* filter = entry ? entry->as_dict() : nullptr;
  const PdfObject* cfm = filter ? filter->get("CFM") : nullptr;
  const auto* cfm_name = cfm ? cfm->as_name() : nullptr;
  return (cfm_name != nullptr && *cfm_name == "AESV2") ? Method::Aes128 : Method::Rc4;
}

}  // namespace

// Serves three purposes: it fills up short passwords, is the text encrypted to check revision 2,
// and starts the hash that checks revisions 3 and 4. Changing a byte would make every derived key
// wrong.
const std::array<uint8_t, 32> kPasswordPadding = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

Result<EncryptionParams> EncryptionParams::read(const PdfDict& encrypt, const PdfDict& trailer) {
  EncryptionParams p;
  auto int_entry = [&](std::string_view key) -> std::optional<uint32_t> {
    const PdfObject* v = encrypt.get(key);
    auto i = v ? v->as_int() : std::nullopt;
    if (!i) return std::nullopt;
    // Permissions are usually written as a negative number; going through uint64_t keeps the low
    // 32 bits, so -4 becomes 0xFFFFFFFC, the bit pattern the key derivation hashes.
    return static_cast<uint32_t>(static_cast<uint64_t>(*i));
  };
  // A missing revision becomes 0, which authenticate refuses later; a missing length means 40
  // bits, a 5-byte key.
  p.revision = int_entry("R").value_or(0);
  p.length = int_entry("Length").value_or(40);
  p.permissions = int_entry("P").value_or(0);
  const PdfObject* o = encrypt.get("O");
  const PdfObject* u = encrypt.get("U");
  if (o == nullptr || o->as_string() == nullptr || u == nullptr || u->as_string() == nullptr) {
    return unreadable();
  }
  p.o = *o->as_string();
  p.u = *u->as_string();
  // The ID is optional: if it is absent or malformed, p.id keeps its default and reading goes on.
  if (const PdfObject* id = trailer.get("ID")) {
    if (const PdfArray* ids = id->as_array(); ids != nullptr && !ids->items.empty()) {
      if (const auto* first = ids->items.front().as_string()) p.id = *first;
    }
  }
  if (const PdfObject* em = encrypt.get("EncryptMetadata")) {
    p.encrypt_metadata = em->as_bool().value_or(true);
  }
  // Named crypt filters are read from revision 4 on; below that both methods keep the defaults of
  // the struct.
  if (p.revision >= 4) {
    const PdfObject* stmf = encrypt.get("StmF");
    const PdfObject* strf = encrypt.get("StrF");
    const auto* stm_name = stmf ? stmf->as_name() : nullptr;
    const auto* str_name = strf ? strf->as_name() : nullptr;
    // Each kind follows its own crypt filter, or the other kind's when its own is not named.
    p.stream_method = method_of(encrypt, stm_name ? stm_name : str_name);
    p.string_method = method_of(encrypt, str_name ? str_name : stm_name);
    const NameBytes* aes_name = stm_name ? stm_name : str_name;
    p.aes = aes_name != nullptr && *aes_name != "Identity" &&
            method_of(encrypt, aes_name) == Method::Aes128;
  }
  return p;
}

// Hashes the parts as one message, in order and with no separators. An empty part adds nothing,
// which lets callers pass Bytes() for an input that does not apply.
std::array<uint8_t, 16> md5(std::initializer_list<Bytes> parts) {
  const auto digest_md5 = morvel_shared::crypto_set_up::md5();
  if (!digest_md5) throw std::runtime_error(digest_md5.error());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<uint8_t, 16> digest{};
  unsigned len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), *digest_md5, nullptr) != 1) {
    throw std::runtime_error("MD5 is not available");
  }
  for (Bytes part : parts) EVP_DigestUpdate(ctx.get(), part.data(), part.size());
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
  return digest;
}

std::vector<uint8_t> compute_encryption_key(const EncryptionParams& params, Bytes password) {
  // The password is cut or filled to exactly 32 bytes: "abc" is followed by the first 29 padding
  // bytes, and an empty password leaves the padding alone.
  std::array<uint8_t, 32> padded;
  const size_t used = std::min<size_t>(password.size(), 32);
  std::copy_n(password.begin(), used, padded.begin());
  std::copy_n(kPasswordPadding.begin(), 32 - used, padded.begin() + used);
  // The permissions enter the hash low byte first whatever the machine's byte order, so -4 gives
  // FC FF FF FF.
  const uint8_t p[4] = {static_cast<uint8_t>(params.permissions),
                        static_cast<uint8_t>(params.permissions >> 8),
                        static_cast<uint8_t>(params.permissions >> 16),
                        static_cast<uint8_t>(params.permissions >> 24)};
  static constexpr uint8_t kNoMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const bool no_metadata = params.revision >= 4 && !params.encrypt_metadata;
  // The order of the parts is fixed by the PDF standard; swapping two gives a key that fails
  // authentication.
  auto digest = md5({padded, params.o, p, params.id, no_metadata ? Bytes(kNoMetadata) : Bytes()});
  const size_t n = key_bytes(params);
  if (params.revision >= 3) {
    // Each round hashes only the first n bytes of the digest before, so a 40-bit key rehashes 5
    // bytes and a 128-bit key all 16.
    for (int i = 0; i < 50; ++i) digest = md5({Bytes(digest).first(n)});
  }
  return std::vector<uint8_t>(digest.begin(), digest.begin() + static_cast<ptrdiff_t>(n));
}

// Recomputes what a writer with this password would have stored in U and returns the key only on a
// match, so a wrong password gives nullopt, not an unusable key.
std::optional<std::vector<uint8_t>> authenticate_user_password(const EncryptionParams& params,
                                                               Bytes password) {
  auto key = compute_encryption_key(params, password);
  // rc4_crypt returns its input unchanged for an empty key, so no comparison below would prove
  // anything.
  if (key.empty()) return std::nullopt;
  if (params.revision == 2) {
    const auto x = rc4_crypt(key, kPasswordPadding);
    if (params.u.size() >= 32 && std::equal(x.begin(), x.end(), params.u.begin())) return key;
    return std::nullopt;
  }
  if (params.revision == 3 || params.revision == 4) {
    const auto hash = md5({kPasswordPadding, params.id});
    auto x = rc4_crypt(key, hash);
    std::vector<uint8_t> round_key(key.size());
    // With the pass above this makes 20 encryptions, each over the last one's output. The key
    // bytes are XORed with 1 up to 19 in that order, always from the original key and not from the
    // previous round's.
    for (uint8_t i = 1; i <= 19; ++i) {
      for (size_t k = 0; k < key.size(); ++k) round_key[k] = key[k] ^ i;
      x = rc4_crypt(round_key, x);
    }
    // Only the first 16 bytes of U are compared, because the hash that was encrypted is 16 bytes
    // long.
    if (params.u.size() >= 16 && std::equal(x.begin(), x.begin() + 16, params.u.begin())) {
      return key;
    }
  }
  return std::nullopt;
}

Result<std::vector<uint8_t>> authenticate(const EncryptionParams& params,
                                          std::optional<std::string_view> password) {
  if (params.revision < 2 || params.revision > 4) {
    return Error::unsupported_version(fmt::format("encryption revision {}", params.revision));
  }
  // A key of no bytes cannot drive RC4. From revision 3 on the digest is rehashed over the
  // first n bytes, which MD5 cannot supply past 16; revision 2 only cuts the key to 16 bytes.
  const size_t wanted = params.length / 8;
  if (wanted == 0 || (params.revision >= 3 && wanted > 16)) {
    return Error::parse(fmt::format("invalid encryption key length {}", params.length));
  }
  // Every digest and cipher the file's keys and values need, had before any is used: a process
  // that cannot have them fails here, with the reason, rather than midway through the load.
  const auto cannot_decrypt = [](const std::string& why) {
    return Error::other(fmt::format("cannot decrypt the file: {}", why));
  };
  if (const auto digest = morvel_shared::crypto_set_up::md5(); !digest) {
    return cannot_decrypt(digest.error());
  }
  // AES is asked for only when strings or streams use it, so an RC4 file still loads where AES
  // cannot be had.
  if (params.string_method == Method::Aes128 || params.stream_method == Method::Aes128) {
    if (const auto aes = morvel_shared::crypto_set_up::aes_128_cbc(); !aes) {
      return cannot_decrypt(aes.error());
    }
  }
  // The empty password goes first, so a file that opens without one does so even when the caller
  // supplied a wrong password.
  if (auto key = authenticate_user_password(params, {})) return std::move(*key);
  // Tells apart a file that needs a password from one whose given password failed.
  if (!password || password->empty()) return Error::encrypted();
  if (auto key = authenticate_user_password(params, as_bytes(*password))) return std::move(*key);
  return Error::invalid_password();
}

// Takes the low three bytes of the number and two of the generation, low byte first: object 300,
// generation 0 adds 2C 01 00 00 00. The aes flag must match the cipher used afterwards, since the
// salt changes the whole digest.
std::vector<uint8_t> object_key(Bytes file_key, uint32_t number, uint16_t generation, bool aes) {
  const uint8_t extra[5] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                            static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(generation),
                            static_cast<uint8_t>(generation >> 8)};
  static constexpr uint8_t kSalt[4] = {0x73, 0x41, 0x6C, 0x54};
  const auto digest = md5({file_key, extra, aes ? Bytes(kSalt) : Bytes()});
  // A 5-byte file key gives a 10-byte object key, and a 16-byte one would give 21 but is capped at
  // the digest's 16. decrypt_aes128 accepts only 16 bytes, so AES needs a file key of at least 11.
  const size_t n = std::min<size_t>(file_key.size() + 5, 16);
  return std::vector<uint8_t>(digest.begin(), digest.begin() + static_cast<ptrdiff_t>(n));
}

// RC4 XORs the data with a key stream, so this same function both encrypts and decrypts. The state
// is rebuilt on every call, so data split over two calls would not decrypt as one run.
std::vector<uint8_t> rc4_crypt(Bytes key, Bytes data) {
  std::vector<uint8_t> out(data.begin(), data.end());
  // Also keeps key_len from being zero, which the modulo below could not take.
  if (key.empty()) return out;
  const size_t key_len = std::min<size_t>(key.size(), 256);
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    // The index arithmetic relies on uint8_t wrapping at 256 to stay inside the table.
    j = static_cast<uint8_t>(j + s[i] + key[static_cast<size_t>(i) % key_len]);
    std::swap(s[i], s[j]);
  }
  uint8_t a = 0;
  uint8_t b = 0;
  for (uint8_t& byte : out) {
    a = static_cast<uint8_t>(a + 1);
    b = static_cast<uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    byte ^= s[static_cast<uint8_t>(s[a] + s[b])];
  }
  return out;
}

// The first 16 bytes of the data are the initialization vector and the rest is ciphertext. A bad
// size or key length gives nullopt, while a vector with nothing after it is a valid empty result.
std::optional<std::vector<uint8_t>> decrypt_aes128(Bytes key, Bytes data) {
  if (data.size() < 16 || data.size() % 16 != 0 || key.size() != 16) return std::nullopt;
  if (data.size() == 16) return std::vector<uint8_t>();
  const auto aes = morvel_shared::crypto_set_up::aes_128_cbc();
  if (!aes) throw std::runtime_error(aes.error());
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), *aes, nullptr, key.data(), data.data()) != 1) {
    throw std::runtime_error("AES-128-CBC is not available");
  }
  // Padding is checked here rather than by the cipher: a bad pad keeps every decrypted byte.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  const Bytes cipher = data.subspan(16);
  // The extra block is there because EVP_DecryptUpdate may need room for one block more than its
  // input.
  std::vector<uint8_t> plain(cipher.size() + 16);
  int len = 0;
  int tail = 0;
  // OpenSSL takes the length as an int, so this test must come before the cast in the call.
  if (cipher.size() > static_cast<size_t>(INT32_MAX) ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher.data(),
                        static_cast<int>(cipher.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &tail) != 1) {
    return std::nullopt;
  }
  plain.resize(static_cast<size_t>(len + tail));
  // At least one whole block was decrypted with padding off, so plain is not empty here.
  const uint8_t v = plain.back();
  // For 32 decrypted bytes ending in five bytes of value 5, 27 remain; a final 16 repeated 16
  // times drops a full block. A last byte of 0, or a run that does not match, removes nothing.
  if (v >= 1 && v <= 16 && v <= plain.size() &&
      std::all_of(plain.end() - v, plain.end(), [v](uint8_t b) { return b == v; })) {
    plain.resize(plain.size() - v);
  }
  return plain;
}

}  // namespace tavlo::parser::raw::crypt
