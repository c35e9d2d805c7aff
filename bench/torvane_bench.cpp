// Torvane on a national-size pedigree: Meuwissen & Luo inbreeding of a generated pedigree of a
// million animals over 15 generations (TORVANE_BENCH_ANIMALS overrides the size), whole program
// from reading to ".solinb", with the run's seconds and peak resident memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string bin_dir = std::string(SUITE_BINARY_DIR) + "/bin/";

struct child_result {
  int status = -1;
  double max_rss_mb = 0;
};

// Runs argv in dir with standard output and error sent to log; waits and takes its resource use.
child_result run_child(const std::vector<std::string>& argv, const std::filesystem::path& dir, const std::string& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, (dir / log).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<std::string> a = argv;
  std::vector<char*> av;
  for (auto& s : a) av.push_back(s.data());
  av.push_back(nullptr);
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ);
  std::filesystem::current_path(old);
  posix_spawn_file_actions_destroy(&fa);
  child_result r;
  if (rc != 0) return r;
  int st = 0;
  rusage ru{};
  wait4(pid, &st, 0, &ru);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.max_rss_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  return r;
}

// The generated pedigree, made once per process in a scratch folder.
const std::filesystem::path& data_dir() {
  static const std::filesystem::path dir = [] {
    const char* env = std::getenv("TORVANE_BENCH_ANIMALS");
    const std::string animals = env ? env : "1000000";
    auto d = std::filesystem::temp_directory_path() / ("torvane-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    run_child({bin_dir + "gen_example", "--out", d.string(), "--animals", animals, "--generations", "15", "--snps", "0"},
              d, "gen.log");
    return d;
  }();
  return dir;
}

void BM_TorvaneMeuwissenLuo(benchmark::State& state) {
  const auto& dir = data_dir();
  child_result r;
  for (auto _ : state) {
    r = run_child({bin_dir + "torvane", "--pedfile", "pedigree.txt", "--method", "3"}, dir, "torvane.log");
  }
  if (r.status != 0) state.SkipWithError("torvane failed; see torvane.log in the bench data folder");
  state.counters["peak_MB"] = r.max_rss_mb;
}

BENCHMARK(BM_TorvaneMeuwissenLuo)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

struct cleanup {
  ~cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("torvane-bench-" + std::to_string(::getpid())), ec);
  }
} const remove_data_at_exit;

} // namespace

BENCHMARK_MAIN();
