// Exact diagonal of the A22 inverse in blocks of animals on the factor that the package exported:
// the forward half solves of a block of vectors at once, the wide supernodes of the factor (runs of
// columns with nested patterns) by dense triangular solves and products, the other columns one by
// one.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"
#include "pedigree/a22i.hpp"
#include "pedigree/internal.hpp"
#include "runtime/parallel.hpp"

namespace pedigree {

namespace {

using internal::at;
using i32 = std::int32_t;
using i64 = std::int64_t;

// Bytes that the values of one block may take.
constexpr i64 block_bytes = i64{64} << 20;

// A supernode solved by dense calls: columns k0 .. k0+w-1, each holding the rows of the node after
// it and then the same rows below the node. Its values in panels of pc columns: panel p (node
// columns c0 = p·pc ..) holds, by columns, node rows c0 .. w-1 and then the rows below (leading
// dimension w - c0 + nb); the diagonal and the part above it are not read.
struct wide_node {
  i32 k0 = 0, w = 0, pc = 1;
  std::vector<i32> below;
  std::vector<i64> offset;  // of each panel in values
  std::vector<double> values;
};

// The exported factor (row k: the pivot, then the entries of row k of L') as the blocks read it.
struct block_factor {
  i32 n = 0;
  const i32* ia = nullptr;  // the IJA record's arrays, 1-based values
  const i32* ja = nullptr;
  const double* a = nullptr;
  std::vector<double> scale;  // 1/sqrt(pivot) of each column; 0 for a pivot that is not positive
  std::vector<i32> node_at;   // the wide node holding each column, -1 for none
  std::vector<wide_node> nodes;
  i64 max_below = 0;

  i64 pivot(i32 k) const { return ia[k - 1] - 1; }  // 0-based position of the pivot of column k
  i64 length(i32 k) const { return ia[k] - ia[k - 1]; }
};

// True when column k+1 continues the supernode of column k: the entries of k after its pivot are
// k+1 and then exactly those of k+1 after its pivot.
bool nested(const block_factor& f, i32 k) {
  if (k >= f.n) return false;
  const i64 len = f.length(k);
  if (len < 2 || len != f.length(k + 1) + 1) return false;
  const i64 q = f.pivot(k) + 1, r = f.pivot(k + 1) + 1;
  return f.ja[q] == k + 1 && std::equal(f.ja + q + 1, f.ja + q + len - 1, f.ja + r);
}

void pack_node(const block_factor& f, wide_node& s) {
  const i32 k1 = s.k0 + s.w - 1;
  const i64 nb = f.length(k1) - 1;
  s.below.assign(f.ja + f.pivot(k1) + 1, f.ja + f.pivot(k1) + 1 + nb);
  i64 size = 0;
  for (i32 c0 = 0; c0 < s.w; c0 += s.pc) {
    s.offset.push_back(size);
    size += (s.w - c0 + nb) * std::min(s.pc, s.w - c0);
  }
  s.values.assign(at(size), 0.0);
  for (i32 p = 0, c0 = 0; c0 < s.w; ++p, c0 += s.pc) {
    const i64 h = s.w - c0 + nb;
    for (i32 cc = 0; cc < std::min(s.pc, s.w - c0); ++cc) {
      // Column k's entries after its pivot are panel rows cc+1 .. h-1 of panel column cc.
      const double* from = f.a + f.pivot(s.k0 + c0 + cc) + 1;
      std::copy(from, from + (h - cc - 1), s.values.data() + s.offset[at(p)] + cc * h + cc + 1);
    }
  }
}

block_factor factor_for_blocks(const sparse::IJA& L, const a22i_block_sizes& z) {
  block_factor f;
  f.n = L.n;
  f.ia = L.ia.data();
  f.ja = L.ja.data();
  f.a = L.a.data();
  f.scale.assign(at(f.n) + 1, 0.0);
  f.node_at.assign(at(f.n) + 1, -1);
  for (i32 k = 1; k <= f.n; ++k) {
    const double d = f.a[f.pivot(k)];
    f.scale[at(k)] = d > 0.0 ? 1.0 / std::sqrt(d) : 0.0;
  }
  for (i32 k = 1; k <= f.n;) {
    i32 k1 = k;
    bool positive = f.scale[at(k)] > 0.0;
    while (nested(f, k1)) positive = positive && f.scale[at(++k1)] > 0.0;
    // A run with a pivot that is not positive goes column by column, which clears that column.
    if (k1 - k + 1 >= std::max(z.wide_min, 1) && positive) {
      wide_node s;
      s.k0 = k;
      s.w = k1 - k + 1;
      s.pc = std::max(z.panel_cols, 1);
      pack_node(f, s);
      f.max_below = std::max<i64>(f.max_below, static_cast<i64>(s.below.size()));
      std::fill(f.node_at.begin() + k, f.node_at.begin() + k1 + 1, static_cast<i32>(f.nodes.size()));
      f.nodes.push_back(std::move(s));
    }
    k = k1 + 1;
  }
  return f;
}

// One thread's work for its blocks: the vectors (ld values a factor position, vector r at r), the
// products for the rows below a node, and the sums of squares.
struct block_work {
  i64 ld;
  std::vector<double> W, T, sum;
  block_work(i64 rows, const block_factor& f)
      : ld(rows), W(at(rows) * at(f.n), 0.0), T(at(rows) * at(std::max<i64>(f.max_below, 1)), 0.0), sum(at(rows)) {}
  double* col(i64 k) { return W.data() + (k - 1) * ld; }
};

bool any_nonzero(const double* x, i64 ld, i64 cnt, i64 cols) {
  for (i64 c = 0; c < cols; ++c)
    for (i64 r = 0; r < cnt; ++r)
      if (x[c * ld + r] != 0.0) return true;
  return false;
}

// The squares of the cnt values at x scaled by s into the sums; the values set back to 0.
void take_squares(block_work& b, double* x, i32 cnt, double s) {
  for (i32 r = 0; r < cnt; ++r) {
    const double y = x[r] * s;
    b.sum[at(r)] += y * y;
    x[r] = 0.0;
  }
}

// Column k alone: the updates of the rows below it with its values, then their squares.
void solve_column(const block_factor& f, block_work& b, i32 cnt, i32 k) {
  double* xk = b.col(k);
  if (!any_nonzero(xk, b.ld, cnt, 1)) return;
  const double s = f.scale[at(k)];
  if (s == 0.0) {
    std::fill(xk, xk + cnt, 0.0);
    return;
  }
  for (i64 l = f.pivot(k) + 1; l < f.pivot(k) + f.length(k); ++l) {
    double* xj = b.col(f.ja[l]);
    const double v = f.a[l];
    for (i32 r = 0; r < cnt; ++r) xj[r] -= v * xk[r];
  }
  take_squares(b, xk, cnt, s);
}

// c := alpha a b' + beta c, a m x k, b n x k: DGEMM in the vendor build, which a team's thread runs
// on one thread of its own; the loop build's product there (its BLAS may not be called from two
// threads at once).
void gemm_nt(int m, int n, int k, double alpha, const double* a, int lda, const double* b, int ldb, double beta,
             double* c, int ldc) {
  if (dense::vendor_build())
    dgemm_("N", "T", &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
  else
    dense::gemm_loops('N', 'T', m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

// A wide node, panel by panel: the solve with the panel's unit triangle, the update of the node's
// later columns, and the product for the rows below, subtracted from them once the node is done;
// then the squares.
void solve_node(const block_factor& f, block_work& b, i32 cnt, const wide_node& s) {
  double* X = b.col(s.k0);
  if (!any_nonzero(X, b.ld, cnt, s.w)) return;
  const int ld = static_cast<int>(b.ld), nb = static_cast<int>(s.below.size());
  for (i32 p = 0, c0 = 0; c0 < s.w; ++p, c0 += s.pc) {
    const int pw = std::min(s.pc, s.w - c0), h = s.w - c0 + nb, rest = s.w - c0 - pw;
    const double* P = s.values.data() + s.offset[at(p)];
    double* Xp = X + i64{c0} * ld;
    for (i32 j = 0; j < pw; ++j) {
      const double* xj = Xp + i64{j} * ld;
      for (i32 i = j + 1; i < pw; ++i) {
        double* xi = Xp + i64{i} * ld;
        const double v = P[i64{j} * h + i];
        for (i32 r = 0; r < cnt; ++r) xi[r] -= v * xj[r];
      }
    }
    if (rest > 0) gemm_nt(cnt, rest, pw, -1.0, Xp, ld, P + pw, h, 1.0, Xp + i64{pw} * ld, ld);
    if (nb > 0) gemm_nt(cnt, nb, pw, 1.0, Xp, ld, P + (s.w - c0), h, p == 0 ? 0.0 : 1.0, b.T.data(), ld);
  }
  for (i32 l = 0; l < nb; ++l) {
    double* xj = b.col(s.below[at(l)]);
    const double* t = b.T.data() + i64{l} * ld;
    for (i32 r = 0; r < cnt; ++r) xj[r] -= t[r];
  }
  for (i32 c = 0; c < s.w; ++c) take_squares(b, X + i64{c} * ld, cnt, f.scale[at(s.k0 + c)]);
}

} // namespace

void a22i_diag_exact_package(std::span<double> A22iD, const a22i_components& c, const a22i_block_sizes& z) {
  const i32 nnon = c.Ai11f.n;
  internal::diagonal_of_ai22(A22iD, c.Ai22, true);
  if (nnon < 1) return;
  const internal::coupled_animals o = internal::coupled_by_first(c);
  const i64 count = static_cast<i64>(o.order.size());
  if (count == 0) return;
  const block_factor f = factor_for_blocks(c.Ai11f, z);
  // The blocks depend on the sizes only, and each is solved on one thread by one-thread BLAS calls:
  // every value is the same for any thread count.
  const i64 rows = std::clamp<i64>(block_bytes / (8 * i64{nnon}), 1, std::max(z.vectors, 1));
  const i64 blocks = (count + rows - 1) / rows;
  const i64 groups = std::min<i64>(blocks, 8 * i64{rt::parallel_threads()});
  const i64 per_group = (blocks + groups - 1) / groups;
  const double flops = 2.0 * static_cast<double>(c.Ai11f.nnz) * static_cast<double>(rows * per_group);
  dense::serial_blas_each(groups, flops, [&](i64 g) {
    block_work b(rows, f);
    for (i64 blk = g * per_group; blk < std::min(blocks, (g + 1) * per_group); ++blk) {
      const i64 b0 = blk * rows;
      const i32 cnt = static_cast<i32>(std::min(rows, count - b0));
      for (i32 r = 0; r < cnt; ++r) {
        const i32 i = o.order[at(b0 + r)];
        for (i32 l = c.Ai21.ia(i); l < c.Ai21.ia(i + 1); ++l) b.col(c.iperm(c.Ai21.ja(l)))[r] = c.Ai21.a(l);
      }
      std::fill(b.sum.begin(), b.sum.end(), 0.0);
      // Every vector of the block is zero before the block's first position.
      for (i32 k = o.first[at(b0)]; k <= nnon;) {
        const i32 node = f.node_at[at(k)];
        if (node < 0) {
          solve_column(f, b, cnt, k++);
        } else {
          solve_node(f, b, cnt, f.nodes[at(node)]);
          k = f.nodes[at(node)].k0 + f.nodes[at(node)].w;
        }
      }
      for (i32 r = 0; r < cnt; ++r) A22iD[at(o.order[at(b0 + r)]) - 1] -= b.sum[at(r)];
    }
  });
}

} // namespace pedigree
