// Genomic matrix-vector kernels against factor (W kron A) on the pieces formed densely here: the dense
// members in both modes, the product options, the level sets of the indexed member, the inverse of
// A22 from its sparse components of a small pedigree against the inverse of A22, the APY blocks
// against the full APY inverse, the lines and the stops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../pedigree/tabular.hpp"
#include "../support/capture.hpp"
#include "dense/lapack.hpp"
#include "genomic/apy/apy.hpp"
#include "genomic/options.hpp"
#include "genomic/products/matvec.hpp"
#include "runtime/rt.hpp"
#include "sparse/convert.hpp"
#include "sparse/solve.hpp"
#include "sparse/sparse.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;
using Vec = std::vector<double>;

class Matvec : public ::testing::Test {
protected:
  void SetUp() override {
    rt::reset_units();
    rt::reset_modules();
  }
  void TearDown() override { SetUp(); }
};

std::mt19937_64 rng(1);
double uni() { return std::uniform_real_distribution<double>(-1.0, 1.0)(rng); }

sparse::densem random_symmetric(int n, double diag) {
  sparse::densem A;
  sparse::init_densem(A, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) A.x(i, j) = A.x(j, i) = uni() + (i == j ? diag : 0.0);
  return A;
}

// A model of three effects, the group (effects 2 and 3) held at effect 2, ngen genotyped animals
// scattered over the levels; y and z filled at random.
struct fixture {
  int ncorr, ntrait;
  std::vector<std::int32_t> genId, eff_offset;
  std::vector<rt::Matrix<double>> cov;
  genomic::matvec_inputs in;
  Vec y, z;
  int first_eff = 2;

  fixture(int ngen, int ncorr_, int ntrait_, const std::vector<double>& w, int levels = 30, int maxID = 0)
      : ncorr(ncorr_), ntrait(ntrait_) {
    for (int k = 0; k < ngen; ++k) genId.push_back(1 + (7 * k + 3) % levels);
    eff_offset = {0, 4, 4 + levels};
    const int q = ncorr * ntrait;
    cov.assign(3, rt::Matrix<double>(q, q, 0.0));
    for (int i = 0; i < q * q; ++i) cov[1].data()[i] = w[i];
    in.genId = genId;
    in.cov = cov;
    in.maxID = maxID;
    const int len = (4 + 2 * levels) * ntrait + 3;
    y.resize(len);
    z.resize(len);
    for (auto& v : y) v = uni();
    for (auto& v : z) v = uni();
  }
  const rt::Matrix<double>& W() const { return cov[1]; }
  int eq(int level, int i, int t) const { return (level + eff_offset[first_eff + i - 2] - 1) * ntrait + t; }
  int p(int i, int t) const { return (i - 1) * ntrait + t; }
};

// y + factor sum over weights of W * M * piece: the pairwise rule (every weight, read at (input,
// output)) or the per-column rule (inputs with a non-zero diagonal weight, read at (output, input)).
// out_level and in_level give the level of animal k on each side. M is applied densely.
Vec reference(const fixture& f, const std::vector<std::vector<double>>& M, double factor, bool pairwise,
              const std::function<int(int)>& out_level, const std::function<int(int)>& in_level) {
  Vec y = f.y;
  const int n = static_cast<int>(f.genId.size());
  for (int i = 1; i <= f.ncorr; ++i)
    for (int t = 1; t <= f.ntrait; ++t)
      for (int j = 1; j <= f.ncorr; ++j)
        for (int s = 1; s <= f.ntrait; ++s) {
          const double c = pairwise ? f.W()(f.p(i, t), f.p(j, s)) : f.W()(f.p(j, s), f.p(i, t));
          if (c == 0.0) continue;
          if (!pairwise && f.W()(f.p(i, t), f.p(i, t)) == 0.0) continue;
          for (int a = 1; a <= n; ++a) {
            double sum = 0;
            for (int b = 1; b <= n; ++b) sum += M[a][b] * f.z[f.eq(in_level(b), i, t) - 1];
            y[f.eq(out_level(a), j, s) - 1] += factor * c * sum;
          }
        }
  return y;
}
std::vector<std::vector<double>> table_of(const sparse::densem& A) {
  std::vector<std::vector<double>> m(A.n + 1, Vec(A.n + 1, 0.0));
  for (int i = 1; i <= A.n; ++i)
    for (int j = 1; j <= A.n; ++j) m[i][j] = A.x(i, j);
  return m;
}
Vec reference(const fixture& f, const sparse::densem& A, double factor, bool pairwise) {
  auto own = [&](int k) { return f.genId[k - 1]; };
  return reference(f, table_of(A), factor, pairwise, own, own);
}

void expect_near(const Vec& got, const Vec& want, double tol, const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t e = 0; e < got.size(); ++e) EXPECT_NEAR(got[e], want[e], tol) << what << " equation " << e + 1;
}

// Inverse by Gauss-Jordan (small positive-definite matrices).
std::vector<std::vector<double>> inverse(std::vector<std::vector<double>> a, int n) {
  std::vector<std::vector<double>> r(n + 1, Vec(n + 1, 0.0));
  for (int i = 1; i <= n; ++i) r[i][i] = 1.0;
  for (int c = 1; c <= n; ++c) {
    const double piv = a[c][c];
    for (int j = 1; j <= n; ++j) a[c][j] /= piv, r[c][j] /= piv;
    for (int i = 1; i <= n; ++i)
      if (i != c) {
        const double m = a[i][c];
        for (int j = 1; j <= n; ++j) a[i][j] -= m * a[c][j], r[i][j] -= m * r[c][j];
      }
  }
  return r;
}

const double nan = std::numeric_limits<double>::quiet_NaN();

// Product mode of both dense members: one effect and trait (factor W(1,1) A v at the genotyped
// equations, every other entry unchanged); two effects by two traits (factor (W kron A) on the
// pieces); a zero diagonal weight with non-zero off-diagonal weights, which only the pairwise member
// uses; a group of zero weights.
TEST_F(Matvec, DenseMembersAddWeightedProducts) {
  struct Case {
    const char* what;
    int ncorr, ntrait;
    std::vector<double> W;
  };
  const std::vector<Case> cases{
      {"one effect, one trait", 1, 1, {2.5}},
      {"two effects, two traits",
       2,
       2,
       {4.0, 1.0, 0.5, -0.3, 1.0, 3.0, 0.2, 0.1, 0.5, 0.2, 2.0, 0.4, -0.3, 0.1, 0.4, 1.5}},
      {"zero diagonal weight", 1, 2, {2.0, 0.7, 0.7, 0.0}},
      {"zero weights", 2, 1, {0.0, 0.0, 0.0, 0.0}},
  };
  const sparse::densem A = random_symmetric(6, 3.0);
  for (const Case& c : cases) {
    fixture f(6, c.ncorr, c.ntrait, c.W);
    for (const bool pairwise : {false, true}) {
      Vec y = f.y;
      auto r = capture_stdout([&] {
        if (pairwise)
          genomic::Ax_g_usr_add_densem_mt_pairs(A, y, f.z, f.first_eff, f.eff_offset, c.ncorr, c.ntrait, 0.75, f.in);
        else
          genomic::Ax_g_usr_add_densem_mt(A, y, f.z, f.first_eff, f.eff_offset, c.ncorr, c.ntrait, 0.75, f.in);
      });
      ASSERT_FALSE(r.stopped) << r.out;
      EXPECT_EQ(r.out, "");
      expect_near(y, reference(f, A, 0.75, pairwise), 1e-12, std::string(c.what) + (pairwise ? " pairs" : " mt"));
    }
  }
}

// The NaN weight counts as not zero.
TEST_F(Matvec, CountNonzeroDiag) {
  rt::Matrix<double> W(4, 4, 0.0);
  W(1, 1) = 1.0, W(2, 2) = nan, W(3, 4) = 2.0, W(4, 4) = -1.0;
  EXPECT_EQ(genomic::count_nonzero_diag(1, 2, 2, W), 3);
  EXPECT_EQ(genomic::count_nonzero_diag(1, 1, 2, W), 2);
  EXPECT_EQ(genomic::count_nonzero_diag(1, 0, 2, W), 0);
  EXPECT_EQ(genomic::count_nonzero_diag(1, 2, 0, W), 0);
}

// whichMatVecMult 1..5 agree on a symmetric A; with a lower triangle unlike the upper, 2 and 4 use
// the upper triangle mirrored and 1, 3, 5 the whole array; 6 stops with its message, in the
// per-column member also when every weight is zero, in the pairwise member only at a weight.
TEST_F(Matvec, ProductOptions) {
  fixture f(5, 1, 2, {1.5, 0.4, 0.4, 2.0});
  sparse::densem A = random_symmetric(5, 2.0), U = A;
  for (int j = 1; j <= 5; ++j)
    for (int i = j + 1; i <= 5; ++i) A.x(i, j) += 1.0 + i;  // lower triangle no longer the mirror
  for (int j = 1; j <= 5; ++j)
    for (int i = j + 1; i <= 5; ++i) U.x(i, j) = U.x(j, i);
  for (int which = 1; which <= 5; ++which) {
    genomic::options().whichMatVecMult = which;
    const bool upper = which == 2 || which == 4;
    for (const bool pairwise : {false, true}) {
      Vec y = f.y;
      capture_stdout([&] {
        if (pairwise) genomic::Ax_g_usr_add_densem_mt_pairs(A, y, f.z, 2, f.eff_offset, 1, 2, 1.0, f.in);
        else genomic::Ax_g_usr_add_densem_mt(A, y, f.z, 2, f.eff_offset, 1, 2, 1.0, f.in);
      });
      expect_near(y, reference(f, upper ? U : A, 1.0, pairwise), 1e-12, "option " + std::to_string(which));
    }
  }
  genomic::options().whichMatVecMult = 6;
  fixture zero(5, 1, 1, {0.0});
  for (const bool pairwise : {false, true})
    for (const fixture* g : {&f, &zero}) {
      Vec y = g->y;
      auto r = capture_stdout([&] {
        if (pairwise) genomic::Ax_g_usr_add_densem_mt_pairs(A, y, g->z, 2, g->eff_offset, 1, g->ntrait, 1.0, g->in);
        else genomic::Ax_g_usr_add_densem_mt(A, y, g->z, 2, g->eff_offset, 1, g->ntrait, 1.0, g->in);
      });
      const bool stops = !(pairwise && g == &zero);
      EXPECT_EQ(r.stopped, stops);
      EXPECT_EQ(r.out, stops ? " Matrix- Vector multiplication option not available (1-5)           6\n" : "");
    }
}

// Solve mode: factor W A^-1 on the pieces (A^-1 formed here); a piece of zeros prints ngen twice and
// contributes nothing while the other pieces still do.
TEST_F(Matvec, SolveMode) {
  const int n = 6;
  const sparse::densem A = random_symmetric(n, 4.0);
  const sparse::densem Ai = [&] {
    const auto t = inverse(table_of(A), n);
    sparse::densem d;
    sparse::init_densem(d, n);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) d.x(i, j) = t[i][j];
    return d;
  }();
  sparse::set_iter_options(1e-30f);
  fixture f(n, 1, 2, {1.5, 0.4, 0.4, 2.0});
  for (int k = 0; k < n; ++k) f.z[f.eq(f.genId[k], 1, 1) - 1] = 0.0;  // trait 1's piece is all zeros
  for (const bool pairwise : {false, true}) {
    Vec y = f.y;
    auto r = capture_stdout([&] {
      if (pairwise) genomic::Ax_g_usr_add_densem_mt_pairs(A, y, f.z, 2, f.eff_offset, 1, 2, 2.0, f.in, true);
      else genomic::Ax_g_usr_add_densem_mt(A, y, f.z, 2, f.eff_offset, 1, 2, 2.0, f.in, true);
    });
    ASSERT_FALSE(r.stopped) << r.out;
    expect_near(y, reference(f, Ai, 2.0, pairwise), 1e-10, pairwise ? "pairs" : "mt");
    std::size_t skips = 0, summaries = 0;
    for (const auto& l : lines_of(r.out)) {
      skips += token_line(l) == "6 6";
      summaries += l.find(" iterations,") != std::string::npos;
    }
    EXPECT_EQ(skips, pairwise ? 2u : 1u) << r.out;      // pairs: the zero piece feeds two pairs
    EXPECT_EQ(summaries, pairwise ? 2u : 1u) << r.out;  // one solve per other piece (or pair)
  }
}

// msg_level is stored and stays; msg 3 prints the name line, 10 also the sizes line (not the
// indexed member).
TEST_F(Matvec, MessageLevels) {
  fixture f(4, 1, 1, {1.0});
  const sparse::densem A = random_symmetric(4, 2.0);
  for (const int level : {3, 10}) {
    Vec y = f.y;
    auto r = capture_stdout([&] { genomic::Ax_g_usr_add_densem_mt(A, y, f.z, 2, f.eff_offset, 1, 1, 1.0, f.in, {}, level); });
    EXPECT_EQ(genomic::options().msg, level);
    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(token_line(lines[0]), "Ax_g_usr_add_densem_mt 4");
    const bool sizes = r.out.find("Ay=z size y, z") != std::string::npos;
    EXPECT_EQ(sizes, level >= 10);
    if (sizes) {
      EXPECT_EQ(token_line(lines[1]), "Ay=z size y, z " + std::to_string(f.y.size()) + " " + std::to_string(f.z.size()));
    }
    r = capture_stdout([&] { genomic::Ax_g_usr_add_densem_mt_genidx(A, y, f.z, 2, f.eff_offset, 1, 1, 1.0, "00", f.in); });
    EXPECT_EQ(r.out.find("Ay=z"), std::string::npos);
  }
}

// Indexed member: "00" adds exactly what the pairwise member adds; "A0", "0A" and "GG" read and write
// at the level sets after the largest pedigree number; with msg 10 and fewer than 20 animals the four
// debug lines show every entry.
TEST_F(Matvec, IndexedMemberLevelSets) {
  const int n = 4, P = 33;
  const sparse::densem A = random_symmetric(n, 2.0);
  fixture f(n, 2, 1, {2.0, 0.5, 0.5, 1.0}, 50, P);
  Vec a = f.y, b = f.y;
  genomic::Ax_g_usr_add_densem_mt_pairs(A, a, f.z, 2, f.eff_offset, 2, 1, 0.5, f.in);
  genomic::Ax_g_usr_add_densem_mt_genidx(A, b, f.z, 2, f.eff_offset, 2, 1, 0.5, "00", f.in);
  EXPECT_EQ(a, b);
  auto own = [&](int k) { return f.genId[k - 1]; };
  auto setA = [&](int k) { return P + k; };
  auto setG = [&](int k) { return P + n + k; };
  struct Case {
    const char* type;
    std::function<int(int)> out, in;
  };
  for (const Case& c : {Case{"A0", setA, own}, Case{"0A", own, setA}, Case{"GG", setG, setG}, Case{"G0", setG, own}}) {
    Vec y = f.y;
    genomic::Ax_g_usr_add_densem_mt_genidx(A, y, f.z, 2, f.eff_offset, 2, 1, 0.5, c.type, f.in);
    expect_near(y, reference(f, table_of(A), 0.5, true, c.out, c.in), 1e-12, c.type);
  }

  fixture g(3, 1, 1, {1.0}, 30, 20);
  sparse::densem I;
  sparse::init_densem(I, 3);
  for (int i = 1; i <= 3; ++i) I.x(i, i) = 1.0;
  for (int k = 0; k < 3; ++k) g.z[g.eq(g.genId[k], 1, 1) - 1] = 0.25 * (k + 1);
  Vec y = g.y;
  genomic::options().whichMatVecMult = 1;
  auto r = capture_stdout([&] { genomic::Ax_g_usr_add_densem_mt_genidx(I, y, g.z, 2, g.eff_offset, 1, 1, 2.0, "A0", g.in, {}, 10); });
  // genId 4, 11, 18 and levels 21..23 of set A, at offset 4 of effect 2.
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{" Ax_g_usr_add_densem_mt           3", "A0 genidx1: 8 15 22 ",
                                                       "A0 genidx2: 25 26 27 ", "A0 x: 0.25000 0.50000 0.75000 ",
                                                       "A0 ygenid: 0.50000 1.00000 1.50000 "}));
}

// A22^-1 from the components of a small pedigree (Ai22, Ai21, the LDL' factor of Ai11 under a
// permutation) equals the dense member given the inverse of A22 itself.
TEST_F(Matvec, A22InverseFromComponentsEqualsDense) {
  // 9 animals, parents first; animals 3, 6, 7, 9 genotyped (genId order 7, 3, 9, 6).
  const std::vector<int> sire{0, 0, 1, 1, 3, 3, 5, 0, 7}, dam{0, 0, 2, 0, 2, 4, 6, 0, 8};
  const int N = 9;
  const auto A = pedtest::tabular(sire, dam);
  const auto Ainv = inverse(A, N);
  const std::vector<std::int32_t> gen{7, 3, 9, 6}, non{1, 2, 4, 5, 8};
  const int ng = 4, nn = 5;
  // Ai22 (upper triangle), Ai21 (general rows), Ai11 factored at positions iperm(i) = nn + 1 - i.
  sparse::densem D22;
  sparse::init_densem(D22, ng);
  for (int i = 1; i <= ng; ++i)
    for (int j = 1; j <= ng; ++j) D22.x(i, j) = Ainv[gen[i - 1]][gen[j - 1]];
  sparse::IJA Ai22, Ai21, F;
  sparse::ija_from_densem(Ai22, D22);
  std::vector<std::int32_t> ia{1}, ja;
  Vec av;
  for (int i = 1; i <= ng; ++i) {
    for (int j = 1; j <= nn; ++j)
      if (Ainv[gen[i - 1]][non[j - 1]] != 0.0) ja.push_back(j), av.push_back(Ainv[gen[i - 1]][non[j - 1]]);
    ia.push_back(static_cast<std::int32_t>(ja.size()) + 1);
  }
  auto fill = [](sparse::IJA& m, int n, int cols, const std::vector<std::int32_t>& p, const std::vector<std::int32_t>& c,
                 const Vec& v) {
    m.n = n, m.m = cols, m.nnz = static_cast<std::int32_t>(c.size());
    m.ia.allocate(n + 1), m.ja.allocate(m.nnz), m.a.allocate(m.nnz);
    std::copy(p.begin(), p.end(), m.ia.begin());
    std::copy(c.begin(), c.end(), m.ja.begin());
    std::copy(v.begin(), v.end(), m.a.begin());
  };
  fill(Ai21, ng, nn, ia, ja, av);
  std::vector<std::int32_t> iperm(nn);
  for (int i = 1; i <= nn; ++i) iperm[i - 1] = nn + 1 - i;
  std::vector<std::vector<double>> M(nn + 1, Vec(nn + 1, 0.0)), L(nn + 1, Vec(nn + 1, 0.0));
  for (int i = 1; i <= nn; ++i)
    for (int j = 1; j <= nn; ++j) M[iperm[i - 1]][iperm[j - 1]] = Ainv[non[i - 1]][non[j - 1]];
  Vec d(nn + 1);
  for (int k = 1; k <= nn; ++k) {  // M = L D L'
    d[k] = M[k][k];
    for (int m = 1; m < k; ++m) d[k] -= L[k][m] * L[k][m] * d[m];
    L[k][k] = 1.0;
    for (int j = k + 1; j <= nn; ++j) {
      double s = M[j][k];
      for (int m = 1; m < k; ++m) s -= L[j][m] * L[k][m] * d[m];
      L[j][k] = s / d[k];
    }
  }
  ia = {1}, ja.clear(), av.clear();
  for (int k = 1; k <= nn; ++k) {
    ja.push_back(k), av.push_back(d[k]);
    for (int j = k + 1; j <= nn; ++j)
      if (std::fabs(L[j][k]) > 1e-14) ja.push_back(j), av.push_back(L[j][k]);
    ia.push_back(static_cast<std::int32_t>(ja.size()) + 1);
  }
  fill(F, nn, 0, ia, ja, av);

  std::vector<std::vector<double>> A22(ng + 1, Vec(ng + 1, 0.0));
  for (int i = 1; i <= ng; ++i)
    for (int j = 1; j <= ng; ++j) A22[i][j] = A[gen[i - 1]][gen[j - 1]];
  const auto A22i = inverse(A22, ng);
  sparse::densem dense;
  sparse::init_densem(dense, ng);
  for (int i = 1; i <= ng; ++i)
    for (int j = 1; j <= ng; ++j) dense.x(i, j) = A22i[i][j];

  for (const int ntrait : {1, 2}) {
    fixture f(ng, 1, ntrait, ntrait == 1 ? Vec{1.7} : Vec{2.0, 0.6, 0.6, 1.0}, N);
    f.genId = gen;
    f.in.genId = f.genId;
    Vec ys = f.y, yd = f.y;
    auto r = capture_stdout(
        [&] { genomic::Ax_g_usr_add_densem_mt_noA22i_sparse1(F, Ai21, Ai22, iperm, ys, f.z, 2, f.eff_offset, 1, ntrait, 0.5, f.in); });
    ASSERT_FALSE(r.stopped) << r.out;
    genomic::Ax_g_usr_add_densem_mt(dense, yd, f.z, 2, f.eff_offset, 1, ntrait, 0.5, f.in);
    expect_near(ys, yd, 1e-12, "traits " + std::to_string(ntrait));
    expect_near(ys, reference(f, dense, 0.5, false), 1e-12, "reference");
  }
  // Components that do not fit together stop: iperm shorter than the factor, Ai22 of another order.
  fixture f(ng, 1, 1, {1.0}, N);
  f.genId = gen;
  f.in.genId = f.genId;
  Vec y = f.y;
  const std::vector<std::int32_t> short_perm(iperm.begin(), iperm.end() - 1);
  auto r = capture_stdout([&] { genomic::Ax_g_usr_add_densem_mt_noA22i_sparse1(F, Ai21, Ai22, short_perm, y, f.z, 2, f.eff_offset, 1, 1, 1.0, f.in); });
  EXPECT_TRUE(r.stopped);
  EXPECT_NE(r.out.find("iperm of 4 entries for a factor of order 5"), std::string::npos) << r.out;
  r = capture_stdout([&] { genomic::Ax_g_usr_add_densem_mt_noA22i_sparse1(F, Ai21, F, iperm, y, f.z, 2, f.eff_offset, 1, 1, 1.0, f.in); });
  EXPECT_TRUE(r.stopped);
}

// The APY member on the blocks that the APY kernel leaves (the strict upper triangle of Gpp holding
// inv(Gpp), not the matrix) equals the dense member given the full APY inverse; with no non-core
// animals only the core products act.
TEST_F(Matvec, ApyBlocksEqualFullApyInverse) {
  const int n = 7;
  sparse::densem G;
  sparse::init_densem(G, n);
  {
    std::vector<double> Z(n * 12);
    for (auto& v : Z) v = uni();
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        double s = i == j ? 0.5 : 0.0;
        for (int k = 0; k < 12; ++k) s += Z[(i - 1) + k * n] * Z[(j - 1) + k * n] / 12.0;
        G.x(i, j) = s;
      }
  }
  for (const std::vector<int>& core : {std::vector<int>{2, 5, 6}, std::vector<int>{1, 2, 3, 4, 5, 6, 7}}) {
    genomic::apy a;
    a.nGen = n;
    a.is_proven.allocate(n, 1, 0);
    for (int c : core) a.is_proven(c) = 1;
    a.np = static_cast<int>(core.size());
    a.ny = n - a.np;
    a.perm.allocate(n);
    a.iperm.allocate(n);
    sparse::densem Gi;
    sparse::init_densem(Gi, n);
    auto r = capture_stdout([&] {
      genomic::apy_set_perm(a);
      genomic::apy_ginv_from_g(Gi, G, a, 0);
      a.Gpp.allocate(a.np, a.np);
      a.Gpy.allocate(a.np, a.ny);
      a.Gyy.allocate(a.ny);
      genomic::apy_blocks_from_g(G, a.np, a.ny, a.is_proven, a.perm, a.Gpp, a.Gpy, a.Gyy);
      genomic::apy_ginv_kernel_v0(a.np, a.ny, a.Gpp, a.Gpy, a.Gyy);
    });
    ASSERT_FALSE(r.stopped) << r.out;
    fixture f(n, 2, 1, {1.5, 0.3, 0.3, 0.0});
    Vec ya = f.y, yd = f.y;
    r = capture_stdout([&] { genomic::Ax_g_usr_add_mt_apy_blocks(a, ya, f.z, 2, f.eff_offset, 2, 1, 1.25, f.in); });
    ASSERT_FALSE(r.stopped) << r.out;
    genomic::Ax_g_usr_add_densem_mt(Gi, yd, f.z, 2, f.eff_offset, 2, 1, 1.25, f.in);
    expect_near(ya, yd, 1e-10, "np " + std::to_string(a.np));
    expect_near(ya, reference(f, Gi, 1.25, false), 1e-10, "reference");
  }
}

// Stops, each with its message: order 0 (also with ncorr 0), the packed member, A not of order
// ngen, an equation outside y, an effect outside eff_offset, an invalid block type, the APY record
// not matching ngen, nGen 0.
TEST_F(Matvec, Stops) {
  fixture f(5, 1, 1, {1.0});
  const sparse::densem A = random_symmetric(5, 2.0), A4 = random_symmetric(4, 2.0);
  sparse::densem A0;
  genomic::apy rec;
  rec.nGen = 4, rec.np = 2, rec.ny = 2;
  genomic::apy empty;
  Vec shorty(10, 0.0);
  struct Case {
    const char* what;
    std::function<void(Vec&)> call;
    const char* message;
  };
  const std::vector<Case> cases{
      {"order 0", [&](Vec& y) { genomic::Ax_g_usr_add_densem_mt(A0, y, f.z, 2, f.eff_offset, 0, 1, 1.0, f.in); },
       " Ax_g_usr_add_densem_mt: n=0\n"},
      {"order 0 pairs", [&](Vec& y) { genomic::Ax_g_usr_add_densem_mt_pairs(A0, y, f.z, 2, f.eff_offset, 1, 1, 1.0, f.in); },
       " Ax_g_usr_add_densem_mt: n=0\n"},
      {"packed", [&](Vec& y) { genomic::Ax_g_usr_add_mt_dense_symm(sparse::dense_symm{}, y, f.z, 2, f.eff_offset, 1, 1, 1.0, f.in); },
       " Ax_g_usr_add_mt_dense_symm  NOT implemeted\n"},
      {"order", [&](Vec& y) { genomic::Ax_g_usr_add_densem_mt(A4, y, f.z, 2, f.eff_offset, 1, 1, 1.0, f.in); },
       " Ax_g_usr_add_densem_mt: matrix of order 4 for 5 genotyped animals\n"},
      {"equation", [&](Vec&) { genomic::Ax_g_usr_add_densem_mt_pairs(A, shorty, f.z, 2, f.eff_offset, 1, 1, 1.0, f.in); },
       nullptr},
      {"effect", [&](Vec& y) { genomic::Ax_g_usr_add_densem_mt(A, y, f.z, 3, f.eff_offset, 2, 1, 1.0, f.in); }, nullptr},
      {"block type", [&](Vec& y) { genomic::Ax_g_usr_add_densem_mt_genidx(A, y, f.z, 2, f.eff_offset, 1, 1, 1.0, "AG", f.in); },
       " Ax_g_usr_add_densem_mt_genidx: invalid block type \"AG\" (AA, GG, 0A, A0, 0G, G0 or 00)\n"},
      {"apy", [&](Vec& y) { genomic::Ax_g_usr_add_mt_apy_blocks(rec, y, f.z, 2, f.eff_offset, 1, 1, 1.0, f.in); },
       " Ax_g_usr_add_mt_apy_blocks: np = 2 and ny = 2 for nGen = 4 and 5 genotyped animals\n"},
      {"apy n=0", [&](Vec& y) { genomic::Ax_g_usr_add_mt_apy_blocks(empty, y, f.z, 2, f.eff_offset, 1, 1, 1.0, f.in); },
       " Ax_g_usr_add_mt_apy_blocks: n=0\n"},
  };
  for (const Case& c : cases) {
    Vec y = f.y;
    auto r = capture_stdout([&] { c.call(y); });
    EXPECT_TRUE(r.stopped) << c.what;
    if (c.message) EXPECT_EQ(r.out, c.message) << c.what;
    else EXPECT_FALSE(r.out.empty()) << c.what;
    EXPECT_EQ(y, f.y) << c.what << ": y changed before the stop";
  }
}

} // namespace
