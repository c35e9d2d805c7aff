// Diagonal and element list of the matrix held in the APY blocks, in original positions.
//
// The sorted list walks only the pairs it writes: for a core animal i every j <= i, for a non-core
// animal i the core animals before it (in file order) and i itself. The elements go to one of three
// writers: binary records, text lines of the element format through the single-item editors into
// a large buffer, or text lines of any other format through the format interpreter.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "genomic/apy/apy_blocks.hpp"
#include "genomic/apy/files_internal.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"

namespace genomic {
namespace {

using apy_files::idx;

// Elements written from each block, in 64 bits (np ny passes 2^31 long before n does).
struct element_counts {
  std::int64_t pp = 0, py = 0, yy = 0;
};

// One 16-byte record per element.
class binary_writer {
public:
  explicit binary_writer(int unit) : unit_(unit) {}
  void put(std::int32_t first, std::int32_t second, double v) {
    std::byte b[16];
    std::memcpy(b, &first, 4);
    std::memcpy(b + 4, &second, 4);
    std::memcpy(b + 8, &v, 8);
    rt::write_record(unit_, b);
  }
  void finish() {}

private:
  int unit_;
};

// Lines "first second value" as (2(i0,x),f0.12) writes them.
class element_text_writer {
public:
  explicit element_text_writer(int unit) : out_(unit) {}
  void put(std::int32_t first, std::int32_t second, double v) {
    rt::put_i(out_, first, 0);
    out_ += ' ';
    rt::put_i(out_, second, 0);
    out_ += ' ';
    rt::put_f(out_, v, 0, 12);
    out_.end_line();
  }
  void finish() { out_.close(); }

private:
  rt::text_writer out_;
};

// Lines of any other format, one application of the format per element.
class format_text_writer {
public:
  format_text_writer(int unit, std::string_view format) : out_(unit), format_(rt::Format::get(format)) {}
  void put(std::int32_t first, std::int32_t second, double v) {
    const rt::Item it[3] = {rt::Item::of(first), rt::Item::of(second), rt::Item::of(v)};
    rt::put_format(out_, format_, it);
    out_.flush_if_full();
  }
  void finish() { out_.close(); }

private:
  rt::text_writer out_;
  const rt::Format& format_;
};

// True for the format of matrix element lines, blanks and letter case aside.
bool is_element_format(std::string_view format) {
  std::string f;
  for (char c : format)
    if (c != ' ') f += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return f == "(2(i0,x),f0.12)" || f == "(2(i0,1x),f0.12)";
}

// Opens the file, hands walk(writer) the writer of the form and closes the file; returns the counts.
template <class Walk>
element_counts write_elements(std::string_view file, bool binary, std::string_view format, Walk walk) {
  const std::string name = apy_files::file_name(file);
  const int u = apy_files::open_for_write(name, binary);
  element_counts c;
  apy_files::with_unit(u, [&] {
    if (binary) {
      binary_writer w(u);
      c = walk(w);
      w.finish();
    } else if (is_element_format(format)) {
      element_text_writer w(u);
      c = walk(w);
      w.finish();
    } else {
      format_text_writer w(u, format);
      c = walk(w);
      w.finish();
    }
  });
  return c;
}

std::int32_t pos32(idx i) { return static_cast<std::int32_t>(i); }

// The permutation covers positions 1..n (checked in test builds).
void check_positions([[maybe_unused]] const rt::Array<std::int32_t>& p, [[maybe_unused]] idx n) {
  RT_CHECK_INDEX("APY permutation entries", n, 0, p.size());
  for (idx i = 1; i <= n; ++i) RT_CHECK_INDEX("APY position", static_cast<idx>(p(i)), 1, n);
}

// Rows of Gpp (columns 1 to the last row's position) and of Gpy for a run of consecutive core
// positions, copied row by row: the sorted walk reads whole rows of a core animal, which in the
// column-major blocks are strided by a column's length. Extra memory: 16 (np + ny) doubles.
class core_rows {
public:
  explicit core_rows(const apy& a) : a_(a) {}
  // Makes the row of core position p available.
  void load(idx p) {
    if (p >= r0_ && p < r0_ + rows_) return;
    const idx np = a_.np, ny = a_.ny, ldp = a_.Gpp.rows(), ldy = a_.Gpy.rows();
    r0_ = p;
    rows_ = std::min<idx>(panel_rows, np - p + 1);
    wpp_ = p + rows_ - 1;
    pp_.resize(static_cast<std::size_t>(rows_ * wpp_));
    py_.resize(static_cast<std::size_t>(rows_ * ny));
    const double* gpp = a_.Gpp.data() + (p - 1);
    const double* gpy = a_.Gpy.data() + (p - 1);
    for (idx c = 0; c < wpp_; ++c)
      for (idx r = 0; r < rows_; ++r) pp_[static_cast<std::size_t>(r * wpp_ + c)] = gpp[r + c * ldp];
    for (idx c = 0; c < ny; ++c)
      for (idx r = 0; r < rows_; ++r) py_[static_cast<std::size_t>(r * ny + c)] = gpy[r + c * ldy];
  }
  // Element c - 1 is Gpp(p, c) for c <= p (and up to the panel's last row).
  const double* pp(idx p) const { return pp_.data() + (p - r0_) * wpp_; }
  // Element c - 1 is Gpy(p, c).
  const double* py(idx p) const { return py_.data() + (p - r0_) * a_.ny; }

private:
  static constexpr idx panel_rows = 16;
  const apy& a_;
  idx r0_ = 0, rows_ = 0, wpp_ = 0;
  std::vector<double> pp_, py_;
};

// Sorted by the second original position, then the first.
template <class Writer>
element_counts walk_sorted(const apy& a, Writer& w) {
  const idx np = a.np, ny = a.ny, n = np + ny;
  apy_files::check_extents(a);
  check_positions(a.perm, n);
  element_counts c;
  const std::int32_t* perm0 = a.perm.data();
  auto perm = [perm0](idx i) -> idx { return perm0[i - 1]; };
  // The core animals in file order: those before a non-core animal are a prefix.
  std::vector<std::int32_t> core_lines;
  core_lines.reserve(static_cast<std::size_t>(std::max<idx>(np, 0)));
  for (idx i = 1; i <= n; ++i)
    if (perm(i) <= np) core_lines.push_back(pos32(i));
  const idx ldp = a.Gpp.rows(), ldy = a.Gpy.rows();
  const double* gpp = a.Gpp.data();
  const double* gpy = a.Gpy.data();
  core_rows rows(a);
  std::size_t cores_before = 0;
  for (idx i = 1; i <= n; ++i) {
    const idx pi = perm(i);
    if (pi <= np) {
      rows.load(pi);
      const double* pp_row = rows.pp(pi);
      const double* py_row = rows.py(pi);
      for (idx j = 1; j <= i; ++j) {
        const idx pj = perm(j);
        if (pj <= np) {
          // Core animals keep their file order, so pj <= pi; the other case reads column pi.
          w.put(pos32(j), pos32(i), pj <= pi ? pp_row[pj - 1] : gpp[(pj - 1) + (pi - 1) * ldp]);
          ++c.pp;
        } else {
          w.put(pos32(j), pos32(i), py_row[pj - np - 1]);
          ++c.py;
        }
      }
      ++cores_before;
    } else {
      const double* col = gpy + (pi - np - 1) * ldy;
      for (std::size_t k = 0; k < cores_before; ++k) {
        const std::int32_t j = core_lines[k];
        w.put(j, pos32(i), col[perm(j) - 1]);
      }
      c.py += static_cast<std::int64_t>(cores_before);
      w.put(pos32(i), pos32(i), a.Gyy(pi - np));
      ++c.yy;
    }
  }
  return c;
}

// Block order, each element as (larger, smaller).
template <class Writer>
element_counts walk_blocks(const apy& a, Writer& w) {
  const idx np = a.np, ny = a.ny;
  apy_files::check_extents(a);
  check_positions(a.iperm, np + ny);
  element_counts c;
  auto put = [&](idx r, idx s, double v) {
    const idx p = a.iperm(r), q = a.iperm(s);
    w.put(pos32(std::max(p, q)), pos32(std::min(p, q)), v);
  };
  for (idx j = 1; j <= np; ++j)
    for (idx i = j; i <= np; ++i) put(i, j, a.Gpp(i, j));
  for (idx j = 1; j <= ny; ++j)
    for (idx i = 1; i <= np; ++i) put(i, np + j, a.Gpy(i, j));
  for (idx k = 1; k <= ny; ++k) put(np + k, np + k, a.Gyy(k));
  c.pp = np * (np + 1) / 2;
  c.py = np * ny;
  c.yy = ny;
  return c;
}

} // namespace

void apy_diag_gi(apy& a) {
  a.diag_gi.clear();
  a.diag_gi.allocate(std::max<std::int32_t>(a.nGen, 0), 1, 0.0);
  for (idx k = 1; k <= a.np; ++k) a.diag_gi(a.iperm(k)) = a.Gpp(k, k);
  for (idx k = 1; k <= a.ny; ++k) a.diag_gi(a.iperm(a.np + k)) = a.Gyy(k);
}

void save_apy_gi_dense(const apy& a, std::string_view file, bool binary, std::string_view format, int verbosity) {
  const element_counts c =
      write_elements(file, binary, format, [&](auto& w) { return walk_sorted(a, w); });
  if (verbosity <= 0) return;
  const std::int64_t np = a.np, ny = a.ny;
  rt::write(6, "(a,3i11)", "   saved elements in Gpp, Gpy, and Gyy =", c.pp, c.py, c.yy);
  rt::write(6, "(a,i11)", "   total number of elements            =", c.pp + c.py + c.yy);
  rt::write(6, "(a,i11)", "   expected number of elements         =", np * (np + ny) + ny);
}

void save_apy_gi_dense_blockwise(const apy& a, std::string_view file, bool binary, std::string_view format) {
  write_elements(file, binary, format, [&](auto& w) { return walk_blocks(a, w); });
}

} // namespace genomic
