// Dense relationship-matrix utilities (matrix_utils.cpp): identity rows for removed animals, the
// differences G - A22 and Gi - A22i, the statistics table of a matrix, the wall-clock line, the
// storage-kind check and the element-wise pass on the threads.
#pragma once
#include <cstdint>
#include <ctime>
#include <span>
#include <string>

#include "genomic/options.hpp"
#include "runtime/parallel.hpp"
#include "sparse/sparse.hpp"

namespace genomic {

// f(x) on every element x of M, the columns in slices on the threads: for passes where each element
// is computed on its own, whose results so do not depend on the thread count.
template <class F>
void for_elements(sparse::densem& M, F f) {
  const std::int64_t rows = M.x.rows();
  rt::parallel_for(
      1, M.x.cols() + 1,
      [&](std::int64_t j0, std::int64_t j1, int) {
        for (std::int64_t j = j0; j < j1; ++j) {
          double* c = M.x.col(j);
          for (std::int64_t i = 0; i < rows; ++i) f(c[i]);
        }
      },
      rt::grain_for(2.0 * static_cast<double>(rows)));
}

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
