// Tessaly sparse inverse, internal: the multifrontal walk that the engine and the two inverse
// drivers share, and the gather of C with the positions of panel-packed blocks computed from the
// panel size.
#pragma once
#include <cstdint>
#include <span>

#include "tessaly/inverse.hpp"

namespace tessaly::detail {

// What the walk takes and how it treats the factor:
// - engine: L D L' factor (settings.ldl true); roots to Cholesky form, then DPOTRI or the panel
//   pair panel_trtri / panel_lauum; "adjust" by DTRSM; diagonal positions from the record;
// - cholesky: Cholesky factor (settings.ldl false); roots inverted as (L L')^-1 (1/(x·x) for one
//   column); a supernode with rows below turned into L D L' form just before its inverse;
//   otherwise as the engine;
// - ldl: L D L' factor by the seven routines (DCOPY, DSCAL, DSYMM, DTRMM, DGEMM, DTRTRI, DPOTRI
//   of the table; the others are not called): a panel-packed root by panel_potri, "adjust" by
//   DTRMM with the inverse of the unit triangle, every position from the panel sizes.
enum class invmf_form { engine, cholesky, ldl };

// The walk with its work of the sizes in settings (trusted). Returns 0, invmf_not_ldl when
// settings.ldl does not match the form, invmf_no_memory or invmf_lapack (the walk stopped at that
// root).
std::int32_t invmf_walk(const symbolic_record& sym, std::span<double> sx2, std::span<const std::int32_t> cflag,
                        const invmf_settings& settings, const inverse_kernels& k, invmf_form form);

// The lower triangle of C as gather_sx2_full (b = 0) or gather_sx2_panels with K panels of width b
// (b > 0), the position of an entry of a panel-packed source block and every position of a
// panel-packed C computed from the panel sizes.
void gather_c_by_sizes(const symbolic_record& sym, const double* sx2, std::int64_t SM, std::int32_t R,
                       const std::int32_t* list, double* C, std::int64_t K, std::int64_t b,
                       std::int64_t* places = nullptr);

} // namespace tessaly::detail
