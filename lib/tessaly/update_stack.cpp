// Tessaly update-stack factorizations: VARIANT 1 and 2 on one body, their store checks and trace.
#include "tessaly/update_stack.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <new>

#include "runtime/units.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

int int4(i64 v) { return static_cast<int>(v); }

// The trace's stopwatch: the sums are double, each interval single precision.
using clock_type = std::chrono::steady_clock;
struct stopwatch {
  clock_type::time_point t0 = clock_type::now();
  // Seconds since the last lap (or the start), and a new lap.
  float lap() {
    // The reading taken here also becomes the new start, so consecutive laps join without a gap
    // and no time between them is lost from the sums.
    const auto t1 = clock_type::now();
    const float s = std::chrono::duration<float>(t1 - t0).count();
    t0 = t1;
    return s;
  }
};

// Totals over all supernodes, in seconds. index and value are timed by a second stopwatch inside
// the push phase, so their time is contained in push_norm too and must not be added to it. next
// counts the supernodes whose parent is the one right after them.
struct trace_sums {
  double pop_norm = 0, mod_norm = 0, push_norm = 0, index = 0, value = 0, pop_panel = 0, mod_panel = 0;
  i32 next = 0;
};

void write_trace(int variant, const trace_sums& s, i32 ns) {
  rt::write(6, "(A)", variant == 1 ? "VARIANT 1 ********************" : "VARIANT 2 ********************");
  rt::write(6, "(A,F7.2)", "pop  norm ", s.pop_norm);
  rt::write(6, "(A,F7.2)", "mod  norm ", s.mod_norm);
  rt::write(6, "(A,F7.2)", "push norm ", s.push_norm);
  rt::write(6, "(A,F7.2)", " - index  ", s.index);
  rt::write(6, "(A,F7.2)", " - U value", s.value);
  rt::write(6, "(A,F7.2)", "pop  panel", s.pop_panel);
  rt::write(6, "(A,F7.2)", "mod  panel", s.mod_panel);
  rt::write(6, "(A,2I7)", "next/full", s.next, ns);
}

// An array of n (at least 1) elements, zeroed when asked; a failed allocation throws bad_alloc.
template <class T>
std::unique_ptr<T[]> obtain(i64 n, bool zero) {
  // Zero or negative counts become one element, so every store has a valid pointer even when the
  // factorization needs none of it.
  const i64 m = std::max<i64>(n, 1);
  // Compares element counts rather than bytes, since the product with sizeof(T) could wrap.
  if (m > i64(std::numeric_limits<std::size_t>::max() / sizeof(T))) throw std::bad_alloc();
  // The trailing () zeroes the elements; without it numbers are left uninitialized and must be
  // written before they are read.
  T* p = zero ? new (std::nothrow) T[std::size_t(m)]() : new (std::nothrow) T[std::size_t(m)];
  if (p == nullptr) throw std::bad_alloc();
  return std::unique_ptr<T[]>(p);
}

// Whether the caller's arrays and stores hold what the factorization needs (one pass of
// size_update_stack); status 1 when its own stack cannot be allocated.
bool stores_suffice(const symbolic_record& sym, std::span<const double> sx2, std::span<const i32> cflag,
                    const engine_settings& set, i64 threshold, bool variant2, const stack_stores& st, i32& status) {
  stack_sizes z;
  size_update_stack(sym, set.SM, threshold, z, status);
  if (status != 0) return false;
  const i32 ns = sym.ns();
  i64 widest = 0;
  // The widest supernode by rows below the diagonal block. It bounds the pending relative indices
  // and each half of the update positions, both of which are allocated from max_rows.
  for (i32 J = 1; J <= ns; ++J) widest = std::max(widest, sym.rowptr(J + 1) - sym.rowptr(J));
  const stack_stores need = smallest_stores(z, variant2);
  const i64 values = ns > 0 ? sym.valptr(ns + 1) - 1 : 0;
  return st.buffer >= need.buffer && st.depth >= need.depth && st.index_size >= need.index_size &&
         st.value_size >= need.value_size && st.diagonal_copy >= need.diagonal_copy && set.max_rows >= widest &&
         i64(sx2.size()) >= values && i64(cflag.size()) >= sym.n();
}

// The pending update: J-1's update matrix left in the buffer for J.
struct pending_update {
  bool any = false;
  i32 W = 0;
  i64 at = 0;          // offset in the buffer
  bool panel = false;  // panel-packed, positions in half `half` of the update positions
  int half = 0;
};

// Works through the supernodes in ascending order. Each one absorbs the pending update and its
// stacked updates, is factorized, and then leaves its own update matrix in the buffer, packs it
// onto the stack, or drops it when no parent takes it. Both variants share this body and differ in
// where the update matrix lies and whether it may be panel-packed.
void update_stack_factor(int variant, const symbolic_record& sym, std::span<double> sx2, std::span<i32> cflag,
                         const engine_settings& set, i64 threshold, const stack_stores& st, const dense_kernels& k,
                         i32& rank, i32& status) {
  const bool v2 = variant == 2;
  status = 1;
  rank = sym.n();
  {
    i32 s = 0;
    // Runs before anything is allocated or written to sx2 and cflag, so a refusal leaves the
    // caller's data as it was. A nonzero s means the sizing pass itself ran out of memory;
    // otherwise a store is too small.
    if (!stores_suffice(sym, sx2, cflag, set, threshold, v2, st, s)) {
      status = s != 0 ? 1 : 4;
      return;
    }
  }
  const i32 n = sym.n(), ns = sym.ns();
  const i64 SM = set.SM, rows = std::max<i64>(set.max_rows, 1);
  std::unique_ptr<update_entry[]> stack;
  std::unique_ptr<double[]> buffer, values, copy;
  std::unique_ptr<i32[]> indices, pending_rel;
  std::unique_ptr<i64[]> dpos, positions;
  try {
    // One entry more than the depth, because entry 0 is never pushed. Its zeroed last_index and
    // last_value make the first real entry start at position 1 in both stores.
    stack = obtain<update_entry>(st.depth + 1, true);
    // Starts at zero because update contributions are added into it. VARIANT 1 takes two halves of
    // st.buffer words each, VARIANT 2 a single area of st.buffer words.
    buffer = obtain<double>(v2 ? st.buffer : 2 * st.buffer, true);
    indices = obtain<i32>(st.index_size, false);
    values = obtain<double>(st.value_size, false);
    copy = obtain<double>(st.diagonal_copy, true);
    pending_rel = obtain<i32>(rows, false);
    dpos = obtain<i64>(n, false);
    if (v2) positions = obtain<i64>(2 * rows, false);
  } catch (const std::bad_alloc&) {
    return;  // status 1; the arrays obtained so far are released
  }
  status = 0;
  trace_sums sums;
  if (ns < 1) {
    write_trace(variant, sums, ns);
    return;
  }
  set_diagonal_positions(sym.rowptr.vec(), SM, ns, sym.snode.vec(), {dpos.get(), std::size_t(std::max(n, 1))});
  double* x = sx2.data() - 1;  // positions from 1
  double* buf = buffer.get();
  i64* pos[2] = {positions.get(), positions ? positions.get() + rows : nullptr};
  i64 top = 0;
  pending_update pend;
  int half = 0;  // VARIANT 1: the half of the buffer for the next update matrix; VARIANT 2: the free positions half
  for (i32 J = 1; J <= ns; ++J) {
    // f is the first column and t the number of columns: with snode(J) = 5 and snode(J + 1) = 8, t
    // is 3 and the supernode covers columns 5 to 7.
    const i32 f = sym.snode(J), t = sym.snode(J + 1) - f;
    const i32 W = int4(sym.rowptr(J + 1) - sym.rowptr(J)), P = sym.stree(J);
    double* Jb = x + sym.valptr(J);
    i32* flags = cflag.data() + (f - 1);
    i32 zeros = 0, info = 0;
    stopwatch clock;
    // A supernode in this form only absorbs updates and is factorized. It pushes nothing and
    // leaves nothing pending, so the branch ends with continue and the half stays as it was.
    if (panel_packed(t, W, SM)) {
      const i64 np = ceil_div(t, SM);
      const i64* dp = dpos.get() + (f - 1);
      if (pend.any && pend.W > 0) {
        if (pend.panel)
          add_panel_pending_update_panel(Jb, dp, pend.W, pending_rel.get(), buf + pend.at, pos[pend.half]);
        else
          add_pending_update_panel(Jb, dp, pend.W, pending_rel.get(), buf + pend.at);
      }
      pop_panel_updates(top, stack.get(), indices.get(), values.get(), J, Jb, dp);
      sums.pop_panel += clock.lap();
      copy_panel_diagonal(t, Jb, copy.get(), np, SM);
      snll_factor_panels_kachman(t, Jb, SM, np, info, set.abs_tol, set.rel_tol, zeros, copy.get(), flags, k);
      rank -= zeros;
      sums.mod_panel += clock.lap();
      pend.any = false;
      continue;
    }
    // J's own update matrix O: its form, size and place in the buffer.
    const bool panel_own = v2 && W >= threshold && W > 0;
    // The product is taken in 64 bits, since W * W passes the 32-bit range from W = 46341 on.
    i64 npu = 0, osize = i64(W) * W;
    if (panel_own) {
      npu = ceil_div(W, SM);
      // Full SM by SM blocks of the lower block triangle. With SM = 4 and W = 10 there are 3 block
      // rows, hence 6 blocks and 96 words, against 100 for the full square.
      osize = SM * SM * (npu * (npu + 1) / 2);
      // The positions go to the free half, because the pending update may still need those in the
      // other half when it is added below.
      set_panel_packed_positions(W, npu, SM, pos[half]);
    }
    i64 at = 0;
    if (!v2)
      at = half * st.buffer;
    else if (pend.any && pend.at == 0 && osize > 0)
      at = st.buffer - osize;
    double* D = Jb;
    // The diagonal block takes the first t * t words of the supernode, and the W rows below it
    // follow directly.
    double* B = Jb + i64(t) * t;
    double* O = buf + at;
    if (pend.any && pend.W > 0) {
      double* U = buf + pend.at;
      const i32* rel = pending_rel.get();
      // Four kernels cover the combinations of pending form and own form; the positions of a half
      // are passed only for a matrix that is panel-packed.
      if (!pend.panel && !panel_own)
        add_pending_update(t, W, D, B, O, pend.W, rel, U);
      else if (!panel_own)
        add_panel_pending_update(t, W, D, B, O, pend.W, rel, U, pos[pend.half]);
      else if (!pend.panel)
        add_pending_update_to_panel_own(t, W, D, B, O, pos[half], pend.W, rel, U);
      else
        add_panel_pending_update_to_panel_own(t, W, D, B, O, pos[half], pend.W, rel, U, pos[pend.half]);
    }
    pend.any = false;
    if (panel_own)
      pop_updates_to_panel_own(t, W, top, stack.get(), indices.get(), values.get(), J, D, B, O, pos[half]);
    else
      pop_normal_updates(t, W, top, stack.get(), indices.get(), values.get(), J, D, B, O);
    sums.pop_norm += clock.lap();
    factor_supernode_with_update(t, W, D, B, O, copy.get(), panel_own, SM, npu, set.abs_tol, set.rel_tol, set.block,
                                 flags, zeros, k, info);
    rank -= zeros;
    sums.mod_norm += clock.lap();
    if (P == J + 1) {
      ++sums.next;
      // Overwrites the indices of the previous pending update, which is possible only because that
      // update was already added above.
      set_relative_indices2(sym, P, J, pending_rel.get());
      pend = {true, W, at, panel_own, half};
      // VARIANT 1 changes halves only when an update stays pending. After a push or a drop, the
      // same half serves the next supernode.
      if (!v2) half = 1 - half;
    } else if (P > 0 && W > 0) {
      // The new entry continues where the one below it ends. On an empty stack with W = 3 it gets
      // indices 1 to 3 and values 1 to 6, as the packed triangle holds 3 * 4 / 2 values.
      const update_entry below = stack[std::size_t(top)];
      update_entry& e = stack[std::size_t(++top)];
      e.target = P;
      e.first_index = below.last_index + 1;
      e.last_index = e.first_index + W - 1;
      e.first_value = below.last_value + 1;
      e.last_value = e.first_value + i64(W) * (W + 1) / 2 - 1;
      stopwatch part;
      set_relative_indices2(sym, P, J, indices.get() + (e.first_index - 1));
      sums.index += part.lap();
      if (panel_own)
        pack_panel_update_matrix(W, O, pos[half], values.get() + (e.first_value - 1));
      else
        pack_update_matrix(W, O, values.get() + (e.first_value - 1));
      sums.value += part.lap();
    } else if (osize > 0) {
      std::fill(O, O + osize, 0.0);  // no parent to take it: the buffer stays zero where nothing is held
    }
    sums.push_norm += clock.lap();
    // VARIANT 2 alternates after every supernode that gets here, so the next one writes its
    // positions away from those recorded in pend.half.
    if (v2) half = 1 - half;
  }
  if (set.ldl) convert_ll_to_ldl(sym, sx2, SM, k);
  write_trace(variant, sums, ns);
}

} // namespace

// Only the buffer depends on the variant; the other sizes are taken over as they are.
stack_stores smallest_stores(const stack_sizes& z, bool variant2) {
  stack_stores s;
  s.buffer = variant2 ? z.largest_buffer : z.largest_update;
  s.depth = z.depth;
  s.index_size = z.index_total;
  s.value_size = z.value_total;
  s.diagonal_copy = z.largest_width;
  return s;
}

void supernodal_sx2_variant1(const symbolic_record& sym, std::span<double> sx2, std::span<i32> cflag,
                             const engine_settings& settings, const stack_stores& stores, const dense_kernels& k,
                             i32& rank, i32& status) {
  // With the largest 64-bit threshold no W reaches the panel form, so the stores are also sized
  // for full square updates.
  update_stack_factor(1, sym, sx2, cflag, settings, std::numeric_limits<i64>::max(), stores, k, rank, status);
}

void supernodal_sx2_variant2(const symbolic_record& sym, std::span<double> sx2, std::span<i32> cflag,
                             const engine_settings& settings, i32 threshold, const stack_stores& stores,
                             const dense_kernels& k, i32& rank, i32& status) {
  update_stack_factor(2, sym, sx2, cflag, settings, threshold, stores, k, rank, status);
}

} // namespace tessaly
