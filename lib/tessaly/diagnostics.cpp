// Tessaly factor diagnostics: structure test, factor printers, export, loaders and readers on the
// input pattern, the sparse-inverse dump, the factor check, tree lists and levels, key-value sorts.
#include "tessaly/diagnostics.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "common/lines.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"
#include "runtime/view.hpp"
#include "sparse/convert.hpp"
#include "tessaly/factor_walk_internal.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/pattern.hpp"
#include "tessaly/status.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;
using rt::View;

void print_title(const std::optional<std::string_view>& title) {
  if (title.has_value()) rt::write_line(6, common::trim_right(*title));
}

// The records that one item writes, without the line end of the last: a non-advancing write.
void append_item(const rt::Format& f, const rt::Item& item, std::string& line) {
  // Remember where this item's output starts. The pop below then removes only a line end that this
  // item wrote, and an item that writes nothing leaves the earlier cells alone. If one item spans
  // several records, its inner line ends stay and just the last one goes.
  const std::size_t at = line.size();
  f.apply(std::span<const rt::Item>(&item, 1), line);
  if (line.size() > at && line.back() == '\n') line.pop_back();
}

// The values of sx2 up to the end of the layout.
i64 layout_values(const symbolic_record& sym) { return sym.ns() >= 1 ? sym.valptr(sym.ns() + 1) - 1 : 0; }

// One line per row of the n x n table of the factor; cell(i, j, position, value) appends one cell.
template <class Cell>
void print_cells(const symbolic_record& sym, std::span<const double> sx2, i64 SM,
                 const std::optional<std::string_view>& title, Cell cell) {
  // Does an n x n lookup, one element at a time, so the cost grows with n² whatever the sparsity.
  // The cell callback decides from the value or the position what to append, and the finished row
  // goes out in a single write.
  print_title(title);
  const i32 n = sym.n();
  std::string line;
  for (i32 i = 1; i <= n; ++i) {
    line.clear();
    for (i32 j = 1; j <= n; ++j) {
      // The position starts at 0 for each cell, and the callbacks take a value above 0 to mean
      // that the element is stored in sx2.
      i64 pos = 0;
      const double v = get_sx2_factor_element(sym, sx2, SM, i, j, pos);
      cell(j, pos, v, line);
    }
    line += '\n';
    rt::write_text(6, line);
  }
}

// ---------------------------------------------------------------------------------------------
// Arguments of the routines on the input pattern
// ---------------------------------------------------------------------------------------------

// The checks made before anything is touched; st_ok when the arguments hold together.
i32 check_pattern_arguments(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::size_t values,
                            std::span<const i32> iperm, const symbolic_record& sym, std::size_t sx2,
                            const std::optional<std::span<i64>>& positions) {
  // The order matters: n must agree with the symbolic record and check_ija must accept the
  // pointers before ia[n] is read as a count below. Structural errors give st_input, size and
  // range errors st_arguments.
  if (n < 0 || n != sym.n()) return st_arguments;
  if (check_ija(n, ia, ja) != 0) return st_input;
  // Pointers are 1-based, so the last one is the entry count plus one: ia = 1, 3, 4 for n = 2
  // means 3 entries.
  const i64 nnz = i64(ia[std::size_t(n)]) - 1;
  if (i64(values) < nnz || (positions.has_value() && i64(positions->size()) < nnz)) return st_arguments;
  if (i64(iperm.size()) < n || i64(sx2) < layout_values(sym)) return st_arguments;
  // Each number is tested against 1..n because the walk uses it as a row or column of the factor.
  // This is a range test and does not look for repeated numbers.
  for (i32 k = 0; k < n; ++k)
    if (iperm[std::size_t(k)] < 1 || iperm[std::size_t(k)] > n) return st_arguments;
  // Reached only after the tests above have passed, so rejected arguments leave the caller's
  // positions as they were. After a walk that ends early, the entries without a recorded position
  // read 0.
  if (positions.has_value()) std::fill(positions->begin(), positions->begin() + nnz, i64(0));
  return st_ok;
}

// The walk over the input entries: f(k, i, column, p, q, position) for k = 1..nnz, p = iperm(i),
// q = iperm(column), position 0 outside the pattern of L (a row past a panel-packed supernode
// included); stops at the first f that returns false and returns outside_pattern then.
template <class F>
i32 walk_entries(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<const i32> iperm,
                 const symbolic_record& sym, i64 SM, F&& f) {
  // The walker's position is clamped at 0, so callbacks need a single test, pos > 0, for a stored
  // entry. k is 1-based, hence ja[k - 1] for the column. A callback returning false ends the walk,
  // which turns into outside_pattern.
  const bool all = detail::walk_factor_positions(n, ia, ja, iperm, sym, SM, [&](i64 k, i32 i, i32 p, i32 q, i64 pos) {
    return f(k, i, ja[std::size_t(k - 1)], p, q, std::max<i64>(pos, 0));
  });
  return all ? st_ok : outside_pattern;
}

// ---------------------------------------------------------------------------------------------
// Export
// ---------------------------------------------------------------------------------------------

[[noreturn]] void export_too_short() {
  rt::write_line(6, "ERROR: export_factor_ija() ia, ja or a too short for the factor "
                    "(or its count past 4-byte pointers)");
  rt::stop();
}

// Exports by supernode and, inside it, by column, so the columns come out in ascending order with
// the diagonal first. A column is either copied as a run or filtered value by value. P is the
// pointer type, which separates the 4-byte and 8-byte overloads.
template <class P>
i64 export_body(const symbolic_record& sym, std::span<const double> sx2_in, i64 SM, const i32* cflag,
                std::span<P> ia_out, std::span<i32> ja_out, std::span<double> a_out, bool drop_zeros) {
  const i32 n = sym.n();
  if (i64(ia_out.size()) < i64(n) + 1 || i64(sx2_in.size()) < layout_values(sym)) export_too_short();
  // An entry needs room in both ja and a, so the shorter array sets the capacity.
  const i64 cap = std::min<i64>(i64(ja_out.size()), i64(a_out.size()));
  constexpr i64 limit = std::numeric_limits<P>::max() - 1;  // ia(n+1) = count + 1 must fit P
  ia_out[0] = 1;
  if (n < 1) return 0;
  // Shifted by one so that the 1-based positions of valptr can index it directly; ia is shifted
  // the same way, while ja and a are indexed from 0 by k.
  const double* x = sx2_in.data() - 1;
  const i32* rows_below = sym.rowind.data();  // rowind(p) = rows_below[p - 1]
  P* ia = ia_out.data() - 1;
  i32* ja = ja_out.data();
  double* a = a_out.data();
  i64 k = 0;  // entries exported
  for (i32 s = 1; s <= sym.ns(); ++s) {
    const i32 f = sym.snode(s), l = sym.snode(s + 1) - 1;
    // The supernode has t columns and b rows below the diagonal block, with values starting at
    // position v. Widening to 64 bits here keeps t * t and jj * b below from being computed in 32
    // bits.
    const i64 t = i64(l) - f + 1, r0 = sym.rowptr(s), b = sym.rowptr(s + 1) - r0, v = sym.valptr(s);
    const bool packed = panel_packed(t, b, SM);
    const i64 np = packed ? ceil_div(t, SM) : 0;
    for (i32 c = f; c <= l; ++c) {
      const i64 jj = c - f;
      // Rows c..l of the column run on from its diagonal in both forms.
      const double* diag = x + v + (packed ? packed_diagonal_position(jj, np, SM) - 1 : jj * (t + 1));
      // In the full form the rows below follow the t x t block, b values a column. With t = 3, b =
      // 2 and the second column (jj = 1), the diagonal is at v + 4 and the rows below start at v +
      // 9 + 2 = v + 11.
      const double* below = packed ? nullptr : x + v + t * t + jj * b;
      // m counts the rows from the diagonal to the end of the block. A panel-packed supernode
      // exports no rows below, so mb = 0 makes the later copies and loops empty and the null
      // pointer is never read.
      const i64 m = l - c + 1, mb = packed ? 0 : b;
      // Without dropping or flags the length of the column is known beforehand, so one capacity
      // test covers it and the values are copied as runs. The test comes before the writes so that
      // nothing lands past the arrays.
      if (!drop_zeros && cflag == nullptr) {
        if (k + m + mb > cap || k + m + mb > limit) export_too_short();
        for (i64 r = 0; r < m; ++r) {
          ja[k + r] = c + i32(r);
          a[k + r] = diag[r];
        }
        k += m;
        std::copy(rows_below + (r0 - 1), rows_below + (r0 - 1 + mb), ja + k);
        std::copy(below, below + mb, a + k);
        k += mb;
      } else {
        auto put = [&](i32 row, double value) {
          // A dropped zero returns before the capacity test, so the arrays need room just for the
          // entries that are kept.
          if (drop_zeros && value == 0.0) return;
          if (k >= cap || k >= limit) export_too_short();
          ja[k] = row;
          // The flag is looked up by the row number in the factor, and bit 0 decides. The drop
          // test above sees the stored value, so a nonzero value in a flagged row is still
          // exported, as an entry of 0.0, even with drop_zeros.
          a[k] = cflag != nullptr && (cflag[row] & 1) != 0 ? 0.0 : value;
          ++k;
        };
        for (i64 r = 0; r < m; ++r) put(c + i32(r), diag[r]);
        for (i64 r = 0; r < mb; ++r) put(rows_below[r0 - 1 + r], below[r]);
      }
      // k is the running count, so the next column starts at k + 1: if column 1 exports 3 entries,
      // ia(1) = 1 and ia(2) = 4. A column with all its entries dropped gets two equal pointers.
      ia[c + 1] = P(k + 1);
    }
  }
  return k;
}

// ---------------------------------------------------------------------------------------------
// Dump files
// ---------------------------------------------------------------------------------------------

constexpr int dump_units[5] = {123, 124, 125, 126, 127};
// Matched by index with dump_units. The first four are opened unformatted and the last formatted;
// flush() depends on this same order.
constexpr const char* dump_names[5] = {"spinv.out3", "spinv.out4", "spinv.out5", "spinv.out6", "spinv.pos"};

// An integer right-aligned in w characters (Iw), w asterisks when it does not fit: the dump's
// millions of lines are built with to_chars.
void put_int(std::string& out, i64 v, int w) {
  // The longest 64-bit integer takes 20 characters with its sign, so to_chars cannot run out of
  // room and its error code needs no test.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  const int len = int(end - digits);
  if (len > w) {
    out.append(std::size_t(w), '*');
    return;
  }
  out.append(std::size_t(w - len), ' ');
  out.append(digits, end);
}

// The records of a run of entries, written together: the same bytes as one write per record.
struct dump_batch {
  static constexpr std::size_t entries = std::size_t(1) << 15;
  std::vector<std::byte> full = std::vector<std::byte>(entries * 24);  // records of units 123 and 124
  std::vector<std::byte> value = std::vector<std::byte>(entries * 8);  // records of units 125 and 126
  std::string text;                                                    // lines of unit 127
  std::size_t held = 0;

  // A line of unit 127 has four fields of 8, two of 10, one of 12 and a line end: 32 + 20 + 12 + 1
  // = 65 characters. Reserving 66 an entry lets a whole batch build up without reallocation.
  dump_batch() { text.reserve(entries * 66); }
  // Packs one 24-byte record by hand: position in bytes 0-7, permuted column in 8-11, permuted row
  // in 12-15, value in 16-23. The copies go byte by byte with no padding, so a change in order or
  // width changes the file layout.
  void add(i64 k, i32 row, i32 col, i32 p, i32 q, i64 pos, double v) {
    std::byte* r = full.data() + held * 24;
    std::memcpy(r, &pos, 8);
    std::memcpy(r + 8, &q, 4);  // iperm(column)
    std::memcpy(r + 12, &p, 4);  // iperm(row)
    std::memcpy(r + 16, &v, 8);
    std::memcpy(value.data() + held * 8, &v, 8);
    put_int(text, col, 8);
    put_int(text, row, 8);
    // The larger permuted number is written first and the smaller second, which gives the row and
    // column in the lower triangle whichever way the permutation turned the entry.
    put_int(text, std::max(p, q), 8);
    put_int(text, std::min(p, q), 8);
    put_int(text, k, 10);
    put_int(text, pos, 10);
    rt::put_es(text, v, 12, 4);
    text += '\n';
    // Flushing as soon as the batch is full keeps held below entries whenever add() starts, which
    // is what keeps the writes into the two buffers in bounds.
    if (++held == entries) flush();
  }
  void flush() {
    // The spans end at held, so a last, partly filled batch does not write bytes left over from
    // the batch before it. The owner must call flush() once more after the last add(), since there
    // is no destructor to do it.
    const std::span<const std::byte> f(full.data(), held * 24), x(value.data(), held * 8);
    rt::write_records(dump_units[0], f, 24);
    rt::write_records(dump_units[1], f, 24);
    rt::write_records(dump_units[2], x, 8);
    rt::write_records(dump_units[3], x, 8);
    rt::write_text(dump_units[4], text);
    text.clear();
    held = 0;
  }
};

// ---------------------------------------------------------------------------------------------
// Trees
// ---------------------------------------------------------------------------------------------

void check_parents(i32 n, std::span<const i32> parent) {
  // Only numbers above n are refused, as they would index past the per-node arrays. Zero and
  // negative parents pass, because the tree routines take them as roots.
  for (i32 i = 0; i < n; ++i)
    if (parent[std::size_t(i)] > n) rt::fail("ERROR: parent pointer above n");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Structure test and printers
// ---------------------------------------------------------------------------------------------

mme_counts check_mme_structure(i32 n, std::span<const i32> ia_in, std::span<const i32> ja_in,
                               std::span<const double> a_in) {
  mme_counts c;
  if (n < 1) return c;
  // The pointers are checked first, so ia[n] is read as a count only when check_ija has accepted
  // the arrays.
  if (check_ija(n, ia_in, ja_in) != 0 || i64(a_in.size()) < i64(ia_in[std::size_t(n)]) - 1) {
    rt::write_line(6, "ERROR: check_mme_structure() " + std::string(common::trim_right(status_text(st_input))));
    rt::stop();
  }
  View<const i32> ia(ia_in), ja(ja_in);
  View<const double> a(a_in);
  for (i32 i = 1; i <= n; ++i) {
    // Rows are sorted by length. For four rows with no entry, a lone diagonal 0.0, a lone diagonal
    // 2.5 and three entries, the result is empty = 1, zero_diagonal = 1 and entries = 1 + 3 = 4.
    const i64 len = i64(ia(i + 1)) - ia(i);
    if (len == 0) {
      ++c.empty;
    } else if (len == 1) {
      // A lone entry off the diagonal ends the program rather than being counted. Longer rows are
      // added whole, without a look at their diagonal or values.
      if (ja(ia(i)) != i) {
        rt::write(6, "(A)", "There is no diagonal element within the column.");
        rt::write(6, "(A)", "The matrix seems not to be a MME.");
        rt::stop();
      }
      if (a(ia(i)) == 0.0) {
        ++c.zero_diagonal;
      } else {
        ++c.entries;
      }
    } else {
      c.entries += len;
    }
  }
  return c;
}

// The default is returned unchanged, with its own parentheses, while an item format is wrapped: "
// F6.2 " becomes "(100F6.2)". The 32 characters include the wrapper, so 4 + 27 + 1 leaves room for
// an item format of 27.
std::string factor_print_format(std::optional<std::string_view> item_format, std::string_view default_format) {
  if (!item_format.has_value()) return std::string(default_format);
  std::string f = "(100" + std::string(common::trim(*item_format)) + ")";
  if (f.size() > 32) f.resize(32);
  return f;
}

void print_factor_matrix(const symbolic_record& sym, std::span<const double> sx2, i64 SM,
                         std::optional<std::string_view> title, std::optional<std::string_view> item_format) {
  // The default needs no repeat count because the format is applied afresh to each single cell.
  // Rows therefore stay on one line at any n, unlike in print_factor_block.
  const rt::Format& f = rt::Format::get(factor_print_format(item_format, "(F10.5)"));
  print_cells(sym, sx2, SM, title,
              [&](i32, i64, double v, std::string& line) { append_item(f, rt::Item::of(v), line); });
}

void print_factor_supernodes(const symbolic_record& sym, std::span<const double> sx2, i64 SM,
                             std::optional<std::string_view> title, std::optional<std::string_view> item_format) {
  const rt::Format& f = rt::Format::get(factor_print_format(item_format, "(I4)"));
  print_cells(sym, sx2, SM, title, [&](i32 j, i64 pos, double, std::string& line) {
    // Prints the supernode of the column, not of the row, and 0 where the element is not stored.
    append_item(f, rt::Item::of(pos > 0 ? sym.snmap(j) : 0), line);
  });
}

void print_factor_pattern(const symbolic_record& sym, std::span<const double> sx2, i64 SM,
                          std::optional<std::string_view> title, std::optional<std::string_view> item_format) {
  const rt::Format& f = rt::Format::get(factor_print_format(item_format, "(A2)"));
  print_cells(sym, sx2, SM, title, [&](i32, i64 pos, double, std::string& line) {
    append_item(f, rt::Item::of(std::string_view(pos > 0 ? "o" : ".")), line);
  });
}

void print_factor_block(const symbolic_record& sym, std::span<const double> sx2, i64 SM,
                        std::optional<std::string_view> title, std::optional<std::string_view> item_format) {
  // Here the format is applied to the whole row at once, so the repeat count matters: with n = 250
  // a row takes three lines of 100, 100 and 50 values. The line ends come from the format, so none
  // is added.
  const rt::Format& f = rt::Format::get(factor_print_format(item_format, "(100F10.5)"));
  print_title(title);
  const i32 n = sym.n();
  std::vector<rt::Item> row(std::size_t(std::max(n, 0)));
  std::string out;
  for (i32 i = 1; i <= n; ++i) {
    for (i32 j = 1; j <= n; ++j) {
      i64 pos = 0;
      row[std::size_t(j - 1)] = rt::Item::of(get_sx2_factor_element(sym, sx2, SM, i, j, pos));
    }
    out.clear();
    f.apply(row, out);
    rt::write_text(6, out);
  }
}

// ---------------------------------------------------------------------------------------------
// Export and row counts
// ---------------------------------------------------------------------------------------------

i64 export_factor_ija(const symbolic_record& sym, std::span<const double> sx2, i64 SM, std::span<i32> ia,
                      std::span<i32> ja, std::span<double> a, bool drop_zeros) {
  return export_body(sym, sx2, SM, nullptr, ia, ja, a, drop_zeros);
}
i64 export_factor_ija(const symbolic_record& sym, std::span<const double> sx2, i64 SM, std::span<i64> ia,
                      std::span<i32> ja, std::span<double> a, bool drop_zeros) {
  return export_body(sym, sx2, SM, nullptr, ia, ja, a, drop_zeros);
}
i64 export_factor_ija_constrained(const symbolic_record& sym, std::span<const double> sx2, i64 SM,
                                  std::span<const i32> cflag, std::span<i32> ia, std::span<i32> ja,
                                  std::span<double> a, bool drop_zeros) {
  if (i64(cflag.size()) < sym.n()) export_too_short();
  // An empty flag array gets past the size test only when n is below 1, and is then passed as
  // null. Otherwise the pointer is shifted by one so that a 1-based row number indexes it.
  return export_body(sym, sx2, SM, cflag.empty() ? nullptr : cflag.data() - 1, ia, ja, a, drop_zeros);
}
i64 export_factor_ija_constrained(const symbolic_record& sym, std::span<const double> sx2, i64 SM,
                                  std::span<const i32> cflag, std::span<i64> ia, std::span<i32> ja,
                                  std::span<double> a, bool drop_zeros) {
  if (i64(cflag.size()) < sym.n()) export_too_short();
  return export_body(sym, sx2, SM, cflag.empty() ? nullptr : cflag.data() - 1, ia, ja, a, drop_zeros);
}

void count_factor_row_entries(const symbolic_record& sym, i64 SM, std::span<i32> counts_out) {
  View<i32> counts(counts_out);
  // The counts are added up across supernodes, so they must start at zero; the caller provides at
  // least n of them.
  std::fill(counts_out.begin(), counts_out.begin() + sym.n(), 0);
  for (i32 s = 1; s <= sym.ns(); ++s) {
    const i32 f = sym.snode(s), l = sym.snode(s + 1) - 1;
    const i64 r0 = sym.rowptr(s), b = sym.rowptr(s + 1) - r0;
    const bool packed = panel_packed(i64(l) - f + 1, b, SM);
    // Row r of the diagonal block holds the columns f..r; every row below holds all t columns.
    for (i32 r = f; r <= l; ++r) counts(r) += r - f + 1;
    if (packed) continue;
    // For columns 1..3 with rows 5 and 7 below, rows 1, 2 and 3 get 1, 2 and 3 entries and rows 5
    // and 7 get 3 each: 12 in all, 6 in the triangle and 2 * 3 below it.
    for (i64 p = r0; p < r0 + b; ++p) counts(sym.rowind(p)) += l - f + 1;
  }
}

// ---------------------------------------------------------------------------------------------
// The input matrix on the pattern of L
// ---------------------------------------------------------------------------------------------

namespace {

i32 load_body(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<const double> a,
              std::span<const i32> iperm, const symbolic_record& sym, std::span<double> sx2, i64 SM,
              std::span<const i32> cflag, bool constraints, const std::optional<std::span<i64>>& positions) {
  // The flag length is tested only for the constrained form, since the plain form passes an empty
  // span.
  if (constraints && i64(cflag.size()) < n) return st_arguments;
  const i32 st = check_pattern_arguments(n, ia, ja, a.size(), iperm, sym, sx2.size(), positions);
  if (st != st_ok) return st;
  // The factor can have positions that no input entry fills, and these must hold 0 rather than
  // values of an earlier load. The clearing waits for the argument checks, so a refused call
  // leaves sx2 intact.
  std::fill(sx2.begin(), sx2.begin() + layout_values(sym), 0.0);
  if (n < 1) return st_ok;
  const bool all = load_factor(n, ia, ja, a, iperm, sym, SM, cflag, constraints, sx2,
                               positions.has_value() ? *positions : std::span<i64>());
  return all ? st_ok : outside_pattern;
}

} // namespace

i32 load_matrix_into_factor(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<const double> a,
                            std::span<const i32> iperm, const symbolic_record& sym, std::span<double> sx2, i64 SM,
                            std::optional<std::span<i64>> positions) {
  return load_body(n, ia, ja, a, iperm, sym, sx2, SM, {}, false, positions);
}

i32 load_matrix_into_factor_constrained(i32 n, std::span<const i32> ia, std::span<const i32> ja,
                                        std::span<const double> a, std::span<const i32> iperm,
                                        const symbolic_record& sym, std::span<double> sx2, i64 SM,
                                        std::span<const i32> cflag, std::optional<std::span<i64>> positions) {
  return load_body(n, ia, ja, a, iperm, sym, sx2, SM, cflag, true, positions);
}

i32 read_factor_on_matrix_pattern(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<double> values,
                                  std::span<const i32> iperm, const symbolic_record& sym,
                                  std::span<const double> sx2, i64 SM, std::optional<std::span<i64>> positions) {
  const i32 st = check_pattern_arguments(n, ia, ja, values.size(), iperm, sym, sx2.size(), positions);
  if (st != st_ok) return st;
  return walk_entries(n, ia, ja, iperm, sym, SM, [&](i64 k, i32, i32, i32, i32, i64 pos) {
    // The value is stored before the position is tested, so the first entry outside the pattern
    // reads 0.0 and then ends the walk; the entries after it keep what the caller had in values.
    values[std::size_t(k - 1)] = pos > 0 ? sx2[std::size_t(pos - 1)] : 0.0;
    if (pos <= 0) return false;
    if (positions.has_value()) (*positions)[std::size_t(k - 1)] = pos;
    return true;
  });
}

i32 dump_sparse_inverse(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<double> values,
                        std::span<const i32> iperm, const symbolic_record& sym, std::span<const double> sx2, i64 SM,
                        std::optional<std::span<i64>> positions) {
  const i32 st = check_pattern_arguments(n, ia, ja, values.size(), iperm, sym, sx2.size(), positions);
  if (st != st_ok) return st;
  // The units are opened after the argument checks because status replace discards existing files;
  // a refused call does not touch them.
  for (int u = 0; u < 5; ++u)
    rt::open(dump_units[u], dump_names[u],
             {rt::Status::replace, u < 4 ? rt::Form::unformatted : rt::Form::formatted, rt::Action::write});
  const i32 nnz = ia[std::size_t(n)] - 1;
  // Units 125 and 126 start with a record of n, the entry count and -1, ahead of their 8-byte
  // value records. Units 123, 124 and 127 have no such header.
  for (int u = 2; u < 4; ++u) rt::RecordOut().add(n).add(nnz).add(i32(-1)).write(dump_units[u]);
  dump_batch out;
  const i32 found = walk_entries(n, ia, ja, iperm, sym, SM, [&](i64 k, i32 i, i32 c, i32 p, i32 q, i64 pos) {
    const double v = pos > 0 ? sx2[std::size_t(pos - 1)] : 0.0;
    values[std::size_t(k - 1)] = v;
    // The entry is added before the position test, so one outside the pattern still appears in the
    // files, with position 0 and value 0, as the last entry before the walk ends.
    out.add(k, i, c, p, q, pos, v);
    if (pos <= 0) return false;
    if (positions.has_value()) (*positions)[std::size_t(k - 1)] = pos;
    return true;
  });
  // Must run before the early return as well as before the closes, otherwise the entries of the
  // last partial batch would be missing from the files.
  out.flush();
  if (found != st_ok) return found;  // the units stay open with what was written
  for (int u : dump_units) rt::close(u);
  return st_ok;
}

i32 check_factor_against_matrix(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<const double> a,
                                std::span<const i32> iperm, const symbolic_record& sym, std::span<const double> sx2,
                                i64 SM, std::optional<std::span<i64>> positions) {
  const i32 st = check_pattern_arguments(n, ia, ja, a.size(), iperm, sym, sx2.size(), positions);
  if (st != st_ok) return st;
  const i32 found = walk_entries(n, ia, ja, iperm, sym, SM, [&](i64 k, i32 i, i32 c, i32 ii, i32 jj, i64 pos) {
    const double L = pos > 0 ? sx2[std::size_t(pos - 1)] : 0.0, A = a[std::size_t(k - 1)];
    // The comparison is exact, without a tolerance, and comes before the position test. An entry
    // outside the pattern counts as L = 0: a nonzero input value there stops the program, while a
    // zero one leads to outside_pattern.
    if (A != L) {
      rt::write(6, "(A,2ES24.14)", "different values between L and A:", L, A);
      rt::write(6, "(A,I10,2(A,2I9))", "k=", k, "; ii,jj(IJA)=", c, i, ";  i,j(FACT)=", jj, ii);
      rt::stop();
    }
    if (pos <= 0) return false;
    if (positions.has_value()) (*positions)[std::size_t(k - 1)] = pos;
    return true;
  });
  if (found == st_ok) rt::write(6, "(A)", "check: done.");
  return found;
}

void zero_flagged_lines(bool transposed, i32 count, i32 length, std::span<double> A, i64 lda,
                        std::span<const i32> flags) {
  for (i32 i = 1; i <= count; ++i) {
    // Bit 0 alone decides: flags 1 and 3 clear the line, 2 does not.
    if ((flags[std::size_t(i - 1)] & 1) == 0) continue;
    for (i32 l = 1; l <= length; ++l) {
      // A flagged line is a row of A, or a column when transposed. With lda = 4, i = 2 and l = 3
      // the offset is 1 + 2 * 4 = 9, or 2 + 1 * 4 = 6 when transposed. The products are formed in
      // 64 bits.
      const i64 at = transposed ? (l - 1) + (i64(i) - 1) * lda : (i - 1) + (i64(l) - 1) * lda;
      RT_CHECK_INDEX("zero_flagged_lines", at + 1, 1, static_cast<i64>(A.size()));
      A[std::size_t(at)] = 0.0;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Trees
// ---------------------------------------------------------------------------------------------

i32 count_children(i32 n, std::span<const i32> parent, std::span<i32> counts) {
  check_parents(n, parent);
  std::fill(counts.begin(), counts.begin() + std::max(n, 0), 0);
  i32 roots = 0;
  for (i32 i = 0; i < n; ++i) {
    const i32 p = parent[std::size_t(i)];
    if (p > 0) {
      ++counts[std::size_t(p - 1)];
    } else {
      ++roots;
    }
  }
  return roots;
}

// A running sum that turns counts into 1-based starts: counts 2, 0, 1 give 1, 3, 3, 4. start needs
// n + 1 places, the last being one past the final child, so that start(v + 1) - start(v) is the
// number of children for each node.
void children_pointers(i32 n, std::span<const i32> counts, std::span<i32> start) {
  start[0] = 1;
  for (i32 i = 0; i < n; ++i) start[std::size_t(i) + 1] = start[std::size_t(i)] + counts[std::size_t(i)];
}

void fill_children(i32 n, std::span<const i32> parent, std::span<const i32> start, std::span<i32> children) {
  check_parents(n, parent);
  std::vector<i32> fill(std::size_t(std::max(n, 0)), 0);
  for (i32 i = 1; i <= n; ++i) {
    const i32 p = parent[std::size_t(i - 1)];
    if (p <= 0) continue;
    // fill holds how many children of p are already placed. Nodes are taken in ascending order, so
    // siblings end up ascending too: with parents 0, 1, 1, node 2 goes to the first place and node
    // 3 to the second.
    children[std::size_t(start[std::size_t(p - 1)] + fill[std::size_t(p - 1)] - 1)] = i;
    ++fill[std::size_t(p - 1)];
  }
}

tree_levels dfs_groups(i32 n, std::span<const i32> parent, std::span<i32> counts, std::span<i32> start_out,
                       std::span<i32> children_out, std::span<i32> level_out, i32 verbose) {
  tree_levels r;
  const std::size_t m = std::size_t(std::max(n, 0));
  std::fill(children_out.begin(), children_out.begin() + m, 0);
  // -1 marks a node not yet visited. Nodes that no root leads to, such as those on a cycle of
  // parents, keep it.
  std::fill(level_out.begin(), level_out.begin() + m, -1);
  // These three calls build on one another: the counts give the starts, and the starts give the
  // places for the children.
  r.roots = count_children(n, parent, counts);
  children_pointers(n, counts, start_out);
  fill_children(n, parent, start_out, children_out);
  View<const i32> start(start_out), children(children_out);
  View<i32> level(level_out);
  const bool talk = verbose == 1;
  // The recursion's frames: a node, its level and the place of its next child. A node whose
  // last child is being visited has nothing left to do, so its frame goes first: a chain keeps
  // one frame, whatever its length.
  struct frame {
    i32 v, L, next;
  };
  std::vector<frame> stack;
  auto enter = [&](i32 v, i32 L) {
    // A node already given a level is not entered again. A leaf gets its level but no frame, which
    // is why the loop can rely on the top frame having a child left.
    if (v <= 0 || level(v) >= 0) return;
    level(v) = L;
    r.max_level = std::max(r.max_level, L);
    if (start(v + 1) > start(v)) stack.push_back({v, L, start(v)});
  };
  for (i32 root = 1; root <= n; ++root) {
    if (parent[std::size_t(root - 1)] > 0) continue;
    if (talk) rt::write(6, "(A)", "dfs group");
    enter(root, 0);
    while (!stack.empty()) {
      frame& top = stack.back();  // a node with a child left
      const i32 v = top.v;
      // The child and the level are copied out of the frame now, because the pop below or a push
      // in enter() would leave the reference top dangling.
      const i32 c = children(top.next++), L = top.L;
      const i32 mc = start(v + 1) - start(v);
      if (top.next >= start(v + 1)) stack.pop_back();
      if (!talk) {
        enter(c, L + 1);
        continue;
      }
      if (mc == 1) rt::write(6, "(A,2I8)", "one child:", v, c);
      rt::write(6, "(2I6,I8,3I6)", v, c, mc, start(v + 1), start(v));
      enter(c, mc > 1 ? L + 1 : L);
    }
  }
  return r;
}

void print_tree_statistics(i32 n, std::span<const i32> parent) {
  const std::size_t m = std::size_t(std::max(n, 0));
  std::vector<i32> counts(m), start(m + 1), children(m), level(m);
  const tree_levels t = dfs_groups(n, parent, counts, start, children, level, 0);
  rt::write(6, "(A)", "Tree Statistics:");
  rt::write(6, "(A)", " Levels:");
  std::vector<i32> per_level(std::size_t(t.max_level) + 1, 0);
  // Nodes with level -1 are skipped, so the total printed after the levels counts the nodes
  // reached from a root and can be compared with n beside it.
  for (i32 l : level)
    if (l >= 0) ++per_level[std::size_t(l)];
  // A tree as deep as n has n levels: the lines (A,I5,A,I10) are built in one text.
  i64 total = 0;
  std::string text;
  for (i32 L = 0; L <= t.max_level; ++L) {
    text += "  level ";
    rt::put_i(text, L, 5);
    text += " :";
    rt::put_i(text, per_level[std::size_t(L)], 10);
    text += '\n';
    total += per_level[std::size_t(L)];
  }
  rt::write_text(6, text);
  rt::write(6, "(A,2I10)", "  Total:", n, total);
  if (n < 1) return;
  i32 k = 1;
  while (k <= n && level[std::size_t(k - 1)] != t.max_level) ++k;
  if (k <= n) {
    rt::write(6, "(A,I10)", " Example node=", k);
    std::string line;
    // Follows the parents from the first deepest node up to its root, which ends the loop with a
    // parent of 0 or less. For parents 0, 1, 2 the levels are 0, 1, 2 and the line reads 3 2 1.
    for (i32 v = k; v > 0; v = parent[std::size_t(v - 1)]) rt::put_i(line, v, 6);
    line += '\n';
    rt::write_text(6, line);
  }
  // List-directed records of one 4-byte integer: 12 columns each.
  rt::text_writer out(120);
  // Lists the number of children of nodes 1..n in node order, one a line.
  for (std::size_t i = 0; i < m; ++i) {
    rt::put_i(out, counts[i], 12);
    out.end_line();
  }
  out.close();
}

// ---------------------------------------------------------------------------------------------
// Key-value sorts
// ---------------------------------------------------------------------------------------------

void sort_int_real(i32 n, std::span<i32> keys, std::span<double> values) { sparse::qsort_int_real8(n, keys, values); }

void sort_int8_real(i32 n, std::span<i64> keys, std::span<double> values) { sparse::qsort_int8_real8(n, keys, values); }

} // namespace tessaly
