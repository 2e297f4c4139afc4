/*
 * Keeps a random key in a file belonging to the current user, and stubs out the per-user data
 * protection that this platform does not offer. read_or_create_user_key prepares the folder, tries
 * the existing file, and otherwise writes a complete temporary file before giving it the final
 * name. Thus a reader finds no key or a whole one, not one half written. Failures travel as a
 * UserKey with status Failed and a text, while Missing is kept apart for a file that does not
 * exist.
 */
#include "platform/protect.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/error.h"

namespace platform {
namespace {

UserKey failed(std::string text) {
  UserKey key;
  key.status = UserKey::Status::Failed;
  key.error = std::move(text);
  return key;
}

std::string system_text(const std::string& what, int code) { return what + ": " + error_text(code); }

// "/a/b" gives "/a" and "/a" gives "/". A name without a slash gives an empty string, which
// make_private_folder refuses.
std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates every missing folder of `folder` with mode 0700, then checks that
// the folder itself is a real folder of the current user, closing it to
// everyone else when it is not yet.
bool make_private_folder(const std::string& folder, std::string& error) {
  if (folder.empty() || folder[0] != '/') {
    error = "the key folder is not an absolute path";
    return false;
  }
  // Stops at each slash and at the end: for "/a/b" it makes "/a" at 2 and "/a/b" at 4. Starting at
  // 1 skips the leading slash, which would give an empty part.
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    // EEXIST is also reported when something other than a folder has the name; the lstat below
    // catches that for the last part.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = system_text(part, errno);
      return false;
    }
  }
  struct stat info {};
  // lstat does not follow a link, so a link in place of the folder fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &info) != 0) {
    error = system_text(folder, errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    error = folder + ": not a private folder of this user";
    return false;
  }
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    error = system_text(folder, errno);
    return false;
  }
  return true;
}

bool random_bytes(std::string& out, std::size_t size, std::string& error) {
  out.assign(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    // getrandom may return fewer bytes than asked for or be interrupted, so the loop continues
    // from `done`.
    const ssize_t got = ::getrandom(out.data() + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = system_text("the random source", errno);
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (wrote == 0) {
      // A write of zero bytes does not set errno, yet the caller builds its message from errno.
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Best effort: a failure here is not reported, and the caller still returns the key it has made.
void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// Prefers an absolute XDG_CONFIG_HOME, then .config under HOME, then under the home folder in the
// user database. Relative values are ignored, and the result is empty when no absolute folder is
// found.
std::string user_key_path() {
  std::string base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    base = config;
  } else {
    std::string home;
    if (const char* env_home = std::getenv("HOME"); env_home != nullptr && env_home[0] == '/') {
      home = env_home;
    } else if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr &&
                                                                entry->pw_dir[0] == '/') {
      home = entry->pw_dir;
    } else {
      return {};
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // A home of "/" gives "/.config" rather than "//.config".
    base = (home == "/" ? std::string() : home) + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Cleared so that the path appended below supplies the one leading slash.
  if (base == "/") base.clear();
  return base + "/olvane-launcher/token.key";
}

UserKey read_user_key(const std::string& path, std::size_t size) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) {
      UserKey missing;
      missing.status = UserKey::Status::Missing;
      return missing;
    }
    return failed(system_text(path, errno));
  }
  struct stat info {};
  // Checking the open descriptor rather than the path ensures that the file examined is the one
  // read below.
  if (::fstat(fd, &info) != 0) {
    // Kept because close may overwrite errno before the message is built.
    const int code = errno;
    ::close(fd);
    return failed(system_text(path, code));
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return failed(path + ": not a private file of this user");
  }
  if (static_cast<std::size_t>(info.st_size) != size) {
    ::close(fd);
    return failed(path + ": not a key of the expected size");
  }
  UserKey key;
  key.bytes.assign(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, key.bytes.data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    // The end of the file before `size` bytes means that it shrank after the size check; it is
    // reported as EIO, since read sets no errno then.
    if (got <= 0) {
      const int code = got < 0 ? errno : EIO;
      ::close(fd);
      return failed(system_text(path, code));
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  key.status = UserKey::Status::Ok;
  return key;
}

UserKey read_or_create_user_key(const std::string& path, std::size_t size) {
  const std::string folder = parent_of(path);
  std::string error;
  if (!make_private_folder(folder, error)) return failed(error);

  UserKey existing = read_user_key(path, size);
  if (existing.status == UserKey::Status::Ok) return existing;
  // A file of another size cannot open anything sealed with a key of this
  // size, so it is replaced; every other failure (a link, a file of another
  // user, a read error) is left for the user to look at.
  bool replace = false;
  if (existing.status == UserKey::Status::Failed) {
    struct stat info {};
    // Failed does not say which check failed, so the conditions are tested again; replacement
    // needs a regular file of this user with a different size.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        static_cast<std::size_t>(info.st_size) == size) {
      return existing;
    }
    replace = true;
  }

  std::string bytes;
  if (!random_bytes(bytes, size, error)) return failed(error);

  static std::atomic<unsigned long> counter{0};
  // The process id separates processes and the counter separates calls within one, so concurrent
  // callers do not share a temporary file. It lies in the key's own folder because rename and link
  // work only within one file system.
  const std::string temp = folder + "/.token.key." + std::to_string(::getpid()) + "." +
                           std::to_string(counter.fetch_add(1));
  const int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failed(system_text(temp, errno));
  // fchmod sets the mode exactly, whatever the umask took away at creation. The chain stops at the
  // first failure, so errno belongs to that step. The fsync has to come before the file gets its
  // final name, or a crash could leave that name on incomplete content.
  if (::fchmod(fd, 0600) != 0 || !write_all(fd, bytes) || ::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return failed(system_text(temp, code));
  }
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return failed(system_text(temp, code));
  }

  if (replace) {
    // rename swaps the name in one step, so other processes see either the old file or the
    // complete new one.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      const int code = errno;
      ::unlink(temp.c_str());
      return failed(system_text(path, code));
    }
  } else {
    // link() never replaces: when another process made the key meanwhile,
    // its key stays and is the one used.
    const int linked = ::link(temp.c_str(), path.c_str());
    // Taken before unlink can change errno; it means something only when `linked` is not 0. The
    // temporary name is removed in both cases, and after a successful link the content lives on
    // under `path`.
    const int code = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
      // The random bytes made here are dropped, so both processes end up with the same key.
      if (code == EEXIST) return read_user_key(path, size);
      return failed(system_text(path, code));
    }
  }
  // Flushes the folder entry, which the fsync of the file itself does not cover.
  sync_folder(folder);

  UserKey made;
  made.status = UserKey::Status::Ok;
  made.bytes = std::move(bytes);
  return made;
}

bool has_user_protection() { return false; }

// The argument is ignored and an error text is returned for every input; unprotect_for_user
// likewise returns nothing.
UserProtected protect_for_user(std::string_view) {
  UserProtected none;
  none.error = "this system has no per-user data protection";
  return none;
}

std::optional<std::string> unprotect_for_user(std::string_view) { return std::nullopt; }

}  // namespace platform
