// Matrix containers: dense and packed element access, lifecycle of the compressed-row and
// row-list types, copies.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "../support/capture.hpp"
#include "runtime/rt.hpp"
#include "sparse/sparse.hpp"

namespace {

TEST(Densem, InitKeepsOrReplacesTheArrayAndZeroes) {
  sparse::densem x;
  sparse::init_densem(x, 3);
  EXPECT_EQ(x.n, 3);
  EXPECT_EQ(x.x.rows(), 3);
  EXPECT_EQ(x.x.cols(), 3);
  sparse::set_densem(2.0, 2, 3, x);
  sparse::add_densem(0.5, 2, 3, x);
  sparse::add_densem(1.0, 3, 1, x);
  EXPECT_EQ(sparse::get_densem(2, 3, x), 2.5);
  // Element (2,3) of order 3 is at offset 2 * 3 + 1 = 7, and (3,1) at offset 2, so a layout by
  // rows would fail both checks.
  EXPECT_EQ(x.x.data()[(3 - 1) * 3 + (2 - 1)], 2.5);  // by columns
  EXPECT_EQ(x.x.data()[2], 1.0);

  // The same order must reuse the array and only zero it; the unchanged address shows that nothing
  // was reallocated.
  const double* before = x.x.data();
  sparse::init_densem(x, 3);
  EXPECT_EQ(x.x.data(), before);
  for (double v : x.x) EXPECT_EQ(v, 0.0);

  // Another order replaces the array, here by 5 * 5 zeros.
  sparse::init_densem(x, 5);
  EXPECT_EQ(x.x.size(), 25);
  for (double v : x.x) EXPECT_EQ(v, 0.0);

  sparse::densem y;
  sparse::add_densem(4.0, 5, 5, x);
  sparse::copy_densem(y, x);
  EXPECT_EQ(y.n, 5);
  EXPECT_EQ(sparse::get_densem(5, 5, y), 4.0);
  // Changing the source after the copy shows whether the two share storage: y must keep 4.0 while
  // x goes to 5.0.
  sparse::add_densem(1.0, 5, 5, x);
  EXPECT_EQ(sparse::get_densem(5, 5, y), 4.0);  // deep

  sparse::init_densem(x, 0);
  EXPECT_EQ(x.n, 0);
  EXPECT_TRUE(x.x.empty());
  sparse::reset_densem(y);
  EXPECT_EQ(y.n, 0);
  EXPECT_TRUE(y.x.empty());
}

TEST(DenseSymm, PackedUpperTriangleRowByRow) {
  const int n = 4;
  sparse::dense_symm x;
  sparse::init_dense_symm(x, n);
  // Only the diagonal and what lies above it is stored: 4 * 5 / 2 = 10 elements.
  ASSERT_EQ(x.x.size(), n * (n + 1) / 2);
  for (int i = 1; i <= n; ++i)
    for (int j = i; j <= n; ++j) sparse::set_dense_symm(10.0 * i + j, i, j, x);
  // Row by row: (1,1) (1,2) (1,3) (1,4) (2,2) (2,3) (2,4) (3,3) (3,4) (4,4).
  const double expected[] = {11, 12, 13, 14, 22, 23, 24, 33, 34, 44};
  // Each value spells its own row and column, so a misplaced element names itself. Element (i, j)
  // is at (i - 1)(2n - i)/2 + j: for (3,4) that is 2 * 5 / 2 + 4 = 9, where 34 stands.
  for (int p = 1; p <= 10; ++p) EXPECT_EQ(x.x(p), expected[p - 1]) << p;
  sparse::add_dense_symm(0.5, 2, 2, x);
  EXPECT_EQ(sparse::get_dense_symm(2, 2, x), 22.5);

  sparse::dense_symm y;
  sparse::copy_dense_symm(y, x);
  EXPECT_EQ(y.n, n);
  EXPECT_EQ(sparse::get_dense_symm(3, 4, y), 34.0);

  const double* before = x.x.data();
  sparse::init_dense_symm(x, n);
  EXPECT_EQ(x.x.data(), before);
  EXPECT_EQ(sparse::get_dense_symm(3, 4, x), 0.0);
  // A negative order is taken as an empty matrix.
  sparse::init_dense_symm(x, -2);
  EXPECT_TRUE(x.x.empty());
  sparse::reset_dense_symm(y);
  EXPECT_EQ(y.n, 0);
  EXPECT_TRUE(y.x.empty());
}

TEST(DenseSymm, PackedIndexIn64Bits) {
  const std::int64_t n = 100000;
  EXPECT_EQ(sparse::packed_index(1, n, n), n);
  // The index itself accepts either order of row and column, unlike the element operations, which
  // stop below the diagonal.
  EXPECT_EQ(sparse::packed_index(n, 1, n), n);
  EXPECT_EQ(sparse::packed_index(2, 2, n), n + 1);
  // n(n + 1)/2 = 5000050000 is beyond the 32-bit range, so both the product and the result need 64
  // bits.
  EXPECT_EQ(sparse::packed_index(n, n, n), 5000050000);
  EXPECT_EQ(sparse::packed_index(n - 1, n, n), 5000050000 - 1);
}

TEST(DenseSymm, BelowTheDiagonalStops) {
  sparse::dense_symm x;
  sparse::init_dense_symm(x, 3);
  const std::function<void()> ops[] = {
      [&] { sparse::add_dense_symm(1.0, 2, 1, x); },
      [&] { sparse::set_dense_symm(1.0, 3, 2, x); },
      [&] { sparse::get_dense_symm(3, 1, x); },
  };
  for (const auto& op : ops) {
    // The capture is opened and read once per operation, so each one must print the warning
    // exactly once before it stops.
    testing::internal::CaptureStderr();
    EXPECT_THROW(op(), rt::Stop);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning !!! this is an upper-triangular matrix\n");
  }
  // The refused add and set must stop before they write, so the packed array is still zero.
  for (double v : x.x) EXPECT_EQ(v, 0.0);
}

// The compressed-row types share one set of rules; each case runs on both widths.
template <class M>
class CompressedRows : public testing::Test {};
using CompressedTypes = testing::Types<sparse::IJA, sparse::IJA8>;
TYPED_TEST_SUITE(CompressedRows, CompressedTypes);

// These overloads give both widths one name, so the typed tests pick the right library routine by
// argument type.
double get(std::int32_t i, std::int32_t j, const sparse::IJA& x) { return sparse::get_ija(i, j, x); }
double get(std::int32_t i, std::int32_t j, const sparse::IJA8& x) { return sparse::get_ija8(i, j, x); }
void reset(sparse::IJA& x) { sparse::reset_ija(x); }
void reset(sparse::IJA8& x) { sparse::reset_ija8(x); }
void release(sparse::IJA& x) { sparse::release_ija(x); }
void release(sparse::IJA8& x) { sparse::release_ija8(x); }

// Rows: 1 -> (1: 1.0) (3: 2.0) (3: 9.0); 2 empty; 3 -> (3: 4.0).
template <class M>
M sample() {
  M x;
  x.n = 3;
  x.nnz = 4;
  // The row pointers need n + 1 = 4 places and the entries nnz = 4, so a single loop can fill all
  // three arrays.
  x.ia.allocate(4);
  x.ja.allocate(4);
  x.a.allocate(4);
  // Row 1 takes places 1 to 3, row 2 runs from 4 to 3 and is empty, and row 3 takes place 4.
  const int ia[] = {1, 4, 4, 5}, ja[] = {1, 3, 3, 3};
  const double a[] = {1.0, 2.0, 9.0, 4.0};
  for (int k = 1; k <= 4; ++k) {
    x.ia(k) = ia[k - 1];
    x.ja(k) = ja[k - 1];
    x.a(k) = a[k - 1];
  }
  return x;
}

TYPED_TEST(CompressedRows, ElementReads) {
  const auto x = sample<TypeParam>();
  EXPECT_EQ(get(1, 1, x), 1.0);
  EXPECT_EQ(get(1, 3, x), 2.0);  // the first of a repeated column
  EXPECT_EQ(get(1, 2, x), 0.0);
  EXPECT_EQ(get(2, 2, x), 0.0);  // empty row
  EXPECT_EQ(get(3, 3, x), 4.0);
}

TYPED_TEST(CompressedRows, ResetAndRelease) {
  TypeParam never;
  never.n = 5;
  never.m = 2;
  never.nnz = 7;
  never.sorted = true;
  // Release acts only on a matrix that holds arrays, while reset clears the counts and the flag in
  // either case. The same object goes through both to show the difference.
  release(never);  // no arrays: nothing changes
  EXPECT_EQ(never.n, 5);
  EXPECT_EQ(never.m, 2);
  EXPECT_EQ(never.nnz, 7);
  EXPECT_TRUE(never.sorted);
  reset(never);
  EXPECT_EQ(never.n, 0);
  EXPECT_EQ(never.m, 0);
  EXPECT_EQ(never.nnz, 0);
  EXPECT_FALSE(never.sorted);

  auto x = sample<TypeParam>();
  // With arrays present, release frees them and also clears the counts.
  release(x);
  EXPECT_EQ(x.n, 0);
  EXPECT_EQ(x.nnz, 0);
  EXPECT_TRUE(x.ia.empty());
  EXPECT_TRUE(x.ja.empty());
  EXPECT_TRUE(x.a.empty());
}

TYPED_TEST(CompressedRows, CopiesAreDeepAndDropBlockShapeAndSortedness) {
  auto block = sample<TypeParam>();
  block.m = 8;
  block.sorted = true;

  // Into a target holding arrays: its column count and sorted flag are cleared.
  auto held = sample<TypeParam>();
  held.m = 3;
  held.sorted = true;
  // The target's column count must become 0, neither its own 3 nor the source's 8.
  held = block;
  EXPECT_EQ(held.n, 3);
  EXPECT_EQ(held.nnz, 4);
  EXPECT_EQ(held.m, 0);
  EXPECT_FALSE(held.sorted);
  EXPECT_EQ(get(3, 3, held), 4.0);
  // Besides showing that held has its own values, this marks the source: the later copy into bare
  // must read -1.0.
  block.a(4) = -1.0;
  EXPECT_EQ(get(3, 3, held), 4.0);

  // Into a target without arrays: its own column count and flag stay.
  TypeParam bare;
  bare.m = 5;
  bare.sorted = true;
  // The copy routines have a separate name for each width. The constexpr branch compiles just the
  // one that fits TypeParam.
  if constexpr (std::is_same_v<TypeParam, sparse::IJA>) sparse::copy_ija(bare, block);
  else sparse::copy_ija8(bare, block);
  EXPECT_EQ(bare.m, 5);
  EXPECT_TRUE(bare.sorted);
  EXPECT_EQ(get(3, 3, bare), -1.0);

  // This goes through the copy constructor, so neither the 8 nor the sorted flag of block may come
  // along.
  const TypeParam fresh = block;  // a new variable starts from the default state
  EXPECT_EQ(fresh.m, 0);
  EXPECT_FALSE(fresh.sorted);
  EXPECT_EQ(fresh.ia.size(), 4);

  // An assignment that freed the target's arrays before reading the source would lose the matrix
  // here.
  held = held;  // self-assignment keeps the matrix
  EXPECT_EQ(get(1, 3, held), 2.0);
}

TEST(SparseLL, InitSetsUpClearsValuesAndRefusesAnotherOrder) {
  sparse::sparse_ll x;
  sparse::init_sparse_ll(x, 3);
  EXPECT_EQ(x.n, 3);
  ASSERT_EQ(x.heads.size(), 3);
  // A row's first node lies in the heads array itself. Column 0 with no next node means the row is
  // empty.
  for (const auto& h : x.heads) {
    EXPECT_EQ(h.col, 0);
    EXPECT_EQ(h.value, 0.0f);
    EXPECT_EQ(h.next, nullptr);
  }
  // Row 2: 4 -> 7.
  x.heads(2).col = 4;
  x.heads(2).value = 1.5f;
  x.heads(2).next = std::make_unique<sparse::ll_node>();
  x.heads(2).next->col = 7;
  x.heads(2).next->value = 2.5f;

  // The copy needs nodes of its own, since each next pointer owns the rest of its row. It is taken
  // before the values are cleared, so it still holds 2.5 at the end.
  sparse::sparse_ll copy = x;
  x.heads(2).next->value = 9.0f;
  EXPECT_EQ(copy.heads(2).next->value, 2.5f);  // deep

  // The same order again clears the values but keeps the nodes and their columns, so a known
  // pattern can be filled anew.
  sparse::init_sparse_ll(x, 3);
  EXPECT_EQ(x.heads(2).col, 4);
  EXPECT_EQ(x.heads(2).value, 0.0f);
  ASSERT_NE(x.heads(2).next, nullptr);
  EXPECT_EQ(x.heads(2).next->col, 7);
  EXPECT_EQ(x.heads(2).next->value, 0.0f);

  // The message goes to unit 6, which the helper redirects to a temporary file for the duration of
  // the call.
  auto c = testsupport::capture_stdout([&] { sparse::init_sparse_ll(copy, 5); });
  EXPECT_EQ(c.out, " reset in sparse_ll not yet implemented\n");
  EXPECT_EQ(copy.n, 5);
  EXPECT_EQ(copy.heads.size(), 3);
  EXPECT_EQ(copy.heads(2).next->value, 2.5f);

  // A long row is released without exhausting the stack.
  sparse::ll_node* p = &x.heads(1);
  // Default destruction of such a chain nests one call per node, a million deep. The row is
  // released when x leaves the scope, so a failure would show as a crash and not as a failed
  // expectation.
  for (int k = 0; k < 1000000; ++k) {
    p->next = std::make_unique<sparse::ll_node>();
    p = p->next.get();
  }
}

} // namespace
