// Solves and inverses of nonsingular square matrices through LU factorisation with partial
// pivoting: the LA_GESV layer over DGESV and the inv_gesv / solve_gesv family built on it.
#include <climits>
#include <string>
#include <utility>
#include <cstdint>
#include <vector>

#include "dense/core_internal.hpp"
#include "dense/dense.hpp"
#include "dense/lapack.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace dense {

namespace {

// Does not return: one line names the routine, then rt::fail ends the run with INFO in its
// message.
[[noreturn]] void lapack90_stop(const char* routine, int code) {
  rt::print(std::string("Program terminated in LAPACK_90 subroutine ") + routine);
  rt::fail("Error indicator, INFO = ", static_cast<std::int32_t>(code));
}

// Double-precision copy of a matrix of either precision, same shape.
template <class T>
rt::Matrix<double> widened(const rt::Matrix<T>& a) {
  rt::Matrix<double> w(a.rows(), a.cols());
  for (std::int64_t k = 0; k < a.size(); ++k) w.data()[k] = static_cast<double>(a.data()[k]);
  return w;
}

// dst is reallocated to src's shape, so its shape on entry does not matter; each value is rounded
// to T.
template <class T>
void narrow_into(const rt::Matrix<double>& src, rt::Matrix<T>& dst) {
  dst.allocate(src.rows(), src.cols());
  for (std::int64_t k = 0; k < src.size(); ++k) dst.data()[k] = static_cast<T>(src.data()[k]);
}

// As the right-hand side B of A X = B, the identity makes the solution X the inverse of A.
rt::Matrix<double> identity_of_order(std::int64_t n) {
  rt::Matrix<double> b(n, n, 0.0);
  for (std::int64_t i = 1; i <= n; ++i) b(i, i) = 1.0;
  return b;
}

// Inverse of a double-precision matrix held in w (its factors are left in w).
rt::Matrix<double> inverse_of(rt::Matrix<double>& w) {
  auto b = identity_of_order(w.rows());
  LA_GESV(w, b);
  return b;
}

// Solution of a x = b for a matrix of either precision; b's length is checked by LA_GESV.
template <class T>
rt::Matrix<double> solution_of(const rt::Matrix<T>& a, std::span<const T> b) {
  // The copy also protects a, because DGESV overwrites its matrix with the LU factors.
  auto w = widened(a);
  rt::Matrix<double> rhs(static_cast<std::int64_t>(b.size()), 1);
  for (std::size_t i = 0; i < b.size(); ++i) rhs.data()[i] = static_cast<double>(b[i]);
  LA_GESV(w, rhs);
  return rhs;
}

// Reading a.rows() values of s is in range: LA_GESV is called without info, so it returns only if
// b has exactly that many elements and the solve succeeded.
template <class T>
rt::Array<T> solve_gesv_body(const rt::Matrix<T>& a, std::span<const T> b) {
  auto s = solution_of(a, b);
  rt::Array<T> x(a.rows());
  for (std::int64_t i = 0; i < a.rows(); ++i) x.data()[i] = static_cast<T>(s.data()[i]);
  return x;
}

// x may be longer than the order; its tail is left untouched. It is written only after the solve,
// which works on a copy of b, so x and b may overlap.
template <class T>
void solve_gesv_into_body(const rt::Matrix<T>& a, std::span<const T> b, std::span<T> x, std::string_view routine) {
  if (static_cast<std::int64_t>(x.size()) < a.rows())
    core::size_fail(routine, "solution of " + std::to_string(x.size()) + " elements for order " +
                                 std::to_string(a.rows()));
  auto s = solution_of(a, b);
  for (std::int64_t i = 0; i < a.rows(); ++i) x[static_cast<std::size_t>(i)] = static_cast<T>(s.data()[i]);
}

} // namespace

// On success a holds its LU factors and b the solution. Shape errors stop the program even when
// info is given: a 3 x 3 matrix with a 2-row b yields -2. Order 0 succeeds without calling DGESV.
void LA_GESV(rt::Matrix<double>& a, rt::Matrix<double>& b, int* info) {
  const std::int64_t n = a.rows();
  int code = 0;
  // DGESV takes int dimensions, so larger ones are rejected before the casts below.
  if (a.cols() != n || n > INT_MAX) code = -1;
  else if (b.rows() != n || b.cols() > INT_MAX) code = -2;
  else if (n > 0) {
    const int ni = static_cast<int>(n), nrhs = static_cast<int>(b.cols()), ld = ni;
    std::vector<int> ipiv(static_cast<std::size_t>(n));
    dgesv_(&ni, &nrhs, a.data(), &ld, ipiv.data(), b.data(), &ld, &code);
  }
  // A positive code i means the factor U has an exact zero at (i, i): b then holds no solution,
  // and a caller passing info must test it.
  if (code > 0 && info) {
    *info = code;
    return;
  }
  if (code != 0) lapack90_stop("LA_GESV", code);
  if (info) *info = 0;
}

rt::Matrix<double> inv_gesv_r8(const rt::Matrix<double>& a) {
  auto w = a;
  return inverse_of(w);
}
rt::Matrix<float> inv_gesv_r4(const rt::Matrix<float>& a) {
  auto w = widened(a);
  rt::Matrix<float> r;
  narrow_into(inverse_of(w), r);
  return r;
}
void inv_gesv_inplace_r8(rt::Matrix<double>& a) {
  // A singular a stops the program in LA_GESV, so the move only ever installs a finished inverse.
  auto b = identity_of_order(a.rows());
  LA_GESV(a, b);
  a = std::move(b);
}
void inv_gesv_inplace_r4(rt::Matrix<float>& a) {
  // The work happens in w, so a keeps its values until the inverse is ready.
  auto w = widened(a);
  narrow_into(inverse_of(w), a);
}

rt::Array<double> solve_gesv_r8(const rt::Matrix<double>& a, std::span<const double> b) { return solve_gesv_body(a, b); }
rt::Array<float> solve_gesv_r4(const rt::Matrix<float>& a, std::span<const float> b) { return solve_gesv_body(a, b); }
void solve_gesv_into_r8(const rt::Matrix<double>& a, std::span<const double> b, std::span<double> x) {
  solve_gesv_into_body(a, b, x, "solve_gesv_into_r8");
}
void solve_gesv_into_r4(const rt::Matrix<float>& a, std::span<const float> b, std::span<float> x) {
  solve_gesv_into_body(a, b, x, "solve_gesv_into_r4");
}

} // namespace dense
