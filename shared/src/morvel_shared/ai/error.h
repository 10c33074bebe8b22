// The error of every AI operation: what went wrong in one exchange with the chat-completions
// endpoint. It never reaches the C interface; callers count it or log its display text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace morvel_shared::ai::error {

// The HTTPS client's description of a failure to reach the endpoint or read its reply.
struct Transport {
  std::string failure;
};
// A reply outside 200 to 299, with its whole body.
struct Status {
  uint16_t status = 0;
  std::string body;
};
// Every attempt's reply was cut short by the model's length limit.
struct Truncated {};
// A reply that did not have the expected form, and what did not match.
struct Schema {
  std::string what;
};
// Every attempt failed to reach the endpoint; the last failure is kept.
struct Exhausted {
  uint32_t attempts = 0;
  Transport last;
};

class Error {
 public:
  using Value = std::variant<Transport, Status, Truncated, Schema, Exhausted>;

  static Error transport(std::string failure) { return Error(Transport{std::move(failure)}); }
  static Error status(uint16_t status, std::string body) {
    return Error(Status{status, std::move(body)});
  }
  static Error truncated() { return Error(Truncated{}); }
  static Error schema(std::string what) { return Error(Schema{std::move(what)}); }
  static Error exhausted(uint32_t attempts, Transport last) {
    return Error(Exhausted{attempts, std::move(last)});
  }

  const Value& value() const { return value_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  // The same error with every text it holds masked: the key (unless empty) and every bearer
  // credential give way to a fixed mask. The client masks each error with the configured key
  // before returning it, so a reply that echoes the request cannot carry the key further.
  Error masked(std::string_view key) &&;

  // The display text. A status error shows at most the first 2 KiB of the body, with control
  // characters escaped: bodies may be megabytes long, and hosts log this text. Bearer credentials
  // are masked in every variant's text.
  std::string message() const;

 private:
  explicit Error(Value value) : value_(std::move(value)) {}
  Value value_;
};

// How much of a status error's body the display text shows, in bytes; also how much of each
// text of a reply that a schema error quotes.
inline constexpr size_t kShownBodyBytes = 2048;

}  // namespace morvel_shared::ai::error
