#pragma once
// The saved sign-in: the record that account.json holds and that the account
// state keeps in memory (with plain tokens) while an account is signed in.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace olvane_launcher::account {

// A token obtained at a game's API server, and the API it was obtained for.
struct GameApiSession {
  std::string api;
  std::string token;
  bool operator==(const GameApiSession&) const = default;
};

// The account's standing on a game's waitlist.
struct WaitlistPlace {
  enum class Status : std::uint8_t { Waiting, NotJoined, Off };
  Status status = Status::Off;
  std::uint64_t place = 0;  // Waiting only: 1 <= place <= of
  std::uint64_t of = 0;

  static WaitlistPlace waiting(std::uint64_t place, std::uint64_t of) { return {Status::Waiting, place, of}; }
  static WaitlistPlace not_joined() { return {Status::NotJoined, 0, 0}; }
  static WaitlistPlace off() { return {Status::Off, 0, 0}; }
  bool operator==(const WaitlistPlace&) const = default;
};

struct Stored {
  std::string issuer;   // origin of the accounts host that issued the sign-in
  std::string subject;  // the account's subject id
  std::string label;    // what the header and the card call the account
  std::string token;    // the launcher's session token
  std::map<std::string, std::string> games;  // game id -> that game's session token
  std::optional<bool> admin;                 // absent until first learnt
  std::map<std::string, bool> allowed;       // game id -> the game server's verdict
  std::map<std::string, GameApiSession> game_api;
  std::map<std::string, WaitlistPlace> waitlist;
  bool operator==(const Stored&) const = default;
};

// The refresh key of the administrator flag: NUL followed by "admin" (six
// bytes), which no game id can equal.
inline const std::string& admin_refresh_key() {
  static const std::string key("\0admin", 6);
  return key;
}

}  // namespace olvane_launcher::account
