// Dense relationship-matrix utilities (matrix_utils.cpp): identity rows for removed animals, the
// differences G - A22 and Gi - A22i, the statistics table of a matrix, the wall-clock line and the
// storage-kind check.
#pragma once
#include <cstdint>
#include <ctime>
#include <span>
#include <string>

#include "genomic/options.hpp"
#include "sparse/sparse.hpp"

namespace genomic {

// Gives every genotyped animal k with gen_removed[k-1] > 0 the row and column of the identity in
// M (zeros, 1 on the diagonal), in increasing k. Stops with "RemoveFromGenotyped: Error matrices
// not match!!!" when M's order is not the number of genotyped animals (gen_removed's length).
void RemoveFromGenotyped(sparse::densem& M, std::span<const std::int32_t> gen_removed);

// C = w1 (w2 A + w3 B), every element, C made anew with A's order (defaults: C = A - B). Stops
// before touching C when A and B differ in order ("Dimension of G(i) and A22(i) not match !!!! "
// with both orders). msg > 0 prints the start line and the processor seconds taken.
void make_gma22_densem(const sparse::densem& A, const sparse::densem& B, sparse::densem& C, std::int32_t msg,
                       double w1 = 1.0, double w2 = 1.0, double w3 = -1.0);
// The same into the upper triangle of a half-stored matrix.
void make_gma22_dense_symm(const sparse::densem& A, const sparse::densem& B, sparse::dense_symm& S,
                           std::int32_t msg, double w1 = 1.0, double w2 = 1.0, double w3 = -1.0);
// The same for i <= j into a hash-stored matrix of order n in pedigree numbering: element (i, j)
// goes to (genId(i), genId(j)) in upper storage, that is to the smaller pedigree number's row.
// Stops when genId's length is not the order of A.
void make_gma22_sparse_hashm(const sparse::densem& A, const sparse::densem& B, sparse::sparse_hashm& H,
                             std::span<const std::int32_t> genId, std::int32_t msg, double w1 = 1.0,
                             double w2 = 1.0, double w3 = -1.0);

// Prints the table of count, mean, minimum, maximum and variance of the diagonal and of the
// off-diagonal elements of M under " Statistic of " and opt's description. M is not changed; only
// its diagonal is copied. An order-1 matrix gives NaN and asterisks where nothing is defined.
void print_matrix_stats(const sparse::densem& M, const matrix_option& opt);

// "   Wall time: MM-DD-YYYY  HHh MMm SSs mmm" for a local time and its milliseconds.
std::string wall_time_line(const std::tm& local, int milliseconds);
// Prints the wall-time line of the present local time.
void print_wall_time();

// Stops with "Wrong Type: " description file storage when opt's storage kind is not the kind of
// the first argument ("densem", "dense_symm" or "sparse_hashm"); the matrix itself is not used.
void check_matrix_kind(const sparse::densem& X, const matrix_option& opt);
void check_matrix_kind(const sparse::dense_symm& X, const matrix_option& opt);
void check_matrix_kind(const sparse::sparse_hashm& X, const matrix_option& opt);

} // namespace genomic
