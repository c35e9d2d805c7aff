// Test support of the pedigree tests: the relationship matrix of a small pedigree by the tabular
// method, the dense reference the kernels are checked against.
#pragma once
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

} // namespace pedtest
