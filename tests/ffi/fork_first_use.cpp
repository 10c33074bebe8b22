// A fork() while another thread of a fresh process makes its first parse, clean-up conversion,
// render, refinement or AI request, caught at the moment that first call sets up what every later
// one uses: the processor count of the worker pool, the clean-up's patterns (inside PCRE2's JIT
// allocator lock), ICU's normalisers, root locale, charset detector and converters (inside ICU's
// lock of its one-time set-ups or of its converter cache), cairo's image compositors (inside
// their set-up, which takes no lock), OpenSSL's set-up and libcrypto's configuration and its
// fetch of a digest or a cipher for an encrypted file (inside one of its locks), the TLS
// library's fetches for a new connection and its handshake, the load of libcurl and libcurl's
// global set-up. This host defines sched_getaffinity, pthread_mutex_lock,
// pthread_rwlock_wrlock, OPENSSL_init_ssl, OPENSSL_init_crypto, CONF_modules_load_file_ex,
// EVP_MD_fetch, EVP_CIPHER_fetch, EVP_KDF_fetch and the hooks a stand-in for libcurl
// calls (the link exports them, so the libraries find these before the C library's and
// OpenSSL's), and wraps pcre2_jit_compile, ICU's getNFCInstance, unorm2_getNFKCInstance,
// Locale::getRoot, ucsdet_open and ucnv_open, and cairo's image surface constructors for the
// library's own calls (the last stepped one instruction at a time until cairo's set-up has
// begun): the first call of each, once armed, waits there until the fork has been made, or a
// while when the fork waits for it instead. Each child then makes the same call under a deadline:
// one left waiting for a guard, a lock or a set-up its parent's thread held at the fork, or calling
// into a library half loaded, fails.
//
// Every case runs in a process of its own, forked from this single-threaded one before anything
// was set up. Built without sanitizers only: AddressSanitizer's allocator keeps no lock across a
// fork, and its interceptors stand where these definitions do.
//
//   fork_first_use
#define PCRE2_CODE_UNIT_WIDTH 8
#include <cairo.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/conf.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <pcre2.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/unistr.h>
#include <unicode/unorm2.h>
#include <unicode/uvernum.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "morvel_shared/ai/curl_library.h"
#include "morvel_shared/ai/http.h"
#include "morvel_shared/icu_set_up.h"
#include "support/cairo_set_up_flags.h"
#include "support/child_process.h"
#include "support/mock_ai_server.h"
#include "support/next_definition.h"
#include "support/pdf_builder.h"
#include "tavlo.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#error "built without sanitizers only"
#endif

namespace {

using namespace std::chrono_literals;

// One armed wait: the next call that finds it armed disarms it, says so and waits for the fork.
struct HeldCall {
  // How long the call waits for a fork that does not come.
  std::chrono::milliseconds bound{2000};
  std::atomic<bool> armed{false};
  std::atomic<bool> holding{false};
  std::atomic<bool> forked{false};
  // Calls under way and ended, for the calls a stand-in for libcurl reports.
  std::atomic<int> inside{0};
  std::atomic<int> ended{0};

  void hold_if_armed() {
    if (!armed.exchange(false)) return;
    holding.store(true);
    // Bounded: where the fork waits for this call to end, it comes only once the call goes on.
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!forked.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
  }

  // False when no call came by within a generous bound: the case then did not reach its moment.
  bool wait_until_held() const {
    for (int i = 0; i < 20000 && !holding.load(); ++i) std::this_thread::sleep_for(1ms);
    return holding.load();
  }
};

HeldCall g_processor_count;
HeldCall g_tls_init;
// Shorter than the fork's own wait for a load of a library.
HeldCall g_relocation{std::chrono::milliseconds(300)};
// Far longer than it.
HeldCall g_long_relocation{std::chrono::milliseconds(4000)};
// A lock taken inside the clean-up's first pattern compile (PCRE2's JIT allocator lock), inside the
// first use of ICU's normaliser (ICU's lock of its one-time set-ups) and inside OpenSSL's set-up.
HeldCall g_jit_lock;
HeldCall g_icu_lock;
HeldCall g_openssl_lock{std::chrono::milliseconds(300)};
HeldCall g_openssl_lock_long{std::chrono::milliseconds(3000)};
// A lock taken inside libcrypto's fetch of a digest or a cipher (the library's own fetch, or the
// one libcrypto makes inside when handed a digest or a cipher by its old name).
HeldCall g_digest_fetch;
HeldCall g_cipher_fetch;
// A lock taken inside the TLS library's fetch of a cipher each new connection's context asks for,
// or of the key derivation each handshake asks for; shorter than a fork's wait for OpenSSL's
// set-up.
HeldCall g_context_cipher_fetch{std::chrono::milliseconds(300)};
HeldCall g_handshake_kdf_fetch{std::chrono::milliseconds(300)};
constexpr std::string_view kContextCipher = "id-aes256-GCM";
// A lock taken inside a later connection's fetch of a cipher the provider lacks (a fetch that
// fails is never kept, so each new context makes it again), once a first request has ended:
// shorter than a fork's wait for a connection's set-up, and far longer.
HeldCall g_missing_cipher_fetch{std::chrono::milliseconds(300)};
HeldCall g_missing_cipher_fetch_long{std::chrono::milliseconds(3000)};
constexpr std::string_view kMissingCipher = "SEED-CBC";
std::atomic<bool> g_later_connections{false};
constexpr std::string_view kHandshakeKdf = "TLS13-KDF";
// A lock taken inside libcrypto's load of its configuration, part of its set-up; shorter than a
// fork's wait for that set-up.
HeldCall g_config_load{std::chrono::milliseconds(300)};
// A lock taken inside ICU's charset detector's or a converter's open, or its fetch of the NFKC
// normaliser or of the root locale.
HeldCall g_detector_open;
HeldCall g_converter_open;
HeldCall g_nfkc_fetch;
HeldCall g_root_locale_fetch;
// Inside cairo's set-up of its image compositors, made by the first image surface of the process.
HeldCall g_cairo_set_up;
// Found before the case arms it; read by the step handler.
std::vector<const int*> g_cairo_flags;
// Calls of the stand-in for libcurl.
HeldCall g_global_init_call{std::chrono::milliseconds(500)};
HeldCall g_easy_init_call{std::chrono::milliseconds(500)};
HeldCall g_unload_call{std::chrono::milliseconds(500)};

// The first-use calls this thread is inside, outermost first (one inside another, as a fetch
// inside OpenSSL's set-up): the first lock it takes in each is held.
constexpr int kMostInside = 8;
thread_local HeldCall* t_inside[kMostInside] = {};
thread_local int t_inside_count = 0;

struct Inside {
  int pushed = 0;
  explicit Inside(HeldCall& held, HeldCall* too = nullptr) {
    push(&held);
    if (too != nullptr) push(too);
  }
  explicit Inside(HeldCall* held) {
    if (held != nullptr) push(held);
  }
  ~Inside() { t_inside_count -= pushed; }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;

 private:
  void push(HeldCall* held) {
    if (t_inside_count == kMostInside) return;
    t_inside[t_inside_count++] = held;
    ++pushed;
  }
};

void hold_lock_if_inside() {
  for (int i = 0; i < t_inside_count; ++i) t_inside[i]->hold_if_armed();
}

// These functions are called by the C library's own start-up before main.
using tavlo_test::next_definition;

using AffinityFn = int (*)(pid_t, size_t, cpu_set_t*);
using TlsInitFn = int (*)(uint64_t, const void*);
// Looked up before any case arms a wait, so that the definitions below take no lock and no guard.
AffinityFn g_real_affinity = nullptr;
TlsInitFn g_real_tls_init = nullptr;

}  // namespace

extern "C" int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) {
  g_processor_count.hold_if_armed();
  return g_real_affinity(pid, size, set);
}

// Called by the stand-in for libcurl's dependency while the loader relocates it.
extern "C" void tavlo_test_hold_relocation() {
  g_relocation.hold_if_armed();
  g_long_relocation.hold_if_armed();
}

extern "C" int OPENSSL_init_ssl(uint64_t options, const void* settings) {
  g_tls_init.hold_if_armed();
  return g_real_tls_init != nullptr ? g_real_tls_init(options, settings) : 0;
}

namespace {
using CryptoInitFn = int (*)(uint64_t, const OPENSSL_INIT_SETTINGS*);
std::atomic<CryptoInitFn> g_real_crypto_init{nullptr};
}  // namespace

// libssl's call, which every set-up of OpenSSL makes (libcrypto is this program's, so the next
// definition is libcrypto's own).
extern "C" int OPENSSL_init_crypto(uint64_t options, const OPENSSL_INIT_SETTINGS* settings) {
  const Inside inside(g_openssl_lock, &g_openssl_lock_long);
  const CryptoInitFn real = next_definition(g_real_crypto_init, "OPENSSL_init_crypto");
  return real != nullptr ? real(options, settings) : 0;
}

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
  static std::atomic<int (*)(pthread_mutex_t*)> real{nullptr};
  const int rc = next_definition(real, "pthread_mutex_lock")(mutex);
  if (rc == 0) hold_lock_if_inside();
  return rc;
}

extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept {
  static std::atomic<int (*)(pthread_rwlock_t*)> real{nullptr};
  const int rc = next_definition(real, "pthread_rwlock_wrlock")(lock);
  if (rc == 0) hold_lock_if_inside();
  return rc;
}

// The library's own calls reach these (linked into this program), not the ones the libraries make
// inside.
extern "C" int pcre2_jit_compile_8(pcre2_code_8* code, uint32_t options) {
  static std::atomic<int (*)(pcre2_code_8*, uint32_t)> real{nullptr};
  const Inside inside(g_jit_lock);
  return next_definition(real, "pcre2_jit_compile_8")(code, options);
}

const icu::Normalizer2* icu::Normalizer2::getNFCInstance(UErrorCode& status) {
  static std::atomic<const icu::Normalizer2* (*)(UErrorCode&)> real{nullptr};
  static const std::string space = "icu_" + std::to_string(U_ICU_VERSION_MAJOR_NUM);
  static const std::string name =
      "_ZN" + std::to_string(space.size()) + space + "11Normalizer214getNFCInstanceER10UErrorCode";
  const Inside inside(g_icu_lock);
  return next_definition(real, name.c_str())(status);
}

const UNormalizer2* unorm2_getNFKCInstance(UErrorCode* status) {
  static std::atomic<const UNormalizer2* (*)(UErrorCode*)> real{nullptr};
  static const std::string name =
      "unorm2_getNFKCInstance_" + std::to_string(U_ICU_VERSION_MAJOR_NUM);
  const Inside inside(g_nfkc_fetch);
  return next_definition(real, name.c_str())(status);
}

const icu::Locale& icu::Locale::getRoot() {
  static std::atomic<const icu::Locale& (*)()> real{nullptr};
  static const std::string space = "icu_" + std::to_string(U_ICU_VERSION_MAJOR_NUM);
  static const std::string name =
      "_ZN" + std::to_string(space.size()) + space + "6Locale7getRootEv";
  const Inside inside(g_root_locale_fetch);
  return next_definition(real, name.c_str())();
}

UCharsetDetector* ucsdet_open(UErrorCode* status) {
  static std::atomic<UCharsetDetector* (*)(UErrorCode*)> real{nullptr};
  static const std::string name = "ucsdet_open_" + std::to_string(U_ICU_VERSION_MAJOR_NUM);
  const Inside inside(g_detector_open);
  return next_definition(real, name.c_str())(status);
}

UConverter* ucnv_open(const char* converter_name, UErrorCode* status) {
  static std::atomic<UConverter* (*)(const char*, UErrorCode*)> real{nullptr};
  static const std::string name = "ucnv_open_" + std::to_string(U_ICU_VERSION_MAJOR_NUM);
  const Inside inside(g_converter_open);
  return next_definition(real, name.c_str())(converter_name, status);
}

namespace {

#if defined(__x86_64__)
constexpr greg_t kTrapFlag = 0x100;

// Runs after each instruction while the trap flag is set: once cairo's set-up is under way, stops
// stepping and holds the thread there.
void on_step(int, siginfo_t*, void* context) {
  if (tavlo_test::cairo_set_up_state(g_cairo_flags) != 1) return;
  static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
  g_cairo_set_up.hold_if_armed();
}

// `call`, one instruction at a time while the hold is armed. The flags are set below the red zone,
// which the compiler may be using.
template <class Call>
auto stepped_while_armed(Call&& call) {
  if (!g_cairo_set_up.armed.load()) return call();
  __asm__ volatile("subq $128, %%rsp\n\tpushfq\n\torq $0x100, (%%rsp)\n\tpopfq\n\taddq $128, %%rsp"
                   :
                   :
                   : "memory", "cc");
  auto result = call();
  __asm__ volatile(
      "subq $128, %%rsp\n\tpushfq\n\tandq $~0x100, (%%rsp)\n\tpopfq\n\taddq $128, %%rsp"
      :
      :
      : "memory", "cc");
  return result;
}
#else
template <class Call>
auto stepped_while_armed(Call&& call) {
  return call();
}
#endif

}  // namespace

extern "C" cairo_surface_t* cairo_image_surface_create(cairo_format_t format, int width,
                                                       int height) {
  static std::atomic<cairo_surface_t* (*)(cairo_format_t, int, int)> real{nullptr};
  const auto create = next_definition(real, "cairo_image_surface_create");
  return stepped_while_armed([&] { return create(format, width, height); });
}

extern "C" cairo_surface_t* cairo_image_surface_create_for_data(unsigned char* data,
                                                                cairo_format_t format, int width,
                                                                int height, int stride) {
  static std::atomic<cairo_surface_t* (*)(unsigned char*, cairo_format_t, int, int, int)> real{
      nullptr};
  const auto create = next_definition(real, "cairo_image_surface_create_for_data");
  return stepped_while_armed([&] { return create(data, format, width, height, stride); });
}

// libcrypto's own calls reach these too.
extern "C" int CONF_modules_load_file_ex(OSSL_LIB_CTX* context, const char* file,
                                         const char* app_name, unsigned long flags) {
  static std::atomic<int (*)(OSSL_LIB_CTX*, const char*, const char*, unsigned long)> real{nullptr};
  const Inside inside(g_config_load);
  return next_definition(real, "CONF_modules_load_file_ex")(context, file, app_name, flags);
}

extern "C" EVP_MD* EVP_MD_fetch(OSSL_LIB_CTX* context, const char* algorithm,
                                const char* properties) {
  static std::atomic<EVP_MD* (*)(OSSL_LIB_CTX*, const char*, const char*)> real{nullptr};
  const Inside inside(g_digest_fetch);
  return next_definition(real, "EVP_MD_fetch")(context, algorithm, properties);
}

extern "C" EVP_CIPHER* EVP_CIPHER_fetch(OSSL_LIB_CTX* context, const char* algorithm,
                                        const char* properties) {
  static std::atomic<EVP_CIPHER* (*)(OSSL_LIB_CTX*, const char*, const char*)> real{nullptr};
  const Inside inside(g_cipher_fetch, algorithm != nullptr && algorithm == kContextCipher
                                          ? &g_context_cipher_fetch
                                          : nullptr);
  const bool later_missing =
      g_later_connections.load() && algorithm != nullptr && algorithm == kMissingCipher;
  const Inside later(later_missing ? &g_missing_cipher_fetch : nullptr);
  const Inside later_long(later_missing ? &g_missing_cipher_fetch_long : nullptr);
  return next_definition(real, "EVP_CIPHER_fetch")(context, algorithm, properties);
}

extern "C" EVP_KDF* EVP_KDF_fetch(OSSL_LIB_CTX* context, const char* algorithm,
                                  const char* properties) {
  static std::atomic<EVP_KDF* (*)(OSSL_LIB_CTX*, const char*, const char*)> real{nullptr};
  const Inside inside(algorithm != nullptr && algorithm == kHandshakeKdf ? &g_handshake_kdf_fetch
                                                                         : nullptr);
  return next_definition(real, "EVP_KDF_fetch")(context, algorithm, properties);
}

// Each stand-in for libcurl says when it enters and leaves curl_global_init, curl_easy_init and
// its own unload.
extern "C" void tavlo_test_curl_call(const char* name, int entering) {
  const std::string_view call(name);
  HeldCall* held = call == "curl_global_init" ? &g_global_init_call
                   : call == "curl_easy_init" ? &g_easy_init_call
                   : call == "unload"         ? &g_unload_call
                                              : nullptr;
  if (held == nullptr) return;
  if (entering != 0) {
    held->inside.fetch_add(1);
    held->hold_if_armed();
  } else {
    held->ended.fetch_add(1);
    held->inside.fetch_sub(1);
  }
}

namespace {

void find_real_functions() {
  g_real_affinity = reinterpret_cast<AffinityFn>(dlsym(RTLD_NEXT, "sched_getaffinity"));
  // libssl is libcurl's, and loaded with it; the first request loads libcurl before it sets up TLS.
  void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
  if (ssl != nullptr) g_real_tls_init = reinterpret_cast<TlsInitFn>(dlsym(ssl, "OPENSSL_init_ssl"));
}

std::string fork_past_the_wait(HeldCall& held, const std::function<void()>& first,
                               const std::function<int(std::chrono::milliseconds)>& body);

// A thread of a fresh process makes `first` while this one forks at the armed moment; the child
// runs `again`. "ok", or what went wrong.
std::string fork_during_first(HeldCall& held, const std::function<int()>& first,
                              const std::function<int()>& again) {
  return fork_past_the_wait(
      held, [&] { (void)first(); }, [&](std::chrono::milliseconds) { return again(); });
}

bool parses(const std::string& pdf) {
  TavloDocument* doc = tavlo_parse_bytes_with_options(reinterpret_cast<const uint8_t*>(pdf.data()),
                                                      pdf.size(), nullptr);
  if (doc == nullptr) return false;
  char* text = tavlo_to_text(doc);
  const bool found =
      text != nullptr && std::string(text).find("Page 3 line 2") != std::string::npos;
  tavlo_free_string(text);
  tavlo_free_document(doc);
  return found;
}

TEST(ForkDuringFirstUse, TheFirstParseCountingProcessorsLeavesTheChildsParsesWorking) {
  find_real_functions();
  ASSERT_NE(g_real_affinity, nullptr);
  const std::string pdf = tavlo_test::text_pages(8, 4);
  const std::string outcome = fork_during_first(
      g_processor_count, [&] { return parses(pdf) ? 0 : 1; }, [&] { return parses(pdf) ? 0 : 1; });
  EXPECT_EQ(outcome, "ok");
}

// The first request loads libcurl: a stand-in here (the same loader, of a file of this build),
// whose dependency's relocation holds the load, with the stand-in itself not yet relocated.
TEST(ForkDuringFirstUse, TheLoadOfTheHttpsLibraryLeavesTheChildsLoadWorking) {
  const auto load_and_use = [] {
    auto library = morvel_shared::ai::curl_library::load(TAVLO_CURL_STAND_IN);
    if (!library) {
      std::fprintf(stderr, "%s\n", library.error().c_str());
      return 1;
    }
    void* const handle = (*library).easy_init();
    if (handle == nullptr) return 2;
    (*library).easy_cleanup(handle);
    return 0;
  };
  EXPECT_EQ(fork_during_first(g_relocation, load_and_use, load_and_use), "ok");
}

TEST(ForkDuringFirstUse, TheFirstAiRequestSettingUpTlsLeavesTheChildsRequestsWorking) {
  find_real_functions();
  ASSERT_NE(g_real_tls_init, nullptr) << "libssl.so.3 is libcurl's TLS library here";
  const tavlo_test::ScopedProxyFreeEnvironment no_proxy;
  std::vector<tavlo_test::MockReply> replies(4, tavlo_test::completion("described"));
  const tavlo_test::MockAiServer server(std::move(replies));
  ASSERT_NE(server.port(), 0);
  morvel_shared::ai::config::AiConfig config;
  config.base_url = server.base_url();
  config.api_key = "sk-test";
  config.model = "test-model";
  config.timeout = 10s;
  config.max_attempts = 1;
  const auto request = [&] {
    const morvel_shared::ai::http::Client client({1 << 20, 64});
    std::vector<morvel_shared::ai::http::ChatMessage> messages;
    messages.push_back(morvel_shared::ai::http::ChatMessage::text("user", "describe"));
    auto reply = client.call(config, std::move(messages), false);
    if (reply.ok() && *reply == "described") return 0;
    std::fprintf(stderr, "request: %s\n",
                 reply.ok() ? reply->c_str() : reply.error().message().c_str());
    return 1;
  };
  EXPECT_EQ(fork_during_first(g_tls_init, request, request), "ok");
}

bool converts_with_cleanup(const std::string& pdf) {
  TavloDocument* doc = tavlo_parse_bytes_with_options(reinterpret_cast<const uint8_t*>(pdf.data()),
                                                      pdf.size(), nullptr);
  if (doc == nullptr) return false;
  char* markdown = tavlo_to_markdown(doc, 0x10);
  const bool found =
      markdown != nullptr && std::string(markdown).find("Page 3 line 2") != std::string::npos;
  if (!found) std::fprintf(stderr, "converted: %s\n", markdown != nullptr ? markdown : "(null)");
  tavlo_free_string(markdown);
  tavlo_free_document(doc);
  return found;
}

// The first clean-up compiles its patterns, each with PCRE2's JIT, and sets up ICU's normaliser.
TEST(ForkDuringFirstUse, TheFirstCleanUpConversionLeavesTheChildsConversionsWorking) {
  find_real_functions();
  const std::string pdf = tavlo_test::text_pages(4, 4);
  const auto convert = [&] { return converts_with_cleanup(pdf) ? 0 : 1; };
  for (HeldCall* held : {&g_jit_lock, &g_icu_lock}) {
    EXPECT_EQ(fork_during_first(*held, convert, convert), "ok")
        << (held == &g_jit_lock ? "inside PCRE2's JIT" : "inside ICU's set-up");
  }
}

std::string fixture(const char* relative) {
  std::ifstream in(std::string(TAVLO_FIXTURES_DIR) + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The document `pdf` opened with `options`, and its JSON (compact), or empty with the error told.
std::string parsed_json(const std::string& pdf, const char* options) {
  TavloDocument* doc = tavlo_parse_bytes_with_options(reinterpret_cast<const uint8_t*>(pdf.data()),
                                                      pdf.size(), options);
  if (doc == nullptr) {
    std::fprintf(stderr, "parse: kind %d, %s\n", static_cast<int>(tavlo_last_error_kind()),
                 tavlo_last_error());
    return {};
  }
  char* json = tavlo_to_json(doc, 1);
  std::string out = json != nullptr ? json : "";
  tavlo_free_string(json);
  tavlo_free_document(doc);
  return out;
}

// The first parse of an encrypted file sets up libcrypto and fetches its MD5, for the file's key,
// and for AES its AES-128-CBC too.
TEST(ForkDuringFirstUse, TheFirstParseOfAnEncryptedFileLeavesTheChildsParsesWorking) {
  find_real_functions();
  struct Case {
    const char* fixture;
    HeldCall* held;
    const char* inside;
  };
  const Case cases[] = {
      {"raw/rc4_128.pdf", &g_digest_fetch, "MD5's fetch, for an RC4 file"},
      {"raw/aes_128.pdf", &g_digest_fetch, "MD5's fetch, for an AES file"},
      {"raw/aes_128.pdf", &g_cipher_fetch, "AES-128-CBC's fetch"},
      {"raw/aes_128.pdf", &g_config_load, "libcrypto's load of its configuration"},
  };
  for (const Case& c : cases) {
    const std::string pdf = fixture(c.fixture);
    ASSERT_FALSE(pdf.empty()) << c.fixture;
    const auto parse = [&] {
      const std::string json = parsed_json(pdf, R"({"password": "user"})");
      const bool read = json.find("Hello page two") != std::string::npos &&
                        json.find("Tavlo fixture") != std::string::npos;
      if (!read && !json.empty()) std::fprintf(stderr, "parsed: %s\n", json.c_str());
      return read ? 0 : 1;
    };
    EXPECT_EQ(fork_during_first(*c.held, parse, parse), "ok") << c.inside << ", " << c.fixture;
  }
}

// /Info strings in legacy encodings, read through ICU's charset detector and its converters.
TEST(ForkDuringFirstUse, TheFirstReadingOfLegacyEncodedMetadataLeavesTheChildsReadingsWorking) {
  const std::string pdf = fixture("info/info_encodings.pdf");
  ASSERT_FALSE(pdf.empty());
  const auto parse = [&] {
    const std::string json = parsed_json(pdf, nullptr);
    const bool read = json.find("東京大学研究報告書の概要") != std::string::npos &&
                      json.find("서울대학교 연구 보고서 초안") != std::string::npos;
    if (!read && !json.empty()) std::fprintf(stderr, "parsed: %s\n", json.c_str());
    return read ? 0 : 1;
  };
  for (HeldCall* held : {&g_detector_open, &g_converter_open}) {
    EXPECT_EQ(fork_during_first(*held, parse, parse), "ok")
        << (held == &g_detector_open ? "inside the detector's open" : "inside a converter's open");
  }
}

// ICU's NFKC normaliser (for text set right to left) and its root locale (for case mapping).
TEST(ForkDuringFirstUse, TheFirstFetchOfIcusNfkcNormaliserOrRootLocaleLeavesTheChildsWorking) {
  const auto nfkc = [] {
    const UNormalizer2* normaliser = morvel_shared::icu_set_up::nfkc();
    if (normaliser == nullptr) return 1;
    const UChar ligature[] = {0xFB01};
    UChar out[4] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = unorm2_normalize(normaliser, ligature, 1, out, 4, &status);
    return U_SUCCESS(status) && n == 2 && out[0] == u'f' && out[1] == u'i' ? 0 : 2;
  };
  const auto lower = [] {
    std::string text;
    icu::UnicodeString::fromUTF8("ÀB")
        .toLower(morvel_shared::icu_set_up::root_locale())
        .toUTF8String(text);
    return text == "àb" ? 0 : 1;
  };
  EXPECT_EQ(fork_during_first(g_nfkc_fetch, nfkc, nfkc), "ok") << "inside the NFKC fetch";
  EXPECT_EQ(fork_during_first(g_root_locale_fetch, lower, lower), "ok")
      << "inside the root locale's fetch";
}

// The first image surface of the process builds cairo's image compositors behind a flag that
// every other thread's first surface spins on, and that no lock guards: a fork while it is set
// leaves a child whose first render spins for good. The library makes that surface under a
// fork-safe lock, so the fork waits for the set-up, and the child renders.
TEST(ForkDuringFirstUse, TheFirstRenderLeavesTheChildsRendersWorking) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "steps through cairo with x86-64's trap flag";
#else
  find_real_functions();
  g_cairo_flags = tavlo_test::cairo_set_up_flags();
  ASSERT_FALSE(g_cairo_flags.empty()) << "cairo's set-up flags were not found";
  struct sigaction step = {};
  step.sa_sigaction = &on_step;
  step.sa_flags = SA_SIGINFO;
  sigemptyset(&step.sa_mask);
  ASSERT_EQ(sigaction(SIGTRAP, &step, nullptr), 0);
  const std::string pdf = fixture("raster/text_truetype.pdf");
  ASSERT_FALSE(pdf.empty());
  const auto render = [&] {
    TavloDocument* doc = tavlo_parse_bytes_with_options(
        reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size(), nullptr);
    if (doc == nullptr) return 1;
    size_t len = 0;
    uint8_t* png = tavlo_render_page(doc, 1, R"({"dpi": 36})", &len, nullptr);
    const bool rendered = png != nullptr && len > 0;
    if (!rendered) {
      const char* error = tavlo_last_error();
      std::fprintf(stderr, "render: %s\n", error != nullptr ? error : "no library error");
    }
    tavlo_free_bytes(png, len);
    tavlo_free_document(doc);
    return rendered ? 0 : 2;
  };
  EXPECT_EQ(fork_during_first(g_cairo_set_up, render, render), "ok");
#endif
}

// Options of a Markdown conversion refined through `server`.
std::string refine_options(const tavlo_test::MockAiServer& server) {
  return R"({"ai_refine": {"base_url": ")" + server.base_url() +
         R"(", "api_key": "k", "model": "m", "instructions": null}})";
}

// A lock of OpenSSL's held at the fork, with libcurl's own set-up not yet begun.
TEST(ForkDuringFirstUse, TheFirstRefinementSettingUpOpenSslLeavesTheChildsRefinementsWorking) {
  find_real_functions();
  const tavlo_test::ScopedProxyFreeEnvironment no_proxy;
  std::vector<tavlo_test::MockReply> replies(4, tavlo_test::completion("refined text"));
  const tavlo_test::MockAiServer server(std::move(replies));
  ASSERT_NE(server.port(), 0);
  const std::string options = refine_options(server);
  const std::string pdf = tavlo_test::text_pages(2, 2);
  const auto refine = [&] {
    TavloDocument* doc = tavlo_parse_bytes_with_options(
        reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size(), nullptr);
    if (doc == nullptr) return 2;
    char* markdown = tavlo_to_markdown_with_options(doc, options.c_str());
    const bool refined = markdown != nullptr && std::string(markdown) == "refined text";
    if (!refined) std::fprintf(stderr, "refined: %s\n", markdown != nullptr ? markdown : "(null)");
    tavlo_free_string(markdown);
    tavlo_free_document(doc);
    return refined ? 0 : 1;
  };
  EXPECT_EQ(fork_during_first(g_openssl_lock, refine, refine), "ok");
}

// `body` in a child of a fork made while another thread of a fresh process, in `first`, is held
// by `held` (for as long as its hook holds it, which may be longer than a fork waits); the child
// gets the time the fork took. "ok", or what went wrong.
std::string fork_past_the_wait(HeldCall& held, const std::function<void()>& first,
                               const std::function<int(std::chrono::milliseconds)>& body) {
  return tavlo_test::run_in_child(
      [&] {
        held.armed.store(true);
        std::thread thread(first);
        if (!held.wait_until_held()) {
          std::fprintf(stderr, "the first call never reached the armed moment\n");
          held.forked.store(true);
          thread.join();
          return 2;
        }
        const auto before = std::chrono::steady_clock::now();
        const std::string child = tavlo_test::run_in_child(
            [&] {
              return body(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - before));
            },
            20s);
        held.forked.store(true);
        thread.join();
        if (child == "ok") return 0;
        std::fprintf(stderr, "the child forked at that moment: %s\n", child.c_str());
        return 1;
      },
      60s);
}

// How long a fork of this process takes to return in it.
std::chrono::milliseconds fork_time() {
  const auto before = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - before);
  if (pid > 0) (void)waitpid(pid, nullptr, 0);
  return took;
}

// A load held far longer than a fork waits for it: the fork goes ahead within its bound, and the
// child, which may hold the object half relocated, neither loads it nor waits on its own forks.
TEST(ForkDuringFirstUse, ALoadAForkStopsWaitingForLeavesAChildWhoseLoadFailsWithAMessage) {
  const auto load = [] { (void)morvel_shared::ai::curl_library::load(TAVLO_CURL_STAND_IN); };
  const auto child = [](std::chrono::milliseconds fork_took) {
    if (fork_took > 2500ms) {
      std::fprintf(stderr, "the fork waited %lld ms\n", static_cast<long long>(fork_took.count()));
      return 1;
    }
    const auto loaded = morvel_shared::ai::curl_library::load(TAVLO_CURL_STAND_IN);
    if (loaded.ok() ||
        loaded.error().find("forked while another thread was loading") == std::string::npos) {
      std::fprintf(stderr, "load in the child: %s\n", loaded.ok() ? "ok" : loaded.error().c_str());
      return 2;
    }
    if (const auto took = fork_time(); took > 500ms) {
      std::fprintf(stderr, "the child's own fork waited %lld ms\n",
                   static_cast<long long>(took.count()));
      return 3;
    }
    return 0;
  };
  EXPECT_EQ(fork_past_the_wait(g_long_relocation, load, child), "ok");
}

morvel_shared::ai::config::AiConfig mock_config(const tavlo_test::MockAiServer& server) {
  morvel_shared::ai::config::AiConfig config;
  config.base_url = server.base_url();
  config.api_key = "sk-test";
  config.model = "test-model";
  config.timeout = 10s;
  config.max_attempts = 1;
  return config;
}

// One request for a description, sent through `config`'s endpoint (trusting the certificates in
// `ca_file` when not empty).
auto ask_to_describe(const morvel_shared::ai::config::AiConfig& config, std::string ca_file = {}) {
  const morvel_shared::ai::http::Client client({1 << 20, 64}, {std::move(ca_file), {}});
  std::vector<morvel_shared::ai::http::ChatMessage> messages;
  messages.push_back(morvel_shared::ai::http::ChatMessage::text("user", "describe"));
  return client.call(config, std::move(messages), false);
}

// OpenSSL's set-up held far longer than a fork waits for it: the child's requests fail at once,
// saying why, where they would wait for good on the lock its parent's thread held.
TEST(ForkDuringFirstUse, ATlsSetUpAForkStopsWaitingForLeavesAChildWhoseRequestsFailWithAMessage) {
  find_real_functions();
  const tavlo_test::ScopedProxyFreeEnvironment no_proxy;
  std::vector<tavlo_test::MockReply> replies(4, tavlo_test::completion("described"));
  const tavlo_test::MockAiServer server(std::move(replies));
  ASSERT_NE(server.port(), 0);
  const auto config = mock_config(server);
  const auto request = [&] { return ask_to_describe(config); };
  const auto child = [&](std::chrono::milliseconds fork_took) {
    if (fork_took > 2500ms) {
      std::fprintf(stderr, "the fork waited %lld ms\n", static_cast<long long>(fork_took.count()));
      return 1;
    }
    const auto reply = request();
    if (reply.ok() || reply.error().message().find("transport failure") == std::string::npos ||
        reply.error().message().find("forked while another thread was loading or setting up") ==
            std::string::npos) {
      std::fprintf(stderr, "request: %s\n",
                   reply.ok() ? reply->c_str() : reply.error().message().c_str());
      return 2;
    }
    return 0;
  };
  EXPECT_EQ(fork_past_the_wait(
                g_openssl_lock_long, [&] { (void)request(); }, child),
            "ok");
}

// The first AI request sets up libcrypto and fetches the algorithms an encrypted file needs
// before the TLS library, which fetches its own for each connection under the same locks, is set
// up: a child forked at any moment of a request has them at hand.
TEST(ForkDuringFirstUse, TheFirstAiRequestLeavesTheChildsFirstEncryptedParseWorking) {
  find_real_functions();
  const tavlo_test::ScopedProxyFreeEnvironment no_proxy;
  std::vector<tavlo_test::MockReply> replies(4, tavlo_test::completion("described"));
  const tavlo_test::MockAiServer server(std::move(replies));
  ASSERT_NE(server.port(), 0);
  const auto config = mock_config(server);
  const auto request = [&] { return ask_to_describe(config).ok() ? 0 : 1; };
  const std::string pdf = fixture("raw/aes_128.pdf");
  ASSERT_FALSE(pdf.empty());
  const auto parse = [&] {
    return parsed_json(pdf, R"({"password": "user"})").find("Hello page two") != std::string::npos
               ? 0
               : 1;
  };
  for (HeldCall* held : {&g_digest_fetch, &g_cipher_fetch}) {
    EXPECT_EQ(fork_during_first(*held, request, parse), "ok")
        << (held == &g_digest_fetch ? "inside a digest's fetch" : "inside a cipher's fetch");
  }
}

// The first HTTPS request builds what every connection asks libcrypto for: the ciphers, digests
// and other algorithms of a new connection's context, and those of a handshake. A fork held inside
// one of those fetches leaves a child whose own HTTPS requests and first decryption work.
TEST(ForkDuringFirstUse, TheFirstHttpsRequestLeavesTheChildsRequestsAndDecryptionWorking) {
  find_real_functions();
  ASSERT_NE(g_real_tls_init, nullptr) << "libssl.so.3 is libcurl's TLS library here";
  const tavlo_test::ScopedProxyFreeEnvironment no_proxy;
  std::vector<tavlo_test::MockReply> replies(8, tavlo_test::completion("described"));
  const tavlo_test::MockAiServer server(std::move(replies),
                                        tavlo_test::MockAiServer::Transport::Https);
  ASSERT_NE(server.port(), 0);
  const auto config = mock_config(server);
  const auto request = [&] {
    const auto reply = ask_to_describe(config, server.certificate().string());
    if (reply.ok() && *reply == "described") return 0;
    std::fprintf(stderr, "request: %s\n",
                 reply.ok() ? reply->c_str() : reply.error().message().c_str());
    return 1;
  };
  const std::string pdf = fixture("raw/aes_128.pdf");
  ASSERT_FALSE(pdf.empty());
  const auto request_and_parse = [&] {
    if (const int failed = request(); failed != 0) return failed;
    return parsed_json(pdf, R"({"password": "user"})").find("Hello page two") != std::string::npos
               ? 0
               : 2;
  };
  for (HeldCall* held : {&g_context_cipher_fetch, &g_handshake_kdf_fetch}) {
    EXPECT_EQ(fork_during_first(*held, request, request_and_parse), "ok")
        << (held == &g_context_cipher_fetch ? "inside a context's fetch of its ciphers"
                                            : "inside a handshake's fetch of its key derivation");
  }
}

// Every later HTTPS connection still takes libcrypto's write locks until its handshake is done:
// a fork held inside one (a fetch of a cipher the provider lacks, made anew by every connection)
// waits for the handshake, and leaves a child whose own HTTPS requests and first decryption work.
// Held far longer than a fork waits, the fork goes on and the child's HTTPS requests fail at once,
// saying why, while its decryption (of algorithms kept before) and its requests in clear text,
// which take none of those locks, still work.
TEST(ForkDuringFirstUse, ALaterHttpsConnectionLeavesTheChildsRequestsAndDecryptionWorking) {
  find_real_functions();
  ASSERT_NE(g_real_tls_init, nullptr) << "libssl.so.3 is libcurl's TLS library here";
  const tavlo_test::ScopedProxyFreeEnvironment no_proxy;
  std::vector<tavlo_test::MockReply> replies(8, tavlo_test::completion("described"));
  const tavlo_test::MockAiServer server(std::move(replies),
                                        tavlo_test::MockAiServer::Transport::Https);
  ASSERT_NE(server.port(), 0);
  std::vector<tavlo_test::MockReply> clear_replies(4, tavlo_test::completion("described"));
  const tavlo_test::MockAiServer clear_server(std::move(clear_replies));
  ASSERT_NE(clear_server.port(), 0);
  const auto config = mock_config(server);
  const auto request = [&] { return ask_to_describe(config, server.certificate().string()); };
  const auto described = [](const auto& reply) {
    if (reply.ok() && *reply == "described") return true;
    std::fprintf(stderr, "request: %s\n",
                 reply.ok() ? reply->c_str() : reply.error().message().c_str());
    return false;
  };
  // A first request, then the one whose connection the fork lands in.
  const auto first = [&] {
    (void)request();
    g_later_connections.store(true);
    (void)request();
  };
  const std::string pdf = fixture("raw/aes_128.pdf");
  ASSERT_FALSE(pdf.empty());
  const auto decrypts = [&] {
    return parsed_json(pdf, R"({"password": "user"})").find("Hello page two") != std::string::npos;
  };
  const auto waited = [&](std::chrono::milliseconds fork_took) {
    if (fork_took > 2500ms) {
      std::fprintf(stderr, "the fork waited %lld ms\n", static_cast<long long>(fork_took.count()));
      return 1;
    }
    if (!described(request())) return 2;
    return decrypts() ? 0 : 3;
  };
  EXPECT_EQ(fork_past_the_wait(g_missing_cipher_fetch, first, waited), "ok");
  const auto went_on = [&](std::chrono::milliseconds fork_took) {
    if (fork_took > 2500ms) {
      std::fprintf(stderr, "the fork waited %lld ms\n", static_cast<long long>(fork_took.count()));
      return 1;
    }
    const auto reply = request();
    if (reply.ok() || reply.error().message().find("transport failure") == std::string::npos ||
        reply.error().message().find("HTTPS connections cannot be made in this process: it was "
                                     "forked while another thread was setting one up") ==
            std::string::npos) {
      std::fprintf(stderr, "request: %s\n",
                   reply.ok() ? reply->c_str() : reply.error().message().c_str());
      return 2;
    }
    if (!decrypts()) return 3;
    return described(ask_to_describe(mock_config(clear_server))) ? 0 : 4;
  };
  EXPECT_EQ(fork_past_the_wait(g_missing_cipher_fetch_long, first, went_on), "ok");
}

// libcrypto's set-up held far longer than a fork waits for it: in the child, a parse of an
// encrypted file fails at once, saying why, where it would wait for good on a lock its parent's
// thread held; a parse of a file without encryption still works, pictures and all, the
// descriptions its pictures cannot get (the HTTPS libraries need OpenSSL too) are counted, and a
// refinement it cannot ask for leaves the Markdown as it was.
TEST(ForkDuringFirstUse, ALibcryptoSetUpAForkStopsWaitingForLeavesAChildWhoseDecryptionFails) {
  find_real_functions();
  const tavlo_test::ScopedProxyFreeEnvironment no_proxy;
  std::vector<tavlo_test::MockReply> replies(4, tavlo_test::completion("A grey square"));
  const tavlo_test::MockAiServer server(std::move(replies));
  ASSERT_NE(server.port(), 0);
  const std::string encrypted = fixture("raw/aes_128.pdf");
  ASSERT_FALSE(encrypted.empty());
  const std::string pictures = tavlo_test::text_pages(2, 2, /*picture=*/true);
  const std::string ai_options = R"({"ai_base_url": ")" + server.base_url() +
                                 R"(", "ai_api_key": "k", "ai_model": "m", "min_image_dimension": 0,
      "extract_resources": true})";
  const char* const password = R"({"password": "user"})";
  const auto first = [&] { (void)parsed_json(encrypted, password); };
  const auto child = [&](std::chrono::milliseconds fork_took) {
    if (fork_took > 2500ms) {
      std::fprintf(stderr, "the fork waited %lld ms\n", static_cast<long long>(fork_took.count()));
      return 1;
    }
    TavloDocument* doc = tavlo_parse_bytes_with_options(
        reinterpret_cast<const uint8_t*>(encrypted.data()), encrypted.size(), password);
    const std::string error = tavlo_last_error() != nullptr ? tavlo_last_error() : "";
    if (doc != nullptr || tavlo_last_error_kind() != 1 ||
        error.find("forked while another thread was setting up OpenSSL") == std::string::npos) {
      std::fprintf(stderr, "encrypted parse: %s, kind %d, %s\n", doc != nullptr ? "ok" : "failed",
                   static_cast<int>(tavlo_last_error_kind()), error.c_str());
      tavlo_free_document(doc);
      return 2;
    }
    // The same picture on both pages is kept once, under its first name.
    const std::string json = parsed_json(pictures, ai_options.c_str());
    if (json.find("Page 2 line 2") == std::string::npos ||
        json.find("page2_Im0") != std::string::npos ||
        json.find("\"ai_fallback_count\":0") != std::string::npos) {
      std::fprintf(stderr, "parse with pictures: %s\n", json.c_str());
      return 3;
    }
    // A refinement it cannot ask for leaves the Markdown as written.
    TavloDocument* plain = tavlo_parse_bytes_with_options(
        reinterpret_cast<const uint8_t*>(pictures.data()), pictures.size(), nullptr);
    if (plain == nullptr) return 4;
    char* markdown = tavlo_to_markdown_with_options(plain, refine_options(server).c_str());
    const bool unrefined =
        markdown != nullptr && std::string(markdown).find("Page 2 line 2") != std::string::npos;
    tavlo_free_string(markdown);
    tavlo_free_document(plain);
    return unrefined ? 0 : 5;
  };
  EXPECT_EQ(fork_past_the_wait(g_openssl_lock_long, first, child), "ok");
  EXPECT_TRUE(server.requests().empty());
}

// libcurl's global set-up runs once, is published only once it has run, and a fork waits for it;
// a fork waits for each curl_easy_init too (the stand-in for libcurl reports both).
TEST(ForkDuringFirstUse, LibcurlsGlobalSetUpAndNewHandlesAreWaitedFor) {
  namespace curl = morvel_shared::ai::curl_library;
  const auto set_up = [](int& ended_when_done) {
    const auto lib = curl::load(TAVLO_CURL_STAND_IN);
    if (!lib) return 3;
    const CURLcode code = curl::global_init(*lib);
    ended_when_done = g_global_init_call.ended.load();
    if (code != CURLE_OK) return 4;
    CURL* handle = curl::new_handle(*lib);
    if (handle == nullptr) return 5;
    (*lib).easy_cleanup(handle);
    return 0;
  };
  const auto child_finds = [](HeldCall& held, const char* what) {
    if (held.inside.load() == 0) return 0;
    std::fprintf(stderr, "forked inside %s\n", what);
    return 1;
  };
  // A second caller arriving meanwhile returns only once the set-up has run, and runs none.
  const std::string raced = tavlo_test::run_in_child(
      [&] {
        g_global_init_call.armed.store(true);
        int first_saw = 0;
        std::thread first([&] { (void)set_up(first_saw); });
        if (!g_global_init_call.wait_until_held()) return 2;
        int second_saw = 0;
        std::thread second([&] { (void)set_up(second_saw); });
        const std::string child = tavlo_test::run_in_child(
            [&] { return child_finds(g_global_init_call, "curl_global_init"); }, 20s);
        g_global_init_call.forked.store(true);
        first.join();
        second.join();
        if (child != "ok") return 1;
        if (second_saw != 1) {
          std::fprintf(stderr, "the second caller returned with %d set-ups ended\n", second_saw);
          return 6;
        }
        if (const int runs = g_global_init_call.ended.load(); runs != 1) {
          std::fprintf(stderr, "curl_global_init ran %d times\n", runs);
          return 7;
        }
        return 0;
      },
      60s);
  EXPECT_EQ(raced, "ok");
  int ignored = 0;
  EXPECT_EQ(fork_during_first(
                g_easy_init_call, [&] { return set_up(ignored); },
                [&] { return child_finds(g_easy_init_call, "curl_easy_init"); }),
            "ok");
}

// A library found wanting is unloaded, and a fork waits for that as for a load.
TEST(ForkDuringFirstUse, AnUnloadIsWaitedFor) {
  const auto load = [] {
    const auto loaded = morvel_shared::ai::curl_library::load(TAVLO_CURL_STAND_IN_INCOMPLETE);
    return loaded.ok() ? 1 : 0;
  };
  const auto child = [] {
    if (g_unload_call.inside.load() == 0) return 0;
    std::fprintf(stderr, "forked inside the unload\n");
    return 1;
  };
  EXPECT_EQ(fork_during_first(g_unload_call, load, child), "ok");
}

}  // namespace
