// Conversions between the storage forms of the sparse module (hash-stored to compressed rows,
// dense to compressed rows, everything to dense and back), the linked compressed-row copy of a
// hash-stored matrix, the copy of a hash-stored matrix, and the in-place sorts of keys, rows and
// slots. Targets come first, sources second (except in link_hash_ija).
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "sparse.hpp"
#include "views.hpp"

namespace sparse {

// ---------------------------------------------------------------------------------------------
// Hash-stored to compressed rows
//
// Shape of every result: row i starts with its diagonal (column i, the stored value or 0), then
// the entries above the diagonal of row i in slot order (not sorted); with option 1 each entry
// (i, j) is also placed, mirrored, as (j, i) in row j, again in slot order. nnz = n + the entries
// placed. A target holding arrays is reset first (so m = 0 and sorted = false); one without keeps
// its m and sorted. Slots whose truncated row is below 1 are empty. Two passes over the slots and
// one count array of n; no sort, no search.
// ---------------------------------------------------------------------------------------------

// Upper triangle, diagonal first. Stops with "CONVERT_HASH_IJA: not yet implemented for
// full-stored hash matrix" for storage 'f', and as CONVERT_HASH_IJA_GENERAL on the element limit.
void CONVERT_HASH_IJA(IJA& y, const sparse_hashm& x);
// Option 1: both triangles; absent or any other value: upper triangle. Stops with
// "CONVERT_HASH_IJA_GENERAL: not yet implemented for full-stored matrix" for storage 'f', and with
// "CONVERT_HASH_IJA_GENERAL: too many elements found in a hash matrix" and "The upper limit &
// actual number of elements" 2147483647 count when the filled count (or the entry count of the
// result) exceeds 2147483647.
void CONVERT_HASH_IJA_GENERAL(IJA& y, const sparse_hashm& x, std::optional<std::int32_t> option = {});
// The same with 8-byte row pointers and counts, without an element limit; the messages name
// CONVERT_HASH_IJA8 and CONVERT_HASH_IJA_GENERAL8.
void CONVERT_HASH_IJA8(IJA8& y, const sparse_hashm& x);
void CONVERT_HASH_IJA_GENERAL8(IJA8& y, const sparse_hashm& x, std::optional<std::int32_t> option = {});
// Target set to its default state (m 0, sorted false), then both triangles (option 1).
void convert_hash_ija_full(IJA& y, const sparse_hashm& x);
void convert_hash_ija8_full(IJA8& y, const sparse_hashm& x);

// Block rows r1..r2, columns c1..c2 of x, renumbered from 1 (order r2-r1+1). A diagonal block
// (r1 = c1, r2 = c2) has a diagonal position in every row and keeps m; any other block gets
// m = c2-c1+1 and holds the entries with row < column, without diagonal positions. Ranges that
// overlap without being equal are refused: such a block would keep unfilled positions. Stops with
// "CONVERT_HASH_IJA_BLOCK: abnormal range specified" when r1 < 1, c1 < 1, r2 > n, c2 > n, a range
// is empty or longer than n, or the ranges overlap unequally; with "CONVERT_HASH_IJA_BLOCK: not
// yet implemented for full-stored matrix" for storage 'f'; on the element limit as above.
void CONVERT_HASH_IJA_BLOCK(IJA& y, const sparse_hashm& x, std::int32_t r1, std::int32_t r2,
                            std::int32_t c1, std::int32_t c2);

// Upper triangle of a dense matrix, row by row in column order; every diagonal element is an
// entry, the others when not zero (NaN counts as not zero). The lower triangle is not read.
void ija_from_densem(IJA& y, const densem& x);

// ---------------------------------------------------------------------------------------------
// Into dense and hash-stored forms: the target is made for the source's order with its own
// initialisation (zeros; an empty upper-storage table), then the source's elements are added.
// ---------------------------------------------------------------------------------------------

void densem_from_dense_symm(densem& y, const dense_symm& x);
// Upper storage mirrored; any other storage as stored.
void densem_from_hashm(densem& y, const sparse_hashm& x);
// Entries on and above the diagonal, mirrored; entries below the diagonal are ignored.
void densem_from_ija(densem& y, const IJA& x);
void densem_from_ija8(densem& y, const IJA8& x);
// densem_from_ija for the rows and columns that place names: entry (i, j) of x goes to (place[i-1],
// place[j-1]) of y, of order m; rows and columns whose place is 0 are left out. Allocates y only,
// not a dense matrix of x's order. Stops when place has fewer entries than x's order or a place
// lies outside 0..m.
void densem_from_ija_part(densem& y, const IJA& x, std::span<const std::int32_t> place, std::int32_t m);
// Every entry added row by row (in upper storage those below the diagonal drop out; a zero still
// takes a slot).
void hashm_from_ija(sparse_hashm& y, const IJA& x);
// Every element that is not zero (NaN counts as not zero), row by row; upper storage keeps j >= i.
void hashm_from_densem(sparse_hashm& y, const densem& x);
// Upper triangle; the lower triangle of x is not read.
void dense_symm_from_densem(dense_symm& y, const densem& x);

// Linked copy. The first call converts x into a (CONVERT_HASH_IJA), rebuilds x from a (so x holds
// exactly a's entries, zero diagonals included) and links every entry of a to its slot. Later
// calls on the same pair copy the current values of x into a without any search. A call on
// another pair (other addresses), or after x changed its filled count, size or status, or a its
// order or count, writes " link_hash_ija: reinitialized" and builds the links again. The links
// live in the module state, one pair at a time. Stops with "link_hash_ija: hash conversion
// problem" when an entry has no slot in the rebuilt table.
void link_hash_ija(sparse_hashm& x, IJA& a);

// y = x (the assignment of sparse_hashm). A ready source is copied exactly (same slots); a source
// sorted by the iterative solver is rebuilt through compressed rows into a ready upper-storage
// table (default size, or y's size when y holds a table) with a diagonal entry for every row.
// Stops with "sparse_hashm matrix empty" for a source that is not made (status 0), and as
// CONVERT_HASH_IJA for a sorted source.
void copy_hashm(sparse_hashm& y, const sparse_hashm& x);

// ---------------------------------------------------------------------------------------------
// Sorts. All ascending and in place on 1-based positions; none stops, and none allocates (the
// column sort only for more than 20 key rows).
// ---------------------------------------------------------------------------------------------

// Median-of-three quicksorts of keys(1..n) with a companion moved along; ranges of at most 21
// entries by insertion (which keeps equal keys in order), the smaller part always first. n < 2
// returns at once.
void qsort_int_real8(std::int32_t n, std::span<std::int32_t> keys, std::span<double> companion);
void qsort_int_int(std::int32_t n, std::span<std::int32_t> keys, std::span<std::int32_t> companion);
void qsort_int8_int(std::int32_t n, std::span<std::int64_t> keys, std::span<std::int32_t> companion);
void qsort_int8_real8(std::int32_t n, std::span<std::int64_t> keys, std::span<double> companion);

// Middle-pivot quicksort of the slice lo..hi of a vector (a strided one too), ranges of up to 33
// entries left to one final insertion pass over the slice.
void qsort_range_int(std::int32_t lo, std::int32_t hi, vec_ref<std::int32_t> keys);
void qsort_range_int_int(std::int32_t lo, std::int32_t hi, vec_ref<std::int32_t> keys,
                         vec_ref<std::int32_t> companion);
// The insertion pass alone; lo >= hi returns at once.
void insertion_sort_int(std::int32_t lo, std::int32_t hi, vec_ref<std::int32_t> keys);
void insertion_sort_int_int(std::int32_t lo, std::int32_t hi, vec_ref<std::int32_t> keys,
                            vec_ref<std::int32_t> companion);

// Columns of every row i (positions ia(i) .. ia(i+1)-1) ascending, values carried along; the row
// pointers do not change.
void sort_ija_rows(std::int32_t n, std::span<const std::int32_t> ia, std::span<std::int32_t> ja,
                   std::span<double> a);
void sort_ija8_rows(std::int32_t n, std::span<const std::int64_t> ia, std::span<std::int32_t> ja,
                    std::span<double> a);
void sort_ija_rows_val4(std::int32_t n, std::span<const std::int32_t> ia, std::span<std::int32_t> ja,
                        std::span<float> a);
void sort_ija8_rows_val4(std::int32_t n, std::span<const std::int64_t> ia, std::span<std::int32_t> ja,
                         std::span<float> a);
// Every column index j replaced by perm(j), then the rows sorted.
void permute_sort_ija_rows(std::int32_t n, std::span<const std::int32_t> ia, std::span<std::int32_t> ja,
                           std::span<double> a, std::span<const std::int32_t> perm);
// The row sort of the whole matrix; sets its sorted flag.
void sort_ija(IJA& x);
void sort_ija8(IJA8& x);

// x holds ncols columns of m doubles (column k at x[(k-1) m]). Moves the count columns whose
// first row is not zero (NaN is not zero) to the front in their former order and zeroes the
// rest of the columns they came from.
void compact_columns8(std::span<double> x, std::int64_t ncols, std::int64_t m, std::int64_t count);
void compact_columns(std::span<double> x, std::int32_t ncols, std::int32_t m, std::int32_t count);
// Sorts columns 1..n of x by the rows keyrows(1..nkeys) (each key truncated to an integer, the
// first that differs deciding), exchanging rows 1..mswap of two columns at a time. Not stable.
// The larger part of every split waits on the range stack, so its depth stays below log2 n.
// nkeys < 1 leaves x as it is.
void sort_columns_by_keys8(std::span<double> x, std::int64_t ncols, std::int64_t m, std::int64_t n,
                           std::int64_t mswap, std::span<const std::int32_t> keyrows, std::int32_t nkeys);
// The same with 4-byte counts, keys truncated to 4-byte integers.
void sort_columns_by_keys(std::span<double> x, std::int32_t ncols, std::int32_t m, std::int32_t n,
                          std::int32_t mswap, std::span<const std::int32_t> keyrows, std::int32_t nkeys);

} // namespace sparse
