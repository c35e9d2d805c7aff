// Test support: run a built program in a directory with standard input, capture its output and
// exit status; temporary working directories.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

struct RunResult {
  int status = -1;
  std::string out, err;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// A fresh directory under the system temporary folder, removed at the end of the scope.
class TempDir {
public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("suite-test-" + std::to_string(rd()) + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  void write(const std::string& name, const std::string& text) const { write_file(path_ / name, text); }
  std::string read(const std::string& name) const { return read_file(path_ / name); }
  bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }
private:
  std::filesystem::path path_;
};

// Changes the working directory for the scope (library tests of routines that write fort.N files).
class InDir {
public:
  explicit InDir(const std::filesystem::path& p) : old_(std::filesystem::current_path()) { std::filesystem::current_path(p); }
  ~InDir() { std::filesystem::current_path(old_); }
private:
  std::filesystem::path old_;
};

// A finished PNG file: the signature bytes and more than 1 kB.
inline bool is_png(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::file_size(p, ec) > 1024 && !ec && read_file(p).rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

// An environment variable set (or, without a value, unset) for the scope of a test.
class EnvFor {
public:
  EnvFor(const char* name, const char* value = nullptr) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) saved_ = old;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvFor() {
    if (had_) setenv(name_.c_str(), saved_.c_str(), 1);
    else unsetenv(name_.c_str());
  }
  EnvFor(const EnvFor&) = delete;
  EnvFor& operator=(const EnvFor&) = delete;
private:
  std::string name_, saved_;
  bool had_ = false;
};

// Runs program with args in dir, feeding input on standard input; env holds "NAME=value" entries
// that replace or join the test's own environment.
inline RunResult run(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& dir, const std::string& input = "",
                     const std::vector<std::string>& env = {}) {
  auto in = dir / ".stdin", out = dir / ".stdout", err = dir / ".stderr";
  write_file(in, input);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> a{program};
  a.insert(a.end(), args.begin(), args.end());
  std::vector<char*> av;
  for (auto& s : a) av.push_back(s.data());
  av.push_back(nullptr);
  std::vector<std::string> e(env);
  for (char** p = environ; *p; ++p) {
    const std::string entry(*p);
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& x : env) replaced = replaced || x.rfind(name, 0) == 0;
    if (!replaced) e.push_back(entry);
  }
  std::vector<char*> ev;
  for (auto& x : e) ev.push_back(x.data());
  ev.push_back(nullptr);
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  pid_t pid;
  RunResult r;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, av.data(), ev.data());
  std::filesystem::current_path(old);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = read_file(out);
  r.err = read_file(err);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

// The first of the programs names found executable in the folders of path (a PATH value): its full
// name, or empty when none is there.
inline std::string find_on_path(const std::string& path, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    std::stringstream dirs(path);
    std::string d;
    while (std::getline(dirs, d, ':')) {
      const auto p = std::filesystem::path(d) / name;
      if (!d.empty() && ::access(p.c_str(), X_OK) == 0) return p.string();
    }
  }
  return {};
}

// run() with every file the program writes limited to max_bytes (RLIMIT_FSIZE, SIGXFSZ ignored):
// a write past the limit fails as on a full disk. Standard output and error count too. With
// default_sigxfsz the program starts with SIGXFSZ's default action (as under a shell's ulimit -f).
inline RunResult run_with_file_limit(std::uint64_t max_bytes, const std::string& program,
                                     const std::vector<std::string>& args, const std::filesystem::path& dir,
                                     const std::string& input = "", const std::vector<std::string>& env = {},
                                     bool default_sigxfsz = false) {
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit lim = old;
  lim.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(max_bytes), old.rlim_max);
  auto* handler = std::signal(SIGXFSZ, default_sigxfsz ? SIG_DFL : SIG_IGN);
  // The limit holds for this process too while the child starts (run writes only the small
  // standard-input file then).
  ::setrlimit(RLIMIT_FSIZE, &lim);
  RunResult r = run(program, args, dir, input, env);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, handler);
  return r;
}

// The regular files of a folder by name with their bytes (hidden files left out), to compare the
// outputs of two runs.
inline std::map<std::string, std::string> files_of(const std::filesystem::path& dir) {
  std::map<std::string, std::string> f;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name[0] == '.' || !e.is_regular_file()) continue;
    f[name] = read_file(e.path());
  }
  return f;
}

// Path of a built program (programs land in <build>/bin).
inline std::string program_path(const std::string& name) { return std::string(SUITE_BINARY_DIR) + "/bin/" + name; }

} // namespace testsupport
