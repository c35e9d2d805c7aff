// Tessaly numeric factorization engines: the level-3 path of both left-looking engines on a team.
//
// Every supernode J takes the updates of the earlier supernodes whose rows reach it (K's rows in
// J's columns by K's rows from there on), then factorizes its diagonal block and its rows below.
// Thin supernodes update through the gathered blocks of their groups (see source_groups). The
// updates of J are applied in one fixed order (ascending source), so that supernodes that do not
// depend on each other can be factorized at the same time. Tasks:
// - a subtree of small supernodes, factorized in supernode order by one thread;
// - a small supernode above them (its subtree too heavy for one task), once its children ended;
// - a large supernode in tiles of nb columns and rows: its preparation (where each update falls
//   in the tiles), the assembly of a few rows of tiles of one column (its updates in order,
//   restricted to those tiles), and the tile Cholesky: POTRF(k) of the diagonal tile of column k
//   (with the pivot test when asked), TRSM(i, k) of the tiles below it, GEMM(i, j, k) of tile
//   (i, j) by column k. A tile takes its updates first, then the products of its columns
//   k = 0, 1, ... in order; each task starts when the last of those it depends on ends.
// Every task is made of one-thread BLAS calls and loops whose shapes depend on the structure and
// the settings only, so that the factor has the same bits at every thread count.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include <omp.h>

#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"
#include "runtime/array.hpp"
#include "runtime/parallel.hpp"
#include "tessaly/engines_internal.hpp"
#include "tessaly/left_looking_internal.hpp"
#include "tessaly/sized_blas.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;
using detail::geometry;
using detail::target;
using detail::update_of;

const double d_one = 1.0, d_minus_one = -1.0, d_zero = 0.0;

int int4(i64 v) { return static_cast<int>(v); }

// ---------------------------------------------------------------------------------------------
// Groups of updating supernodes, and the schedule
// ---------------------------------------------------------------------------------------------

// Thin supernodes in groups. A supernode joins its parent's group when the group's top has rows
// below its diagonal block, the group stays within group_columns columns and at least half the
// top's rows are rows of the supernode: the rows of a supernode past its parent's columns are
// rows of its parent, so that a member's rows past the group's columns are rows of the top. Once
// the top is factorized, the members' columns are gathered into one block on the top's rows
// (zeros where a member has no row), and every supernode outside the group that the group
// updates takes one update from the block, one product and one pass over its entries, where the
// members alone would take one each: that pays for thin supernodes with rows alike (a pedigree's
// animals), whose updates are mostly the passes. Members update each other as single supernodes.
// All of it is fixed by the structure.
constexpr i64 group_columns = 32;

struct source_groups {
  std::vector<i32> top;           // top of each supernode's group
  std::vector<i32> cols;          // at a top: columns of its group
  std::vector<i64> member_first;  // members of the group of top T, ascending: members[member_first[T] ..]
  std::vector<i32> members;
  std::vector<std::unique_ptr<double[]>> block;  // at a top of several members: the gathered block
  std::unique_ptr<std::atomic<i64>[]> uses;       // at such a top: updates still to read its block
  bool several(i32 T) const { return member_first[std::size_t(T) + 1] - member_first[std::size_t(T)] > 1; }
};

source_groups make_groups(const symbolic_record& sym) {
  source_groups g;
  const i32 ns = sym.ns();
  g.top.assign(std::size_t(ns) + 1, 0);
  g.cols.assign(std::size_t(ns) + 1, 0);
  for (i32 K = ns; K >= 1; --K) {
    const i32 ncol = sym.snode(K + 1) - sym.snode(K), P = sym.stree(K);
    i32 T = P > 0 ? g.top[std::size_t(P)] : 0;
    if (T > 0) {
      const i64 WT = sym.rowptr(T + 1) - sym.rowptr(T);
      const i32* rows = sym.rowind.data() + (sym.rowptr(K) - 1);
      const i64 WK = sym.rowptr(K + 1) - sym.rowptr(K);
      const i64 outside = rows + WK - std::upper_bound(rows, rows + WK, sym.snode(T + 1) - 1);
      if (!(WT > 0 && g.cols[std::size_t(T)] + ncol <= group_columns && 2 * outside >= WT)) T = 0;
    }
    if (T == 0) T = K;
    g.top[std::size_t(K)] = T;
    g.cols[std::size_t(T)] += ncol;
  }
  g.member_first.assign(std::size_t(ns) + 2, 0);
  for (i32 K = 1; K <= ns; ++K) ++g.member_first[std::size_t(g.top[std::size_t(K)]) + 1];
  for (i32 K = 1; K <= ns; ++K) g.member_first[std::size_t(K) + 1] += g.member_first[std::size_t(K)];
  g.members.resize(std::size_t(ns));
  std::vector<i64> next(g.member_first.begin(), g.member_first.end() - 1);
  for (i32 K = 1; K <= ns; ++K) g.members[std::size_t(next[std::size_t(g.top[std::size_t(K)])]++)] = K;
  g.block.resize(std::size_t(ns) + 1);
  g.uses = std::make_unique<std::atomic<i64>[]>(std::size_t(ns) + 1);
  for (i32 K = 0; K <= ns; ++K) g.uses[std::size_t(K)].store(0, std::memory_order_relaxed);
  return g;
}

// The block of group T: its columns on the top's W rows below, members in ascending order, each
// column written once (zeros between a member's rows). Values as the members' factor holds them.
void gather_block(const symbolic_record& sym, const double* x, source_groups& g, i32 T, std::vector<i32>& at) {
  const i64 WT = sym.rowptr(T + 1) - sym.rowptr(T);
  const i32* top_rows = sym.rowind.data() + (sym.rowptr(T) - 1);
  auto& block = g.block[std::size_t(T)];
  block.reset(new double[std::size_t(WT * g.cols[std::size_t(T)])]);
  double* dest = block.get();
  const i32 lT = sym.snode(T + 1) - 1;
  for (i64 e = g.member_first[std::size_t(T)]; e < g.member_first[std::size_t(T) + 1]; ++e) {
    const i32 K = g.members[std::size_t(e)];
    const i64 ncol = sym.snode(K + 1) - sym.snode(K), mK = sym.rowptr(K + 1) - sym.rowptr(K);
    const i32* rows = sym.rowind.data() + (sym.rowptr(K) - 1);
    const i64 skip = std::upper_bound(rows, rows + mK, lT) - rows, r = mK - skip;
    const double* LK = x + (sym.valptr(K) + ncol * ncol + skip);
    // K's rows among the top's (both ascending, K's a subset).
    at.resize(std::size_t(r));
    for (i64 i = 0, a = 0; i < r; ++i) {
      while (top_rows[a] != rows[skip + i]) ++a;
      at[std::size_t(i)] = static_cast<i32>(a++);
    }
    for (i64 c = 0; c < ncol; ++c, dest += WT) {
      const double* v = LK + c * mK;
      i64 a = 0;
      for (i64 i = 0; i < r; ++i) {
        const i64 to = at[std::size_t(i)];
        for (; a < to; ++a) dest[a] = 0.0;
        dest[a++] = v[i];
      }
      for (; a < WT; ++a) dest[a] = 0.0;
    }
  }
}

// The updates of every supernode: J's are first[J] .. first[J+1]-1, in ascending order of their
// source src[u]: a supernode (src > 0) or the group of top -src (src < 0), each through the
// source's r[u] remaining rows, cnt[u] of them J's columns; work[J] counts the multiply-adds of J
// (its updates and its own factorization). A supernode K updates the supernodes of its rows below
// its diagonal block, each through the rows from the first one there on (the set that
// walk_schedule walks, here without the lists that fix its order, which the level-3 path does not
// need): as itself inside its group, through its group's block outside.
struct schedule {
  std::vector<i64> first;
  std::vector<i32> src, r, cnt;
  std::vector<double> work;
};

schedule make_schedule(const symbolic_record& sym, const source_groups& groups) {
  schedule s;
  const i32 ns = sym.ns();
  s.first.assign(std::size_t(ns) + 2, 0);
  s.work.assign(std::size_t(ns) + 1, 0.0);
  // each(source, J, first row there, rows there, rows) for every update, sources ascending.
  auto each = [&](auto visit) {
    for (i32 K = 1; K <= ns; ++K) {
      const i32 T = groups.top[std::size_t(K)];
      const bool grouped = groups.several(T);
      const i64 a = sym.rowptr(K), W = sym.rowptr(K + 1) - a;
      const i32* rows = sym.rowind.data() + (a - 1);
      for (i64 i = 0; i < W;) {
        const i32 J = sym.snmap(rows[i]), last = sym.snode(J + 1) - 1;
        i64 e = i + 1;
        while (e < W && rows[e] <= last) ++e;
        if (groups.top[std::size_t(J)] == T)
          visit(K, J, i, e - i, W);
        else if (K == T)
          visit(grouped ? -K : K, J, i, e - i, W);
        i = e;
      }
    }
  };
  each([&](i32, i32 J, i64, i64, i64) { ++s.first[std::size_t(J) + 1]; });
  for (i32 J = 1; J <= ns + 1; ++J) s.first[std::size_t(J)] += s.first[std::size_t(J) - 1];
  const std::size_t total = std::size_t(s.first[std::size_t(ns) + 1]);
  s.src.resize(total);
  s.r.resize(total);
  s.cnt.resize(total);
  std::vector<i64> next(s.first.begin(), s.first.end() - 1);
  each([&](i32 src, i32 J, i64 i, i64 cnt, i64 W) {
    const std::size_t u = std::size_t(next[std::size_t(J)]++);
    s.src[u] = src;
    s.r[u] = static_cast<i32>(W - i);
    s.cnt[u] = static_cast<i32>(cnt);
    const i32 K = src > 0 ? src : -src;
    const double ncol = src > 0 ? double(sym.snode(K + 1) - sym.snode(K)) : double(groups.cols[std::size_t(K)]);
    const double r = double(W - i), c = double(cnt);
    s.work[std::size_t(J)] += ncol * c * (2 * r - c + 1) / 2;
  });
  for (i32 J = 1; J <= ns; ++J) {
    const double t = double(sym.snode(J + 1) - sym.snode(J)), W = double(sym.rowptr(J + 1) - sym.rowptr(J));
    s.work[std::size_t(J)] += t * t * t / 6 + t * t * W / 2;
  }
  for (std::size_t u = 0; u < total; ++u)
    if (s.src[u] < 0) groups.uses[std::size_t(-s.src[u])].fetch_add(1, std::memory_order_relaxed);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Supernode J's storage and the kernels of one update
// ---------------------------------------------------------------------------------------------

// Where J's entries lie: entry (lr, c) of local row lr and column c at col(c)[lr] (packed: every
// row; full form: rows below t) or at below(c)[lr] (full form, rows t and on).
struct storage {
  double* base = nullptr;  // J's first value
  i64 t = 0, W = 0, SM = 0, np = 0;
  bool packed = false;
  double* col(i64 c) const {
    if (!packed) return base + c * t;
    const i64 q = c / SM;
    return base + panel_offset(np, SM, q) + (c - q * SM) * (SM * (np - q)) - q * SM;
  }
  double* below(i64 c) const { return base + t * t + c * W - t; }
  // Leading dimension of column c's storage (rows below t in the full form: W).
  i64 ld(i64 c) const { return packed ? SM * (np - c / SM) : t; }
};

storage storage_of(const target& g, double* x, i64 SM) {
  storage s;
  s.base = x + g.v;
  s.t = g.t;
  s.W = g.W;
  s.SM = SM;
  s.np = g.np;
  s.packed = g.packed;
  return s;
}

// K's update restricted to a piece of J: columns m in [ma, mb) of K's remaining rows (those in J's
// columns), rows m' in [ra, rb); a trapezoid when ra = ma (column m takes rows m .. rb-1), else a
// rectangle (ra >= mb). m counts K's remaining rows from 1; loc[m] is J's local row of row m, and
// the rows from split on lie below J's diagonal block.
struct piece {
  const double* LK = nullptr;  // K's entry (row 1, column 1): (m, c) at LK[(m-1) + (c-1)·mK]
  i64 mK = 0, ncol = 0;
  i64 ma = 0, mb = 0, ra = 0, rb = 0, split = 0;
  const i32* loc = nullptr;
  bool trapezoid() const { return ra == ma; }
  i64 top(i64 m) const { return trapezoid() ? m : ra; }
};

// d[loc[m']] -= v[m'] for m' in [lo, hi); v(m') gives the value.
template <class Value>
void scatter(double* __restrict d, const i32* __restrict loc, i64 lo, i64 hi, bool contiguous, Value v) {
  if (lo >= hi) return;
  if (contiguous) {
    double* __restrict y = d + loc[lo] - lo;
    for (i64 m = lo; m < hi; ++m) y[m] -= v(m);
  } else {
    for (i64 m = lo; m < hi; ++m) d[loc[m]] -= v(m);
  }
}

// Column m of the piece: v(m') subtracted from J's rows m' in [top(m), rb).
template <class Value>
void subtract_column(const storage& J, const piece& p, i64 m, bool contiguous, Value v) {
  const i64 c = p.loc[m], lo = p.top(m);
  if (J.packed) {
    scatter(J.col(c), p.loc, lo, p.rb, contiguous, v);
    return;
  }
  scatter(J.col(c), p.loc, lo, std::min(p.rb, p.split), contiguous, v);
  scatter(J.below(c), p.loc, std::max(lo, p.split), p.rb, contiguous, v);
}

// The engine's own loops: each entry its dot product over K's columns, subtracted at once.
void own_update(const storage& J, const piece& p, bool contiguous) {
  const double* A = p.LK - 1;  // A[m + c·mK] = (m, c+1)
  const i64 mK = p.mK;
  for (i64 m = p.ma; m < p.mb; ++m) {
    switch (p.ncol) {
      case 1: {
        const double s0 = A[m];
        subtract_column(J, p, m, contiguous, [&](i64 i) { return s0 * A[i]; });
        break;
      }
      case 2: {
        const double s0 = A[m], s1 = A[m + mK];
        subtract_column(J, p, m, contiguous, [&](i64 i) { return s0 * A[i] + s1 * A[i + mK]; });
        break;
      }
      default:
        subtract_column(J, p, m, contiguous, [&](i64 i) {
          double v = 0.0;
          for (i64 c = 0; c < p.ncol; ++c) v += A[m + c * mK] * A[i + c * mK];
          return v;
        });
    }
  }
}

// The piece through DSYRK and DGEMM straight into J: its rows are consecutive rows of J.
void direct_update(const storage& J, const piece& p, const dense_kernels& k) {
  const int kc = int4(p.ncol), ld = int4(p.mK);
  const double* LK = p.LK - 1;  // LK + m: row m
  // Rows [a, b) of the piece by columns [ca, cb) of it, into J from column p.loc[ca].
  auto product = [&](i64 ca, i64 cb, i64 a, i64 b) {
    if (a >= b) return;
    const i64 c = p.loc[ca], lr = p.loc[a];
    const bool low = J.packed || lr < J.t;
    double* at = low ? J.col(c) + lr : J.below(c) + lr;
    const int m = int4(b - a), n = int4(cb - ca), l = int4(low ? J.ld(c) : J.W);
    k.dgemm("N", "T", &m, &n, &kc, &d_minus_one, LK + a, &ld, LK + ca, &ld, &d_one, at, &l, 1, 1);
  };
  // Rows [a, b) split where they pass below J's diagonal block.
  auto rows = [&](i64 ca, i64 cb, i64 a, i64 b) {
    if (J.packed) {
      product(ca, cb, a, b);
      return;
    }
    product(ca, cb, a, std::min(b, p.split));
    product(ca, cb, std::max(a, p.split), b);
  };
  // Columns in groups that share their storage: one panel of a panel-packed J.
  for (i64 ca = p.ma; ca < p.mb;) {
    i64 cb = p.mb;
    if (J.packed) {
      const i64 q = p.loc[ca] / J.SM;
      cb = std::min(cb, ca + ((q + 1) * J.SM - p.loc[ca]));
    }
    if (p.trapezoid()) {
      const i64 c = p.loc[ca];
      const int n = int4(cb - ca), l = int4(J.ld(c));
      k.dsyrk("L", "N", &n, &kc, &d_minus_one, LK + ca, &ld, &d_one, J.col(c) + c, &l, 1, 1);
      rows(ca, cb, cb, p.rb);
    } else {
      rows(ca, cb, p.ra, p.rb);
    }
    ca = cb;
  }
}

// The piece through DSYRK and DGEMM into buf (rows of the piece by its columns, leading dimension
// its row count), subtracted from J through loc.
void buffered_update(const storage& J, const piece& p, double* buf, const dense_kernels& k) {
  const int kc = int4(p.ncol), ld = int4(p.mK);
  const double* LK = p.LK - 1;
  const i64 h = p.rb - p.ra, w = p.mb - p.ma;
  const int lh = int4(h), n = int4(w);
  if (p.trapezoid()) {
    const int rest = int4(h - w);
    k.dsyrk("L", "N", &n, &kc, &d_one, LK + p.ma, &ld, &d_zero, buf, &lh, 1, 1);
    if (rest > 0)
      k.dgemm("N", "T", &rest, &n, &kc, &d_one, LK + p.mb, &ld, LK + p.ma, &ld, &d_zero, buf + w, &lh, 1, 1);
  } else {
    k.dgemm("N", "T", &lh, &n, &kc, &d_one, LK + p.ra, &ld, LK + p.ma, &ld, &d_zero, buf, &lh, 1, 1);
  }
  for (i64 m = p.ma; m < p.mb; ++m) {
    const double* col = buf + (m - p.ma) * h - p.ra;  // col[m'] = buf(m' - ra, m - ma)
    subtract_column(J, p, m, false, [&](i64 i) { return col[i]; });
  }
}

// The piece by the kernel its shape calls for; buf(words) gives the buffer.
template <class Buffer>
void apply_piece(const storage& J, const piece& p, const engine_settings& set, Buffer buf, const dense_kernels& k) {
  const i64 rows = p.rb - p.ra, cols = p.mb - p.ma;
  if (rows <= 0 || cols <= 0) return;
  const bool contiguous = p.loc[p.rb - 1] - p.loc[p.ra] == rows - 1 &&
                          (p.trapezoid() || p.loc[p.mb - 1] - p.loc[p.ma] == cols - 1);
  const double entries = p.trapezoid() ? double(cols) * double(2 * rows - cols + 1) / 2 : double(rows) * double(cols);
  if (p.ncol <= set.own_columns || entries * double(p.ncol) <= double(set.own_work)) {
    own_update(J, p, contiguous);
  } else if (contiguous) {
    direct_update(J, p, k);
  } else {
    buffered_update(J, p, buf(rows * cols), k);
  }
}

// The source of one update as a block: (m, c) at LK[(m-1) + (c-1)·mK], m over its r remaining
// rows `rows` (ascending), c over its ncol columns (a supernode's, or its group's block).
struct update_source {
  const double* LK = nullptr;
  i64 mK = 0, ncol = 0, r = 0;
  const i32* rows = nullptr;
};

// Update u of the schedule as a block on its source's remaining rows.
update_source update_of_entry(const symbolic_record& sym, const double* x, const source_groups& groups,
                             const schedule& sc, i64 u) {
  update_source G;
  const i32 src = sc.src[std::size_t(u)], K = src > 0 ? src : -src;
  G.r = sc.r[std::size_t(u)];
  G.mK = sym.rowptr(K + 1) - sym.rowptr(K);
  G.rows = sym.rowind.data() + (sym.rowptr(K + 1) - G.r - 1);
  if (src > 0) {
    G.ncol = sym.snode(K + 1) - sym.snode(K);
    G.LK = x + (sym.valptr(K) + G.ncol * G.ncol + G.mK - G.r);
  } else {
    G.ncol = groups.cols[std::size_t(K)];
    G.LK = groups.block[std::size_t(K)].get() + (G.mK - G.r);
  }
  return G;
}

// The source as a piece (without its ranges).
piece piece_of(const update_source& G) {
  piece p;
  p.LK = G.LK;
  p.mK = G.mK;
  p.ncol = G.ncol;
  return p;
}

// ---------------------------------------------------------------------------------------------
// The engine
// ---------------------------------------------------------------------------------------------

// What one thread works in.
struct workspace {
  std::vector<i32> map;   // J's local row of each row of J (small supernodes)
  std::vector<i32> loc;   // loc[m], m = 1 .. r
  std::vector<double> buffer, copy;
  std::vector<i32> at;  // positions while a block is gathered
  double* buf(i64 words) {
    if (i64(buffer.size()) < words) buffer.resize(std::size_t(words));
    return buffer.data();
  }
};

// Task kinds, in the top bits of a task number; then J (31 bits) and an index (29 bits).
enum task_kind : i64 { k_subtree = 1, k_node, k_prepare, k_assemble, k_potrf, k_trsm, k_gemm };
constexpr int index_bits = 29, node_bits = 31;
constexpr i64 max_index = (i64(1) << index_bits) - 1;
i64 task_id(task_kind kind, i32 J, i64 index) {
  return (i64(kind) << (index_bits + node_bits)) | (i64(J) << index_bits) | index;
}

// A large supernode under way: its tiles, the place of every update in them, the tasks' counts of
// what they still wait for.
struct tiled {
  target g;
  storage J;
  i64 nb = 0, nt = 0, nr = 0;       // tile size; columns of tiles; rows of tiles (nt in D, then below)
  std::vector<i64> lb;              // local row where row of tiles b starts (nr + 1)
  std::vector<update_source> updates;  // J's updates
  std::vector<i32> off;             // group u, row of tiles b: first m of its rows there ((nr+1) each)
  std::vector<i64> list_first;      // groups that reach assembly task a: list[list_first[a] ..]
  std::vector<i32> list;
  std::vector<i64> tile_first;      // tile (i, j) = tile_first[j] + i - j
  std::vector<i64> gemm_first;      // GEMM(tile, k) = gemm_first[tile] + k
  std::vector<i64> assemble_first;  // assembly tasks of column j: assemble_first[j] ..
  i64 rows_per_task = 0;            // rows of tiles an assembly task takes
  std::unique_ptr<std::atomic<i32>[]> wait_gemm, wait_potrf, wait_trsm;
  std::atomic<i64> left{0};         // POTRF and TRSM tasks not yet ended
  std::atomic<i32> zeros{0};
  std::vector<double> copy;         // the diagonal as the updates left it (pivot test)
  double weight = 0;                // priority

  i64 tile(i64 i, i64 j) const { return tile_first[std::size_t(j)] + i - j; }
  i64 rows(i64 i) const { return lb[std::size_t(i) + 1] - lb[std::size_t(i)]; }
  i64 cols(i64 j) const { return std::min(nb, g.t - j * nb); }
  // Tile (i, j): its first entry and leading dimension.
  double* at(i64 i, i64 j, i64& ld) const {
    const i64 c = j * nb, lr = lb[std::size_t(i)];
    if (J.packed || lr < g.t) {
      ld = J.ld(c);
      return J.col(c) + lr;
    }
    ld = g.W;
    return J.below(c) + lr;
  }
};

class engine {
public:
  engine(const symbolic_record& sym, std::span<double> sx2, std::span<i32> cflag, const engine_settings& set,
         const dense_kernels& k, bool pivot)
      : sym_(sym), x_(sx2.data() - 1), cflag_(cflag.data()), set_(set), k_(k), pivot_(pivot) {}

  void run(i32& rank, i32& info);

private:
  const symbolic_record& sym_;
  double* x_;
  i32* cflag_;
  const engine_settings& set_;
  const dense_kernels& k_;
  const bool pivot_;
  i32 ns_ = 0;
  source_groups groups_;
  schedule sched_;
  std::vector<double> subtree_;              // work of each supernode's subtree
  std::vector<char> tiled_;                  // factorized in tiles
  std::vector<char> top_;                    // a task of its own (not inside a subtree task)
  std::vector<char> subtree_root_;           // the root of a subtree task
  std::vector<i64> member_first_;            // subtree task of root R: members[member_first_[R] ..]
  std::vector<i32> members_;
  std::unique_ptr<std::atomic<i32>[]> children_;  // children of a top supernode not yet ended
  std::vector<std::unique_ptr<tiled>> big_;
  std::vector<std::unique_ptr<workspace>> spaces_;
  std::atomic<i32> zeros_{0};
  std::mutex failure_lock_;
  i32 failed_J_ = 0, failed_info_ = 0;

  workspace& space(int t);
  void plan(int threads);
  double priority(i32 J) const { return subtree_[std::size_t(J)]; }
  void run_task(i64 id, int t, rt::task_queue& q);
  void ended(i32 J, rt::task_queue& q);
  void fail(i32 J, i32 info);
  i32 factor_small(i32 J, workspace& w);
  i32 factor_diagonal(const target& g, workspace& w, i32& zeros);
  void prepare(i32 J, rt::task_queue& q);
  void factorized(i32 J, std::vector<i32>& at);
  void updated(i32 J);
  void assemble(tiled& b, i64 index, workspace& w, rt::task_queue& q);
  void potrf(tiled& b, i64 k, rt::task_queue& q);
  void trsm(tiled& b, i64 tile, rt::task_queue& q);
  void gemm(tiled& b, i64 index, rt::task_queue& q);
  void assembled(tiled& b, i64 i, i64 j, rt::task_queue& q);
  void done(tiled& b, i64 r, i64 k, rt::task_queue& q);
  void release(std::atomic<i32>& wait, task_kind kind, const tiled& b, i64 index, double w, rt::task_queue& q);
  void tile_ended(tiled& b, rt::task_queue& q);
};

workspace& engine::space(int t) {
  auto& w = spaces_[std::size_t(t)];
  if (!w) {
    w = std::make_unique<workspace>();
    w->map.assign(std::size_t(sym_.n()) + 1, 0);
    w->loc.assign(std::size_t(std::max<i64>(set_.max_rows, 1)) + 2, 0);
  }
  return *w;
}

// Which supernodes are tiled, which are tasks of their own, and the subtree tasks.
void engine::plan(int threads) {
  const i32 ns = ns_;
  subtree_.assign(std::size_t(ns) + 1, 0.0);
  tiled_.assign(std::size_t(ns) + 1, 0);
  std::vector<char> heavy(std::size_t(ns) + 1, 0);
  double total = 0;
  for (i32 J = 1; J <= ns; ++J) {
    const i64 t = sym_.snode(J + 1) - sym_.snode(J), W = sym_.rowptr(J + 1) - sym_.rowptr(J);
    const i64 nb = panel_packed(t, W, set_.SM) ? set_.SM : set_.tile;
    const double values = double(t) * double(t + W);
    if (nb >= 1 && (values >= double(std::max<i64>(set_.tiled_values, 1)) || sched_.work[std::size_t(J)] >= set_.tiled_work)) {
      // Two rows of tiles at least, and tasks that fit in the task number's index.
      const double nt = std::ceil(double(t) / double(nb)), nr = nt + std::ceil(double(W) / double(nb));
      if (nr >= 2 && nr * nt * nt <= double(max_index)) tiled_[std::size_t(J)] = 1;
    }
    subtree_[std::size_t(J)] += sched_.work[std::size_t(J)];
    total += sched_.work[std::size_t(J)];
    const i32 P = sym_.stree(J);
    if (P > 0) subtree_[std::size_t(P)] += subtree_[std::size_t(J)];
  }
  // A subtree heavier than this is no task for one thread (one task a thread would leave
  // threads idle at the end).
  const double limit = threads <= 1 ? HUGE_VAL : total / (8.0 * threads);
  for (i32 J = 1; J <= ns; ++J) {
    if (tiled_[std::size_t(J)] || subtree_[std::size_t(J)] > limit) heavy[std::size_t(J)] = 1;
    const i32 P = sym_.stree(J);
    if (P > 0 && heavy[std::size_t(J)]) heavy[std::size_t(P)] = 1;
  }
  top_ = heavy;
  // The subtree task of each other supernode: its highest ancestor that is not heavy.
  std::vector<i32> root(std::size_t(ns) + 1, 0);
  for (i32 J = ns; J >= 1; --J) {
    if (heavy[std::size_t(J)]) continue;
    const i32 P = sym_.stree(J);
    root[std::size_t(J)] = P <= 0 || heavy[std::size_t(P)] ? J : root[std::size_t(P)];
  }
  subtree_root_.assign(std::size_t(ns) + 1, 0);
  for (i32 J = 1; J <= ns; ++J) subtree_root_[std::size_t(J)] = root[std::size_t(J)] == J;
  member_first_.assign(std::size_t(ns) + 2, 0);
  for (i32 J = 1; J <= ns; ++J)
    if (root[std::size_t(J)] != 0) ++member_first_[std::size_t(root[std::size_t(J)]) + 1];
  for (i32 J = 1; J <= ns; ++J) member_first_[std::size_t(J) + 1] += member_first_[std::size_t(J)];
  members_.assign(std::size_t(member_first_[std::size_t(ns) + 1]), 0);
  {
    std::vector<i64> next(member_first_.begin(), member_first_.end() - 1);
    for (i32 J = 1; J <= ns; ++J)
      if (root[std::size_t(J)] != 0) members_[std::size_t(next[std::size_t(root[std::size_t(J)])]++)] = J;
  }
  children_ = std::make_unique<std::atomic<i32>[]>(std::size_t(ns) + 1);
  for (i32 J = 1; J <= ns; ++J) children_[std::size_t(J)].store(0, std::memory_order_relaxed);
  for (i32 J = 1; J <= ns; ++J) {
    const i32 P = sym_.stree(J);
    if (P > 0 && top_[std::size_t(P)] && (top_[std::size_t(J)] || root[std::size_t(J)] == J))
      children_[std::size_t(P)].fetch_add(1, std::memory_order_relaxed);
  }
  big_.resize(std::size_t(ns) + 1);
}

void engine::fail(i32 J, i32 info) {
  std::lock_guard<std::mutex> g(failure_lock_);
  if (failed_J_ == 0 || J < failed_J_) {
    failed_J_ = J;
    failed_info_ = info;
  }
}

// J has ended: its parent's task starts when J was the last of its children.
void engine::ended(i32 J, rt::task_queue& q) {
  const i32 P = sym_.stree(J);
  if (P <= 0 || !top_[std::size_t(P)]) return;
  if (children_[std::size_t(P)].fetch_sub(1, std::memory_order_acq_rel) == 1)
    q.push(task_id(tiled_[std::size_t(P)] ? k_prepare : k_node, P, 0), priority(P));
}

// The diagonal block of a small supernode and its rows below; 0 or DPOTRF's info.
i32 engine::factor_diagonal(const target& g, workspace& w, i32& zeros) {
  double* J = x_ + g.v;
  const i64 SM = set_.SM;
  const int t = int4(g.t), W = int4(g.W);
  if (!pivot_) {
    if (g.packed) return detail::factor_panels_potrf(t, J, SM, g.np, k_);
    int status = 0;
    k_.dpotrf("L", &t, J, &t, &status, 1);
    if (status != 0) return status;
    if (W > 0) k_.dtrsm("R", "L", "T", "N", &W, &t, &d_one, J, &t, J + g.t * g.t, &W, 1, 1, 1, 1);
    return 0;
  }
  if (i64(w.copy.size()) < g.t) w.copy.resize(std::size_t(g.t));
  double* copy = w.copy.data();
  for (i64 c = 0; c < g.t; ++c) copy[c] = J[diagonal_position(c, g.t, g.packed, SM) - 1];
  i32* flags = cflag_ + (g.f - 1);
  i32 status = 0;
  if (g.packed) {
    snll_factor_panels_kachman(t, J, SM, g.np, status, set_.abs_tol, set_.rel_tol, zeros, copy, flags, k_);
  } else {
    snll_factor_block_kachman(t, J, t, set_.abs_tol, set_.rel_tol, zeros, copy, flags, set_.block, k_, status);
    if (W > 0) k_.dtrsm("R", "L", "T", "N", &W, &t, &d_one, J, &t, J + g.t * g.t, &W, 1, 1, 1, 1);
  }
  return 0;
}

// A small supernode whole: the updates of the schedule (K's columns 256 at a time through the
// buffer), then its diagonal block. 0 or DPOTRF's info.
i32 engine::factor_small(i32 J, workspace& w) {
  const target g = geometry(sym_, J, set_.SM);
  const storage S = storage_of(g, x_, set_.SM);
  i32* map = w.map.data();
  for (i64 c = 0; c < g.t; ++c) map[g.f + c] = static_cast<i32>(c);
  const i32* rows_below = sym_.rowind.data();
  const i64 r0 = sym_.rowptr(J);
  for (i64 k = 0; k < g.W; ++k) map[rows_below[r0 + k - 1]] = static_cast<i32>(g.t + k);
  i32* loc = w.loc.data();
  for (i64 u = sched_.first[std::size_t(J)]; u < sched_.first[std::size_t(J) + 1]; ++u) {
    const update_source G = update_of_entry(sym_, x_, groups_, sched_, u);
    const i64 r = G.r;
    RT_CHECK_INDEX("relative index", r, 0, set_.max_rows);
    const i32* rows = G.rows;
    i64 cnt = 0;
    for (i64 m = 1; m <= r; ++m) {
      loc[m] = map[rows[m - 1]];
      cnt += loc[m] < g.t;
    }
    piece p = piece_of(G);
    p.loc = loc;
    p.split = cnt + 1;
    p.rb = r + 1;
    const bool whole = p.ncol <= set_.own_columns || loc[r] - loc[1] == r - 1;
    const i64 step = whole ? cnt : update_chunk;
    for (i64 m0 = 1; m0 <= cnt; m0 += step) {
      p.ma = p.ra = m0;
      p.mb = std::min(m0 + step, cnt + 1);
      apply_piece(S, p, set_, [&](i64 words) { return w.buf(words); }, k_);
    }
  }
  updated(J);
  i32 zeros = 0;
  const i32 status = factor_diagonal(g, w, zeros);
  if (status == 0) zeros_.fetch_add(zeros, std::memory_order_relaxed);
  return status;
}

// J has taken its updates: the blocks that no other supernode reads go.
void engine::updated(i32 J) {
  for (i64 u = sched_.first[std::size_t(J)]; u < sched_.first[std::size_t(J) + 1]; ++u) {
    const i32 src = sched_.src[std::size_t(u)];
    if (src < 0 && groups_.uses[std::size_t(-src)].fetch_sub(1, std::memory_order_acq_rel) == 1)
      groups_.block[std::size_t(-src)].reset();
  }
}

// J is factorized: the block of its group when it is the top of several.
void engine::factorized(i32 J, std::vector<i32>& at) {
  if (groups_.top[std::size_t(J)] == J && groups_.several(J) && groups_.uses[std::size_t(J)].load() > 0)
    gather_block(sym_, x_, groups_, J, at);
}

// The tile tables of a large supernode, and its assembly tasks.
void engine::prepare(i32 J, rt::task_queue& q) {
  auto owned = std::make_unique<tiled>();
  tiled& b = *owned;
  b.g = geometry(sym_, J, set_.SM);
  const target& g = b.g;
  b.J = storage_of(g, x_, set_.SM);
  b.nb = g.packed ? set_.SM : set_.tile;
  b.nt = ceil_div(g.t, b.nb);
  const i64 nw = g.packed ? 0 : ceil_div(g.W, b.nb), nt = b.nt, nr = nt + nw;
  b.nr = nr;
  b.lb.resize(std::size_t(nr) + 1);
  for (i64 i = 0; i <= nt; ++i) b.lb[std::size_t(i)] = std::min(i * b.nb, g.t);
  for (i64 i = nt + 1; i <= nr; ++i) b.lb[std::size_t(i)] = g.t + std::min((i - nt) * b.nb, g.W);
  // The first row of each row of tiles, as a row of the matrix.
  const i32* rows_below = sym_.rowind.data() + (sym_.rowptr(J) - 1);
  std::vector<i32> first_row(std::size_t(nr) + 1, INT_MAX);
  for (i64 i = 0; i < nr; ++i) {
    const i64 lr = b.lb[std::size_t(i)];
    first_row[std::size_t(i)] = lr < g.t ? static_cast<i32>(g.f + lr) : rows_below[lr - g.t];
  }
  // Where each group's rows cross into the next row of tiles, and the groups of each column.
  const i64 u0 = sched_.first[std::size_t(J)], nu = sched_.first[std::size_t(J) + 1] - u0;
  b.updates.resize(std::size_t(nu));
  for (i64 u = 0; u < nu; ++u) b.updates[std::size_t(u)] = update_of_entry(sym_, x_, groups_, sched_, u0 + u);
  const std::size_t stride = std::size_t(nr) + 1;
  b.off.resize(std::size_t(nu) * stride);
  for (i64 u = 0; u < nu; ++u) {
    const i64 r = b.updates[std::size_t(u)].r;
    const i32* rows = b.updates[std::size_t(u)].rows;
    i32* o = b.off.data() + std::size_t(u) * stride;
    const i32* from = rows;
    for (i64 i = 0; i <= nr; ++i) {
      from = std::lower_bound(from, rows + r, first_row[std::size_t(i)]);
      o[i] = static_cast<i32>(from - rows + 1);
    }
  }
  // Assembly tasks: a few rows of tiles of one column each (one row when the tiles are one
  // column: all its tasks come from its rows), each with the list of the groups that reach it.
  b.rows_per_task = nt == 1 ? 1 : 4;
  b.assemble_first.resize(std::size_t(nt) + 1);
  b.assemble_first[0] = 0;
  for (i64 j = 0; j < nt; ++j)
    b.assemble_first[std::size_t(j) + 1] = b.assemble_first[std::size_t(j)] + ceil_div(nr - j, b.rows_per_task);
  const i64 tasks = b.assemble_first[std::size_t(nt)];
  b.list_first.assign(std::size_t(tasks) + 1, 0);
  auto each_task = [&](auto visit) {
    for (i64 u = 0; u < nu; ++u) {
      const i32* o = b.off.data() + std::size_t(u) * stride;
      const i64 r = b.updates[std::size_t(u)].r;
      for (i64 j = 0; j < nt; ++j) {
        if (o[j + 1] <= o[j]) continue;
        for (i64 a = b.assemble_first[std::size_t(j)], b0 = j; b0 < nr; ++a, b0 += b.rows_per_task) {
          const i64 b1 = std::min(nr, b0 + b.rows_per_task);
          if (o[b1] > (b0 == j ? o[j] : o[b0])) visit(a, u);
          if (o[b1] > r) break;  // past the group's last row
        }
      }
    }
  };
  each_task([&](i64 a, i64) { ++b.list_first[std::size_t(a) + 1]; });
  for (i64 a = 0; a < tasks; ++a) b.list_first[std::size_t(a) + 1] += b.list_first[std::size_t(a)];
  b.list.resize(std::size_t(b.list_first[std::size_t(tasks)]));
  {
    std::vector<i64> next(b.list_first.begin(), b.list_first.end() - 1);
    each_task([&](i64 a, i64 u) { b.list[std::size_t(next[std::size_t(a)]++)] = static_cast<i32>(u); });
  }
  // Tiles, their tasks and what each waits for.
  b.tile_first.resize(std::size_t(nt) + 1);
  b.tile_first[0] = 0;
  for (i64 j = 0; j < nt; ++j) b.tile_first[std::size_t(j) + 1] = b.tile_first[std::size_t(j)] + (nr - j);
  const i64 tiles = b.tile_first[std::size_t(nt)];
  b.gemm_first.resize(std::size_t(tiles) + 1);
  b.gemm_first[0] = 0;
  for (i64 j = 0; j < nt; ++j)
    for (i64 i = j; i < nr; ++i) b.gemm_first[std::size_t(b.tile(i, j)) + 1] = b.gemm_first[std::size_t(b.tile(i, j))] + j;
  const i64 gemms = b.gemm_first[std::size_t(tiles)];
  b.wait_gemm = std::make_unique<std::atomic<i32>[]>(std::size_t(std::max<i64>(gemms, 1)));
  b.wait_potrf = std::make_unique<std::atomic<i32>[]>(std::size_t(nt));
  b.wait_trsm = std::make_unique<std::atomic<i32>[]>(std::size_t(tiles));
  for (i64 j = 0; j < nt; ++j) {
    b.wait_potrf[std::size_t(j)].store(1, std::memory_order_relaxed);
    for (i64 i = j; i < nr; ++i) {
      const i64 tl = b.tile(i, j);
      b.wait_trsm[std::size_t(tl)].store(2, std::memory_order_relaxed);
      for (i64 k = 0; k < j; ++k)
        b.wait_gemm[std::size_t(b.gemm_first[std::size_t(tl)] + k)].store(i == j ? 2 : 3, std::memory_order_relaxed);
    }
  }
  b.left.store(tiles, std::memory_order_relaxed);
  if (pivot_) b.copy.assign(std::size_t(g.t), 0.0);
  b.weight = priority(J);
  big_[std::size_t(J)] = std::move(owned);
  for (i64 a = 0; a < tasks; ++a) {
    const i64 j = std::upper_bound(b.assemble_first.begin(), b.assemble_first.end(), a) - b.assemble_first.begin() - 1;
    q.push(task_id(k_assemble, J, a), b.weight * (1 + 1e-3 * double(4 * (nt - j) + 3)));
  }
}

// Assembly task `index` of J: its updates in a few rows of tiles of column j.
void engine::assemble(tiled& b, i64 index, workspace& w, rt::task_queue& q) {
  const target& g = b.g;
  const i64 j = std::upper_bound(b.assemble_first.begin(), b.assemble_first.end(), index) - b.assemble_first.begin() - 1;
  const i64 b0 = j + (index - b.assemble_first[std::size_t(j)]) * b.rows_per_task;
  const i64 b1 = std::min(b.nr, b0 + b.rows_per_task);
  const std::size_t stride = std::size_t(b.nr) + 1;
  const i32* J_rows = sym_.rowind.data() + (sym_.rowptr(g.J) - 1);  // J_rows[k]: its row t + k
  i32* loc = w.loc.data();
  for (i64 e = b.list_first[std::size_t(index)]; e < b.list_first[std::size_t(index) + 1]; ++e) {
    const i64 u = b.list[std::size_t(e)];
    const i32* o = b.off.data() + std::size_t(u) * stride;
    const update_source& G = b.updates[std::size_t(u)];
    piece p = piece_of(G);
    p.ma = o[j];
    p.mb = o[j + 1];
    p.ra = b0 == j ? p.ma : o[b0];
    p.rb = o[b1];
    p.split = o[b.nt];
    // J's local rows of K's rows in the piece: its columns by their number, its rows below by
    // their place among J's (ascending on both sides).
    const i32* rows = G.rows;
    auto locate = [&](i64 lo, i64 hi) {
      const i32* from = J_rows + (std::max(b.lb[std::size_t(b0)], g.t) - g.t);
      for (i64 m = lo; m < hi; ++m) {
        const i32 row = rows[m - 1];
        if (row <= g.l) {
          loc[m] = row - g.f;
        } else {
          from = std::lower_bound(from, J_rows + g.W, row);
          loc[m] = static_cast<i32>(g.t + (from - J_rows));
        }
      }
    };
    locate(p.ma, p.mb);
    if (p.ra >= p.mb) locate(p.ra, p.rb);
    else locate(p.mb, p.rb);
    p.loc = loc;
    apply_piece(b.J, p, set_, [&](i64 words) { return w.buf(words); }, k_);
  }
  if (b0 == j && pivot_) {
    // The diagonal of tile (j, j) as the updates left it: the reference of its pivot test.
    i64 ld = 0;
    const double* d = b.at(j, j, ld);
    for (i64 c = 0; c < b.cols(j); ++c) b.copy[std::size_t(j * b.nb + c)] = d[c * (ld + 1)];
  }
  for (i64 i = b0; i < b1; ++i) assembled(b, i, j, q);
}

void engine::release(std::atomic<i32>& wait, task_kind kind, const tiled& b, i64 index, double w, rt::task_queue& q) {
  if (wait.fetch_sub(1, std::memory_order_acq_rel) == 1)
    q.push(task_id(kind, b.g.J, index), b.weight * (1 + 1e-3 * w));
}

// Tile (i, j) holds every update of the schedule: its first step of the tile Cholesky may start.
void engine::assembled(tiled& b, i64 i, i64 j, rt::task_queue& q) {
  const double w = double(4 * (b.nt - j));
  if (j > 0) {
    const i64 tl = b.tile(i, j);
    release(b.wait_gemm[std::size_t(b.gemm_first[std::size_t(tl)])], k_gemm, b, tl * b.nt, w + 1 + (j == 1), q);
  } else if (i == 0) {
    release(b.wait_potrf[0], k_potrf, b, 0, w + 3, q);
  } else {
    release(b.wait_trsm[std::size_t(b.tile(i, 0))], k_trsm, b, b.tile(i, 0), w + 2, q);
  }
}

// Row of tiles r of column k is final (POTRF(k) when r = k, TRSM(r, k) below): the products that
// take it may start.
void engine::done(tiled& b, i64 r, i64 k, rt::task_queue& q) {
  const double w = double(4 * (b.nt - k));
  auto gemm_of = [&](i64 i, i64 j) {
    const i64 tl = b.tile(i, j);
    release(b.wait_gemm[std::size_t(b.gemm_first[std::size_t(tl)] + k)], k_gemm, b, tl * b.nt + k,
            w + 1 + (j == k + 1), q);
  };
  for (i64 c = k + 1; c <= std::min(r, b.nt - 1); ++c) gemm_of(r, c);
  if (r > k && r < b.nt)
    for (i64 i = r + 1; i < b.nr; ++i) gemm_of(i, r);
  if (r == k)
    for (i64 i = k + 1; i < b.nr; ++i) release(b.wait_trsm[std::size_t(b.tile(i, k))], k_trsm, b, b.tile(i, k), w + 2, q);
  tile_ended(b, q);
}

// The last POTRF or TRSM of J ends J.
void engine::tile_ended(tiled& b, rt::task_queue& q) {
  if (b.left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const i32 J = b.g.J;
  zeros_.fetch_add(b.zeros.load(std::memory_order_relaxed), std::memory_order_relaxed);
  updated(J);
  std::vector<i32> at;
  factorized(J, at);
  ended(J, q);
  big_[std::size_t(J)].reset();
}

void engine::potrf(tiled& b, i64 k, rt::task_queue& q) {
  i64 ld = 0;
  double* A = b.at(k, k, ld);
  const int n = int4(b.cols(k)), l = int4(ld);
  if (!pivot_) {
    int status = 0;
    k_.dpotrf("L", &n, A, &l, &status, 1);
    if (status != 0) {
      // The full form counts the failing column in the diagonal block, a panel in its panel.
      fail(b.g.J, b.g.packed ? status : static_cast<i32>(k * b.nb + status));
      return;
    }
  } else {
    i32 zeros = 0, status = 0;
    snll_factor_block_kachman(n, A, l, set_.abs_tol, set_.rel_tol, zeros, b.copy.data() + k * b.nb,
                              cflag_ + (b.g.f - 1) + k * b.nb, set_.block, k_, status);
    b.zeros.fetch_add(zeros, std::memory_order_relaxed);
  }
  done(b, k, k, q);
}

void engine::trsm(tiled& b, i64 tl, rt::task_queue& q) {
  const i64 j = std::upper_bound(b.tile_first.begin(), b.tile_first.end(), tl) - b.tile_first.begin() - 1;
  const i64 i = j + tl - b.tile_first[std::size_t(j)];
  i64 ld = 0, lk = 0;
  double* B = b.at(i, j, ld);
  const double* L = b.at(j, j, lk);
  const int m = int4(b.rows(i)), n = int4(b.cols(j)), l = int4(ld), l2 = int4(lk);
  k_.dtrsm("R", "L", "T", "N", &m, &n, &d_one, L, &l2, B, &l, 1, 1, 1, 1);
  done(b, i, j, q);
}

// GEMM(i, j, k) = task index tile·nt + k: tile (i, j) less the product of rows i and j of column k.
void engine::gemm(tiled& b, i64 index, rt::task_queue& q) {
  const i64 tl = index / b.nt, k = index % b.nt;
  const i64 j = std::upper_bound(b.tile_first.begin(), b.tile_first.end(), tl) - b.tile_first.begin() - 1;
  const i64 i = j + tl - b.tile_first[std::size_t(j)];
  i64 ld = 0, li = 0, lj = 0;
  double* C = b.at(i, j, ld);
  const double* A = b.at(i, k, li);
  const double* B = b.at(j, k, lj);
  const int m = int4(b.rows(i)), n = int4(b.cols(j)), kc = int4(b.cols(k)), l = int4(ld), la = int4(li),
            lb = int4(lj);
  if (i == j) {
    k_.dsyrk("L", "N", &n, &kc, &d_minus_one, A, &la, &d_one, C, &l, 1, 1);
  } else {
    k_.dgemm("N", "T", &m, &n, &kc, &d_minus_one, A, &la, B, &lb, &d_one, C, &l, 1, 1);
  }
  const double w = double(4 * (b.nt - k - 1));
  if (k + 1 < j) {
    release(b.wait_gemm[std::size_t(b.gemm_first[std::size_t(tl)] + k + 1)], k_gemm, b, index + 1,
            w + 1 + (j == k + 2), q);
  } else if (i == j) {
    release(b.wait_potrf[std::size_t(j)], k_potrf, b, j, w + 3, q);
  } else {
    release(b.wait_trsm[std::size_t(tl)], k_trsm, b, tl, w + 2, q);
  }
}

void engine::run_task(i64 id, int t, rt::task_queue& q) {
  const auto kind = static_cast<task_kind>(id >> (index_bits + node_bits));
  const i32 J = static_cast<i32>((id >> index_bits) & ((i64(1) << node_bits) - 1));
  const i64 index = id & max_index;
  switch (kind) {
    case k_subtree: {
      workspace& w = space(t);
      for (i64 e = member_first_[std::size_t(J)]; e < member_first_[std::size_t(J) + 1]; ++e) {
        const i32 M = members_[std::size_t(e)];
        if (const i32 status = factor_small(M, w)) {
          fail(M, status);
          return;
        }
        factorized(M, w.at);
      }
      ended(J, q);
      return;
    }
    case k_node:
      if (const i32 status = factor_small(J, space(t))) {
        fail(J, status);
        return;
      }
      factorized(J, space(t).at);
      ended(J, q);
      return;
    case k_prepare:
      prepare(J, q);
      return;
    case k_assemble:
      assemble(*big_[std::size_t(J)], index, space(t), q);
      return;
    case k_potrf:
      potrf(*big_[std::size_t(J)], index, q);
      return;
    case k_trsm:
      trsm(*big_[std::size_t(J)], index, q);
      return;
    case k_gemm:
      gemm(*big_[std::size_t(J)], index, q);
      return;
  }
}

void engine::run(i32& rank, i32& info) {
  ns_ = sym_.ns();
  groups_ = make_groups(sym_);
  sched_ = make_schedule(sym_, groups_);
  double total = 0;
  for (double v : sched_.work) total += v;
  // A team sized by the multiply-adds (about 8 a simple operation, as a level-3 product's), its
  // threads' BLAS calls on one thread each (what the buffers of the address space allow). The loop
  // build's single-threaded BLAS is not safe to call from several threads at once: it factorizes
  // on the calling thread.
  int threads = dense::vendor_build() ? rt::threads_for(total / 8.0) : 1;
  if (threads > 1) threads = dense::blas_buffers_fit(threads, false);
  plan(threads);
  spaces_.resize(std::size_t(std::max(threads, 1)));
  // The tasks free at the start, found before the first is added (a task that ends lowers the
  // counts of children that are read here).
  std::vector<i64> ready;
  for (i32 J = 1; J <= ns_; ++J) {
    if (subtree_root_[std::size_t(J)]) {
      ready.push_back(task_id(k_subtree, J, 0));
    } else if (top_[std::size_t(J)] && children_[std::size_t(J)].load(std::memory_order_relaxed) == 0) {
      ready.push_back(task_id(tiled_[std::size_t(J)] ? k_prepare : k_node, J, 0));
    }
  }
  auto seed = [&](rt::task_queue& q) {
    for (const i64 id : ready) q.push(id, priority(static_cast<i32>((id >> index_bits) & ((i64(1) << node_bits) - 1))));
  };
  auto body = [&](i64 id, int t, rt::task_queue& q) { run_task(id, t, q); };
  if (threads <= 1) {
    const one_thread_blas one;
    rt::parallel_tasks(1, seed, body);
  } else {
    // The BLAS at one thread of its own drops the buffers of its pool's other threads; OpenMP's
    // count stays for the team (inside it every BLAS call takes one thread).
    const int saved = omp_get_max_threads();
    if (openblas_get_num_threads() != 1) openblas_set_num_threads(1);
    if (omp_get_max_threads() != saved) omp_set_num_threads(saved);
    rt::parallel_tasks(threads, seed, body);
  }
  rank = sym_.n() - zeros_.load();
  info = failed_info_;
}

} // namespace

void detail::level3_factorization(const symbolic_record& sym, std::span<double> sx2, std::span<i32> cflag,
                                  const engine_settings& settings, const dense_kernels& k, bool pivot, i32& rank,
                                  i32& info) {
  rank = sym.n();
  info = 0;
  if (sym.ns() < 1) return;
  engine e(sym, sx2, cflag, settings, k, pivot);
  e.run(rank, info);
  if (!pivot) rank = sym.n();
  if (info == 0 && settings.ldl) convert_ll_to_ldl(sym, sx2, settings.SM, k);
}

} // namespace tessaly
