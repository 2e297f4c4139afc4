#pragma once
// The game rows: the per-game snapshot the views draw at every render, made
// from the library's state under its lock.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/installer/install_progress.h"
#include "core/schema/catalog.h"
#include "launcher/account/stored.h"
#include "launcher/library/actions.h"

namespace olvane_launcher {

class Library;

struct GameStatus {
  // A browser game; never installed.
  struct Web {
    bool operator==(const Web&) const = default;
  };
  // A native game about which nothing is known yet.
  struct Unknown {
    bool operator==(const Unknown&) const = default;
  };
  // A native game that cannot be installed now, and why.
  struct Message {
    std::string text;
    bool operator==(const Message&) const = default;
  };
  // A release can be installed; size = every listed file's size summed.
  struct Available {
    std::string version;
    std::uint64_t size = 0;
    bool operator==(const Available&) const = default;
  };
  // A job runs for the game.
  struct Busy {
    std::optional<launcher_core::InstallProgress> progress;
    JobKind kind = JobKind::Install;
  };
  // Installed; update = the newer release's version and download size.
  struct Installed {
    std::string version;
    std::optional<std::pair<std::string, std::uint64_t>> update;
    bool up_to_date = false;
    bool operator==(const Installed&) const = default;
  };
  // The account may not play the game, or that is being checked.
  struct Access {
    std::optional<account::WaitlistPlace> waitlist;
    std::string text;
    bool checking = false;
    bool installed = false;
    bool operator==(const Access&) const = default;
  };

  std::variant<Web, Unknown, Message, Available, Busy, Installed, Access> value;
};

// The per-game snapshot the views draw; owns all its texts.
struct GameRow {
  std::string id;
  std::string name;
  std::string tagline;
  std::string description;
  std::optional<launcher_core::Cover> cover;
  std::optional<std::string> website;
  std::optional<std::string> offer_label;
  std::optional<std::string> notice;
  GameStatus status;
  bool has_waitlist = false;
  bool running = false;
};

// One row per catalog game, in catalog order. Called on the UI thread; it
// copies what the library worked out when it stored each release and
// install state.
std::vector<GameRow> game_rows(Library& library);

// How many update sizes game_rows has had to work out itself in this
// process, for a value stored past the library's own stores (the tests'
// and benchmarks' check that the library leaves it none).
std::uint64_t sizes_worked_out_by_rows();

}  // namespace olvane_launcher
