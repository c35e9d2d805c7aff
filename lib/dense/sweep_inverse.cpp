// Generalised inverse of a symmetric, possibly singular or indefinite matrix by a Gauss-Jordan sweep
// with the largest remaining diagonal as pivot, giving its rank and log-determinant in the same pass.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dense/core_internal.hpp"
#include "dense/dense.hpp"
#include "dense/gkernels.hpp"
#include "runtime/units.hpp"

namespace dense {
namespace {

using idx = std::int64_t;

// The half-stored matrix with 1-based access. Row i of the upper triangle is contiguous from its
// diagonal: row(i)[l - i] is element (i, l), l >= i. Positions are 64-bit: the triangle of an order
// above 46,340 has more than 2^31 elements.
struct half_rows {
  double* base;  // position 1
  idx n;
  double& at(idx i, idx l) const { return base[half_index(i, l, n) - 1]; }
  double* row(idx i) const { return base + half_index(i, i, n) - 1; }
};

} // namespace

void dkmxhf(std::span<double> ap, double& logdet, double tol, int& rank, int n, bool verbose) {
  const idx nn = n;
  if (nn > 0 && static_cast<idx>(ap.size()) < core::half_length(nn))
    core::size_fail("dkmxhf", "half-stored vector of length " + std::to_string(ap.size()) +
                                  " is too short for order " + std::to_string(nn));
  if (nn <= 0) {
    logdet = 0.0;
    rank = n;
    return;
  }
  if (nn == 1) {
    if (ap[0] > tol) {
      logdet = std::log(ap[0]);
      ap[0] = 1.0 / ap[0];
      rank = 1;
    } else {
      ap[0] = 0.0;
      logdet = 0.0;
      rank = 0;
    }
    return;
  }

  const half_rows h{ap.data(), nn};
  // 1-based work arrays: pivot order (0 while unused), current diagonal, pivot row/column.
  std::vector<idx> order(static_cast<std::size_t>(nn + 1), 0);
  std::vector<double> diag(static_cast<std::size_t>(nn + 1)), line(static_cast<std::size_t>(nn + 1));
  for (idx i = 1; i <= nn; ++i) diag[i] = h.at(i, i);

  logdet = 0.0;
  idx negatives = 0;
  bool full = true;
  for (idx k = 1; k <= nn; ++k) {
    // Strictly greater from 0: ties go to the lowest row, and 0 or NaN is never taken.
    idx p = 0;
    double best = 0.0;
    for (idx i = 1; i <= nn; ++i)
      if (order[i] == 0 && std::fabs(diag[i]) > best) {
        best = std::fabs(diag[i]);
        p = i;
      }
    if (p == 0 || !(best > tol)) {
      rank = static_cast<int>(k - 1);
      full = false;
      break;
    }
    const double d = diag[p];
    if (verbose && std::fabs(d) < 1e-05) rt::print("small pivot ", static_cast<std::int32_t>(k), d);
    order[p] = k;
    logdet += std::log(std::fabs(d));
    if (d < 0) {
      ++negatives;
      if (verbose)
        rt::print("negative pivot, ignore sign for log det", static_cast<std::int32_t>(k),
                  static_cast<std::int32_t>(p), d);
    }
    const double q = 1.0 / d;
    for (idx j = 1; j < p; ++j) line[j] = h.at(j, p);
    double* rp = h.row(p);
    for (idx j = p + 1; j <= nn; ++j) line[j] = rp[j - p];

    for (idx j = 1; j < p; ++j) {
      const double c = line[j];
      if (c == 0.0) continue;
      const double t = q * c;
      diag[j] -= c * t;
      double* rj = h.row(j);
      for (idx l = j + 1; l < p; ++l) rj[l - j] -= line[l] * t;
      rj[p - j] = t;
      for (idx l = p + 1; l <= nn; ++l) rj[l - j] -= line[l] * t;
    }
    diag[p] = -q;
    for (idx l = p + 1; l <= nn; ++l) rp[l - p] = line[l] * q;
    for (idx j = p + 1; j <= nn; ++j) {
      if (line[j] == 0.0) continue;
      const double t = q * line[j];
      diag[j] -= line[j] * t;
      double* rj = h.row(j);
      for (idx l = j + 1; l <= nn; ++l) rj[l - j] -= line[l] * t;
    }
  }

  // The sweep leaves the negative of the inverse; rows never used as pivot are cleared.
  if (full) rank = n;
  for (idx i = 1; i <= nn; ++i) {
    double* ri = h.row(i);
    if (order[i] == 0) {
      for (idx l = i; l <= nn; ++l) ri[l - i] = 0.0;
      continue;
    }
    ri[0] = -diag[i];
    for (idx l = i + 1; l <= nn; ++l) ri[l - i] = order[l] != 0 ? -ri[l - i] : 0.0;
  }
  if (!verbose) return;
  if (!full)
    rt::write(6, "(a,i5,a,i5)", "Generalised inverse of matrix with order =", n, "   and rank =", rank);
  if (negatives > 0) {
    rt::print("no. of negative pivots =", negatives);
    if (negatives % 2 == 1)
      rt::print("dkmxhf : uneven no. of negative pivots", " - log determinant not correct !");
  }
}

void ginv_rank_logdet(double* a, int n, int& rank, double& logdet, double tol) {
  const idx nn = std::max(n, 0);
  const idx len = core::half_length(nn);
  std::vector<double> work(static_cast<std::size_t>(len));
  idx p = 0;
  for (idx i = 0; i < nn; ++i)
    for (idx j = i; j < nn; ++j) work[p++] = a[i + j * nn];
  rt::print(len, "elements in matrix");
  dkmxhf(work, logdet, tol, rank, n, true);
  rt::print("Inversion done");
  rt::print("Rank of matrix                  =", rank);
  rt::print("Log determinant                 =", logdet);
  idx nonzero = 0;
  for (double v : work) nonzero += v != 0.0;  // a NaN counts as non-zero
  rt::print("No. of non-zero elements        =", nonzero);
  p = 0;
  for (idx i = 0; i < nn; ++i)
    for (idx j = i; j < nn; ++j) {
      a[i + j * nn] = work[p];
      a[j + i * nn] = work[p++];
    }
}

} // namespace dense
