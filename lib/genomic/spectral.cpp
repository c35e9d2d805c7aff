// Spectral analyses of G and Z: eigenvalues of G, singular values of Z, eigenvalues of Z'Z, their
// report files and the percentage report they share.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "dense/dense.hpp"
#include "dense/wrappers.hpp"
#include "genomic/memory_report.hpp"
#include "genomic/spectral.hpp"
#include "genomic/spectral_internal.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {
namespace {

// Measures how the variation in a genomic matrix spreads over its eigenvalues and reports how many
// of the largest reach set percentages of it. The three analyses check that the orders fit 32-bit
// sizes, pass a matrix to a LAPACK driver that overwrites it, and turn the resulting values into a
// file and a printed summary. z_svd and ztz_eigen reach the eigenvalues of Z'Z by two routes and
// share write_spectrum, which expects them largest first. z_svd overwrites Z itself unless it
// first keeps a copy in memory or in the scratch file. That file has one fixed name, so a save
// must be followed by its own load.
constexpr const char* scratch_file = "svdZ.tmp";

// A matrix extent as the 32-bit size BLAS and LAPACK take; stops when it does not fit.
int blas_size(std::int64_t v, std::string_view what) {
  if (v > std::numeric_limits<int>::max()) {
    rt::fail(std::string(what).append(": size too large for BLAS/LAPACK:"), v);
  }
  return static_cast<int>(v);
}

// The file of eigenvalues lambda (in the order given) with their singular values sv, and the
// report of how many of the largest explain 90, 95, 98 and 99 % of the variation (relative to the
// sum of all of them in both columns). svd_note adds the line on squared singular values.
void write_spectrum(const char* file, std::span<const double> lambda, std::span<const double> sv, bool svd_note) {
  // A negative eigenvalue lowers total but not positive. For 8, 4 and -2 they are 10 and 12, so
  // cum_a runs 80, 120, 100 while cum_b runs 66.7, 100, 100.
  double total = 0.0, positive = 0.0;
  for (double v : lambda) {
    total += v;
    if (v > 0.0) positive += v;
  }
  std::string out = rt::fmt("(a7,a14,a10,a12,a,a)", "Number", "singular_val", "eigZ'Z", "eigZ'Z%", "cum_eigZ'Z%",
                            " excluding_zero_eigenvalues");
  out.reserve(out.size() + lambda.size() * 80);
  constexpr std::array<double, 4> threshold{90.0, 95.0, 98.0, 99.0};
  // Ranks start at 1, so a count of 0 means that the threshold has not been reached yet.
  std::array<std::int64_t, 4> count_all{}, count_pos{};
  double cum_a = 0.0, cum_b = 0.0;
  for (std::size_t i = 0; i < lambda.size(); ++i) {
    const double v = lambda[i];
    // A total of zero gives no finite share; the comparisons below then fail and the counts stay
    // 0.
    const double a = 100.0 * v / total;
    const double b = v > 0.0 ? 100.0 * v / positive : 0.0;
    cum_a += a;
    cum_b += b;
    const auto rank = static_cast<std::int64_t>(i) + 1;
    rt::put_i(out, rank, 7);
    rt::put_es(out, sv[i], 14, 5);
    rt::put_es(out, v, 14, 5);
    rt::put_es(out, a, 10, 2);
    rt::put_f(out, cum_a, 12, 5);
    rt::put_es(out, b, 10, 2);
    rt::put_f(out, cum_b, 12, 5);
    out += '\n';
    for (std::size_t t = 0; t < threshold.size(); ++t) {
      // The first rank to reach a threshold is kept, which is why lambda must come largest first.
      // For 6, 3, 1 and 0 the cumulative shares are 60, 90, 100 and 100, so 90 % needs 2 values
      // and 95, 98 and 99 % need 3.
      if (count_all[t] == 0 && cum_a >= threshold[t]) count_all[t] = rank;
      if (count_pos[t] == 0 && v > 0.0 && cum_a >= threshold[t]) count_pos[t] = rank;
    }
  }
  detail::write_report_file(file, out);

  rt::write_line(6, "    Number of the largest eigenvalues [EVs] of Z'Z explaining xx% of variation:");
  if (svd_note) rt::write_line(6, "    NOTE: The eigenvalues are calculated as the squared singlar values.");
  rt::write_line(6, "");
  rt::write(6, "(a,a22,1x,a22)", "             ", "All EVs incl.zero", "Positive EVs excl.zero");
  constexpr std::array<const char*, 4> label{"    EIG 90%  ", "    EIG 95%  ", "    EIG 98%  ", "    EIG 99%  "};
  for (std::size_t t = 0; t < threshold.size(); ++t) rt::write(6, "(a,i22,1x,i22)", label[t], count_all[t], count_pos[t]);
}

// Z to the scratch file and back, as raw doubles in column order; a failing file system is an
// input/output failure naming the file.
constexpr std::size_t scratch_chunk = std::size_t(1) << 23;  // doubles per write or read

// Moves n doubles between p and the open file f, 64 MB at a time, by io(p, count, f) (a read or a
// write giving the count moved); false when a transfer falls short.
template <class T, class Io>
bool by_chunks(T* p, std::size_t n, std::FILE* f, Io io) {
  while (n > 0) {
    const std::size_t c = std::min(n, scratch_chunk);
    // A short transfer ends the loop at once, and n = 0 succeeds without a call. For 20,000,000
    // doubles the calls move 8,388,608 twice and then 3,222,784.
    if (io(p, c, f) != c) return false;
    p += c;
    n -= c;
  }
  return true;
}

[[noreturn]] void scratch_fail(const char* what) {
  rt::io_fail(std::string(what).append(" the temporary file \"").append(scratch_file).append("\""));
}

} // namespace

namespace detail {

void save_scratch(const rt::Matrix<double>& Z) {
  std::FILE* f = std::fopen(scratch_file, "wb");
  if (!f) scratch_fail("cannot create");
  const bool ok = by_chunks(Z.data(), static_cast<std::size_t>(Z.size()), f, [](const double* q, std::size_t c, std::FILE* g) {
    return std::fwrite(q, sizeof(double), c, g);
  });
  // The file is closed first in this test, so it is released even after a failed write, and an
  // error that shows up only when buffered data are flushed is still reported.
  if (std::fclose(f) != 0 || !ok) scratch_fail("error writing");
}

void load_scratch(rt::Matrix<double>& Z) {
  std::FILE* f = std::fopen(scratch_file, "rb");
  if (!f) scratch_fail("cannot open");
  const bool ok = by_chunks(Z.data(), static_cast<std::size_t>(Z.size()), f, [](double* q, std::size_t c, std::FILE* g) {
    return std::fread(q, sizeof(double), c, g);
  });
  std::fclose(f);
  if (!ok) scratch_fail("error reading");
  std::error_code ec;
  // The file is deleted only after a complete read. The error code overload keeps a failed
  // deletion from throwing, as Z is already restored by then.
  std::filesystem::remove(scratch_file, ec);
}

} // namespace detail

void g_eigenvalues(const sparse::densem& G, const genomic_options& opt) {
  rt::write_line(6, " Calculating eigenvalues for G");
  rt::write_line(6, " NOTE: the matrix G is duplicated; this would consume a lot of memory.");
  const std::int64_t n = G.x.rows();
  const int nb = blas_size(n, "g_eigenvalues");
  if (G.x.cols() != n) {
    rt::fail("g_eigenvalues: G is not square:", n, G.x.cols());
  }
  // DSYEV destroys its input, so it works on this copy and G stays as it was.
  rt::Matrix<double> a = G.x;
  if (opt.msg > 0 && n < 15) dense::print_mat(a, "G:");
  std::vector<double> w(static_cast<std::size_t>(n));
  int info = 0;
  dense::eigenvalues_dsyev('N', 'U', nb, a.data(), std::max(nb, 1), w.data(), info);
  if (info != 0) return;
  a.clear();

  // Sum of the non-negative eigenvalues, the denominator of the shares below. Zero counts as
  // non-negative.
  double s = 0.0;
  std::int64_t negative = 0;
  for (double v : w) {
    if (v >= 0.0) s += v;
    else ++negative;
  }
  rt::write_line(6, " Eigenvalues stored in \"G_eigenvalues\"");
  std::string out;
  // Each line takes 8 + 12 + 10 characters and the line end, 31 in all.
  out.reserve(static_cast<std::size_t>(n) * 31);
  std::int64_t nonneg = 0;
  double c = 0.0;
  for (std::int64_t r = 1; r <= n; ++r) {
    // DSYEV returns the eigenvalues in ascending order, so rank r is read from the end: with n =
    // 3, rank 1 is w[2] and rank 3 is w[0].
    const double v = w[static_cast<std::size_t>(n - r)];
    if (v >= 0.0) {
      ++nonneg;
      c += v;
    }
    rt::put_i(out, r, 8);
    rt::put_es(out, v, 12, 4);
    rt::put_f(out, c / s, 10, 4);
    out += '\n';
  }
  detail::write_report_file("G_eigenvalues", out);

  rt::write(6, "(a,i10)", "   Total number of eigenvalues       =", n);
  rt::write(6, "(a,i10)", "   Number of negative eigenvalues    =", negative);
  rt::write(6, "(a,i10)", "   Nonnegative number of eigenvalues =", nonneg);
  // With n = 0 the vector is empty and has no first or last element to read.
  if (n > 0) {
    rt::write(6, "(a,es12.4)", "   the maximum eigenvalue            =", w.back());
    rt::write(6, "(a,es12.4)", "   the minimum eigenvalue            =", w.front());
  }
  rt::write_line(6, "");
  rt::write_line(6, "   Statistics based on the nonnegative eigenvalues:");
  constexpr std::array<double, 3> threshold{0.90, 0.95, 0.99};
  constexpr std::array<const char*, 3> text{" eigenvalues accounted for 90% of variation in G",
                                            " eigenvalues accounted for 95% of variation in G",
                                            " eigenvalues accounted for 99% of variation in G"};
  std::array<bool, 3> printed{};
  double t = 0.0;
  for (std::int64_t r = 1; r <= n; ++r) {
    const double v = w[static_cast<std::size_t>(n - r)];
    if (v >= 0.0) t += v / s;
    for (std::size_t k = 0; k < threshold.size(); ++k) {
      // One eigenvalue can pass several thresholds, so each has its own flag. For 97, 2.5 and 0.5
      // the first rank prints the lines for 90 and 95 %, and the second the line for 99 %.
      if (!printed[k] && t >= threshold[k]) {
        rt::write(6, "(a,i10,a)", "   The first", r, text[k]);
        printed[k] = true;
      }
    }
  }
  rt::write_line(6, "");
}

std::vector<double> z_svd(rt::Matrix<double>& Z, const genomic_options& opt) {
  rt::write_line(6, "");
  rt::write_line(6, " Computing singular values of Z");
  const std::int64_t m = Z.rows(), k = Z.cols();
  // Both sizes are checked before Z is copied, saved or overwritten, so a stop here leaves it
  // intact.
  const int mb = blas_size(m, "z_svd"), kb = blas_size(k, "z_svd");
  // Longer than needed when m and k differ: DGESVD fills the first min(m, k) entries, and the rest
  // stay 0 until the vector is cut at the end.
  std::vector<double> s(static_cast<std::size_t>(std::max(m, k)), 0.0);
  const int mode = opt.snp_svd_mode == 1 || opt.snp_svd_mode == 2 ? opt.snp_svd_mode : 0;

  // Mode 1 decomposes a copy, so that Z itself is never destroyed; mode 2 keeps Z on disk meanwhile.
  rt::Matrix<double> copy;
  if (mode == 1) {
    rt::write(6, "(a,f6.1,a)", "    Evacuating Z to temporary memory; extra memory requiment =", gigabytes(m, k, 8), " GB");
    copy = Z;
  } else if (mode == 2) {
    rt::write(6, "(a,f6.1,a)", "    Evacuating Z to a temporary file; extra disk requiment =", gigabytes(m, k, 8), " GB");
    detail::save_scratch(Z);
  }
  // Mode 2 works on Z itself, like mode 0; the difference is that its contents can be read back
  // afterwards.
  rt::Matrix<double>& work = mode == 1 ? copy : Z;
  double none = 0.0;  // U and V' are not referenced without singular vectors
  int info = 0;
  dense::svd_dgesvd('N', 'N', mb, kb, work.data(), std::max(mb, 1), s.data(), &none, 1, &none, 1, info);
  if (info != 0) rt::stop();
  copy.clear();

  const std::int64_t p = std::min(m, k);
  if (p <= 10) {
    std::string line;
    for (std::int64_t i = 0; i < p; ++i) rt::put_es(line, s[static_cast<std::size_t>(i)], 12, 3);
    rt::write_line(6, line);
  }
  std::int64_t npos = 0;
  for (std::int64_t i = 0; i < p; ++i) npos += s[static_cast<std::size_t>(i)] > 0.0;
  rt::write(6, "(a,i0,a,i0)", "    Number of positive singular values: ", npos, " out of ", p);

  rt::write_line(6, " Saving singular values to \"snp_svd\"");
  std::vector<double> lambda(static_cast<std::size_t>(p));
  // If Z = USV', then Z'Z = VS²V', so singular values 3 and 1 give eigenvalues 9 and 1, with
  // shares of 90 and 10 %. When k exceeds m, the further k - m eigenvalues of Z'Z are zero and are
  // not listed.
  for (std::size_t i = 0; i < lambda.size(); ++i) lambda[i] = s[i] * s[i];
  write_spectrum("snp_svd", lambda, std::span<const double>(s).first(lambda.size()), true);

  rt::write_line(6, "");
  if (mode == 1) {
    rt::write_line(6, " Recovering the original Z from memory.");
  } else if (mode == 2) {
    rt::write_line(6, " Recovering the original Z from a file; the file will be removed.");
    // The decomposition changed the elements of Z but not its shape, which sets how many doubles
    // are read back.
    detail::load_scratch(Z);
  } else {
    rt::write_line(6, "Program stops; The Z matrix was destroyed with the svd computations.");
    rt::write_line(6, "This is the intended stop.");
    rt::finish();
  }
  s.resize(static_cast<std::size_t>(p));
  return s;
}

void ztz_eigen(const rt::Matrix<double>& Z) {
  const std::int64_t m = Z.rows(), k = Z.cols();
  rt::write_line(6, "");
  rt::write(6, "(a,f6.1,a)", " Calculating Z'Z; extra memory requiment =", gigabytes(k, k, 8), " GB");
  const int mb = blas_size(m, "ztz_eigen"), kb = blas_size(k, "ztz_eigen");
  rt::Matrix<double> c(k, k);
  std::vector<double> w(static_cast<std::size_t>(k));
  // Forms Z'Z from the columns of Z, filling the lower triangle only. The factor 0.0 means that
  // the earlier contents of c do not enter the result.
  dense::dsyrk_wrap('L', 'T', kb, mb, 1.0, Z.data(), std::max(mb, 1), 0.0, c.data(), std::max(kb, 1));
  rt::write_line(6, " Calculating eigenvalues for Z'Z");
  int info = 0;
  // The triangle named here must be the one filled above, since the other does not hold Z'Z.
  dense::eigenvalues_dsyev('N', 'L', kb, c.data(), std::max(kb, 1), w.data(), info);
  if (info != 0) return;
  c.clear();

  std::int64_t npos = 0;
  for (double v : w) npos += v > 0.0;
  rt::write(6, "(a,i0,a,i0)", "    Number of positive eigenvalues: ", npos, " out of ", k);
  rt::write_line(6, " Saving eigenvalues to \"snp_eigen\"");
  // Turns the ascending order of DSYEV into the largest-first order that write_spectrum counts in.
  std::reverse(w.begin(), w.end());
  std::vector<double> sv(w.size());
  // Rounding can leave an eigenvalue that should be zero slightly negative. Its singular value is
  // set to 0 to avoid the root of a negative number, while the eigenvalue goes to the file with
  // its sign.
  for (std::size_t i = 0; i < w.size(); ++i) sv[i] = w[i] >= 0.0 ? std::sqrt(w[i]) : 0.0;
  write_spectrum("snp_eigen", w, sv, false);
}

} // namespace genomic
