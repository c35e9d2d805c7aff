// Tessaly sparse inverse: the drivers for either form of the factor, on the engine's walk.
#include "tessaly/inverse_drivers.hpp"

#include "tessaly/inverse_walk_internal.hpp"
#include "tessaly/sized_blas.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// The work the walk needs (by the engine's sizing, which does not depend on the factor's form)
// against what the settings give.
i32 check_work(const symbolic_record& sym, const invmf_settings& o) {
  spinv_sizes z;
  spinv_workspace_size(sym, o.SM, true, o.limC, o.blksz, o.spdopt, z);
  if (o.maxTMP < z.maxTMP || o.maxnc < z.maxnc) return invmf_short_work;
  // Panels of C of width below 1 would be no panels at all.
  if (o.blksz < 1 && z.maxnc >= o.limC) return invmf_short_work;
  return 0;
}

} // namespace

i32 supernodal_sx2_invmf_chol(const symbolic_record& sym, std::span<double> sx2, std::span<const i32> cflag,
                              const invmf_settings& settings, const inverse_kernels& k) {
  if (settings.ldl) return invmf_wrong_form;
  if (const i32 status = check_work(sym, settings)) return status;
  return detail::invmf_walk(sym, sx2, cflag, settings, k, detail::invmf_form::cholesky);
}

ldl_inverse_kernels standard_ldl_inverse_kernels() {
  ldl_inverse_kernels k;
  k.dcopy = dcopy_;
  k.dscal = dscal_;
  k.dsymm = sized_dsymm;
  k.dtrmm = sized_dtrmm;
  k.dgemm = sized_dgemm;
  k.dtrtri = sized_dtrtri;
  k.dpotri = sized_dpotri;
  return k;
}

i32 supernodal_sx2_invmf_ldl(const symbolic_record& sym, std::span<double> sx2, std::span<const i32> cflag,
                             const invmf_settings& settings, const ldl_inverse_kernels& seven) {
  if (!settings.ldl) return invmf_wrong_form;
  if (const i32 status = check_work(sym, settings)) return status;
  // The walk's table with the seven; its L D L' form calls no other routine.
  inverse_kernels k;
  k.dcopy = seven.dcopy;
  k.dscal = seven.dscal;
  k.dsymm = seven.dsymm;
  k.dgemm = seven.dgemm;
  k.dtrmm = seven.dtrmm;
  k.dtrtri = seven.dtrtri;
  k.dpotri = seven.dpotri;
  return detail::invmf_walk(sym, sx2, cflag, settings, k, detail::invmf_form::ldl);
}

void gather_sx2_full_sm(const symbolic_record& sym, const double* sx2, i64 SM, i32 R, const i32* list, double* C) {
  detail::gather_c_by_sizes(sym, sx2, SM, R, list, C, 0, 0);
}

void gather_sx2_panels_sm(const symbolic_record& sym, const double* sx2, i64 SM, i32 R, const i32* list, double* C,
                          i32 K, i32 b) {
  if (b >= 1) detail::gather_c_by_sizes(sym, sx2, SM, R, list, C, K, b);
}

i32 constant_one() { return 1; }

} // namespace tessaly
