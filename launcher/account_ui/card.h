#pragma once
// The sign-in card as plain data: the elements a view draws, in order, with
// every text, element id, tab index, colour, size and click they carry. The
// builders read only their arguments; a view turns the result into its own
// items (and hands clicks back to AccountPanel::activate) without deciding
// anything itself.
//
// Sizes are logical pixels; colours sRGB. The four text fields are not drawn
// here: a LabelledField names which of the panel's fields goes under its
// label, and the view puts its long-lived field item there.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/account_ui/panel_account.h"
#include "launcher/account_ui/panel_mode.h"

#include "launcher/theme/theme.h"

namespace olvane_launcher::account_ui {

// The panel's four text fields.
enum class PanelField : std::uint8_t { Email, Password, PasswordAgain, Code };

// The card's colours are the window's palette (launcher/theme/theme.h).
using Colour = Rgba;

struct Edges {
  float top = 0;
  float right = 0;
  float bottom = 0;
  float left = 0;
  bool operator==(const Edges&) const = default;
};

// How an element lays out its children.
enum class Layout : std::uint8_t {
  Block,            // a plain box (text elements)
  Column,           // vertical flex
  Row,              // horizontal flex, children centred across
  RowSpaceBetween,  // horizontal flex, two children at its two ends
  RowCentred,       // horizontal flex, content centred along the row (buttons)
};

// What an element looks like. Unset values are inherited from the card (text
// colour, font size) or the toolkit's defaults.
struct ElementStyle {
  Layout layout = Layout::Block;
  float font_size = 0;    // 0: inherited
  int font_weight = 0;    // 0: inherited
  std::optional<Colour> text_colour;
  std::optional<Colour> hover_text_colour;  // while the pointer is over it
  std::optional<Colour> background;
  float border_width = 0;
  std::optional<Colour> border_colour;
  std::optional<Colour> focus_border_colour;  // while it holds keyboard focus
  float corner_radius = 0;
  Edges padding;
  float margin_top = 0;
  float gap = 0;            // between children
  float line_height = 0;    // a multiple of the font size; 0: inherited
  float opacity = 1;
  bool pointing_hand = false;
  bool full_width = false;  // 100 % of the parent's width
  bool wraps = false;       // the text wraps at the width it is given (else one line at its own width)
  // A rule of the "or" divider: grows and shrinks equally with its sibling
  // (grow 1, shrink 1, basis 0), its height is 1 px.
  bool rule = false;
  bool operator==(const ElementStyle&) const = default;
};

enum class ElementKind : std::uint8_t {
  Heading,          // text
  Caption,          // text, muted
  LabelledField,    // children: the label (Text), then the field (`field`)
  Text,             // a plain text box (labels, the "or")
  Field,            // the panel's text field named by `field`
  MessageLine,      // text: the card's error or notice
  SubmitColumn,     // children: the message line when there is one, then the "submit" button
  PrimaryButton,    // id, text, tab index, action
  SecondaryButton,  // id, text, tab index, action
  ButtonColumn,     // children: buttons
  OrDivider,        // children: rule, "or", rule
  Rule,
  LinksRow,         // children: two links, at the two ends
  Link,             // id, text, tab index, action
};

// What a click on an element does (AccountPanel::activate runs it).
enum class CardAction : std::uint8_t {
  None,
  Retry,       // retry_clicked
  Submit,      // submit_clicked
  Back,        // back_clicked
  Forgot,      // forgot_clicked
  Create,      // create_clicked
  Resend,      // resend_clicked
  Provider,    // provider_clicked with `provider`
  Reopen,      // reopen_clicked
  CancelFlow,  // cancel_flow_clicked
};

struct CardElement {
  ElementKind kind = ElementKind::Text;
  std::string id;  // element id; empty when it has none
  std::string text;
  // A stop of the Tab order with this index; none: not focusable.
  std::optional<int> tab_index;
  CardAction action = CardAction::None;
  std::optional<SignInProvider> provider;
  std::optional<PanelField> field;
  ElementStyle style;
  std::vector<CardElement> children;

  // The first element with this id in this subtree, depth first.
  const CardElement* find(std::string_view element_id) const;
  bool operator==(const CardElement&) const = default;
};

// Which of the card's states is drawn.
enum class CardContent : std::uint8_t {
  Connecting,
  Unreachable,
  BrowserFlow,
  SignIn,
  CreateAccount,
  CheckEmail,
  ResetPassword,
  ChooseNewPassword,
};

struct CardView {
  CardContent content = CardContent::Connecting;
  // The card's children, in order.
  std::vector<CardElement> children;

  // The first element with this id, depth first.
  const CardElement* find(std::string_view element_id) const;
  // Every element with a tab index, depth first, in tree order.
  std::vector<const CardElement*> tab_stops() const;
};

// Texts of the card.
struct CardText {
  static constexpr std::string_view sign_in_heading = "Sign in to Olvane";
  static constexpr std::string_view connecting = "Connecting to Olvane accounts\u2026";
  static constexpr std::string_view unreachable =
      "Can't reach Olvane accounts right now. Check your internet connection, then try again.";
  static constexpr std::string_view try_again = "Try again";
  static constexpr std::string_view back = "Back to sign in";
};

// ---- the pieces ----

// "Sign in to Olvane", then the connecting caption; or, when not connecting,
// the unreachable caption and the "retry" button (tab index 1).
std::vector<CardElement> connection_status_card(bool busy, bool connecting);
// 22 px, weight 700.
CardElement card_heading(std::string text);
// #9A9EA8, line height 1.5.
CardElement muted_caption(std::string text);
// A column (gap 6 px) of a 13 px #9A9EA8 label and the field.
CardElement labelled_field(std::string label, PanelField field);
// A column (top margin 4 px, gap 12 px) of the optional element, then the
// primary button "submit" (tab index 10) with the label.
CardElement submit_button(bool busy, std::string label, std::optional<CardElement> above);
// The link "back" (tab index 20), "Back to sign in"; works while busy.
CardElement back_link();
// The primary and secondary button shapes; dimmed to 0.6 and without the
// pointing hand while busy.
CardElement primary_button(std::string id, int tab_index, std::string label, CardAction action, bool busy);
CardElement secondary_button(std::string id, int tab_index, std::string label, CardAction action, bool busy);
// A link: grey, #ECE9E4 under the pointer, the pointing hand always.
CardElement link(std::string id, int tab_index, std::string label, CardAction action);
// The card's message line in the given colour.
CardElement message_line(std::string text, Colour colour);

// The whole card from the panel's mode, error, notice and busy flag and one
// snapshot of the account state: the content is chosen by the first that
// applies of connecting, unreachable, a browser sign-in in progress, and the
// form of the mode. The message line is the first of: `error` (red); in
// SignIn without a browser sign-in, the snapshot's flow error (red); `notice`
// (grey); in SignIn, the snapshot's notice (grey). Never fails.
CardView build_card(const PanelMode& mode, const std::optional<std::string>& error,
                    const std::optional<std::string>& notice, bool busy, const CardSnapshot& snapshot);

}  // namespace olvane_launcher::account_ui
