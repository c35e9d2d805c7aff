// Tessaly kernels at full size beside SuiteSparse's in the same run.
//
// Factor load: set_sx2_factor_element for every entry of a block-tridiagonal matrix of 10^5 dense
// 16 x 16 blocks in chains of 100 blocks (natural order: one supernode a block, the next block's
// 16 rows below it, each chain's last block a root that SM 8 stores panel-packed; the layout is
// known in closed form), and numfac's load of the same matrix (load_factor), beside CHOLMOD's
// supernodal factorization of the same matrix in natural order (which includes its own scatter
// of A).
//
// Ordering layer on the pedigree inverse of 10^7 animals: the ordering graph beside a plain copy
// of ja (bytes of ja per second), the elimination tree and its postorder beside cholmod_etree and
// cholmod_postorder of the same pattern, and the ordering step with multiple minimum degree
// (method 4: graph, GENMMD, postorder and check) beside amd_order on the pedigree of 10^6.
//
// Symbolic factorization: symfac on the pedigree inverse of 10^6 animals, a 3-D grid and a
// single-step matrix (10^6 animals, 10^4 genotyped), each in the order AMD gives it, beside
// cholmod_analyze_p with the same permutation (supernodal, no postorder): seconds, |L0| and the
// peak of the memory each takes (ours counted by the operator new of this program, CHOLMOD's by
// its own count).
//
// Numeric factorization on the same matrices and orders, in the vendor build (OpenBLAS on OpenMP
// threads; run with OMP_NUM_THREADS=1 and =N for the two thread counts): numfac on the level-3
// path (on a team of its own) and on the column-update path beside cholmod_factorize (supernodal,
// the same permutation, OpenBLAS's threads): seconds, GFlop/s (CHOLMOD's flop count for both) and
// nnz(L), the level-3 path also on the single-step matrix of 2·10^5 animals with 5,000 genotyped;
// the load pass of numfac alone (zero-fill and load); and the Varnex driver's factorization (its
// own minimum degree order) on the pedigree.
//
// Orderings on the pedigree inverse of 10^6 animals, the 7-point 3-D grid of 100^3 and a
// single-step pattern (the pedigree of 10^6, 10^4 genotyped animals dense among themselves): the
// ordering methods 1 (AMD), 2 (QAMD), 3 (AMF), 4 (MMD) and 5 (AMDPRE) beside SuiteSparse's
// amd_order and METIS_NodeND, seconds and the fill |L| of every order in one table.
//
// Matrix files and products: the inverse of the relationship matrix of 10^6 animals (Henderson's
// rules) written and read as a Harwell-Boeing file beside RBio's Rutherford-Boeing files of the
// same layout, read from the plain text file beside CHOLMOD's Matrix Market reader, and multiplied
// with a vector beside cholmod_sdmult of the same symmetric matrix; seconds and MB/s. (The text
// file has no writer here: CHOLMOD's Matrix Market writer has nothing to be set beside.)
//
// Solves with the factor of the pedigree inverse of 10^6 animals and of the 3-D grid in AMD's
// order: the solution of one right-hand side and of 100 (by columns and by rows) beside cholmod_solve
// (CHOLMOD_A) on CHOLMOD's supernodal factor of the same permutation, seconds and GB/s of reading
// L (twice per solve); and Varnex90 "solve" on the pedigree on both back ends.
// Sparse inverse on the pedigree, the 3-D grid and the single-step matrix in AMD's order: spinv
// (the multifrontal engine and the copy to the input pattern) with C full below limC, and with
// every C in panels (limC 1) packed ("panel-spd") or one panel at a time ("panel-mem"), beside
// CHOLMOD's supernodal factorization and Tessaly's own of the same matrix and order (CHOLMOD has
// no sparse inverse; the inverse's recurrences take about twice the factorization's flops), and
// the Varnex driver's sparse inverse (option 61) on the pedigree: seconds and maxTMP in MB.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef TESSALY_BENCH_SUITESPARSE
#define TESSALY_CASES_SUITESPARSE 1
#endif
#include "ratio_reporter.hpp"
#include "tessaly/amd.hpp"
#include "tessaly/amf.hpp"
#include "tessaly/etree.hpp"
#include "tessaly/input_products.hpp"
#include "tessaly/inverse.hpp"
#include "tessaly/layout.hpp"
#include "tessaly/matrix_files.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/ordering.hpp"
#include "tessaly/pattern.hpp"
#include "runtime/array.hpp"
#include "tessaly/qamd.hpp"
#include "tessaly/solve.hpp"
#include "tessaly/state.hpp"
#include "tessaly/symbolic.hpp"
#include "tessaly_cases.hpp"
#include "tessaly_data.hpp"
#include "varnex/ordering.hpp"
#include "varnex/varnex.hpp"
#include "varnex/varnex90.hpp"
#include "varnex_data.hpp"

#ifdef TESSALY_BENCH_RBIO
#include <RBio.h>
#endif
#ifdef TESSALY_BENCH_METIS
#include <metis.h>
#endif

// Memory taken through operator new: in use and its peak since the last reset.
namespace memcount {
std::atomic<std::int64_t> inuse{0}, peak{0};
void add(void* p) {
  const auto now = inuse += std::int64_t(malloc_usable_size(p));
  std::int64_t old = peak.load();
  while (now > old && !peak.compare_exchange_weak(old, now)) {
  }
}
void reset_peak() { peak = inuse.load(); }
} // namespace memcount

// GCC pairs the inlined delete below with the new above and warns of free on new's pointer: both
// go through malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  memcount::add(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  memcount::inuse -= std::int64_t(malloc_usable_size(p));
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

[[noreturn]] void bench_failed(const char* what, long long status) {
  std::fprintf(stderr, "%s: status %lld\n", what, status);
  std::exit(1);
}

// Upper triangle by rows, 1-based.
using upper = vxbench::upper;  // upper triangle by rows, 1-based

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

// The same matrix through numfac's load (column places worked out once, then one store per entry).
void BM_numfac_load_blocks(benchmark::State& state) {
  const upper& u = block_tridiagonal();
  const tessaly::symbolic_record s = block_structure();
  std::vector<double> sx2(std::size_t(s.valptr(blocks + 1) - 1), 0.0);
  std::vector<i32> identity(std::size_t(u.n)), cflag(std::size_t(u.n), 0);
  for (i32 i = 0; i < u.n; ++i) identity[std::size_t(i)] = i + 1;
  for (auto _ : state) {
    if (!tessaly::load_factor(u.n, u.ia, u.ja, u.a, identity, s, panel, cflag, false, sx2)) {
      std::fprintf(stderr, "load: an entry outside the layout\n");
      std::exit(1);
    }
    benchmark::DoNotOptimize(sx2.data());
  }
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

// ---------------------------------------------------------------------------------------------
// Ordering layer
// ---------------------------------------------------------------------------------------------

using tessbench::pedigree;

struct graph {
  std::vector<i32> xadj, adjncy;
};

graph order_graph(const vxbench::upper& u) {
  graph g;
  g.xadj.resize(std::size_t(u.n) + 1);
  g.adjncy.resize(std::size_t(tessaly::get_size_for_graph_robust(u.n, u.ia, u.ja)));
  tessaly::make_order_graph(u.n, u.ia, u.ja, g.xadj, g.adjncy);
  return g;
}

void ja_rate(benchmark::State& state, const vxbench::upper& u) {
  state.counters["ja bytes/s"] =
      benchmark::Counter(4.0 * double(u.nnz()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["nnz"] = double(u.nnz());
}

void BM_copy_ja(benchmark::State& state) {
  const auto& u = pedigree(7);
  std::vector<i32> copy(u.ja.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), u.ja.data(), u.ja.size() * sizeof(i32));
    benchmark::DoNotOptimize(copy.data());
  }
  ja_rate(state, u);
}

void BM_order_graph(benchmark::State& state) {
  const auto& u = pedigree(7);
  graph g;
  g.xadj.resize(std::size_t(u.n) + 1);
  g.adjncy.resize(std::size_t(tessaly::get_size_for_graph_robust(u.n, u.ia, u.ja)));
  for (auto _ : state) {
    tessaly::make_order_graph(u.n, u.ia, u.ja, g.xadj, g.adjncy);
    benchmark::DoNotOptimize(g.adjncy.data());
  }
  ja_rate(state, u);
  state.counters["glen"] = double(g.adjncy.size());
}

void BM_etree_postorder(benchmark::State& state) {
  const auto& u = pedigree(7);
  const graph g = order_graph(u);
  std::vector<i32> parent(std::size_t(u.n)), post(std::size_t(u.n));
  for (auto _ : state) {
    tessaly::find_etree4(u.n, g.xadj, g.adjncy, parent);
    tessaly::postorder_perm(u.n, parent, post);
    benchmark::DoNotOptimize(post.data());
  }
  ja_rate(state, u);
  i64 roots = 0;
  for (i32 p : parent) roots += p == 0;
  state.counters["roots"] = double(roots);
}

void BM_ordering_step_mmd(benchmark::State& state) {
  const auto& u = pedigree(6);
  tessaly::solver_state s;
  for (auto _ : state) {
    s.reset();
    const i32 status = tessaly::find_ordering(s, u.n, u.ia, u.ja, 4, std::nullopt, std::nullopt, 0);
    if (status != 0) {
      std::fprintf(stderr, "ordering step: status %d\n", status);
      std::exit(1);
    }
  }
  ja_rate(state, u);
}

#ifdef TESSALY_BENCH_SUITESPARSE
// CHOLMOD's tree of a symmetric matrix reads its upper triangle by columns: the transpose of the
// upper rows (built once, not timed).
void BM_cholmod_etree_postorder(benchmark::State& state) {
  const auto& u = pedigree(7);
  cholmod_common c;
  cholmod_start(&c);
  cholmod_sparse* A = cholmod_allocate_sparse(u.n, u.n, u.nnz(), 1, 1, 1, CHOLMOD_PATTERN, &c);
  auto* ap = static_cast<int*>(A->p);
  auto* ai = static_cast<int*>(A->i);
  std::vector<int> count(std::size_t(u.n) + 1, 0);
  for (i64 k = 0; k < u.nnz(); ++k) ++count[std::size_t(u.ja[std::size_t(k)])];
  ap[0] = 0;
  for (i32 j = 1; j <= u.n; ++j) ap[j] = ap[j - 1] + count[std::size_t(j)];
  std::vector<int> next(ap, ap + u.n);
  for (i32 i = 1; i <= u.n; ++i)
    for (i32 k = u.ia[std::size_t(i - 1)]; k < u.ia[std::size_t(i)]; ++k)
      ai[next[std::size_t(u.ja[std::size_t(k - 1)] - 1)]++] = i - 1;
  std::vector<int> parent(std::size_t(u.n)), post(std::size_t(u.n));
  for (auto _ : state) {
    cholmod_etree(A, parent.data(), &c);
    cholmod_postorder(parent.data(), u.n, nullptr, post.data(), &c);
    benchmark::DoNotOptimize(post.data());
  }
  if (c.status != CHOLMOD_OK) {
    std::fprintf(stderr, "cholmod_etree: status %d\n", c.status);
    std::exit(1);
  }
  ja_rate(state, u);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
}

void BM_amd_order(benchmark::State& state) {
  const auto& u = pedigree(6);
  // The upper rows read as columns of the lower triangle (0-based); AMD orders A + A'.
  std::vector<i32> ap(std::size_t(u.n) + 1), ai(std::size_t(u.nnz())), p(std::size_t(u.n));
  for (i32 i = 0; i <= u.n; ++i) ap[std::size_t(i)] = u.ia[std::size_t(i)] - 1;
  for (i64 k = 0; k < u.nnz(); ++k) ai[std::size_t(k)] = u.ja[std::size_t(k)] - 1;
  double info[AMD_INFO];
  for (auto _ : state) amd_order(u.n, ap.data(), ai.data(), p.data(), nullptr, info);
  ja_rate(state, u);
  state.counters["lnz"] = info[AMD_LNZ];
}
#endif

// ---------------------------------------------------------------------------------------------
// Symbolic factorization
// ---------------------------------------------------------------------------------------------

// The matrices of the analysis and factorization benchmarks.
using tessbench::m_grid3d;
using tessbench::m_pedigree;
using tessbench::m_single_step;
using tessbench::matrix;
using tessbench::matrix_name;

// The right-hand sides of the solve benchmarks: column k of n x nrhs.
std::vector<double> solve_rhs(i32 n, int nrhs) {
  std::vector<double> b(std::size_t(n) * std::size_t(nrhs));
  for (std::size_t k = 0; k < b.size(); ++k) b[k] = 1.0 + 1e-3 * double(k % 1009);
  return b;
}

#ifdef TESSALY_BENCH_SUITESPARSE
using tessbench::amd_perm;

// A state ordered by AMD's permutation (method 9).
tessaly::solver_state ordered_state(int w) {
  const auto& u = matrix(w);
  tessaly::solver_state s;
  s.reset();
  std::vector<i32> p = amd_perm(w);
  const i32 status = tessaly::find_ordering(s, u.n, u.ia, u.ja, 9, std::span<i32>(p), std::nullopt);
  if (status != 0) {
    std::fprintf(stderr, "ordering: status %d\n", status);
    std::exit(1);
  }
  return s;
}

void BM_symfac(benchmark::State& state, int w) {
  const auto& u = matrix(w);
  tessaly::solver_state s = ordered_state(w);
  i64 peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.symbolic.clear();
    s.factor.clear();
    s.ip(tessaly::ip_step) = tessaly::step_ordered;
    memcount::reset_peak();
    const i64 before = memcount::inuse;
    state.ResumeTiming();
    const i32 status = tessaly::symfac(s, u.n, u.ia, u.ja);
    state.PauseTiming();
    peak = memcount::peak - before;
    state.ResumeTiming();
    if (status != 0) {
      std::fprintf(stderr, "symfac: status %d\n", status);
      std::exit(1);
    }
  }
  state.counters["L0"] = double(s.ip(tessaly::ip_l0));
  state.counters["Lx"] = double(s.ip(tessaly::ip_lx));
  state.counters["peak MB"] = double(peak) / 1048576.0;
  state.counters["rowind MB"] = double(s.ip(tessaly::ip_rows_below)) * 4.0 / 1048576.0;
}

// The analysis kernel alone: the symbolic record without cflag and sx2 (what CHOLMOD's analysis
// computes).
void BM_analyse(benchmark::State& state, int w) {
  const auto& u = matrix(w);
  tessaly::solver_state s = ordered_state(w);
  tessaly::analysis_settings set;
  set.SM = s.ip(tessaly::ip_panel);
  set.split = static_cast<i32>(s.ip(tessaly::ip_split));
  set.nnz = u.nnz();
  i64 peak = 0, l0 = 0;
  for (auto _ : state) {
    tessaly::symbolic_record sym;
    tessaly::analysis_outcome out;
    memcount::reset_peak();
    const i64 before = memcount::inuse;
    tessaly::analyse_pattern(u.n, u.ia, u.ja, {s.ordering.iperm.data(), std::size_t(u.n)}, set, 0, sym, out);
    peak = memcount::peak - before;
    l0 = out.l0;
  }
  state.counters["L0"] = double(l0);
  state.counters["peak MB"] = double(peak) / 1048576.0;
}

// CHOLMOD on matrix w in AMD's order.
struct cholmod_given : tessbench::cholmod_given {
  cholmod_given(int w, bool values) : tessbench::cholmod_given(matrix(w), amd_perm(w), values) {}
};

void BM_cholmod_analyze(benchmark::State& state, int w) {
  cholmod_given g(w, false);
  cholmod_common& c = g.c;
  double lnz = 0, peak = 0;
  for (auto _ : state) {
    const double before = double(c.memory_inuse);
    c.memory_usage = c.memory_inuse;
    cholmod_factor* L = g.analyze();
    if (L == nullptr || c.status != CHOLMOD_OK) {
      std::fprintf(stderr, "cholmod_analyze_p: status %d\n", c.status);
      std::exit(1);
    }
    peak = double(c.memory_usage) - before;
    lnz = c.lnz;
    cholmod_free_factor(&L, &c);
  }
  state.counters["L0"] = lnz;
  state.counters["peak MB"] = peak / 1048576.0;
}

// ---------------------------------------------------------------------------------------------
// Numeric factorization
// ---------------------------------------------------------------------------------------------

// A state analysed in AMD's order, once per matrix, and CHOLMOD's flop count of its factor.
struct analysed_case {
  tessaly::solver_state s;
  double flops = 0;
};
analysed_case& analysed(int w) {
  static std::unique_ptr<analysed_case> cases[tessbench::matrices];
  if (!cases[w]) {
    const auto& u = matrix(w);
    cases[w] = std::make_unique<analysed_case>();
    cases[w]->s = ordered_state(w);
    const i32 status = tessaly::symfac(cases[w]->s, u.n, u.ia, u.ja);
    if (status != 0) {
      std::fprintf(stderr, "symfac: status %d\n", status);
      std::exit(1);
    }
    cholmod_given g(w, false);
    cholmod_factor* L = g.analyze();
    cases[w]->flops = g.c.fl;
    cholmod_free_factor(&L, &g.c);
  }
  return *cases[w];
}

void flop_counters(benchmark::State& state, double flops) {
  state.counters["GFlop/s"] = benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_numfac(benchmark::State& state, int w, bool level3) {
  const auto& u = matrix(w);
  auto& a = analysed(w);
  a.s.ip(23) = level3 ? 1 : 0;
  i32 rank = 0;
  for (auto _ : state) {
    const i32 status = tessaly::numfac(a.s, u.n, u.ia, u.ja, u.a, rank);
    if (status != 0 || rank != u.n) {
      std::fprintf(stderr, "numfac: status %d, rank %d\n", status, rank);
      std::exit(1);
    }
  }
  flop_counters(state, a.flops);
  state.counters["nnz(L)"] = double(a.s.ip(tessaly::ip_l0));
  state.counters["work MB"] = double(a.s.ip(tessaly::ip_fact_mem)) * 8.0 / 1048576.0;
}
void BM_numfac_level3(benchmark::State& state, int w) { BM_numfac(state, w, true); }
void BM_numfac_columns(benchmark::State& state, int w) { BM_numfac(state, w, false); }

// The load pass of numfac: the zero-fill of sx2 and the load of the matrix.
void BM_load(benchmark::State& state, int w) {
  const auto& u = matrix(w);
  auto& a = analysed(w);
  auto& s = a.s;
  std::span<double> sx2(s.factor.sx2.data(), std::size_t(s.factor.sx2.size()));
  std::span<const i32> iperm(s.ordering.iperm.data(), std::size_t(u.n));
  std::span<const i32> cflag(s.factor.cflag.data(), std::size_t(u.n));
  for (auto _ : state) {
    std::fill(sx2.begin(), sx2.end(), 0.0);
    if (!tessaly::load_factor(u.n, u.ia, u.ja, u.a, iperm, s.symbolic, s.ip(tessaly::ip_panel), cflag, false, sx2)) {
      std::fprintf(stderr, "load: an entry outside the factor\n");
      std::exit(1);
    }
    benchmark::DoNotOptimize(sx2.data());
  }
  state.counters["entries/s"] = benchmark::Counter(double(u.nnz()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["sx2 MB"] = double(sx2.size()) * 8.0 / 1048576.0;
}

void BM_cholmod_factorize(benchmark::State& state, int w) {
  cholmod_given g(w, true);
  cholmod_common& c = g.c;
  cholmod_factor* L = g.analyze();
  const double flops = c.fl;
  for (auto _ : state) cholmod_factorize(g.A, L, &c);
  if (c.status != CHOLMOD_OK || L->minor != L->n) {
    std::fprintf(stderr, "cholmod_factorize: status %d, minor %zu\n", c.status, static_cast<std::size_t>(L->minor));
    std::exit(1);
  }
  flop_counters(state, flops);
  state.counters["nnz(L)"] = c.lnz;
  state.counters["stored L"] = double(L->xsize);
  cholmod_free_factor(&L, &c);
}

// ---------------------------------------------------------------------------------------------
// Solves
// ---------------------------------------------------------------------------------------------

// Solves are bound by the bandwidth of reading L: the forward and the backward pass each read
// every stored entry once, for all right-hand sides at once or (passes = 2 nrhs) once for each.
void read_counters(benchmark::State& state, double entries, int nrhs, int passes = 2) {
  state.counters["GB/s of L"] =
      benchmark::Counter(passes * entries * 8 * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["stored L"] = entries;
  state.counters["nrhs"] = nrhs;
}

// The factor of the analysed state, made (again) before the timed solves: the load benchmark
// leaves sx2 unfactorized.
tessaly::solver_state& factored(int w) {
  const auto& u = matrix(w);
  auto& s = analysed(w).s;
  i32 rank = 0;
  const i32 status = tessaly::numfac(s, u.n, u.ia, u.ja, u.a, rank);
  if (status != 0) {
    std::fprintf(stderr, "numfac: status %d\n", status);
    std::exit(1);
  }
  return s;
}

// The solution task's solve of one right-hand side (task 50), and of nrhs as task 50 runs it (B
// copied into X, then solved in place): by columns (one column after the other through the
// single kernels) or by rows (trans: each pass reads L once for all of them).
void BM_solve(benchmark::State& state, int w, int nrhs, bool rows = false) {
  tessaly::solver_state& s = factored(w);
  const i32 n = matrix(w).n;
  const std::vector<double> b = solve_rhs(n, nrhs);
  if (nrhs == 1) {
    std::vector<double> x(static_cast<std::size_t>(n));
    for (auto _ : state) {
      const i32 status = tessaly::solve_one(s, b, x);
      if (status != 0) bench_failed("solve_one", status);
      benchmark::DoNotOptimize(x.data());
    }
  } else {
    rt::Matrix<double> X(rows ? nrhs : n, rows ? n : nrhs);
    for (auto _ : state) {
      std::copy(b.begin(), b.end(), X.data());
      const i32 status = tessaly::msolve(s, rows, nrhs, sparse::mat_ref<double>(X));
      if (status != 0) bench_failed("msolve", status);
      benchmark::DoNotOptimize(X.data());
    }
  }
  read_counters(state, double(s.factor.sx2.size()), nrhs, nrhs > 1 && !rows ? 2 * nrhs : 2);
}
void BM_solve_one(benchmark::State& state, int w) { BM_solve(state, w, 1); }
void BM_solve_100(benchmark::State& state, int w) { BM_solve(state, w, 100); }
void BM_solve_100_rows(benchmark::State& state, int w) { BM_solve(state, w, 100, true); }

// cholmod_solve (CHOLMOD_A) with CHOLMOD's supernodal factor of the same permutation.
void BM_cholmod_solve(benchmark::State& state, int w, int nrhs) {
  cholmod_given g(w, true);
  cholmod_common& c = g.c;
  cholmod_factor* L = g.analyze();
  cholmod_factorize(g.A, L, &c);
  if (c.status != CHOLMOD_OK || L->minor != L->n) bench_failed("cholmod_factorize", c.status);
  const i32 n = matrix(w).n;
  const std::vector<double> b = solve_rhs(n, nrhs);
  cholmod_dense* B = cholmod_allocate_dense(std::size_t(n), std::size_t(nrhs), std::size_t(n), CHOLMOD_REAL, &c);
  std::copy(b.begin(), b.end(), static_cast<double*>(B->x));
  for (auto _ : state) {
    cholmod_dense* X = cholmod_solve(CHOLMOD_A, L, B, &c);
    if (X == nullptr) bench_failed("cholmod_solve", c.status);
    benchmark::DoNotOptimize(X->x);
    cholmod_free_dense(&X, &c);
  }
  read_counters(state, double(L->xsize), nrhs);
  cholmod_free_dense(&B, &c);
  cholmod_free_factor(&L, &c);
}
void BM_cholmod_solve_one(benchmark::State& state, int w) { BM_cholmod_solve(state, w, 1); }
void BM_cholmod_solve_100(benchmark::State& state, int w) { BM_cholmod_solve(state, w, 100); }
#endif

// AMD family: every ordering method (1 AMD, 2 QAMD, 3 AMF, 4 MMD, 5 AMDPRE) beside SuiteSparse's
// amd_order (default controls) and METIS_NodeND on three patterns. The pedigree inverse is the one
// of 10^6 animals: on this generated pedigree amd_order's time, like ours, grows as about n^1.7
// (5 s at 10^5 animals, 30 s at 3·10^5), hours at 10^7. Ours are timed as the ordering
// step runs them before its postorder: the ordering graph and the method's core. The fill |L| of
// every order is counted by the same row-subtree pass, once after the timed run. AMD and AMF set
// no dense rows apart: on the single-step pattern their long lists take many minutes, so they run
// there only with TESSALY_BENCH_SLOW set.

// The 7-point Laplacian pattern of a side^3 grid.
const upper& grid3d() {
  static const upper u = [] {
    constexpr i32 side = 100;
    upper m;
    m.n = side * side * side;
    m.ia.reserve(std::size_t(m.n) + 1);
    m.ja.reserve(std::size_t(m.n) * 4);
    m.ia.push_back(1);
    for (i32 z = 0; z < side; ++z)
      for (i32 y = 0; y < side; ++y)
        for (i32 x = 0; x < side; ++x) {
          const i32 v = (z * side + y) * side + x + 1;
          m.ja.push_back(v);
          if (x + 1 < side) m.ja.push_back(v + 1);
          if (y + 1 < side) m.ja.push_back(v + side);
          if (z + 1 < side) m.ja.push_back(v + side * side);
          m.ia.push_back(i32(m.ja.size()) + 1);
        }
    return m;
  }();
  return u;
}

// The pedigree of 10^6 with every 100th animal genotyped (10^4), the genotyped rows dense among
// themselves.
const upper& single_step() {
  static const upper u = [] {
    const upper& p = pedigree(6);
    constexpr i32 every = 100;
    upper m;
    m.n = p.n;
    const i64 g = p.n / every;
    m.ja.reserve(std::size_t(p.nnz() + g * (g - 1) / 2));
    m.ia.push_back(1);
    for (i32 i = 1; i <= p.n; ++i) {
      const auto b = p.ja.begin() + (p.ia[std::size_t(i - 1)] - 1), e = p.ja.begin() + (p.ia[std::size_t(i)] - 1);
      if (i % every != 0) {
        m.ja.insert(m.ja.end(), b, e);
      } else {
        std::vector<i32> row(b, e);
        for (i32 j = i + every; j <= p.n; j += every) row.push_back(j);
        std::sort(row.begin(), row.end());
        row.erase(std::unique(row.begin(), row.end()), row.end());
        m.ja.insert(m.ja.end(), row.begin(), row.end());
      }
      m.ia.push_back(i32(m.ja.size()) + 1);
    }
    return m;
  }();
  return u;
}

struct amd_matrix {
  const char* name;
  const upper& (*pattern)();
};
const amd_matrix amd_matrices[] = {
    {"pedigree", []() -> const upper& { return pedigree(6); }},
    {"grid3d", grid3d},
    {"single_step", single_step},
};

// Entries of L below the diagonal for the order iperm (iperm(v) = position of v), from the graph:
// the row subtrees of the elimination tree, found as the tree is built.
i64 fill_of(const upper& u, const std::vector<i32>& iperm) {
  const graph g = order_graph(u);
  std::vector<i32> perm(std::size_t(u.n)), parent(std::size_t(u.n) + 1, 0), mark(std::size_t(u.n) + 1, 0);
  for (i32 v = 1; v <= u.n; ++v) perm[std::size_t(iperm[std::size_t(v - 1)] - 1)] = v;
  i64 lnz = 0;
  for (i32 k = 1; k <= u.n; ++k) {
    mark[std::size_t(k)] = k;
    const i32 v = perm[std::size_t(k - 1)];
    for (i32 p = g.xadj[std::size_t(v - 1)]; p < g.xadj[std::size_t(v)]; ++p) {
      i32 j = iperm[std::size_t(g.adjncy[std::size_t(p - 1)] - 1)];
      if (j > k) continue;
      while (mark[std::size_t(j)] != k) {
        if (parent[std::size_t(j)] == 0) parent[std::size_t(j)] = k;
        mark[std::size_t(j)] = k;
        ++lnz;
        j = parent[std::size_t(j)];
      }
    }
  }
  return lnz;
}

// The fill and dense rows of each order, by benchmark name, printed after the run.
struct order_result {
  i64 lnz = 0;
  double dense = 0;
};
std::map<std::string, order_result>& order_results() {
  static std::map<std::string, order_result> r;
  return r;
}

// Checks that iperm (1-based positions) is a permutation, then records its fill under name.
void record_order(benchmark::State& state, const std::string& name, const upper& u, const std::vector<i32>& iperm,
                  double dense) {
  std::vector<char> seen(std::size_t(u.n), 0);
  for (i32 v = 1; v <= u.n; ++v) {
    const i32 k = iperm[std::size_t(v - 1)];
    if (k < 1 || k > u.n || seen[std::size_t(k - 1)] != 0) {
      std::fprintf(stderr, "%s: not a permutation at %d\n", name.c_str(), v);
      std::exit(1);
    }
    seen[std::size_t(k - 1)] = 1;
  }
  const i64 lnz = fill_of(u, iperm);
  state.counters["lnz"] = double(lnz);
  state.counters["dense"] = dense;
  order_results()[name] = {lnz, dense};
}

// The graph and the core of method 1, 2, 3, 4 (GENMMD, delta 0) or 5 on u.
void tessaly_order(benchmark::State& state, const std::string& name, const upper& u, i32 method) {
  const auto m = std::size_t(u.n);
  std::vector<i32> perm(m), iperm(m);
  double dense = 0;
  for (auto _ : state) {
    graph g = order_graph(u);
    switch (method) {
      case 1: tessaly::order_amd4(u.n, g.xadj, g.adjncy, perm, iperm); break;
      case 2: tessaly::order_qamd4(u.n, g.xadj, g.adjncy, perm, iperm); break;
      case 3: tessaly::order_amf4(u.n, g.xadj, g.adjncy, perm, iperm); break;
      case 4: {
        std::vector<i32> dhead(m), qsize(m), llist(m), marker(m);
        i32 nofsub = 0;
        varnex::GENMMD<i32>(u.n, g.xadj, g.adjncy, iperm, perm, 0, dhead, qsize, llist, marker,
                            std::numeric_limits<i32>::max(), nofsub);
        break;
      }
      default: {
        i32 d = 0;
        tessaly::order_amdpre(u.n, u.ia, u.ja, g.xadj, g.adjncy, perm, iperm, 1.0, &d, 0,
                              20 * u.nnz() <= 2147483647 ? 4 : 8);
        dense = d;
      }
    }
  }
  record_order(state, name, u, iperm, dense);
}

#ifdef TESSALY_BENCH_SUITESPARSE
// amd_order with its default controls (dense rows above 10·sqrt(n) set apart, aggressive
// absorption); the upper rows read as columns of the lower triangle (0-based).
void suitesparse_amd(benchmark::State& state, const std::string& name, const upper& u) {
  std::vector<i32> ap(std::size_t(u.n) + 1), ai(std::size_t(u.nnz())), p(std::size_t(u.n));
  for (i32 i = 0; i <= u.n; ++i) ap[std::size_t(i)] = u.ia[std::size_t(i)] - 1;
  for (i64 k = 0; k < u.nnz(); ++k) ai[std::size_t(k)] = u.ja[std::size_t(k)] - 1;
  double info[AMD_INFO];
  for (auto _ : state) amd_order(u.n, ap.data(), ai.data(), p.data(), nullptr, info);
  std::vector<i32> iperm(std::size_t(u.n));
  for (i32 k = 0; k < u.n; ++k) iperm[std::size_t(p[std::size_t(k)])] = k + 1;
  record_order(state, name, u, iperm, info[AMD_NDENSE]);
}
#endif

#ifdef TESSALY_BENCH_METIS
// METIS_NodeND with its default options on the same graph (0-based, no diagonal); its iperm
// holds the position of every vertex.
void metis_order(benchmark::State& state, const std::string& name, const upper& u) {
  const graph g = order_graph(u);
  std::vector<idx_t> xadj(g.xadj.size()), adjncy(std::size_t(g.xadj.back() - 1));
  for (std::size_t i = 0; i < xadj.size(); ++i) xadj[i] = g.xadj[i] - 1;
  for (std::size_t k = 0; k < adjncy.size(); ++k) adjncy[k] = g.adjncy[k] - 1;
  std::vector<idx_t> perm(std::size_t(u.n)), iperm(std::size_t(u.n));
  idx_t n = u.n;
  for (auto _ : state) {
    if (::METIS_NodeND(&n, xadj.data(), adjncy.data(), nullptr, nullptr, perm.data(), iperm.data()) != METIS_OK) {
      std::fprintf(stderr, "METIS_NodeND failed\n");
      std::exit(1);
    }
  }
  std::vector<i32> pos(std::size_t(u.n));
  for (i32 v = 0; v < u.n; ++v) pos[std::size_t(v)] = i32(iperm[std::size_t(v)]) + 1;
  record_order(state, name, u, pos, 0);
}
#endif

// The orderings of the table, by short name; methods 1..5 are Tessaly's.
struct amd_method {
  const char* name;
  i32 method;  // 0 SuiteSparse AMD, -1 METIS
};
const amd_method amd_methods[] = {{"AMD", 1},   {"QAMD", 2}, {"AMF", 3},   {"MMD", 4},
                                  {"AMDPRE", 5}, {"SS_AMD", 0}, {"METIS", -1}};

std::string amd_bench_name(const amd_matrix& a, const amd_method& m) {
  return std::string("BM_order_") + a.name + "_" + m.name;
}

void register_amd_family() {
  const bool slow = std::getenv("TESSALY_BENCH_SLOW") != nullptr;
  for (const amd_matrix& a : amd_matrices)
    for (const amd_method& m : amd_methods) {
      if (!slow && std::string_view(a.name) == "single_step" && (m.method == 1 || m.method == 3)) continue;
      const auto pattern = a.pattern;
      const i32 method = m.method;
      const std::string name = amd_bench_name(a, m);
      benchmark::internal::Benchmark* b = nullptr;
      if (method > 0) {
        b = benchmark::RegisterBenchmark(name.c_str(),
                                         [=](benchmark::State& s) { tessaly_order(s, name, pattern(), method); });
      } else if (method == 0) {
#ifdef TESSALY_BENCH_SUITESPARSE
        b = benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { suitesparse_amd(s, name, pattern()); });
#endif
      } else {
#ifdef TESSALY_BENCH_METIS
        b = benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { metis_order(s, name, pattern()); });
#endif
      }
      if (b != nullptr) b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
}

// One table: seconds and |L| of every order that ran, and both beside SuiteSparse AMD's.
void report_amd(const benchsupport::RatioReporter& r) {
  std::printf("\n%-12s %-7s %10s %16s %8s %10s %10s\n", "matrix", "method", "seconds", "|L|", "dense", "time/SS",
              "fill/SS");
  for (const amd_matrix& a : amd_matrices) {
    const std::string ss = std::string("BM_order_") + a.name + "_SS_AMD";
    const double tss = r.per_call(ss);
    const auto its = order_results().find(ss);
    const double lss = its == order_results().end() ? 0.0 : double(its->second.lnz);
    for (const amd_method& m : amd_methods) {
      const std::string name = amd_bench_name(a, m);
      const auto it = order_results().find(name);
      if (it == order_results().end()) continue;
      const double t = r.per_call(name);
      std::printf("%-12s %-7s %10.3f %16lld %8.0f", a.name, m.name, t, static_cast<long long>(it->second.lnz),
                  it->second.dense);
      if (tss > 0 && lss > 0)
        std::printf(" %10.3f %10.4f", t / tss, double(it->second.lnz) / lss);
      std::printf("\n");
    }
  }
}

// Matrix files and products

// The inverse of the relationship matrix of 10^6 animals by Henderson's rules.
const upper& pedigree_inverse() { return pedigree(6); }

// The files of the benchmarks, in a folder removed at the end of the run.
const std::filesystem::path& bench_folder() {
  static const std::filesystem::path p = [] {
    auto d = std::filesystem::temp_directory_path() / ("tessaly-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(bench_folder(), ec);
    });
    return d;
  }();
  return p;
}

std::string bench_file(const char* name) { return (bench_folder() / name).string(); }

void file_counters(benchmark::State& state, const std::string& file) {
  const double bytes = double(std::filesystem::file_size(file));
  state.counters["MB"] = bytes / 1e6;
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_hb_write(benchmark::State& state) {
  const upper& u = pedigree_inverse();
  const std::string file = bench_file("ainv.hb");
  for (auto _ : state) {
    const i32 status = tessaly::write_hb_matrix(file, "A-inverse of 10^6 animals", "AINV", u.ia, u.ja, u.a);
    if (status != 0) bench_failed("write_hb_matrix", status);
  }
  file_counters(state, file);
  state.counters["entries"] = double(u.nnz());
}

void BM_hb_read(benchmark::State& state) {
  const upper& u = pedigree_inverse();
  const std::string file = bench_file("ainv.hb");
  if (!std::filesystem::exists(file) && tessaly::write_hb_matrix(file, "", "", u.ia, u.ja, u.a) != 0)
    bench_failed("write_hb_matrix", -1);
  tessaly::hb_counts c;
  if (tessaly::read_hb_info(file, c) != 0 || c.nnz != u.nnz()) bench_failed("read_hb_info", c.nnz);
  std::vector<i32> p(static_cast<std::size_t>(c.cols) + 1), r(static_cast<std::size_t>(c.nnz));
  std::vector<double> v(static_cast<std::size_t>(c.nnz));
  for (auto _ : state) {
    const i32 status = tessaly::read_hb_matrix(file, p, r, v);
    if (status != 0) bench_failed("read_hb_matrix", status);
  }
  if (p != u.ia || r != u.ja) bench_failed("read_hb_matrix pattern", -1);
  file_counters(state, file);
}

// The plain text file: order, entries, 0; the pointers; column and value (shortest round trip);
// a right-hand side of ones.
void write_text_matrix(const upper& u, const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::string b;
  char num[40];
  auto put = [&](auto v) { b.append(num, std::size_t(std::to_chars(num, num + sizeof num, v).ptr - num)); };
  put(u.n);
  b += ' ';
  put(u.nnz());
  b += " 0\n";
  for (i32 p : u.ia) put(p), b += '\n';
  for (i64 k = 0; k < u.nnz(); ++k) {
    put(u.ja[std::size_t(k)]);
    b += ' ';
    put(u.a[std::size_t(k)]);
    b += '\n';
    if (b.size() > (1u << 20)) std::fwrite(b.data(), 1, b.size(), f), b.clear();
  }
  for (i32 i = 0; i < u.n; ++i) b += "1\n";
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

void BM_text_read(benchmark::State& state) {
  const upper& u = pedigree_inverse();
  const std::string file = bench_file("ainv.txt");
  write_text_matrix(u, file);
  i32 n = 0, nnz = 0;
  if (tessaly::read_ija_text_info(file, n, nnz) != 0 || nnz != u.nnz()) bench_failed("read_ija_text_info", nnz);
  std::vector<i32> ia(static_cast<std::size_t>(n) + 1), ja(static_cast<std::size_t>(nnz));
  std::vector<double> a(static_cast<std::size_t>(nnz)), rhs(static_cast<std::size_t>(n));
  for (auto _ : state) {
    const i32 status = tessaly::read_ija_text(file, ia, ja, a, rhs);
    if (status != 0) bench_failed("read_ija_text", status);
  }
  if (ia != u.ia || ja != u.ja || a != u.a) bench_failed("read_ija_text values", -1);
  file_counters(state, file);
}

void BM_matmul(benchmark::State& state) {
  const upper& u = pedigree_inverse();
  std::vector<double> x(static_cast<std::size_t>(u.n)), y(static_cast<std::size_t>(u.n));
  for (i32 i = 0; i < u.n; ++i) x[std::size_t(i)] = 1.0 + 1e-6 * i;
  for (auto _ : state) {
    tessaly::tessaly_matmul(u.n, u.ia, u.ja, u.a, x, y);
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["entries/s"] = benchmark::Counter(double(u.nnz()), benchmark::Counter::kIsIterationInvariantRate);
}

#ifdef TESSALY_BENCH_RBIO
// RBio's Rutherford-Boeing files of the same arrays, 0-based (the lower triangle by columns).
struct zero_based {
  std::vector<int> p, i;
};
const zero_based& zero_based_pattern() {
  static const zero_based z = [] {
    const upper& u = pedigree_inverse();
    zero_based r;
    r.p.reserve(u.ia.size());
    r.i.reserve(u.ja.size());
    for (i32 v : u.ia) r.p.push_back(v - 1);
    for (i32 v : u.ja) r.i.push_back(v - 1);
    return r;
  }();
  return z;
}

void BM_rbio_write(benchmark::State& state) {
  const upper& u = pedigree_inverse();
  zero_based z = zero_based_pattern();
  std::vector<double> a = u.a;
  std::string file = bench_file("ainv.rb");
  char title[] = "A-inverse of 10^6 animals", key[] = "AINV", mtype[4];
  for (auto _ : state) {
    const int status = RBwrite_i(file.data(), title, key, u.n, u.n, z.p.data(), z.i.data(), a.data(), nullptr,
                                 nullptr, nullptr, 0, mtype);
    if (status != 0) bench_failed("RBwrite", status);
  }
  file_counters(state, file);
}

void BM_rbio_read(benchmark::State& state) {
  std::string file = bench_file("ainv.rb");
  for (auto _ : state) {
    char title[73], key[9], mtype[4];
    int nrow = 0, ncol = 0, mkind = 0, skind = 0, asize = 0, znz = 0;
    int *Ap = nullptr, *Ai = nullptr, *Zp = nullptr, *Zi = nullptr;
    double *Ax = nullptr, *Az = nullptr;
    const int status = RBread_i(file.data(), 0, 0, title, key, mtype, &nrow, &ncol, &mkind, &skind, &asize, &znz, &Ap,
                                &Ai, &Ax, &Az, &Zp, &Zi);
    if (status != 0) bench_failed("RBread", status);
    for (void* q : {static_cast<void*>(Ap), static_cast<void*>(Ai), static_cast<void*>(Ax), static_cast<void*>(Az),
                    static_cast<void*>(Zp), static_cast<void*>(Zi)})
      SuiteSparse_free(q);
  }
  file_counters(state, file);
}
#endif

#ifdef TESSALY_BENCH_SUITESPARSE
// CHOLMOD's form of the matrix: the lower triangle by columns, symmetric (stype -1).
cholmod_sparse* cholmod_matrix(const upper& u, cholmod_common* c) {
  cholmod_sparse* A = cholmod_allocate_sparse(u.n, u.n, u.nnz(), 1, 1, -1, CHOLMOD_REAL, c);
  auto* ap = static_cast<int*>(A->p);
  auto* ai = static_cast<int*>(A->i);
  auto* ax = static_cast<double*>(A->x);
  for (i32 i = 0; i <= u.n; ++i) ap[i] = u.ia[std::size_t(i)] - 1;
  for (i64 k = 0; k < u.nnz(); ++k) {
    ai[k] = u.ja[std::size_t(k)] - 1;
    ax[k] = u.a[std::size_t(k)];
  }
  return A;
}

// The Matrix Market file is written once (the text file has no writer of ours to set beside
// cholmod_write_sparse).
void BM_cholmod_mm_read(benchmark::State& state) {
  cholmod_common c;
  cholmod_start(&c);
  const std::string file = bench_file("ainv.mtx");
  {
    cholmod_sparse* A = cholmod_matrix(pedigree_inverse(), &c);
    std::FILE* f = std::fopen(file.c_str(), "w");
    const int status = cholmod_write_sparse(f, A, nullptr, nullptr, &c);
    std::fclose(f);
    cholmod_free_sparse(&A, &c);
    if (status < 0) bench_failed("cholmod_write_sparse", status);
  }
  for (auto _ : state) {
    std::FILE* f = std::fopen(file.c_str(), "r");
    cholmod_sparse* A = cholmod_read_sparse(f, &c);
    std::fclose(f);
    if (A == nullptr) bench_failed("cholmod_read_sparse", c.status);
    cholmod_free_sparse(&A, &c);
  }
  file_counters(state, file);
  cholmod_finish(&c);
}

void BM_cholmod_sdmult(benchmark::State& state) {
  const upper& u = pedigree_inverse();
  cholmod_common c;
  cholmod_start(&c);
  cholmod_sparse* A = cholmod_matrix(u, &c);
  cholmod_dense* X = cholmod_allocate_dense(u.n, 1, u.n, CHOLMOD_REAL, &c);
  cholmod_dense* Y = cholmod_zeros(u.n, 1, CHOLMOD_REAL, &c);
  auto* x = static_cast<double*>(X->x);
  for (i32 i = 0; i < u.n; ++i) x[i] = 1.0 + 1e-6 * i;
  double one[2] = {1, 0}, zero[2] = {0, 0};
  for (auto _ : state) {
    cholmod_sdmult(A, 0, one, zero, X, Y, &c);
    benchmark::DoNotOptimize(Y->x);
  }
  // The same product as ours, to the last bits of a different summation order.
  std::vector<double> y(static_cast<std::size_t>(u.n)), xv(x, x + u.n);
  tessaly::tessaly_matmul(u.n, u.ia, u.ja, u.a, xv, y);
  const auto* yc = static_cast<const double*>(Y->x);
  for (i32 i = 0; i < u.n; ++i)
    if (std::abs(y[std::size_t(i)] - yc[i]) > 1e-9 * (1 + std::abs(yc[i]))) bench_failed("tessaly_matmul vs sdmult", i);
  state.counters["entries/s"] = benchmark::Counter(double(u.nnz()), benchmark::Counter::kIsIterationInvariantRate);
  cholmod_free_dense(&X, &c);
  cholmod_free_dense(&Y, &c);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
}
#endif

// The Varnex driver on a copy of a matrix: run(option) calls it, growing its work array until the
// option needs no more; the constructor orders (option 10, the order on tessaly_bench.ord) and
// analyses (20).
struct varnex_run {
  vxbench::upper u;
  std::vector<double> work = std::vector<double>(51);
  i32 free = 100, flag = 0, need = 0, rank = 0;
  std::vector<i32> iaux = std::vector<i32>(16), iaux2 = std::vector<i32>(100);
  explicit varnex_run(const vxbench::upper& given) : u(given) {
    varnex::module().reset();
    rt::open(99, bench_file("tessaly_bench.ord"), {rt::Status::replace});
    run(10);
    run(20);
    rt::close(99);
  }
  void run(i32 option) {
    for (;;) {
      varnex::varnex(option, u.n, u.ia, u.ja, u.a, {}, flag, 6, 99, free, need,
                     {reinterpret_cast<i32*>(work.data()), std::size_t(free)}, iaux, iaux2, 0, 0, {}, 0, rank);
      if (varnex::classify_flag(flag, need, free) != varnex::varnex_outcome::grow) break;
      free = i32(varnex::required_size(flag, need));
      work.resize(std::size_t(free) / 2 + 1);
    }
    if (flag != 0) {
      std::fprintf(stderr, "varnex option %d: status %d\n", option, flag);
      std::exit(1);
    }
  }
};

// The Varnex driver's factorization (option 40) after its ordering and symbolic factorization
// (options 10 and 20), on its own work vector grown to its need.
void BM_varnex_factorize(benchmark::State& state, int w) {
  varnex_run v(matrix(w));
  for (auto _ : state) v.run(40);
  state.counters["rank"] = v.rank;
}

// Varnex90 "solve" on one back end (Varnex's own driver or Tessaly through use_tessaly), the
// matrix factorized once by the entry before the timed solves.
void BM_varnex90_solve(benchmark::State& state, int w, bool on_tessaly) {
  const auto& u = matrix(w);
  sparse::IJA A;
  A.n = u.n;
  A.nnz = i32(u.nnz());
  A.ia.vec() = u.ia;
  A.ja.vec() = u.ja;
  A.a.vec() = u.a;
  varnex::module().use_tessaly = on_tessaly;
  varnex::Varnex90("reset", A);
  varnex::Varnex90("factorization", A);
  const std::vector<double> b = solve_rhs(u.n, 1);
  std::vector<double> x(static_cast<std::size_t>(u.n));
  varnex::Varnex90("solve", A, {}, {}, nullptr, {}, {}, nullptr, b, x);
  for (auto _ : state) varnex::Varnex90("solve", A, {}, {}, nullptr, {}, {}, nullptr, b, x);
  benchmark::DoNotOptimize(x.data());
  varnex::Varnex90("reset", A);
  varnex::module().use_tessaly = false;
}

#ifdef TESSALY_BENCH_SUITESPARSE
// spinv in one form of C (0 full, 1 panel-spd, 2 panel-mem) on a fresh factor each time.
void BM_spinv(benchmark::State& state, int w, int mode) {
  const auto& u = matrix(w);
  auto& a = analysed(w);
  a.s.ip(23) = 1;
  a.s.ip(tessaly::ip_limC) = mode == 0 ? 8192 : 1;
  a.s.ip(tessaly::ip_spdopt) = mode == 1 ? 1 : 0;
  std::vector<double> values(u.a.begin(), u.a.end());
  i32 rank = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (tessaly::numfac(a.s, u.n, u.ia, u.ja, u.a, rank) != 0) std::exit(1);
    state.ResumeTiming();
    const i32 status = tessaly::spinv(a.s, u.n, u.ia, u.ja, values);
    if (status != 0) {
      std::fprintf(stderr, "spinv: status %d\n", status);
      std::exit(1);
    }
  }
  state.counters["maxTMP MB"] = double(a.s.ip(tessaly::ip_inv_mem)) * 8.0 / 1048576.0;
  a.s.ip(tessaly::ip_limC) = 8192;
  a.s.ip(tessaly::ip_spdopt) = 0;
}
void BM_spinv_full(benchmark::State& state, int w) { BM_spinv(state, w, 0); }
void BM_spinv_panel_spd(benchmark::State& state, int w) { BM_spinv(state, w, 1); }
void BM_spinv_panel_mem(benchmark::State& state, int w) { BM_spinv(state, w, 2); }
#endif

// The Varnex driver's sparse inverse (option 61) on a fresh factor (option 40) each time.
void BM_varnex_inverse(benchmark::State& state, int w) {
  const vxbench::upper& given = matrix(w);
  varnex_run v(given);
  for (auto _ : state) {
    state.PauseTiming();
    v.u = given;
    v.run(40);
    state.ResumeTiming();
    v.run(61);
  }
}

// Registers f for the three matrices under the names prefix_<matrix>, one function name each, so
// that the ratio lines find them.
template <class F>
void register_per_matrix(const std::string& prefix, F f, int iterations) {
  for (int w : {m_pedigree, m_grid3d, m_single_step})
    benchmark::RegisterBenchmark((prefix + "_" + matrix_name(w)).c_str(), f, w)
        ->Iterations(iterations)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// The ratios of the file and product benchmarks beside their aims.
void report_matrix_file_ratios(const benchsupport::RatioReporter& r) {
  r.print_time_ratio("BM_hb_write", "BM_rbio_write", "aim: within 1.5");
  r.print_time_ratio("BM_hb_read", "BM_rbio_read", "aim: within 1.5");
  r.print_time_ratio("BM_text_read", "BM_cholmod_mm_read", "aim: within 1.5");
  r.print_time_ratio("BM_matmul", "BM_cholmod_sdmult", "aim: within 1.2");
}

} // namespace

BENCHMARK(BM_copy_ja)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_order_graph)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_etree_postorder)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef TESSALY_BENCH_SUITESPARSE
BENCHMARK(BM_cholmod_etree_postorder)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_ordering_step_mmd)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef TESSALY_BENCH_SUITESPARSE
BENCHMARK(BM_amd_order)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_load_factor_elements)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_numfac_load_blocks)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef TESSALY_BENCH_SUITESPARSE
BENCHMARK(BM_cholmod_supernodal_factorize)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_hb_write)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_hb_read)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef TESSALY_BENCH_RBIO
BENCHMARK(BM_rbio_write)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rbio_read)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_text_read)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef TESSALY_BENCH_SUITESPARSE
BENCHMARK(BM_cholmod_mm_read)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_matmul)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef TESSALY_BENCH_SUITESPARSE
BENCHMARK(BM_cholmod_sdmult)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

int main(int argc, char** argv) {
  register_amd_family();
#ifdef TESSALY_BENCH_SUITESPARSE
  register_per_matrix("BM_symfac", BM_symfac, 1);
  register_per_matrix("BM_analyse", BM_analyse, 1);
  register_per_matrix("BM_cholmod_analyze", BM_cholmod_analyze, 1);
  register_per_matrix("BM_load", BM_load, 2);
  register_per_matrix("BM_numfac_level3", BM_numfac_level3, 1);
  register_per_matrix("BM_numfac_columns", BM_numfac_columns, 1);
  register_per_matrix("BM_cholmod_factorize", BM_cholmod_factorize, 1);
  // The factorization on the smaller single-step matrix too.
  using factorization = void (*)(benchmark::State&, int);
  for (auto [name, f] : {std::pair<const char*, factorization>{"BM_numfac_level3", BM_numfac_level3},
                         std::pair<const char*, factorization>{"BM_cholmod_factorize", BM_cholmod_factorize}})
    benchmark::RegisterBenchmark((std::string(name) + "_" + matrix_name(tessbench::m_single_step_2e5)).c_str(), f,
                                 int(tessbench::m_single_step_2e5))
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  register_per_matrix("BM_spinv_full", BM_spinv_full, 1);
  register_per_matrix("BM_spinv_panel_spd", BM_spinv_panel_spd, 1);
  register_per_matrix("BM_spinv_panel_mem", BM_spinv_panel_mem, 1);
#endif
  benchmark::RegisterBenchmark("BM_varnex_factorize_pedigree", BM_varnex_factorize, int(m_pedigree))
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
#ifdef TESSALY_BENCH_SUITESPARSE
  // The solves on the pedigree inverse and the grid.
  for (int w : {m_pedigree, m_grid3d}) {
    const std::string m = matrix_name(w);
    auto reg = [&](const std::string& name, auto f, int iterations) {
      benchmark::RegisterBenchmark((name + "_" + m).c_str(), f, w)
          ->Iterations(iterations)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    };
    reg("BM_solve_one", BM_solve_one, 20);
    reg("BM_cholmod_solve_one", BM_cholmod_solve_one, 20);
    reg("BM_solve_100", BM_solve_100, 1);
    reg("BM_solve_100_rows", BM_solve_100_rows, 3);
    reg("BM_cholmod_solve_100", BM_cholmod_solve_100, 3);
  }
#endif
  // Varnex90 "solve" on both back ends, on the pedigree inverse.
  for (bool t : {false, true})
    benchmark::RegisterBenchmark(t ? "BM_varnex90_solve_tessaly" : "BM_varnex90_solve_varnex", BM_varnex90_solve,
                                 int(m_pedigree), t)
        ->Iterations(20)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  benchmark::RegisterBenchmark("BM_varnex_inverse_pedigree", BM_varnex_inverse, int(m_pedigree))
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
    for (int w : {m_pedigree, m_grid3d, m_single_step})
      r.print_time_ratio(std::string("BM_symfac_") + matrix_name(w), std::string("BM_cholmod_analyze_") + matrix_name(w),
                         "aim: within 1.5x of CHOLMOD's analysis, the same |L0|");
    for (int w : {m_pedigree, m_grid3d, m_single_step})
      r.print_time_ratio(std::string("BM_analyse_") + matrix_name(w), std::string("BM_cholmod_analyze_") + matrix_name(w),
                         "the analysis without allocating cflag and sx2");
    for (int w : {m_pedigree, m_grid3d, m_single_step, tessbench::m_single_step_2e5}) {
      const std::string m = matrix_name(w), chol = "BM_cholmod_factorize_" + m;
      r.print_time_ratio("BM_numfac_level3_" + m, chol, "aim: within 1.2x of CHOLMOD supernodal");
      r.print_cpu_ratio("BM_numfac_level3_" + m, chol, "aim: within 1.2x of CHOLMOD supernodal");
      r.print_time_ratio("BM_numfac_columns_" + m, chol, "the column-update path");
      r.print_cpu_ratio("BM_numfac_columns_" + m, chol, "the column-update path");
      r.print_time_ratio("BM_load_" + m, chol, "aim: the load under 0.10 of the factorization");
      r.print_cpu_ratio("BM_load_" + m, chol, "aim: the load under 0.10 of the factorization");
    }
    r.print_time_ratio("BM_varnex_factorize_pedigree", "BM_cholmod_factorize_pedigree",
                       "Varnex's driver in its own order");
    for (int w : {m_pedigree, m_grid3d, m_single_step}) {
      const std::string m = matrix_name(w);
      for (const char* mode : {"full", "panel_spd", "panel_mem"}) {
        const std::string inv = std::string("BM_spinv_") + mode + "_" + m;
        r.print_time_ratio(inv, "BM_cholmod_factorize_" + m, "aim: within 3x of CHOLMOD's factorization");
        r.print_time_ratio(inv, "BM_numfac_level3_" + m, "aim: within 3x of Tessaly's level-3 factorization");
      }
    }
    r.print_time_ratio("BM_varnex_inverse_pedigree", "BM_spinv_full_pedigree", "the gain over Varnex's inverse");
    r.print_time_ratio("BM_load_factor_elements", "BM_cholmod_supernodal_factorize",
                       "element by element");
    r.print_time_ratio("BM_numfac_load_blocks", "BM_cholmod_supernodal_factorize",
                       "aim: the load under 0.10 of the factorization");
    r.print_time_ratio("BM_order_graph", "BM_copy_ja", "aim: the graph at the bandwidth of a copy of ja");
    r.print_time_ratio("BM_etree_postorder", "BM_cholmod_etree_postorder", "aim: within 1.5");
    r.print_time_ratio("BM_ordering_step_mmd", "BM_amd_order", "the step with minimum degree beside AMD");
    for (int w : {m_pedigree, m_grid3d}) {
      const std::string m = matrix_name(w);
      r.print_time_ratio("BM_solve_one_" + m, "BM_cholmod_solve_one_" + m, "aim: within 1.2x of cholmod_solve");
      r.print_time_ratio("BM_solve_100_" + m, "BM_cholmod_solve_100_" + m,
                         "aim: within 1.5x of cholmod_solve, 100 columns");
      r.print_time_ratio("BM_solve_100_rows_" + m, "BM_cholmod_solve_100_" + m,
                         "aim: within 1.5x of cholmod_solve, 100 right-hand sides by rows");
    }
    r.print_time_ratio("BM_varnex90_solve_tessaly", "BM_varnex90_solve_varnex",
                       "Varnex90 solve on the pedigree: Tessaly beside Varnex's own driver");
    report_matrix_file_ratios(r);
    report_amd(r);
  });
}
