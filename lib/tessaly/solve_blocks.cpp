// Tessaly solve kernels for vectors and blocks: one walk over the supernodes and columns of the
// factor, and one column body per operation (forward, backward, diagonal, the products with the
// Cholesky-form factor) that every member of a family calls with its own right-hand-side layout,
// pivot source and zero rule; the level-3 forms, the flagged triangular solve and the copies.
#include "tessaly/solve_blocks.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "tessaly/layout.hpp"
#include "tessaly/sized_blas.hpp"

// Solves with a supernodal factor whose values lie in one array, and multiplies by it. A solve
// entry point checks its sizes into status, packs its spans into factor_args and describes the
// right-hand sides as an rhs_block. The walk then works out where each column lies and hands it to
// a body that updates the caller's values, while the level-3 forms send panel-packed supernodes to
// BLAS instead. With ldl a full solve is three calls in order, forward, diagonal, backward,
// because the triangular bodies then leave the pivot division out; without ldl both triangular
// calls divide and the diagonal call returns at once. Nothing is kept between calls.
extern "C" void xerbla_(const char* srname, const int* info, std::size_t len);

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// The factor's arrays as 0-based pointers to 1-based values.
struct factor_args {
  // The walk reads entry s + 1 of rowptr and snode to get the size of supernode s, so both need ns
  // + 1 entries.
  const i64* valptr = nullptr;
  const i64* rowptr = nullptr;
  const i32* rowind = nullptr;
  // Null when the caller passes an empty span, which the entry points do just where the pivots are
  // found by panel arithmetic.
  const i64* dpos = nullptr;
  const double* sx2 = nullptr;
  i64 SM = 1;
  i32 ns = 0;
  const i32* snode = nullptr;
  const i32* cflag = nullptr;
  // Tests bit 0 alone, so a value of 1 or 3 flags the equation and a value of 2 does not. The
  // index is the 0-based equation.
  bool flagged(i64 c) const { return cflag != nullptr && (cflag[c] & 1) != 0; }
};

factor_args args_of(pointer_span valptr, pointer_span rowptr, index_span rowind, pointer_span dpos,
                    std::span<const double> sx2, i64 SM, i32 ns, index_span snode, index_span cflag) {
  factor_args a;
  a.valptr = valptr.data();
  a.rowptr = rowptr.data();
  a.rowind = rowind.data();
  a.dpos = dpos.data();
  a.sx2 = sx2.data();
  a.SM = SM;
  a.ns = ns;
  a.snode = snode.data();
  // An empty span becomes null whatever its data() returns, because flagged() takes null to mean
  // that no equation is constrained.
  a.cflag = cflag.empty() ? nullptr : cflag.data();
  return a;
}

// Supernode s (from 0): first column f (from 0), width w, r rows below (equations rows[..]), its
// values from sx2[v], and the panel count K of the panel-packed form.
struct supernode {
  // K stays 0 for a supernode in full form, so panel() has a meaning only when packed is true.
  i64 f = 0, w = 0, r = 0, v = 0, K = 0;
  bool packed = false;
  const i32* rows = nullptr;
  // Start of panel q in sx2 and its leading dimension.
  i64 panel(i64 q, i64 SM) const { return v + SM * SM * (q * (2 * K - q + 1) / 2); }
};

// Calls fn once per supernode, first to last or last to first. The descriptor is a local rebuilt
// on each turn, so fn must not keep a reference to it.
template <class F>
void for_supernodes(const factor_args& a, bool forward, F&& fn) {
  for (i32 t = 0; t < a.ns; ++t) {
    const i32 s = forward ? t : a.ns - 1 - t;
    supernode sn;
    sn.f = a.snode[s] - 1;
    // Widened before the subtraction so that the products formed from w later, such as w·w, are
    // computed in 64 bits.
    sn.w = i64(a.snode[s + 1]) - a.snode[s];
    sn.r = a.rowptr[s + 1] - a.rowptr[s];
    sn.v = a.valptr[s] - 1;
    sn.packed = panel_packed(sn.w, sn.r, a.SM);
    sn.K = sn.packed ? ceil_div(sn.w, a.SM) : 0;
    // rowptr holds a 1-based position in rowind, hence the -1. The equation numbers found there
    // are 1-based too and are lowered where a body uses them.
    sn.rows = a.rowind + (a.rowptr[s] - 1);
    fn(sn);
  }
}

// Where the pivot of a column is read: from the panel arithmetic, from dpos in panel-packed
// supernodes only, or from dpos everywhere.
enum class pivots { panels, dpos_packed, dpos_all };

// Column c (equation, from 0) of a supernode: its pivot at sx2[p], the inner block rows after it
// at sx2[p+1 .. p+inner] (equations c+1 ..), and nb rows below at sx2[below ..] (equations rows[..]).
struct column {
  // inner counts the entries under the pivot inside the diagonal block, so it is 0 for the last
  // column of a supernode. nb stays 0 and rows null when nothing lies below, and the bodies' loops
  // over nb then do nothing.
  i64 c = 0, p = 0, inner = 0, below = 0, nb = 0;
  const i32* rows = nullptr;
};

// The columns of sn from the first column first (0-based equation number) on, in ascending or
// descending order; the positions are those of the whole supernode.
template <class F>
void for_columns(const factor_args& a, const supernode& sn, bool forward, pivots pv, i64 first, F&& fn) {
  // Columns before first are cut off. With first = 5, a supernode at f = 3 with w = 4 gives j0 = 2
  // and visits equations 5 and 6. One at f = 0 with w = 3 gives j0 = 5, the loop bound is negative
  // and no column is visited.
  const i64 j0 = std::max<i64>(0, first - sn.f);
  const i64 SM = a.SM;
  for (i64 t = 0; t < sn.w - j0; ++t) {
    // The descending walk still starts at the last column of the supernode and stops at j0, so a
    // start column shortens both directions at the same end.
    const i64 j = forward ? j0 + t : sn.w - 1 - t;
    column col;
    col.c = sn.f + j;
    col.inner = sn.w - 1 - j;
    if (pv == pivots::dpos_all || (sn.packed && pv == pivots::dpos_packed)) {
      // dpos gives the pivot's 1-based place counted from the supernode's own first value, so it
      // is added to sn.v.
      col.p = sn.v + a.dpos[col.c] - 1;
    } else if (!sn.packed) {
      // The diagonal block is a full w x w square by columns, so one step along the diagonal is w
      // + 1 values. For w = 3, column 1 has its pivot at v + 4 and its one inner entry at v + 5.
      col.p = sn.v + j * (sn.w + 1);
    } else {
      const i64 q = j / SM;
      // Panel q has leading dimension SM·(K - q), and the local column moves one column and one
      // row at a time. With SM = 4 and w = 10, column 6 is local column 2 of panel 1: v + 48 +
      // 2·(8 + 1) = v + 66.
      col.p = sn.panel(q, SM) + (j - q * SM) * (SM * (sn.K - q) + 1);
    }
    if (!sn.packed && sn.r > 0) {
      col.nb = sn.r;
      // The rows below are stored after the whole w·w block, r values per column. With w = 3 and r
      // = 2, column 1 finds them at v + 11 and v + 12.
      col.below = sn.v + sn.w * sn.w + j * sn.r;
      col.rows = sn.rows;
    }
    fn(col);
  }
}

// Joins the two walks into one sequence over the equations from first on, for the bodies that take
// the whole right-hand-side block at once.
template <class F>
void for_all_columns(const factor_args& a, bool forward, pivots pv, i64 first, F&& fn) {
  for_supernodes(a, forward, [&](const supernode& sn) { for_columns(a, sn, forward, pv, first, fn); });
}

// nrhs right-hand sides: value k (from 0) of equation c (from 0) at p[c·es + k·rs].
struct rhs_block {
  double* p = nullptr;
  // es is the step from one equation to the next and rs the step from one right-hand side to the
  // next. Any storage order is expressed by these two, so the bodies need no case for the layout.
  i64 es = 1, rs = 0;
  i64 nrhs = 1;
  double& at(i64 c, i64 k) const { return p[c * es + k * rs]; }
  void zero(i64 c) const {
    for (i64 k = 0; k < nrhs; ++k) at(c, k) = 0.0;
  }
  // Whether the values of one right-hand side are the adjacent ones (then a right-hand side at a
  // time runs over adjacent values; the operations on each value are the same in either order).
  bool by_rhs() const { return nrhs > 1 && es == 1 && rs != 1; }
};

bool positive(double d) { return d > 0.0; }  // false for NaN

// The columns of one supernode with body(column, block). Where one right-hand side's values are
// the adjacent ones, each right-hand side goes through the supernode's columns by itself, so that
// a right-hand side's part of the supernode stays in cache; its operations and their order are
// those of the column walk.
template <class F>
void supernode_columns(const factor_args& a, const supernode& sn, bool forward, const rhs_block& B, F&& body) {
  // Both routes apply the same body. Here the body sees the full block and loops over the
  // right-hand sides itself.
  if (!B.by_rhs()) {
    for_columns(a, sn, forward, pivots::panels, 0, [&](const column& c) { body(c, B); });
    return;
  }
  for (i64 k = 0; k < B.nrhs; ++k) {
    // A view of right-hand side k alone. Its nrhs of 1 sends lower_column and upper_column into
    // their single-vector branch, where rs is not used.
    const rhs_block one{B.p + k * B.rs, B.es, 0, 1};
    for_columns(a, sn, forward, pivots::panels, 0, [&](const column& c) { body(c, one); });
  }
}

// Forward column: B(c,:) /= p (ldl false), then B(i,:) -= L(i,c) B(c,:) over the block rows and
// the rows below.
void lower_column(const factor_args& a, const column& col, const rhs_block& B, bool ldl) {
  const double* L = a.sx2;
  const double d = L[col.p];
  // The test comes before any division. A column that fails it gets 0 in every right-hand side and
  // updates no other equation, as if its unknown were absent.
  if (a.flagged(col.c) || !positive(d)) {
    B.zero(col.c);
    return;
  }
  if (B.nrhs == 1) {
    double* x = B.p;
    if (!ldl) x[col.c * B.es] /= d;
    // Read after the division, so the updates use the finished value. With d = 2, an entry 3 below
    // and values (4, 10), the result is (2, 4). With ldl the 4 stays undivided and the second
    // value becomes 10 - 12 = -2.
    const double xc = x[col.c * B.es];
    for (i64 i = 1; i <= col.inner; ++i) x[(col.c + i) * B.es] -= L[col.p + i] * xc;
    for (i64 l = 0; l < col.nb; ++l) x[i64(col.rows[l] - 1) * B.es] -= L[col.below + l] * xc;
    return;
  }
  if (!ldl)
    for (i64 k = 0; k < B.nrhs; ++k) B.at(col.c, k) /= d;
  // xc points at equation c, which is final by now, while xi points at a later equation. The loops
  // over k therefore read one row of values and write another.
  const double* xc = &B.at(col.c, 0);
  for (i64 i = 1; i <= col.inner; ++i) {
    const double l = L[col.p + i];
    double* xi = &B.at(col.c + i, 0);
    for (i64 k = 0; k < B.nrhs; ++k) xi[k * B.rs] -= l * xc[k * B.rs];
  }
  for (i64 r = 0; r < col.nb; ++r) {
    const double l = L[col.below + r];
    double* xi = &B.at(col.rows[r] - 1, 0);
    for (i64 k = 0; k < B.nrhs; ++k) xi[k * B.rs] -= l * xc[k * B.rs];
  }
}

// Backward column in dot form: B(c,:) -= L(i,c) B(i,:) over the block rows, then the rows below,
// then B(c,:) /= p (ldl false).
void upper_column(const factor_args& a, const column& col, const rhs_block& B, bool ldl) {
  const double* L = a.sx2;
  const double d = L[col.p];
  if (a.flagged(col.c) || !positive(d)) {
    B.zero(col.c);
    return;
  }
  if (B.nrhs == 1) {
    double* x = B.p;
    // Gathers into a local and stores once at the end. The values read belong to later equations,
    // which must be final already, so the columns have to arrive in descending order.
    double t = x[col.c * B.es];
    for (i64 i = 1; i <= col.inner; ++i) t -= L[col.p + i] * x[(col.c + i) * B.es];
    for (i64 l = 0; l < col.nb; ++l) t -= L[col.below + l] * x[i64(col.rows[l] - 1) * B.es];
    x[col.c * B.es] = ldl ? t : t / d;
    return;
  }
  double* xc = &B.at(col.c, 0);
  for (i64 i = 1; i <= col.inner; ++i) {
    const double l = L[col.p + i];
    const double* xi = &B.at(col.c + i, 0);
    for (i64 k = 0; k < B.nrhs; ++k) xc[k * B.rs] -= l * xi[k * B.rs];
  }
  for (i64 r = 0; r < col.nb; ++r) {
    const double l = L[col.below + r];
    const double* xi = &B.at(col.rows[r] - 1, 0);
    for (i64 k = 0; k < B.nrhs; ++k) xc[k * B.rs] -= l * xi[k * B.rs];
  }
  // The division comes last because the products were subtracted from the undivided value.
  // Dividing earlier would leave them unscaled by the pivot.
  if (!ldl)
    for (i64 k = 0; k < B.nrhs; ++k) xc[k * B.rs] /= d;
}

// Diagonal column: B(c,:) /= p, or 0. With skip_zero an exact 0 stays 0 without its pivot read
// (one right-hand side).
void diag_column(const factor_args& a, const column& col, const rhs_block& B, bool skip_zero) {
  // Looks at right-hand side 0 alone, so skip_zero must not be set for a block of several.
  if (skip_zero && B.at(col.c, 0) == 0.0) return;
  const double d = a.sx2[col.p];
  if (a.flagged(col.c) || !positive(d)) {
    B.zero(col.c);
    return;
  }
  for (i64 k = 0; k < B.nrhs; ++k) B.at(col.c, k) /= d;
}

// y(c) += F(c,c) x(c) and y(i) += L(i,c)·t below (t = x(c), or sqrt(p) x(c) with ldl).
void trmm_column(const factor_args& a, const column& col, const double* x, double* y, bool ldl) {
  const double* L = a.sx2;
  const double d = L[col.p];
  // Writing 0 here is final when the columns ascend. Contributions to y(c) come from earlier
  // columns, which have all been added, and later columns add just to equations after their own. A
  // descending walk would let earlier columns add to it again.
  if (a.flagged(col.c) || !positive(d)) {
    y[col.c] = 0.0;
    return;
  }
  double t = x[col.c];
  if (ldl) {
    // With ldl the product uses F = L·sqrt(D), so the scaled value serves both the diagonal and
    // the entries below. For d = 4 and x(c) = 3, t is 6, y(c) gains 6 and an entry 0.5 below adds
    // 3.
    t *= std::sqrt(d);
    y[col.c] += t;
  } else {
    // Without ldl the stored pivot is itself the diagonal of F, so it multiplies the diagonal term
    // alone and t stays x(c) for the entries below.
    y[col.c] += d * x[col.c];
  }
  for (i64 i = 1; i <= col.inner; ++i) y[col.c + i] += L[col.p + i] * t;
  for (i64 l = 0; l < col.nb; ++l) y[col.rows[l] - 1] += L[col.below + l] * t;
}

// F^-1 forward column, each right-hand side by itself, exact zeros skipped. ldl false: divide
// and update with the new value; ldl: scale by 1/sqrt(p) (reciprocal: multiply by it) and update
// with the value before scaling.
void trsm_ln_column(const factor_args& a, const column& col, const rhs_block& B, bool ldl, bool reciprocal) {
  const double* L = a.sx2;
  const double d = L[col.p];
  if (a.flagged(col.c) || !positive(d)) {
    B.zero(col.c);
    return;
  }
  const double root = ldl ? std::sqrt(d) : 0.0;
  // Multiplying by the rounded reciprocal can differ in the last bits from dividing by the root.
  // The block form asks for the reciprocal and the vector forms for the division, so swapping them
  // may change results slightly.
  const double inv_root = ldl && reciprocal ? 1.0 / root : 0.0;
  for (i64 k = 0; k < B.nrhs; ++k) {
    double& xc = B.at(col.c, k);
    double u = xc;
    // An exact zero has nothing to scale or pass on, so the two update loops are saved for this
    // right-hand side.
    if (u == 0.0) continue;
    if (!ldl) {
      u /= d;
      xc = u;
    } else {
      // u keeps the value before scaling because L·sqrt(p)·x equals L·u. For p = 4, u = 6 and an
      // entry 0.5, x becomes 3 and the equation below loses 0.5·6 = 3, the same as 0.5·2·3.
      xc = reciprocal ? u * inv_root : u / root;
    }
    for (i64 i = 1; i <= col.inner; ++i) B.at(col.c + i, k) -= L[col.p + i] * u;
    for (i64 l = 0; l < col.nb; ++l) B.at(col.rows[l] - 1, k) -= L[col.below + l] * u;
  }
}

// F'^-1 backward column: y(c) = (y(c) - g·Σ L(i,c) y(i)) / h with g = 1, h = p (ldl false) or
// g = h = sqrt(p).
void trsm_lt_column(const factor_args& a, const column& col, double* y, bool ldl) {
  const double* L = a.sx2;
  const double d = L[col.p];
  if (a.flagged(col.c) || !positive(d)) {
    y[col.c] = 0.0;
    return;
  }
  // The sum reads y at later equations, which the descending walk has already finished.
  double sum = 0.0;
  for (i64 i = 1; i <= col.inner; ++i) sum += L[col.p + i] * y[col.c + i];
  for (i64 l = 0; l < col.nb; ++l) sum += L[col.below + l] * y[col.rows[l] - 1];
  // With ldl, column c of F is sqrt(p) times column c of L, so the sum needs that factor too. For
  // p = 4, y(c) = 10 and a sum of 3 the result is (10 - 2·3) / 2 = 2.
  const double g = ldl ? std::sqrt(d) : 1.0, h = ldl ? g : d;
  y[col.c] = (y[col.c] - g * sum) / h;
}

// The start column as a 0-based first equation (absent, below 1 or above n: the first).
i64 first_column(std::optional<i32> start, i32 n) {
  // A start out of range is not reported; it falls back to the full walk. A valid start of 4 gives
  // 3.
  if (!start || *start < 1 || *start > n) return 0;
  return *start - 1;
}

// Copies x into y unless they are one vector.
void copy_into(std::span<const double> x, std::span<double> y, i32 n) {
  // Only an equal start address counts as the same vector, so x and y must be either identical or
  // disjoint.
  if (x.data() != y.data()) std::copy_n(x.data(), n, y.data());
}

// One right-hand side over adjacent values; rs may be 0 because k is 0 throughout.
rhs_block vector_block(double* x) { return {x, 1, 0, 1}; }
// The values of one equation are adjacent: with nrhs = 3, right-hand side 1 of equation 2 is at
// B[2·3 + 1] = B[7].
rhs_block row_layout(double* B, i32 nrhs) { return {B, nrhs, 1, nrhs}; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Vector forms
// ---------------------------------------------------------------------------------------------

void sx2_solve_lower_vec(i32 n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                         std::span<const double> sx2, i64 SM, i32 nrhs, std::span<double> x, bool ldl, i32 ns,
                         index_span snode, index_span cflag, i32& status) {
  // status stays 1 and x is untouched when the sizes are refused, and it becomes 0 before the walk
  // starts. Pivots that are skipped do not change it.
  status = 1;
  if (n < 1 || nrhs != 1) return;
  status = 0;
  const factor_args a = args_of(valptr, rowptr, rowind, {}, sx2, SM, ns, snode, cflag);
  const rhs_block B = vector_block(x.data());
  for_all_columns(a, true, pivots::panels, 0, [&](const column& c) { lower_column(a, c, B, ldl); });
}

// Expects x as the forward solve left it and, with ldl, already divided by the diagonal. It walks
// the columns backward because each equation needs the later ones.
void sx2_solve_upper_vec(i32 n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                         std::span<const double> sx2, i64 SM, i32 nrhs, std::span<double> x, bool ldl, i32 ns,
                         index_span snode, index_span cflag, i32& status) {
  status = 1;
  if (n < 1 || nrhs != 1) return;
  status = 0;
  const factor_args a = args_of(valptr, rowptr, rowind, {}, sx2, SM, ns, snode, cflag);
  const rhs_block B = vector_block(x.data());
  for_all_columns(a, false, pivots::panels, 0, [&](const column& c) { upper_column(a, c, B, ldl); });
}

void sx2_solve_diag_vec(i32 n, pointer_span valptr, pointer_span rowptr, std::span<const double> sx2, i64 SM,
                        i32 nrhs, std::span<double> x, bool ldl, i32 ns, index_span snode, index_span cflag,
                        i32& status) {
  status = 0;
  // Without ldl the two triangular solves have divided by the pivots already. There is nothing to
  // do and the answer is success, even for sizes that would be refused below.
  if (!ldl) return;
  status = 1;
  if (n < 1 || nrhs < 1) return;
  status = 0;
  const factor_args a = args_of(valptr, rowptr, {}, {}, sx2, SM, ns, snode, cflag);
  const rhs_block B = vector_block(x.data());
  // Each column touches its own equation alone, so the direction of this walk has no effect on the
  // result.
  for_all_columns(a, false, pivots::panels, 0, [&](const column& c) { diag_column(a, c, B, false); });
}

// Takes the pivots of panel-packed supernodes from dpos and computes the others, and leaves an
// entry that is exactly 0 without reading its pivot.
void sx2_solve_diag_vec_dp(i32 n, pointer_span valptr, pointer_span rowptr, pointer_span dpos,
                           std::span<const double> sx2, i64 SM, std::span<double> x, bool ldl, i32 ns,
                           index_span snode, index_span cflag, i32& status) {
  status = 0;
  if (!ldl) return;
  status = 1;
  if (n < 1) return;
  status = 0;
  const factor_args a = args_of(valptr, rowptr, {}, dpos, sx2, SM, ns, snode, cflag);
  const rhs_block B = vector_block(x.data());
  for_all_columns(a, false, pivots::dpos_packed, 0, [&](const column& c) { diag_column(a, c, B, true); });
}

// Works on nrhs values per equation stored side by side, so B holds n·nrhs values with no gap
// between equations. The whole block passes through a column before the next column starts.
void sx2_solve_lower_multi_dp(i32 n, pointer_span valptr, pointer_span rowptr, index_span rowind, pointer_span dpos,
                              std::span<const double> sx2, i64 SM, i32 nrhs, std::span<double> B, bool ldl, i32 ns,
                              index_span snode, index_span cflag, i32& status) {
  status = 1;
  if (n < 1 || nrhs < 1) return;
  status = 0;
  const factor_args a = args_of(valptr, rowptr, rowind, dpos, sx2, SM, ns, snode, cflag);
  const rhs_block X = row_layout(B.data(), nrhs);
  for_all_columns(a, true, pivots::dpos_packed, 0, [&](const column& c) { lower_column(a, c, X, ldl); });
}

// The counterpart of the forward block solve: same row layout and same source of pivots, with the
// columns descending.
void sx2_solve_upper_multi_dp(i32 n, pointer_span valptr, pointer_span rowptr, index_span rowind, pointer_span dpos,
                              std::span<const double> sx2, i64 SM, i32 nrhs, std::span<double> B, bool ldl, i32 ns,
                              index_span snode, index_span cflag, i32& status) {
  status = 1;
  if (n < 1 || nrhs < 1) return;
  status = 0;
  const factor_args a = args_of(valptr, rowptr, rowind, dpos, sx2, SM, ns, snode, cflag);
  const rhs_block X = row_layout(B.data(), nrhs);
  for_all_columns(a, false, pivots::dpos_packed, 0, [&](const column& c) { upper_column(a, c, X, ldl); });
}

// Returns success without touching B when ldl is false, and otherwise divides all nrhs values of
// an equation by the same pivot.
void sx2_solve_diag_multi_dp(i32 n, pointer_span valptr, pointer_span rowptr, pointer_span dpos,
                             std::span<const double> sx2, i64 SM, i32 nrhs, std::span<double> B, bool ldl, i32 ns,
                             index_span snode, index_span cflag, i32& status) {
  status = 0;
  if (!ldl) return;
  status = 1;
  if (n < 1 || nrhs < 1) return;
  status = 0;
  const factor_args a = args_of(valptr, rowptr, {}, dpos, sx2, SM, ns, snode, cflag);
  const rhs_block X = row_layout(B.data(), nrhs);
  for_all_columns(a, false, pivots::dpos_packed, 0, [&](const column& c) { diag_column(a, c, X, false); });
}

void sx2_trmm_ln_vec(i32 n, pointer_span valptr, pointer_span rowptr, index_span rowind, std::span<const double> sx2,
                     i64 SM, i32 nrhs, std::span<const double> x, std::span<double> y, bool ldl, i32 ns,
                     index_span snode, index_span cflag, i32& status) {
  status = 1;
  if (n < 1 || nrhs != 1) return;
  status = 0;
  // The column body adds into y, so y must start at 0. It is cleared before x is read, which means
  // x and y must not overlap.
  std::fill_n(y.data(), n, 0.0);
  const factor_args a = args_of(valptr, rowptr, rowind, {}, sx2, SM, ns, snode, cflag);
  for_all_columns(a, true, pivots::panels, 0, [&](const column& c) { trmm_column(a, c, x.data(), y.data(), ldl); });
}

namespace {

// The inverse products with one vector: y a copy of x, then the columns from the start column.
void trsm_vec(bool forward, pivots pv, i32 n, pointer_span valptr, pointer_span rowptr, index_span rowind,
              pointer_span dpos, std::span<const double> sx2, i64 SM, i32 nrhs, std::span<const double> x,
              std::span<double> y, bool ldl, i32 ns, index_span snode, index_span cflag, i32& status,
              std::optional<i32> start) {
  status = 1;
  if (n < 1 || nrhs != 1) return;
  status = 0;
  // The bodies work in place on y, so x is left unchanged unless it is the same vector.
  copy_into(x, y, n);
  const factor_args a = args_of(valptr, rowptr, rowind, dpos, sx2, SM, ns, snode, cflag);
  // Equations before the start keep the values copied from x. A forward solve from there equals
  // the full one when those leading values are 0, since such columns pass nothing on.
  const i64 first = first_column(start, n);
  if (forward) {
    const rhs_block B = vector_block(y.data());
    for_all_columns(a, true, pv, first, [&](const column& c) { trsm_ln_column(a, c, B, ldl, false); });
  } else {
    for_all_columns(a, false, pv, first, [&](const column& c) { trsm_lt_column(a, c, y.data(), ldl); });
  }
}

} // namespace

// Takes no start column, so all equations are solved, last to first.
void sx2_trsm_lt_vec(i32 n, pointer_span valptr, pointer_span rowptr, index_span rowind, std::span<const double> sx2,
                     i64 SM, i32 nrhs, std::span<const double> x, std::span<double> y, bool ldl, i32 ns,
                     index_span snode, index_span cflag, i32& status) {
  trsm_vec(false, pivots::panels, n, valptr, rowptr, rowind, {}, sx2, SM, nrhs, x, y, ldl, ns, snode, cflag, status,
           std::nullopt);
}

// The pivot positions are computed from the storage form, so this entry needs no dpos array.
void sx2_trsm_ln_vec(i32 n, pointer_span valptr, pointer_span rowptr, index_span rowind, std::span<const double> sx2,
                     i64 SM, i32 nrhs, std::span<const double> x, std::span<double> y, bool ldl, i32 ns,
                     index_span snode, index_span cflag, i32& status, std::optional<i32> start) {
  trsm_vec(true, pivots::panels, n, valptr, rowptr, rowind, {}, sx2, SM, nrhs, x, y, ldl, ns, snode, cflag, status,
           start);
}

// Reads the position of every pivot from dpos, in full supernodes as well as packed ones, so dpos
// must cover all equations walked.
void sx2_trsm_ln_vec_dp(i32 n, pointer_span valptr, pointer_span rowptr, index_span rowind, pointer_span dpos,
                        std::span<const double> sx2, i64 SM, i32 nrhs, std::span<const double> x, std::span<double> y,
                        bool ldl, i32 ns, index_span snode, index_span cflag, i32& status, std::optional<i32> start) {
  trsm_vec(true, pivots::dpos_all, n, valptr, rowptr, rowind, dpos, sx2, SM, nrhs, x, y, ldl, ns, snode, cflag,
           status, start);
}

// With a start column the descending walk ends there, so the equations before it come back as the
// plain values of x.
void sx2_trsm_lt_vec_dp(i32 n, pointer_span valptr, pointer_span rowptr, index_span rowind, pointer_span dpos,
                        std::span<const double> sx2, i64 SM, i32 nrhs, std::span<const double> x, std::span<double> y,
                        bool ldl, i32 ns, index_span snode, index_span cflag, i32& status, std::optional<i32> start) {
  trsm_vec(false, pivots::dpos_all, n, valptr, rowptr, rowind, dpos, sx2, SM, nrhs, x, y, ldl, ns, snode, cflag,
           status, start);
}

// Works in place on B in row layout, and scales by the reciprocal root where the vector forms
// divide by the root.
void sx2_trsm_ln_multi(i32 n, pointer_span valptr, pointer_span rowptr, index_span rowind, std::span<const double> sx2,
                       i64 SM, i32 nrhs, std::span<double> B, bool ldl, i32 ns, index_span snode, index_span cflag,
                       i32& status) {
  status = 1;
  if (n < 1 || nrhs < 1) return;
  status = 0;
  const factor_args a = args_of(valptr, rowptr, rowind, {}, sx2, SM, ns, snode, cflag);
  const rhs_block X = row_layout(B.data(), nrhs);
  for_all_columns(a, true, pivots::panels, 0, [&](const column& c) { trsm_ln_column(a, c, X, ldl, true); });
}

// ---------------------------------------------------------------------------------------------
// Two-dimensional forms
// ---------------------------------------------------------------------------------------------

namespace {

rhs_block strided(const strided_block& B, bool rhs_by_rows, i32 nrhs) {
  // s1 is the step of the first index and s2 that of the second. When the right-hand sides are the
  // rows, the equation is the second index, so the two steps trade places.
  return rhs_by_rows ? rhs_block{B.p, B.s2, B.s1, nrhs} : rhs_block{B.p, B.s1, B.s2, nrhs};
}

// B column-major with leading dimension ld in either layout.
rhs_block leading(double* B, i64 ld, bool rhs_by_rows, i32 nrhs) {
  // With ld = 10, right-hand side 2 of equation 3 is at B[3 + 20] when the right-hand sides are
  // columns, and at B[30 + 2] when they are rows.
  return rhs_by_rows ? rhs_block{B, ld, 1, nrhs} : rhs_block{B, 1, ld, nrhs};
}

} // namespace

void sx2_solve_lower_2d(i32 n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                        std::span<const double> sx2, i64 SM, bool rhs_by_rows, i32 nrhs, strided_block B, bool ldl,
                        i32 ns, index_span snode, index_span cflag, i32& status) {
  status = 1;
  if (n < 1 || nrhs < 1) return;
  status = 0;
  const factor_args a = args_of(valptr, rowptr, rowind, {}, sx2, SM, ns, snode, cflag);
  const rhs_block X = strided(B, rhs_by_rows, nrhs);
  // Goes supernode by supernode instead of through for_all_columns, so that in the column layout
  // each right-hand side can finish a supernode's columns by itself. All of them are done with one
  // supernode before the next begins.
  for_supernodes(a, true, [&](const supernode& sn) {
    supernode_columns(a, sn, true, X, [&](const column& c, const rhs_block& Y) { lower_column(a, c, Y, ldl); });
  });
}

void sx2_solve_upper_2d(i32 n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                        std::span<const double> sx2, i64 SM, bool rhs_by_rows, i32 nrhs, strided_block B, bool ldl,
                        i32 ns, index_span snode, index_span cflag, i32& status) {
  status = 1;
  if (n < 1 || nrhs < 1) return;
  status = 0;
  const factor_args a = args_of(valptr, rowptr, rowind, {}, sx2, SM, ns, snode, cflag);
  const rhs_block X = strided(B, rhs_by_rows, nrhs);
  // The supernodes and the columns inside them must both descend, so false is passed to both
  // walks.
  for_supernodes(a, false, [&](const supernode& sn) {
    supernode_columns(a, sn, false, X, [&](const column& c, const rhs_block& Y) { upper_column(a, c, Y, ldl); });
  });
}

void sx2_solve_diag_2d(i32 n, pointer_span valptr, pointer_span rowptr, std::span<const double> sx2, i64 SM,
                       bool rhs_by_rows, i32 nrhs, strided_block B, bool ldl, i32 ns, index_span snode,
                       index_span cflag, i32& status) {
  status = 0;
  if (!ldl) return;
  status = 1;
  if (n < 1 || nrhs < 1) return;
  status = 0;
  const factor_args a = args_of(valptr, rowptr, {}, {}, sx2, SM, ns, snode, cflag);
  const rhs_block X = strided(B, rhs_by_rows, nrhs);
  // No value is shared between columns here, so the plain walk over the whole block serves either
  // layout.
  for_all_columns(a, false, pivots::panels, 0, [&](const column& c) { diag_column(a, c, X, false); });
}

// ---------------------------------------------------------------------------------------------
// Level-3 forms
// ---------------------------------------------------------------------------------------------

namespace {

// A plain narrowing without a range test: dimensions and leading dimensions have to fit in an int.
int int_of(i64 v) { return static_cast<int>(v); }

void call_trsm(dtrsm_routine trsm, char side, char uplo, char transa, char diag, i64 m, i64 n, const double* A,
               i64 lda, double* B, i64 ldb) {
  const int m4 = int_of(m), n4 = int_of(n), lda4 = int_of(lda), ldb4 = int_of(ldb);
  const double one = 1.0;
  // BLAS takes its arguments by address, hence the local copies. The trailing ones are the lengths
  // of the four character arguments in the Fortran calling convention.
  trsm(&side, &uplo, &transa, &diag, &m4, &n4, &one, A, &lda4, B, &ldb4, 1, 1, 1, 1);
}

// C -= op(A) op(B).
void call_gemm(dgemm_routine gemm, char ta, char tb, i64 m, i64 n, i64 k, const double* A, i64 lda, const double* B,
               i64 ldb, double* C, i64 ldc) {
  const int m4 = int_of(m), n4 = int_of(n), k4 = int_of(k), lda4 = int_of(lda), ldb4 = int_of(ldb),
            ldc4 = int_of(ldc);
  const double minus = -1.0, one = 1.0;
  gemm(&ta, &tb, &m4, &n4, &k4, &minus, A, &lda4, B, &ldb4, &one, C, &ldc4, 1, 1);
}

void lower_blas3(i32 n, pointer_span valptr, pointer_span rowptr, index_span rowind, std::span<const double> sx2,
                 i64 SM, bool rhs_by_rows, i32 nrhs, double* B, i32 ld, bool ldl, i32 ns, index_span snode,
                 index_span cflag, dgemm_routine gemm, dtrsm_routine trsm, i32& status) {
  status = 1;
  if (n < 1 || nrhs < 1) return;
  status = 0;
  // 'U' makes the triangular solve take the diagonal as 1 and not read it, which matters with ldl
  // because the pivots D are stored in those places.
  const char diag = ldl ? 'U' : 'N';
  const factor_args a = args_of(valptr, rowptr, rowind, {}, sx2, SM, ns, snode, cflag);
  const rhs_block X = leading(B, ld, rhs_by_rows, nrhs);
  for_supernodes(a, true, [&](const supernode& sn) {
    if (!sn.packed) {
      supernode_columns(a, sn, true, X, [&](const column& c, const rhs_block& Y) { lower_column(a, c, Y, ldl); });
      return;
    }
    for (i64 q = 0; q < sn.K; ++q) {
      const double* A = a.sx2 + sn.panel(q, SM);
      // With SM = 4 and w = 10 the panels have lda 12, 8 and 4 and widths 4, 4 and 2. The last
      // panel may be narrower than SM, yet its leading dimension is still SM.
      const i64 lda = SM * (sn.K - q), wq = std::min(SM, sn.w - q * SM), e0 = sn.f + q * SM;
      // Rows of the supernode after panel q: 6, then 2 for w = 10 and SM = 4. For the last panel
      // it is 0 or less, so the product is guarded by q < K - 1.
      const i64 mq = sn.w - (q + 1) * SM;
      if (!rhs_by_rows) {
        call_trsm(trsm, 'L', 'L', 'N', diag, wq, nrhs, A, lda, &X.at(e0, 0), ld);
        // The triangle of panel q has to be solved first, since the product uses its finished
        // values to update the rest of the supernode. A + SM is the first row under the triangle,
        // which holds because each panel with a successor is SM wide.
        if (q < sn.K - 1) call_gemm(gemm, 'N', 'N', mq, nrhs, wq, A + SM, lda, &X.at(e0, 0), ld, &X.at(e0 + SM, 0), ld);
      } else {
        call_trsm(trsm, 'R', 'L', 'T', diag, nrhs, wq, A, lda, &X.at(e0, 0), ld);
        // The same step on the transposed storage: X' is multiplied from the right by the
        // transposed panel, so the operands change sides and the rows of the product are the
        // right-hand sides.
        if (q < sn.K - 1) call_gemm(gemm, 'N', 'T', nrhs, mq, wq, &X.at(e0, 0), ld, A + SM, lda, &X.at(e0 + SM, 0), ld);
      }
    }
  });
  if (a.cflag != nullptr)
    for (i64 c = 0; c < n; ++c)
      if (a.flagged(c)) X.zero(c);
}

} // namespace

void sx2_solve_lower_blas3(i32 n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                           std::span<const double> sx2, i64 SM, bool rhs_by_rows, i32 nrhs, double* B, i32 ld, bool ldl,
                           i32 ns, index_span snode, index_span cflag, dgemm_routine gemm, dtrsm_routine trsm,
                           i32& status) {
  lower_blas3(n, valptr, rowptr, rowind, sx2, SM, rhs_by_rows, nrhs, B, ld, ldl, ns, snode, cflag, gemm, trsm, status);
}

// Goes through the same routine as the entry before it, so a change in lower_blas3 reaches both.
void sx2_solve_lower_blas3_alt(i32 n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                               std::span<const double> sx2, i64 SM, bool rhs_by_rows, i32 nrhs, double* B, i32 ld,
                               bool ldl, i32 ns, index_span snode, index_span cflag, dgemm_routine gemm,
                               dtrsm_routine trsm, i32& status) {
  lower_blas3(n, valptr, rowptr, rowind, sx2, SM, rhs_by_rows, nrhs, B, ld, ldl, ns, snode, cflag, gemm, trsm, status);
}

void sx2_solve_upper_blas3(i32 n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                           std::span<const double> sx2, i64 SM, bool trans, i32 nrhs, double* work, i32 ldw, bool ldl,
                           i32 nsuper, index_span snode, index_span cflag, dgemm_routine gemm, i32& status) {
  status = 1;
  if (n < 1 || nrhs < 1) return;
  status = 0;
  const char diag = ldl ? 'U' : 'N';
  const factor_args a = args_of(valptr, rowptr, rowind, {}, sx2, SM, nsuper, snode, cflag);
  const rhs_block X = leading(work, ldw, trans, nrhs);
  for_supernodes(a, false, [&](const supernode& sn) {
    if (!sn.packed) {
      supernode_columns(a, sn, false, X, [&](const column& c, const rhs_block& Y) { upper_column(a, c, Y, ldl); });
      return;
    }
    // Panels descend. Once panel q is solved, its effect is subtracted from all earlier panels of
    // the supernode at once, so a panel is complete by the time its own turn comes.
    for (i64 q = sn.K - 1; q >= 0; --q) {
      const double* A = a.sx2 + sn.panel(q, SM);
      const i64 lda = SM * (sn.K - q), t = std::min(SM, sn.w - q * SM), e = sn.f + q * SM;
      // Moved to the panel's first equation because trsm_cf numbers its unknowns from 0.
      const i32* flags = a.cflag != nullptr ? a.cflag + e : nullptr;
      if (!trans)
        trsm_cf('L', 'L', 'T', diag, int_of(t), nrhs, 1.0, A, int_of(lda), &X.at(e, 0), ldw, flags);
      else
        trsm_cf('R', 'L', 'N', diag, nrhs, int_of(t), 1.0, A, int_of(lda), &X.at(e, 0), ldw, flags);
      for (i64 q2 = q - 1; q2 >= 0; --q2) {
        // Block (q, q2): the rows of panel q in panel column q2.
        const double* blk = a.sx2 + sn.panel(q2, SM) + (q - q2) * SM;
        const i64 lda2 = SM * (sn.K - q2), e2 = sn.f + q2 * SM;
        if (!trans)
          call_gemm(gemm, 'T', 'N', SM, nrhs, t, blk, lda2, &X.at(e, 0), ldw, &X.at(e2, 0), ldw);
        else
          call_gemm(gemm, 'N', 'N', nrhs, SM, t, &X.at(e, 0), ldw, blk, lda2, &X.at(e2, 0), ldw);
      }
    }
  });
}

// ---------------------------------------------------------------------------------------------
// The triangular solve with flagged unknowns
// ---------------------------------------------------------------------------------------------

void trsm_cf(char side, char uplo, char transa, char diag, i32 m, i32 n, double alpha, const double* A, i32 lda,
             double* B, i32 ldb, const i32* flags) {
  // The cast to unsigned char is needed because toupper is undefined for a negative char value.
  const char S = char(std::toupper(static_cast<unsigned char>(side)));
  const char U = char(std::toupper(static_cast<unsigned char>(uplo)));
  const char T = char(std::toupper(static_cast<unsigned char>(transa)));
  const char D = char(std::toupper(static_cast<unsigned char>(diag)));
  const bool lside = S == 'L';
  const i32 nrowa = lside ? m : n;
  // The codes are the argument positions of the BLAS routine, so a bad lda gives 9 and a bad ldb
  // 11. The first failing test in the chain is the one reported.
  int info = 0;
  if (S != 'L' && S != 'R') info = 1;
  else if (U != 'U' && U != 'L') info = 2;
  else if (T != 'N' && T != 'T' && T != 'C') info = 3;
  else if (D != 'U' && D != 'N') info = 4;
  else if (m < 0) info = 5;
  else if (n < 0) info = 6;
  else if (lda < std::max(1, nrowa)) info = 9;
  else if (ldb < std::max(1, m)) info = 11;
  if (info != 0) {
    xerbla_("DTRSM ", &info, 6);
    return;
  }
  if (m == 0 || n == 0) return;
  // Unknown u of right-hand side r: X(u, r).
  const i64 nu = lside ? m : n, nr = lside ? n : m;
  // flags must hold one entry per unknown, that is the order of A: m for side "L" and n for side
  // "R".
  const bool any = flags != nullptr && std::any_of(flags, flags + nu, [](i32 f) { return (f & 1) != 0; });
  // Without a flagged unknown this is an ordinary triangular solve and goes to the library
  // routine; the loops below serve the flagged case.
  if (!any) {
    sized_dtrsm(&S, &U, &T, &D, &m, &n, &alpha, A, &lda, B, &ldb, 1, 1, 1, 1);
    return;
  }
  if (alpha == 0.0) {
    // With alpha 0 the solution is 0 whatever A holds, so A is not read.
    for (i64 j = 0; j < n; ++j) std::fill_n(B + j * ldb, m, 0.0);
    return;
  }
  // Unknowns are rows of B for side "L" and columns for side "R", so the substitution below is
  // written once for both.
  auto X = [&](i64 u, i64 r) -> double& { return lside ? B[u + r * ldb] : B[r + u * ldb]; };
  // The system T X = alpha B: T = op(A) for side "L", op(A)' for side "R".
  const bool tr = lside ? T != 'N' : T == 'N';
  auto Tm = [&](i64 i, i64 j) { return tr ? A[j + i * i64(lda)] : A[i + j * i64(lda)]; };
  // Transposing swaps the triangle. Side "R", lower A and no transpose gives tr = true and lower =
  // false, so the unknowns are solved from the last to the first.
  const bool lower = (U == 'L') != tr;
  const bool unit = D == 'U';
  auto flagged = [&](i64 u) { return (flags[u] & 1) != 0; };
  for (i64 t = 0; t < nu; ++t) {
    const i64 i = lower ? t : nu - 1 - t;
    if (flagged(i)) {
      for (i64 r = 0; r < nr; ++r) X(i, r) = 0.0;
      continue;
    }
    // The range covers exactly the unknowns already solved in this order, which makes it possible
    // to overwrite B in place.
    const i64 j0 = lower ? 0 : i + 1, j1 = lower ? i : nu;
    for (i64 r = 0; r < nr; ++r) {
      // alpha is applied once, when the unknown's own turn comes; the values X(j, r) subtracted
      // next are solved ones and must not be scaled again.
      double x = alpha * X(i, r);
      for (i64 j = j0; j < j1; ++j)
        if (!flagged(j)) x -= Tm(i, j) * X(j, r);
      X(i, r) = unit ? x : x / Tm(i, i);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Copies of right-hand sides
// ---------------------------------------------------------------------------------------------

void gather_rhs_cols(i32 n, i32 m, index_span p, i32 nrhs, const double* B, double* X) {
  // Copies m chosen equations of B, whose leading dimension is n, into X packed at m per
  // right-hand side. With n = 5, m = 2 and p = (4, 1), right-hand side 1 gives X[2] = B[8] and
  // X[3] = B[5].
  if (m < 1 || nrhs < 1) return;
  for (i64 k = 0; k < nrhs; ++k)
    for (i64 i = 0; i < m; ++i) X[i + k * m] = B[(p[std::size_t(i)] - 1) + k * i64(n)];
}

// Undoes the gather with the same p. Equations of B that p does not name keep their values, and if
// p names one twice the later entry wins.
void scatter_rhs_cols(i32 n, i32 m, index_span p, i32 nrhs, double* B, const double* X) {
  if (m < 1 || nrhs < 1) return;
  for (i64 k = 0; k < nrhs; ++k)
    for (i64 i = 0; i < m; ++i) B[(p[std::size_t(i)] - 1) + k * i64(n)] = X[i + k * m];
}

// Here the nrhs values of an equation are adjacent, so each equation is one copy. The leading
// dimension is nrhs, which is why the first argument is not needed.
void gather_rhs_rows(i32, i32 m, index_span p, i32 nrhs, const double* B, double* X) {
  if (m < 1 || nrhs < 1) return;
  for (i64 i = 0; i < m; ++i) std::copy_n(B + (p[std::size_t(i)] - 1) * i64(nrhs), nrhs, X + i * nrhs);
}

void scatter_rhs_rows(i32, i32 m, index_span p, i32 nrhs, double* B, const double* X) {
  if (m < 1 || nrhs < 1) return;
  // With nrhs = 3 and p[i] = 4, the three values from X + 3·i go to B + 9. The product is formed
  // in 64 bits.
  for (i64 i = 0; i < m; ++i) std::copy_n(X + i * nrhs, nrhs, B + (p[std::size_t(i)] - 1) * i64(nrhs));
}

} // namespace tessaly
