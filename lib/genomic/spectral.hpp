// Spectral analyses of the genomic information (spectral.cpp, pca.cpp): eigenvalues of G, singular
// values of the centred genotypes Z and eigenvalues of Z'Z with their shares of the variation, and
// the principal components of G with their gnuplot scripts.
//
// Each routine prints its report on standard output and writes its files in the working directory
// (replacing earlier ones). They read their settings from the genomic options record passed in;
// the default is the process-wide record.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/db_hash.hpp"
#include "genomic/gmatrix.hpp"
#include "genomic/options.hpp"
#include "runtime/array.hpp"
#include "sparse/sparse.hpp"

namespace genomic {

// Eigenvalues of G (order n), largest first, into the file "G_eigenvalues" (rank, eigenvalue, share
// of the non-negative sum reached so far) with the counts, the extremes and the number of the
// largest eigenvalues that hold 90, 95 and 99 % of the non-negative sum. With opt.msg > 0 and
// n < 15 prints G first. G is not changed. Allocates an n x n copy of G (says so first). When
// DSYEV fails nothing is written.
void g_eigenvalues(const sparse::densem& G, const genomic_options& opt);

// Singular values of Z (m animals x k SNPs) and the eigenvalues of Z'Z they give (their squares)
// into the file "snp_svd", with the number of the largest that hold 90, 95, 98 and 99 % of the
// total. The decomposition destroys its matrix, so by opt.snp_svd_mode:
//   1  Z is copied in memory (m x k more, size printed first) and the copy is decomposed;
//   2  Z goes to the scratch file "svdZ.tmp" (size printed first) and comes back from it, the file
//      is removed;
//   0  (and any other value) Z is decomposed itself and the run ends after the report with
//      rt::finish (status 0, the intended stop).
// In modes 1 and 2 Z is unchanged on return and the result holds the min(m, k) singular values,
// largest first. Stops when DGESVD fails (Z not restored), when m or k does not fit a 32-bit BLAS
// size, and with an input/output failure when the scratch file cannot be written or read back.
std::vector<double> z_svd(rt::Matrix<double>& Z, const genomic_options& opt);

// Eigenvalues of Z'Z (k x k, formed by a rank update of its lower triangle; size printed first)
// into the file "snp_eigen" in the layout of "snp_svd", with the same percentage report. Z is not
// changed. When DSYEV fails nothing is written. Stops when m or k does not fit a BLAS size.
void ztz_eigen(const rt::Matrix<double>& Z);

// Principal components of G (order n = the genotyped animals): G in its correlation form, all its
// eigenvalues and vectors, the six largest eigenvalues with their shares, and the first two
// components per animal with a gnuplot script:
//   without opt.qc.extra_info_pca: "pc1vspc2" and "f2";
//   with it: "pc1vspc2t" (animals with gen_removed 0) and "f3", one point series per distinct value
//   of column opt.extra_info_pca_column of the file opt.qc.extra_info_pca_file (one line per animal),
//   and with opt.plotpca_all also "pc1vspc2t_all" (every animal) and "f4".
// gnuplot is started on each script (no shell) when plotpca is on. Group titles go into the
// scripts with their apostrophes doubled and control characters blanked. The extra file is only
// read (an absent file reads as empty). The group table (key, seqno) is emptied and refilled.
// gen_removed and genId hold one entry per animal (genId names an animal in the messages; it may
// be empty). G is not changed; holds one n x n matrix besides G.
// Skips the PCA, after a line naming the animal, when a diagonal element of G is not positive;
// writes nothing when DSYEV fails. Stops on gen_removed or genId of another length, a column
// outside 1..20, a line count of the extra file other than n, a line of more than 20 fields, and a
// key missing in the second reading.
void g_pca(const sparse::densem& G, bool plotpca, std::span<const std::int32_t> gen_removed,
           std::span<const std::int32_t> genId, const genomic_options& opt, common::db_hash& groups);

// A group value as a gnuplot title between apostrophes: each apostrophe doubled, each control
// character a blank, so that the value cannot end the string.
std::string gnuplot_quoted_text(std::string_view value);

} // namespace genomic
