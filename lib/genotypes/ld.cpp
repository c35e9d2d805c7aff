// Linkage disequilibrium: r^2 of pairs of SNPs in map order, the pair lines on unit 7777, the LD
// filter (status 9) and the copy of the unit-7777 file into "ld_results".
//
// The pairs a later SNP is compared with come from lists: the SNPs of its chromosome (or all SNPs)
// in map order, and within them, when positions rise along the order, the range that the distance
// allows (found by bisection). For integer codes the sums of a pair (animals genotyped for both, the
// two sums of codes over them and the sum of products) come from products of code and mask matrices
// for blocks of later SNPs against the union of their earlier candidates. Every sum is an integer far
// below 2^53, so any order of summation, BLAS or loops, gives the same sums and the same r^2 as a
// pair-by-pair computation. Decisions are taken afterwards pair by pair in the loop order, so that a
// SNP filtered by an earlier pair of the block takes part in no later one.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "dense/wrappers.hpp"
#include "genotypes/qc_steps.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace {

using idx = std::int64_t;

constexpr int ld_unit = 7777;
constexpr idx max_later = 256;         // later SNPs of a block
constexpr idx max_tile = 512;          // earlier SNPs of one product
constexpr idx max_rows = 2048;         // animals of one product
constexpr idx max_rectangle = 1 << 20; // pairs whose sums a block holds
constexpr std::size_t flush_bytes = std::size_t(1) << 20;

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
  std::string lines;

  std::int8_t& st(idx j) { return status[static_cast<std::size_t>(j - 1)]; }
  bool active(idx j) { return st(j) == 0 && var[static_cast<std::size_t>(j - 1)] != 0.0; }

  // A computed pair of the earlier SNP t and the later SNP s: the filter, then the line.
  void pair(idx t, idx s, double r2) {
    if (!any_pair) {
      any_pair = true;
      rt::open(ld_unit, "fort.7777", {rt::Status::replace});
    }
    if (opt.filter_by_LD_on && r2 > opt.filter_by_LD) st(t) = 9;
    if (!(r2 > opt.thr_output_LD)) return;
    for (idx j : {t, s}) {
      rt::put_i(lines, map(j, 1), 12);
      rt::put_i(lines, map(j, 2), 12);
      rt::put_i(lines, map(j, 3), 12);
      rt::put_f(lines, freq(j), 5, 2);
    }
    lines.push_back(' ');
    rt::put_i(lines, static_cast<std::int64_t>(map(s, 3)) - map(t, 3), 12);
    rt::put_f(lines, r2, 5, 2);
    lines.push_back('\n');
    if (lines.size() >= flush_bytes) flush();
  }
  void flush() {
    if (!lines.empty()) rt::write_text(ld_unit, lines);
    lines.clear();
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
        const pair_sums& v = sums[static_cast<std::size_t>(tindex[static_cast<std::size_t>(l)] * ns + si)];
        // compute_cov and compute_corr on the packed columns, operation for operation.
        const double cov = (v.s12 - v.s1 * v.s2 / v.n) / (v.n - 1);
        const double rr = cov / std::sqrt(vs * r.var[static_cast<std::size_t>(t - 1)]);
        r.pair(t, s, rr * rr);
      }
    }
    for (idx l : tlist) tindex[static_cast<std::size_t>(l)] = -1;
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
    for (idx j = 1; j <= nsnp; j += 8)
      code_variances(g.M.codes, j, std::min<idx>(8, nsnp - j + 1), static_cast<std::int8_t>(opt.missing_code),
                     r.var.data() + (j - 1), r.called.data() + j, r.colsum.data() + j);
  } else {
    for (idx j = 1; j <= nsnp; ++j) {
      genotyped(g.M, j, opt.missing_code, x);
      r.var[static_cast<std::size_t>(j - 1)] = vector_variance(vec_view(x.data(), static_cast<idx>(x.size()), 1));
    }
  }
  rt::print("     Getting R2");
  const candidates cand(r.order, m.map, opt.LD_by_chr, opt.LD_by_chr && opt.LD_by_pos_on, opt.LD_by_pos);
  if (g.M.kind == genotype_matrix::holds::codes && opt.msg < 1) pairs_blocked(r, cand);
  else pairs_direct(r, cand);
  if (r.any_pair) {
    r.flush();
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
