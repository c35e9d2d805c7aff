// Karvel's sampling steps of a round after the liabilities and thresholds: the location effects
// level block by level block, the covariance matrices of the random groups and of the residual
// intervals, the round's log-likelihood, and in a stored round the posterior sums and the samples
// written.
#pragma once
#include <cstdint>
#include <span>

#include "runtime/array.hpp"

namespace karvel {

// The rest of the round, after sample_thresholds: sets dense_tol to 1e-9 and adds G_add to G;
// draws sol; without OPTION fixed_var draws the group and interval covariance matrices (G, R_int),
// the log-likelihood (loglik) and, in a stored round, writes the log-likelihood line on
// loglik_unit, adds to dev_sum and the sums, and calls write_gibbs_samples and, with the word
// "all", write_all_solutions; with OPTION fixed_var it puts G0 back in G and in a stored round
// adds sol and R_int to their sums.
void sample_effects_and_variances();

// The steps of sample_effects_and_variances, in their order (each on state()).

// The level block of level L of the group that starts at effect e, into c (resized to the block's
// order nt x group size): for every interval its pair elements of int_ija as a gs x gs matrix B,
// Kronecker with Rinv_int (element ((i-1)nt+t1, (j-1)nt+t2) = B(i, j) Rinv(t1, t2)), and for a
// random group the structure matrix's diagonal element times the group's slab of G.
void level_block(std::int32_t e, std::int32_t L, rt::Matrix<double>& c);
// Every location effect drawn from its full conditional distribution, group by group in effect
// order and level by level (a Gauss-Seidel sweep of block draws); rhs is read, not changed. The
// deviates of a group (n a level, one integer of the stream each) are drawn first, on the round's
// threads; the levels of a group whose levels are unrelated go side by side. A block that is all
// zero, or is repaired, prints "diag matrix not pos def, fixed" (after the sweep); a zero block's
// level keeps its values.
void sample_location_effects();
// The new covariance matrix of every sampled random group (g_sampled, at its first effect) into
// G_new from the inverted Wishart full conditional, printed under "G", in a stored round added to
// sum_G and sum_G2. Stops (naming the effect) when the degrees of freedom are below the order.
void sample_group_covariances();
// The residuals of every record: loglik, and the new covariance matrix of every interval into
// R_new from the inverted Wishart full conditional (with held traits, draw_held_residual), printed
// under "R". Round 1 prints the record counts of the intervals; too few records in an interval stop
// the run.
void sample_residual_covariances();
// A residual covariance matrix whose held traits keep unit variances, drawn from the inverted
// Wishart density of scale t and df degrees of freedom given that diagonal (the conditional
// decomposition): with A the other traits and B the held ones, R_AA.B from the inverted Wishart
// (t_AA.B, df), the regression R_AB R_BB^-1 from its matrix normal given it, and, when several
// traits are held, each of their correlations (where r0 is not 0) by a slice draw from current's.
// Where r0 is 0 between a held and another trait, the regression is 0.
rt::Matrix<double> draw_held_residual(const rt::Matrix<double>& t, std::int32_t df, std::span<const std::uint8_t> held,
                                      const rt::Matrix<double>& r0, const rt::Matrix<double>& current);
// Before the first round (not with OPTION fixed_var): the held traits' rows and columns of every
// interval's matrix scaled to unit variances (the parameter file's correlations kept).
void hold_residual_scales();
// G of every drawn group from G_new, of every other effect from G0; R_int from R_new; a stored
// round adds to the sums and writes the samples.
void store_covariances();
// OPTION fixed_var: G back to G0; a stored round adds sol and the fixed R_int to the sums.
void keep_fixed_variances();

} // namespace karvel
