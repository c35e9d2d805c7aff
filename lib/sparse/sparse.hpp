// Sparse storage module: the matrix containers passed between the library's modules (dense,
// packed symmetric, hash-stored, compressed-row, row-list), their lifecycle and element access,
// the module settings, and the hash-stored matrix with its slot searches.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/array.hpp"
#include "runtime/process.hpp"

namespace sparse {

// ---------------------------------------------------------------------------------------------
// Module settings
// ---------------------------------------------------------------------------------------------

// Settings of the iterative solvers (read by the solvers, changed by their option routine).
struct sparse_iter_options {
  bool zero_start = true;        // start the iterations from zero
  float relaxation = 1.0f;       // relaxation factor
  float convergence = 1e-10f;    // convergence criterion
  std::int32_t max_rounds = 1000;
  std::int32_t iter_print_level = 2;
};

// The links of link_hash_ija: the pair they were built for (addresses, table size and status,
// order and entry count of the compressed rows) and the slot of every compressed-row entry.
struct hash_ija_links {
  bool built = false;
  const void* hash = nullptr;
  const void* ija = nullptr;
  std::int64_t size = 0;
  std::int32_t n = 0;
  std::int32_t nnz = 0;
  std::vector<std::int64_t> slot;
};

// Process-wide settings of the sparse storage module. Making a hash table in hash mode 2 sets
// power_of_two, grow_factor 2.0 and fill_limit 0.8 for the rest of the run; 1.5 and 0.9 belong
// to the older hash mode.
struct storage_settings {
  sparse_iter_options iter;
  float grow_factor = 1.5f;      // factor by which a full hash table grows
  float fill_limit = 0.9f;       // fill ratio above which a hash table grows
  std::int32_t hash_mode = 2;    // 2: mixing slot search; any other value: multiplier search
  std::int32_t default_size = 5000;
  bool power_of_two = false;     // raise table sizes to powers of two
  hash_ija_links links;          // link_hash_ija's one linked pair

  // Back to the initial values (tests).
  void reset() { *this = storage_settings{}; }
};

// The one instance of the module settings.
storage_settings& settings();

// ---------------------------------------------------------------------------------------------
// Slot array of a hash table
// ---------------------------------------------------------------------------------------------

// rows-by-slots doubles stored by slots (slot k's rows contiguous), (1,1)-based, zero when
// allocated (without writing the zeros of a large table), deep copies.
// Stops with "out of memory" (status 3) when the memory cannot be had.
class slot_array {
public:
  slot_array() = default;
  slot_array(std::int64_t rows, std::int64_t slots) { allocate(rows, slots); }
  slot_array(const slot_array& other);
  slot_array& operator=(const slot_array& other);
  slot_array(slot_array&& other) noexcept { swap(other); }
  slot_array& operator=(slot_array&& other) noexcept {
    slot_array(std::move(other)).swap(*this);
    return *this;
  }
  ~slot_array() { clear(); }

  // rows x slots zeros in place of the old contents (negative extents count as 0).
  void allocate(std::int64_t rows, std::int64_t slots);
  // Releases the memory; the array is then empty.
  void clear();
  // Sets every value to 0, keeping the extents.
  void zero();

  double& operator()(std::int64_t i, std::int64_t k) {
    RT_CHECK_INDEX("slot row", i, 1, rows_);
    RT_CHECK_INDEX("slot", k, 1, cols_);
    return p_[(i - 1) + (k - 1) * rows_];
  }
  const double& operator()(std::int64_t i, std::int64_t k) const {
    RT_CHECK_INDEX("slot row", i, 1, rows_);
    RT_CHECK_INDEX("slot", k, 1, cols_);
    return p_[(i - 1) + (k - 1) * rows_];
  }
  std::int64_t rows() const { return rows_; }
  std::int64_t cols() const { return cols_; }  // the number of slots
  std::int64_t size() const { return rows_ * cols_; }
  bool empty() const { return p_ == nullptr; }
  double* data() { return p_; }
  const double* data() const { return p_; }
  double* begin() { return p_; }
  double* end() { return p_ + size(); }
  const double* begin() const { return p_; }
  const double* end() const { return p_ + size(); }
  // Same extents and values.
  bool operator==(const slot_array& other) const;

  void swap(slot_array& other) noexcept {
    std::swap(p_, other.p_);
    std::swap(rows_, other.rows_);
    std::swap(cols_, other.cols_);
  }

private:
  double* p_ = nullptr;
  std::int64_t rows_ = 0, cols_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Matrix types. Indices are 1-based; a matrix variable owns its arrays and a copy is deep.
// An empty array stands for "not allocated".
// ---------------------------------------------------------------------------------------------

// Full dense matrix of order n, stored by columns so it can go straight to column-major routines.
struct densem {
  std::int32_t n = 0;
  rt::Matrix<double> x;
};

// Symmetric matrix of order n, its upper triangle packed row by row: (1,1), (1,2), ..., (1,n),
// (2,2), ..., (n,n) (the same order as LAPACK's lower packed storage). Positions are 64-bit.
struct dense_symm {
  std::int32_t n = 0;
  rt::Array<double> x;
};

// Hash-stored sparse matrix. Slot k of x (3 rows, size columns) holds the row x(1,k), the column
// x(2,k) and the value x(3,k); rows and columns are whole numbers read back by truncation; a slot
// whose row and column are 0 is empty. status: 0 new or reset, 1 ready, 2 slots sorted in place by
// the iterative solver (element operations accept only 1). storage 'u' keeps column >= row only,
// 'f' every element. Sizes are 64-bit.
struct sparse_hashm {
  std::int32_t n = 0;
  std::int64_t size = 0;
  std::int64_t filled = 0;
  std::int32_t status = 0;
  char storage = 'u';
  slot_array x;

  sparse_hashm() = default;
  // Copies follow copy_hashm: a sorted table is rebuilt ready, one never made stops the run.
  sparse_hashm(const sparse_hashm& other);
  sparse_hashm& operator=(const sparse_hashm& other);
  sparse_hashm(sparse_hashm&&) noexcept = default;
  sparse_hashm& operator=(sparse_hashm&&) noexcept = default;
};

// Compressed rows: row i holds positions ia(i) .. ia(i+1)-1 of ja (columns) and a (values).
// m is the column count of an off-diagonal block (0 otherwise); sorted is true when the columns
// of every row ascend. Copying follows copy_ija (m and sorted are not carried over).
struct IJA {
  std::int32_t n = 0;
  std::int32_t m = 0;
  std::int32_t nnz = 0;
  bool sorted = false;
  rt::Array<std::int32_t> ia;
  rt::Array<std::int32_t> ja;
  rt::Array<double> a;

  IJA() = default;
  IJA(const IJA& other);
  IJA& operator=(const IJA& other);
  IJA(IJA&&) noexcept = default;
  IJA& operator=(IJA&&) noexcept = default;
};

// Compressed rows with 8-byte element count and row pointers (columns stay 4-byte).
struct IJA8 {
  std::int32_t n = 0;
  std::int32_t m = 0;
  std::int64_t nnz = 0;
  bool sorted = false;
  rt::Array<std::int64_t> ia;
  rt::Array<std::int32_t> ja;
  rt::Array<double> a;

  IJA8() = default;
  IJA8(const IJA8& other);
  IJA8& operator=(const IJA8& other);
  IJA8(IJA8&&) noexcept = default;
  IJA8& operator=(IJA8&&) noexcept = default;
};

// One node of a row list: column, single-precision value, next node of the same row. The node
// owns the rest of its list; copies are deep and long lists are released without recursion.
struct ll_node {
  std::int32_t col = 0;
  float value = 0.0f;
  std::unique_ptr<ll_node> next;

  ll_node() = default;
  ll_node(const ll_node& other);
  ll_node& operator=(const ll_node& other);
  ll_node(ll_node&&) noexcept = default;
  ll_node& operator=(ll_node&&) noexcept = default;
  ~ll_node();
};

// Row-list matrix: heads(i) is the first node of row i.
struct sparse_ll {
  std::int32_t n = 0;
  rt::Array<ll_node> heads;
};

// ---------------------------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------------------------

// Makes x an n-by-n zero matrix; an array already of order n is kept and zeroed. A negative n
// gives an empty array (x.n keeps n). Stops when n*n doubles cannot be addressed.
void init_densem(densem& x, std::int32_t n);
// Makes x a zero packed matrix of order n (n(n+1)/2 values, computed in 64 bits); an array
// already of order n is kept and zeroed; n <= 0 gives an empty array. Stops when the values
// cannot be addressed.
void init_dense_symm(dense_symm& x, std::int32_t n);
// Same order and heads present: every node's value set to 0 (columns and links kept). Other
// order with heads present: writes "reset in sparse_ll not yet implemented" and keeps the lists.
// No heads: n all-zero heads. x.n = n in every case.
void init_sparse_ll(sparse_ll& x, std::int32_t n);

// Order 0 and the array released.
void reset_densem(densem& x);
void reset_dense_symm(dense_symm& x);
// Order, size and filled 0, status 0, storage 'u', slot array released.
void reset_hashm(sparse_hashm& x);
// Counts 0 and sorted false, then the arrays released when ia is allocated.
void reset_ija(IJA& x);
void reset_ija8(IJA8& x);
// As reset_ija when ia is allocated; otherwise nothing changes (counts included).
void release_ija(IJA& x);
void release_ija8(IJA8& x);

// y = x as init (for x.n) followed by a copy of every value.
void copy_densem(densem& y, const densem& x);
void copy_dense_symm(dense_symm& y, const dense_symm& x);
// y takes n, nnz and copies of x's arrays. When y held arrays, its m and sorted are cleared
// first; otherwise they keep their values. x's m and sorted are never copied.
void copy_ija(IJA& y, const IJA& x);
void copy_ija8(IJA8& y, const IJA8& x);

// ---------------------------------------------------------------------------------------------
// Element access: value first, then row and column, then the matrix. No checks against n.
// ---------------------------------------------------------------------------------------------

// Position of element (min(i,j), max(i,j)) in a packed upper triangle of order n (1-based, 64-bit).
inline std::int64_t packed_index(std::int64_t i, std::int64_t j, std::int64_t n) {
  if (j < i) std::swap(i, j);
  return (i - 1) * n + j - i * (i - 1) / 2;
}

inline void add_densem(double v, std::int32_t i, std::int32_t j, densem& x) { x.x(i, j) += v; }
inline void set_densem(double v, std::int32_t i, std::int32_t j, densem& x) { x.x(i, j) = v; }
inline double get_densem(std::int32_t i, std::int32_t j, const densem& x) { return x.x(i, j); }

namespace detail {
// Stops with "Warning !!! this is an upper-triangular matrix" on standard error.
[[noreturn]] void below_diagonal();
} // namespace detail

// Packed element (i, j) of the upper triangle, i <= j; j < i stops the run with
// "Warning !!! this is an upper-triangular matrix" on standard error.
inline void add_dense_symm(double v, std::int32_t i, std::int32_t j, dense_symm& x) {
  if (j < i) [[unlikely]] detail::below_diagonal();
  x.x(packed_index(i, j, x.n)) += v;
}
inline void set_dense_symm(double v, std::int32_t i, std::int32_t j, dense_symm& x) {
  if (j < i) [[unlikely]] detail::below_diagonal();
  x.x(packed_index(i, j, x.n)) = v;
}
inline double get_dense_symm(std::int32_t i, std::int32_t j, const dense_symm& x) {
  if (j < i) [[unlikely]] detail::below_diagonal();
  return x.x(packed_index(i, j, x.n));
}

// Value of the first position of row i whose column is j; 0 for an empty row or no match.
double get_ija(std::int32_t i, std::int32_t j, const IJA& x);
double get_ija8(std::int32_t i, std::int32_t j, const IJA8& x);

// ---------------------------------------------------------------------------------------------
// Hash-stored matrix
// ---------------------------------------------------------------------------------------------

// Slot-search modes. A present key returns its slot in every mode; a search that gives up after
// 5000 probes returns -1.
enum : std::int32_t {
  hash_lookup = 0,  // an absent key returns 0
  hash_insert = 1,  // an absent key is written into the empty slot found, filled += 1
  // any other value: the empty slot where the key would go, not written
};

// Mixing primitives on 64-bit words with wraparound; right shifts are logical. hash_rot is a
// 32-bit rotation formula evaluated on 64-bit words (bits above 31 are not rotated back).
namespace detail {
constexpr std::int64_t ishft(std::int64_t x, std::int32_t s) {
  const auto u = static_cast<std::uint64_t>(x);
  if (s >= 64 || s <= -64) return 0;
  return static_cast<std::int64_t>(s >= 0 ? u << s : u >> -s);
}
} // namespace detail

constexpr std::int64_t hash_rot(std::int64_t x, std::int32_t k) {
  return detail::ishft(x, k) | detail::ishft(x, k - 32);
}

// The six mixing steps (lookup3's mix with the formula above).
constexpr void hash_mix(std::int64_t& a, std::int64_t& b, std::int64_t& c) {
  using u = std::uint64_t;
  auto sub = [](std::int64_t p, std::int64_t q) { return static_cast<std::int64_t>(u(p) - u(q)); };
  auto add = [](std::int64_t p, std::int64_t q) { return static_cast<std::int64_t>(u(p) + u(q)); };
  a = sub(a, c) ^ hash_rot(c, 4);  c = add(c, b);
  b = sub(b, a) ^ hash_rot(a, 6);  a = add(a, c);
  c = sub(c, b) ^ hash_rot(b, 8);  b = add(b, a);
  a = sub(a, c) ^ hash_rot(c, 16); c = add(c, b);
  b = sub(b, a) ^ hash_rot(a, 19); a = add(a, c);
  c = sub(c, b) ^ hash_rot(b, 4);  b = add(b, a);
}

// The seven final steps (lookup3's final with the formula above).
constexpr void hash_final(std::int64_t& a, std::int64_t& b, std::int64_t& c) {
  using u = std::uint64_t;
  auto sub = [](std::int64_t p, std::int64_t q) { return static_cast<std::int64_t>(u(p) - u(q)); };
  c = sub(c ^ b, hash_rot(b, 14));
  a = sub(a ^ c, hash_rot(c, 11));
  b = sub(b ^ a, hash_rot(a, 25));
  c = sub(c ^ b, hash_rot(b, 16));
  a = sub(a ^ c, hash_rot(c, 4));
  b = sub(b ^ a, hash_rot(a, 14));
  c = sub(c ^ b, hash_rot(b, 24));
}

// Smallest power of two not below s (s >= 2; 1 for s <= 1). This equals the system's rounding
// 2^(int(log(s-1)/ln 2) + 1) for every size a table can have. Stops with
// "hash matrix: indices overflow" and s when the result cannot be represented.
std::int64_t pow2_size(std::int64_t s);

// Slot search of hash mode 2 for the key (r, s) in a slot array of size slots (a power of two;
// rows 1 and 2 of a slot hold the key). Returns the slot (1-based), 0 for an absent key in lookup
// mode, or -1 after 5000 probes, when it writes "Pb 5000 collisions". filled counts insertions.
// Gives -1 without a message when size is below 1 or beyond the slot array.
std::int64_t hash_pos2(double r, double s, slot_array& slots, std::int64_t size,
                       std::int32_t mode, std::int64_t& filled);

// Slot search for a key of keys.size() whole numbers held in rows 1..n of each slot; for two keys
// it starts at the same slot as hash_pos2. 4-byte size, count and result; -1 (no message) after
// 5000 probes, for an empty key, a key longer than the slot's rows or a size beyond the array.
std::int32_t hash_pos_n(std::span<const double> keys, slot_array& slots, std::int32_t size,
                        std::int32_t mode, std::int32_t& filled);
// The same with 8-byte size, filled count and result.
std::int64_t hash_pos_n8(std::span<const double> keys, slot_array& slots, std::int64_t size,
                         std::int32_t mode, std::int64_t& filled);

// Slot search of the older hash mode: multiplier hash, 17-slot steps, keys (at most 10) compared
// as 4-byte integers; -1 (no message) after 5000 probes or for 0 or more than 10 keys.
std::int32_t hash_probe_real(std::span<const double> keys, slot_array& slots,
                             std::int32_t size, std::int32_t mode, std::int32_t& filled);

// Makes x an empty ready table for order n (status 1, filled 0, every slot zero). In hash mode 2
// it first sets power_of_two, grow factor 2.0 and fill limit 0.8. A given size is rounded up to a
// power of two when power_of_two is set; without one an allocated table keeps its size and an
// unallocated one takes default_size (8192 slots in hash mode 2). An array of the right size is
// reused. storage 'f' when the letter's first character is 'f', else 'u'. Stops with
// "hash matrix: indices overflow" and the size when the table cannot be addressed.
void init_hashm(sparse_hashm& x, std::int32_t n, std::optional<std::int64_t> size = std::nullopt,
                std::string_view storage = {});
// The same without a size.
inline void init_hashm(sparse_hashm& x, std::int32_t n, std::string_view storage) {
  init_hashm(x, n, std::nullopt, storage);
}

// Adds v to element (i, j), placing it when new. In upper storage an element below the diagonal
// is ignored. Grows the table when the search gives up or filled/size passes the fill limit
// (rehashing in slot order, writing the "hash matrix increased from" line). Stops with
// "Structure sparse_hashm not ready; probably destroyed by solving" when status is not 1, and
// with "hash matrix: indices overflow" when the grown size cannot be represented.
void add_hashm(double v, std::int32_t i, std::int32_t j, sparse_hashm& x);

// One contribution (i, j, v) to a hash-stored matrix.
struct hash_add {
  std::int32_t i = 0, j = 0;
  double v = 0.0;
};
// Adds the contributions in order with exactly the effect of one add_hashm call for each (the
// same slots, growth lines and stops), but starts the memory reads of the next few while the
// current one is placed, so that the cache misses of a large table overlap. The fast way to
// assemble a matrix of millions of elements: hand over contributions in blocks of hundreds.
void add_hashm(std::span<const hash_add> adds, sparse_hashm& x);

// Sets element (i, j) to v, placing it when new; never grows. Stops with "Structure sparse_hashm
// not ready; probably sorted" when status is not 1, "hash matrix too small" when no slot is found.
void set_hashm(double v, std::int32_t i, std::int32_t j, sparse_hashm& x);
// Element (i, j), 0 when not stored or below the diagonal in upper storage. Stops as set_hashm
// when status is not 1.
double get_hashm(std::int32_t i, std::int32_t j, const sparse_hashm& x);

// y becomes a full-storage table holding x's upper triangle and its mirror. Stops with
// "HASHM_UPPER_FULL: original matrix not upper" when x is not upper-stored.
void HASHM_UPPER_FULL(sparse_hashm& y, const sparse_hashm& x);
// y becomes an upper-storage table of the elements of x with row <= column (the lower triangle
// of x is taken to mirror the upper). Stops with "HASHM_FULL_UPPER: original matrix not full
// storage" when x is not full-stored.
void HASHM_FULL_UPPER(sparse_hashm& y, const sparse_hashm& x);

// Compressed rows of order n from slots 1..nslots of a slot array, in slot order within each row
// (no sorting, no diagonal-first rule). ia gets n+1 pointers; ja and a have capacity m (arrays
// shorter than the elements found are enlarged to fit them). Slots with a row or column outside
// 1..n are cleared (row set to 0), counted, and reported in one line: the count,
// " elements in HASH->IJA conversion had index(es) over " and n; the run goes on. Stops with "Too small parameter m in hashia:should be > " ia(n+1) when the
// elements do not fit in m, and when nslots exceeds the slot array.
void hashia(slot_array& slots, std::int64_t nslots, std::int32_t n, rt::Array<std::int32_t>& ia,
            rt::Array<std::int32_t>& ja, rt::Array<double>& a, std::int32_t m);
// The same with 8-byte row pointers and capacity.
void hashia(slot_array& slots, std::int64_t nslots, std::int32_t n, rt::Array<std::int64_t>& ia,
            rt::Array<std::int32_t>& ja, rt::Array<double>& a, std::int64_t m);

} // namespace sparse
