// Genomic matrix-vector kernels, internal (matvec.cpp): the checked group of a call, the product
// and solve by a dense matrix, and the gather and weighted accumulation that the per-column members
// share.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "genomic/options.hpp"
#include "genomic/products/matvec.hpp"
#include "runtime/array.hpp"
#include "sparse/sparse.hpp"

namespace genomic::mv {

inline std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

[[noreturn]] void fail(std::string_view who, std::string_view text);

// The random group of one call, checked: its effects' offsets within eff_offset and W holding the
// ncorr * ntrait positions (W is null when the group has no combination).
struct group {
  std::span<const std::int32_t> offsets;
  const rt::Matrix<double>* W = nullptr;
  std::int32_t ncorr = 0, ntrait = 0;
  std::int64_t ngen = 0;

  std::int64_t p(std::int64_t i, std::int64_t t) const { return (i - 1) * ntrait + t; }
  double w(std::int64_t r, std::int64_t c) const { return (*W)(r, c); }
  // Equation of level `level` for the i-th effect of the group and trait t.
  std::int64_t eq(std::int64_t level, std::int64_t i, std::int64_t t) const {
    return (level + offsets[at(i - 1)] - 1) * ntrait + t;
  }
};
group check_group(std::string_view who, std::int32_t first_eff, std::span<const std::int32_t> eff_offset,
                  std::int32_t ncorr, std::int32_t ntrait, const matvec_inputs& in);

// Stops, naming who, unless the equations of levels lo..hi of every effect and trait of the group lie
// in 1..len (nothing to check for lo > hi).
void check_levels(std::string_view who, const group& g, std::int64_t lo, std::int64_t hi, std::int64_t len);
// The same for the genotyped animals' own levels (genId).
void check_genid_levels(std::string_view who, const group& g, std::span<const std::int32_t> genId, std::int64_t len);

// The first step of a product: stores msg_level into o (set_msg); with msg >= 3 the name line (name,
// n), with sizes and msg >= 10 the sizes line; n = 0 prints "<name>: n=0" and stops.
void entry(genomic_options& o, std::string_view name, std::int64_t n, std::optional<std::int32_t> msg_level,
           std::optional<std::pair<std::int64_t, std::int64_t>> sizes);
// Prints "<name>: n=0" and stops.
[[noreturn]] void stop_n0(std::string_view name);

// Stops, naming who, unless A holds n x n values and n is the number of genotyped animals.
void check_order(std::string_view who, const sparse::densem& A, std::int64_t ngen);

// Stops with the whichMatVecMult message unless which is 1..5.
void check_which(std::int32_t which);
// w = A v by the option which (1..5); msg is the dense wrappers' verbose flag.
void product(const sparse::densem& A, const double* v, double* w, std::int32_t which, std::int32_t msg);
// w solves A w = v by conjugate gradients (diagonal preconditioner, summary line only). A v of zeros
// prints ngen and its count of zeros and returns false without touching w.
bool solve(const sparse::densem& A, std::span<const double> v, std::span<double> w);

// Columns of the combinations with a non-zero diagonal weight, in the order i (outer), t (inner):
// col(i, t) the column (0 for none), X(:, c) the gathered piece of z.
struct columns {
  rt::Matrix<std::int32_t> col;
  rt::Matrix<double> X;
  std::int32_t ncol = 0;
};
columns gather(const group& g, std::span<const std::int32_t> genId, std::span<const double> z);
// y(piece j, s) += factor * sum over (i, t) with col(i, t) > 0 and W(p(j, s), p(i, t)) != 0 of that
// weight times T(:, col(i, t)), for every output combination (j, s).
void accumulate(const group& g, const rt::Matrix<std::int32_t>& col, const rt::Matrix<double>& T, double factor,
                std::span<const std::int32_t> genId, std::span<double> y);

} // namespace genomic::mv
