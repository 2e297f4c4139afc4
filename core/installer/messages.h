#pragma once
// The installer's sentences that its callers use too: the game library takes
// a game's lock with the install sentence before a repair.
namespace launcher_core {

inline constexpr char install_busy_message[] = "This game is already being installed or updated";
inline constexpr char uninstall_busy_message[] = "This game is being installed or updated";

}  // namespace launcher_core
