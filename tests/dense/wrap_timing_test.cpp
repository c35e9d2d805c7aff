// Dense wrappers: the timing line, the team-size region, the verbose and first-three print rules and
// the BLAS error handler.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"
#include "runtime/rt.hpp"

using testsupport::capture_stdout;
using testsupport::lines_of;

namespace {

// Restores the OpenMP and OpenBLAS thread counts a test changed.
struct ThreadCounts {
  int omp = omp_get_max_threads();
  int blas = openblas_get_num_threads();
  ~ThreadCounts() {
    omp_set_num_threads(omp);
    openblas_set_num_threads(blas);
  }
};

class WrapTiming : public testing::Test {
protected:
  void SetUp() override { rt::reset_modules(); }
  void TearDown() override { rt::reset_modules(); }
};

TEST_F(WrapTiming, TimingLineLayout) {
  auto o = capture_stdout([] { dense::timing_line("    Dgemm MKL #threads= ", 4, 4, 0.1234); });
  EXPECT_EQ(o.out, "    Dgemm MKL #threads=     4    4 Elapsed omp_get_time:     0.1234\n");
  EXPECT_EQ(o.out.size(), 67u + 1u);
  // A count of 100000 does not fit five columns; labels keep their blanks as stored.
  o = capture_stdout([] { dense::timing_line(" Dgemv MKL #threads=", 100000, 99999, 12.5); });
  EXPECT_EQ(o.out, " Dgemv MKL #threads=*****99999 Elapsed omp_get_time:    12.5000\n");
}

TEST_F(WrapTiming, TeamSizeRegion) {
  ThreadCounts keep;
  omp_set_num_threads(1);
  EXPECT_EQ(dense::omp_team_size(), 1);
  omp_set_num_threads(3);
  EXPECT_EQ(dense::omp_team_size(), 3);
  EXPECT_EQ(dense::omp_team_size(), 3);
  // A change of the settings after a remembered region is seen.
  omp_set_num_threads(1);
  EXPECT_EQ(dense::omp_team_size(), 1);
  // Inside another parallel region the team's region is serialised.
  int inner = 0;
#pragma omp parallel num_threads(2)
  {
#pragma omp master
    inner = dense::omp_team_size();
  }
  EXPECT_EQ(inner, 1);
}

// The four matrix-vector wrappers, each with its own counter and flag.
using matvec = void (*)(const double*, const double*, int, double*, bool);
struct MatvecCase {
  const char* name;
  matvec f;
  const char* label;  // vendor build; the loop build prints the processor-time line
};
const MatvecCase matvec_cases[] = {
    {"dgemv_ax", dense::dgemv_ax, " Dgemv MKL #threads="},
    {"dsymv_ax", dense::dsymv_ax, " Dsymv MKL #threads="},
    {"dgemm_ax", dense::dgemm_ax, " Dgemm MKL #threads="},
    {"dsymm_ax", dense::dsymm_ax, " Dsymm MKL #threads="},
};

std::string expected_prefix(const MatvecCase& c) {
  return dense::vendor_build() ? std::string(c.label) : std::string(" Matmul Elapsed time: ");
}

// Number of lines printed by calls with the given verbose arguments.
int printed(const MatvecCase& c, const std::vector<bool>& verbose) {
  const double a = 2.0, x = 3.0;
  double y = 0.0;
  auto o = capture_stdout([&] {
    for (bool v : verbose) c.f(&a, &x, 1, &y, v);
  });
  EXPECT_EQ(y, 6.0) << c.name;
  int n = 0;
  for (auto& l : lines_of(o.out)) {
    EXPECT_EQ(l.rfind(expected_prefix(c), 0), 0u) << c.name << ": " << l;
    ++n;
  }
  return n;
}

TEST_F(WrapTiming, VerboseRuleStopsAfterCall51AndAfterVerboseFalse) {
  for (const auto& c : matvec_cases) {
    rt::reset_modules();
    EXPECT_EQ(printed(c, std::vector<bool>(60, true)), 51) << c.name;
    rt::reset_modules();
    EXPECT_EQ(printed(c, {true, false, true, true}), 1) << c.name;
    rt::reset_modules();
    EXPECT_EQ(printed(c, {false, true, true}), 0) << c.name;
  }
}

TEST_F(WrapTiming, VerboseRuleCountersAreKeptPerWrapper) {
  // Silencing one wrapper leaves the others printing.
  EXPECT_EQ(printed(matvec_cases[0], {false}), 0);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(printed(matvec_cases[i], {true}), 1) << matvec_cases[i].name;
  EXPECT_EQ(printed(matvec_cases[0], {true}), 0);
}

TEST_F(WrapTiming, EveryCallRuleNeverFallsSilent) {
  // 52 calls: one more than the verbose rule ever prints. The loop build's products of the APY kernels
  // print nothing, and its c + a a' writes its two lines on every call.
  struct EveryCall {
    const char* name;
    void (*call)();
    const char* label;
  };
  static double a[1], b[1], c[1], w[1];
  const EveryCall cases[] = {
      {"dgemm_aat", [] { dense::dgemm_aat(c, a, 1, 1); }, "    Dgemm MKL #threads= "},
      {"dsymm_ab", [] { dense::dsymm_ab(a, b, c, 1, 1); }, " Multiplication DSYMM LAPACK MKL #threads="},
      {"dsyrk_aat", [] { dense::dsyrk_aat(a, c, 1, 1); }, " Rank-k Update DSYRK LAPACK MKL #threads="},
      {"eigen_dsyev", [] { a[0] = 2.0; dense::eigen_dsyev(a, w, 1); }, " Eigenvalue Decomposition DSYEV LAPACK MKL #threads="},
  };
  for (const auto& k : cases) {
    a[0] = b[0] = 1.0;
    auto o = capture_stdout([&] {
      for (int i = 0; i < 52; ++i) k.call();
    });
    auto l = lines_of(o.out);
    if (dense::vendor_build()) {
      ASSERT_EQ(l.size(), 52u) << k.name;
      for (auto& s : l) EXPECT_EQ(s.rfind(k.label, 0), 0u) << k.name << ": " << s;
    } else if (std::string(k.name) == "dgemm_aat") {
      ASSERT_EQ(l.size(), 104u) << k.name;
      EXPECT_EQ(l[102], " MMP - OPTML");
      EXPECT_EQ(l[103].rfind(" Elapsed time", 0), 0u) << l[103];
    } else if (std::string(k.name) == "eigen_dsyev") {
      EXPECT_TRUE(o.stopped);  // the loop build has no decompositions
    } else {
      EXPECT_EQ(o.out, "") << k.name;
    }
  }
}

TEST_F(WrapTiming, VerboseRuleKeepsTheThreadCountsOfTheFirstCall) {
  if (!dense::vendor_build()) GTEST_SKIP() << "the loop build queries no threads";
  ThreadCounts keep;
  omp_set_num_threads(1);
  openblas_set_num_threads(1);
  const double a = 1.0, x = 1.0;
  double y = 0.0;
  auto first = capture_stdout([&] { dense::dsymv_ax(&a, &x, 1, &y, true); });
  omp_set_num_threads(3);
  openblas_set_num_threads(3);
  auto later = capture_stdout([&] {
    for (int i = 0; i < 50; ++i) dense::dsymv_ax(&a, &x, 1, &y, true);
  });
  const std::string counts = " Dsymv MKL #threads=    1    1 Elapsed omp_get_time: ";
  EXPECT_EQ(first.out.rfind(counts, 0), 0u) << first.out;
  auto l = lines_of(later.out);
  ASSERT_EQ(l.size(), 50u);
  EXPECT_EQ(l.back().rfind(counts, 0), 0u) << l.back();
  // An every-call wrapper asks again each time.
  double c = 0.0;
  auto aat = capture_stdout([&] { dense::dgemm_aat(&c, &a, 1, 1); });
  EXPECT_EQ(aat.out.rfind("    Dgemm MKL #threads=     3    3 Elapsed omp_get_time: ", 0), 0u) << aat.out;
  EXPECT_EQ(dense::wrappers().aat_max_threads, 3);
}

TEST_F(WrapTiming, FirstThreeRuleIsSharedByBothCholeskyInverses) {
  if (!dense::vendor_build()) GTEST_SKIP() << "inv_chol_nostat stops in the loop build";
  auto o = capture_stdout([] {
    for (int call = 0; call < 4; ++call) {
      double a[4] = {4, 2, 2, 3};
      int rank = -1;
      if (call % 2 == 0)
        dense::inv_chol(a, 2, 1e-10, rank);
      else
        dense::inv_chol_nostat(a, 2);
    }
  });
  auto l = lines_of(o.out);
  ASSERT_EQ(l.size(), 3u) << o.out;
  for (auto& s : l) {
    EXPECT_EQ(s.rfind("    Inverse LAPACK MKL dpotrf/i  #threads=", 0), 0u) << s;
    EXPECT_EQ(s.size(), 42u + 10u + 23u + 10u);
  }
}

TEST_F(WrapTiming, IllegalBlasArgumentEndsTheRunThroughOurHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto bad_call = [] {
    ::dup2(2, 1);  // the handler reports on standard output; the death test matches standard error
    const int m = -1, n = 1, k = 1;
    const double one = 1.0;
    double a = 1.0, c = 0.0;
    dgemm_("N", "N", &m, &n, &k, &one, &a, &n, &a, &n, &one, &c, &n, 1, 1);
  };
  EXPECT_EXIT(bad_call(), testing::ExitedWithCode(1), "On entry to DGEMM +parameter number +3 had an illegal value");
}

} // namespace
