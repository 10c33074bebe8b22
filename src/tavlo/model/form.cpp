/*
 * Turns a form field's value into display text by testing the variant's alternatives in turn.
 */
#include "tavlo/model/form.h"

namespace tavlo::model {

std::string FormField::display_value() const {
  // A value that is set but empty still hides the default.
  const std::optional<FieldValue>& shown = value ? value : default_value;
  if (!shown) return "";
  if (const auto* text = std::get_if<FieldText>(&*shown)) return text->text;
  if (const auto* choice = std::get_if<FieldChoice>(&*shown)) return choice->choice;
  if (const auto* state = std::get_if<FieldBoolean>(&*shown)) return state->value ? "[x]" : "[ ]";
  std::string out;
  // Only FieldChoices is left after the three tests above.
  const auto& choices = std::get<FieldChoices>(*shown).choices;
  for (size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) out += ", ";
    out += choices[i];
  }
  return out;
}

}  // namespace tavlo::model
