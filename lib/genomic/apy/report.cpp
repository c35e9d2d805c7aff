// APY structure report and the matrix and vector prints of the APY traces.
#include <algorithm>
#include <string>
#include <vector>

#include "common/lines.hpp"
#include "genomic/apy/apy.hpp"
#include "runtime/units.hpp"

namespace genomic {
namespace {

constexpr std::string_view default_format = "(100ES12.4)";
constexpr std::size_t format_len = 32;  // longest format text the prints keep

void title_line(std::optional<std::string_view> title) {
  if (title) rt::write_line(6, common::trim_right(*title));
}

// Returns a view of the caller's text or of the constant, not a copy, so the caller's text must
// outlive the print.
std::string_view format_of(std::optional<std::string_view> format) {
  return format ? format->substr(0, format_len) : default_format;
}

// One formatted write of n values (an empty line for none).
void write_values(std::string_view format, const std::vector<double>& v) {
  // Keeps one output line per row: a matrix with no columns still prints n empty lines.
  if (v.empty()) {
    rt::write_line(6, "");
    return;
  }
  rt::write(6, format, v);
}

} // namespace

void apy_print_matrix(std::int64_t n, std::int64_t m, const double* x, std::optional<std::string_view> title,
                      std::optional<std::string_view> format) {
  title_line(title);
  const auto f = format_of(format);
  std::vector<double> row(static_cast<std::size_t>(std::max<std::int64_t>(m, 0)));
  for (std::int64_t i = 0; i < n; ++i) {
    // x is stored column by column without gaps, so n is also the distance between columns. With n
    // = 3, row 1 of column 2 (both from 0) is x[7].
    for (std::int64_t j = 0; j < m; ++j) row[static_cast<std::size_t>(j)] = x[i + j * n];
    write_values(f, row);
  }
}

void apy_print_vector(std::int64_t n, const double* x, std::optional<std::string_view> title,
                      std::optional<std::string_view> format, bool one_line) {
  title_line(title);
  const auto f = format_of(format);
  // The format sees all values in one write here, and a single value per write in the loop below.
  if (one_line) {
    write_values(f, std::vector<double>(x, x + std::max<std::int64_t>(n, 0)));
    return;
  }
  for (std::int64_t i = 0; i < n; ++i) rt::write(6, f, x[i]);
}

// The counts are printed for any record, the blocks themselves below 100 animals, and the sums
// when all three blocks are there. sum_G is taken as given, so it must belong to the blocks as
// they now stand.
void print_apy_stats(const apy& a, std::optional<std::string_view> title) {
  title_line(title);
  rt::write_line(6, "APY structure");
  rt::write(6, "(a,i10)", "   number of animals         =", a.nGen);
  rt::write(6, "(a,i10)", "   number of core (proven)   =", a.np);
  rt::write(6, "(a,i10)", "   number of noncore (young) =", a.ny);

  if (a.nGen < 100) {
    constexpr std::string_view f = "(100F10.5)";
    if (!a.Gpp.empty()) apy_print_matrix(a.Gpp.rows(), a.Gpp.cols(), a.Gpp.data(), "Gpp", f);
    if (!a.Gpy.empty()) apy_print_matrix(a.Gpy.rows(), a.Gpy.cols(), a.Gpy.data(), "Gpy", f);
    if (!a.Gyy.empty()) apy_print_vector(a.Gyy.size(), a.Gyy.data(), "Gyy", f);
  }
  if (a.Gpp.empty() || a.Gpy.empty() || a.Gyy.empty()) return;

  rt::write_line(6, "precise statistics of APY G");
  rt::print(a.sum_G);
  // The record's counts, within the extents of the blocks.
  const std::int64_t np = std::min<std::int64_t>({a.np, a.Gpp.rows(), a.Gpp.cols()});
  const std::int64_t ny = a.ny;
  double d_pp = 0, o_pp = 0, o_py = 0, d_yy = 0;
  for (std::int64_t j = 0; j < np; ++j) {
    const double* c = a.Gpp.data() + j * a.Gpp.rows();
    d_pp += c[j];
    // Sums the part below the diagonal; the doubling after the loop accounts for the symmetric
    // upper part.
    for (std::int64_t i = j + 1; i < np; ++i) o_pp += c[i];
  }
  o_pp *= 2;
  for (double v : a.Gpy) o_py += v;
  // The core by noncore block is stored once but stands in G twice, the second time transposed.
  o_py *= 2;
  for (double v : a.Gyy) d_yy += v;
  // Of the noncore block just the diagonal is stored, so its off-diagonal sum is what remains of
  // sum_G. Rounding and any mismatch between sum_G and the blocks end up in this figure.
  const double o_yy = a.sum_G - d_pp - o_pp - o_py - d_yy;
  const double p = static_cast<double>(a.np), y = static_cast<double>(ny);
  constexpr std::string_view f = "(a,2es14.6)";
  rt::write(6, f, "   sum_diag_pp & avg_diag_pp", d_pp, d_pp / p);
  // The divisors are counts of elements: 3 core and 4 noncore animals have 3 * 3 - 3 = 6
  // off-diagonal core elements, 2 * 3 * 4 = 24 mixed ones and 4 * 4 - 4 = 12 off-diagonal noncore
  // ones.
  rt::write(6, f, "   sum_offd_pp & avg_offd_pp", o_pp, o_pp / (p * p - p));
  rt::write(6, f, "   sum_offd_py & avg_offd_py", o_py, o_py / (2 * p * y));
  rt::write(6, f, "   sum_diag_yy & avg_diag_yy", d_yy, d_yy / y);
  rt::write(6, f, "   sum_offd_yy & avg_offd_yy", o_yy, o_yy / (y * y - y));
}

} // namespace genomic
