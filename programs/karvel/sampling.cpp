// Karvel's sampling steps of a round: location effects by level blocks, the covariance matrices of
// the random groups and of the residual intervals, the log-likelihood and the stored rounds.
#include "sampling.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chains.hpp"
#include "common/parfile.hpp"
#include "dense/dense.hpp"
#include "karvel.hpp"
#include "liabilities.hpp"
#include "random/random.hpp"
#include "runtime/parallel.hpp"
#include "runtime/rt.hpp"
#include "sparse/algebra.hpp"
#include "sparse/sparse.hpp"

namespace karvel {

namespace {

// Pivot tolerance of the dense layer from the first location-effect step on.
constexpr double sampler_tol = 1e-9;
// Eigenvalue floor of the repairs, relative to the largest eigenvalue.
constexpr double pos_def_floor = 1e-8;
// 2 pi as a single-precision constant, widened.
constexpr double two_pi_r4 = 6.2831854820251465;
// Deviates a piece of the location step's takes (even: a piece starts a pair).
constexpr std::int64_t deviate_piece = 16384;
// Rows of a structure matrix a piece of the quadratic forms takes.
constexpr std::int64_t quadr_rows = 8192;
// Operations of a round that pay for a thread of the rounds' team.
constexpr double round_work_per_thread = 1e6;

// Members of the group that starts at e (a fixed effect is a group of one), as the level-block
// positions count them.
std::int32_t group_size(const karvel_state& s, const common::parfile_model& m, std::int32_t e) {
  return std::min(std::max(1, m.rnd_group(e)), s.neff - e + 1);
}

// A group whose covariance matrix is drawn: sampled, at its first effect.
bool drawn_group(const karvel_state& s, const common::parfile_model& m, std::int32_t e) {
  return s.g_sampled(e) != 0 && m.rnd_group(e) > 0;
}

bool all_zero(const rt::Matrix<double>& c) {
  return std::all_of(c.data(), c.data() + c.size(), [](double v) { return v == 0; });
}

// Work arrays of the level blocks of one group.
struct block_work {
  std::int32_t gs = 1, n = 1;
  rt::Matrix<double> c, b, cinv, factor;
  rt::Array<double> h;
  std::vector<double> r, sv, mean, x;
  void size(std::int32_t nt, std::int32_t g) {
    gs = g;
    n = nt * g;
    c.allocate(n, n, 0.0);
    cinv.allocate(n, n, 0.0);
    b.allocate(gs, gs, 0.0);
    h.allocate(gs * (gs + 1) / 2, 1, 0.0);
    r.assign(static_cast<std::size_t>(n), 0.0);
    sv.assign(static_cast<std::size_t>(n), 0.0);
    mean.assign(static_cast<std::size_t>(n), 0.0);
    x.assign(static_cast<std::size_t>(n), 0.0);
  }
};

// The group at e has a structure matrix in its blocks.
bool structured(const karvel_state& s, const common::parfile_model& m, std::int32_t e) {
  return m.rnd_group(e) > 0 && s.eff_struct_n(e) > 0;
}

// The block of level L of the group at e into w.c (sized for the group); d: the structure
// matrix's diagonal element of level L.
void build_block(const karvel_settings& o, const karvel_state& s, const common::parfile_model& m, std::int32_t e,
                 std::int32_t L, double d, block_work& w) {
  const std::int32_t nt = s.nt, gs = w.gs, n = w.n;
  rt::Matrix<double>& c = w.c;
  std::fill(c.data(), c.data() + c.size(), 0.0);
  const std::int32_t np = gs * (gs + 1) / 2;
  for (std::int32_t k = 1; k <= o.nint; ++k) {
    const sparse::IJA& a = s.int_ija[static_cast<std::size_t>(k - 1)];
    const rt::Matrix<std::int32_t>& pos = s.int_blocks[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(e - 1)];
    for (std::int32_t p = 1; p <= np; ++p) {
      const std::int32_t at = pos(L, p);
      w.h(p) = at != 0 ? a.a(at) : 0.0;
    }
    dense::unpack_half_r8(w.h.vec(), w.b);
    // Kronecker product B (x) Rinv added in place (member-major, trait-minor).
    const rt::Matrix<double>& ri = s.Rinv_int(k);
    for (std::int32_t j = 1; j <= gs; ++j)
      for (std::int32_t i = 1; i <= gs; ++i) {
        const double bij = w.b(i, j);
        if (bij == 0) continue;
        for (std::int32_t t2 = 1; t2 <= nt; ++t2)
          for (std::int32_t t1 = 1; t1 <= nt; ++t1) c((i - 1) * nt + t1, (j - 1) * nt + t2) += bij * ri(t1, t2);
      }
  }
  if (structured(s, m, e) && d != 0) {
    const rt::Matrix<double>& g = m.G(e);
    for (std::int32_t j = 1; j <= n; ++j)
      for (std::int32_t i = 1; i <= n; ++i) c(i, j) += d * g(i, j);
  }
}

bool small_cholesky(const rt::Matrix<double>& c, rt::Matrix<double>& l, double& logdet);

// True where the repair would leave c as it is (fix_pos_def changes nothing when the smallest
// eigenvalue is at least its floor): shown by Gershgorin's discs or, failing them, by the Cholesky
// factor of c less the floor. Prints nothing.
bool repair_not_needed(const rt::Matrix<double>& c, rt::Matrix<double>& work) {
  const std::int64_t n = c.rows();
  bool discs = true;
  for (std::int64_t i = 1; i <= n && discs; ++i) {
    double r = c(i, i);
    for (std::int64_t j = 1; j <= n; ++j)
      if (j != i) r -= std::abs(c(i, j));
    discs = r >= pos_def_floor;
  }
  if (discs) return true;
  work = c;
  for (std::int64_t i = 1; i <= n; ++i) work(i, i) -= pos_def_floor;
  double logdet = 0;
  rt::Matrix<double> l;
  return small_cholesky(work, l, logdet);
}

// draw_level for a block of order 1 (one trait, a group of one): the same sums in the same order
// without the work arrays. False when the block wants draw_level's care (zero or to be repaired).
bool draw_scalar_level(const karvel_settings& o, karvel_state& s, const common::parfile_model& m, std::int32_t e,
                       std::int32_t L, const sweep_plan& plan, double z) {
  const bool str = structured(s, m, e);
  const std::int32_t row = level_number(s, e, L);
  double c = 0;
  for (std::int32_t k = 1; k <= o.nint; ++k) {
    const std::int32_t at = s.int_blocks[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(e - 1)](L, 1);
    const double b = at != 0 ? s.int_ija[static_cast<std::size_t>(k - 1)].a(at) : 0.0;
    if (b != 0) c += b * s.Rinv_int(k)(1, 1);
  }
  const double d = str ? plan.str_diag[static_cast<std::size_t>(L - 1)] : 0.0;
  const double g = m.G(e)(1, 1);
  if (str && d != 0) c += d * g;
  if (!(c >= pos_def_floor)) return false;
  const double* sol = s.sol.data();
  double r = s.rhs(row);
  for (std::int32_t k = 1; k <= o.nint; ++k) {
    const sparse::IJA& ija = s.int_ija[static_cast<std::size_t>(k - 1)];
    double sv = 0;
    for (std::int32_t q = ija.ia(row); q < ija.ia(row + 1); ++q) sv += ija.a(q) * sol[ija.ja(q) - 1];
    r -= s.Rinv_int(k)(1, 1) * sv;
  }
  if (str) {
    const sparse::IJA& a = s.eff_ija[static_cast<std::size_t>(e - 1)];
    const std::int64_t first = s.equations.levels_before(e);
    double sv = 0;
    for (std::int32_t q = a.ia(L); q < a.ia(L + 1); ++q) sv += a.a(q) * sol[first + a.ja(q) - 1];
    r -= g * sv;
  }
  const double tol = dense::core_state().dense_tol;
  const double ci = std::abs(c) >= tol ? 1.0 / c : 0.0;
  const double mu = s.sol(row) + ci * r;
  s.sol(row) = ci >= tol ? mu + std::sqrt(ci) * z : mu;
  return true;
}

// The draw of level L of the group at e from the sweep's deviates z (n of them). Reads the other
// levels' solutions and writes the level's own, so that unrelated levels can be drawn side by side.
// Prints nothing: true when the level's line "diag matrix not pos def, fixed" is due (its block
// was zero, and it keeps its values, or was repaired).
bool draw_level(const karvel_settings& o, karvel_state& s, const common::parfile_model& m, std::int32_t e,
                std::int32_t L, const sweep_plan& plan, const double* z, block_work& w) {
  const std::int32_t nt = s.nt, gs = w.gs, n = w.n;
  if (n == 1 && draw_scalar_level(o, s, m, e, L, plan, z[0])) return false;
  const bool str = structured(s, m, e);
  build_block(o, s, m, e, L, str ? plan.str_diag[static_cast<std::size_t>(L - 1)] : 0.0, w);
  rt::Matrix<double>& c = w.c;
  // No record and no structure element: the generalised inverse is zero and the level keeps its
  // values (its deviates were drawn with the others).
  if (all_zero(c)) return true;
  bool repaired = false;
  if (!repair_not_needed(c, w.cinv)) {
    int flag = 0;
    dense::fix_pos_def(c, std::nullopt, pos_def_floor, &flag);
    repaired = flag != 0;
  }
  // Whole rows subtracted, the level's own block included: r = rhs - C_LL s_L - sum over other
  // levels of C_Lm s_m. Each sparse row is summed first, then taken through its weight matrix.
  double* r = w.r.data();
  double* sv = w.sv.data();
  for (std::int32_t i = 1; i <= gs; ++i)
    for (std::int32_t t = 1; t <= nt; ++t) r[(i - 1) * nt + t - 1] = s.rhs(equation_number(s, e + i - 1, L, t));
  const double* sol = s.sol.data();
  for (std::int32_t k = 1; k <= o.nint; ++k) {
    const sparse::IJA& ija = s.int_ija[static_cast<std::size_t>(k - 1)];
    const rt::Matrix<double>& ri = s.Rinv_int(k);
    for (std::int32_t i = 1; i <= gs; ++i) {
      const std::int32_t row = level_number(s, e + i - 1, L);
      std::fill(sv, sv + nt, 0.0);
      for (std::int32_t q = ija.ia(row); q < ija.ia(row + 1); ++q) {
        const double v = ija.a(q);
        const double* lv = sol + static_cast<std::int64_t>(ija.ja(q) - 1) * nt;
        for (std::int32_t t = 0; t < nt; ++t) sv[t] += v * lv[t];
      }
      for (std::int32_t t2 = 1; t2 <= nt; ++t2)
        for (std::int32_t t1 = 1; t1 <= nt; ++t1) r[(i - 1) * nt + t1 - 1] -= ri(t1, t2) * sv[t2 - 1];
    }
  }
  if (str) {
    // sv of member j: the structure row of L times member j's solutions.
    const sparse::IJA& a = s.eff_ija[static_cast<std::size_t>(e - 1)];
    std::fill(sv, sv + n, 0.0);
    for (std::int32_t q = a.ia(L); q < a.ia(L + 1); ++q) {
      const double v = a.a(q);
      for (std::int32_t j = 1; j <= gs; ++j) {
        const double* lv = sol + (s.equations.levels_before(e + j - 1) + a.ja(q) - 1) * nt;
        for (std::int32_t t = 0; t < nt; ++t) sv[(j - 1) * nt + t] += v * lv[t];
      }
    }
    const rt::Matrix<double>& g = m.G(e);
    for (std::int32_t q = 1; q <= n; ++q)
      for (std::int32_t p = 1; p <= n; ++p) r[p - 1] -= g(p, q) * sv[q - 1];
  }
  // Conditional mean s_L + C_LL^-1 r, and the draw mean + L z with L L' = C_LL^-1.
  const double tol = dense::core_state().dense_tol;
  double* mean = w.mean.data();
  double* x = w.x.data();
  auto eq = [&](std::int32_t j) { return equation_number(s, e + (j - 1) / nt, L, (j - 1) % nt + 1); };
  if (n == 1) {
    const double ci = std::abs(c(1, 1)) >= tol ? 1.0 / c(1, 1) : 0.0;
    const double mu = s.sol(eq(1)) + ci * r[0];
    s.sol(eq(1)) = ci >= tol ? mu + std::sqrt(ci) * z[0] : mu;
    return repaired;
  }
  rt::Matrix<double>& ci = w.cinv;
  ci = c;
  dense::ginv_inplace_r8(ci);
  for (std::int32_t i = 1; i <= n; ++i) {
    double v = 0;
    for (std::int32_t j = 1; j <= n; ++j) v += ci(i, j) * r[j - 1];
    mean[i - 1] = s.sol(eq(i)) + v;
  }
  rng::mvnormal_from(std::span<const double>(mean, static_cast<std::size_t>(n)), ci,
                     std::span<const double>(z, static_cast<std::size_t>(n)), std::span<double>(x, static_cast<std::size_t>(n)),
                     w.factor);
  for (std::int32_t j = 1; j <= n; ++j) s.sol(eq(j)) = x[j - 1];
  return repaired;
}

// The sweep's plan of the group at e: whether its levels are unrelated (no level's sparse rows,
// in the level structure or the structure matrix, hold another level of the group: their draws
// can then go side by side), and the structure matrix's diagonal.
void make_sweep_plan(const karvel_state& s, const common::parfile_model& m, std::int32_t e, sweep_plan& plan) {
  const std::int32_t gs = group_size(s, m, e), nlev = m.nlev(e);
  const bool str = structured(s, m, e);
  plan.unrelated = true;
  for (std::int32_t L = 1; L <= nlev && plan.unrelated; ++L) {
    for (const sparse::IJA& ija : s.int_ija)
      for (std::int32_t i = 1; i <= gs; ++i) {
        const std::int32_t row = level_number(s, e + i - 1, L);
        for (std::int32_t q = ija.ia(row); q < ija.ia(row + 1); ++q)
          for (std::int32_t j = 1; j <= gs; ++j) {
            const std::int64_t l = ija.ja(q) - s.equations.levels_before(e + j - 1);
            if (l >= 1 && l <= nlev && l != L) plan.unrelated = false;
          }
      }
    if (str) {
      const sparse::IJA& a = s.eff_ija[static_cast<std::size_t>(e - 1)];
      for (std::int32_t q = a.ia(L); q < a.ia(L + 1); ++q)
        if (a.ja(q) != L) plan.unrelated = false;
    }
  }
  plan.str_diag.assign(str ? static_cast<std::size_t>(nlev) : 0, 0.0);
  if (!str) return;
  const sparse::IJA& a = s.eff_ija[static_cast<std::size_t>(e - 1)];
  for (std::int32_t L = 1; L <= nlev; ++L)
    for (std::int32_t q = a.ia(L); q < a.ia(L + 1); ++q)
      if (a.ja(q) == L) plan.str_diag[static_cast<std::size_t>(L - 1)] = a.a(q);
}

// The plans of every group, made once the structures are there.
void prepare_sweeps(karvel_state& s, const common::parfile_model& m) {
  if (static_cast<std::int32_t>(s.sweeps.size()) == s.neff) return;
  s.sweeps.assign(static_cast<std::size_t>(s.neff), sweep_plan{});
  for (std::int32_t e = 1; e <= s.neff; e += group_size(s, m, e)) make_sweep_plan(s, m, e, s.sweeps[static_cast<std::size_t>(e - 1)]);
}

// Operations of a level block of the group at e, about: its block, its sparse rows, its draw.
double level_cost(const karvel_state& s, const common::parfile_model& m, std::int32_t e) {
  const double n = static_cast<double>(s.nt) * group_size(s, m, e);
  double entries = 0;
  for (const sparse::IJA& a : s.int_ija) entries += static_cast<double>(a.nnz) / std::max(1, a.n);
  if (structured(s, m, e)) {
    const sparse::IJA& a = s.eff_ija[static_cast<std::size_t>(e - 1)];
    entries += static_cast<double>(a.nnz) / std::max(1, a.n);
  }
  return 40 + 2 * n * n * n + entries * n * 2;
}

// Sums of a stored round: the interval matrices and the solutions.
void add_to_sums(karvel_state& s) {
  const karvel_settings& o = settings();
  for (std::int32_t k = 1; k <= o.nint; ++k) {
    const rt::Matrix<double>& r = s.R_int(k);
    for (std::int32_t j = 1; j <= s.nt; ++j)
      for (std::int32_t i = 1; i <= s.nt; ++i) {
        s.sum_R(k)(i, j) += r(i, j);
        s.sum_R2(k)(i, j) += r(i, j) * r(i, j);
      }
  }
  for (std::int32_t q = 1; q <= s.neq; ++q) {
    s.sum_sol(q) += s.sol(q);
    s.sum_sol2(q) += s.sol(q) * s.sol(q);
  }
  add_liability_sums();
}

// The leading n x n block of a slab.
rt::Matrix<double> leading(const rt::Matrix<double>& a, std::int32_t n) {
  rt::Matrix<double> b(n, n, 0.0);
  for (std::int32_t j = 1; j <= n; ++j)
    for (std::int32_t i = 1; i <= n; ++i) b(i, j) = a(i, j);
  return b;
}

// Lower Cholesky factor of the symmetric c into l (same order) and log|c|; false when c is not
// positive definite.
bool small_cholesky(const rt::Matrix<double>& c, rt::Matrix<double>& l, double& logdet) {
  const std::int64_t n = c.rows();
  l.allocate(n, n, 0.0);
  logdet = 0;
  for (std::int64_t j = 1; j <= n; ++j) {
    double d = c(j, j);
    for (std::int64_t k = 1; k < j; ++k) d -= l(j, k) * l(j, k);
    if (!(d > 0)) return false;
    l(j, j) = std::sqrt(d);
    logdet += std::log(d);
    for (std::int64_t i = j + 1; i <= n; ++i) {
      double v = c(i, j);
      for (std::int64_t k = 1; k < j; ++k) v -= l(i, k) * l(j, k);
      l(i, j) = v / l(j, j);
    }
  }
  return true;
}

// power log|c| - tr(t c^-1) / 2 at the correlation matrix c; -infinity where c is not positive
// definite.
double correlation_log_density(const rt::Matrix<double>& c, const rt::Matrix<double>& t, double power,
                               rt::Matrix<double>& l, std::vector<double>& x) {
  double logdet = 0;
  if (!small_cholesky(c, l, logdet)) return -std::numeric_limits<double>::infinity();
  const std::int64_t n = c.rows();
  x.resize(static_cast<std::size_t>(n));
  double trace = 0;
  for (std::int64_t j = 1; j <= n; ++j) {
    // x = c^-1 e_j by the two triangular solves; tr(t c^-1) adds t(j, .) x.
    for (std::int64_t i = 1; i <= n; ++i) {
      double v = i == j ? 1.0 : 0.0;
      for (std::int64_t k = 1; k < i; ++k) v -= l(i, k) * x[static_cast<std::size_t>(k - 1)];
      x[static_cast<std::size_t>(i - 1)] = v / l(i, i);
    }
    for (std::int64_t i = n; i >= 1; --i) {
      double v = x[static_cast<std::size_t>(i - 1)];
      for (std::int64_t k = i + 1; k <= n; ++k) v -= l(k, i) * x[static_cast<std::size_t>(k - 1)];
      x[static_cast<std::size_t>(i - 1)] = v / l(i, i);
    }
    for (std::int64_t i = 1; i <= n; ++i) trace += t(j, i) * x[static_cast<std::size_t>(i - 1)];
  }
  return power * logdet - 0.5 * trace;
}

// Correlation (i, j) of the correlation matrix c drawn by a slice sampler (stepping out, then
// shrinking) from the density exp(correlation_log_density) with the others fixed. The interval
// where c stays positive definite lies inside (-1, 1); width: about the posterior's deviation.
void slice_correlation(rt::Matrix<double>& c, std::int64_t i, std::int64_t j, const rt::Matrix<double>& t,
                       double power, double width) {
  rt::Matrix<double> l;
  std::vector<double> x;
  auto density = [&](double r) {
    if (!(r > -1 && r < 1)) return -std::numeric_limits<double>::infinity();
    c(i, j) = c(j, i) = r;
    return correlation_log_density(c, t, power, l, x);
  };
  const double r0 = c(i, j);
  const double level = density(r0) + std::log(rng::gen_uniform_ab());
  double lo = r0 - width * rng::gen_uniform_ab(), hi = lo + width;
  for (int step = 0; step < 50 && lo > -1 && density(lo) > level; ++step) lo -= width;
  for (int step = 0; step < 50 && hi < 1 && density(hi) > level; ++step) hi += width;
  lo = std::max(lo, -1.0);
  hi = std::min(hi, 1.0);
  double r = r0;
  for (int step = 0; step < 200; ++step) {
    const double y = rng::gen_uniform_ab(lo, hi);
    if (density(y) > level) {
      r = y;
      break;
    }
    if (y < r0) lo = y;
    else hi = y;
  }
  c(i, j) = c(j, i) = r;
}

// The leading rows and columns of a listed among traits: a(rows[i], cols[j]).
rt::Matrix<double> gather(const rt::Matrix<double>& a, const std::vector<std::int32_t>& rows,
                          const std::vector<std::int32_t>& cols) {
  rt::Matrix<double> b(static_cast<std::int64_t>(rows.size()), static_cast<std::int64_t>(cols.size()), 0.0);
  for (std::size_t j = 0; j < cols.size(); ++j)
    for (std::size_t i = 0; i < rows.size(); ++i) b(i + 1, j + 1) = a(rows[i], cols[j]);
  return b;
}

// c = a b (a m x k, b k x n).
rt::Matrix<double> times(const rt::Matrix<double>& a, const rt::Matrix<double>& b, bool b_transposed = false) {
  const std::int64_t m = a.rows(), k = a.cols(), n = b_transposed ? b.rows() : b.cols();
  rt::Matrix<double> c(m, n, 0.0);
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t p = 1; p <= k; ++p) {
      const double bpj = b_transposed ? b(j, p) : b(p, j);
      if (bpj == 0) continue;
      for (std::int64_t i = 1; i <= m; ++i) c(i, j) += a(i, p) * bpj;
    }
  return c;
}

// The held traits of the state, one flag a trait; none when the variances are fixed.
std::vector<std::uint8_t> held_traits(const karvel_state& s, bool& any) {
  const karvel_settings& o = settings();
  std::vector<std::uint8_t> held(static_cast<std::size_t>(s.nt), 0);
  any = false;
  if (o.fixedvar_flag) return held;
  for (std::int32_t t = 1; t <= s.nt; ++t)
    if (residual_held(o, t)) held[static_cast<std::size_t>(t - 1)] = 1, any = true;
  return held;
}

// The held traits' rows and columns of r divided by the square root of their variance: unit
// variances, the correlations kept.
void unit_held_variances(const karvel_state& s, rt::Matrix<double>& r) {
  bool any = false;
  const std::vector<std::uint8_t> held = held_traits(s, any);
  for (std::int32_t t = 1; t <= s.nt; ++t) {
    if (!held[static_cast<std::size_t>(t - 1)] || r(t, t) == 1.0 || !(r(t, t) > 0)) continue;
    const double d = std::sqrt(r(t, t));
    for (std::int32_t u = 1; u <= s.nt; ++u)
      if (u != t) {
        r(t, u) /= d;
        r(u, t) /= d;
      }
    r(t, t) = 1.0;
  }
}

} // namespace

rt::Matrix<double> draw_held_residual(const rt::Matrix<double>& t, std::int32_t df, std::span<const std::uint8_t> held,
                                      const rt::Matrix<double>& r0, const rt::Matrix<double>& current) {
  const std::int64_t nt = t.rows();
  std::vector<std::int32_t> A, B;
  for (std::int32_t i = 1; i <= nt; ++i) (held[static_cast<std::size_t>(i - 1)] ? B : A).push_back(i);
  const auto a = static_cast<std::int64_t>(A.size()), b = static_cast<std::int64_t>(B.size());
  // R_BB: the current correlations of the held traits (0 where the prior has 0).
  rt::Matrix<double> rbb = gather(current, B, B);
  for (std::int64_t j = 1; j <= b; ++j)
    for (std::int64_t i = 1; i <= b; ++i)
      rbb(i, j) = i == j ? 1.0 : r0(B[static_cast<std::size_t>(i - 1)], B[static_cast<std::size_t>(j - 1)]) != 0 ? rbb(i, j) : 0.0;
  const rt::Matrix<double> tbb = gather(t, B, B);
  if (b >= 2) {
    // Its density is the inverted Wishart's with df - a degrees of freedom on unit variances.
    const double power = -0.5 * static_cast<double>(df - a + b + 1);
    const double width = 1.0 / std::sqrt(std::max(1.0, static_cast<double>(df)));
    for (std::int64_t j = 2; j <= b; ++j)
      for (std::int64_t i = 1; i < j; ++i)
        if (r0(B[static_cast<std::size_t>(i - 1)], B[static_cast<std::size_t>(j - 1)]) != 0)
          slice_correlation(rbb, i, j, tbb, power, width);
  }
  rt::Matrix<double> r(nt, nt, 0.0);
  for (std::int64_t j = 1; j <= b; ++j)
    for (std::int64_t i = 1; i <= b; ++i) r(B[static_cast<std::size_t>(i - 1)], B[static_cast<std::size_t>(j - 1)]) = rbb(i, j);
  if (a == 0) return r;
  // Omega = R_AA.B ~ IW(T_AA.B, df); beta = R_AB R_BB^-1 given Omega ~ N(T_AB T_BB^-1, Omega (x)
  // T_BB^-1), independent of R_BB.
  const rt::Matrix<double> taa = gather(t, A, A), tab = gather(t, A, B);
  const rt::Matrix<double> w = dense::ginv_r8(tbb);
  const rt::Matrix<double> mean = times(tab, w);
  rt::Matrix<double> taab = times(mean, tab, true);
  for (std::int64_t j = 1; j <= a; ++j)
    for (std::int64_t i = 1; i <= a; ++i) taab(i, j) = taa(i, j) - taab(i, j);
  const rt::Matrix<double> omega = rng::gen_inv_wishart(dense::ginv_r8(taab), df);
  rt::Matrix<double> z(a, b, 0.0);
  for (std::int64_t j = 1; j <= b; ++j)
    for (std::int64_t i = 1; i <= a; ++i) z(i, j) = rng::gen_std_normal();
  rt::Matrix<double> beta = times(times(dense::chol_r8(omega), z), dense::chol_r8(w), true);
  for (std::int64_t j = 1; j <= b; ++j)
    for (std::int64_t i = 1; i <= a; ++i)
      beta(i, j) = r0(A[static_cast<std::size_t>(i - 1)], B[static_cast<std::size_t>(j - 1)]) != 0 ? beta(i, j) + mean(i, j) : 0.0;
  const rt::Matrix<double> rab = times(beta, rbb);
  const rt::Matrix<double> raa = times(rab, beta, true);
  for (std::int64_t j = 1; j <= a; ++j)
    for (std::int64_t i = 1; i <= a; ++i)
      r(A[static_cast<std::size_t>(i - 1)], A[static_cast<std::size_t>(j - 1)]) = omega(i, j) + raa(i, j);
  for (std::int64_t j = 1; j <= b; ++j)
    for (std::int64_t i = 1; i <= a; ++i) {
      const std::int32_t p = A[static_cast<std::size_t>(i - 1)], q = B[static_cast<std::size_t>(j - 1)];
      r(p, q) = r(q, p) = rab(i, j);
    }
  return r;
}

void hold_residual_scales() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  if (o.fixedvar_flag) return;
  for (std::int32_t k = 1; k <= o.nint; ++k) unit_held_variances(s, s.R_int(k));
}

bool repair_pos_def(rt::Matrix<double>& c, std::string_view message) {
  rt::Matrix<double> work;
  if (repair_not_needed(c, work)) return false;
  int flag = 0;
  dense::fix_pos_def(c, message, pos_def_floor, &flag);
  return flag != 0;
}

void level_block(std::int32_t e, std::int32_t L, rt::Matrix<double>& c) {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  const common::parfile_model& m = common::parfile();
  prepare_sweeps(s, m);
  block_work w;
  w.size(s.nt, group_size(s, m, e));
  const sweep_plan& plan = s.sweeps[static_cast<std::size_t>(e - 1)];
  build_block(o, s, m, e, L, structured(s, m, e) ? plan.str_diag[static_cast<std::size_t>(L - 1)] : 0.0, w);
  c = w.c;
}

void sample_location_effects() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  const common::parfile_model& m = common::parfile();
  prepare_sweeps(s, m);
  std::int64_t lines = 0;
  for (std::int32_t e = 1; e <= s.neff;) {
    const std::int32_t gs = group_size(s, m, e), n = s.nt * gs, nlev = m.nlev(e);
    const sweep_plan& plan = s.sweeps[static_cast<std::size_t>(e - 1)];
    // The deviates of every level, level by level, in pairs from pairs of integers of the stream: in
    // pieces on the round's threads, each from its place in the stream.
    const std::int64_t nz = std::int64_t{n} * nlev, pieces = (nz + deviate_piece - 1) / deviate_piece;
    s.sweep_z.resize(static_cast<std::size_t>(nz));
    const rng::stream base = rng::stream_ahead(0);
    run_chunks(pieces, [&](std::int64_t p) {
      rng::stream g = rng::stream_ahead(base, p * deviate_piece);
      g.normals(s.sweep_z.data() + p * deviate_piece, std::min(nz, (p + 1) * deviate_piece) - p * deviate_piece);
    });
    rng::skip_ahead((nz + 1) / 2 * 2);
    // Level by level; unrelated levels in chunks of some 2e4 operations on the round's threads.
    // (Related levels are drawn on one thread: side by side, in waves of unrelated levels, they cost
    // more in memory traffic and waits than they gain.)
    const auto per_chunk = static_cast<std::int64_t>(std::max(16.0, 2e4 / level_cost(s, m, e)));
    const std::int64_t chunks = s.team && plan.unrelated ? (nlev + per_chunk - 1) / per_chunk : 1;
    const std::int64_t size = chunks > 1 ? per_chunk : nlev;
    std::vector<std::int64_t> due(static_cast<std::size_t>(chunks), 0);
    run_chunks(chunks, [&](std::int64_t c) {
      block_work w;
      w.size(s.nt, gs);
      for (std::int64_t L = c * size + 1; L <= std::min<std::int64_t>(nlev, (c + 1) * size); ++L) {
        const auto l = static_cast<std::int32_t>(L);
        if (draw_level(o, s, m, e, l, plan, s.sweep_z.data() + static_cast<std::size_t>(L - 1) * static_cast<std::size_t>(n), w))
          ++due[static_cast<std::size_t>(c)];
      }
    });
    for (const std::int64_t d : due) lines += d;
    e += gs;
  }
  // The lines of the zero or repaired blocks (one text: their order does not show).
  for (std::int64_t i = 0; i < lines; ++i) rt::print("diag matrix not pos def, fixed");
}

void sample_group_covariances() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  const common::parfile_model& m = common::parfile();
  const std::int32_t nt = s.nt;
  if (s.G_new.size() != s.neff) {
    s.G_new.allocate(s.neff);
    for (auto& g : s.G_new) g.allocate(slab, slab, 0.0);
  }
  const bool stored = o.stored_round(s.round);
  std::vector<double> u;
  for (std::int32_t e = 1; e <= s.neff; ++e) {
    if (!drawn_group(s, m, e)) continue;
    const std::int32_t gs = m.rnd_group(e), n = nt * gs, q = m.nlev(e);
    const rt::Matrix<double>& g0 = s.G0(e);
    // u(f, t) of every member and trait: the solutions of its levels, column (i-1) nt + t.
    u.assign(static_cast<std::size_t>(q) * static_cast<std::size_t>(n), 0.0);
    for (std::int32_t i = 1; i <= gs; ++i)
      for (std::int32_t t = 1; t <= nt; ++t) {
        double* col = u.data() + static_cast<std::size_t>((i - 1) * nt + t - 1) * static_cast<std::size_t>(q);
        for (std::int32_t l = 1; l <= q; ++l) col[l - 1] = s.sol(equation_number(s, e + i - 1, l, t));
      }
    auto column = [&](std::int32_t r) {
      return std::span<const double>(u.data() + static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(q),
                                     static_cast<std::size_t>(q));
    };
    // Quadratic forms u' A^-1 u where the prior matrix is not 0 (the others are never estimated):
    // rows in pieces of quadr_rows on the round's threads, the pieces' sums added in order.
    rt::Matrix<double> qform(n, n, 0.0);
    const sparse::IJA& str = s.eff_ija[static_cast<std::size_t>(e - 1)];
    if (s.eff_struct_n(e) > 0) {
      std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
      for (std::int32_t r = 1; r <= n; ++r)
        for (std::int32_t c = r; c <= n; ++c)
          if (g0(r, c) != 0) pairs.emplace_back(r, c);
      const std::int64_t pieces = (std::int64_t{str.n} + quadr_rows - 1) / quadr_rows;
      std::vector<double> part(static_cast<std::size_t>(pieces) * pairs.size(), 0.0);
      run_chunks(pieces, [&](std::int64_t p) {
        const auto r1 = static_cast<std::int32_t>(p * quadr_rows + 1);
        const auto r2 = static_cast<std::int32_t>(std::min<std::int64_t>(str.n, (p + 1) * quadr_rows));
        for (std::size_t k = 0; k < pairs.size(); ++k)
          part[static_cast<std::size_t>(p) * pairs.size() + k] =
              sparse::QUADR_IJA(column(pairs[k].first), str, column(pairs[k].second), r1, r2);
      });
      for (std::size_t k = 0; k < pairs.size(); ++k) {
        double v = 0;
        for (std::int64_t p = 0; p < pieces; ++p) v += part[static_cast<std::size_t>(p) * pairs.size() + k];
        qform(pairs[k].first, pairs[k].second) = qform(pairs[k].second, pairs[k].first) = v;
      }
    }
    const std::int32_t nu = o.prior_df(e);
    const std::int32_t df = nu != 0 ? s.eff_struct_n(e) + nu : s.eff_struct_n(e) - n - 1;
    if (df < n) {
      rt::fail("Too few degrees of freedom for the covariance matrix of effect ", e, ": df =", df, " < order =", n);
    }
    repair_pos_def(qform, "qform not pos def, fixed");
    for (std::int32_t c = 1; c <= n; ++c)
      for (std::int32_t r = 1; r <= n; ++r) qform(r, c) += nu * g0(r, c);
    const rt::Matrix<double> gn = rng::gen_inv_wishart(dense::ginv_r8(qform), df);
    rt::Matrix<double>& out = s.G_new(e);
    std::fill(out.data(), out.data() + out.size(), 0.0);
    for (std::int32_t c = 1; c <= n; ++c)
      for (std::int32_t r = 1; r <= n; ++r) out(r, c) = g0(r, c) != 0 ? gn(r, c) : 0.0;
    dense::print_mat(leading(out, n), "G", "(10g12.4)");
    if (stored)
      for (std::int32_t c = 1; c <= n; ++c)
        for (std::int32_t r = 1; r <= n; ++r) {
          s.sum_G(e)(r, c) += out(r, c);
          s.sum_G2(e)(r, c) += out(r, c) * out(r, c);
        }
  }
}

void sample_residual_covariances() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  common::parfile_model& m = common::parfile();
  const std::int32_t nt = s.nt, nint = o.nint;
  for (std::int32_t k = 1; k <= nint; ++k) s.R_det(k) = dense::det_r8(s.R_int(k));
  // The record's constant of the log-likelihood, by interval.
  std::vector<double> log_det(static_cast<std::size_t>(nint));
  for (std::int32_t k = 1; k <= nint; ++k) log_det[static_cast<std::size_t>(k - 1)] = std::log(two_pi_r4 * s.R_det(k));
  const rt::Matrix<double>& r0 = s.R0;
  // Per chunk of records: the sums of squares and products of every interval (nt x nt each), the
  // record counts and the log-likelihood, added up afterwards in chunk order.
  const std::int64_t chunks = (std::int64_t{s.nrec} + record_chunk - 1) / record_chunk;
  const std::size_t per = static_cast<std::size_t>(nint) * static_cast<std::size_t>(nt * nt);
  std::vector<double> part_ee(static_cast<std::size_t>(chunks) * per, 0.0), part_ll(static_cast<std::size_t>(chunks), 0.0);
  std::vector<std::int64_t> part_n(static_cast<std::size_t>(chunks) * static_cast<std::size_t>(nint), 0);
  run_chunks(chunks, [&](std::int64_t c) {
    record_work w;
    w.size(o, s);
    // Sums of the chunk's own, stored at its end (chunks side by side share cache lines).
    std::vector<double> ee(per, 0.0);
    std::vector<std::int64_t> count(static_cast<std::size_t>(nint), 0);
    double ll = 0;
    const std::int64_t r1 = c * record_chunk + 1, r2 = std::min<std::int64_t>(s.nrec, (c + 1) * record_chunk);
    for (std::int64_t r = r1; r <= r2; ++r) {
      const float* rec = s.record(r);
      record_obs_weight(o, s, rec, w.y, w.weight, w.interval);
      record_addresses(s, rec, w.addr, w.x);
      const std::int32_t k = w.interval;
      ++count[static_cast<std::size_t>(k - 1)];
      const float* lr = s.liab_of(r);
      const double sw = std::sqrt(w.weight);
      for (std::int32_t t = 1; t <= nt; ++t) {
        double v = lr[t - 1];
        for (std::int32_t f = 1; f <= s.neff; ++f) v -= w.x(f, t) * s.sol(w.addr(f, t));
        w.res(t) = v * sw;
      }
      double* ek = ee.data() + static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(nt * nt);
      const rt::Matrix<double>& ri = s.Rinv_int(k);
      double q = 0;
      for (std::int32_t t1 = 1; t1 <= nt; ++t1) {
        const double e1 = w.res(t1);
        for (std::int32_t t2 = 1; t2 <= nt; ++t2) {
          if (r0(t1, t2) == 0) continue;
          const double e2 = w.res(t2);
          if (t2 >= t1) ek[(t1 - 1) + (t2 - 1) * nt] += e1 * e2;
          q += e1 * ri(t1, t2) * e2;
        }
      }
      ll -= 0.5 * (q + log_det[static_cast<std::size_t>(k - 1)]);
    }
    part_ll[static_cast<std::size_t>(c)] = ll;
    std::copy(ee.begin(), ee.end(), part_ee.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(c) * per));
    std::copy(count.begin(), count.end(), part_n.begin() + static_cast<std::ptrdiff_t>(c * nint));
  });
  std::vector<rt::Matrix<double>> ee(static_cast<std::size_t>(nint));
  for (auto& x : ee) x.allocate(nt, nt, 0.0);
  std::vector<std::int32_t> nrec_int(static_cast<std::size_t>(nint), 0);
  s.loglik = 0;
  for (std::int64_t c = 0; c < chunks; ++c) {
    s.loglik += part_ll[static_cast<std::size_t>(c)];
    for (std::int32_t k = 1; k <= nint; ++k) {
      const std::size_t ck = static_cast<std::size_t>(c) * static_cast<std::size_t>(nint) + static_cast<std::size_t>(k - 1);
      nrec_int[static_cast<std::size_t>(k - 1)] += static_cast<std::int32_t>(part_n[ck]);
      const double* ek = part_ee.data() + ck * static_cast<std::size_t>(nt * nt);
      for (std::int32_t t2 = 1; t2 <= nt; ++t2)
        for (std::int32_t t1 = 1; t1 <= t2; ++t1) ee[static_cast<std::size_t>(k - 1)](t1, t2) += ek[(t1 - 1) + (t2 - 1) * nt];
    }
  }
  for (auto& x : ee)
    for (std::int32_t t2 = 1; t2 <= nt; ++t2)
      for (std::int32_t t1 = 1; t1 < t2; ++t1) x(t2, t1) = x(t1, t2);
  if (s.nrec > 0) {
    // The interval matrices of the last record, as the pass leaves them.
    record_obs_weight(o, s, s.record(s.nrec));
    m.R = s.R_int(s.cur_int);
    m.R_work = s.Rinv_int(s.cur_int);
  }
  if (s.round == 1) rt::write(6, "('#observations/interval:',10i6)", nrec_int);
  const std::int32_t nu = o.prior_df(s.neff + 1);
  if (nu == 0)
    for (auto& c : nrec_int) c -= nt + 1;
  if (std::any_of(nrec_int.begin(), nrec_int.end(), [](std::int32_t c) { return c < 2; })) {
    rt::print("Too few degress of freedom for some intervals");
    rt::fail(nrec_int);
  }
  if (s.R_new.size() != nint) s.R_new.allocate(nint);
  // Held variances: R given its held diagonal at 1, by the conditional decomposition.
  bool any_held = false;
  const std::vector<std::uint8_t> held = held_traits(s, any_held);
  for (std::int32_t k = 1; k <= nint; ++k) {
    if (nint > 1) rt::print("Residual variance, interval ", k);
    rt::Matrix<double>& sk = ee[static_cast<std::size_t>(k - 1)];
    repair_pos_def(sk, "ee(i) not pos def, fixed");
    for (std::int32_t c = 1; c <= nt; ++c)
      for (std::int32_t r = 1; r <= nt; ++r) sk(r, c) += nu * r0(r, c);
    const std::int32_t df = nrec_int[static_cast<std::size_t>(k - 1)] + nu;
    rt::Matrix<double> rn = any_held ? draw_held_residual(sk, df, held, r0, s.R_int(k))
                                     : rng::gen_inv_wishart(dense::ginv_r8(sk), df);
    for (std::int32_t c = 1; c <= nt; ++c)
      for (std::int32_t r = 1; r <= nt; ++r)
        if (r0(r, c) == 0) rn(r, c) = 0;
    repair_pos_def(rn, "R not pos def, fixed");
    if (any_held) unit_held_variances(s, rn);
    dense::print_mat(rn, "R", "(10g13.5)");
    s.R_new(k) = std::move(rn);
  }
}

void store_covariances() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  common::parfile_model& m = common::parfile();
  for (std::int32_t e = 1; e <= s.neff; ++e) {
    const rt::Matrix<double>& from = drawn_group(s, m, e) ? s.G_new(e) : s.G0(e);
    std::copy(from.data(), from.data() + from.size(), m.G(e).data());
  }
  for (std::int32_t k = 1; k <= o.nint; ++k) s.R_int(k) = s.R_new(k);
  if (!o.stored_round(s.round)) return;
  write_loglik();
  s.dev_sum -= 2 * s.loglik;
  write_gibbs_samples();
  if (o.sol_option_word == "all") write_all_solutions();
  add_to_sums(s);
}

void keep_fixed_variances() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  common::parfile_model& m = common::parfile();
  for (std::int32_t e = 1; e <= s.neff; ++e) std::copy(s.G0(e).data(), s.G0(e).data() + s.G0(e).size(), m.G(e).data());
  if (!o.stored_round(s.round)) return;
  if (o.sol_option_word == "all") write_all_solutions();
  add_to_sums(s);
}

void run_chunks(std::int64_t count, const std::function<void(std::int64_t)>& body, const std::function<void()>& first) {
  karvel_state& s = state();
  if (s.team && count > 1) {
    s.team->run(count, body, first);
    return;
  }
  if (first) first();
  for (std::int64_t c = 0; c < count; ++c) body(c);
}

void with_round_team(const std::function<void()>& f) {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  const common::parfile_model& m = common::parfile();
  // A round's work in operations, about: the records' draws and residuals, the level blocks.
  double work = 2.0 * s.nrec * (30.0 + 10.0 * s.nt * s.neff + 60.0 * o.ncattr);
  for (std::int32_t e = 1; e <= s.neff; e += group_size(s, m, e)) work += m.nlev(e) * level_cost(s, m, e);
  // A woken thread of the team costs tens of microseconds for each of the round's batches: one
  // pays for itself with a millisecond of the round's work (every thread when the suite's setting
  // gives every step all its threads).
  const double per = rt::threads().work_per_thread > 0 ? round_work_per_thread : 0;
  const int threads = per > 0 ? static_cast<int>(std::min<double>(rt::parallel_threads(), std::floor(work / per)))
                              : rt::parallel_threads();
  if (threads <= 1) {
    f();
    return;
  }
  rt::parallel_batches(
      [&](rt::batches& b) {
        s.team = s.team_running = &b;
        s.rounds_chosen = 0;
        try {
          f();
        } catch (...) {
          s.team = s.team_running = nullptr;
          throw;
        }
        s.team = s.team_running = nullptr;
      },
      threads);
}

namespace {
// Rounds (counted from the first one the rounds' team ran) that try one way: 2 to 9, then four in
// every hundred; odd ones on the team.
bool trial_round(std::int32_t r) { return (r >= 2 && r <= 9) || (r > 9 && (r - 10) % 100 < 4); }
} // namespace

void choose_round_threads() {
  karvel_state& s = state();
  if (!s.team_running) return;
  const double now = rt::wall_seconds();
  const std::int32_t r = ++s.rounds_chosen;
  // The trial that ended: the shortest round of its way (a round that waited for a core is not
  // the way's speed).
  if (trial_round(r - 1)) {
    double& best = s.team ? s.seconds_team : s.seconds_one;
    best = std::min(best, now - s.round_clock);
  }
  s.round_clock = now;
  if (trial_round(r)) {
    if (!trial_round(r - 1)) s.seconds_one = s.seconds_team = std::numeric_limits<double>::infinity();
    s.team = r % 2 == 1 ? s.team_running : nullptr;
  } else if (trial_round(r - 1)) {
    s.team = s.seconds_team < s.seconds_one ? s.team_running : nullptr;
  }
}

void sample_effects_and_variances() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  common::parfile_model& m = common::parfile();
  dense::core_state().dense_tol = sampler_tol;
  for (std::int32_t e = 1; e <= s.neff; ++e) {
    rt::Matrix<double>& g = m.G(e);
    const rt::Matrix<double>& add = s.G_add(e);
    for (std::int64_t p = 0; p < g.size(); ++p) g.data()[p] += add.data()[p];
  }
  sample_location_effects();
  if (o.fixedvar_flag) {
    keep_fixed_variances();
    return;
  }
  sample_group_covariances();
  sample_residual_covariances();
  store_covariances();
}

} // namespace karvel
