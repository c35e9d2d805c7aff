// Austrel's window variances: the variance of the genomic values that windows of SNPs explain (over
// the window table or fixed windows), the segments chosen from them per chromosome with their lines
// in "windows_variance", and the moving average of the SNP effects along the map.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "austrel.hpp"
#include "common/lines.hpp"
#include "common/strict.hpp"
#include "genomic/options.hpp"
#include "genotypes/genotypes.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace austrel {

namespace {

using idx = std::int64_t;

// Windows between two direct sums: the running sums of a block drift by rounding over at most this
// many updates.
constexpr idx block_windows = 64;
// Windows whose sums are kept together, their variances taken side by side.
constexpr int group_windows = 4;

// A column of M with its effect: the term M(., s) y(s) of a window sum, added or, with a negative
// effect, subtracted (x - c y and x + c (-y) round alike).
struct term {
  const double* col;
  double y;
};

// dst = src + the terms, in their order; src null: dst = the terms. Two terms a pass.
void sum_terms(double* dst, const double* src, std::span<const term> terms, std::size_t n) {
  std::size_t t = 0;
  if (!src) {
    if (terms.empty()) {
      std::fill(dst, dst + n, 0.0);
      return;
    }
    const double* c = terms[0].col;
    const double y = terms[0].y;
    for (std::size_t a = 0; a < n; ++a) dst[a] = c[a] * y;
    src = dst;
    t = 1;
  } else if (terms.empty()) {
    std::copy(src, src + n, dst);
    return;
  }
  for (; t + 2 <= terms.size(); t += 2) {
    const double *c1 = terms[t].col, *c2 = terms[t + 1].col;
    const double y1 = terms[t].y, y2 = terms[t + 1].y;
    for (std::size_t a = 0; a < n; ++a) dst[a] = (src[a] + c1[a] * y1) + c2[a] * y2;
    src = dst;
  }
  if (t < terms.size()) {
    const double* c = terms[t].col;
    const double y = terms[t].y;
    for (std::size_t a = 0; a < n; ++a) dst[a] = src[a] + c[a] * y;
  }
}

} // namespace

rt::Array<double> window_variances(const rt::Matrix<double>& M, std::span<const double> y,
                                   std::span<const std::int32_t> map_order, std::span<const snp_window> windows) {
  const idx ngen = M.rows(), nsnp = M.cols();
  const idx nw = static_cast<idx>(windows.size());
  const std::size_t n = static_cast<std::size_t>(ngen);
  std::vector<double> var(windows.size(), 0.0);
  auto snp = [&](idx rank) { return static_cast<idx>(map_order[static_cast<std::size_t>(rank - 1)]); };
  auto col = [&](idx rank, double sign) {
    const idx s = snp(rank);
    return term{M.col(s), sign * y[static_cast<std::size_t>(s - 1)]};
  };
  const idx nblocks = (nw + block_windows - 1) / block_windows;
  // Blocks enough for about a million multiply-adds a slice.
  const idx grain = std::max<idx>(1, (idx(1) << 20) / std::max<idx>(1, ngen * 2 * block_windows));
  rt::parallel_for(
      0, nblocks,
      [&](idx b0, idx b1, int) {
        // The sums of the last group_windows windows, window q in buffer q % group_windows.
        std::vector<double> sums(n * group_windows, 0.0);
        std::vector<term> terms;
        for (idx b = b0; b < b1; ++b) {
          idx lo = 1, hi = 0;  // ranks of the previous window; none at the start of a block
          const idx q0 = b * block_windows, q1 = std::min(nw, (b + 1) * block_windows);
          for (idx q = q0; q < q1; ++q) {
            const snp_window& x = windows[static_cast<std::size_t>(q)];
            const idx f = x.first, l = x.first + x.length - 1;
            double* dst = sums.data() + n * static_cast<std::size_t>(q % group_windows);
            const double* src = nullptr;
            terms.clear();
            const idx cost = (f - lo) + (l > hi ? l - hi : hi - l);
            if (hi >= lo && f >= lo && f <= hi + 1 && cost < x.length) {
              // The previous window's sums with the SNPs that left subtracted and those that came added.
              src = sums.data() + n * static_cast<std::size_t>((q + group_windows - 1) % group_windows);
              for (idx r = lo; r < f; ++r) terms.push_back(col(r, -1));
              for (idx r = hi + 1; r <= l; ++r) terms.push_back(col(r, 1));
              for (idx r = l + 1; r <= hi; ++r) terms.push_back(col(r, -1));
            } else {
              for (idx r = f; r <= l; ++r) terms.push_back(col(r, 1));
            }
            sum_terms(dst, src, terms, n);
            lo = f;
            hi = l;
            // A full group, or the block's last windows: their variances.
            if ((q + 1) % group_windows == 0 || q + 1 == q1) {
              const idx g0 = std::max(q0, q - q % group_windows);
              const double* ptr[group_windows];
              for (idx g = g0; g <= q; ++g) ptr[g - g0] = sums.data() + n * static_cast<std::size_t>(g % group_windows);
              genotypes::vector_variances(std::span<const double* const>(ptr, static_cast<std::size_t>(q - g0 + 1)), ngen,
                                          var.data() + g0);
            }
          }
        }
      },
      grain);
  rt::Array<double> result(nsnp, 1, 0.0);
  for (idx q = 0; q < nw; ++q) result(snp(windows[static_cast<std::size_t>(q)].at)) = var[static_cast<std::size_t>(q)];
  return result;
}

std::vector<snp_window> table_windows(std::span<const std::int32_t> nwin) {
  std::vector<snp_window> w;
  for (std::size_t k = 0; k < nwin.size(); ++k)
    if (nwin[k] > 0) w.push_back({static_cast<idx>(k + 1), nwin[k], static_cast<idx>(k + 1)});
  return w;
}

std::vector<snp_window> fixed_windows(std::int64_t nsnp, std::int32_t n, std::int32_t type) {
  std::vector<snp_window> w;
  if (type == 1) {
    for (idx k = 1; k <= nsnp; ++k) w.push_back({k, std::min<idx>(k + n - 1, nsnp) - k + 1, k});
    return w;
  }
  const idx blocks = (nsnp - 1 + n) / n;
  for (idx b = 0; b < blocks; ++b) {
    const idx first = b * n + 1, last = std::min<idx>(b * n + n, nsnp);
    const idx mid = static_cast<idx>(std::floor(static_cast<float>(first + last) / 2.0f));
    w.push_back({first, last - first + 1, mid});
  }
  return w;
}

rt::Array<double> varqtlwindow3(std::span<const double> x, const rt::Matrix<double>& M, std::int32_t,
                                std::int32_t type, std::span<const double> weights) {
  const genomic::genomic_options& o = genomic::options();
  const austrel_state& s = state();
  if (o.msg >= 1) rt::print("varqtlwindow3 subroutine, type:", type, "testvarqtl", o.testvarqtl);
  std::vector<double> y(x.begin(), x.end());
  if (o.testvarqtl && o.qc.weightedG_on)
    for (std::size_t j = 0; j < y.size() && j < weights.size(); ++j)
      if (weights[j] > 0) y[j] = x[j] / weights[j];
  return window_variances(M, y, s.map_order.vec(), table_windows(s.nwin.vec()));
}

rt::Array<double> varqtlwindow(std::span<const double> x, const rt::Matrix<double>& M, std::int32_t n,
                               std::int32_t type) {
  if (genomic::options().msg >= 1) rt::print("varqtlwindow subroutine, type:", type);
  const austrel_state& s = state();
  return window_variances(M, x, s.map_order.vec(), fixed_windows(s.map_order.size(), n, type));
}

segment_choice choose_segments(std::span<const double> v, std::span<const std::int32_t> nwin,
                               std::span<const std::int32_t> map_order, const rt::Matrix<std::int32_t>& map,
                               std::int32_t msg) {
  const idx nsnp = static_cast<idx>(v.size());
  segment_choice c;
  c.flag.allocate(nsnp, 1, 0);
  rt::Array<std::int32_t>& flag = c.flag;
  auto win = [&](idx rank) { return static_cast<idx>(nwin[static_cast<std::size_t>(rank - 1)]); };
  auto snp = [&](idx rank) { return static_cast<idx>(map_order[static_cast<std::size_t>(rank - 1)]); };
  auto val = [&](idx s) { return v[static_cast<std::size_t>(s - 1)]; };
  auto snps_of = [&](idx r0, idx r1) {
    std::vector<std::int32_t> l;
    for (idx r = r0; r <= r1; ++r) l.push_back(static_cast<std::int32_t>(snp(r)));
    return l;
  };
  // Marks ranks r0..r1 taken; a SNP chosen before keeps its window.
  auto take = [&](idx r0, idx r1) {
    for (idx r = r0; r <= r1; ++r)
      if (flag(snp(r)) <= 0) flag(snp(r)) = -1;
  };

  // The SNPs of each chromosome 1 .. (largest), in SNP order.
  std::vector<std::pair<std::int32_t, std::int32_t>> by_chr;  // chromosome, SNP
  for (idx s = 1; s <= nsnp; ++s)
    if (map(s, 2) >= 1) by_chr.push_back({map(s, 2), static_cast<std::int32_t>(s)});
  std::stable_sort(by_chr.begin(), by_chr.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  for (std::size_t g0 = 0; g0 < by_chr.size();) {
    std::size_t g1 = g0;
    while (g1 < by_chr.size() && by_chr[g1].first == by_chr[g0].first) ++g1;
    std::vector<std::int32_t> cand;
    bool nan = false;
    for (std::size_t q = g0; q < g1; ++q) {
      cand.push_back(by_chr[q].second);
      nan = nan || std::isnan(val(by_chr[q].second));
    }
    g0 = g1;
    // Each round takes the free SNP of the largest value, the lowest number first on ties: in
    // the order of decreasing value, the next SNP still free. A NaN compares with nothing, so
    // then the choice is the scan itself (the first free SNP, replaced only by a larger value).
    if (!nan)
      std::stable_sort(cand.begin(), cand.end(), [&](std::int32_t a, std::int32_t b) { return val(a) > val(b); });
    std::size_t next = 0;
    std::int32_t round = 0;
    for (;;) {
      idx s = 0;
      if (!nan) {
        while (next < cand.size() && flag(cand[next]) != 0) ++next;
        if (next == cand.size()) break;
        s = cand[next];
      } else {
        for (const std::int32_t q : cand)
          if (flag(q) == 0 && (s == 0 || val(q) > val(s))) s = q;
        if (s == 0) break;
      }
      // A SNP whose rank starts no window is chosen as well: its variance counts in the total, and
      // the windows before it that reach its rank are taken.
      const idx k = map(s, 1);
      ++round;
      c.total += val(s);
      const idx last = std::min(k - 1 + win(k), nsnp);
      take(k, last);
      std::vector<std::pair<idx, idx>> walked;
      for (idx p = k - 1; p >= 1; --p) {
        const idx end = std::min(p - 1 + win(p), nsnp);
        if (end < k) break;
        take(p, end);
        walked.push_back({p, end});
      }
      flag(s) = round;
      if (msg >= 5) {
        rt::print("chrinfo", map(s, 1), map(s, 2), map(s, 3));
        rt::print("i,isnp,nwin(i),nwin(isnp),nn", s, k, win(s), win(k), last);
        rt::print("which", snps_of(k, last));
        for (const auto& [p, end] : walked) rt::print("flagging", s, k, p, end, snps_of(p, end));
        rt::print("flag order", k, s, round);
      }
    }
  }
  return c;
}

void segment_variances(std::span<const double> v, int unit, std::int32_t trait, std::int32_t effect, double divisor,
                       double& total) {
  austrel_state& st = state();
  const genomic::genomic_options& o = genomic::options();
  const genotypes::chrinfo_map& chr = genotypes::state().chrinfo;
  const rt::Matrix<std::int32_t>& map = chr.map;
  const segment_choice c = choose_segments(v, st.nwin.vec(), st.map_order.vec(), map, o.msg);
  total = c.total;
  const double d = divisor == 0 ? total : divisor;
  if (o.msg >= 1) rt::print("sum of each segment variance", total);
  const idx nsnp = static_cast<idx>(v.size());
  const bool names = o.qc.chrinfo_names && static_cast<idx>(chr.snp_names.size()) == nsnp;
  auto name = [&](idx s, idx rank) {
    return names ? std::string(common::trim_right(chr.snp_names[static_cast<std::size_t>(s - 1)]))
                 : std::to_string(rank);
  };
  const std::string output = rt::name_of(unit);
  for (idx i = 1; i <= nsnp; ++i) {
    const idx s = st.map_order(i);
    if (c.flag(s) <= 0) continue;
    // Rank i - 1 when no window starts at i; rank 1 itself when that is the first.
    const idx last = std::max<idx>(1, std::min<idx>(i - 1 + st.nwin(i), nsnp));
    const idx s2 = st.map_order(last);
    const double percent = 100 * v[static_cast<std::size_t>(s - 1)] / d;
    common::require_finite_output(percent, output, ++st.segment_lines, 11);
    rt::write(unit, "(2i10,1x,2(a,1x),i10,1x,3(i0,a,i0,1x),f12.5)", trait, effect, name(s, i), name(s2, last),
              st.nwin(i), map(s, 2), "_", map(s, 3), map(s2, 2), "_", map(s2, 3), map(s, 2), "_",
              map(s, 3) / 1000000, percent);
  }
}

rt::Array<double> moving_average(std::span<const double> x, std::int32_t n) {
  austrel_state& st = state();
  const bool map_file = genomic::options().qc.chrinfo_on;
  const rt::Matrix<std::int32_t>& map = genotypes::state().chrinfo.map;
  std::vector<double>& buf = st.moving_average_buffer;
  const idx nsnp = static_cast<idx>(x.size());
  const std::size_t nb = static_cast<std::size_t>(n);
  rt::Array<double> r(nsnp, 1, 0.0);
  std::size_t j = 1;
  std::int32_t current = 1;
  for (idx i = 1; i <= nsnp; ++i) {
    const idx s = st.map_order(i);
    if (map_file && map(s, 2) != current) {
      current = map(s, 2);
      j = 1;
      buf.clear();
    }
    if (buf.empty()) buf.assign(nb, 0.0);
    else if (buf.size() != nb) rt::fail("dimension of vector for moving average change");
    double sum = 0;
    if (j <= nb) {
      buf[j - 1] = x[static_cast<std::size_t>(s - 1)];
      for (std::size_t q = 0; q < j; ++q) sum += buf[q];
    } else {
      std::copy(buf.begin() + 1, buf.end(), buf.begin());
      buf[nb - 1] = x[static_cast<std::size_t>(s - 1)];
      for (std::size_t q = 0; q < nb; ++q) sum += buf[q];
    }
    r(s) = sum / static_cast<double>(n);
    ++j;
  }
  return r;
}

} // namespace austrel
