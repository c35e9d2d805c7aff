// Multi-key sort of integer tables: key comparison and the non-recursive quicksort.
#include "sortmat.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace common {

namespace {

// Three-way comparison of two key words under one type letter: -1, 0 or 1.
inline int compare_word(std::int32_t x, std::int32_t y, char type) {
  switch (type) {
  case 'r': {
    const float fx = std::bit_cast<float>(x), fy = std::bit_cast<float>(y);
    return fx < fy ? -1 : (fy < fx ? 1 : 0);
  }
  case 'a': {
    // Character k is byte k of the word's value; reversing the bytes puts the first character
    // highest, so an unsigned comparison orders the texts by character code.
    const std::uint32_t ux = __builtin_bswap32(static_cast<std::uint32_t>(x));
    const std::uint32_t uy = __builtin_bswap32(static_cast<std::uint32_t>(y));
    return ux < uy ? -1 : (uy < ux ? 1 : 0);
  }
  default:
    return x < y ? -1 : (y < x ? 1 : 0);
  }
}

// The sort's view of its keys: 0-based rows and one type letter each.
struct Keys {
  std::vector<std::int64_t> row;
  std::vector<char> type;
  bool descending = false;

  // 1 less, 2 equal, 3 greater; pivot holds the key values in key order.
  int compare(const std::int32_t* column, const std::int32_t* pivot) const {
    for (std::size_t k = 0; k < row.size(); ++k) {
      const int c = compare_word(column[row[k]], pivot[k], type[k]);
      if (c != 0) {
        const int r = c < 0 ? 1 : 3;
        return descending ? 4 - r : r;
      }
    }
    return 2;
  }
};

// Pending ranges of the quicksort. Pushing the larger part and going on with the smaller one
// keeps the depth below log2(n) + 1, so the bound is never reached in practice.
constexpr int max_stack = 50;

} // namespace

int compare_keys(const std::int32_t* column, const std::int32_t* pivot, std::span<const std::int32_t> keys,
                 bool descending, std::string_view types) {
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const char t = k < types.size() ? types[k] : 'i';
    const int c = compare_word(column[keys[k] - 1], pivot[k], t);
    if (c != 0) {
      const int r = c < 0 ? 1 : 3;
      return descending ? 4 - r : r;
    }
  }
  return 2;
}

void sortmat(std::int32_t* a, std::int64_t nrow, std::int64_t ncol, std::span<const std::int32_t> keys,
             std::optional<std::int64_t> n, std::optional<std::string_view> order,
             std::optional<std::string_view> types) {
  const auto nk = static_cast<std::int64_t>(keys.size());
  Keys kv;
  if (order) {
    const char o = order->empty() ? ' ' : order->front();
    if (o != 'a' && o != 'd') {
      rt::fail("sortmat: sort order is either 'a' for ascending or 'd' for descending");
    }
    kv.descending = o == 'd';
  }
  kv.type.assign(static_cast<std::size_t>(nk), 'i');
  if (types) {
    if (static_cast<std::int64_t>(types->size()) < nk) {
      // Comparing would need letters the text does not hold: the run stops here.
      rt::fail("sortmat: ordering types of wrong length:'\\", static_cast<std::int64_t>(types->size()), "<", nk);
    }
    for (std::int64_t k = 0; k < nk; ++k) {
      const char t = (*types)[static_cast<std::size_t>(k)];
      if (t != 'a' && t != 'i' && t != 'r') {
        rt::fail("sortmat: types should contain only characters 'iar'");
      }
      kv.type[static_cast<std::size_t>(k)] = t;
    }
  }
  for (std::int64_t k = 0; k < nk; ++k) {
    if (keys[k] < 1 || keys[k] > nrow) {
      rt::fail("sortmat: key row", keys[k], "outside the rows 1 to", nrow);
    }
    kv.row.push_back(keys[k] - 1);
  }
  const std::int64_t ncols = n ? *n : ncol;
  if (ncols < 0 || ncols > ncol) {
    rt::fail("sortmat: number of columns to sort", ncols, "outside 0 to", ncol);
  }
  if (ncols < 2) return;

  auto column = [&](std::int64_t j) { return a + (j - 1) * nrow; }; // 1-based column j
  std::vector<std::int32_t> pivot(static_cast<std::size_t>(nk));
  struct Range { std::int64_t l, r; };
  Range stack[max_stack];
  int top = 0;
  stack[top++] = {1, ncols};
  while (top > 0) {
    std::int64_t l = stack[top - 1].l, r = stack[top - 1].r;
    --top;
    for (;;) {
      std::int64_t i = l, j = r;
      const std::int32_t* mid = column((l + r) / 2);
      for (std::int64_t k = 0; k < nk; ++k) pivot[static_cast<std::size_t>(k)] = mid[kv.row[static_cast<std::size_t>(k)]];
      do {
        while (kv.compare(column(i), pivot.data()) == 1) ++i;
        while (kv.compare(column(j), pivot.data()) == 3) --j;
        if (i <= j) {
          if (i != j) std::swap_ranges(column(i), column(i) + nrow, column(j));
          ++i;
          --j;
        }
      } while (i <= j);
      // The parts (l, j) and (i, r) are sorted independently of each other, so the order in
      // which they are taken does not change the result: keep the larger one for later.
      Range lo{l, j}, hi{i, r};
      const bool has_lo = l < j, has_hi = i < r;
      Range next;
      if (has_lo && has_hi) {
        if (top == max_stack) {
          rt::fail("stack > 50");
        }
        const bool lo_larger = j - l > r - i;
        stack[top++] = lo_larger ? lo : hi;
        next = lo_larger ? hi : lo;
      } else if (has_lo) {
        next = lo;
      } else if (has_hi) {
        next = hi;
      } else {
        break;
      }
      l = next.l;
      r = next.r;
    }
  }
}

void sortmat(rt::Matrix<std::int32_t>& a, std::span<const std::int32_t> keys, std::optional<std::int64_t> n,
             std::optional<std::string_view> order, std::optional<std::string_view> types) {
  sortmat(a.data(), a.rows(), a.cols(), keys, n, order, types);
}

} // namespace common
