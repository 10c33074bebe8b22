// Test helper: the painted lines of one page of a fixture PDF, as the graphics pass gives them
// (the file loaded by RawBackend, the page's content decoded; forms are not expanded).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavlo/parser/content/vector_graphics.h"

namespace tavlo_test {

// The lines of page `page_number` of tests/fixtures/<relative>. A fixture that cannot be loaded
// fails the running test and gives no lines.
std::vector<tavlo::parser::vector_graphics::GraphicsLine> fixture_lines(const std::string& relative,
                                                                        uint32_t page_number = 1);

}  // namespace tavlo_test
