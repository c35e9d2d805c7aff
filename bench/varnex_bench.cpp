// Varnex kernels at full size: the minimum degree ordering of the pedigree inverse of 10^6
// animals and of a 1000 x 1000 grid Laplacian, next to SuiteSparse's AMD on the same graphs (the
// fill of both counted by our symbolic factorization).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "varnex/ordering.hpp"
#include "varnex_data.hpp"

#ifdef VARNEX_BENCH_SUITESPARSE
#include <amd.h>
#endif

namespace {

using i32 = std::int32_t;

const vxbench::upper& pedigree() {
  static const vxbench::upper u = vxbench::pedigree_inverse(1'000'000);
  return u;
}
const vxbench::upper& grid() {
  static const vxbench::upper u = vxbench::grid_laplacian(1000);
  return u;
}
const vxbench::upper& matrix(int which) { return which == 0 ? pedigree() : grid(); }

struct ordering {
  std::vector<i32> perm, iperm;
  i32 nofsub = 0;
};

struct graph {
  std::vector<i32> xadj, adjncy;
};

graph adjacency(const vxbench::upper& u) {
  graph g;
  g.xadj.resize(u.n + 1);
  g.adjncy.resize(2 * u.nnz() + 1);
  std::vector<i32> work(u.n);
  varnex::build_adjacency(u.n, u.ia, u.ja, g.xadj, g.adjncy, work);
  return g;
}

ordering mmd(const vxbench::upper& u) {
  graph g = adjacency(u);
  ordering o;
  o.perm.resize(u.n);
  o.iperm.resize(u.n);
  std::vector<i32> dhead(u.n), qsize(u.n), llist(u.n), marker(u.n);
  varnex::GENMMD<i32>(u.n, g.xadj, g.adjncy, o.iperm, o.perm, 0, dhead, qsize, llist, marker, 9999999, o.nofsub);
  return o;
}

// Off-diagonal entries of the factor and the compressed subscripts for an order.
std::pair<i32, i32> symbolic(const vxbench::upper& u, const ordering& o, i32 room) {
  graph g = adjacency(u);
  std::vector<i32> colptr(u.n + 1), subptr(u.n + 1), sub(room), w1(u.n), w2(u.n), w3(u.n);
  i32 maxu = 0, maxju = room, flag = 0;
  varnex::SMBFCT(u.n, g.xadj, g.adjncy, o.perm, o.iperm, colptr, maxu, subptr, sub, maxju, w1, w2, w3, flag);
  return flag == 0 ? std::pair{maxu, maxju} : std::pair{-1, -1};
}

void BM_genmmd(benchmark::State& state, int which) {
  const auto& u = matrix(which);
  ordering o;
  for (auto _ : state) o = mmd(u);
  const auto [maxu, maxju] = symbolic(u, o, o.nofsub);
  state.counters["n"] = u.n;
  state.counters["nnz"] = double(u.nnz());
  state.counters["fill"] = maxu;
  state.counters["maxju"] = maxju;
}

#ifdef VARNEX_BENCH_SUITESPARSE
void BM_amd(benchmark::State& state, int which) {
  const auto& u = matrix(which);
  // The upper rows read as columns of the lower triangle (0-based); AMD orders A + A'.
  std::vector<i32> ap(u.n + 1), ai(u.nnz()), p(u.n);
  for (i32 i = 0; i <= u.n; ++i) ap[i] = u.ia[i] - 1;
  for (std::int64_t k = 0; k < u.nnz(); ++k) ai[k] = u.ja[k] - 1;
  double info[AMD_INFO];
  for (auto _ : state) amd_order(u.n, ap.data(), ai.data(), p.data(), nullptr, info);
  ordering o;
  o.perm.resize(u.n);
  o.iperm.resize(u.n);
  for (i32 k = 0; k < u.n; ++k) {
    o.perm[k] = p[k] + 1;
    o.iperm[p[k]] = k + 1;
  }
  const auto [maxu, maxju] = symbolic(u, o, i32(std::min(2.0 * info[AMD_LNZ] + u.n, 2e9)));
  state.counters["fill"] = maxu;
  state.counters["amd_lnz"] = info[AMD_LNZ];
}
#endif

} // namespace

BENCHMARK_CAPTURE(BM_genmmd, pedigree_1e6, 0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_genmmd, grid_1e6, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef VARNEX_BENCH_SUITESPARSE
BENCHMARK_CAPTURE(BM_amd, pedigree_1e6, 0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_amd, grid_1e6, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK_MAIN();
