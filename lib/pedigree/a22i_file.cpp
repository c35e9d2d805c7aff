// The A22icomponents file: the binary and text writers, the two readers behind one reading routine,
// the omega note, the reduced-pedigree and size checks, and the checks of the indexes that every
// later solve and product uses.
#include "pedigree/a22i_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "common/lines.hpp"
#include "runtime/format.hpp"
#include "runtime/numbers.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"

namespace pedigree {
namespace {

static_assert(std::endian::native == std::endian::little, "the A22icomponents file holds little-endian numbers");

constexpr std::size_t tag_len = 6;
constexpr std::string_view file_tag = "A22ISP";
constexpr std::string_view old_file_tag = "Sparse"; // an older file: no omega item

// The three matrices in file order with their tags.
struct matrix_block {
  std::string_view tag;
  sparse::IJA a22i_components::*m;
};
constexpr matrix_block matrix_blocks[] = {
    {"Ai11f ", &a22i_components::Ai11f},
    {"Ai21  ", &a22i_components::Ai21},
    {"Ai22  ", &a22i_components::Ai22},
};

std::string block_name(std::string_view tag) { return std::string(common::trim_right(tag)); }

// A message from pieces, appended one by one (texts as they stand, integers in decimal).
template <class... P>
std::string message(const P&... p) {
  std::string s;
  auto add = [&s](const auto& x) {
    if constexpr (std::is_integral_v<std::decay_t<decltype(x)>>) s += std::to_string(x);
    else s += x;
  };
  (add(p), ...);
  return s;
}

// The file of one call on a free unit; closed when the scope ends, also when a stop unwinds it.
class file_unit {
public:
  file_unit(const std::string& name, rt::Form form, bool writing) : unit_(rt::free_unit()) {
    rt::OpenSpec how;
    how.status = writing ? rt::Status::replace : rt::Status::old;
    how.form = form;
    how.action = writing ? rt::Action::write : rt::Action::read;
    rt::open(unit_, name, how);
  }
  ~file_unit() {
    if (unit_ < 0) return;
    try {
      rt::close(unit_);
    } catch (...) {
      // Unwinding from a stop already: the run ends with that stop's status.
    }
  }
  file_unit(const file_unit&) = delete;
  file_unit& operator=(const file_unit&) = delete;
  int unit() const { return unit_; }
  // Closes now, so that a failure to write stops the run here.
  void close() {
    const int u = unit_;
    unit_ = -1;
    rt::close(u);
  }

private:
  int unit_;
};

// ---------------------------------------------------------------------------------------------
// Writing

// One record per item.
class binary_form {
public:
  explicit binary_form(int unit) : unit_(unit) {}
  void tag(std::string_view t) { rt::write_record(unit_, std::as_bytes(std::span(t.data(), t.size()))); }
  void real(double v) { rt::RecordOut().add(v).write(unit_); }
  void header(std::int32_t n, std::int32_t m, std::int32_t nnz) { rt::RecordOut().add(n).add(m).add(nnz).write(unit_); }
  void count(std::int32_t k) { rt::RecordOut().add(k).write(unit_); }
  void ints(std::span<const std::int32_t> v) { rt::write_record(unit_, std::as_bytes(v)); }
  void reals(std::span<const double> v) { rt::write_record(unit_, std::as_bytes(v)); }
  void finish() {}

private:
  int unit_;
};

// One line per tag, header, count and value.
class text_form {
public:
  explicit text_form(int unit) : out_(unit) {}
  void tag(std::string_view t) {
    out_ += t;
    out_.end_line();
  }
  void real(double v) {
    put_real(v);
    out_.end_line();
  }
  void header(std::int32_t n, std::int32_t m, std::int32_t nnz) {
    rt::put_i(out_, n, 10);
    rt::put_i(out_, m, 10);
    rt::put_i(out_, nnz, 10);
    out_.end_line();
  }
  void count(std::int32_t k) {
    rt::put_i(out_, k, 10);
    out_.end_line();
  }
  // An array without entries takes one empty line.
  void ints(std::span<const std::int32_t> v) {
    if (v.empty()) out_.end_line();
    for (const std::int32_t x : v) {
      rt::put_i(out_, x, 10);
      out_.end_line();
    }
  }
  void reals(std::span<const double> v) {
    if (v.empty()) out_.end_line();
    for (const double x : v) {
      put_real(x);
      out_.end_line();
    }
  }
  void finish() { out_.close(); }

private:
  // "(f20.12)"; a value too wide for it (asterisks) in an exponent form with every digit of the double.
  void put_real(double v) {
    const std::size_t at = out_.size();
    rt::put_f(out_, v, 20, 12);
    if (out_.text()[at] == '*') {
      out_.truncate(at);
      rt::put_es(out_, v, 24, 16);
    }
  }
  rt::text_writer out_;
};

[[noreturn]] void short_block(std::string_view tag, const std::string& what) {
  rt::fail(message("save_a22i_components: block ", block_name(tag), " ", what));
}

// The arrays of m as long as its header announces them.
void check_lengths(std::string_view tag, const sparse::IJA& m) {
  if (m.n < 0 || m.nnz < 0) short_block(tag, "has a negative order or entry count");
  if (m.ia.size() < std::int64_t(m.n) + 1 || m.ja.size() < m.nnz || m.a.size() < m.nnz)
    short_block(tag, message("holds fewer entries than its order ", m.n, " and entry count ", m.nnz, " announce"));
}

std::int32_t count_of(std::string_view tag, std::int64_t size) {
  if (size > std::numeric_limits<std::int32_t>::max()) short_block(tag, "has more entries than a count can hold");
  return static_cast<std::int32_t>(size);
}

template <class Out>
void write_items(Out& out, const a22i_components& c, double omega) {
  out.tag(file_tag);
  out.real(omega);
  for (const matrix_block& b : matrix_blocks) {
    const sparse::IJA& m = c.*b.m;
    out.tag(b.tag);
    out.header(m.n, m.m, m.nnz);
    out.ints(std::span(m.ia.data(), static_cast<std::size_t>(m.n) + 1));
    out.ints(std::span(m.ja.data(), static_cast<std::size_t>(m.nnz)));
    out.reals(std::span(m.a.data(), static_cast<std::size_t>(m.nnz)));
  }
  out.tag("iperm ");
  out.count(count_of("iperm ", c.iperm.size()));
  out.ints(std::span(c.iperm.data(), static_cast<std::size_t>(c.iperm.size())));
  out.tag("A22iD ");
  out.count(count_of("A22iD ", c.A22iD.size()));
  out.reals(std::span(c.A22iD.data(), static_cast<std::size_t>(c.A22iD.size())));
  out.finish();
}

// ---------------------------------------------------------------------------------------------
// Reading

[[noreturn]] void input_failure(const std::string& what, const std::string& name) {
  rt::io_fail(message("read_a22i_components: ", what, ", file: ", name));
}

// Every read takes one record from its start straight into its storage; the rest of a longer
// record is passed over.
class binary_in {
public:
  binary_in(int unit, const std::string& name) : unit_(unit), name_(name) {}
  std::string tag() {
    char t[tag_len];
    take(std::as_writable_bytes(std::span(t)));
    return std::string(t, tag_len);
  }
  double real() {
    double v = 0;
    take(std::as_writable_bytes(std::span(&v, 1)));
    return v;
  }
  void ints(std::span<std::int32_t> v) { take(std::as_writable_bytes(v)); }
  void reals(std::span<double> v) { take(std::as_writable_bytes(v)); }

private:
  void take(std::span<std::byte> b) {
    const rt::ReadStatus s = rt::read_record_into(unit_, b);
    if (s == rt::ReadStatus::end) input_failure("end of file", name_);
    if (s == rt::ReadStatus::error) input_failure("short or broken record", name_);
  }
  int unit_;
  const std::string& name_;
};

// Every read starts on a new line and takes blank-separated words across as many lines as it
// needs; the rest of its last line is skipped, and a read of no values passes over one line.
class text_in {
public:
  text_in(int unit, const std::string& name) : unit_(unit), name_(name) {}
  // The next word, cut or padded with blanks to the tag's 6 characters.
  std::string tag() {
    std::string t;
    words(1, [&](std::int64_t, std::string_view w) {
      t.assign(w);
      return true;
    });
    t.resize(tag_len, ' ');
    return t;
  }
  double real() {
    double v = 0;
    words(1, [&](std::int64_t, std::string_view w) { return rt::parse_real(w, v); });
    return v;
  }
  void ints(std::span<std::int32_t> v) {
    words(static_cast<std::int64_t>(v.size()), [&](std::int64_t k, std::string_view w) {
      return rt::parse_int(w, v[static_cast<std::size_t>(k)]);
    });
  }
  void reals(std::span<double> v) {
    words(static_cast<std::int64_t>(v.size()), [&](std::int64_t k, std::string_view w) {
      return rt::parse_real(w, v[static_cast<std::size_t>(k)]);
    });
  }

private:
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
  std::string_view next_line() {
    std::string_view l;
    if (rt::read_line_view(unit_, l) != rt::ReadStatus::ok) input_failure("end of file", name_);
    ++line_;
    return l;
  }
  // take(k, word) stores value k; false when the word does not read.
  template <class Take>
  void words(std::int64_t count, Take take) {
    std::string_view l = next_line();
    std::int64_t k = 0;
    for (;;) {
      std::size_t p = 0;
      while (k < count) {
        while (p < l.size() && is_blank(l[p])) ++p;
        if (p == l.size()) break;
        std::size_t e = p;
        while (e < l.size() && !is_blank(l[e])) ++e;
        const std::string_view w = l.substr(p, e - p);
        if (!take(k, w))
          input_failure(message("\"", w, "\" does not read as a number at line ", line_), name_);
        ++k;
        p = e;
      }
      if (k >= count) return;
      l = next_line();
    }
  }
  int unit_;
  const std::string& name_;
  std::int64_t line_ = 0;
};

void omega_note(double saved, double current, bool binary) {
  if (saved == 1.0) return;
  const std::string_view f = binary ? "(a,f8.3,a)" : "(a,f8.4,a)";
  rt::write_line(6, "");
  rt::write(6, f, " * NOTE: Omega was already applied to the A22-inverse on saving this file: (omega=", saved, ")");
  if (current == 1.0) return;
  rt::write(6, f, " *       but omega is also specified in the current parameter file: (omega=", current, ")");
  rt::write(6, f, " *       so the final omega should be ", saved * current, ".");
}

// What the size checks need beyond the matrices' headers.
struct file_counts {
  std::int32_t iperm = 0;
  bool diagonal_too_long = false;
};

std::size_t entries(std::int64_t count) { return static_cast<std::size_t>(std::max<std::int64_t>(count, 0)); }

template <class In>
void read_items(In& in, a22i_components& c, bool binary, double omega, std::int32_t ngen, file_counts& counts) {
  const std::string first = in.tag();
  if (first != file_tag && first != old_file_tag) {
    rt::fail("ERROR: invalid A22icomponents file.");
  }
  if (first == file_tag) omega_note(in.real(), omega, binary);
  for (const matrix_block& b : matrix_blocks) {
    sparse::IJA& m = c.*b.m;
    sparse::reset_ija(m);
    in.tag(); // block tags are not compared
    std::int32_t h[3] = {0, 0, 0};
    in.ints(h);
    m.n = h[0];
    m.m = h[1];
    m.nnz = h[2];
    m.ia.allocate(static_cast<std::int64_t>(entries(std::int64_t(m.n) + 1)));
    m.ja.allocate(static_cast<std::int64_t>(entries(m.nnz)));
    m.a.allocate(static_cast<std::int64_t>(entries(m.nnz)));
    in.ints(std::span(m.ia.data(), entries(std::int64_t(m.n) + 1)));
    in.ints(std::span(m.ja.data(), entries(m.nnz)));
    in.reals(std::span(m.a.data(), entries(m.nnz)));
  }
  c.iperm.clear();
  in.tag();
  std::int32_t k = 0;
  in.ints(std::span(&k, 1));
  counts.iperm = k;
  c.iperm.allocate(static_cast<std::int64_t>(entries(k)));
  in.ints(std::span(c.iperm.data(), entries(k)));
  in.tag();
  in.ints(std::span(&k, 1));
  // The diagonal goes into the caller's ngen entries and never beyond them.
  if (k > ngen || k > c.A22iD.size()) {
    counts.diagonal_too_long = true;
    return;
  }
  if (k > 0) in.reals(std::span(c.A22iD.data(), entries(k)));
}

[[noreturn]] void bad_block(std::string_view tag, const std::string& what) {
  rt::fail(message("ERROR: invalid A22icomponents file: block ", block_name(tag), ": ", what));
}

// Row pointers from 1 to nnz + 1, never falling (rising in every row when each row holds its
// pivot first), and column indices inside 1..cols.
void check_indexes(std::string_view tag, const sparse::IJA& m, std::int64_t cols, bool pivots) {
  if (m.n < 0 || m.nnz < 0) bad_block(tag, "negative order or entry count");
  const std::int32_t* ia = m.ia.data();
  if (ia[0] != 1) bad_block(tag, "the row pointers do not start at 1");
  for (std::int64_t i = 1; i <= m.n; ++i) {
    if (ia[i] < ia[i - 1]) bad_block(tag, message("the row pointers fall at row ", i));
    if (pivots && ia[i] == ia[i - 1]) bad_block(tag, message("row ", i, " holds no pivot"));
  }
  if (ia[m.n] != std::int64_t(m.nnz) + 1) bad_block(tag, "the row pointers do not end at nnz+1");
  const std::int32_t* ja = m.ja.data();
  for (std::int64_t k = 0; k < m.nnz; ++k)
    if (ja[k] < 1 || ja[k] > cols)
      bad_block(tag, message("column index ", ja[k], " of entry ", k + 1, " outside 1..", cols));
}

void check_permutation(std::string_view tag, const rt::Array<std::int32_t>& p) {
  const std::int64_t n = p.size();
  std::vector<std::uint8_t> seen(static_cast<std::size_t>(n), 0);
  for (std::int64_t i = 1; i <= n; ++i) {
    const std::int32_t v = p(i);
    if (v < 1 || v > n || seen[static_cast<std::size_t>(v - 1)])
      bad_block(tag, message("entry ", i, " (", v, ") leaves it no permutation of 1..", n));
    seen[static_cast<std::size_t>(v - 1)] = 1;
  }
}

} // namespace

void save_a22i_components(const a22i_components& c, std::string_view file, bool binary, double omega) {
  for (const matrix_block& b : matrix_blocks) check_lengths(b.tag, c.*b.m);
  const std::string name(common::trim_right(file));
  file_unit f(name, binary ? rt::Form::unformatted : rt::Form::formatted, true);
  if (binary) {
    binary_form out(f.unit());
    write_items(out, c, omega);
  } else {
    text_form out(f.unit());
    write_items(out, c, omega);
  }
  f.close();
}

void read_a22i_components(a22i_components& c, std::string_view file, bool binary, double omega,
                          std::int32_t ngen, std::int32_t& nnon_cur) {
  const std::string name(common::trim_right(file));
  std::error_code ec;
  if (::access(name.c_str(), R_OK) != 0 || std::filesystem::is_directory(name, ec)) {
    rt::print("ERROR: No A22icomponents file... ", name);
    rt::io_fail(message("read_a22i_components: cannot open file: ", name));
  }
  file_counts counts;
  {
    file_unit f(name, binary ? rt::Form::unformatted : rt::Form::formatted, false);
    if (binary) {
      binary_in in(f.unit(), name);
      read_items(in, c, binary, omega, ngen, counts);
    } else {
      text_in in(f.unit(), name);
      read_items(in, c, binary, omega, ngen, counts);
    }
    f.close();
  }

  // A file built from the reduced pedigree counts its own non-genotyped animals in all three places.
  const std::int32_t nnon_file = c.Ai11f.n;
  if (nnon_file != nnon_cur && c.Ai21.m != nnon_cur && counts.iperm != nnon_cur && c.Ai21.m == nnon_file &&
      counts.iperm == nnon_file) {
    rt::print();
    rt::print("This file seems to be created based on reduced pedigree.");
    rt::print("The number of non-genotyped animals=", nnon_file);
    nnon_cur = nnon_file;
  }
  const bool fits = !counts.diagonal_too_long && c.Ai11f.n == nnon_cur && c.Ai22.n == ngen && c.Ai21.n == ngen &&
                    c.Ai21.m == nnon_cur && counts.iperm == nnon_cur && c.A22iD.size() == ngen;
  if (!fits) {
    rt::print();
    rt::print("ERROR: size mismatch between current and saved data.");
    rt::print(" genotyped animals... current vs saved    :", ngen, c.Ai22.n);
    rt::fail(" non-genotyped animals... current vs saved:", nnon_cur, c.Ai11f.n);
  }

  // The solves and products index with these arrays unchecked.
  check_indexes(matrix_blocks[0].tag, c.Ai11f, c.Ai11f.n, true);
  check_indexes(matrix_blocks[1].tag, c.Ai21, c.Ai21.m, false);
  check_indexes(matrix_blocks[2].tag, c.Ai22, c.Ai22.n, false);
  check_permutation("iperm ", c.iperm);
}

} // namespace pedigree
