// A fork() while another thread of a fresh process makes its first parse or its first AI request,
// caught at the moment that first call sets up what every later one uses: the processor count of
// the worker pool, the load of libcurl, and the TLS part of libcurl's global set-up. This host
// defines sched_getaffinity, OPENSSL_init_ssl and the hook a stand-in for libcurl calls while it is
// relocated itself (the link exports them, so the libraries find these before the C library's and
// libssl's): the first call of each, once armed, waits there until the fork has been made, or a
// while when the fork waits for it instead. Each child then makes the same call under a deadline:
// one left waiting for a guard, a lock or a set-up its parent's thread held at the fork, or calling
// into a library half loaded, fails.
//
// Every case runs in a process of its own, forked from this single-threaded one before anything
// was set up. Built without sanitizers only: AddressSanitizer's allocator keeps no lock across a
// fork, and its interceptors stand where these definitions do.
//
//   fork_first_use
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "morvel_shared/ai/curl_library.h"
#include "morvel_shared/ai/http.h"
#include "support/child_process.h"
#include "support/mock_ai_server.h"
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
extern "C" void tavlo_test_hold_relocation() { g_relocation.hold_if_armed(); }

extern "C" int OPENSSL_init_ssl(uint64_t options, const void* settings) {
  g_tls_init.hold_if_armed();
  return g_real_tls_init != nullptr ? g_real_tls_init(options, settings) : 0;
}

namespace {

void find_real_functions() {
  g_real_affinity = reinterpret_cast<AffinityFn>(dlsym(RTLD_NEXT, "sched_getaffinity"));
  // libssl is libcurl's, and loaded with it; the first request loads libcurl before it sets up TLS.
  void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
  if (ssl != nullptr) g_real_tls_init = reinterpret_cast<TlsInitFn>(dlsym(ssl, "OPENSSL_init_ssl"));
}

// A thread of a fresh process makes `first` while this one forks at the armed moment; the child
// runs `again`. "ok", or what went wrong.
std::string fork_during_first(HeldCall& held, const std::function<int()>& first,
                              const std::function<int()>& again) {
  return tavlo_test::run_in_child(
      [&] {
        held.armed.store(true);
        std::thread thread([&] { (void)first(); });
        if (!held.wait_until_held()) {
          std::fprintf(stderr, "the first call never reached the armed moment\n");
          held.forked.store(true);
          thread.join();
          return 2;
        }
        const std::string child = tavlo_test::run_in_child(again, 20s);
        held.forked.store(true);
        thread.join();
        if (child == "ok") return 0;
        std::fprintf(stderr, "the child forked at that moment: %s\n", child.c_str());
        return 1;
      },
      60s);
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

}  // namespace
