// High-correlation filter: SNPs whose codes agree (or mirror each other) in nearly every animal
// genotyped for both; the later SNP of such a pair is removed.
//
// Only pairs whose QC frequencies lie within the frequency range are compared, and these are the
// SNPs of one window of the frequency-sorted order. Their first rows are copied into a prefix in that
// order, so that a window reads contiguous memory, and a pair's count stops as soon as neither
// fraction can reach the threshold whatever the rows not yet read hold. Full counts are taken only for
// pairs that are removed and, when msg is above 10, for every compared pair (their lines show them).
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "genotypes/qc_steps.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace {

using idx = std::int64_t;

constexpr int report_unit = 555;
constexpr idx prefix_rows = 4096;  // rows copied in frequency order
constexpr idx chunk = 256;         // rows between two early-exit tests

// Cells of same (0,0)+(1,1)+(2,2) and mirror (1,1)+(0,2)+(2,0), and the animals genotyped for both.
struct agreement {
  idx n = 0, same = 0, mirror = 0;
};

// Adds the rows [0, len) of the code columns a and b (len <= 255 * 16). Codes other than 0, 1, 2
// count as missing.
void add_agreement(const std::int8_t* a, const std::int8_t* b, idx len, agreement& c) {
  idx i = 0;
#if defined(__SSE2__)
  // Byte lanes count up to 255 rows each; the block is short enough for them not to wrap.
  const __m128i two = _mm_set1_epi8(2), zero = _mm_setzero_si128();
  __m128i n = zero, same = zero, mirror = zero;
  for (; i + 16 <= len; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i valid = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, two), x), _mm_cmpeq_epi8(_mm_min_epu8(y, two), y));
    n = _mm_sub_epi8(n, valid);
    same = _mm_sub_epi8(same, _mm_and_si128(valid, _mm_cmpeq_epi8(x, y)));
    mirror = _mm_sub_epi8(mirror, _mm_and_si128(valid, _mm_cmpeq_epi8(_mm_add_epi8(x, y), two)));
  }
  auto total = [&](__m128i v) {
    const __m128i s = _mm_sad_epu8(v, zero);
    return static_cast<idx>(_mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
  };
  c.n += total(n);
  c.same += total(same);
  c.mirror += total(mirror);
#endif
  for (; i < len; ++i) {
    const std::uint8_t x = static_cast<std::uint8_t>(a[i]), y = static_cast<std::uint8_t>(b[i]);
    const idx valid = (x <= 2) & (y <= 2);
    c.n += valid;
    c.same += valid & (x == y);
    c.mirror += valid & (x + y == 2);
  }
}

// True when neither fraction can reach thr once `left` more rows are read: the largest a fraction can
// become is (k + left) / (n + left), and the rounded quotient is monotone, so the test is exact.
bool cannot_reach(const agreement& c, idx left, double thr) {
  const double d = static_cast<double>(c.n + left);
  if (d <= 0) return false;
  return static_cast<double>(c.same + left) / d < thr && static_cast<double>(c.mirror + left) / d < thr;
}

// Counts of a pair over all rows: the prefix columns pa, pb (lp rows), then the columns a, b of M from
// row lp on. With early_exit, returns false as soon as the pair cannot be removed.
bool count_pair(const std::int8_t* pa, const std::int8_t* pb, idx lp, const std::int8_t* a, const std::int8_t* b,
                idx ngen, double thr, bool early_exit, agreement& c) {
  c = {};
  for (idx r = 0; r < ngen; r += chunk) {
    const idx len = std::min(chunk, ngen - r);
    if (r + len <= lp) add_agreement(pa + r, pb + r, len, c);
    else add_agreement(a + r, b + r, len, c);
    if (early_exit && cannot_reach(c, ngen - r - len, thr)) return false;
  }
  return true;
}

// The 3 x 3 table of a pair over every row (cell (code of i, code of j)).
std::array<std::array<std::int32_t, 3>, 3> pair_table(const std::int8_t* a, const std::int8_t* b, idx ngen) {
  std::array<std::array<std::int32_t, 3>, 3> t{};
  for (idx r = 0; r < ngen; ++r) {
    const auto x = static_cast<std::uint8_t>(a[r]), y = static_cast<std::uint8_t>(b[r]);
    if (x <= 2 && y <= 2) ++t[x][y];
  }
  return t;
}

struct pair_result {
  idx j;
  agreement c;
};

} // namespace

std::int64_t filter_high_correlation(const rt::Array<double>& freq, std::span<std::int8_t> snp_status,
                                     genotype_matrix& M, const qc_settings& opt) {
  const idx nsnp = static_cast<idx>(snp_status.size()), ngen = M.ngen();
  const double range = opt.high_correlation[0], thr = opt.high_correlation[1];
  const bool verbose = opt.msg > 10;
  const bool report = opt.output_high_correlation || verbose;
  if (M.nsnp() != nsnp || freq.size() != nsnp) rt::stop("filter_high_correlation: sizes of M, frequencies and status differ");

  rt::print();
  rt::print(" Quality Control - High Correlations SNPs");
  if (report) rt::open(report_unit, "high_correlated_snps", {rt::Status::replace});

  rt::Matrix<std::int8_t> real_codes;
  const rt::Matrix<std::int8_t>& C = qc::codes_of(M, real_codes);
  auto status = [&](idx j) -> std::int8_t& { return snp_status[static_cast<std::size_t>(j - 1)]; };

  // SNPs by frequency (a frequency that is not a number is within no range: left out).
  std::vector<idx> sorted;
  for (idx j = 1; j <= nsnp; ++j)
    if (!std::isnan(freq(j))) sorted.push_back(j);
  std::stable_sort(sorted.begin(), sorted.end(), [&](idx a, idx b) { return freq(a) < freq(b); });
  std::vector<double> fs(sorted.size());
  for (std::size_t q = 0; q < sorted.size(); ++q) fs[q] = freq(sorted[q]);
  std::vector<idx> rank(static_cast<std::size_t>(nsnp) + 1, -1);
  for (std::size_t q = 0; q < sorted.size(); ++q) rank[static_cast<std::size_t>(sorted[q])] = static_cast<idx>(q);

  const idx lp = std::min(ngen, prefix_rows);
  std::vector<std::int8_t> prefix(static_cast<std::size_t>(lp) * sorted.size());
  for (std::size_t q = 0; q < sorted.size(); ++q)
    std::copy_n(C.col(sorted[q]), lp, prefix.data() + q * static_cast<std::size_t>(lp));
  auto pcol = [&](idx j) { return prefix.data() + static_cast<std::size_t>(rank[static_cast<std::size_t>(j)]) * static_cast<std::size_t>(lp); };

  auto set_missing = [&](idx j) {
    qc::set_column_missing(M, j, opt.missing_code);
    if (&C == &real_codes) std::fill_n(real_codes.col(j), ngen, static_cast<std::int8_t>(opt.missing_code));
    std::fill_n(pcol(j), lp, static_cast<std::int8_t>(opt.missing_code));
  };
  auto write_table = [&](idx i, idx j) {
    const auto t = pair_table(C.col(i), C.col(j), ngen);
    for (const auto& row : t) rt::write_list(report_unit, row[0], row[1], row[2]);
  };
  auto write_line = [&](const char* text, idx i, idx j, const agreement& c, double same, double mirror) {
    rt::write(report_unit, "(a,3i10,4f10.5)", text, static_cast<std::int32_t>(i), static_cast<std::int32_t>(j),
              static_cast<std::int32_t>(c.n), freq(i), freq(j), same, mirror);
  };

  std::int32_t removed = 0;
  std::vector<pair_result> hits;
  for (idx i = 1; i <= nsnp; ++i) {
    if (status(i) != 0 || rank[static_cast<std::size_t>(i)] < 0) continue;
    const double fi = freq(i);
    // The window |fi - fj| <= range is contiguous in the sorted order: both differences are monotone.
    const auto lo = std::partition_point(fs.begin(), fs.end(), [&](double f) { return !(fi - f <= range); });
    const auto hi = std::partition_point(lo, fs.end(), [&](double f) { return f < fi || f - fi <= range; });
    hits.clear();
    for (auto q = lo; q != hi; ++q) {
      const idx j = sorted[static_cast<std::size_t>(q - fs.begin())];
      if (j <= i || status(j) != 0) continue;
      agreement c;
      if (count_pair(pcol(i), pcol(j), lp, C.col(i), C.col(j), ngen, thr, !verbose, c) || verbose) hits.push_back({j, c});
    }
    // Within one first SNP the pairs do not depend on each other: decide and write them in SNP order.
    std::sort(hits.begin(), hits.end(), [](const pair_result& a, const pair_result& b) { return a.j < b.j; });
    for (const pair_result& h : hits) {
      const double same = static_cast<double>(h.c.same) / static_cast<double>(h.c.n);
      const double mirror = static_cast<double>(h.c.mirror) / static_cast<double>(h.c.n);
      if (same >= thr || mirror >= thr) {
        if (report) write_line("SNPs HIGH Correlation i,j,n allele freqs", i, h.j, h.c, same, mirror);
        if (verbose) write_table(i, h.j);
        status(h.j) = 7;
        set_missing(h.j);
        ++removed;
      } else if (verbose) {
        write_line("SNPs HIGH Correlation i,j,n allele freqs - CHECK", i, h.j, h.c, same, mirror);
        write_table(i, h.j);
      }
    }
  }
  rt::print("Quality Control - High Correlations SNPs - deleted: ", removed);
  if (report) rt::close(report_unit);
  return removed;
}

namespace qc {

void high_correlation(run& r) {
  refresh_qc_frequencies(r);
  filter_high_correlation(r.qc_freq, r.snp_status, r.M, r.opt);
}

} // namespace qc
} // namespace genotypes
