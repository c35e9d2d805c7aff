// Colleau's product of the relationship matrix with vectors: the passes over a prepared pedigree
// (several unit vectors at a time), NRM_times_w8, and A22 by the Colleau methods on the whole and
// on the reduced pedigree.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pedigree/a22.hpp"
#include "pedigree/internal.hpp"
#include "runtime/format.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pedigree {

namespace internal {

namespace {

// Rows ahead of the forward pass whose parents' values are fetched early: parents are scattered
// over the generation before.
constexpr std::int32_t prefetch_rows = 16;

template <int K>
void prefetch_row(const double* w) {
  for (int i = 0; i < K; i += 8) __builtin_prefetch(w + i);
}

// Four values of a row in one vector (two SSE registers, or one AVX register).
typedef double v4 __attribute__((vector_size(32)));

// wp = v (first) or wp += v with v = 0.5 wa, over the K values of a row; wp is never wa.
template <int K>
inline void half_into(double* wp, const double* wa, bool first) {
  if constexpr (K % 4 == 0) {
    const v4 h = {0.5, 0.5, 0.5, 0.5};
    for (int i = 0; i < K; i += 4) {
      v4 x, y;
      std::memcpy(&x, wa + i, sizeof x);
      x = h * x;
      if (!first) {
        std::memcpy(&y, wp + i, sizeof y);
        x = y + x;
      }
      std::memcpy(wp + i, &x, sizeof x);
    }
  } else {
    for (int i = 0; i < K; ++i) wp[i] = first ? 0.5 * wa[i] : wp[i] + 0.5 * wa[i];
  }
}

// wa = D wa + 0.5 ws + 0.5 wd over the K values of a row, or wa = 0.5 ws + 0.5 wd for a row
// without a value of its own (own false, wa not read). wa is never ws or wd (no animal is its own
// parent). The same operations in the same order for every value of every row.
template <int K, bool own>
inline void row_update(double* wa, double D, const double* ws, const double* wd) {
  if constexpr (K % 4 == 0) {
    const v4 dv = {D, D, D, D}, h = {0.5, 0.5, 0.5, 0.5};
    for (int i = 0; i < K; i += 4) {
      v4 x, y, z;
      std::memcpy(&y, ws + i, sizeof y);
      std::memcpy(&z, wd + i, sizeof z);
      if constexpr (own) {
        std::memcpy(&x, wa + i, sizeof x);
        x = dv * x + h * y + h * z;
      } else {
        x = h * y + h * z;
      }
      std::memcpy(wa + i, &x, sizeof x);
    }
  } else {
    for (int i = 0; i < K; ++i) wa[i] = (own ? D * wa[i] : 0.0) + 0.5 * ws[i] + 0.5 * wd[i];
  }
}

} // namespace

void passes::ready(std::int64_t rows, int k) {
  if (!W.empty()) return;
  W.assign(at(rows + 1) * at(k), 0.0);
  mark.assign(at(rows) + 1, 0);
  stamp = 0;
}

std::uint32_t passes::next() {
  if (++stamp == 0) { // the stamps wrapped: every mark is old
    std::fill(mark.begin(), mark.end(), 0u);
    stamp = 1;
  }
  return stamp;
}

void passes::seed(std::int32_t a, int k) {
  if (mark[at(a)] == stamp) return;
  mark[at(a)] = stamp;
  std::fill_n(W.begin() + static_cast<std::ptrdiff_t>(a) * k, k, 0.0);
}

template <int K, class AddX>
void passes::run(const prepared& p, std::int32_t hb, std::int32_t hi, AddX&& add_x) {
  const row* rows = p.rows.data();
  double* w = W.data();
  std::uint32_t* mk = mark.data();
  const std::uint32_t cur = stamp;
  // Backward, rows hb down to 1, only those the seeds reach: w(a) += x(a), then half of w(a) to
  // each known parent (a parent reached the first time starts from it).
  for (std::int32_t a = hb; a >= 1; --a) {
    if (mk[a] != cur) continue;
    double* wa = w + static_cast<std::int64_t>(a) * K;
    add_x(a, wa);
    const row r = rows[a];
    for (const std::int32_t q : {r.s, r.d}) {
      if (q == 0) continue;
      const bool first = mk[q] != cur;
      mk[q] = cur;
      half_into<K>(w + static_cast<std::int64_t>(q) * K, wa, first);
    }
  }
  // Forward, rows 1 to hi: y(a) = D(a) w(a) + 0.5 y(sire) + 0.5 y(dam), w(a) = 0 where the
  // backward pass did not reach; row 0 (an unknown parent) is never written and stays 0.
  for (std::int32_t a = 1; a <= hi; ++a) {
    if (a + prefetch_rows <= hi) {
      const row f = rows[a + prefetch_rows];
      prefetch_row<K>(w + static_cast<std::int64_t>(f.s) * K);
      prefetch_row<K>(w + static_cast<std::int64_t>(f.d) * K);
    }
    const row r = rows[a];
    double* wa = w + static_cast<std::int64_t>(a) * K;
    const double* ws = w + static_cast<std::int64_t>(r.s) * K;
    const double* wd = w + static_cast<std::int64_t>(r.d) * K;
    if (mk[a] == cur) row_update<K, true>(wa, r.D, ws, wd);
    else row_update<K, false>(wa, 0.0, ws, wd);
  }
}

namespace {

// One unit vector of a block: its pedigree row and its column in the block.
struct unit {
  std::int32_t row;
  int col;
};

} // namespace

prepared prepare(const rt::Matrix<std::int32_t>& ped, std::int32_t n, const rt::Array<double>& f) {
  if (f.empty()) rt::fail("NRM_times_w8: not allocated f");
  if (f.size() != static_cast<std::int64_t>(n) + 1 || f.lb() != 0) {
    rt::fail("NRM_times_w8: size of F not match pedigree",
             static_cast<std::int32_t>(std::min<std::int64_t>(f.size(), INT32_MAX)), n);
  }
  if (n < 0 || ped.rows() < n || (n > 0 && ped.cols() < 3)) rt::fail("NRM_times_w8: pedigree of " + std::to_string(n) + " animals without its rows");
  prepared p;
  p.n = n;
  p.rows.assign(at(n) + 1, row{});
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t a = ped(i, 1), s = ped(i, 2), d = ped(i, 3);
    if (a == 0) continue; // a number without a record
    if (a < 0 || a > n || s < 0 || s > n || d < 0 || d > n)
      rt::fail("NRM_times_w8: row " + std::to_string(i) + " (animal " + std::to_string(a) + ", sire " + std::to_string(s) +
           ", dam " + std::to_string(d) + ") outside 0 .. " + std::to_string(n));
    // The passes need every parent before its progeny; another order gives no relationships.
    if (s >= a || d >= a)
      rt::fail("NRM_times_w8: animal " + std::to_string(a) + " has a parent numbered after it (sire " + std::to_string(s) +
           ", dam " + std::to_string(d) + "): pedigree not numbered parents first");
    p.rows[at(a)] = {s, d, (2.0 + (s == 0 ? 1.0 : 0.0) + (d == 0 ? 1.0 : 0.0) - f(s) - f(d)) * 0.25};
  }
  return p;
}

prepared ancestors_of(const prepared& p, std::span<const std::int32_t> gen, std::vector<std::int32_t>& gen_out) {
  // Parents come before progeny: one sweep down from the last animal marks every ancestor.
  std::vector<std::int32_t> num(at(p.n) + 1, 0);
  for (const std::int32_t g : gen) num[at(g)] = 1;
  for (std::int32_t a = p.n; a >= 1; --a)
    if (num[at(a)] != 0) {
      num[at(p.rows[at(a)].s)] = 1;
      num[at(p.rows[at(a)].d)] = 1;
    }
  num[0] = 0;
  std::int32_t m = 0;
  for (std::int32_t a = 1; a <= p.n; ++a)
    if (num[at(a)] != 0) num[at(a)] = ++m;
  prepared r;
  r.n = m;
  r.rows.assign(at(m) + 1, row{});
  for (std::int32_t a = 1; a <= p.n; ++a)
    if (num[at(a)] != 0) {
      const row x = p.rows[at(a)];
      r.rows[at(num[at(a)])] = {num[at(x.s)], num[at(x.d)], x.D};
    }
  gen_out.resize(gen.size());
  for (std::size_t j = 0; j < gen.size(); ++j) gen_out[j] = num[at(gen[j])];
  return r;
}

void a22_columns(const prepared& p, std::span<const std::int32_t> gen, const column_sink& sink) {
  constexpr int K = block_cols;
  const std::int64_t ngen = static_cast<std::int64_t>(gen.size());
  if (ngen == 0) return;
  const std::int32_t hi = *std::max_element(gen.begin(), gen.end());
  const std::int64_t nblocks = (ngen + K - 1) / K;
  const int nt = static_cast<int>(std::min<std::int64_t>(rt::parallel_threads(), nblocks));
  std::vector<passes> work(at(nt));
  if (sink.start) sink.start(static_cast<std::int64_t>(nt) * K);

  for (std::int64_t b0 = 0; b0 < nblocks; b0 += nt) {
    const std::int64_t in_round = std::min<std::int64_t>(nt, nblocks - b0);
    const auto body = [&](int t, int team) {
      passes& ps = work[at(t)];
      ps.ready(hi, K);
      for (std::int64_t q = t; q < in_round; q += team) {
        const std::int64_t j0 = (b0 + q) * K;
        const int k = static_cast<int>(std::min<std::int64_t>(K, ngen - j0));
        // The block's unit vectors by decreasing row (insertion: at most K of them).
        unit units[K];
        for (int c = 0; c < k; ++c) {
          const unit v{gen[at(j0 + c)], c};
          int i = c;
          for (; i > 0 && units[i - 1].row < v.row; --i) units[i] = units[i - 1];
          units[i] = v;
        }
        ps.next();
        for (int c = 0; c < k; ++c) ps.seed(units[c].row, K);
        int u = 0;
        ps.run<K>(p, units[0].row, hi, [&](std::int32_t a, double* wa) {
          for (; u < k && units[u].row == a; ++u) wa[units[u].col] += 1.0;
        });
        sink.block(j0, k, ps.W.data());
      }
    };
    if (in_round == 1) body(0, 1);
    else rt::parallel_team(static_cast<int>(in_round), body);
    if (sink.round) sink.round(std::min(ngen, (b0 + in_round) * K));
  }
}

void check_genotyped(std::span<const std::int32_t> genId, std::int32_t n) {
  if (genId.size() > static_cast<std::size_t>(INT32_MAX)) rt::fail("More genotyped animals than a 4-byte count holds");
  for (std::size_t j = 0; j < genId.size(); ++j) {
    const std::int32_t g = genId[j];
    if (g < 1 || g > n) {
      rt::fail("Genotyped animal", static_cast<std::int64_t>(j) + 1, "has pedigree number", g, "outside 1 ..", n);
    }
  }
}

std::vector<std::int32_t> reduced_for_a22(std::span<const std::int32_t> genId, std::int32_t which, int msg,
                                          reduced_pedigree& r) {
  if (msg > 150) rt::print("Calculating A22 Matrix by Alternative Colleau Method");
  // A pedigree not numbered parents first always comes with method 4 (GET_PED sets it).
  if (which == 4) extract_redped_parents_first(genId, r, msg);
  else extract_redped(genId, r, msg);
  inbreeding_ml_redped(r, msg);
  if (msg > 150)
    for (std::int32_t k = 1; k <= r.n; ++k) rt::print(r.id(k), r.f(k), k, r.ped(k, 2), r.ped(k, 3));
  std::vector<std::int32_t> gen(genId.size());
  for (std::size_t j = 0; j < gen.size(); ++j) {
    const std::int32_t k = r.genid(static_cast<std::int64_t>(j) + 1);
    if (k < 1 || k > r.n) {
      rt::fail("Genotyped animal", static_cast<std::int64_t>(j) + 1, "(pedigree number", genId[j],
               ") is not in the reduced pedigree: its genotype number is missing from the pedigree");
    }
    gen[j] = k;
  }
  return gen;
}

} // namespace internal

void NRM_times_w8(std::span<double> y, std::span<const double> x, std::int32_t first_effect,
                  std::span<const std::int32_t> start, std::int32_t neff, std::int32_t ntrait,
                  const reduced_pedigree* r) {
  const pedigree_arrays& pa = ped_arrays();
  const internal::prepared p = r ? internal::prepare(r->ped, r->n, r->f) : internal::prepare(pa.ped, pa.n, pa.f);
  const std::int64_t n = p.n;
  const std::int64_t len = static_cast<std::int64_t>(std::min(x.size(), y.size()));
  for (std::int64_t e = 1; e <= neff; ++e) {
    const std::int64_t k = first_effect + e - 1;
    const bool in_start = k >= 1 && k <= static_cast<std::int64_t>(start.size());
    const std::int64_t s = in_start ? start[internal::at(k) - 1] : 0;
    if (!in_start || s < 0 || (n > 0 && (s + n) * ntrait > len)) {
      rt::fail("NRM_times_w8: effect", k, "of", static_cast<std::int64_t>(start.size()), "with", n, "animals and",
               ntrait, "traits does not fit vectors of", len, "values");
    }
  }
  internal::passes ps;
  ps.ready(n, 1);
  for (std::int64_t e = 1; e <= neff; ++e) {
    const std::int64_t base = start[internal::at(first_effect + e - 1) - 1] - 1;
    for (std::int64_t t = 1; t <= ntrait; ++t) {
      // 0-based index of animal a for this effect and trait.
      const auto pos = [&](std::int64_t a) { return internal::at((base + a) * ntrait + t - 1); };
      ps.next();
      for (std::int32_t a = 1; a <= p.n; ++a) ps.seed(a, 1);
      ps.run<1>(p, p.n, p.n, [&](std::int32_t a, double* wa) { wa[0] += x[pos(a)]; });
      for (std::int64_t a = 1; a <= n; ++a) y[pos(a)] = ps.W[internal::at(a)];
    }
  }
}

void make_a22_colleau(sparse::densem& A22, std::span<const std::int32_t> genId, std::int32_t msg) {
  const float t0 = cpu_seconds();
  const pedigree_arrays& pa = ped_arrays();
  internal::check_genotyped(genId, pa.n);
  const std::int32_t ngen = static_cast<std::int32_t>(genId.size());
  // The loop runs without messages; the lines say so, as a change of the level would.
  rt::print("** Setting MSG - old msg:", msg, "new msg:", 0);
  rt::print(ngen);
  sparse::init_densem(A22, ngen);
  // The products at the genotyped animals need only them and their ancestors.
  std::vector<std::int32_t> gen;
  const internal::prepared p = internal::ancestors_of(internal::prepare(pa.ped, pa.n, pa.f), genId, gen);

  const std::int64_t step = ngen > 10 ? ngen / 10 : 0;
  std::int64_t shown = 0; // progress printed up to this column
  internal::column_sink sink;
  // Row j of A22 for the unit vector of animal j: the block's rows j0+1 .. j0+k are contiguous in
  // every column.
  sink.block = [&](std::int64_t j0, int k, const double* W) {
    for (std::int32_t c = 1; c <= ngen; ++c) {
      const double* w = W + static_cast<std::int64_t>(gen[internal::at(c) - 1]) * internal::block_cols;
      double* a = &A22.x(j0 + 1, c);
      for (int i = 0; i < k; ++i) a[i] = w[i];
    }
  };
  sink.round = [&](std::int64_t done) {
    if (step == 0) return;
    for (std::int64_t j = (shown / step + 1) * step; j <= done; j += step)
      rt::write(6, "(a,i5,a,i10,a)", " at", static_cast<std::int32_t>(j / step * 10), "% - ",
                static_cast<std::int32_t>(j), " animals");
    shown = done;
  };
  internal::a22_columns(p, gen, sink);
  rt::print("   Calculating A22 Matrix by Colleau ...elapsed time", cpu_seconds() - t0);
  rt::print("** Setting MSG - old msg:", 0, "new msg:", msg);
}

void make_a22_colleau_alt(sparse::densem& A22, std::span<const std::int32_t> genId, std::int32_t method,
                          std::int32_t msg) {
  const float t0 = cpu_seconds();
  reduced_pedigree r;
  const std::vector<std::int32_t> gen = internal::reduced_for_a22(genId, method, msg, r);
  const std::int32_t ngen = static_cast<std::int32_t>(gen.size());
  sparse::init_densem(A22, ngen);
  const internal::prepared p = internal::prepare(r.ped, r.n, r.f);
  internal::column_sink sink;
  // Column j of A22 for the unit vector of animal j.
  sink.block = [&](std::int64_t j0, int k, const double* W) {
    for (std::int32_t c = 1; c <= ngen; ++c) {
      const double* w = W + static_cast<std::int64_t>(gen[internal::at(c) - 1]) * internal::block_cols;
      for (int i = 0; i < k; ++i) A22.x(c, j0 + 1 + i) = w[i];
    }
  };
  internal::a22_columns(p, gen, sink);
  rt::write(6, "(a,f0.4)", "   Calculating A22 Matrix by Colleau ...elapsed time: ", cpu_seconds() - t0);
}

void make_a22(std::int32_t method, sparse::densem& A22, std::span<const std::int32_t> genId, std::int32_t msg) {
  pedigree_arrays& pa = ped_arrays();
  switch (method) {
  case 1:
    init_f(-1.0);
    make_a22_recursive(A22, genId);
    break;
  case 2: {
    const std::size_t n = static_cast<std::size_t>(pa.n);
    inbreeding_ml(std::span<const std::int32_t>(pa.ped.col(2), n), std::span<const std::int32_t>(pa.ped.col(3), n), msg);
    make_a22_colleau(A22, genId, msg);
    break;
  }
  case 3:
  case 4:
    make_a22_colleau_alt(A22, genId, method, msg);
    break;
  default:
    return;
  }
  reset_f(0.0);
}

void write_densem_diag(int unit, const sparse::densem& matrix) {
  for (std::int32_t i = 1; i <= matrix.n; ++i) rt::write(unit, "(f10.6)", matrix.x(i, i));
}

} // namespace pedigree
