#include "morvel_shared/secrets.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/failing_allocations.h"

namespace morvel_shared::secrets {
namespace {

TEST(SecretsMask, KeyAndBearerCredentials) {
  struct Case {
    std::string text;
    std::string key;
    std::string masked;
  };
  const Case cases[] = {
      {"no secret here", "sk-1", "no secret here"},
      {"sk-1 and sk-1sk-1", "sk-1", "[redacted] and [redacted][redacted]"},
      // A key that overlaps itself is found from the left.
      {"aaaa", "aa", "[redacted][redacted]"},
      {"key=s", "", "key=s"},
      {"Authorization: Bearer abc.DEF-123_~+/==\r\n", "", "Authorization: Bearer [redacted]\r\n"},
      {"bearer\tx BEARER  y", "", "bearer\t[redacted] BEARER  [redacted]"},
      // The word without a credential after it stays, and so does a mask already there.
      {"Bearer", "", "Bearer"},
      {"bearer tokens: none", "", "bearer [redacted]: none"},
      {"Bearer [redacted]", "", "Bearer [redacted]"},
      {"Bearer\n", "", "Bearer\n"},
      {"unbearer xyz", "", "unbearer [redacted]"},
      // A name followed by a letter names nothing.
      {"Bearers of tokens", "", "Bearers of tokens"},
      {"api-keys: none", "", "api-keys: none"},
      // A name where a credential stands is a name too: what follows it is masked as well.
      {"api-key: Bearer sk-123 tail", "", "api-key: [redacted] [redacted] tail"},
      {"Authorization: Bearer Bearer sk-123", "", "Authorization: Bearer [redacted] [redacted]"},
      {"api_key=apikey:sk-123", "", "api_key=[redacted]:[redacted]"},
      {"Bearer x-api-key: sk-123", "", "Bearer [redacted]: [redacted]"},
      // The key is masked first, wherever it stands, also inside a credential.
      {"Bearer k3y!", "k3y!", "Bearer [redacted]"},
      {"\"Bearer sk-9\"", "sk-9", "\"Bearer [redacted]\""},
  };
  for (const Case& c : cases) EXPECT_EQ(mask(c.text, c.key), c.masked) << c.text;
  // Masking twice changes nothing more.
  for (const Case& c : cases) EXPECT_EQ(mask(c.masked, c.key), c.masked) << c.text;
}

// A failing AI step masks every text it shows with the key, many short ones among them: what
// masking a text costs follows the text's length, whatever the key's. The memory asked for stands
// for the work, since any search structure built over the key is as large as the key.
TEST(SecretsMask, CostFollowsTheTextWhateverTheKey) {
  std::string key = "sk-";
  for (uint32_t x = 1; key.size() < (1u << 20);) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    key += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"[x % 64];
  }
  const std::string failure = "Failed to connect to 127.0.0.1 port 9: Connection refused";
  size_t bytes = 0;
  std::string masked;
  {
    const tavlo_test::CountedAllocations counted;
    masked = mask(failure, key);
    bytes = counted.bytes();
  }
  EXPECT_EQ(masked, failure);
  EXPECT_LT(bytes, 16 * 1024u);

  // A key that repeats itself, echoed whole: found in one pass, from the left.
  const std::string repeated(64 * 1024, 'a');
  EXPECT_EQ(mask("<" + repeated + repeated + "a>", repeated), "<[redacted][redacted]a>");
  EXPECT_EQ(mask(key + " " + key, key), "[redacted] [redacted]");
  EXPECT_EQ(mask(std::string_view(key).substr(1), key), key.substr(1));
}

// The work of a search, not only its memory: a search that compares the key again from each
// place in the text asks for no memory to do so, and costs the text's length times the key's
// where the key nearly matches everywhere. The time this thread spends on such a key is held
// against the time it spends on a key that fails at its first byte everywhere, over the same
// text; both are linear in the text, and within a small factor of each other.
TEST(SecretsMask, SearchWorkFollowsTheTextForAKeyThatNearlyMatchesEverywhere) {
  const std::string text(size_t{1} << 19, 'a');
  const std::string near_miss = std::string(size_t{1} << 18, 'a') + "b";
  const std::string far_miss = std::string(size_t{1} << 18, 'b') + "a";
  const auto cpu_seconds = [&](const std::string& key) {
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      timespec from{};
      timespec to{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &from);
      const std::string masked = mask(text, key);
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &to);
      EXPECT_EQ(masked, text);
      best = std::min(best, static_cast<double>(to.tv_sec - from.tv_sec) +
                                static_cast<double>(to.tv_nsec - from.tv_nsec) * 1e-9);
    }
    return best;
  };
  const double far = cpu_seconds(far_miss);
  const double near = cpu_seconds(near_miss);
  // A quadratic search makes some 2^36 comparisons on the near miss, more than ten times the
  // linear work even where the comparisons run many bytes at once and the rest is slowed by
  // checks; the floor keeps a clock's coarse tick from deciding.
  EXPECT_LT(near, 3 * far + 0.01) << "near miss " << near << " s, far miss " << far << " s";
}

// The text as a reader would take it in after undoing up to three levels of percent-encoding,
// JSON string escapes and character references, to look for what masking should have hidden.
std::string plain(std::string text) {
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (int level = 0; level < 3; ++level) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else if (text[i] == '\\' && i + 5 < text.size() && text[i + 1] == 'u' && hex(text[i + 2]) &&
                 hex(text[i + 3]) && hex(text[i + 4]) && hex(text[i + 5])) {
        const int c = std::stoi(text.substr(i + 2, 4), nullptr, 16);
        if (c < 0x80) out += static_cast<char>(c);
        i += 5;
      } else if (text.compare(i, 2, "&#") == 0 && text.find(';', i) != std::string::npos) {
        const size_t end = text.find(';', i);
        const bool hex_digits = i + 2 < end && (text[i + 2] == 'x' || text[i + 2] == 'X');
        const std::string digits =
            text.substr(i + (hex_digits ? 3 : 2), end - i - (hex_digits ? 3 : 2));
        if (digits.empty() ||
            digits.find_first_not_of(hex_digits ? "0123456789abcdefABCDEF" : "0123456789") !=
                std::string::npos) {
          out += text[i];
          continue;
        }
        const unsigned long c = std::stoul(digits, nullptr, hex_digits ? 16 : 10);
        if (c < 0x80) out += static_cast<char>(c);
        i = end;
      } else if (text[i] == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else {
        out += text[i];
      }
    }
    text = out;
  }
  return text;
}

// A server that echoes the request may send the key, or the credential of an Authorization or
// api-key header, back in any encoding a JSON body or a URL gives it, or in several at once.
TEST(SecretsMask, EveryEchoedForm) {
  const std::string key = "sk-SECRET/KEY+123=";
  struct Case {
    std::string text;
    std::string key;
    std::string masked;
    std::vector<std::string> secret_parts;
  };
  const std::vector<std::string> parts = {"SECRET", "KEY"};
  const Case cases[] = {
      // The key.
      {R"({"echo":"sk-SECRET/KEY+123="})", key, R"({"echo":"[redacted]"})", parts},
      {R"({"echo":"sk-SECRET\/KEY+123="})", key, R"({"echo":"[redacted]"})", parts},
      {R"({"echo":"sk\u002dSECRET\u002fKEY\u002b123\u003d"})", key, R"({"echo":"[redacted]"})",
       parts},
      {R"({"echo":"\u0073\u006B\u002D\u0053\u0045\u0043\u0052\u0045\u0054\u002F\u004B\u0045)"
       R"(\u0059\u002B\u0031\u0032\u0033\u003D"})",
       key, R"({"echo":"[redacted]"})", parts},
      {"GET /v1?key=sk-SECRET%2FKEY%2B123%3D&x=1", key, "GET /v1?key=[redacted]&x=1", parts},
      {"GET /v1?key=sk-SECRET%2fKEY%2b123%3d", key, "GET /v1?key=[redacted]", parts},
      {"%73%6b%2D%53%45%43%52%45%54%2f%4B%45%59%2B%31%32%33%3d", key, "[redacted]", parts},
      {R"(sk%2DSECRET\/KEY%2b123\u003D)", key, "[redacted]", parts},
      // A quote of a quote: JSON in a JSON string, JSON in a URL, a URL encoded twice.
      {R"({"echo":"{\"k\":\"sk-SECRET\\\/KEY+123=\"}"})", key,
       R"({"echo":"{\"k\":\"[redacted]\"}"})", parts},
      {"body=%7B%22k%22%3A%22sk-SECRET%5C%2FKEY%2B123%3D%22%7D", key,
       "body=%7B%22k%22%3A%22[redacted]%22%7D", parts},
      {"sk-SECRET%252FKEY%252B123%253D", key, "[redacted]", parts},
      {"sk-SECRET%5C%5C%5C%2FKEY+123=", key, "[redacted]", parts},
      {"sk-SECRET/KEY+123= and sk-SECRET%2FKEY%2B123%3D", key, "[redacted] and [redacted]", parts},
      // A start of the key just before the key, and a key whose start repeats inside it: after
      // "sk-sk-" the search goes on from the "sk-" it has read.
      {R"(sk-sk-SECRET\/KEY+123=)", key, "sk-[redacted]", parts},
      {"sk-sk-sk%2D123", "sk-sk-123", "sk-[redacted]", {"123"}},
      {"sk-sk-sk-s%6B-sk-123", "sk-sk-123", "sk-sk-sk-[redacted]", {"123"}},
      // Numeric character references, in hex or decimal, any case, with leading zeros or none,
      // also percent-encoded or nested.
      {"sk-SECRET&#x2F;KEY+123=", key, "[redacted]", parts},
      {R"({"echo":"sk-SECRET&#x2f;KEY&#X2B;123&#x3D;"})", key, R"({"echo":"[redacted]"})", parts},
      {"sk-SECRET&#47;KEY&#43;123&#61;", key, "[redacted]", parts},
      {"sk-SECRET&#x002F;KEY&#0043;123&#00000061;", key, "[redacted]", parts},
      {"sk-SECRET&#x000000000000002F;KEY&#0000000000000043;123=", key, "[redacted]", parts},
      {"sk-SECRET%26%23x2F%3BKEY+123=", key, "[redacted]", parts},
      {"sk-SECRET&#38;#x2F;KEY+123=", key, "[redacted]", parts},
      // A key beyond the Basic Multilingual Plane, its character as a surrogate pair or a
      // reference.
      {R"({"echo":"sk-\ud83d\ude00-KEY"})",
       "sk-\xF0\x9F\x98\x80-KEY",
       R"({"echo":"[redacted]"})",
       {"KEY"}},
      {R"(sk-\uD83D\uDE00-KEY sk-&#x1F600;-KEY sk-&#128512;-KEY)",
       "sk-\xF0\x9F\x98\x80-KEY",
       "[redacted] [redacted] [redacted]",
       {"KEY"}},
      // A space of the key as a form encodes it, and a key beyond ASCII.
      {R"(a=sk+SECRET+KEY&b=sk%20SECRET%20KEY&c=sk\u0020SECRET KEY)", "sk SECRET KEY",
       "a=[redacted]&b=[redacted]&c=[redacted]", parts},
      {R"(sk-S\u00c9CRET-KEY sk-S%C3%89CRET-KEY)",
       "sk-S\xc3\x89"
       "CRET-KEY",
       "[redacted] [redacted]",
       {"CRET", "KEY"}},
      // A credential after Bearer or api-key, whatever the key.
      {R"(Authorization: Bearer sk-SECRET\/KEY+123=)", "", "Authorization: Bearer [redacted]",
       parts},
      {"Bearer%20sk-SECRET%2FKEY%2B123%3D", "", "Bearer%20[redacted]", parts},
      {R"({"api-key": "SECRET\/KEY\/ghi"})", "", R"({"api-key": "[redacted]"})", parts},
      {"Api-Key:SECRET-KEY", "", "Api-Key:[redacted]", parts},
      {"GET /v1?api-key=SECRET-KEY&model=m", "", "GET /v1?api-key=[redacted]&model=m", parts},
      {"GET /v1?api_key=SECRET-KEY", "", "GET /v1?api_key=[redacted]", parts},
      {"{'x-apikey': 'SECRET/KEY'}", "", "{'x-apikey': '[redacted]'}", parts},
      {"api-key%3A%20SECRET%2FKEY%22", "", "api-key%3A%20[redacted]%22", parts},
      {R"({"h":"bearer\u0020SECRET\u002fKEY","x":1})", "",
       R"({"h":"bearer\u0020[redacted]","x":1})", parts},
      {R"({"h":"Bearer\tSECRET\/KEY"})", "", R"({"h":"Bearer\t[redacted]"})", parts},
      {R"({"h":"\u0042earer SECRET\/KEY"})", "", R"({"h":"\u0042earer [redacted]"})", parts},
      {"Authorization=Bearer+SECRET%2FKEY&x=1", "", "Authorization=Bearer+[redacted]&x=1", parts},
      {R"({"echo":"{\"Authorization\":\"Bearer SECRET\\\/KEY\"}"})", "",
       R"({"echo":"{\"Authorization\":\"Bearer [redacted]\"}"})", parts},
      {"Authorization: Bearer SECRET&#x2F;KEY", "", "Authorization: Bearer [redacted]", parts},
      {"api-key&#58;&#32;SECRET&#47;KEY", "", "api-key&#58;&#32;[redacted]", parts},
      // The credential ends at a quote, in whatever form, and what follows stays.
      {"Bearer SECRET-KEY%22%2C%22model%22%3A%22m%22", "",
       "Bearer [redacted]%22%2C%22model%22%3A%22m%22", parts},
      {R"({"a":"Bearer SECRET\u002DKEY\u0022,\"model\":\"m\"})", "",
       R"({"a":"Bearer [redacted]\u0022,\"model\":\"m\"})", parts},
      {"api-key=SECRET&#38;model=m", "", "api-key=[redacted]&#38;model=m", {"SECRET"}},
  };
  for (const Case& c : cases) {
    const std::string masked = mask(c.text, c.key);
    EXPECT_EQ(masked, c.masked) << c.text;
    for (const std::string& part : c.secret_parts) {
      EXPECT_EQ(plain(masked).find(part), std::string::npos) << c.text << " shows " << part;
    }
    EXPECT_EQ(mask(masked, c.key), masked) << c.text;
  }
}

// Every level is searched, the text as it stands included: an escape that overlaps a name hides
// it one level down, and one that decodes to what ends a credential hides the credential there.
// An escaped quote encloses a credential however deep it is escaped.
TEST(SecretsMask, NamesAndQuotesAcrossLevels) {
  struct Case {
    std::string text;
    std::string masked;
    std::string secret;
  };
  const Case cases[] = {
      // "%2B" reads "+", "%5B" and "\u005B" read "[": the name is whole only as it stands.
      {"Authorization: %2Bearer sk-live-123", "Authorization: %2Bearer [redacted]", "live-123"},
      {"%5Bearer 3ECRET", "%5Bearer [redacted]", "3ECRET"},
      {R"(\u005Bearer 3ECRET)", R"(\u005Bearer [redacted])", "3ECRET"},
      {R"({"h":"\bearer 3ECRET"})", R"({"h":"\bearer [redacted]"})", "3ECRET"},
      {"%Aapi-key: tok-123", "%Aapi-key: [redacted]", "tok-123"},
      {"%252Bearer 3ECRET", "%252Bearer [redacted]", "3ECRET"},
      // Read whole one or two levels down only: "\b" is one more escape below that.
      {"%5C%62earer 3ECRET", "%5C%62earer [redacted]", "3ECRET"},
      {"%255C%2562earer 3ECRET", "%255C%2562earer [redacted]", "3ECRET"},
      // What separates it from the credential may be escaped where the name is not.
      {"%2Bearer%20sk-live-123", "%2Bearer%20[redacted]", "live-123"},
      {R"(%5Bearer\u0020"3ECRET")", R"(%5Bearer\u0020"[redacted]")", "3ECRET"},
      // One level down "%5B" is a bracket, which ends a credential: as it stands it is the
      // credential's start.
      {"api-key: %5Babc123", "api-key: [redacted]", "abc123"},
      {"api-key: %5Babc123%5D, x", "api-key: [redacted], x", "abc123"},
      // A quote escaped two levels deep: what it encloses is the credential at every level.
      {"api-key=%5C%22tok-123%5C%22", "api-key=%5C%22[redacted]%5C%22", "tok-123"},
      {R"(Bearer \u005C\u0022tok-123)", R"(Bearer \u005C\u0022[redacted])", "tok-123"},
      {R"(Bearer \u005C\u0022tok-123\u005C\u0022, "x": 1)",
       R"(Bearer \u005C\u0022[redacted]\u005C\u0022, "x": 1)", "tok-123"},
      {R"({"e":"{\"api-key\":\"tok-123\"}"})", R"({"e":"{\"api-key\":\"[redacted]\"}"})",
       "tok-123"},
      {R"(api-key=\\\"tok-123\\\")", R"(api-key=\\\"[redacted]\\\")", "tok-123"},
      {"api-key=%255C%2522tok-123%255C%2522", "api-key=%255C%2522[redacted]%255C%2522", "tok-123"},
      {"Bearer 'tok-123%27", "Bearer '[redacted]%27", "tok-123"},
  };
  for (const Case& c : cases) {
    const std::string masked = mask(c.text, "");
    EXPECT_EQ(masked, c.masked) << c.text;
    EXPECT_EQ(masked.find(c.secret), std::string::npos) << c.text;
    EXPECT_EQ(plain(masked).find(c.secret), std::string::npos) << c.text;
    EXPECT_EQ(mask(masked, ""), masked) << c.text;
  }
}

// Text with escapes and no credential reads the same after masking, however its escapes stand
// around a name.
TEST(SecretsMask, EscapesWithoutCredentialsStay) {
  const std::string texts[] = {
      "100%25 done, 50% left",
      R"(C:\\temp\\bearer\\x and C:\temp\new)",
      "GET /v1/models?q=a+b&path=%2Fusr%2Fbin%3Fx%3D1 HTTP/1.1",
      R"({"msg":"caf\u00e9 \"quoted\" \ud83d\ude00 50%","n":"\/"})",
      "&#38;amp; &lt;b&gt; &#x2F; &#; &#xZZ; %zz %2 \\u12 \\q",
      R"({"token_type":"Bearer"})",
      R"({\"token_type\":\"Bearer\"})",
      R"({\\\"token_type\\\":\\\"Bearer\\\"})",
      "Bearers%20of%20tokens and api-keys%3A%20none",
      "%2Bearer%2C %5Bapi-key%5D %5C%2Bearer",
      R"(\u0042earers \u0061pi-keys\u003a)",
      "unbearer%",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(mask(text, ""), text) << text;
    EXPECT_EQ(mask(text, "sk-123"), text) << text;
  }
}

// A credential in backquotes, or in quotes escaped at any level, is masked; so is the last value
// of a chain of names, whatever separates them.
TEST(SecretsMask, BackquotesAndChainsOfNames) {
  struct Case {
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      {"api-key: apikey=\"sk-live-123\"", "api-key: [redacted]=\"[redacted]\""},
      {"Bearer: \"api_key='sk-live-123'", "Bearer: \"[redacted]='[redacted]'"},
      {"Bearer=API-KEY+%27sk-live-123", "Bearer=[redacted]+%27[redacted]"},
      {"api-key=%5C%27sk-live-123", "api-key=%5C%27[redacted]"},
      {"Authorization: Bearer `sk-live-123` ", "Authorization: Bearer `[redacted]` "},
      // Backquotes as they stand and escaped, one or two levels down.
      {"api-key=`sk-live-123`, next", "api-key=`[redacted]`, next"},
      {R"(Bearer \`sk-live-123\`)", R"(Bearer \`[redacted]\`)"},
      {"Bearer %60sk-live-123%60 x", "Bearer %60[redacted]%60 x"},
      {R"({"h":"Bearer \u0060sk-live-123\u0060"})", R"({"h":"Bearer \u0060[redacted]\u0060"})"},
      {"api-key=%5C%60sk-live-123%5C%60", "api-key=%5C%60[redacted]%5C%60"},
      {R"(api-key: \'sk-live-123\')", R"(api-key: \'[redacted]\')"},
      // Chains: a separator that a credential may hold ends a name.
      {"api-key=apikey=sk-live-123&x=1", "api-key=[redacted]=[redacted]&x=1"},
      {"Bearer api_key+bearer+sk-live-123", "Bearer [redacted]+[redacted]+[redacted]"},
      {"api-key=apikey%3Dsk-live-123", "api-key=[redacted]%3D[redacted]"},
      {"api-key=apikey&#61;sk-live-123", "api-key=[redacted]&#61;[redacted]"},
      {"Bearer `api-key`: `sk-live-123`", "Bearer `[redacted]`: `[redacted]`"},
      // A credential that holds a separator after no name stays whole.
      {"Bearer abc+def=", "Bearer [redacted]"},
      {"Bearer `code` is quoted", "Bearer `[redacted]` is quoted"},
  };
  for (const Case& c : cases) {
    const std::string masked = mask(c.text, "");
    EXPECT_EQ(masked, c.masked) << c.text;
    EXPECT_EQ(mask(masked, ""), masked) << c.text;
  }
}

// A generator of its own, so that the texts are the same with every standard library.
class Generator {
 public:
  explicit Generator(uint64_t seed) : state_(seed) {}
  size_t below(size_t n) {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return static_cast<size_t>((state_ >> 33) % n);
  }
  template <class T, size_t N>
  const T& pick(const T (&values)[N]) {
    return values[below(N)];
  }

 private:
  uint64_t state_;
};

// Generated chains of one to three names before a secret, each part bare or in quotes of any kind
// written as they stand or escaped one or two levels down, with any separators between them: the
// secret shows in no output, as it stands or decoded. Generated texts without a name stay as they
// are.
TEST(SecretsMask, GeneratedChainsShowNoSecretAndPlainTextStays) {
  const std::string_view names[] = {"Bearer",  "bearer",    "BEARER",   "api-key",
                                    "Api-Key", "API_KEY",   "api_key",  "apikey",
                                    "ApiKey",  "X-Api-Key", "x-apikey", "x-api_key"};
  const std::string_view separators[] = {":",   ": ",  "=",   " ",      "+",       ":\t",   "  ",
                                         "%3A", "%20", "%3D", "%3A%20", "\\u003A", "&#61;", "+:"};
  // Each quote as it stands, escaped once in the ways a string, a URL or markup escapes it, and
  // escaped twice.
  const std::vector<std::vector<std::string_view>> quotes = {
      {"\"", "\\\"", "%22", "\\u0022", "&#34;", "&#x22;", "%5C%22", "\\\\\\\"", "%255C%2522"},
      {"'", "\\'", "%27", "\\u0027", "&#39;", "&#x27;", "%5C%27", "\\\\\\'", "%255C%2527"},
      {"`", "\\`", "%60", "\\u0060", "&#96;", "&#x60;", "%5C%60", "\\\\\\`", "%255C%2560"},
  };
  const std::string_view prefixes[] = {"", "Authorization: ", "{", "GET /v1?", "echo ", "h="};
  const std::string_view suffixes[] = {"", " tail", ", \"model\": \"m\"", "&x=1", "}", "\n"};
  const std::string_view letters = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

  Generator random(20240917);
  int chains = 0;
  for (int n = 0; n < 6000; ++n) {
    const auto& kind = quotes[random.below(quotes.size())];
    const auto quote = [&] {
      return random.below(3) == 0 ? std::string_view() : kind[random.below(kind.size())];
    };
    std::string text(random.pick(prefixes));
    const size_t chain = 1 + random.below(3);
    for (size_t k = 0; k < chain; ++k) {
      // The first name unquoted, as a header writes it, or quoted, as a JSON key.
      const std::string_view q = quote();
      text += q;
      text += random.pick(names);
      text += q;
      text += random.pick(separators);
    }
    std::string core;
    for (int i = 0; i < 10; ++i) core += letters[random.below(letters.size())];
    const std::string_view q = quote();
    text += std::string(q) + "sk-" + core + std::string(q);
    text += random.pick(suffixes);
    const std::string masked = mask(text, "");
    EXPECT_EQ(masked.find(core), std::string::npos) << text << " -> " << masked;
    EXPECT_EQ(plain(masked).find(core), std::string::npos) << text << " -> " << masked;
    chains += chain > 1;
  }
  EXPECT_GT(chains, 3000);

  // Words and marks that hold no name, whichever way they are joined.
  const std::string_view words[] = {
      "token",   "value",     "the",           "key",      "api",
      "bear",    "header",    "`code`",        "\"text\"", "'single'",
      "50%",     "%20",       "\\u0060",       "&#96;",    "\\`x\\`",
      "{",       "}",         "[1]",           "a+b",      "c=d",
      "path/to", "caf\u00e9", "Authorization", "keys",     "api-version",
      "%2522",   "\\\"q\\\"", "&#x27;",        "x-api",    "bearing"};
  const std::string_view joins[] = {" ", ", ", ": ", "=", "+", "\t", "&", "\n", " `", "' "};
  for (int n = 0; n < 6000; ++n) {
    std::string text;
    const size_t count = 1 + random.below(12);
    for (size_t k = 0; k < count; ++k) {
      if (k > 0) text += random.pick(joins);
      text += random.pick(words);
    }
    EXPECT_EQ(mask(text, ""), text) << text;
  }
}

TEST(SecretsShownPrefix, CutsAtCharacterBoundaries) {
  struct Case {
    std::string text;
    size_t max_bytes;
    size_t shown;
    std::string marker;
  };
  const Case cases[] = {
      {"abc", 3, 3, ""},
      {"abcd", 3, 3, "\xE2\x80\xA6 (1 more bytes)"},
      {"a\xE2\x80\x94", 2, 1, "\xE2\x80\xA6 (3 more bytes)"},
      {"a\xE2\x80\x94", 4, 4, ""},
      // A malformed sequence counts as one character of its own length.
      {"a\xE2\x80z", 2, 1, "\xE2\x80\xA6 (3 more bytes)"},
      {"a\xE2\x80z", 3, 3, "\xE2\x80\xA6 (1 more bytes)"},
      {"", 0, 0, ""},
  };
  for (const Case& c : cases) {
    const size_t shown = shown_prefix(c.text, c.max_bytes);
    EXPECT_EQ(shown, c.shown) << c.text;
    EXPECT_EQ(cut_marker(c.text, shown), c.marker) << c.text;
  }
}

}  // namespace
}  // namespace morvel_shared::secrets
