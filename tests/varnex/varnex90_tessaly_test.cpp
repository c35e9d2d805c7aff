// Varnex90 with use_tessaly on the real solver: the tasks each operation sends (Tessaly's own
// task lines), the stops on a status, and one table of matrices solved, factorized and counted
// by both back ends against dense references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dense/dense.hpp"
#include "entry.hpp"
#include "varnex/executor.hpp"

namespace dense_ref = ::dense;

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;
using varnex::Varnex90;
using vxtest::i32;
using vxtest::ramp;
using vxtest::to_ija;

class Varnex90Tessaly : public vxtest::Entry {
protected:
  void SetUp() override {
    Entry::SetUp();
    varnex::module().use_tessaly = true;
  }
  sparse::IJA A = to_ija(vxtest::pedigree_inverse(12, 6));
};

// The Tessaly task lines of a text, and the lines that are not Tessaly's.
std::vector<std::string> task_lines(const std::string& text) {
  std::vector<std::string> r;
  for (const auto& l : lines_of(text))
    if (l.rfind(" TessalyPak: task=", 0) == 0) r.push_back(l);
  return r;
}

TEST_F(Varnex90Tessaly, SolvesRunTheMissingStepsOnceAndFactorizeOnce) {
  const auto b = ramp(12);
  std::vector<double> x(12);
  const auto c = capture_stdout([&] { Varnex90("solve", A, {}, {}, nullptr, 2, {}, nullptr, b, x); });
  EXPECT_EQ(task_lines(c.out),
            (std::vector<std::string>{" TessalyPak: task= 10(ordering)", " TessalyPak: task= 20(symbolic factorization)",
                                      " TessalyPak: task= 40(numerical factorization)",
                                      " TessalyPak: task= 50(solution)"}));
  std::vector<std::string> ours;
  for (const auto& l : lines_of(c.out))
    if (l.rfind(" TessalyPak: ", 0) != 0) ours.push_back(token_line(l).substr(0, token_line(l).rfind(' ')));
  EXPECT_EQ(ours, (std::vector<std::string>{"ordering time =", "symbolic factorization time=",
                                            "numerical factorization time="}));
  EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(vxtest::to_dense(A), b)), 1e-10);

  // The second solve runs the solution alone; the rank is the solver's.
  i32 rank = 0;
  std::vector<double> y(12);
  const auto again = capture_stdout([&] { Varnex90("solve", A, {}, {}, nullptr, 2, {}, &rank, b, y); });
  EXPECT_EQ(task_lines(again.out), (std::vector<std::string>{" TessalyPak: task= 50(solution)"}));
  EXPECT_EQ(rank, 12);
  EXPECT_EQ(x, y);
}

TEST_F(Varnex90Tessaly, AStatusStopsWithTheSolversText) {
  // A column index past the order: status 91 from the ordering.
  A.ja(2) = A.n + 1;
  const sparse::IJA bad = A;
  auto c = capture_stdout([&] { Varnex90("fac", A); });
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(lines_of(c.out), (std::vector<std::string>{" Varnex90 (Tessaly): An error occurred.",
                                                       " " + tessaly::status_message(91)}));
  // At a level of 1 or more the solver's status line comes first, and its stop.
  rt::reset_modules();
  varnex::module().use_tessaly = true;
  A = bad;
  c = capture_stdout([&] { Varnex90("fac", A, {}, {}, nullptr, 1); });
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(lines_of(c.out), (std::vector<std::string>{" TessalyPak: [order ] INPUT ERROR: illegal format of "
                                                       "input matrix (ia, ja, a)."}));
}

// The sparse inverse of a matrix whose factorization has dependent equations, in input order: the
// generalised inverse of lib/dense of P A P' in the order perm (perm(k): equation at position k).
vxtest::dense generalised_inverse(const vxtest::dense& d, const std::vector<i32>& perm) {
  const i32 n = d.n;
  rt::Matrix<double> m(n, n);
  for (i32 p = 1; p <= n; ++p)
    for (i32 q = 1; q <= n; ++q) m(p, q) = d(perm[std::size_t(p - 1)], perm[std::size_t(q - 1)]);
  const rt::Matrix<double> g = dense_ref::ginv_r8(m);
  vxtest::dense z(n);
  for (i32 p = 1; p <= n; ++p)
    for (i32 q = 1; q <= n; ++q) z(perm[std::size_t(p - 1)], perm[std::size_t(q - 1)]) = g(p, q);
  return z;
}

// Solve, log-determinant, determinant, rank and the sparse inverse on both back ends against dense
// references; saved, reset and loaded back, the same solution; the statistics step.
TEST(Varnex90BothPackages, MatricesMatchTheDenseReferenceAndEachOther) {
  struct fixture {
    const char* name;
    vxtest::dense d;
    bool singular;
  };
  const std::vector<fixture> table = {{"pedigree inverse", vxtest::pedigree_inverse(60, 4), false},
                                      {"random SPD", vxtest::random_spd(40, 0.12, 7), false},
                                      {"grid", vxtest::grid_laplacian(6, 5), false},
                                      {"singular MME", vxtest::singular_mme(), true}};
  for (const fixture& f : table) {
    const i32 n = f.d.n;
    rt::Matrix<double> m(n, n);
    for (i32 i = 1; i <= n; ++i)
      for (i32 j = 1; j <= n; ++j) m(i, j) = f.d(i, j);
    std::vector<double> x0 = ramp(n), b(std::size_t(n), 0.0), ref(static_cast<std::size_t>(n));
    for (i32 i = 1; i <= n; ++i)
      for (i32 j = 1; j <= n; ++j) b[std::size_t(i - 1)] += f.d(i, j) * x0[std::size_t(j - 1)];
    int ref_rank = 0;
    dense_ref::solve_into_r8(m, b, ref, &ref_rank);
    double ref_ldet = 0;
    if (!f.singular) {
      std::vector<double> L;
      vxtest::dense_cholesky(f.d, L);
      for (i32 j = 0; j < n; ++j) ref_ldet += 2 * std::log(L[std::size_t(j) * n + j]);
    }
    std::vector<double> sol[2], inv[2];
    i32 rank[2] = {0, 0};
    for (int tess = 0; tess < 2; ++tess) {
      SCOPED_TRACE(std::string(f.name) + (tess ? " Tessaly" : " Varnex"));
      rt::reset_modules();
      rt::reset_units();
      testsupport::TempDir dir;
      testsupport::InDir in{dir.path()};
      varnex::module().use_tessaly = tess == 1;
      sparse::IJA A = to_ija(f.d);
      sol[tess].assign(std::size_t(n), 0.0);
      Varnex90("solve", A, {}, {}, nullptr, 0, {}, &rank[tess], b, sol[tess]);
      EXPECT_EQ(rank[tess], ref_rank);
      std::vector<double> Ax(std::size_t(n), 0.0);
      for (i32 i = 1; i <= n; ++i)
        for (i32 j = 1; j <= n; ++j) Ax[std::size_t(i - 1)] += f.d(i, j) * sol[tess][std::size_t(j - 1)];
      EXPECT_LT(vxtest::max_rel_diff(Ax, b), 1e-10);
      if (!f.singular) {
        EXPECT_LT(vxtest::max_rel_diff(sol[tess], ref), 1e-10);
        double ldet = 0, det = 0;
        Varnex90("ldet", A, {}, {}, &ldet);
        EXPECT_NEAR(ldet, ref_ldet, 1e-10 * std::abs(ref_ldet));
        Varnex90("det", A, {}, {}, &det);
        EXPECT_NEAR(det, std::exp(ref_ldet), 1e-9 * std::exp(ref_ldet));
      }
      // Saved in memory, in the package's own file and on a caller's unit, then a reset and the
      // load: the solve that follows factorizes nothing and gives the same solution.
      struct keep {
        const char *save, *load;
        i32 unit;
      };
      for (const keep& k : {keep{"sme", "lme", 0}, keep{"sfi", "lfi", 0}, keep{"sfi", "lfi", 33}}) {
        SCOPED_TRACE(std::string(k.save) + " unit " + std::to_string(k.unit));
        if (k.unit > 0) rt::open(k.unit, "caller.fac", {rt::Status::replace, rt::Form::unformatted});
        auto op = [&](const char* word) { Varnex90(word, A, {}, {}, nullptr, {}, {}, nullptr, {}, {}, k.unit); };
        op(k.save);
        op("reset");
        op(k.load);
        std::vector<double> again(std::size_t(n), 0.0);
        const auto c = capture_stdout([&] { Varnex90("solve", A, {}, {}, nullptr, 2, {}, nullptr, b, again); });
        EXPECT_EQ(c.out.find("factorization"), std::string::npos) << c.out;
        EXPECT_EQ(again, sol[tess]);
        if (k.unit > 0) rt::close(k.unit);
      }
      // The statistics step prints and goes on.
      const auto stats = capture_stdout([&] { Varnex90("statistics", A); });
      EXPECT_FALSE(stats.stopped);
      if (tess == 1) {
        EXPECT_NE(stats.out.find(" Tessaly: Tessaly Engine  Version 0.9.87"), std::string::npos);
      }
      // The sparse inverse on the pattern of A, against the dense inverse (the generalised inverse
      // in the back end's order for a singular system).
      Varnex90("inverse", A);
      std::vector<i32> perm(static_cast<std::size_t>(n));
      Varnex90("perm", A, {}, {}, nullptr, {}, {}, nullptr, {}, {}, {}, {}, {}, perm);
      const vxtest::dense z = f.singular ? generalised_inverse(f.d, perm) : vxtest::dense_inverse(f.d);
      double scale = 0;
      for (double v : z.x) scale = std::max(scale, std::abs(v));
      for (i32 i = 1; i <= n; ++i)
        for (i32 k = A.ia(i); k < A.ia(i + 1); ++k) {
          EXPECT_NEAR(A.a(k), z(i, A.ja(k)), 1e-10 * scale) << i << ", " << A.ja(k);
        }
      // The Varnex driver may leave the entries of a row in another order: by position.
      inv[tess].assign(std::size_t(n) * n, 0.0);
      for (i32 i = 1; i <= n; ++i)
        for (i32 k = A.ia(i); k < A.ia(i + 1); ++k) inv[tess][std::size_t(i - 1) * n + A.ja(k) - 1] = A.a(k);
      rt::reset_units();
      rt::reset_modules();
    }
    EXPECT_EQ(rank[0], rank[1]);
    if (!f.singular) {
      EXPECT_LT(vxtest::max_rel_diff(sol[1], sol[0]), 1e-10);
      EXPECT_LT(vxtest::max_rel_diff(inv[1], inv[0]), 1e-10);
    }
  }
}

} // namespace

namespace {

// A matrix that is not positive semi-definite stops on both packages with the package's message,
// naming the equation: one negative diagonal entry (its own equation is the first pivot below
// zero), and a shifted Laplacian whose diagonal stays positive (the solve and the
// log-determinant alike).
TEST(Varnex90BothPackages, AMatrixThatIsNotSemiDefiniteStopsTheSameWay) {
  vxtest::dense negative = vxtest::grid_laplacian(12, 12), shifted = negative;
  negative(6, 6) = -1.0;
  for (i32 i = 1; i <= shifted.n; ++i) shifted(i, i) -= 2.5;
  for (int tess = 0; tess < 2; ++tess) {
    SCOPED_TRACE(tess ? "Tessaly" : "Varnex");
    for (int which = 0; which < 3; ++which) {
      rt::reset_modules();
      varnex::module().use_tessaly = tess == 1;
      sparse::IJA A = to_ija(which == 0 ? negative : shifted);
      std::vector<double> b = ramp(A.n), x(b.size());
      double ldet = 0;
      const auto c = capture_stdout([&] {
        if (which == 2) Varnex90("ldet", A, {}, {}, &ldet);
        else Varnex90("solve", A, {}, {}, nullptr, 0, {}, nullptr, b, x);
      });
      EXPECT_TRUE(c.stopped) << which;
      EXPECT_EQ(c.status, rt::exit_stop) << which;
      const std::string line = token_line(lines_of(c.out).back());
      if (which == 0) {
        EXPECT_EQ(line, "Matrix not semipositive-definite, row 6");
      } else {
        EXPECT_EQ(line.rfind("Matrix not semipositive-definite, row ", 0), 0u) << line;
      }
    }
  }
  // Dependent equations (semi-definite) are no such stop: the singular system is solved.
  rt::reset_modules();
  varnex::module().use_tessaly = true;
  sparse::IJA A = to_ija(vxtest::singular_mme());
  std::vector<double> b(std::size_t(A.n), 0.0), x(b.size());
  i32 rank = 0;
  const auto c = capture_stdout([&] { Varnex90("solve", A, {}, {}, nullptr, 0, {}, &rank, b, x); });
  EXPECT_FALSE(c.stopped) << c.out;
  EXPECT_LT(rank, A.n);
}

// A value that is not finite stops the factorization on either package before it starts, naming
// its place (the package's own factorization would drop a NaN pivot as a dependent equation).
TEST(Varnex90BothPackages, AValueThatIsNotFiniteStopsNamingIt) {
  for (int tess = 0; tess < 2; ++tess) {
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
      SCOPED_TRACE(tess ? "Tessaly" : "Varnex");
      rt::reset_modules();
      varnex::module().use_tessaly = tess == 1;
      vxtest::dense d = vxtest::pedigree_inverse(12, 6);
      i32 row = 0, col = 0;  // the first entry above the diagonal from row 3 on
      for (i32 i = 3; i < 12 && row == 0; ++i)
        for (i32 j = i + 1; j <= 12 && row == 0; ++j)
          if (d(i, j) != 0.0) row = i, col = j;
      ASSERT_NE(row, 0);
      d(row, col) = d(col, row) = bad;
      sparse::IJA B = to_ija(d);
      std::vector<double> b = ramp(B.n), x(b.size(), 7.0);
      const auto c = capture_stdout([&] { Varnex90("solve", B, {}, {}, nullptr, 0, {}, nullptr, b, x); });
      EXPECT_TRUE(c.stopped);
      EXPECT_EQ(c.status, rt::exit_stop);
      const auto lines = lines_of(c.out);
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(token_line(lines[lines.size() - 2]),
                tess ? "Varnex90 (Tessaly): A value of the matrix is not finite."
                     : "Varnex90: A value of the matrix is not finite.");
      EXPECT_EQ(token_line(lines.back()),
                "Matrix element not finite, row " + std::to_string(row) + " column " + std::to_string(col) + " : " +
                    (std::isnan(bad) ? "NaN" : bad > 0 ? "Infinity" : "-Infinity"))
          << lines.back();
      EXPECT_EQ(x, std::vector<double>(b.size(), 7.0));
    }
  }
}

// Status 90 is the overflow of a matrix far larger than a test can hold: the tail's lines on the
// tail itself, with the factor's size read from the solver.
TEST_F(Varnex90Tessaly, TheOverflowStatusPrintsTheFactorsSize) {
  Varnex90("fac", A);
  varnex::varnex90_context c{A};
  const auto out = capture_stdout([&] { varnex::tessaly_tail(c, {0, 90, 0}); });
  EXPECT_TRUE(out.stopped);
  const auto lines = lines_of(out.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(token_line(lines[0]), "Varnex90 (Tessaly): Too many non-zero elements in the Cholesky factor.");
  EXPECT_EQ(token_line(lines[1]), "The index for work vector exceeds the limit of 2**31.");
  EXPECT_EQ(token_line(lines[2]), "Non-zeros in the factor: " + std::to_string(tessaly::state().ip(44)));
}

} // namespace
