// Matrix containers of the sparse storage module: module settings, lifecycle of the dense, packed,
// compressed-row and row-list types, and compressed-row element reads.
#include <algorithm>
#include <cstddef>
#include <limits>

#include "runtime/modules.hpp"
#include "runtime/units.hpp"
#include "sparse.hpp"

namespace sparse {

storage_settings& settings() { return rt::module_instance<storage_settings>(); }

namespace detail {
void below_diagonal() { rt::stop("Warning !!! this is an upper-triangular matrix"); }
} // namespace detail

namespace {

// Largest number of doubles one array can hold; beyond it the byte size has no representation.
constexpr std::int64_t max_doubles =
    static_cast<std::int64_t>(std::numeric_limits<std::ptrdiff_t>::max() / sizeof(double));

// Stops with a line naming the routine when count doubles cannot be addressed.
void check_addressable(std::int64_t count, const char* routine, std::int32_t n) {
  // With 8-byte doubles and a 64-bit ptrdiff_t the limit is 2^60-1 values, so a dense order of
  // 2^30 is the first one refused.
  if (count > max_doubles) {
    rt::fail(std::string(routine) + ": order", n, "too large to store");
  }
}

// Number of values of a packed triangle of order n, in 64 bits; 0 for n <= 0.
std::int64_t packed_length(std::int32_t n) {
  if (n <= 0) return 0;
  // Widened before multiplying: order 65536 needs 2147516416 values, more than 32 bits can hold
  // with a sign.
  const std::int64_t m = n;
  return m * (m + 1) / 2;
}

template <class M>
void reset_ija_t(M& x) {
  x.n = 0;
  x.m = 0;
  x.nnz = 0;
  x.sorted = false;
  // ia alone decides whether the matrix counts as allocated, and the three arrays are released
  // together.
  if (!x.ia.empty()) {
    x.ia.clear();
    x.ja.clear();
    x.a.clear();
  }
}

template <class M>
void copy_ija_t(M& y, const M& x) {
  // Without this test, a self-copy would clear the source in the reset below before reading it.
  if (&y == &x) return;
  if (!y.ia.empty()) reset_ija_t(y);
  y.n = x.n;
  y.nnz = x.nnz;
  y.ia = x.ia;
  y.ja = x.ja;
  y.a = x.a;
}

template <class M>
double get_ija_t(std::int32_t i, std::int32_t j, const M& x) {
  // Scans the row from its start and ignores the sorted flag, so it works for columns in any
  // order. Its cost grows with the row's length, and of duplicate columns the first one wins.
  for (auto p = x.ia(i); p < x.ia(i + 1); ++p)
    if (x.ja(p) == j) return x.a(p);
  return 0.0;
}

} // namespace

// ---------------------------------------------------------------------------------------------

void init_densem(densem& x, std::int32_t n) {
  const std::int64_t m = n > 0 ? n : 0;
  // The square of the largest 32-bit order, about 4.6e18, still fits in 64 bits, so the product is
  // exact when it is tested.
  check_addressable(m * m, "init_densem", n);
  if (!x.x.empty() && n == x.n)
    x.x.fill(0.0);
  else
    x.x.allocate(m, m, 0.0);
  // Set last, because the reuse test above compares n with the previous order.
  x.n = n;
}

void init_dense_symm(dense_symm& x, std::int32_t n) {
  const std::int64_t len = packed_length(n);
  check_addressable(len, "init_dense_symm", n);
  if (!x.x.empty() && n == x.n)
    x.x.fill(0.0);
  else
    x.x.allocate(len, 1, 0.0);
  x.n = n;
}

void init_sparse_ll(sparse_ll& x, std::int32_t n) {
  if (!x.heads.empty()) {
    if (n == x.n) {
      // The first node of a row lies in the heads array itself and the later ones are reached
      // through next, so the walk starts at the head's address.
      for (auto& head : x.heads)
        for (ll_node* p = &head; p; p = p->next.get()) p->value = 0.0f;
    } else {
      rt::print("reset in sparse_ll not yet implemented");
    }
  } else {
    x.heads.allocate(n > 0 ? n : 0);
  }
  x.n = n;
}

void reset_densem(densem& x) {
  x.n = 0;
  x.x.clear();
}

void reset_dense_symm(dense_symm& x) {
  x.n = 0;
  x.x.clear();
}

// Status 0 makes the element operations stop until init_hashm has made the table ready again.
void reset_hashm(sparse_hashm& x) {
  x.n = 0;
  x.size = 0;
  x.filled = 0;
  x.status = 0;
  x.storage = 'u';
  x.x.clear();
}

void reset_ija(IJA& x) { reset_ija_t(x); }
void reset_ija8(IJA8& x) { reset_ija_t(x); }

void release_ija(IJA& x) {
  if (!x.ia.empty()) reset_ija_t(x);
}
void release_ija8(IJA8& x) {
  if (!x.ia.empty()) reset_ija_t(x);
}

void copy_densem(densem& y, const densem& x) {
  // init_densem would zero the source if both were the same object.
  if (&y == &x) return;
  // Gives y the extents that x.n calls for; the copy below runs over x's whole array, so x's array
  // must match its order.
  init_densem(y, x.n);
  std::copy(x.x.begin(), x.x.end(), y.x.begin());
}

void copy_dense_symm(dense_symm& y, const dense_symm& x) {
  if (&y == &x) return;
  init_dense_symm(y, x.n);
  std::copy(x.x.begin(), x.x.end(), y.x.begin());
}

void copy_ija(IJA& y, const IJA& x) { copy_ija_t(y, x); }
void copy_ija8(IJA8& y, const IJA8& x) { copy_ija_t(y, x); }

IJA::IJA(const IJA& other) { copy_ija_t(*this, other); }
IJA& IJA::operator=(const IJA& other) {
  copy_ija_t(*this, other);
  return *this;
}
IJA8::IJA8(const IJA8& other) { copy_ija_t(*this, other); }
IJA8& IJA8::operator=(const IJA8& other) {
  copy_ija_t(*this, other);
  return *this;
}

double get_ija(std::int32_t i, std::int32_t j, const IJA& x) { return get_ija_t(i, j, x); }
double get_ija8(std::int32_t i, std::int32_t j, const IJA8& x) { return get_ija_t(i, j, x); }

// ---------------------------------------------------------------------------------------------
// Row-list nodes: deep copies and release without recursion, so long rows cannot exhaust the stack.

ll_node::ll_node(const ll_node& other) : col(other.col), value(other.value) {
  // Appends one fresh node for each source node and copies the fields by hand. Copy-constructing a
  // node from src instead would clone the rest of the list again at every step.
  ll_node* dst = this;
  for (const ll_node* src = other.next.get(); src; src = src->next.get()) {
    dst->next = std::make_unique<ll_node>();
    dst = dst->next.get();
    dst->col = src->col;
    dst->value = src->value;
  }
}

ll_node& ll_node::operator=(const ll_node& other) {
  if (this != &other) {
    // The copy is complete before the old list is released, so other may even be a node of this
    // same list, and a failed allocation leaves this node unchanged.
    ll_node copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ll_node::~ll_node() {
  // Each pass detaches the successor before deleting the current node, whose own destructor then
  // finds an empty next. The nesting therefore stays shallow however long the list is.
  auto p = std::move(next);
  while (p) p = std::move(p->next);
}

} // namespace sparse
