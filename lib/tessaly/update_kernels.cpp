// The update kernels of the multifrontal assembly and the left-looking steps.
#include "tessaly/update_kernels.hpp"

#include "tessaly/layout.hpp"

namespace tessaly {

namespace {
using i32 = std::int32_t;
using i64 = std::int64_t;

// Start (from 1) of column i's diagonal in the packed triangle of order m.
inline i64 packed_column_start(i64 i, i64 m) { return packed_lower_position(i, i, m); }
} // namespace

std::int32_t leading_columns(std::int32_t m, const std::int32_t* rel, std::int32_t t) {
  i32 s = 0;
  while (s < m && rel[s] <= t) ++s;
  return s;
}

void mf_extend_add(std::int32_t t, std::int32_t W, double* F11, double* F21, double* F22, std::int32_t m,
                   const std::int32_t* rel, double* src) {
  const i64 lt = t, lw = W;
  for (i32 i = 1; i <= m; ++i) {
    double* col = src + (packed_column_start(i, m) - 1);
    const i64 c = rel[i - 1];
    for (i32 j = i; j <= m; ++j) {
      const double v = col[j - i];
      col[j - i] = 0.0;
      const i64 r = rel[j - 1];
      if (r <= t)
        F11[(r - 1) + (c - 1) * lt] += v;
      else if (c <= t)
        F21[(r - t - 1) + (c - 1) * lw] += v;
      else
        F22[(r - t - 1) + (c - t - 1) * lw] += v;
    }
  }
}

void mf_extend_add_split(std::int32_t t, std::int32_t W, double* F11, double* F21, double* F22,
                         std::int32_t m, const std::int32_t* rel, double* src) {
  const i64 lt = t, lw = W;
  const i32 s = leading_columns(m, rel, t);
  for (i32 i = 1; i <= s; ++i) {
    double* col = src + (packed_column_start(i, m) - 1);  // col[j - i] is entry (j, i)
    double* f11 = F11 + (rel[i - 1] - 1) * lt;
    for (i32 j = i; j <= s; ++j) {
      f11[rel[j - 1] - 1] += col[j - i];
      col[j - i] = 0.0;
    }
    if (s == m) continue;
    double* f21 = F21 + (rel[i - 1] - 1) * lw;
    for (i32 j = s + 1; j <= m; ++j) {
      f21[rel[j - 1] - t - 1] += col[j - i];
      col[j - i] = 0.0;
    }
  }
  for (i32 i = s + 1; i <= m; ++i) {
    double* col = src + (packed_column_start(i, m) - 1);
    double* f22 = F22 + (rel[i - 1] - t - 1) * lw;
    for (i32 j = i; j <= m; ++j) {
      f22[rel[j - 1] - t - 1] += col[j - i];
      col[j - i] = 0.0;
    }
  }
}

} // namespace tessaly
