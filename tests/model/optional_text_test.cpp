/*
 * Compares OptionalText with std::optional<std::string>, in both directions and in every state:
 * absent, empty and with text. The second half changes a copy and reassigns it, to show that the
 * original keeps its text.
 */
#include "tavlo/model/optional_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavlo::model {
namespace {

// The field replaced std::optional<std::string>; the JSON form tells absent (null) from present
// and empty (""), and copies of a record must not share their texts.
TEST(OptionalText, ActsAsAnOptionalString) {
  const OptionalText absent;
  const OptionalText empty = std::string();
  const OptionalText word = "word";
  EXPECT_FALSE(absent);
  EXPECT_TRUE(empty.has_value());
  EXPECT_EQ(absent, std::nullopt);
  EXPECT_NE(empty, absent);
  EXPECT_NE(empty, word);
  EXPECT_EQ(word, OptionalText(std::string("word")));
  EXPECT_EQ(absent.value_or("-"), "-");
  EXPECT_EQ(word.value_or("-"), "word");
  // Equality has to work with either type on the left, and an empty text must not equal an absent
  // one.
  EXPECT_TRUE(absent == std::optional<std::string>());
  EXPECT_TRUE(std::optional<std::string>() == absent);
  EXPECT_FALSE(empty == std::optional<std::string>());
  EXPECT_TRUE(word == std::optional<std::string>("word"));
  EXPECT_EQ(std::optional<std::string>(absent), std::nullopt);
  EXPECT_EQ(std::optional<std::string>(empty), std::optional<std::string>(""));
  // Reading an absent text throws through both * and ->, where std::optional leaves the same
  // access undefined.
  EXPECT_THROW((void)*absent, std::bad_optional_access);
  EXPECT_THROW((void)absent->size(), std::bad_optional_access);

  OptionalText copy = word;
  copy->append("s");
  EXPECT_EQ(*word, "word");
  EXPECT_EQ(*copy, "words");
  // The copy passes from text to absent, to a new text and back to absent, covering each kind of
  // assignment.
  copy = absent;
  EXPECT_FALSE(copy);
  copy = std::optional<std::string>("again");
  EXPECT_EQ(*copy, "again");
  copy = std::nullopt;
  EXPECT_FALSE(copy);
}

}  // namespace
}  // namespace tavlo::model
