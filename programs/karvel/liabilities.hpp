// Karvel's liabilities and thresholds: the liability of every categorical trait and a value for
// every missing trait of a record, drawn from their conditional normal distributions, the bounds
// of the categories gathered over the records of a round, and the draw of the free thresholds.
//
// Not built yet: each routine below returns without doing anything, so that a run goes through
// with the observations as they are read (categorical codes and missing values included) and the
// initial thresholds.
#pragma once
#include <cstdint>

namespace karvel {

// cond_mean and cond_var of the residual of trait p given the record's other residuals (rec_res)
// under R, the residual covariance matrix of the record's interval.
void cond_residual(std::int32_t p);

// New liabilities of the record's categorical traits and values of its missing traits in y, from
// rec_addr, rec_x, sol, y_orig, rec_cat and the thresholds; leaves the record's residuals in
// rec_res.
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
