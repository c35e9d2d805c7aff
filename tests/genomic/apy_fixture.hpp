// APY test fixtures: the partition of a record from core flags, a record of zero blocks, the blocks
// of a matrix in APY positions, the matrix whose exact inverse the APY blocks are, and a dense LU inverse.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../support/capture.hpp"
#include "dense/lapack.hpp"
#include "genomic/apy/apy.hpp"
#include "runtime/rt.hpp"

namespace apytest {

using Mat = rt::Matrix<double>;

// Inverse of a non-singular matrix by LU (DGETRF/DGETRI), apart from the Cholesky road of the code.
inline Mat lu_inverse(Mat a) {
  int n = static_cast<int>(a.rows()), info = 0, lwork = std::max(1, n * 64);
  std::vector<int> ipiv(static_cast<std::size_t>(std::max(n, 1)));
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgetrf_(&n, &n, a.data(), &n, ipiv.data(), &info);
  EXPECT_EQ(info, 0);
  dgetri_(&n, a.data(), &n, ipiv.data(), work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  return a;
}

// The partition of a record from core flags, as the reader and the permutation builder leave it.
inline genomic::apy partition(const std::vector<int>& core) {
  genomic::apy a;
  a.nGen = static_cast<std::int32_t>(core.size());
  a.is_proven.allocate(a.nGen);
  a.perm.allocate(a.nGen);
  a.iperm.allocate(a.nGen);
  for (std::int32_t i = 1; i <= a.nGen; ++i) {
    a.is_proven(i) = static_cast<std::uint8_t>(core[static_cast<std::size_t>(i - 1)]);
    (a.is_proven(i) ? a.np : a.ny) += 1;
  }
  testsupport::capture_stdout([&] { genomic::apy_set_perm(a); });
  return a;
}

// A record of np core and ny non-core animals (no partition) with zero blocks of their extents.
inline genomic::apy block_record(std::int32_t np, std::int32_t ny) {
  genomic::apy a;
  a.np = np;
  a.ny = ny;
  a.Gpp.allocate(np, np);
  a.Gpy.allocate(np, ny);
  a.Gyy.allocate(ny);
  return a;
}

// The blocks of g in APY positions, taken from its lower triangle.
struct blocks {
  Mat pp, py;
  rt::Array<double> yy;
};
inline blocks blocks_of(const Mat& g, const genomic::apy& a) {
  blocks b{Mat(a.np, a.np), Mat(a.np, a.ny), rt::Array<double>(a.ny)};
  auto low = [&](std::int64_t p, std::int64_t q) { return g(std::max(p, q), std::min(p, q)); };
  for (std::int64_t i = 1; i <= a.np; ++i) {
    for (std::int64_t j = 1; j <= a.np; ++j) b.pp(i, j) = low(a.iperm(i), a.iperm(j));
    for (std::int64_t j = 1; j <= a.ny; ++j) b.py(i, j) = low(a.iperm(i), a.iperm(a.np + j));
  }
  for (std::int64_t j = 1; j <= a.ny; ++j) b.yy(j) = low(a.iperm(a.np + j), a.iperm(a.np + j));
  return b;
}

// The matrix whose exact inverse the APY blocks are, in APY positions: G with its non-core
// off-diagonal block replaced by Gpy' inv(Gpp) Gpy.
inline Mat apy_matrix(const blocks& b) {
  const std::int64_t np = b.pp.rows(), ny = b.py.cols(), n = np + ny;
  const Mat ppi = lu_inverse(b.pp);
  Mat m(n, n);
  for (std::int64_t i = 1; i <= np; ++i) {
    for (std::int64_t j = 1; j <= np; ++j) m(i, j) = b.pp(i, j);
    for (std::int64_t j = 1; j <= ny; ++j) m(i, np + j) = m(np + j, i) = b.py(i, j);
  }
  for (std::int64_t j = 1; j <= ny; ++j)
    for (std::int64_t k = 1; k <= ny; ++k) {
      double s = 0;
      for (std::int64_t p = 1; p <= np; ++p)
        for (std::int64_t q = 1; q <= np; ++q) s += b.py(p, j) * ppi(p, q) * b.py(q, k);
      m(np + j, np + k) = j == k ? b.yy(j) : s;
    }
  return m;
}

} // namespace apytest
