// Tessaly factor columns in storage order: the walk over the supernodes and their columns that
// the solves and the products with the factor share.
#pragma once
#include <cstdint>

#include "tessaly/solve.hpp"

namespace tessaly {

// Column j (0-based) of its supernode: the diagonal at sx2[d], the rows j+1 .. last column of the
// supernode at d+1 .. d+inner, and in the full form the rows below at sx2[below ..] (rows rows[..]).
struct column {
  std::int64_t d = 0, inner = 0, below = 0, nb = 0;
  const std::int32_t* rows = nullptr;
};

// Calls body(j, column) for every column of the factor: supernodes and their columns ascending
// (forward) or descending.
template <class F>
void for_columns(const factor_view& f, bool forward, F&& body) {
  using i32 = std::int32_t;
  using i64 = std::int64_t;
  const symbolic_record& sym = *f.sym;
  const i32 ns = sym.ns();
  const i32* snode = sym.snode.data();
  const i64* rowptr = sym.rowptr.data();
  const i64* valptr = sym.valptr.data();
  const i64* dpos = sym.dpos.data();
  for (i32 t = 0; t < ns; ++t) {
    const i32 s = forward ? t : ns - 1 - t;
    const i64 f0 = snode[s] - 1, w = snode[s + 1] - snode[s];
    const i64 nb = rowptr[s + 1] - rowptr[s], vp = valptr[s] - 1;
    const bool packed = panel_packed(w, nb, f.SM);
    for (i64 c = 0; c < w; ++c) {
      const i64 k = forward ? c : w - 1 - c;
      const i64 j = f0 + k;
      column col;
      col.d = vp + dpos[j] - 1;
      col.inner = w - 1 - k;
      if (!packed && nb > 0) {
        col.nb = nb;
        col.below = vp + w * w + nb * k;
        col.rows = sym.rowind.data() + (rowptr[s] - 1);
      }
      body(j, col);
    }
  }
}

// Whether equation j (0-based, pivot order) carries a constraint flag.
inline bool constrained(const factor_view& f, std::int64_t j) {
  return !f.cflag.empty() && (f.cflag[std::size_t(j)] & 1) != 0;
}

} // namespace tessaly
