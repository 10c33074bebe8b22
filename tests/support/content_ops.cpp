#include "support/content_ops.h"

#include <span>
#include <stdexcept>

namespace tavlo_test {

std::vector<tavlo::parser::raw::ContentOp> lex_ops(std::string_view snippet) {
  return tavlo::parser::raw::content::parse_content_stream(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(snippet.data()), snippet.size()));
}

tavlo::parser::raw::ContentOp lex_op(std::string_view snippet) {
  auto ops = lex_ops(snippet);
  if (ops.empty()) throw std::invalid_argument("snippet holds no operation");
  return std::move(ops.back());
}

}  // namespace tavlo_test
