// Conversions between storage forms: hash-stored to compressed rows (whole, both triangles, 8-byte
// row pointers, blocks), dense to compressed rows, into dense and hash-stored forms, the linked
// compressed-row copy of a hash table, and the copy of a hash table.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "convert.hpp"
#include "internal.hpp"
#include "runtime/units.hpp"

namespace sparse {

namespace internal {
void fail(const char* routine, const char* what) {
  rt::fail(std::string(routine) + ": " + what);
}

// Prints the routine's own line first, then stops with the limit and the actual count, which is
// 64-bit so that a number beyond the 4-byte range can still be shown.
void too_many_elements(const char* routine, std::int64_t count) {
  rt::print(std::string(routine) + ": too many elements found in a hash matrix");
  rt::fail("The upper limit & actual number of elements", std::numeric_limits<std::int32_t>::max(), count);
}
} // namespace internal

namespace {

using internal::slot_key4;
using internal::slot_key8;

constexpr std::int64_t int4_max = std::numeric_limits<std::int32_t>::max();

// Resets a target that holds arrays (counts 0, sorted false); one without arrays keeps m and sorted.
template <class M>
void reset_if_held(M& y) {
  if (!y.ia.empty()) {
    y.n = y.m = 0;
    y.nnz = 0;
    y.sorted = false;
    y.ia.clear();
    y.ja.clear();
    y.a.clear();
  }
}

// The body of CONVERT_HASH_IJA_GENERAL(8). M is IJA or IJA8, P its row-pointer type; 4-byte
// pointers carry the element limit. routine names the messages.
template <class M>
void hash_to_rows(M& y, const sparse_hashm& x, std::int32_t option, const char* routine) {
  using P = std::remove_cvref_t<decltype(y.ia(1))>;
  constexpr bool four = sizeof(P) == 4;
  if (x.storage == 'f') rt::fail(std::string(routine) + ": not yet implemented for full-stored matrix");
  if (four && x.filled > int4_max) internal::too_many_elements(routine, x.filled);
  const std::int32_t n = x.n > 0 ? x.n : 0;
  // Only option 1 mirrors each element into both triangles; any other value gives the upper form.
  const bool both = option == 1;
  const double* s = x.x.data();
  // The scan is bounded by the columns the slot array really has as well as by the recorded size.
  const std::int64_t size = std::min<std::int64_t>(x.size, x.x.cols());

  // Counting pass: off-diagonal entries per row (and per column with both triangles).
  std::vector<P> count(static_cast<std::size_t>(n) + 1, 0);
  for (std::int64_t k = 0; k < size; ++k) {
    // A slot is three consecutive doubles: row, column, value. A row key below 1 marks a slot that
    // holds no element.
    const double* e = s + 3 * k;
    const std::int64_t r = slot_key8(e[0]);
    if (r < 1) continue;
    const std::int64_t c = slot_key8(e[1]);
    if (both) {
      // Each element above the diagonal adds one entry to row r and one to row c. Diagonal
      // elements are not counted here, because the total starts at n to cover them.
      if (r < c) {
        ++count[static_cast<std::size_t>(r)];
        ++count[static_cast<std::size_t>(c)];
      }
    } else if (r != c) {
      ++count[static_cast<std::size_t>(r)];
    }
  }
  // Summed in 64 bits, so the comparison with the 4-byte limit below sees the true total. In the
  // example above the upper form gives 3 + 1 = 4, and both triangles give 5.
  std::int64_t total = n;
  for (std::int32_t i = 1; i <= n; ++i) total += count[static_cast<std::size_t>(i)];
  // A 4-byte count of entries (the diagonals and the mirrored entries added) must hold them all.
  if (four && total > int4_max) internal::too_many_elements(routine, total);

  reset_if_held(y);
  y.n = n;
  y.nnz = static_cast<decltype(y.nnz)>(total);
  y.ia.allocate(static_cast<std::int64_t>(n) + 1);
  y.ja.allocate(total);
  y.a.allocate(total);
  // Positions are 1-based: entry p lives at ja[p - 1], a[p - 1]; row i starts at ia[i - 1].
  P* ia = y.ia.data();
  std::int32_t* ja = y.ja.data();
  double* a = y.a.data();
  ia[0] = 1;
  for (std::int32_t i = 1; i <= n; ++i) {
    const P start = ia[i - 1];
    // The diagonal is written now with value 0, so a row whose diagonal is not in the table still
    // has a defined first entry. The filling pass overwrites the value if it meets one.
    ja[start - 1] = i;
    a[start - 1] = 0.0;
    // The row takes its counted entries plus one for the diagonal. The count must be read here
    // before the next line turns it into a position: a row starting at 3 with 2 counted entries
    // ends before ia = 6, and its first free position is 4.
    ia[i] = static_cast<P>(start + count[static_cast<std::size_t>(i)] + 1);
    count[static_cast<std::size_t>(i)] = static_cast<P>(start + 1);  // next free position of row i
  }

  // Filling pass in the same slot order.
  P* next = count.data();
  for (std::int64_t k = 0; k < size; ++k) {
    const double* e = s + 3 * k;
    const std::int64_t r = slot_key8(e[0]);
    if (r < 1) continue;
    const std::int64_t c = slot_key8(e[1]);
    if (r == c) {
      a[ia[r - 1] - 1] = e[2];
    } else if (r < c) {
      // next holds 1-based positions, so one is subtracted for the array index while the stored
      // position moves on to the row's next free place.
      const P p = next[r]++ - 1;
      ja[p] = static_cast<std::int32_t>(c);
      a[p] = e[2];
      if (both) {
        const P q = next[c]++ - 1;
        ja[q] = static_cast<std::int32_t>(r);
        a[q] = e[2];
      }
    }
  }
}

// Sets a compressed-row matrix to its type's default state.
template <class M>
void to_default(M& y) {
  reset_if_held(y);
  y.n = y.m = 0;
  y.nnz = 0;
  y.sorted = false;
}

} // namespace

// Without an option the upper form is made.
void CONVERT_HASH_IJA_GENERAL(IJA& y, const sparse_hashm& x, std::optional<std::int32_t> option) {
  hash_to_rows(y, x, option.value_or(0), "CONVERT_HASH_IJA_GENERAL");
}

void CONVERT_HASH_IJA(IJA& y, const sparse_hashm& x) {
  // Tested here as well so that the message names this routine; messages about too many elements
  // carry the name of the general one.
  if (x.storage == 'f') rt::fail("CONVERT_HASH_IJA: not yet implemented for full-stored hash matrix");
  hash_to_rows(y, x, 0, "CONVERT_HASH_IJA_GENERAL");
}

void CONVERT_HASH_IJA_GENERAL8(IJA8& y, const sparse_hashm& x, std::optional<std::int32_t> option) {
  hash_to_rows(y, x, option.value_or(0), "CONVERT_HASH_IJA_GENERAL8");
}

void CONVERT_HASH_IJA8(IJA8& y, const sparse_hashm& x) {
  if (x.storage == 'f') rt::fail("CONVERT_HASH_IJA8: not yet implemented for full-stored hash matrix");
  hash_to_rows(y, x, 0, "CONVERT_HASH_IJA_GENERAL8");
}

void convert_hash_ija_full(IJA& y, const sparse_hashm& x) {
  // Runs before the checks in hash_to_rows, so y is already emptied if the conversion then stops.
  to_default(y);
  hash_to_rows(y, x, 1, "CONVERT_HASH_IJA_GENERAL");
}

void convert_hash_ija8_full(IJA8& y, const sparse_hashm& x) {
  to_default(y);
  hash_to_rows(y, x, 1, "CONVERT_HASH_IJA_GENERAL8");
}

// Same count-then-fill scheme as hash_to_rows, for rows r1..r2 and columns c1..c2 renumbered from
// 1. A diagonal block (equal ranges) gets a leading diagonal entry in every row; a block off the
// diagonal is rectangular, has no such entries and records its column count in m.
void CONVERT_HASH_IJA_BLOCK(IJA& y, const sparse_hashm& x, std::int32_t r1, std::int32_t r2,
                            std::int32_t c1, std::int32_t c2) {
  constexpr const char* routine = "CONVERT_HASH_IJA_BLOCK";
  if (x.storage == 'f') rt::fail("CONVERT_HASH_IJA_BLOCK: not yet implemented for full-stored matrix");
  if (x.filled > int4_max) internal::too_many_elements(routine, x.filled);
  const std::int32_t n = x.n;
  // Widened before subtracting, so extreme bounds cannot overflow before the range test rejects
  // them.
  const std::int64_t rows = std::int64_t{r2} - r1 + 1, cols = std::int64_t{c2} - c1 + 1;
  const bool diagonal = r1 == c1 && r2 == c2;
  // Ranges that share rows and columns without being equal would count diagonal elements that the
  // filling never places.
  const bool overlap = std::max(r1, c1) <= std::min(r2, c2);
  if (r1 < 1 || c1 < 1 || r2 > n || c2 > n || rows < 1 || rows > n || cols < 1 || cols > n ||
      (overlap && !diagonal))
    rt::fail("CONVERT_HASH_IJA_BLOCK: abnormal range specified");

  const double* s = x.x.data();
  const std::int64_t size = std::min<std::int64_t>(x.size, x.x.cols());
  auto inside = [&](std::int64_t r, std::int64_t c) { return r >= r1 && r <= r2 && c >= c1 && c <= c2; };
  std::vector<std::int64_t> count(static_cast<std::size_t>(n) + 1, 0);
  for (std::int64_t k = 0; k < size; ++k) {
    const double* e = s + 3 * k;
    const std::int64_t r = slot_key8(e[0]), c = slot_key8(e[1]);
    if (r < 1 || !inside(r, c)) continue;
    if (!diagonal || r != c) ++count[static_cast<std::size_t>(r)];
  }
  // A diagonal block reserves one entry per row for its diagonal, which the counting loop left
  // out.
  std::int64_t total = diagonal ? rows : 0;
  for (std::int64_t r = r1; r <= r2; ++r) total += count[static_cast<std::size_t>(r)];
  if (total > int4_max) internal::too_many_elements(routine, total);

  reset_if_held(y);
  y.n = static_cast<std::int32_t>(rows);
  if (!diagonal) y.m = static_cast<std::int32_t>(cols);
  y.nnz = static_cast<std::int32_t>(total);
  y.ia.allocate(rows + 1);
  y.ja.allocate(total);
  y.a.allocate(total);
  std::int32_t* ia = y.ia.data();  // 1-based positions, as above
  std::int32_t* ja = y.ja.data();
  double* a = y.a.data();
  const std::int32_t lead = diagonal ? 1 : 0;  // the diagonal position opening each row
  ia[0] = 1;
  for (std::int64_t r = 1; r <= rows; ++r) {
    // count is indexed by the row of the whole matrix, ia by the row of the block: with r1 = 3,
    // matrix row 5 is block row 3 and starts at ia[2].
    auto& cnt = count[static_cast<std::size_t>(r1 + r - 1)];
    const std::int32_t start = ia[r - 1];
    if (diagonal) {
      ja[start - 1] = static_cast<std::int32_t>(r);
      a[start - 1] = 0.0;
    }
    ia[r] = static_cast<std::int32_t>(start + cnt + lead);
    cnt = start + lead;  // next free position of the row
  }
  for (std::int64_t k = 0; k < size; ++k) {
    const double* e = s + 3 * k;
    const std::int64_t r = slot_key8(e[0]), c = slot_key8(e[1]);
    if (r < 1 || !inside(r, c)) continue;
    if (diagonal && r == c) {
      a[ia[r - r1] - 1] = e[2];
    } else if (r < c) {
      const std::int64_t p = count[static_cast<std::size_t>(r)]++ - 1;
      ja[p] = static_cast<std::int32_t>(c - c1 + 1);
      a[p] = e[2];
    }
  }
}

void ija_from_densem(IJA& y, const densem& x) {
  const std::int32_t n = x.n > 0 ? x.n : 0;
  // The diagonal counts even when it is zero, so every row has at least one entry. Both passes use
  // this one test, which keeps the allocated total equal to the number of entries written.
  auto counts = [&](std::int32_t i, std::int32_t j) { return j == i || x.x(i, j) != 0.0; };
  std::int64_t total = 0;
  for (std::int32_t i = 1; i <= n; ++i)
    for (std::int32_t j = i; j <= n; ++j) total += counts(i, j);
  if (total > int4_max) internal::too_many_elements("ija_from_densem", total);
  reset_if_held(y);
  y.n = n;
  y.nnz = static_cast<std::int32_t>(total);
  y.ia.allocate(static_cast<std::int64_t>(n) + 1);
  y.ja.allocate(total);
  y.a.allocate(total);
  std::int32_t p = 1;
  y.ia(1) = 1;
  // Only the upper triangle is read. Columns rise within a row, so the diagonal comes first, and p
  // after the last column is the start of the next row.
  for (std::int32_t i = 1; i <= n; ++i) {
    for (std::int32_t j = i; j <= n; ++j)
      if (counts(i, j)) {
        y.ja(p) = j;
        y.a(p) = x.x(i, j);
        ++p;
      }
    y.ia(i + 1) = p;
  }
}

// ---------------------------------------------------------------------------------------------

void densem_from_dense_symm(densem& y, const dense_symm& x) {
  init_densem(y, x.n);
  // Fills both triangles, so packed_index is called with i > j as well as with i <= j.
  for (std::int32_t j = 1; j <= x.n; ++j)
    for (std::int32_t i = 1; i <= x.n; ++i) y.x(i, j) = x.x(packed_index(i, j, x.n));
}

void densem_from_hashm(densem& y, const sparse_hashm& x) {
  init_densem(y, x.n);
  const bool upper = x.storage == 'u';
  internal::for_each_slot(x, [&](std::int32_t i, std::int32_t j, double v) {
    y.x(i, j) += v;
    // Upper storage holds each pair once, so it is mirrored here; the i != j test keeps the
    // diagonal from being added twice. Other storage is taken as stored.
    if (upper && i != j) y.x(j, i) += v;
  });
}

namespace {
// Entry (i, j) of x, j >= i, at (at(i), at(j)) and (at(j), at(i)) of y; a row or column at 0 drops out.
template <class M, class At>
void dense_from_rows(densem& y, std::int32_t n, const M& x, At at) {
  init_densem(y, n);
  for (std::int32_t i = 1; i <= x.n; ++i) {
    const std::int32_t p = at(i);
    if (p == 0) continue;
    for (auto k = x.ia(i); k < x.ia(i + 1); ++k) {
      const std::int32_t j = x.ja(k);
      // An entry below the diagonal is treated like a dropped column, and at is not called for it.
      const std::int32_t q = j < i ? 0 : at(j);
      if (q == 0) continue;
      // Adding lets several rows share one place. With places 1, 0, 1 an entry (1,3) = 5 adds 5
      // twice to y(1,1), once for each of its two mirrored positions, and row 2 drops out.
      y.x(p, q) += x.a(k);
      if (j != i) y.x(q, p) += x.a(k);
    }
  }
}
constexpr auto same = [](std::int32_t i) { return i; };
} // namespace

void densem_from_ija(densem& y, const IJA& x) { dense_from_rows(y, x.n, x, same); }
void densem_from_ija8(densem& y, const IJA8& x) { dense_from_rows(y, x.n, x, same); }

void densem_from_ija_part(densem& y, const IJA& x, std::span<const std::int32_t> place, std::int32_t m) {
  // Both checks come before y is touched. Extra places beyond the order are allowed, but they too
  // must lie in 0..m, where 0 drops the row.
  if (static_cast<std::int64_t>(place.size()) < x.n) internal::fail("densem_from_ija_part", "fewer places than rows");
  for (const std::int32_t p : place)
    if (p < 0 || p > m) internal::fail("densem_from_ija_part", "a place outside the result");
  dense_from_rows(y, m, x, [&](std::int32_t i) { return place[static_cast<std::size_t>(i - 1)]; });
}

void hashm_from_ija(sparse_hashm& y, const IJA& x) {
  init_hashm(y, x.n);
  // Handed over in blocks: the same effect as one add a time, with the table's misses overlapped.
  constexpr std::size_t block = 1024;
  std::vector<hash_add> pending;
  pending.reserve(block);
  for (std::int32_t i = 1; i <= x.n; ++i)
    for (auto k = x.ia(i); k < x.ia(i + 1); ++k) {
      pending.push_back({i, x.ja(k), x.a(k)});
      if (pending.size() == block) {
        add_hashm(pending, y);
        pending.clear();
      }
    }
  // Hands over the last partial block, which may be empty.
  add_hashm(pending, y);
}

void hashm_from_densem(sparse_hashm& y, const densem& x) {
  init_hashm(y, x.n);
  // Both triangles are offered to the table. Exact zeros are skipped, on the diagonal too, unlike
  // in ija_from_densem.
  for (std::int32_t i = 1; i <= x.n; ++i)
    for (std::int32_t j = 1; j <= x.n; ++j)
      if (x.x(i, j) != 0.0) add_hashm(x.x(i, j), i, j, y);
}

void dense_symm_from_densem(dense_symm& y, const densem& x) {
  init_dense_symm(y, x.n);
  // Reads only the upper triangle, so each packed element receives one value.
  for (std::int32_t i = 1; i <= x.n; ++i)
    for (std::int32_t j = i; j <= x.n; ++j) y.x(packed_index(i, j, x.n)) += x.x(i, j);
}

// ---------------------------------------------------------------------------------------------

void link_hash_ija(sparse_hashm& x, IJA& a) {
  auto& links = settings().links;
  if (links.built) {
    const bool same = x.filled == static_cast<std::int64_t>(links.slot.size()) && links.hash == &x &&
                      links.ija == &a && links.size == x.size && x.status == 1 && links.n == a.n &&
                      links.nnz == a.nnz && a.a.size() >= a.nnz;
    if (same) {
      const double* s = x.x.data();
      double* v = a.a.data();
      const std::size_t count = links.slot.size();
      // Slots are numbered from 1 and the value is the third double of a slot: slot 4 is read from
      // s[11]. Row pointers and columns of a stay as they are.
      for (std::size_t t = 0; t < count; ++t) v[t] = s[3 * (links.slot[t] - 1) + 2];
      return;
    }
    rt::print(" link_hash_ija: reinitialized");
    links = hash_ija_links{};
  }

  CONVERT_HASH_IJA(a, x);
  // Rebuilds x from the rows just made, so the diagonals added as zeros have to be in the table
  // too. The count test below confirms one slot per entry, and the slots are looked up only after
  // this because rebuilding may move elements.
  hashm_from_ija(x, a);
  if (x.filled != a.nnz) rt::fail("link_hash_ija: hash conversion problem");
  links.slot.assign(static_cast<std::size_t>(x.filled), 0);
  const bool mixing = settings().hash_mode == 2;
  for (std::int32_t g = 1; g <= a.n; ++g)
    for (std::int32_t k = a.ia(g); k < a.ia(g + 1); ++k) {
      const double key[2] = {static_cast<double>(g), static_cast<double>(a.ja(k))};
      std::int64_t slot;
      if (mixing) {
        // The lookup gets a local copy of the count, so x.filled cannot be changed by it.
        std::int64_t filled = x.filled;
        slot = hash_pos_n8(key, x.x, x.size, hash_lookup, filled);
      } else {
        auto filled = static_cast<std::int32_t>(x.filled);
        slot = hash_probe_real(key, x.x, static_cast<std::int32_t>(x.size), hash_lookup, filled);
      }
      if (slot < 1) rt::fail("link_hash_ija: hash conversion problem");
      links.slot[static_cast<std::size_t>(k - 1)] = slot;
    }
  // Set only once every entry has its slot, so an attempt that stops earlier is not taken for a
  // finished link.
  links.built = true;
  links.hash = &x;
  links.ija = &a;
  links.size = x.size;
  links.n = a.n;
  links.nnz = a.nnz;
}

// A table of status 1 is copied slot for slot, so positions are kept. One of status 2 goes through
// compressed rows and is added again to a table initialised from the order alone, so its slots may
// differ and diagonals that were missing are handed over as zeros. Any other status stops.
void copy_hashm(sparse_hashm& y, const sparse_hashm& x) {
  if (&y == &x) return;
  if (x.status == 1) {
    y.x = x.x;
    y.n = x.n;
    y.size = x.size;
    y.filled = x.filled;
    y.status = 1;
    y.storage = x.storage;
    return;
  }
  if (x.status != 2) rt::fail("sparse_hashm matrix empty");
  IJA rows;
  CONVERT_HASH_IJA(rows, x);
  hashm_from_ija(y, rows);
}

sparse_hashm::sparse_hashm(const sparse_hashm& other) { copy_hashm(*this, other); }

sparse_hashm& sparse_hashm::operator=(const sparse_hashm& other) {
  copy_hashm(*this, other);
  return *this;
}

} // namespace sparse
