/*
 * Turns SIGTERM, SIGINT and SIGHUP into bytes on a pipe, so a caller can wait for a quit request
 * on an ordinary descriptor. The first successful call sets up pipe and handlers, and later calls
 * return the same handle.
 */
#include "platform/quit_signals.h"

#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

int write_end = -1;

extern "C" void on_quit_signal(int) {
  // The handler can interrupt code that is about to read errno, so the value is put back.
  const int saved = errno;
  const char byte = 'q';
  // The pipe is non-blocking: when it is full a request is already waiting.
  [[maybe_unused]] ssize_t ignored = ::write(write_end, &byte, 1);
  errno = saved;
}

}  // namespace

int quit_request_handle(std::error_code& error) {
  static std::mutex mutex;
  static int read_end = -1;
  std::lock_guard lock(mutex);
  error.clear();
  if (read_end >= 0) return read_end;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = {errno, std::system_category()};
    return -1;
  }
  // Set before the handlers are installed, since a signal may arrive right after sigaction.
  write_end = ends[1];
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    if (::sigaction(signal_number, &action, nullptr) != 0) {
      error = {errno, std::system_category()};
      return -1;
    }
  }
  read_end = ends[0];
  return read_end;
}

void drain_quit_requests(int handle) {
  char buffer[64];
  // The read end is non-blocking, so an empty pipe ends the loop instead of stalling it.
  while (::read(handle, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace platform
