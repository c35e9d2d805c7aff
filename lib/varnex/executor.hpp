// Varnex90 internals: the values of one call, the advance of the factorization state, the step
// executor with its two back ends (the varnex driver, the Tessaly solver) and its common tail.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/array.hpp"
#include "sparse/sparse.hpp"
#include "tessaly/tessaly.hpp"
#include "varnex.hpp"

namespace varnex {

// The values of one call of Varnex90 that the advance and the steps read.
struct varnex90_context {
  sparse::IJA& A;
  double* DET = nullptr;
  std::int32_t max_memory = 2147483647;
  std::int32_t* rank = nullptr;
  std::optional<std::span<std::int32_t>> PERM{};
  sparse::IJA* factor = nullptr;
  std::optional<std::int32_t> nrhs{};
  std::optional<std::int32_t> startj{};
  std::int32_t startj_stored = 0;  // what "x_inv_fact_n" keeps of startj (it reaches no back end)
  bool post_perm = true;
  bool pre_perm = true;
  std::int32_t unit = 0;
  std::int32_t print_level = 0;
  std::vector<double> x{};     // the vector of the single-vector operations
  rt::Matrix<double> X{};      // the block of "xni": nrhs rows, n columns
  bool loaded = false;         // a load step brought a factorization back
};

// Outcome of one run of a step: the driver's error flag, the Tessaly status, the driver's need.
struct step_run {
  std::int32_t flag = 0;
  std::int32_t status = 0;
  std::int32_t need = 0;
};

// Runs the step named by word ("ordering", "symbolic_fact", "numeric_fact", "solve",
// "m_inv_fact_t", "m_inv_fact_n", "x_inv_fact_n", "m_fact", "det", "ldet", "inverse",
// "statistics", "export_perm", "export_fact", "savem", "loadm", "savef", "loadf") on the back end
// that use_tessaly chooses, then the common tail: the rank to the caller, growth of the work
// vector and a new run of the step on a shortage, a stop after its message on every failure.
// Returns only when the step succeeded.
void Varnex90_Tessaly(varnex90_context& c, std::string_view word);

// The tail after a Tessaly step: the rank to the caller on success; status 90 prints the
// overflow lines with the factor's size (integer parameter 44), any other failure the solver's
// status text; both stop.
void tessaly_tail(varnex90_context& c, const step_run& r);

// Brings the factorization state to 2, running the missing steps.
void varnex90_advance(varnex90_context& c);

// The pattern of A (order, entry count ia(n+1) − 1 and fingerprint of its positions).
matrix_pattern pattern_of(const sparse::IJA& A);

// Back-end calls of the steps, with the arguments every step passes.
namespace backend {

// The work vector as the driver's is (its whole length).
i4span work_ints(varnex90_state& v);

// One driver call of a step: the option, its sol, and what replaces the usual arguments (the
// work vector and work size, the executor's information and second scratch arrays, io 6).
struct driver_call {
  std::int32_t option = 0;
  r8span sol{};
  std::optional<i4span> iaux{}, iaux2{}, is{};
  std::optional<std::int32_t> free{};
  std::int32_t io = 6;
};
// varnex(option, ...) on A with IOOR 99 and the module's rank; flag and need into r.
void driver(varnex90_context& c, step_run& r, const driver_call& d);
// The executor's real scratch value as a sol of one value.
r8span scratch_sol();

// The arguments of a TessalyPak call of a step: n, ia, ja, a of A (each array when allocated),
// the message level −print_level and the status of r.
tessaly::pak_args tessaly_args(varnex90_context& c, step_run& r, const std::int32_t& msglvl);

// A real parameter of the solver into the executor's scratch value (task 3, no status).
double tessaly_real_param(std::int32_t code);

} // namespace backend

// The steps of the save and load Part, on the back end the setting chooses.
void step_savem(varnex90_context& c, step_run& r);
void step_loadm(varnex90_context& c, step_run& r);
void step_savef(varnex90_context& c, step_run& r);
void step_loadf(varnex90_context& c, step_run& r);
// The export of the factor.
void step_export_fact(varnex90_context& c, step_run& r);

} // namespace varnex
