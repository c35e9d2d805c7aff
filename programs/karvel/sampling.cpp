// Karvel's sampling steps of a round: location effects by level blocks, the covariance matrices of
// the random groups and of the residual intervals, the log-likelihood and the stored rounds.
#include "sampling.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "chains.hpp"
#include "common/parfile.hpp"
#include "dense/dense.hpp"
#include "karvel.hpp"
#include "random/random.hpp"
#include "runtime/rt.hpp"
#include "sparse/algebra.hpp"
#include "sparse/solve.hpp"
#include "sparse/sparse.hpp"
#include "sparse/views.hpp"

namespace karvel {

namespace {

// Pivot tolerance of the dense layer from the first location-effect step on.
constexpr double sampler_tol = 1e-9;
// Eigenvalue floor of the repairs, relative to the largest eigenvalue.
constexpr double pos_def_floor = 1e-8;
// 2 pi as a single-precision constant, widened.
constexpr double two_pi_r4 = 6.2831854820251465;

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

// The nt x nt section of a group's slab for members i and j (from 1).
sparse::mat_ref<const double> slab_section(const rt::Matrix<double>& g, std::int32_t nt, std::int32_t i, std::int32_t j) {
  const std::int64_t ld = g.rows();
  return {g.data() + static_cast<std::int64_t>(i - 1) * nt + static_cast<std::int64_t>(j - 1) * nt * ld, nt, nt, ld};
}

// Work arrays of the level blocks of one group.
struct block_work {
  std::int32_t gs = 1, n = 1;
  rt::Matrix<double> c, b;
  rt::Array<double> h;
  void size(std::int32_t nt, std::int32_t g) {
    gs = g;
    n = nt * g;
    c.allocate(n, n, 0.0);
    b.allocate(gs, gs, 0.0);
    h.allocate(gs * (gs + 1) / 2, 1, 0.0);
  }
};

// The block of level L of the group at e into w.c (sized for the group).
void build_block(karvel_state& s, const common::parfile_model& m, std::int32_t e, std::int32_t L, block_work& w) {
  const std::int32_t nt = s.nt, gs = w.gs, n = w.n;
  rt::Matrix<double>& c = w.c;
  std::fill(c.data(), c.data() + c.size(), 0.0);
  const std::int32_t np = gs * (gs + 1) / 2;
  for (std::int32_t k = 1; k <= s.nint; ++k) {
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
  if (m.rnd_group(e) > 0 && s.eff_struct_n(e) > 0) {
    const double d = sparse::get_hashm(L, L, s.eff_hash[static_cast<std::size_t>(e - 1)]);
    const rt::Matrix<double>& g = m.G(e);
    if (d != 0)
      for (std::int32_t j = 1; j <= n; ++j)
        for (std::int32_t i = 1; i <= n; ++i) c(i, j) += d * g(i, j);
  }
}

// The draw of level L of the group at e; a holds the level's equations.
void draw_level(karvel_state& s, const common::parfile_model& m, std::int32_t e, std::int32_t L, block_work& w,
                std::span<const std::int32_t> a, std::span<double> mean, std::span<double> x) {
  const std::int32_t nt = s.nt, gs = w.gs, n = w.n;
  build_block(s, m, e, L, w);
  // Whole rows subtracted, the level's own block included: the level's rhs becomes
  // r - C_LL s_L - sum over other levels of C_Lm s_m.
  const std::span<double> rhs = s.rhs.vec();
  const std::span<const double> sol = s.sol.vec();
  for (std::int32_t k = 1; k <= s.nint; ++k) {
    const sparse::IJA& ija = s.int_ija[static_cast<std::size_t>(k - 1)];
    for (std::int32_t i = 1; i <= gs; ++i)
      sparse::ADJUST_RHS_BLOCK(level_number(s, e + i - 1, L), ija, s.Rinv_int(k), rhs, sol, 0, 0);
  }
  if (m.rnd_group(e) > 0 && s.eff_struct_n(e) > 0) {
    const sparse::IJA& str = s.eff_ija[static_cast<std::size_t>(e - 1)];
    for (std::int32_t i = 1; i <= gs; ++i)
      for (std::int32_t j = 1; j <= gs; ++j)
        sparse::ADJUST_RHS_BLOCK(level_number(s, e + i - 1, L), str, slab_section(m.G(e), nt, i, j), rhs, sol,
                                 s.eff_first(e + i - 1), s.eff_first(e + j - 1));
  }
  rt::Matrix<double>& c = w.c;
  if (all_zero(c)) {
    // No record and no structure element: the generalised inverse is zero and the level keeps
    // its values; the draw's deviates are still taken, so that the stream stays as it is.
    rt::print("diag matrix not pos def, fixed");
    for (std::int32_t j = 0; j < n; ++j) static_cast<void>(rng::gen_std_normal());
    return;
  }
  repair_pos_def(c, "diag matrix not pos def, fixed");
  dense::ginv_inplace_r8(c);
  // Conditional mean: s_L + C_LL^-1 (adjusted rhs of the level).
  for (std::int32_t i = 1; i <= n; ++i) {
    double v = 0;
    for (std::int32_t j = 1; j <= n; ++j) v += c(i, j) * s.rhs(a[static_cast<std::size_t>(j - 1)]);
    mean[static_cast<std::size_t>(i - 1)] = v;
  }
  for (std::int32_t j = 1; j <= n; ++j) {
    const std::int32_t q = a[static_cast<std::size_t>(j - 1)];
    s.sol(q) += mean[static_cast<std::size_t>(j - 1)];
    mean[static_cast<std::size_t>(j - 1)] = s.sol(q);
  }
  rng::gen_mvnormal(mean.first(static_cast<std::size_t>(n)), c, x);
  for (std::int32_t j = 1; j <= n; ++j) s.sol(a[static_cast<std::size_t>(j - 1)]) = x[static_cast<std::size_t>(j - 1)];
}

// Sums of a stored round: the interval matrices and the solutions.
void add_to_sums(karvel_state& s) {
  for (std::int32_t k = 1; k <= s.nint; ++k) {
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

} // namespace

void repair_pos_def(rt::Matrix<double>& c, std::string_view message) {
  const std::int64_t n = c.rows();
  for (std::int64_t i = 1; i <= n; ++i) {
    double r = c(i, i);
    for (std::int64_t j = 1; j <= n; ++j)
      if (j != i) r -= std::abs(c(i, j));
    if (!(r >= pos_def_floor)) {
      dense::fix_pos_def(c, message, pos_def_floor);
      return;
    }
  }
}

void level_block(std::int32_t e, std::int32_t L, rt::Matrix<double>& c) {
  karvel_state& s = state();
  const common::parfile_model& m = common::parfile();
  block_work w;
  w.size(s.nt, group_size(s, m, e));
  build_block(s, m, e, L, w);
  c = w.c;
}

void sample_location_effects() {
  karvel_state& s = state();
  const common::parfile_model& m = common::parfile();
  const std::int32_t nt = s.nt;
  block_work w;
  std::vector<std::int32_t> a;
  std::vector<double> mean, x;
  for (std::int32_t e = 1; e <= s.neff;) {
    const std::int32_t gs = group_size(s, m, e);
    w.size(nt, gs);
    const auto n = static_cast<std::size_t>(w.n);
    a.resize(n);
    mean.resize(n);
    x.resize(n);
    for (std::int32_t i = 1; i <= gs; ++i)
      for (std::int32_t t = 1; t <= nt; ++t)
        a[static_cast<std::size_t>((i - 1) * nt + t - 1)] = equation_number(s, e + i - 1, 1, t);
    for (std::int32_t L = 1; L <= m.nlev(e); ++L) {
      draw_level(s, m, e, L, w, a, mean, x);
      for (auto& q : a) q += nt;
    }
    e += gs;
  }
}

void sample_group_covariances() {
  karvel_state& s = state();
  const common::parfile_model& m = common::parfile();
  const std::int32_t nt = s.nt;
  if (s.G_new.size() != s.neff) {
    s.G_new.allocate(s.neff);
    for (auto& g : s.G_new) g.allocate(slab, slab, 0.0);
  }
  const bool stored = s.stored_round(s.round);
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
    // Quadratic forms u' A^-1 u where the prior matrix is not 0 (the others are never estimated).
    rt::Matrix<double> qform(n, n, 0.0);
    const sparse::IJA& str = s.eff_ija[static_cast<std::size_t>(e - 1)];
    if (s.eff_struct_n(e) > 0)
      for (std::int32_t r = 1; r <= n; ++r)
        for (std::int32_t c = r; c <= n; ++c)
          if (g0(r, c) != 0) qform(r, c) = qform(c, r) = sparse::QUADR_IJA(column(r), str, column(c));
    const std::int32_t nu = s.prior_df(e);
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
  common::parfile_model& m = common::parfile();
  const std::int32_t nt = s.nt, nint = s.nint;
  for (std::int32_t k = 1; k <= nint; ++k) s.R_det(k) = dense::det_r8(s.R_int(k));
  std::vector<rt::Matrix<double>> ee(static_cast<std::size_t>(nint));
  for (auto& x : ee) x.allocate(nt, nt, 0.0);
  std::vector<std::int32_t> nrec_int(static_cast<std::size_t>(nint), 0);
  std::vector<double> res(static_cast<std::size_t>(nt));
  const rt::Matrix<double>& r0 = s.R0;
  s.loglik = 0;
  std::int32_t loaded = 0;
  for (std::int64_t r = 1; r <= s.nrec; ++r) {
    const float* rec = s.record(r);
    record_obs_weight(s, rec);
    record_addresses(s, rec);
    const std::int32_t k = s.cur_int;
    if (k != loaded) {
      loaded = k;
      m.R = s.R_int(k);
      m.R_work = s.Rinv_int(k);
    }
    ++nrec_int[static_cast<std::size_t>(k - 1)];
    const float* lr = s.liab_of(r);
    const double sw = std::sqrt(s.rec_weight);
    for (std::int32_t t = 1; t <= nt; ++t) {
      double v = lr[t - 1];
      for (std::int32_t f = 1; f <= s.neff; ++f) v -= s.rec_x(f, t) * s.sol(s.rec_addr(f, t));
      res[static_cast<std::size_t>(t - 1)] = v * sw;
    }
    rt::Matrix<double>& ek = ee[static_cast<std::size_t>(k - 1)];
    const rt::Matrix<double>& ri = m.R_work;
    double q = 0;
    for (std::int32_t t1 = 1; t1 <= nt; ++t1) {
      const double e1 = res[static_cast<std::size_t>(t1 - 1)];
      for (std::int32_t t2 = 1; t2 <= nt; ++t2) {
        if (r0(t1, t2) == 0) continue;
        const double e2 = res[static_cast<std::size_t>(t2 - 1)];
        if (t2 >= t1) {
          ek(t1, t2) += e1 * e2;
          if (t2 != t1) ek(t2, t1) = ek(t1, t2);
        }
        q += e1 * ri(t1, t2) * e2;
      }
    }
    s.loglik -= 0.5 * (q + std::log(two_pi_r4 * s.R_det(k)));
  }
  if (s.round == 1) rt::write(6, "('#observations/interval:',10i6)", nrec_int);
  const std::int32_t nu = s.prior_df(s.neff + 1);
  if (nu == 0)
    for (auto& c : nrec_int) c -= nt + 1;
  if (std::any_of(nrec_int.begin(), nrec_int.end(), [](std::int32_t c) { return c < 2; })) {
    rt::print("Too few degress of freedom for some intervals");
    rt::fail(nrec_int);
  }
  if (s.R_new.size() != nint) s.R_new.allocate(nint);
  for (std::int32_t k = 1; k <= nint; ++k) {
    if (nint > 1) rt::print("Residual variance, interval ", k);
    rt::Matrix<double>& sk = ee[static_cast<std::size_t>(k - 1)];
    repair_pos_def(sk, "ee(i) not pos def, fixed");
    for (std::int32_t c = 1; c <= nt; ++c)
      for (std::int32_t r = 1; r <= nt; ++r) sk(r, c) += nu * r0(r, c);
    rt::Matrix<double> rn = rng::gen_inv_wishart(dense::ginv_r8(sk), nrec_int[static_cast<std::size_t>(k - 1)] + nu);
    for (std::int32_t c = 1; c <= nt; ++c)
      for (std::int32_t r = 1; r <= nt; ++r)
        if (r0(r, c) == 0) rn(r, c) = 0;
    repair_pos_def(rn, "R not pos def, fixed");
    dense::print_mat(rn, "R", "(10g13.5)");
    s.R_new(k) = std::move(rn);
  }
}

void store_covariances() {
  karvel_state& s = state();
  common::parfile_model& m = common::parfile();
  for (std::int32_t e = 1; e <= s.neff; ++e) {
    const rt::Matrix<double>& from = drawn_group(s, m, e) ? s.G_new(e) : s.G0(e);
    std::copy(from.data(), from.data() + from.size(), m.G(e).data());
  }
  for (std::int32_t k = 1; k <= s.nint; ++k) s.R_int(k) = s.R_new(k);
  if (!s.stored_round(s.round)) return;
  write_loglik();
  s.dev_sum -= 2 * s.loglik;
  write_gibbs_samples();
  if (s.sol_option_word == "all") write_all_solutions();
  add_to_sums(s);
}

void keep_fixed_variances() {
  karvel_state& s = state();
  common::parfile_model& m = common::parfile();
  for (std::int32_t e = 1; e <= s.neff; ++e) std::copy(s.G0(e).data(), s.G0(e).data() + s.G0(e).size(), m.G(e).data());
  if (!s.stored_round(s.round)) return;
  if (s.sol_option_word == "all") write_all_solutions();
  add_to_sums(s);
}

void sample_effects_and_variances() {
  karvel_state& s = state();
  common::parfile_model& m = common::parfile();
  dense::core_state().dense_tol = sampler_tol;
  for (std::int32_t e = 1; e <= s.neff; ++e) {
    rt::Matrix<double>& g = m.G(e);
    const rt::Matrix<double>& add = s.G_add(e);
    for (std::int64_t p = 0; p < g.size(); ++p) g.data()[p] += add.data()[p];
  }
  sample_location_effects();
  if (s.fixedvar_flag) {
    keep_fixed_variances();
    return;
  }
  sample_group_covariances();
  sample_residual_covariances();
  store_covariances();
}

} // namespace karvel
