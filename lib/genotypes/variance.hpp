// Variance, covariance and correlation of genotype vectors (variance.cpp).
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "dense/gkernels.hpp"

namespace genotypes {

using vec_view = dense::vector_section<const double>;

// Sample variance (two-pass, divisor n - 1); 0 for an empty vector, NaN for one value.
double vector_variance(vec_view x);
// vector_variance of each of the vectors x[j] (n contiguous values each) into var[j], the same sums
// in the same order; four vectors at a time, their sums side by side (faster than one by one).
void vector_variances(std::span<const double* const> x, std::int64_t n, double* var);

// Covariance (S12 - S1 S2 / n) / (n - 1) of the raw sums. Writes a line when the lengths differ and
// then sums over the shorter vector; with msg >= 1 writes the three sums.
double compute_cov(vec_view x, vec_view y, std::int32_t msg = 0);

struct corr_args {
  std::optional<bool> warn;              // sets the zero-variance warning switch
  std::optional<double> var_x, var_y;    // variances to use instead of computing them
  std::int32_t msg = 0;                  // message level
};
// Pearson correlation of x and y; 0 when a variance is exactly 0 (with the warning lines while the
// switch warn is on: the corr_warn of the caller's genotype state, which a.warn sets).
double compute_corr(vec_view x, vec_view y, bool& warn, const corr_args& a = {});

} // namespace genotypes
