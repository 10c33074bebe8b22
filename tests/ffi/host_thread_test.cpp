// What the exports leave behind on the threads that run them. glibc ends the process when it
// cannot allocate the record of a thread_local destructor, which it makes at the object's first
// use on each thread; so no call may make one, on the host's thread or on a pool worker.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "support/thread_exit_registrations.h"
#include "tavlo.h"

namespace {

const std::string kPages10 = std::string(TAVLO_FIXTURES_DIR) + "/ffi/pages10.pdf";

// Parses the fixture with these options and runs every kind of output on it.
void parse_and_convert(const char* options) {
  TavloDocument* doc = tavlo_parse_file_with_options(kPages10.c_str(), options);
  ASSERT_NE(doc, nullptr) << tavlo_last_error();
  tavlo_free_string(tavlo_to_markdown(doc, 0));
  tavlo_free_string(tavlo_to_text(doc));
  tavlo_free_string(tavlo_to_json(doc, 1));
  size_t len = 0;
  char* report = nullptr;
  uint8_t* png = tavlo_render_page(doc, 1, R"({"dpi":36})", &len, &report);
  EXPECT_NE(png, nullptr) << tavlo_last_error();
  tavlo_free_bytes(png, len);
  tavlo_free_string(report);
  tavlo_free_document(doc);
}

TEST(HostThread, CallsRegisterNoThreadExitDestructor) {
  struct Case {
    const char* name;
    std::function<void()> calls;
  };
  const Case cases[] = {
      // The last-error slot, first used by a failing call that stores a message.
      {"failing call",
       [] {
         EXPECT_EQ(tavlo_parse_file("/nonexistent/file.pdf"), nullptr);
         EXPECT_NE(tavlo_last_error(), nullptr);
       }},
      // Decoding, font lookups and text cleanup all on the host's thread.
      {"sequential parse", [] { parse_and_convert(R"({"parallel":false})"); }},
      // The same on the pool's workers.
      {"parallel parse", [] { parse_and_convert(nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t anywhere = tavlo_test::thread_exit_registrations_anywhere();
    size_t here = 0;
    // A fresh thread each time: a registration happens once per thread and object.
    std::thread([&] {
      c.calls();
      here = tavlo_test::thread_exit_registrations_here();
    }).join();
    EXPECT_EQ(here, 0u);
    EXPECT_EQ(tavlo_test::thread_exit_registrations_anywhere(), anywhere);
  }
}

}  // namespace
