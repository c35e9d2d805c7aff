// Iterative solvers: preconditioned conjugate gradients, conjugate gradients squared and BiCGSTAB for
// dense and hash-stored matrices, one body each over a small view of the matrix, with the diagonal
// or block-diagonal preconditioner.
#include "genomic/products/pcg.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dense/wrappers.hpp"
#include "genomic/products/matvec_internal.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "sparse/algebra.hpp"
#include "sparse/convert.hpp"
#include "varnex/varnex90.hpp"

namespace genomic {

namespace {

using vec = std::vector<double>;

using mv::fail;

// What the solvers use of a dense matrix: its order, elements and products with the whole square.
struct dense_view {
  // A reference, not a copy: the matrix must outlive the view. The solvers are templates over the
  // members n, get and mult, and print_entry also reaches the matrix through A.
  const sparse::densem& A;
  std::int32_t n() const { return A.n; }
  double get(std::int32_t i, std::int32_t j) const { return sparse::get_densem(i, j, A); }
  // y = A x (y distinct from x): one pass over the matrix through BLAS.
  void mult(const vec& x, vec& y) const {
    // The matrix is passed as a general one, so both triangles must be filled. The factor 0.0
    // means that the old contents of y do not enter the result.
    dense::dgemm_wrap('N', 'N', A.n, 1, A.n, 1.0, A.x.data(), A.n, x.data(), A.n, 0.0, y.data(), A.n);
  }
};

// Offers the same members as dense_view, so that each solver body serves both storages.
struct hashm_view {
  const sparse::sparse_hashm& A;
  std::int32_t n() const { return A.n; }
  double get(std::int32_t i, std::int32_t j) const { return sparse::get_hashm(i, j, A); }
  void mult(const vec& x, vec& y) const {
    // The product arrives in an array of its own and is copied over y, which must already have n
    // values.
    const rt::Array<double> r = sparse::mult_hashm_vec(A, x);
    std::copy(r.begin(), r.end(), y.begin());
  }
};

// Checks made before anything else: b and x of n values, the block size at least 1, a dense matrix
// holding its n x n values.
void check_call(std::string_view who, std::int64_t n, std::size_t nb, std::size_t nx,
                std::optional<std::int32_t> block_size) {
  if (static_cast<std::int64_t>(nb) != n || static_cast<std::int64_t>(nx) != n)
    fail(who, "b and x hold " + std::to_string(nb) + " and " + std::to_string(nx) +
                  " values for a matrix of order " + std::to_string(n));
  // An absent block size passes, as it selects the diagonal preconditioner.
  if (block_size && *block_size < 1) fail(who, "block size below 1: " + std::to_string(*block_size));
}
void check_call(std::string_view who, const sparse::densem& A, std::size_t nb, std::size_t nx,
                std::optional<std::int32_t> block_size) {
  // The BLAS product takes the order from A.n and reads the values through a bare pointer, so the
  // extents must agree before any solver runs.
  if (A.n < 0 || A.x.rows() != A.n || A.x.cols() != A.n)
    fail(who, "matrix of order " + std::to_string(A.n) + " without its values");
  check_call(who, A.n, nb, nx, block_size);
}
void check_call(std::string_view who, const sparse::sparse_hashm& A, std::size_t nb, std::size_t nx,
                std::optional<std::int32_t> block_size) {
  check_call(who, A.n, nb, nx, block_size);
}

// The length is taken from a; b must hold at least as many values.
double dot(std::span<const double> a, std::span<const double> b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// The inverse of the diagonal (block size absent or 1) or of the diagonal blocks of A.
class preconditioner {
public:
  template <class View>
  preconditioner(const View& A, std::optional<std::int32_t> block_size) {
    const std::int32_t n = A.n();
    // Held in 64 bits so that first + s - 1 cannot overflow when the block size is near the 32-bit
    // limit.
    const std::int64_t s = block_size.value_or(1);
    if (s <= 1) {
      d_.assign(static_cast<std::size_t>(n), 0.0);
      for (std::int32_t i = 1; i <= n; ++i) {
        const double a = A.get(i, i);
        // A zero on the diagonal keeps 0 in d_. That component of every search direction is then
        // 0, and its unknown stays at the starting value.
        if (a != 0.0) d_[static_cast<std::size_t>(i - 1)] = 1.0 / a;
      }
      return;
    }
    blocks_ = true;
    // Each block enters whole through its upper triangle (zeros too), so that the inverse on C's
    // pattern is the complete inverse of every block.
    sparse::sparse_hashm M;
    sparse::init_hashm(M, n);
    // With n = 5 and a block size of 2 the blocks are rows 1-2, 3-4 and 5 alone.
    for (std::int64_t first = 1; first <= n; first += s) {
      const std::int64_t last = std::min<std::int64_t>(n, first + s - 1);
      for (std::int64_t i = first; i <= last; ++i)
        for (std::int64_t j = i; j <= last; ++j) {
          const auto ii = static_cast<std::int32_t>(i), jj = static_cast<std::int32_t>(j);
          sparse::add_hashm(A.get(ii, jj), ii, jj, M);
        }
    }
    // The hash table only serves to assemble the blocks. After the conversion C_ is the working
    // copy, inverted in place and kept for apply.
    sparse::CONVERT_HASH_IJA(C_, M);
    sparse::reset_hashm(M);
    varnex::Varnex90("invert", C_);
    varnex::Varnex90("reset", C_);
  }

  // Sets z to the preconditioner times r; z must already have the length of r.
  void apply(const vec& r, vec& z) const {
    if (blocks_) {
      const rt::Array<double> t = sparse::mult_ija_vec(C_, r);
      std::copy(t.begin(), t.end(), z.begin());
    } else {
      for (std::size_t i = 0; i < r.size(); ++i) z[i] = r[i] * d_[i];
    }
  }

private:
  // Tells which of the two stores below the constructor filled: d_ when false, C_ when true.
  bool blocks_ = false;
  vec d_;
  sparse::IJA C_;
};

float cpu_now() { return static_cast<float>(dense::cpu_seconds()); }

// Seconds per round in single precision; 0 when no round ran.
float per_round(float t0, float t1, std::int32_t rounds) {
  return rounds > 0 ? (t1 - t0) / static_cast<float>(rounds) : 0.0f;
}

// Rounds and ratio describe the last completed round. The default values are what a right-hand
// side of zeros reports.
struct outcome {
  std::int32_t rounds = 0;
  double ratio = 0.0;
  float seconds = 0.0f;  // per round
};

// r = b - A x.
template <class View>
void residual(const View& A, std::span<const double> b, const vec& x, vec& r, vec& w) {
  // w is scratch and loses its contents, so callers pass a vector whose value they no longer need.
  A.mult(x, w);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = b[i] - w[i];
}

// Each round applies the preconditioner to r, makes the new direction p, multiplies it once by A,
// and moves x and r along it. For A = 4 and b = 8 from x = 0: z = 2, tau = 16, p = 2, w = 8, alpha
// = 16 / 16 = 1, so x = 2 and r = 0 after one round.
template <class View>
outcome pcg(const View& A, std::span<const double> b, std::span<double> xout, std::optional<std::int32_t> block_size,
            std::int32_t print_level, const sparse::sparse_iter_options& opt) {
  const std::size_t n = b.size();
  const double bb = dot(b, b);
  outcome out;
  if (bb == 0.0) {
    // The ratio would be 0/0: the solution of A x = 0 is x = 0.
    std::fill(xout.begin(), xout.end(), 0.0);
    return out;
  }
  // Built only after the test for a zero right-hand side, since inverting the blocks can be
  // costly.
  const preconditioner M(A, block_size);
  vec x(n, 0.0), r(n), z(n), p(n), w(n);
  // From x = 0 the residual is b itself, which saves a product; otherwise the caller's x is the
  // starting point.
  if (opt.zero_start) {
    std::copy(b.begin(), b.end(), r.begin());
  } else {
    std::copy(xout.begin(), xout.end(), x.begin());
    residual(A, b, x, r, w);
  }
  const float t0 = cpu_now();
  const double crit = static_cast<double>(opt.convergence);
  double tau_prev = 0.0;
  for (std::int32_t k = 1; k <= opt.max_rounds; ++k) {
    M.apply(r, z);
    const double tau = dot(r, z);
    if (k == 1) {
      p = z;
    } else {
      // This beta keeps the new direction conjugate to the previous one with respect to A; it
      // needs tau of the round before, saved at the loop's end.
      const double beta = tau / tau_prev;
      for (std::size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
    }
    A.mult(p, w);
    const double alpha = tau / dot(w, p);
    for (std::size_t i = 0; i < n; ++i) x[i] += alpha * p[i];
    // The updated residual drifts from the true one through rounding, so it is periodically
    // computed afresh. z can be the scratch vector because the next round overwrites it anyway.
    if (k % 100 == 0) {
      residual(A, b, x, r, z);
    } else {
      for (std::size_t i = 0; i < n; ++i) r[i] -= alpha * w[i];
    }
    // A ratio of squared norms: a criterion of 1e-12 asks for a residual norm of 1e-6 times that
    // of b.
    out.ratio = dot(r, r) / bb;
    out.rounds = k;
    if (print_level >= 2) rt::write(6, "(a,i5,a,g11.4)", "round = ", k, "  convergence = ", out.ratio);
    if (out.ratio < crit) break;
    tau_prev = tau;
  }
  out.seconds = per_round(t0, cpu_now(), out.rounds);
  // Reached by convergence and by running out of rounds alike; the caller tells them apart only by
  // the printed ratio.
  std::copy(x.begin(), x.end(), xout.begin());
  return out;
}

// "Solving by <name>", then the checks of the call.
template <class View>
void print_entry(std::string_view name, const View& A, std::span<const double> b, std::span<double> x,
                 std::optional<std::int32_t> block_size) {
  std::string line("Solving by ");
  line += name;
  rt::print(line);
  check_call(name, A.A, b.size(), x.size(), block_size);
}

void free_format_summary(const outcome& o) {
  rt::print(o.rounds, " iterations,   convergence criterion=", o.ratio, " sec/round=", o.seconds);
}

// What CGS and BiCGSTAB start from: b as a vector, its squared norm and the preconditioner (made
// only when b is not zero).
struct start_point {
  // An empty M is the signal to the solvers that b was zero and the call is already complete.
  vec b;
  double bb = 0.0;
  std::optional<preconditioner> M;
};

// The entry line and the checks of the call, x set to 0, then the start point; with b zero the
// summary line of no round and no preconditioner.
template <class View>
start_point start(std::string_view name, const View& A, std::span<const double> b, std::span<double> xout,
                  std::optional<std::int32_t> block_size) {
  print_entry(name, A, b, xout, block_size);
  start_point s;
  s.b.assign(b.begin(), b.end());
  s.bb = dot(s.b, s.b);
  // Zeroing x here settles two cases: it is the solution for b = 0, and it is what remains when a
  // solver breaks down and skips its final copy.
  std::fill(xout.begin(), xout.end(), 0.0);
  if (s.bb == 0.0) free_format_summary(outcome{});
  else s.M.emplace(A, block_size);
  return s;
}

// The entry line, the checks, then the rounds.
template <class View>
void cgs(std::string_view name, const View& A, std::span<const double> b, std::span<double> xout,
         std::optional<std::int32_t> block_size, const sparse::sparse_iter_options& opt) {
  const start_point s = start(name, A, b, xout, block_size);
  if (!s.M) return;
  const preconditioner& M = *s.M;
  const vec& bv = s.b;
  const double bb = s.bb;
  const std::size_t n = b.size();
  outcome out;
  vec x(n, 0.0), r = bv, u(n), p(n), q(n), ph(n), vh(n), uh(n);
  const float t0 = cpu_now();
  const double crit = static_cast<double>(opt.convergence);
  double rho_prev = 0.0;
  bool failed = false;
  for (std::int32_t k = 1; k <= opt.max_rounds; ++k) {
    const double rho = dot(bv, r);
    // A zero rho would make this step zero and the next beta a division by zero. It cannot occur
    // in round 1, where r = b and rho is the squared norm already found to be non-zero.
    if (rho == 0.0) {
      rt::print("CGS Fail ");
      failed = true;
      break;
    }
    if (k == 1) {
      u = r;
      p = u;
    } else {
      const double beta = rho / rho_prev;
      for (std::size_t i = 0; i < n; ++i) {
        u[i] = r[i] + beta * q[i];
        // Uses the u just computed together with q and p of the round before, so it must follow
        // the line above and precede the new q.
        p[i] = u[i] + beta * (q[i] + beta * p[i]);
      }
    }
    M.apply(p, ph);
    A.mult(ph, vh);
    const double alpha = rho / dot(bv, vh);
    for (std::size_t i = 0; i < n; ++i) {
      // q needs vh as the product A ph, so it is formed before the next statement reuses vh for u
      // + q, the direction of the x update.
      q[i] = u[i] - alpha * vh[i];
      vh[i] = u[i] + q[i];
    }
    M.apply(vh, uh);
    for (std::size_t i = 0; i < n; ++i) x[i] += alpha * uh[i];
    // vh changes meaning again, now A times uh, so that r moves by the same step as x.
    A.mult(uh, vh);
    for (std::size_t i = 0; i < n; ++i) r[i] -= alpha * vh[i];
    out.ratio = dot(r, r) / bb;
    out.rounds = k;
    rt::print("round ", k, "   convergence=", out.ratio);
    if (out.ratio < crit) break;
    rho_prev = rho;
  }
  out.seconds = per_round(t0, cpu_now(), out.rounds);
  // x is iterated in a local vector, and after a breakdown the caller keeps the zeros set at the
  // start.
  if (!failed) std::copy(x.begin(), x.end(), xout.begin());
  free_format_summary(out);
}

// Each round has two half steps: along ph with length alpha, leaving the residual s, then along sh
// with length omega, which reduces s further. For A = 4 and b = 8 the first half is enough: ph =
// 2, v = 8, alpha = 1, s = 0, and the run ends with x = 2.
template <class View>
void bicgstab(std::string_view name, const View& A, std::span<const double> b, std::span<double> xout,
              std::optional<std::int32_t> block_size, const sparse::sparse_iter_options& opt) {
  const start_point sp = start(name, A, b, xout, block_size);
  if (!sp.M) return;
  const preconditioner& M = *sp.M;
  const vec& bv = sp.b;
  const double bb = sp.bb;
  const std::size_t n = b.size();
  outcome out;
  vec x(n, 0.0), r = bv, p(n), v(n), s(n), ph(n), sh(n), t(n);
  const float t0 = cpu_now();
  const double crit = static_cast<double>(opt.convergence);
  // These, with p and v, carry over from one round to the next, so alpha and omega must live
  // outside the loop.
  double rho_prev = 0.0, alpha = 0.0, omega = 0.0;
  bool failed = false;
  for (std::int32_t k = 1; k <= opt.max_rounds; ++k) {
    const double rho = dot(bv, r);
    if (rho == 0.0) {
      failed = true;
      break;
    }
    if (k == 1) {
      p = r;
    } else {
      // Both divisors are non-zero here: a zero rho or omega in the previous round would have
      // ended the loop.
      const double beta = (rho / rho_prev) * (alpha / omega);
      // p and v on the right are still those of the previous round; v is replaced only by the
      // product below.
      for (std::size_t i = 0; i < n; ++i) p[i] = r[i] + beta * (p[i] - omega * v[i]);
    }
    M.apply(p, ph);
    A.mult(ph, v);
    alpha = rho / dot(bv, v);
    for (std::size_t i = 0; i < n; ++i) s[i] = r[i] - alpha * v[i];
    const double sratio = dot(s, s) / bb;
    // Leaving here saves the second product. With a positive criterion it also catches s = 0, for
    // which t would be 0 and omega 0 / 0.
    if (sratio < crit) {
      rt::print("round ", k, "   convergence by norms=", sratio);
      for (std::size_t i = 0; i < n; ++i) x[i] += alpha * ph[i];
      out.ratio = sratio;
      out.rounds = k;
      break;
    }
    M.apply(s, sh);
    A.mult(sh, t);
    // This omega minimises the norm of s - omega t, the residual left after the second half step.
    omega = dot(t, s) / dot(t, t);
    if (omega == 0.0) {
      failed = true;
      break;
    }
    for (std::size_t i = 0; i < n; ++i) x[i] += alpha * ph[i] + omega * sh[i];
    // t has done its work once omega is known, so it can be the scratch vector of the fresh
    // residual; r is then b - A x with the x just updated.
    if (k % 50 == 0) {
      residual(A, b, x, r, t);
    } else {
      for (std::size_t i = 0; i < n; ++i) r[i] = s[i] - omega * t[i];
    }
    out.ratio = dot(r, r) / bb;
    out.rounds = k;
    rt::print("round ", k, "   convergence=", out.ratio);
    if (out.ratio < crit) break;
    rho_prev = rho;
  }
  // Both breakdowns report here, after the loop. The rounds and ratio in the summary are those of
  // the last completed round, since a failing round does not update them.
  if (failed) rt::print("BiCGSAB Fail ");
  out.seconds = per_round(t0, cpu_now(), out.rounds);
  if (!failed) std::copy(x.begin(), x.end(), xout.begin());
  free_format_summary(out);
}

} // namespace

void SOLVE_DENSEM_PCG(const sparse::densem& A, std::span<const double> b, std::span<double> x,
                      std::optional<std::int32_t> block_size, std::optional<std::int32_t> print_level) {
  check_call("SOLVE_DENSEM_PCG", A, b.size(), x.size(), block_size);
  const std::int32_t level = print_level.value_or(2);
  // The print level governs the lines per round inside pcg and the summary below; the results do
  // not depend on it.
  const outcome o = pcg(dense_view{A}, b, x, block_size, level, sparse::settings().iter);
  if (level >= 1)
    rt::write(6, "(i0,a,g10.3,a,g10.3)", o.rounds, " iterations,   convergence criterion=", o.ratio,
              " sec per round=", o.seconds);
}

void SOLVE_SPARSE_HASHM_PCG(const sparse::sparse_hashm& A, std::span<const double> b, std::span<double> x,
                            std::optional<std::int32_t> block_size, std::optional<std::int32_t> print_level) {
  if (A.storage == 'f') rt::print("SOLVE_SPARSE_HASHM_PCG: not work Non-Symetric full-stored matrix");
  // Runs after the storage message, so a full-stored matrix with wrong vector lengths prints that
  // message before it stops.
  check_call("SOLVE_SPARSE_HASHM_PCG", A, b.size(), x.size(), block_size);
  const std::int32_t level = print_level.value_or(2);
  const outcome o = pcg(hashm_view{A}, b, x, block_size, level, sparse::settings().iter);
  if (level >= 1) rt::write(6, "(i5,a,g11.4)", o.rounds, " iterations,   convergence criterion=", o.ratio);
}

void SOLVE_DENSEM_CGS(const sparse::densem& A, std::span<const double> b, std::span<double> x,
                      std::optional<std::int32_t> block_size) {
  // No check here: the solver prints its entry line and makes the checks itself, using the name
  // passed as the first argument.
  cgs("SOLVE_DENSEM_CGS", dense_view{A}, b, x, block_size, sparse::settings().iter);
}

void SOLVE_SPARSE_HASHM_CGS(const sparse::sparse_hashm& A, std::span<const double> b, std::span<double> x,
                            std::optional<std::int32_t> block_size) {
  cgs("SOLVE_SPARSE_HASHM_CGS", hashm_view{A}, b, x, block_size, sparse::settings().iter);
}

void SOLVE_DENSEM_BiCGSTAB(const sparse::densem& A, std::span<const double> b, std::span<double> x,
                           std::optional<std::int32_t> block_size) {
  bicgstab("SOLVE_DENSEM_BiCGSTAB", dense_view{A}, b, x, block_size, sparse::settings().iter);
}

void SOLVE_SPARSE_HASHM_BiCGSTAB(const sparse::sparse_hashm& A, std::span<const double> b, std::span<double> x,
                                 std::optional<std::int32_t> block_size) {
  // The settings are passed by the caller at this point, so a change to them takes effect from the
  // next call.
  bicgstab("SOLVE_SPARSE_HASHM_BiCGSTAB", hashm_view{A}, b, x, block_size, sparse::settings().iter);
}

} // namespace genomic
