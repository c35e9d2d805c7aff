// Varnex statistics record and report, the accuracy check of a solution and the count of empty
// rows.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "runtime/modules.hpp"
#include "runtime/units.hpp"
#include "varnex.hpp"
#include "varnex_ordering/view.hpp"

namespace varnex {

using detail::v1;
using i32 = std::int32_t;

// Word numbers are 1-based. The bits are copied with memcpy because the storage is an integer
// array, and reading it through a double pointer would break the aliasing rules. A zeroed word
// reads back as 0.0, so counters need no other initialization after a reset.
double varnex_stats::r8(int k) const {
  double v;
  std::memcpy(&v, &word[k - 1], sizeof v);
  return v;
}

// Replaces all 8 bytes, so using it on one of words 1-4 would destroy the integer that i4 reads
// there.
void varnex_stats::set_r8(int k, double v) { std::memcpy(&word[k - 1], &v, sizeof v); }

varnex_module& module() { return rt::module_instance<varnex_module>(); }

// The order, the free storage and the rank come from the caller; the other figures come from st,
// words 2-4 through i4 and words 11 and up through r8.
void varnex_statistics(i32 n, i32 free, i32 io, const varnex_stats& st, i32 rank) {
  for (std::string_view line : {"               **************", "               **** Varnex ***",
                                "               **************", "                   Jun 1994", "",
                                "              SPARSE STATISTICS"})
    rt::write_line(io, line);
  // A label and its value: a count (truncated), processor seconds, or an average per sparse solve.
  enum class kind { count, seconds, average };
  struct field {
    std::string_view label;
    double value;
    kind k;
  };
  auto print = [&](std::initializer_list<field> fields) {
    for (const field& f : fields) {
      if (f.k == kind::count)
        rt::write(io, "(a,i25)", f.label, std::int64_t(f.value));
      else
        rt::write(io, f.k == kind::seconds ? "(a,f25.6)" : "(a,f25.3)", f.label, f.value);
    }
  };
  const double solves = st.r8(13);
  // The upper-triangle count is added in double, so it cannot overflow 32 bits: 2,000,000,000 rows
  // plus 1,000,000,000 off-diagonal entries prints 3,000,000,000.
  print({{"      DIMENSION OF MATRIX     =", double(n), kind::count},
         {"      RANK                    =", double(rank), kind::count},
         {"      STORAGE AVAILABLE       =", double(free), kind::count},
         {"      MAXIMUM NEEDED          =", double(st.i4(3)), kind::count},
         {"      NZE IN UPPER TRIANGULAR =", double(n) + st.i4(4), kind::count},
         {"      NZE IN FACTOR           =", double(st.i4(2)), kind::count},
         {"      NO. OF CALLS NUM FACT   =", st.r8(11), kind::count},
         {"      NO. OF CALLS SOLVE      =", st.r8(12), kind::count},
         {"      NO. OF CALLS SPARS SOLV =", solves, kind::count},
         {"      NO. OF CALLS DET / LDET =", st.r8(14), kind::count},
         {"      NO. OF CALLS SPARS INV  =", st.r8(15), kind::count}});
  // The path statistics only when a sparse solve ran (their averages divide by the count).
  if (solves != 0)
    print({{"      MAX NO. NODES           =", st.r8(30), kind::count},
           {"      MAX PATH LENGTH         =", st.r8(31), kind::count},
           {"      AVG NO. NODES FPATH     =", st.r8(32) / solves, kind::average},
           {"      AVG NO. NODES BPATH     =", st.r8(33) / solves, kind::average},
           {"      AVG FPATH LENGTH        =", st.r8(34) / solves, kind::average},
           {"      AVG BPATH LENGTH        =", st.r8(35) / solves, kind::average}});
  print({{"      TOTAL CPU TIME IN Varnex =", st.r8(20), kind::seconds},
         {"      TIME FOR FINDING ORDER  =", st.r8(21), kind::seconds},
         {"      TIME FOR SYMBOLIC FAC   =", st.r8(22), kind::seconds},
         {"      TIME FOR NUMERICAL FAC  =", st.r8(24), kind::seconds},
         {"      TIME FOR SOLVE          =", st.r8(25), kind::seconds},
         {"      TIME FOR SPARSE SOLVE   =", st.r8(27), kind::seconds},
         {"      TIME FOR SPARSE INVERSE =", st.r8(26), kind::seconds}});
}

// Forms the symmetric product in one pass over the stored triangle. An off-diagonal pair stored in
// both triangles would count twice in the row with the larger index.
void CHECKB(i32 n, ci4span ia, ci4span ja, cr8span a, cr8span x, cr8span b, double tol, r8span w, i32 io,
            i32& flag) {
  v1 p(ia), col(ja);
  v1 av(a), xv(x), bv(b);
  v1 wv(w);
  // The whole vector is cleared up front because row i also adds into later rows before the loop
  // reaches them.
  for (i32 i = 1; i <= n; ++i) wv(i) = 0;
  for (i32 i = 1; i <= n; ++i)
    for (i32 k = p(i); k < p(i + 1); ++k) {
      const i32 j = col(k);
      // Must come before j indexes x and w.
      if (j < 1 || j > n) continue;
      wv(i) += av(k) * xv(j);
      // The mirrored entry: with a(1,3) = 2 and x = (1, 0, 4), row 1 gains 8 and row 3 gains 2.
      // The diagonal is added once.
      if (j > i) wv(j) += av(k) * xv(i);
    }
  double sum = 0;
  for (i32 i = 1; i <= n; ++i) {
    rt::write_list(io, i, wv(i), bv(i));
    // A row that stores nothing can still receive mirrored terms, yet its difference stays out of
    // the sum while n still counts it.
    if (p(i + 1) > p(i)) sum += std::abs(wv(i) - bv(i));
  }
  const double dev = n > 0 ? sum / n : 0.0;
  if (dev > tol) {
    flag = 1;
    rt::write_list(io, "ERROR in CHECKB: not accurate solution");
    rt::write_list(io, "observed deviation = ", dev);
    rt::write_list(io, "maximum allowed    = ", tol);
  }
}

// With ia = 1, 3, 3, 4 and ja = 1, 2, 3 the result is 1 and one empty row is reported; a row
// holding just its diagonal is not empty but adds nothing.
std::int64_t count_empty_rows(i32 n, ci4span ia, ci4span ja, i32 io) {
  v1 p(ia), col(ja);
  i32 empty = 0;
  std::int64_t off = 0;
  for (i32 i = 1; i <= n; ++i) {
    if (p(i + 1) == p(i)) ++empty;
    for (i32 k = p(i); k < p(i + 1); ++k)
      if (col(k) != i) ++off;
  }
  if (empty > 0) rt::write_list(io, "WARNING! ", empty, " empty rows");
  return off;
}

} // namespace varnex
