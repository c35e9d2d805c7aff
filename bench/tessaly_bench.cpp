// Tessaly kernels at full size beside SuiteSparse's in the same run.
//
// Factor load: set_sx2_factor_element for every entry of a block-tridiagonal matrix of 10^5 dense
// 16 x 16 blocks in chains of 100 blocks (natural order: one supernode a block, the next block's
// 16 rows below it, each chain's last block a root that SM 8 stores panel-packed; the layout is
// known in closed form), beside CHOLMOD's supernodal factorization of the same matrix in natural
// order (which includes its own scatter of A).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ratio_reporter.hpp"
#include "tessaly/layout.hpp"

#ifdef TESSALY_BENCH_SUITESPARSE
#include <cholmod.h>
#endif

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Upper triangle by rows, 1-based.
struct upper {
  i32 n = 0;
  std::vector<i32> ia, ja;
  std::vector<double> a;
  i64 nnz() const { return ia.empty() ? 0 : ia[std::size_t(n)] - 1; }
};

constexpr i32 block = 16, chain = 100, blocks = 100000;
constexpr i64 panel = 8;

// A value in [-0.5, 0.5) from the entry's indices.
double off_diagonal(i64 i, i64 j) {
  std::uint64_t h = std::uint64_t(i) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(j) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 29;
  return double(h % 1000003) / 1000003.0 - 0.5;
}

// The block-tridiagonal matrix: dense diagonal blocks, dense couplings of consecutive blocks of a
// chain; diagonally dominant.
const upper& block_tridiagonal() {
  static const upper u = [] {
    upper m;
    m.n = block * blocks;
    m.ia.reserve(std::size_t(m.n) + 1);
    const std::size_t per_block = std::size_t(block) * (block + 1) / 2 + std::size_t(block) * block;
    m.ja.reserve(per_block * blocks);
    m.a.reserve(per_block * blocks);
    m.ia.push_back(1);
    for (i32 b = 0; b < blocks; ++b) {
      const bool last = (b + 1) % chain == 0;
      for (i32 r = 0; r < block; ++r) {
        const i32 i = b * block + r + 1;
        const i32 end = last ? (b + 1) * block : (b + 2) * block;
        for (i32 j = i; j <= end; ++j) {
          m.ja.push_back(j);
          m.a.push_back(j == i ? 4.0 * block : off_diagonal(i, j));
        }
        m.ia.push_back(i32(m.ja.size()) + 1);
      }
    }
    return m;
  }();
  return u;
}

// Its supernodal structure in closed form: supernode b = block b, rows below = block b+1 unless b
// ends its chain.
tessaly::symbolic_record block_structure() {
  tessaly::symbolic_record s;
  const i32 n = block * blocks;
  s.snode.allocate(blocks + 1);
  s.rowptr.allocate(blocks + 1);
  s.valptr.allocate(blocks + 1);
  s.stree.allocate(blocks);
  s.snmap.allocate(n);
  s.dpos.allocate(n);
  i64 rows = 0;
  for (i32 b = 0; b < blocks; ++b)
    if ((b + 1) % chain != 0) rows += block;
  s.rowind.allocate(rows);
  s.rowptr(1) = 1;
  for (i32 b = 1; b <= blocks; ++b) {
    s.snode(b) = (b - 1) * block + 1;
    for (i32 j = s.snode(b); j < s.snode(b) + block; ++j) s.snmap(j) = b;
    i64 k = s.rowptr(b);
    const bool root = b % chain == 0;
    if (!root)
      for (i32 r = 1; r <= block; ++r) s.rowind(k++) = b * block + r;
    s.rowptr(b + 1) = k;
    s.stree(b) = root ? 0 : b + 1;
  }
  s.snode(blocks + 1) = n + 1;
  tessaly::set_value_pointers({s.snode.data(), std::size_t(blocks + 1)}, {s.rowptr.data(), std::size_t(blocks + 1)},
                              panel, {s.valptr.data(), std::size_t(blocks + 1)});
  tessaly::set_diagonal_positions({s.rowptr.data(), std::size_t(blocks + 1)}, panel, blocks,
                                  {s.snode.data(), std::size_t(blocks + 1)}, {s.dpos.data(), std::size_t(n)});
  return s;
}

void BM_load_factor_elements(benchmark::State& state) {
  const upper& u = block_tridiagonal();
  const tessaly::symbolic_record s = block_structure();
  std::vector<double> sx2(std::size_t(s.valptr(blocks + 1) - 1), 0.0);
  i64 missed = 0;
  for (auto _ : state) {
    missed = 0;
    for (i32 i = 1; i <= u.n; ++i)
      for (i32 k = u.ia[i - 1]; k < u.ia[i]; ++k) {
        const i32 j = u.ja[std::size_t(k - 1)];
        if (tessaly::set_sx2_factor_element(s, sx2, panel, j, i, u.a[std::size_t(k - 1)]) == 0) ++missed;
      }
    benchmark::DoNotOptimize(sx2.data());
  }
  if (missed != 0) {
    std::fprintf(stderr, "load: %lld entries outside the layout\n", static_cast<long long>(missed));
    std::exit(1);
  }
  state.counters["entries"] = double(u.nnz());
  state.counters["sx2"] = double(sx2.size());
  state.counters["entries/s"] = benchmark::Counter(double(u.nnz()), benchmark::Counter::kIsIterationInvariantRate);
}

#ifdef TESSALY_BENCH_SUITESPARSE
// CHOLMOD's supernodal factorization in natural order: A as the lower triangle by columns (the
// upper rows read as columns), analysed once, factorized in the loop.
void BM_cholmod_supernodal_factorize(benchmark::State& state) {
  const upper& u = block_tridiagonal();
  cholmod_common c;
  cholmod_start(&c);
  c.supernodal = CHOLMOD_SUPERNODAL;
  c.nmethods = 1;
  c.method[0].ordering = CHOLMOD_NATURAL;
  c.postorder = 0;
  cholmod_sparse* A = cholmod_allocate_sparse(u.n, u.n, u.nnz(), 1, 1, -1, CHOLMOD_REAL, &c);
  auto* ap = static_cast<int*>(A->p);
  auto* ai = static_cast<int*>(A->i);
  auto* ax = static_cast<double*>(A->x);
  for (i32 i = 0; i <= u.n; ++i) ap[i] = u.ia[std::size_t(i)] - 1;
  for (i64 k = 0; k < u.nnz(); ++k) {
    ai[k] = u.ja[std::size_t(k)] - 1;
    ax[k] = u.a[std::size_t(k)];
  }
  cholmod_factor* L = cholmod_analyze(A, &c);
  for (auto _ : state) cholmod_factorize(A, L, &c);
  if (c.status != CHOLMOD_OK || L->minor != L->n) {
    std::fprintf(stderr, "cholmod_factorize: status %d, minor %zu\n", c.status, static_cast<std::size_t>(L->minor));
    std::exit(1);
  }
  state.counters["lnz"] = c.lnz;
  state.counters["supernodes"] = double(L->nsuper);
  cholmod_free_factor(&L, &c);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
}
#endif

} // namespace

BENCHMARK(BM_load_factor_elements)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef TESSALY_BENCH_SUITESPARSE
BENCHMARK(BM_cholmod_supernodal_factorize)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
    r.print_time_ratio("BM_load_factor_elements", "BM_cholmod_supernodal_factorize",
                       "aim: the load under 0.10 of the factorization");
  });
}
