// Linkage disequilibrium: r^2 of pairs of SNPs in map order, the pair lines on unit 7777, the LD
// filter (status 9) and the copy of the unit-7777 file into "ld_results".
//
// The pairs a later SNP is compared with come from lists: the SNPs of its chromosome (or all SNPs)
// in map order, and within them, when positions rise along the order, the range that the distance
// allows (found by bisection). For integer codes the sums of a pair (animals genotyped for both, the
// two sums of codes over them and the sum of products) come from products of code and mask matrices
// for blocks of later SNPs against the union of their earlier candidates. Every sum is an integer far
// below 2^53, so any order of summation, BLAS or loops, gives the same sums and the same r^2 as a
// pair-by-pair computation. Codes 0, 1, 2 and missing are packed into two bit planes first and the
// same sums come from counts of set bits. Decisions are taken afterwards pair by pair in the loop
// order, so that a SNP filtered by an earlier pair of the block takes part in no later one.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <emmintrin.h>

#include "dense/wrappers.hpp"
#include "genotypes/qc_steps.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace {

using idx = std::int64_t;

constexpr int ld_unit = 7777;
constexpr idx max_later = 256;         // later SNPs of a block
constexpr idx max_tile = 512;          // earlier SNPs of one product
constexpr idx max_rows = 2048;         // animals of one product
constexpr idx max_rectangle = 1 << 20; // pairs whose sums a block holds

// The pairs' candidate lists: positions (0-based in map order) grouped by chromosome, or one group.
struct candidates {
  const std::vector<idx>& order;  // SNP (1-based) at each position
  const rt::Matrix<std::int32_t>& map;
  bool by_pos;
  std::int64_t distance;
  std::vector<std::vector<idx>> members;  // positions of each group, increasing
  std::vector<char> rising;               // positions of the group's SNPs never fall along it
  std::vector<idx> group, place;          // group of a position and its place in it

  candidates(const std::vector<idx>& o, const rt::Matrix<std::int32_t>& m, bool by_chr, bool within, std::int64_t d)
      : order(o), map(m), by_pos(within), distance(d) {
    const idx n = static_cast<idx>(o.size());
    group.assign(static_cast<std::size_t>(n), 0);
    place.assign(static_cast<std::size_t>(n), 0);
    std::vector<idx> byc(static_cast<std::size_t>(n));
    std::iota(byc.begin(), byc.end(), idx(0));
    if (by_chr)
      std::stable_sort(byc.begin(), byc.end(), [&](idx a, idx b) { return chr(a) < chr(b); });
    for (idx q = 0; q < n; ++q) {
      const idx p = byc[static_cast<std::size_t>(q)];
      if (members.empty() || (by_chr && chr(p) != chr(members.back().back()))) {
        members.emplace_back();
        rising.push_back(1);
      }
      auto& g = members.back();
      if (!g.empty() && pos(p) < pos(g.back())) rising.back() = 0;
      group[static_cast<std::size_t>(p)] = static_cast<idx>(members.size()) - 1;
      place[static_cast<std::size_t>(p)] = static_cast<idx>(g.size());
      g.push_back(p);
    }
  }
  std::int32_t chr(idx p) const { return map(order[static_cast<std::size_t>(p)], 2); }
  std::int64_t pos(idx p) const { return map(order[static_cast<std::size_t>(p)], 3); }

  // Calls f(l) for every earlier position l that the chromosome and distance allow for position p, in
  // increasing l.
  template <class F>
  void each(idx p, F&& f) const {
    const auto gi = static_cast<std::size_t>(group[static_cast<std::size_t>(p)]);
    const std::vector<idx>& g = members[gi];
    const auto end = g.begin() + place[static_cast<std::size_t>(p)];
    auto first = g.begin();
    const std::int64_t ps = pos(p);
    if (by_pos && rising[gi]) {
      first = std::partition_point(g.begin(), end, [&](idx l) { return ps - pos(l) > distance; });
      for (auto it = first; it != end; ++it) f(*it);
    } else if (by_pos) {
      for (auto it = first; it != end; ++it)
        if (ps - pos(*it) <= distance) f(*it);
    } else {
      for (auto it = first; it != end; ++it) f(*it);
    }
  }
};

// What one LD call works with.
struct ld_run {
  std::span<std::int8_t> status;
  const genotype_matrix& M;
  const qc_settings& opt;
  const rt::Matrix<std::int32_t>& map;
  const rt::Array<double>& freq;
  bool& corr_warn;  // the zero-variance switch of the correlations (the state's corr_warn)
  std::vector<idx> order;
  std::vector<double> var;  // (nsnp) variance of each SNP over its genotyped animals
  std::vector<idx> called, colsum;  // (nsnp + 1, from 1) genotyped animals and sum of codes (codes only)
  bool any_pair = false;
  std::optional<rt::text_writer> lines;  // on ld_unit from the first pair on

  std::int8_t& st(idx j) { return status[static_cast<std::size_t>(j - 1)]; }
  bool active(idx j) { return st(j) == 0 && var[static_cast<std::size_t>(j - 1)] != 0.0; }

  // A computed pair of the earlier SNP t and the later SNP s: the filter, then the line.
  void pair(idx t, idx s, double r2) {
    if (!any_pair) {
      any_pair = true;
      rt::open(ld_unit, "fort.7777", {rt::Status::replace});
      lines.emplace(ld_unit);
    }
    if (opt.filter_by_LD_on && r2 > opt.filter_by_LD) st(t) = 9;
    if (!(r2 > opt.thr_output_LD)) return;
    for (idx j : {t, s}) {
      rt::put_i(*lines, map(j, 1), 12);
      rt::put_i(*lines, map(j, 2), 12);
      rt::put_i(*lines, map(j, 3), 12);
      rt::put_f(*lines, freq(j), 5, 2);
    }
    *lines += ' ';
    rt::put_i(*lines, static_cast<std::int64_t>(map(s, 3)) - map(t, 3), 12);
    rt::put_f(*lines, r2, 5, 2);
    lines->end_line();
  }
};

// The non-missing values of column j of M, as doubles, in row order.
void genotyped(const genotype_matrix& M, idx j, std::int32_t missing, std::vector<double>& out) {
  out.clear();
  const idx n = M.ngen();
  if (M.kind == genotype_matrix::holds::codes) {
    const std::int8_t* c = M.codes.col(j);
    for (idx i = 0; i < n; ++i)
      if (c[i] != missing) out.push_back(c[i]);
  } else {
    const double* c = M.values.col(j);
    for (idx i = 0; i < n; ++i)
      if (c[i] != missing) out.push_back(c[i]);
  }
}

// vector_variance of the non-missing codes of columns j0 .. j0 + count - 1 (count <= 8) into var,
// operation for operation (the same sums in the same order) without packing them first; also their
// numbers and sums of codes. The columns' sums of squares run side by side, so that one column's
// additions wait for one another but not for the other columns'.
void code_variances(const rt::Matrix<std::int8_t>& C, idx j0, idx count, std::int8_t miss, double* var, idx* called,
                    idx* sum) {
  const idx n = C.rows();
  const std::int8_t* col[8];
  double q[8];
  // Squared deviation of each code from its column's mean (0 for a missing code: adding 0 leaves the
  // never negative sum as it is), computed as the two-pass variance computes it.
  std::vector<double> sq(static_cast<std::size_t>(8 * 256));
  for (idx k = 0; k < count; ++k) {
    col[k] = C.col(j0 + k);
    idx c = 0, s = 0;
    for (idx i = 0; i < n; ++i) {
      const bool in = col[k][i] != miss;
      c += in;
      s += in ? col[k][i] : 0;
    }
    called[k] = c;
    sum[k] = s;
    const double mean = c > 0 ? static_cast<double>(s) / static_cast<double>(c) : 0.0;
    for (int v = 0; v < 256; ++v) {
      const auto code = static_cast<std::int8_t>(v);
      const double d = code - mean;
      sq[static_cast<std::size_t>(k * 256 + v)] = code != miss ? d * d : 0.0;
    }
    q[k] = 0;
  }
  const double* t = sq.data();
  for (idx i = 0; i < n; ++i)
    for (idx k = 0; k < count; ++k) q[k] += t[k * 256 + static_cast<std::uint8_t>(col[k][i])];
  for (idx k = 0; k < count; ++k) var[k] = called[k] > 0 ? q[k] / static_cast<double>(called[k] - 1) : 0.0;
}

// Pair by pair through compute_corr on the two columns packed to the animals genotyped for both.
void pairs_direct(ld_run& r, const candidates& cand) {
  const idx n = static_cast<idx>(r.order.size()), ngen = r.M.ngen();
  const double miss = r.opt.missing_code;
  std::vector<double> x, y;
  for (idx p = 1; p < n; ++p) {
    const idx s = r.order[static_cast<std::size_t>(p)];
    if (!r.active(s)) continue;
    cand.each(p, [&](idx l) {
      const idx t = r.order[static_cast<std::size_t>(l)];
      if (!r.active(t)) return;
      x.clear();
      y.clear();
      for (idx i = 1; i <= ngen; ++i) {
        const double a = r.M(i, s), b = r.M(i, t);
        if (a != miss && b != miss) {
          x.push_back(a);
          y.push_back(b);
        }
      }
      const double c = compute_corr(vec_view(x.data(), static_cast<idx>(x.size()), 1),
                                    vec_view(y.data(), static_cast<idx>(y.size()), 1), r.corr_warn,
                                    {false, r.var[static_cast<std::size_t>(s - 1)], r.var[static_cast<std::size_t>(t - 1)], r.opt.msg});
      r.pair(t, s, c * c);
    });
  }
}

// Sums of a pair over the animals genotyped for both.
struct pair_sums {
  double n = 0, s1 = 0, s2 = 0, s12 = 0;  // s1: codes of the later SNP, s2: of the earlier
};

// The pair of the earlier SNP t and the later SNP s (variance vs) from its sums: compute_cov and
// compute_corr on the packed columns, operation for operation.
void pair_from_sums(ld_run& r, idx t, idx s, double vs, const pair_sums& v) {
  const double cov = (v.s12 - v.s1 * v.s2 / v.n) / (v.n - 1);
  const double rr = cov / std::sqrt(vs * r.var[static_cast<std::size_t>(t - 1)]);
  r.pair(t, s, rr * rr);
}

// Blocks of later SNPs against their earlier candidates through products of code and mask matrices.
void pairs_blocked(ld_run& r, const candidates& cand) {
  const idx n = static_cast<idx>(r.order.size()), ngen = r.M.ngen();
  const auto miss = static_cast<std::int8_t>(r.opt.missing_code);
  const rt::Matrix<std::int8_t>& C = r.M.codes;
  const std::vector<idx>& called = r.called;
  const std::vector<idx>& colsum = r.colsum;
  auto complete = [&](idx j) { return called[static_cast<std::size_t>(j)] == ngen; };
  // A code as the code matrix holds it (missing as 0) and as the mask holds it.
  double code_value[256], code_mask[256];
  for (int v = 0; v < 256; ++v) {
    const auto c = static_cast<std::int8_t>(v);
    code_value[v] = c != miss ? c : 0.0;
    code_mask[v] = c != miss ? 1.0 : 0.0;
  }

  std::vector<idx> later, first_cand, cand_pos, tlist;
  std::vector<idx> tindex(static_cast<std::size_t>(n), -1);
  std::vector<pair_sums> sums;
  std::vector<double> a, b, c;
  std::vector<idx> one, uni;
  idx p = 1;
  while (p < n) {
    // Gather a block: later SNPs while the rectangle of their sums stays small and at least half of it
    // is pairs to compute.
    later.clear();
    first_cand.clear();
    cand_pos.clear();
    tlist.clear();
    for (; p < n; ++p) {
      const idx s = r.order[static_cast<std::size_t>(p)];
      if (!r.active(s)) continue;
      one.clear();
      idx fresh = 0;
      cand.each(p, [&](idx l) {
        if (!r.active(r.order[static_cast<std::size_t>(l)])) return;
        one.push_back(l);
        fresh += tindex[static_cast<std::size_t>(l)] < 0;
      });
      if (one.empty()) continue;
      const idx ns = static_cast<idx>(later.size()) + 1, nt = static_cast<idx>(tlist.size()) + fresh;
      const idx useful = static_cast<idx>(cand_pos.size() + one.size());
      // A block stays on one chromosome: the others' SNPs are no candidates of its later SNPs.
      const bool other_group = !later.empty() && cand.group[static_cast<std::size_t>(p)] != cand.group[static_cast<std::size_t>(later[0])];
      if (!later.empty() && (other_group || ns > max_later || ns * nt > max_rectangle || (ns > 8 && ns * nt > 2 * useful))) break;
      later.push_back(p);
      first_cand.push_back(static_cast<idx>(cand_pos.size()));
      for (idx l : one) {
        cand_pos.push_back(l);
        if (tindex[static_cast<std::size_t>(l)] < 0) {
          tindex[static_cast<std::size_t>(l)] = 0;
          tlist.push_back(l);
        }
      }
    }
    if (later.empty()) break;
    first_cand.push_back(static_cast<idx>(cand_pos.size()));
    std::sort(tlist.begin(), tlist.end());
    for (std::size_t q = 0; q < tlist.size(); ++q) tindex[static_cast<std::size_t>(tlist[q])] = static_cast<idx>(q);

    // Sums of every (earlier, later) pair of the rectangle, tile by tile of earlier SNPs.
    const idx ns = static_cast<idx>(later.size()), nt = static_cast<idx>(tlist.size());
    sums.assign(static_cast<std::size_t>(ns * nt), {});
    bool later_complete = true;
    for (idx q : later) later_complete = later_complete && complete(r.order[static_cast<std::size_t>(q)]);
    for (idx t0 = 0; t0 < nt; t0 += max_tile) {
      const idx tt = std::min(max_tile, nt - t0);
      bool dense_only = later_complete;
      for (idx q = t0; q < t0 + tt && dense_only; ++q) dense_only = complete(r.order[static_cast<std::size_t>(tlist[static_cast<std::size_t>(q)])]);
      const idx wa = dense_only ? tt : 2 * tt, wb = dense_only ? ns : 2 * ns;
      c.assign(static_cast<std::size_t>(wa * wb), 0.0);
      // One conversion of each column a block of rows: the union of the tile and the block in position
      // order, when both are runs of it (windows along a sorted map, chromosomes); else each apart.
      uni.clear();
      std::set_union(tlist.begin() + t0, tlist.begin() + t0 + tt, later.begin(), later.end(), std::back_inserter(uni));
      const auto ta = std::lower_bound(uni.begin(), uni.end(), tlist[static_cast<std::size_t>(t0)]) - uni.begin();
      const auto sa = std::lower_bound(uni.begin(), uni.end(), later[0]) - uni.begin();
      const bool runs = ta + tt <= static_cast<idx>(uni.size()) && sa + ns <= static_cast<idx>(uni.size()) &&
                        std::equal(tlist.begin() + t0, tlist.begin() + t0 + tt, uni.begin() + ta) &&
                        std::equal(later.begin(), later.end(), uni.begin() + sa);
      for (idx r0 = 0; r0 < ngen; r0 += max_rows) {
        const idx rows = std::min(max_rows, ngen - r0);
        // Codes (missing as 0) in the first count columns, masks in the next count; every entry written.
        auto fill = [&](std::vector<double>& m, const std::vector<idx>& pos, idx from, idx count) {
          m.resize(static_cast<std::size_t>(rows * (dense_only ? count : 2 * count)));
          for (idx k = 0; k < count; ++k) {
            const std::int8_t* col = C.col(r.order[static_cast<std::size_t>(pos[static_cast<std::size_t>(from + k)])]) + r0;
            double* x = m.data() + k * rows;
            for (idx i = 0; i < rows; ++i) x[i] = code_value[static_cast<std::uint8_t>(col[i])];
            if (dense_only) continue;
            double* mk = m.data() + (k + count) * rows;
            for (idx i = 0; i < rows; ++i) mk[i] = code_mask[static_cast<std::uint8_t>(col[i])];
          }
        };
        // c(i0.., j0..) += a' b over these rows, for the columns of a and b given by their first.
        auto gemm = [&](idx m, idx n, const double* pa, const double* pb, idx i0, idx j0) {
          dense::dgemm_wrap('T', 'N', static_cast<int>(m), static_cast<int>(n), static_cast<int>(rows), 1.0, pa,
                            static_cast<int>(rows), pb, static_cast<int>(rows), 1.0, c.data() + i0 + j0 * wa,
                            static_cast<int>(wa));
        };
        if (runs) {
          const idx u = static_cast<idx>(uni.size());
          fill(a, uni, 0, u);
          const double* x = a.data();
          const double* mk = a.data() + u * rows;
          gemm(tt, ns, x + ta * rows, x + sa * rows, 0, 0);
          if (!dense_only) {
            gemm(tt, ns, x + ta * rows, mk + sa * rows, 0, ns);
            gemm(tt, ns, mk + ta * rows, x + sa * rows, tt, 0);
            gemm(tt, ns, mk + ta * rows, mk + sa * rows, tt, ns);
          }
        } else {
          fill(a, tlist, t0, tt);
          fill(b, later, 0, ns);
          gemm(wa, wb, a.data(), b.data(), 0, 0);
        }
      }
      for (idx si = 0; si < ns; ++si) {
        const idx s = r.order[static_cast<std::size_t>(later[static_cast<std::size_t>(si)])];
        for (idx ti = 0; ti < tt; ++ti) {
          const idx t = r.order[static_cast<std::size_t>(tlist[static_cast<std::size_t>(t0 + ti)])];
          pair_sums& v = sums[static_cast<std::size_t>((t0 + ti) * ns + si)];
          auto at = [&](idx i, idx j) { return c[static_cast<std::size_t>(i + j * wa)]; };
          v.s12 = at(ti, si);
          if (dense_only) {
            v.n = static_cast<double>(ngen);
            v.s1 = static_cast<double>(colsum[static_cast<std::size_t>(s)]);
            v.s2 = static_cast<double>(colsum[static_cast<std::size_t>(t)]);
          } else {
            v.s2 = at(ti, ns + si);
            v.s1 = at(tt + ti, si);
            v.n = at(tt + ti, ns + si);
          }
        }
      }
    }

    // Decisions in the loop order, with the status as the earlier pairs left it.
    for (idx si = 0; si < ns; ++si) {
      const idx s = r.order[static_cast<std::size_t>(later[static_cast<std::size_t>(si)])];
      const double vs = r.var[static_cast<std::size_t>(s - 1)];
      for (idx e = first_cand[static_cast<std::size_t>(si)]; e < first_cand[static_cast<std::size_t>(si) + 1]; ++e) {
        const idx l = cand_pos[static_cast<std::size_t>(e)];
        const idx t = r.order[static_cast<std::size_t>(l)];
        if (r.st(t) != 0) continue;
        pair_from_sums(r, t, s, vs, sums[static_cast<std::size_t>(tindex[static_cast<std::size_t>(l)] * ns + si)]);
      }
    }
    for (idx l : tlist) tindex[static_cast<std::size_t>(l)] = -1;
  }
}

// ---------------------------------------------------------------------------------------------
// Sums of pairs from genotypes packed two bits an animal

// Each SNP's codes as two bit planes of one bit an animal, 64 animals a word: a (code 1 or 2) and b
// (code 2, or missing where a is 0); animals past the last of a word count as missing. From them a
// pair's sums are counts of set bits: over the animals genotyped for both (m = a | ~b), n = |m m'|,
// the later SNP's sum of codes |a m'| + |a b m'|, and the sum of products |a a'| + |a b'| + |b a'|
// + |b b'| with a b for b. The counts are the same integers as the products of code and mask
// matrices give, so the r^2 are the same to the bit.
// Bit i set where c[i] == v, for the 64 codes from c.
inline std::uint64_t equal_bits(const std::int8_t* c, std::int8_t v) {
  const __m128i k = _mm_set1_epi8(v);
  std::uint64_t r = 0;
  for (int q = 0; q < 4; ++q) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 16 * q));
    r |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, k)))) << (16 * q);
  }
  return r;
}

struct packed_codes {
  idx words = 0;
  std::vector<std::uint64_t> bits;  // SNP j (from 1): a at (j-1) 2 words, b after it

  const std::uint64_t* a(idx j) const { return bits.data() + (j - 1) * 2 * words; }
  const std::uint64_t* b(idx j) const { return a(j) + words; }

  // Packs every column of C; false, with nothing kept, when a code is none of 0, 1, 2 and missing.
  bool pack(const rt::Matrix<std::int8_t>& C, std::int8_t miss) {
    // A missing code of 1 or 2 would fall into plane a.
    if (miss == 1 || miss == 2) return false;
    const idx n = C.rows(), m = C.cols();
    words = (n + 63) / 64;
    bits.assign(static_cast<std::size_t>(2 * words * m), 0);
    std::atomic<bool> other{false};
    rt::parallel_for(1, m + 1, [&](idx j0, idx j1, int) {
      for (idx j = j0; j < j1 && !other.load(std::memory_order_relaxed); ++j) {
        const std::int8_t* c = C.col(j);
        std::uint64_t* pa = bits.data() + (j - 1) * 2 * words;
        std::uint64_t* pb = pa + words;
        for (idx w = 0; w < words; ++w) {
          const idx i0 = w * 64, len = std::min<idx>(64, n - i0);
          std::uint64_t e0, e1, e2, em;  // animals with code 0, 1, 2, missing
          if (len == 64) {
            e0 = equal_bits(c + i0, 0), e1 = equal_bits(c + i0, 1), e2 = equal_bits(c + i0, 2), em = equal_bits(c + i0, miss);
          } else {
            std::int8_t tail[64];
            std::fill_n(tail, 64, miss);
            std::copy_n(c + i0, len, tail);
            e0 = equal_bits(tail, 0), e1 = equal_bits(tail, 1), e2 = equal_bits(tail, 2), em = equal_bits(tail, miss);
          }
          if ((e0 | e1 | e2 | em) != ~std::uint64_t(0)) other.store(true, std::memory_order_relaxed);
          pa[w] = e1 | e2;
          pb[w] = e2 | em;
        }
      }
    }, rt::grain_for(static_cast<double>(n)));
    if (other.load()) {
      words = 0;
      std::vector<std::uint64_t>().swap(bits);
      return false;
    }
    return true;
  }
};

// A pair's sums from the planes of the later SNP (as, bs) and the earlier (at, bt); complete: both
// SNPs genotyped for every animal (n and the sums of codes are then known). Written once, compiled
// with and without the processor's bit-count instruction.
template <bool complete>
[[gnu::always_inline]] inline void packed_sums(const std::uint64_t* as, const std::uint64_t* bs, const std::uint64_t* at,
                                               const std::uint64_t* bt, idx words, idx& n, idx& s1, idx& s2, idx& s12) {
  idx cn = 0, c1 = 0, c2 = 0, c12 = 0;
  for (idx w = 0; w < words; ++w) {
    const std::uint64_t a1 = as[w], a2 = at[w];
    const std::uint64_t v1 = a1 & bs[w], v2 = a2 & bt[w];
    c12 += __builtin_popcountll(a1 & a2) + __builtin_popcountll(a1 & v2) + __builtin_popcountll(v1 & a2) +
           __builtin_popcountll(v1 & v2);
    if constexpr (!complete) {
      const std::uint64_t m1 = a1 | ~bs[w], m2 = a2 | ~bt[w];
      cn += __builtin_popcountll(m1 & m2);
      c1 += __builtin_popcountll(a1 & m2) + __builtin_popcountll(v1 & m2);
      c2 += __builtin_popcountll(a2 & m1) + __builtin_popcountll(v2 & m1);
    }
  }
  n = cn, s1 = c1, s2 = c2, s12 = c12;
}

// The sums of pairs e of a block (later SNP ls[e], earlier lt[e]).
struct packed_block {
  const packed_codes& P;
  const std::vector<idx>& called;
  const std::vector<idx>& colsum;
  idx ngen;
  // Inlined into each caller, so that the counts use the caller's instructions.
  template <bool>
  [[gnu::always_inline]] inline void run(const std::vector<idx>& ls, const std::vector<idx>& lt, std::vector<pair_sums>& out, idx e0, idx e1) const {
    for (idx e = e0; e < e1; ++e) {
      const idx s = ls[static_cast<std::size_t>(e)], t = lt[static_cast<std::size_t>(e)];
      idx n = 0, s1 = 0, s2 = 0, s12 = 0;
      pair_sums& v = out[static_cast<std::size_t>(e)];
      if (called[static_cast<std::size_t>(s)] == ngen && called[static_cast<std::size_t>(t)] == ngen) {
        packed_sums<true>(P.a(s), P.b(s), P.a(t), P.b(t), P.words, n, s1, s2, s12);
        v.n = static_cast<double>(ngen);
        v.s1 = static_cast<double>(colsum[static_cast<std::size_t>(s)]);
        v.s2 = static_cast<double>(colsum[static_cast<std::size_t>(t)]);
      } else {
        packed_sums<false>(P.a(s), P.b(s), P.a(t), P.b(t), P.words, n, s1, s2, s12);
        v.n = static_cast<double>(n);
        v.s1 = static_cast<double>(s1);
        v.s2 = static_cast<double>(s2);
      }
      v.s12 = static_cast<double>(s12);
    }
  }
};

[[gnu::target("popcnt")]] void packed_run_hw(const packed_block& k, const std::vector<idx>& ls, const std::vector<idx>& lt,
                                             std::vector<pair_sums>& out, idx e0, idx e1) {
  k.run<true>(ls, lt, out, e0, e1);
}
void packed_run_sw(const packed_block& k, const std::vector<idx>& ls, const std::vector<idx>& lt,
                   std::vector<pair_sums>& out, idx e0, idx e1) {
  k.run<false>(ls, lt, out, e0, e1);
}

// Pairs in the loop order from the packed planes: the sums of a block of later SNPs (those active
// when it is gathered, with their active candidates) on the threads, then the decisions pair by
// pair in order, with the status as the earlier pairs left it.
void pairs_packed(ld_run& r, const candidates& cand, const packed_codes& P) {
  constexpr idx block_pairs = idx(1) << 16;
  const idx n = static_cast<idx>(r.order.size());
  const packed_block kernel{P, r.called, r.colsum, r.M.ngen()};
  const bool hw = __builtin_cpu_supports("popcnt");
  std::vector<idx> ls, lt, first, later;
  std::vector<pair_sums> sums;
  idx p = 1;
  while (p < n) {
    ls.clear();
    lt.clear();
    first.clear();
    later.clear();
    for (; p < n && static_cast<idx>(ls.size()) < block_pairs; ++p) {
      const idx s = r.order[static_cast<std::size_t>(p)];
      if (!r.active(s)) continue;
      later.push_back(s);
      first.push_back(static_cast<idx>(ls.size()));
      cand.each(p, [&](idx l) {
        const idx t = r.order[static_cast<std::size_t>(l)];
        if (!r.active(t)) return;
        ls.push_back(s);
        lt.push_back(t);
      });
    }
    first.push_back(static_cast<idx>(ls.size()));
    const idx count = static_cast<idx>(ls.size());
    sums.resize(static_cast<std::size_t>(count));
    // A pair costs about twelve operations a word of its planes.
    rt::parallel_for(0, count, [&](idx e0, idx e1, int) {
      if (hw) packed_run_hw(kernel, ls, lt, sums, e0, e1);
      else packed_run_sw(kernel, ls, lt, sums, e0, e1);
    }, rt::grain_for(12.0 * static_cast<double>(P.words)));
    for (std::size_t si = 0; si < later.size(); ++si) {
      const idx s = later[si];
      const double vs = r.var[static_cast<std::size_t>(s - 1)];
      for (idx e = first[si]; e < first[si + 1]; ++e) {
        const idx t = lt[static_cast<std::size_t>(e)];
        if (r.st(t) != 0) continue;
        pair_from_sums(r, t, s, vs, sums[static_cast<std::size_t>(e)]);
      }
    }
  }
}

} // namespace

void compute_ld(std::span<std::int8_t> snp_status, genotype_state& g, const qc_settings& opt) {
  const idx nsnp = static_cast<idx>(snp_status.size());
  if (g.M.nsnp() != nsnp) rt::stop("compute_ld: the status does not hold one entry per SNP");
  if (g.snp_freq.size() != nsnp) rt::stop("compute_ld: no allele frequencies");
  chrinfo_map& m = g.chrinfo;
  if (!opt.chrinfo_on || m.empty()) {
    m.map.allocate(nsnp, 3);
    for (idx j = 1; j <= nsnp; ++j) {
      m.map(j, 1) = static_cast<std::int32_t>(j);
      m.map(j, 2) = 1;
      m.map(j, 3) = 1;
    }
  }
  if (m.map.rows() != nsnp) rt::stop("compute_ld: the map does not describe every SNP");

  ld_run r{snp_status, g.M, opt, m.map, g.snp_freq, g.corr_warn, {}, {}, {}, {}, false, {}};
  // Map order; when column 1 is not 1..nsnp once each, ties keep SNP order.
  r.order.resize(static_cast<std::size_t>(nsnp));
  std::iota(r.order.begin(), r.order.end(), idx(1));
  std::stable_sort(r.order.begin(), r.order.end(), [&](idx a, idx b) { return m.map(a, 1) < m.map(b, 1); });

  rt::print("Calculating LD");
  rt::print("    Getting variances");
  r.var.resize(static_cast<std::size_t>(nsnp));
  r.called.assign(static_cast<std::size_t>(nsnp) + 1, 0);
  r.colsum.assign(static_cast<std::size_t>(nsnp) + 1, 0);
  std::vector<double> x;
  if (g.M.kind == genotype_matrix::holds::codes) {
    // Groups of eight columns, each on its own: the groups on the threads.
    rt::parallel_for(
        0, (nsnp + 7) / 8,
        [&](idx q0, idx q1, int) {
          for (idx j = 1 + 8 * q0; j <= std::min(nsnp, 8 * q1); j += 8)
            code_variances(g.M.codes, j, std::min<idx>(8, nsnp - j + 1), static_cast<std::int8_t>(opt.missing_code),
                           r.var.data() + (j - 1), r.called.data() + j, r.colsum.data() + j);
        },
        rt::grain_for(24.0 * static_cast<double>(g.M.ngen())));
  } else {
    for (idx j = 1; j <= nsnp; ++j) {
      genotyped(g.M, j, opt.missing_code, x);
      r.var[static_cast<std::size_t>(j - 1)] = vector_variance(vec_view(x.data(), static_cast<idx>(x.size()), 1));
    }
  }
  rt::print("     Getting R2");
  const candidates cand(r.order, m.map, opt.LD_by_chr, opt.LD_by_chr && opt.LD_by_pos_on, opt.LD_by_pos);
  if (g.M.kind == genotype_matrix::holds::codes && opt.msg < 1) {
    // Codes 0, 1, 2 and missing go through the bit planes; other codes through the products.
    packed_codes P;
    if (P.pack(g.M.codes, static_cast<std::int8_t>(opt.missing_code))) pairs_packed(r, cand, P);
    else pairs_blocked(r, cand);
  } else {
    pairs_direct(r, cand);
  }
  if (r.any_pair) {
    r.lines->close();
    rt::close(ld_unit);
    g.corr_warn = false;
  }
  rt::print("LD done");

  // No shell: the old results go, and the unit's file is appended to a fresh "ld_results".
  std::error_code ec;
  std::filesystem::remove("ld_results", ec);
  rt::print("LD information stored in files:");
  if (r.any_pair) {
    std::string name = "fort.";
    name += std::to_string(ld_unit);
    std::ifstream in(name, std::ios::binary);
    std::ofstream out("ld_results", std::ios::binary | std::ios::app);
    if (in && in.peek() != std::ifstream::traits_type::eof()) out << in.rdbuf();
    rt::print(name);
  }
}

namespace qc {

void linkage_disequilibrium(run& r) { compute_ld(r.snp_status, r.g, r.opt); }

} // namespace qc
} // namespace genotypes
