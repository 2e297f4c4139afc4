#pragma once
// Keys for the views' list models. A list drawn from a freshly built element
// list at every render is updated in place, row by row, by these keys, so
// that an item that stays (a focused button, a text field, a hovered link)
// keeps its focus, hover and scroll across renders. An element's key is its
// element id when it has one; otherwise a word for what it is, so that the
// heading of one form is updated into the heading of the next. Keys are
// unique among siblings ("caption", "caption-2").
#include <string>
#include <string_view>
#include <vector>

#include "launcher/account_ui/card.h"

namespace olvane_launcher {

// "Heading", "Caption", "PrimaryButton", ...: what a view chooses its
// delegate by.
std::string_view element_kind_name(account_ui::ElementKind kind);

// The word a field goes by, in element keys and in what a view asks of the
// card: "email", "password", "password-again", "code".
std::string_view field_word(account_ui::PanelField field);

// The key of every element of the list, in order.
std::vector<std::string> element_keys(const std::vector<account_ui::CardElement>& siblings);

}  // namespace olvane_launcher
