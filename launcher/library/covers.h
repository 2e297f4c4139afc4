#pragma once
// Cover images: memory, the compiled-in covers, the disk cache, then a
// verified download from the release host.
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/runtime.h"
#include "core/schema/catalog.h"

namespace olvane_launcher {

class Library;
using SharedLibrary = std::shared_ptr<Library>;

// The bytes of one cover image, shared and never changed, with its type.
struct CoverImage {
  std::shared_ptr<const std::string> bytes;
  launcher_core::CoverType type{};
};

// The bytes of one cover named by the catalog in force: memory, the
// compiled-in covers, the disk cache, or a verified download. Loads of one
// cover at the same time share one load.
launcher_core::Task<std::optional<CoverImage>> load_cover(SharedLibrary library, std::string sha256);

}  // namespace olvane_launcher
