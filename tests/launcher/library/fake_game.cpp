// A stand-in game for the tests: fake_game <record file> <wait file> [args...]
// writes its arguments, working folder, session check and open descriptors to
// the record file (one "key value" line each), then, when <wait file> is not
// "-", waits until that file exists before it ends.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string record = argv[1];
  std::string wait_file = argv[2];
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      if (std::stoi(entry->d_name) != own) ++count;
    }
    closedir(dir);
  }
  std::ofstream out(record + ".tmp");
  for (int i = 1; i < argc; ++i) out << "arg " << argv[i] << "\n";
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) out << "cwd " << cwd << "\n";
  out << "own_session " << (getsid(0) == getpid() ? "yes" : "no") << "\n";
  for (int fd = 0; fd < 3; ++fd) {
    char target[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    out << "fd" << fd << " " << (n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("closed")) << "\n";
  }
  out << "fd_count " << count << "\n";
  out.close();
  std::rename((record + ".tmp").c_str(), record.c_str());
  if (wait_file != "-") {
    while (access(wait_file.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}
