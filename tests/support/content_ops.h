// Test helper: operation lists written as content-stream snippets, lexed by the library's own
// content lexer ("0 0 m 100 0 l S" -> m, l, S).
#pragma once

#include <string_view>
#include <vector>

#include "tavlo/parser/raw/content.h"

namespace tavlo_test {

std::vector<tavlo::parser::raw::ContentOp> lex_ops(std::string_view snippet);

// The single operation of a snippet (the last one when it holds several).
tavlo::parser::raw::ContentOp lex_op(std::string_view snippet);

}  // namespace tavlo_test
