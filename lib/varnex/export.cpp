// Varnex90 export of the factor: D and the strict upper triangle of L' by rows, in elimination
// order, from the package's factor areas or from the Tessaly solver's factor storage.
#include <algorithm>
#include <cstdint>

#include "executor.hpp"
#include "runtime/units.hpp"
#include "tessaly/tessaly.hpp"
#include "varnex/varnex90.hpp"
#include "varnex_ordering/view.hpp"

namespace varnex {

using detail::v1;
using i32 = std::int32_t;
using i64 = std::int64_t;

// The stored form holds 1/D and −L1, so D comes back as a reciprocal and L1 by a change of sign;
// column k of L1 is written as row k of L1'. ja and a need n + maxu places. With n = 2, fac_diag =
// {0.25, 0.5} and fac_val = {−3}, the result is ia = {1, 3, 4}, ja = {1, 2, 2}, a = {4, 3, 2}.
void varnex_factor_to_ija_arrays(i32 n, ci4span fac_colptr, ci4span fac_subptr, ci4span fac_sub, cr8span fac_diag,
                                 cr8span fac_val, i4span ia, i4span ja, r8span a) {
  const v1 colptr(fac_colptr), subptr(fac_subptr), sub(fac_sub);
  const v1 diag(fac_diag), val(fac_val);
  const v1 IA(ia), JA(ja);
  const v1 A(a);
  IA(1) = 1;
  i64 p = 1;
  for (i32 k = 1; k <= n; ++k) {
    // A dropped pivot (1/d = 0) empties its row and its column; a NaN counts as kept.
    const bool kept = diag(k) != 0;
    JA(p) = k;
    A(p) = kept ? 1 / diag(k) : 0.0;
    const i64 len = i64(colptr(k + 1)) - colptr(k);
    for (i64 i = 0; i < len; ++i) {
      // Subscripts are compressed: row numbers are found through subptr, values through colptr,
      // and only the offset i is common to both.
      const i32 j = sub(subptr(k) + i);
      JA(p + 1 + i) = j;
      // An entry of a dropped row or column is written as 0 rather than left out, so the entry
      // count stays n + maxu, as the caller allocated.
      A(p + 1 + i) = kept && diag(j) != 0 ? -val(colptr(k) + i) : 0.0;
    }
    p += 1 + len;
    IA(k + 1) = i32(p);
  }
}

// The five positions count from 1 in int4 units of the work vector, for the real areas too.
void varnex_factor_to_ija(i32 n, ci4span is, i64 colptr, i64 subptr, i64 sub, i64 diag, i64 val, i4span ia,
                          i4span ja, r8span a) {
  const i64 size = i64(is.size());
  // The areas as the work vector holds them, none reaching past its end.
  auto ints = [&](i64 pos, i64 count) {
    pos = std::clamp<i64>(pos, 1, size + 1);
    return is.subspan(std::size_t(pos - 1), std::size_t(std::clamp<i64>(count, 0, size - pos + 1)));
  };
  auto reals = [&](i64 pos, i64 count) {
    pos = std::clamp<i64>(pos, 1, size + 1);
    // A real8 takes two int4 places: with size 10 and pos 4, seven places remain and room is 3.
    const i64 room = (size - pos + 1) / 2;
    return cr8span(reinterpret_cast<const double*>(is.data() + (pos - 1)), std::size_t(std::clamp<i64>(count, 0, room)));
  };
  const i64 nn = std::max(n, 0);
  const ci4span cp = ints(colptr, nn + 1);
  const i64 maxu = cp.size() == std::size_t(nn + 1) && nn > 0 ? i64(cp[nn]) - 1 : 0;
  // The subscript area is taken to run up to the diagonal's, so its length depends on diag
  // following sub.
  varnex_factor_to_ija_arrays(n, cp, ints(subptr, nn + 1), ints(sub, diag - sub), reals(diag, nn), reals(val, maxu),
                              ia, ja, a);
}

void step_export_fact(varnex90_context& c, step_run& r) {
  varnex90_state& v = module().v90;
  sparse::IJA& F = *c.factor;
  const i32 n = std::max(c.A.n, 0);
  if (module().use_tessaly) {
    const i32 code = 54;
    tessaly::pak_args p;
    p.param = &code;
    p.ivalue = &v.factor_pointers[1];
    p.status = &r.status;
    tessaly::TessalyPak(3, p);
    // A failure leaves before the reset, so F keeps its old contents.
    if (r.status != 0) return;
    sparse::reset_ija(F);
    F.n = n;
    // Here item 1 is the whole entry count, diagonal included; on the driver path below the same
    // item is maxu, and n is added.
    F.nnz = std::max(v.factor_pointers[1], 0);
    F.ia.allocate(i64(n) + 1);
    F.ja.allocate(F.nnz);
    F.a.allocate(F.nnz);
    tessaly::get_factor_ija({F.ia.data(), std::size_t(F.ia.size())}, {F.ja.data(), std::size_t(F.ja.size())},
                            {F.a.data(), std::size_t(F.a.size())}, true);
    r.flag = 0;
    return;
  }
  step_run positions;
  backend::driver(c, positions, {.option = 81, .sol = backend::scratch_sol()});
  if (positions.flag != 0) {
    // The positions do not fit 4-byte integers: nothing to convert.
    r = positions;
    return;
  }
  v.factor_pointers = v.info;
  const i32 maxju = v.factor_pointers[0], maxu = v.factor_pointers[1];
  if (c.print_level >= 2) {
    rt::write(6, "(a,i10)", "maxju=", maxju);
    rt::write(6, "(a,i10)", "maxu= ", maxu);
  }
  sparse::reset_ija(F);
  F.n = n;
  F.nnz = n + maxu;
  F.ia.allocate(i64(n) + 1);
  F.ja.allocate(F.nnz);
  F.a.allocate(F.nnz);
  const auto& fp = v.factor_pointers;
  varnex_factor_to_ija(n, backend::work_ints(v), fp[6], fp[7], fp[8], fp[9], fp[10],
                       {F.ia.data(), std::size_t(F.ia.size())}, {F.ja.data(), std::size_t(F.ja.size())},
                       {F.a.data(), std::size_t(F.a.size())});
  r.flag = 0;
}

} // namespace varnex
