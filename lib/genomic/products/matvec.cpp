// Genomic matrix-vector kernels with a dense matrix: the checked frame of every member, the member
// with one transform per combination, the pairwise member and its variant on further level sets, and
// the member of the packed type that is not implemented.
#include "genomic/products/matvec.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "common/parfile.hpp"
#include "dense/wrappers.hpp"
#include "genomic/options.hpp"
#include "genomic/products/conditional_internal.hpp"
#include "genomic/products/matvec_internal.hpp"
#include "genomic/products/pcg.hpp"
#include "genotypes/state.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "sparse/algebra.hpp"

namespace genomic {

// genId and cov are views of the global state while maxID is copied. Take the inputs after the
// set-up is complete: if the owning arrays are reallocated later, the views no longer hold, and a
// changed maxID is not seen.
matvec_inputs matvec_inputs_of_setup() {
  matvec_inputs in;
  const genotypes::genotype_state& g = genotypes::state();
  const common::parfile_model& m = common::parfile();
  in.genId = std::span<const std::int32_t>(g.genId.data(), mv::at(g.genId.size()));
  in.cov = std::span<const rt::Matrix<double>>(m.G.data(), mv::at(m.G.size()));
  in.maxID = pedigree::ped_arrays().maxID;
  return in;
}

namespace mv {

void fail(std::string_view who, std::string_view text) {
  std::string m(who);
  m += ": ";
  m += text;
  rt::fail(m);
}

group check_group(std::string_view who, std::int32_t first_eff, std::span<const std::int32_t> eff_offset,
                  std::int32_t ncorr, std::int32_t ntrait, const matvec_inputs& in) {
  group g;
  g.offsets = cond::group_offsets(who, first_eff, eff_offset, ncorr);
  g.ncorr = std::max(ncorr, 0);
  g.ntrait = std::max(ntrait, 0);
  g.ngen = static_cast<std::int64_t>(in.genId.size());
  // An empty group returns before W is looked up. The loops over effects and traits then run zero
  // times, so W is not read.
  if (g.ncorr == 0 || g.ntrait == 0) return g;
  if (first_eff > static_cast<std::int64_t>(in.cov.size()))
    fail(who, "effect " + std::to_string(first_eff) + " has no covariance matrix (" + std::to_string(in.cov.size()) +
                  " effects)");
  // The group keeps a pointer into the caller's covariance slices, which must therefore outlive
  // it.
  g.W = &in.cov[at(first_eff - 1)];
  // A larger W is accepted and only its leading rows and columns are used: 2 effects and 3 traits
  // need order 6.
  const std::int64_t need = static_cast<std::int64_t>(g.ncorr) * g.ntrait;
  if (g.W->rows() < need || g.W->cols() < need)
    fail(who, "covariance matrix of effect " + std::to_string(first_eff) + " of order " +
                  std::to_string(g.W->rows()) + " for " + std::to_string(g.ncorr) + " effects and " +
                  std::to_string(g.ntrait) + " traits");
  return g;
}

void check_levels(std::string_view who, const group& g, std::int64_t lo, std::int64_t hi, std::int64_t len) {
  cond::check_equations(who, lo, hi, g.offsets, g.ntrait, g.ntrait, len);
}

void check_genid_levels(std::string_view who, const group& g, std::span<const std::int32_t> genId,
                        std::int64_t len) {
  // An empty list has no smallest or largest element, so the dereference below would be invalid.
  if (genId.empty()) return;
  // Equation numbers grow with the level, so testing the smallest and largest pedigree numbers
  // covers the animals between them, in whatever order genId lists them.
  const auto [lo, hi] = std::minmax_element(genId.begin(), genId.end());
  check_levels(who, g, *lo, *hi, len);
}

void entry(genomic_options& o, std::string_view name, std::int64_t n, std::optional<std::int32_t> msg_level,
           std::optional<std::pair<std::int64_t, std::int64_t>> sizes) {
  // Stored first, so that the tests below and the later reads of msg in the kernels already see
  // the new level.
  if (msg_level) o.set_msg(*msg_level);
  if (o.msg >= 3) {
    rt::print(name, static_cast<std::int32_t>(n));
    if (sizes && o.msg >= 10) rt::print("Ay=z size y, z", sizes->first, sizes->second);
  }
  // The name line is printed before this stop, so the output shows which kernel was entered with
  // an empty matrix.
  if (n == 0) stop_n0(name);
}

void stop_n0(std::string_view name) {
  std::string m(name);
  m += ": n=0";
  rt::fail(m);
}

// The products hand raw pointers and the order to the wrappers, which cannot see the array's
// extent. The first test ties the values to the order, the second ties the order to the length of
// the gathered pieces.
void check_order(std::string_view who, const sparse::densem& A, std::int64_t ngen) {
  if (A.x.rows() != A.n || A.x.cols() != A.n)
    fail(who, "matrix of order " + std::to_string(A.n) + " without its values");
  if (A.n != ngen)
    fail(who, "matrix of order " + std::to_string(A.n) + " for " + std::to_string(ngen) + " genotyped animals");
}

void check_which(std::int32_t which) {
  if (which < 1 || which > 5) {
    rt::fail("Matrix- Vector multiplication option not available (1-5)", which);
  }
}

// Callers reuse w from one call to the next without clearing it, so every method must overwrite
// its n entries rather than add to them. v and w must be different arrays.
void product(const sparse::densem& A, const double* v, double* w, std::int32_t which, std::int32_t msg) {
  const int n = A.n;
  const double* a = A.x.data();
  const bool verbose = msg != 0;
  switch (which) {
  case 1: {
    const rt::Array<double> r = sparse::mult_densem_vec(A, std::span<const double>(v, at(n)));
    std::copy(r.begin(), r.end(), w);
    break;
  }
  case 2: dense::dsymv_ax(a, v, n, w, verbose); break;
  case 3: dense::dgemv_ax(a, v, n, w, verbose); break;
  case 4: dense::dsymm_ax(a, v, n, w, verbose); break;
  case 5: dense::dgemm_ax(a, v, n, w, verbose); break;
  // Just values outside 1 .. 5 get here, so the check always stops.
  default: check_which(which);
  }
}

// Returns false, with w untouched, when v is all zeros; the caller must then not use w, which may
// still hold the result of an earlier piece. An empty v also returns false, as 0 zeros equal its
// size of 0.
bool solve(const sparse::densem& A, std::span<const double> v, std::span<double> w) {
  // The comparison counts -0.0 as a zero but not a NaN, so a piece containing a NaN still goes to
  // the solver.
  const auto zeros = static_cast<std::int32_t>(std::count(v.begin(), v.end(), 0.0));
  if (zeros == static_cast<std::int64_t>(v.size())) {
    rt::print(static_cast<std::int32_t>(v.size()), zeros);
    return false;
  }
  SOLVE_DENSEM_PCG(A, v, w, std::nullopt, 1);
  return true;
}

// Works in two passes: the first counts the non-zero diagonal weights to size X, the second fills
// one column for each. col maps a combination to its column and stays 0 where none was formed: two
// effects, one trait and diagonal weights 4 and 0 give col(1, 1) = 1 and col(2, 1) = 0.
columns gather(const group& g, std::span<const std::int32_t> genId, std::span<const double> z) {
  columns c;
  c.col.allocate(g.ncorr, g.ntrait, 0);
  for (std::int32_t i = 1; i <= g.ncorr; ++i)
    for (std::int32_t t = 1; t <= g.ntrait; ++t)
      if (g.w(g.p(i, t), g.p(i, t)) != 0.0) ++c.ncol;
  c.X.allocate(g.ngen, c.ncol);
  std::int32_t next = 0;
  for (std::int32_t i = 1; i <= g.ncorr; ++i)
    for (std::int32_t t = 1; t <= g.ntrait; ++t) {
      // Must stay the same test as in the counting pass; otherwise the column number could run
      // past the columns allocated.
      if (g.w(g.p(i, t), g.p(i, t)) == 0.0) continue;
      c.col(i, t) = ++next;
      double* x = c.X.col(next);
      // Row k of X belongs to the k-th entry of genId, which is also the order of A's rows. With
      // genId 5, effect offset 10, two traits and t = 1 the equation is (5 + 10 - 1) * 2 + 1 = 29,
      // read at index 28.
      for (std::int64_t k = 1; k <= g.ngen; ++k) x[k - 1] = z[at(g.eq(genId[at(k - 1)], i, t) - 1)];
    }
  return c;
}

// Combines the transformed columns by the weights, so the products with A are not repeated for
// each output. With W = [[2, 1], [1, 0]], one trait and factor 0.5 only column 1 exists: output 1
// receives 1.0 times it and output 2 receives 0.5 times it, although the diagonal weight of output
// 2 is zero.
void accumulate(const group& g, const rt::Matrix<std::int32_t>& col, const rt::Matrix<double>& T, double factor,
                std::span<const std::int32_t> genId, std::span<double> y) {
  std::vector<double> w(at(g.ngen));
  for (std::int32_t j = 1; j <= g.ncorr; ++j)
    for (std::int32_t s = 1; s <= g.ntrait; ++s) {
      // w collects the sum for one output combination and must start from zero for the next.
      std::fill(w.begin(), w.end(), 0.0);
      for (std::int32_t i = 1; i <= g.ncorr; ++i)
        for (std::int32_t t = 1; t <= g.ntrait; ++t) {
          const double c = g.w(g.p(j, s), g.p(i, t));
          // A combination without a column has col 0, which is no valid column of T, so it is
          // skipped even when its off-diagonal weight is not zero.
          if (c == 0.0 || col(i, t) == 0) continue;
          const double f = factor * c;
          const double* x = T.col(col(i, t));
          for (std::size_t k = 0; k < w.size(); ++k) w[k] += f * x[k];
        }
      for (std::int64_t k = 1; k <= g.ngen; ++k) y[at(g.eq(genId[at(k - 1)], j, s) - 1)] += w[at(k - 1)];
    }
}

} // namespace mv

namespace {

using mv::at;

// Shared by the three dense members for their name line and the n=0 stop, so the output alone does
// not tell them apart there.
constexpr char dense_name[] = "Ax_g_usr_add_densem_mt";

// Level of animal k (1-based) in the level set of letter ('0', 'A' or 'G').
std::int64_t level_of(char letter, std::int64_t k, std::span<const std::int32_t> genId, std::int64_t maxID) {
  // With maxID = 1000, 50 genotyped animals and k = 3, 'A' gives level 1003 and 'G' gives 1053.
  // Any letter other than '0' and 'A' is treated as 'G', so the block type has to be validated
  // beforehand.
  if (letter == '0') return genId[at(k - 1)];
  const std::int64_t ngen = static_cast<std::int64_t>(genId.size());
  return letter == 'A' ? maxID + k : maxID + ngen + k;
}

// Stops, naming who, unless the levels of the letter's set reach only equations within 1..len.
void check_letter(std::string_view who, const mv::group& g, char letter, const matvec_inputs& in, std::int64_t len) {
  if (letter == '0') return mv::check_genid_levels(who, g, in.genId, len);
  // The A and G sets are consecutive levels, so their first and last level are enough; the '0' set
  // follows genId and needs the search for its extremes.
  const std::int64_t lo = level_of(letter, 1, in.genId, in.maxID);
  mv::check_levels(who, g, lo, lo + g.ngen - 1, len);
}

// One debug line: the block type, the label and the first 20 values, each followed by a blank.
template <class T>
void debug_line(std::string_view block_type, std::string_view label, const std::vector<T>& v) {
  std::string line(block_type);
  line += label;
  // The bound keeps vectors of fewer than 20 values from being read past their end.
  for (std::size_t k = 0; k < std::min<std::size_t>(20, v.size()); ++k) {
    if constexpr (std::is_integral_v<T>) rt::put_i(line, v[k], 0);
    else rt::put_f(line, v[k], 0, 5);
    line += ' ';
  }
  rt::write_line(6, line);
}

// The pairwise body: pieces read at the input letter's levels and added at the output letter's,
// one product or solve for every non-zero weight W(p(i, t), p(j, s)), products by method which.
// block_type is set for the debug lines of the indexed member (msg >= 10).
void pairs_body(const sparse::densem& A, std::span<double> y, std::span<const double> z, const mv::group& g,
                double factor, char out_letter, char in_letter, const matvec_inputs& in, bool solve_mode,
                std::optional<std::string_view> block_type, std::int32_t which, std::int32_t msg) {
  const std::int64_t n = g.ngen;
  // The work arrays are allocated once and refilled for each pair.
  std::vector<std::int64_t> in_eq(at(n)), out_eq(at(n));
  std::vector<double> v(at(n)), sv(at(n)), w(at(n));
  for (std::int32_t i = 1; i <= g.ncorr; ++i)
    for (std::int32_t j = 1; j <= g.ncorr; ++j)
      for (std::int32_t t = 1; t <= g.ntrait; ++t)
        for (std::int32_t s = 1; s <= g.ntrait; ++s) {
          for (std::int64_t k = 1; k <= n; ++k) {
            in_eq[at(k - 1)] = g.eq(level_of(in_letter, k, in.genId, in.maxID), i, t);
            out_eq[at(k - 1)] = g.eq(level_of(out_letter, k, in.genId, in.maxID), j, s);
          }
          // The weight is read as W(input, output), while accumulate reads W(output, input); the
          // two agree for a symmetric W.
          const double c = g.w(g.p(i, t), g.p(j, s));
          if (c == 0.0) continue;
          for (std::int64_t k = 0; k < n; ++k) v[at(k)] = z[at(in_eq[at(k)] - 1)];
          if (solve_mode) {
            // A piece of zeros adds nothing to y, so the pair is left here, before the update and
            // the debug lines.
            if (!mv::solve(A, v, w)) continue;
            // The system is solved for the unscaled piece and the weight is applied to the
            // solution, whereas the product mode below scales its input.
            for (double& e : w) e *= c * factor;
          } else {
            mv::check_which(which);
            // The scaled piece gets its own array so that v still holds the values read from z for
            // the debug line.
            for (std::int64_t k = 0; k < n; ++k) sv[at(k)] = factor * c * v[at(k)];
            mv::product(A, sv.data(), w.data(), which, msg);
          }
          // y is updated while later pairs still have to read z, so with shared storage they would
          // read entries already changed.
          for (std::int64_t k = 0; k < n; ++k) y[at(out_eq[at(k)] - 1)] += w[at(k)];
          if (block_type && msg >= 10) {
            // The input equations are printed first, although block_type names the output side
            // first.
            debug_line(*block_type, " genidx1: ", in_eq);
            debug_line(*block_type, " genidx2: ", out_eq);
            debug_line(*block_type, " x: ", v);
            debug_line(*block_type, " ygenid: ", w);
          }
        }
}

bool valid_block_type(std::string_view b) {
  // These are seven of the nine combinations of the three letters; AG and GA are refused.
  for (const std::string_view v : {"AA", "GG", "0A", "A0", "0G", "G0", "00"})
    if (b == v) return true;
  return false;
}

} // namespace

std::int32_t count_nonzero_diag(std::int32_t /*first_eff*/, std::int32_t ncorr, std::int32_t ntrait,
                                const rt::Matrix<double>& W) {
  std::int32_t c = 0;
  for (std::int64_t i = 1; i <= ncorr; ++i)
    for (std::int64_t t = 1; t <= ntrait; ++t) {
      // The 64-bit loop variables keep this product in 64 bits. With 3 traits, effect 2 and trait
      // 1 sit at position 4.
      const std::int64_t p = (i - 1) * ntrait + t;
      if (W(p, p) != 0.0) ++c;
    }
  return c;
}

void Ax_g_usr_add_densem_mt(const sparse::densem& A, std::span<double> y, std::span<const double> z,
                            std::int32_t first_eff, std::span<const std::int32_t> eff_offset, std::int32_t ncorr,
                            std::int32_t ntrait, double factor, const matvec_inputs& in,
                            std::optional<bool> solve_flag, std::optional<std::int32_t> msg_level) {
  mv::entry(options(), dense_name, A.n, msg_level, std::pair{static_cast<std::int64_t>(y.size()), static_cast<std::int64_t>(z.size())});
  const mv::group g = mv::check_group(dense_name, first_eff, eff_offset, ncorr, ntrait, in);
  mv::check_order(dense_name, A, g.ngen);
  // The same equations are read from z and added to y, so the shorter of the two vectors sets the
  // limit.
  mv::check_genid_levels(dense_name, g, in.genId, static_cast<std::int64_t>(std::min(y.size(), z.size())));
  const bool solve_mode = solve_flag.value_or(false);

  mv::columns c = mv::gather(g, in.genId, z);
  std::vector<double> w(at(g.ngen));
  if (!solve_mode) mv::check_which(options().whichMatVecMult);
  for (std::int32_t k = 1; k <= c.ncol; ++k) {
    double* x = c.X.col(k);
    if (solve_mode) {
      if (!mv::solve(A, std::span<const double>(x, at(g.ngen)), w)) continue;  // zeros stay zeros
    } else {
      mv::product(A, x, w.data(), options().whichMatVecMult, options().msg);
    }
    // The result replaces the gathered column, so that afterwards X holds the transformed columns
    // that accumulate expects. The product needs the separate w because its input and output may
    // not overlap.
    std::copy(w.begin(), w.end(), x);
  }
  mv::accumulate(g, c.col, c.X, factor, in.genId, y);
}

void Ax_g_usr_add_densem_mt_pairs(const sparse::densem& A, std::span<double> y, std::span<const double> z,
                                  std::int32_t first_eff, std::span<const std::int32_t> eff_offset,
                                  std::int32_t ncorr, std::int32_t ntrait, double factor, const matvec_inputs& in,
                                  std::optional<bool> solve_flag, std::optional<std::int32_t> msg_level) {
  mv::entry(options(), dense_name, A.n, msg_level, std::pair{static_cast<std::int64_t>(y.size()), static_cast<std::int64_t>(z.size())});
  const mv::group g = mv::check_group(dense_name, first_eff, eff_offset, ncorr, ntrait, in);
  mv::check_order(dense_name, A, g.ngen);
  mv::check_genid_levels(dense_name, g, in.genId, static_cast<std::int64_t>(std::min(y.size(), z.size())));
  // Both sides use the genId levels, and without a block type the debug lines stay off. Cost grows
  // with the number of non-zero weights: a full W for 2 effects and 2 traits takes 16 products,
  // against 4 in the member above.
  pairs_body(A, y, z, g, factor, '0', '0', in, solve_flag.value_or(false), std::nullopt, options().whichMatVecMult,
             options().msg);
}

void Ax_g_usr_add_mt_dense_symm(const sparse::dense_symm& /*A*/, std::span<double> /*y*/,
                                std::span<const double> /*z*/, std::int32_t /*first_eff*/,
                                std::span<const std::int32_t> /*eff_offset*/, std::int32_t /*ncorr*/,
                                std::int32_t /*ntrait*/, double /*factor*/, const matvec_inputs& /*in*/,
                                std::optional<bool> /*solve_flag*/, std::optional<std::int32_t> msg_level) {
  if (msg_level) options().set_msg(*msg_level);
  rt::fail("Ax_g_usr_add_mt_dense_symm  NOT implemeted");
}

void Ax_g_usr_add_densem_mt_genidx(const sparse::densem& A, std::span<double> y, std::span<const double> z,
                                   std::int32_t first_eff, std::span<const std::int32_t> eff_offset,
                                   std::int32_t ncorr, std::int32_t ntrait, double factor, std::string_view block_type,
                                   const matvec_inputs& in, std::optional<bool> solve_flag,
                                   std::optional<std::int32_t> msg_level) {
  static constexpr char who[] = "Ax_g_usr_add_densem_mt_genidx";
  mv::entry(options(), dense_name, A.n, msg_level, std::nullopt);
  // Another block type would fill no level lists and index with them.
  if (!valid_block_type(block_type)) {
    std::string m(who);
    m += ": invalid block type \"";
    m += block_type;
    m += "\" (AA, GG, 0A, A0, 0G, G0 or 00)";
    rt::fail(m);
  }
  const mv::group g = mv::check_group(who, first_eff, eff_offset, ncorr, ntrait, in);
  mv::check_order(who, A, g.ngen);
  // Output and input levels can differ, so each side is checked against its own vector: for "A0",
  // y must reach level maxID + ngen, while z need only reach the largest genId.
  check_letter(who, g, block_type[0], in, static_cast<std::int64_t>(y.size()));
  check_letter(who, g, block_type[1], in, static_cast<std::int64_t>(z.size()));
  pairs_body(A, y, z, g, factor, block_type[0], block_type[1], in, solve_flag.value_or(false), block_type,
             options().whichMatVecMult, options().msg);
}

} // namespace genomic
