/*
 * Lexes snippets with the library's own lexer, and keeps each list lex_op takes an operation from.
 */
#include "support/content_ops.h"

#include <deque>
#include <mutex>
#include <span>
#include <stdexcept>

namespace tavlo_test {

tavlo::parser::raw::ContentOps lex_ops(std::string_view snippet) {
  return tavlo::parser::raw::content::parse_content_stream(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(snippet.data()), snippet.size()));
}

tavlo::parser::raw::ContentOp lex_op(std::string_view snippet) {
  static std::mutex mutex;
  // A deque leaves its elements in place as it grows at the end, so lists kept earlier are not
  // moved.
  static std::deque<tavlo::parser::raw::ContentOps> kept;
  auto ops = lex_ops(snippet);
  if (ops.empty()) throw std::invalid_argument("snippet holds no operation");
  const std::lock_guard lock(mutex);
  kept.push_back(std::move(ops));
  return kept.back().back();
}

}  // namespace tavlo_test
