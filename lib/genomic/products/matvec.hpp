// Genomic matrix-vector kernels for iteration on data (matvec.cpp, matvec_variants.cpp): each adds
// to y the contribution of one matrix over the genotyped animals (a dense A, the inverse of A22
// from its sparse components, or the APY blocks) for one correlated random group of animal effects,
// applied to the matching pieces of z and weighted by the group's covariance matrix W. In the solve
// mode the dense kernels apply the inverse of A by preconditioned conjugate gradients instead.
//
// Equations. Level l of effect e for trait t is equation (eff_offset[e-1] + l - 1) * ntrait + t
// (1-based). For the i-th effect of the group (i = 1..ncorr) and trait t the piece of a vector over
// the genotyped animals is the ngen entries at eq(k, i, t) = (genId(k) + eff_offset of that effect
// - 1) * ntrait + t, k = 1..ngen. W is the covariance slice of effect first_eff in the model; its
// position of (i, t) is p(i, t) = (i - 1) * ntrait + t. A weight is used when it is not zero (a NaN
// counts as not zero).
//
// Messages. msg_level, when given, is stored into the genomic option msg first and stays. With msg
// >= 3 a kernel prints its name line, with msg >= 10 also its sizes line ("Ay=z size y, z"). The
// product by a dense A goes by the genomic option whichMatVecMult: 1 mult_densem_vec, 2 dsymv_ax
// (upper triangle), 3 dgemv_ax, 4 dsymm_ax (upper triangle), 5 dgemm_ax, with msg as the wrappers'
// verbose flag; another value prints "Matrix- Vector multiplication option not available (1-5)" and
// stops. The solve mode skips a piece of zeros with a line of ngen and its count of zeros.
//
// Checks, once per call, each a message and a stop: the orders of the matrices against the number
// of genotyped animals, the group's effects within eff_offset, W holding the group's ncorr * ntrait
// rows and columns, every equation touched within y and z. z must not be y.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "genomic/apy/apy_record.hpp"
#include "runtime/array.hpp"
#include "sparse/sparse.hpp"

namespace genomic {

// What the kernels read of the genomic set-up, the model description and the pedigree (views; the
// owner keeps the arrays).
struct matvec_inputs {
  std::span<const std::int32_t> genId;     // (ngen) pedigree number of genotyped animal k, SNP-file order
  std::span<const rt::Matrix<double>> cov; // (neff) covariance slice of effect e at cov[e-1]
  std::int32_t maxID = 0;                  // largest pedigree number (level sets A and G)
};

// genId of genotypes::state(), the covariance slices of common::parfile() and maxID of
// pedigree::ped_arrays().
matvec_inputs matvec_inputs_of_setup();

// Diagonal weights W(p(i, t), p(i, t)), i = 1..ncorr, t = 1..ntrait, that are not zero (NaN counts);
// 0 when ncorr or ntrait is below 1. first_eff is not read. W must hold the ncorr * ntrait positions.
std::int32_t count_nonzero_diag(std::int32_t first_eff, std::int32_t ncorr, std::int32_t ntrait,
                                const rt::Matrix<double>& W);

// For every output combination (j, s): y(piece j, s) += factor * sum over the input combinations
// (i, t) with a non-zero diagonal weight of W(p(j, s), p(i, t)) * A (or A^-1) * z(piece i, t).
// Combinations with a zero diagonal weight take no part. One product or solve per such combination;
// whichMatVecMult is checked once per product-mode call, also when no column is formed. Stops on A of
// order 0 ("Ax_g_usr_add_densem_mt: n=0", before the other checks). Allocates ngen x (columns) values.
void Ax_g_usr_add_densem_mt(const sparse::densem& A, std::span<double> y, std::span<const double> z,
                            std::int32_t first_eff, std::span<const std::int32_t> eff_offset, std::int32_t ncorr,
                            std::int32_t ntrait, double factor, const matvec_inputs& in,
                            std::optional<bool> solve_flag = std::nullopt,
                            std::optional<std::int32_t> msg_level = std::nullopt);

// For every pair of an input combination (i, t) and an output combination (j, s) with a non-zero
// weight c = W(p(i, t), p(j, s)): y(piece j, s) += c * factor * A (or A^-1) * z(piece i, t); also
// where the diagonal weights are zero. One product or solve per pair. Prints and stops as the member
// above (same name); whichMatVecMult is checked only at a pair with a weight.
void Ax_g_usr_add_densem_mt_pairs(const sparse::densem& A, std::span<double> y, std::span<const double> z,
                                  std::int32_t first_eff, std::span<const std::int32_t> eff_offset,
                                  std::int32_t ncorr, std::int32_t ntrait, double factor, const matvec_inputs& in,
                                  std::optional<bool> solve_flag = std::nullopt,
                                  std::optional<std::int32_t> msg_level = std::nullopt);

// Not implemented: prints "Ax_g_usr_add_mt_dense_symm  NOT implemeted" and stops.
[[noreturn]] void Ax_g_usr_add_mt_dense_symm(const sparse::dense_symm& A, std::span<double> y,
                                             std::span<const double> z, std::int32_t first_eff,
                                             std::span<const std::int32_t> eff_offset, std::int32_t ncorr,
                                             std::int32_t ntrait, double factor, const matvec_inputs& in,
                                             std::optional<bool> solve_flag = std::nullopt,
                                             std::optional<std::int32_t> msg_level = std::nullopt);

// The pairwise member with the pieces placed by block_type (two characters: output side, input
// side), one of "AA", "GG", "0A", "A0", "0G", "G0", "00". Level of animal k: '0' genId(k), 'A'
// maxID + k, 'G' maxID + ngen + k. No sizes line; with msg >= 10 four lines per pair (block_type,
// " genidx1: ", " genidx2: ", " x: ", " ygenid: " and the first 20 input and output equations, the
// gathered piece and the transformed one). Stops as the pairwise member, and on any other block type.
void Ax_g_usr_add_densem_mt_genidx(const sparse::densem& A, std::span<double> y, std::span<const double> z,
                                   std::int32_t first_eff, std::span<const std::int32_t> eff_offset,
                                   std::int32_t ncorr, std::int32_t ntrait, double factor, std::string_view block_type,
                                   const matvec_inputs& in, std::optional<bool> solve_flag = std::nullopt,
                                   std::optional<std::int32_t> msg_level = std::nullopt);

// What Ax_g_usr_add_densem_mt adds in the product mode, with A22^-1 = Ai22 - Ai21 Ai11^-1 Ai21' in
// place of A, never formed: per column a symmetric product with Ai22 (upper triangle), a product with
// Ai21' and with Ai21 (ngen rows, columns numbering the non-genotyped animals) and an LDL' solve with
// the exported factor Ai11f (row i of Ai11 at factor position iperm(i)). Stops on a component of
// order 0 ("Ax_g_usr_add_densem_mt_noA22i_sparse1: n=0"), on Ai22 or Ai21 not of ngen rows, on a
// column of Ai21 or an iperm entry outside the factor's order, and on iperm not of that order.
// Allocates 2 x ngen x (columns) values and a vector of the factor's order.
void Ax_g_usr_add_densem_mt_noA22i_sparse1(const sparse::IJA& Ai11f, const sparse::IJA& Ai21, const sparse::IJA& Ai22,
                                           std::span<const std::int32_t> iperm, std::span<double> y,
                                           std::span<const double> z, std::int32_t first_eff,
                                           std::span<const std::int32_t> eff_offset, std::int32_t ncorr,
                                           std::int32_t ntrait, double factor, const matvec_inputs& in,
                                           std::optional<std::int32_t> msg_level = std::nullopt);

// What Ax_g_usr_add_densem_mt adds in the product mode, with the block matrix of the APY record in
// place of A: in APY order [[S, Gpy], [Gpy', diag(Gyy)]], S the symmetric matrix of Gpp's lower
// triangle, taken to the order of genId through perm and iperm. All columns go through one DSYMM and
// two DGEMM. Stops on nGen 0 ("Ax_g_usr_add_mt_apy_blocks: n=0"), unless nGen = np + ny = ngen with
// blocks, perm and iperm of those extents and iperm a permutation of 1..nGen. Allocates
// 2 x ngen x (columns) values.
void Ax_g_usr_add_mt_apy_blocks(const apy& a, std::span<double> y, std::span<const double> z, std::int32_t first_eff,
                                std::span<const std::int32_t> eff_offset, std::int32_t ncorr, std::int32_t ntrait,
                                double factor, const matvec_inputs& in,
                                std::optional<std::int32_t> msg_level = std::nullopt);

} // namespace genomic
