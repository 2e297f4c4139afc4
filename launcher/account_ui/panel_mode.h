#pragma once
// The five forms of the sign-in card.
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace olvane_launcher::account_ui {

struct PanelMode {
  // Sign in with e-mail and password, or with a browser provider.
  struct SignIn {
    bool operator==(const SignIn&) const = default;
  };
  struct CreateAccount {
    bool operator==(const CreateAccount&) const = default;
  };
  // Enter the code mailed to `email` after an account creation.
  struct CheckEmail {
    std::string email;
    bool operator==(const CheckEmail&) const = default;
  };
  // Ask for a password-reset code.
  struct ResetPassword {
    bool operator==(const ResetPassword&) const = default;
  };
  // Enter the code mailed to `email` and a new password.
  struct ChooseNewPassword {
    std::string email;
    bool operator==(const ChooseNewPassword&) const = default;
  };

  // Code that acts on the mode visits `value` with one branch per form
  // (std::visit with launcher_core::Overloaded), so a form added here fails
  // to compile wherever it is not handled.
  using Value = std::variant<SignIn, CreateAccount, CheckEmail, ResetPassword, ChooseNewPassword>;
  Value value;

  PanelMode() = default;
  template <class M>
    requires std::is_constructible_v<Value, M&&>
  PanelMode(M&& mode) : value(std::forward<M>(mode)) {}

  template <class M>
  bool is() const {
    return std::holds_alternative<M>(value);
  }
  // The address the code went to, in CheckEmail and ChooseNewPassword; null
  // in the other modes.
  const std::string* email() const {
    if (auto* check = std::get_if<CheckEmail>(&value)) return &check->email;
    if (auto* choose = std::get_if<ChooseNewPassword>(&value)) return &choose->email;
    return nullptr;
  }

  bool operator==(const PanelMode&) const = default;
};

}  // namespace olvane_launcher::account_ui
