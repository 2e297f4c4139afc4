/*
 * Compares a link error with portable std::errc conditions, so that codes of the system and the
 * generic category both match.
 */
#include "platform/hard_link.h"

namespace platform {

bool link_refused(const std::error_code& error) {
  if (!error) return false;
  return error == std::errc::cross_device_link || error == std::errc::not_supported ||
         error == std::errc::operation_not_supported || error == std::errc::too_many_links ||
         error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

}  // namespace platform
