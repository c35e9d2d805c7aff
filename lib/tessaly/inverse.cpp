// Tessaly sparse inverse: block kernels, the multifrontal engine and its twin, sizing and step.
#include "tessaly/inverse.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

#include "common/timers.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "tessaly/etree.hpp"
#include "tessaly/inverse_walk_internal.hpp"
#include "tessaly/panel_routines.hpp"
#include "tessaly/pattern.hpp"
#include "tessaly/status.hpp"
#include "tessaly/sized_blas.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

const int one = 1;
const double d_one = 1.0, d_minus_one = -1.0, d_zero = 0.0;

// Narrows without a check, so the value must fit the kernels' 4-byte integers. Block lengths that
// may not fit go through copy_block and scale_block.
int int4(i64 v) { return static_cast<int>(v); }

// Offset of panel P (from 1) of a panel-packed triangle of K panels of width b, and its leading
// dimension.
i64 poff(i64 K, i64 b, i64 P) { return panel_offset(K, b, P - 1); }
// The leading dimension shrinks by b from panel to panel: with K = 3 and b = 4 it is 12, 8 and 4.
// The last panel keeps b rows even when fewer are in use; for n = 10 nbs gives 2 there.
i64 pld(i64 K, i64 b, i64 P) { return (K - P + 1) * b; }
// Block (Q, P), Q >= P.
i64 boff(i64 K, i64 b, i64 Q, i64 P) { return poff(K, b, P) + (Q - P) * b; }
// True size of block row or column P of an order-n triangle.
i64 nbs(i64 n, i64 b, i64 P) { return std::min(n - (P - 1) * b, b); }

// Supernode s: first column, width, rows below, value pointer (1-based) and its form.
struct node {
  // r0 is the 1-based place in rowind of the first row below. In the unpacked form the values from
  // v on are the w x w diagonal block by columns, then the r x w block of the rows below, also by
  // columns.
  i64 f = 0, w = 0, r = 0, v = 0, r0 = 0;
  bool packed = false;
};
node node_of(const symbolic_record& sym, i32 s, i64 SM) {
  node g;
  g.f = sym.snode(s);
  g.w = sym.snode(s + 1) - g.f;
  g.r0 = sym.rowptr(s);
  g.r = sym.rowptr(s + 1) - g.r0;
  g.v = sym.valptr(s);
  g.packed = panel_packed(g.w, g.r, SM);
  return g;
}

// Bit 0 alone decides: 1 and 3 flag the equation, 2 does not.
bool flagged(const i32* cflag, i64 e) { return (cflag[e - 1] & 1) != 0; }

// The columns of C one after the other. The columns of list that lie in one supernode s come
// together (list ascends); for such a run the places of the later rows in s are found once: rows
// inside s's diagonal block up to split, then the place of each row below (a forward scan of s's
// row indices, -1 when a row is not there). The diagonal of a panel-packed supernode is read from
// the record's dpos, or computed from the panel size (by_sizes).
class column_gather {
public:
  column_gather(const symbolic_record& sym, const double* sx2, i64 SM, i32 R, const i32* list, i64* places,
                bool by_sizes = false)
      : sym_(sym), x_(sx2 - 1), SM_(SM), R_(R), list_(list), by_sizes_(by_sizes) {
    if (!places) {
      own_.resize(std::size_t(std::max(R, 1)));
      places = own_.data();
    }
    places_ = places - 1;
  }
  // Column t (1-based), each value handed to put(k, value), k = t .. R.
  template <class Put>
  void column(i32 t, Put put) {
    const i64 e = list_[t - 1];
    const i32 s = sym_.snmap(static_cast<i32>(e));
    // s_ begins at 0, which is no supernode, so the first column requested runs start. The places
    // found there hold for k from that t on, so columns must be requested with t ascending.
    if (s != s_) start(s, t);
    if (g_.packed) {
      const i64 dp = by_sizes_ ? packed_diagonal_position(e - g_.f, np_, SM_) : sym_.dpos(static_cast<i32>(e));
      // d is shifted so that d[e] is the diagonal and d[row] the entry of a later row in the same
      // column. The later rows of the list are all read from this triangle, which rests on a
      // panel-packed supernode having no rows below.
      const double* d = x_ + g_.v + dp - 1 - e;
      for (i32 k = t; k <= R_; ++k) put(k, d[list_[k - 1]]);
      return;
    }
    const i64 c = e - g_.f;
    const double* col = x_ + g_.v + c * g_.w - g_.f;
    const double* below = x_ + g_.v + g_.w * g_.w + c * g_.r;
    for (i32 k = t; k < split_; ++k) put(k, col[list_[k - 1]]);
    for (i32 k = std::max(t, split_); k <= R_; ++k)
      if (places_[k] >= 0) put(k, below[places_[k]]);
  }

private:
  void start(i32 s, i32 t) {
    s_ = s;
    g_ = node_of(sym_, s, SM_);
    if (g_.packed) {
      np_ = ceil_div(g_.w, SM_);
      return;
    }
    const i64 last = g_.f + g_.w - 1;
    split_ = t;
    while (split_ <= R_ && list_[split_ - 1] <= last) ++split_;
    const i32* rows = sym_.rowind.data() + (g_.r0 - 1);
    // Both row lists ascend, so p needs no step back and the search costs one pass. For rows {8,
    // 9, 12} of s and list rows {9, 11} the places are 1 and -1.
    i64 p = 0;
    for (i32 k = split_; k <= R_; ++k) {
      const i32 row = list_[k - 1];
      while (p < g_.r && rows[p] < row) ++p;
      places_[k] = p < g_.r && rows[p] == row ? p : -1;
    }
  }
  const symbolic_record& sym_;
  const double* x_;
  i64 SM_;
  i32 R_;
  const i32* list_;
  i64* places_;
  std::vector<i64> own_;
  bool by_sizes_;
  i32 s_ = 0, split_ = 0;
  i64 np_ = 0;
  node g_;
};

// Z2 (R x w) := 0.
void clear_block(i32 R, i32 w, double* Z2, i64 ldz) {
  for (i64 j = 0; j < w; ++j) std::fill_n(Z2 + j * ldz, R, 0.0);
}

// The products of panel P of C (at Cp, leading dimension ld) with T2 into Z2.
void panel_products(i32 R, i32 w, double* Z2, i32 ldz, const double* Cp, i64 ld, i64 K, i64 b, i64 P,
                    const double* T2, const inverse_kernels& k) {
  // Adds to Z2, which must be cleared before the first panel. The panel holds just the lower part
  // of C, so its block below the diagonal is used twice: transposed for the rows of this panel,
  // and as stored for the rows under it. With R = 10 and b = 4 panel 1 has nb = 4 and rest = 6,
  // while panel 3 has nb = 2 and the symmetric product alone.
  const i64 o = (P - 1) * b;
  const int nb = int4(nbs(R, b, P)), W = w, lda = int4(ld), ldt = R, lz = ldz;
  k.dsymm("L", "L", &nb, &W, &d_one, Cp, &lda, T2 + o, &ldt, &d_one, Z2 + o, &lz, 1, 1);
  if (P < K) {
    const int bb = int4(b), rest = int4(R - P * b);
    k.dgemm("T", "N", &bb, &W, &rest, &d_one, Cp + b, &lda, T2 + P * b, &ldt, &d_one, Z2 + o, &lz, 1, 1);
    k.dgemm("N", "N", &rest, &W, &bb, &d_one, Cp + b, &lda, T2 + o, &ldt, &d_one, Z2 + P * b, &lz, 1, 1);
  }
}

// gather_sx2_symm, the diagonal of a panel-packed source from dpos or from the panel size.
void gather_symm(const symbolic_record& sym, const double* sx2, i64 SM, i32 w, i32 R, const i32* list, double* work,
                 i32 K, i32 b, double* Z2, const double* T2, const inverse_kernels& k, i64* places, bool by_sizes) {
  if (w >= 1) clear_block(R, w, Z2, R);
  if (R < 1) return;
  // Gathering and multiplying alternate, so work holds one panel of C at a time: K b x b values
  // for the first panel, fewer for the later ones.
  column_gather g(sym, sx2, SM, R, list, places, by_sizes);
  for (i32 t = 1; t <= R; ++t) {
    const i64 P = (t - 1) / b + 1, o = (P - 1) * b, ld = pld(K, b, P);
    double* col = work + (t - 1 - o) * ld - 1 - o;
    g.column(t, [col](i32 kk, double v) { col[kk] = v; });
    // The panel is multiplied once its last column is in, before the next column overwrites work;
    // t == R closes a panel that is not full.
    if ((t == R || t % b == 0) && w >= 1) panel_products(R, w, Z2, R, work, ld, K, b, P, T2, k);
  }
}

// DCOPY and DSCAL of a block of n values, in pieces that 4-byte counts hold.
constexpr i64 piece = 1 << 30;
void copy_block(i64 n, const double* x, double* y, const inverse_kernels& k) {
  for (i64 p = 0; p < n; p += piece) {
    const int c = int4(std::min(piece, n - p));
    k.dcopy(&c, x + p, &one, y + p, &one);
  }
}
void scale_block(i64 n, double a, double* x, const inverse_kernels& k) {
  for (i64 p = 0; p < n; p += piece) {
    const int c = int4(std::min(piece, n - p));
    k.dscal(&c, &a, x + p, &one);
  }
}

using clock_type = std::chrono::steady_clock;
double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The step times of one supernode, in the order of the twin's records.
enum step_slot { t_panel, t_root, t_step0, t_step1, t_step1a, t_step2, t_step3, t_step4, t_step5, n_slots };

// Read by step_slot index, so the order has to follow the enumeration.
constexpr std::string_view slot_labels[n_slots] = {
    "tpanel  (root panel potri)   ", "troot   (root normal potri)  ", "tstep0  (preparations)       ",
    "tstep1  (Z2 <- C * T2)       ", "tstep1a (extract diag)       ", "tstep2  (adjust Z2)          ",
    "tstep3  (Z1 <- (Z2)**T * T2) ", "tstep4  (Z1 <- Z1 + inv(D))  ", "tstep5  (adjust Z1 )         "};

// Times the steps of the twin; the engine runs without one.
struct step_timer {
  double t[n_slots] = {};
  double sums[n_slots] = {};
  clock_type::time_point start;
  void begin() { start = clock_type::now(); }
  void end(step_slot s) { t[s] += seconds_since(start); }
};

// Turns the L D L' diagonal block into Cholesky form column by column: d > 0 becomes sqrt(d) and
// the column's entries below it (below(k) of them, from the diagonal's place diag(k)) are scaled.
template <class Diag, class Below>
void ldl_to_cholesky(i64 w, double* x, Diag diag, Below below, const inverse_kernels& k) {
  // With d = 4 and an entry 0.5 below it, the column becomes 2 and 1: the product 2 * 1 equals the
  // former 4 * 0.5. Columns whose d is <= 0 or NaN are left alone.
  for (i64 c = 0; c < w; ++c) {
    double* d = x + diag(c);
    if (!(*d > 0)) continue;
    const double s = std::sqrt(*d);
    *d = s;
    const int m = int4(below(c));
    if (m > 0) k.dscal(&m, &s, d + 1, &one);
  }
}

// Turns the Cholesky-form blocks of a supernode with rows below (diagonal block B, w x w, and the
// m rows below after it) into L D L' form: a column whose diagonal l is > 0 gets l² there and its
// entries below divided by l; the others stay as they are.
void cholesky_to_ldl(i64 w, i64 m, double* B, const inverse_kernels& k) {
  const int mm = int4(m);
  for (i64 c = 0; c < w; ++c) {
    double* d = B + c * (w + 1);
    // Saved first, because its place is overwritten before the division factor is formed. This
    // undoes ldl_to_cholesky and takes in the rows below as well: l = 2 and an entry 1 become 4
    // and 0.5.
    const double l = *d;
    if (!(l > 0)) continue;
    *d = l * l;
    const double r = 1.0 / l;
    const int below = int4(w - 1 - c);
    if (below > 0) k.dscal(&below, &r, d + 1, &one);
    if (mm > 0) k.dscal(&mm, &r, B + w * w + c * m, &one);
  }
}

// The walk of the engine (and its twin: timer not null) and of the inverse drivers, by form.
i32 invmf_walk(const symbolic_record& sym, std::span<double> sx2_span, std::span<const i32> cflag_span,
               const invmf_settings& o, const inverse_kernels& k, step_timer* timer,
               detail::invmf_form form = detail::invmf_form::engine) {
  const bool chol = form == detail::invmf_form::cholesky, seven = form == detail::invmf_form::ldl;
  if (o.ldl == chol) return invmf_not_ldl;
  const i32 ns = sym.ns();
  const i64 SM = o.SM;
  std::vector<double> TMP, W;
  std::vector<i32> list;
  std::vector<i64> zdpos, places;
  try {
    TMP.assign(std::size_t(std::max<i64>(o.maxTMP, 0)), 0.0);
    // W is scratch for panel_trtri_lauum, so it is allocated just when a panel-packed supernode
    // exists and the form uses that routine. The allocations come before the first write to sx2,
    // so running out of memory leaves the factor whole.
    bool packed_root = false;
    for (i32 s = 1; s <= ns && !packed_root; ++s) packed_root = node_of(sym, s, SM).packed;
    if (packed_root && !seven) W.assign(std::size_t(SM * SM), 0.0);
    list.assign(std::size_t(std::max(o.maxnc, 0)), 0);
    zdpos.assign(std::size_t(std::max(o.maxnc, 0)), 0);
    places.assign(std::size_t(std::max(o.maxnc, 0)), 0);
  } catch (const std::bad_alloc&) {
    return invmf_no_memory;
  }
  // Gives each constrained equation a unit diagonal and zeros elsewhere, which cuts it off from
  // the others and leaves its pivot invertible. After the walk its diagonal is set to 0, so the
  // inverse reads as zero in its row and column.
  set_constrained_unit(sym, sx2_span, SM, cflag_span, 1.0);
  double* x = sx2_span.data() - 1;  // x[p]: position p of sx2
  auto begin = [&] {
    if (timer) timer->begin();
  };
  auto end = [&](step_slot s) {
    if (timer) timer->end(s);
  };

  // Works from the last supernode to the first. The rows below J belong to later supernodes, whose
  // blocks in sx2 already hold the inverse, and the gathers read Z(I,I) from there; in ascending
  // order they would meet factor values. Trace for w = m = 1 with d = 4, l = 0.5 and Z(I,I) = 2:
  // negT2 = -0.5, T2 = 2 * -0.5 = -1, S = 0.5, and the diagonal becomes 0.5 + 1/4 = 0.75.
  for (i32 J = ns; J >= 1; --J) {
    const node g = node_of(sym, J, SM);
    const i64 w = g.w, m = g.r;
    if (timer) std::fill(std::begin(timer->t), std::end(timer->t), 0.0);
    double* B = x + g.v;
    if (m == 0) {
      if (w == 1) {
        begin();
        // A zero pivot stays 0 instead of being divided by. A stored 2 becomes 0.25 in Cholesky
        // form and 0.5 in L D L' form.
        if (*B != 0) *B = chol ? 1.0 / (*B * *B) : 1.0 / *B;
        end(t_root);
      } else if (!g.packed) {
        // dpotri expects a Cholesky factor, so the L D L' forms are converted first. It fills the
        // lower triangle alone, which is the part column_gather reads.
        begin();
        if (!chol)
          ldl_to_cholesky(
              w, B, [w](i64 c) { return c * (w + 1); }, [w](i64 c) { return w - 1 - c; }, k);
        const int n = int4(w);
        int info = 0;
        k.dpotri("L", &n, B, &n, &info, 1);
        end(t_root);
        if (info != 0) return invmf_lapack;
      } else if (w > 0) {
        begin();
        const i64 K = ceil_div(w, SM);
        i32 info = 0;
        // This form derives the diagonal places from the panel size and inverts without W; the
        // others use panel_trtri_lauum, and the engine reads dpos.
        if (seven) {
          ldl_to_cholesky(
              w, B, [&](i64 c) { return packed_diagonal_position(c, K, SM) - 1; }, [w](i64 c) { return w - 1 - c; },
              k);
          panel_potri(int4(w), int4(K), int4(SM), B, k, info);
        } else {
          const i64* dpos = sym.dpos.data() - 1;
          if (!chol)
            ldl_to_cholesky(
                w, B, [&](i64 c) { return dpos[g.f + c] - 1; }, [w](i64 c) { return w - 1 - c; }, k);
          panel_trtri_lauum(int4(w), B, int4(K), int4(SM), W.data(), k, info);
        }
        end(t_panel);
        if (info != 0) return invmf_lapack;
      }
    } else {
      // Z(I,J) = -Z(I,I) L(I,J) L(J,J)^-1, and with S = L(I,J)' Z(I,I) L(I,J):
      // Z(J,J) = L(J,J)'^-1 (D^-1 + S) L(J,J)^-1 (D^-1 without the pivots <= 0).
      begin();
      if (chol) cholesky_to_ldl(w, m, B, k);
      const i32* rows = sym.rowind.data() + (g.r0 - 1);
      std::copy_n(rows, m, list.data());
      end(t_step0);
      begin();
      double* T2 = B + w * w;  // overwritten by Z2
      double* negT2 = TMP.data();
      double* C = negT2 + m * w;
      const int mm = int4(m), ww = int4(w);
      // The product overwrites T2 while reading the factor block, so that block goes to TMP first;
      // the minus sign of the formula is put in here once.
      copy_block(m * w, T2, negT2, k);
      scale_block(m * w, -1.0, negT2, k);
      const auto t_form = clock_type::now();
      double form = 0;
      const char* mode = nullptr;
      // Small m uses a full m x m square for C. Otherwise C is cut into panels of blksz columns:
      // spdopt < 1 holds one panel at a time and needs less room, else the whole packed triangle
      // is gathered before it is multiplied.
      if (m < o.limC) {
        if (seven) detail::gather_c_by_sizes(sym, sx2_span.data(), SM, mm, list.data(), C, 0, 0, places.data());
        else gather_sx2_full(sym, sx2_span.data(), SM, mm, list.data(), C, places.data());
        form = seconds_since(t_form);
        mode = "FullC ";
        k.dsymm("L", "L", &mm, &ww, &d_one, C, &mm, negT2, &mm, &d_zero, T2, &mm, 1, 1);
      } else {
        const i32 b = o.blksz;
        const i32 K = int4(ceil_div(m, b));
        if (o.spdopt < 1) {
          gather_symm(sym, sx2_span.data(), SM, ww, mm, list.data(), C, K, b, T2, negT2, k, places.data(), seven);
        } else {
          panel_diagonal_positions(mm, b, zdpos.data());
          if (seven) detail::gather_c_by_sizes(sym, sx2_span.data(), SM, mm, list.data(), C, K, b, places.data());
          else gather_sx2_panels(sym, sx2_span.data(), SM, mm, list.data(), C, zdpos.data(), places.data());
          form = seconds_since(t_form);
          mode = "PanelC";
          panel_symm(mm, ww, T2, mm, C, zdpos.data(), K, b, negT2, k);
        }
      }
      end(t_step1);
      if (timer && m >= 5001 && mode)
        rt::write(6, "(A,I6,2F10.2)", mode, J, form, seconds_since(t_form) - form);
      // L(J,J) and D into TMP after -T2; S over the diagonal block.
      begin();
      // C is finished with, so its room is reused. L(J,J) and D must be saved before the dgemm
      // below writes S over the diagonal block.
      double* Ljj = TMP.data() + m * w;
      double* D = Ljj + w * w;
      copy_block(w * w, B, Ljj, k);
      for (i64 c = 0; c < w; ++c) D[c] = B[c * (w + 1)];
      end(t_step1a);
      begin();
      // The two minus signs cancel: (-L)' (Z (-L)) = L' Z L. This needs T2 as the symmetric
      // product left it, so it precedes the step that multiplies T2 by the inverse of L(J,J).
      k.dgemm("T", "N", &ww, &ww, &mm, &d_one, negT2, &mm, T2, &mm, &d_zero, B, &ww, 1, 1);
      end(t_step3);
      begin();
      if (seven) {
        // Without DTRSM: the inverse of the unit triangle (DTRTRI cannot fail on it), then DTRMM;
        // nothing to do for one column.
        int info = 0;
        if (w > 1) k.dtrtri("L", "U", &ww, Ljj, &ww, &info, 1, 1);
        if (w > 1) k.dtrmm("R", "L", "N", "U", &mm, &ww, &d_one, Ljj, &ww, T2, &mm, 1, 1, 1, 1);
      } else {
        k.dtrsm("R", "L", "N", "U", &mm, &ww, &d_one, Ljj, &ww, T2, &mm, 1, 1, 1, 1);
      }
      end(t_step2);
      begin();
      // Done before the two triangular steps, which have to act on D^-1 + S together. A
      // constrained equation has D = 1 here.
      for (i64 c = 0; c < w; ++c)
        if (D[c] > 0) B[c * (w + 1)] += 1.0 / D[c];
      end(t_step4);
      begin();
      if (seven) {
        if (w > 1) k.dtrmm("L", "L", "T", "U", &ww, &ww, &d_one, Ljj, &ww, B, &ww, 1, 1, 1, 1);
        if (w > 1) k.dtrmm("R", "L", "N", "U", &ww, &ww, &d_one, Ljj, &ww, B, &ww, 1, 1, 1, 1);
      } else {
        k.dtrsm("L", "L", "T", "U", &ww, &ww, &d_one, Ljj, &ww, B, &ww, 1, 1, 1, 1);
        k.dtrsm("R", "L", "N", "U", &ww, &ww, &d_one, Ljj, &ww, B, &ww, 1, 1, 1, 1);
      }
      // The two triangles agree to rounding; the lower one is copied up so that both are one.
      for (i64 c = 0; c < w; ++c)
        for (i64 r = c + 1; r < w; ++r) B[r * w + c] = B[c * w + r];
      end(t_step5);
    }
    if (timer) {
      const double* t = timer->t;
      rt::write(100, "(I10,2I7,10F10.2)", J, i32(w), i32(m), t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7],
                t[8]);
      for (int s = 0; s < n_slots; ++s) timer->sums[s] += t[s];
    }
  }
  set_constrained_diagonal(sym, sx2_span, SM, cflag_span, 0.0);
  return 0;
}

} // namespace

inverse_kernels standard_inverse_kernels() {
  inverse_kernels k;
  k.dcopy = dcopy_;
  k.dscal = dscal_;
  k.dsymm = sized_dsymm;
  k.dgemm = sized_dgemm;
  k.dtrmm = sized_dtrmm;
  k.dtrsm = sized_dtrsm;
  k.dsyrk = sized_dsyrk;
  k.dtrtri = sized_dtrtri;
  k.dlauum = sized_dlauum;
  k.dpotri = sized_dpotri;
  return k;
}

void set_constrained_unit(const symbolic_record& sym, std::span<double> sx2, i64 SM, std::span<const i32> cflag_span,
                          double h) {
  double* x = sx2.data() - 1;
  const i32* cflag = cflag_span.data();
  for (i32 s = 1; s <= sym.ns(); ++s) {
    const node g = node_of(sym, s, SM);
    if (g.w < 1) continue;
    for (i64 j = 0; j < g.w; ++j) {
      const bool cj = flagged(cflag, g.f + j);
      // Entry (i, j) of the diagonal block at col[i], i >= j.
      double* col = x + g.v + diagonal_position(j, g.w, g.packed, SM) - 1 - j;
      // With the second of three columns flagged, column 1 loses its second entry, column 2
      // becomes h over zeros, and column 3 keeps its diagonal. Zeroing both the row and the column
      // is what separates the equation from the rest.
      if (cj) {
        col[j] = h;
        for (i64 i = j + 1; i < g.w; ++i) col[i] = 0.0;
        if (!g.packed) std::fill_n(x + g.v + g.w * g.w + j * g.r, g.r, 0.0);
        continue;
      }
      for (i64 i = j + 1; i < g.w; ++i)
        if (flagged(cflag, g.f + i)) col[i] = 0.0;
      if (g.packed) continue;
      double* below = x + g.v + g.w * g.w + j * g.r;
      for (i64 p = 0; p < g.r; ++p)
        if (flagged(cflag, sym.rowind(g.r0 + p))) below[p] = 0.0;
    }
  }
}

void set_constrained_diagonal(const symbolic_record& sym, std::span<double> sx2, i64 SM,
                              std::span<const i32> cflag_span, double a) {
  double* x = sx2.data() - 1;
  for (i32 s = 1; s <= sym.ns(); ++s) {
    const node g = node_of(sym, s, SM);
    for (i64 j = 0; j < g.w; ++j)
      if (flagged(cflag_span.data(), g.f + j)) x[g.v + diagonal_position(j, g.w, g.packed, SM) - 1] = a;
  }
}

void panel_potri(i32 n, i32 K, i32 b, double* A, const inverse_kernels& k, i32& info) {
  info = 0;
  if (K < 1) return;
  // Blocks are handled as whole b x b squares, also in the last panel, where n may fill just a
  // part. The rows past n then enter the products and have to be 0 for the result to be right.
  const int bb = b;
  for (i64 P = 1; P <= K; ++P) {
    const int nb = int4(nbs(n, b, P)), ld = int4(pld(K, b, P));
    int status = 0;
    k.dtrtri("L", "N", &nb, A + poff(K, b, P), &ld, &status, 1, 1);
    // Ends the run, so info is 0 whenever this routine returns; panel_trtri and panel_lauum hand
    // their status back instead.
    if (status != 0) {
      rt::write(6, "(A)", "ERROR: TRTRI");
      rt::stop();
    }
  }
  // X = L^-1 by block columns: X_ld = -X_ll (L_ld X_dd + sum over d < i < l of L_li X_id).
  for (i64 d = 1; d < K; ++d) {
    const int ldd = int4(pld(K, b, d));
    // l ascends because block (l, d) needs the finished X of the rows between d and l. Columns to
    // the right of d still hold L below their diagonal blocks, which is why d ascends as well.
    for (i64 l = d + 1; l <= K; ++l) {
      double* Ald = A + boff(K, b, l, d);
      k.dtrmm("R", "L", "N", "N", &bb, &bb, &d_minus_one, A + poff(K, b, d), &ldd, Ald, &ldd, 1, 1, 1, 1);
      for (i64 i = d + 1; i < l; ++i) {
        const int ldi = int4(pld(K, b, i));
        k.dgemm("N", "N", &bb, &bb, &bb, &d_minus_one, A + boff(K, b, l, i), &ldi, A + boff(K, b, i, d), &ldd, &d_one,
                Ald, &ldd, 1, 1);
      }
      const int ldl = int4(pld(K, b, l));
      k.dtrmm("L", "L", "N", "N", &bb, &bb, &d_one, A + poff(K, b, l), &ldl, Ald, &ldd, 1, 1, 1, 1);
    }
  }
  // X' X by block columns: block (u, i) := sum over j >= u of X_ju' X_ji.
  std::vector<double> diag(std::size_t(b) * std::size_t(b));
  // Block (u, i) draws on the rows from u down in columns u and i. With both loops ascending those
  // still hold X when they are read.
  for (i64 i = 1; i <= K; ++i) {
    const int ldi = int4(pld(K, b, i));
    for (i64 u = i; u <= K; ++u) {
      double* Aui = A + boff(K, b, u, i);
      const int ldu = int4(pld(K, b, u));
      if (u == i) {
        // The block is its own triangular factor: multiply by a copy of its entry values.
        for (i64 c = 0; c < b; ++c) std::copy_n(Aui + c * ldi, b, diag.data() + c * b);
        k.dtrmm("L", "L", "T", "N", &bb, &bb, &d_one, diag.data(), &bb, Aui, &ldi, 1, 1, 1, 1);
      } else {
        k.dtrmm("L", "L", "T", "N", &bb, &bb, &d_one, A + poff(K, b, u), &ldu, Aui, &ldi, 1, 1, 1, 1);
      }
      for (i64 j = u + 1; j <= K; ++j)
        k.dgemm("T", "N", &bb, &bb, &bb, &d_one, A + boff(K, b, j, u), &ldu, A + boff(K, b, j, i), &ldi, &d_one, Aui,
                &ldi, 1, 1);
    }
  }
}

void panel_trtri(i32 n, double* A, i32 K, i32 b, double* W, const inverse_kernels& k, i32& info) {
  info = 0;
  if (K < 1) return;
  const int bb = b;
  // Works from the last panel back, so the triangle to the right of and below P is already
  // inverted; call it X22. The blocks under App become -X22 L21 L11^-1: the loop multiplies by X22
  // in place, the dtrsm does the rest.
  for (i64 P = K; P >= 1; --P) {
    const int ldp = int4(pld(K, b, P));
    double* App = A + poff(K, b, P);
    if (P < K) {
      // Q descends so that the blocks above still hold L. W keeps the old block Q, which the rows
      // under it need after dtrmm has overwritten it.
      for (i64 Q = K; Q > P; --Q) {
        const i64 mQ = nbs(n, b, Q);
        const int mq = int4(mQ), ldq = int4(pld(K, b, Q));
        double* Aqp = A + boff(K, b, Q, P);
        for (i64 c = 0; c < b; ++c) std::copy_n(Aqp + c * ldp, mQ, W + c * mQ);
        k.dtrmm("L", "L", "N", "N", &mq, &bb, &d_one, A + poff(K, b, Q), &ldq, Aqp, &ldp, 1, 1, 1, 1);
        if (Q < K) {
          const int rows = int4(n - Q * b);
          k.dgemm("N", "N", &rows, &bb, &mq, &d_one, A + poff(K, b, Q) + b, &ldq, W, &mq, &d_one, Aqp + b, &ldp, 1,
                  1);
        }
      }
      const int rows = int4(n - P * b);
      // Solves with the factor's own diagonal block, so it has to come before dtrtri inverts that
      // block.
      k.dtrsm("R", "L", "N", "N", &rows, &bb, &d_minus_one, App, &ldp, App + b, &ldp, 1, 1, 1, 1);
    }
    const int nb = int4(nbs(n, b, P));
    int status = 0;
    k.dtrtri("L", "N", &nb, App, &ldp, &status, 1, 1);
    if (status != 0) {
      info = status;
      return;
    }
  }
}

void panel_lauum(i32 n, double* A, i32 K, i32 b, const inverse_kernels& k, i32& info) {
  info = 0;
  if (K < 1) return;
  const int bb = b;
  for (i64 P = 1; P <= K; ++P) {
    const int nb = int4(nbs(n, b, P)), ldp = int4(pld(K, b, P));
    double* App = A + poff(K, b, P);
    // Row P of the result uses the triangle App as it stands, so the blocks to its left are
    // multiplied before dlauum overwrites it.
    for (i64 Q = 1; Q < P; ++Q) {
      const int ldq = int4(pld(K, b, Q));
      k.dtrmm("L", "L", "T", "N", &nb, &bb, &d_one, App, &ldp, A + boff(K, b, P, Q), &ldq, 1, 1, 1, 1);
    }
    int status = 0;
    k.dlauum("L", &nb, App, &ldp, &status, 1);
    if (status != 0) {
      info = status;
      return;
    }
    // Adds the share of the rows under P. They are still unchanged because P ascends; the last
    // panel has none.
    if (P < K) {
      const int rb = int4(n - P * b);
      for (i64 Q = 1; Q < P; ++Q) {
        const int ldq = int4(pld(K, b, Q));
        k.dgemm("T", "N", &bb, &bb, &rb, &d_one, App + b, &ldp, A + boff(K, b, P + 1, Q), &ldq, &d_one,
                A + boff(K, b, P, Q), &ldq, 1, 1);
      }
      k.dsyrk("L", "T", &bb, &rb, &d_one, App + b, &ldp, &d_one, App, &ldp, 1, 1);
    }
  }
}

void gather_sx2_full(const symbolic_record& sym, const double* sx2, i64 SM, i32 R, const i32* list, double* C,
                     i64* places) {
  column_gather g(sym, sx2, SM, R, list, places);
  for (i32 t = 1; t <= R; ++t) {
    double* col = C + i64(t - 1) * R - 1;
    g.column(t, [col](i32 kk, double v) { col[kk] = v; });
  }
}

void gather_sx2_panels(const symbolic_record& sym, const double* sx2, i64 SM, i32 R, const i32* list, double* C,
                       const i64* zdpos, i64* places) {
  column_gather g(sym, sx2, SM, R, list, places);
  for (i32 t = 1; t <= R; ++t) {
    // zdpos[t - 1] is the 1-based place of diagonal t, so col[t] is the diagonal and the later
    // rows follow it without a gap.
    double* col = C + zdpos[t - 1] - 1 - t;
    g.column(t, [col](i32 kk, double v) { col[kk] = v; });
  }
}

void panel_diagonal_positions(i32 R, i32 b, i64* zdpos) {
  // For R = 5 and b = 2, K is 3, the panels have 6, 4 and 2 rows, and the diagonals stand at 1, 8,
  // 13, 18 and 21.
  const i64 K = ceil_div(R, b);
  for (i64 t = 1; t <= R; ++t) zdpos[t - 1] = packed_diagonal_position(t - 1, K, b);
}

void panel_symm(i32 R, i32 w, double* Z2, i32 ldz, const double* C, const i64* zdpos, i32 K, i32 b, const double* T2,
                const inverse_kernels& k) {
  if (w < 1) return;
  clear_block(R, w, Z2, ldz);
  for (i64 P = 1; P <= K; ++P) {
    const i64 o = (P - 1) * b;
    panel_products(R, w, Z2, ldz, C + zdpos[o] - 1, pld(K, b, P), K, b, P, T2, k);
  }
}

void gather_sx2_symm(const symbolic_record& sym, const double* sx2, i64 SM, i32 w, i32 R, const i32* list,
                     double* work, i32 K, i32 b, double* Z2, const double* T2, const inverse_kernels& k,
                     i64* places) {
  gather_symm(sym, sx2, SM, w, R, list, work, K, b, Z2, T2, k, places, false);
}

namespace detail {

i32 invmf_walk(const symbolic_record& sym, std::span<double> sx2, std::span<const i32> cflag,
               const invmf_settings& settings, const inverse_kernels& k, invmf_form form) {
  return tessaly::invmf_walk(sym, sx2, cflag, settings, k, nullptr, form);
}

void gather_c_by_sizes(const symbolic_record& sym, const double* sx2, i64 SM, i32 R, const i32* list, double* C,
                       i64 K, i64 b, i64* places) {
  column_gather g(sym, sx2, SM, R, list, places, true);
  for (i32 t = 1; t <= R; ++t) {
    // A b of 0 asks for the full square with leading dimension R, and K is then not used; a
    // positive b asks for K panels.
    double* col = b > 0 ? C + packed_diagonal_position(t - 1, K, b) - 1 - t : C + i64(t - 1) * R - 1;
    g.column(t, [col](i32 kk, double v) { col[kk] = v; });
  }
}

} // namespace detail

std::int32_t supernodal_sx2_invmf(const symbolic_record& sym, std::span<double> sx2, std::span<const i32> cflag,
                                  const invmf_settings& settings, const inverse_kernels& k) {
  return invmf_walk(sym, sx2, cflag, settings, k, nullptr);
}

std::int32_t supernodal_sx2_invmf_omp(const symbolic_record& sym, std::span<double> sx2, std::span<const i32> cflag,
                                      const invmf_settings& settings, const inverse_kernels& k) {
  rt::write(6, "(A)", "start supernodal_sx2_invmf_omp()");
  step_timer timer;
  const i32 status = invmf_walk(sym, sx2, cflag, settings, k, &timer);
  if (status == invmf_not_ldl || status == invmf_no_memory) return status;
  for (int s = 0; s < n_slots; ++s) rt::write(6, "(A,F10.1)", slot_labels[s], timer.sums[s]);
  return status;
}

std::int32_t spinv_workspace_size(const symbolic_record& sym, i64 SM, bool ldl, i64 limC, i64 blksz, i64 spdopt,
                                  spinv_sizes& z) {
  if (!ldl) return 1;
  z = {};
  for (i32 s = sym.ns(); s >= 1; --s) {
    const node g = node_of(sym, s, SM);
    const i64 w = g.w, m = g.r;
    z.maxnd = std::max<i32>(z.maxnd, i32(w));
    z.maxnc = std::max<i32>(z.maxnc, i32(m));
    // A panel-packed supernode is inverted in place without TMP, so it counts in maxnd and maxnc
    // but not in the work size.
    if (g.packed) continue;
    // Q is the room for -T2 and L(J,J); the max with w leaves space for D behind them. For m = 10,
    // w = 4 and blksz = 4, Q = 56 and J = 3, which gives full = 156, spd = 152 and mem = 104.
    const i64 Q = (m + w) * w, J = ceil_div(m, blksz);
    const i64 full = Q + std::max(m * m, w), spd = Q + std::max(blksz * blksz * (J * (J + 1) / 2), w),
              mem = Q + std::max(blksz * blksz * J, w);
    z.full = std::max(z.full, full);
    z.panel_spd = std::max(z.panel_spd, spd);
    z.panel_mem = std::max(z.panel_mem, mem);
    const i64 need = m == 0 ? Q + w : m < limC ? full : spdopt > 0 ? spd : mem;
    z.maxTMP = std::max(z.maxTMP, need);
  }
  return 0;
}

std::int32_t spinv(solver_state& s, i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<double> a,
                   i32 level, const inverse_kernels* kernels) {
  s.ensure_initialised();
  // The step must match exactly: after one inversion sx2 holds the inverse, and a second call
  // would take it for a factor.
  if (s.step() != step_numeric) return st_step;
  if (n < 0 || n != s.ip(ip_n) || ia.size() < std::size_t(n) + 1 || i64(ia[std::size_t(n)]) - 1 != s.ip(ip_nnz))
    return st_arguments;
  const i64 nnz = i64(ia[std::size_t(n)]) - 1;
  if (a.size() < std::size_t(std::max<i64>(nnz, 0))) return st_arguments;
  if (s.ip(ip_factor_type) != 2) return st_factor_type;
  const float cpu0 = common::cputime();
  const i32 clock0 = common::clock_count();
  const symbolic_record& sym = s.symbolic;
  const i64 SM = s.ip(ip_panel);
  spinv_sizes z;
  spinv_workspace_size(sym, SM, true, s.ip(ip_limC), s.ip(ip_blksz), s.ip(ip_spdopt), z);
  if (std::abs(i64(level)) >= 3) {
    // 2^-17 turns a count of 8-byte values into units of 2^20 bytes: 131072 values print as 1.
    const float mb = 0x1p-17f;
    rt::write(6, "(A,I11)", "   maxnd    =", z.maxnd);
    rt::write(6, "(A,I11)", "   maxnc    =", z.maxnc);
    rt::write(6, "(A,I11)", "   maxTMP   =", z.maxTMP);
    rt::write(6, "(A,F11.3)", "       MB   =", float(z.maxTMP) * mb);
    rt::write(6, "(A,F11.3)", "maxTMP/|Lx|=", float(z.maxTMP) / float(s.ip(ip_lx)));
    rt::write(6, "(A,3I11)", "size: full, panel-spd, panel-mem", z.full, z.panel_spd, z.panel_mem);
    rt::write(6, "(A,3F11.3)", "MB  : full, panel-spd, panel-mem", float(z.full) * mb, float(z.panel_spd) * mb,
              float(z.panel_mem) * mb);
    rt::write(6, "(A,I11)", "   limC     =", s.ip(ip_limC));
    rt::write(6, "(A,I11)", "   blksz    =", s.ip(ip_blksz));
    rt::write(6, "(A,I11)", "   spdopt   =", s.ip(ip_spdopt));
    rt::write(6, "(A,I11)", "nthreads  =", s.ip(ip_inverse_threads));
  }
  invmf_settings o;
  o.SM = SM;
  o.ldl = true;
  o.limC = s.ip(ip_limC);
  o.blksz = static_cast<i32>(s.ip(ip_blksz));
  o.spdopt = s.ip(ip_spdopt);
  o.maxnd = z.maxnd;
  o.maxnc = z.maxnc;
  o.maxTMP = z.maxTMP;
  const inverse_kernels k = kernels ? *kernels : standard_inverse_kernels();
  std::span<double> sx2(s.factor.sx2.data(), std::size_t(s.factor.sx2.size()));
  const i32 status = supernodal_sx2_invmf(sym, sx2, {s.factor.cflag.data(), std::size_t(s.factor.cflag.size())}, o, k);
  // Set before the status is examined, because a walk that fails midway has already replaced part
  // of the factor, which must not be used again.
  s.ip(ip_step) = step_inverse;
  if (status == invmf_lapack) return st_inverse;
  if (status != 0) return st_numfac;
  if (check_ija(n, ia, ja) != 0) return st_input;
  const i32* iperm = s.ordering.iperm.data() - 1;
  for (i32 i = 1; i <= n; ++i) {
    const i32 r = iperm[i];
    for (i64 p = ia[std::size_t(i - 1)]; p < ia[std::size_t(i)]; ++p) {
      const i32 c = iperm[ja[std::size_t(p - 1)]];
      i64 pos = 0;
      // The lower triangle is the one stored, so the permuted pair is put in order: with iperm =
      // {3, 1, 2} entry (1, 2) becomes r = 3, c = 1 and is read at (3, 1).
      const double v = get_sx2_factor_element(sym, sx2, SM, std::max(r, c), std::min(r, c), pos);
      if (pos == 0) return st_size;
      a[std::size_t(p - 1)] = v;
    }
  }
  s.ip(ip_inv_mem) = z.maxTMP;
  s.rp(rp_inverse_cpu) = double(common::cputime()) - double(cpu0);
  s.rp(rp_inverse_wall) = elapsed_clock(clock0, common::clock_count());
  return st_ok;
}

} // namespace tessaly
