// Tessaly interface: the entries hand their calls to the installed solver.
#include "tessaly/tessaly.hpp"

#include "runtime/modules.hpp"
#include "runtime/process.hpp"

namespace tessaly {

namespace {

solver& installed() {
  solver* s = module().installed;
  if (s == nullptr) rt::stop("Tessaly solver is not available in this build");
  return *s;
}

} // namespace

tessaly_module& module() { return rt::module_instance<tessaly_module>(); }

void install_solver(solver* s) { module().installed = s; }

void TessalyPak(std::int32_t task, const pak_args& args) { installed().TessalyPak(task, args); }

void init_solver_state() { installed().init_solver_state(); }

std::string status_message(std::int32_t status) { return installed().status_message(status); }

void get_factor_ija(std::span<std::int32_t> ia, std::span<std::int32_t> ja, std::span<double> a,
                    bool with_constraints) {
  installed().get_factor_ija(ia, ja, a, with_constraints);
}

void mult_sx2_inv_vectors(std::int32_t nrhs, sparse::mat_ref<double> X, std::int32_t& status, bool inverse,
                          bool transposed, bool preperm, bool postperm, std::int32_t msglvl) {
  installed().mult_sx2_inv_vectors(nrhs, X, status, inverse, transposed, preperm, postperm, msglvl);
}

} // namespace tessaly
