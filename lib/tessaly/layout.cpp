// Tessaly factor storage: panel-packed index arithmetic, value pointers, diagonal positions and
// element access by row and column.
#include "tessaly/layout.hpp"

#include <algorithm>

#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "runtime/view.hpp"

namespace tessaly {

namespace {

using rt::View;

} // namespace

std::int64_t ceil_div(std::int64_t p, std::int64_t q) {
  if (q == 0) return 0;
  std::int64_t d = p / q;
  const std::int64_t r = p % q;
  // Integer division truncates toward zero, so the quotient is too low only when remainder and
  // divisor share a sign: 7/2 gives 3 with remainder 1 and becomes 4, while -7/2 gives -3 and
  // stays.
  if (r != 0 && ((r > 0) == (q > 0))) ++d;
  return d;
}

std::int64_t panel_packed_size(std::int64_t n, std::int64_t b) {
  if (b < 1) return 0;
  const std::int64_t np = ceil_div(n, b);
  if (np <= 0) return 0;
  // Diagonal squares are stored whole and the last panel is padded to b rows: n = 5, b = 2 gives
  // np = 3 and 4·6 = 24 values, not the 15 of the bare triangle.
  return b * b * (np * (np + 1) / 2);
}

std::int64_t supernode_entries(std::int64_t ncol, std::int64_t nrows, std::int64_t SM) {
  if (ncol <= 0) return 0;
  if (panel_packed(ncol, nrows, SM)) return panel_packed_size(ncol, SM);
  return ncol * (ncol + std::max<std::int64_t>(nrows, 0));
}

void panel_element_position(std::int64_t np, std::int64_t b, std::int64_t i, std::int64_t j, std::int64_t& pos,
                            std::int64_t& ld) {
  const std::int64_t I = (i - 1) / b + 1, J = (j - 1) / b + 1;
  // The test compares blocks, not entries: with b = 2, (1, 2) lies in a diagonal square and gets a
  // real position, while (1, 3) gets 0.
  if (I < J) {
    pos = ld = 0;
    return;
  }
  const std::int64_t q = J - 1;
  ld = (np - q) * b;
  // For np = 3, b = 2, entry (5, 4) has q = 1 and ld = 4: 12 values of panel 0, local row 3, one
  // column of 4 before it, so position 19.
  pos = panel_offset(np, b, q) + (i - q * b) + ((j - 1) - q * b) * ld;
}

void panel_block_position(std::int64_t np, std::int64_t b, std::int64_t I, std::int64_t J, std::int64_t& pos,
                          std::int64_t& ld) {
  if (I < J) {
    pos = ld = 0;
    return;
  }
  const std::int64_t q = J - 1;
  ld = (np - q) * b;
  pos = panel_offset(np, b, q) + (I - J) * b + 1;
}

void set_panel_element(double value, std::span<double> block, std::int64_t np, std::int64_t b, std::int64_t i,
                       std::int64_t j) {
  std::int64_t pos = 0, ld = 0;
  panel_element_position(np, b, i, j, pos, ld);
  // Position 0, given for a block above the diagonal, fails the lower bound, so nothing is written
  // there.
  if (pos >= 1 && pos <= static_cast<std::int64_t>(block.size())) block[pos - 1] = value;
}

double get_panel_element(std::span<const double> block, std::int64_t np, std::int64_t b, std::int64_t i,
                         std::int64_t j) {
  std::int64_t pos = 0, ld = 0;
  panel_element_position(np, b, i, j, pos, ld);
  return pos >= 1 && pos <= static_cast<std::int64_t>(block.size()) ? block[pos - 1] : 0.0;
}

std::int64_t packed_diagonal_position(std::int64_t k, std::int64_t np, std::int64_t b) {
  const std::int64_t q = k / b, c = k - q * b;
  // One step down the diagonal is a panel column plus one row, and the column length shrinks from
  // panel to panel: k = 3, np = 3, b = 2 gives 1 + 12 + 1·5 = 18.
  return 1 + panel_offset(np, b, q) + c * (b * (np - q) + 1);
}

std::int64_t diagonal_position(std::int64_t k, std::int64_t ncol, bool packed, std::int64_t SM) {
  // The rows below sit in a block of their own after the diagonal block, so they don't lengthen
  // the step of ncol + 1.
  if (!packed) return 1 + k * (ncol + 1);
  return packed_diagonal_position(k, ceil_div(ncol, SM), SM);
}

void dense_panel_setup(std::int32_t m1, std::int32_t n, std::int64_t np, std::int64_t b, std::int32_t m2,
                       bool& flag, dense_panel_counts& counts, std::span<std::int64_t> diag,
                       std::span<std::int32_t> w, std::span<double> y, std::span<double> z) {
  counts = {m2, m1, n};
  flag = np >= 1;
  // The fills come before the early return, so the outputs are defined even without panels;
  // entries of diag past column n stay 0.
  std::fill(diag.begin(), diag.end(), 0);
  std::fill(w.begin(), w.end(), 0);
  std::fill(y.begin(), y.end(), 0.0);
  std::fill(z.begin(), z.end(), 0.0);
  if (!flag || b < 1) return;
  const std::int64_t cols = std::min<std::int64_t>(n, static_cast<std::int64_t>(diag.size()));
  for (std::int64_t k = 0; k < cols; ++k) diag[k] = packed_diagonal_position(k, np, b);
}

void set_value_pointers(std::span<const std::int32_t> snode, std::span<const std::int64_t> rowptr,
                        std::int64_t SM, std::span<std::int64_t> valptr) {
  const std::int64_t ns = static_cast<std::int64_t>(snode.size()) - 1;
  View<const std::int32_t> first(snode);
  View<const std::int64_t> rp(rowptr);
  View<std::int64_t> vp(valptr);
  // Written even when there are no supernodes, so valptr needs at least one entry.
  vp(1) = 1;
  // Each start builds on the one before, so the order must ascend. With SM = 2, 3 columns with 2
  // rows below take 15 values and a 3-column root takes 12: the pointers are 1, 16, 28.
  for (std::int64_t s = 1; s <= ns; ++s)
    vp(s + 1) = vp(s) + supernode_entries(first(s + 1) - first(s), rp(s + 1) - rp(s), SM);
}

void set_diagonal_positions(std::span<const std::int64_t> rowptr, std::int64_t SM, std::int32_t ns,
                            std::span<const std::int32_t> snode, std::span<std::int64_t> dpos) {
  View<const std::int32_t> first(snode);
  View<const std::int64_t> rp(rowptr);
  View<std::int64_t> d(dpos);
  for (std::int32_t s = 1; s <= ns; ++s) {
    const std::int64_t ncol = first(s + 1) - first(s);
    if (ncol <= 0) continue;
    // The same test as in supernode_entries; SM must be the one the value pointers were built
    // with, or the diagonals would not match the stored form.
    const bool packed = panel_packed(ncol, rp(s + 1) - rp(s), SM);
    if (packed) {
      const std::int64_t np = ceil_div(ncol, SM);
      for (std::int64_t c = 0; c < ncol; ++c) d(first(s) + c) = packed_diagonal_position(c, np, SM);
    } else {
      for (std::int64_t c = 0; c < ncol; ++c) d(first(s) + c) = 1 + c * (ncol + 1);
    }
  }
}

void element_not_allocated() {
  // The declaration is noreturn, so this call must not come back.
  rt::fail("ERROR: set_sx2_factor_element() Element not allocated");
}

std::int32_t clear_column_lists(std::int32_t count, std::span<column_row_list> lists) {
  // A count beyond the span is cut to its size, and a negative one leaves the loop without a pass.
  const std::int64_t k = std::min<std::int64_t>(count, static_cast<std::int64_t>(lists.size()));
  for (std::int64_t l = 0; l < k; ++l) {
    lists[l].count = 0;
    lists[l].row_sum = 0;
    lists[l].rows.clear();
  }
  return 0;
}

} // namespace tessaly
