// Tessaly statistics report: names of the methods, the supernode widths and the report lines.
#include "tessaly/statistics_report.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/units.hpp"
#include "tessaly/saved.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Turns the solver state into a printed report on unit 6. The small writers fix the column layout,
// the name functions translate integer codes into labels, and frequent_width condenses the
// supernode boundaries into one width and its count. The report reads the parameters and the
// symbolic record, and the only change it can make to the state is the first initialisation. With
// no matrix processed it ends after the heading.
void text(std::string_view t) { rt::write(6, "(a)", t); }
void integer(std::string_view label, i64 v) { rt::write(6, "(a,i14)", label, v); }
void name(std::string_view label, std::string_view v) { rt::write(6, "(a,a14)", label, v); }
void megabytes(std::string_view label, double v) { rt::write(6, "(a,f14.1)", label, v); }
void seconds(std::string_view label, double cpu, double wall) { rt::write(6, "(a,2f14.1)", label, cpu, wall); }

constexpr double mega = 1048576.0;

} // namespace

// Each method that the set-one rule of parameter 13 accepts has a name here. The default of -1 in
// parameter 48, held until an ordering is recorded, gives "Unknown".
std::string_view ordering_method_name(i64 code) {
  switch (code) {
    case 0: return "METIS";
    case 1: return "AMD";
    case 2: return "QAMD";
    case 3: return "AMF";
    case 4: return "MMD";
    case 5: return "AMDPRE";
    case 8: return "No ordering";
    case 9: return "User";
    case 11: return "AMDpre0";
    default: return "Unknown";
  }
}

std::string_view factor_type_name(i64 code) {
  return code == 1 ? "Cholesky" : code == 2 ? "LDL" : "Unknown";
}

// The set-one rule stores any code from 0 up, so a stored 0, 1 or 7 is valid as a parameter but
// prints as "Unknown"; the default 2 prints as "SN LL".
std::string_view factorization_name(i64 code) {
  return code == 2 ? "SN LL" : code == 3 ? "SN MF" : code == 4 ? "SN MF w/OpenMP" : "Unknown";
}

std::string_view inversion_name(i64 code) {
  return code == 2 ? "SELINV" : code == 3 ? "INVMF" : code == 4 ? "INVMF w/OpenMP" : "Unknown";
}

// Takes ns + 1 boundaries, since the width of supernode k is the difference of two neighbours.
// Boundaries 1, 4, 5, 8, 10 give widths 3, 1, 3, 2, sorted 1, 2, 3, 3, and the result is width 3
// with count 2.
width_count frequent_width(std::span<const i32> snode, i32 ns) {
  if (ns < 1) return {};
  std::vector<i32> w(static_cast<std::size_t>(ns));
  for (i32 k = 0; k < ns; ++k) w[std::size_t(k)] = snode[std::size_t(k) + 1] - snode[std::size_t(k)];
  std::sort(w.begin(), w.end());
  width_count best;
  // Sorting has put equal widths side by side, so each pass takes one run from b up to e and the
  // next pass starts at e.
  for (std::size_t b = 0; b < w.size();) {
    std::size_t e = b;
    while (e < w.size() && w[e] == w[b]) ++e;
    // The strict comparison keeps the first run among equal counts, which is the smallest width:
    // widths 2, 2, 5, 5 give 2.
    if (i32(e - b) > best.count) best = {w[b], i32(e - b)};
    b = e;
  }
  return best;
}

void print_statistics(solver_state& s) {
  s.ensure_initialised();
  text("");
  rt::write(6, "(a,a)", " Tessaly: Tessaly Engine  Version ", version_tag);
  text(std::string(62, '-'));
  // Steps 0 and 1 have no matrix behind them, so the sizes and times below would only show reset
  // values.
  if (s.step() <= step_fresh) {
    text("  No sparse matrix is given.");
    return;
  }
  const i64 n = s.ip(ip_n), ns = s.ip(ip_nsuper);
  text(" Original MME:");
  integer("   No. of Equations                =", n);
  integer("   No. of Nonzeros                 =", s.ip(ip_nnz));
  // Shows the method recorded for the last ordering, not the one requested in parameter 13, which
  // may have been changed since.
  name("   Ordering Method                 =", ordering_method_name(s.ip(ip_method_used)));
  name("   Factor Type                     =", factor_type_name(s.ip(ip_factor_type)));
  name("   Algorithm for Factorization     =", factorization_name(s.ip(ip_fact_algo)));
  name("   Algorithm for Inversion         =", inversion_name(s.ip(ip_inv_algo)));
  text(" Supernodes (SNs):");
  integer("   No. of SNs.                     =", ns);
  const auto& snode = s.symbolic.snode;
  // The test on the length of snode keeps the span of ns + 1 entries inside the array, and ns >= 1
  // protects both the access to the last pair and the division by s4. When it fails, the four
  // width lines are left out and the report goes on.
  if (ns >= 1 && snode.size() >= ns + 1) {
    const i32 s4 = static_cast<i32>(ns);
    const std::span<const i32> first(snode.data(), std::size_t(ns) + 1);
    const width_count f = frequent_width(first, s4);
    integer("   No. of Cols. in the Last SN.    =", i32(first[std::size_t(ns)] - first[std::size_t(ns) - 1]));
    integer("   Frequent No. of Cols.           =", f.width);
    integer("   Its Count                       =", f.count);
    // The factor 100.0 makes the arithmetic floating-point: a count of 2 among 4 supernodes prints
    // 50, where integer division would give 0.
    rt::write(6, "(a,f14.5)", "   Its Ratio (%)                   =", f.count * 100.0 / s4);
  }
  integer("   Threshold of Split              =", s.ip(ip_split));
  text(" Factor (L):");
  integer("   User-defined Constraint         =", s.ip(ip_constraints));
  integer("   Rank                            =", s.ip(ip_rank));
  // Derived from the order and the rank: n = 1000 with rank 990 prints 10. While the rank is still
  // 0 the line shows n itself.
  integer("   No. of Constraints              =", n - s.ip(ip_rank));
  integer("   Panel Size                      =", s.ip(ip_panel));
  rt::write(6, "(a,2es14.3)", "   Tolerances for Kachman mod.     =", s.rp(rp_rel_tol), s.rp(rp_abs_tol));
  integer("   Detection of Panel Size (1:YES) =", s.ip(ip_auto_panel));
  text(" Memory:");
  integer("   No. of Effective Entries in L   =", s.ip(ip_l0));
  integer("   No. of Allocated Entries in L   =", s.ip(ip_lx));
  // The count becomes a double before the multiplication, so the byte total cannot overflow an
  // integer. At 8 bytes an entry, 13107200 entries print as 100.0.
  megabytes("   Storage for L              (MB) =", 8.0 * double(s.ip(ip_lx)) / mega);
  // Counts 4-byte integers from the sizes, not from the arrays' actual allocation. With n =
  // 1000000, ns = 100000 and 5000000 row indices there are 8300003 integers, printed as 31.7.
  megabytes("   Storage for Integer Arrays (MB) =",
            4.0 * double(3 * n + 3 * ns + 3 + s.ip(ip_rows_below)) / mega);
  megabytes("   Temp. Mem. for FACT.       (MB) =", 8.0 * double(s.ip(ip_fact_mem)) / mega);
  megabytes("   Temp. Mem. for INV.        (MB) =", 8.0 * double(s.ip(ip_inv_mem)) / mega);
  text(" CPU & System Time in the last call:");
  seconds("   Ordering                  (sec) =", s.rp(rp_order_cpu), s.rp(rp_order_wall));
  seconds("   Symbolic Fact.            (sec) =", s.rp(rp_symfac_cpu), s.rp(rp_symfac_wall));
  seconds("   Numerical Fact.           (sec) =", s.rp(rp_numfac_cpu), s.rp(rp_numfac_wall));
  seconds("   Sparse Inversion          (sec) =", s.rp(rp_inverse_cpu), s.rp(rp_inverse_wall));
  seconds("   Solution                  (sec) =", s.rp(rp_solve_cpu), s.rp(rp_solve_wall));
  text("");
}

} // namespace tessaly
