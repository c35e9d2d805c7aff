// Recursive relationships on the pedigree arrays: CFFA, with the inbreeding memo in the module f,
// and A22 by the recursive rule.
#include <string>
#include <vector>

#include "pedigree/a22.hpp"
#include "pedigree/internal.hpp"
#include "pedigree/pedigree.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pedigree {

namespace {


void check_f(const pedigree_arrays& pa) {
  if (pa.f.empty()) rt::fail("CFFA: not allocated f");
  if (pa.f.size() != static_cast<std::int64_t>(pa.n) + 1 || pa.f.lb() != 0)
    rt::fail("CFFA: f of " + std::to_string(pa.f.size()) + " values for a pedigree of " + std::to_string(pa.n) + " animals");
}

// The module pedigree as the recursion reads it, the position of an animal being its number: the
// larger number of a pair is split by its parents. Stops on a parent outside 0 .. animal - 1.
std::vector<ped_row> recursion_rows(const pedigree_arrays& pa) {
  std::vector<ped_row> rows(static_cast<std::size_t>(pa.n) + 1);
  for (std::int32_t a = 1; a <= pa.n; ++a) {
    const std::int32_t s = pa.ped(a, 2), d = pa.ped(a, 3);
    if (s < 0 || d < 0 || s >= a || d >= a)
      rt::fail("CFFA: animal " + std::to_string(a) + " has parents " + std::to_string(s) + " and " + std::to_string(d) +
           " outside 0 .. " + std::to_string(a - 1) + ": pedigree not numbered parents first");
    rows[static_cast<std::size_t>(a)] = {s, d, a, 0};
  }
  return rows;
}

// a(a, b) with the memo of inbreeding in pa.f.
double cffa(pedigree_arrays& pa, const std::vector<ped_row>& rows, std::int32_t a, std::int32_t b) {
  if (a < 0 || a > pa.n || b < 0 || b > pa.n)
    rt::fail("CFFA: animals " + std::to_string(a) + " and " + std::to_string(b) + " outside 0 .. " + std::to_string(pa.n));
  if (a == 0 || b == 0) return 0.0;
  static const double no_groups[1] = {0.0};
  const recursion_input in{rows, no_groups, 0.5};
  return rel_coef(in, std::span<double>(pa.f.data(), static_cast<std::size_t>(pa.f.size())), a, b);
}

} // namespace

double CFFA(std::int32_t a, std::int32_t b) {
  pedigree_arrays& pa = ped_arrays();
  check_f(pa);
  return cffa(pa, recursion_rows(pa), a, b);
}

void make_a22_recursive(sparse::densem& A22, std::span<const std::int32_t> genId) {
  const float t0 = cpu_seconds();
  pedigree_arrays& pa = ped_arrays();
  internal::check_genotyped(genId, pa.n);
  const std::int32_t ngen = static_cast<std::int32_t>(genId.size());
  sparse::init_densem(A22, ngen);
  reset_f(-1.0);
  const std::vector<ped_row> rows = recursion_rows(pa);
  // Both triangles, each by its own recursion.
  for (std::int32_t i = 1; i <= ngen; ++i)
    for (std::int32_t j = 1; j <= ngen; ++j)
      A22.x(i, j) = cffa(pa, rows, genId[static_cast<std::size_t>(i) - 1], genId[static_cast<std::size_t>(j) - 1]);
  rt::print("   Calculating A22 recursive Matrix...elapsed time", cpu_seconds() - t0);
}

} // namespace pedigree
