// Small UTF-8 text helpers shared by the refinement modules.
#pragma once

#include <string_view>
#include <vector>

namespace morvel_shared::refine::text {

// Unicode white space (the White_Space property).
bool is_white_space(char32_t c);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);
bool contains_white_space(std::string_view s);

// The line without its trailing carriage returns and line feeds.
std::string_view content(std::string_view line);
// What `content` removed.
std::string_view ending(std::string_view line);
// The text cut after every line feed; each line keeps its own ending.
std::vector<std::string_view> lines(std::string_view s);

}  // namespace morvel_shared::refine::text
