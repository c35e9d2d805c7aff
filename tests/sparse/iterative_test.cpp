// Iterative solvers over the four storage forms: solutions, round counts, printed lines, the
// hash table's preparation and the option setter.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "dense/dense.hpp"
#include "fixtures.hpp"
#include "sparse/convert.hpp"
#include "sparse/solve.hpp"

namespace {

using sparsetest::element;
using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;

class Iterative : public sparsetest::settings_reset {};

// Diagonally dominant and symmetric, order 5.
const std::initializer_list<element> sym = {{1, 1, 4}, {1, 2, 1}, {1, 5, -1}, {2, 2, 5}, {2, 3, 2},
                                            {3, 3, 6}, {3, 4, -1}, {4, 4, 4}, {4, 5, 1}, {5, 5, 3}};
const std::vector<double> b = {1, 2, -1, 0.5, 3};

// The four forms of one matrix, each solved from a zero start; returns the solutions and output.
struct forms {
  sparse::densem d;
  sparse::dense_symm p;
  sparse::sparse_hashm h;
  sparse::IJA a;
  forms() {
    d.n = 0;
    h = sparsetest::table(5, sym);
    sparse::densem_from_hashm(d, h);
    sparse::dense_symm_from_densem(p, d);
    sparse::CONVERT_HASH_IJA(a, h);
  }
  std::vector<std::function<void(std::vector<double>&)>> solvers() {
    return {[&](std::vector<double>& x) { sparse::SOLVE_DENSEM(d, b, x); },
            [&](std::vector<double>& x) { sparse::SOLVE_DENSE_SYMM(p, b, x); },
            [&](std::vector<double>& x) { sparse::SOLVE_SPARSE_HASHM(h, b, x); },
            [&](std::vector<double>& x) { sparse::SOLVE_IJA(a, b, x); }};
  }
};

TEST_F(Iterative, FourFormsGiveTheSameSolution) {
  // The criterion bounds the squared relative change of a round (1e-10), so the solutions are
  // within about 1e-5 of the exact one, and within rounding of each other.
  forms f;
  const auto exact = sparsetest::vec(dense::solve_r8(f.d.x, b));
  std::vector<double> first, hashed;
  int form = 0;
  for (auto& solve : f.solvers()) {
    std::vector<double> x(5, 9.0);
    auto o = capture_stdout([&] { solve(x); });
    if (first.empty()) first = x;
    if (form == 2) hashed = x;
    for (int i = 0; i < 5; ++i) {
      EXPECT_NEAR(x[i], exact[i], 1e-4) << form << " " << i;
      EXPECT_NEAR(x[i], first[i], 1e-14) << form << " " << i;
    }
    const auto lines = lines_of(o.out);
    ASSERT_GE(lines.size(), 2u);
    const auto summary = token_line(lines[lines.size() - 2]);
    EXPECT_EQ(summary.rfind("solutions computed in ", 0), 0u) << summary;
    const double ratio = std::stod(testsupport::tokens_of(lines.back()).back());
    EXPECT_LT(ratio, 1e-10);
    EXPECT_EQ(lines.size() > 2, form == 2) << "round lines from the hash-table solver only";
    ++form;
  }
  EXPECT_EQ(f.h.status, 2);
  // A second solve on the prepared table: the same solution; adding to it now stops.
  std::vector<double> again(5, 0.0);
  capture_stdout([&] { sparse::SOLVE_SPARSE_HASHM(f.h, b, again); });
  EXPECT_EQ(again, hashed);
  auto o = capture_stdout([&] { sparse::add_hashm(1.0, 1, 1, f.h); });
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.out, " Structure sparse_hashm not ready; probably destroyed by solving\n");
}

TEST_F(Iterative, FirstRoundRatioAndRoundLimits) {
  for (int limit : {0, 1}) {
    sparse::set_iter_options({}, limit);
    forms f;
    for (auto& solve : f.solvers()) {
      std::vector<double> x(5, 9.0);
      auto o = capture_stdout([&] { solve(x); });
      const auto lines = lines_of(o.out);
      ASSERT_EQ(lines.size(), 2u) << o.out;  // one round, no round line
      EXPECT_EQ(token_line(lines[0]), "solutions computed in 1 rounds of iteration");
      // From zero every change equals the new value: the ratio is exactly 1.
      EXPECT_EQ(token_line(lines[1]), "reached convergence criterion 1.0000000000000000");
    }
  }
  sparse::set_iter_options({}, 3);
  forms f;
  std::vector<double> x(5);
  auto o = capture_stdout([&] { sparse::SOLVE_SPARSE_HASHM(f.h, b, x); });
  const auto lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], " round      1  convergence=   1.000    ");
  EXPECT_EQ(lines[1].substr(0, 27), " round      2  convergence=");
  EXPECT_EQ(lines[1].size(), 39u);
  EXPECT_EQ(lines[2], " solutions computed in                     3  rounds of iteration");  // 8-byte count
}

TEST_F(Iterative, ZeroDiagonalsAndStarts) {
  // Row 2 has no diagonal: it keeps its start value 4 in every round. Through the coupling (2,3)
  // row 3 sees that value in the dense form, which reads the stored (3,2); the sparse forms skip
  // row 2 whole, so it is never subtracted from row 3.
  const std::initializer_list<element> e = {{1, 1, 2}, {2, 3, 1}, {3, 3, 4}};
  auto h = sparsetest::table(3, e);
  sparse::densem d;
  sparse::densem_from_hashm(d, h);
  sparse::IJA a;
  sparse::CONVERT_HASH_IJA(a, h);
  const std::vector<double> rhs = {2, 5, 8};
  sparse::set_iter_options({}, {}, {}, false);
  std::vector<double> xd = {0, 4, 0}, xa = xd, xh = xd;
  capture_stdout([&] {
    sparse::SOLVE_DENSEM(d, rhs, xd);
    sparse::SOLVE_IJA(a, rhs, xa);
    sparse::SOLVE_SPARSE_HASHM(h, rhs, xh);
  });
  EXPECT_EQ(xd, (std::vector<double>{1, 4, 1}));  // row 3: (8 - 4) / 4
  EXPECT_EQ(xa, (std::vector<double>{1, 4, 2}));  // row 3 never hears of x(2)
  EXPECT_EQ(xh, xa);
}

TEST_F(Iterative, HashTableStatusAndStorage) {
  auto f = sparsetest::table(2, {{1, 1, 1}}, "f");
  std::vector<double> x(2, 5.0);
  auto o = capture_stdout([&] { sparse::SOLVE_SPARSE_HASHM(f, b, x); });
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.out, " SOLVE_SPARSE_HASHM: not yet implemented for full-stored matrix\n");
  EXPECT_EQ(x, std::vector<double>(2, 5.0));

  // A reset table: the message, then rounds with a not-a-number ratio up to the limit.
  sparse::set_iter_options({}, 2);
  sparse::sparse_hashm empty;
  auto r = capture_stdout([&] { sparse::SOLVE_SPARSE_HASHM(empty, b, x); });
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], " Unknown status of hash matrix");
  EXPECT_EQ(lines[1].substr(0, 27), " round      1  convergence=");
  EXPECT_EQ(token_line(lines[2]), "solutions computed in 2 rounds of iteration");
  EXPECT_NE(lines[3].find("NaN"), std::string::npos);
  EXPECT_EQ(x, std::vector<double>(2, 0.0));  // the zero start
}

TEST_F(Iterative, OptionSetterChangesOnlyWhatIsGiven) {
  sparse::set_iter_options(1e-4f);
  const auto& opt = sparse::settings().iter;
  EXPECT_EQ(opt.convergence, 1e-4f);
  EXPECT_EQ(opt.max_rounds, 1000);
  EXPECT_EQ(opt.relaxation, 1.0f);
  EXPECT_TRUE(opt.zero_start);
  sparse::set_iter_options({}, 7, 1.5f, false);
  EXPECT_EQ(opt.convergence, 1e-4f);
  EXPECT_EQ(opt.max_rounds, 7);
  EXPECT_EQ(opt.relaxation, 1.5f);
  EXPECT_FALSE(opt.zero_start);

  // Over-relaxation still reaches the same solution.
  sparse::set_iter_options(1e-10f, 1000);
  forms f;
  std::vector<double> x(5, 0.0);
  capture_stdout([&] { sparse::SOLVE_IJA(f.a, b, x); });
  const auto exact = sparsetest::vec(dense::solve_r8(f.d.x, b));
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(x[i], exact[i], 1e-4);
}

} // namespace
