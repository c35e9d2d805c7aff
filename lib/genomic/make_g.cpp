// Genomic relationship matrix G: the product of the centred genotypes, its scaling, the divisor
// file "sum2pq" and the scale correction of Gianola et al. (2009).
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "dense/gkernels.hpp"
#include "dense/wrappers.hpp"
#include "genomic/gmatrix.hpp"
#include "genomic/matrix_utils.hpp"
#include "genomic/module.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {

gmatrix_state& gmatrix_data() { return module().gmatrix; }

namespace {

using idx = std::int64_t;

[[noreturn]] void size_stop(const std::string& what, idx have, idx want) {
  rt::fail("ERROR: make_g() size of " + what + " does not fit:", have, "expected:", want);
}

void check_length(std::span<const double> v, idx want, const char* what) {
  if (static_cast<idx>(v.size()) != want) size_stop(what, static_cast<idx>(v.size()), want);
}

// Tiles of 512 rows and columns for the larger orders: the products pack each block of Z once a
// tile, and the larger tile halves that copying while leaving tiles enough for a team.
int zzt_tile_for(int n) { return n >= 8 * 512 ? 512 : dense::zzt_tile; }

// G = Z Z' for whichG 1 to 3. The vendor build forms the lower triangle (half the work of the full
// product) by tiles of DSYRK and DGEMM, one thread each, and mirrors it, with the timing line of the
// product; the loop build uses the blocked loops of dgemm_aat.
void zzt(double* g, const double* z, int n, int m) {
  if (!dense::vendor_build()) {
    dense::dgemm_aat(g, z, n, m);
    return;
  }
  const int team = dense::omp_team_size();
  const int max_threads = dense::vendor_max_threads();
  const double t0 = dense::wall_seconds();
  if (n > 0) {
    dense::zzt_lower(g, z, n, m, zzt_tile_for(n));
    dense::mirror_lower(g, n);
  }
  dense::timing_line("    Dgemm MKL #threads= ", max_threads, team, dense::wall_seconds() - t0);
}

void divide_all(sparse::densem& G, double d) {
  for_elements(G, [d](double& v) { v /= d; });
}

} // namespace

genotype_stats stats_of(const genotypes::qc_results& q) {
  return {q.freq_center.vec(), q.inv_2pq.vec(), q.animal_scale.vec(), q.freq_scale.vec()};
}

double gianola_scale(std::span<const double> q, std::int32_t msg) {
  const double k = static_cast<double>(q.size());
  double sum = 0.0;
  for (double v : q) sum += v;
  const double qbar = sum / k;
  double ss = 0.0, h = 0.0;
  for (double v : q) {
    ss += (v - qbar) * (v - qbar);
    h += v * (1.0 - v);
  }
  const double var = ss / (k - 1.0);
  h /= k;
  const double c = qbar * (1.0 - qbar) / var - 1.0;
  const double alpha = c * qbar, beta = c * (1.0 - qbar);
  const double p0 = alpha / (alpha + beta), q0 = beta / (alpha + beta);
  const double x = (p0 - q0) * (p0 - q0) + 2.0 * h * (2.0 + alpha + beta) / (alpha + beta);
  if (msg > 10) {
    rt::write(6, "(a)", "   Computing scale (not necessarily applied) using correction by Gianola et al 2009");
    rt::write(6, "(a,10f12.4)", "      Mean Freq:         ", qbar);
    rt::write(6, "(a,10f12.4)", "      Var Freq:          ", var);
    rt::write(6, "(a,10f12.4)", "      Alpha & Beta:      ", alpha, beta);
    rt::write(6, "(a,10f12.4)", "      p0 & q0;           ", p0, q0);
    rt::write(6, "(a,10f12.4)", "      H: (sum(p*(1-p)/k):", h, 2.0 * k * h);
    rt::write(6, "(a,10f12.4)", "      Scale x & x*k:     ", x, x * k);
  }
  return x * k;
}

void make_g(const genotype_stats& stats, sparse::densem& G, const rt::Matrix<double>& Z, std::int32_t whichG,
            const genomic_options& opt, gmatrix_state& st) {
  if (whichG < 1 || whichG > 5) {
    rt::fail("G method not implemented", whichG);
  }
  constexpr idx int_max = std::numeric_limits<int>::max();
  const idx n = Z.rows(), m = Z.cols();
  if (n > int_max) size_stop("Z (rows)", n, int_max);
  if (m > int_max) size_stop("Z (columns)", m, int_max);
  if (G.n != n || G.x.rows() != n || G.x.cols() != n) size_stop("G", G.x.rows(), n);
  const bool by_animal = opt.whichScale == 1 || whichG == 3;
  if (by_animal) check_length(stats.animal_scale, n, "animal_scale");
  if (whichG == 3 || whichG == 4) check_length(stats.weight, m, "weight");
  if (whichG == 3) check_length(stats.freq, m, "freq");
  const int ni = static_cast<int>(n), mi = static_cast<int>(m);

  rt::write(6, "(/,a)", " Calculating G Matrix ");
  if (opt.msg > 0) print_wall_time();
  double* g = G.x.data();
  switch (whichG) {
    case 4: dense::zdz_blocked(g, Z.data(), stats.weight.data(), ni, mi); break;
    case 5: dense::edm_kernel(g, Z.data(), ni, mi, opt.bandwidth, opt.whichEDM); break;
    default: zzt(g, Z.data(), ni, mi); break;
  }
  if (opt.msg > 0) print_wall_time();

  double trace = 0.0;
  for (idx i = 1; i <= n; ++i) trace += G.x(i, i);
  const double dbar = trace / static_cast<double>(n);
  const double xk = opt.qc.whichfreqScale != 1 ? gianola_scale(stats.freq_scale, opt.msg) : 0.0;

  double divisor = 1.0;
  switch (opt.whichScale) {
    case 1: {
      double s = 0.0;
      for (double v : stats.animal_scale) s += v;
      divisor = s / static_cast<double>(n);
      break;
    }
    case 2: divisor = dbar; break;
    case 3: divisor = xk; break;
    case 4: break;
    default:
      rt::fail("wrong whichscale", opt.whichScale);
  }
  // A zero or undefined divisor would fill G with infinities or NaN and the run would go on.
  if (divisor == 0.0 || !std::isfinite(divisor)) {
    rt::fail("ERROR: make_g() divisor of G is zero or not finite; whichScale, divisor:", opt.whichScale, divisor);
  }
  switch (opt.whichScale) {
    case 1:
      dense::scale_by_diag(g, ni, stats.animal_scale.data());
      rt::print();
      rt::print("Scale by Sum(2pq). Average:", divisor);
      break;
    case 2:
      rt::print();
      rt::print("Scale by Trace: ", dbar, dbar / static_cast<double>(m));
      divide_all(G, dbar);
      break;
    case 3:
      rt::print();
      rt::print("Scale by Gianola et al. 2009", xk, xk / static_cast<double>(m));
      divide_all(G, xk);
      break;
    default: break;
  }
  st.sum2pq = divisor;

  if (whichG == 3)
    dense::g_uar_diag(g, Z.data(), ni, mi, stats.weight.data(), stats.freq.data(), stats.animal_scale.data());

  const int u = rt::free_unit();
  rt::open(u, "sum2pq", {rt::Status::replace});
  rt::write_list(u, divisor);
  rt::close(u);
}

} // namespace genomic
