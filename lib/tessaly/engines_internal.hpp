// Tessaly factorization engines, internal: the geometry of a supernode, the update schedule of the
// left-looking factorization, and the level-3 path of both engines (engines_level3.cpp).
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tessaly/engines.hpp"

namespace tessaly::detail {

// The supernode J being factorized.
struct target {
  std::int32_t J = 0, f = 0, l = 0;
  std::int64_t t = 0, W = 0, R = 0;
  std::int64_t v = 0;  // valptr(J), 1-based
  bool packed = false;
  std::int64_t np = 0;
};

inline target geometry(const symbolic_record& sym, std::int32_t J, std::int64_t SM) {
  target g;
  g.J = J;
  g.f = sym.snode(J);
  g.l = sym.snode(J + 1) - 1;
  g.t = g.l - g.f + 1;
  g.W = sym.rowptr(J + 1) - sym.rowptr(J);
  g.R = g.t + g.W;
  g.v = sym.valptr(J);
  g.packed = panel_packed(g.t, g.W, SM);
  g.np = g.packed ? ceil_div(g.t, SM) : 0;
  return g;
}

// One update of J by K: K's r remaining rows (rows[0 .. r-1], ascending), cnt of them in J's
// columns, whether they are consecutive rows of J.
struct update_of {
  std::int32_t K = 0;
  std::int64_t r = 0, cnt = 0;
  const std::int32_t* rows = nullptr;
  bool contiguous = false;
};

// The update schedule of the left-looking factorization: for every supernode J in order, begin(J),
// then update(J, u) for each earlier supernode whose next rows lie in J (the one linked last
// first), then end(J), which returns false to stop. With mapped (the default) the row map of J is
// set before begin (map(row) = J's local row counted from its last row, 0) and u.contiguous is
// set; without, map is not touched.
template <bool mapped = true, class Begin, class Update, class End>
void walk_schedule(const symbolic_record& sym, std::int64_t SM, std::vector<std::int32_t>& map, Begin begin, Update update,
                   End end) {
  const std::int32_t ns = sym.ns();
  std::vector<std::int32_t> link(std::size_t(std::max(ns, 0)) + 1, 0);
  std::vector<std::int32_t> remaining(link.size(), 0);
  if constexpr (mapped) map.assign(std::size_t(sym.n()) + 1, 0);
  const std::int32_t* rows_below = sym.rowind.data();  // rowind(k) = rows_below[k - 1]
  for (std::int32_t J = 1; J <= ns; ++J) {
    const target g = geometry(sym, J, SM);
    const std::int64_t r0 = sym.rowptr(J);
    if constexpr (mapped) {
      for (std::int64_t c = 0; c < g.t; ++c)
        map[std::size_t(g.f + c)] = static_cast<std::int32_t>(g.R - 1 - c);
      for (std::int64_t k = 0; k < g.W; ++k)
        map[std::size_t(rows_below[r0 + k - 1])] = static_cast<std::int32_t>(g.W - 1 - k);
    }
    begin(g);
    for (std::int32_t K = link[std::size_t(J)]; K != 0;) {
      const std::int32_t next = link[std::size_t(K)];
      update_of u;
      u.K = K;
      u.r = remaining[std::size_t(K)];
      u.rows = rows_below + (sym.rowptr(K + 1) - u.r - 1);
      while (u.cnt < u.r && u.rows[u.cnt] <= g.l) ++u.cnt;
      if constexpr (mapped)
        u.contiguous = map[std::size_t(u.rows[0])] - map[std::size_t(u.rows[u.r - 1])] + 1 == u.r;
      update(g, u);
      if (u.cnt < u.r) {
        const std::int32_t to = sym.snmap(u.rows[u.cnt]);
        link[std::size_t(K)] = link[std::size_t(to)];
        link[std::size_t(to)] = K;
      }
      remaining[std::size_t(K)] = static_cast<std::int32_t>(std::max<std::int64_t>(u.r - u.cnt, 0));
      K = next;
    }
    if (!end(g)) return;
    if (g.W > 0) {
      const std::int32_t to = sym.snmap(rows_below[r0 - 1]);
      link[std::size_t(J)] = link[std::size_t(to)];
      link[std::size_t(to)] = J;
      remaining[std::size_t(J)] = static_cast<std::int32_t>(g.W);
    }
  }
}

// Rows that the dense steps of a supernode (the products of the panels, the triangular solves of
// the rows below) take at a time, each block a call of its own.
inline constexpr std::int64_t row_block = 256;

// body(c), c = 0 .. count-1, each a few one-thread BLAS calls of about flops_each: shared out
// among the threads their work pays for in the vendor build (dense::serial_blas_each); the loop
// build's BLAS, which is not safe to call from several threads at once, takes them in turn on the
// calling thread. The same calls at every thread count, and so the same bits.
void one_thread_calls(std::int64_t count, double flops_each, const std::function<void(std::int64_t c)>& body);

// The level-3 path of supernodal_sx2_snll_kachman (pivot true: the pivot test, cflag and rank as
// that engine's) and of supernodal_sx2_snll_potrf (pivot false; cflag not read): the factor of the
// matrix loaded in sx2, converted to L D L' when settings.ldl and info is 0. See engines.hpp.
void level3_factorization(const symbolic_record& sym, std::span<double> sx2, std::span<std::int32_t> cflag,
                          const engine_settings& settings, const dense_kernels& k, bool pivot, std::int32_t& rank,
                          std::int32_t& info);

} // namespace tessaly::detail
