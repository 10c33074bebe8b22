/*
 * Checks the text a form field shows, with one case for each kind of value. The value wins over
 * the default, and the default is used only when there is no value.
 */
#include "tavlo/model/form.h"

#include <gtest/gtest.h>

namespace tavlo::model {
namespace {

TEST(FormFieldDisplayValue, Cases) {
  struct Case {
    const char* name;
    std::optional<FieldValue> value;
    std::optional<FieldValue> default_value;
    std::string expected;
  };
  // An unchecked box with a checked default gives "[ ]": false counts as a value and must not fall
  // through to the default.
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, ""},
      {"text", FieldText{"Ada"}, FieldText{"ignored"}, "Ada"},
      {"choice", FieldChoice{"Red"}, std::nullopt, "Red"},
      {"checked", FieldBoolean{true}, std::nullopt, "[x]"},
      {"unchecked", FieldBoolean{false}, FieldBoolean{true}, "[ ]"},
      {"default used when value absent", std::nullopt, FieldBoolean{true}, "[x]"},
      {"choices joined", FieldChoices{{"one", "two"}}, std::nullopt, "one, two"},
      {"no choices", FieldChoices{}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    FormField f{"field", FieldType::Text, c.value, c.default_value};
    EXPECT_EQ(f.display_value(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tavlo::model
