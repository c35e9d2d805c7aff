// Adding the genomic pieces of the set-up into equations (equations.cpp): G inverse, A22 inverse,
// GimA22i (dense matrices over the genotyped animals) into equations in pedigree numbering, and the
// family of related element routines and multi-trait additions.
//
// Genotyped animal k is pedigree animal genId(k) (genotypes::state().genId); the element (i, j) of
// a dense genomic matrix lands at (genId(i), genId(j)).
#pragma once
#include <cstdint>
#include <span>

#include "sparse/sparse.hpp"

namespace genomic {

struct genomic_options;
struct setup_state;

// Ainv(genId(i), genId(j)) += w M(i, j) for every i, j of M (order n): with 'u' storage only the
// pairs with genId(i) <= genId(j) are kept (each pair of animals once, at (min, max)), with 'f'
// storage both. The pedigree numbers come from genId, which needs at least n entries, each within
// 1..Ainv.n. Stops on a genId shorter than M or out of range, and as add_hashm (a target that is
// not ready: "Structure sparse_hashm not ready; probably destroyed by solving").
void AddGimA22i_ainv_densem(const sparse::densem& M, double w, sparse::sparse_hashm& Ainv,
                            std::span<const std::int32_t> genId);
// The same with the module genId.
void AddGimA22i_ainv_densem(const sparse::densem& M, double w, sparse::sparse_hashm& Ainv);

// The genomic block of the single-step inverse added into Ainv from what the set-up left (s, the
// genotyped animals' pedigree numbers genId) with the weights of o: with sameWeights, prints
// "wGimA22i" and its weight on one line and adds wGimA22i GimA22i; otherwise prints "wGi,wA22i"
// with both weights and adds wGi Gi, then wA22i A22i. A matrix of order 0 adds nothing. Stops as
// AddGimA22i_ainv_densem.
void add_genomic_block(const genomic_options& o, const setup_state& s, std::span<const std::int32_t> genId,
                       sparse::sparse_hashm& Ainv);

// Not implemented for a half-stored matrix: prints that and stops.
[[noreturn]] void AddGimA22i_ainv_dense_symm(const sparse::dense_symm& M, double w, sparse::sparse_hashm& Ainv);

// Multi-trait addition of w G (genotyped animals) into equations with t traits per level: for
// effects p+i and p+j (i, j = 0..q-1) and traits k, l = 1..t both present in the model description
// (common::parfile().eff_pos), element (m, f) of G adds w G(m, f) V at row
// (address[p+i-1] + genId(m) - 1) t + k and column (address[p+j-1] + genId(f) - 1) t + l, V the
// element (k + i ntrait, l + j ntrait) of the covariance matrix kept at effect p. address[e-1] is
// the first level address of effect e. The hash form keeps the upper triangle in 'u' storage; the
// dense form adds every element. Stops on effects outside the model, addresses that do not cover
// p..p+q-1 and equations outside the target.
void add_g_usr_gs_into_hashm(sparse::sparse_hashm& lhs, std::int32_t p, std::span<const std::int32_t> address,
                             std::int32_t q, std::int32_t t, const sparse::densem& G, double w);
void add_g_usr_gs_into_densem(sparse::densem& lhs, std::int32_t p, std::span<const std::int32_t> address,
                              std::int32_t q, std::int32_t t, const sparse::densem& G, double w);
// Placeholders of the other storage pairs: print that they are not implemented and stop.
[[noreturn]] void add_g_usr_gs_densem_densem();
[[noreturn]] void add_g_usr_gs_densem_dense_symm();

// D(i, j) += value.
void add_to_densem(double value, std::int32_t i, std::int32_t j, sparse::densem& D);
// S(i, j) += value when j >= i; an element below the diagonal is ignored.
void add_to_dense_symm_upper(double value, std::int32_t i, std::int32_t j, sparse::dense_symm& S);
// H(genId(i), genId(j)) += value (module genId; stops on i or j outside it).
void add_hashm_genotyped(double value, std::int32_t i, std::int32_t j, sparse::sparse_hashm& H);

// D (order of H) from H in pedigree numbering: each stored element goes to the genotype numbers of
// its animals (pedigree column 4), mirrored in 'u' storage; elements of an animal without genotype
// have no place in D and are left out. Stops on a row or column outside the pedigree.
void densem_from_hashm_genotyped(const sparse::sparse_hashm& H, sparse::densem& D);

} // namespace genomic
