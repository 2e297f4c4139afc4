/*
 * Lists the executables of running processes by reading the exe link in each numeric folder of
 * /proc. A process whose link cannot be read, perhaps because it has just ended, is left out
 * without an error.
 */
#include "platform/process_list.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/error.h"

namespace platform {

ProcessListing list_process_executables() {
  ProcessListing listing;
  DIR* proc = opendir("/proc");  // glibc opens it close-on-exec
  if (proc == nullptr) {
    listing.error = error_text(errno);
    return listing;
  }
  std::string link;
  std::string target;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so a
    // value left by readlink must be cleared first.
    errno = 0;
    dirent* entry = readdir(proc);
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    if (*name == '\0') continue;
    bool numeric = true;
    for (const char* c = name; *c != '\0'; ++c) {
      if (*c < '0' || *c > '9') {
        numeric = false;
        break;
      }
    }
    if (!numeric) continue;
    link = "/proc/";
    link += name;
    link += "/exe";
    target.resize(4096);
    for (;;) {
      const ssize_t length = readlink(link.c_str(), target.data(), target.size());
      if (length < 0) {
        target.clear();
        break;
      }
      // readlink cuts long targets silently, so a completely filled buffer is retried at twice the
      // size, 4096 and then 8192.
      if (static_cast<std::size_t>(length) < target.size()) {
        target.resize(static_cast<std::size_t>(length));
        break;
      }
      target.resize(target.size() * 2);
    }
    if (!target.empty()) listing.paths.push_back(target);
  }
  // Saved before closedir can change it.
  const int read_error = errno;
  closedir(proc);
  if (read_error != 0) {
    listing.paths.clear();
    listing.error = error_text(read_error);
    return listing;
  }
  listing.ok = true;
  return listing;
}

}  // namespace platform
