// Tessaly update-stack factorizations (VARIANT 1 and 2): the supernodal Cholesky factor of the
// matrix loaded in sx2, with the diagonal blocks, pivot test and zero-pivot treatment of the
// left-looking engine (engines.hpp), but with the work flowing from child to parent: as soon as
// supernode J is factorized it forms its update matrix U(J) = (absorbed updates) - L21·L21' over
// its W rows below with one DSYRK, and hands it to its parent. The update of a child that directly
// precedes its parent stays in the dense buffer as the pending update; any other is packed and
// pushed onto the update stack with its relative indices in the parent. Before its own
// factorization a supernode absorbs the pending update and the stacked updates addressed to it
// (extend-add, stack_kernels.hpp). The supernodes must be in a postorder of the supernodal tree
// (the ordering step's postorder gives it): then J's stacked updates are exactly those on top.
//
// VARIANT 2 holds an update matrix with W >= threshold panel-packed, and uses one dense buffer
// from both ends instead of two fixed halves.
//
// Both print, on success, the trace "VARIANT 1 ********************" (or 2), seven (A,F7.2)
// lines of wall-clock seconds and the "next/full" line (A,2I7): the supernodes whose parent is
// the next one, and ns. Everything runs on the calling thread (the BLAS may run threads of its
// own).
#pragma once
#include <cstdint>
#include <span>

#include "tessaly/engines.hpp"
#include "tessaly/stack_kernels.hpp"

namespace tessaly {

// The sizes of the drivers' work stores (all 8-byte: stacked updates of fronts with a few 10^4
// rows pass 2^31 values).
struct stack_stores {
  std::int64_t buffer = 0;         // VARIANT 1: words of each half of the dense buffer; VARIANT 2: of the buffer
  std::int64_t depth = 0;          // the stack has entries 0 .. depth
  std::int64_t index_size = 0;     // 4-byte integers of the relative-index store
  std::int64_t value_size = 0;     // 8-byte reals of the value store
  std::int64_t diagonal_copy = 0;  // 8-byte reals of the diagonal copy
};

// The smallest stores that size_update_stack's results allow: the buffer half of VARIANT 1 (sizes
// taken with a threshold above every W) is the largest update, the buffer of VARIANT 2 the largest
// buffer need.
stack_stores smallest_stores(const stack_sizes& sizes, bool variant2);

// VARIANT 1: the factor in sx2 (layout sym, panel size settings.SM), the cflag entry (all bits)
// of every zero pivot set, rank = n minus the zero pivots, converted to L D L' when settings.ldl.
// settings.max_rows sizes the pending relative indices (at least the largest W); work_size and
// level3 are not read. status 0; 4 when a store, max_rows, sx2 or cflag is smaller than the
// factor needs (size_update_stack), before anything is written; 1 when a work array cannot be
// allocated (nothing done, nothing printed).
void supernodal_sx2_variant1(const symbolic_record& sym, std::span<double> sx2, std::span<std::int32_t> cflag,
                             const engine_settings& settings, const stack_stores& stores, const dense_kernels& k,
                             std::int32_t& rank, std::int32_t& status);

// VARIANT 2: the same, an update matrix with W >= threshold held panel-packed; the update positions
// take two halves of settings.max_rows entries.
void supernodal_sx2_variant2(const symbolic_record& sym, std::span<double> sx2, std::span<std::int32_t> cflag,
                             const engine_settings& settings, std::int32_t threshold, const stack_stores& stores,
                             const dense_kernels& k, std::int32_t& rank, std::int32_t& status);

} // namespace tessaly
