// Karvel's chain files and final reports: the stored samples ("gibbs_samples"), the state after the
// last round ("last_solutions"), the continuation of a chain from them and from
// "binary_final_solutions" and the log-likelihood file, the posterior solution files
// ("final_solutions", "binary_final_solutions", "all_solutions") and the deviance information
// criterion.
//
// A continued chain must keep the earlier burn-in, storing interval and model: the readers check
// the rounds, labels and identifiers of the files and stop before anything is written over.
#pragma once

namespace karvel {

// At the set-up: the capacities of the chain files (5000 values, 20 sampled thresholds) and whether
// the liabilities are summed for the DIC (keep_liab).
void prepare_chain_files();
// Before the first round: stops when a file that the run writes ("gibbs_samples", "fort.99",
// "last_solutions", "final_solutions", the binary files) is an input of the run (the data file, a
// pedigree, the parameter file), as opening it would at the end of the run.
void claim_chain_files();
// A continued chain: the liabilities of the earlier run's last round replace the first pass's.
void restore_liabilities();
// A stored round's liabilities added to liab_sum (when kept).
void add_liability_sums();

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
// The exact posterior sums of the chain (deviances, solutions, covariances, thresholds) from
// "binary_chain_sums": they replace the sums rebuilt from the rounded samples and the means, so
// that a continued chain ends with the sums of one run. Stops when the file is missing or belongs
// to another chain or model.
void read_chain_sums();
// "final_solutions" (open on final_solutions_unit): posterior means and deviations of the listed
// effects.
void write_final_solutions();
// "binary_final_solutions": the same numbers for every effect; then "binary_chain_sums" (the
// exact sums a continuation reads) and, when kept, "binary_liability_sums".
void write_binary_final_solutions();
// A stored round's solutions appended to "all_solutions" (open on all_solutions_unit).
void write_all_solutions();
// A stored round's log-likelihood appended to the file on loglik_unit ("fort.99").
void write_loglik();
// The deviance information criterion of the chain, printed.
void compute_dic();

} // namespace karvel
