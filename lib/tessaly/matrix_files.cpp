// Tessaly matrix files and conversions: Harwell-Boeing header, reader and writer, the plain text
// reader, dense to compressed rows, the forward solve with a compressed-row factor.
#include "tessaly/matrix_files.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "common/lines.hpp"
#include "runtime/format.hpp"
#include "runtime/fields.hpp"
#include "runtime/numbers.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"
#include "runtime/view.hpp"
#include "tessaly/files_internal.hpp"

namespace tessaly {

namespace {

using i64 = std::int64_t;
using rt::ReadStatus;
constexpr i64 int4_max = std::numeric_limits<std::int32_t>::max();
constexpr int last_unit = 1000;

// Lines of per_line items that hold items of them.
i64 lines_for(i64 items, i64 per_line) { return (items + per_line - 1) / per_line; }

using common::trim;
using common::trim_right;
using detail::readable_file;
using detail::writable_place;

// Bytes of a regular file, or -1 when it is none (a pipe: no bound).
i64 file_bytes(const std::string& name) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) return -1;
  const auto size = std::filesystem::file_size(name, ec);
  return ec ? -1 : static_cast<i64>(size);
}

// Opens name for reading on unit (the caller checked that it can be read).
void open_input(int unit, const std::string& name) {
  rt::open(unit, name, {rt::Status::old, rt::Form::formatted, rt::Action::read});
}

// The next line without a carriage return at its end.
bool next_line(int unit, std::string_view& line) {
  if (rt::read_line_view(unit, line) != ReadStatus::ok) return false;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Harwell-Boeing formats

// A data format of line 4 that the reader accepts: repeat counts, Iw[.m] for integers, Fw.d,
// Ew.d[Ee], Dw.d, Gw[.d[Ee]] for reals, and scale factors [sign]kP, between the outer
// parentheses with optional commas. A format from a file decides only field widths: anything else
// (text, positions, groups, slashes) is refused.
struct data_format {
  std::string text;
  i64 per_line = 0;  // items on one line
  i64 min_width = 0; // narrowest field
};

bool parse_format(std::string_view text, bool integer, data_format& f) {
  std::string s;
  for (char c : text)
    if (c != ' ') s.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  if (s.size() < 3 || s.front() != '(' || s.back() != ')') return false;
  std::size_t p = 1;
  const std::size_t end = s.size() - 1;
  auto digit = [&](std::size_t at) { return at < end && s[at] >= '0' && s[at] <= '9'; };
  auto number = [&](i64& v) {
    if (!digit(p)) return false;
    v = 0;
    for (int n = 0; digit(p); ++n) {
      if (n == 9) return false;
      v = v * 10 + (s[p++] - '0');
    }
    return true;
  };
  f = data_format{std::string(text), 0, 0};
  while (p < end) {
    if (s[p] == ',') {
      ++p;
      continue;
    }
    bool sign = false;
    if (s[p] == '+' || s[p] == '-') {
      sign = true;
      ++p;
    }
    i64 r = -1;
    if (digit(p) && !number(r)) return false;
    if (p >= end) return false;
    const char c = s[p++];
    if (c == 'P') {
      if (r < 0) return false;
      continue;
    }
    if (sign || r == 0) return false;
    if (r < 0) r = 1;
    i64 w = 0, d = 0, e = 0;
    if (!number(w) || w == 0) return false;
    if (integer) {
      if (c != 'I') return false;
      if (p < end && s[p] == '.') {
        ++p;
        if (!number(d)) return false;
      }
    } else {
      if (c != 'F' && c != 'E' && c != 'D' && c != 'G') return false;
      if (p < end && s[p] == '.') {
        ++p;
        if (!number(d)) return false;
        if ((c == 'E' || c == 'G') && p < end && s[p] == 'E') {
          ++p;
          if (!number(e)) return false;
        }
      } else if (c != 'G') {
        return false;
      }
    }
    f.per_line += r;
    f.min_width = f.min_width == 0 ? w : std::min(f.min_width, w);
  }
  return f.per_line > 0;
}

// Reads out.size() values, a new line after every per_line of them (an empty block reads no line).
template <class T>
bool read_block(int unit, const data_format& f, std::span<T> out) {
  std::size_t at = 0;
  while (at < out.size()) {
    std::string_view line;
    if (!next_line(unit, line)) return false;
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(f.per_line), out.size() - at);
    std::span<T> part = out.subspan(at, k);
    if (rt::read_fixed(line, f.text, part) != ReadStatus::ok) return false;
    at += k;
  }
  return true;
}

bool all_within(std::span<const std::int32_t> v, i64 lo, i64 hi) {
  return std::all_of(v.begin(), v.end(), [lo, hi](std::int32_t x) { return x >= lo && x <= hi; });
}

// ---------------------------------------------------------------------------------------------
// Harwell-Boeing header

struct hb_header {
  std::string title, key;                                 // line 1
  i64 total = 0, ptr_lines = 0, ind_lines = 0, val_lines = 0, rhs_lines = 0;  // line 2
  std::string type;                                        // line 3
  i64 rows = 0, cols = 0, nnz = 0, elemental = 0;
  std::string ptr_format, ind_format, val_format, rhs_format;  // line 4
  std::string rhs_type;                                    // line 5
  i64 nrhs = 0, rhs_indices = 0;
  data_format ptr, ind, val, rhs;                          // the formats once checked
  bool full_rhs() const { return !rhs_type.empty() && rhs_type[0] == 'F'; }
};

// Reads lines 1 to 5 (5 only with right-hand-side lines); 0, or the number of the line that did
// not read.
int read_header(int unit, hb_header& h) {
  std::string_view line;
  if (!next_line(unit, line) || rt::read_fixed(line, "(A72,A8)", h.title, h.key) != ReadStatus::ok) return 1;
  if (!next_line(unit, line) ||
      rt::read_fixed(line, "(5I14)", h.total, h.ptr_lines, h.ind_lines, h.val_lines, h.rhs_lines) != ReadStatus::ok)
    return 2;
  if (!next_line(unit, line) ||
      rt::read_fixed(line, "(A3,11X,4I14)", h.type, h.rows, h.cols, h.nnz, h.elemental) != ReadStatus::ok)
    return 3;
  if (!next_line(unit, line) ||
      rt::read_fixed(line, "(2A16,2A20)", h.ptr_format, h.ind_format, h.val_format, h.rhs_format) != ReadStatus::ok)
    return 4;
  if (h.rhs_lines > 0) {
    if (!next_line(unit, line) || rt::read_fixed(line, "(A3,11X,2I14)", h.rhs_type, h.nrhs, h.rhs_indices) != ReadStatus::ok)
      return 5;
  }
  return 0;
}

// The counts must be 0 or more and fit 4-byte pointers.
bool counts_fit(const hb_header& h) {
  for (i64 c : {h.total, h.ptr_lines, h.ind_lines, h.val_lines, h.rhs_lines, h.rows, h.cols, h.nnz, h.elemental,
                h.nrhs, h.rhs_indices})
    if (c < 0) return false;
  return h.rows <= int4_max && h.cols < int4_max && h.nnz < int4_max && h.nrhs <= int4_max;
}

// Line 5 gave full right-hand sides, which are read with the right-hand-side format.
bool full_rhs_lines(const hb_header& h) { return h.rhs_lines > 0 && h.full_rhs(); }

// The formats of the blocks whose counts are checked or read: pointers and indices, values with
// value lines, right-hand sides with full right-hand-side lines.
bool formats_accepted(hb_header& h) {
  if (!parse_format(h.ptr_format, true, h.ptr) || !parse_format(h.ind_format, true, h.ind)) return false;
  if (h.val_lines > 0 && !parse_format(h.val_format, false, h.val)) return false;
  if (full_rhs_lines(h) && !parse_format(h.rhs_format, false, h.rhs)) return false;
  return true;
}

// Every block must fit the lines that line 2 gives it, and those lines the file: a line holds at
// most one format's worth of items, and a pointer, an index or a right-hand-side value has a
// character of its own on its line, so a line of L characters holds at most L/w + 1 of them. Only a rectangular matrix (type "?R?") has a row
// count of its own: any other has as many rows as columns, which the pointers back. Each
// right-hand side takes at least a character of the file. A header that claims more than the file
// holds sizes nothing.
bool file_holds(const hb_header& h, i64 bytes) {
  if (lines_for(h.cols + 1, h.ptr.per_line) > h.ptr_lines || lines_for(h.nnz, h.ind.per_line) > h.ind_lines)
    return false;
  if (h.val_lines > 0 && lines_for(h.nnz, h.val.per_line) > h.val_lines) return false;
  if (full_rhs_lines(h) && lines_for(h.rows * h.nrhs, h.rhs.per_line) > h.rhs_lines) return false;
  const bool rectangular = h.type.size() > 1 && (h.type[1] == 'R' || h.type[1] == 'r');
  if (!rectangular && h.rows != h.cols) return false;
  if (bytes < 0) return true;
  if (h.ptr_lines + h.ind_lines + h.val_lines + h.rhs_lines > bytes || h.nrhs > bytes) return false;
  if (full_rhs_lines(h) && h.rows * h.nrhs > bytes / h.rhs.min_width + h.rhs_lines) return false;
  return h.cols + 1 <= bytes / h.ptr.min_width + h.ptr_lines && h.nnz <= bytes / h.ind.min_width + h.ind_lines;
}

// The checks of a header read whole: 0, -5 for counts refused (negative, beyond 4-byte pointers,
// more than the file holds), -6 for a format refused.
std::int32_t header_refusal(hb_header& h, i64 bytes) {
  if (!counts_fit(h)) return -5;
  if (!formats_accepted(h)) return -6;
  if (!file_holds(h, bytes)) return -5;
  return 0;
}

bool all_finite(std::span<const double> v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// ---------------------------------------------------------------------------------------------
// Plain text words

// The words of list-directed records: a record of k words takes them from the next line and, when
// that line holds fewer, from the lines after it; the rest of its last line is skipped.
class word_records {
public:
  explicit word_records(int unit) : unit_(unit) {}
  // The next record of k (at most 3) words; false at the end of the file.
  bool next(int k) {
    int got = 0;
    while (got < k) {
      std::string_view line;
      if (rt::read_line_view(unit_, line) != ReadStatus::ok) return false;
      const int before = got;
      std::size_t i = 0;
      while (got < k) {
        while (i < line.size() && rt::is_separator(line[i], rt::separators::free_format)) ++i;
        if (i == line.size()) break;
        std::size_t j = i;
        while (j < line.size() && !rt::is_separator(line[j], rt::separators::free_format)) ++j;
        words_[got++] = line.substr(i, j - i);
        i = j;
      }
      if (got < k)  // the record goes on: keep this line's words past the next read
        for (int w = before; w < got; ++w) {
          held_[w].assign(words_[w]);
          words_[w] = held_[w];
        }
    }
    return true;
  }
  std::string_view operator[](int w) const { return words_[w]; }

private:
  int unit_;
  std::string_view words_[3];
  std::string held_[3];
};

bool int_word(std::string_view w, std::int32_t& v, i64 lo, i64 hi) {
  std::int32_t x = 0;
  if (!rt::parse_int(w, x) || x < lo || x > hi) return false;
  v = x;
  return true;
}

bool real_word(std::string_view w, double& v) {
  double x = 0;
  if (!rt::parse_real(w, x) || !std::isfinite(x)) return false;
  v = x;
  return true;
}

// The header of a text file: n, nnz and an ignored integer.
bool text_header(word_records& words, std::int32_t& n, std::int32_t& nnz) {
  std::int32_t ignored = 0;
  return words.next(3) && int_word(words[0], n, 0, int4_max - 1) && int_word(words[1], nnz, 0, int4_max - 1) &&
         int_word(words[2], ignored, std::numeric_limits<std::int32_t>::min(), int4_max);
}

// ---------------------------------------------------------------------------------------------
// Harwell-Boeing writer

// A value descriptor of the writer: E, D, F or G with width and decimals (and an exponent width
// for E and G).
struct value_descriptor {
  char letter = 'E';
  int w = 20, d = 12, e = 2;
};

bool parse_descriptor(std::string_view text, value_descriptor& v) {
  std::string s;
  for (char c : trim(text)) s.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  std::size_t p = 1;
  auto number = [&](int& x) {
    if (p >= s.size() || s[p] < '0' || s[p] > '9') return false;
    x = 0;
    for (int n = 0; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++n) {
      if (n == 4) return false;
      x = x * 10 + (s[p++] - '0');
    }
    return true;
  };
  if (s.empty() || (s[0] != 'E' && s[0] != 'D' && s[0] != 'F' && s[0] != 'G')) return false;
  v.letter = s[0];
  if (!number(v.w) || v.w == 0 || p >= s.size() || s[p++] != '.' || !number(v.d)) return false;
  v.e = 2;
  if (p < s.size() && (v.letter == 'E' || v.letter == 'G')) {
    if (s[p++] != 'E' || !number(v.e) || v.e == 0) return false;
  }
  return p == s.size();
}

// Integers, per_line of width w to a line.
void write_ints(rt::text_writer& out, std::span<const std::int32_t> v, int per_line, int w) {
  std::size_t on_line = 0;
  for (std::int32_t x : v) {
    rt::put_i(out, x, w);
    if (++on_line == static_cast<std::size_t>(per_line)) {
      out.end_line();
      on_line = 0;
    }
  }
  if (on_line > 0) out.end_line();
}

// Reals, four to a line, in the descriptor's form; an empty block is one empty line.
void write_reals(rt::text_writer& out, std::span<const double> v, const value_descriptor& d, const std::string& format) {
  if (v.empty()) {
    out.end_line();
    return;
  }
  if (d.letter == 'D') {  // no single-item editor: the format, a few thousand lines at a time
    constexpr std::size_t chunk = 4096;
    for (std::size_t at = 0; at < v.size(); at += chunk) {
      const auto items = rt::items(v.subspan(at, std::min(chunk, v.size() - at)));
      rt::put_format(out, rt::Format::get(format), items);
      out.flush_if_full();
    }
    return;
  }
  std::size_t on_line = 0;
  for (double x : v) {
    switch (d.letter) {
    case 'E': rt::put_e(out, x, d.w, d.d, d.e); break;
    case 'F': rt::put_f(out, x, d.w, d.d); break;
    default: rt::put_g(out, x, d.w, d.d, d.e); break;
    }
    if (++on_line == 4) {
      out.end_line();
      on_line = 0;
    }
  }
  if (on_line > 0) out.end_line();
}

std::string padded(std::string_view s, std::size_t w) {
  std::string r(s.substr(0, std::min(s.size(), w)));
  r.resize(w, ' ');
  return r;
}

} // namespace

std::int32_t find_free_unit(std::int32_t first) {
  for (std::int32_t u = first; u <= last_unit; ++u)
    if (!rt::is_open(u)) return u;
  return -1;
}

std::int32_t read_hb_info(std::string_view name, hb_counts& counts) {
  counts = hb_counts{};
  const int unit = find_free_unit();
  if (unit < 0) return -1;
  const std::string file(trim_right(name));
  if (!readable_file(file)) return -2;
  open_input(unit, file);
  hb_header h;
  const int failed = read_header(unit, h);
  if (failed == 0) counts.nrhs = static_cast<std::int32_t>(std::clamp<i64>(h.nrhs, 0, int4_max));
  const std::int32_t status = failed != 0 ? -2 - failed : header_refusal(h, file_bytes(file));
  rt::close(unit);
  if (status != 0) return status;
  counts.rows = static_cast<std::int32_t>(h.rows);
  counts.cols = static_cast<std::int32_t>(h.cols);
  counts.nnz = static_cast<std::int32_t>(h.nnz);
  return 0;
}

std::int32_t read_hb_matrix(std::string_view name, std::span<std::int32_t> colptr, std::span<std::int32_t> rowind,
                            std::span<double> values, std::optional<std::span<double>> rhs, std::string* title,
                            std::string* key) {
  const int unit = find_free_unit();
  if (unit < 0) return -1;
  const std::string file(trim(name));
  if (!readable_file(file)) return -2;
  open_input(unit, file);
  hb_header h;
  const auto done = [unit](std::int32_t status) {
    rt::close(unit);
    return status;
  };
  const bool want_rhs = rhs.has_value();
  if (read_header(unit, h) != 0 || header_refusal(h, file_bytes(file)) != 0) return done(-3);

  const std::size_t np = static_cast<std::size_t>(h.cols + 1), nz = static_cast<std::size_t>(h.nnz);
  if (colptr.size() < np || !read_block(unit, h.ptr, colptr.first(np)) || !all_within(colptr.first(np), 1, h.nnz + 1))
    return done(1);
  if (rowind.size() < nz || !read_block(unit, h.ind, rowind.first(nz)) || !all_within(rowind.first(nz), 1, h.rows))
    return done(2);
  if (h.val_lines > 0 &&
      (values.size() < nz || !read_block(unit, h.val, values.first(nz)) || !all_finite(values.first(nz))))
    return done(3);
  if (want_rhs && full_rhs_lines(h)) {
    const i64 count = h.rows * h.nrhs;
    if (count > static_cast<i64>(rhs->size())) return done(4);
    const std::span<double> b = rhs->first(static_cast<std::size_t>(count));
    if (!read_block(unit, h.rhs, b) || !all_finite(b)) return done(4);
  }
  if (title != nullptr) *title = h.title;
  if (key != nullptr) *key = h.key;
  return done(0);
}

std::int32_t write_hb_matrix(std::string_view name, std::string_view title, std::string_view key,
                             std::span<const std::int32_t> colptr, std::span<const std::int32_t> rowind,
                             std::span<const double> values, std::int32_t nrhs,
                             std::optional<std::span<const double>> rhs,
                             std::optional<std::string_view> descriptor) {
  const int free = find_free_unit();
  if (free < 0) return -1;
  value_descriptor vd;
  std::string value_text = "(4E20.12)";
  if (descriptor.has_value()) {
    value_text = "(4" + std::string(trim_right(*descriptor)) + ")";
    if (!parse_descriptor(*descriptor, vd) || value_text.size() > 20) return -3;
  }
  // Everything the file needs must be there before it is opened.
  if (colptr.empty() || colptr.back() < 1) return 1;
  const i64 ncol = static_cast<i64>(colptr.size()) - 1;
  const i64 nnz = colptr.back() - 1;
  if (static_cast<i64>(rowind.size()) < nnz) return 2;
  if (static_cast<i64>(values.size()) < nnz) return 3;
  const bool with_rhs = nrhs > 0 && rhs.has_value();
  const i64 rhs_count = with_rhs ? i64(nrhs) * ncol : 0;
  if (with_rhs && static_cast<i64>(rhs->size()) < rhs_count) return 4;

  const bool to_stdout = !name.empty() && (name[0] == '*' || name[0] == '-');
  const std::string file(trim(name));
  if (!to_stdout && !writable_place(file)) return -2;

  const auto int_format = [](std::int32_t largest, int& per_line, int& w) {
    const bool wide = largest >= 100000;
    per_line = wide ? 8 : 16;
    w = wide ? 10 : 5;
    return std::string(wide ? "(8I10)" : "(16I5)");
  };
  int ptr_per_line = 0, ptr_w = 0, ind_per_line = 0, ind_w = 0;
  const std::string ptr_text = int_format(*std::max_element(colptr.begin(), colptr.end()), ptr_per_line, ptr_w);
  const std::string ind_text =
      int_format(rowind.empty() ? 0 : *std::max_element(rowind.begin(), rowind.end()), ind_per_line, ind_w);
  const i64 ptr_lines = lines_for(ncol + 1, ptr_per_line), ind_lines = lines_for(nnz, ind_per_line);
  const i64 val_lines = nnz == 0 ? 1 : lines_for(nnz, 4);
  const i64 rhs_lines = with_rhs ? lines_for(rhs_count, 4) : 0;

  const int unit = to_stdout ? 6 : free;
  if (!to_stdout) rt::open(unit, file, {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::text_writer out(unit);
  out += padded(title, 72);
  out += padded(key, 8);
  out.end_line();
  for (i64 c : {ptr_lines + ind_lines + val_lines + rhs_lines, ptr_lines, ind_lines, val_lines, rhs_lines})
    rt::put_i(out, c, 14);
  out.end_line();
  out += "RSA" + std::string(11, ' ');
  for (i64 c : {ncol, ncol, nnz, i64(0)}) rt::put_i(out, c, 14);
  out.end_line();
  out += padded(ptr_text, 16) + padded(ind_text, 16) + padded(value_text, 20) + padded(rhs_lines > 0 ? value_text : "", 20);
  out.end_line();
  if (rhs_lines > 0) {
    out += "F" + std::string(13, ' ');
    rt::put_i(out, nrhs, 14);
    rt::put_i(out, 0, 14);
    out.end_line();
  }
  write_ints(out, colptr, ptr_per_line, ptr_w);
  write_ints(out, rowind.first(static_cast<std::size_t>(nnz)), ind_per_line, ind_w);
  write_reals(out, values.first(static_cast<std::size_t>(nnz)), vd, value_text);
  if (rhs_lines > 0) write_reals(out, rhs->first(static_cast<std::size_t>(rhs_count)), vd, value_text);
  out.close();
  if (!to_stdout) rt::close(unit);
  return 0;
}

std::int32_t read_ija_text_info(std::string_view name, std::int32_t& n, std::int32_t& nnz) {
  n = 0;
  nnz = 0;
  const int unit = find_free_unit();
  if (unit < 0) return -1;
  const std::string file(trim(name));
  if (!readable_file(file)) return -2;
  open_input(unit, file);
  word_records words(unit);
  std::int32_t order = 0, entries = 0;
  bool ok = text_header(words, order, entries);
  rt::close(unit);
  // Each pointer and right-hand-side line takes 2 bytes or more, each entry line 4 (the last line
  // may lack its line end).
  const i64 bytes = file_bytes(file);
  if (ok && bytes >= 0 && 2 * (i64(order) + 1) + 4 * i64(entries) + 2 * i64(order) > bytes + 1) ok = false;
  if (!ok) return -2;
  n = order;
  nnz = entries;
  return 0;
}

std::int32_t read_ija_text(std::string_view name, std::span<std::int32_t> ia, std::span<std::int32_t> ja,
                           std::span<double> a, std::span<double> rhs, std::int32_t* loaded) {
  if (loaded != nullptr) *loaded = 0;
  const int unit = find_free_unit();
  if (unit < 0) return -1;
  const std::string file(trim(name));
  if (!readable_file(file)) return -2;
  open_input(unit, file);
  const auto done = [unit](std::int32_t status) {
    rt::close(unit);
    return status;
  };
  word_records words(unit);
  std::int32_t n = 0, nnz = 0;
  if (!text_header(words, n, nnz)) return done(-3);
  if (static_cast<i64>(ia.size()) < i64(n) + 1 || static_cast<i64>(ja.size()) < nnz ||
      static_cast<i64>(a.size()) < nnz || static_cast<i64>(rhs.size()) < n)
    return done(-4);
  rt::View<std::int32_t> p(ia), col(ja);
  rt::View<double> v(a), r(rhs);
  for (i64 i = 1; i <= i64(n) + 1; ++i)
    if (!words.next(1) || !int_word(words[0], p(i), 1, i64(nnz) + 1)) return done(-4);
  for (i64 k = 1; k <= nnz; ++k)
    if (!words.next(2) || !int_word(words[0], col(k), 1, n) || !real_word(words[1], v(k))) return done(-4);
  for (i64 i = 1; i <= n; ++i)
    if (!words.next(1) || !real_word(words[0], r(i))) return done(-4);
  if (loaded != nullptr) *loaded = 1;
  return done(0);
}

std::int64_t count_dense_upper(sparse::mat_ref<const double> A, bool keep_diagonal) {
  i64 count = 0;
  for (i64 i = 1; i <= A.cols; ++i)
    for (i64 j = i; j <= A.rows; ++j)
      if (A(j, i) != 0.0 || (j == i && keep_diagonal)) ++count;
  return count;
}

std::int32_t dense_to_ija(sparse::mat_ref<const double> A, std::span<std::int32_t> ia, std::span<std::int32_t> ja,
                          std::span<double> a, bool keep_diagonal) {
  if (A.rows != A.cols) return -1;
  const i64 n = A.rows;
  const i64 count = count_dense_upper(A, keep_diagonal);
  if (static_cast<i64>(ia.size()) <= n || static_cast<i64>(ja.size()) < count ||
      static_cast<i64>(a.size()) < count || count >= int4_max)
    return -2;
  std::fill(ia.begin(), ia.begin() + n + 1, 0);
  std::fill(ja.begin(), ja.begin() + count, 0);
  std::fill(a.begin(), a.begin() + count, 0.0);
  rt::View<std::int32_t> p(ia), col(ja);
  rt::View<double> v(a);
  i64 k = 1;
  p(1) = 1;
  for (i64 i = 1; i <= n; ++i) {
    for (i64 j = i; j <= n; ++j) {
      const double x = A(j, i);
      if (x != 0.0 || (j == i && keep_diagonal)) {
        col(k) = static_cast<std::int32_t>(j);
        v(k) = x;
        ++k;
      }
    }
    p(i + 1) = static_cast<std::int32_t>(k);
  }
  return 0;
}

void solve_lower_ija(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                     std::span<const double> a, std::span<double> x, std::int32_t mode) {
  rt::View<const std::int32_t> p(ia), col(ja);
  rt::View<const double> v(a);
  rt::View<double> xv(x);
  const bool scaled = (mode & 1) != 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const double xi = xv(i);
    if (xi == 0.0) continue;
    const double d = v(p(i));
    if (d == 0.0) {
      xv(i) = 0.0;
      continue;
    }
    if (scaled) {
      xv(i) = xi / std::sqrt(d);
      for (i64 k = p(i) + 1; k < p(i + 1); ++k) xv(col(k)) -= v(k) * xi;
    } else {
      const double xn = xi / d;
      xv(i) = xn;
      for (i64 k = p(i) + 1; k < p(i + 1); ++k) xv(col(k)) -= v(k) * xn;
    }
  }
}

} // namespace tessaly
