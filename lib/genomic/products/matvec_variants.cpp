// Genomic matrix-vector kernels of the per-column organisation without a dense matrix: the inverse
// of A22 applied from its sparse components, and the APY block matrix applied to all columns at once.
#include <algorithm>
#include <string>
#include <vector>

#include "dense/wrappers.hpp"
#include "genomic/products/matvec.hpp"
#include "genomic/products/matvec_internal.hpp"
#include "sparse/algebra.hpp"
#include "sparse/solve.hpp"

namespace genomic {

namespace {

using mv::at;

// Stops, naming who, unless every entry of ids lies in 1..n.
void check_range(std::string_view who, std::string_view what, std::span<const std::int32_t> ids, std::int64_t n) {
  // Positions in the message count from 1, and the first bad entry stops the run, so the loops
  // that index by these ids later need no bounds test of their own.
  for (std::size_t k = 0; k < ids.size(); ++k)
    if (ids[k] < 1 || ids[k] > n)
      mv::fail(who, std::string(what) + " " + std::to_string(k + 1) + " is " + std::to_string(ids[k]) +
                        ", outside 1 .. " + std::to_string(n));
}

// The stored column indices of a compressed-row matrix (empty when it holds no row pointers).
std::span<const std::int32_t> stored_columns(std::string_view who, const sparse::IJA& M) {
  // A matrix of order n needs n + 1 row pointers; with fewer there is nothing to walk and the
  // range check that follows passes on an empty span.
  if (M.n < 1 || M.ia.size() < static_cast<std::int64_t>(M.n) + 1) return {};
  // Row pointers count from 1 and the last one points just past the final entry: for three rows
  // with pointers 1, 3, 3, 6 this gives 5 entries, row 2 being empty.
  const std::int64_t ne = static_cast<std::int64_t>(M.ia(M.n + 1)) - 1;
  // The count comes from the matrix itself, so it is compared with both arrays before a span of
  // that length is laid over the column indices.
  if (ne < 0 || ne > M.ja.size() || ne > M.a.size())
    mv::fail(who, "compressed rows of " + std::to_string(M.n) + " rows without their " + std::to_string(ne) +
                      " entries");
  return std::span<const std::int32_t>(M.ja.data(), at(ne));
}

} // namespace

// Adds factor * W * (Ai22 - Ai21 inv(Ai11) Ai21') z to y without forming the bracket. Ai11 enters
// as its factor Ai11f with the ordering iperm, and Ai21 has a row per genotyped animal and a
// column per equation of that factor. Each gathered column costs one product with Ai22, two with
// Ai21 and one solve.
void Ax_g_usr_add_densem_mt_noA22i_sparse1(const sparse::IJA& Ai11f, const sparse::IJA& Ai21, const sparse::IJA& Ai22,
                                           std::span<const std::int32_t> iperm, std::span<double> y,
                                           std::span<const double> z, std::int32_t first_eff,
                                           std::span<const std::int32_t> eff_offset, std::int32_t ncorr,
                                           std::int32_t ntrait, double factor, const matvec_inputs& in,
                                           std::optional<std::int32_t> msg_level) {
  static constexpr char who[] = "Ax_g_usr_add_densem_mt_noA22i_sparse1";
  mv::entry(options(), who, Ai11f.n, msg_level, std::pair{static_cast<std::int64_t>(y.size()), static_cast<std::int64_t>(z.size())});
  // The entry step has already dealt with an empty Ai11f; the other two components get the same
  // n=0 stop.
  if (Ai21.n == 0 || Ai22.n == 0) mv::stop_n0(who);
  const mv::group g = mv::check_group(who, first_eff, eff_offset, ncorr, ntrait, in);
  const std::int64_t nnon = Ai11f.n;
  if (Ai22.n != g.ngen || Ai21.n != g.ngen)
    mv::fail(who, "Ai22 of order " + std::to_string(Ai22.n) + " and Ai21 of " + std::to_string(Ai21.n) +
                      " rows for " + std::to_string(g.ngen) + " genotyped animals");
  if (static_cast<std::int64_t>(iperm.size()) != nnon)
    mv::fail(who, "iperm of " + std::to_string(iperm.size()) + " entries for a factor of order " +
                      std::to_string(nnon));
  check_range(who, "iperm entry", iperm, nnon);
  check_range(who, "column of Ai21 at entry", stored_columns(who, Ai21), nnon);
  // The same equation numbers read z and write y, so the shorter of the two sets the limit.
  mv::check_genid_levels(who, g, in.genId, static_cast<std::int64_t>(std::min(y.size(), z.size())));

  mv::columns c = mv::gather(g, in.genId, z);
  rt::Matrix<double> V(g.ngen, c.ncol);
  std::vector<double> u(at(nnon));
  // The Ai22 part is formed for all columns first, because the next loop overwrites the gathered
  // columns in c.X.
  for (std::int32_t k = 1; k <= c.ncol; ++k) {
    const rt::Array<double> p = sparse::mult_ija_vec(Ai22, std::span<const double>(c.X.col(k), at(g.ngen)));
    std::copy(p.begin(), p.end(), V.col(k));
  }
  for (std::int32_t k = 1; k <= c.ncol; ++k) {
    double* x = c.X.col(k);
    // The product below adds into u, which still holds the previous column's solution, so it has
    // to be cleared first.
    std::fill(u.begin(), u.end(), 0.0);
    sparse::add_mult_ija_vec(true, 1.0, Ai21, sparse::vec_ref<const double>(x, g.ngen), u);
    sparse::solve_ldl_ija(Ai11f, u, {}, iperm);
    // Once u holds the solution the input column is no longer needed, and its storage takes Ai21
    // u; the product adds, hence the zeros.
    std::fill(x, x + g.ngen, 0.0);
    sparse::add_mult_ija_vec(false, 1.0, Ai21, u, sparse::vec_ref<double>(x, g.ngen));
    double* v = V.col(k);
    for (std::int64_t e = 0; e < g.ngen; ++e) v[e] -= x[e];
  }
  mv::accumulate(g, c.col, V, factor, in.genId, y);
}

// Applies the symmetric matrix with blocks Gpp, Gpy, Gpy' and diagonal Gyy to all gathered columns
// at once. The blocks are in iperm order, the first np positions belonging to Gpp and the last ny
// to Gyy, so the columns are permuted before the products and put back after them.
void Ax_g_usr_add_mt_apy_blocks(const apy& a, std::span<double> y, std::span<const double> z, std::int32_t first_eff,
                                std::span<const std::int32_t> eff_offset, std::int32_t ncorr, std::int32_t ntrait,
                                double factor, const matvec_inputs& in, std::optional<std::int32_t> msg_level) {
  static constexpr char who[] = "Ax_g_usr_add_mt_apy_blocks";
  mv::entry(options(), who, a.nGen, msg_level, std::pair{static_cast<std::int64_t>(y.size()), static_cast<std::int64_t>(z.size())});
  const mv::group g = mv::check_group(who, first_eff, eff_offset, ncorr, ntrait, in);
  const std::int64_t np = a.np, ny = a.ny, n = a.nGen;
  if (np < 0 || ny < 0 || np + ny != n || n != g.ngen)
    mv::fail(who, "np = " + std::to_string(np) + " and ny = " + std::to_string(ny) + " for nGen = " +
                      std::to_string(n) + " and " + std::to_string(g.ngen) + " genotyped animals");
  if ((np > 0 && (a.Gpp.rows() != np || a.Gpp.cols() != np)) || a.Gpy.cols() != ny ||
      (ny > 0 && a.Gpy.rows() != np) || a.Gyy.size() != ny)
    mv::fail(who, "blocks Gpp, Gpy and Gyy not of the extents np x np, np x ny and ny");
  if (a.iperm.size() != n) mv::fail(who, "iperm of " + std::to_string(a.iperm.size()) + " entries for nGen " + std::to_string(n));
  // The entries serve as row subscripts for both the gather and the scatter below, which together
  // rely on iperm naming each position once.
  check_range(who, "iperm entry", std::span<const std::int32_t>(a.iperm.data(), at(n)), n);
  mv::check_genid_levels(who, g, in.genId, static_cast<std::int64_t>(std::min(y.size(), z.size())));

  mv::columns c = mv::gather(g, in.genId, z);
  const int ncol = c.ncol, ld = static_cast<int>(n), ip = static_cast<int>(np), iy = static_cast<int>(ny);
  rt::Matrix<double>& R = c.X;  // the gathered pieces in genId order
  rt::Matrix<double> X(n, ncol);
  // With iperm(1) = 3, row 3 of the gathered pieces becomes row 1 of X.
  for (int k = 1; k <= ncol; ++k)
    for (std::int64_t e = 1; e <= n; ++e) X(e, k) = R(a.iperm(e), k);
  // X now holds the input, so R is free to collect the result.
  R.fill(0.0);
  double* r = R.data();
  double* x = X.data();
  // Only the lower triangle of Gpp is read. The leading dimension n lets the calls work on a band
  // of rows: with n = 5 and np = 2, x + np starts at row 3. This call sets the first np rows and
  // the next one adds to them, so their order matters.
  dense::dsymm_wrap('L', 'L', ip, ncol, 1.0, a.Gpp.data(), ip, x, ld, 0.0, r, ld);
  // No columns: the calls still run, on arrays without values.
  dense::dgemm_wrap('N', 'N', ip, ncol, iy, 1.0, a.Gpy.data(), ip, x ? x + np : x, ld, 1.0, r, ld);
  dense::dgemm_wrap('T', 'N', iy, ncol, ip, 1.0, a.Gpy.data(), ip, x, ld, 0.0, r ? r + np : r, ld);
  // The diagonal part comes after the transposed product, which overwrites these rows instead of
  // adding to them.
  for (int k = 1; k <= ncol; ++k)
    for (std::int64_t e = 1; e <= ny; ++e) R(np + e, k) += a.Gyy(e) * X(np + e, k);
  // The inverse of the gather above: row e of the result returns to position iperm(e), the genId
  // order that the accumulation expects.
  for (int k = 1; k <= ncol; ++k)
    for (std::int64_t e = 1; e <= n; ++e) X(a.iperm(e), k) = R(e, k);
  mv::accumulate(g, c.col, X, factor, in.genId, y);
}

} // namespace genomic
