// Products with H (adelta.cpp, conditional.cpp, genomic_update.cpp): the single-step relationship
// matrix H = A + Delta, where Delta = [A12 A22^-1; I] (G - A22) [A22^-1 A21, I]: the ADelta kernels
// (a matrix over the genotyped animals applied to the animal equations of a group of effects),
// Delta x by Colleau's method (never forming A or Delta), Delta formed explicitly, and the Genomic
// update of dense mixed-model equations (the animal rows of the left-hand side and the right-hand
// side pre-multiplied by H).
//
// Equations. Level l of effect e for trait t is equation (eff_offset[e-1] + l - 1) * ntrait + t
// (1-based; eff_offset[e-1] counts the levels before effect e). An animal's level of the animal
// effect is its pedigree number. For animal a, the k-th effect of the group (k = 1..ncorr) and
// trait t: eq(a, k, t) = (a + eff_offset[first_eff + k - 2] - 1) * ntrait + t. The dense kernels and
// the class marks run t over the traits of the model description (T), ntrait only scales.
//
// Every routine checks once per call that the equations it will touch lie in its vectors and that
// genId and ungenId name pedigree animals, and stops with a message otherwise.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/parfile.hpp"
#include "sparse/sparse.hpp"

namespace genomic {

// What the conditional products read of the genomic set-up and the model description (views; the
// owner keeps the arrays). A routine reads only the members its contract names.
struct conditional_inputs {
  std::span<const std::int32_t> genId;    // (ngen) pedigree number of genotyped animal i, SNP-file order
  std::span<const std::int32_t> ungenId;  // (N - ngen) pedigree numbers of the others, increasing
  const sparse::densem* A22i = nullptr;   // inverse of A22, order ngen, genId order
  const sparse::densem* GmA22 = nullptr;  // G - A22, order ngen, genId order
  const sparse::densem* A = nullptr;      // relationship matrix of all N pedigree animals (explicit Delta)
  std::int32_t T = 1;                     // traits of the model description
  std::span<const std::int32_t> nlev;     // (neff) levels of effect e at nlev[e-1]
  std::span<const std::int32_t> rnd_group; // (neff) size of the random group held at its first effect

  // T, nlev and rnd_group from the model description m (views of its arrays).
  void set_model(const common::parfile_model& m);
};

// The views of what the genomic set-up left (genId of genotypes::state(), the non-genotyped
// animals, A22i and GmA22 of setup_data()) and of the model description common::parfile(). A stays
// unset: no routine fills a dense A of all animals. The set-up's A22i carries its omega: with omega
// other than 1 the products are not Delta.
conditional_inputs conditional_inputs_of_setup();

// Module values of the conditional products.
struct conditional_state {
  // Class of every equation for the Colleau product: '0' other, '1' animal equation of a
  // non-genotyped animal, '2' of a genotyped animal. Built for one vector length and group (the key
  // below) and rebuilt when a call brings another.
  std::vector<char> eqGenClass;
  struct key {
    std::int64_t n = -1;
    std::int32_t first_eff = 0, ncorr = 0, ntrait = 0, T = 0;
    std::vector<std::int32_t> offsets; // eff_offset of the group's effects
    bool operator==(const key&) const = default;
  } built_for;
  // The animal effect of the Genomic update (1..neff); 0 names no effect and the update stops.
  std::int32_t animal_effect = 0;

  // Back to the values of the process start (tests).
  void reset() { *this = conditional_state{}; }
};

// The process-wide module values of the conditional products.
conditional_state& conditional_data();

// ---------------------------------------------------------------------------------------------------
// ADelta kernels: y(eq(genId(i), k, t)) += D(i, j) x(eq(genId(j), k, t)) for every element of D,
// k = 1..ncorr, t = 1..in.T. With msg_level the genomic option msg takes it and keeps it; with
// msg >= 1 the name line (name and order). Order 0: prints "<name>: n=0" and stops (also with ncorr
// 0); a negative order returns. x is read only and must not be y.

// D of order ngen (in.genId order), every element used (D need not be symmetric). D is read once,
// a block of rows at a time down its columns; every target still receives its terms in increasing j
// (the bits of the plain row-by-row loop). Row blocks run on the thread team when no two (i, k, t)
// share an equation. Stops when the order of D differs from the number of genotyped animals, on a
// genotyped animal below 1, and on an equation outside y or x. Allocates the ngen x ncorr T gathered
// values of x and a mark per equation.
void ADelta_times_y_densem(const sparse::densem& D, std::span<double> y, std::span<const double> x,
                           std::int32_t first_eff, std::span<const std::int32_t> eff_offset, std::int32_t ncorr,
                           std::int32_t ntrait, const conditional_inputs& in,
                           std::optional<std::int32_t> msg_level = std::nullopt);

// The same for a symmetric D held as its packed upper triangle: each D(i, j), j >= i, serves (i, j)
// and, off the diagonal, (j, i). Stops as the densem kernel and when the packed array is short.
void ADelta_times_y_dense_symm(const sparse::dense_symm& D, std::span<double> y, std::span<const double> x,
                               std::int32_t first_eff, std::span<const std::int32_t> eff_offset, std::int32_t ncorr,
                               std::int32_t ntrait, const conditional_inputs& in,
                               std::optional<std::int32_t> msg_level = std::nullopt);

// The same for the stored elements of a hash matrix whose rows and columns are pedigree animal
// numbers (no genId), traits t = 1..ntrait: slots in slot order, empty ones skipped; with
// i = eq(row, k, t) and j = eq(column, k, t), i == j adds v x(j) to y(i), i < j adds both ways and
// i > j adds nothing (the upper triangle counts). The name line also shows the slot count,
// first_eff and eff_offset of first_eff. Stops on a stored row or column below 0 and on an equation
// outside y or x.
void ADelta_times_y_sparse_hashm(const sparse::sparse_hashm& D, std::span<double> y, std::span<const double> x,
                                 std::int32_t first_eff, std::span<const std::int32_t> eff_offset,
                                 std::int32_t ncorr, std::int32_t ntrait,
                                 std::optional<std::int32_t> msg_level = std::nullopt);

// ---------------------------------------------------------------------------------------------------
// Conditional products

// y += Delta x over the animal equations of the group, by two products with A (NRM_times_w8 on the
// module pedigree) and three ADelta_times_y_densem calls (in.A22i, in.GmA22, in.A22i); entries of
// other equations are unchanged. The class marks (conditional_state) are built on the first call
// for a vector length and group (a later call with the same ones reuses them), with the line " Computing H matrix operations -  Conditional
// Genomic Realtionships" and, with msg > 10 and > 15, the equation lists; with msg >= 15 every step
// dumps its two vectors. msg_level goes on to every callee. Stops when y and x differ in length, on
// a genotyped or non-genotyped animal outside 1..N, an equation outside the vectors, and as the
// callees (no genotyped animals: the n=0 stop of the kernel). Allocates two vectors of the length of
// x, and the class marks.
void DeltaConditional_times_x_colleau(std::span<double> y, std::span<const double> x, std::int32_t first_eff,
                                      std::span<const std::int32_t> eff_offset, std::int32_t ncorr,
                                      std::int32_t ntrait, const conditional_inputs& in,
                                      std::optional<std::int32_t> msg_level, conditional_state& st);

// Delta of the N pedigree animals formed from in.A, in.A22i and in.GmA22; then, for every effect e
// of the group, the block of e (levels of the effects before e times ntrait, plus 1, onwards) of y
// is overwritten with Delta times the same block of x. eff_offset is not read. Prints the heading,
// the sizes and per effect the block lines. Stops unless ntrait is 1 and every block holds N
// equations within y and x, on matrices of other orders (A: N; A22i, GmA22: ngen), on genId and
// ungenId that do not number N animals in 1..N, and on an effect outside the model. Allocates Delta
// (N x N) and two matrices of (N - ngen) x ngen.
void DeltaConditional_times_x(std::span<double> y, std::span<const double> x, std::int32_t first_eff,
                              std::span<const std::int32_t> eff_offset, std::int32_t ncorr, std::int32_t ntrait,
                              const conditional_inputs& in);

// ---------------------------------------------------------------------------------------------------
// Genomic update: with H set, for every effect e of the random group of the animal effect
// (st.animal_effect, the group size in.rnd_group of it), the rows first..last (the block of e,
// counted with in.T) of lhs become kron(H, J) times them (J the T x T ones) and rhs(first..last)
// becomes kron(H, c) (c: T ones) times the N entries from first. Prints the block and timing lines
// ("Calculating H*LHS ... elapsed time" with whole processor seconds); with msg > 5 the index
// vectors, H and lhs before and after. Stops unless the animal effect names an effect of the model
// whose group lies within it, unless T is 1 (more traits would give a product that is not H times
// the block), and unless every block holds N equations within lhs and rhs. Allocates H and
// kron(H, J) (N x N each) and a copy of the block's rows of lhs.

// H = M with G - A22 added to M(genId, genId) in place. Prints "Setting up matrix using  G-A22"
// first. Stops also on a genotyped animal outside M and on GmA22 not of order ngen.
void modMMEGmA22_densem(sparse::densem& lhs, std::span<double> rhs, sparse::densem& M, const sparse::densem& GmA22,
                        const conditional_inputs& in, conditional_state& st);
// H = A + Delta, Delta formed as in DeltaConditional_times_x from A, GmA22 and A22i. Prints
// "Setting up matrix using H conditioning on G-A22"; with msg > 5 "Matrix A22-1" and A22i.
void modMME_C_GmA22_densem(sparse::densem& lhs, std::span<double> rhs, const sparse::densem& A,
                           const sparse::densem& GmA22, const sparse::densem& A22i, const conditional_inputs& in,
                           conditional_state& st);
// H = A (no genotyped animals); no index or H print.
void modMME_C_GmA22_densem_nogen(sparse::densem& lhs, std::span<double> rhs, const sparse::densem& A,
                                 const conditional_inputs& in, conditional_state& st);
// As modMME_C_GmA22_densem with G - A22 packed (made full first) and in.A22i; prints its "not yet
// implemented" line first and goes on, "Matrix A22-1" only with msg > 15.
void modMME_C_GmA22_dense_symm(sparse::densem& lhs, std::span<double> rhs, const sparse::densem& A,
                               const sparse::dense_symm& GmA22, const conditional_inputs& in,
                               conditional_state& st);

// Not implemented: each prints "<name>: not yet implemented" and stops.
[[noreturn]] void modMMEGmA22_sparse_hashm();
[[noreturn]] void modMMEGmA22_dense_symm();
[[noreturn]] void modMMEGmA22_dense_symm_hash();
[[noreturn]] void modMMEGmA22_sparse_hashmB();
[[noreturn]] void modMME_C_GmA22_sparse_hashm();
[[noreturn]] void modMME_C_GmA22_dense_symm_hashm();
[[noreturn]] void modMME_C_GmA22_sparse_hashmB();

} // namespace genomic
