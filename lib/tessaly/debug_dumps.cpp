// Tessaly debug printers and factor dumps: the printers, the block and entry dumps of sx2 from the
// state or from arrays, and the stop with a status text.
#include "tessaly/debug_dumps.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "common/lines.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"
#include "runtime/view.hpp"
#include "tessaly/diagnostics.hpp"
#include "tessaly/pattern.hpp"
#include "tessaly/state.hpp"
#include "tessaly/status.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

const rt::Format& print_format(const dump_text& item_format) {
  return rt::Format::get(factor_print_format(item_format, "(100F10.5)"));
}

// An absent title writes no line at all, while a title that is present but blank still writes an
// empty one.
void title_line(i32 unit, const dump_text& title) {
  if (title.has_value()) rt::write_line(unit, common::trim_right(*title));
}

// The state dumps hold their title in 80 characters, blank when none is given.
std::string_view state_title(const dump_text& title) {
  // A shorter title passes through substr unchanged. The empty view returned for a missing title
  // makes the state dumps write a blank line, unlike title_line.
  return title.has_value() ? common::trim_right(title->substr(0, 80)) : std::string_view();
}

// One write of the values in the format.
void write_values(const rt::Format& f, std::span<const double> v, std::vector<rt::Item>& items, std::string& out) {
  // items and out belong to the caller and are only cleared here, so a loop over rows can reuse
  // their storage.
  items.clear();
  for (double x : v) items.push_back(rt::Item::of(x));
  out.clear();
  f.apply(items, out);
  rt::write_text(6, out);
}

// Each value by its own write without ending the line, then the line end.
template <class Value>
void write_one_line(const rt::Format& f, i64 n, Value value) {
  // The format starts afresh for each value, so a repeat count in it has no effect here: three
  // values under F10.5 give 30 characters and one line end. The line end that apply may add is
  // taken off again, and with n = 0 a bare line end is written.
  std::string line;
  for (i64 j = 1; j <= n; ++j) {
    const rt::Item it = rt::Item::of(value(j));
    const std::size_t at = line.size();
    f.apply(std::span<const rt::Item>(&it, 1), line);
    if (line.size() > at && line.back() == '\n') line.pop_back();
  }
  line += '\n';
  rt::write_text(6, line);
}

// The fixed part takes 9 characters and the closing parenthesis 1, so an item format of up to 22
// characters fits whole within the limit of 32. The default ES12.4 gives (I8,2I10,ES12.4).
std::string entry_format(const dump_text& item_format, std::string_view default_item) {
  std::string f = "(I8,2I10," + std::string(item_format.has_value() ? common::trim(*item_format) : default_item) + ")";
  if (f.size() > 32) f.resize(32);
  return f;
}

// The geometry of supernode s.
struct block_of {
  // Columns jfst .. jlst are 1-based and inclusive. nt is the order of the triangle and nb the
  // number of rows below it; vp and r0 are the 1-based starts in sx2 and rowind. np counts the
  // panels and stays 0 when the supernode is not packed.
  i32 s = 0, jfst = 0, jlst = 0;
  i64 nt = 0, nb = 0, vp = 0, r0 = 0, np = 0;
  bool packed = false;
};
// The next supernode's start closes this one: snode(s) = 5 and snode(s + 1) = 12 give jlst = 11
// and nt = 7. The value b must be the panel size the factor was stored with, since it decides both
// the packed test and the positions derived from it.
block_of block(const symbolic_record& sym, i32 s, i64 b) {
  block_of g;
  g.s = s;
  g.jfst = sym.snode(s);
  g.jlst = sym.snode(s + 1) - 1;
  g.nt = i64(g.jlst) - g.jfst + 1;
  g.r0 = sym.rowptr(s);
  g.nb = sym.rowptr(s + 1) - g.r0;
  g.vp = sym.valptr(s);
  g.packed = panel_packed(g.nt, g.nb, b);
  g.np = g.packed ? ceil_div(g.nt, b) : 0;
  return g;
}

void header_line(std::string_view label, i64 nt, i64 h, i32 s, const block_of& g, i64 J, std::string_view poslabel,
                 i64 pos) {
  rt::write(6, "(A,2I3,A,I5,A,2I4,A,2I3,A,I5)", label, nt, h, ";  SN=", s, ";  jfst-jlst", g.jfst, g.jlst,
            ";  BI,BJ=", i64(0), J, poslabel, pos);
}

// The sub-span of sx2 from 1-based position p.
std::span<const double> from(std::span<const double> sx2, i64 p) { return sx2.subspan(std::size_t(p - 1)); }

void blocks_body(const symbolic_record& sym, std::span<const double> sx2, i64 b) {
  const i32 n = sym.n();
  // This test comes before snmap(n), which has no entry to read when n is 0. The supernode of the
  // last column is also the number of supernodes.
  if (n < 1) return;
  const i32 ns = sym.snmap(n);
  for (i32 s = 1; s <= ns; ++s) {
    const block_of g = block(sym, s, b);
    if (g.packed) {
      for (i64 J = 1; J <= g.np; ++J) {
        // Panels shrink by b rows from one to the next: with np = 3 and b = 4 the heights are 12,
        // 8 and 4. The height is also the leading dimension of the panel, so it cannot be replaced
        // by nt.
        const i64 h = b * (g.np - J + 1), pos = g.vp + panel_offset(g.np, b, J - 1);
        header_line("D nt,nb=", g.nt, h, s, g, J, ";  posT=", pos);
        print_matrix_lda(i32(h), i32(b), from(sx2, pos), h, std::nullopt, "F6.2");
      }
      continue;
    }
    // In the full form the square triangle block comes first and the rows below follow it
    // directly: with vp = 10, nt = 3 and nb = 2, T fills positions 10 .. 18 and B 19 .. 24. The B
    // header is printed even when nb is 0.
    header_line("T nt,nb=", g.nt, g.nb, s, g, 0, ";  posT=", g.vp);
    print_matrix_lda(i32(g.nt), i32(g.nt), from(sx2, g.vp), g.nt, std::nullopt, "F6.2");
    header_line("B nt,nb=", g.nt, g.nb, s, g, 0, ";  posB=", g.vp + g.nt * g.nt);
    if (g.nb > 0) print_matrix_lda(i32(g.nb), i32(g.nt), from(sx2, g.vp + g.nt * g.nt), g.nb, std::nullopt, "F6.2");
  }
}

// The entries of one unit, written in large pieces.
struct entry_writer {
  // The format is held by reference and must outlive the writer. Nothing here flushes on
  // destruction, so the user has to call flush after the last put, or binary entries still in
  // bytes are lost.
  entry_writer(i32 u, bool b, const rt::Format& format) : unit(u), binary(b), f(format), text(u) {}
  i32 unit;
  bool binary;
  const rt::Format& f;
  rt::text_writer text;  // the text form's lines
  std::vector<std::byte> bytes;
  std::vector<rt::Item> items;

  void put(i32 s, i64 row, i64 col, double v) {
    if (binary) {
      // A binary entry is 20 bytes without padding: three 32-bit integers, then the double from
      // byte 12, in the machine's byte order. The size is tested after a whole entry is added, so
      // a flush never splits one; the limit of 1048576 bytes is reached at entry 52429.
      const i32 head[3] = {s, i32(row), i32(col)};
      const auto* p = reinterpret_cast<const std::byte*>(head);
      bytes.insert(bytes.end(), p, p + 12);
      p = reinterpret_cast<const std::byte*>(&v);
      bytes.insert(bytes.end(), p, p + 8);
      if (bytes.size() >= (std::size_t(1) << 20)) flush();
      return;
    }
    items = {rt::Item::of(s), rt::Item::of(i32(row)), rt::Item::of(i32(col)), rt::Item::of(v)};
    rt::put_format(text, f, items);
    text.flush_if_full();
  }
  // In binary form this can run many times, as put calls it whenever the buffer is full. In text
  // form it closes the writer, so it belongs after the last entry.
  void flush() {
    if (binary) {
      rt::write_records(unit, bytes, 20);
    } else {
      text.close();
    }
    bytes.clear();
  }
};

void entries_body(entry_writer& w, const symbolic_record& sym, std::span<const double> sx2, i64 b) {
  const i32 n = sym.n();
  if (n < 1) return;
  const i32 ns = sym.snmap(n);
  // Shifting the pointer by one lets the 1-based positions of the symbolic record index it
  // directly.
  const double* x = sx2.data() - 1;
  for (i32 s = 1; s <= ns; ++s) {
    const block_of g = block(sym, s, b);
    for (i32 j = g.jfst; j <= g.jlst; ++j) {
      const i64 jj = j - g.jfst;
      // Both forms lead to the diagonal entry, from which the rest of the column's triangle is
      // contiguous. In the full form the diagonal advances by nt + 1: with nt = 4 and jj = 2 it
      // lies at vp + 10, two rows into the column that starts at vp + 8. The packed position
      // counts from 1, hence the - 1.
      const double* diag = x + g.vp + (g.packed ? packed_diagonal_position(jj, g.np, b) - 1 : jj * (g.nt + 1));
      for (i32 i = j; i <= g.jlst; ++i) w.put(s, i, j, diag[i - j]);
      if (g.packed) continue;
      const double* below = x + g.vp + g.nt * g.nt + jj * g.nb;
      // Rows below the triangle get their row number from rowind, so the triple names a place in
      // the whole factor.
      for (i64 l = 0; l < g.nb; ++l) w.put(s, sym.rowind(g.r0 + l), j, below[l]);
    }
  }
  w.flush();
}

} // namespace

void print_matrix(i32 n, sparse::mat_ref<const double> x, dump_text title, dump_text item_format) {
  const rt::Format& f = print_format(item_format);
  title_line(6, title);
  std::vector<double> row(std::size_t(std::max<i64>(x.cols, 0)));
  std::vector<rt::Item> items;
  std::string out;
  // The row count is n, not taken from x, so x must have at least n rows.
  for (i64 i = 1; i <= n; ++i) {
    for (i64 j = 1; j <= x.cols; ++j) row[std::size_t(j - 1)] = x(i, j);
    write_values(f, row, items, out);
  }
}

void print_square_matrix(i32 n, std::span<const double> a, dump_text title, dump_text item_format) {
  print_matrix(n, sparse::mat_ref<const double>(a.data(), n, n, n), title, item_format);
}

void print_packed_lower(i32 n, std::span<const double> a, dump_text title, dump_text item_format) {
  // The packed triangle is expanded into a full m by m array, so the upper part prints as zeros
  // and the memory grows with the square of n.
  const i64 m = std::max<i64>(n, 0);
  std::vector<double> full(std::size_t(m * m), 0.0);
  for (i64 j = 1; j <= m; ++j)
    for (i64 i = j; i <= m; ++i)
      full[std::size_t((i - 1) + (j - 1) * m)] = a[std::size_t(packed_lower_position(i, j, m) - 1)];
  print_square_matrix(n, full, title, item_format);
}

void print_panel_packed(i32 n, std::span<const double> a, i64 np, i64 b, dump_text title, dump_text item_format) {
  const rt::Format& f = print_format(item_format);
  title_line(6, title);
  for (i64 i = 1; i <= n; ++i) write_one_line(f, n, [&](i64 j) { return get_panel_element(a, np, b, i, j); });
}

void print_ija_symmetric(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<const double> a,
                         dump_text title, dump_text item_format) {
  const rt::Format& f = print_format(item_format);
  title_line(6, title);
  std::vector<double> row(std::size_t(std::max(n, 0)));
  std::vector<rt::Item> items;
  std::string out;
  for (i32 i = 1; i <= n; ++i) {
    for (i32 j = 1; j <= n; ++j) {
      i64 k = 0;
      // The smaller index goes first, so (5, 2) is looked up as (2, 5) and both halves of the
      // printed matrix come from one stored triangle.
      row[std::size_t(j - 1)] = get_ija_element(std::min(i, j), std::max(i, j), ia, ja, a, k);
    }
    write_values(f, row, items, out);
  }
}

void print_row_vector(i32 n, std::span<const double> x, dump_text title, dump_text item_format, bool column) {
  const rt::Format& f = print_format(item_format);
  title_line(6, title);
  if (!column) {
    write_one_line(f, n, [&](i64 i) { return x[std::size_t(i - 1)]; });
    return;
  }
  for (i32 i = 0; i < n; ++i) rt::write_text(6, f.apply(rt::items(x[std::size_t(i)])));
}

void print_matrix_lda(i32 m, i32 n, std::span<const double> a, i64 lda, dump_text title, dump_text item_format,
                      bool transposed) {
  const rt::Format& f = print_format(item_format);
  title_line(6, title);
  std::vector<double> v;
  std::vector<rt::Item> items;
  std::string out;
  if (!transposed) {
    // A row is spread through memory with stride lda, so it is gathered into v before it is
    // written.
    for (i64 i = 1; i <= m; ++i) {
      v.clear();
      for (i64 j = 1; j <= n; ++j) v.push_back(a[std::size_t((i - 1) + (j - 1) * lda)]);
      write_values(f, v, items, out);
    }
    return;
  }
  // A stored column is already contiguous and goes out as one write without copying; the span must
  // reach (n - 1) * lda + m entries.
  for (i64 j = 1; j <= n; ++j)
    write_values(f, a.subspan(std::size_t((j - 1) * lda), std::size_t(std::max(m, 0))), items, out);
}

void dump_blocks_from_arrays(i32 unit, const symbolic_record& sym, std::span<const double> sx2, i64 b,
                             dump_text title) {
  title_line(unit, title);
  blocks_body(sym, sx2, b);
}

void dump_entries_from_arrays(i32 unit, const symbolic_record& sym, std::span<const double> sx2, i64 b,
                              dump_text title, dump_text item_format, bool binary) {
  // A binary dump sends its title to unit 6, because a text line would disturb the fixed 20-byte
  // records of the unit.
  title_line(binary ? 6 : unit, title);
  entry_writer w(unit, binary, rt::Format::get(entry_format(item_format, "ES12.4")));
  entries_body(w, sym, sx2, b);
}

void dump_supernode_entries(i32 unit, i32 s, const symbolic_record& sym, std::span<const double> sx2, i64 b,
                            dump_text title, dump_text item_format, bool binary) {
  title_line(binary ? 6 : unit, title);
  const rt::Format& f = rt::Format::get(entry_format(item_format, "ES12.4"));
  const block_of g = block(sym, s, b);
  if (binary) {
    rt::RecordOut().add(s).add(i32(g.nt)).add(i32(g.nb)).write(unit);
  } else {
    // The leading line reuses the entry format, which expects three integers and a real, so 0.0
    // fills the last place after s, nt and nb.
    rt::write_text(unit, f.apply(rt::items(s, i32(g.nt), i32(g.nb), 0.0f)));
  }
  entry_writer w(unit, binary, f);
  const double* x = sx2.data() - 1;
  for (i64 jl = 1; jl <= g.nt; ++jl) {
    const double* diag = x + g.vp + (g.packed ? packed_diagonal_position(jl - 1, g.np, b) - 1 : (jl - 1) * (g.nt + 1));
    if (g.packed) {
      // In a packed supernode rows and columns are numbered from 1 within the supernode.
      for (i64 il = jl; il <= g.nt; ++il) w.put(s, il, jl, diag[il - jl]);
      continue;
    }
    const i64 j = g.jfst + jl - 1;
    for (i64 i = j; i <= g.jlst; ++i) w.put(s, i, binary ? jl : j, diag[i - j]);
    const double* below = x + g.vp + g.nt * g.nt + (jl - 1) * g.nb;
    // Rows below the triangle continue the local numbering instead of using rowind: with nt = 4
    // the second of them is row 6.
    for (i64 l = 1; l <= g.nb; ++l) w.put(s, g.nt + l, jl, below[l - 1]);
  }
  w.flush();
}

void dump_factor_blocks(i32 unit, dump_text title) {
  solver_state& st = state();
  st.ensure_initialised();
  // Before the numeric step there is no factor to show, and the function returns without writing
  // even the title.
  if (st.step() < step_numeric) return;
  rt::write_line(unit, state_title(title));
  blocks_body(st.symbolic, {st.factor.sx2.data(), std::size_t(st.factor.sx2.size())}, st.ip(ip_panel));
}

void dump_factor_entries(i32 unit, dump_text title, dump_text item_format, bool binary) {
  solver_state& st = state();
  st.ensure_initialised();
  if (st.step() < step_numeric) return;
  rt::write_line(binary ? 6 : unit, state_title(title));
  // The item format is cut to 80 characters here, and entry_format then limits the whole format to
  // 32.
  const dump_text item = item_format.has_value() ? dump_text(item_format->substr(0, 80)) : std::nullopt;
  entry_writer w(unit, binary, rt::Format::get(entry_format(item, "F11.5")));
  entries_body(w, st.symbolic, {st.factor.sx2.data(), std::size_t(st.factor.sx2.size())}, st.ip(ip_panel));
}

// The message is written first, then the status text if a status is given, and both precede the
// stop.
void stop_with_status(std::string_view message, std::optional<i32> status) {
  rt::write_line(6, common::trim_right(message));
  if (status.has_value()) rt::write_line(6, "ERROR: " + std::string(common::trim_right(status_text(*status))));
  rt::stop();
}

} // namespace tessaly
