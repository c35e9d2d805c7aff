// Varnex90 entry: the operation table, the copies of right-hand sides and results, the advance
// of the factorization state, the reset, and the pattern that tells one matrix from another.
#include "varnex/varnex90.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "executor.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "tessaly/tessaly.hpp"

namespace varnex {

using i32 = std::int32_t;
using i64 = std::int64_t;

namespace {

// A 64-bit mix of one position (splitmix64's finalizer): summed over the entries, it gives a
// fingerprint that does not depend on the order of the entries within a row.
std::uint64_t mix(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Replaces the work vector by one of size/2 + 1 zeros (none when negative), releasing the old.
void allocate_work(varnex90_state& v, i64 size) {
  std::vector<double>(std::size_t(std::max<i64>(size / 2 + 1, 0)), 0.0).swap(v.work);
}

void reset(varnex90_state& v) {
  if (module().use_tessaly)
    tessaly::init_solver_state();
  else
    std::vector<double>().swap(v.work);
  v.state = -1;
  v.work_size = 100;
  v.held = work_contents::nothing;
}

[[noreturn]] void missing(const char* message) {
  rt::fail(message);
}

// The package's own back end keeps the ordering and the factor in the work vector: "per" and
// "exp" need them to belong to this matrix.
void require_held(const varnex90_state& v, work_contents needed, const char* message) {
  if (module().use_tessaly) return;
  const bool ok = v.held_pattern == v.last &&
                  (needed == work_contents::ordering ? v.held != work_contents::nothing : v.held == needed);
  if (!ok) missing(message);
}

} // namespace

matrix_pattern pattern_of(const sparse::IJA& A) {
  matrix_pattern p;
  p.n = A.n;
  if (A.n <= 0 || A.ia.size() < i64(A.n) + 1) return p;
  const i32* ia = A.ia.data();
  const i32* ja = A.ja.data();
  const i64 len = A.ja.size();
  p.nnz = i64(ia[A.n]) - 1;
  std::uint64_t h = 0;
  for (i32 i = 1; i <= A.n; ++i) {
    const i64 lo = std::max<i64>(ia[i - 1], 1), hi = std::min<i64>(ia[i] - 1, len);
    const std::uint64_t row = std::uint64_t(std::uint32_t(i)) << 32;
    for (i64 k = lo; k <= hi; ++k) h += mix(row | std::uint32_t(ja[k - 1]));
  }
  p.fingerprint = h;
  return p;
}

void varnex90_advance(varnex90_context& c) {
  varnex90_state& v = module().v90;
  if (v.state == -1) {
    allocate_work(v, v.work_size);
    v.held = work_contents::nothing;
    v.state = 0;
  }
  if (v.state == 0) {
    Varnex90_Tessaly(c, "ordering");
    Varnex90_Tessaly(c, "symbolic_fact");
    v.held = work_contents::ordering;
    v.held_pattern = v.last;
    v.state = 1;
  }
  if (v.state == 1) {
    Varnex90_Tessaly(c, "numeric_fact");
    v.held = work_contents::factor;
    v.held_pattern = v.last;
    v.state = 2;
  }
}

void Varnex90(std::string_view operation, sparse::IJA& A, std::optional<std::span<const float>> RS,
              std::optional<std::span<float>> SOL, double* DET, std::optional<i32> print_level,
              std::optional<i32> max_memory, i32* rank, std::optional<std::span<const double>> RS8,
              std::optional<std::span<double>> SOL8, std::optional<i32> unit, std::optional<bool> pre_perm,
              std::optional<bool> post_perm, std::optional<std::span<i32>> PERM, sparse::IJA* factor,
              std::optional<i32> nrhs, std::optional<sparse::mat_ref<const double>> MRS8,
              std::optional<sparse::mat_ref<double>> MSOL8, std::optional<i32> startj) {
  varnex90_state& v = module().v90;
  // Another matrix (order or pattern) than in the previous call: its ordering is to be found.
  const matrix_pattern p = pattern_of(A);
  if (p != v.last) {
    v.last = p;
    v.state = std::min(v.state, 0);
  }

  varnex90_context c{A};
  c.DET = DET;
  c.max_memory = max_memory.value_or(2147483647);
  c.rank = rank;
  c.PERM = PERM;
  c.factor = factor;
  c.nrhs = nrhs;
  c.startj = startj;
  c.post_perm = post_perm.value_or(true);
  c.pre_perm = pre_perm.value_or(true);
  c.unit = unit.value_or(0);
  c.print_level = print_level.value_or(0);
  const i64 n = std::max(A.n, 0);

  // The operations with one vector: x from the double- or the single-precision pair, the step,
  // x back into the result of the same pair.
  auto vector_operation = [&](std::string_view word) {
    c.x.assign(std::size_t(n), 0.0);
    const bool doubles = RS8 && SOL8;
    if (doubles)
      std::copy_n(RS8->begin(), std::min<i64>(n, i64(RS8->size())), c.x.begin());
    else if (RS && SOL)
      std::transform(RS->begin(), RS->begin() + std::min<i64>(n, i64(RS->size())), c.x.begin(),
                     [](float f) { return double(f); });
    else
      missing("Varnex90: optional parameter SOL or RS missing");
    varnex90_advance(c);
    Varnex90_Tessaly(c, word);
    if (doubles)
      std::copy_n(c.x.begin(), std::min<i64>(n, i64(SOL8->size())), SOL8->begin());
    else
      std::transform(c.x.begin(), c.x.begin() + std::min<i64>(n, i64(SOL->size())), SOL->begin(),
                     [](double d) { return float(d); });
    std::vector<double>().swap(c.x);
  };

  std::string key(operation.substr(0, 3));
  key.resize(3, ' ');
  if (key == "fac") {
    v.state = std::min(v.state, 1);
    varnex90_advance(c);
  } else if (key == "sol") {
    vector_operation("solve");
  } else if (key == "m_i" || key == "mti") {
    vector_operation("m_inv_fact_t");
  } else if (key == "mni") {
    vector_operation("m_inv_fact_n");
  } else if (key == "xni") {
    if (!nrhs) missing("Varnex90: nrhs missing");
    const i64 m = std::max(*nrhs, 0);
    c.X.allocate(m, n);
    if (!MRS8 || !MSOL8) missing("Varnex90: optional parameter MSOL8 or MRS8 missing");
    for (i64 i = 1; i <= std::min(n, MRS8->cols); ++i)
      for (i64 r = 1; r <= std::min(m, MRS8->rows); ++r) c.X(r, i) = (*MRS8)(r, i);
    varnex90_advance(c);
    Varnex90_Tessaly(c, "x_inv_fact_n");
    for (i64 i = 1; i <= std::min(n, MSOL8->cols); ++i)
      for (i64 r = 1; r <= std::min(m, MSOL8->rows); ++r) (*MSOL8)(r, i) = c.X(r, i);
  } else if (key == "m_f") {
    vector_operation("m_fact");
  } else if (key == "inv") {
    varnex90_advance(c);
    Varnex90_Tessaly(c, "inverse");
    v.state = 1;
    v.held = work_contents::ordering;
  } else if (key == "res") {
    reset(v);
  } else if (key == "det" || key == "lde") {
    if (!DET) missing(key == "det" ? "Varnex90: optional parameter DET missing" : "Varnex90: optional parameter DET misiing");
    varnex90_advance(c);
    Varnex90_Tessaly(c, key == "det" ? "det" : "ldet");
  } else if (key == "sta") {
    Varnex90_Tessaly(c, "statistics");
  } else if (key == "per") {
    if (!PERM) missing("Varnex90: optional parameter PERM misiing");
    require_held(v, work_contents::ordering, "Varnex90: no ordering of this matrix to hand out: factorize it first");
    Varnex90_Tessaly(c, "export_perm");
  } else if (key == "exp") {
    if (!factor) missing("Varnex90: optional parameter PERM misiing");
    require_held(v, work_contents::factor, "Varnex90: no factor of this matrix to export: factorize it first");
    Varnex90_Tessaly(c, "export_fact");
  } else if (key == "sme" || key == "sfi") {
    varnex90_advance(c);
    Varnex90_Tessaly(c, key == "sme" ? "savem" : "savef");
    v.saved_state = v.state;
  } else if (key == "lme" || key == "lfi") {
    // The state changes only with a factorization brought back.
    Varnex90_Tessaly(c, key == "lme" ? "loadm" : "loadf");
    if (c.loaded) {
      v.state = v.saved_state;
      v.held = work_contents::factor;
      v.held_pattern = v.last;
    }
  } else {
    rt::print("Varnex90 operation ", operation, " unknown");
  }
}

void varnex90_call(std::string_view operation, sparse::IJA& A, std::optional<std::span<const double>> RS8,
                   std::optional<std::span<double>> SOL8, std::optional<i32> unit, std::optional<i32> print_level,
                   std::optional<bool> pre_perm, std::optional<bool> post_perm) {
  Varnex90(operation, A, {}, {}, nullptr, print_level, {}, nullptr, RS8, SOL8, unit, pre_perm.value_or(true),
           post_perm.value_or(true));
}

} // namespace varnex
