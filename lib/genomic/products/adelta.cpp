// Conditional products: the ADelta kernels (a dense, packed or hash-stored matrix applied to the
// animal equations of a group of effects) and the checks and helpers the conditional products share.
#include <algorithm>
#include <string>
#include <vector>

#include "genomic/options.hpp"
#include "genomic/module.hpp"
#include "genomic/products/conditional.hpp"
#include "genomic/products/conditional_internal.hpp"
#include "genomic/setup.hpp"
#include "genotypes/state.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {

void conditional_inputs::set_model(const common::parfile_model& m) {
  T = m.ntrait;
  nlev = std::span<const std::int32_t>(m.nlev.data(), cond::at(m.nlev.size()));
  rnd_group = std::span<const std::int32_t>(m.rnd_group.data(), cond::at(m.rnd_group.size()));
}

conditional_inputs conditional_inputs_of_setup() {
  conditional_inputs in;
  const genotypes::genotype_state& g = genotypes::state();
  const setup_state& s = setup_data();
  in.genId = std::span<const std::int32_t>(g.genId.data(), cond::at(g.genId.size()));
  in.ungenId = std::span<const std::int32_t>(s.nongen.data(), cond::at(s.nongen.size()));
  in.A22i = &s.A22i;
  in.GmA22 = &s.GmA22;
  in.set_model(common::parfile());
  return in;
}

conditional_state& conditional_data() { return module().conditional; }

namespace cond {

std::span<const std::int32_t> group_offsets(std::string_view who, std::int32_t first_eff,
                                            std::span<const std::int32_t> eff_offset, std::int32_t ncorr) {
  if (ncorr <= 0) return {};
  const std::int64_t last = static_cast<std::int64_t>(first_eff) + ncorr - 1;
  if (first_eff < 1 || last > static_cast<std::int64_t>(eff_offset.size())) {
    rt::fail(std::string(who) + ": effects", first_eff, "to", last, "outside the",
             static_cast<std::int64_t>(eff_offset.size()), "effect offsets");
  }
  return eff_offset.subspan(at(first_eff - 1), at(ncorr));
}

void check_equations(std::string_view who, std::int64_t lo, std::int64_t hi, std::span<const std::int32_t> offsets,
                     std::int32_t ntrait, std::int32_t ntraits, std::int64_t len) {
  if (lo > hi || offsets.empty() || ntraits < 1) return;
  // eq is affine in the animal and in the trait: its extremes lie at the corners.
  std::int64_t emin = INT64_MAX, emax = INT64_MIN;
  for (const std::int32_t off : offsets)
    for (const std::int64_t a : {lo, hi})
      for (const std::int64_t t : {std::int64_t{1}, static_cast<std::int64_t>(ntraits)}) {
        const std::int64_t e = eq(a, off, ntrait, t);
        emin = std::min(emin, e);
        emax = std::max(emax, e);
      }
  if (emin < 1 || emax > len) {
    rt::fail(std::string(who) + ": equations", emin, "to", emax, "outside the vectors of", len, "entries");
  }
}

void check_animals(std::string_view who, std::string_view what, std::span<const std::int32_t> ids, std::int64_t n) {
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (ids[i] < 1 || ids[i] > n) {
      rt::fail(std::string(who) + ": " + std::string(what), static_cast<std::int64_t>(i) + 1, "is animal", ids[i],
               "outside 1 ..", n);
    }
}

void check_same_length(std::string_view who, std::int64_t ny, std::int64_t nx) {
  if (ny != nx) {
    rt::fail(std::string(who) + ": y of", ny, "entries and x of", nx);
  }
}

block block_of(std::string_view who, std::span<const std::int32_t> nlev, std::int32_t e, std::int32_t mult) {
  if (e < 1 || e > static_cast<std::int64_t>(nlev.size())) {
    rt::fail(std::string(who) + ": effect", e, "outside the", static_cast<std::int64_t>(nlev.size()),
             "effects of the model");
  }
  std::int64_t before = 0;
  for (std::int32_t k = 1; k < e; ++k) before += nlev[at(k - 1)];
  return {before * mult + 1, (before + nlev[at(e - 1)]) * mult};
}

} // namespace cond

namespace {

using cond::at;

// Rows of D taken at a time: their accumulators stay in the first-level cache while the block's
// piece of every column streams past.
constexpr std::int64_t row_block = 1024;

// Name line, the order-0 stop and the negative-order return shared by the kernels; true when the
// kernel goes on.
bool kernel_entry(genomic_options& o, const char* name, std::int32_t n, std::optional<std::int32_t> msg_level) {
  if (msg_level) o.set_msg(*msg_level);
  if (o.msg >= 1) rt::print(name, n);
  if (n == 0) {
    rt::fail(std::string(name) + ": n=0");
  }
  return n > 0;
}

// Smallest and largest of ids[0..n-1]; stops, naming who, on one below 1.
std::pair<std::int64_t, std::int64_t> level_range(const char* who, std::span<const std::int32_t> ids) {
  std::int64_t lo = INT64_MAX, hi = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] < 1) {
      rt::fail(std::string(who) + ": genotyped animal", static_cast<std::int64_t>(i) + 1, "has pedigree number",
               ids[i]);
    }
    lo = std::min<std::int64_t>(lo, ids[i]);
    hi = std::max<std::int64_t>(hi, ids[i]);
  }
  return {lo, hi};
}

// The checks of the genotyped kernels: D of order n == ngen, genotyped animals numbered from 1, the
// group's effects and all its equations within x and y. Returns the group's offsets.
std::span<const std::int32_t> check_genotyped_kernel(const char* who, std::int32_t n, std::span<double> y,
                                                     std::span<const double> x, std::int32_t first_eff,
                                                     std::span<const std::int32_t> eff_offset, std::int32_t ncorr,
                                                     std::int32_t ntrait, const conditional_inputs& in) {
  if (static_cast<std::int64_t>(in.genId.size()) != n) {
    rt::fail(std::string(who) + ": order", n, "of D and", static_cast<std::int64_t>(in.genId.size()),
             "genotyped animals");
  }
  const auto [lo, hi] = level_range(who, in.genId);
  const auto offsets = cond::group_offsets(who, first_eff, eff_offset, ncorr);
  cond::check_equations(who, lo, hi, offsets, ntrait, in.T,
                        std::min(static_cast<std::int64_t>(y.size()), static_cast<std::int64_t>(x.size())));
  return offsets;
}

} // namespace

void ADelta_times_y_densem(const sparse::densem& D, std::span<double> y, std::span<const double> x,
                           std::int32_t first_eff, std::span<const std::int32_t> eff_offset, std::int32_t ncorr,
                           std::int32_t ntrait, const conditional_inputs& in, std::optional<std::int32_t> msg_level) {
  static constexpr char who[] = "ADelta_times_y_densem";
  if (!kernel_entry(options(), who, D.n, msg_level)) return;
  const std::int64_t n = D.n;
  if (D.x.rows() != n || D.x.cols() != n) {
    rt::fail(std::string(who) + ": D of order", D.n, "holds", D.x.rows(), "x", D.x.cols(), "values");
  }
  const auto offsets = check_genotyped_kernel(who, D.n, y, x, first_eff, eff_offset, ncorr, ntrait, in);
  const std::int64_t T = in.T;
  const std::int64_t m = static_cast<std::int64_t>(offsets.size()) * std::max<std::int64_t>(T, 0);
  if (m == 0) return;

  // Equation of animal i's pair p = (k-1) T + t-1 at tgt[i m + p] (0-based), and x gathered there.
  std::vector<std::int64_t> tgt(at(n * m));
  std::vector<double> xg(at(n * m));
  for (std::int64_t i = 0; i < n; ++i)
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(offsets.size()); ++k)
      for (std::int64_t t = 1; t <= T; ++t) {
        const std::int64_t p = i * m + k * T + t - 1;
        tgt[at(p)] = cond::eq(in.genId[at(i)], offsets[at(k)], ntrait, t) - 1;
        xg[at(p)] = x[at(tgt[at(p)])];
      }
  // Targets shared by two (i, k, t) (repeated animals, ntrait below T, overlapping effects) take
  // their terms in the plain loop's order, which only the plain loop keeps.
  bool distinct = true;
  {
    std::vector<char> seen(y.size(), 0);
    for (const std::int64_t e : tgt) {
      if (seen[at(e)]) {
        distinct = false;
        break;
      }
      seen[at(e)] = 1;
    }
  }
  const double* d = D.x.data();
  if (!distinct) {
    for (std::int64_t i = 0; i < n; ++i)
      for (std::int64_t j = 0; j < n; ++j) {
        const double dij = d[i + j * n];
        for (std::int64_t p = 0; p < m; ++p) y[at(tgt[at(i * m + p)])] += dij * xg[at(j * m + p)];
      }
    return;
  }
  // Each target keeps one accumulator that starts from its y and adds D(i, j) x_j for j = 1..n in
  // order: the same operations as the plain loop. Blocks of rows write disjoint targets.
  const std::int64_t nblocks = (n + row_block - 1) / row_block;
  rt::parallel_for(0, nblocks, [&](std::int64_t b0, std::int64_t b1, int) {
    std::vector<double> acc(at(row_block * m));
    for (std::int64_t b = b0; b < b1; ++b) {
      const std::int64_t i0 = b * row_block, rows = std::min(row_block, n - i0);
      double* a = acc.data();
      const std::int64_t* tb = tgt.data() + i0 * m;
      for (std::int64_t q = 0; q < rows * m; ++q) a[q] = y[at(tb[q])];
      if (m == 1) {
        // Four columns a sweep: four streams of D and a quarter of the accumulator traffic; each
        // target still adds its terms one at a time in increasing j.
        std::int64_t j = 0;
        for (; j + 4 <= n; j += 4) {
          const double* d0 = d + i0 + j * n;
          const double *d1 = d0 + n, *d2 = d1 + n, *d3 = d2 + n;
          const double x0 = xg[at(j)], x1 = xg[at(j + 1)], x2 = xg[at(j + 2)], x3 = xg[at(j + 3)];
          for (std::int64_t r = 0; r < rows; ++r) {
            double s = a[r];
            s += d0[r] * x0;
            s += d1[r] * x1;
            s += d2[r] * x2;
            s += d3[r] * x3;
            a[r] = s;
          }
        }
        for (; j < n; ++j) {
          const double* dc = d + i0 + j * n;
          const double xj = xg[at(j)];
          for (std::int64_t r = 0; r < rows; ++r) a[r] += dc[r] * xj;
        }
      } else {
        for (std::int64_t j = 0; j < n; ++j) {
          const double* dc = d + i0 + j * n;
          const double* xj = xg.data() + j * m;
          for (std::int64_t r = 0; r < rows; ++r) {
            const double dij = dc[r];
            double* ar = a + r * m;
            for (std::int64_t p = 0; p < m; ++p) ar[p] += dij * xj[p];
          }
        }
      }
      for (std::int64_t q = 0; q < rows * m; ++q) y[at(tb[q])] = a[q];
    }
  });
}

void ADelta_times_y_dense_symm(const sparse::dense_symm& D, std::span<double> y, std::span<const double> x,
                               std::int32_t first_eff, std::span<const std::int32_t> eff_offset, std::int32_t ncorr,
                               std::int32_t ntrait, const conditional_inputs& in,
                               std::optional<std::int32_t> msg_level) {
  static constexpr char who[] = "ADelta_times_y_dense_symm";
  if (!kernel_entry(options(), who, D.n, msg_level)) return;
  const std::int64_t n = D.n;
  if (D.x.size() < n * (n + 1) / 2) {
    rt::fail(std::string(who) + ": D of order", D.n, "holds", D.x.size(), "packed values");
  }
  const auto offsets = check_genotyped_kernel(who, D.n, y, x, first_eff, eff_offset, ncorr, ntrait, in);
  for (std::int32_t i = 1; i <= n; ++i)
    for (std::int32_t j = i; j <= n; ++j) {
      const double v = sparse::get_dense_symm(i, j, D);
      for (const std::int32_t off : offsets)
        for (std::int32_t t = 1; t <= in.T; ++t) {
          const std::int64_t ei = cond::eq(in.genId[at(i - 1)], off, ntrait, t) - 1;
          const std::int64_t ej = cond::eq(in.genId[at(j - 1)], off, ntrait, t) - 1;
          if (i == j) {
            y[at(ei)] += v * x[at(ei)];
          } else {
            y[at(ei)] += v * x[at(ej)];
            y[at(ej)] += v * x[at(ei)];
          }
        }
    }
}

void ADelta_times_y_sparse_hashm(const sparse::sparse_hashm& D, std::span<double> y, std::span<const double> x,
                                 std::int32_t first_eff, std::span<const std::int32_t> eff_offset,
                                 std::int32_t ncorr, std::int32_t ntrait, std::optional<std::int32_t> msg_level) {
  static constexpr char who[] = "ADelta_times_y_sparse_hashm";
  if (msg_level) options().set_msg(*msg_level);
  if (options().msg >= 1)
    rt::print(who, D.n, D.size, first_eff, first_eff >= 1 && first_eff <= static_cast<std::int64_t>(eff_offset.size())
                                               ? eff_offset[at(first_eff - 1)]
                                               : 0);
  if (D.n == 0) {
    rt::fail(std::string(who) + ": n=0");
  }
  if (D.n < 0) return;
  const auto offsets = cond::group_offsets(who, first_eff, eff_offset, ncorr);
  const std::int64_t slots = std::min(D.size, D.x.cols());
  // Rows and columns of the stored elements are animal levels: their range bounds every equation.
  std::int64_t lo = INT64_MAX, hi = 0;
  for (std::int64_t s = 1; s <= slots; ++s) {
    const auto r = static_cast<std::int64_t>(D.x(1, s)), c = static_cast<std::int64_t>(D.x(2, s));
    if (r == 0 || c == 0) continue;
    if (r < 0 || c < 0) {
      rt::fail(std::string(who) + ": slot", s, "holds row", r, "and column", c);
    }
    lo = std::min({lo, r, c});
    hi = std::max({hi, r, c});
  }
  cond::check_equations(who, lo, hi, offsets, ntrait, ntrait,
                        std::min(static_cast<std::int64_t>(y.size()), static_cast<std::int64_t>(x.size())));
  for (std::int64_t s = 1; s <= slots; ++s) {
    const auto r = static_cast<std::int64_t>(D.x(1, s)), c = static_cast<std::int64_t>(D.x(2, s));
    if (r == 0 || c == 0) continue;
    const double v = D.x(3, s);
    for (const std::int32_t off : offsets)
      for (std::int32_t t = 1; t <= ntrait; ++t) {
        const std::int64_t i = cond::eq(r, off, ntrait, t), j = cond::eq(c, off, ntrait, t);
        if (i == j) {
          y[at(i - 1)] += v * x[at(j - 1)];
        } else if (i < j) {
          y[at(i - 1)] += v * x[at(j - 1)];
          y[at(j - 1)] += v * x[at(i - 1)];
        }
      }
  }
}

} // namespace genomic
