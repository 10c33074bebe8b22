// Test helper: a scripted chat-completions endpoint (tests/support/mock_ai_server.py) on
// 127.0.0.1, started by the constructor and stopped by the destructor, with the requests it
// received. Also makes a throw-away certificate for 127.0.0.1 and localhost when asked for TLS.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavlo_test {

// One scripted reply; see the script's description of the fields.
struct MockReply {
  int status = 200;
  std::string body;
  std::optional<std::vector<uint8_t>> raw_body;  // bytes sent in place of `body`
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::pair<char, size_t>> fill;  // one ASCII byte repeated
  int delay_ms = 0;
  bool drop = false;       // close the connection without answering
  bool no_length = false;  // no Content-Length: the body ends when the connection closes
};

// A successful chat completion whose first choice holds `content`, with the given finish reason
// (none when empty).
MockReply completion(const std::string& content, const std::string& finish_reason = "stop");

// Replies kept for requests that carry one image (the same bytes in a "data:" URL), used in order
// like the general list.
struct ImageReplies {
  std::vector<uint8_t> image;
  std::vector<MockReply> replies;
};

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The position among the scripted images of the image the request carried, or -1.
  int image = -1;

  // The value of the first header of that name (any case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

class MockAiServer {
 public:
  enum class Transport { Http, Https };

  // Fails the running test (fatally for the caller's next step: `port()` is 0) when the server
  // cannot be started.
  explicit MockAiServer(std::vector<MockReply> replies, Transport transport = Transport::Http)
      : MockAiServer(std::move(replies), {}, transport) {}
  // Requests that carry one of the images take that image's replies, the others `replies` (an
  // empty list answers them with status 500).
  MockAiServer(std::vector<MockReply> replies, std::vector<ImageReplies> by_image,
               Transport transport = Transport::Http);
  ~MockAiServer();
  MockAiServer(const MockAiServer&) = delete;
  MockAiServer& operator=(const MockAiServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string base_url() const;
  // The certificate the server presents (PEM), for a client told to trust it.
  std::filesystem::path certificate() const { return dir_ / "cert.pem"; }
  std::vector<ReceivedRequest> requests() const;

 private:
  std::filesystem::path dir_;
  Transport transport_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// Clears the proxy variables for the life of the object, so loopback requests go straight to
// the mock whatever the machine's environment says.
class ScopedProxyFreeEnvironment {
 public:
  ScopedProxyFreeEnvironment();
  ~ScopedProxyFreeEnvironment();
  ScopedProxyFreeEnvironment(const ScopedProxyFreeEnvironment&) = delete;
  ScopedProxyFreeEnvironment& operator=(const ScopedProxyFreeEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tavlo_test
