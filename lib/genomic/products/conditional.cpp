// Conditional products: Delta x by Colleau's method (two products with A, three with matrices over
// the genotyped animals, never forming A or Delta) and by Delta formed explicitly.
#include <algorithm>
#include <string>
#include <vector>

#include "dense/wrappers.hpp"
#include "genomic/options.hpp"
#include "genomic/products/conditional.hpp"
#include "genomic/products/conditional_internal.hpp"
#include "pedigree/a22.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "sparse/algebra.hpp"

namespace genomic {

namespace cond {

// Computes the change Delta that genomic information makes to the pedigree relationships, either
// as a product added to y or as a full matrix that is then multiplied by x. The Colleau routine
// splits x by animal class, passes two work vectors back and forth between pedigree products and
// genotyped-animal kernels, and keeps its class marks in the caller's state for later calls. The
// explicit routine checks every block of equations first, has the matrix assembled once from the
// genotyped block outwards, and then applies it block by block. Both take their matrices and
// animal lists from the same inputs structure.
void build_delta(std::string_view who, sparse::densem& Delta, const sparse::densem& A, const sparse::densem& A22i,
                 const sparse::densem& GmA22, std::span<const std::int32_t> genId,
                 std::span<const std::int32_t> ungenId) {
  const std::int64_t N = A.n, ng = static_cast<std::int64_t>(genId.size()),
                     nu = static_cast<std::int64_t>(ungenId.size());
  const auto fail = [&](const std::string& text) {
    rt::fail(std::string(who) + ": " + text);
  };
  if (A.x.rows() != N || A.x.cols() != N) fail("A of order " + std::to_string(N) + " without its values");
  if (ng + nu != N)
    fail(std::to_string(ng) + " genotyped and " + std::to_string(nu) + " non-genotyped animals in a pedigree of " +
         std::to_string(N));
  for (const auto* m : {&A22i, &GmA22})
    if (m->n != ng || m->x.rows() != ng || m->x.cols() != ng)
      fail("matrix of order " + std::to_string(m->n) + " for " + std::to_string(ng) + " genotyped animals");
  // These range checks come before the duplicate search because that search uses each animal
  // number directly as an index into seen.
  check_animals(who, "genotyped animal", genId, N);
  check_animals(who, "non-genotyped animal", ungenId, N);
  // With ng + nu equal to N and every number in 1..N, finding no duplicate proves that each animal
  // occurs exactly once, so the four blocks written below cover all of Delta.
  std::vector<char> seen(at(N) + 1, 0);
  for (const auto ids : {genId, ungenId})
    for (const std::int32_t a : ids) {
      if (seen[at(a)]) fail("animal " + std::to_string(a) + " listed twice");
      seen[at(a)] = 1;
    }

  sparse::init_densem(Delta, A.n);
  // Position in genId becomes pedigree number: with genId {5, 2}, GmA22(1, 2) lands in Delta(5,
  // 2).
  for (std::int64_t j = 1; j <= ng; ++j)
    for (std::int64_t i = 1; i <= ng; ++i) Delta.x(genId[at(i - 1)], genId[at(j - 1)]) = GmA22.x(i, j);
  // With either list empty the remaining blocks have no elements, and the dgemm calls below would
  // get a leading dimension of 0, which BLAS does not accept.
  if (nu == 0 || ng == 0) return;
  rt::Matrix<double> A12(nu, ng), P(nu, ng), W(nu, ng), D11(nu, nu);
  // Only the non-genotyped rows and genotyped columns of A are read here; its other blocks do not
  // enter Delta.
  for (std::int64_t j = 1; j <= ng; ++j)
    for (std::int64_t i = 1; i <= nu; ++i) A12(i, j) = A.x(ungenId[at(i - 1)], genId[at(j - 1)]);
  const int u = static_cast<int>(nu), g = static_cast<int>(ng);
  // P = A12 A22i, W = P GmA22, D11 = W P'. Keeping P avoids a second product with A22i. For one
  // animal of each kind with A12 = 0.5, A22i = 1 and GmA22 = 0.2: P = 0.5, W = 0.1 and D11 = 0.05.
  dense::dgemm_wrap('N', 'N', u, g, g, 1.0, A12.data(), u, A22i.x.data(), g, 0.0, P.data(), u);
  dense::dgemm_wrap('N', 'N', u, g, g, 1.0, P.data(), u, GmA22.x.data(), g, 0.0, W.data(), u);
  dense::dgemm_wrap('N', 'T', u, u, g, 1.0, W.data(), u, P.data(), u, 0.0, D11.data(), u);
  for (std::int64_t j = 1; j <= ng; ++j)
    for (std::int64_t i = 1; i <= nu; ++i) {
      Delta.x(ungenId[at(i - 1)], genId[at(j - 1)]) = W(i, j);
      // The transposed block is copied from W instead of being multiplied out, which relies on
      // A22i and GmA22 being symmetric.
      Delta.x(genId[at(j - 1)], ungenId[at(i - 1)]) = W(i, j);
    }
  for (std::int64_t j = 1; j <= nu; ++j)
    for (std::int64_t i = 1; i <= nu; ++i) Delta.x(ungenId[at(i - 1)], ungenId[at(j - 1)]) = D11(i, j);
}

} // namespace cond

namespace {

using cond::at;

// With msg >= 15: the text, then i, a(i), b(i) for every equation.
void dump(std::int32_t msg, const char* text, std::span<const double> a, std::span<const double> b) {
  if (msg < 15) return;
  rt::print(text);
  for (std::size_t i = 0; i < a.size(); ++i) rt::print(static_cast<std::int64_t>(i) + 1, a[i], b[i]);
}

// Marks class c at the group's equations of the animals ids, traits 1..T; with msg > 15 a line with
// the list position, the equation and the animal for each.
void mark(std::vector<char>& cls, std::span<const std::int32_t> ids, std::span<const std::int32_t> offsets,
          std::int32_t ntrait, std::int32_t T, char c, std::int32_t msg) {
  const bool show = msg > 15;
  for (std::size_t p = 0; p < ids.size(); ++p)
    for (const std::int32_t off : offsets)
      for (std::int32_t t = 1; t <= T; ++t) {
        // For animal 3, offset 10, ntrait 2 and trait 1 this gives (3 + 10 - 1) * 2 + 1 = 25,
        // marked at cls[24]. When T is below ntrait, the equations of the remaining traits keep
        // their earlier class.
        const std::int64_t e = cond::eq(ids[p], off, ntrait, t);
        cls[at(e - 1)] = c;
        if (show) rt::print(static_cast<std::int64_t>(p) + 1, e, ids[p]);
      }
}

// w(e) = v(e) at the equations of class c, 0 elsewhere.
void take_class(std::span<double> w, std::span<const double> v, const std::vector<char>& cls, char c) {
  // Every entry of w is written, so the caller need not clear w beforehand.
  for (std::size_t e = 0; e < w.size(); ++e) w[e] = cls[e] == c ? v[e] : 0.0;
}
// y(e) += v(e) at the equations of class c.
void add_class(std::span<double> y, std::span<const double> v, const std::vector<char>& cls, char c) {
  for (std::size_t e = 0; e < y.size(); ++e)
    if (cls[e] == c) y[e] += v[e];
}

} // namespace

// With s = A22i A21 x1 + x2 and r = GmA22 s, the genotyped equations gain r and the others gain
// A12 A22i r. For A = [1 0.5; 0.5 1] with animal 2 genotyped, A22i = 1, GmA22 = 0.2 and x = (2,
// 4): A21 x1 = 1, s = 5, r = 1, so y gains (0.5, 1).
void DeltaConditional_times_x_colleau(std::span<double> y, std::span<const double> x, std::int32_t first_eff,
                                      std::span<const std::int32_t> eff_offset, std::int32_t ncorr,
                                      std::int32_t ntrait, const conditional_inputs& in,
                                      std::optional<std::int32_t> msg_level, conditional_state& st) {
  static constexpr char who[] = "DeltaConditional_times_x_colleau";
  const std::int64_t n = static_cast<std::int64_t>(x.size());
  cond::check_same_length(who, static_cast<std::int64_t>(y.size()), n);
  if (!in.A22i || !in.GmA22) {
    rt::fail(std::string(who) + ": A22i and GmA22 are not set");
  }
  const std::int64_t N = pedigree::ped_arrays().n;
  cond::check_animals(who, "genotyped animal", in.genId, N);
  cond::check_animals(who, "non-genotyped animal", in.ungenId, N);
  const auto offsets = cond::group_offsets(who, first_eff, eff_offset, ncorr);
  // Checking levels 1..N covers both animal lists at once, so the marking below can index without
  // further tests.
  cond::check_equations(who, 1, N, offsets, ntrait, in.T, n);

  std::vector<double> w1(at(n), 0.0), w2(at(n), 0.0);
  // The key holds neither genId nor ungenId, so one state serves one split of the pedigree: call
  // reset() on it before using other lists with the same length and group.
  conditional_state::key key{n, first_eff, ncorr, ntrait, in.T, {offsets.begin(), offsets.end()}};
  if (st.built_for != key) {
    // A call with vectors of another length or another group would read marks made for the old
    // ones: they are made again.
    rt::print("Computing H matrix operations -  Conditional Genomic Realtionships");
    // Clears the marks of an earlier group, so equations outside the new group fall back to '0'
    // and are passed over by both class helpers.
    st.eqGenClass.assign(at(n), '0');
    if (options().msg > 10) rt::print("Equations for UnGenotyped");
    mark(st.eqGenClass, in.ungenId, offsets, ntrait, in.T, '1', options().msg);
    if (options().msg > 10) rt::print("Equations for Genotyped");
    mark(st.eqGenClass, in.genId, offsets, ntrait, in.T, '2', options().msg);
    st.built_for = std::move(key);
  }
  const std::vector<char>& cls = st.eqGenClass;

  take_class(w1, x, cls, '1');
  // w2 is still all zero from its construction here; the second product with A gets a cleared
  // target as well.
  pedigree::NRM_times_w8(w2, w1, first_eff, eff_offset, ncorr, ntrait);
  take_class(w1, w2, cls, '2'); // A21 x1
  dump(options().msg, "after colleau", w1, w2);
  // The kernel adds to its target, and w2 still holds A x1, so it must be cleared first. The same
  // holds for the fills before the next two kernel calls.
  std::fill(w2.begin(), w2.end(), 0.0);
  // The kernel stores msg_level in the genomic options, so a level passed in governs the dumps
  // from here on, while the marking lists and the first dump still follow the level set before.
  ADelta_times_y_densem(*in.A22i, w2, w1, first_eff, eff_offset, ncorr, ntrait, in, msg_level);
  dump(options().msg, "after A22invers*v", w2, w1);
  add_class(w2, x, cls, '2'); // s = A22^-1 A21 x1 + x2
  dump(options().msg, "after [ I  I ] * V", w2, x);
  std::fill(w1.begin(), w1.end(), 0.0);
  ADelta_times_y_densem(*in.GmA22, w1, w2, first_eff, eff_offset, ncorr, ntrait, in, msg_level);
  dump(options().msg, "@ R step GmA22 * s ", w1, w2);
  // w1 must stay intact after this addition, because the next kernel call reads it as r.
  add_class(y, w1, cls, '2');
  dump(options().msg, "@ Q step putting result for genotyped in final vector y ", y, w1);
  std::fill(w2.begin(), w2.end(), 0.0);
  ADelta_times_y_densem(*in.A22i, w2, w1, first_eff, eff_offset, ncorr, ntrait, in, msg_level);
  dump(options().msg, "@ N.1 step  Ainverse times Q ", y, w2);
  std::fill(w1.begin(), w1.end(), 0.0);
  pedigree::NRM_times_w8(w1, w2, first_eff, eff_offset, ncorr, ntrait);
  // Only the non-genotyped part of A A22i r is wanted. At the genotyped equations the product
  // gives A22 A22i r, which is r again when A22i is the exact inverse, and y already holds that.
  add_class(y, w1, cls, '1');
  dump(options().msg, "@ final step ", y, w1);
}

void DeltaConditional_times_x(std::span<double> y, std::span<const double> x, std::int32_t first_eff,
                              std::span<const std::int32_t> /*eff_offset*/, std::int32_t ncorr, std::int32_t ntrait,
                              const conditional_inputs& in) {
  static constexpr char who[] = "DeltaConditional_times_x";
  // The shorter of the two vectors bounds every block, so one comparison per block covers both
  // reading x and writing y.
  const std::int64_t len = std::min(static_cast<std::int64_t>(y.size()), static_cast<std::int64_t>(x.size()));
  if (!in.A || !in.A22i || !in.GmA22) {
    rt::fail(std::string(who) + ": A, A22i and GmA22 are not set");
  }
  const sparse::densem& A = *in.A;
  const std::int64_t N = pedigree::ped_arrays().n;
  // N of at least 1 is also what allows the size line below to read A.x(1, 1).
  if (N < 1 || A.n != N) {
    rt::fail(std::string(who) + ": A of order", A.n, "for a pedigree of", N, "animals");
  }
  // The product takes N entries from the start of a block: only one equation per animal makes that
  // the animal equations of the block.
  if (ntrait != 1) {
    rt::fail(std::string(who) + ": one equation per animal is needed (ntrait 1), not", ntrait);
  }
  std::vector<cond::block> blocks;
  for (std::int32_t k = 1; k <= ncorr; ++k) {
    // With nlev {3, 5} and ntrait 1, effect 2 has equations 4 to 8, which passes only for a
    // pedigree of 5 animals.
    const cond::block b = cond::block_of(who, in.nlev, first_eff + k - 1, ntrait);
    if (b.last - b.first + 1 != N || b.first < 1 || b.last > len) {
      rt::fail(std::string(who) + ": block of equations", b.first, b.last, "is not the", N,
               "animals within vectors of", len);
    }
    // All blocks are collected before the N x N matrix is formed, so an unfit effect stops the
    // call before that work and before y is touched.
    blocks.push_back(b);
  }
  rt::print("Setting up matrix using H conditioning on G-A22");
  rt::print(static_cast<std::int32_t>(N), "animals");
  rt::print(A.n, A.x(1, 1), in.A22i->n);
  sparse::densem Delta;
  // Delta depends on the animals and not on the effect, so one matrix serves all blocks.
  cond::build_delta(who, Delta, A, *in.A22i, *in.GmA22, in.genId, in.ungenId);
  for (const cond::block& b : blocks) {
    rt::print("block of equations", b.first, b.last);
    rt::print("Calculating H*LHS ...");
    // Blocks count from 1 and spans from 0: a block starting at equation 4 is read from x[3]. The
    // product is complete in v before y is written.
    const rt::Array<double> v = sparse::mult_densem_vec(Delta, x.subspan(at(b.first - 1), at(N)));
    // Assigns, whereas the Colleau routine adds: earlier contents of y in this block are lost.
    std::copy(v.begin(), v.end(), y.begin() + b.first - 1);
    rt::print("End matrix multiplications DeltaConditional_times_x ...");
  }
}

} // namespace genomic
