// G (make_g.cpp, make_g_apy.cpp, inverse.cpp, tuning.cpp, regression.cpp): the genomic relationship
// matrix, its construction from the centred genotypes and its scaling, the inverse dispatcher of the
// dense relationship matrices, the tuning of G to A22 and the regression and correlation of G on A22.
//
// Matrices are sparse::densem of order ngen (the genotyped animals, in cross-reference order). The
// routines read their settings from the genomic options record passed to them (the set-up passes
// the process-wide record, a test one of its own) and keep their values in the gmatrix_state passed
// to them. Every failure prints its message on standard output and stops the run.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "common/db_hash.hpp"
#include "genomic/apy/apy_record.hpp"
#include "genomic/matrix_files.hpp"
#include "genomic/options.hpp"
#include "genotypes/qc.hpp"
#include "runtime/array.hpp"
#include "sparse/sparse.hpp"

namespace genomic {

// ---------------------------------------------------------------------------------------------------
// Module values of G

// What the G routines keep for the run: the divisor that scaled G, the histogram's class count and
// the group table of the principal-component plot.
struct gmatrix_state {
  double sum2pq = 0.0;                  // divisor of the last G made (also in the file "sum2pq")
  std::int32_t histogram_classes = 20;  // classes of histogram() when a call gives none
  common::db_hash pca_groups;           // groups of the last g_pca: key (20 characters), seqno
  // Back to the values of the process start (tests).
  void reset() { *this = gmatrix_state{}; }
};

// The process-wide module values of G.
gmatrix_state& gmatrix_data();

// ---------------------------------------------------------------------------------------------------
// Construction of G

// What the genotype preparation computed for the G builders (views; the owner keeps the arrays).
struct genotype_stats {
  std::span<const double> freq;          // (m) p_j, the frequency that centred column j of Z
  std::span<const double> weight;        // (m) w_j = 1/(2 p_j (1 - p_j)), its square root for whichG 2, 3
  std::span<const double> animal_scale;  // (n) s_i, the divisor of animal i (never 0)
  std::span<const double> freq_scale;    // (k) q_j, the frequencies of the scale correction
};

// The views of what the genotype library's preparation filled.
genotype_stats stats_of(const genotypes::qc_results& q);

// G from the centred genotypes Z (n animals x m SNPs) by method whichG, scaled by opt.whichScale:
//   1, 2, 3  G = Z Z' (DSYRK on the lower triangle, mirrored; the product's timing line)
//   4        G = Z diag(weight) Z'
//   5        the distance kernel of opt.bandwidth and opt.whichEDM
// scale 1: G_ik / sqrt(s_i s_k), divisor mean(s); 2: G / mean diagonal; 3: G / x k of the
// correction of Gianola et al. (2009) on freq_scale; 4: unscaled, divisor 1. whichG 3 then replaces
// the diagonal by the UAR relationships. G must be of order n and zero on entry. Sets st.sum2pq to
// the divisor and writes it to the file "sum2pq" (replaced). Stops on whichG outside 1..5
// ("G method not implemented"), whichScale outside 1..4 ("wrong whichscale", after the product, no
// file), a divisor that is zero or not finite (after the product, no file), and on G, Z or a
// statistics vector whose size does not fit. Allocates nothing of size n x n.
void make_g(const genotype_stats& stats, sparse::densem& G, const rt::Matrix<double>& Z, std::int32_t whichG,
            const genomic_options& opt, gmatrix_state& st);

// The preparation of the packed genotypes of the APY block form (whichG 1 only, no quality
// control): allele frequencies f of the packed store a.Mp (written to "freqdata.count_apy", copied
// into g.snp_freq, their statistics printed), the centring frequencies by whichfreq into
// stats.freq_center and a.freq, the scaling frequencies by opt.qc.whichfreqScale into the elements
// stats.freq_scale has, the expected variances 2p(1 - p) (an exact 0 becomes 1e-5) into
// stats.inv_2pq, a.sum2pq, and the per-animal divisors (stats.animal_scale, a.animal_scale, APY
// order) and row factors sqrt(sum2pq / s_i) (a.animal_weight); prints the missing percentage.
// Allocates g.snp_weight (nSNP, not filled). Stops on whichG other than 1 ("G method not
// implemented", before anything is touched), on whichfreq or whichfreqScale outside 0..4 ("Wrong
// value estfreq", after the file and the statistics), and on either of them 0: there is no
// frequency file on this road.
void make_g_apy_minimal(genotypes::qc_results& stats, apy& a, std::int32_t whichG, std::int32_t whichfreq,
                        const genomic_options& opt, genotypes::genotype_state& g);

// The scale x k of the correction of Gianola et al. (2009) from the frequencies q (k of them). With
// msg > 10 prints the report of the correction. No failure: k < 2 or equal frequencies give NaN.
double gianola_scale(std::span<const double> q, std::int32_t msg);

// ---------------------------------------------------------------------------------------------------
// Inverse dispatcher

// Xi = inverse of X (X unchanged) by method which:
//   1 generalised inverse (generalised Cholesky, the dense layer's tolerance)
//   2 LU solve against the identity          3 ginv2 with opt.tol_ginv, prints "   rank: "
//   4 sweep with rank and log-determinant (opt.tol_ginv), prints "   rank: "
//   5 sweep inverse without pivoting         6 Cholesky (DPOTRF/DPOTRI)
//   7 LU (DGETRF/DGETRI)                     8 sparse route through Varnex ("Varnex inverse")
//   9 Cholesky (DPOTRF/DPOTRI) with the tolerance passed and not used
// With opt.msg > 0 a wall-time line comes before and after the method. Xi is made a copy of X
// first; no further n x n array is allocated (the dense routines hold their own workspace). Stops
// with "Wrong option Create Inverse" on another code, and in the method's routine on a matrix it
// cannot invert.
void create_inverse(sparse::densem& Xi, const sparse::densem& X, std::int32_t which, const genomic_options& opt);

// The same in place on x (order = its rows) for methods 3, 4, 5, 6, 7 and 9; any other code prints
// "Wrong option Create Inverse in create_inverse_direct()" and stops.
void create_inverse_direct(rt::Matrix<double>& x, std::int32_t which, const genomic_options& opt);

// Method 8 after its heading line: Xi (a copy of the matrix, upper triangle read) replaced by its
// inverse through the Varnex sparse factorization, one solve per unit vector; the package is reset
// at the end.
void inverse_varnex(sparse::densem& Xi);

// ---------------------------------------------------------------------------------------------------
// Tuning of G to A22

// Tunes G in place to A22 (same order) by method (tunedG): b G + a with b and a chosen so that the
// mean diagonal and off-diagonal (1: 1 and 0; 2: those of A22) or the mean of all elements (3)
// agree over the animals of opt.select_ind_tunedG (1 all; 2 with a known parent, 3 with both, from
// ids.genId, ids.sire and ids.dam); method 4: a + (1 - a/2) G with a of method 3. Every element
// changes. Report with opt.msg > 0. Stops with "wrong option" on another method (G unchanged), on an empty
// selection, on b or a not finite (a mean diagonal equal to the mean off-diagonal of G, or a single
// animal, under methods 1 and 2), and on a genId outside the parent lists.
void tune_g(sparse::densem& G, const sparse::densem& A22, std::int32_t method, const genotyped_animals& ids,
            const genomic_options& opt);

// The same on the APY blocks Gpp, Gpy, Gyy of a, from the statistics stored in the record over all
// nGen animals (sum_G, sum_A22, the four means); sum_G follows the map, the means are kept.
void tune_apy_g(apy& a, std::int32_t method, const genomic_options& opt);

// ---------------------------------------------------------------------------------------------------
// Regression and correlation of G on A22

// Regression G = b0 11' + b1 A22 + e and correlation over the off-diagonal pairs whose A22 element
// is at least opt.thrCorAG (all off-diagonal pairs when it is 0). Prints the report; a correlation
// below opt.thrWarnCorAG prints the warning box, below opt.thrStopCorAG the stop box and stops.
// Fewer than 2 elements: "NO ELEMENTS" and no box. Stops on orders that differ. One pass over both
// matrices, no work matrix.
void stat_g_a22_offdiag(const sparse::densem& G, const sparse::densem& A22, const genomic_options& opt);

// Regression and correlation of G on A22 over all elements; with adjust, G becomes (G - b0)/b1.
// Stops on orders that differ and, with adjust, when b0 or b1 is not finite or b1 is 0 (variance of
// A22 zero, a single element), before G changes.
void RegGonA(sparse::densem& G, const sparse::densem& A22, bool adjust);

} // namespace genomic
