// Interactive form fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavlo::model {

enum class FieldType : uint8_t {
  Text,
  Checkbox,
  RadioButton,
  Dropdown,
  ListBox,
  PushButton,
  Signature,
};

struct FieldText {
  std::string text;
  bool operator==(const FieldText&) const = default;
};
struct FieldBoolean {
  bool value = false;  // state of a check box or radio button
  bool operator==(const FieldBoolean&) const = default;
};
struct FieldChoice {
  std::string choice;
  bool operator==(const FieldChoice&) const = default;
};
struct FieldChoices {
  std::vector<std::string> choices;
  bool operator==(const FieldChoices&) const = default;
};

// Text, Boolean, Choice, Choices in this order.
using FieldValue = std::variant<FieldText, FieldBoolean, FieldChoice, FieldChoices>;

struct FormField {
  std::string name;  // the field's full name
  FieldType field_type = FieldType::Text;
  std::optional<FieldValue> value;
  std::optional<FieldValue> default_value;

  // The value, else the default value, as text: "[x]" / "[ ]" for a state, choices joined by
  // ", ", "" when neither is set.
  std::string display_value() const;
  bool operator==(const FormField&) const = default;
};

}  // namespace tavlo::model
