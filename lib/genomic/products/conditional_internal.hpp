// Conditional products, internal (adelta.cpp, conditional.cpp): the equation numbers of a group of
// effects, the checks every routine makes once per call, and Delta formed explicitly.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "genomic/products/conditional.hpp"
#include "sparse/sparse.hpp"

namespace genomic::cond {

inline std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// eq(a, k, t) with the offset of the k-th effect already looked up (1-based).
inline std::int64_t eq(std::int64_t a, std::int64_t offset, std::int64_t ntrait, std::int64_t t) {
  return (a + offset - 1) * ntrait + t;
}

// Offsets of effects first_eff .. first_eff + ncorr - 1 (ncorr <= 0: none). Stops, naming who, when
// one lies outside eff_offset.
std::span<const std::int32_t> group_offsets(std::string_view who, std::int32_t first_eff,
                                            std::span<const std::int32_t> eff_offset, std::int32_t ncorr);

// Stops, naming who, unless eq(a, k, t) lies in 1..len for every animal level a in lo..hi, every
// offset of the group and t = 1..ntraits. No animals, effects or traits: nothing to check.
void check_equations(std::string_view who, std::int64_t lo, std::int64_t hi, std::span<const std::int32_t> offsets,
                     std::int32_t ntrait, std::int32_t ntraits, std::int64_t len);

// Stops, naming who and what, unless every entry of ids lies in 1..n.
void check_animals(std::string_view who, std::string_view what, std::span<const std::int32_t> ids, std::int64_t n);

// Stops, naming who, unless the two vectors have the same length.
void check_same_length(std::string_view who, std::int64_t ny, std::int64_t nx);

// Delta (order N = A.n) from A, A22i and GmA22: with P = A(ungenId, genId) A22i and W = P GmA22,
// Delta(genId, genId) = GmA22, Delta(ungenId, genId) = W, its transpose at (genId, ungenId) and
// Delta(ungenId, ungenId) = W P'. Stops, naming who, unless genId and ungenId together number the N
// animals 1..N once each and A22i and GmA22 have order ngen. Allocates P and W.
void build_delta(std::string_view who, sparse::densem& Delta, const sparse::densem& A, const sparse::densem& A22i,
                 const sparse::densem& GmA22, std::span<const std::int32_t> genId,
                 std::span<const std::int32_t> ungenId);

// First and last equation of the block of effect e (1-based, levels of the effects before e times
// mult, plus 1, to the levels up to e times mult). Stops, naming who, when e lies outside nlev.
struct block {
  std::int64_t first = 0, last = 0;
};
block block_of(std::string_view who, std::span<const std::int32_t> nlev, std::int32_t e, std::int32_t mult);

} // namespace genomic::cond
