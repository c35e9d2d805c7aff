// Tessaly factorization engines, internal: the left-looking factorization with the pivot test as
// one body that the pivoting engine, the LDL driver and its diagnostic twin share, with what a
// caller may change (the diagonal positions, the update kernels of the column path) and watch (the
// steps of each supernode).
#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "tessaly/engines.hpp"

namespace tessaly::detail {

struct left_looking_hooks {
  // Diagonal positions, dpos[j-1] for column j (relative to the supernode's value pointer), read
  // instead of the record's.
  const std::int64_t* dpos = nullptr;
  // The column path's cases C and D and the subtraction of the store through the routines of
  // update_kernels.hpp instead of inline (the same operations in the same order).
  bool update_kernels = false;
  // Called for supernode J: begin once its row map is built, member before (done false) and after
  // (done true) the update by K, listed after its list, subtracted before and factored after its
  // diagonal-block factorization.
  std::function<void(std::int32_t J)> begin, listed, subtracted, factored;
  std::function<void(std::int32_t J, std::int32_t K, bool done)> member;
};

// supernodal_sx2_snll_kachman with hooks; empty hooks give that engine's factor bit for bit. The
// level-3 path (settings.level3) reads no hook: its diagonal positions are the record's.
void kachman_left_looking(const symbolic_record& sym, std::span<double> sx2, std::span<std::int32_t> cflag,
                          const engine_settings& settings, const dense_kernels& k, const left_looking_hooks& hooks,
                          std::int32_t& rank, std::int32_t& info);

// The panels of a panel-packed block of t columns with DPOTRF on each diagonal square (the
// potrf engine's); DPOTRF's info of the first square that fails, 0 if none.
std::int32_t factor_panels_potrf(std::int32_t t, double* block, std::int64_t SM, std::int64_t np,
                                 const dense_kernels& k);

} // namespace tessaly::detail
