// Relationship-matrix files: the writers of the new and the old layout, and the old-layout writers
// of half- and hash-stored matrices.
#include "matrix_files.hpp"

#include <string>
#include <vector>

#include "dense/dense.hpp"
#include "matrix_files_internal.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"

namespace genomic {

using detail::id_len;
using detail::matrix_unit;
using detail::stop_with;
using detail::record_sink;

namespace {

constexpr std::size_t numbers_record = 16; // int32 i, int32 j, real8 value
// The fields are put one behind the other without padding, so the sizes are plain sums: 25 + 25 +
// 8 = 58 here, 4 + 4 + 8 = 16 above and 4 * 4 + 8 = 24 below. A change to a put sequence needs the
// same change in its constant.
constexpr std::size_t origid_record = 58;  // two 25-byte identifiers, real8 value
constexpr std::size_t old_record = 24;     // int32 i, j, genId(i), genId(j), real8 value

// Compares the first three characters, so "int" and "integer" both select the element lists. An
// absent kind gives false, but the writers test for that case before they ask here.
bool internal_kind(const std::optional<std::string_view>& kind) { return kind && kind->substr(0, 3) == "int"; }

// The name of a writer's file; a blank name stops.
std::string writer_file(std::string_view file) {
  std::string name = detail::file_name(file);
  if (name.empty()) {
    rt::write_line(6, "error in printGmA22_densem");
    rt::stop();
  }
  return name;
}

// genId must name a pedigree number for every row of a matrix of order n.
void check_genid(std::span<const std::int32_t> genId, std::int64_t n, std::string_view name) {
  // The writers index genId by row without a bounds test, so this comparison has to come before
  // their loops.
  if (static_cast<std::int64_t>(genId.size()) != n)
    stop_with("ERROR: matrix of order " + std::to_string(n) + " and " + std::to_string(genId.size()) +
              " genotyped animals for file \"" + std::string(name) + "\"");
}

// The original identifier of each genotyped animal, cut to its 25 characters; trimmed or padded.
std::vector<std::string> genotyped_ids(const genotyped_animals& ids, std::int64_t n, std::string_view name,
                                       bool trimmed) {
  check_genid(ids.genId, n, name);
  std::vector<std::string> out(static_cast<std::size_t>(n));
  for (std::int64_t k = 0; k < n; ++k) {
    const std::int32_t p = ids.genId[static_cast<std::size_t>(k)];
    // Pedigree numbers count from 1, so the identifier of p sits at p - 1. Testing p first keeps 0
    // and numbers past the end of OrigID from reaching that index.
    if (p < 1 || p > static_cast<std::int64_t>(ids.OrigID.size()))
      stop_with("ERROR: genotyped animal " + std::to_string(k + 1) + " has pedigree number " + std::to_string(p) +
                " without original identifier, file \"" + std::string(name) + "\"");
    std::string s = ids.OrigID[static_cast<std::size_t>(p - 1)].substr(0, id_len);
    if (trimmed) {
      // For an identifier of blanks alone find_last_not_of returns npos, and npos + 1 wraps to 0,
      // so the whole string is erased and an empty identifier is left.
      s.erase(s.find_last_not_of(' ') + 1);
    } else {
      // The cut above leaves at most id_len characters, so this resize can only pad, which gives
      // the fixed-width field of the binary record and of the old text layout.
      s.resize(id_len, ' ');
    }
    out[static_cast<std::size_t>(k)] = std::move(s);
  }
  return out;
}

// One element of the numbers layouts: "(2(i0,x),f0.12)".
void numbers_line(rt::text_writer& t, std::int64_t i, std::int64_t j, double v) {
  rt::put_i(t, i, 0);
  t.push_back(' ');
  rt::put_i(t, j, 0);
  t.push_back(' ');
  rt::put_f(t, v, 0, 12);
  t.end_line();
}

// Elements of the old numbers layout, i j genId(i) genId(j) value: the 24-byte record or the text
// "(4i10,f20.12)".
class old_numbers_out {
public:
  // Exactly one of the two sinks is built, chosen by lbin; add and flush then tell the layouts
  // apart by testing r_ alone.
  old_numbers_out(int unit, bool lbin) {
    if (lbin) r_.emplace(unit, old_record);
    else t_.emplace(unit);
  }
  void add(std::int32_t i, std::int32_t j, std::int32_t li, std::int32_t lj, double v) {
    if (r_) {
      // Each put hands back the position behind what it wrote: the four integers start at bytes 0,
      // 4, 8 and 12 and the value at 16, which fills the 24 bytes of old_record.
      std::byte* p = r_->next();
      p = detail::put(p, i);
      p = detail::put(p, j);
      p = detail::put(p, li);
      p = detail::put(p, lj);
      detail::put(p, v);
      return;
    }
    rt::text_writer& t = *t_;
    rt::put_i(t, i, 10);
    rt::put_i(t, j, 10);
    rt::put_i(t, li, 10);
    rt::put_i(t, lj, 10);
    rt::put_f(t, v, 20, 12);
    t.end_line();
  }
  // To be called once after the last add and before the unit is closed: it empties the record
  // buffer in binary mode and closes the text writer in text mode.
  void flush() {
    if (r_) r_->flush();
    else t_->close();
  }
private:
  std::optional<record_sink> r_;
  std::optional<rt::text_writer> t_;
};

// The text form with original identifiers, full matrix: "(2(A,1X),F0.8)" with trimmed identifiers
// (new layout) or "(2(A,1X),F12.4)" with 25-character fields (old layout).
void origid_text(const sparse::densem& M, int unit, const std::vector<std::string>& id, int w, int d) {
  const std::int64_t n = M.x.rows();
  rt::text_writer t(unit);
  // Writes all n * n elements with the row running fastest, so the lines for order 2 are (1,1),
  // (2,1), (1,2), (2,2). The column count is taken to equal the row count.
  for (std::int64_t j = 1; j <= n; ++j) {
    const double* c = M.x.col(j);
    for (std::int64_t i = 1; i <= n; ++i) {
      t += id[static_cast<std::size_t>(i - 1)];
      t.push_back(' ');
      t += id[static_cast<std::size_t>(j - 1)];
      t.push_back(' ');
      rt::put_f(t, c[i - 1], w, d);
      t.end_line();
    }
  }
  t.close();
}

// Writes the upper triangle with the diagonal, column by column: order 3 gives the six records
// (1,1), (1,2), (2,2), (1,3), (2,3), (3,3). The form with identifiers returns early and does not
// look at skipZeros.
void new_binary(const sparse::densem& M, int unit, const matrix_file_flags& f, const genotyped_animals& ids,
                const std::string& name) {
  const std::int64_t n = M.x.rows();
  if (f.origID) {
    rt::write_line(6, "Test option lbin and origID");
    const auto id = genotyped_ids(ids, n, name, false);
    record_sink r(unit, origid_record);
    for (std::int64_t j = 1; j <= n; ++j) {
      const double* c = M.x.col(j);
      for (std::int64_t i = 1; i <= j; ++i) {
        std::byte* p = r.next();
        p = detail::put_text(p, id[static_cast<std::size_t>(i - 1)], id_len);
        p = detail::put_text(p, id[static_cast<std::size_t>(j - 1)], id_len);
        detail::put(p, c[i - 1]);
      }
    }
    r.flush();
    return;
  }
  record_sink r(unit, numbers_record);
  for (std::int64_t j = 1; j <= n; ++j) {
    const double* c = M.x.col(j);
    for (std::int64_t i = 1; i <= j; ++i) {
      const double v = c[i - 1];
      // A skipped element leaves no gap in the file, because each record carries its own i and j.
      // The comparison also drops a negative zero, while a NaN is unequal to 0 and is written.
      if (f.skipZeros && v == 0.0) continue;
      std::byte* p = r.next();
      p = detail::put(p, static_cast<std::int32_t>(i));
      p = detail::put(p, static_cast<std::int32_t>(j));
      detail::put(p, v);
    }
  }
  r.flush();
}

void new_text(const sparse::densem& M, int unit, const matrix_file_flags& f, const genotyped_animals& ids,
              const std::string& name) {
  const std::int64_t n = M.x.rows();
  // Identifiers are tested before pedID, so origID wins when both flags are set, and it writes the
  // full matrix where the two numbers forms below write one triangle.
  if (f.origID) return origid_text(M, unit, genotyped_ids(ids, n, name, true), 0, 8);
  rt::text_writer t(unit);
  if (f.pedID) {
    check_genid(ids.genId, n, name);
    for (std::int64_t j = 1; j <= n; ++j) {
      const double* c = M.x.col(j);
      const std::int32_t gj = ids.genId[static_cast<std::size_t>(j - 1)];
      for (std::int64_t i = 1; i <= n; ++i) {
        const std::int32_t gi = ids.genId[static_cast<std::size_t>(i - 1)];
        // Of the two mirrored elements the one whose row has the smaller pedigree number is kept.
        // With genId = {7, 3} the lines are 7 7, 3 7 and 3 3, and the value of 3 7 is taken from
        // M(2,1), below the diagonal, so M must be symmetric.
        if (gi <= gj) numbers_line(t, gi, gj, c[i - 1]);
      }
    }
  } else {
    for (std::int64_t j = 1; j <= n; ++j) {
      const double* c = M.x.col(j);
      for (std::int64_t i = 1; i <= j; ++i) numbers_line(t, i, j, c[i - 1]);
    }
  }
  t.close();
}

} // namespace

// An absent kind prints the full matrix as rows of numbers, a kind beginning with "int" writes
// element lists. For another kind the file is opened and closed with no element written.
void printGmA22_densem(const sparse::densem& M, std::string_view file, std::optional<std::string_view> kind,
                       matrix_file_flags flags, const genotyped_animals& ids) {
  const std::string name = writer_file(file);
  matrix_unit f(name, flags.lbin ? matrix_unit::write_binary : matrix_unit::write_text);
  if (!kind) {
    if (flags.lbin) stop_with("wrong option lbin and matrix not allowed");
    dense::print_mat(M.x, std::nullopt, "(10000f12.4)", f.unit());
  } else if (internal_kind(kind)) {
    if (flags.lbin) new_binary(M, f.unit(), flags, ids, name);
    else new_text(M, f.unit(), flags, ids, name);
  }
  f.close();
}

void printGmA22_densem_old(const sparse::densem& M, std::string_view file, std::optional<std::string_view> kind,
                           matrix_file_flags flags, const genotyped_animals& ids) {
  const std::string name = writer_file(file);
  matrix_unit f(name, flags.lbin ? matrix_unit::write_binary : matrix_unit::write_text);
  const std::int64_t n = M.x.rows();
  if (!kind) {
    if (flags.lbin) stop_with("wrong option lbin and matrix not allowed");
    dense::print_mat(M.x, std::nullopt, "(10000f12.4)", f.unit());
  } else if (internal_kind(kind)) {
    // The old layout has no binary record with identifiers, so this pair of flags stops here,
    // while the new layout has the 58-byte record for it.
    if (flags.lbin && flags.origID) stop_with("wrong option lbin and OrigID not allowed");
    if (flags.origID) {
      origid_text(M, f.unit(), genotyped_ids(ids, n, name, false), 12, 4);
    } else {
      check_genid(ids.genId, n, name);
      old_numbers_out out(f.unit(), flags.lbin);
      // Both triangles are written, n * n elements, where the new layout keeps i <= j: order 3
      // gives 9 elements here and 6 there.
      for (std::int64_t j = 1; j <= n; ++j) {
        const double* c = M.x.col(j);
        const std::int32_t gj = ids.genId[static_cast<std::size_t>(j - 1)];
        for (std::int64_t i = 1; i <= n; ++i)
          out.add(static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), ids.genId[static_cast<std::size_t>(i - 1)],
                  gj, c[i - 1]);
      }
      out.flush();
    }
  }
  f.close();
}

void printGmA22_dense_symm_old(const sparse::dense_symm& S, std::string_view file,
                               std::optional<std::string_view> kind, bool lbin,
                               std::span<const std::int32_t> genId) {
  const std::string name = writer_file(file);
  matrix_unit f(name, lbin ? matrix_unit::write_binary : matrix_unit::write_text);
  const std::int64_t n = S.n;
  // The packed triangle of order n needs n(n + 1)/2 values, 10 for order 4. The length is tested
  // against S.n before the loops below read by position.
  if (static_cast<std::int64_t>(S.x.size()) < n * (n + 1) / 2)
    stop_with("ERROR: half-stored matrix of order " + std::to_string(n) + " not allocated, file \"" + name + "\"");
  if (!kind) {
    if (lbin) stop_with("wrong option lbin and matrix not allowed");
    std::vector<double> row(static_cast<std::size_t>(n));
    for (std::int64_t i = 1; i <= n; ++i) {
      // Rebuilds a full row from half storage: the pair (i, j) is handed to packed_index on both
      // sides of the diagonal, so one stored value appears in two printed places.
      for (std::int64_t j = 1; j <= n; ++j) row[static_cast<std::size_t>(j - 1)] = S.x(sparse::packed_index(i, j, n));
      rt::write(f.unit(), "(10000(f12.4,x))", row);
    }
  } else if (internal_kind(kind)) {
    check_genid(genId, n, name);
    old_numbers_out out(f.unit(), lbin);
    // For order 3 the pairs (1,1), (1,2), (1,3), (2,2), (2,3), (3,3) take positions 1 to 6. The
    // count is right only while j starts at i and at grows with each step of j.
    std::int64_t at = 1; // packed position of (i, j), row by row
    for (std::int64_t i = 1; i <= n; ++i) {
      const std::int32_t gi = genId[static_cast<std::size_t>(i - 1)];
      for (std::int64_t j = i; j <= n; ++j, ++at)
        out.add(static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), gi, genId[static_cast<std::size_t>(j - 1)],
                S.x(at));
    }
    out.flush();
  }
  f.close();
}

void printGmA22_sparse_hashm_old(const sparse::sparse_hashm& H, std::string_view file,
                                 std::optional<std::string_view> kind, bool lbin,
                                 std::span<const std::int32_t> gen_number) {
  const std::string name = writer_file(file);
  matrix_unit f(name, lbin ? matrix_unit::write_binary : matrix_unit::write_text);
  // Genotype number of a pedigree animal; 0 for one without genotype or outside the pedigree.
  auto genotype = [&](std::int64_t p) -> std::int32_t {
    return p >= 1 && p <= static_cast<std::int64_t>(gen_number.size()) ? gen_number[static_cast<std::size_t>(p - 1)]
                                                                       : 0;
  };
  // Bounded by the allocated columns as well as by the size field, so a size larger than the
  // storage cannot lead the loops past its end.
  const std::int64_t slots = std::min<std::int64_t>(H.size, H.x.cols());
  if (!kind) {
    if (lbin) stop_with("wrong option lbin and matrix not allowed");
    sparse::densem t;
    sparse::init_densem(t, H.n);
    const std::int64_t n = t.x.rows();
    for (std::int64_t k = 1; k <= slots; ++k) {
      // A slot holds row, column and value as its three entries, the two numbers stored as reals
      // and cast back here. Row 0 marks an empty slot.
      const auto r = static_cast<std::int64_t>(H.x(1, k)), c = static_cast<std::int64_t>(H.x(2, k));
      if (r == 0) continue;
      const std::int32_t a = genotype(r), b = genotype(c);
      // An animal without genotype has no row in the genotyped order: its elements are left out.
      if (a < 1 || b < 1 || a > n || b > n) continue;
      t.x(a, b) += H.x(3, k);
      // Upper storage holds an off-diagonal pair once, so the value is also added to the mirrored
      // place. The diagonal is left out because it would be counted twice.
      if (H.storage == 'u' && r != c) t.x(b, a) += H.x(3, k);
    }
    // The repeat count is the order itself, so one matrix row fills one line: order 3 gives
    // "(3(f12.4,x))".
    std::string format = "(";
    format += std::to_string(n);
    format += "(f12.4,x))";
    dense::print_mat(t.x, std::nullopt, format, f.unit());
  } else if (internal_kind(kind)) {
    old_numbers_out out(f.unit(), lbin);
    for (std::int64_t k = 1; k <= slots; ++k) {
      const auto r = static_cast<std::int32_t>(H.x(1, k)), c = static_cast<std::int32_t>(H.x(2, k));
      // Lines come in slot order, not sorted. An animal without genotype stays in the list with
      // genotype number 0, unlike in the matrix form above, and its pedigree number is still given
      // in the last two integers.
      if (r != 0) out.add(genotype(r), genotype(c), r, c, H.x(3, k));
    }
    out.flush();
  }
  f.close();
}

} // namespace genomic
