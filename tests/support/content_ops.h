// Test helper: operation lists written as content-stream snippets, lexed by the library's own
// content lexer ("0 0 m 100 0 l S" -> m, l, S).
#pragma once

#include <string_view>

#include "tavlo/parser/raw/content/content.h"

namespace tavlo_test {

tavlo::parser::raw::ContentOps lex_ops(std::string_view snippet);

// The single operation of a snippet (the last one when it holds several). Its operands stay
// valid until the tests end: the helper keeps every snippet it lexed this way.
tavlo::parser::raw::ContentOp lex_op(std::string_view snippet);

}  // namespace tavlo_test
