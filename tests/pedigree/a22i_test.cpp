// The A22 inverse without inverting A22: the components against the dense inverse of the tabular
// relationship matrix, Henderson's rules on a hand pedigree, the product for every A22 method,
// the diagonal methods against the dense inverse and the Monte Carlo definition, the generator,
// a pedigree without non-genotyped animals, redped.ped, the progress and debug lines, and the stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "../support/run.hpp"
#include "common/timers.hpp"
#include "pedigree/a22i.hpp"
#include "pedigree/a22i_file.hpp"
#include "pedigrees.hpp"
#include "runtime/modules.hpp"
#include "runtime/parallel.hpp"
#include "sparse/convert.hpp"
#include "tabular.hpp"
#include "varnex/varnex.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using Matrix = std::vector<std::vector<double>>;
using Vec = std::vector<double>;

using pedtest::load;
using pedtest::Ped;
using pedtest::Random;

// Parents first: 15 founders, then parents among the 40 animals before (unknown one time in six),
// every seventh animal a full sib of the one before; ngen genotyped animals in random order.
Random random_pedigree(unsigned seed, int n, int ngen) {
  return pedtest::random_pedigree(seed, n, ngen, {.founders = 15, .window = 40, .sib_every = 7, .unknown_one_in = 6});
}

using pedtest::inverse;

// The inverse of A22 of the tabular relationship matrix, genotype order.
// A parent outside the pedigree counts as unknown.
Matrix a22_inverse(Ped p, const std::vector<std::int32_t>& genId) {
  const int n = static_cast<int>(p.sire.size());
  for (auto* v : {&p.sire, &p.dam})
    for (int& q : *v)
      if (q > n) q = 0;
  const auto a = pedtest::tabular(p.sire, p.dam);
  Matrix m(genId.size(), Vec(genId.size()));
  for (std::size_t i = 0; i < genId.size(); ++i)
    for (std::size_t j = 0; j < genId.size(); ++j) m[i][j] = a[genId[i]][genId[j]];
  return inverse(m);
}

Vec times(const Matrix& m, const Vec& x) {
  Vec y(m.size(), 0.0);
  for (std::size_t i = 0; i < m.size(); ++i)
    for (std::size_t j = 0; j < x.size(); ++j) y[i] += m[i][j] * x[j];
  return y;
}

// Element (i, j) of a symmetric matrix held by its upper triangle.
double upper(const sparse::IJA& A, int i, int j) {
  return sparse::get_ija(std::min(i, j), std::max(i, j), A);
}

// Ai11 = L D L' from the exported factor, back in the numbering of Ai11 through iperm.
Matrix ai11_from_factor(const pedigree::a22i_components& c) {
  const int n = c.Ai11f.n;
  Matrix L(n, Vec(n, 0.0)), M(n, Vec(n, 0.0)), out(n, Vec(n, 0.0));
  Vec d(n);
  for (int k = 1; k <= n; ++k) {
    L[k - 1][k - 1] = 1.0;
    d[k - 1] = c.Ai11f.a(c.Ai11f.ia(k));
    for (int l = c.Ai11f.ia(k) + 1; l < c.Ai11f.ia(k + 1); ++l) L[c.Ai11f.ja(l) - 1][k - 1] = c.Ai11f.a(l);
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k <= std::min(i, j); ++k) M[i][j] += L[i][k] * d[k] * L[j][k];
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) out[i - 1][j - 1] = M[c.iperm(i) - 1][c.iperm(j) - 1];
  return out;
}

// The signs of the Monte Carlo vectors by the generator's rule: the first number discarded, then
// words numbers a vector, 31 signs from each (bit b of a word: 0 +1, 1 -1).
Matrix sign_vectors(int rounds, int ngen, int words) {
  std::uint32_t x = 123456789u, y = 362436069u, z = 521288629u, w = 88675123u;
  pedigree::xorshift128(x, y, z, w);
  Matrix v(rounds, Vec(ngen));
  for (int r = 0; r < rounds; ++r)
    for (int k = 0; k < words; ++k) {
      const std::uint32_t u = pedigree::xorshift128(x, y, z, w);
      for (int b = 0; b < 31 && 31 * k + b < ngen; ++b) v[r][31 * k + b] = (u >> b) & 1u ? -1.0 : 1.0;
    }
  return v;
}

class A22i : public ::testing::Test {
protected:
  void SetUp() override {
    reset();
    common::timers().clock = [] { return 0; };
  }
  void TearDown() override { reset(); }
  static void reset() {
    rt::reset_modules();
  }
  // The components of genId by method whichA22, without the diagonal unless asked.
  static pedigree::a22i_components build(int whichA22, const std::vector<std::int32_t>& genId,
                                         pedigree::a22i_build_settings s = no_diagonal(),
                                         std::string* out = nullptr, const sparse::densem* A22i = nullptr) {
    pedigree::a22i_components c;
    const auto r = capture_stdout([&] { pedigree::make_a22i_components(whichA22, genId, c, s, A22i); });
    EXPECT_FALSE(r.stopped) << r.out;
    if (out) *out = r.out;
    return c;
  }
  static pedigree::a22i_build_settings no_diagonal() {
    pedigree::a22i_build_settings s;
    s.diagonal = false;
    return s;
  }
  // The diagonal by the settings, with the printed lines.
  static Vec diagonal(const pedigree::a22i_components& c, const pedigree::a22i_diag_settings& s,
                      std::string* out = nullptr, Vec start = {}) {
    Vec d = start.empty() ? Vec(static_cast<std::size_t>(c.Ai22.n), -7.0) : start;
    const auto r = capture_stdout([&] { pedigree::a22i_diag_dispatch(c, d, s); });
    EXPECT_FALSE(r.stopped) << r.out;
    if (out) *out = r.out;
    return d;
  }
  static void expect_near(const Vec& a, const Vec& b, double tol, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], tol) << what << " element " << i + 1;
  }
  static Vec ramp(int n) {
    Vec x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = 1.0 + 0.37 * ((i * 7) % 11) - 0.5 * (i % 3);
    return x;
  }
  // Checks that every text of want appears in the lines of out, in this order.
  static void expect_in_order(const std::string& out, const std::vector<std::string>& want) {
    const auto lines = lines_of(out);
    std::size_t at = 0;
    for (const auto& w : want) {
      while (at < lines.size() && lines[at] != w) ++at;
      ASSERT_LT(at, lines.size()) << "missing or out of order: \"" << w << "\"\n" << out;
      ++at;
    }
  }
};

// 1 and 2 founders, 3 = 1 x 2, 4 = 1 x 3 (F = 0.25), 5 with the one parent 4, 6 with a dam
// number outside the pedigree; 5 and 6 genotyped.
const Ped hand{{0, 0, 1, 1, 4, 0}, {0, 0, 2, 3, 0, 9}};

TEST_F(A22i, HendersonRulesOnAHandPedigree) {
  load(hand, {5, 6});
  const auto c = build(1, {5, 6});
  ASSERT_EQ(c.Ai22.n, 2);
  ASSERT_EQ(c.Ai21.n, 2);
  ASSERT_EQ(c.Ai21.m, 4);
  // One known parent with F = 0.25: 4/(3-F) on the animal, -2/(3-F) to the parent, 1/(3-F) on the
  // parent's diagonal (added to the parent's own 4/(2 - 0 - 0) = 2).
  EXPECT_NEAR(upper(c.Ai22, 1, 1), 4.0 / 2.75, 1e-14);
  EXPECT_DOUBLE_EQ(upper(c.Ai22, 1, 2), 0.0);
  ASSERT_EQ(c.Ai21.ia(2) - c.Ai21.ia(1), 1);
  EXPECT_EQ(c.Ai21.ja(c.Ai21.ia(1)), 4);  // animal 4, the fourth non-genotyped animal
  EXPECT_NEAR(c.Ai21.a(c.Ai21.ia(1)), -2.0 / 2.75, 1e-14);
  const Matrix ai11 = ai11_from_factor(c);
  EXPECT_NEAR(ai11[3][3], 2.0 + 1.0 / 2.75, 1e-12);
  EXPECT_NEAR(ai11[0][0], 2.0, 1e-12);
  // Animal 6: its dam 9 counts as unknown, so it is a founder with 1 on its diagonal, and it has
  // no non-genotyped parent, progeny or mate: an empty row in Ai21 and A22iD = Ai22(6,6).
  EXPECT_DOUBLE_EQ(upper(c.Ai22, 2, 2), 1.0);
  EXPECT_EQ(c.Ai21.ia(3), c.Ai21.ia(2));
  for (const int method : {1, 2}) {
    pedigree::a22i_diag_settings s;
    s.method = method;
    const Vec d = diagonal(c, s);
    EXPECT_NEAR(d[0], 1.0, 1e-12) << method;  // A22 = I: 5 is not inbred, 5 and 6 unrelated
    EXPECT_DOUBLE_EQ(d[1], 1.0) << method;
  }
}

TEST_F(A22i, ComponentsAreTheBlocksOfThePedigreeInverse) {
  const Random r = random_pedigree(5, 300, 40);
  load(r.ped, r.genId);
  const auto c = build(1, r.genId);
  const Matrix ainv = inverse(pedtest::tabular(r.ped.sire, r.ped.dam));
  // Block 1: the non-genotyped animals in increasing number.
  std::vector<int> non;
  for (int a = 1; a <= 300; ++a)
    if (std::find(r.genId.begin(), r.genId.end(), a) == r.genId.end()) non.push_back(a);
  ASSERT_EQ(c.Ai11f.n, static_cast<int>(non.size()));
  ASSERT_EQ(c.Ai21.m, static_cast<int>(non.size()));
  ASSERT_TRUE(c.Ai21.sorted && c.Ai22.sorted);
  for (int i = 1; i <= 40; ++i) {
    for (int l = c.Ai21.ia(i) + 1; l < c.Ai21.ia(i + 1); ++l) ASSERT_LT(c.Ai21.ja(l - 1), c.Ai21.ja(l)) << i;
    for (int j = 1; j <= 40; ++j)
      ASSERT_NEAR(upper(c.Ai22, i, j), ainv[r.genId[i - 1]][r.genId[j - 1]], 1e-10) << i << " " << j;
    for (std::size_t k = 0; k < non.size(); ++k)
      ASSERT_NEAR(sparse::get_ija(i, static_cast<int>(k) + 1, c.Ai21), ainv[r.genId[i - 1]][non[k]], 1e-10)
          << i << " " << k + 1;
  }
  const Matrix ai11 = ai11_from_factor(c);
  for (std::size_t i = 0; i < non.size(); ++i)
    for (std::size_t j = 0; j < non.size(); ++j) ASSERT_NEAR(ai11[i][j], ainv[non[i]][non[j]], 1e-10) << i << " " << j;
}

TEST_F(A22i, ProductEqualsTheDenseInverseForEveryA22Method) {
  const Random r = random_pedigree(11, 300, 40);
  const Matrix ref = a22_inverse(r.ped, r.genId);
  const Vec x = ramp(40);
  const Vec want = times(ref, x);
  for (int method = 1; method <= 4; ++method) {
    load(r.ped, r.genId);
    const auto c = build(method, r.genId);
    Vec y(40);
    pedigree::a22i_times(c, x, y);
    expect_near(y, want, 1e-10, "whichA22 " + std::to_string(method));
    // Several vectors at once give the same.
    rt::Matrix<double> X(3, 40), Y(3, 40);
    for (int k = 1; k <= 3; ++k)
      for (int i = 1; i <= 40; ++i) X(k, i) = x[i - 1] * k;
    pedigree::a22i_times(c, sparse::mat_ref<const double>(X), sparse::mat_ref<double>(Y));
    for (int k = 1; k <= 3; ++k)
      for (int i = 1; i <= 40; ++i) ASSERT_NEAR(Y(k, i), want[i - 1] * k, 1e-9) << method << " " << k << " " << i;
    // The whole module inbreeding is left at zero.
    for (double f : pedigree::ped_arrays().f) ASSERT_EQ(f, 0.0);
  }
}

// The longest run of columns of an exported factor whose patterns nest (column k: k+1, then the
// rows of k+1), and whether such a run of at least `wide` columns has rows below it.
std::pair<int, bool> nested_runs(const sparse::IJA& L, int wide) {
  auto rows = [&](int k) { return std::vector<int>(&L.ja(L.ia(k)) + 1, &L.ja(L.ia(k + 1) - 1) + 1); };
  int longest = 0, run = 1;
  bool below = false;
  for (int k = 1; k <= L.n; ++k) {
    const auto a = rows(k);
    if (k < L.n && !a.empty() && a.front() == k + 1 && std::vector<int>(a.begin() + 1, a.end()) == rows(k + 1)) {
      ++run;
      continue;
    }
    longest = std::max(longest, run);
    below = below || (run >= wide && !a.empty());
    run = 1;
  }
  return {longest, below};
}

TEST_F(A22i, ExactDiagonalsEqualTheDenseInverse) {
  const Random r = random_pedigree(23, 300, 40);
  const Matrix ref = a22_inverse(r.ped, r.genId);
  Vec want(40);
  for (int i = 0; i < 40; ++i) want[i] = ref[i][i];
  load(r.ped, r.genId);
  const auto c = build(4, r.genId);
  struct Case {
    int method, nmRHS;
    const char* line;
  };
  const Case cases[] = {
      {1, 16, "    Exact computation using repeated solutions (single-rhs)"},
      {7, 16, "    Exact computation using repeated solutions (single-rhs)"},
      {-1, 16, "    Exact computation using repeated solutions (single-rhs)"},
      {2, 16, "    Exact computation using repeated solutions (multiple-rhs = 16 )"},
      {2, 3, "    Exact computation using repeated solutions (multiple-rhs = 3 )"},
      {2, 1, "    Exact computation using repeated solutions (multiple-rhs = 1 )"},
      {2, 0, "    Exact computation using repeated solutions (multiple-rhs = 1 )"},
  };
  for (const Case& k : cases) {
    pedigree::a22i_diag_settings s;
    s.method = k.method;
    s.nmRHS = k.nmRHS;
    std::string out;
    const Vec d = diagonal(c, s, &out);
    EXPECT_EQ(out, std::string(k.line) + "\n");
    expect_near(d, want, 1e-10, "method " + std::to_string(k.method) + " nmRHS " + std::to_string(k.nmRHS));
  }
  // On several threads the same values to the bit.
  pedigree::a22i_diag_settings s;
  const Vec one = diagonal(c, s);
  rt::threads().threads = 3;
  rt::threads().work_per_thread = 0;
  EXPECT_EQ(diagonal(c, s), one);
  s.method = 2;
  s.nmRHS = 4;
  EXPECT_EQ(diagonal(c, s), diagonal(c, s));

  // Code 0: the line and zeros; code 3: nothing printed, nothing changed.
  std::string out;
  s.method = 0;
  EXPECT_EQ(diagonal(c, s, &out), Vec(40, 0.0));
  EXPECT_EQ(out, "    No A22i diagonals\n");
  s.method = 3;
  EXPECT_EQ(diagonal(c, s, &out, Vec(40, 2.5)), Vec(40, 2.5));
  EXPECT_EQ(out, "");

  // The package road, inside the components routine.
  load(r.ped, r.genId);
  pedigree::a22i_build_settings b;
  b.diag.package = true;
  const auto p = build(4, r.genId, b);
  expect_near(Vec(p.A22iD.begin(), p.A22iD.end()), want, 1e-10, "package");

  // The package road's sizes, on one thread and on a team. The factor holds runs of nested columns
  // wide enough for several panels of 3 columns, with rows below them.
  const auto [longest, below] = nested_runs(c.Ai11f, 2);
  ASSERT_GE(longest, 7);
  ASSERT_TRUE(below);
  struct Sizes {
    pedigree::a22i_block_sizes z;
    const char* what;
  };
  const Sizes sizes[] = {
      {{}, "default sizes"},
      {{.wide_min = 2, .panel_cols = 3, .vectors = 5}, "narrow panels, blocks of 5"},
      {{.wide_min = 1, .panel_cols = 1, .vectors = 1}, "every column a node, one animal a block"},
      {{.wide_min = 4, .panel_cols = 1000, .vectors = 7}, "one panel a node"},
      {{.wide_min = 100000, .panel_cols = 3, .vectors = 40}, "no node: column by column"},
      {{.wide_min = 0, .panel_cols = 0, .vectors = 0}, "sizes below 1 count as 1"},
  };
  for (const Sizes& k : sizes) {
    Vec single(40, -7.0), team(40, -7.0);
    rt::threads().threads = 1;
    pedigree::a22i_diag_exact_package(single, c, k.z);
    expect_near(single, want, 1e-10, k.what);
    rt::threads().threads = 3;
    pedigree::a22i_diag_exact_package(team, c, k.z);
    EXPECT_EQ(team, single) << k.what;
  }
}

TEST_F(A22i, MonteCarloFollowsItsDefinitionInBothForms) {
  // ngen 31, 32 and 62 take 1, 2 and 2 numbers per vector.
  struct Case {
    int ngen, words;
  };
  for (const Case k : {Case{31, 1}, Case{32, 2}, Case{62, 2}}) {
    SCOPED_TRACE(k.ngen);
    const Random r = random_pedigree(40 + k.ngen, 160, k.ngen);
    const Matrix ref = a22_inverse(r.ped, r.genId);
    const int rounds = 10;
    const Matrix v = sign_vectors(rounds, k.ngen, k.words);
    Vec want(k.ngen, 0.0);
    for (const Vec& s : v) {
      const Vec bv = times(ref, s);
      for (int i = 0; i < k.ngen; ++i) want[i] += s[i] * bv[i];
    }
    for (double& w : want) w /= rounds;
    load(r.ped, r.genId);
    const auto c = build(3, r.genId);
    pedigree::a22i_diag_settings s;
    s.method = 4;
    s.nMCrounds = rounds;
    const Vec single = diagonal(c, s);
    expect_near(single, want, 1e-10, "method 4");
    s.method = 5;
    for (const int m : {1, 3, 16, 0}) {
      s.nmRHS = m;
      expect_near(diagonal(c, s), single, 1e-12, "method 5 nmRHS " + std::to_string(m));
    }
    rt::threads().threads = 4;
    rt::threads().work_per_thread = 0;
    EXPECT_EQ(diagonal(c, s), diagonal(c, s));
    s.method = 4;
    EXPECT_EQ(diagonal(c, s), single);
    rt::reset_modules();
  }
}

TEST_F(A22i, GeneratorsAndTheFirstSigns) {
  std::uint32_t x = 123456789u, y = 362436069u, z = 521288629u, w = 88675123u;
  EXPECT_EQ(pedigree::xorshift128(x, y, z, w), 3701687786u);  // discarded
  EXPECT_EQ(pedigree::xorshift128(x, y, z, w), 458299110u);
  std::string signs;
  const Matrix first = sign_vectors(1, 8, 1);
  for (double s : first[0]) signs += s > 0 ? '+' : '-';
  EXPECT_EQ(signs, "+--++---");
  std::uint32_t u = 2463534242u;
  EXPECT_EQ(pedigree::xorshift32(u), 723471715u);
  EXPECT_EQ(u, 723471715u);
}

TEST_F(A22i, MonteCarloLines) {
  const Random r = random_pedigree(3, 80, 12);
  load(r.ped, r.genId);
  const auto c = build(3, r.genId);
  pedigree::a22i_diag_settings s;
  s.method = 4;
  s.msg = 1;
  std::string out;
  diagonal(c, s, &out);
  EXPECT_EQ(out,
            "    Monre Carlo Approximation (xorshift) rounds=    1000\n"
            "    Seeds for RNG= 123456789 362436069 521288629  88675123\n");
  s.method = 5;
  s.msg = 0;
  s.nMCrounds = 10;
  diagonal(c, s, &out);
  EXPECT_EQ(out, "    Monre Carlo Approximation (xorshift) rounds=      10 (multiple-rhs = 16 )\n");
}

TEST_F(A22i, EveryAnimalGenotyped) {
  // No non-genotyped animal: empty Ai11f, iperm and Ai21, and the A22 inverse is Ai22.
  const Random r = random_pedigree(8, 30, 30);
  const Matrix ref = a22_inverse(r.ped, r.genId);
  for (const int which : {1, 4}) {
    load(r.ped, r.genId);
    pedigree::a22i_build_settings b;
    std::string out;
    const auto c = build(which, r.genId, b, &out);
    EXPECT_NE(out.find("    No non-genotyped animals: the A22 inverse is Ai22\n"), std::string::npos);
    EXPECT_EQ(c.Ai11f.n, 0);
    EXPECT_EQ(c.iperm.size(), 0);
    EXPECT_EQ(c.Ai21.n, 30);
    EXPECT_EQ(c.Ai21.nnz, 0);
    for (int i = 0; i < 30; ++i) EXPECT_NEAR(c.A22iD(i + 1), ref[i][i], 1e-10) << i;
    const Vec x = ramp(30);
    Vec y(30);
    pedigree::a22i_times(c, x, y);
    expect_near(y, times(ref, x), 1e-10, "product");
    pedigree::a22i_diag_settings s;
    for (const int method : {2, 5}) {
      s.method = method;
      s.nMCrounds = 5;
      const Vec d = diagonal(c, s);
      if (method == 2) expect_near(d, Vec(c.A22iD.begin(), c.A22iD.end()), 1e-14, "method 2");
    }
    // The empty blocks go through the components file and back.
    testsupport::TempDir dir;
    const std::string file = (dir / "A22icomponents").string();
    pedigree::save_a22i_components(c, file, true, 1.0);
    pedigree::a22i_components back;
    back.A22iD.allocate(30);
    std::int32_t nnon = 0;
    const auto read = capture_stdout([&] { pedigree::read_a22i_components(back, file, true, 1.0, 30, nnon); });
    ASSERT_FALSE(read.stopped) << read.out;
    pedigree::a22i_times(back, x, y);
    expect_near(y, times(ref, x), 1e-10, "product after reading");
  }
}

TEST_F(A22i, RedpedFile) {
  // 2 is no ancestor of the genotyped animal 4 = 3 x 1 (F = 0.25).
  const Ped p{{0, 0, 1, 3}, {0, 0, 0, 1}};
  testsupport::TempDir dir;
  testsupport::InDir in(dir.path());
  pedigree::a22i_build_settings b = no_diagonal();
  b.save_redped = true;
  struct Case {
    int which;
    const char* text;
  };
  const Case cases[] = {
      {1,
       "         1         0         0   3   0   0  0  0  0         1         2  0  0.00000000E+00\n"
       "         2         0         0   3   0   0  0  0  0         2         3  0  0.00000000E+00\n"
       "         3         1         0   2   0   1  0  0  0         3         4  0  0.00000000E+00\n"
       "         4         3         1   1   0   2  0  0  0         4         1  1  2.50000000E-01\n"},
      {3,
       "         1         0         0   3   0   0  0  0  0         1         2  0  0.00000000E+00\n"
       "         2         1         0   2   0   1  0  0  0         3         3  0  0.00000000E+00\n"
       "         3         2         1   1   0   2  0  0  0         4         1  1  2.50000000E-01\n"},
  };
  for (const Case& k : cases) {
    load(p, {4});
    std::string out;
    build(k.which, {4}, b, &out);
    EXPECT_NE(out.find("    Saving the extracted pedigree; file=redped.ped\n"), std::string::npos);
    EXPECT_EQ(dir.read("redped.ped"), k.text) << k.which;
  }
  // A row whose animal number is not its position stops the writing there.
  load(p, {4});
  pedigree::ped_arrays().ped(2, 1) = 0;
  pedigree::a22i_components c;
  const auto r = capture_stdout([&] { pedigree::make_a22i_components(1, std::vector<std::int32_t>{4}, c, b); });
  EXPECT_TRUE(r.stopped);
  EXPECT_NE(r.out.find(" ERROR: inconsitent pedigree ID\n"), std::string::npos);
  EXPECT_EQ(lines_of(dir.read("redped.ped")).size(), 1u);
}

TEST_F(A22i, ProgressAndDebugLines) {
  load(hand, {5, 6});
  pedigree::a22i_build_settings b;
  b.debug = true;
  const Matrix ref = a22_inverse(hand, {5, 6});
  sparse::densem A22i;
  sparse::init_densem(A22i, 2);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) A22i.x(i, j) = ref[i - 1][j - 1];
  std::string out;
  build(1, {5, 6}, b, &out, &A22i);
  const std::string el = "       elapsed time=     0.0";
  expect_in_order(out, {"    Extracting pedigree and computing inbreeding coefficients", el,
                        "    Creating full A-inverse on memory", el, "    Converting hash to ija",
                        "Ai11         3         6         3         6", "Ai21         1         2         3         6",
                        "Ai22         1         2         1         2", " A11s",
                        "     2.00000     0.50000    -0.50000    -1.00000", " A21s", " A22s", el,
                        "    Sparse factorization for Ai11; non-genotyped animals=         4",
                        "    Sparse package: Varnex", el, "", "    Exporting the factor of Ai11", el, "",
                        "    Computing exact/approximated diagonals of A22i for preconditioner",
                        "    Exact computation using repeated solutions (single-rhs)", el});
  const auto lines = lines_of(out);
  const auto a11 = std::find(lines.begin(), lines.end(), " A11s");
  ASSERT_EQ(std::find(lines.begin(), lines.end(), " A21s") - a11, 5);  // four rows of Ai11
  for (const char* label : {"DEBUG: avg absdiff (A22iD-A22i)", "DEBUG: max absdiff (A22iD-A22i)",
                            "DEBUG: max reldiff (A22iD-A22i)", "DEBUG: max absdiff (p-q)", "DEBUG: mse         (p-q)"}) {
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(label, 0) == 0; });
    ASSERT_NE(it, lines.end()) << label;
    ASSERT_EQ(it->size(), std::string(label).size() + 12) << *it;
    EXPECT_LT(std::abs(std::stod(it->substr(std::string(label).size()))), 1e-10) << *it;
  }

  // Ten genotyped animals or more: no dense blocks.
  const Random r = random_pedigree(2, 40, 10);
  load(r.ped, r.genId);
  build(4, r.genId, b, &out);
  EXPECT_NE(out.find("Ai11"), std::string::npos);
  EXPECT_EQ(out.find("A11s"), std::string::npos);
}

TEST_F(A22i, Stops) {
  const Random r = random_pedigree(4, 60, 8);
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* text;
  };
  pedigree::a22i_components c;
  Vec d(8);
  const Case cases[] = {
      {"A22 method 5", [&] { pedigree::make_a22i_components(5, r.genId, c, no_diagonal()); }, "is not one of 1 to 4"},
      {"a genotyped animal twice",
       [&] {
         std::vector<std::int32_t> g = r.genId;
         g[3] = g[1];
         pedigree::make_a22i_components(1, g, c, no_diagonal());
       },
       "genotyped animals 2 and 4 are the same animal"},
      {"no Monte Carlo rounds (method 4)",
       [&] {
         pedigree::a22i_diag_settings s;
         s.method = 4;
         s.nMCrounds = 0;
         pedigree::a22i_diag_dispatch(c, d, s);
       },
       "needs 1 or more rounds (nMCrounds):           0"},
      {"no Monte Carlo rounds (method 5)", [&] { pedigree::a22i_diag_mc_multi(d, c, 4, -3, {1, 2, 3, 4}); },
       "needs 1 or more rounds (nMCrounds):          -3"},
      {"a diagonal of the wrong length",
       [&] {
         Vec short_d(7);
         pedigree::a22i_diag_dispatch(c, short_d, {});
       },
       "room for 7 values for 8 genotyped animals"},
      {"a factor beyond 4-byte row pointers",
       [&] { pedigree::check_factor_fits(10, std::numeric_limits<std::int32_t>::max() - 9); }, "2147483648 entries"},
  };
  load(r.ped, r.genId);
  c = build(2, r.genId);
  for (const Case& k : cases) {
    load(r.ped, r.genId);
    const auto out = capture_stdout(k.run);
    EXPECT_TRUE(out.stopped) << k.what;
    EXPECT_NE(out.out.find(k.text), std::string::npos) << k.what << ": " << out.out;
  }
  const auto fits = capture_stdout([] { pedigree::check_factor_fits(10, std::numeric_limits<std::int32_t>::max() - 10); });
  EXPECT_FALSE(fits.stopped);
}

} // namespace
