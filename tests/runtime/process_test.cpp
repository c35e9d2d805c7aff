// Exit statuses, stop texts and floating-point modes of run_program; spawn; bounded arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "runtime/rt.hpp"
#include "../support/run.hpp"

using testsupport::run;
using testsupport::TempDir;

TEST(RunProgram, ExitStatusPerOutcome) {
  struct Case { const char* mode; int status; const char* out; const char* err; };
  const Case cases[] = {
      {"normal", 0, "  end of normal\n", ""},
      {"stop", 1, "  stopping\n", ""},
      {"stoptext", 1, "", "stop text here\n"},
      {"finish", 0, "  help\n", ""},
      {"missing", 2, "", "no_such_file"},
      {"alloc", 3, "", "out of memory\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto r = run(EXIT_PROBE, {c.mode}, dir.path());
    EXPECT_EQ(r.status, c.status) << c.mode;
    EXPECT_EQ(r.out, c.out) << c.mode;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.mode << ": " << r.err;
  }
}

// A run that ends early: after a failure the outputs still open keep the files of the run before
// (their temporary files go, a line names each), outputs closed before the failure stay; a run that
// ends well (finish included) puts every output in place; a signal removes the temporary files and
// ends with 128 + its number.
TEST(RunProgram, OutputsOfARunThatEndsEarly) {
  namespace fs = std::filesystem;
  struct Case { const char* mode; int status; bool landed; const char* err; };
  const Case cases[] = {
      {"outputs_normal", 0, true, ""},
      {"outputs_finish", 0, true, ""},
      {"outputs_stop", 1, false, "stop text here\n"},
      {"outputs_io", 2, false, "cannot read file: data.txt\n"},
      {"outputs_alloc", 3, false, "out of memory\n"},
      {"outputs_full", 2, false, "cannot write file: /dev/full\n"},
      {"outputs_int", 130, false, "program aborting due to control-C event\n"},
      {"outputs_term", 143, false, ""},
      {"outputs_hup", 129, false, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const char* f : {"closed", "open", "fort.12"}) dir.write(f, "from the run before\n");
    auto r = run(EXIT_PROBE, {c.mode}, dir.path());
    EXPECT_EQ(r.status, c.status) << c.mode;
    EXPECT_EQ(dir.read("closed"), "closed by " + std::string(c.mode) + "\n") << c.mode;
    const std::string cut = c.landed ? "cut by " + std::string(c.mode) + "\n" : "from the run before\n";
    EXPECT_EQ(dir.read("open"), cut) << c.mode;
    EXPECT_EQ(dir.read("fort.12"), cut) << c.mode;
    std::string expect_err = c.err;
    if (!c.landed && c.status < 128)
      for (const char* f : {"fort.12", "open"})
        expect_err += "Output file \"" + std::string(f) + "\" not written: the run stopped before it was complete\n";
    EXPECT_EQ(r.err, expect_err) << c.mode;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"closed", "fort.12", "open"})) << c.mode;
  }
}

// A stop inside a parallel loop: its text once on standard error, the status of the stop, nothing
// after the loop.
TEST(RunProgram, StopsInsideAParallelLoop) {
  struct Case { const char* mode; int status; const char* err; };
  const Case cases[] = {
      {"parstop", 1, "worker stop\n"},
      {"pario", 2, "cannot read file: data.txt\n"},
      {"paralloc", 3, "out of memory\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto r = run(EXIT_PROBE, {c.mode}, dir.path());
    EXPECT_EQ(r.status, c.status) << c.mode;
    EXPECT_EQ(r.err, c.err) << c.mode;
    EXPECT_EQ(r.out, "") << c.mode;
  }
#if defined(RT_BOUNDS_CHECK) && RT_BOUNDS_CHECK
  auto r = run(EXIT_PROBE, {"parunit"}, dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("numbered unit used on a worker thread"), std::string::npos) << r.err;
#endif
}

TEST(RunProgram, FlushToZeroAfterStart) {
  TempDir dir;
  auto r = run(EXIT_PROBE, {"denormal"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 5), " zero");
}

TEST(Spawn, WaitsAndReportsStatus) {
  EXPECT_EQ(rt::spawn({"true"}), 0);
  EXPECT_EQ(rt::spawn({"false"}), 1);
  EXPECT_NE(rt::spawn({"no-such-program-here"}), 0);
  // Arguments are passed as they stand, never through a shell.
  TempDir dir;
  EXPECT_EQ(rt::spawn({"touch", (dir.path() / "a;b").string()}), 0);
  EXPECT_TRUE(dir.exists("a;b"));
}

TEST(Arrays, LowerBoundsAndColumnMajor) {
  rt::Array<int> a(3, 0);
  a(0) = 5;
  a(2) = 7;
  EXPECT_EQ(a.data()[0], 5);
  EXPECT_EQ(a.data()[2], 7);
  EXPECT_EQ(a.ub(), 2);
  rt::Matrix<double> m(2, 3);
  m(2, 1) = 1.5;
  m(1, 2) = 2.5;
  EXPECT_EQ(m.data()[1], 1.5);
  EXPECT_EQ(m.data()[2], 2.5);
#if defined(RT_BOUNDS_CHECK) && RT_BOUNDS_CHECK
  EXPECT_DEATH(a(3), "outside");
  EXPECT_DEATH(m(3, 1), "outside");
#endif
}

// A set of outputs in a run: both files land at a normal end or at the landing, and neither when
// the run stops, fails to write (a file-size limit, with SIGXFSZ ignored or at its default action)
// or is ended by a signal before it; no temporary file stays.
TEST(RunProgram, OutputSetOfARun) {
  namespace fs = std::filesystem;
  struct Case { const char* mode; int status; bool landed; int limit; bool default_sigxfsz; };
  const Case cases[] = {
      {"set_normal", 0, true, 0, false}, {"set_land", 1, true, 0, false}, {"set_stop", 1, false, 0, false},
      {"set_term", 143, false, 0, false}, {"set_big", 2, false, 32 << 10, false}, {"set_big", 2, false, 32 << 10, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const char* f : {"set_a", "set_b"}) dir.write(f, "from the run before\n");
    const std::string mode = c.mode;
    auto r = c.limit ? testsupport::run_with_file_limit(c.limit, EXIT_PROBE, {c.mode}, dir.path(), "", {}, c.default_sigxfsz)
                     : run(EXIT_PROBE, {c.mode}, dir.path());
    EXPECT_EQ(r.status, c.status) << c.mode << r.err;
    for (const char* f : {"set_a", "set_b"})
      EXPECT_EQ(dir.read(f).substr(0, 20), c.landed ? "new " + mode + "\n" : "from the run before\n") << c.mode << f;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << c.mode;
  }
}
