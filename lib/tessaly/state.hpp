// Tessaly solver state: the step code, the 128 integer and 128 real parameters with their
// defaults and set-one rules, and the eleven arrays of the ordering and the supernodal factor.
//
// One record per process (state(), a member of the module record tessaly::module()); only the
// driver's entries reach for it. The layers below (ordering, analysis, numeric factorization,
// solves, inverse) take the parts they read and write as arguments: the parameters as values, the
// ordering, the symbolic record and the factor record.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/array.hpp"
#include "tessaly/layout.hpp"

namespace tessaly {

inline constexpr int nparams = 128;

// Step codes (integer parameter 1).
inline constexpr std::int64_t step_never = 0;      // the zeroed record before any initialisation
inline constexpr std::int64_t step_fresh = 1;      // initialised, no matrix processed
inline constexpr std::int64_t step_ordered = 10;   // perm and iperm valid
inline constexpr std::int64_t step_symbolic = 20;  // supernodal structure laid out
inline constexpr std::int64_t step_numeric = 30;   // sx2 holds the factor
inline constexpr std::int64_t step_inverse = 40;   // sx2 holds the inverse on the pattern of L

// Numbers of the integer parameters that the solver reads or writes.
enum iparm : int {
  ip_step = 1,             // step code
  ip_constraints = 2,      // 1 once the caller supplied constraint flags
  ip_auto_panel = 3,       // the symbolic factorization chooses the panel size
  ip_inverse_threads = 4,  // threads of the sparse inverse (printed only)
  ip_panel = 10,           // panel size SM
  ip_diag_block = 11,      // block size of the diagonal-block factorization with the pivot test
  ip_split = 12,           // split width of supernodes with rows below
  ip_method = 13,          // ordering method
  ip_logdet = 14,          // log-determinant during the numeric factorization
  ip_pivot_test = 15,      // modification of zero or negative pivots
  ip_limC = 16,            // sparse inverse: rows below from which C is held in panels
  ip_blksz = 17,           // sparse inverse: panel width of C
  ip_spdopt = 18,          // sparse inverse: form of C in panels
  ip_factor_type = 19,     // 1 Cholesky L L', 2 LDL'
  ip_fact_algo = 20,       // factorization algorithm (reported only)
  ip_inv_algo = 21,        // inversion algorithm (reported only)
  ip_skip_load = 22,       // factorize sx2 as it stands
  ip_level3 = 23,          // numeric factorization by level-3 updates (1) or the column updates (0)
  ip_mmd_delta = 29,       // delta of the multiple minimum degree method
  ip_metis_options = 30,   // 30 .. 37: the options of the nested-dissection method
  ip_n = 41,               // order of the ordered pattern
  ip_nnz = 42,             // stored entries of the ordered pattern
  ip_nsuper = 43,          // number of supernodes
  ip_lx = 44,              // entries of sx2
  ip_first_counts = 45,    // sum of the counts of the supernodes' first columns
  ip_rows_below = 46,      // entries of the row indices
  ip_max_count = 47,       // largest column count of L
  ip_method_used = 48,     // ordering method of the last ordering
  ip_fact_mem = 49,        // work store of the numeric factorization, 8-byte words
  ip_inv_mem = 50,         // work store of the sparse inverse, 8-byte words
  ip_rank = 51,            // rank of the factored matrix
  ip_flagged = 53,         // constraint flags set at the end of the numeric factorization
  ip_l0 = 54,              // structurally non-zero entries of L
  ip_dense_rows = 56,      // dense rows removed by the last ordering
  ip_axpy = 90,            // choice between the two AXPY kernels of the factorization
};

// Numbers of the real parameters that the solver reads or writes.
enum rparm : int {
  rp_rel_tol = 10,       // first tolerance of the pivot modification
  rp_abs_tol = 11,       // second tolerance
  rp_dense_factor = 12,  // dense-row factor of the pre-processed ordering
  rp_logdet = 41,        // log-determinant of the last numeric factorization
  rp_order_cpu = 51,     // processor and wall-clock seconds of the last ordering,
  rp_order_wall = 52,
  rp_symfac_cpu = 53,    // of the last symbolic factorization,
  rp_symfac_wall = 54,
  rp_numfac_cpu = 55,    // of the last numeric factorization,
  rp_numfac_wall = 56,
  rp_solve_cpu = 57,     // of the last solution,
  rp_solve_wall = 58,
  rp_inverse_cpu = 59,   // of the last sparse inversion
  rp_inverse_wall = 60,
};

// The ordering of the current matrix: perm(k) = input row at position k, iperm(i) = position of
// input row i (n entries each, empty before an ordering).
struct ordering_record {
  rt::Array<std::int32_t> iperm, perm;
  void clear() {
    iperm.clear();
    perm.clear();
  }
};

// The values of a factor: zero pages until written, so that laying out a factor of gigabytes
// costs no time before the numeric factorization fills it.
using factor_values = rt::Array<double, rt::zero_pages_allocator<double>>;

// The values of the factor: sx2 (integer parameter 44 entries, layout in layout.hpp) and one
// 4-byte logical constraint flag per equation in pivot order (true: all bits set, tested on bit 0).
struct factor_record {
  rt::Array<std::int32_t> cflag;
  factor_values sx2;
  std::vector<double> solve_work;  // the one-vector solve's work, kept so that a solve allocates nothing
  void clear() {
    sx2.clear();
    cflag.clear();
    std::vector<double>().swap(solve_work);
  }
};

// The solver state. At program start every parameter is 0 and the not-initialised flag is set;
// the first operation of the driver initialises it (reset()).
struct solver_state {
  bool not_initialised = true;
  rt::Array<std::int64_t> iparm = rt::Array<std::int64_t>(nparams);
  rt::Array<double> rparm = rt::Array<double>(nparams);
  factor_record factor;        // array slots 0, 1
  symbolic_record symbolic;    // slots 2 .. 8
  ordering_record ordering;    // slots 9, 10

  std::int64_t& ip(int k) { return iparm(k); }
  std::int64_t ip(int k) const { return iparm(k); }
  double& rp(int k) { return rparm(k); }
  double rp(int k) const { return rparm(k); }
  std::int64_t step() const { return iparm(ip_step); }

  // The state reset (init_solver_state): frees the eleven arrays (last first), zeroes every
  // parameter, stores the defaults and step code 1, and clears the not-initialised flag.
  void reset();
  // Initialises a record that was never initialised (the rule of every public operation).
  void ensure_initialised() {
    if (not_initialised) reset();
  }
};

// The process-wide solver state. Only the driver's entries call this; everything below them gets
// the state or its parts as arguments.
solver_state& state();

// Stores the solver's defaults in a parameter pair: integer 1 = 1, 10 = 256, 11 = 256,
// 12 = 2147483647, 13 = 1, 15 = 1, 16 = 8192, 17 = 256, 19 = 2, 20 = 2, 21 = 3, 23 = 1, 48 = -1, 90 = 1;
// real 10 = 1e-10, 11 = 1e-10, 12 = 1.0; the other entries are left as they are. Both spans hold
// entry k at index k-1 and at least 90 (integer) and 12 (real) entries.
void store_default_parameters(std::span<std::int64_t> iparm, std::span<double> rparm);

// The caller-owned form of the defaults: zeroes the first n entries of both arrays (n clipped to
// their lengths), then stores the defaults whatever n is; entries 2, 3, 4, 14, 18, 22 and 29 to 37
// become 0. Stops when an array is too short for the defaults.
void set_default_parameters(std::int32_t n, std::span<std::int64_t> iparm, std::span<double> rparm);

// Takes the state back to step 20 for new values on the same pattern: when the step code is at
// least 20 and integer parameter 44 is positive, zero-fills the first (parameter 44) entries of
// sx2 (as far as it is allocated) and sets step 20; otherwise changes nothing. It does not look
// at the not-initialised flag.
void clear_factor(solver_state& s);

// Set-one of integer parameter number (status 0; 22 for a number outside 1..128 or when neither
// value is given). The 8-byte value wins over the 4-byte one. Only numbers 3, 4, 10 to 23, 29 and
// 30 to 37 can be set, each by its rule (parameter table of the solver; 23 takes 0 or 1); a value
// that breaks the rule is ignored with status 0. Initialises a never-initialised state first.
std::int32_t set_int_param(solver_state& s, std::int32_t number, const std::int32_t* value4,
                           const std::int64_t* value8);
// Set-one of real parameter number: 10, 11 and 12 take a value >= 0 (a negative value or NaN is
// ignored), every other number in 1..128 is ignored (status 0); 22 outside 1..128.
std::int32_t set_real_param(solver_state& s, std::int32_t number, double value);

// Get-one: copies parameter number (1..128, results included; else status 22 and nothing
// copied) into the value when one is given; get_int_param gives the low 32 bits.
std::int32_t get_int_param8(solver_state& s, std::int32_t number, std::int64_t* value);
std::int32_t get_int_param(solver_state& s, std::int32_t number, std::int32_t* value);
std::int32_t get_real_param(solver_state& s, std::int32_t number, double* value);

// Applies the set-one rule to parameter k with element k of every array given (k = 1 .. 128, or
// up to the array's length when it is shorter).
void set_all_params(solver_state& s, std::optional<std::span<const std::int32_t>> iparm4,
                    std::optional<std::span<const double>> rparm, std::optional<std::span<const std::int64_t>> iparm8,
                    std::optional<std::span<const double>> rparm2);
// Copies all parameters into every array given (as far as it holds them); the 4-byte array gets
// the low 32 bits of each integer parameter.
void get_all_params(solver_state& s, std::optional<std::span<std::int32_t>> iparm4,
                    std::optional<std::span<double>> rparm, std::optional<std::span<std::int64_t>> iparm8);

} // namespace tessaly
