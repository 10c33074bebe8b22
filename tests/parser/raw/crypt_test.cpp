#include "tavlo/parser/raw/crypt.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"
#include "support/libcrypto_fetches.h"
#include "tavlo/parser/raw/document.h"
#include "tavlo/parser/raw/stream.h"

namespace tavlo::parser::raw::crypt {
namespace {

std::vector<uint8_t> hex(std::string_view h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::vector<uint8_t> v(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Crypt, Rc4KnownAnswers) {
  // RFC 6229: keystream bytes 0-31 for two keys (encrypting zeros yields the keystream).
  struct Case {
    std::string key;
    std::string keystream;
  };
  const Case cases[] = {
      {"0102030405", "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
      {"0102030405060708090a0b0c0d0e0f10",
       "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rc4_crypt(hex(c.key), std::vector<uint8_t>(32, 0)), hex(c.keystream)) << c.key;
    // Applying it twice gives the data back.
    const auto data = v("attack at dawn");
    EXPECT_EQ(rc4_crypt(hex(c.key), rc4_crypt(hex(c.key), data)), data);
  }
}

TEST(Crypt, Md5KnownAnswers) {
  // RFC 1321 test suite.
  struct Case {
    std::string input;
    std::string digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
  };
  for (const Case& c : cases) {
    const auto d = md5({v(c.input)});
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.end()), hex(c.digest)) << c.input;
  }
  // Parts are hashed as one message.
  EXPECT_EQ(md5({v("mess"), v("age "), v("digest")}), md5({v("message digest")}));
}

TEST(Crypt, Aes128CbcDecryption) {
  const auto key = hex("2b7e151628aed2a6abf7158809cf4f3c");
  const std::string iv = "000102030405060708090a0b0c0d0e0f";
  // NIST SP 800-38A F.2.2: four blocks whose last byte does not form valid padding, so every
  // decrypted byte is kept.
  const auto sp = decrypt_aes128(
      key, hex(iv + "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"));
  ASSERT_TRUE(sp.has_value());
  EXPECT_EQ(*sp, hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710"));

  struct Case {
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    std::optional<std::vector<uint8_t>> expected;
  };
  const Case cases[] = {
      // PKCS#7 padding is removed.
      {key, hex(iv + "3f388339714b9317cab6ac96f356a80b"), v("Secret!")},
      // An initialisation vector alone decrypts to nothing.
      {key, hex(iv), std::vector<uint8_t>{}},
      // Lengths that are not whole blocks, and keys that are not 16 bytes, are left alone.
      {key, hex(iv + "3f388339"), std::nullopt},
      {key, hex("0001"), std::nullopt},
      {hex("2b7e151628"), hex(iv + "3f388339714b9317cab6ac96f356a80b"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decrypt_aes128(c.key, c.data), c.expected);
}

// The digest and the cipher are fetched from libcrypto once and kept. A fetch takes the locks of
// libcrypto's method store, which a fork() taken meanwhile by another thread leaves held in the
// child: a digest or a cipher that fetched again at each use could hang the child of a fork made
// during any later encrypted load.
TEST(Crypt, DigestsAndCiphersUseTheAlgorithmsFetchedFirst) {
  const auto key = hex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto secret = hex("000102030405060708090a0b0c0d0e0f3f388339714b9317cab6ac96f356a80b");
  const auto load = [](const std::string& file) {
    const auto data = tavlo_test::read_fixture("raw/" + file);
    auto doc = RawDocument::load_with_password(data, "user");
    if (!doc.ok()) return "<" + doc.error().message() + ">";
    // The title is a string, the content a stream: each decrypted by the file's method.
    const PdfObject* info = doc->trailer().get("Info");
    const PdfDict* dict = info != nullptr ? doc->resolve(*info).as_dict() : nullptr;
    const PdfObject* title = dict != nullptr ? dict->get("Title") : nullptr;
    const auto* text = title != nullptr ? doc->resolve(*title).as_string() : nullptr;
    std::string out = text != nullptr ? std::string(text->begin(), text->end()) : "<no title>";
    const auto page = doc->get_dict(doc->scan_page_tree().pages.at(1));
    const PdfObject* contents = page.ok() ? (*page)->get("Contents") : nullptr;
    const auto* stream = contents != nullptr ? doc->resolve(*contents).as_stream() : nullptr;
    const auto body = stream != nullptr ? stream::decompress(*stream) : Error::parse("no stream");
    out += " / ";
    out += body.ok() ? std::string(body->begin(), body->end()) : "<no content>";
    return out;
  };
  const std::string expected = "Tavlo fixture / BT /F1 24 Tf 72 720 Td (Hello page one) Tj ET";
  // The first uses in the process fetch, unless a test before this one made them.
  EXPECT_EQ(load("aes_128.pdf"), expected);
  EXPECT_EQ(load("rc4_128.pdf"), expected);

  const size_t fetched = tavlo_test::libcrypto_fetches();
  EXPECT_EQ(load("aes_128.pdf"), expected);
  EXPECT_EQ(load("rc4_128.pdf"), expected);
  EXPECT_EQ(load("rc4_40_r3.pdf"), expected);
  EXPECT_EQ(md5({v("abc")}), md5({v("a"), v("bc")}));
  EXPECT_EQ(decrypt_aes128(key, secret), v("Secret!"));
  EXPECT_EQ(tavlo_test::libcrypto_fetches(), fetched);
}

// Plaintext that fills whole blocks is followed by a whole block of padding (16 bytes of 0x10),
// which must go like any shorter pad.
TEST(Crypt, Aes128FullPaddingBlockIsRemoved) {
  const auto key = hex("2b7e151628aed2a6abf7158809cf4f3c");
  const std::string iv = "000102030405060708090a0b0c0d0e0f";
  struct Case {
    std::string ciphertext;  // openssl enc -aes-128-cbc, which pads as PDF writers do
    std::string plaintext;
  };
  const Case cases[] = {
      {"64768548007aef9f3d258e5c34cdc21bde0a1268436e159434fc21de3696d928", "0123456789abcdef"},
      {"64768548007aef9f3d258e5c34cdc21b4aa9b716dc7d090bf378fcd5c743a258"
       "bf49fba91fcded1702dcafa784c1146a",
       "0123456789abcdefFULL BLOCKS TWO!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decrypt_aes128(key, hex(iv + c.ciphertext)), v(c.plaintext)) << c.plaintext;
  }
}

// With a key shorter than 128 bits, revisions 3 and 4 re-hash only the key's own n bytes 50
// times. The keys and /O are those of rc4_40_r3.pdf, computed by make_fixtures.py from the
// handler's algorithms (and the 40-bit one confirmed by qpdf --show-encryption-key).
TEST(Crypt, ShortKeysRehashTheirOwnBytes) {
  EncryptionParams base;
  base.o = hex("cf2662e6fb01997cc7651e17056d4dfad2c78dd5f3f4109bdffb50433bb04670");
  base.permissions = 0xFFFFFFFC;
  base.id = hex("00112233445566778899aabbccddeeff");
  struct Case {
    uint32_t revision;
    uint32_t length;
    bool encrypt_metadata;
    std::string key;
  };
  const Case cases[] = {
      {3, 40, true, "f7ca9ea160"},
      {4, 40, true, "f7ca9ea160"},
      {4, 40, false, "a9a38ccb11"},
      {3, 96, true, "68be2edd6737adaf2ae34ba1"},
  };
  for (const Case& c : cases) {
    EncryptionParams p = base;
    p.revision = c.revision;
    p.length = c.length;
    p.encrypt_metadata = c.encrypt_metadata;
    EXPECT_EQ(compute_encryption_key(p, v("user")), hex(c.key))
        << "R" << c.revision << " /Length " << c.length;
  }
}

TEST(Crypt, KeyLengths) {
  EncryptionParams r2;
  r2.revision = 2;
  r2.o = std::vector<uint8_t>(32, 1);
  const auto k2 = compute_encryption_key(r2, {});
  EXPECT_EQ(k2.size(), 5u);
  EXPECT_EQ(object_key(k2, 7, 0, false).size(), 10u);

  EncryptionParams r3 = r2;
  r3.revision = 3;
  r3.length = 128;
  const auto k3 = compute_encryption_key(r3, {});
  EXPECT_EQ(k3.size(), 16u);
  EXPECT_EQ(object_key(k3, 7, 0, false).size(), 16u);
  // The salt of AES object keys changes the key.
  EXPECT_NE(object_key(k3, 7, 0, false), object_key(k3, 7, 0, true));
  // Only the three low bytes of the object number count.
  EXPECT_EQ(object_key(k3, 0x01000007, 0, false), object_key(k3, 7, 0, false));

  // A password longer than 32 bytes counts by its first 32.
  const auto long_pw = v(std::string(32, 'p') + "tail");
  EXPECT_EQ(compute_encryption_key(r3, long_pw),
            compute_encryption_key(r3, v(std::string(32, 'p'))));

  // With /EncryptMetadata false, revision 4 appends four 0xFF bytes; revision 3 ignores the flag.
  EncryptionParams r4 = r3;
  r4.revision = 4;
  EncryptionParams r4_clear = r4;
  r4_clear.encrypt_metadata = false;
  EXPECT_NE(compute_encryption_key(r4, {}), compute_encryption_key(r4_clear, {}));
  EncryptionParams r3_clear = r3;
  r3_clear.encrypt_metadata = false;
  EXPECT_EQ(compute_encryption_key(r3, {}), compute_encryption_key(r3_clear, {}));
}

// Revision 2 does not rehash its digest, so a /Length past 128 bits gives the whole 16-byte
// digest: the same key as /Length 128. From revision 3 on such a length is refused.
TEST(Crypt, Revision2KeyIsAtMostTheDigest) {
  EncryptionParams r2;
  r2.revision = 2;
  r2.o = std::vector<uint8_t>(32, 1);
  r2.u = std::vector<uint8_t>(32, 2);
  r2.length = 128;
  const auto k128 = compute_encryption_key(r2, {});
  r2.length = 256;
  const auto k256 = compute_encryption_key(r2, {});
  EXPECT_EQ(k256.size(), 16u);
  EXPECT_EQ(k256, k128);
  // A wrong /U, not a refused length, is what stops this file.
  EXPECT_EQ(authenticate(r2, std::nullopt).error().variant(), Error::Variant::Encrypted);
  EncryptionParams r3 = r2;
  r3.revision = 3;
  EXPECT_EQ(authenticate(r3, std::nullopt).error().variant(), Error::Variant::Parse);
}

PdfDict parse_dict(std::initializer_list<std::pair<std::string, PdfObject>> entries) {
  PdfDict d;
  for (const auto& [k, val] : entries) d.entries[k] = val;
  return d;
}

TEST(Crypt, CryptFilterChoice) {
  auto cf = [](std::string cfm) {
    PdfDict filter;
    filter.entries["CFM"] = PdfObject::name(std::move(cfm));
    PdfDict all;
    all.entries["StdCF"] = PdfObject(filter);
    return PdfObject(all);
  };
  struct Case {
    uint32_t revision;
    std::optional<std::string> stmf, strf, cfm;
    bool aes;
    Method streams, strings;
  };
  const Case cases[] = {
      {4, "StdCF", "StdCF", "AESV2", true, Method::Aes128, Method::Aes128},
      {4, "StdCF", "StdCF", "V2", false, Method::Rc4, Method::Rc4},
      {4, {}, "StdCF", "AESV2", true, Method::Aes128, Method::Aes128},
      {4, "StdCF", {}, "AESV2", true, Method::Aes128, Method::Aes128},
      {4, "Identity", "StdCF", "AESV2", false, Method::Identity, Method::Aes128},
      {4, "StdCF", "Identity", "V2", false, Method::Rc4, Method::Identity},
      {4, "Other", "Other", "AESV2", false, Method::Rc4, Method::Rc4},
      {4, {}, {}, "AESV2", false, Method::Rc4, Method::Rc4},
      {3, "StdCF", "StdCF", "AESV2", false, Method::Rc4, Method::Rc4},
  };
  PdfDict trailer;
  for (const Case& c : cases) {
    PdfDict e;
    e.entries["R"] = PdfObject(int64_t{c.revision});
    e.entries["O"] = PdfObject::string("o");
    e.entries["U"] = PdfObject::string("u");
    e.entries["CF"] = cf(*c.cfm);
    if (c.stmf) e.entries["StmF"] = PdfObject::name(*c.stmf);
    if (c.strf) e.entries["StrF"] = PdfObject::name(*c.strf);
    auto p = EncryptionParams::read(e, trailer);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->aes, c.aes) << c.stmf.value_or("-") << " " << c.strf.value_or("-");
    EXPECT_EQ(p->stream_method, c.streams) << c.stmf.value_or("-") << " " << c.strf.value_or("-");
    EXPECT_EQ(p->string_method, c.strings) << c.stmf.value_or("-") << " " << c.strf.value_or("-");
  }
}

TEST(Crypt, ReadDefaultsAndId) {
  PdfDict e = parse_dict({{"O", PdfObject::string("o")},
                          {"U", PdfObject::string("u")},
                          {"P", PdfObject(int64_t{-4})}});
  PdfArray ids;
  ids.items = {PdfObject::string("first"), PdfObject::string("second")};
  PdfDict trailer = parse_dict({{"ID", PdfObject(ids)}});
  auto p = EncryptionParams::read(e, trailer);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->revision, 0u);
  EXPECT_EQ(p->length, 40u);
  EXPECT_EQ(p->permissions, 0xFFFFFFFCu);
  EXPECT_TRUE(p->encrypt_metadata);
  EXPECT_EQ(p->id, v("first"));

  PdfArray not_strings;
  not_strings.items = {PdfObject(int64_t{1})};
  auto q = EncryptionParams::read(e, parse_dict({{"ID", PdfObject(not_strings)}}));
  ASSERT_TRUE(q.ok());
  EXPECT_TRUE(q->id.empty());

  auto missing_u = EncryptionParams::read(parse_dict({{"O", PdfObject::string("o")}}), trailer);
  ASSERT_FALSE(missing_u.ok());
  EXPECT_EQ(missing_u.error().text(), "Encrypt dictionary present but could not be parsed");
}

}  // namespace
}  // namespace tavlo::parser::raw::crypt
