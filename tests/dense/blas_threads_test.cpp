// The BLAS library each dense build links, the BLAS calls' thread setting, and the start-up of the
// BLAS pool under an address-space limit.
#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

#include "../support/run.hpp"
#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"
#include "runtime/parallel.hpp"

extern "C" int openblas_get_parallel(); // 0 sequential, 1 its own threads, 2 OpenMP

namespace {

// The vendor build's BLAS runs on the OpenMP threads, the loop build's is single-threaded, so that
// no program starts a BLAS thread pool of its own.
TEST(BlasThreads, EachBuildLinksItsVariant) {
  EXPECT_EQ(openblas_get_parallel(), dense::vendor_build() ? 2 : 0);
}

// A call takes the threads its size pays for, and OpenMP's count is back after it; a call inside a
// team runs on one thread.
TEST(BlasThreads, CallsTakeTheThreadsTheirSizePaysFor) {
  if (!dense::vendor_build()) GTEST_SKIP() << "the loop build's BLAS has no threads";
  const int saved = omp_get_max_threads();
  omp_set_num_threads(4);
  rt::threads().reset();
  struct Case { double flops; dense::blas_team::kind kind; int threads; };
  const Case cases[] = {
      {1e6, dense::blas_team::product, 1},          // a small product
      {2.0 * 500 * 500 * 3000, dense::blas_team::product, 4},
      {500.0 * 500 * 500, dense::blas_team::factorization, 1},  // an inverse of order 500
      {2e4 * 2e4 * 2e4, dense::blas_team::factorization, 4},
      {1e4, dense::blas_team::pass, 1},
      {1e9, dense::blas_team::pass, 4},
  };
  for (const Case& c : cases) {
    {
      const dense::blas_team team(c.flops, c.kind);
      EXPECT_EQ(team.threads(), c.threads) << c.flops;
      EXPECT_EQ(omp_get_max_threads(), c.threads) << c.flops;
      EXPECT_EQ(openblas_get_num_threads(), c.threads) << c.flops;
    }
    EXPECT_EQ(omp_get_max_threads(), 4);
    EXPECT_EQ(dense::vendor_max_threads(), 4);
  }
  // Tests that want every step on every thread say so.
  rt::threads().work_per_thread = 0;
  EXPECT_EQ(dense::blas_team(10.0).threads(), 4);
  rt::threads().reset();
  int inner = 0;
  rt::parallel_team(2, [&](int t, int) {
    if (t == 0) inner = dense::blas_team(1e12).threads();
  });
  EXPECT_EQ(inner, 1);
  omp_set_num_threads(saved);
}

// Under an address-space limit the BLAS's pool is sized before the BLAS starts, and a run whose
// space cannot hold one thread's buffers ends with status 3 and a message: it never spins. The
// alarm of the launcher (60 s) turns a hang into status 142.
TEST(BlasThreads, StartUpUnderAnAddressSpaceLimit) {
  struct Case { const char* mb; const char* threads; const char* mode; int status; const char* text; };
  const Case cases[] = {
      {"150", "", "", 3, "ulimit -v"},
      {"150", "4", "", 3, "ulimit -v"},
      {"500", "4", "", 0, "pool 1 omp 1"},
      {"500", "", "fill", 3, "out of memory"},
      {"2048", "", "", 0, "product on "},
      {"2048", "4", "", 0, "pool 4 omp 4"},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    std::vector<std::string> args{c.mb, "60", BLAS_LIMIT_PROBE};
    if (*c.mode) args.emplace_back(c.mode);
    const std::string threads = std::string("OMP_NUM_THREADS=") + c.threads;
    const auto r = testsupport::run(LIMIT_LAUNCHER, args, dir.path(), "", {threads});
    const std::string what = std::string(c.mb) + " MB, threads '" + c.threads + "' " + c.mode;
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << what << "\n" << r.out << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.out.find("product on "), std::string::npos) << what;
    }
  }
}

} // namespace
