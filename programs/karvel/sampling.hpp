// Karvel's sampling steps of a round after the liabilities and thresholds: the location effects
// level block by level block, the covariance matrices of the random groups and of the residual
// intervals, the round's log-likelihood, and in a stored round the posterior sums and the samples
// written.
//
// Not built yet: the routine below returns without doing anything, so that a run goes through
// with sol, G, R_int and every posterior sum left as they are.
#pragma once

namespace karvel {

// The rest of the round, after sample_thresholds: sets dense_tol to 1e-9 and adds G_add to G;
// draws sol; without OPTION fixed_var draws the group and interval covariance matrices (G, R_int),
// the log-likelihood (loglik) and, in a stored round, writes the log-likelihood line on
// loglik_unit, adds to dev_sum and the sums, and calls write_gibbs_samples and, with the word
// "all", write_all_solutions; with OPTION fixed_var it puts G0 back in G and in a stored round
// adds sol and R_int to their sums.
void sample_effects_and_variances();

} // namespace karvel
