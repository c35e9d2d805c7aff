// Inverse dispatcher of the dense relationship matrices: one method code, one dense or sparse route.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "dense/dense.hpp"
#include "dense/gkernels.hpp"
#include "dense/wrappers.hpp"
#include "genomic/gmatrix.hpp"
#include "genomic/matrix_utils.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "sparse/convert.hpp"
#include "varnex/varnex90.hpp"

namespace genomic {

namespace {

// The methods that invert an n x n array in place (3, 4, 5, 6, 7, 9); false for any other code.
bool invert_in_place(double* a, int n, std::int32_t which, double tol) {
  int rank = 0;
  switch (which) {
    case 3:
      dense::ginv2(a, n, tol, rank);
      rt::print("   rank: ", rank);
      return true;
    case 4: {
      double logdet = 0.0;
      dense::ginv_rank_logdet(a, n, rank, logdet, tol);
      rt::print("   rank: ", rank);
      return true;
    }
    case 5: dense::invrt(a, n, n); return true;
    case 6: dense::inv_chol_nostat(a, n); return true;
    case 7: dense::inv_lu(a, n); return true;
    case 9: dense::inv_chol(a, n, tol, rank); return true;
    default: return false;
  }
}

} // namespace

void inverse_varnex(sparse::densem& Xi) {
  const std::int32_t n = Xi.n;
  std::vector<double> rhs(static_cast<std::size_t>(n > 0 ? n : 0)), sol(rhs.size());
  sparse::IJA copy;
  sparse::ija_from_densem(copy, Xi);
  // The first solve orders and factorizes the copy; the others reuse its factor, so Xi can be
  // overwritten row by row.
  for (std::int32_t i = 1; i <= n; ++i) {
    std::fill(rhs.begin(), rhs.end(), 0.0);
    rhs[static_cast<std::size_t>(i - 1)] = 1.0;
    varnex::varnex90_call("solve", copy, std::span<const double>(rhs), std::span<double>(sol));
    for (std::int32_t j = 1; j <= n; ++j) Xi.x(i, j) = sol[static_cast<std::size_t>(j - 1)];
  }
  // A later matrix of the same order starts afresh.
  varnex::Varnex90("reset", copy);
}

void create_inverse(sparse::densem& Xi, const sparse::densem& X, std::int32_t which, const genomic_options& opt) {
  sparse::copy_densem(Xi, X);
  const double tol = opt.tol_ginv;
  if (opt.msg > 0) print_wall_time();
  switch (which) {
    case 1: dense::ginv_inplace_r8(Xi.x); break;
    case 2: dense::inv_gesv_inplace_r8(Xi.x); break;
    case 8:
      rt::print("Varnex inverse");
      inverse_varnex(Xi);
      break;
    default:
      if (!invert_in_place(Xi.x.data(), Xi.n, which, tol)) {
        rt::fail("Wrong option Create Inverse");
      }
  }
  if (opt.msg > 0) print_wall_time();
}

void create_inverse_direct(rt::Matrix<double>& x, std::int32_t which, const genomic_options& opt) {
  if (opt.msg > 0) print_wall_time();
  if (x.cols() != x.rows()) {
    rt::fail("ERROR: create_inverse_direct() matrix not square:", x.rows(), x.cols());
  }
  if (!invert_in_place(x.data(), static_cast<int>(x.rows()), which, opt.tol_ginv)) {
    rt::fail("Wrong option Create Inverse in create_inverse_direct()");
  }
  if (opt.msg > 0) print_wall_time();
}

} // namespace genomic
