// Tessaly diagnostics of an input matrix: pattern validation, printers, the tree file, integer
// sorts and the most frequent pointer gap.
#include "tessaly/validate.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "common/lines.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "runtime/view.hpp"
#include "tessaly/files_internal.hpp"
#include "tessaly/matrix_files.hpp"
#include "tessaly/pattern.hpp"

namespace tessaly {

namespace {

using i64 = std::int64_t;
using rt::View;

// Ends the program after the message, so callers need no return path and only the first error
// found is reported.
[[noreturn]] void fail(const char* message) {
  rt::write_line(6, message);
  rt::stop();
}

// The printers' format and title line.
std::string line_format(const std::optional<std::string_view>& item_format) {
  if (!item_format.has_value()) return "(100F10.5)";
  // The item format gets a repeat count of 100: "F8.3" becomes "(100F8.3)".
  return "(100" + std::string(common::trim(*item_format)) + ")";
}

void print_title(const std::optional<std::string_view>& title) {
  // An absent title writes no line, whereas a blank one still does. Only trailing blanks are cut,
  // so leading ones keep their indentation.
  if (!title.has_value()) return;
  std::string_view t = *title;
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  rt::write_line(6, t);
}

// The position of equation k.
i64 position(const std::optional<std::span<const std::int32_t>>& perm, i64 k) {
  // Without a permutation equation k stands at position k; with one, its entry k, counted from 1,
  // gives the position.
  return perm.has_value() ? View<const std::int32_t>(*perm)(k) : k;
}

template <class T>
void insertion_sort(i64 lo, i64 hi, std::span<T> a) {
  // Bounds are inclusive and count from 1; a range of one element or none is left alone.
  if (lo >= hi) return;
  View<T> v(a);
  for (i64 i = lo + 1; i <= hi; ++i) {
    const T x = v(i);
    i64 j = i - 1;
    // Larger elements move up one place until x fits. The test j >= lo comes first, so nothing
    // before the range is read. For 3 1 2 the passes give 1 3 2 and then 1 2 3.
    for (; j >= lo && v(j) > x; --j) v(j + 1) = v(j);
    v(j + 1) = x;
  }
}

template <class T>
void quick_sort(i64 lo, i64 hi, std::span<T> a) {
  // Returns ahead of the index checks, so an empty range may have bounds outside the array.
  if (lo >= hi) return;
  RT_CHECK_INDEX("sort range", lo, 1, static_cast<i64>(a.size()));
  RT_CHECK_INDEX("sort range", hi, 1, static_cast<i64>(a.size()));
  // Integers equal in value cannot be told apart, so any correct sort gives the same array.
  std::sort(a.begin() + (lo - 1), a.begin() + hi);
}

template <class T>
gap_run frequent_gap(std::int32_t n, std::span<const T> p) {
  // Without any gap the result is a default gap_run; below this point d has at least one element,
  // which d[0] relies on.
  if (n <= 0) return {};
  View<const T> v(p);
  std::vector<i64> d(static_cast<std::size_t>(n));
  // Needs n + 1 pointers, and subtracts in 64 bits for both pointer widths. Pointers 1 4 7 9 with
  // n = 3 give the gaps 3 3 2.
  for (i64 i = 1; i <= n; ++i) d[static_cast<std::size_t>(i - 1)] = i64(v(i + 1)) - i64(v(i));
  // Sorting brings equal gaps together, so the loop below only has to measure runs: 2 3 3 yields
  // gap 3 with count 2.
  quick_sort<i64>(1, n, d);
  gap_run best{d[0], 0};
  for (std::size_t i = 0; i < d.size();) {
    std::size_t j = i;
    while (j < d.size() && d[j] == d[i]) ++j;
    // The strict comparison keeps the earlier run on a tie, which is the smallest of the equally
    // frequent gaps. The initial count of 0 means the first run is always taken.
    if (static_cast<i64>(j - i) > best.count) best = {d[i], static_cast<i64>(j - i)};
    i = j;
  }
  return best;
}

} // namespace

// Checks the row pointers first and the column numbers after, row by row, and stops the program at
// the first violation. The matrix values are accepted but not examined.
void validate_ija(std::int32_t neq, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                  std::span<const double>, std::int32_t listing) {
  if (neq < 1) fail("ERROR: neq < 1");
  if (static_cast<i64>(ia.size()) < i64(neq) + 1) fail("ERROR: ia has fewer than neq+1 entries");
  View<const std::int32_t> p(ia), col(ja);
  std::vector<std::int32_t> count(static_cast<std::size_t>(neq) + 1, 0);  // count[j], j = 1..neq
  for (std::int32_t i = 1; i <= neq; ++i) {
    std::fill(count.begin() + i, count.end(), 0);
    const i64 k1 = p(i), k2 = i64(p(i + 1)) - 1;
    // An empty row fails as well: ia(i) = ia(i+1) = 4 gives k1 = 4 and k2 = 3. Every row must hold
    // at least one entry.
    if (k2 < k1) fail("ERROR: ia(i) > ia(i+1)-1");
    if (k1 < 1 || k2 < 1) fail("ERROR: zero or negative ia");
    // Must come before the listing and the entry loop, since both read ja up to k2.
    if (k2 > static_cast<i64>(ja.size())) fail("ERROR: ia(i+1)-1 beyond the end of ja");
    // Bit 0 of listing turns the output on. A row is printed before its columns are checked, so
    // the row that causes a column error is already visible when the program stops.
    if ((listing & 1) != 0)
      rt::write(6, "(a,2i5,a,(1000i4))", "ia=", k1, k2, "; ja=",
                ja.subspan(static_cast<std::size_t>(k1 - 1), static_cast<std::size_t>(k2 - k1 + 1)));
    for (i64 k = k1; k <= k2; ++k) {
      const std::int32_t j = col(k);
      // Both range tests precede the use of j as an index into count.
      if (j < 1) fail("ERROR: zero or negative j");
      if (j > neq) fail("ERROR: j > neq");
      if (count[static_cast<std::size_t>(j)] > 0) fail("ERROR: j found twice or more");
      ++count[static_cast<std::size_t>(j)];
    }
  }
}

void print_ija_dense(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                     std::span<const double> a, std::optional<std::span<const std::int32_t>> perm,
                     std::optional<std::string_view> title, std::optional<std::string_view> item_format) {
  const std::string format = line_format(item_format);
  print_title(title);
  // A negative n becomes 0 here; cast directly to size_t it would turn into an enormous length.
  std::vector<double> row(static_cast<std::size_t>(std::max<std::int32_t>(n, 0)));
  for (i64 k = 1; k <= n; ++k) {
    const i64 pk = position(perm, k);
    for (i64 l = 1; l <= n; ++l) {
      const i64 pl = position(perm, l);
      i64 at = 0;
      // Each element is looked up with the smaller position as the row, so one stored triangle
      // prints as a full symmetric matrix. Positions 5 and 2 read element (2,5), whichever of them
      // is the row being printed.
      row[static_cast<std::size_t>(l - 1)] = get_ija_element(static_cast<std::int32_t>(std::min(pk, pl)),
                                                             static_cast<std::int32_t>(std::max(pk, pl)), ia, ja, a, at);
    }
    rt::write(6, format, row);
  }
}

void print_dense_matrix(std::int32_t n, sparse::mat_ref<const double> A,
                        std::optional<std::span<const std::int32_t>> perm, std::optional<std::string_view> title,
                        std::optional<std::string_view> item_format) {
  const std::string format = line_format(item_format);
  print_title(title);
  std::vector<double> row(static_cast<std::size_t>(std::max<std::int32_t>(n, 0)));
  for (i64 k = 1; k <= n; ++k) {
    // The permutation applies to rows and columns alike, and each element is read where it stands,
    // with no symmetry assumed.
    for (i64 l = 1; l <= n; ++l) row[static_cast<std::size_t>(l - 1)] = A(position(perm, k), position(perm, l));
    rt::write(6, format, row);
  }
}

void print_vector(std::int32_t n, std::span<const double> x, std::optional<std::span<const std::int32_t>> perm,
                  std::optional<std::string_view> title, std::optional<std::string_view> item_format) {
  const std::string format = line_format(item_format);
  print_title(title);
  View<const double> v(x);
  // Every element is a write of its own, so the vector is printed one value to a line.
  for (i64 k = 1; k <= n; ++k) rt::write(6, format, v(position(perm, k)));
}

// Writes one edge from each node to its parent, and the BT direction draws parents above their
// children. Without a free unit or a writable place it returns silently, leaving the caller no
// sign that no file was written.
void write_etree_dot(std::string_view name, std::int32_t n, std::span<const std::int32_t> parent) {
  const std::int32_t unit = find_free_unit();
  if (unit < 0) return;
  const std::string file(common::trim(name));
  if (!detail::writable_place(file)) return;
  rt::open(unit, file, {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  View<const std::int32_t> up(parent);
  std::string out = "digraph tree {\n  graph [rankdir = BT]\n";
  for (i64 j = 1; j <= n; ++j) {
    // A parent of zero or less marks a root, which gets no edge of its own. A root without
    // children therefore does not appear in the file at all.
    if (up(j) <= 0) continue;
    rt::put_i(out, j, 10);
    out += "->";
    rt::put_i(out, up(j), 10);
    out += ";\n";
  }
  out += "}\n";
  rt::write_text(unit, out);
  rt::close(unit);
}

void insertion_sort_int(i64 lo, i64 hi, std::span<std::int32_t> a) { insertion_sort(lo, hi, a); }
void insertion_sort_int(i64 lo, i64 hi, std::span<std::int64_t> a) { insertion_sort(lo, hi, a); }
void quick_sort_int(i64 lo, i64 hi, std::span<std::int32_t> a) { quick_sort(lo, hi, a); }
void quick_sort_int(i64 lo, i64 hi, std::span<std::int64_t> a) { quick_sort(lo, hi, a); }

gap_run most_frequent_gap(std::int32_t n, std::span<const std::int32_t> p) { return frequent_gap(n, p); }
gap_run most_frequent_gap(std::int32_t n, std::span<const std::int64_t> p) { return frequent_gap(n, p); }

} // namespace tessaly
