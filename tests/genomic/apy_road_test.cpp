// The APY road from packed genotypes to the saved inverse: packed statistics, blocks of G, the
// blocked inverse, tau, the diagonal and the element list, checked against the inverse of the APY
// matrix formed densely from the genotype codes; and the block file carrying the same inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "apy_fixture.hpp"
#include "genomic/apy/apy_blocks.hpp"
#include "genomic/apy/packed_stats.hpp"
#include "genotypes/packed.hpp"

using testsupport::capture_stdout;
using testsupport::TempDir;

namespace {

using apytest::Mat;

TEST(ApyRoad, ElementListIsTheInverseOfTheApyMatrix) {
  const std::vector<int> core{0, 1, 1, 0, 1, 0, 0, 1, 0};  // np = 4, ny = 5
  const std::int32_t n = 9, nsnp = 40;
  const double tau = 1.5;
  std::mt19937 gen(17);
  std::discrete_distribution<int> value({25, 40, 25, 0, 0, 10});
  std::vector<std::vector<std::int32_t>> codes(n, std::vector<std::int32_t>(nsnp));
  for (auto& line : codes)
    for (auto& x : line) x = value(gen);

  // The record as the set-up leaves it before the builder: packed codes and the statistics.
  genomic::apy a = apytest::partition(core);
  a.nSNP = nsnp;
  a.nwords = static_cast<std::int32_t>(genotypes::packed_word_count(nsnp));
  a.Mp.allocate(a.nwords, n);
  for (std::int32_t i = 1; i <= n; ++i)
    genotypes::pack_genotypes({a.Mp.col(a.perm(i)), static_cast<std::size_t>(a.nwords)},
                            codes[static_cast<std::size_t>(i - 1)], nsnp);
  a.freq.allocate(nsnp);
  a.animal_scale.allocate(n);
  a.animal_weight.allocate(n);
  std::int64_t nmiss = 0;
  genomic::packed_allele_freq(n, nsnp, a.nwords, a.Mp, a.freq.vec());
  genomic::packed_scale_per_animal(n, nsnp, a.nwords, a.Mp, a.freq.vec(), a.animal_scale.vec(), nmiss);
  for (double p : a.freq) a.sum2pq += 2 * p * (1 - p);
  for (std::int32_t k = 1; k <= n; ++k) a.animal_weight(k) = std::sqrt(a.sum2pq / a.animal_scale(k));
  a.weight = 1 / a.sum2pq;
  a.Gpp.allocate(a.np, a.np);
  a.Gpy.allocate(a.np, a.ny);
  a.Gyy.allocate(a.ny);

  auto o = capture_stdout([&] {
    genomic::apy_blocks_from_genotypes(a);
    genomic::apy_ginv_kernel_v1(a.np, a.ny, a.Gpp, a.Gpy, a.Gyy, 2);
  });
  ASSERT_FALSE(o.stopped) << o.out;
  for (auto* block : {&a.Gpp.vec(), &a.Gpy.vec(), &a.Gyy.vec()})
    for (double& x : *block) x *= tau;
  genomic::apy_diag_gi(a);

  // G in file order from the codes, with frequencies and scales counted here.
  std::vector<double> p(nsnp, 0.0), scale(n, 0.0);
  for (std::int32_t i = 0; i < nsnp; ++i) {
    double sum = 0;
    int present = 0;
    for (const auto& line : codes)
      if (line[i] != 5) {
        sum += line[i];
        ++present;
      }
    p[i] = present > 0 ? sum / (2.0 * present) : 0.0;
  }
  double sum2pq = 0;
  for (double f : p) sum2pq += 2 * f * (1 - f);
  Mat z(nsnp, n), g(n, n);
  for (std::int32_t a_ = 0; a_ < n; ++a_) {
    for (std::int32_t i = 0; i < nsnp; ++i)
      if (codes[a_][i] != 5) scale[a_] += 2 * p[i] * (1 - p[i]);
    const double w = std::sqrt(sum2pq / scale[a_]);
    for (std::int32_t i = 0; i < nsnp; ++i)
      z(i + 1, a_ + 1) = codes[a_][i] == 5 ? 0.0 : (codes[a_][i] - 2 * p[i]) * w;
  }
  for (std::int64_t k = 1; k <= n; ++k)
    for (std::int64_t l = 1; l <= n; ++l) {
      double s = 0;
      for (std::int64_t i = 1; i <= nsnp; ++i) s += z(i, k) * z(i, l);
      g(k, l) = s / sum2pq;
    }
  const Mat inv = apytest::lu_inverse(apytest::apy_matrix(apytest::blocks_of(g, a)));  // APY positions

  TempDir dir;
  const std::string list = (dir / "Gi").string();
  capture_stdout([&] { genomic::save_apy_gi_dense(a, list, true, "(2(i0,x),f0.12)"); });
  const std::string bytes = dir.read("Gi");
  Mat back(n, n);
  for (std::size_t q = 0; q + 24 <= bytes.size(); q += 24) {
    std::int32_t i, j;
    double v;
    std::memcpy(&i, bytes.data() + q + 4, 4);
    std::memcpy(&j, bytes.data() + q + 8, 4);
    std::memcpy(&v, bytes.data() + q + 12, 8);
    back(i, j) = back(j, i) = v;
  }
  // Two different non-core animals have no element, and the inverse has 0 there.
  double largest = 0;
  for (double x : inv) largest = std::max(largest, std::abs(x));
  for (std::int64_t i = 1; i <= n; ++i) {
    for (std::int64_t j = 1; j <= n; ++j)
      EXPECT_NEAR(back(i, j), tau * inv(a.perm(i), a.perm(j)), 1e-9 * largest) << i << "," << j;
    EXPECT_NEAR(a.diag_gi(i), tau * inv(a.perm(i), a.perm(i)), 1e-9 * largest) << i;
  }

  // The block file carries the same inverse: read back into a fresh record, the list is the same.
  const std::string blocks = (dir / "ApyGi").string(), again = (dir / "Gi2").string();
  genomic::apy b = apytest::partition(core);
  b.Gpp.allocate(b.np, b.np);
  b.Gpy.allocate(b.np, b.ny);
  b.Gyy.allocate(b.ny);
  o = capture_stdout([&] {
    genomic::save_apy_gi_blocks(a, blocks, true, "(2(i0,x),f0.12)", tau);
    genomic::readApyGblocks(b, blocks, true, 1.0);
    genomic::save_apy_gi_dense(b, again, true, "(2(i0,x),f0.12)");
  });
  ASSERT_FALSE(o.stopped) << o.out;
  EXPECT_EQ(dir.read("Gi2"), bytes);
}

} // namespace
