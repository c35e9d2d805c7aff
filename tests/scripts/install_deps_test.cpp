// scripts/install-deps on stand-in dpkg-query, apt-get and id: what it asks of apt-get when nothing is
// missing, over the five calls of one CI run, and after a day.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "../support/run.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// A copy of the script in d/scripts (its mark goes to d/build) and stand-ins in d/bin: dpkg-query
// reports the packages listed in d/installed, apt-get logs its arguments to d/apt.log and installs
// (all or none, as apt-get does) unless a package is listed in d/unavailable, id says root.
struct Sandbox {
  TempDir d;
  Sandbox(const std::string& installed, const std::string& unavailable) {
    fs::create_directories(d / "scripts");
    fs::create_directories(d / "bin");
    fs::copy_file(fs::path(SUITE_SOURCE_DIR) / "scripts/install-deps", d / "scripts/install-deps");
    d.write("installed", installed);
    d.write("unavailable", unavailable);
    const std::string root = d.path().string();
    stub("dpkg-query", "p=${@: -1}\ngrep -qxF -- \"$p\" " + root + "/installed && printf 'install ok installed'\nexit 0\n");
    stub("id", "echo 0\n");
    stub("apt-get", "echo \"$*\" >>" + root + "/apt.log\n"
                    "[ \"$1\" = install ] || exit 0\n"
                    "shift\n"
                    "for p; do case $p in -*) ;; *) grep -qxF -- \"$p\" " + root + "/unavailable && exit 100 ;; esac; done\n"
                    "for p; do case $p in -*) ;; *) echo \"$p\" >>" + root + "/installed ;; esac; done\n");
  }
  void stub(const std::string& name, const std::string& body) {
    d.write("bin/" + name, "#!/bin/bash\n" + body);
    fs::permissions(d / ("bin/" + name), fs::perms::owner_all);
  }
  testsupport::RunResult call() {
    return testsupport::run("/bin/bash", {(d / "scripts/install-deps").string()}, d.path(), "",
                            {"PATH=" + (d / "bin").string() + ":/usr/bin:/bin"});
  }
  std::string log() const { return d.exists("apt.log") ? d.read("apt.log") : ""; }
};

const std::string required = "g++\ncmake\nmake\nlibopenblas-dev\nlibopenblas-openmp-dev\nlibopenblas-serial-dev\n"
                             "libgtest-dev\nlibbenchmark-dev\ntime\n";

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(InstallDeps, NothingMissingCallsNoAptGet) {
  Sandbox s(required + "gnuplot-nox\nplink1.9\nplink2\nr-base-core\n", "");
  const auto r = s.call();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.log(), "");
  EXPECT_FALSE(s.d.exists("build/install-deps.tried"));
}

// gnuplot-nox and the optional packages are missing, and the archive has no plink2: the first call
// updates once, installs gnuplot-nox, plink1.9 and R all the same; the four calls after it ask
// apt-get nothing.
TEST(InstallDeps, OneUpdateForTheCallsOfARun) {
  Sandbox s(required, "plink2\n");
  for (int call = 1; call <= 5; ++call) {
    const auto r = s.call();
    EXPECT_EQ(r.status, 0) << "call " << call << ": " << r.err;
    EXPECT_NE(r.err.find("optional reference tools not installed: plink2"), std::string::npos)
        << "call " << call << ": " << r.err;
  }
  const std::string log = s.log();
  EXPECT_EQ(count(log, "update"), 1) << log;
  EXPECT_EQ(count(log, "install -y -qq gnuplot-nox\n"), 1) << log;
  EXPECT_EQ(count(log, "install -y -qq plink2\n"), 1) << log;
  const std::string installed = s.d.read("installed");
  for (const char* p : {"gnuplot-nox\n", "plink1.9\n", "r-base-core\n"})
    EXPECT_EQ(count(installed, p), 1) << p << installed;
  EXPECT_EQ(count(installed, "plink2\n"), 0) << installed;

  // A mark older than a day counts no more: the next call updates and tries plink2 again.
  const std::string before = s.log();
  fs::last_write_time(s.d / "build/install-deps.tried", fs::file_time_type::clock::now() - std::chrono::hours(25));
  EXPECT_EQ(s.call().status, 0);
  const std::string after = s.log().substr(before.size());
  EXPECT_EQ(count(after, "update"), 1) << after;
  EXPECT_EQ(count(after, "plink2"), 1) << after;
}

} // namespace
