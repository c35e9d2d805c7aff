// Relationship-matrix files: the readers of the new layout (positions or binary original
// identifiers), of original-identifier text and of the old layout into dense, half- and
// hash-stored matrices.
#include "matrix_files.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/db_hash.hpp"
#include "common/filecheck.hpp"
#include "common/lines.hpp"
#include "matrix_files_internal.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {

using detail::id_len;
using detail::matrix_unit;
using detail::record_elements;
using detail::stop_with;
using detail::take;
using detail::text_elements;

namespace {

const char* const hint_ascii = " Check file to be in ASCII format delimited with blank with columns: i j val";
const char* const hint_binary = " Check file to be in BINARY format with columns: i j val";
const char* const hint_old_ascii = " Check file to be in ASCII format delimited with blank with columns: i j li lj val";
const char* const hint_old_binary = " Check file to be in BINARY format with columns: i j li lj  val";

// The file of a reader: its name checked to exist, then opened.
struct reader_file {
  std::string name;
  matrix_unit unit;
  reader_file(std::string_view file, bool binary)
      : name(checked(file)), unit(name, binary ? matrix_unit::read_binary : matrix_unit::read_text) {}
  static std::string checked(std::string_view file) {
    std::string n = detail::file_name(file);
    common::check_file(n);
    return n;
  }
};

// Where an element is: "line 7" of a text file, "record 7" of a binary one (the text is made only
// for a message).
struct place {
  bool binary;
  std::int64_t at;
  std::string text() const { return (binary ? "record " : "line ") + std::to_string(at); }
};

// The elements of one file, text or binary, each with nint integers and a value.
class element_source {
public:
  element_source(int unit, bool binary, int nint)
      : binary_(binary), nint_(nint), text_(unit, nint), rec_(unit, 4 * static_cast<std::size_t>(nint) + 8) {}
  bool next() {
    if (binary_) {
      if (rec_.next() != rt::ReadStatus::ok) return false;
      for (int k = 0; k < nint_; ++k) ints_[k] = take<std::int32_t>(rec_.data() + 4 * k);
      value_ = take<double>(rec_.data() + 4 * nint_);
      return true;
    }
    if (text_.next() != rt::ReadStatus::ok) return false;
    for (int k = 0; k < nint_; ++k) ints_[k] = text_.i(k);
    value_ = text_.value();
    return true;
  }
  std::int32_t i(int k) const { return ints_[k]; }
  double value() const { return value_; }
  place where() const { return {binary_, binary_ ? rec_.record() : text_.line()}; }
private:
  bool binary_;
  int nint_;
  text_elements text_;
  record_elements rec_;
  std::int32_t ints_[4] = {0, 0, 0, 0};
  double value_ = 0.0;
};

// Positions read from a file must lie in 1..n.
void check_position(std::int32_t i, std::int32_t j, std::int64_t n, const std::string& name,
                    place where) {
  if (i < 1 || j < 1 || i > n || j > n)
    stop_with("ERROR: position out of 1.." + std::to_string(n) + " in file \"" + name + "\", " + where.text() +
              ": i=" + std::to_string(i) + " j=" + std::to_string(j));
}

void count_line(std::int64_t count, const std::string& name) { rt::print(count, "elements read from: " + name); }

void none_read(std::int64_t count, const char* hint) {
  if (count > 0) return;
  rt::write_line(6, " No elements read from matrix !!!!");
  rt::write_line(6, hint);
  rt::stop();
}

std::int32_t order_of(std::size_t n) {
  if (n > static_cast<std::size_t>(INT32_MAX)) rt::stop("too many genotyped animals for a dense matrix");
  return static_cast<std::int32_t>(n);
}

// The genotype position of an original identifier: looked up in the identifier table, then in the
// pedigree's genotype numbers. A missing identifier stops as the system reports it; an animal
// outside the pedigree or without genotype stops naming the file and the element.
std::int32_t origid_position(const genotyped_animals& ids, std::string_view id25, std::int64_t n,
                             const std::string& name, place where) {
  if (!ids.origid_table) rt::stop("original identifiers are not read: no identifier table");
  common::db_hash& table = *ids.origid_table;
  if (!common::find_rec(table, id25)) {
    rt::fail("ERROR Orig_id " + std::string(id25) + " not found");
  }
  const std::int32_t p = common::get_el_int(table, "ren");
  const std::int32_t g =
      p >= 1 && p <= static_cast<std::int64_t>(ids.gen_number.size()) ? ids.gen_number[static_cast<std::size_t>(p - 1)] : 0;
  if (g < 1 || g > n)
    stop_with("ERROR Orig_id " + std::string(common::trim_right(id25)) + " is not a genotyped animal (pedigree number " +
              std::to_string(p) + "), file \"" + name + "\", " + where.text());
  return g;
}

// Old layout check: li and lj must be the pedigree numbers of genotyped animals i and j.
void check_genid(std::span<const std::int32_t> genId, std::int32_t i, std::int32_t j, std::int32_t li,
                 std::int32_t lj, const std::string& name, bool other_format_line) {
  const std::int32_t gi = genId[static_cast<std::size_t>(i - 1)], gj = genId[static_cast<std::size_t>(j - 1)];
  if (li == gi && lj == gj) return;
  rt::write(6, "(a,a,4(i0,1x))", " READGmA22_DENSEM: vector genId not match data file: ", name, i, gi, j, gj);
  if (other_format_line) rt::write_line(6, "or other format");
  rt::stop();
}

// The elements of the old numbers layout, checked; add(i, j, li, lj, value) stores one.
template <class Add>
std::int64_t read_old(const reader_file& f, bool lbin, std::span<const std::int32_t> genId, bool other_format_line,
                      Add add) {
  const std::int64_t n = static_cast<std::int64_t>(genId.size());
  element_source e(f.unit.unit(), lbin, 4);
  std::int64_t count = 0;
  while (e.next()) {
    const std::int32_t i = e.i(0), j = e.i(1);
    check_position(i, j, n, f.name, e.where());
    check_genid(genId, i, j, e.i(2), e.i(3), f.name, other_format_line);
    add(i, j, e.i(2), e.i(3), e.value());
    ++count;
  }
  return count;
}

// Mirrored elements are added at (min(i, j), max(i, j)) only and copied to the lower triangle at
// the end: each pair's values are added in file order either way, so the sums are the same, and
// the reading touches memory in the file's order instead of across the columns.
void mirror_upper(sparse::densem& M) {
  const std::int64_t n = M.x.rows();
  constexpr std::int64_t tile = 64;
  for (std::int64_t jb = 1; jb <= n; jb += tile)
    for (std::int64_t ib = 1; ib <= jb; ib += tile)
      for (std::int64_t i = ib; i < std::min(ib + tile, n + 1); ++i) {
        double* c = M.x.col(i);
        for (std::int64_t j = std::max(jb, i + 1); j < std::min(jb + tile, n + 1); ++j) c[j - 1] = M.x(i, j);
      }
}

// The new numbers layout, mirrored, with the triangle check.
std::int64_t read_numbers(sparse::densem& M, const reader_file& f, bool lbin) {
  const std::int64_t n = M.x.rows();
  element_source e(f.unit.unit(), lbin, 2);
  std::int64_t count = 0;
  int triangle = 0; // 1 upper, -1 lower, 0 not known yet
  while (e.next()) {
    std::int32_t i = e.i(0), j = e.i(1);
    check_position(i, j, n, f.name, e.where());
    if (i != j) {
      const int side = i < j ? 1 : -1;
      if (triangle == 0) triangle = side;
      else if (side != triangle) stop_with("Mixed upper and lower diagonals or full storage in old format");
      if (i > j) std::swap(i, j);
    }
    M.x(i, j) += e.value();
    ++count;
  }
  mirror_upper(M);
  return count;
}

// Binary records of the new original-identifier layout, mirrored.
std::int64_t read_origid_records(sparse::densem& M, const reader_file& f, const genotyped_animals& ids) {
  const std::int64_t n = M.x.rows();
  record_elements e(f.unit.unit(), 2 * id_len + 8);
  std::int64_t count = 0;
  while (e.next() == rt::ReadStatus::ok) {
    const auto* p = reinterpret_cast<const char*>(e.data());
    const place where{true, e.record()};
    const std::int32_t i = origid_position(ids, std::string_view(p, id_len), n, f.name, where);
    const std::int32_t j = origid_position(ids, std::string_view(p + id_len, id_len), n, f.name, where);
    const double v = take<double>(e.data() + 2 * id_len);
    M.x(std::min(i, j), std::max(i, j)) += v;
    ++count;
  }
  mirror_upper(M);
  return count;
}

} // namespace

void read_matrix_ijv(sparse::densem& M, std::string_view file, bool lbin, std::int32_t ngen) {
  reader_file f(file, lbin);
  sparse::init_densem(M, ngen);
  const std::int64_t count = read_numbers(M, f, lbin);
  count_line(count, f.name);
  none_read(count, lbin ? hint_binary : hint_ascii);
  f.unit.close();
}

void read_matrix_origid(sparse::densem& M, std::string_view file, bool lbin, bool origID,
                        const genotyped_animals& ids) {
  reader_file f(file, lbin);
  sparse::init_densem(M, order_of(ids.genId.size()));
  const std::int64_t count = lbin && origID ? read_origid_records(M, f, ids) : read_numbers(M, f, lbin);
  count_line(count, f.name);
  none_read(count, lbin ? hint_binary : hint_ascii);
  f.unit.close();
}

void read_matrix_origid_text(sparse::densem& M, std::string_view file, const genotyped_animals& ids,
                             bool binaries_files) {
  reader_file f(file, false);
  const std::int32_t n = order_of(ids.genId.size());
  sparse::init_densem(M, n);
  std::vector<std::string> words(64);
  std::string_view line;
  std::int64_t count = 0, at = 0;
  while (rt::read_line_view(f.unit.unit(), line) == rt::ReadStatus::ok) {
    ++at;
    int nw = 0;
    common::nums2(line.substr(0, 1024), nw, {}, words, 128);
    double v = 0.0;
    if (nw < 3 || rt::read_free_text(words[2], v) != rt::ReadStatus::ok)
      rt::io_fail("cannot read the value of an element in file: " + f.name + " line " + std::to_string(at));
    const place where{false, at};
    const std::int32_t i = origid_position(ids, std::string_view(words[0]).substr(0, id_len), n, f.name, where);
    const std::int32_t j = origid_position(ids, std::string_view(words[1]).substr(0, id_len), n, f.name, where);
    M.x(i, j) += v;
    ++count;
  }
  count_line(count, f.name);
  none_read(count, binaries_files ? hint_binary : hint_ascii);
  f.unit.close();
}

void READGmA22_DENSEM(sparse::densem& M, std::string_view file, bool lbin, std::span<const std::int32_t> genId) {
  reader_file f(file, lbin);
  sparse::init_densem(M, order_of(genId.size()));
  const std::int64_t count = read_old(f, lbin, genId, true, [&](std::int32_t i, std::int32_t j, std::int32_t,
                                                                std::int32_t, double v) { M.x(i, j) += v; });
  count_line(count, f.name);
  none_read(count, lbin ? hint_old_binary : hint_old_ascii);
  f.unit.close();
}

void READGmA22_SPARSE_HASHM(sparse::sparse_hashm& H, std::string_view file, bool lbin,
                            std::span<const std::int32_t> genId) {
  reader_file f(file, lbin);
  sparse::init_hashm(H, order_of(genId.size()));
  const std::int64_t count =
      read_old(f, lbin, genId, false, [&](std::int32_t, std::int32_t, std::int32_t li, std::int32_t lj, double v) {
        sparse::add_hashm(v, li, lj, H);
      });
  f.unit.close();
  count_line(count, f.name);
}

void READGmA22_DENSE_SYMM(sparse::dense_symm& S, std::string_view file, bool lbin,
                          std::span<const std::int32_t> genId) {
  reader_file f(file, lbin);
  sparse::init_dense_symm(S, order_of(genId.size()));
  const std::int64_t count =
      read_old(f, lbin, genId, false, [&](std::int32_t i, std::int32_t j, std::int32_t, std::int32_t, double v) {
        if (i <= j) sparse::add_dense_symm(v, i, j, S);
      });
  count_line(count, f.name);
  f.unit.close();
}

} // namespace genomic
