#pragma once
// The update download sizes the game rows show, worked out when a release or
// an install state is stored rather than when the rows are made: a size is
// one pass over two contents indexes, a millisecond or more for games of
// many files, and the rows are made on the UI thread under the library's
// lock at every draw. The sizes are worked out before the lock that stores
// the new value is taken, against what the state holds of the other side,
// and stored with it; `settle_update_sizes` then works out any the state
// still lacks (a pair both of whose sides changed at once).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "launcher/library/kept_release.h"

namespace olvane_launcher {

class Library;
struct LibraryState;

// A game's update size, ready to store.
using KnownSize = std::pair<std::string, UpdateSize>;

// The sizes of the games whose latest release becomes the given one, or
// whose install state does, each against the state's own entry on the other
// side; games that would offer no update need none. Takes the lock briefly
// to copy what it needs; the sizes are worked out without it.
std::vector<KnownSize> sizes_for_releases(Library& library,
                                          const std::vector<std::pair<std::string, const KeptRelease*>>& releases);
std::vector<KnownSize> sizes_for_installs(Library& library,
                                          const std::vector<std::pair<std::string, const KeptInstall*>>& installs);

// Stores sizes worked out before; the caller holds the lock.
void keep_sizes(LibraryState& state, std::vector<KnownSize> sizes);

// Works out and stores every size the state lacks for an update it offers,
// outside the lock, until none is missing.
void settle_update_sizes(Library& library);

// Stores the releases and install states with their sizes worked out first,
// then settles the sizes.
void store_kept(Library& library, std::vector<std::pair<std::string, KeptRelease>> releases,
                std::vector<std::pair<std::string, KeptInstall>> installs);

// The stored size of the game's offered update when it was worked out for
// exactly these two releases; the caller holds the lock.
const UpdateSize* known_update_size(const LibraryState& state, const std::string& id, const KeptRelease& latest,
                                    const KeptInstall& installed);

}  // namespace olvane_launcher
