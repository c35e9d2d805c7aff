// The Tessaly supernodal solver as the Varnex package calls it: the task-code driver with its
// arguments, the saved state, the solver's reset, the text of a status, the factor copy and the
// product of the inverse factor with a block of vectors.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sparse/views.hpp"
#include "tessaly/state.hpp"

namespace tessaly {

// A caller-owned copy of the solver state (tasks 71 to 73): ten array slots, absent when empty,
// the 128 integer and 128 real parameters and the not-initialised flag. It starts empty; the
// Varnex package holds one and touches none of its fields.
struct saved_state {
  std::vector<std::int32_t> perm, iperm, first_columns, column_to_supernode, tree;
  std::vector<std::int64_t> value_pointers, row_pointers;
  std::vector<std::int32_t> row_indices;
  std::vector<double> sx2;
  std::vector<std::int32_t> constraints;  // 4-byte logicals
  std::array<std::int64_t, 128> iparams{};
  std::array<double, 128> rparams{};
  bool not_initialised = true;
};

// The 28 optional arguments of TessalyPak after the task code, in the driver's order (the number
// is the position of the argument). An absent argument is an empty optional or a null pointer.
struct pak_args {
  const std::int32_t* n = nullptr;                          // 2  order
  std::optional<std::span<const std::int32_t>> ia, ja;      // 3, 4  upper triangle by rows
  std::optional<std::span<double>> a;                       // 5  values (task 61 writes the inverse)
  std::optional<std::span<std::int32_t>> perm, iperm;       // 6, 7
  std::optional<std::span<const double>> rhs;               // 8  right-hand side
  std::optional<std::span<double>> sol;                     // 9  solution; may be the same array as 8
  const std::int32_t* trans = nullptr;                      // 10
  const std::int32_t* nrhs = nullptr;                       // 11
  std::optional<sparse::mat_ref<const double>> B;           // 12
  std::optional<sparse::mat_ref<double>> X;                 // 13
  std::optional<std::span<const std::int32_t>> set_constraints;  // 14  4-byte logicals
  std::optional<std::span<std::int32_t>> get_constraints;        // 15
  std::optional<std::span<std::int32_t>> iparams4;          // 16
  std::optional<std::span<double>> rparams;                 // 17
  const std::int32_t* param = nullptr;                      // 18  parameter code
  std::int32_t* ivalue = nullptr;                           // 19  4-byte integer value
  double* rvalue = nullptr;                                 // 20  real value
  std::optional<std::span<std::int64_t>> iparams8;          // 21
  std::optional<std::span<double>> rparams2;                // 22
  std::int64_t* ivalue8 = nullptr;                          // 23
  double* rvalue2 = nullptr;                                // 24
  std::int32_t* unit = nullptr;                             // 25  rank out, or the file unit in
  double* det = nullptr;                                    // 26  determinant or log-determinant
  saved_state* state = nullptr;                             // 27
  const std::int32_t* msglvl = nullptr;                     // 28  message level (absent: 0)
  std::int32_t* status = nullptr;                           // 29  status out
};

// The solver's single task-code entry: runs task on the solver state, first running the earlier
// steps (ordering, symbolic and numeric factorization) that the state lacks for it.
void TessalyPak(std::int32_t task, const pak_args& args);

// Releases the solver's arrays and restores its default parameters, so that the next task starts
// from nothing.
void init_solver_state();

// The solver's 60-character text for status (blank-padded or cut to 60 characters).
std::string status_message(std::int32_t status);

// Copies the factor storage into compressed rows that the caller allocated (ia: n+1; ja, a: the
// count of integer parameter 54). With with_constraints, values in the columns of constrained
// equations are 0. Writes nothing before a symbolic factorization; stops, before writing, for
// shorter arrays or a factor past the 4-byte row pointers.
void get_factor_ija(std::span<std::int32_t> ia, std::span<std::int32_t> ja, std::span<double> a,
                    bool with_constraints = true);

// X(r, ·) ← [P']·op(L)·[P]·X(r, ·) for the nrhs right-hand sides in the rows of X (nrhs × n);
// only the inverse (not transposed) is carried out, the other two print "Not implemented yet."
// and stop. Status 3 when the solver holds no factor, 13 for n or nrhs below 1, 4 when X is not
// nrhs × n (X untouched).
void mult_sx2_inv_vectors(std::int32_t nrhs, sparse::mat_ref<double> X, std::int32_t& status, bool inverse = false,
                          bool transposed = false, bool preperm = true, bool postperm = true,
                          std::int32_t msglvl = 0);

// Process-wide record of the module: the solver state (state(), reached only by the driver's
// entries).
struct tessaly_module {
  solver_state solver_record;
  void reset() { *this = tessaly_module{}; }
};
tessaly_module& module();

} // namespace tessaly
