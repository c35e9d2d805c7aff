// A22, the pedigree relationships among the genotyped animals (colleau.cpp, a22_recursive.cpp,
// a22_apy.cpp): the product of the relationship matrix with vectors by Colleau's indirect method,
// the recursive relationship of two animals, the dense A22 by the recursive and the Colleau
// methods, and the A22 blocks of the APY partition.
//
// genId holds the pedigree number of every genotyped animal in genotype order (the cross-reference
// file's order); element (i, j) of A22 belongs to genotyped animals i and j. Every builder reads the
// pedigree arrays (arrays.hpp); the method of A22 (1 to 4, as the genomic option whichA22) and the
// message level come as arguments.
#pragma once
#include <cstdint>
#include <span>

#include "pedigree/arrays.hpp"
#include "sparse/sparse.hpp"

namespace pedigree {

// y = A x by Colleau's method (a backward pass to the parents, the Mendelian sampling variances, a
// forward pass to the progeny), A the relationship matrix of the reduced pedigree r when given, else
// of the module pedigree, never formed. The value of animal a for effect e = 1..neff and trait
// t = 1..ntrait sits at position (start[first_effect + e - 2] + a - 1) * ntrait + t of x and y
// (1-based; start = {0}, first_effect, neff and ntrait 1 put animal a at position a). Only those
// positions of y are written. The inbreeding f(0..n) of the pedigree enters the variances, f(0) = 0. Parents must be numbered before
// their progeny (not tested). Stops when f is not allocated ("NRM_times_w8: not allocated f"), when
// it does not hold n + 1 values ("NRM_times_w8: size of F not match pedigree", its size and n), on
// an animal or parent outside 0..n, when the effects lie outside start, or when x or y is shorter
// than the last position. Allocates one vector of n + 1 values, a mark per animal and the pedigree
// in the form of the passes (16 bytes an animal).
void NRM_times_w8(std::span<double> y, std::span<const double> x, std::int32_t first_effect,
                  std::span<const std::int32_t> start, std::int32_t neff, std::int32_t ntrait,
                  const reduced_pedigree* r = nullptr);

// Relationship of pedigree animals a and b (0..n, 0 unknown) by the recursive rule on the module
// pedigree, which must be numbered parents first: a pair is split by the parents of the animal with
// the larger number. The module f is the memo of inbreeding: -1.0 marks a coefficient not yet known,
// any other value is used as the coefficient, and every coefficient computed is stored there. Stops
// when f is not allocated ("CFFA: not allocated f"), when it does not hold n + 1 values, or on a or b
// outside 0..n. Builds a table of the pedigree (16 bytes an animal) on every call: a caller of many
// pairs is make_a22_recursive.
double CFFA(std::int32_t a, std::int32_t b);

// A22 by the recursive rule: A22 becomes a zero matrix of order ngen, f is re-created filled with
// -1.0 (f(0) = 0), and every element (both triangles) is the relationship of its two animals; f
// keeps the coefficients computed on the way. Prints the elapsed line. Stops on a genotyped animal
// outside 1..n.
void make_a22_recursive(sparse::densem& A22, std::span<const std::int32_t> genId);

// A22 by Colleau's method on the module pedigree (numbered parents first) with the module f as the
// inbreeding (Meuwissen and Luo, run before): row j of A22 is A times the unit vector of genotyped
// animal j, at the genotyped animals. Runs its loop without messages (the two "** Setting MSG" lines,
// from msg to 0 and back), prints ngen, the progress lines of every tenth of the animals (above 10
// animals) and the elapsed line. Stops as NRM_times_w8 and on a genotyped animal outside 1..n. The
// products run over the genotyped animals and their ancestors only (the values at the genotyped
// animals depend on nothing else), sixteen unit vectors at a time on every thread of the team, the
// backward pass over the ancestors of the sixteen only; allocates 16 (m + 1) values and m + 1 marks
// per thread, m the number of those animals, and the pedigree in the form of the passes (16 bytes
// an animal).
void make_a22_colleau(sparse::densem& A22, std::span<const std::int32_t> genId, std::int32_t msg);

// A22 by Colleau's method on the reduced pedigree of the genotyped animals (extracted in
// full-pedigree order, or parents first when method is 4; its inbreeding by Meuwissen and Luo):
// column j of A22 is A times the unit vector of genotyped animal j. ped column 4 must hold the
// genotype numbers. With msg > 150 prints the method line and every reduced animal's id, f, number
// and parents; always the elapsed line. Stops as the extraction, the inbreeding and NRM_times_w8,
// and on a genotyped animal missing from the reduced pedigree. Work as make_a22_colleau, on the
// reduced pedigree.
void make_a22_colleau_alt(sparse::densem& A22, std::span<const std::int32_t> genId, std::int32_t method,
                          std::int32_t msg);

// The A22 step of the genomic set-up for method code method: 1 init_f(-1.0), make_a22_recursive;
// 2 Meuwissen and Luo on ped columns 2 and 3, make_a22_colleau; 3 or 4 make_a22_colleau_alt; each
// followed by reset_f(0.0). Any other code does nothing. msg: the builders' message level.
void make_a22(std::int32_t method, sparse::densem& A22, std::span<const std::int32_t> genId, std::int32_t msg);

// Writes every diagonal element of matrix on its own line of unit with format "(f10.6)".
void write_densem_diag(int unit, const sparse::densem& matrix);

// The APY partition of the genotyped animals as the A22 blocks read it: per genotyped animal (line
// of the cross-reference file) whether it is a core animal and its APY position (the k-th core
// animal at k, the k-th non-core animal at np + k), and the two counts.
struct apy_partition {
  std::span<const std::uint8_t> is_proven;
  std::span<const std::int32_t> perm;
  std::int32_t np = 0, ny = 0;
};

// The statistics of A22 over the partition: the sum of all elements, the average diagonal and
// off-diagonal element, and the sums and averages of the core diagonal, the core by non-core
// elements (both triangles) and the non-core diagonal and off-diagonal (averages over an empty
// block are not finite).
struct a22_apy_statistics {
  double sum_A22 = 0, avg_diag_A22 = 0, avg_offd_A22 = 0;
  double sum_diag_pp_A22 = 0, avg_diag_pp_A22 = 0, sum_offd_py_A22 = 0, avg_offd_py_A22 = 0;
  double sum_diag_yy_A22 = 0, avg_diag_yy_A22 = 0, sum_offd_yy_A22 = 0, avg_offd_yy_A22 = 0;
};

// Adds w times the blocks of A22 to the APY blocks (core by core into Gpp, np x np; core by
// non-core into Gpy, np x ny; the non-core diagonal into Gyy, ny; at the positions part.perm gives;
// zero elements skipped) and returns the statistics of A22. A22 is computed column by column on the
// reduced pedigree, as make_a22_colleau_alt by method, and never held. Prints the elapsed line and
// "   Stored elements of Gpp, Gpy, and Gyy"; with msg > 0 the six statistic lines. Stops when the
// partition or the blocks do not match ngen = genId.size() (np + ny, is_proven, perm, the shapes of
// Gpp, Gpy and Gyy), and as make_a22_colleau_alt. Holds one column of A22 per unit vector in flight
// (16 per thread).
a22_apy_statistics make_a22_apy_blocks(const apy_partition& part, rt::Matrix<double>& Gpp, rt::Matrix<double>& Gpy,
                                       rt::Array<double>& Gyy, double w, std::span<const std::int32_t> genId,
                                       std::int32_t method, std::int32_t msg);

} // namespace pedigree
