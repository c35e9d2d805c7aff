// Tessaly's public state procedures: thin entries on the solver state over the factor access,
// the load and the printers of the library.
#include "tessaly/procedures.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/units.hpp"
#include "tessaly/layout.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/status.hpp"
#include "tessaly/validate.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Entries below that call this can test the step straight away, because even the first call on a
// fresh state finds it initialised.
solver_state& ready() {
  solver_state& s = state();
  s.ensure_initialised();
  return s;
}

// The pattern (ia, ja) of order n fits its arrays and its columns lie in 1..n.
bool pattern_fits(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::size_t values) {
  // The size test comes before ia[0] is read. An order of 0 still needs one row pointer, equal to
  // 1.
  if (n < 0 || ia.size() < std::size_t(n) + 1 || ia[0] != 1) return false;
  // Pointers that start at 1 and never fall keep each row's range inside 1..nnz, so callers index
  // ja and a without further checks.
  for (i32 i = 0; i < n; ++i)
    if (ia[std::size_t(i) + 1] < ia[std::size_t(i)]) return false;
  const i64 nnz = i64(ia[std::size_t(n)]) - 1;
  // Must precede the scan of ja, which reads nnz values. Longer arrays are accepted and their tail
  // is not looked at.
  if (i64(ja.size()) < nnz || i64(values) < nnz) return false;
  return std::all_of(ja.begin(), ja.begin() + nnz, [n](i32 j) { return j >= 1 && j <= n; });
}

std::string line_format(std::optional<std::string_view> item, std::string_view standard) {
  return "(100" + std::string(item ? *item : standard) + ")";
}

} // namespace

// Checks everything first, then edits matrix, right-hand side and solver flags in turn, so a
// refused call changes nothing but status.
void apply_constraints(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<double> a,
                       std::span<const i32> flags, double value, i32& status, std::optional<std::span<double>> rhs) {
  solver_state& s = ready();
  if (!pattern_fits(n, ia, ja, a.size()) || flags.size() < std::size_t(n) || (rhs && rhs->size() < std::size_t(n))) {
    status = st_arguments;
    return;
  }
  // Only bit 0 counts: a flag of 3 constrains the equation, a flag of 2 does not.
  auto flagged = [&](i32 i) { return (flags[std::size_t(i - 1)] & 1) != 0; };
  for (i32 i = 1; i <= n; ++i)
    for (i32 k = ia[std::size_t(i - 1)]; k < ia[std::size_t(i)]; ++k) {
      const i32 j = ja[std::size_t(k - 1)];
      // Both ends are tested because only the upper triangle is stored. With equation 2 flagged,
      // (1,2) and (2,3) become 0 and (2,2) becomes value.
      if (flagged(i) || flagged(j)) a[std::size_t(k - 1)] = i == j ? value : 0.0;
    }
  if (rhs)
    for (i32 i = 1; i <= n; ++i)
      if (flagged(i)) (*rhs)[std::size_t(i - 1)] = 0.0;
  // Without solver arrays of this order the matrix and rhs edits still stand and status is still
  // st_ok; only the solver's flags stay as they were.
  if (s.factor.cflag.size() == n && s.ordering.iperm.size() == n) {
    // iperm takes the caller's equation to its place in the factor's order: with iperm = (3,1,2),
    // flags(1) lands in cflag(3). The whole flag word is copied, not just bit 0.
    for (i32 i = 0; i < n; ++i) s.factor.cflag.data()[s.ordering.iperm.data()[i] - 1] = flags[std::size_t(i)];
    s.ip(ip_constraints) = 1;
  }
  status = st_ok;
}

void get_ordering(std::optional<std::span<i32>> perm, std::optional<std::span<i32>> iperm) {
  const solver_state& s = ready();
  if (s.step() < step_symbolic) return;
  auto copy = [](const rt::Array<i32>& from, std::span<i32> to) {
    std::copy_n(from.data(), std::min<i64>(from.size(), i64(to.size())), to.begin());
  };
  if (perm) copy(s.ordering.perm, *perm);
  if (iperm) copy(s.ordering.iperm, *iperm);
}

void get_col_to_sn(std::span<i32> map) {
  const solver_state& s = ready();
  const i64 n = s.ip(ip_n);
  const rt::Array<i32>& m = s.symbolic.snmap;
  // A map shorter than n is zeroed as a whole, never partly filled. Supernode numbers start at 1,
  // so 0 cannot be mistaken for one.
  if (!m.empty() && n > 0 && m.size() >= n && i64(map.size()) >= n)
    std::copy_n(m.data(), n, map.begin());
  else
    std::fill(map.begin(), map.end(), 0);
}

double get_factor_element(i32 i, i32 j, i32* position) {
  const solver_state& s = ready();
  i64 pos = 0;
  double v = 0.0;
  if (s.step() >= step_numeric)
    v = get_sx2_factor_element(s.symbolic, {s.factor.sx2.data(), std::size_t(s.factor.sx2.size())}, s.ip(ip_panel),
                               i, j, pos);
  if (position) *position = static_cast<i32>(pos);
  return v;
}

void set_factor_element(i32 i, i32 j, double value, i32* position) {
  solver_state& s = ready();
  // Leaves position unwritten, whereas get_factor_element sets it to 0 in the same case.
  if (s.step() < step_numeric) return;
  const i64 pos = set_sx2_factor_element(s.symbolic, {s.factor.sx2.data(), std::size_t(s.factor.sx2.size())},
                                         s.ip(ip_panel), i, j, value);
  if (position) *position = static_cast<i32>(pos);
}

void load_matrix_into_factor(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<const double> a,
                             i32& status) {
  solver_state& s = ready();
  if (s.step() < step_symbolic) {
    status = st_step;
    return;
  }
  const symbolic_record& sym = s.symbolic;
  // The order matters: pattern_fits proves that ia holds n+1 pointers before ia(n+1) is read for
  // the entry count.
  if (n != s.ip(ip_n) || !pattern_fits(n, ia, ja, a.size()) || i64(ia[std::size_t(n)]) - 1 != s.ip(ip_nnz) ||
      sym.n() != n || s.ordering.iperm.size() != n || s.factor.cflag.size() != n) {
    status = st_arguments;
    return;
  }
  // Runs before the storage is zeroed, so a refused matrix leaves an existing factor and its step
  // code intact.
  if (first_non_finite(n, ia, ja, a).k != 0) {
    status = st_input;
    return;
  }
  // Number of values the supernodes occupy: valptr(ns+1) = 11 gives 10. Without supernodes valptr
  // is not read.
  const i64 lx = sym.ns() >= 1 ? sym.valptr(sym.ns() + 1) - 1 : 0;
  std::span<double> sx2(s.factor.sx2.data(), std::size_t(s.factor.sx2.size()));
  // Positions that exist only through fill receive no matrix entry, so they would otherwise keep
  // values of the previous factor.
  zero_values(sx2.first(std::size_t(lx)));
  // The storage holds matrix values from here on, a partial load included: no factor.
  s.ip(ip_step) = step_symbolic;
  // Set in advance for the early return below; a load that stops part-way reports st_size with the
  // step already lowered.
  status = st_size;
  if (n >= 1 && !load_factor(n, ia, ja, a, {s.ordering.iperm.data(), std::size_t(n)}, sym, s.ip(ip_panel),
                             {s.factor.cflag.data(), std::size_t(n)}, true, sx2))
    return;
  status = st_ok;
}

i32 negative_pivot_equation(std::span<const i32> ia, std::span<const i32> ja, std::span<const double> a, double tol) {
  const solver_state& s = ready();
  const i64 n = s.ip(ip_n);
  if (s.step() != step_numeric || s.ordering.perm.size() != n || !pattern_fits(i32(n), ia, ja, a.size())) return 0;
  // The result is a position in the factor's order, hence the lookup in perm. 0 means none and
  // must not index the one-based perm.
  const i32 j = first_negative_pivot(s, ia, ja, a, tol);
  return j == 0 ? 0 : s.ordering.perm(j);
}

void get_int_param_either(i32 number, i32* value4, i64* value8, i32* status) {
  solver_state& s = ready();
  i32 r = st_ok;
  // value4 wins when both pointers are given, and value8 is then not written. With neither, only
  // the number's range is checked.
  if (value4) r = get_int_param(s, number, value4);
  else if (value8) r = get_int_param8(s, number, value8);
  else if (number < 1 || number > nparams) r = st_parameter;
  if (status) *status = r;
}

void print_factor(std::optional<std::string_view> title, std::optional<std::string_view> item_format,
                  bool show_positions, bool show_supernodes) {
  const solver_state& s = ready();
  if (s.step() < step_numeric) return;
  const i32 n = static_cast<i32>(s.ip(ip_n));
  const std::span<const double> sx2(s.factor.sx2.data(), std::size_t(s.factor.sx2.size()));
  const i64 SM = s.ip(ip_panel);
  rt::write_line(6, title ? *title : std::string_view{});
  // When both switches are set, positions are printed rather than supernodes.
  const bool integers = show_positions || show_supernodes;
  const std::string format = line_format(item_format, integers ? "I5" : "F11.5");
  std::vector<double> values(static_cast<std::size_t>(std::max(n, 0)));
  std::vector<i64> items(values.size());
  for (i32 i = 1; i <= n; ++i) {
    for (i32 j = 1; j <= n; ++j) {
      i64 pos = 0;
      values[std::size_t(j - 1)] = get_sx2_factor_element(s.symbolic, sx2, SM, i, j, pos);
      // Membership is judged by position, not value, so a stored zero still shows its supernode.
      // An entry at position 17 in a column of supernode 2 prints 17 or 2.
      items[std::size_t(j - 1)] = show_positions ? pos : (pos > 0 ? s.symbolic.snmap(j) : 0);
    }
    if (integers)
      rt::write(6, format, items);
    else
      rt::write(6, format, values);
  }
}

void print_perm(std::optional<std::string_view> format) {
  const solver_state& s = ready();
  if (s.step() < step_symbolic) return;
  const std::string f(format ? *format : "(30I3)");
  const std::vector<i32> perm(s.ordering.perm.begin(), s.ordering.perm.end());
  const std::vector<i32> iperm(s.ordering.iperm.begin(), s.ordering.iperm.end());
  rt::write(6, f, perm);
  rt::write(6, f, iperm);
}

void print_supernodes() {
  const solver_state& s = ready();
  const symbolic_record& sym = s.symbolic;
  const i32 ns = sym.ns();
  // The limit of 20 matches the 20 items of the formats below, so numbers and widths line up as
  // one row each.
  if (sym.snode.empty() || ns > 20) return;
  std::vector<i32> numbers, widths;
  for (i32 t = 1; t <= ns; ++t) {
    numbers.push_back(t);
    // snode holds first columns plus an end mark: 1, 4, 6 gives widths 3 and 2.
    widths.push_back(sym.snode(t + 1) - sym.snode(t));
  }
  rt::write_line(6, "SuperNodes:");
  rt::write(6, "(20I5)", numbers);
  rt::write(6, "(20I5)", widths);
}

void write_tree_dot(std::string_view name) {
  const solver_state& s = state();
  // Takes the state without ready(), so the initialised test has to come before the step is read.
  if (s.not_initialised || s.step() < step_symbolic) return;
  const symbolic_record& sym = s.symbolic;
  write_etree_dot(name, sym.ns(), {sym.stree.data(), std::size_t(sym.stree.size())});
}

std::string_view solver_version() { return "0.9.87"; }

} // namespace tessaly
