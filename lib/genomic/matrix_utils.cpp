// Dense relationship-matrix utilities: removed animals, difference matrices, statistics table,
// wall-clock line and storage-kind check.
#include "matrix_utils.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "common/lines.hpp"
#include "common/timers.hpp"
#include "dense/dense.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {

// Turns row and column k into those of the identity matrix for each k with a positive gen_removed
// entry. The order stays n, so the other animals keep their positions. With n = 3 and gen_removed
// = {0, 5, 0}, row 2 and column 2 become 0 and M(2,2) becomes 1.
void RemoveFromGenotyped(sparse::densem& M, std::span<const std::int32_t> gen_removed) {
  const std::int64_t n = M.x.rows(), ngen = static_cast<std::int64_t>(gen_removed.size());
  if (n != ngen || M.n != n) {
    rt::fail("RemoveFromGenotyped: Error matrices not match!!!", M.n, ngen);
  }
  for (std::int64_t k = 1; k <= n; ++k) {
    if (gen_removed[static_cast<std::size_t>(k - 1)] <= 0) continue;
    std::fill_n(M.x.col(k), n, 0.0);
    for (std::int64_t j = 1; j <= n; ++j) M.x(k, j) = 0.0;
    // Must follow both clearing steps, since each of them also zeroes the diagonal element.
    M.x(k, k) = 1.0;
  }
}

namespace {

const char* const gma22_time = "Calculating GmA22/GimA22i Matrix...elapsed time";

// The shared start of the make_gma22 forms: the message and the order check. Returns the order.
std::int64_t gma22_start(const sparse::densem& A, const sparse::densem& B, std::int32_t msg, const char* storage) {
  if (msg > 0) rt::write_line(6, std::string("Calculating GmA22/GimA22i Matrix ") + storage + " storage");
  // Checked before the callers make their result matrix, so a mismatch leaves that matrix as it
  // was.
  if (A.x.rows() != B.x.rows() || A.n != B.n) {
    rt::print();
    rt::write_line(6, "Dimension of G(i) and A22(i) not match !!!! ");
    rt::print(" G(i)   N=", A.n);
    rt::fail(" A22(i) N=", B.n);
  }
  return A.x.rows();
}

// t0 is read by the caller before gma22_start, so the time printed covers the checks and the
// allocation too. A msg of 0 or less keeps both messages quiet.
void gma22_end(std::int32_t msg, float t0) {
  if (msg > 0) rt::print(gma22_time, common::cputime() - t0);
}

} // namespace

// Each element becomes w1 * (w2 * a + w3 * b). With w1 = 2, w2 = 1 and w3 = -1, elements 1.5 and
// 1.0 give 1.0. C must be another object than A and B, because it is made anew before their
// elements are read.
void make_gma22_densem(const sparse::densem& A, const sparse::densem& B, sparse::densem& C, std::int32_t msg,
                       double w1, double w2, double w3) {
  const float t0 = common::cputime();
  const std::int64_t n = gma22_start(A, B, msg, "Densem");
  sparse::init_densem(C, static_cast<std::int32_t>(n));
  const double *a = A.x.data(), *b = B.x.data();
  double* c = C.x.data();
  // One running index serves because the three matrices share order and storage layout. The 64-bit
  // n * n does not overflow where a 32-bit product would, from order 46341 on.
  for (std::int64_t k = 0; k < n * n; ++k) c[k] += w1 * (w2 * a[k] + w3 * b[k]);
  gma22_end(msg, t0);
}

// Reads A and B at i <= j only, so whatever their lower triangles hold has no effect on S.
void make_gma22_dense_symm(const sparse::densem& A, const sparse::densem& B, sparse::dense_symm& S,
                           std::int32_t msg, double w1, double w2, double w3) {
  const float t0 = common::cputime();
  const std::int64_t n = gma22_start(A, B, msg, "Dense_symm");
  sparse::init_dense_symm(S, static_cast<std::int32_t>(n));
  // The loops below must keep this order, because at is only counted up and never computed from i
  // and j. For n = 3 the slots 1 to 6 are (1,1), (1,2), (1,3), (2,2), (2,3), (3,3).
  std::int64_t at = 1; // packed upper triangle, row by row
  for (std::int64_t i = 1; i <= n; ++i)
    for (std::int64_t j = i; j <= n; ++j, ++at) S.x(at) += w1 * (w2 * A.x(i, j) + w3 * B.x(i, j));
  gma22_end(msg, t0);
}

// Elements are taken by position from the upper triangle but stored under pedigree numbers. With
// genId = {40, 12}, the element at positions (1,2) goes to row 12, column 40.
void make_gma22_sparse_hashm(const sparse::densem& A, const sparse::densem& B, sparse::sparse_hashm& H,
                             std::span<const std::int32_t> genId, std::int32_t msg, double w1, double w2,
                             double w3) {
  const float t0 = common::cputime();
  const std::int64_t n = gma22_start(A, B, msg, "Sparse_hashm");
  if (static_cast<std::int64_t>(genId.size()) != n) {
    rt::fail("make_gma22_sparse_hashm: genId does not match the matrix order", n,
             static_cast<std::int64_t>(genId.size()));
  }
  sparse::init_hashm(H, static_cast<std::int32_t>(n));
  std::vector<sparse::hash_add> adds;
  adds.reserve(512);
  for (std::int64_t j = 1; j <= n; ++j) {
    const std::int32_t gj = genId[static_cast<std::size_t>(j - 1)];
    for (std::int64_t i = 1; i <= j; ++i) {
      const std::int32_t gi = genId[static_cast<std::size_t>(i - 1)];
      // Upper storage keeps row <= column: the smaller pedigree number is the row.
      adds.push_back({std::min(gi, gj), std::max(gi, gj), w1 * (w2 * A.x(i, j) + w3 * B.x(i, j))});
      // Additions go to the table in batches of 512, and the buffer is reused. Order 40 has 820
      // elements: one full batch here and 308 left for the call after the loops.
      if (adds.size() == 512) {
        sparse::add_hashm(adds, H);
        adds.clear();
      }
    }
  }
  sparse::add_hashm(adds, H);
  gma22_end(msg, t0);
}

namespace {

// Smallest and largest value as the system's array reductions give them: NaN values are passed
// over unless all are NaN; an empty set gives the largest finite value and its negative.
std::pair<double, double> min_max(std::span<const double> v) {
  constexpr double big = std::numeric_limits<double>::max();
  // Starting from the infinities, not from big, lets a set holding only +infinity return that
  // value as its minimum.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  bool any = false;
  for (double x : v) {
    if (std::isnan(x)) continue;
    any = true;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  if (any) return {lo, hi};
  if (v.empty()) return {big, -big};
  return {std::nan(""), std::nan("")};
}

} // namespace

// Works in two passes over the columns, as the squares need the off-diagonal mean from the first.
// Off-diagonal sums are found by taking the diagonal's share from the total over all elements.
void print_matrix_stats(const sparse::densem& M, const matrix_option& opt) {
  const rt::Array<double> d = dense::get_diag(M.x);
  const std::int64_t n = M.x.rows();
  constexpr double big = std::numeric_limits<double>::max();

  double sum_d = 0.0;
  for (double x : d) sum_d += x;
  const double mean_d = sum_d / static_cast<double>(n);
  double dev_d = 0.0, dev_do = 0.0;
  const auto [min_d, max_d] = min_max(std::span<const double>(d.data(), d.vec().size()));

  // The sums of a column on its own (the columns on the threads), then the columns' sums in order:
  // the same values on any number of threads.
  std::vector<double> col_sum(static_cast<std::size_t>(n)), col_dev(static_cast<std::size_t>(n));
  std::vector<double> col_min(static_cast<std::size_t>(n), big), col_max(static_cast<std::size_t>(n), -big);
  // Each body writes only the slots of its own column j, so the threads need no locking. j counts
  // from 1 while the column pointer counts from 0.
  auto by_columns = [&](auto&& body) {
    rt::parallel_for(
        1, n + 1,
        [&](std::int64_t j0, std::int64_t j1, int) {
          for (std::int64_t j = j0; j < j1; ++j) body(j, M.x.col(j));
        },
        rt::grain_for(2.0 * static_cast<double>(n)));
  };
  by_columns([&](std::int64_t j, const double* c) {
    double s = 0.0;
    for (std::int64_t i = 0; i < n; ++i) s += c[i];
    col_sum[static_cast<std::size_t>(j - 1)] = s;
  });
  double sum_all = 0.0;
  for (double s : col_sum) sum_all += s;
  const std::int64_t n_off = n * n - n;
  const double mean_o = (sum_all - sum_d) / static_cast<double>(n_off);

  // Squares about the off-diagonal mean over all elements; off-diagonal extremes with the
  // diagonal counted as the largest finite value (minimum) and its negative (maximum).
  by_columns([&](std::int64_t j, const double* c) {
    double dev = 0.0, lo = big, hi = -big;
    for (std::int64_t i = 0; i < n; ++i) {
      const double x = c[i];
      dev += (x - mean_o) * (x - mean_o);
      // The diagonal is skipped for the extremes only. Its square is already in dev and is taken
      // out later through dev_do.
      if (i == j - 1) continue;
      // Comparisons with NaN are false, so a NaN leaves the extremes alone, though it still
      // carries into the mean and variance.
      if (x < lo) lo = x;
      if (x > hi) hi = x;
    }
    const auto k = static_cast<std::size_t>(j - 1);
    col_dev[k] = dev;
    col_min[k] = lo;
    col_max[k] = hi;
  });
  double dev_all = 0.0, min_o = big, max_o = -big;
  for (std::size_t k = 0; k < col_dev.size(); ++k) {
    dev_all += col_dev[k];
    if (col_min[k] < min_o) min_o = col_min[k];
    if (col_max[k] > max_o) max_o = col_max[k];
  }
  for (double x : d) {
    dev_d += (x - mean_d) * (x - mean_d);
    // The diagonal's squares about the off-diagonal mean, the same centre as in dev_all; otherwise
    // the subtraction below would not cancel them.
    dev_do += (x - mean_o) * (x - mean_o);
  }
  const double var_d = dev_d / static_cast<double>(n - 1);
  // For diagonal 1, 3 and off-diagonal 0.2, 0.6 the mean is 0.4, dev_all 7.20 and dev_do 7.12,
  // which leaves 0.08 / (2 - 1) = 0.08.
  const double var_o = (dev_all - dev_do) / static_cast<double>(n_off - 1);

  rt::print();
  rt::write_line(6, " Statistic of " + std::string(common::trim_right(opt.description)));
  rt::write(6, "(19x,5a10)", "N", "Mean", "Min", "Max", "Var");
  rt::write(6, "(a19,i10,4f10.3)", "     Diagonal      ", n, mean_d, min_d, max_d, var_d);
  rt::write(6, "(a19,i10,4f10.3)", "     Off-diagonal  ", n_off, mean_o, min_o, max_o, var_o);
  rt::print();
}

// The fields of std::tm count months from 0 and years from 1900, hence the additions. Numbers are
// zero-padded: tm_mon 0 prints 01 and 7 milliseconds print 007.
std::string wall_time_line(const std::tm& t, int milliseconds) {
  return rt::fmt("(a,i2.2,a,i2.2,a,i4.4,a,i2.2,a,i2.2,a,i2.2,a,i3.3)", "   Wall time: ", t.tm_mon + 1, "-",
                 t.tm_mday, "-", t.tm_year + 1900, "  ", t.tm_hour, "h ", t.tm_min, "m ", t.tm_sec, "s ",
                 milliseconds);
}

void print_wall_time() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t s = std::chrono::system_clock::to_time_t(now);
  // Taken from the same clock reading as the seconds; a second reading could fall into the next
  // second.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm t{};
  localtime_r(&s, &t);
  rt::write_text(6, wall_time_line(t, static_cast<int>(ms)));
}

namespace {
// Only trailing blanks are ignored and case counts: "densem  " passes for densem, while "Densem"
// stops the run.
void check_kind(const matrix_option& opt, std::string_view kind) {
  using common::trim_right;
  if (trim_right(opt.storage_type) == kind) return;
  rt::write_line(6, "Wrong Type: " + std::string(trim_right(opt.description)) + " " +
                        std::string(trim_right(opt.file_name)) + " " + std::string(trim_right(opt.storage_type)));
  rt::stop();
}
} // namespace

// The unnamed matrix argument only selects the overload, tying the matrix's C++ type to the
// storage name the option must carry.
void check_matrix_kind(const sparse::densem&, const matrix_option& opt) { check_kind(opt, "densem"); }
void check_matrix_kind(const sparse::dense_symm&, const matrix_option& opt) { check_kind(opt, "dense_symm"); }
void check_matrix_kind(const sparse::sparse_hashm&, const matrix_option& opt) { check_kind(opt, "sparse_hashm"); }

} // namespace genomic
