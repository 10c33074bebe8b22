#include "morvel_shared/refine/link.h"

#include <gtest/gtest.h>

#include <string>

namespace morvel_shared::refine::link {
namespace {

TEST(RefineLink, Normalize) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"a\\b\\\\c//d///e", "a/b/c/d/e"},
      {"images\\fig 1.png", "images/fig 1.png"},
      {"./a//b/", "./a/b/"},
      {"http://example.com//a\\b", "http://example.com//a\\b"},
      {"//cdn.example.com//x", "//cdn.example.com//x"},
      {"C:\\docs\\\\a.pdf", "C:/docs/a.pdf"},  // a drive letter is no scheme
      // Anything that starts with a scheme is a URI and stays as written.
      {"data:image/png;base64,iVBO//AB+/", "data:image/png;base64,iVBO//AB+/"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"urn:isbn:0-486-27557-4", "urn:isbn:0-486-27557-4"},
      {"x-my.app+v2:open//now", "x-my.app+v2:open//now"},
      {"1ab:x//y", "1ab:x/y"},  // a scheme starts with a letter
      {"ab/c:d//e", "ab/c:d/e"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace morvel_shared::refine::link
