// Karvel's chain files and final reports: the stored samples ("gibbs_samples"), the state after the
// last round ("last_solutions"), the continuation of a chain from them and from
// "binary_final_solutions" and the log-likelihood file, the posterior solution files
// ("final_solutions", "binary_final_solutions", "all_solutions") and the deviance information
// criterion.
//
// Not built yet. The writers and compute_dic return without doing anything. The three readers of
// a continued chain stop the run (before any chain file is written over): without them a
// continued chain would start again from the parameter file.
#pragma once

namespace karvel {

// A stored round's sample of the covariances and thresholds, appended to "gibbs_samples" (open on
// samples_unit; a new chain writes the header first).
void write_gibbs_samples();
// After the last round unless OPTION fixed_var: "last_solutions" (rounds, seeds, sol, the
// covariances and thresholds).
void write_last_solutions();
// The continuation of a chain (OPTION cont), in this order: the stored samples and their sums, the
// last state and seeds (and the log-likelihoods of the stored rounds into dev_sum), the posterior
// sums of the solutions.
void read_gibbs_samples();
void read_last_solutions();
void read_binary_final_solutions();
// "final_solutions" (open on final_solutions_unit): posterior means and deviations of the listed
// effects.
void write_final_solutions();
// "binary_final_solutions": the same numbers for every effect.
void write_binary_final_solutions();
// A stored round's solutions appended to "all_solutions" (open on all_solutions_unit).
void write_all_solutions();
// A stored round's log-likelihood appended to the file on loglik_unit ("fort.99").
void write_loglik();
// The deviance information criterion of the chain, printed.
void compute_dic();

} // namespace karvel
