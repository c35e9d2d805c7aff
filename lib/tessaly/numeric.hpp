// Tessaly numeric factorization: the load of the input matrix into the factor storage, and the
// numeric factorization step of the solver on its state (memory simulation, engine, rank, LDL'
// conversion, log-determinant).
#pragma once
#include <cstdint>
#include <span>

#include "tessaly/engines.hpp"
#include "tessaly/state.hpp"

namespace tessaly {

// Puts the values a of the upper-stored matrix (ia, ja) of order n, in the input numbering, into
// sx2 (zero-filled by the caller) at (max(p, q), min(p, q)), p = iperm(i), q = iperm(j): an entry
// and its mirror image land on one position, the later one in row order wins. With constraints,
// an entry in the row or column of a flagged equation (cflag bit 0, factor numbering) becomes 0.0,
// its diagonal 1.0. The place of each column in sx2 is worked out once per column before the
// entries are stored. Returns false at the first entry outside the pattern of L (nothing more is
// stored); a row past the last column of a panel-packed supernode prints "ERROR:
// set_sx2_factor_element() Element not allocated" and stops, as set_sx2_factor_element does.
// positions(k), when given (not empty), gets the position of entry k, up to the entry before the
// first one outside the pattern. Allocates n column places (32 bytes each).
bool load_factor(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                 std::span<const double> a, std::span<const std::int32_t> iperm, const symbolic_record& sym,
                 std::int64_t SM, std::span<const std::int32_t> cflag, bool constraints, std::span<double> sx2,
                 std::span<std::int64_t> positions = {});

// v := 0, in slices side by side when v is long: a factor's values, fresh from zero pages, are
// first touched here, and the pages come faster to several threads than to one.
void zero_values(std::span<double> v);

// The first stored entry of the matrix (ia, ja, a) of order n whose value is not finite (NaN or
// an infinity): its place k in ja and a (from 1), its row i and column ja(k); k = 0 when every
// value of the ia(n+1)-1 entries is finite. The pattern is trusted (ia as long as n+1, a and ja as
// long as its last pointer says).
struct entry_place {
  std::int64_t k = 0;
  std::int32_t row = 0, col = 0;
  double value = 0;
};
entry_place first_non_finite(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                             std::span<const double> a);

// The first equation (pivot position, from 1) whose pivot in the factor of the state (step 30)
// fell clearly below zero: among the equations that the pivot test set aside (cflag), the first
// whose pivot, its diagonal a(j, j) of the matrix (ia, ja, a) less the squares of row j of the
// factor to its left (each times its pivot in the L D L' form), is below -tol·max(a(j, j), 0). An
// equation set aside by rounding of an exact dependence lies within that tolerance. 0 when there
// is none (also without flags: the pivot test was off, or every pivot was accepted). The input is
// the one just factorized, in the caller's numbering; one pass over the supernodes, reading only
// the rows of flagged equations.
std::int32_t first_negative_pivot(const solver_state& s, std::span<const std::int32_t> ia,
                                  std::span<const std::int32_t> ja, std::span<const double> a, double tol);

// The numeric factorization step on the solver state: status 3 below step 20 (or without a layout
// of order n), 4 when n or ia(n+1)-1 differs from integer parameters 41 and 42 (or ia or a is
// short), 91 for a malformed pattern (check_ija, decreasing row pointers included) or a value that
// is not finite (both before the state is touched), or an entry outside the pattern of L, 8 when the engine fails, 10 when the
// log-determinant fails. cflag is cleared unless integer parameter 2 is on; sx2 is zero-filled and
// loaded unless integer parameter 22 is on; the engine is the one with the pivot test when
// integer parameter 15 is on and 2 is not, the level-3 path when integer parameter 23 is on, the
// second DAXPY entry when 90 is on. Whenever sx2 was touched and the step fails, the step code
// becomes 20 (the next task factorizes again). On success: step 30, rank (also integer parameter
// 51), parameters 49 (work store), 53 (flags set), real 55 and 56, and with integer parameter 14
// on the log-determinant in real parameter 41 and logdet when given. At |level| >= 3 prints the
// simulation and rank lines; at |level| >= 2 the note of a skipped load.
// The engines' settings that numfac takes from the state's parameters for the given path and work
// store size.
engine_settings engine_settings_of(const solver_state& s, bool level3, std::int64_t work_size);

std::int32_t numfac(solver_state& s, std::int32_t n, std::span<const std::int32_t> ia,
                    std::span<const std::int32_t> ja, std::span<const double> a, std::int32_t& rank,
                    double* logdet = nullptr, std::int32_t level = 0);

} // namespace tessaly
