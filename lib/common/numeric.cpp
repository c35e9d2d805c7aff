// Small numeric routines: to_upper, the parental-dominance table, sqrt_count_ratio,
// recip_factors and the block-order swap.
#include "numeric.hpp"

#include <cmath>
#include <vector>

#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace common {

std::string to_upper(std::string_view s) {
  std::string r(s);
  auto last = s.find_last_not_of(' ');
  // An empty or all-blank text has no last non-blank position and goes back unchanged; without
  // this exit the loop bound would be npos.
  if (last == std::string_view::npos) return r;
  for (std::size_t i = 0; i <= last; ++i)
    if (r[i] >= 'a' && r[i] <= 'z') r[i] = static_cast<char>(r[i] - 'a' + 'A');
  return r;
}

void pardom_coef(std::span<double, 256> table) {
  // Relationships among the eight relatives of a parental-dominance record.
  static constexpr double D[8][8] = {
      {1, 0, 0.25, 0.25, 0.5, 0, 0.5, 0},    {0, 1, 0.25, 0.25, 0, 0.5, 0, 0.5},
      {0.25, 0.25, 1, 0, 0.5, 0.5, 0, 0},    {0.25, 0.25, 0, 1, 0, 0, 0.5, 0.5},
      {0.5, 0, 0.5, 0, 1, 0, 0, 0},          {0, 0.5, 0.5, 0, 0, 1, 0, 0},
      {0.5, 0, 0, 0.5, 0, 0, 1, 0},          {0, 0.5, 0, 0.5, 0, 0, 0, 1},
  };
  static constexpr double w[8] = {0.5, 0.5, 0.5, 0.5, -0.25, -0.25, -0.25, -0.25};
  // The bound is rounded to single precision first and then widened, so it differs slightly from
  // the double 0.9999 in the comparison below.
  const double bound = static_cast<double>(0.9999f);
  for (int j = 0; j < 256; ++j) {
    double x[8];
    // Bit k of j switches relative k on. For j = 5 relatives 0 and 2 each weigh 0.5, so q = 0.25 +
    // 0.25 + 2 * 0.5 * 0.25 * 0.5 = 0.625 and the entry is 1 / 0.375, about 2.667.
    for (int k = 0; k < 8; ++k) x[k] = (j >> k) & 1 ? w[k] : 0.0;
    double q = 0;
    for (int a = 0; a < 8; ++a)
      for (int b = 0; b < 8; ++b) q += x[a] * D[a][b] * x[b];
    // The test also catches q above 1, where the quotient would turn negative: j = 15 gives q =
    // 1.5 and the entry 0.
    table[static_cast<std::size_t>(j)] = q >= bound ? 0.0 : 1.0 / (1.0 - q);
  }
}

double sqrt_count_ratio(std::int32_t a, std::int32_t b) {
  float x = static_cast<float>(a), y = static_cast<float>(b);
  // The counts are added in 64 bits, since two large 32-bit values could overflow, and only the
  // sum is rounded to single precision.
  float sum = static_cast<float>(static_cast<std::int64_t>(a) + b);
  float num = (2.0f * x + 9.0f) * y + (6.0f * x - 5.0f);
  // The grouping fixes where single-precision rounding happens, so rearranging the terms can
  // change the last digits. For a = b = 1 the ratio is 12 / 8 and the result about 0.612.
  float den = 2.0f * ((sum - 1.0f) + 3.0f * y * x);
  return 0.5 * std::sqrt(static_cast<double>(num) / static_cast<double>(den));
}

std::array<double, 4> recip_factors(double b, double f1, double f2, double s) {
  double c = 1.0 - (1.0 + f1) * b * b;
  double d = (1.0 + f2) * 0.25;
  // With b = 0.5 and f1 = f2 = 0 the s term vanishes, c = 0.75 and d = 0.25, so the entries 0.5,
  // 0.75, 0.75, 1 become 2, 1.333, 1.333, 1.
  std::array<double, 4> v{c - d + (1.0 - 2.0 * b) * s, c, 1.0 - d, 1.0};
  for (auto& e : v) e = 1.0 / e;
  return v;
}

namespace {

// Checks the shape for a swap of the leading block of order n*m; returns that order.
template <class T>
std::int64_t block_order(std::int32_t n, std::int32_t m, const rt::Matrix<T>& A, const char* routine) {
  // One factor is widened first so that the order is formed in 64 bits and a large n*m cannot wrap
  // and slip past the size test.
  std::int64_t nm = static_cast<std::int64_t>(n) * m;
  if (n < 0 || m < 0 || A.rows() != A.cols() || A.rows() < nm) {
    rt::fail(std::string(routine) + ": matrix of order ", A.rows(), " x ", A.cols(), " cannot hold blocks n=", n, " m=", m);
  }
  return nm;
}

// The reorder on a double-precision matrix of order at least n*m (0-based positions).
void swap_into(std::int32_t n, std::int32_t m, rt::Matrix<double>& A, bool flag) {
  const std::int64_t ld = A.rows();
  // The result is built in a separate zero-filled buffer: writing in place would overwrite
  // elements not yet read, and positions outside the leading block are never written and so stay
  // 0.
  std::vector<double> B(A.vec().size(), 0.0);
  const double* a = A.data();
  for (std::int64_t k = 0; k < m; ++k)
    for (std::int64_t j = 0; j < n; ++j) {
      // For n = 2 and m = 3, the pair j = 1, k = 0 has col_n = 1 and col_m = 3, so with flag false
      // column 1 moves to column 3.
      std::int64_t col_n = j + n * k, col_m = k + m * j; // column in the n-fastest and m-fastest order
      for (std::int64_t l = 0; l < m; ++l)
        for (std::int64_t i = 0; i < n; ++i) {
          std::int64_t row_n = i + n * l, row_m = l + m * i;
          // Both branches use the same pairs of positions with source and target exchanged, which
          // makes one flag value undo the other within the leading block.
          if (!flag) B[static_cast<std::size_t>(row_m + ld * col_m)] = a[row_n + ld * col_n];
          else B[static_cast<std::size_t>(row_n + ld * col_n)] = a[row_m + ld * col_m];
        }
    }
  A.vec() = std::move(B);
}

} // namespace

void swap_block_order_r8(std::int32_t n, std::int32_t m, rt::Matrix<double>& A, bool flag) {
  // Called for its check alone; it must come before swap_into, which indexes the matrix without
  // testing the shape.
  block_order(n, m, A, "swap_block_order_r8");
  swap_into(n, m, A, flag);
}

void swap_block_order_r4(std::int32_t n, std::int32_t m, rt::Matrix<float>& A, bool flag) {
  block_order(n, m, A, "swap_block_order_r4");
  rt::Matrix<double> W(A.rows(), A.cols());
  // Widening to double and narrowing back loses nothing, so the moved values return exactly as
  // they were.
  for (std::int64_t e = 0; e < A.size(); ++e) W.data()[e] = A.data()[e];
  swap_into(n, m, W, flag);
  for (std::int64_t e = 0; e < A.size(); ++e) A.data()[e] = static_cast<float>(W.data()[e]);
}

} // namespace common
