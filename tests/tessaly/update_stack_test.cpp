// The update-stack factorizations (VARIANT 1 and 2): the factor, rank and constraint flags against
// the left-looking engine on pedigree, mixed-model (singular), single-step-like, grid and random
// matrices in every storage form of the update matrices; the trace; chain and star trees; the
// store checks and a failed allocation.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "analysis_support.hpp"
#include "tessaly/engines.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/stack_kernels.hpp"
#include "tessaly/update_stack.hpp"

namespace {

using namespace tesstest;
using testsupport::capture_stdout;
using testsupport::lines_of;
using vxtest::dense;
using vxtest::upper;

// A matrix analysed and loaded into sx2, with the left-looking engine's factor beside it.
struct loaded {
  tessaly::solver_state s;
  std::vector<double> sx2;    // the matrix as loaded
  std::vector<double> ref;    // the engine's factor
  std::vector<i32> ref_flags;
  i32 ref_rank = -1;
  tessaly::engine_settings set;
  const tessaly::symbolic_record& sym() const { return s.symbolic; }
};

loaded load(const upper& u, i32 method, i64 SM, bool ldl) {
  loaded l;
  l.s = analysed(u, {method, SM});
  const auto& y = l.s.symbolic;
  l.sx2.assign(std::size_t(l.s.factor.sx2.size()), 0.0);
  std::vector<i32> none(std::size_t(u.n), 0);
  EXPECT_TRUE(tessaly::load_factor(u.n, u.ia, u.ja, u.a, {l.s.ordering.iperm.data(), std::size_t(u.n)}, y,
                                   l.s.ip(10), none, false, l.sx2));
  l.set.SM = l.s.ip(10);
  l.set.max_rows = l.s.ip(47);
  l.set.ldl = ldl;
  l.set.block = 4;  // the blocked diagonal factorization on the wider supernodes
  l.set.level3 = true;
  l.set.work_size = tessaly::work_store_size(tessaly::simulate_work_store(y, l.set.SM), true);
  l.ref = l.sx2;
  l.ref_flags.assign(std::size_t(u.n), 0);
  i32 info = -1;
  tessaly::supernodal_sx2_snll_kachman(y, l.ref, l.ref_flags, l.set, tessaly::standard_kernels(false), l.ref_rank,
                                       info);
  EXPECT_EQ(info, 0);
  return l;
}

// One run of a driver on a copy of the loaded matrix.
struct run_result {
  std::vector<double> sx2;
  std::vector<i32> flags;
  i32 rank = -1, status = -1;
  std::string out;
};

// variant 1, or 2 with the threshold; stores from size_update_stack unless given.
run_result run(const loaded& l, int variant, i32 threshold = 0, const tessaly::stack_stores* given = nullptr,
               const tessaly::engine_settings* settings = nullptr) {
  run_result r;
  const tessaly::engine_settings& set = settings ? *settings : l.set;
  r.sx2 = l.sx2;
  r.flags.assign(std::size_t(l.sym().n()), 0);
  tessaly::stack_stores st;
  if (given) {
    st = *given;
  } else {
    tessaly::stack_sizes z;
    i32 status = -1;
    tessaly::size_update_stack(l.sym(), l.set.SM, variant == 1 ? INT64_MAX : threshold, z, status);
    EXPECT_EQ(status, 0);
    st = tessaly::smallest_stores(z, variant == 2);
  }
  const auto k = tessaly::standard_kernels(false);
  r.out = capture_stdout([&] {
            if (variant == 1)
              tessaly::supernodal_sx2_variant1(l.sym(), r.sx2, r.flags, set, st, k, r.rank, r.status);
            else
              tessaly::supernodal_sx2_variant2(l.sym(), r.sx2, r.flags, set, threshold, st, k, r.rank, r.status);
          }).out;
  return r;
}

// Postordered by minimum degree: a single-step-like matrix (a pedigree inverse with a dense block
// among its youngest animals) and its relatives.
upper single_step_like(i32 n, i32 g, unsigned seed) {
  dense d = vxtest::pedigree_inverse(n, seed);
  for (i32 i = n - g + 1; i <= n; ++i) {
    d(i, i) += 1.0;
    for (i32 j = i + 1; j <= n; ++j) d.add_sym(i, j, 0.02 * ((i * 7 + j * 3) % 11 - 5) / g);
  }
  return vxtest::to_upper(d);
}

struct matrix_case {
  std::string name;
  upper u;
  i32 rank;  // expected rank
};
std::vector<matrix_case> matrices() {
  return {
      {"pedigree", vxtest::to_upper(vxtest::pedigree_inverse(70, 2)), 70},
      {"singular MME", vxtest::to_upper(vxtest::singular_mme()), 18},
      {"single-step", single_step_like(60, 14, 3), 60},
      {"grid", vxtest::to_upper(vxtest::grid_laplacian(7, 6)), 42},
      {"scaled random", vxtest::to_upper(vxtest::scaled(vxtest::random_spd(36, 0.1, 4))), 36},
  };
}

TEST(UpdateStack, BothVariantsGiveTheEnginesFactor) {
  for (const matrix_case& m : matrices())
    for (i64 SM : {256, 3})
      for (bool ldl : {true, false}) {
        const loaded l = load(m.u, 4, SM, ldl);
        EXPECT_EQ(l.ref_rank, m.rank) << m.name;
        // VARIANT 1; VARIANT 2 all panel-packed (threshold 1), mixed, all dense (above every W).
        for (auto [variant, threshold] : std::vector<std::pair<int, i32>>{{1, 0}, {2, 1}, {2, 4}, {2, 1 << 30}}) {
          SCOPED_TRACE(m.name + " SM " + std::to_string(SM) + " ldl " + std::to_string(ldl) + " variant " +
                       std::to_string(variant) + " threshold " + std::to_string(threshold));
          const run_result r = run(l, variant, threshold);
          ASSERT_EQ(r.status, 0);
          EXPECT_EQ(r.rank, l.ref_rank);
          EXPECT_EQ(r.flags, l.ref_flags);
          EXPECT_LT(vxtest::max_rel_diff(r.sx2, l.ref), 1e-12);
        }
      }
}

// The trace's layout: the heading, seven (A,F7.2) lines and "next/full" (A,2I7).
void expect_trace(const std::string& out, int variant, i32 next, i32 ns) {
  const auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 9u) << out;
  EXPECT_EQ(lines[0], variant == 1 ? "VARIANT 1 ********************" : "VARIANT 2 ********************");
  const char* labels[7] = {"pop  norm ", "mod  norm ", "push norm ", " - index  ", " - U value", "pop  panel",
                           "mod  panel"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(lines[std::size_t(i + 1)].substr(0, 10), labels[i]);
    const std::string v = lines[std::size_t(i + 1)].substr(10);
    const auto digits = v.find_first_not_of(' ');
    EXPECT_TRUE(v.size() == 7 && digits != std::string::npos && v[4] == '.' &&
                v.find_first_not_of("0123456789.", digits) == std::string::npos)
        << lines[std::size_t(i + 1)];
    EXPECT_EQ(lines[std::size_t(i + 1)].size(), 17u);
  }
  char last[32];
  std::snprintf(last, sizeof last, "next/full%7d%7d", next, ns);
  EXPECT_EQ(lines[8], last);
}

TEST(UpdateStack, ChainTreeNeverUsesTheStack) {
  // Tridiagonal in natural order: every supernode's parent is the next one.
  dense d = vxtest::random_spd(12, 0.0, 8);
  for (i32 i = 1; i < 12; ++i) d.add_sym(i, i + 1, 0.3);
  const loaded l = load(vxtest::to_upper(d), 8, 256, true);
  const i32 ns = l.sym().ns();
  ASSERT_EQ(ns, 11);
  tessaly::stack_sizes z;
  i32 status = -1;
  tessaly::size_update_stack(l.sym(), 256, 1 << 30, z, status);
  EXPECT_EQ(z.depth, 0);
  EXPECT_EQ(z.value_total, 0);
  // Two pending updates meet at every supernode: VARIANT 2's buffer of exactly that size holds
  // them at its two ends.
  EXPECT_EQ(z.largest_update, 1);
  EXPECT_EQ(z.largest_buffer, 2);
  for (auto [variant, threshold] : std::vector<std::pair<int, i32>>{{1, 0}, {2, 1}, {2, 1 << 30}}) {
    SCOPED_TRACE("variant " + std::to_string(variant) + " threshold " + std::to_string(threshold));
    const run_result r = run(l, variant, threshold);
    ASSERT_EQ(r.status, 0);
    EXPECT_LT(vxtest::max_rel_diff(r.sx2, l.ref), 1e-12);
    expect_trace(r.out, variant, ns - 1, ns);
  }
}

TEST(UpdateStack, ChildrenOnTheStackAndThePendingOne) {
  // Root {7, 8} with three children: {1,2} and {3,4} are pushed, {5,6} (next to it) is pending.
  dense d = vxtest::random_spd(8, 0.0, 70);
  for (i32 p : {1, 3}) {
    d.add_sym(p, p + 1, 0.1);
    for (i32 j : {7, 8})
      for (i32 i : {p, p + 1}) d.add_sym(i, j, 0.2 + 0.01 * i * j);
  }
  d.add_sym(5, 6, 0.1);
  d.add_sym(5, 7, 0.2);
  d.add_sym(6, 7, 0.3);
  d.add_sym(7, 8, 0.1);
  for (i64 SM : {256, 1}) {  // SM 1: the root panel-packed
    const loaded l = load(vxtest::to_upper(d), 8, SM, false);
    ASSERT_EQ(l.sym().stree.vec(), (std::vector<i32>{4, 4, 4, 0}));
    for (auto [variant, threshold] : std::vector<std::pair<int, i32>>{{1, 0}, {2, 1}, {2, 3}}) {
      SCOPED_TRACE("SM " + std::to_string(SM) + " variant " + std::to_string(variant) + " threshold " +
                   std::to_string(threshold));
      const run_result r = run(l, variant, threshold);
      ASSERT_EQ(r.status, 0);
      EXPECT_LT(vxtest::max_rel_diff(r.sx2, l.ref), 1e-12);
      expect_trace(r.out, variant, 1, 4);
    }
  }
}

TEST(UpdateStack, NoSupernodes) {
  const tessaly::symbolic_record empty;
  const tessaly::stack_stores st;
  const auto k = tessaly::standard_kernels(false);
  tessaly::engine_settings set;
  for (int variant : {1, 2}) {
    std::vector<double> sx2;
    std::vector<i32> flags;
    i32 rank = -1, status = -1;
    const auto c = capture_stdout([&] {
      if (variant == 1)
        tessaly::supernodal_sx2_variant1(empty, sx2, flags, set, st, k, rank, status);
      else
        tessaly::supernodal_sx2_variant2(empty, sx2, flags, set, 1, st, k, rank, status);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rank, 0);
    expect_trace(c.out, variant, 0, 0);
    for (const auto& line : lines_of(c.out))
      if (line.size() == 17) {
        EXPECT_EQ(line.substr(10), "   0.00");
      }
  }
}

// Each store one short of size_update_stack's totals: status 4, nothing written or printed; the
// exact totals give the factor. A failed allocation: status 1.
TEST(UpdateStack, StoresCheckedBeforeTheFactorIsTouched) {
  const loaded l = load(single_step_like(60, 14, 5), 4, 3, true);
  for (auto [variant, threshold] : std::vector<std::pair<int, i32>>{{1, 0}, {2, 3}}) {
    tessaly::stack_sizes z;
    i32 status = -1;
    tessaly::size_update_stack(l.sym(), l.set.SM, variant == 1 ? INT64_MAX : threshold, z, status);
    const tessaly::stack_stores exact = tessaly::smallest_stores(z, variant == 2);
    ASSERT_GT(exact.depth, 1);
    ASSERT_GT(exact.value_size, 1);
    const run_result good = run(l, variant, threshold, &exact);
    ASSERT_EQ(good.status, 0);
    EXPECT_LT(vxtest::max_rel_diff(good.sx2, l.ref), 1e-12);
    i64 tessaly::stack_stores::*fields[5] = {&tessaly::stack_stores::buffer, &tessaly::stack_stores::depth,
                                             &tessaly::stack_stores::index_size, &tessaly::stack_stores::value_size,
                                             &tessaly::stack_stores::diagonal_copy};
    for (int f = 0; f < 5; ++f) {
      SCOPED_TRACE("variant " + std::to_string(variant) + " field " + std::to_string(f));
      tessaly::stack_stores shorter = exact;
      shorter.*fields[f] -= 1;
      const run_result r = run(l, variant, threshold, &shorter);
      EXPECT_EQ(r.status, 4);
      EXPECT_EQ(r.sx2, l.sx2);
      EXPECT_EQ(r.flags, std::vector<i32>(std::size_t(l.sym().n()), 0));
      EXPECT_EQ(r.out, "");
    }
    {
      tessaly::engine_settings short_rows = l.set;
      short_rows.max_rows = 1;
      const run_result r = run(l, variant, threshold, &exact, &short_rows);
      EXPECT_EQ(r.status, 4);
      EXPECT_EQ(r.sx2, l.sx2);
    }
    tessaly::stack_stores huge = exact;
    huge.value_size = i64(1) << 50;
    const run_result r = run(l, variant, threshold, &huge);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.sx2, l.sx2);
    EXPECT_EQ(r.out, "");
  }
}

} // namespace
