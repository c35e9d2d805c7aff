// Matrix print and the small whole-matrix utilities: diagonal, diagonal matrix, Kronecker product,
// half-stored product with a vector, exact symmetry test, trace.
#include <cstdint>
#include <string>
#include <vector>

#include "dense/core_internal.hpp"
#include "dense/dense.hpp"
#include "runtime/units.hpp"

namespace dense {

namespace {

// The format of a print is held in a buffer of 40 characters: a longer text is cut there.
constexpr std::size_t format_buffer = 40;

// Title, then one formatted write per row i = 1..n of the values fill(i, row) puts into row.
template <class T, class Fill>
void print_rows(std::int64_t n, Fill fill, std::optional<std::string_view> title, std::optional<std::string_view> format,
                std::optional<int> unit) {
  const int u = unit ? *unit : 6;
  if (title) {
    if (unit) rt::write(u, "(a)", *title);
    else rt::print(*title);
  }
  std::string_view f = format ? *format : std::string_view("(10g12.4/)");
  if (f.size() > format_buffer) f = f.substr(0, format_buffer);
  std::vector<T> row(static_cast<std::size_t>(n));
  for (std::int64_t i = 1; i <= n; ++i) {
    fill(i, row);
    rt::write(u, f, row);
  }
}

template <class T>
void print_body(const rt::Matrix<T>& x, std::optional<std::string_view> title, std::optional<std::string_view> format,
                std::optional<int> unit) {
  core::need_square_block(x, "print_mat");
  const std::int64_t n = x.rows();
  auto fill = [&](std::int64_t i, std::vector<T>& row) {
    for (std::int64_t j = 1; j <= n; ++j) row[static_cast<std::size_t>(j - 1)] = x(i, j);
  };
  print_rows<T>(n, fill, title, format, unit);
}

// Row i of the symmetric matrix: (j, i) for j < i down the earlier rows of the upper triangle,
// then (i, i..n), which row i of the half-stored vector holds in order.
template <class T>
void print_half_body(std::span<const T> x, std::optional<std::string_view> title, std::optional<std::string_view> format,
                     std::optional<int> unit) {
  const std::int64_t n = core::exact_half_order(static_cast<std::int64_t>(x.size()), "print_mat");
  auto fill = [&](std::int64_t i, std::vector<T>& row) {
    for (std::int64_t j = 1; j < i; ++j) row[static_cast<std::size_t>(j - 1)] = x[half_index(j, i, n) - 1];
    const std::int64_t start = half_index(i, i, n) - 1;
    for (std::int64_t j = i; j <= n; ++j) row[static_cast<std::size_t>(j - 1)] = x[start + (j - i)];
  };
  print_rows<T>(n, fill, title, format, unit);
}

template <class T>
rt::Array<T> diag_of(const rt::Matrix<T>& a) {
  core::need_square_block(a, "get_diag");
  rt::Array<T> v(a.rows());
  for (std::int64_t i = 1; i <= a.rows(); ++i) v(i) = a(i, i);
  return v;
}

template <class T>
rt::Matrix<T> diag_matrix(std::span<const T> v) {
  const auto n = static_cast<std::int64_t>(v.size());
  rt::Matrix<T> m(n, n, T(0));
  for (std::int64_t i = 1; i <= n; ++i) m(i, i) = v[static_cast<std::size_t>(i - 1)];
  return m;
}

template <class T>
rt::Matrix<T> kron(const rt::Matrix<T>& a, const rt::Matrix<T>& b) {
  const std::int64_t ma = a.rows(), na = a.cols(), mb = b.rows(), nb = b.cols();
  rt::Matrix<T> r(ma * mb, na * nb);
  for (std::int64_t j = 1; j <= nb; ++j)
    for (std::int64_t i = 1; i <= mb; ++i) {
      const T s = b(i, j);
      for (std::int64_t l = 1; l <= na; ++l)
        for (std::int64_t k = 1; k <= ma; ++k) r((i - 1) * ma + k, (j - 1) * na + l) = s * a(k, l);
    }
  return r;
}

// Each stored element serves both (i, j) and (j, i): the column part goes straight into y(j), the
// row part is summed and added to y(i) after the row.
template <class T>
rt::Array<T> half_times_vec(std::span<const T> ah, std::span<const T> x, std::string_view routine) {
  const auto n = static_cast<std::int64_t>(x.size());
  if (static_cast<std::int64_t>(ah.size()) < core::half_length(n))
    core::size_fail(routine, "half-stored vector of length " + std::to_string(ah.size()) + " is too short for order " +
                                 std::to_string(n));
  rt::Array<T> y(n, 1, T(0));
  T* Y = y.data();
  std::int64_t p = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    Y[i] += ah[p++] * x[i];
    T s = T(0);
    for (std::int64_t j = i + 1; j < n; ++j, ++p) {
      Y[j] += ah[p] * x[i];
      s += ah[p] * x[j];
    }
    Y[i] += s;
  }
  return y;
}

template <class T>
bool symmetric(const rt::Matrix<T>& a) {
  const std::int64_t n = a.rows();
  if (a.cols() < n) return false;
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = 1; i <= j; ++i)
      if (!(a(i, j) == a(j, i))) return false; // a NaN fails the comparison
  return true;
}

template <class T>
T trace(const rt::Matrix<T>& a) {
  const std::int64_t k = a.rows() < a.cols() ? a.rows() : a.cols();
  T s = T(0);
  for (std::int64_t i = 1; i <= k; ++i) s += a(i, i);
  return s;
}

} // namespace

void print_mat(const rt::Matrix<double>& x, std::optional<std::string_view> title,
               std::optional<std::string_view> format, std::optional<int> unit) {
  print_body(x, title, format, unit);
}
void print_mat(const rt::Matrix<float>& x, std::optional<std::string_view> title,
               std::optional<std::string_view> format, std::optional<int> unit) {
  print_body(x, title, format, unit);
}
void print_mat(std::span<const double> x, std::optional<std::string_view> title,
               std::optional<std::string_view> format, std::optional<int> unit) {
  print_half_body(x, title, format, unit);
}
void print_mat(std::span<const float> x, std::optional<std::string_view> title,
               std::optional<std::string_view> format, std::optional<int> unit) {
  print_half_body(x, title, format, unit);
}

rt::Array<double> get_diag(const rt::Matrix<double>& a) { return diag_of(a); }
rt::Array<float> get_diag(const rt::Matrix<float>& a) { return diag_of(a); }
rt::Matrix<double> diag_matrix_r8(std::span<const double> v) { return diag_matrix(v); }
rt::Matrix<float> diag_matrix_r4(std::span<const float> v) { return diag_matrix(v); }
rt::Matrix<double> kron_r8(const rt::Matrix<double>& a, const rt::Matrix<double>& b) { return kron(a, b); }
rt::Matrix<float> kron_r4(const rt::Matrix<float>& a, const rt::Matrix<float>& b) { return kron(a, b); }
rt::Array<double> half_times_vec_r8(std::span<const double> ah, std::span<const double> x) {
  return half_times_vec(ah, x, "half_times_vec_r8");
}
rt::Array<float> half_times_vec_r4(std::span<const float> ah, std::span<const float> x) {
  return half_times_vec(ah, x, "half_times_vec_r4");
}
bool is_symmetric_r8(const rt::Matrix<double>& a) { return symmetric(a); }
bool is_symmetric_r4(const rt::Matrix<float>& a) { return symmetric(a); }
double trace_r8(const rt::Matrix<double>& a) { return trace(a); }
float trace_r4(const rt::Matrix<float>& a) { return trace(a); }

} // namespace dense
