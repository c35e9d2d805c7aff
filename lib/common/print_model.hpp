// Model print: the log block that describes the model read from the parameter file, and the
// acceptance test of its covariance matrices.
#pragma once
#include <string_view>

namespace common {

// Module state of the model print: whether the covariance matrices are listed (on at the start).
struct print_model_state {
  bool print_matrices = true;
  void reset() { *this = print_model_state{}; }
};
print_model_state& print_model_settings();

// Writes the model description parfile() to standard output, headed by the program's banner name.
// Every covariance matrix (the residual R, then each random group's block of G in effect order)
// must be exactly symmetric and pass fix_pos_def with threshold 1e-18; otherwise its message is
// written and the run stops. An unknown random type at a group's first effect also stops.
// skip_matrices (the optional switch) turns the matrix listings off for this call and every later
// one; the checks still run. The model description is not changed.
void print_model(std::string_view name, bool skip_matrices = false);

} // namespace common
