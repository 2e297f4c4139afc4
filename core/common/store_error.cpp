/*
 * Streams a StoreError as its bare message, leaving out the kind.
 */
#include "core/common/store_error.h"

namespace launcher_core {

std::ostream& operator<<(std::ostream& out, const StoreError& error) { return out << error.message; }

}  // namespace launcher_core
