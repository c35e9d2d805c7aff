// Diagnostics of the genomic matrices (diagnostics.cpp, histogram.cpp): the histogram of a vector
// with its gnuplot script, the checks of the diagonal of G and of duplicate samples, the
// correlation of genomic and pedigree inbreeding and the check of an inverse. All print to standard
// output; only check_diag_g changes anything outside its report (the removal codes).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "genomic/gmatrix.hpp"
#include "genomic/options.hpp"
#include "sparse/sparse.hpp"

namespace genomic {

// Optional settings of histogram(): the number of classes (kept for later calls), the lower and
// upper limits (the upper one only with the lower one) and the class width.
struct histogram_limits {
  std::optional<std::int32_t> classes, lower, upper, width;
};

// Prints the count, mean, limits, class width and class count of x and the table of its classes of
// equal width between the limits (default: the smallest and largest value; st.histogram_classes
// classes). A value below the lower limit counts in the first class, one at or above the upper
// limit in the last. With graphics the table also goes to the file "histout" and the gnuplot script
// "f1" (title name, pause opt.graphics seconds) is written and started with start_gnuplot. Stops
// when classes is below 1 or the upper limit comes without the lower one. Allocates 2(c+1) values.
void histogram(std::span<const double> x, std::string_view name, bool graphics, const histogram_limits& lim,
               const genomic_options& opt, gmatrix_state& st);

// Lists the genotyped animals whose diagonal element of G is above opt.threshold_diagonal_g or
// below opt.low_threshold_diagonal_g (both strict), with their original identifiers (ids.genId,
// ids.OrigID) when opt.ped.readOrigId is on. With opt.threshold_diagonal_g_on (resp.
// opt.low_threshold_diagonal_g_on) such animals get gen_removed 3. Stops when gen_removed does not
// have one entry per animal, or an identifier needed is missing.
void check_diag_g(const sparse::densem& G, std::span<std::int32_t> gen_removed, const genotyped_animals& ids,
                  const genomic_options& opt);

// Lists once each pair j < k of animals in the analysis (gen_removed 0) whose genomic correlation
// G(j,k)/sqrt(G(j,j) G(k,k)) is above opt.threshold_duplicate_samples, under a header printed only
// when there is a pair; pedigree numbers from ids.genId, original identifiers (opt.ped.readOrigId)
// from ids.OrigID. Stops when gen_removed or genId does not have one entry per animal, or an
// original identifier is missing. Allocates only the pairs found in a block of 64 rows.
void check_duplicate_samples(const sparse::densem& G, std::span<const std::int32_t> gen_removed,
                             const genotyped_animals& ids, const genomic_options& opt);

// Prints the correlation of x (diagonal of G) and y (diagonal of A22), through the genotype
// library's correlation (0, after its zero-variance line, when a variance is 0; warn: its switch of
// those lines, the corr_warn of the genotype state).
void cor_inbreeding_g_a22(std::span<const double> x, std::span<const double> y, bool& warn);

// Prints the largest and smallest element, the trace, the signed off-diagonal sum of R = Xinv X and
// the largest |R - I|, under the description of option. Allocates R (n x n). Stops when the orders
// differ.
void check_inverse(const sparse::densem& X, const sparse::densem& Xinv, const matrix_option& option);

} // namespace genomic
