/*
 * Gives sibling elements string keys and maps the field and kind enums to fixed words.
 * element_keys takes a base key for each element, from its id or else its kind, and numbers the
 * repeats. Field elements also go through field_word, so the inputs of a form are told apart by
 * what they hold.
 */
#include "launcher/view_models/element_keys.h"

#include <map>

namespace olvane_launcher {

namespace {

using account_ui::CardElement;
using account_ui::ElementKind;
using account_ui::PanelField;

// An id wins over the kind. Without one, a field's key joins a prefix and its word, as in
// "labelled-email" or "field-code"; with no field set, the word is "field".
std::string base_key(const CardElement& element) {
  if (!element.id.empty()) return element.id;
  switch (element.kind) {
    case ElementKind::Heading:
      return "heading";
    case ElementKind::Caption:
      return "caption";
    case ElementKind::LabelledField:
      return "labelled-" + std::string(element.field ? field_word(*element.field) : "field");
    case ElementKind::Text:
      return "text";
    case ElementKind::Field:
      return "field-" + std::string(element.field ? field_word(*element.field) : "field");
    case ElementKind::MessageLine:
      return "message";
    case ElementKind::SubmitColumn:
      return "submit-column";
    case ElementKind::ButtonColumn:
      return "buttons";
    case ElementKind::OrDivider:
      return "or";
    case ElementKind::Rule:
      return "rule";
    case ElementKind::LinksRow:
      return "links";
    // Three kinds share one word, so among siblings without ids a Link after a PrimaryButton
    // becomes "button-2".
    case ElementKind::PrimaryButton:
    case ElementKind::SecondaryButton:
    case ElementKind::Link:
      return "button";
  }
  return "element";
}

}  // namespace

std::string_view field_word(PanelField field) {
  switch (field) {
    case PanelField::Email:
      return "email";
    case PanelField::Password:
      return "password";
    case PanelField::PasswordAgain:
      return "password-again";
    case PanelField::Code:
      return "code";
  }
  return "field";
}

std::string_view element_kind_name(ElementKind kind) {
  switch (kind) {
    case ElementKind::Heading:
      return "Heading";
    case ElementKind::Caption:
      return "Caption";
    case ElementKind::LabelledField:
      return "LabelledField";
    case ElementKind::Text:
      return "Text";
    case ElementKind::Field:
      return "Field";
    case ElementKind::MessageLine:
      return "MessageLine";
    case ElementKind::SubmitColumn:
      return "SubmitColumn";
    case ElementKind::PrimaryButton:
      return "PrimaryButton";
    case ElementKind::SecondaryButton:
      return "SecondaryButton";
    case ElementKind::ButtonColumn:
      return "ButtonColumn";
    case ElementKind::OrDivider:
      return "OrDivider";
    case ElementKind::Rule:
      return "Rule";
    case ElementKind::LinksRow:
      return "LinksRow";
    case ElementKind::Link:
      return "Link";
  }
  // A value outside the listed kinds is named as plain text.
  return "Text";
}

std::vector<std::string> element_keys(const std::vector<CardElement>& siblings) {
  std::vector<std::string> keys;
  keys.reserve(siblings.size());
  std::map<std::string, int> seen;
  for (const CardElement& element : siblings) {
    std::string key = base_key(element);
    // Counts the base key, before any suffix is added: three captions give "caption", "caption-2"
    // and "caption-3". Numbers follow list order, so without the first caption the other two
    // become "caption" and "caption-2".
    const int count = ++seen[key];
    if (count > 1) key += "-" + std::to_string(count);
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace olvane_launcher
