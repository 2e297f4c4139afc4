/*
 * Turns the panel's mode, messages and busy flag plus one account snapshot into a tree of styled
 * elements. Control enters at build_card, which returns early for connecting, unreachable and a
 * running browser sign-in; otherwise it picks one message and lets the mode's variant select a
 * form. The form functions append to the view's children, using small builders that return
 * elements by value, so the tree owns all its text. No mutable state is shared between calls. The
 * find and tab-stop functions later walk the finished tree and hand out pointers into it.
 */
#include "launcher/account_ui/card.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <variant>

#include "core/common/overloaded.h"

namespace olvane_launcher::account_ui {

namespace {

using launcher_core::Overloaded;

// Applied in button() alone, so links, captions and fields keep full opacity while the panel is
// busy.
constexpr float busy_opacity = 0.6f;

CardElement text_element(ElementKind kind, std::string text, ElementStyle style) {
  CardElement element;
  element.kind = kind;
  element.text = std::move(text);
  element.style = style;
  return element;
}

// The result has no id, tab index or action, so a container is never a tab stop itself; only its
// descendants can be.
CardElement container(ElementKind kind, ElementStyle style, std::vector<CardElement> children) {
  CardElement element;
  element.kind = kind;
  element.style = style;
  element.children = std::move(children);
  return element;
}

ElementStyle column_style(float margin_top, float gap) {
  ElementStyle style;
  style.layout = Layout::Column;
  style.margin_top = margin_top;
  style.gap = gap;
  return style;
}

// Shared shape behind primary_button and secondary_button; kind decides the colours and nothing
// else. While busy, the action and tab index stay set and only the look changes.
CardElement button(ElementKind kind, std::string id, int tab_index, std::string label, CardAction action,
                   bool busy) {
  const bool primary = kind == ElementKind::PrimaryButton;
  CardElement element;
  element.kind = kind;
  element.id = std::move(id);
  element.text = std::move(label);
  element.tab_index = tab_index;
  element.action = action;
  ElementStyle& style = element.style;
  style.layout = Layout::RowCentred;
  style.full_width = true;
  style.padding = Edges{11, 0, 11, 0};
  style.corner_radius = 10;
  // The width is the same with and without focus. The primary button's border is merely
  // transparent until focus_border_colour replaces it, so gaining focus recolours the border
  // instead of resizing the button.
  style.border_width = 2;
  style.border_colour = primary ? Palette::transparent : Palette::rule;
  style.focus_border_colour = Palette::text;
  style.background = primary ? Palette::accent : Palette::dark_button;
  style.text_colour = primary ? Palette::on_accent : Palette::text;
  style.font_weight = 600;
  // The click handler itself ignores clicks while busy; the button only looks it.
  style.opacity = busy ? busy_opacity : 1.0f;
  style.pointing_hand = !busy;
  return element;
}

// The id comes from provider_id, so Apple gives the id "apple" and the text "Continue with Apple".
CardElement provider_button(SignInProvider provider, int tab_index, bool busy) {
  CardElement element = secondary_button(std::string(provider_id(provider)), tab_index,
                                         "Continue with " + std::string(provider_label(provider)),
                                         CardAction::Provider, busy);
  // Every provider button shares CardAction::Provider, so this value is what tells a click on one
  // from a click on another.
  element.provider = provider;
  return element;
}

CardElement or_divider() {
  ElementStyle rule_style;
  rule_style.rule = true;
  rule_style.background = Palette::rule;
  // One rule element is built and copied to both sides of the "or", which keeps the two halves
  // identical.
  CardElement rule = container(ElementKind::Rule, rule_style, {});
  ElementStyle style;
  style.layout = Layout::Row;
  style.gap = 12;
  // Size and colour are set on the row; the "or" text inside is given an unset style of its own.
  style.font_size = 13;
  style.text_colour = Palette::muted;
  return container(ElementKind::OrDivider, style, {rule, text_element(ElementKind::Text, "or", {}), rule});
}

CardElement links_row(CardElement left, CardElement right) {
  ElementStyle style;
  style.layout = Layout::RowSpaceBetween;
  return container(ElementKind::LinksRow, style, {std::move(left), std::move(right)});
}

// {} filled with one text.
std::string fill(std::string_view pattern, std::string_view value) {
  // Replaces the first {} only, and a pattern without one comes back unchanged. fill("with {} on",
  // "Apple") finds {} at 5, replaces two characters and gives "with Apple on". The value is not
  // searched again, so braces inside it stay as they are.
  std::string out(pattern);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// Holds views, not strings: the form_spec overloads point them at string literals, which outlive
// any spec. Text built at run time would dangle here, which is why the e-mail is filled in later
// by add_other_form.
struct FormSpec {
  CardContent content;
  std::string_view heading;
  std::string_view caption;  // {} is the mode's e-mail
  // Label and field pairs, drawn from top to bottom in this order.
  std::vector<std::pair<std::string_view, PanelField>> fields;
  std::string_view submit;
};

// The forms other than SignIn, which add_sign_in_form draws.
FormSpec form_spec(const PanelMode::CreateAccount&) {
  return {CardContent::CreateAccount,
          "Create an Olvane account",
          "Use it in the launcher and in every Olvane game, on any device.",
          {{"Email", PanelField::Email},
           {"Password (8 or more characters)", PanelField::Password},
           {"Password again", PanelField::PasswordAgain}},
          "Create account"};
}

FormSpec form_spec(const PanelMode::CheckEmail&) {
  return {CardContent::CheckEmail,
          "Check your email",
          "Enter the 6-digit code from the email we sent to {}.",
          {{"Code", PanelField::Code}},
          "Finish"};
}

FormSpec form_spec(const PanelMode::ResetPassword&) {
  return {CardContent::ResetPassword,
          "Reset your password",
          "We'll email you a code to choose a new one.",
          {{"Email", PanelField::Email}},
          "Send code"};
}

FormSpec form_spec(const PanelMode::ChooseNewPassword&) {
  return {CardContent::ChooseNewPassword,
          "Choose a new password",
          "Enter the 6-digit code from the email we sent to {}. A new password signs this account out "
          "everywhere else.",
          {{"Code", PanelField::Code},
           {"New password (8 or more characters)", PanelField::Password},
           {"New password again", PanelField::PasswordAgain}},
          "Set password and sign in"};
}

// Draws up to two groups: provider buttons, then the e-mail form. The message sits above the
// submit button when there is an e-mail form, and otherwise goes last on the card.
void add_sign_in_form(std::vector<CardElement>& children, bool busy, const CardSnapshot& snapshot,
                      std::optional<CardElement> message) {
  children.push_back(card_heading(std::string(CardText::sign_in_heading)));
  children.push_back(muted_caption(
      "Sign in to see your games. One account for every Olvane game, and the games you start here sign in "
      "with it too."));
  if (!snapshot.providers.empty()) {
    std::vector<CardElement> buttons;
    // Provider buttons count up from 1 and stay below the submit button's 10 and the links' 11 and
    // 12. With both providers and e-mail offered, the indices on the card run 1, 2, 10, 11, 12.
    int tab_index = 1;
    for (SignInProvider provider : snapshot.providers) buttons.push_back(provider_button(provider, tab_index++, busy));
    children.push_back(container(ElementKind::ButtonColumn, column_style(6, 10), std::move(buttons)));
  }
  if (snapshot.email_sign_in) {
    // The divider separates two groups, so it is left out when e-mail is the only way to sign in.
    if (!snapshot.providers.empty()) children.push_back(or_divider());
    children.push_back(labelled_field("Email", PanelField::Email));
    children.push_back(labelled_field("Password", PanelField::Password));
    children.push_back(submit_button(busy, "Sign in", std::move(message)));
    children.push_back(links_row(link("forgot", 11, "Forgot your password?", CardAction::Forgot),
                                 link("create", 12, "Create an account", CardAction::Create)));
    // Leaving here matters: a moved-from optional still counts as holding a value, so falling
    // through would append a second, hollow message line.
    return;
  }
  // Reached only without e-mail sign-in, so no providers here means that nothing at all is
  // offered.
  if (snapshot.providers.empty()) {
    children.push_back(muted_caption("Signing in isn't available right now. Try again later."));
  }
  if (message) children.push_back(std::move(*message));
}

void add_other_form(std::vector<CardElement>& children, const PanelMode& mode, const FormSpec& spec, bool busy,
                    std::optional<CardElement> message) {
  children.push_back(card_heading(std::string(spec.heading)));
  // Non-null in CheckEmail and ChooseNewPassword, the two modes whose captions contain {}. A new
  // caption with {} needs its mode covered by PanelMode::email(), or the braces are shown
  // literally.
  const std::string* email = mode.email();
  children.push_back(muted_caption(email ? fill(spec.caption, *email) : std::string(spec.caption)));
  for (const auto& [label, field] : spec.fields) children.push_back(labelled_field(std::string(label), field));
  children.push_back(submit_button(busy, std::string(spec.submit), std::move(message)));
  // Only CheckEmail offers a new code. Its link takes index 11, between submit at 10 and back at
  // 20.
  if (mode.is<PanelMode::CheckEmail>()) {
    children.push_back(links_row(link("resend", 11, "Send a new code", CardAction::Resend), back_link()));
  } else {
    children.push_back(back_link());
  }
}

// Returns at most one message, by precedence rather than by combining them: with both an error and
// a notice set, only the error is shown. The snapshot's own messages are considered in SignIn
// alone, so they stay hidden while another form is open.
std::optional<CardElement> choose_message(const PanelMode& mode, const std::optional<std::string>& error,
                                          const std::optional<std::string>& notice,
                                          const CardSnapshot& snapshot) {
  const bool sign_in = mode.is<PanelMode::SignIn>();
  if (error) return message_line(*error, Palette::failure);
  if (sign_in && !snapshot.flow_in_progress && snapshot.flow_error) {
    return message_line(*snapshot.flow_error, Palette::failure);
  }
  if (notice) return message_line(*notice, Palette::muted);
  if (sign_in && snapshot.notice) return message_line(*snapshot.notice, Palette::muted);
  return std::nullopt;
}

// Mutually recursive with CardElement::find: each element is tested before its children, and a
// whole subtree before the next sibling. With duplicate ids the earliest in the tree wins.
const CardElement* find_in(const std::vector<CardElement>& elements, std::string_view id) {
  for (const CardElement& element : elements) {
    if (const CardElement* found = element.find(id)) return found;
  }
  return nullptr;
}

// Appends in tree order without sorting by index, parent before children. The stored pointers
// refer to the elements themselves, so they hold only while the tree is neither changed nor
// destroyed.
void collect_tab_stops(const CardElement& element, std::vector<const CardElement*>& out) {
  if (element.tab_index) out.push_back(&element);
  for (const CardElement& child : element.children) collect_tab_stops(child, out);
}

}  // namespace

std::string_view provider_label(SignInProvider provider) {
  // Anything other than Apple reads as Google, here and in provider_id; a provider added to the
  // enum needs its own case in both.
  return provider == SignInProvider::Apple ? "Apple" : "Google";
}

std::string_view provider_id(SignInProvider provider) {
  return provider == SignInProvider::Apple ? "apple" : "google";
}

const CardElement* CardElement::find(std::string_view element_id) const {
  if (id == element_id) return this;
  return find_in(children, element_id);
}

const CardElement* CardView::find(std::string_view element_id) const { return find_in(children, element_id); }

std::vector<const CardElement*> CardView::tab_stops() const {
  std::vector<const CardElement*> out;
  // Fields made by labelled_field carry no tab index, so they are absent from this list.
  for (const CardElement& child : children) collect_tab_stops(child, out);
  return out;
}

// busy affects only the retry button, so it makes no difference while connecting.
std::vector<CardElement> connection_status_card(bool busy, bool connecting) {
  std::vector<CardElement> children;
  children.push_back(card_heading(std::string(CardText::sign_in_heading)));
  if (connecting) {
    children.push_back(muted_caption(std::string(CardText::connecting)));
  } else {
    children.push_back(muted_caption(std::string(CardText::unreachable)));
    children.push_back(primary_button("retry", 1, std::string(CardText::try_again), CardAction::Retry, busy));
  }
  return children;
}

CardElement card_heading(std::string text) {
  ElementStyle style;
  style.font_size = 22;
  style.font_weight = 700;
  style.wraps = true;
  return text_element(ElementKind::Heading, std::move(text), style);
}

CardElement muted_caption(std::string text) {
  ElementStyle style;
  style.text_colour = Palette::muted;
  style.line_height = 1.5f;
  style.wraps = true;
  return text_element(ElementKind::Caption, std::move(text), style);
}

CardElement labelled_field(std::string label, PanelField field) {
  ElementStyle label_style;
  label_style.font_size = 13;
  label_style.text_colour = Palette::muted;
  CardElement field_element;
  field_element.kind = ElementKind::Field;
  field_element.field = field;
  // The label is copied into the child here and moved into the outer element afterwards; moving it
  // first would leave the visible label without its text. Both the outer element and the inner
  // Field name the same panel field.
  CardElement element = container(ElementKind::LabelledField, column_style(0, 6),
                                  {text_element(ElementKind::Text, label, label_style), field_element});
  element.text = std::move(label);
  element.field = field;
  return element;
}

CardElement submit_button(bool busy, std::string label, std::optional<CardElement> above) {
  std::vector<CardElement> children;
  // Without a message the column holds just the button, so no empty line takes up space or gap.
  if (above) children.push_back(std::move(*above));
  children.push_back(primary_button("submit", 10, std::move(label), CardAction::Submit, busy));
  return container(ElementKind::SubmitColumn, column_style(4, 12), std::move(children));
}

CardElement back_link() { return link("back", 20, std::string(CardText::back), CardAction::Back); }

CardElement primary_button(std::string id, int tab_index, std::string label, CardAction action, bool busy) {
  return button(ElementKind::PrimaryButton, std::move(id), tab_index, std::move(label), action, busy);
}

CardElement secondary_button(std::string id, int tab_index, std::string label, CardAction action, bool busy) {
  return button(ElementKind::SecondaryButton, std::move(id), tab_index, std::move(label), action, busy);
}

// Takes no busy flag, so its look never depends on one. As with buttons, the border keeps its
// width and is transparent until focused.
CardElement link(std::string id, int tab_index, std::string label, CardAction action) {
  CardElement element;
  element.kind = ElementKind::Link;
  element.id = std::move(id);
  element.text = std::move(label);
  element.tab_index = tab_index;
  element.action = action;
  ElementStyle& style = element.style;
  style.padding = Edges{0, 2, 0, 2};
  style.corner_radius = 4;
  style.border_width = 2;
  style.border_colour = Palette::transparent;
  style.focus_border_colour = Palette::text;
  style.text_colour = Palette::muted;
  style.hover_text_colour = Palette::text;
  style.pointing_hand = true;
  return element;
}

CardElement message_line(std::string text, Colour colour) {
  ElementStyle style;
  style.text_colour = colour;
  style.line_height = 1.5f;
  style.wraps = true;
  return text_element(ElementKind::MessageLine, std::move(text), style);
}

CardView build_card(const PanelMode& mode, const std::optional<std::string>& error,
                    const std::optional<std::string>& notice, bool busy, const CardSnapshot& snapshot) {
  CardView view;
  // Account status outranks everything else: in these two states error, notice and mode are not
  // drawn at all.
  switch (snapshot.account) {
    case AccountStatus::Connecting:
      view.content = CardContent::Connecting;
      view.children = connection_status_card(busy, true);
      return view;
    case AccountStatus::Unreachable:
      view.content = CardContent::Unreachable;
      view.children = connection_status_card(busy, false);
      return view;
    // Both continue below, so a signed-in account still gets the browser-flow or form content.
    case AccountStatus::Ready:
    case AccountStatus::SignedIn:
      break;
  }
  // This check also guards the dereference of flow_in_progress below. The panel's error and notice
  // are not shown during the flow.
  if (snapshot.flow_in_progress) {
    view.content = CardContent::BrowserFlow;
    view.children.push_back(card_heading("Continue in your browser"));
    view.children.push_back(muted_caption(fill(
        "Finish signing in with {} on the page that opened, then come back here. The launcher signs in by "
        "itself.",
        provider_label(*snapshot.flow_in_progress))));
    std::vector<CardElement> buttons;
    buttons.push_back(primary_button("reopen", 1, "Open the page again", CardAction::Reopen, busy));
    buttons.push_back(secondary_button("cancel-flow", 2, "Cancel", CardAction::CancelFlow, busy));
    view.children.push_back(container(ElementKind::ButtonColumn, column_style(8, 10), std::move(buttons)));
    return view;
  }
  std::optional<CardElement> message = choose_message(mode, error, notice, snapshot);
  // Exactly one branch runs, so moving message in both is sound. SignIn matches its exact lambda
  // in preference to the generic one, which matters because form_spec has no SignIn overload. A
  // new form without an overload fails to compile.
  std::visit(Overloaded{
                 [&](const PanelMode::SignIn&) {
                   view.content = CardContent::SignIn;
                   add_sign_in_form(view.children, busy, snapshot, std::move(message));
                 },
                 // Each other form has its own form_spec overload.
                 [&](const auto& form) {
                   const FormSpec spec = form_spec(form);
                   view.content = spec.content;
                   add_other_form(view.children, mode, spec, busy, std::move(message));
                 },
             },
             mode.value);
  return view;
}

}  // namespace olvane_launcher::account_ui
