// Starting outside programs with posix_spawnp: an argument vector, never a shell.
#include "spawn.hpp"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

#include "units.hpp"

extern char** environ;

namespace rt {

int spawn(const std::vector<std::string>& argv, bool wait) {
  if (argv.empty()) return -1;
  flush_all(); // the child writes to the same standard output after what is buffered here
  std::vector<char*> a;
  a.reserve(argv.size() + 1);
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return -1;
  if (!wait) return 0;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(st)) {
    // posix_spawnp reports a program it could not run as exit status 127 of the child.
    return WEXITSTATUS(st);
  }
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

} // namespace rt
