// Tessaly sparse inverse: the multifrontal drivers for a factor in either form beside the
// engine of inverse.hpp, on its walk and its settings (one argument list for the three), and the
// further members of the gather family.
//
// Both drivers overwrite the factor in sx2 with the inverse on the pattern of L in the same
// layout (Z1 where the diagonal block was, Z2 where the rows below were), the rows, columns and
// diagonals of constrained equations zero, a pivot <= 0 of a supernode with rows below giving no
// inverse pivot. Before anything is touched they refuse the other form of the factor and a work
// array (settings.maxTMP, settings.maxnc) shorter than spinv_workspace_size says.
#pragma once
#include <cstdint>
#include <span>

#include "dense/lapack.hpp"
#include "tessaly/inverse.hpp"
#include "tessaly/layout.hpp"

namespace tessaly {

// Driver statuses beside invmf_no_memory (2) and invmf_lapack (9) of the engine.
inline constexpr std::int32_t invmf_wrong_form = 1;   // the factor is in the other form: nothing done
inline constexpr std::int32_t invmf_short_work = 4;   // maxTMP or maxnc too small (or blksz < 1 where C is
                                                      // panelled): nothing done

// The factor in Cholesky form (settings.ldl false; factor type 1): a root becomes (L L')^-1 by
// DPOTRI, by panel_trtri and panel_lauum when panel-packed, 1/(x·x) for one column (0 stays 0); a
// supernode with rows below is turned into L D L' form just before its inverse (a diagonal l > 0
// becomes l², the column below it divided by l; a diagonal <= 0 is left). The ten routines of
// the table. Returns 0, invmf_wrong_form, invmf_short_work, invmf_no_memory, or invmf_lapack when
// a root's inversion fails (the walk stops there: sx2 partly inverted).
std::int32_t supernodal_sx2_invmf_chol(const symbolic_record& sym, std::span<double> sx2,
                                       std::span<const std::int32_t> cflag, const invmf_settings& settings,
                                       const inverse_kernels& k);

// The seven dense routines of the L D L' driver, in the order it takes them.
struct ldl_inverse_kernels {
  decltype(&dcopy_) dcopy = nullptr;
  decltype(&dscal_) dscal = nullptr;
  decltype(&dsymm_) dsymm = nullptr;
  decltype(&dtrmm_) dtrmm = nullptr;
  decltype(&dgemm_) dgemm = nullptr;
  decltype(&dtrtri_) dtrtri = nullptr;
  decltype(&dpotri_) dpotri = nullptr;
};

// The BLAS and LAPACK routines of those names.
ldl_inverse_kernels standard_ldl_inverse_kernels();

// The factor in L D L' form (settings.ldl true; factor type 2) by the seven routines: a root is
// turned into Cholesky form (a pivot d > 0 becomes sqrt(d), its column below scaled by it) and
// inverted by DPOTRI, by panel_potri when panel-packed (which stops on a singular block), 1/x for
// one column (0 stays 0); every position from the panel sizes (the record's dpos is not read).
// Returns 0, invmf_wrong_form, invmf_short_work, invmf_no_memory, or invmf_lapack when a root's
// DPOTRI fails (the walk stops there).
std::int32_t supernodal_sx2_invmf_ldl(const symbolic_record& sym, std::span<double> sx2,
                                      std::span<const std::int32_t> cflag, const invmf_settings& settings,
                                      const ldl_inverse_kernels& k);

// gather_sx2_full with the diagonal of a panel-packed source block computed from SM.
void gather_sx2_full_sm(const symbolic_record& sym, const double* sx2, std::int64_t SM, std::int32_t R,
                        const std::int32_t* list, double* C);

// gather_sx2_panels with the source positions as gather_sx2_full_sm and C(k, t) at the
// panel-packed position of (k, t) for K panels of width b (K = ceil(R/b)).
void gather_sx2_panels_sm(const symbolic_record& sym, const double* sx2, std::int64_t SM, std::int32_t R,
                          const std::int32_t* list, double* C, std::int32_t K, std::int32_t b);

// Second entries of the gathers, with their arguments and behaviour.
inline void gather_sx2_full2(const symbolic_record& sym, const double* sx2, std::int64_t SM, std::int32_t R,
                             const std::int32_t* list, double* C) {
  gather_sx2_full(sym, sx2, SM, R, list, C);
}
inline void gather_sx2_panels2(const symbolic_record& sym, const double* sx2, std::int64_t SM, std::int32_t R,
                               const std::int32_t* list, double* C, const std::int64_t* zdpos) {
  gather_sx2_panels(sym, sx2, SM, R, list, C, zdpos);
}
inline void gather_sx2_symm2(const symbolic_record& sym, const double* sx2, std::int64_t SM, std::int32_t w,
                             std::int32_t R, const std::int32_t* list, double* work, std::int32_t K, std::int32_t b,
                             double* Z2, const double* T2, const inverse_kernels& k) {
  gather_sx2_symm(sym, sx2, SM, w, R, list, work, K, b, Z2, T2, k);
}

// 1.
std::int32_t constant_one();

} // namespace tessaly
