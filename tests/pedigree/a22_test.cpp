// A22 among the genotyped animals: the four methods against a tabular computation, Colleau's
// product with its layout and stops, the recursive relationship and its memo, the lines of the
// Colleau builders, and the APY blocks with their statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "pedigree/a22.hpp"
#include "pedigrees.hpp"
#include "runtime/modules.hpp"
#include "runtime/parallel.hpp"
#include "tabular.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;
using Matrix = std::vector<std::vector<double>>;

using pedtest::load;
using pedtest::Ped;
using pedtest::Random;
using pedtest::random_pedigree;

// A22 of the reference: a(genId(i), genId(j)).
Matrix reference_a22(const Ped& p, const std::vector<std::int32_t>& genId) {
  // The tabular matrix is indexed by animal number from 1, so the values of genId go in as they
  // are. Row i of the result is the i-th genotyped animal, in the order of genId.
  const auto a = pedtest::tabular(p.sire, p.dam);
  Matrix r(genId.size(), std::vector<double>(genId.size()));
  for (std::size_t i = 0; i < genId.size(); ++i)
    for (std::size_t j = 0; j < genId.size(); ++j) r[i][j] = a[genId[i]][genId[j]];
  return r;
}

// Base of the A22 tests. The pedigree arrays are shared module state that tests load and alter by
// hand, so the modules are reset before and after each test and no test sees what another left.
class A22 : public ::testing::Test {
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    rt::reset_modules();
  }
  // A22 by method code `method` through the set-up's step, as the set-up runs it.
  static sparse::densem build(int method, const std::vector<std::int32_t>& genId) {
    // A fresh matrix for each call, so no values of an earlier method remain in it. The stop is
    // checked with EXPECT because gtest's ASSERT macros need a function returning void.
    sparse::densem A;
    const auto out = capture_stdout([&] { pedigree::make_a22(method, A, genId, 0); });
    EXPECT_FALSE(out.stopped) << out.out;
    return A;
  }
  // Compares element by element; tol 0.0 asks for equal values. A failed ASSERT leaves this helper
  // only, so the calling test goes on with its next method or case. The order is checked first
  // because the loops index A by the size of r.
  static void expect_matrix(const sparse::densem& A, const Matrix& r, double tol, const std::string& what) {
    ASSERT_EQ(A.n, static_cast<std::int32_t>(r.size())) << what;
    for (std::size_t i = 0; i < r.size(); ++i)
      for (std::size_t j = 0; j < r.size(); ++j)
        ASSERT_NEAR(A.x(static_cast<std::int64_t>(i) + 1, static_cast<std::int64_t>(j) + 1), r[i][j], tol)
            << what << " (" << i + 1 << ", " << j + 1 << ")";
  }
};

TEST_F(A22, FourMethodsAgreeWithTheTabularMatrix) {
  const Random r = random_pedigree(11, 300, 40);
  const Matrix ref = reference_a22(r.ped, r.genId);
  for (int method = 1; method <= 4; ++method) {
    // Loaded again for each method, so that each starts from the same arrays whatever the one
    // before did to them.
    load(r.ped, r.genId);
    const sparse::densem A = build(method, r.genId);
    expect_matrix(A, ref, 1e-12, "method " + std::to_string(method));
    // Every method leaves f at 0 and the parent columns as read.
    for (double v : pedigree::ped_arrays().f) EXPECT_EQ(v, 0.0) << method;
    // One cell as a sample: column 2 of ped holds the sires and is numbered from 1, so animal 123
    // is element 122 of the input vector.
    EXPECT_EQ(pedigree::ped_arrays().ped(123, 2), r.ped.sire[122]);
  }

  // Method 4 on the same pedigree numbered so that parents often come after their progeny.
  std::vector<int> to(301);
  // to[old number] = new number. Slot 0 stays out of the fill and the shuffle because 0 means an
  // unknown parent, not an animal.
  std::iota(to.begin() + 1, to.end(), 1);
  std::shuffle(to.begin() + 1, to.end(), std::mt19937(5));
  Ped shuffled{std::vector<int>(300), std::vector<int>(300)};
  for (int i = 1; i <= 300; ++i) {
    // The record moves to the animal's new place and its parent is renumbered too. With to[5] = 12
    // and to[3] = 40, a sire 3 of animal 5 becomes shuffled.sire[11] = 40, a parent numbered after
    // its progeny.
    shuffled.sire[to[i] - 1] = r.ped.sire[i - 1] ? to[r.ped.sire[i - 1]] : 0;
    shuffled.dam[to[i] - 1] = r.ped.dam[i - 1] ? to[r.ped.dam[i - 1]] : 0;
  }
  // The genotyped animals keep their order and change only their numbers. Relationships do not
  // depend on the numbering, so the reference computed before the shuffle still holds row by row.
  std::vector<std::int32_t> genId;
  for (std::int32_t g : r.genId) genId.push_back(to[g]);
  load(shuffled, genId);
  pedigree::ped_arrays().not_parents_first = true;
  expect_matrix(build(4, genId), ref, 1e-12, "method 4, not parents first");
}

TEST_F(A22, SmallPedigreesByEveryMethod) {
  struct Case {
    const char* name;
    Ped ped;
    // Sets the order of rows and columns in a22: with {5, 3} the inbred animal 5 comes first, so
    // 1.25 stands at (1, 1).
    std::vector<std::int32_t> genId;
    Matrix a22;
  };
  // Each pedigree is the list of sires, then the list of dams, with 0 for unknown. For the
  // offspring 5 of full sibs 3 and 4: a(3,4) = 0.5, so a(5,5) = 1 + 0.5 / 2 = 1.25 and a(3,5) = (1
  // + 0.5) / 2 = 0.75.
  const std::vector<Case> cases{
      {"unrelated founders", {{0, 0}, {0, 0}}, {2, 1}, {{1, 0}, {0, 1}}},
      {"founders and their offspring", {{0, 0, 1}, {0, 0, 2}}, {1, 2, 3}, {{1, 0, .5}, {0, 1, .5}, {.5, .5, 1}}},
      {"offspring of full sibs",
       {{0, 0, 1, 1, 3}, {0, 0, 2, 2, 4}},
       {1, 2, 3, 4, 5},
       {{1, 0, .5, .5, .5}, {0, 1, .5, .5, .5}, {.5, .5, 1, .5, .75}, {.5, .5, .5, 1, .75}, {.5, .5, .75, .75, 1.25}}},
      // Only the offspring genotyped: the reduced pedigree holds its ancestors.
      {"genotyped offspring only", {{0, 0, 1, 1, 3}, {0, 0, 2, 2, 4}}, {5, 3}, {{1.25, .75}, {.75, 1}}},
  };
  for (const Case& c : cases)
    for (int method = 1; method <= 4; ++method) {
      load(c.ped, c.genId);
      // The tolerance can be 0 because these coefficients are sums of powers of one half, which a
      // double holds without rounding.
      expect_matrix(build(method, c.genId), c.a22, 0.0, std::string(c.name) + ", method " + std::to_string(method));
    }
}

TEST_F(A22, ColumnsDoNotDependOnTheThreadCount) {
  // 60 animals: four blocks of columns, in two rounds on three threads.
  const Random r = random_pedigree(3, 300, 60);
  for (int method : {2, 3}) {
    load(r.ped, r.genId);
    rt::threads().threads = 1;
    const sparse::densem one = build(method, r.genId);
    load(r.ped, r.genId);
    rt::threads().threads = 3;
    const sparse::densem three = build(method, r.genId);
    // The stored values must be equal, not just close: a column summed in another order on more
    // threads would already fail here.
    EXPECT_EQ(one.x.vec(), three.x.vec()) << method;
  }
}

TEST_F(A22, ColleauBuildersPrintTheirLines) {
  const Random r = random_pedigree(7, 300, 40);
  load(r.ped, r.genId);
  // A start value other than 0 makes both message lines visible: the level goes from 7 to 0 during
  // the build and back to 7 at the end.
  std::int32_t msg = 7;
  const auto& pa = pedigree::ped_arrays();
  sparse::densem A;
  auto out = capture_stdout([&] {
    // Columns 2 and 3 are the sires and dams of the 300 animals. The text captured here is
    // replaced by the next capture, so the count of lines below is that of the A22 builder alone.
    pedigree::inbreeding_ml(std::span<const std::int32_t>(pa.ped.col(2), 300), std::span<const std::int32_t>(pa.ped.col(3), 300), msg);
  });
  out = capture_stdout([&] { pedigree::make_a22_colleau(A, r.genId, msg); });
  ASSERT_FALSE(out.stopped) << out.out;
  auto lines = lines_of(out.out);
  // msg line, ngen, ten progress lines (40 / 10 = 4), elapsed line, msg line.
  ASSERT_EQ(lines.size(), 14u) << out.out;
  EXPECT_EQ(token_line(lines[0]), "** Setting MSG - old msg: 7 new msg: 0");
  EXPECT_EQ(token_line(lines[1]), "40");
  EXPECT_EQ(lines[2], " at   10% -          4 animals");
  EXPECT_EQ(lines[11], " at  100% -         40 animals");
  // The time differs from run to run, so only the start of the line is compared: rfind with
  // position 0 can match nowhere but at the beginning.
  EXPECT_EQ(token_line(lines[12]).rfind("Calculating A22 Matrix by Colleau ...elapsed time ", 0), 0u) << lines[12];
  EXPECT_EQ(token_line(lines[13]), "** Setting MSG - old msg: 0 new msg: 7");

  // The method on the reduced pedigree: the extraction's line and its own, nothing of msg.
  msg = 0;
  out = capture_stdout([&] { pedigree::make_a22_colleau_alt(A, r.genId, 3, msg); });
  lines = lines_of(out.out);
  ASSERT_EQ(lines.size(), 2u) << out.out;
  EXPECT_EQ(lines[0].rfind("    Extracting subset of: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("   Calculating A22 Matrix by Colleau ...elapsed time: ", 0), 0u) << lines[1];
}

TEST_F(A22, ProductKeepsTraitsAndEffectsApart) {
  const Random r = random_pedigree(2, 60, 0);
  load(r.ped, {});
  auto& pa = pedigree::ped_arrays();
  const auto a = pedtest::tabular(r.ped.sire, r.ped.dam);
  // The product reads the inbreeding coefficients from the pedigree arrays. They are set here from
  // the reference diagonal, f = a(i,i) - 1, so the test does not rest on an inbreeding routine.
  for (int i = 1; i <= 60; ++i) pa.f(i) = a[i][i] - 1.0;
  // Effect 2 of two, three levels before it, two traits: animal a trait t at (3 + a - 1) * 2 + t.
  const std::vector<std::int32_t> start{0, 3};
  // 3 levels before the animals and 60 animals make 63 levels of two traits, 126 values, and 4
  // more follow. Animal 1 trait 1 is at index 6 and animal 60 trait 2 at 125. The 7.0 in y marks
  // places that the product must not touch.
  std::vector<double> x(2 * 63 + 4), y(x.size(), 7.0);
  std::mt19937 g(1);
  for (double& v : x) v = std::uniform_real_distribution<double>(-1, 1)(g);
  const auto out = capture_stdout([&] { pedigree::NRM_times_w8(y, x, 2, start, 1, 2); });
  ASSERT_FALSE(out.stopped) << out.out;
  for (int t = 1; t <= 2; ++t)
    for (int i = 1; i <= 60; ++i) {
      double ax = 0;
      // The expected value is the full row of the relationship matrix times x, with x taken from
      // the same trait only; a mix of traits or a shifted start would pick other random numbers.
      for (int j = 1; j <= 60; ++j) ax += a[i][j] * x[static_cast<std::size_t>((3 + j - 1) * 2 + t - 1)];
      EXPECT_NEAR(y[static_cast<std::size_t>((3 + i - 1) * 2 + t - 1)], ax, 1e-12) << t << " " << i;
    }
  // Positions of no animal keep their values.
  for (std::size_t k : {0u, 5u, 126u, 127u, 129u}) EXPECT_EQ(y[k], 7.0) << k;

  // A reduced pedigree given as the argument is the one multiplied: a parent and its offspring.
  pedigree::reduced_pedigree rp;
  // Animal 2 has sire 1 and an unknown dam. The module still holds the 60 animals of the first
  // part, which would not fit vectors of two values, so a result shows that the argument was used.
  rp.n = 2;
  rp.ped.allocate(2, 4, 0);
  rp.ped(1, 1) = 1;
  rp.ped(2, 1) = 2;
  rp.ped(2, 2) = 1;
  // f runs from 0 to n, one value more than there are animals; a vector of n values is refused, as
  // the test of the stops shows.
  rp.f.allocate_bounds(0, 2, 0.0);
  // With x = (1, 0) the product is the first column of the relationship matrix: 1 for the parent
  // itself and 0.5 for its offspring.
  std::vector<double> x2{1, 0}, y2(2);
  pedigree::NRM_times_w8(y2, x2, 1, std::vector<std::int32_t>{0}, 1, 1, &rp);
  EXPECT_EQ(y2, (std::vector<double>{1, 0.5}));
}

TEST_F(A22, ProductStops) {
  const Ped ped{{0, 0, 1}, {0, 0, 2}};
  const std::vector<std::int32_t> start{0};
  struct Case {
    const char* name;
    // Spoils one thing in a pedigree that is otherwise in order, so that the stop can be put down
    // to that one change.
    std::function<void()> prepare;
    std::size_t length;
    std::string line;
  };
  auto& pa = pedigree::ped_arrays();
  // The arrays are changed through the reference pa when prepare runs, not when the table is
  // built. Bounds 0 to 2 give three values where three animals need four, and ped(1, 2) = 3 makes
  // animal 3 the sire of its own sire.
  const std::vector<Case> cases{
      {"f of n values", [&] { pa.f.allocate_bounds(0, 2, 0.0); }, 3, "NRM_times_w8: size of F not match pedigree 3 3"},
      {"f released", [&] { pa.f.clear(); }, 3, "NRM_times_w8: not allocated f"},
      {"vectors shorter than the animals", [] {}, 2, "NRM_times_w8: effect 1 of 1 with 3 animals and 1 traits does not fit vectors of 2 values"},
      {"parent after its progeny", [&] { pa.ped(1, 2) = 3; }, 3,
       "NRM_times_w8: animal 1 has a parent numbered after it (sire 3, dam 0): pedigree not numbered parents first"},
  };
  for (const Case& c : cases) {
    load(ped, {});
    // Has to come after load, which would otherwise put correct arrays back over the spoiled ones.
    c.prepare();
    std::vector<double> x(c.length, 1.0), y(c.length);
    const auto out = capture_stdout([&] { pedigree::NRM_times_w8(y, x, 1, start, 1, 1); });
    EXPECT_TRUE(out.stopped) << c.name;
    EXPECT_EQ(token_line(out.out), c.line) << c.name;
  }
}

TEST_F(A22, RecursiveRelationships) {
  // Founders 1 2 and 6; full sibs 3 4; 5 = 3 x 4; 7 = 1 x 6, a half sib of 3.
  load({{0, 0, 1, 1, 3, 0, 1}, {0, 0, 2, 2, 4, 0, 6}}, {});
  // -1 marks a coefficient not computed yet, since 0 is a real result: that of an animal that is
  // not inbred.
  pedigree::init_f(-1.0);
  const auto& pa = pedigree::ped_arrays();
  // Parent 0 is unknown and related to nobody. The diagonal of a founder is 1 + 0, and asking for
  // it stores the 0 in f(1).
  EXPECT_EQ(pedigree::CFFA(4, 0), 0.0);
  EXPECT_EQ(pedigree::CFFA(1, 1), 1.0);
  EXPECT_EQ(pa.f(1), 0.0);
  EXPECT_EQ(pedigree::CFFA(1, 3), 0.5);
  // By the parents of 7: (a(1,3) + a(6,3)) / 2 = (0.5 + 0) / 2 = 0.25.
  EXPECT_EQ(pedigree::CFFA(7, 3), 0.25);
  // No call so far needed the diagonal of 5, so its mark is still there. The next call finds
  // a(3,4) = 0.5, stores half of it, 0.25, and returns 1.25.
  EXPECT_EQ(pa.f(5), -1.0);
  EXPECT_EQ(pedigree::CFFA(5, 5), 1.25);
  EXPECT_EQ(pa.f(5), 0.25);
  // The memo is read back: a coefficient set by hand is taken as it is.
  pedigree::ped_arrays().f(5) = 0.3;
  // Computed afresh, this would be 1.25 again; 1.3 can come only from the stored 0.3.
  EXPECT_EQ(pedigree::CFFA(5, 5), 1.3);

  pedigree::ped_arrays().f.clear();
  const auto out = capture_stdout([] { pedigree::CFFA(1, 2); });
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(token_line(out.out), "CFFA: not allocated f");
}

TEST_F(A22, DiagonalLines) {
  sparse::densem A;
  sparse::init_densem(A, 2);
  A.x(1, 1) = 1.25;
  A.x(2, 2) = -0.5;
  // An off-diagonal value that would show in the text if more than the diagonal were written.
  A.x(1, 2) = 9;
  const auto out = capture_stdout([&] { pedigree::write_densem_diag(6, A); });
  EXPECT_EQ(out.out, "  1.250000\n -0.500000\n");
}

// ---------------------------------------------------------------------------------------------
// APY blocks

// The APY blocks with their partition and the statistics of A22 as the set-up keeps them (the core
// off-diagonal pair is never stored).
struct apy_blocks {
  // np counts the core animals and ny the others, so nGen = np + ny.
  std::int32_t nGen = 0, np = 0, ny = 0;
  rt::Array<std::uint8_t> is_proven;
  // Position of each genotyped animal: core animals take 1 to np and the others np + 1 to nGen,
  // each group in genotyped order.
  rt::Array<std::int32_t> perm;
  // Gpp is core by core. Gpy has a row for each core animal and a column for each non-core one,
  // whose column is its position less np.
  rt::Matrix<double> Gpp, Gpy;
  // Only the diagonal of the non-core block, one value for each non-core animal.
  rt::Array<double> Gyy;
  double sum_A22 = 0, avg_diag_A22 = 0, avg_offd_A22 = 0;
  double sum_diag_pp_A22 = 0, avg_diag_pp_A22 = 0, sum_offd_pp_A22 = 0, avg_offd_pp_A22 = 0;
  // Sums between core and non-core count each pair twice, once for each triangle of A22.
  double sum_offd_py_A22 = 0, avg_offd_py_A22 = 0, sum_diag_yy_A22 = 0, avg_diag_yy_A22 = 0;
  double sum_offd_yy_A22 = 0, avg_offd_yy_A22 = 0;
};

// A partition of ngen animals with the given core flags, blocks filled with start values.
apy_blocks partition(const std::vector<bool>& core, double fill) {
  apy_blocks a;
  const std::int64_t ngen = static_cast<std::int64_t>(core.size());
  a.nGen = static_cast<std::int32_t>(ngen);
  a.is_proven.allocate(ngen);
  a.perm.allocate(ngen);
  // Two passes, because non-core positions start after the last core one and np is known only when
  // the first pass ends. Flags {false, true, false} give np = 1, ny = 2 and perm = 2, 1, 3.
  for (std::int64_t k = 1; k <= ngen; ++k)
    if (core[static_cast<std::size_t>(k) - 1]) a.perm(k) = ++a.np, a.is_proven(k) = 1;
  std::int32_t next = a.np;
  for (std::int64_t k = 1; k <= ngen; ++k)
    if (!core[static_cast<std::size_t>(k) - 1]) a.perm(k) = ++next, ++a.ny;
  a.Gpp.allocate(a.np, a.np, fill);
  a.Gpy.allocate(a.np, a.ny, fill);
  a.Gyy.allocate(a.ny, 1, fill);
  return a;
}

// Runs the APY builder on a partition. A test sets method and msg as members before it calls run,
// and gtest makes a new fixture for each test, so both start from 3 and 0.
class A22Apy : public A22 {
protected:
  // The blocks of A22 added to a by the A22 method and message level of the test.
  testsupport::captured run(apy_blocks& a, double w, const std::vector<std::int32_t>& genId) const {
    return capture_stdout([&] {
      // The partition only views the flags and positions held in a, which must stay allocated
      // during the call.
      const pedigree::apy_partition part{{a.is_proven.data(), static_cast<std::size_t>(a.is_proven.size())},
                                         {a.perm.data(), static_cast<std::size_t>(a.perm.size())}, a.np, a.ny};
      const auto st = pedigree::make_a22_apy_blocks(part, a.Gpp, a.Gpy, a.Gyy, w, genId, method, msg);
      // The statistics are copied one by one into a. The off-diagonal core pair is left out and
      // keeps the value it had before the run.
      a.sum_A22 = st.sum_A22, a.avg_diag_A22 = st.avg_diag_A22, a.avg_offd_A22 = st.avg_offd_A22;
      a.sum_diag_pp_A22 = st.sum_diag_pp_A22, a.avg_diag_pp_A22 = st.avg_diag_pp_A22;
      a.sum_offd_py_A22 = st.sum_offd_py_A22, a.avg_offd_py_A22 = st.avg_offd_py_A22;
      a.sum_diag_yy_A22 = st.sum_diag_yy_A22, a.avg_diag_yy_A22 = st.avg_diag_yy_A22;
      a.sum_offd_yy_A22 = st.sum_offd_yy_A22, a.avg_offd_yy_A22 = st.avg_offd_yy_A22;
    });
  }
  std::int32_t method = 3, msg = 0;  // the A22 method (whichA22) and the message level
};

TEST_F(A22Apy, BlocksAndStatisticsOfARandomPedigree) {
  const Random r = random_pedigree(19, 300, 40);
  const Matrix ref = reference_a22(r.ped, r.genId);
  std::vector<bool> core(40);
  // Core animals are scattered, 13 of 40, so that position and genotyped order differ: the second
  // animal gets position 1 and the first gets 14.
  for (std::size_t k = 0; k < 40; ++k) core[k] = k % 3 == 1;
  for (int which : {3, 4}) {
    load(r.ped, r.genId);
    method = which;
    rt::threads().threads = 2; // three blocks of columns in two rounds
    apy_blocks a = partition(core, 0.0);
    std::mt19937 g(4);
    // Random start values show that the builder adds to the blocks; with zeros, overwriting them
    // would give the same result.
    for (double& v : a.Gpp) v = std::uniform_real_distribution<double>(-1, 1)(g);
    for (double& v : a.Gpy) v = std::uniform_real_distribution<double>(-1, 1)(g);
    for (double& v : a.Gyy) v = std::uniform_real_distribution<double>(-1, 1)(g);
    const apy_blocks before = a;
    const double w = 0.3;
    const auto out = run(a, w, r.genId);
    ASSERT_FALSE(out.stopped) << out.out;

    // Reference sums over the full square, both triangles. Each pair (i, j) falls in one block by
    // the flags of its two animals.
    double sum = 0, diag = 0, pp_diag = 0, py = 0, yy_diag = 0, yy_offd = 0;
    for (std::size_t i = 0; i < 40; ++i)
      for (std::size_t j = 0; j < 40; ++j) {
        const double v = ref[i][j];
        const std::int64_t pi = a.perm(static_cast<std::int64_t>(i) + 1), pj = a.perm(static_cast<std::int64_t>(j) + 1);
        sum += v;
        if (i == j) diag += v;
        if (core[i] && core[j]) {
          EXPECT_NEAR(a.Gpp(pi, pj), before.Gpp(pi, pj) + w * v, 1e-12);
          if (i == j) pp_diag += v;
        } else if (core[i]) {
          EXPECT_NEAR(a.Gpy(pi, pj - a.np), before.Gpy(pi, pj - a.np) + w * v, 1e-12);
          // Counted twice for the mirrored element: the case of a non-core i with a core j enters
          // no branch below.
          py += 2 * v;
        } else if (!core[j]) {
          if (i == j) {
            EXPECT_NEAR(a.Gyy(pi - a.np), before.Gyy(pi - a.np) + w * v, 1e-12);
            yy_diag += v;
          } else {
            // Pairs of different non-core animals have no place in Gyy, so they count in the
            // statistics only.
            yy_offd += v;
          }
        }
      }
    const double np = a.np, ny = a.ny;
    EXPECT_NEAR(a.sum_A22, sum, 1e-10);
    EXPECT_NEAR(a.avg_diag_A22, diag / 40, 1e-12);
    // Averages divide by the number of elements in both triangles: 40 * 39 here, 2 * 13 * 27 = 702
    // between the groups and 27 * 27 - 27 = 702 within the non-core group.
    EXPECT_NEAR(a.avg_offd_A22, (sum - diag) / (40 * 39), 1e-12);
    EXPECT_NEAR(a.sum_diag_pp_A22, pp_diag, 1e-10);
    EXPECT_NEAR(a.avg_diag_pp_A22, pp_diag / np, 1e-12);
    EXPECT_NEAR(a.sum_offd_py_A22, py, 1e-10);
    EXPECT_NEAR(a.avg_offd_py_A22, py / (2 * np * ny), 1e-12);
    EXPECT_NEAR(a.sum_diag_yy_A22, yy_diag, 1e-10);
    EXPECT_NEAR(a.avg_diag_yy_A22, yy_diag / ny, 1e-12);
    EXPECT_NEAR(a.sum_offd_yy_A22, yy_offd, 1e-10);
    EXPECT_NEAR(a.avg_offd_yy_A22, yy_offd / (ny * ny - ny), 1e-12);
    // The core off-diagonal statistics are printed only.
    EXPECT_EQ(a.sum_offd_pp_A22, 0.0);
    EXPECT_EQ(a.avg_offd_pp_A22, 0.0);
  }
}

TEST_F(A22Apy, SmallPartitions) {
  struct Case {
    const char* name;
    Ped ped;
    std::vector<std::int32_t> genId;
    std::vector<bool> core;
    double w;
    std::vector<double> Gpp, Gpy, Gyy; // after, from blocks of 1.0
    double sum, avg_offd, sum_py, avg_py;
  };
  // Second case: Gpp = 1 + 2 * 1 = 3, Gpy = 1 + 2 * 0.5 = 2 and Gyy = 3, while the statistics are
  // free of the weight: sum 1 + 1 + 0.5 + 0.5 = 3. Weight 0 leaves the blocks at 1.0 and still
  // gives the same statistics.
  const std::vector<Case> cases{
      // The zero relationship is not added to Gpy.
      {"unrelated core and non-core", {{0, 0}, {0, 0}}, {1, 2}, {true, false}, 1.0, {2}, {1}, {2}, 2, 0, 0, 0},
      {"core parent, non-core offspring", {{0, 0, 1}, {0, 0, 0}}, {1, 3}, {true, false}, 2.0, {3}, {2}, {3}, 3, 0.5, 1, 0.5},
      {"weight 0", {{0, 0, 1}, {0, 0, 0}}, {3, 1}, {false, true}, 0.0, {1}, {1}, {1}, 3, 0.5, 1, 0.5},
  };
  for (const Case& c : cases) {
    load(c.ped, c.genId);
    apy_blocks a = partition(c.core, 1.0);
    // A value that no case expects, so a statistic that was not set again cannot pass.
    a.sum_A22 = a.avg_offd_A22 = a.sum_offd_py_A22 = 99; // refreshed in every case
    const auto out = run(a, c.w, c.genId);
    ASSERT_FALSE(out.stopped) << c.name << out.out;
    EXPECT_EQ(a.Gpp.vec(), c.Gpp) << c.name;
    EXPECT_EQ(a.Gpy.vec(), c.Gpy) << c.name;
    EXPECT_EQ(a.Gyy.vec(), c.Gyy) << c.name;
    EXPECT_EQ(a.sum_A22, c.sum) << c.name;
    EXPECT_EQ(a.avg_offd_A22, c.avg_offd) << c.name;
    EXPECT_EQ(a.sum_offd_py_A22, c.sum_py) << c.name;
    EXPECT_EQ(a.avg_offd_py_A22, c.avg_py) << c.name;
    // One animal a group: the off-diagonal averages of the groups have no element.
    EXPECT_TRUE(std::isnan(a.avg_offd_yy_A22)) << c.name;
  }
}

TEST_F(A22Apy, StatisticLines) {
  // Core founders 1 2, non-core full sibs 3 4.
  load({{0, 0, 1, 1}, {0, 0, 2, 2}}, {1, 2, 3, 4});
  // With the message level at 1 the builder prints the statistics that the lines below are checked
  // against.
  msg = 1;
  apy_blocks a = partition({true, true, false, false}, 0.0);
  const auto out = run(a, 1.0, {1, 2, 3, 4});
  ASSERT_FALSE(out.stopped) << out.out;
  const auto lines = lines_of(out.out);
  // Extraction, inbreeding and elapsed lines first.
  ASSERT_EQ(lines.size(), 11u) << out.out;
  EXPECT_EQ(lines[3], "   Stored elements of Gpp, Gpy, and Gyy");
  // The diagonal gives 4, the four parent-offspring pairs 2 * 4 * 0.5 = 4 and the sib pair 2 * 0.5
  // = 1, in all 9. The averages follow as 4 / (2 * 2 * 2) = 0.5 between the groups and 1 / 2 = 0.5
  // for the sibs.
  const std::vector<std::string> expected{
      "   precise statistics of A22",
      "   sum_A22                    9.000000E+00",
      "   sum_diag_pp & avg_diag_pp  2.000000E+00  1.000000E+00",
      "   sum_offd_pp & avg_offd_pp  0.000000E+00  0.000000E+00",
      "   sum_offd_py & avg_offd_py  4.000000E+00  5.000000E-01",
      "   sum_diag_yy & avg_diag_yy  2.000000E+00  1.000000E+00",
      "   sum_offd_yy & avg_offd_yy  1.000000E+00  5.000000E-01",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), expected);
  EXPECT_EQ(a.Gpp.vec(), (std::vector<double>{1, 0, 0, 1}));
  EXPECT_EQ(a.Gpy.vec(), (std::vector<double>{.5, .5, .5, .5}));
}

TEST_F(A22Apy, PartitionMustFitTheGenotypedAnimals) {
  load({{0, 0}, {0, 0}}, {1, 2});
  apy_blocks a = partition({true, false}, 0.0);
  // ny is still 1 while Gyy holds nothing, so the sizes of the partition and the blocks disagree.
  a.Gyy.clear();
  auto out = run(a, 1.0, {1, 2});
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(out.out.rfind(" make_a22_apy_blocks: partition of", 0), 0u) << out.out;
  // Built anew so that Gyy fits again and the wrong position is the only fault left. With np = 1,
  // the non-core animal belongs at position 2.
  a = partition({true, false}, 0.0);
  a.perm(2) = 1; // a non-core animal at a core position
  out = run(a, 1.0, {1, 2});
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(token_line(out.out), "make_a22_apy_blocks: genotyped animal 2 (non-core) has position 1");
}

} // namespace
