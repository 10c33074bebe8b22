// Which chat-completions endpoint the AI steps talk to, and how patiently. The caller's options
// fill every field; nothing here is validated.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace morvel_shared::ai::config {

struct AiConfig {
  std::string base_url;
  std::string api_key;  // a secret: never logged, never part of an error text
  std::string model;
  // Bound on one attempt of an exchange, end to end.
  std::chrono::nanoseconds timeout = std::chrono::seconds(120);
  uint32_t max_attempts = 3;  // 0 counts as 1
  bool low_confidence_pages_only = false;
  bool operator==(const AiConfig&) const = default;
};

}  // namespace morvel_shared::ai::config
