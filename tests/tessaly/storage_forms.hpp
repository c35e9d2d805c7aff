// Test support of the Tessaly layout and kernel tests: the storage forms of a lower triangle as
// position tables, each built by walking the form's words in storage order (a count, not the
// closed formulas of the code under test).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tesstest {

// 1-based positions of the entries (i, j), i >= j, of a lower triangle of order m in one form.
struct storage_map {
  std::int64_t m = 0, size = 0;  // order, words of the form
  std::vector<std::int64_t> pos;  // (i-1) + (j-1)·m; 0 for a word above the diagonal
  std::int64_t at(std::int64_t i, std::int64_t j) const { return pos[std::size_t((i - 1) + (j - 1) * m)]; }

  explicit storage_map(std::int64_t order) : m(order), pos(std::size_t(order * order), 0) {}
  // The next word of the walk holds (i, j) when that entry is of the triangle.
  void next(std::int64_t i, std::int64_t j) {
    ++size;
    if (i >= j && i <= m && j <= m) pos[std::size_t((i - 1) + (j - 1) * m)] = size;
  }
};

// Packed by columns: each column from its diagonal down, one after the other.
inline storage_map packed_map(std::int64_t m) {
  storage_map s(m);
  for (std::int64_t j = 1; j <= m; ++j)
    for (std::int64_t i = j; i <= m; ++i) s.next(i, j);
  return s;
}

// Full: the m x m matrix by columns.
inline storage_map full_map(std::int64_t m) {
  storage_map s(m);
  for (std::int64_t j = 1; j <= m; ++j)
    for (std::int64_t i = 1; i <= m; ++i) s.next(i, j);
  return s;
}

// Panel-packed with panel width b: np = ceil(m/b) panels; panel q (from 1) holds its b columns
// one after the other, each from row (q-1)·b + 1 down to row np·b (rows past m are padding).
inline storage_map panel_map(std::int64_t m, std::int64_t b) {
  storage_map s(m);
  const std::int64_t np = (m + b - 1) / b;
  for (std::int64_t q = 1; q <= np; ++q)
    for (std::int64_t c = 1; c <= b; ++c)
      for (std::int64_t i = (q - 1) * b + 1; i <= np * b; ++i) s.next(i, (q - 1) * b + c);
  return s;
}

} // namespace tesstest
