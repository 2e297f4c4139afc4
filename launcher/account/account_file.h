#pragma once
// account.json: the text of the saved sign-in and its two reading forms.
//
// The file is one JSON object written pretty, keys in a fixed order:
// issuer, subject, label, token, games, admin (only when known), allowed,
// game_api, waitlist (only when it has an entry). Every token (the launcher's,
// each value of games, each game_api token) is stored protected, as the
// object {"protected": "<base64 of the protected bytes>"}; a plain JSON string
// in a token's place is the form of earlier launchers and is read as the
// token itself. A reader tells the two apart by the JSON kind alone.
//
// Reading accepts the record as an object (keys in any order, unknown keys
// skipped, a repeated key refused) or as an array of the values in key order
// (the first four required, at most nine); game_api entries and waitlist
// places likewise. Only white space may follow the record.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/expected.h"
#include "launcher/account/stored.h"
#include "launcher/account/token_protection.h"

namespace olvane_launcher::account {

// The file's text for the record, each token protected on the way; the
// reason when a token cannot be protected.
launcher_core::Expected<std::string, std::string> account_file_text(const Stored& stored,
                                                                    TokenProtection& protection);

struct LoadedAccount {
  Stored stored;
  bool plain_tokens = false;  // at least one token was in the earlier plain form
};

// The record in the text, or none when the text is not a valid account file
// or a protected token does not open.
std::optional<LoadedAccount> read_account_file(std::string_view text, TokenProtection& protection);

// The file operations the saved sign-in uses, replaceable so that tests can
// make one of them fail. Errors are the system's text.
struct AccountFiles {
  // Replaces the file atomically (creating its folder when needed).
  std::function<launcher_core::Expected<void, std::string>(const std::filesystem::path&, std::string_view)> write;
  // Deletes the file; a file that does not exist counts as deleted.
  std::function<launcher_core::Expected<void, std::string>(const std::filesystem::path&)> remove;
  // The whole file, or none when it cannot be read.
  std::function<std::optional<std::string>(const std::filesystem::path&)> read;
};

// write: the shell's atomic write; remove: unlink; read: a plain read.
AccountFiles system_account_files();

// The data folder's account.json.
std::filesystem::path account_file_path(const std::filesystem::path& data_folder);

}  // namespace olvane_launcher::account
