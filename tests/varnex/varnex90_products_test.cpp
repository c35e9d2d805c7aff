// Varnex90's products with the factor and its inverse, the block product and the export of the
// factor on both back ends, each against the dense Cholesky factor of the matrix in its own
// elimination order, and against each other where the order does not matter.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../support/factor_reference.hpp"
#include "entry.hpp"

namespace {

using varnex::Varnex90;
using vxtest::i32;
using vxtest::ramp;
using vxtest::to_ija;
using vec = std::vector<double>;

TEST(Varnex90BothPackages, ProductsBlockProductAndExportMatchTheDenseFactor) {
  struct fixture {
    const char* name;
    vxtest::dense d;
  };
  const std::vector<fixture> table = {{"pedigree inverse", vxtest::pedigree_inverse(60, 4)},
                                      {"random SPD", vxtest::random_spd(40, 0.12, 7)},
                                      {"grid", vxtest::grid_laplacian(6, 5)}};
  for (const fixture& f : table) {
    const i32 n = f.d.n;
    const vec b = ramp(n);
    vec solved[2], restored[2];
    for (int tess = 0; tess < 2; ++tess) {
      SCOPED_TRACE(std::string(f.name) + (tess ? " Tessaly" : " Varnex"));
      rt::reset_modules();
      rt::reset_units();
      testsupport::TempDir dir;
      testsupport::InDir in{dir.path()};
      varnex::module().use_tessaly = tess == 1;
      sparse::IJA A = to_ija(f.d);
      Varnex90("factorization", A);
      std::vector<i32> perm(static_cast<std::size_t>(n));
      Varnex90("perm", A, {}, {}, nullptr, {}, {}, nullptr, {}, {}, {}, {}, {}, perm);
      const vxtest::reference ref(f.d, perm);
      auto op = [&](const char* word, vec v, bool pre, bool post) {
        Varnex90(word, A, {}, {}, nullptr, {}, {}, nullptr, v, v, {}, pre, post);
        return v;
      };
      for (const bool pre : {true, false})
        for (const bool post : {true, false}) {
          SCOPED_TRACE(std::to_string(pre) + std::to_string(post));
          EXPECT_LT(vxtest::max_rel_diff(op("mninverse", b, pre, post), ref.product(b, true, false, pre, post)),
                    1e-12);
          EXPECT_LT(vxtest::max_rel_diff(op("mtinverse", b, pre, post), ref.product(b, true, true, pre, post)),
                    1e-12);
          // "m_fact" permutes both ways whatever the switches.
          EXPECT_LT(vxtest::max_rel_diff(op("m_fact", b, pre, post), ref.product(b, false, false, true, true)), 1e-12);
          // Three vectors at once, one of them zero.
          const i32 nrhs = 3;
          rt::Matrix<double> in(nrhs, n), out(nrhs, n);
          for (i32 r = 1; r <= nrhs; ++r)
            for (i32 i = 1; i <= n; ++i) in(r, i) = r == 2 ? 0.0 : ramp(n, r)[std::size_t(i - 1)];
          Varnex90("xninverse", A, {}, {}, nullptr, {}, {}, nullptr, {}, {}, {}, pre, post, {}, nullptr, nrhs,
                   sparse::mat_ref<const double>(in), sparse::mat_ref<double>(out));
          for (i32 r = 1; r <= nrhs; ++r) {
            vec x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
            for (i32 i = 1; i <= n; ++i) {
              x[std::size_t(i - 1)] = in(r, i);
              y[std::size_t(i - 1)] = out(r, i);
            }
            EXPECT_LT(vxtest::max_rel_diff(y, ref.product(x, true, false, pre, post)), 1e-12) << r;
          }
        }
      solved[tess] = op("mtinverse", op("mninverse", b, true, true), true, true);
      restored[tess] = op("mninverse", op("m_fact", b, true, true), true, true);

      // The export: D and L by rows of L' in the elimination order; L·D·L' is P·A·P'.
      sparse::IJA F;
      Varnex90("export", A, {}, {}, nullptr, {}, {}, nullptr, {}, {}, {}, {}, {}, {}, &F);
      ASSERT_EQ(F.n, n);
      vxtest::dense L(n);
      for (i32 k = 1; k <= n; ++k) {
        ASSERT_EQ(F.ja(F.ia(k)), k);
        for (i32 p = F.ia(k); p < F.ia(k + 1); ++p) L(F.ja(p), k) = F.a(p);
      }
      for (i32 i = 1; i <= n; ++i)
        for (i32 j = 1; j <= n; ++j) {
          double v = 0;
          for (i32 k = 1; k <= std::min(i, j); ++k)
            v += (i == k ? 1.0 : L(i, k)) * L(k, k) * (j == k ? 1.0 : L(j, k));
          const double want = f.d(perm[std::size_t(i - 1)], perm[std::size_t(j - 1)]);
          EXPECT_NEAR(v, want, 1e-12 * (1 + std::abs(want))) << i << " " << j;
        }
      rt::reset_units();
      rt::reset_modules();
    }
    // Whatever the orders, the two products make the solution and undo each other alike.
    EXPECT_LT(vxtest::max_rel_diff(solved[1], solved[0]), 1e-12);
    EXPECT_LT(vxtest::max_rel_diff(solved[0], vxtest::dense_solve(f.d, b)), 1e-12);
    EXPECT_LT(vxtest::max_rel_diff(restored[1], restored[0]), 1e-12);
    EXPECT_LT(vxtest::max_rel_diff(restored[0], b), 1e-12);
  }
}

} // namespace
