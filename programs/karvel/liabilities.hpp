// Karvel's liabilities and thresholds: the liability of every categorical trait and a value for
// every missing trait of a record, drawn from their conditional normal distributions under the
// current residual covariance matrix, the bounds of the categories gathered over the records of a
// round, and the draw of the free thresholds.
//
// A trait is drawn given the residuals of the record's observed traits and of the traits drawn
// before it in the record (the missing ones after it are not yet there), so its conditional
// distribution depends only on the record's interval and its pattern of missing traits: the round
// forms these once (conditional_entries) and every record of the pattern uses them.
#pragma once
#include <cstdint>

#include "runtime/array.hpp"

namespace rng {
struct stream;
}

namespace karvel {

struct karvel_settings;
struct karvel_state;
struct cond_entry;

// Trait t's residual variance is not identified by its categories and is held at 1 (its
// covariances with the other traits are drawn): a categorical trait of two categories, or of more
// under OPTION residual 1.
bool residual_held(const karvel_settings& o, std::int32_t t);

// One record of a pass decoded into the fields of one thread.
struct record_work {
  rt::Array<float> y, y_orig;      // (nt) the values the equations use; the record as read
  rt::Array<double> res, mu;       // (nt) residuals and fitted values
  rt::Array<std::int32_t> cat;     // (ncattr) category, 0 missing, -c censored
  rt::Matrix<std::int32_t> addr;   // (neff, nt) equations
  rt::Matrix<double> x;            // (neff, nt) coefficients
  double weight = 1;
  std::int32_t interval = 1;
  // Sized for the run's traits, effects and categorical traits.
  void size(const karvel_settings& o, const karvel_state& s);
};

// Bit t-1 set for every trait t whose observation y(t) is the missing code.
std::uint64_t missing_mask(const karvel_settings& o, const karvel_state& s, const rt::Array<float>& y);
// Uniform deviates a record of that pattern draws: one for every categorical or missing trait.
std::int64_t record_draws(const karvel_settings& o, const karvel_state& s, std::uint64_t mask);

// The conditional distributions (entries 0 .. nt-1, by trait; filled for the traits drawn under
// the pattern) of the traits of a record with the missing traits of mask, under R: each trait
// given the observed traits and the missing ones before it. A matrix of the conditioning traits
// that is not positive definite is repaired with "v22 matrix not pos def, fixed", printed once for
// each of the `records` records that draw with it.
void conditional_entries(const karvel_settings& o, const karvel_state& s, const rt::Matrix<double>& R,
                         std::uint64_t mask, std::int64_t records, cond_entry* out);

// New liabilities of the record's categorical traits and values of its missing traits in w.y (on
// entry the observations and the current liabilities), each from its conditional normal
// distribution (entries of the record's interval and pattern), truncated to the thresholds of its
// category; one uniform deviate of g a draw, in trait order. Leaves the residuals in w.res.
// Allocates nothing: callable from the threads of a pass.
void draw_liabilities(const karvel_settings& o, const karvel_state& s, const cond_entry* entries, record_work& w,
                      rng::stream& g);

// The liability of each present categorical trait of a record into the bounds of its category:
// the largest in lmax (not for a censored record, which lies above its threshold only) and the
// smallest in lmin (ncattr x maxcat each).
void gather_bounds(const karvel_settings& o, const karvel_state& s, const rt::Array<std::int32_t>& cat,
                   const rt::Array<float>& y, rt::Matrix<double>& lmax, rt::Matrix<double>& lmin);

// draw_liabilities on the state's record fields (rec_addr, rec_x, y, y_orig, rec_cat, under R of
// the model description) with the module's generator; leaves rec_res, and cond_mean and cond_var
// of the last trait drawn.
void sample_liabilities();

// Called by the record pass before the first record of a round: sets the gathered category bounds
// (liab_max_cat, liab_min_cat) afresh.
void start_category_liabilities();

// gather_bounds of the state's record (rec_cat, y) into liab_max_cat and liab_min_cat.
void gather_category_liabilities();

// The free thresholds of every categorical trait (thresh_first_free .. cat_ncat - 1), drawn between
// the gathered bounds; in a stored round added to sum_thresh and sum_thresh2. Prints a line per
// drawn threshold.
void sample_thresholds();

} // namespace karvel
