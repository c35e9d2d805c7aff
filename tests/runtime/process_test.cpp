// Exit statuses, stop texts and floating-point modes of run_program; spawn; bounded arrays.
#include <gtest/gtest.h>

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
