// Karvel's sampling steps against a dense assembly of the mixed-model equations built in the test:
// the level blocks, one sweep of block draws replayed on the same standard normal deviates, the
// covariance and residual draws replayed on the test's own quadratic forms and degrees of freedom,
// the log-likelihood, the fixed-variance path, the prints and stops of the built program, the
// posterior summaries, and two long chains against BLUP and simulated variances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../programs/karvel/karvel.hpp"
#include "../../programs/karvel/sampling.hpp"
#include "../../programs/karvel/structures.hpp"
#include "../pedigree/tabular.hpp"
#include "../support/capture.hpp"
#include "phases.hpp"
#include "common/parfile.hpp"
#include "dense/dense.hpp"
#include "random/random.hpp"
#include "runtime/parallel.hpp"

using namespace testsupport;

namespace {

const std::string prog = program_path("karvel");

using Dense = std::vector<std::vector<double>>;

Dense zeros(std::size_t r, std::size_t c) { return Dense(r, std::vector<double>(c, 0.0)); }

rt::Matrix<double> to_matrix(const Dense& a) {
  rt::Matrix<double> m(static_cast<std::int64_t>(a.size()), static_cast<std::int64_t>(a.size()), 0.0);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < a.size(); ++j) m(static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(j + 1)) = a[i][j];
  return m;
}

// Lower Cholesky factor of a positive definite matrix.
Dense cholesky(const Dense& a) {
  const std::size_t n = a.size();
  Dense l = zeros(n, n);
  for (std::size_t j = 0; j < n; ++j) {
    double d = a[j][j];
    for (std::size_t k = 0; k < j; ++k) d -= l[j][k] * l[j][k];
    l[j][j] = std::sqrt(d);
    for (std::size_t i = j + 1; i < n; ++i) {
      double v = a[i][j];
      for (std::size_t k = 0; k < j; ++k) v -= l[i][k] * l[j][k];
      l[i][j] = v / l[j][j];
    }
  }
  return l;
}

std::string rows_text(const Dense& a) {
  std::ostringstream o;
  o.precision(17);
  for (const auto& r : a) {
    for (double v : r) o << v << ' ';
    o << '\n';
  }
  return o.str();
}

// An effect: its data column (the same for every trait), levels, and covariable or not.
struct Eff {
  int col, nlev;
  bool cov = false;
};
// A random group of the effects first..first+size-1: its type, structure matrix (dense, as the
// test knows it), the file of the type and the covariance matrix.
struct Grp {
  int first, size;
  std::string type;
  Dense str;
  std::string file;
  Dense G0;
};

// A model and its data, written as Karvel's files and assembled densely by the test.
struct Design {
  int nt = 1;
  std::vector<int> obs = {1};
  int wcol = 0;   // weight column, 0 none
  int icol = 0;   // interval column, 0 one interval
  int nint = 1;
  std::vector<Eff> eff;
  std::vector<Grp> groups;
  Dense R = {{1.0}};
  std::string options;
  std::vector<std::vector<double>> recs;  // the data lines, columns from 1 at index 0

  int nlev_total() const {
    int n = 0;
    for (const auto& e : eff) n += e.nlev;
    return n;
  }
  int first(int e) const {  // levels of the effects before effect e (from 1)
    int n = 0;
    for (int f = 1; f < e; ++f) n += eff[static_cast<std::size_t>(f - 1)].nlev;
    return n;
  }
  int neq() const { return nlev_total() * nt; }
  // Equation (from 0) of level l of effect e, trait t.
  std::size_t eq(int e, int l, int t) const { return static_cast<std::size_t>((first(e) + l - 1) * nt + t - 1); }

  std::string par() const {
    std::string t = "DATAFILE\ndata\nNUMBER_OF_TRAITS\n" + std::to_string(nt) + "\nNUMBER_OF_EFFECTS\n" +
                    std::to_string(eff.size()) + "\nOBSERVATION(S)\n";
    for (int o : obs) t += std::to_string(o) + " ";
    t += "\nWEIGHT(S)\n" + (wcol ? std::to_string(wcol) : std::string()) + "\nEFFECTS:\n";
    for (const auto& e : eff) {
      for (int i = 0; i < nt; ++i) t += std::to_string(e.col) + " ";
      t += std::to_string(e.nlev) + (e.cov ? " cov\n" : " cross\n");
    }
    t += "RANDOM_RESIDUAL VALUES\n" + rows_text(R);
    for (const auto& g : groups) {
      t += "RANDOM_GROUP\n";
      for (int i = 0; i < g.size; ++i) t += std::to_string(g.first + i) + " ";
      t += "\nRANDOM_TYPE\n" + g.type + "\nFILE\nf" + std::to_string(g.first) + "\n(CO)VARIANCES\n" + rows_text(g.G0);
    }
    if (icol) t += "OPTION hetres_int " + std::to_string(icol) + " " + std::to_string(nint) + "\n";
    return t + options;
  }
  // The data as Karvel holds them, in single precision.
  Design& in_float() {
    for (auto& r : recs)
      for (auto& v : r) v = static_cast<float>(v);
    return *this;
  }
  std::string data() const {
    std::ostringstream o;
    o.precision(9);
    for (const auto& r : recs) {
      for (double v : r) o << v << ' ';
      o << '\n';
    }
    return o.str();
  }
  void write(const TempDir& d) const {
    d.write("par", par());
    d.write("data", data());
    for (const auto& g : groups) d.write("f" + std::to_string(g.first), g.file);
  }

  // Level and coefficient of effect e in a record.
  std::pair<int, double> level(const std::vector<double>& r, int e) const {
    const Eff& f = eff[static_cast<std::size_t>(e - 1)];
    if (f.cov) return {1, r[static_cast<std::size_t>(f.col - 1)]};
    return {static_cast<int>(r[static_cast<std::size_t>(f.col - 1)]), 1.0};
  }
  int interval(const std::vector<double>& r) const { return icol ? static_cast<int>(r[static_cast<std::size_t>(icol - 1)]) : 1; }
  double weight(const std::vector<double>& r) const { return wcol ? r[static_cast<std::size_t>(wcol - 1)] : 1.0; }
};

// The coefficient matrix and right-hand side of the equations, given the inverse residual
// matrices of the intervals (trait-minor numbering), the groups' structure matrices and inverse
// covariance matrices.
struct Equations {
  Dense C;
  std::vector<double> rhs;
};
Equations assemble(const Design& d, const std::vector<Dense>& rinv) {
  const std::size_t n = static_cast<std::size_t>(d.neq());
  Equations q{zeros(n, n), std::vector<double>(n, 0.0)};
  const int nt = d.nt, ne = static_cast<int>(d.eff.size());
  for (const auto& r : d.recs) {
    const Dense& ri = rinv[static_cast<std::size_t>(d.interval(r) - 1)];
    const double w = d.weight(r);
    for (int i = 1; i <= ne; ++i) {
      const auto [li, xi] = d.level(r, i);
      if (li < 1) continue;
      for (int t1 = 1; t1 <= nt; ++t1) {
        double ry = 0;
        for (int t2 = 1; t2 <= nt; ++t2) ry += ri[t1 - 1][t2 - 1] * r[static_cast<std::size_t>(d.obs[t2 - 1] - 1)];
        q.rhs[d.eq(i, li, t1)] += w * xi * ry;
      }
      for (int j = 1; j <= ne; ++j) {
        const auto [lj, xj] = d.level(r, j);
        if (lj < 1) continue;
        for (int t1 = 1; t1 <= nt; ++t1)
          for (int t2 = 1; t2 <= nt; ++t2) q.C[d.eq(i, li, t1)][d.eq(j, lj, t2)] += w * xi * xj * ri[t1 - 1][t2 - 1];
      }
    }
  }
  for (const auto& g : d.groups) {
    const Dense gi = pedtest::inverse(g.G0);
    const int q_lev = d.eff[static_cast<std::size_t>(g.first - 1)].nlev;
    for (int i = 0; i < g.size; ++i)
      for (int j = 0; j < g.size; ++j)
        for (int l1 = 1; l1 <= q_lev; ++l1)
          for (int l2 = 1; l2 <= q_lev; ++l2) {
            const double a = g.str[static_cast<std::size_t>(l1 - 1)][static_cast<std::size_t>(l2 - 1)];
            if (a == 0) continue;
            for (int t1 = 1; t1 <= nt; ++t1)
              for (int t2 = 1; t2 <= nt; ++t2)
                q.C[d.eq(g.first + i, l1, t1)][d.eq(g.first + j, l2, t2)] +=
                    a * gi[static_cast<std::size_t>(i * nt + t1 - 1)][static_cast<std::size_t>(j * nt + t2 - 1)];
          }
  }
  return q;
}

// Equations of level L of the group at e: member by member, trait by trait.
std::vector<std::size_t> block_eqs(const Design& d, int e, int gs, int L) {
  std::vector<std::size_t> a;
  for (int i = 0; i < gs; ++i)
    for (int t = 1; t <= d.nt; ++t) a.push_back(d.eq(e + i, L, t));
  return a;
}
// (first effect, size) of the groups of the sweep in effect order; fixed effects alone.
std::vector<std::pair<int, int>> sweep_groups(const Design& d) {
  std::vector<std::pair<int, int>> v;
  for (int e = 1; e <= static_cast<int>(d.eff.size());) {
    int gs = 1;
    for (const auto& g : d.groups)
      if (g.first == e) gs = g.size;
    v.emplace_back(e, gs);
    e += gs;
  }
  return v;
}

// Karvel's set-up in the test up to the structures, in d with the design's files.
captured setup_here(const TempDir& d, const Design& g, const std::string& answers = "par\n1 0\n1\n") {
  g.write(d);
  d.write("answers", answers);
  return karveltest::in_folder(d.path(), karveltest::setup_phases);
}

// The start of round rnd as the round driver makes it: the inverses and the right-hand side.
captured start_round(std::int32_t rnd) {
  karvel::karvel_state& s = karvel::state();
  s.round = rnd;
  return capture_stdout([&] {
    for (std::int32_t k = 1; k <= karvel::settings().nint; ++k) s.Rinv_int(k) = dense::ginv_r8(s.R_int(k));
    karvel::invert_group_covariances();
    s.rhs.fill(0.0);
    karvel::record_pass();
    dense::core_state().dense_tol = 1e-9;
  });
}

std::vector<Dense> rinv_of(const karvel::karvel_state& s, const Design& g) {
  std::vector<Dense> v;
  for (std::int32_t k = 1; k <= karvel::settings().nint; ++k) {
    Dense r = zeros(static_cast<std::size_t>(g.nt), static_cast<std::size_t>(g.nt));
    for (int i = 0; i < g.nt; ++i)
      for (int j = 0; j < g.nt; ++j) r[i][j] = s.R_int(k)(i + 1, j + 1);
    v.push_back(pedtest::inverse(r));
  }
  return v;
}

// ---- designs

// One trait: herd (3 levels, level 3 without records), a covariable, weights.
Design one_trait() {
  Design d;
  d.obs = {1};
  d.wcol = 4;
  d.eff = {{2, 3}, {3, 1, true}};
  d.R = {{2.5}};
  d.recs = {{10, 1, 2.0, 1}, {12, 2, 1.0, 2}, {8, 1, 0.5, 0.5}, {11, 2, 3.0, 4}, {9, 1, 1.5, 1}};
  return d;
}

// Three traits: herd (2 levels), then a group of two correlated effects (identity structure, 3
// levels each) with a 6 x 6 covariance matrix.
Design group_of_two() {
  Design d;
  d.nt = 3;
  d.obs = {1, 2, 3};
  d.eff = {{4, 2}, {5, 3}, {6, 3}};
  d.R = {{2.0, 0.5, 0.2}, {0.5, 1.5, 0.3}, {0.2, 0.3, 1.0}};
  Dense g = zeros(6, 6);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) g[i][j] = (i == j ? 1.0 : 0.0) + 0.3 / (1.0 + std::abs(i - j));
  d.groups = {{2, 2, "diagonal", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, "", g}};
  d.recs = {{10, 4, 2, 1, 1, 2}, {12, 5, 3, 2, 2, 3}, {8, 3, 1, 1, 3, 1}, {11, 6, 2, 2, 1, 1},
            {9, 4, 4, 1, 2, 2},  {13, 7, 2, 2, 3, 3}, {7, 2, 3, 1, 1, 3}};
  return d;
}

// Two traits, two intervals (column 3): herd (2 levels) and a user-matrix effect of 4 levels with
// off-diagonal elements.
Design two_intervals() {
  Design d;
  d.nt = 2;
  d.obs = {1, 2};
  d.icol = 3;
  d.nint = 2;
  d.eff = {{4, 2}, {5, 4}};
  d.R = {{1.0, 0.3}, {0.3, 2.0}};
  const Dense a = {{2.0, -0.5, 0, 0}, {-0.5, 2.0, -0.5, 0}, {0, -0.5, 2.0, -0.5}, {0, 0, -0.5, 2.0}};
  d.groups = {{2, 1, "user_file", a, "1 1 2.0\n1 2 -0.5\n2 2 2.0\n2 3 -0.5\n3 3 2.0\n3 4 -0.5\n4 4 2.0\n",
               {{0.8, 0.2}, {0.2, 0.6}}}};
  d.recs = {{10, 4, 1, 1, 1}, {12, 5, 2, 2, 2}, {8, 3, 1, 1, 3}, {11, 6, 2, 2, 4},
            {9, 4, 1, 2, 1},  {13, 7, 2, 1, 2}, {7, 2, 2, 2, 3}, {10, 5, 1, 1, 4}};
  return d;
}

// Sets the interval matrices of the state (two intervals: different ones).
void set_intervals(const Design& g) {
  karvel::karvel_state& s = karvel::state();
  for (std::int32_t k = 1; k <= karvel::settings().nint; ++k) {
    Dense r = g.R;
    if (k == 2)
      for (auto& row : r)
        for (auto& v : row) v *= 1.7;
    if (k == 2) r[0][0] += 0.4;
    s.R_int(k) = to_matrix(r);
  }
}

} // namespace

// ---- level blocks and the sweep of block draws

TEST(KarvelLocation, LevelBlocksEqualTheDenseEquations) {
  for (const Design& g : {one_trait(), group_of_two(), two_intervals()}) {
    TempDir d;
    const captured c = setup_here(d, g);
    ASSERT_FALSE(c.stopped) << c.out;
    set_intervals(g);
    start_round(1);
    const karvel::karvel_state& s = karvel::state();
    const Equations q = assemble(g, rinv_of(s, g));
    for (const auto& [e, gs] : sweep_groups(g))
      for (int L = 1; L <= g.eff[static_cast<std::size_t>(e - 1)].nlev; ++L) {
        rt::Matrix<double> blk;
        karvel::level_block(e, L, blk);
        const auto a = block_eqs(g, e, gs, L);
        ASSERT_EQ(blk.rows(), static_cast<std::int64_t>(a.size()));
        for (std::size_t i = 0; i < a.size(); ++i)
          for (std::size_t j = 0; j < a.size(); ++j)
            EXPECT_NEAR(blk(static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(j + 1)), q.C[a[i]][a[j]],
                        1e-12 * (1 + std::abs(q.C[a[i]][a[j]])))
                << "nt " << g.nt << " effect " << e << " level " << L << " (" << i << "," << j << ")";
      }
    // The record pass's right-hand side is X'W R^-1 y.
    for (std::size_t i = 0; i < q.rhs.size(); ++i) EXPECT_NEAR(s.rhs(static_cast<std::int64_t>(i + 1)), q.rhs[i], 1e-9);
  }
  // One trait, by hand: herd 1 holds records of weights 1, 0.5, 1; the covariable sum w x^2.
  TempDir d;
  setup_here(d, one_trait());
  start_round(1);
  rt::Matrix<double> blk;
  karvel::level_block(1, 1, blk);
  EXPECT_NEAR(blk(1, 1), 2.5 / 2.5, 1e-15);
  karvel::level_block(2, 1, blk);
  EXPECT_NEAR(blk(1, 1), (1 * 4.0 + 2 * 1.0 + 0.5 * 0.25 + 4 * 9.0 + 1 * 2.25) / 2.5, 1e-12);
}

TEST(KarvelLocation, SweepEqualsDenseConditionalDraws) {
  for (const Design& g : {one_trait(), group_of_two(), two_intervals()}) {
    TempDir d;
    ASSERT_FALSE(setup_here(d, g).stopped);
    set_intervals(g);
    start_round(1);
    karvel::karvel_state& s = karvel::state();
    // Start values of every equation: the sweep's means use the current values of later levels
    // and the new draws of earlier ones.
    for (std::int32_t i = 1; i <= s.neq; ++i) s.sol(i) = 0.1 * i - 0.3;
    std::vector<double> ref(s.sol.vec());
    const rng::random_state saved = rng::state();
    const Equations q = assemble(g, rinv_of(s, g));
    const captured c = capture_stdout([] { karvel::sample_location_effects(); });
    ASSERT_FALSE(c.stopped) << c.out;

    // The same sweep on the dense equations with the same deviates: a group's deviates level by
    // level, in pairs from pairs of integers of the stream (a group's odd last one takes a pair).
    rng::state() = saved;
    rng::stream deviates = rng::stream_ahead(0);
    double pair[2];
    int left = 0;
    auto next_deviate = [&] {
      if (left == 0) {
        deviates.normals(pair, 2);
        left = 2;
      }
      return pair[2 - left--];
    };
    int zero_blocks = 0;
    for (const auto& [e, gs] : sweep_groups(g)) {
      left = 0;  // a group's deviates start with a pair
      for (int L = 1; L <= g.eff[static_cast<std::size_t>(e - 1)].nlev; ++L) {
        const auto a = block_eqs(g, e, gs, L);
        const std::size_t n = a.size();
        Dense cll = zeros(n, n);
        std::vector<double> r(n);
        bool zero = true;
        for (std::size_t i = 0; i < n; ++i) {
          r[i] = q.rhs[a[i]];
          for (std::size_t m = 0; m < ref.size(); ++m)
            if (std::find(a.begin(), a.end(), m) == a.end()) r[i] -= q.C[a[i]][m] * ref[m];
          for (std::size_t j = 0; j < n; ++j) {
            cll[i][j] = q.C[a[i]][a[j]];
            zero = zero && cll[i][j] == 0;
          }
        }
        std::vector<double> z(n);
        for (auto& v : z) v = next_deviate();
        if (zero) {
          ++zero_blocks;
          continue;
        }
        const Dense v = pedtest::inverse(cll);
        const Dense l = cholesky(v);
        for (std::size_t i = 0; i < n; ++i) {
          double mean = 0, dev = 0;
          for (std::size_t j = 0; j < n; ++j) mean += v[i][j] * r[j];
          for (std::size_t j = 0; j <= i; ++j) dev += l[i][j] * z[j];
          ref[a[i]] = mean + dev;
        }
      }
    }
    for (std::size_t i = 0; i < ref.size(); ++i)
      EXPECT_NEAR(s.sol(static_cast<std::int64_t>(i + 1)), ref[i], 1e-9 * (1 + std::abs(ref[i]))) << "nt " << g.nt << " eq " << i + 1;
    // Level 3 of the herd of the one-trait design has no record: the line, and its start value kept.
    std::size_t lines = 0;
    for (std::size_t p = 0; (p = c.out.find("diag matrix not pos def, fixed", p)) != std::string::npos; ++p) ++lines;
    EXPECT_EQ(lines, static_cast<std::size_t>(zero_blocks));
    if (g.nt == 1) {
      EXPECT_EQ(zero_blocks, 1);
      EXPECT_EQ(s.sol(3), 0.1 * 3 - 0.3);
    }
  }
}

// ---- covariance draws

TEST(KarvelCovariances, DrawsFromTheTestsQuadraticFormsAndDegreesOfFreedom) {
  struct Case {
    const char* name;
    int nt;
    Dense G0;
    int prior;  // degree of belief of the group, 0 none
  };
  const Case cases[] = {
      {"one trait, no prior", 1, {{1.5}}, 0},
      {"prior 10, G0 2", 1, {{2.0}}, 10},
      {"two traits, covariance 0", 2, {{1.0, 0.0}, {0.0, 0.5}}, 0},
      {"two traits, correlated, prior 3", 2, {{1.0, 0.4}, {0.4, 0.5}}, 3},
  };
  for (const Case& cs : cases) {
    // Herd (2 levels) and an identity-structure effect of 9 levels.
    Design g;
    g.nt = cs.nt;
    g.obs = cs.nt == 1 ? std::vector<int>{1} : std::vector<int>{1, 2};
    g.eff = {{3, 2}, {4, 9}};
    g.R = cs.nt == 1 ? Dense{{1.0}} : Dense{{1.0, 0.2}, {0.2, 1.0}};
    Dense ident = zeros(9, 9);
    for (int i = 0; i < 9; ++i) ident[i][i] = 1;
    g.groups = {{2, 1, "diagonal", ident, "", cs.G0}};
    if (cs.prior) g.options = "OPTION prior 2 " + std::to_string(cs.prior) + " -1 0\n";
    for (int r = 0; r < 18; ++r)
      g.recs.push_back({std::sin(r * 1.3) * 3 + 5, std::cos(r * 0.7) * 2 + 3, static_cast<double>(r % 2 + 1), static_cast<double>(r % 9 + 1)});
    g.in_float();
    TempDir d;
    const captured set = setup_here(d, g, "par\n5 2\n1\n");
    ASSERT_FALSE(set.stopped) << cs.name << set.out;
    karvel::karvel_state& s = karvel::state();
    start_round(3);  // stored: after the burn-in of 2
    capture_stdout([] { karvel::sample_location_effects(); });
    const rng::random_state saved = rng::state();
    const captured c = capture_stdout([] { karvel::sample_group_covariances(); });
    ASSERT_FALSE(c.stopped) << cs.name << c.out;

    const int n = cs.nt, levels = 9;
    Dense S = zeros(static_cast<std::size_t>(n), static_cast<std::size_t>(n));
    for (int t1 = 1; t1 <= n; ++t1)
      for (int t2 = 1; t2 <= n; ++t2) {
        if (cs.G0[t1 - 1][t2 - 1] == 0) continue;
        for (int l = 1; l <= levels; ++l)
          S[t1 - 1][t2 - 1] += s.sol(static_cast<std::int64_t>(g.eq(2, l, t1) + 1)) * s.sol(static_cast<std::int64_t>(g.eq(2, l, t2) + 1));
        S[t1 - 1][t2 - 1] += cs.prior * cs.G0[t1 - 1][t2 - 1];
      }
    const int df = cs.prior ? levels + cs.prior : levels - n - 1;
    rng::state() = saved;
    const rt::Matrix<double> want = rng::gen_inv_wishart(dense::ginv_r8(to_matrix(S)), df);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        const double w = cs.G0[i - 1][j - 1] == 0 ? 0.0 : want(i, j);
        EXPECT_NEAR(s.G_new(2)(i, j), w, 1e-12 * (1 + std::abs(w))) << cs.name << " " << i << j;
        EXPECT_EQ(s.sum_G(2)(i, j), s.G_new(2)(i, j)) << cs.name;
        EXPECT_EQ(s.sum_G2(2)(i, j), s.G_new(2)(i, j) * s.G_new(2)(i, j)) << cs.name;
      }
    // Printed under "G", (10g12.4): fields of 12 characters.
    const auto lines = lines_of(c.out);
    ASSERT_GE(lines.size(), 2u) << c.out;
    EXPECT_EQ(tokens_of(lines[0]), std::vector<std::string>{"G"}) << c.out;
    EXPECT_EQ(lines[1].size(), static_cast<std::size_t>(12 * n)) << c.out;
    EXPECT_NEAR(std::stod(lines[1].substr(0, 12)), s.G_new(2)(1, 1), 1e-3 * s.G_new(2)(1, 1));
  }
}

// ---- residual draws and the log-likelihood

TEST(KarvelResiduals, DrawAndLogLikelihoodFromTheTestsResiduals) {
  struct Case {
    const char* name;
    Design g;
    int prior;
  };
  // One trait with weights (4 among them), residual prior 5 with R0 1.
  Design w1;
  w1.wcol = 3;
  w1.eff = {{2, 2}};
  w1.recs = {{10, 1, 1}, {12, 2, 4}, {8, 1, 1}, {11, 2, 2}, {9, 1, 0.5}, {14, 2, 1}};
  w1.options = "OPTION prior -1 5\n";
  // Two traits, residual covariance 0, two intervals with their own matrices, no prior.
  Design w2;
  w2.nt = 2;
  w2.obs = {1, 2};
  w2.icol = 3;
  w2.nint = 2;
  w2.eff = {{4, 2}};
  w2.R = {{1.0, 0.0}, {0.0, 2.0}};
  for (int r = 0; r < 14; ++r)
    w2.recs.push_back({std::sin(r * 1.1) * 2 + 5, std::cos(r * 0.9) + 1, static_cast<double>(r % 2 + 1), static_cast<double>(r % 3 % 2 + 1)});
  w2.in_float();
  for (const Case& cs : {Case{"one trait, prior 5, weights", w1, 5}, Case{"two traits, two intervals", w2, 0}}) {
    const Design& g = cs.g;
    TempDir d;
    ASSERT_FALSE(setup_here(d, g, "par\n5 0\n1\n").stopped) << cs.name;
    karvel::karvel_state& s = karvel::state();
    if (g.nint == 2) {
      // Different matrices per interval, with covariances that R0 keeps out of the sums.
      s.R_int(1) = to_matrix({{1.0, 0.3}, {0.3, 2.0}});
      s.R_int(2) = to_matrix({{2.5, -0.4}, {-0.4, 0.8}});
    }
    start_round(2);
    capture_stdout([] { karvel::sample_location_effects(); });
    const rng::random_state saved = rng::state();
    const captured c = capture_stdout([] { karvel::sample_residual_covariances(); });
    ASSERT_FALSE(c.stopped) << cs.name << c.out;

    const std::size_t nt = static_cast<std::size_t>(g.nt);
    std::vector<Dense> ee(static_cast<std::size_t>(g.nint), zeros(nt, nt));
    std::vector<int> count(static_cast<std::size_t>(g.nint), 0);
    double loglik = 0;
    for (const auto& r : g.recs) {
      const int k = g.interval(r);
      Dense rk = zeros(nt, nt);
      for (std::size_t i = 0; i < nt; ++i)
        for (std::size_t j = 0; j < nt; ++j) rk[i][j] = s.R_int(k)(static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(j + 1));
      const Dense ri = pedtest::inverse(rk);
      const double det = nt == 1 ? rk[0][0] : rk[0][0] * rk[1][1] - rk[0][1] * rk[1][0];
      std::vector<double> e(nt);
      for (std::size_t t = 0; t < nt; ++t) {
        const auto [l, x] = g.level(r, 1);
        e[t] = (r[static_cast<std::size_t>(g.obs[t] - 1)] - x * s.sol(static_cast<std::int64_t>(g.eq(1, l, static_cast<int>(t + 1)) + 1))) *
               std::sqrt(g.weight(r));
      }
      double quad = 0;
      for (std::size_t i = 0; i < nt; ++i)
        for (std::size_t j = 0; j < nt; ++j)
          if (g.R[i][j] != 0) {
            ee[static_cast<std::size_t>(k - 1)][i][j] += e[i] * e[j];
            quad += e[i] * ri[i][j] * e[j];
          }
      loglik -= 0.5 * (quad + std::log(6.2831854820251465 * det));
      ++count[static_cast<std::size_t>(k - 1)];
    }
    EXPECT_NEAR(s.loglik, loglik, 1e-10 * std::abs(loglik)) << cs.name;
    rng::state() = saved;
    for (int k = 1; k <= g.nint; ++k) {
      Dense S = ee[static_cast<std::size_t>(k - 1)];
      for (std::size_t i = 0; i < nt; ++i)
        for (std::size_t j = 0; j < nt; ++j) S[i][j] += cs.prior * g.R[i][j];
      const int df = count[static_cast<std::size_t>(k - 1)] + (cs.prior ? cs.prior : -(g.nt + 1));
      const rt::Matrix<double> want = rng::gen_inv_wishart(dense::ginv_r8(to_matrix(S)), df);
      for (std::size_t i = 1; i <= nt; ++i)
        for (std::size_t j = 1; j <= nt; ++j) {
          const double w = g.R[i - 1][j - 1] == 0 ? 0.0 : want(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j));
          EXPECT_NEAR(s.R_new(k)(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j)), w, 1e-12 * (1 + std::abs(w)))
              << cs.name << " interval " << k;
        }
    }
    // Round 2: no record counts. "Residual variance, interval " only with several intervals; the
    // matrix in (10g13.5).
    EXPECT_EQ(c.out.find("#observations/interval:"), std::string::npos);
    EXPECT_EQ(c.out.find("Residual variance, interval ") != std::string::npos, g.nint > 1) << c.out;
    const auto lines = lines_of(c.out);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
      if (tokens_of(lines[i]) == std::vector<std::string>{"R"}) {
        EXPECT_EQ(lines[i + 1].size(), 13 * nt) << c.out;
      }
  }
}

TEST(KarvelResiduals, HeldVariancesByTheConditionalDecomposition) {
  // Trait 2 held at 1: beta = R(1,2) ~ N(T12 / T22, Omega / T22) and Omega = R(1,1) - beta^2 ~
  // IW(T11 - T12^2 / T22, df), independent draws: E Omega = T11.2 / (df - 2).
  {
    const rt::Matrix<double> t = to_matrix({{100.0, 60.0}, {60.0, 50.0}}), r0 = to_matrix({{1.0, 0.5}, {0.5, 1.0}});
    const rt::Matrix<double> current = to_matrix({{2.0, 0.5}, {0.5, 1.0}});
    const std::uint8_t held[2] = {0, 1};
    const int df = 40, n = 20000;
    double sb = 0, sb2 = 0, so = 0;
    bool unit = true;
    for (int i = 0; i < n; ++i) {
      const rt::Matrix<double> r = karvel::draw_held_residual(t, df, held, r0, current);
      unit = unit && r(2, 2) == 1.0 && r(1, 2) == r(2, 1);
      sb += r(1, 2);
      sb2 += r(1, 2) * r(1, 2);
      so += r(1, 1) - r(1, 2) * r(1, 2);
    }
    EXPECT_TRUE(unit);
    const double omega = (100.0 - 60.0 * 60.0 / 50.0) / (df - 2), beta_sd = std::sqrt(omega / 50.0);
    const double mean_b = sb / n, sd_b = std::sqrt(sb2 / n - mean_b * mean_b);
    EXPECT_NEAR(mean_b, 1.2, 4 * beta_sd / std::sqrt(n));
    EXPECT_NEAR(sd_b / beta_sd, 1.0, 0.03);
    EXPECT_NEAR(so / n, omega, 4 * omega * std::sqrt(2.0 / (df - 4)) / std::sqrt(n));
    // A zero in the prior between the traits: no regression on the held trait.
    const rt::Matrix<double> diag = to_matrix({{1.0, 0.0}, {0.0, 1.0}});
    EXPECT_EQ(karvel::draw_held_residual(t, df, held, diag, current)(1, 2), 0.0);
  }
  // Two held traits: their correlation follows the inverted Wishart (T_BB, df - a) on unit
  // variances (a: the traits not held), integrated here on a grid; successive slice draws.
  struct Case {
    const char* name;
    Dense t;
    std::vector<std::uint8_t> held;
  };
  const Case cases[] = {
      {"two held traits", {{30.0, 15.0}, {15.0, 30.0}}, {1, 1}},
      {"a linear trait and two held ones", {{50.0, 10.0, -5.0}, {10.0, 28.0, -12.0}, {-5.0, -12.0, 36.0}}, {0, 1, 1}},
  };
  for (const Case& c : cases) {
    const int df = 30, n = 20000;
    const std::size_t nt = c.t.size(), b1 = nt - 2, b2 = nt - 1;
    const int a = static_cast<int>(nt) - 2;
    const double t11 = c.t[b1][b1], t22 = c.t[b2][b2], t12 = c.t[b1][b2];
    double w = 0, m1 = 0, m2 = 0;
    for (int k = -9999; k <= 9999; ++k) {
      const double rho = k / 10000.0, q = 1 - rho * rho;
      const double f = std::exp(-0.5 * (df - a + 3) * std::log(q) - 0.5 * (t11 + t22 - 2 * rho * t12) / q);
      w += f;
      m1 += f * rho;
      m2 += f * rho * rho;
    }
    const double mean = m1 / w, sd = std::sqrt(m2 / w - mean * mean);
    const rt::Matrix<double> t = to_matrix(c.t);
    rt::Matrix<double> r0(static_cast<std::int64_t>(nt), static_cast<std::int64_t>(nt), 1.0);
    rt::Matrix<double> r = dense::identity_r8(t);
    r(1, 1) = 2.0;
    double s1 = 0, s2 = 0;
    bool unit = true;
    for (int i = 0; i < n; ++i) {
      r = karvel::draw_held_residual(t, df, c.held, r0, r);
      const double rho = r(static_cast<std::int64_t>(b1 + 1), static_cast<std::int64_t>(b2 + 1));
      unit = unit && r(static_cast<std::int64_t>(b1 + 1), static_cast<std::int64_t>(b1 + 1)) == 1.0 &&
             r(static_cast<std::int64_t>(b2 + 1), static_cast<std::int64_t>(b2 + 1)) == 1.0;
      s1 += rho;
      s2 += rho * rho;
    }
    EXPECT_TRUE(unit) << c.name;
    // Slice draws of one correlation are nearly independent: a margin of 6 standard errors.
    EXPECT_NEAR(s1 / n, mean, 6 * sd / std::sqrt(n)) << c.name;
    EXPECT_NEAR(std::sqrt(s2 / n - (s1 / n) * (s1 / n)) / sd, 1.0, 0.04) << c.name;
  }
}

// ---- the built program: prints and stops

namespace {
RunResult run_design(const TempDir& d, const Design& g, const std::string& answers) {
  g.write(d);
  return run(prog, {}, d.path(), "par\n" + answers);
}
bool has_tokens(const std::string& text, const std::string& tokens) {
  return (" " + token_line(text) + " ").find(" " + tokens + " ") != std::string::npos;
}
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t p = 0; (p = text.find(part, p)) != std::string::npos; p += part.size()) ++n;
  return n;
}
// The values of the matrices printed under the title, in print order.
std::vector<std::vector<double>> printed_under(const std::string& out, const std::string& title, std::size_t n) {
  std::vector<std::vector<double>> v;
  const auto lines = lines_of(out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (token_line(lines[i]) != title) continue;
    std::vector<double> m;
    for (std::size_t j = i + 1; j < lines.size() && m.size() < n * n; ++j)
      for (const auto& t : tokens_of(lines[j])) m.push_back(std::stod(t));
    v.push_back(m);
  }
  return v;
}
} // namespace

TEST(KarvelRounds, StopsOnTooFewDegreesOfFreedom) {
  {
    // 3 records, one trait, no prior: 3 - 2 = 1.
    Design g;
    g.eff = {{2, 1}};
    g.recs = {{1, 1}, {2, 1}, {4, 1}};
    TempDir d;
    const RunResult r = run_design(d, g, "2 0\n1\n");
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(has_tokens(r.out, "Too few degress of freedom for some intervals 1")) << r.out;
  }
  {
    // A random effect of 2 levels and two traits without prior: df = 2 - 3 < 2.
    Design g;
    g.nt = 2;
    g.obs = {1, 2};
    g.eff = {{3, 2}};
    g.groups = {{1, 1, "diagonal", {}, "", {{1.0, 0.1}, {0.1, 1.0}}}};
    g.R = {{1.0, 0.0}, {0.0, 1.0}};
    for (int r = 0; r < 10; ++r) g.recs.push_back({r * 0.5, r * 0.3 + 1, static_cast<double>(r % 2 + 1)});
    TempDir d;
    const RunResult r = run_design(d, g, "2 0\n1\n");
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.out.find("Too few degrees of freedom for the covariance matrix of effect") != std::string::npos) << r.out;
    EXPECT_TRUE(token_line(r.out).find("effect 1 : df = -1 < order = 2") != std::string::npos) << r.out;
  }
}

TEST(KarvelRounds, IntervalCountsAndPrints) {
  // 12 intervals, prior on the residual: two count lines in round 1 only, an interval line and an
  // "R" matrix per interval and round.
  Design g;
  g.icol = 3;
  g.nint = 12;
  g.eff = {{2, 2}};
  g.options = "OPTION prior -1 4\n";
  for (int r = 0; r < 36; ++r) g.recs.push_back({std::sin(r * 1.7) + 3, static_cast<double>(r % 2 + 1), static_cast<double>(r % 12 + 1)});
  TempDir d;
  const RunResult r = run_design(d, g, "2 0\n1\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.find("#observations/interval:     3     3     3     3     3     3     3     3     3     3\n"
                         "#observations/interval:     3     3\n") != std::string::npos)
      << r.out;
  EXPECT_EQ(count_of(r.out, "#observations/interval:"), 2u);
  EXPECT_EQ(count_of(r.out, " Residual variance, interval "), 24u);
  EXPECT_EQ(printed_under(r.out, "R", 1).size(), 24u);
}

TEST(KarvelRounds, RankDeficientQuadraticFormAndAnEffectMadeRandom) {
  // Effect 1 (2 levels) is absent from trait 2: made random, never drawn. Effect 2 is random with
  // one level and two traits: u u' has rank 1.
  Design g;
  g.nt = 2;
  g.obs = {1, 2};
  g.eff = {{3, 2}, {4, 1}};
  g.groups = {{2, 1, "diagonal", {}, "", {{1.0, 0.3}, {0.3, 1.0}}}};
  g.R = {{1.0, 0.0}, {0.0, 1.0}};
  g.options = "OPTION prior 2 5 -1 0\n";
  for (int r = 0; r < 12; ++r) g.recs.push_back({std::sin(r * 1.3) + 2, std::cos(r) + 1, static_cast<double>(r % 2 + 1), 1});
  std::string par = g.par();
  par.replace(par.find("3 3 2 cross"), 11, "3 0 2 cross");
  TempDir d;
  d.write("par", par);
  d.write("data", g.data());
  const RunResult r = run(prog, {}, d.path(), "par\n3 0\n1\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has_tokens(r.out, "Effect 1 made random")) << r.out;
  EXPECT_EQ(count_of(r.out, " qform not pos def, fixed"), 3u) << r.out;
  // One "G" a round (effect 2's) and one "ave G": effect 1 keeps its matrix from the file.
  EXPECT_EQ(printed_under(r.out, "G", 2).size(), 3u) << r.out;
  EXPECT_EQ(printed_under(r.out, "ave G", 2).size(), 1u);
}

TEST(KarvelRounds, SummariesAreTheMeansAndDeviationsOfTheDraws) {
  Design g;
  g.eff = {{2, 2}, {3, 6}};
  g.groups = {{2, 1, "diagonal", {}, "", {{0.5}}}};
  g.options = "OPTION prior 2 4 -1 3\n";
  for (int r = 0; r < 24; ++r)
    g.recs.push_back({std::sin(r * 1.9) * 2 + 4, static_cast<double>(r % 2 + 1), static_cast<double>(r % 6 + 1)});
  TempDir d;
  // 9 rounds, burn-in 3, every second stored: rounds 4, 6, 8.
  const RunResult r = run_design(d, g, "9 3\n2\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const auto& [title, mean_t, sd_t] : {std::tuple<std::string, std::string, std::string>{"G", "ave G", "SD G"},
                                            {"R", "ave R", "SD R"}}) {
    const auto draws = printed_under(r.out, title, 1);
    ASSERT_EQ(draws.size(), 9u) << title;
    std::vector<double> kept = {draws[3][0], draws[5][0], draws[7][0]};
    double mean = 0, ss = 0;
    for (double v : kept) mean += v / 3;
    for (double v : kept) ss += (v - mean) * (v - mean);
    const double sd = std::sqrt(ss / 2);
    const auto pm = printed_under(r.out, mean_t, 1), psd = printed_under(r.out, sd_t, 1);
    ASSERT_EQ(pm.size(), 1u);
    ASSERT_EQ(psd.size(), 1u);
    // The draws are printed to 4 or 5 digits.
    EXPECT_NEAR(pm[0][0], mean, 1.5e-3 * mean) << title;
    EXPECT_NEAR(psd[0][0], sd, 1.5e-3 * mean) << title;
  }
  // One stored round: the line in place of the deviations.
  TempDir d1;
  const RunResult r1 = run_design(d1, g, "3 2\n1\n");
  ASSERT_EQ(r1.status, 0) << r1.out << r1.err;
  EXPECT_EQ(count_of(r1.out, "One round stored: no posterior SD"), 2u) << r1.out;
  EXPECT_EQ(printed_under(r1.out, "ave G", 1).size(), 1u);
  EXPECT_EQ(printed_under(r1.out, "SD G", 1).size(), 0u);
}

// ---- fixed variances

namespace {
// The whole run in the test, in d with the design's files.
captured run_here(const TempDir& d, const Design& g, const std::string& answers) {
  g.write(d);
  d.write("answers", "par\n" + answers);
  return karveltest::in_folder(d.path(), [] { karvel::karvel_main(); });
}
} // namespace

TEST(KarvelFixedVariances, MatricesOfTheFileStayAndSumBack) {
  Design g;
  g.icol = 3;
  g.nint = 2;
  g.eff = {{2, 2}, {4, 3}};
  g.groups = {{2, 1, "diagonal", {}, "", {{0.7}}}};
  g.options = "OPTION fixed_var mean\n";
  for (int r = 0; r < 10; ++r)
    g.recs.push_back({std::sin(r * 1.9) * 2 + 4, static_cast<double>(r % 2 + 1), static_cast<double>(r / 5 + 1), static_cast<double>(r % 3 + 1)});
  TempDir d;
  d.write("hetres", "0.3\n1.7\n");
  dense::core_state().reset();
  const captured c = run_here(d, g, "7 1\n2\n");
  ASSERT_FALSE(c.stopped) << c.out;
  // The rounds set the dense layer's pivot tolerance.
  EXPECT_EQ(dense::core_state().dense_tol, 1e-9);
  const karvel::karvel_state& s = karvel::state();
  const common::parfile_model& m = common::parfile();
  // No round writes a log-likelihood: D-bar is 0.
  EXPECT_FALSE(d.exists("fort.99"));
  EXPECT_EQ(s.dev_sum, 0.0);
  EXPECT_EQ(s.nstored, 3);
  EXPECT_NEAR(s.R_int(1)(1, 1), 0.3, 1e-7);
  EXPECT_NEAR(s.R_int(2)(1, 1), 1.7, 1e-7);
  EXPECT_EQ(s.sum_R(1)(1, 1) / s.nstored, s.R_int(1)(1, 1));
  EXPECT_EQ(s.sum_R(2)(1, 1) / s.nstored, s.R_int(2)(1, 1));
  EXPECT_EQ(m.G(2)(1, 1), s.G0(2)(1, 1));
  EXPECT_NEAR(m.G(2)(1, 1), 0.7, 1e-7);
  EXPECT_EQ(s.sum_G(2)(1, 1), 0.0);
  EXPECT_TRUE(printed_under(c.out, "G", 1).empty());
  EXPECT_TRUE(printed_under(c.out, "R", 1).empty());
  EXPECT_EQ(c.out.find("Residual variance, interval "), std::string::npos);
  EXPECT_NE(s.sum_sol2(1), 0.0);
}

// ---- long chains

namespace {
// Box-Muller on a fixed generator: the same numbers on every platform.
struct normals {
  std::mt19937 gen;
  explicit normals(unsigned seed) : gen(seed) {}
  double uniform() { return (static_cast<double>(gen()) + 0.5) / 4294967296.0; }
  double operator()() { return std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform()); }
};

// A pedigree of base animals and generations of offspring of random parents of the previous
// generation (sires odd, dams even within it); sire and dam of animal i at i-1, 0 unknown.
void make_pedigree(int base, int per_gen, int gens, normals& z, std::vector<int>& sire, std::vector<int>& dam) {
  sire.assign(static_cast<std::size_t>(base), 0);
  dam.assign(static_cast<std::size_t>(base), 0);
  int lo = 1, hi = base;
  for (int gn = 0; gn < gens; ++gn) {
    const int span = hi - lo + 1;
    for (int i = 0; i < per_gen; ++i) {
      int s = lo + static_cast<int>(z.gen() % static_cast<unsigned>(span));
      int d = lo + static_cast<int>(z.gen() % static_cast<unsigned>(span));
      if (s % 2 == 0) s = s > lo ? s - 1 : s + 1;
      if (d % 2 == 1) d = d < hi ? d + 1 : d - 1;
      sire.push_back(s);
      dam.push_back(d);
    }
    lo = hi + 1;
    hi += per_gen;
  }
}
std::string pedigree_text(const std::vector<int>& sire, const std::vector<int>& dam) {
  std::string t;
  for (std::size_t i = 0; i < sire.size(); ++i)
    t += std::to_string(i + 1) + " " + std::to_string(sire[i]) + " " + std::to_string(dam[i]) + "\n";
  return t;
}
} // namespace

TEST(KarvelChains, FixedVariancesGivePosteriorMeansAndDeviationsOfBlup) {
  // 60 animals with records, herd (3 levels), sigma2a 1, sigma2e 2.
  normals z(7);
  std::vector<int> sire, dam;
  make_pedigree(20, 20, 2, z, sire, dam);
  const int n = 60;
  Design g;
  g.eff = {{2, 3}, {3, n}};
  g.R = {{2.0}};
  const Dense a = pedtest::tabular(sire, dam);
  Dense a1 = zeros(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a1[i][j] = a[i + 1][j + 1];
  g.groups = {{2, 1, "add_animal", pedtest::inverse(a1), pedigree_text(sire, dam), {{1.0}}}};
  g.options = "OPTION fixed_var mean\nOPTION seed 123 456\n";
  for (int i = 1; i <= n; ++i) g.recs.push_back({5 + 2 * z(), static_cast<double>(i % 3 + 1), static_cast<double>(i)});
  // The float data as Karvel reads them.
  for (auto& r : g.recs) r[0] = static_cast<float>(r[0]);
  const Equations q = assemble(g, {{{0.5}}});
  const Dense ci = pedtest::inverse(q.C);
  std::vector<double> blup(q.rhs.size(), 0.0);
  for (std::size_t i = 0; i < blup.size(); ++i)
    for (std::size_t j = 0; j < blup.size(); ++j) blup[i] += ci[i][j] * q.rhs[j];

  TempDir d;
  d.write("hetres", "2.0\n");
  const captured c = run_here(d, g, "21000 1000\n1\n");
  ASSERT_FALSE(c.stopped) << c.out.substr(0, 4000);
  const karvel::karvel_state& s = karvel::state();
  ASSERT_EQ(s.nstored, 20000);
  double worst_mean = 0, worst_sd = 0;
  for (std::size_t i = 0; i < blup.size(); ++i) {
    const double N = s.nstored, sum = s.sum_sol(static_cast<std::int64_t>(i + 1)), sum2 = s.sum_sol2(static_cast<std::int64_t>(i + 1));
    const double mean = sum / N, sd = std::sqrt((sum2 - sum * sum / N) / (N - 1)), want_sd = std::sqrt(ci[i][i]);
    worst_mean = std::max(worst_mean, std::abs(mean - blup[i]) / want_sd);
    worst_sd = std::max(worst_sd, std::abs(sd / want_sd - 1));
  }
  // Monte Carlo error of 20000 correlated draws: a few hundredths of a posterior deviation (the
  // largest of the 63 equations was 0.029 deviations for the mean and 1.6% for the deviation).
  EXPECT_LT(worst_mean, 0.08) << "largest error of a posterior mean, in posterior deviations";
  EXPECT_LT(worst_sd, 0.05) << "largest relative error of a posterior deviation";
}

TEST(KarvelChains, SampledVariancesRecoverTheSimulatedOnes) {
  // 200 base animals and three generations of 600; sigma2a 1, sigma2e 2; 10 herds.
  normals z(11);
  std::vector<int> sire, dam;
  make_pedigree(200, 600, 3, z, sire, dam);
  const int n = static_cast<int>(sire.size());
  std::vector<double> bv(static_cast<std::size_t>(n) + 1, 0.0);
  for (int i = 1; i <= n; ++i) {
    const int s = sire[static_cast<std::size_t>(i - 1)], dd = dam[static_cast<std::size_t>(i - 1)];
    bv[static_cast<std::size_t>(i)] =
        s ? 0.5 * (bv[static_cast<std::size_t>(s)] + bv[static_cast<std::size_t>(dd)]) + std::sqrt(0.5) * z() : z();
  }
  Design g;
  g.eff = {{2, 10}, {3, n}};
  g.R = {{1.5}};
  g.groups = {{2, 1, "add_animal", {}, pedigree_text(sire, dam), {{0.7}}}};
  g.options = "OPTION seed 321 654\n";
  for (int i = 1; i <= n; ++i) {
    const int herd = i % 10 + 1;
    g.recs.push_back({herd * 0.5 + bv[static_cast<std::size_t>(i)] + std::sqrt(2.0) * z(), static_cast<double>(herd),
                      static_cast<double>(i)});
  }
  TempDir d;
  const captured c = run_here(d, g, "1000 200\n1\n");
  ASSERT_FALSE(c.stopped) << c.out.substr(0, 4000);
  const karvel::karvel_state& s = karvel::state();
  const double N = s.nstored;
  ASSERT_EQ(N, 800);
  auto check = [&](double sum, double sum2, double truth, const char* what) {
    const double mean = sum / N, sd = std::sqrt((sum2 - sum * sum / N) / (N - 1));
    EXPECT_LT(std::abs(mean - truth), 3 * sd) << what << " mean " << mean << " sd " << sd;
    EXPECT_GT(sd, 0.0);
  };
  check(s.sum_G(2)(1, 1), s.sum_G2(2)(1, 1), 1.0, "sigma2a");
  check(s.sum_R(1)(1, 1), s.sum_R2(1)(1, 1), 2.0, "sigma2e");
}

TEST(KarvelChains, CategoricalTraitsOnTheScaleOfTheResidualVariance) {
  // Liabilities simulated with herd effects (10 herds) and, but in the first case, a sire effect
  // of 100 sires (identity structure); the posterior means within 4 deviations of the truth. With
  // liabilities drawn on a variance of 1, R of the three-category trait stays near 1 (1.29, sd
  // 0.04); a binary trait's variance is 1 in every round.
  struct Truth {
    const char* what;
    int kind, e, i, j;  // kind 0: G of effect e, 1: R, 2: threshold i of categorical trait e
    double value;
  };
  struct Case {
    const char* name;
    std::vector<int> ncat;  // per trait, 0 linear
    Dense R, G, R_start;    // truths (R, G of the sires) and the parameter file's R
    std::vector<Truth> truths;
    int nrec = 4000;        // a drawn threshold moves between its categories' nearest liabilities: few
  };
  const Case cases[] = {
      {"three categories, R 4", {3}, {{4.0}}, {}, {{2.0}}, {{"R", 1, 0, 1, 1, 4.0}}},
      {"four categories, R 2.25, threshold 3 drawn", {4}, {{2.25}}, {}, {{1.5}},
       {{"R", 1, 0, 1, 1, 2.25}, {"threshold 3", 2, 1, 3, 0, 1.8}},
       600},
      {"two categories, parameter file's R 4", {2}, {{1.0}}, {{0.15}}, {{4.0}}, {{"sire variance", 0, 2, 1, 1, 0.15}}},
      {"linear and binary",
       {0, 2},
       {{4.0, 0.8}, {0.8, 1.0}},
       {{1.0, 0.15}, {0.15, 0.15}},
       {{3.0, 0.5}, {0.5, 2.0}},
       {{"R11", 1, 0, 1, 1, 4.0}, {"R12", 1, 0, 1, 2, 0.8}, {"G11", 0, 2, 1, 1, 1.0}, {"G12", 0, 2, 1, 2, 0.15},
        {"G22", 0, 2, 2, 2, 0.15}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    normals z(23);
    const int nt = static_cast<int>(c.ncat.size()), nrec = c.nrec, nsire = 100;
    const bool sires = !c.G.empty();
    const Dense lr = cholesky(c.R);
    const Dense lg = sires ? cholesky(c.G) : Dense{};
    std::vector<std::vector<double>> sire_value(nsire, std::vector<double>(static_cast<std::size_t>(nt), 0.0));
    for (auto& v : sire_value) {
      std::vector<double> u(static_cast<std::size_t>(nt));
      for (auto& x : u) x = z();
      for (int t = 0; t < nt && sires; ++t)
        for (int k = 0; k <= t; ++k) v[static_cast<std::size_t>(t)] += lg[t][k] * u[static_cast<std::size_t>(k)];
    }
    Design g;
    g.nt = nt;
    g.obs.clear();
    for (int t = 1; t <= nt; ++t) g.obs.push_back(t);
    g.eff = {{nt + 1, 10}};
    if (sires) {
      g.eff.push_back({nt + 2, nsire});
      Dense ident = zeros(nsire, nsire);
      for (int i = 0; i < nsire; ++i) ident[i][i] = 1;
      Dense g0 = c.G;
      for (auto& row : g0)
        for (auto& v : row) v *= 1.5;
      g.groups = {{2, 1, "diagonal", ident, "", g0}};
    }
    g.R = c.R_start;
    g.options = "OPTION cat";
    for (int k : c.ncat) g.options += " " + std::to_string(k);
    g.options += "\nOPTION seed 101 202\n";
    for (int r = 0; r < nrec; ++r) {
      const int herd = r % 10 + 1, sire = (r * 7) % nsire + 1;
      std::vector<double> e(static_cast<std::size_t>(nt)), u(static_cast<std::size_t>(nt));
      for (auto& x : u) x = z();
      std::vector<double> rec;
      for (int t = 0; t < nt; ++t) {
        for (int k = 0; k <= t; ++k) e[static_cast<std::size_t>(t)] += lr[t][k] * u[static_cast<std::size_t>(k)];
        const double l = 0.1 * herd - 0.3 + sire_value[static_cast<std::size_t>(sire - 1)][static_cast<std::size_t>(t)] +
                         e[static_cast<std::size_t>(t)];
        const int nc = c.ncat[static_cast<std::size_t>(t)];
        rec.push_back(nc == 0 ? static_cast<float>(l + 10) : nc == 2 ? (l < 0 ? 1 : 2) : (l < 0 ? 1 : l < 1 ? 2 : l < 1.8 || nc == 3 ? 3 : 4));
      }
      rec.push_back(herd);
      if (sires) rec.push_back(sire);
      g.recs.push_back(rec);
    }
    TempDir d;
    const captured run = run_here(d, g, "700 200\n1\n");
    ASSERT_FALSE(run.stopped) << run.out.substr(0, 4000);
    const karvel::karvel_state& s = karvel::state();
    const double N = s.nstored;
    ASSERT_EQ(N, 500);
    for (int t = 1; t <= nt; ++t)
      if (c.ncat[static_cast<std::size_t>(t - 1)] == 2) {
        // The held variance is 1 in every round: its sums are exactly N.
        EXPECT_EQ(s.sum_R(1)(t, t), N);
        EXPECT_EQ(s.sum_R2(1)(t, t), N);
      }
    for (const Truth& w : c.truths) {
      const double sum = w.kind == 0 ? s.sum_G(w.e)(w.i, w.j) : w.kind == 1 ? s.sum_R(1)(w.i, w.j) : s.sum_thresh(w.e, w.i);
      const double sum2 = w.kind == 0 ? s.sum_G2(w.e)(w.i, w.j) : w.kind == 1 ? s.sum_R2(1)(w.i, w.j) : s.sum_thresh2(w.e, w.i);
      const double mean = sum / N, sd = std::sqrt((sum2 - sum * sum / N) / (N - 1));
      EXPECT_LT(std::abs(mean - w.value), 4 * sd) << w.what << " mean " << mean << " sd " << sd;
    }
  }
}

TEST(KarvelChains, TheChainDoesNotDependOnTheThreads) {
  // Two traits (3 categories with missing records, linear with missing records), two residual
  // intervals, 600 herds (unrelated levels, drawn side by side) and 9000 animals: the records,
  // deviates and quadratic forms in several chunks. Six rounds try the team and one thread in turn.
  normals z(3);
  std::vector<int> sire, dam;
  make_pedigree(1000, 2000, 4, z, sire, dam);
  const int n = static_cast<int>(sire.size());
  Design g;
  g.nt = 2;
  g.obs = {1, 2};
  g.icol = 5;
  g.nint = 2;
  g.eff = {{3, 600}, {4, n}};
  g.R = {{1.5, 0.3}, {0.3, 2.0}};
  g.groups = {{2, 1, "add_animal", {}, pedigree_text(sire, dam), {{0.4, 0.1}, {0.1, 1.0}}}};
  g.options = "OPTION cat 3 0\nOPTION seed 77 88\n";
  for (int r = 0; r < 2500; ++r) {
    const double l = z(), y = 10 + 2 * z();
    const double cat = r % 11 == 5 ? 0 : l < -0.4 ? 1 : l < 0.6 ? 2 : 3;
    g.recs.push_back({cat, r % 11 == 0 ? 0.0 : y, static_cast<double>(r % 600 + 1), static_cast<double>(r * 7 % n + 1),
                      static_cast<double>(r % 2 + 1)});
  }
  g.in_float();
  struct chain {
    std::vector<double> sol, sum_sol, last;
    std::vector<float> liab;
    std::string out;
  };
  std::vector<chain> chains;
  for (const int threads : {1, 3}) {
    TempDir d;
    g.write(d);
    d.write("answers", "par\n6 2\n1\n");
    chain c;
    const captured run = karveltest::in_folder(d.path(), [&] {
      rt::threads().threads = threads;
      rt::threads().work_per_thread = 0;
      karvel::karvel_main();
      const karvel::karvel_state& s = karvel::state();
      c.sol = s.sol.vec();
      c.sum_sol = s.sum_sol.vec();
      c.liab = s.liab;
      for (std::int32_t k = 1; k <= karvel::settings().nint; ++k)
        for (std::int64_t i = 0; i < s.R_int(k).size(); ++i) c.last.push_back(s.R_int(k).data()[i]);
      for (std::int64_t i = 0; i < common::parfile().G(2).size(); ++i) c.last.push_back(common::parfile().G(2).data()[i]);
      c.last.push_back(s.thresh(1, 2));
    });
    rt::threads().reset();
    ASSERT_FALSE(run.stopped) << run.out.substr(0, 3000);
    // The printed lines but those of times.
    for (const std::string& line : lines_of(run.out))
      if (line.find("elapsed time") == std::string::npos && line.find(" * ") != 0 && line.find(" s, ") == std::string::npos)
        c.out += line + "\n";
    chains.push_back(c);
  }
  EXPECT_EQ(chains[0].sol, chains[1].sol);
  EXPECT_EQ(chains[0].sum_sol, chains[1].sum_sol);
  EXPECT_EQ(chains[0].liab, chains[1].liab);
  EXPECT_EQ(chains[0].last, chains[1].last);
  EXPECT_EQ(chains[0].out, chains[1].out);
}
