// Genotypes and quality control. So far only the correlation that the genomic diagnostics use.
#pragma once
#include "dense/gkernels.hpp"

namespace genotypes {

using vec_view = dense::vector_section<const double>;

// Pearson correlation of x and y: covariance (one pass on the raw sums) over the square root of the
// product of the two-pass variances, all with divisor n - 1. 0 when a variance is exactly 0, after
// "    Variance of 1st is Zero !!" and/or "    Variance of 2nd is Zero !!". Vectors of different
// lengths print a line and are taken over the shorter length.
double compute_corr(vec_view x, vec_view y);

} // namespace genotypes
