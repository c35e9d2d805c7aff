// Adding the genomic pieces into equations in pedigree numbering, and the family of element
// routines and multi-trait additions around it.
#include "genomic/equations.hpp"

#include <limits>
#include <string>
#include <vector>

#include "common/parfile.hpp"
#include "genomic/options.hpp"
#include "genomic/setup.hpp"
#include "genotypes/state.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {
namespace {

// A view of the array in the genotype state, not a copy: it must not be kept across a change of
// that array.
std::span<const std::int32_t> module_genId() {
  const auto& g = genotypes::state().genId;
  return {g.data(), static_cast<std::size_t>(g.size())};
}

[[noreturn]] void fail(const std::string& text) {
  rt::write_line(6, text);
  rt::stop();
}

// Checks that genId covers the n genotyped animals of a matrix and that each number lies in 1..limit.
void check_genid(std::span<const std::int32_t> genId, std::int64_t n, std::int64_t limit, const char* who) {
  std::string t = who;
  // More entries than n are accepted; the loop below then looks at the first n alone.
  if (static_cast<std::int64_t>(genId.size()) < n) {
    t += ": ";
    t += std::to_string(n);
    t += " genotyped animals, genId holds ";
    t += std::to_string(genId.size());
    fail(t);
  }
  // Runs before anything is added, so a bad number stops the program with the matrix still
  // untouched.
  for (std::int64_t k = 0; k < n; ++k) {
    const std::int32_t p = genId[static_cast<std::size_t>(k)];
    if (p < 1 || p > limit) {
      t += ": genId(";
      t += std::to_string(k + 1);
      t += ") = ";
      t += std::to_string(p);
      t += " outside 1..";
      t += std::to_string(limit);
      fail(t);
    }
  }
}

// Where the multi-trait additions put effect e's level L, trait k: (address(e) + L - 1) t + k.
struct mt_layout {
  std::int32_t t;
  std::span<const std::int32_t> address;
  // Traits lie next to each other within a level. With t = 2, an address of 100, level 3 and trait
  // 2 the equation is (100 + 3 - 1) * 2 + 2 = 206. It is computed in 64 bits, so that a large
  // model reaches the range test of multi_trait without overflow.
  std::int64_t eq(std::int32_t e, std::int32_t level, std::int32_t k) const {
    return (static_cast<std::int64_t>(address[static_cast<std::size_t>(e - 1)]) + level - 1) * t + k;
  }
};

// Visits every contribution (row, column, value) of w G of the multi-trait addition.
template <class Add>
void multi_trait(std::int32_t p, std::span<const std::int32_t> address, std::int32_t q, std::int32_t t,
                 const sparse::densem& G, double w, std::int64_t order, const char* who, Add add) {
  // Effects p..p+q-1 and traits 1..t must lie in the model, and every effect needs an address.
  // After these tests the loops combine each pair of effect and trait with the full n by n matrix,
  // so the work grows with (q t n) squared.
  const auto& m = common::parfile();
  const auto genId = module_genId();
  const std::int64_t n = G.x.rows();
  if (p < 1 || q < 1 || p + q - 1 > m.neff || t < 1 || t > m.ntrait)
    fail(std::string(who) + ": effects or traits outside the model");
  if (static_cast<std::int64_t>(address.size()) < p + q - 1) fail(std::string(who) + ": effect addresses too short");
  // No useful upper limit is known at this point: a number too large is caught by the equation
  // test in the loops.
  check_genid(genId, n, std::numeric_limits<std::int32_t>::max(), who);
  const mt_layout lay{t, address};
  const rt::Matrix<double>& V = m.G(p);
  for (std::int32_t i = 0; i < q; ++i)
    for (std::int32_t j = 0; j < q; ++j)
      for (std::int32_t k = 1; k <= t; ++k)
        for (std::int32_t l = 1; l <= t; ++l) {
          // A position of 0 for the effect in that trait means that the combination has no
          // equations to add to.
          if (m.eff_pos(p + i, k) == 0 || m.eff_pos(p + j, l) == 0) continue;
          // The step between effects in V is the model's ntrait, even when t is smaller. With
          // ntrait = 3, the second effect (i = 1) and trait 2 use row 2 + 1 * 3 = 5.
          const double v = V(k + i * m.ntrait, l + j * m.ntrait);
          for (std::int64_t mm = 1; mm <= n; ++mm) {
            const std::int64_t r = lay.eq(p + i, genId[static_cast<std::size_t>(mm - 1)], k);
            // Has to come before add(), because the callers narrow r and c to 32 bits there.
            if (r < 1 || r > order) fail(std::string(who) + ": equation outside the left-hand side");
            for (std::int64_t f = 1; f <= n; ++f) {
              const std::int64_t c = lay.eq(p + j, genId[static_cast<std::size_t>(f - 1)], l);
              if (c < 1 || c > order) fail(std::string(who) + ": equation outside the left-hand side");
              // Both loops over animals and both over effects run in full, so (r, c) and (c, r)
              // are each handed over. It is left to the target's own add routine what becomes of
              // the lower half.
              add(w * G.x(mm, f) * v, r, c);
            }
          }
        }
}

} // namespace

// Element (i, j) of M goes to row genId(i), column genId(j) of Ainv, multiplied by w and added to
// what is there. The numbers are checked against the order of Ainv first.
void AddGimA22i_ainv_densem(const sparse::densem& M, double w, sparse::sparse_hashm& Ainv,
                            std::span<const std::int32_t> genId) {
  const std::int64_t n = M.x.rows();
  check_genid(genId, n, Ainv.n, "AddGimA22i_ainv_densem");
  const bool upper = Ainv.storage == 'u';
  // In blocks, so that the hash reads of one block overlap; in 'u' storage the elements below the
  // diagonal, which add_hashm would drop, are not handed over.
  std::vector<sparse::hash_add> block;
  block.reserve(4096);
  for (std::int64_t j = 1; j <= n; ++j) {
    const std::int32_t pj = genId[static_cast<std::size_t>(j - 1)];
    const double* col = M.x.col(j);
    for (std::int64_t i = 1; i <= n; ++i) {
      const std::int32_t pi = genId[static_cast<std::size_t>(i - 1)];
      // Compares pedigree numbers, not i and j, as genId need not ascend. With genId = (7, 3),
      // element (1, 2) would land at (7, 3) and is skipped, while (2, 1) goes in at (3, 7). M must
      // therefore hold both halves.
      if (upper && pi > pj) continue;
      block.push_back({pi, pj, w * col[i - 1]});
      // Full blocks are sent as they fill: 100 animals without the 'u' rule give 10000 elements,
      // two blocks of 4096 here and the remaining 1808 after the loops.
      if (block.size() == 4096) {
        sparse::add_hashm(block, Ainv);
        block.clear();
      }
    }
  }
  if (!block.empty()) sparse::add_hashm(block, Ainv);
}

void AddGimA22i_ainv_densem(const sparse::densem& M, double w, sparse::sparse_hashm& Ainv) {
  AddGimA22i_ainv_densem(M, w, Ainv, module_genId());
}

// With equal weights one pass over the combined matrix is enough; otherwise Gi and A22i are added
// separately. The weights are applied as they stand, with no change of sign here, so a matrix to
// be subtracted needs a negative weight.
void add_genomic_block(const genomic_options& o, const setup_state& s, std::span<const std::int32_t> genId,
                       sparse::sparse_hashm& Ainv) {
  if (o.sameWeights) {
    rt::print("wGimA22i", o.wGimA22i);
    AddGimA22i_ainv_densem(s.GimA22i, o.wGimA22i, Ainv, genId);
  } else {
    rt::print("wGi,wA22i", o.wGi, o.wA22i);
    AddGimA22i_ainv_densem(s.Gi, o.wGi, Ainv, genId);
    AddGimA22i_ainv_densem(s.A22i, o.wA22i, Ainv, genId);
  }
}

void AddGimA22i_ainv_dense_symm(const sparse::dense_symm&, double, sparse::sparse_hashm&) {
  rt::fail("AddGimA22i_ainv_dense_symm: not implemented");
}

void add_g_usr_gs_into_hashm(sparse::sparse_hashm& lhs, std::int32_t p, std::span<const std::int32_t> address,
                             std::int32_t q, std::int32_t t, const sparse::densem& G, double w) {
  // The order of the left-hand side goes along as the limit for the equation numbers.
  multi_trait(p, address, q, t, G, w, lhs.n, "add_g_usr_gs_into_hashm", [&](double v, std::int64_t r, std::int64_t c) {
    sparse::add_hashm(v, static_cast<std::int32_t>(r), static_cast<std::int32_t>(c), lhs);
  });
}

void add_g_usr_gs_into_densem(sparse::densem& lhs, std::int32_t p, std::span<const std::int32_t> address,
                              std::int32_t q, std::int32_t t, const sparse::densem& G, double w) {
  // As for the hash matrix, but the limit is the number of rows of the dense target.
  multi_trait(p, address, q, t, G, w, lhs.x.rows(), "add_g_usr_gs_into_densem",
              [&](double v, std::int64_t r, std::int64_t c) {
                sparse::add_densem(v, static_cast<std::int32_t>(r), static_cast<std::int32_t>(c), lhs);
              });
}

void add_g_usr_gs_densem_densem() {
  rt::fail("add_g_usr_gs_densem_densem: not implemented");
}

void add_g_usr_gs_densem_dense_symm() {
  rt::fail("add_g_usr_gs_densem_dense_symm: not implemented");
}

void add_to_densem(double value, std::int32_t i, std::int32_t j, sparse::densem& D) { sparse::add_densem(value, i, j, D); }

void add_to_dense_symm_upper(double value, std::int32_t i, std::int32_t j, sparse::dense_symm& S) {
  // Elements below the diagonal are dropped silently, so a caller that runs over the full square
  // adds each symmetric pair once.
  if (j >= i) sparse::add_dense_symm(value, i, j, S);
}

// i and j count genotyped animals; genId turns them into the pedigree numbers under which H stores
// its elements. The range test must come first, since the span is indexed unchecked.
void add_hashm_genotyped(double value, std::int32_t i, std::int32_t j, sparse::sparse_hashm& H) {
  const auto genId = module_genId();
  const auto n = static_cast<std::int32_t>(genId.size());
  if (i < 1 || i > n || j < 1 || j > n) fail("add_hashm_genotyped: genotyped animal outside 1.." + std::to_string(n));
  sparse::add_hashm(value, genId[static_cast<std::size_t>(i - 1)], genId[static_cast<std::size_t>(j - 1)], H);
}

void densem_from_hashm_genotyped(const sparse::sparse_hashm& H, sparse::densem& D) {
  const auto& pa = pedigree::ped_arrays();
  sparse::init_densem(D, H.n);
  // Walks over all slots of the table, filled or not, so the elements come in no particular order.
  for (std::int64_t k = 1; k <= H.size; ++k) {
    const auto r = static_cast<std::int32_t>(H.x(1, k));
    if (r == 0) continue;  // empty slot
    const auto c = static_cast<std::int32_t>(H.x(2, k));
    // Tested before the pedigree lookup, which takes r and c as row numbers.
    if (r < 1 || r > pa.n || c < 1 || c > pa.n) fail("densem_from_hashm_genotyped: element outside the pedigree");
    const std::int32_t a = pa.ped(r, 4), b = pa.ped(c, 4);
    if (a == 0 || b == 0) continue;  // an animal without genotype has no place in D
    D.x(a, b) += H.x(3, k);
    // In 'u' storage an off-diagonal pair is held once and has to be mirrored to fill both halves
    // of D. The diagonal is left out of this, or it would be counted twice.
    if (H.storage == 'u' && r != c) D.x(b, a) += H.x(3, k);
  }
}

} // namespace genomic
