// The level-3 path of the engines on a team: tiles, groups of thin supernodes and the engine's
// own loops against LAPACK's dense Cholesky and against the column path's pivots, and the same
// bits at every thread count, for the update-stack factorizations too (in the vendor build; the
// loop build factorizes on one thread).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "analysis_support.hpp"
#include "numeric_support.hpp"
#include "runtime/modules.hpp"
#include "runtime/parallel.hpp"
#include "tessaly/engines.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/stack_kernels.hpp"
#include "tessaly/update_stack.hpp"

namespace {

using namespace tesstest;
using namespace numtest;

// A pedigree inverse of n animals with a dense block among the last g (diagonally dominant): thin
// supernodes in groups that update a dense root and the thin chain before it.
upper single_step_fixture(i32 n, i32 g) {
  dense d = vxtest::pedigree_inverse(n, 5, 40);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> v(-0.5, 0.5);
  for (i32 i = n - g + 1; i <= n; ++i) {
    for (i32 j = i + 1; j <= n; ++j) d.add_sym(i, j, 0.5 / g * v(gen));
    d(i, i) += 1.0;
  }
  return vxtest::to_upper(d);
}

// The level-3 settings of one case.
struct level3_case {
  const char* name;
  i64 tile = 256, tiled_values = 262144, own_columns = 4, own_work = 4096;
};
const level3_case level3_cases[] = {
    {"defaults"},
    {"tiles", 4, 1},
    {"tiles, BLAS only", 4, 1, 0, 0},
    {"tiles, own loops only", 5, 1, 1000, 0},
    {"BLAS only", 256, 262144, 0, 0},
};

struct engine_run {
  std::vector<double> sx2;
  std::vector<i32> cflag;
  i32 rank = -1, info = -1;
};

// The engine (pivot: with the pivot test) on u analysed with method 4 and panel size SM.
engine_run run_engine(const upper& u, const tessaly::solver_state& s, bool pivot, const level3_case& c,
                      bool level3 = true, bool ldl = false) {
  engine_run r;
  r.sx2.assign(std::size_t(s.ip(44)), 0.0);
  r.cflag.assign(std::size_t(u.n), 0);
  EXPECT_TRUE(tessaly::load_factor(u.n, u.ia, u.ja, u.a, s.ordering.iperm.vec(), s.symbolic, s.ip(10), r.cflag,
                                   false, r.sx2));
  tessaly::engine_settings set;
  set.SM = s.ip(10);
  set.max_rows = s.ip(47);
  set.ldl = ldl;
  set.level3 = level3;
  set.work_size = tessaly::work_store_size(tessaly::simulate_work_store(s.symbolic, set.SM), level3);
  set.tile = c.tile;
  set.tiled_values = c.tiled_values;
  set.own_columns = c.own_columns;
  set.own_work = c.own_work;
  const auto k = tessaly::standard_kernels(false);
  if (pivot) {
    tessaly::supernodal_sx2_snll_kachman(s.symbolic, r.sx2, r.cflag, set, k, r.rank, r.info);
  } else {
    tessaly::supernodal_sx2_snll_potrf(s.symbolic, r.sx2, set, k, r.rank, r.info);
  }
  return r;
}

// The factor of a run as a dense lower triangle.
dense factor_of(const tessaly::solver_state& s, const engine_run& r) { return numtest::factor_of(s, r.sx2); }

std::vector<upper> level3_fixtures() {
  std::vector<upper> v = spd_fixtures();
  v.push_back(single_step_fixture(220, 30));
  v.push_back(vxtest::to_upper(vxtest::grid_laplacian(14, 12)));
  return v;
}

TEST(Level3, TilesGroupsAndOwnLoopsEqualDenseCholesky) {
  const auto fixtures = level3_fixtures();
  for (std::size_t f = 0; f < fixtures.size(); ++f)
    for (i64 SM : {256, 3}) {
      const upper& u = fixtures[f];
      const auto s = analysed(u, {4, SM});
      const dense ref = lapack_factor(permuted(full_of(u), s));
      for (const level3_case& c : level3_cases)
        for (bool pivot : {true, false}) {
          SCOPED_TRACE("fixture " + std::to_string(f) + " SM " + std::to_string(SM) + " " + c.name + " pivot " +
                       std::to_string(pivot));
          const engine_run r = run_engine(u, s, pivot, c);
          EXPECT_EQ(r.info, 0);
          EXPECT_EQ(r.rank, u.n);
          EXPECT_LT(vxtest::max_rel_diff(factor_of(s, r).x, ref.x), 1e-12);
        }
      // The conversion to L D L' on a team of its own.
      const engine_run r = run_engine(u, s, true, level3_cases[1], true, true);
      EXPECT_LT(vxtest::max_rel_diff(cholesky_of_ldl(factor_of(s, r)).x, ref.x), 1e-12);
    }
}

// Zero pivots in tiles: the columns, rank and unit columns of the column path; a DPOTRF that fails
// in a tile gives the column path's info.
TEST(Level3, TilesTestPivotsAsTheColumnPath) {
  const upper u = singular_mme();
  for (i64 SM : {256, 2}) {
    const auto s = analysed(u, {4, SM});
    const engine_run column = run_engine(u, s, true, level3_cases[0], false);
    ASSERT_EQ(column.rank, u.n - 2);
    for (const level3_case& c : level3_cases) {
      SCOPED_TRACE(std::string(c.name) + " SM " + std::to_string(SM));
      const engine_run r = run_engine(u, s, true, c);
      EXPECT_EQ(r.rank, column.rank);
      EXPECT_EQ(r.cflag, column.cflag);
      const dense a = factor_of(s, r), b = factor_of(s, column);
      for (i32 j = 1; j <= u.n; ++j)
        for (i32 i = j; i <= u.n; ++i) EXPECT_NEAR(a(i, j), b(i, j), 1e-10 * (1 + std::abs(b(i, j)))) << i << "," << j;
    }
  }
  // Indefinite: the first supernode that fails, at the same column.
  const upper v = vxtest::to_upper(vxtest::indefinite(30, 0.3, 4));
  for (i64 SM : {256, 4}) {
    const auto s = analysed(v, {8, SM});
    const engine_run column = run_engine(v, s, false, level3_cases[0], false);
    ASSERT_NE(column.info, 0);
    for (const level3_case& c : level3_cases) {
      SCOPED_TRACE(std::string(c.name) + " SM " + std::to_string(SM));
      EXPECT_EQ(run_engine(v, s, false, c).info, column.info);
    }
  }
}

// The factor, its rank and its flags have the same bits on 1, 2, 6 and 8 threads, each step given
// every thread (a team of its own for every subtree and tile).
TEST(Level3, SameBitsAtEveryThreadCount) {
  struct fixture {
    upper u;
    i64 SM;
  };
  const std::vector<fixture> fixtures = {{single_step_fixture(900, 120), 256},
                                         {single_step_fixture(600, 70), 16},
                                         {vxtest::to_upper(vxtest::grid_laplacian(30, 28)), 256},
                                         {singular_mme(), 2}};
  for (std::size_t f = 0; f < fixtures.size(); ++f) {
    const auto s = analysed(fixtures[f].u, {4, fixtures[f].SM});
    for (const level3_case& c : {level3_cases[0], level3_case{"small tiles", 8, 64}})
      for (bool pivot : {true, false}) {
        SCOPED_TRACE("fixture " + std::to_string(f) + " " + c.name + " pivot " + std::to_string(pivot));
        engine_run first;
        for (int threads : {1, 2, 6, 8}) {
          rt::threads().threads = threads;
          rt::threads().work_per_thread = threads == 1 ? 4e6 : 0;
          const engine_run r = run_engine(fixtures[f].u, s, pivot, c, true, true);
          if (threads == 1) {
            first = r;
            continue;
          }
          EXPECT_EQ(r.rank, first.rank);
          EXPECT_EQ(r.info, first.info);
          EXPECT_EQ(r.cflag, first.cflag);
          ASSERT_EQ(r.sx2.size(), first.sx2.size());
          EXPECT_EQ(std::memcmp(r.sx2.data(), first.sx2.data(), r.sx2.size() * sizeof(double)), 0) << threads;
        }
        rt::reset_modules();
      }
  }
}

// The update-stack factorizations: their shared-out products, solves and extend-adds give the
// same bits on 1, 2, 6 and 8 threads.
TEST(Level3, UpdateStackSameBitsAtEveryThreadCount) {
  const upper u = single_step_fixture(700, 150);
  for (i64 SM : {256, 32}) {
    const auto s = analysed(u, {4, SM});
    const auto& y = s.symbolic;
    for (int variant : {1, 2}) {
      SCOPED_TRACE("variant " + std::to_string(variant) + " SM " + std::to_string(SM));
      const i32 threshold = variant == 1 ? std::numeric_limits<i32>::max() : 40;
      tessaly::stack_sizes z;
      i32 status = -1;
      tessaly::size_update_stack(y, SM, threshold, z, status);
      ASSERT_EQ(status, 0);
      const tessaly::stack_stores st = tessaly::smallest_stores(z, variant == 2);
      tessaly::engine_settings set;
      set.SM = SM;
      set.max_rows = s.ip(47);
      set.ldl = true;
      set.block = 32;
      engine_run first;
      for (int threads : {1, 2, 6, 8}) {
        rt::threads().threads = threads;
        rt::threads().work_per_thread = threads == 1 ? 4e6 : 0;
        engine_run r;
        r.sx2.assign(std::size_t(s.ip(44)), 0.0);
        r.cflag.assign(std::size_t(u.n), 0);
        ASSERT_TRUE(tessaly::load_factor(u.n, u.ia, u.ja, u.a, s.ordering.iperm.vec(), y, SM, r.cflag, false, r.sx2));
        const auto k = tessaly::standard_kernels(false);
        testsupport::capture_stdout([&] {
          if (variant == 1)
            tessaly::supernodal_sx2_variant1(y, r.sx2, r.cflag, set, st, k, r.rank, status);
          else
            tessaly::supernodal_sx2_variant2(y, r.sx2, r.cflag, set, threshold, st, k, r.rank, status);
        });
        ASSERT_EQ(status, 0);
        if (threads == 1) {
          first = r;
          EXPECT_LT(vxtest::max_rel_diff(cholesky_of_ldl(factor_of(s, r)).x, lapack_factor(permuted(full_of(u), s)).x),
                    1e-12);
          continue;
        }
        EXPECT_EQ(r.rank, first.rank);
        EXPECT_EQ(std::memcmp(r.sx2.data(), first.sx2.data(), r.sx2.size() * sizeof(double)), 0) << threads;
      }
      rt::reset_modules();
    }
  }
}

} // namespace
