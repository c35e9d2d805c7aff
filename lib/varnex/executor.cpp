// Varnex90 step executor: the dispatch of a step word to its back end, the back-end calls, the
// common tail with the growth of the work vector, and the steps that order, factorize, solve,
// multiply by the factor or its inverse, invert, take the determinant, report and hand out the
// ordering.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/timers.hpp"
#include "executor.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "factor.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/procedures.hpp"
#include "tessaly/tessaly.hpp"
#include "varnex.hpp"

namespace varnex {

using i32 = std::int32_t;
using i64 = std::int64_t;

namespace backend {

i4span work_ints(varnex90_state& v) { return {reinterpret_cast<i32*>(v.work.data()), v.work.size() * 2}; }

r8span scratch_sol() { return {&module().v90.scratch, 1}; }

void driver(varnex90_context& c, step_run& r, const driver_call& d) {
  varnex90_state& v = module().v90;
  sparse::IJA& A = c.A;
  varnex(d.option, A.n, {A.ia.data(), std::size_t(A.ia.size())}, {A.ja.data(), std::size_t(A.ja.size())},
         {A.a.data(), std::size_t(A.a.size())}, d.sol, r.flag, d.io, 99, d.free.value_or(v.work_size), r.need,
         d.is.value_or(work_ints(v)), d.iaux.value_or(i4span(v.info)), d.iaux2.value_or(i4span(v.scratch2)), 0, 0,
         {}, 0, v.rank);
}

tessaly::pak_args tessaly_args(varnex90_context& c, step_run& r, const i32& msglvl) {
  sparse::IJA& A = c.A;
  tessaly::pak_args p;
  p.n = &A.n;
  if (!A.ia.empty()) p.ia = std::span<const i32>(A.ia.data(), std::size_t(A.ia.size()));
  if (!A.ja.empty()) p.ja = std::span<const i32>(A.ja.data(), std::size_t(A.ja.size()));
  if (!A.a.empty()) p.a = std::span<double>(A.a.data(), std::size_t(A.a.size()));
  p.msglvl = &msglvl;
  p.status = &r.status;
  return p;
}

double tessaly_real_param(i32 code) {
  double& value = module().v90.scratch;
  tessaly::pak_args p;
  p.param = &code;
  p.rvalue = &value;
  tessaly::TessalyPak(3, p);
  return value;
}

} // namespace backend

namespace {

enum class step {
  ordering, symbolic_fact, numeric_fact, solve, m_inv_fact_t, m_inv_fact_n, x_inv_fact_n, m_fact, det, ldet,
  inverse, statistics, export_perm, export_fact, savem, loadm, savef, loadf
};
constexpr std::array<std::string_view, 18> step_names = {
    "ordering", "symbolic_fact", "numeric_fact", "solve",      "m_inv_fact_t", "m_inv_fact_n",
    "x_inv_fact_n", "m_fact",    "det",          "ldet",       "inverse",      "statistics",
    "export_perm",  "export_fact", "savem",      "loadm",      "savef",        "loadf"};

i32 tessaly_int_param(i32 code) {
  i32 value = 0;
  tessaly::pak_args p;
  p.param = &code;
  p.ivalue = &value;
  tessaly::TessalyPak(3, p);
  return value;
}

// The ordering, the symbolic and the numeric factorization: task or option code, the Tessaly
// real parameter of the step's time, and the label of the time line.
struct factor_step {
  i32 code, time_param;
  const char* label;
};

// A value that is not finite is refused before either package factorizes (the package's own
// factorization would drop a NaN pivot as a dependent equation, Tessaly's would say only its
// status): the stop names its place.
void check_finite_values(const sparse::IJA& A, bool tessaly) {
  if (A.n < 1 || A.ia.size() < i64(A.n) + 1) return;
  const std::span<const i32> ia(A.ia.data(), std::size_t(A.ia.size())), ja(A.ja.data(), std::size_t(A.ja.size()));
  const std::span<const double> a(A.a.data(), std::size_t(A.a.size()));
  if (i64(ja.size()) < i64(ia[std::size_t(A.n)]) - 1 || i64(a.size()) < i64(ia[std::size_t(A.n)]) - 1) return;
  if (const tessaly::entry_place e = tessaly::first_non_finite(A.n, ia, ja, a); e.k != 0) {
    rt::print(tessaly ? "Varnex90 (Tessaly): A value of the matrix is not finite."
                      : "Varnex90: A value of the matrix is not finite.");
    rt::fail(" Matrix element not finite, row ", e.row, " column ", e.col, ": ", e.value);
  }
}

// Tessaly's pivot test sets aside a pivot clearly below zero as if its equation were dependent:
// on the package's road that stops as the package's own factorization does.
void check_tessaly_pivots(const sparse::IJA& A) {
  const std::span<const i32> ia(A.ia.data(), std::size_t(A.ia.size())), ja(A.ja.data(), std::size_t(A.ja.size()));
  const std::span<const double> a(A.a.data(), std::size_t(A.a.size()));
  if (const i32 row = tessaly::negative_pivot_equation(ia, ja, a, pivot_tolerance); row != 0)
    rt::fail(" Matrix not semipositive-definite, row ", row);
}

void run_factor_step(varnex90_context& c, step_run& r, const factor_step& s, bool ordering) {
  const bool tessaly = module().use_tessaly;
  const bool numeric = s.code == 40;
  double seconds = 0;
  if (numeric) check_finite_values(c.A, tessaly);
  if (tessaly) {
    const i32 msglvl = -c.print_level;
    tessaly::TessalyPak(s.code, backend::tessaly_args(c, r, msglvl));
    if (numeric && r.status == 0) check_tessaly_pivots(c.A);
    seconds = backend::tessaly_real_param(s.time_param);
  } else {
    if (ordering) rt::open(99, "varnex90.ord");
    backend::driver(c, r, {.option = s.code, .sol = backend::scratch_sol()});
    if (ordering) rt::close(99);
  }
  if (ordering && c.print_level >= 3)
    rt::print(tessaly ? "Varnex90(Tessaly): size=" : "Varnex90: size=", c.A.n, "  #nonzeroes=", c.A.nnz);
  if (c.print_level >= 2) {
    // The package's own back end times nothing itself: it prints the processor time so far.
    if (tessaly)
      rt::print(s.label, seconds);
    else
      rt::print(s.label, common::cputime());
  }
}

// The steps with one vector, x, in place: the solve (50) and the products with the factor.
void run_vector_step(varnex90_context& c, step_run& r, i32 code) {
  if (module().use_tessaly) {
    const i32 msglvl = -c.print_level;
    tessaly::pak_args p = backend::tessaly_args(c, r, msglvl);
    p.rhs = std::span<const double>(c.x);
    p.sol = std::span<double>(c.x);
    tessaly::TessalyPak(code, p);
  } else {
    backend::driver(c, r, {.option = code, .sol = c.x});
  }
}

// The code of a product with the factor's inverse: base, +2 without pre-, +1 without
// post-permutation.
i32 product_code(const varnex90_context& c, i32 base) { return base + (c.pre_perm ? 0 : 2) + (c.post_perm ? 0 : 1); }

void step_x_inv_fact_n(varnex90_context& c, step_run& r) {
  varnex90_state& v = module().v90;
  const i32 code = product_code(c, 115);
  const i32 nrhs = c.nrhs.value_or(0);
  v.info[0] = nrhs;
  v.info[1] = 1;
  c.startj_stored = c.startj.value_or(0);
  const bool tessaly = module().use_tessaly;
  if (c.print_level > 1)
    rt::print(tessaly ? "Varnex90_Tessaly: tessaly opcode=" : "Varnex90_Tessaly: varnex opcode=", code);
  if (tessaly) {
    tessaly::mult_sx2_inv_vectors(nrhs, sparse::mat_ref<double>(c.X), r.status, true, false, c.pre_perm,
                                  c.post_perm, 0);
  } else {
    backend::driver(c, r, {.option = code, .sol = {c.X.data(), std::size_t(c.X.size())}});
  }
}

void step_det(varnex90_context& c, step_run& r, i32 code) {
  if (module().use_tessaly) {
    const i32 msglvl = -c.print_level;
    tessaly::pak_args p = backend::tessaly_args(c, r, msglvl);
    p.det = c.DET;
    tessaly::TessalyPak(code, p);
  } else {
    backend::driver(c, r, {.option = code, .sol = backend::scratch_sol()});
    *c.DET = module().v90.scratch;
  }
}

void step_inverse(varnex90_context& c, step_run& r) {
  if (module().use_tessaly) {
    const i32 msglvl = -c.print_level;
    tessaly::TessalyPak(61, backend::tessaly_args(c, r, msglvl));
    const double seconds = backend::tessaly_real_param(60);
    if (c.print_level > 1) rt::print("inversion time=", seconds);
  } else {
    backend::driver(c, r, {.option = 61, .sol = backend::scratch_sol()});
    if (c.print_level > 1) rt::print("inversion time=", common::cputime());
  }
}

void step_statistics(varnex90_context& c, step_run& r) {
  if (module().use_tessaly) {
    const i32 msglvl = -c.print_level;
    tessaly::pak_args p = backend::tessaly_args(c, r, msglvl);
    p.a.reset();
    tessaly::TessalyPak(80, p);
  } else {
    backend::driver(c, r, {.option = 80, .sol = backend::scratch_sol()});
  }
}

void step_export_perm(varnex90_context& c, step_run& r) {
  std::span<i32> perm = *c.PERM;
  if (module().use_tessaly) {
    tessaly::pak_args p;
    p.perm = perm;
    p.status = &r.status;
    tessaly::TessalyPak(12, p);
  } else {
    const i4span is = backend::work_ints(module().v90);
    const std::size_t n = std::min({std::size_t(std::max(c.A.n, 0)), perm.size(), is.size()});
    std::copy_n(is.begin(), n, perm.begin());
  }
}

void run_step(step s, varnex90_context& c, step_run& r) {
  switch (s) {
  case step::ordering: return run_factor_step(c, r, {10, 52, "ordering time ="}, true);
  case step::symbolic_fact: return run_factor_step(c, r, {20, 54, "symbolic factorization time="}, false);
  case step::numeric_fact: return run_factor_step(c, r, {40, 56, "numerical factorization time="}, false);
  case step::solve: return run_vector_step(c, r, 50);
  case step::m_inv_fact_t: return run_vector_step(c, r, product_code(c, 90));
  case step::m_inv_fact_n: return run_vector_step(c, r, product_code(c, 95));
  case step::x_inv_fact_n: return step_x_inv_fact_n(c, r);
  case step::m_fact: return run_vector_step(c, r, 100);
  case step::det: return step_det(c, r, 54);
  case step::ldet: return step_det(c, r, 55);
  case step::inverse: return step_inverse(c, r);
  case step::statistics: return step_statistics(c, r);
  case step::export_perm: return step_export_perm(c, r);
  case step::export_fact: return step_export_fact(c, r);
  case step::savem: return step_savem(c, r);
  case step::loadm: return step_loadm(c, r);
  case step::savef: return step_savef(c, r);
  case step::loadf: return step_loadf(c, r);
  }
}

} // namespace

// The tail after a Tessaly step: the rank on success, a stop after the message otherwise.
void tessaly_tail(varnex90_context& c, const step_run& r) {
  varnex90_state& v = module().v90;
  if (r.status == 0) {
    if (c.rank) {
      v.rank = tessaly_int_param(51);
      *c.rank = v.rank;
    }
    return;
  }
  if (r.status == 90) {
    rt::print("Varnex90 (Tessaly): Too many non-zero elements in the Cholesky factor.");
    rt::print("The index for work vector exceeds the limit of 2**31.");
    rt::fail("Non-zeros in the factor:      ", tessaly_int_param(44));
  }
  rt::print("Varnex90 (Tessaly): An error occurred.");
  rt::fail(tessaly::status_message(r.status));
}

namespace {

// The tail after a step of the package's own back end: true when done, false when the work
// vector was grown and the step is to run again.
bool varnex_tail(varnex90_context& c, step_run& r) {
  varnex90_state& v = module().v90;
  switch (classify_flag(r.flag, r.need, v.work_size)) {
  case varnex_outcome::done:
    if (c.rank) *c.rank = v.rank;
    return true;
  case varnex_outcome::grow: {
    const i64 size = required_size(r.flag, r.need);
    if (size > c.max_memory) {
      rt::print("Varnex90: memory needed:", i32(std::min<i64>(size, 2147483647)));
      rt::fail("         maxmimum memory allowed:", c.max_memory);
    }
    if (c.print_level >= 1) rt::print("memory increased from:", v.work_size, " to:", i32(size));
    // Never smaller than the vector held: a shortage always asks for more than the work size.
    std::vector<double> bigger(std::max(std::size_t(size / 2 + 1), v.work.size()), 0.0);
    std::copy(v.work.begin(), v.work.end(), bigger.begin());
    v.work.swap(bigger);
    v.work_size = i32(size);
    return false;
  }
  case varnex_outcome::overflow: {
    rt::print("Varnex90 (varnex): Too many non-zero elements in the Cholesky factor.");
    rt::print("The index for work vector exceeds the limit of 2**30 (not 2**31).");
    const i32 option = r.flag / 10;
    if (option == 10 || option == 20 || option == 70) {
      // The ordering or the symbolic factorization failed: the count is what it reached (the
      // statistics record still holds the previous matrix's).
      const i64 counted = module().symbolic_entries;
      if (counted >= 0) rt::print("Non-zeros in the factor:      ", counted);
      else rt::print("Non-zeros in the factor:      ", "unknown");
    } else {
      // Option 81 leaves the information array alone when the layout itself overflows: maxu
      // then comes from the statistics record, where option 81 takes it from.
      v.info[1] = module().stats.i4(2);
      step_run info;
      backend::driver(c, info, {.option = 81, .sol = backend::scratch_sol()});
      rt::print("Non-zeros in the factor:      ", v.info[1]);
    }
    rt::fail("Please use simpler models, or try ", "\"OPTION use_tessaly\"", ".");
  }
  case varnex_outcome::failed:
    break;
  }
  rt::fail("varnex: unknown error flag: ", r.flag);
}

} // namespace

void Varnex90_Tessaly(varnex90_context& c, std::string_view word) {
  const auto found = std::find(step_names.begin(), step_names.end(), word);
  if (found == step_names.end()) {
    rt::fail("Varnex90_Tessaly: unknown step ", word);
  }
  const step s = static_cast<step>(found - step_names.begin());
  for (;;) {
    step_run r;
    run_step(s, c, r);
    if (module().use_tessaly) return tessaly_tail(c, r);
    if (varnex_tail(c, r)) return;
  }
}

} // namespace varnex
