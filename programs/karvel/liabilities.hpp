// Karvel's liabilities and thresholds: the liability of every categorical trait and a value for
// every missing trait of a record, drawn from their conditional normal distributions under the
// current residual covariance matrix, the bounds of the categories gathered over the records of a
// round, and the draw of the free thresholds.
#pragma once
#include <cstdint>

namespace karvel {

struct karvel_state;

// Trait t's residual variance is not identified by its categories and is held at 1 (its
// covariances with the other traits are drawn): a categorical trait of two categories, or of more
// under OPTION residual 1.
bool residual_held(const karvel_state& s, std::int32_t t);

// cond_mean and cond_var of the residual of trait p given the record's other residuals (rec_res)
// under R, the residual covariance matrix of the record's interval: R(p, p) and mean 0 when no
// other trait has a residual (one trait, or none observed or drawn yet).
void cond_residual(std::int32_t p);

// New liabilities of the record's categorical traits and values of its missing traits in y, from
// rec_addr, rec_x, sol, y_orig, rec_cat and the thresholds, each from its normal distribution given
// the record's other residuals under R (truncated to its category's thresholds); leaves the
// record's residuals in rec_res.
void sample_liabilities();

// Called by the record pass before the first record of a round: sets the gathered category bounds
// (liab_max_cat, liab_min_cat) afresh.
void start_category_liabilities();

// Called by the record pass after the record's liabilities are stored: the liability of each of
// its categorical traits goes into the bounds of its category.
void gather_category_liabilities();

// The free thresholds of every categorical trait (thresh_first_free .. cat_ncat - 1), drawn between
// the gathered bounds; in a stored round added to sum_thresh and sum_thresh2. Prints a line per
// drawn threshold.
void sample_thresholds();

} // namespace karvel
