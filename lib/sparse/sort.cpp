// In-place sorts of the sparse module: median-of-three quicksorts of keys with a companion,
// middle-pivot range quicksorts and insertion sorts of slices, row sorts of compressed rows, and
// the compaction and key sort of slot columns. Range stacks are local fixed arrays: no sort
// allocates, and each is bounded by always deferring the larger part of a split.
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "convert.hpp"
#include "internal.hpp"

namespace sparse {

namespace {

// Median-of-three quicksort of n keys from key0, companions from comp0 moved along. Ranges of
// at most 21 entries are finished by exchange insertion; the smaller part of a split is sorted
// first, so the stack never holds more than about log2(n/21) + 2 ranges.
template <class K, class C, class I>
void qsort_keys(I n, K* key0, C* comp0) {
  if (n < 2) return;
  K* key = key0 - 1;  // 1-based from here
  C* comp = comp0 - 1;
  std::array<std::pair<I, I>, 64> stack;
  std::size_t top = 0;
  stack[top++] = {1, n};
  while (top > 0) {
    const auto [lo, hi] = stack[--top];
    if (hi - lo <= 20) {
      for (I p = lo + 1; p <= hi; ++p)
        for (I q = p; q > lo && key[q] < key[q - 1]; --q) {
          std::swap(key[q], key[q - 1]);
          std::swap(comp[q], comp[q - 1]);
        }
      continue;
    }
    const K a = key[lo], b = key[hi], c = key[(lo + hi) / 2];
    const K pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
    I i = lo - 1, j = hi + 1;
    for (;;) {
      do --j; while (key[j] > pivot);
      do ++i; while (key[i] < pivot);
      if (j <= i) break;
      std::swap(key[i], key[j]);
      std::swap(comp[i], comp[j]);
    }
    // Larger part first, the smaller on top (the right part on top when j - lo = hi - j).
    if (j - lo >= hi - j) {
      stack[top++] = {lo, j};
      stack[top++] = {j + 1, hi};
    } else {
      stack[top++] = {j + 1, hi};
      stack[top++] = {lo, j};
    }
  }
}

// Shifting insertion over lo..hi; Comp is a companion reference type or std::nullptr_t.
template <class Keys, class Comp>
void insertion_pass(std::int32_t lo, std::int32_t hi, Keys& key, Comp* comp) {
  for (std::int32_t p = lo + 1; p <= hi; ++p) {
    const auto k = key(p);
    std::int32_t c = 0;
    if constexpr (!std::is_same_v<Comp, std::nullptr_t>) c = (*comp)(p);
    std::int32_t q = p - 1;
    for (; q >= lo && key(q) > k; --q) {
      key(q + 1) = key(q);
      if constexpr (!std::is_same_v<Comp, std::nullptr_t>) (*comp)(q + 1) = (*comp)(q);
    }
    key(q + 1) = k;
    if constexpr (!std::is_same_v<Comp, std::nullptr_t>) (*comp)(q + 1) = c;
  }
}

// Middle-pivot quicksort of lo..hi leaving ranges of up to 33 entries to one final insertion pass.
template <class Comp>
void qsort_range(std::int32_t lo0, std::int32_t hi0, vec_ref<std::int32_t>& key, Comp* comp) {
  auto swap_at = [&](std::int32_t i, std::int32_t j) {
    std::swap(key(i), key(j));
    if constexpr (!std::is_same_v<Comp, std::nullptr_t>) std::swap((*comp)(i), (*comp)(j));
  };
  if (hi0 - lo0 > 32) {
    std::array<std::pair<std::int32_t, std::int32_t>, 64> stack;
    std::size_t top = 0;
    std::int32_t lo = lo0, hi = hi0;
    for (;;) {
      if (hi - lo <= 32) {
        if (top == 0) break;
        std::tie(lo, hi) = stack[--top];
        continue;
      }
      const std::int32_t pivot = key((lo + hi) / 2);
      std::int32_t i = lo, j = hi;
      for (;;) {
        while (key(i) < pivot) ++i;
        while (key(j) > pivot) --j;
        if (i >= j) break;
        swap_at(i, j);
        ++i;
        --j;
      }
      // Parts lo..i-1 and j+1..hi: the larger waits (when long enough to need it), the smaller goes on.
      const std::int32_t left = i - lo, right = hi - j;
      if (left > right) {
        if (left > 32) stack[top++] = {lo, i - 1};
        lo = j + 1;
      } else {
        if (right > 32) stack[top++] = {j + 1, hi};
        hi = i - 1;
      }
    }
  }
  insertion_pass(lo0, hi0, key, comp);
}

template <class P, class V>
void sort_rows(std::int32_t n, std::span<const P> ia, std::span<std::int32_t> ja, std::span<V> a) {
  if (n < 1) return;
  RT_CHECK_INDEX("row pointers", n + 1, 1, static_cast<std::int64_t>(ia.size()));
  RT_CHECK_INDEX("row end", static_cast<std::int64_t>(ia[n]) - 1, 0, static_cast<std::int64_t>(ja.size()));
  for (std::int32_t i = 1; i <= n; ++i) {
    const P first = ia[i - 1];
    const auto len = static_cast<std::int32_t>(ia[i] - first);
    if (len < 2) continue;
    // 1-based pointers to the row's slices.
    qsort_keys<std::int32_t, V, std::int32_t>(len, ja.data() + first - 1, a.data() + first - 1);
  }
}

template <class I>
void compact_cols(std::span<double> x, I ncols, I m, I count) {
  if (ncols < 1 || m < 1) return;
  RT_CHECK_INDEX("columns", static_cast<std::int64_t>(ncols) * m, 0, static_cast<std::int64_t>(x.size()));
  auto col = [&](I k) { return x.data() + static_cast<std::int64_t>(k - 1) * m; };
  I e = 1, f = 1;
  for (I t = 1; t <= count; ++t) {
    while (e <= ncols && col(e)[0] != 0.0) ++e;
    while (f <= ncols && col(f)[0] == 0.0) ++f;
    if (f > ncols) break;  // fewer occupied columns than count: all are in front already
    if (f < e) {
      ++f;
      continue;
    }
    std::copy(col(f), col(f) + m, col(e));
    std::fill(col(f), col(f) + m, 0.0);
  }
}

// Sorts columns 1..n by their truncated key rows; K is the key width.
template <class I, class K>
void sort_cols(std::span<double> x, I ncols, I m, I n, I mswap, std::span<const std::int32_t> keyrows,
               std::int32_t nkeys) {
  if (n < 2 || nkeys < 1 || m < 1) return;
  RT_CHECK_INDEX("columns", static_cast<std::int64_t>(n) * m, 0, static_cast<std::int64_t>(x.size()));
  RT_CHECK_INDEX("key rows", nkeys, 1, static_cast<std::int64_t>(keyrows.size()));
  (void)ncols;
  auto col = [&](I k) { return x.data() + static_cast<std::int64_t>(k - 1) * m; };
  auto key = [](double v) { return static_cast<K>(internal::slot_key8(v)); };
  // Pivot keys: a fixed buffer for the usual counts, the heap only past 20 keys.
  std::array<K, 20> fixed{};
  std::vector<K> more;
  K* pivot = fixed.data();
  if (nkeys > 20) {
    more.resize(static_cast<std::size_t>(nkeys));
    pivot = more.data();
  }
  // -1, 0 or 1 as column c is smaller than, equal to or larger than the pivot.
  auto cmp = [&](I c) {
    const double* v = col(c);
    for (std::int32_t t = 0; t < nkeys; ++t) {
      const K k = key(v[keyrows[static_cast<std::size_t>(t)] - 1]);
      if (k != pivot[t]) return k < pivot[t] ? -1 : 1;
    }
    return 0;
  };
  std::array<std::pair<I, I>, 128> stack;
  std::size_t top = 0;
  stack[top++] = {1, n};
  while (top > 0) {
    auto [lo, hi] = stack[--top];
    while (lo < hi) {
      const double* mid = col((lo + hi) / 2);
      for (std::int32_t t = 0; t < nkeys; ++t) pivot[t] = key(mid[keyrows[static_cast<std::size_t>(t)] - 1]);
      I i = lo, j = hi;
      do {
        while (cmp(i) < 0) ++i;
        while (cmp(j) > 0) --j;
        if (i <= j) {
          std::swap_ranges(col(i), col(i) + mswap, col(j));
          ++i;
          --j;
        }
      } while (i <= j);
      // Parts lo..j and i..hi: the larger waits on the stack, the loop goes on with the smaller.
      if (j - lo > hi - i) {
        if (lo < j) stack[top++] = {lo, j};
        lo = i;
      } else {
        if (i < hi) stack[top++] = {i, hi};
        hi = j;
      }
    }
  }
}

} // namespace

void qsort_int_real8(std::int32_t n, std::span<std::int32_t> keys, std::span<double> companion) {
  qsort_keys(n, keys.data(), companion.data());
}
void qsort_int_int(std::int32_t n, std::span<std::int32_t> keys, std::span<std::int32_t> companion) {
  qsort_keys(n, keys.data(), companion.data());
}
void qsort_int8_int(std::int32_t n, std::span<std::int64_t> keys, std::span<std::int32_t> companion) {
  qsort_keys(std::int64_t{n}, keys.data(), companion.data());
}
void qsort_int8_real8(std::int32_t n, std::span<std::int64_t> keys, std::span<double> companion) {
  qsort_keys(std::int64_t{n}, keys.data(), companion.data());
}

void qsort_range_int(std::int32_t lo, std::int32_t hi, vec_ref<std::int32_t> keys) {
  qsort_range(lo, hi, keys, static_cast<std::nullptr_t*>(nullptr));
}
void qsort_range_int_int(std::int32_t lo, std::int32_t hi, vec_ref<std::int32_t> keys,
                         vec_ref<std::int32_t> companion) {
  qsort_range(lo, hi, keys, &companion);
}
void insertion_sort_int(std::int32_t lo, std::int32_t hi, vec_ref<std::int32_t> keys) {
  insertion_pass(lo, hi, keys, static_cast<std::nullptr_t*>(nullptr));
}
void insertion_sort_int_int(std::int32_t lo, std::int32_t hi, vec_ref<std::int32_t> keys,
                            vec_ref<std::int32_t> companion) {
  insertion_pass(lo, hi, keys, &companion);
}

void sort_ija_rows(std::int32_t n, std::span<const std::int32_t> ia, std::span<std::int32_t> ja,
                   std::span<double> a) {
  sort_rows(n, ia, ja, a);
}
void sort_ija8_rows(std::int32_t n, std::span<const std::int64_t> ia, std::span<std::int32_t> ja,
                    std::span<double> a) {
  sort_rows(n, ia, ja, a);
}
void sort_ija_rows_val4(std::int32_t n, std::span<const std::int32_t> ia, std::span<std::int32_t> ja,
                        std::span<float> a) {
  sort_rows(n, ia, ja, a);
}
void sort_ija8_rows_val4(std::int32_t n, std::span<const std::int64_t> ia, std::span<std::int32_t> ja,
                         std::span<float> a) {
  sort_rows(n, ia, ja, a);
}

void permute_sort_ija_rows(std::int32_t n, std::span<const std::int32_t> ia, std::span<std::int32_t> ja,
                           std::span<double> a, std::span<const std::int32_t> perm) {
  if (n < 1) return;
  for (std::int64_t k = ia[0]; k < ia[static_cast<std::size_t>(n)]; ++k) {
    auto& j = ja[static_cast<std::size_t>(k - 1)];
    RT_CHECK_INDEX("permutation", j, 1, static_cast<std::int64_t>(perm.size()));
    j = perm[static_cast<std::size_t>(j - 1)];
  }
  sort_rows(n, ia, ja, a);
}

void sort_ija(IJA& x) {
  sort_rows<std::int32_t, double>(x.n, x.ia.vec(), x.ja.vec(), x.a.vec());
  x.sorted = true;
}
void sort_ija8(IJA8& x) {
  sort_rows<std::int64_t, double>(x.n, x.ia.vec(), x.ja.vec(), x.a.vec());
  x.sorted = true;
}

void compact_columns8(std::span<double> x, std::int64_t ncols, std::int64_t m, std::int64_t count) {
  compact_cols<std::int64_t>(x, ncols, m, count);
}
void compact_columns(std::span<double> x, std::int32_t ncols, std::int32_t m, std::int32_t count) {
  compact_cols<std::int32_t>(x, ncols, m, count);
}

void sort_columns_by_keys8(std::span<double> x, std::int64_t ncols, std::int64_t m, std::int64_t n,
                           std::int64_t mswap, std::span<const std::int32_t> keyrows, std::int32_t nkeys) {
  sort_cols<std::int64_t, std::int64_t>(x, ncols, m, n, mswap, keyrows, nkeys);
}
void sort_columns_by_keys(std::span<double> x, std::int32_t ncols, std::int32_t m, std::int32_t n,
                          std::int32_t mswap, std::span<const std::int32_t> keyrows, std::int32_t nkeys) {
  sort_cols<std::int32_t, std::int32_t>(x, ncols, m, n, mswap, keyrows, nkeys);
}

} // namespace sparse
