// Conditional products: the Genomic update of dense mixed-model equations (the animal rows of the
// left-hand side and the right-hand side pre-multiplied by H) with H set from a relationship matrix
// and G - A22, and the members of the family that are not implemented.
#include <algorithm>
#include <string>
#include <vector>

#include "dense/dense.hpp"
#include "dense/wrappers.hpp"
#include "genomic/options.hpp"
#include "genomic/products/conditional.hpp"
#include "genomic/products/conditional_internal.hpp"
#include "genomic/products/matvec_internal.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "sparse/algebra.hpp"
#include "sparse/convert.hpp"

namespace genomic {

namespace {

using cond::at;

using mv::fail;

// The blocks of equations of the random group of the animal effect, each checked to hold the N
// animals (one level each, T = 1) within lhs and rhs. Stops unless the animal effect names an effect
// whose group lies in the model and unless the model has one trait.
std::vector<cond::block> update_blocks(std::string_view who, const sparse::densem& lhs, std::span<const double> rhs,
                                       std::int64_t N, const conditional_inputs& in, const conditional_state& st) {
  // The shorter of the two tables sets the limit, so an effect number that passes the range test
  // below can be looked up in both nlev and rnd_group.
  const std::int64_t neff = static_cast<std::int64_t>(std::min(in.nlev.size(), in.rnd_group.size()));
  const std::int32_t ae = st.animal_effect;
  if (N < 1) fail(who, "no pedigree animals in H");
  if (ae < 1 || ae > neff)
    fail(who, "the animal effect " + std::to_string(ae) + " names no effect of the model (1 .. " +
                  std::to_string(neff) + ")");
  // kron(H, J) and kron(H, c) act on the first N entries of a block: with more traits the result is
  // not H times the block.
  if (in.T != 1) fail(who, "the Genomic update needs one trait, the model has " + std::to_string(in.T));
  // The entry of rnd_group at the animal effect is used as the number of effects in its group:
  // with ae = 2 and an entry of 3 the group is effects 2 .. 4. An entry of 0 gives last_eff = ae -
  // 1, so the loop below does not run and no block is returned.
  const std::int64_t last_eff = static_cast<std::int64_t>(ae) + in.rnd_group[at(ae - 1)] - 1;
  if (last_eff > neff)
    fail(who, "the group of the animal effect " + std::to_string(ae) + " ends at effect " + std::to_string(last_eff) +
                  " of " + std::to_string(neff));
  // The order n and the value array are separate fields. The update takes row offsets and the
  // leading dimension from n, so the two must agree before any pointer into the values is formed.
  if (lhs.x.rows() != lhs.n || lhs.x.cols() != lhs.n)
    fail(who, "left-hand side of order " + std::to_string(lhs.n) + " without its values");
  std::vector<cond::block> blocks;
  for (std::int64_t e = ae; e <= last_eff; ++e) {
    const cond::block b = cond::block_of(who, in.nlev, static_cast<std::int32_t>(e), in.T);
    // Block ends are 1-based and inclusive: with N = 100 the block 201 .. 300 passes and 201 ..
    // 299 stops. The last equation must also exist in both lhs and rhs, which the update writes
    // without further tests.
    if (b.last - b.first + 1 != N * in.T || b.last > lhs.n || b.last > static_cast<std::int64_t>(rhs.size()))
      fail(who, "block of equations " + std::to_string(b.first) + " .. " + std::to_string(b.last) + " of effect " +
                    std::to_string(e) + " is not one level for each of the " + std::to_string(N) +
                    " animals within equations of " + std::to_string(lhs.n) + " and " + std::to_string(rhs.size()));
    blocks.push_back(b);
  }
  return blocks;
}

// Pre-multiplies the blocks' rows of lhs and entries of rhs by H (as kron(H, J) and kron(H, c)).
void genomic_update(sparse::densem& lhs, std::span<double> rhs, const sparse::densem& H,
                    const std::vector<cond::block>& blocks, const conditional_inputs& in, bool show_inputs,
                    std::int32_t msg) {
  // The caller without genotypes passes false, because there H is A itself and the two index lists
  // play no part.
  if (show_inputs && msg > 5) {
    rt::print("Index vector ID genotyped");
    rt::print(in.genId);
    rt::print("Index vector ID un-genotyped");
    rt::print(in.ungenId);
    rt::print("Matrix H");
    sparse::print_densem(H);
  }
  // With the single trait that update_blocks enforces, J and c are both the 1 x 1 matrix of one,
  // so each Kronecker product below is H itself.
  const rt::Matrix<double> J(in.T, in.T, 1.0), c(in.T, 1, 1.0);
  // nc covers all columns of the left-hand side: whole animal rows are multiplied, including their
  // coefficients with the other effects, not just the square block on the diagonal.
  const int nb = static_cast<int>(H.n) * in.T, nc = lhs.n, N = H.n;
  for (const cond::block& b : blocks) {
    rt::print("block of equations", static_cast<std::int32_t>(b.first), static_cast<std::int32_t>(b.last));
    if (msg > 5) {
      rt::print("Matrix MME ");
      sparse::print_densem(lhs);
    }
    rt::print("Calculating H*LHS ...");
    float t0 = pedigree::cpu_seconds();
    {
      const rt::Matrix<double> K = dense::kron_r8(H.x, J);
      // DGEMM may not write its result over one of its inputs, so the rows of the block are copied
      // out first. For b.first = 201, row 1 of the copy is row 201 of lhs.
      rt::Matrix<double> rows(nb, nc);
      for (int j = 1; j <= nc; ++j)
        for (int i = 1; i <= nb; ++i) rows(i, j) = lhs.x(b.first + i - 1, j);
      // The result goes straight back into lhs, starting at row b.first of column 1. The leading
      // dimension nc is the order of the whole matrix, so just nb rows of each column are
      // replaced; beta 0.0 overwrites the old values instead of adding to them.
      dense::dgemm_wrap('N', 'N', nb, nc, nb, 1.0, K.data(), nb, rows.data(), nb, 0.0, &lhs.x(b.first, 1), nc);
    }
    if (msg > 5) {
      rt::print("Matrix MME Modified");
      sparse::print_densem(lhs);
    }
    // Both clock readings are cut to whole seconds before the subtraction, so 2.1 to 2.9 prints 0.
    rt::print("Calculating H*LHS ... elapsed time",
              static_cast<std::int32_t>(pedigree::cpu_seconds()) - static_cast<std::int32_t>(t0));
    rt::print("Calculating H*RHS ...");
    t0 = pedigree::cpu_seconds();
    {
      const rt::Matrix<double> Kc = dense::kron_r8(H.x, c);
      // The right-hand side needs the same copy, for the same reason: the product is written back
      // over the entries it was read from. The - 1 turns the 1-based equation into an offset.
      const std::vector<double> piece(rhs.begin() + b.first - 1, rhs.begin() + b.first - 1 + N);
      // kron(H, c) has N columns rather than nb, hence the inner dimension N and a piece of N
      // entries.
      dense::dgemm_wrap('N', 'N', nb, 1, N, 1.0, Kc.data(), nb, piece.data(), N, 0.0, rhs.data() + b.first - 1, nb);
    }
    rt::print("Calculating H*RHS ... elapsed time",
              static_cast<std::int32_t>(pedigree::cpu_seconds()) - static_cast<std::int32_t>(t0));
    rt::print("End Genomic update ...");
  }
}

// H = A + Delta (Delta from A, GmA22 and A22i), then the update; "Matrix A22-1" above a22i_level.
void conditioned_update(std::string_view who, sparse::densem& lhs, std::span<double> rhs, const sparse::densem& A,
                        const sparse::densem& GmA22, const sparse::densem& A22i, const conditional_inputs& in,
                        const conditional_state& st, std::int32_t a22i_level, std::int32_t msg) {
  rt::print("Setting up matrix using H conditioning on G-A22");
  // The print threshold is a parameter because the callers differ: one passes 5, the other 15.
  if (msg > a22i_level) {
    rt::print("Matrix A22-1");
    sparse::print_densem(A22i);
  }
  // The model is checked before H is built, so a stop here comes before the costly work and before
  // lhs or rhs is changed.
  const std::vector<cond::block> blocks = update_blocks(who, lhs, rhs, A.n, in, st);
  sparse::densem H;
  cond::build_delta(who, H, A, A22i, GmA22, in.genId, in.ungenId);
  // build_delta leaves only Delta in H. A is added value by value over the same storage order, so
  // both must have the same shape; A itself is not changed.
  for (std::int64_t q = 0; q < H.x.size(); ++q) H.x.data()[q] += A.x.data()[q];
  genomic_update(lhs, rhs, H, blocks, in, true, msg);
}

} // namespace

// M is changed in place and holds M + (G - A22) on return, so a second call with the same M would
// add the genomic part twice.
void modMMEGmA22_densem(sparse::densem& lhs, std::span<double> rhs, sparse::densem& M, const sparse::densem& GmA22,
                        const conditional_inputs& in, conditional_state& st) {
  static constexpr char who[] = "modMMEGmA22_densem";
  rt::print("Setting up matrix using  G-A22");
  const std::int64_t ng = static_cast<std::int64_t>(in.genId.size());
  if (M.x.rows() != M.n || M.x.cols() != M.n)
    fail(who, "matrix of order " + std::to_string(M.n) + " without its values");
  if (GmA22.n != ng || GmA22.x.rows() != ng || GmA22.x.cols() != ng)
    fail(who, "G-A22 of order " + std::to_string(GmA22.n) + " for " + std::to_string(ng) + " genotyped animals");
  cond::check_animals(who, "genotyped animal", in.genId, M.n);
  // This call and the checks above come before the loop that changes M, which uses the entries of
  // genId as subscripts.
  const std::vector<cond::block> blocks = update_blocks(who, lhs, rhs, M.n, in, st);
  // Scatters the small matrix into the rows and columns of the genotyped animals: with genId = {7,
  // 3}, GmA22(1, 2) is added to M(7, 3).
  for (std::int64_t j = 1; j <= ng; ++j)
    for (std::int64_t i = 1; i <= ng; ++i) M.x(in.genId[at(i - 1)], in.genId[at(j - 1)]) += GmA22.x(i, j);
  genomic_update(lhs, rhs, M, blocks, in, true, options().msg);
}

void modMME_C_GmA22_densem(sparse::densem& lhs, std::span<double> rhs, const sparse::densem& A,
                           const sparse::densem& GmA22, const sparse::densem& A22i, const conditional_inputs& in,
                           conditional_state& st) {
  conditioned_update("modMME_C_GmA22_densem", lhs, rhs, A, GmA22, A22i, in, st, 5, options().msg);
}

void modMME_C_GmA22_densem_nogen(sparse::densem& lhs, std::span<double> rhs, const sparse::densem& A,
                                 const conditional_inputs& in, conditional_state& st) {
  static constexpr char who[] = "modMME_C_GmA22_densem_nogen";
  rt::print("Setting up matrix using H conditioning on G-A22 WITH NO GENOTYPES H=A");
  // No Delta is built on this path, so A goes directly into the products and its values are
  // checked here.
  if (A.x.rows() != A.n || A.x.cols() != A.n) fail(who, "A of order " + std::to_string(A.n) + " without its values");
  const std::vector<cond::block> blocks = update_blocks(who, lhs, rhs, A.n, in, st);
  genomic_update(lhs, rhs, A, blocks, in, false, options().msg);
}

void modMME_C_GmA22_dense_symm(sparse::densem& lhs, std::span<double> rhs, const sparse::densem& A,
                               const sparse::dense_symm& GmA22, const conditional_inputs& in,
                               conditional_state& st) {
  static constexpr char who[] = "modMME_C_GmA22_dense_symm";
  rt::print("modMME_C_GmA22_modMME_C_GmA22_dense_symm: not yet implemented");
  // The inverse of A22 comes from the inputs here, not from an argument, and is dereferenced
  // below.
  if (!in.A22i) fail(who, "A22i is not set");
  // A packed triangle of order n holds n(n + 1)/2 values, so order 3 needs 6. The cast keeps the
  // product in 64 bits: order 70000 needs 2450035000 values.
  if (GmA22.n < 0 || GmA22.x.size() < static_cast<std::int64_t>(GmA22.n) * (GmA22.n + 1) / 2)
    fail(who, "G-A22 of order " + std::to_string(GmA22.n) + " without its values");
  // The shared path takes a full square matrix, so the packed triangle is expanded first, at the
  // cost of n x n values.
  sparse::densem full;
  sparse::densem_from_dense_symm(full, GmA22);
  conditioned_update(who, lhs, rhs, A, full, *in.A22i, in, st, 15, options().msg);
}

namespace {
[[noreturn]] void not_implemented(const char* name) {
  rt::fail(std::string(name) + ": not yet implemented");
}
} // namespace

// This function and the six below take no arguments and do no work; each stops with its own name
// in the message.
void modMMEGmA22_sparse_hashm() { not_implemented("modMMEGmA22_sparse_hashm"); }
void modMMEGmA22_dense_symm() { not_implemented("modMMEGmA22_dense_symm"); }
void modMMEGmA22_dense_symm_hash() { not_implemented("modMMEGmA22_dense_symm_hash"); }
void modMMEGmA22_sparse_hashmB() { not_implemented("modMMEGmA22_sparse_hashmB"); }
void modMME_C_GmA22_sparse_hashm() { not_implemented("modMME_C_GmA22_sparse_hashm"); }
void modMME_C_GmA22_dense_symm_hashm() { not_implemented("modMME_C_GmA22_dense_symm_hashm"); }
void modMME_C_GmA22_sparse_hashmB() { not_implemented("modMME_C_GmA22_sparse_hashmB"); }

} // namespace genomic
