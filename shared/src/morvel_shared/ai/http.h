// The library's only network client: one chat-completions exchange per call, over HTTPS (plain
// HTTP only to the loopback interface), with bounded retries of transport failures and of
// replies cut short by the model's length limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morvel_shared/ai/config.h"
#include "morvel_shared/ai/error.h"
#include "morvel_shared/expected.h"
#include "morvel_shared/json/reader.h"

namespace morvel_shared::ai::http {

struct TextPart {
  std::string text;
};
// In this library always a "data:" URL.
struct ImagePart {
  std::string url;
};
using ContentPart = std::variant<TextPart, ImagePart>;

struct ChatMessage {
  std::string role;                  // "system" or "user"
  std::vector<ContentPart> content;  // never empty

  // A message of one text part holding a copy of the text.
  static ChatMessage text(std::string_view role, std::string_view text);
};

struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  bool json_object_format = false;  // asks for a JSON object reply

  // Why the body could not be written: a text that is not UTF-8.
  struct WriteError {
    std::string message;
  };
  // The body as sent: pretty JSON, two spaces per level, "content" always an array.
  Expected<std::string, WriteError> to_json() const;
};

// The reply envelope; members not named here are skipped at every level.
struct ResponseMessage {
  std::string content;  // absent: empty
};
struct Choice {
  ResponseMessage message;
  std::optional<std::string> finish_reason;  // absent or null: none
};
struct ChatCompletionResponse {
  std::vector<Choice> choices;
};

// How the messages of a reader of replies show what a reply holds: masked with the key and cut
// to the bound of a status body.
json::Quoting reply_quoting(std::string_view api_key);

// Reads a whole reply body (only white space may follow the value).
Expected<ChatCompletionResponse, json::ReadError> read_response(
    std::string_view body, size_t max_depth, json::Quoting quoting = reply_quoting({}));

// The request URL: the base URL without its trailing slashes, then "/chat/completions".
std::string endpoint_url(std::string_view base_url);

// The pause after failed attempt n (from 1): 200 ms doubling per attempt, at most 5 s.
std::chrono::milliseconds retry_wait(uint32_t failed_attempt);

// The proxy settings for a request of this URL scheme ("http" or "https"), read through `getenv`
// from the standard variables: the scheme's own (http_proxy or https_proxy), else all_proxy;
// each in lower case first, then in upper case. An empty variable counts as unset. HTTP_PROXY in
// upper case is ignored inside a CGI request (REQUEST_METHOD set), where a client's "Proxy:"
// header arrives under that name.
struct ProxySettings {
  std::string proxy;     // empty: no proxy
  std::string no_proxy;  // the hosts reached without it, as no_proxy lists them
  bool operator==(const ProxySettings&) const = default;
};
ProxySettings proxy_settings(std::string_view scheme,
                             const std::function<const char*(const char*)>& getenv);

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// The bounds the library holds every reply to.
struct Limits {
  size_t max_reply_bytes = 0;  // a longer body fails the attempt
  size_t max_reply_depth = 0;  // JSON nesting of the reply envelope
};

class Client {
 public:
  // Server certificates are checked against the system's CA store; pauses between attempts
  // sleep on the calling thread.
  explicit Client(Limits limits) : limits_(limits) {}

  // For tests only: trusts the PEM certificates in ca_file in place of the system's store (when
  // not empty) and pauses through `sleeper` (when set).
  struct TestSeams {
    std::string ca_file;
    Sleeper sleeper;
  };
  Client(Limits limits, TestSeams seams) : limits_(limits), seams_(std::move(seams)) {}

  // One exchange: the first choice's message content, untrimmed, or the failure, masked with the
  // config's key (Error::masked). Blocks the calling thread for every attempt and pause. Nothing
  // of it outlives the call.
  Expected<std::string, error::Error> call(const config::AiConfig& config,
                                           std::vector<ChatMessage> messages, bool json_mode) const;

  // The bounds this client holds replies to; callers reading the reply text further use them too.
  const Limits& limits() const { return limits_; }

 private:
  Limits limits_;
  TestSeams seams_;
};

}  // namespace morvel_shared::ai::http
