// Tessaly factor storage, internal: the places of the input entries in sx2, found in batches (the
// load of the numeric factorization, and the loaders, readers, dump and check of the diagnostics).
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "tessaly/layout.hpp"

namespace tessaly::detail {

// Where column j of the factor lies: entry (i, j) at diag + i for i up to last (the column's
// part of its supernode's diagonal block, full or panel-packed), else the row's place among the
// nrows rows below from rowind(r0) at below + place. below < 0 marks a panel-packed supernode.
struct column_place {
  std::int64_t diag = 0, below = 0, r0 = 0;
  std::int32_t last = 0, nrows = 0;
};

// The places of the n columns (entry j; allocates n+1 places of 32 bytes).
inline std::vector<column_place> column_places(const symbolic_record& sym, std::int64_t SM) {
  using i64 = std::int64_t;
  std::vector<column_place> places(std::size_t(sym.n()) + 1);
  for (std::int32_t s = 1; s <= sym.ns(); ++s) {
    const i64 f = sym.snode(s), t = sym.snode(s + 1) - f, W = sym.rowptr(s + 1) - sym.rowptr(s), v = sym.valptr(s);
    const bool packed = panel_packed(t, W, SM);
    const i64 np = packed ? ceil_div(t, SM) : 0;
    for (i64 jj = 0; jj < t; ++jj) {
      column_place& c = places[std::size_t(f + jj)];
      c.last = static_cast<std::int32_t>(f + t - 1);
      c.r0 = sym.rowptr(s);
      c.nrows = static_cast<std::int32_t>(W);
      if (packed) {
        const i64 q = jj / SM;
        c.diag = v + SM * SM * (q * (2 * np - q + 1) / 2) + (jj - q * SM) * SM * (np - q) - q * SM - f;
        c.below = -1;
      } else {
        c.diag = v - f + jj * t;
        c.below = v + t * t + jj * W;
      }
    }
  }
  return places;
}

// Visits the entries k = 1 .. ia(n+1)-1 of the pattern (ia, ja) (row i, column ja(k)) in order:
// visit(k, i, p, q, pos) with p = iperm(i), q = iperm(ja(k)) and pos the position of factor entry
// (max(p, q), min(p, q)) in sx2: 0 outside the pattern of L, -1 past the last column of a
// panel-packed supernode. Returns false as soon as visit does. The entries go in batches, each
// step over the whole batch before the next: the permuted numbers, then the column places, then
// the rows below are read for many entries at once, so that their cache misses overlap instead
// of following one another entry by entry. The pattern, iperm and the layout are trusted.
template <class Visit>
bool walk_factor_positions(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                           std::span<const std::int32_t> iperm_in, const symbolic_record& sym, std::int64_t SM,
                           Visit&& visit) {
  using i32 = std::int32_t;
  using i64 = std::int64_t;
  if (n < 1) return true;
  const std::vector<column_place> places = column_places(sym, SM);
  const i32* iperm = iperm_in.data() - 1;
  const i32* rows_below = sym.rowind.data();  // rowind(k) = rows_below[k - 1]
  const i64 nnz = i64(ia[std::size_t(n)]) - 1;
  constexpr int batch = 64;
  i32 row[batch], col[batch], p[batch], q[batch], in_row[batch];
  i64 pos[batch];
  const column_place* place[batch];
  i32 i = 1;
  for (i64 k0 = 1; k0 <= nnz; k0 += batch) {
    const int m = static_cast<int>(std::min<i64>(batch, nnz - k0 + 1));
    for (int b = 0; b < m; ++b) {
      const i64 k = k0 + b;
      while (ia[std::size_t(i)] <= k) ++i;  // row i holds entry k
      in_row[b] = i;
      p[b] = iperm[i];
      q[b] = iperm[ja[std::size_t(k - 1)]];
      row[b] = std::max(p[b], q[b]);
      col[b] = std::min(p[b], q[b]);
    }
    for (int b = 0; b < m; ++b) place[b] = &places[std::size_t(col[b])];
    for (int b = 0; b < m; ++b) {
      const column_place& c = *place[b];
      if (row[b] <= c.last) {
        pos[b] = c.diag + row[b];
      } else if (c.nrows > 0) {
        const i64 l = row_below(rows_below + (c.r0 - 1), c.nrows, row[b]);
        pos[b] = l < 0 ? 0 : c.below + l;
      } else {
        pos[b] = c.below < 0 ? -1 : 0;
      }
    }
    for (int b = 0; b < m; ++b)
      if (!visit(k0 + b, in_row[b], p[b], q[b], pos[b])) return false;
  }
  return true;
}

} // namespace tessaly::detail
