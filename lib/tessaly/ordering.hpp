// Tessaly ordering step: the fill-reducing permutation of an upper-stored pattern by one of the
// solver's methods, refined by a postorder of its elimination tree and checked, with its
// statistics.
//
// Methods (integer parameter 13): 0 the nested-dissection placeholder (identity), 1 AMD, 2 QAMD,
// 3 AMF, 4 multiple minimum degree (varnex::GENMMD), 5 AMDPRE, 8 natural order, 9 the caller's
// permutation, 11 AMDpre0 (not supported: stops). A code outside the table answers status 6.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tessaly/state.hpp"

namespace tessaly {

// Settings of an ordering, taken from the solver's parameters.
struct ordering_settings {
  std::int32_t method = 1;                       // integer parameter 13
  std::int32_t mmd_delta = 0;                    // integer parameter 29: delta of method 4
  std::array<std::int32_t, 8> metis_options{};   // integer parameters 30 .. 37
  double dense_factor = 1.0;                     // real parameter 12: dense-row factor of method 5
};

// What an ordering records besides perm and iperm.
struct ordering_outcome {
  std::int64_t dense_rows = 0;  // rows set apart by method 5 (integer parameter 56)
  double cpu_seconds = 0.0;     // real parameter 51
  double wall_seconds = 0.0;    // real parameter 52
};

// Workspace of a method for a graph of glen entries: for methods 1, 2, 3, 5 and 11
// iwlen8 = max(glen + 2n + 1, trunc(1.25·(glen + 1))), else glen; iwlen is the same maximum formed
// in 4-byte integers (only printed).
struct ordering_workspace {
  std::int64_t iwlen8 = 0;
  std::int32_t iwlen = 0;
};
ordering_workspace workspace_of(std::int32_t method, std::int32_t n, std::int64_t glen);

// The label printed behind "   Ordering =" for a method: " AMD4" / " AMD8" (and QAMD, AMF) by
// whether iwlen8 fits 4-byte pointers, " AMDPRE int(4)" / " AMDPRE int(8)" by whether 20·nnz
// fits a 4-byte integer, " METIS", " MMD", " natural", " user", " AMDpre0"; empty for a code
// outside the table.
std::string_view method_label(std::int32_t method, std::int64_t iwlen8, std::int64_t nnz);

// The nested-dissection placeholder with the argument list of its library entry: prints
// "Caution: You actually use a dummy subroutine for METIS_NodeND." and returns the identity in
// perm and iperm (nothing for nvtxs < 1); the other arguments are not read.
void METIS_NodeND(std::int32_t nvtxs, std::span<const std::int32_t> xadj, std::span<const std::int32_t> adjncy,
                  std::int32_t numflag, std::span<const std::int32_t> options, std::span<std::int32_t> perm,
                  std::span<std::int32_t> iperm);

// Method 11: prints "original amdpre:" and "Not supported in this version." and stops the run.
[[noreturn]] void order_amdpre0(std::int32_t n, std::span<const std::int32_t> xadj,
                                std::span<const std::int32_t> adjncy, std::span<std::int32_t> perm,
                                std::span<std::int32_t> iperm);

// Orders the pattern (ia, ja) of order n >= 1 (checked by check_ija: status 91) with the method of
// the settings. caller_perm is read by method 9 (the identity without it). On success (status 0)
// ord holds perm and iperm (n entries each) and outcome the statistics; on failure ord is left
// as it was: 1 when a work array cannot be obtained, 92 when the graph is too large for the
// method's 4-byte workspace, 6 for a method that does not exist (or is not built) and for a
// permutation that does not pass the check. At |level| > 2 prints the progress lines.
std::int32_t order_pattern(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                           const ordering_settings& settings, std::optional<std::span<const std::int32_t>> caller_perm,
                           std::int32_t level, ordering_record& ord, ordering_outcome& outcome);

// The ordering step of the solver on its state: status 4 for n < 1 (or a caller array shorter
// than n), 3 when the step code is above 10, else order_pattern with the method given and the
// state's settings. On success the state holds the ordering, step code 10 and the parameters
// 41 (n), 42 (stored entries), 48 (method), 56, real 51 and 52; perm and iperm are copied into
// the caller's arrays when given. A failure leaves the state as it was.
std::int32_t find_ordering(solver_state& s, std::int32_t n, std::span<const std::int32_t> ia,
                           std::span<const std::int32_t> ja, std::int32_t method,
                           std::optional<std::span<std::int32_t>> perm, std::optional<std::span<std::int32_t>> iperm,
                           std::int32_t level = 0);

} // namespace tessaly
