// Test support of the pedigree tests: the relationship matrix of a small pedigree by the tabular
// method and the inverse of a small dense matrix, the dense references the kernels are checked
// against.
#pragma once
#include <cmath>
#include <utility>
#include <vector>

namespace pedtest {

// Rows and columns 0..n (0 unused); sire[i-1] and dam[i-1] of animal i (0 unknown), numbered
// parents first.
inline std::vector<std::vector<double>> tabular(const std::vector<int>& sire, const std::vector<int>& dam) {
  const int n = static_cast<int>(sire.size());
  std::vector<std::vector<double>> a(n + 1, std::vector<double>(n + 1, 0.0));
  for (int i = 1; i <= n; ++i) {
    const int s = sire[i - 1], d = dam[i - 1];
    for (int j = 1; j < i; ++j) a[i][j] = a[j][i] = 0.5 * ((s ? a[j][s] : 0) + (d ? a[j][d] : 0));
    a[i][i] = 1.0 + (s && d ? 0.5 * a[s][d] : 0.0);
  }
  return a;
}

// Inverse of a small dense matrix by Gauss-Jordan with partial pivoting.
inline std::vector<std::vector<double>> inverse(std::vector<std::vector<double>> a) {
  const std::size_t n = a.size();
  std::vector<std::vector<double>> x(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) x[i][i] = 1.0;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    std::swap(a[c], a[p]);
    std::swap(x[c], x[p]);
    const double piv = a[c][c];
    for (std::size_t j = 0; j < n; ++j) {
      a[c][j] /= piv;
      x[c][j] /= piv;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c || a[r][c] == 0.0) continue;
      const double q = a[r][c];
      for (std::size_t j = 0; j < n; ++j) {
        a[r][j] -= q * a[c][j];
        x[r][j] -= q * x[c][j];
      }
    }
  }
  return x;
}

} // namespace pedtest
