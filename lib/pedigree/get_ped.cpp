// Pedigree arrays of the genomic library: the module state, the pedigree reader GET_PED, the
// inbreeding vector, and the mean and processor-time functions.
#include <algorithm>
#include <string>
#include <vector>

#include "common/db_hash.hpp"
#include "common/filecheck.hpp"
#include "common/lines.hpp"
#include "common/timers.hpp"
#include "pedigree/arrays.hpp"
#include "pedigree/internal.hpp"
#include "pedigree/module.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pedigree {

void pedigree_arrays::reset() { *this = pedigree_arrays{}; }

pedigree_arrays& ped_arrays() { return module().arrays; }

namespace {

// The part of a file name after its last "/".
std::string base_name(const std::string& name) {
  const std::size_t k = name.find_last_of('/');
  return k == std::string::npos ? name : name.substr(k + 1);
}

// Stops on a record the reader cannot store: its number, the values and what is wrong.
[[noreturn]] void bad_record(std::int64_t record, std::int32_t a, std::int32_t s, std::int32_t d,
                             const std::string& what, const std::string& file) {
  rt::fail("GET_PED: record " + std::to_string(record) + " of \"" + file + "\" (animal " + std::to_string(a) +
           ", sire " + std::to_string(s) + ", dam " + std::to_string(d) + "): " + what);
}

// Original identifiers, years of birth and parent roles from the 10-column file.
void read_original_ids(pedigree_arrays& pa, int unit, const std::string& file, const pedigree_settings& o) {
  const std::int32_t n = pa.n;
  rt::write(6, "(/,a)", " Reading Original IDs from pedigree file ");
  pa.OrigID.allocate_bounds(0, pa.maxID);
  pa.yob.allocate(n, 1, 0);
  pa.parent_role.allocate(n, 1, 0);
  common::db_hash& table = common::db_state().origid;
  if (o.read_orig_matrix) {
    common::reset_db(table);
    common::declare_origid_table();
    common::setup_db(table, static_cast<std::int32_t>(1.7f * static_cast<float>(n)));
  }
  pa.OrigID(0).assign(1, '0');
  for (std::int32_t i = 1; i <= pa.maxID; ++i) {
    std::string& id = pa.OrigID(i);
    id.assign("UPG@");
    id.append(std::to_string(static_cast<std::int64_t>(i) - n));
  }

  rt::rewind(unit);
  std::vector<std::int32_t> ints(100, 0);
  std::vector<std::string> words(100);
  std::int64_t count = 0;
  for (;;) {
    int nf = 0;
    common::getline_unit(unit, ints, words, nf, 100);
    if (nf < 0) break;
    if (nf < 10) {
      rt::write(6, "(/,a)", " Wrong pedigree file, should be from Sarnow with original IDs in the 10th column");
      rt::stop();
    }
    ++count;
    const std::int32_t a = ints[0];
    if (a < 1 || a > n) {
      rt::fail("GET_PED: line", count, "of \"" + file + "\": animal", a, "outside 1 ..", n);
    }
    const std::string id = words[9].substr(0, orig_id_len);
    pa.OrigID(a) = id;
    if (o.read_orig_matrix) {
      common::insert_el_char(table, "OrigID", id);
      common::insert_el_int(table, "ren", a);
    }
    pa.yob(a) = ints[4] < 0 ? -ints[4] : ints[4];
    pa.parent_role(a) = (ints[7] > 0 ? 1 : 0) + (ints[8] > 0 ? 2 : 0);
  }
  if (o.msg > 100) {
    rt::print("Original IDs read: ", count);
    for (std::int64_t i = 1; i <= std::min<std::int64_t>(count, n); ++i) {
      std::string id = pa.OrigID(i);
      id.resize(orig_id_len, ' ');
      rt::write(6, "(6i10,1x,a)", pa.ped(i, 1), pa.ped(i, 2), pa.ped(i, 3), pa.ped(i, 4), pa.yob(i),
                pa.parent_role(i), id);
    }
  }
}

} // namespace

bool internal::read_pedigree_record(int unit, std::span<std::int32_t> v, std::int64_t record) {
  // A sentinel left in every target after an end of file tells a clean end from a cut record.
  constexpr std::int32_t unset = INT32_MIN;
  std::fill(v.begin(), v.end(), unset);
  const rt::ReadStatus st = rt::read_free(unit, v);
  if (st == rt::ReadStatus::ok) return true;
  const std::string k = std::to_string(v.size()) + " integers";
  const std::string which = "record " + std::to_string(record) + " of \"" + rt::name_of(unit) + "\" (line " +
                            std::to_string(rt::lines_read(unit)) + ")";
  if (st == rt::ReadStatus::end) {
    if (std::all_of(v.begin(), v.end(), [](std::int32_t x) { return x == unset; })) return false;
    rt::io_fail("end of file inside " + which + ": " + k + " needed");
  }
  rt::io_fail(which + " does not read as " + k);
}

bool GET_PED(const std::optional<std::string>& file_name, std::optional<int> unit, const pedigree_settings& o,
             bool keep_groups) {
  pedigree_arrays& pa = ped_arrays();
  if (!file_name && !unit) {
    rt::fail("GET_PED: either filename or unit has to be present");
  }
  const int u = unit.value_or(1);
  if (file_name) rt::open(u, *file_name, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  rt::rewind(u);
  // Carriage returns would end up in the original identifiers (the tenth field).
  common::check_newline(u);
  const std::string file = base_name(std::string(common::trim_right(rt::name_of(u))));

  // Records of three integers (animal, sire, dam) up to the end of the file: a record that does not
  // read stops, as every reader of the file does, instead of ending the pedigree there.
  std::int32_t r[3] = {0, 0, 0};
  std::int64_t count = 0;
  while (internal::read_pedigree_record(u, r, count + 1)) ++count;
  rt::write(6, "(a,i0,a,a,a)", " Read ", count, " animals from pedigree file: ", "\"" + file, "\"");
  if (count == 0) {
    rt::fail("GET_PED: no animals in pedigree file");
  }
  if (count > INT32_MAX - 1) {
    rt::fail("GET_PED: too many records in \"" + file + "\":", count);
  }
  const std::int32_t n = static_cast<std::int32_t>(count);
  pa.n = n;
  pa.ped.allocate(n, 4, 0);

  rt::rewind(u);
  bool found_not_parents_first = false;
  std::int64_t record = 0;
  while (internal::read_pedigree_record(u, r, record + 1)) {
    ++record;
    const std::int32_t a = r[0];
    std::int32_t s = r[1], d = r[2];
    // A renumbered pedigree has one record for each of the numbers 1..n.
    if (a < 1 || a > n) bad_record(record, a, s, d, "animal outside 1 .. " + std::to_string(n), file);
    if (s < 0 || d < 0) bad_record(record, a, s, d, "negative parent", file);
    if (a == s || a == d) {
      rt::write(6, "(a,3i12)", " Animal Id equal to Sire/Dam Id - relationships removed !!", a, s, d);
      s = 0;
      d = 0;
    }
    pa.ped(a, 1) = a;
    pa.ped(a, 2) = s;
    pa.ped(a, 3) = d;
    if (!pa.not_parents_first && ((a <= s && s <= n) || (a <= d && d <= n))) {
      pa.not_parents_first = found_not_parents_first = true;
      if (o.msg > 0)
        rt::write(6, "(a)", " Pedigree was in not chronological order (parent first), reodering will be performed!!!");
    }
  }
  pa.maxID = *std::max_element(pa.ped.begin(), pa.ped.end());
  if (!keep_groups && pa.maxID > n) {
    rt::write(6, "(/,a)", " Pedigree with UPG - setting to zero to create A22");
    for (std::int32_t& v : pa.ped)
      if (v > n) v = 0;
  }
  pa.f.allocate_bounds(0, n, 0.0);
  if (o.readOrigId) read_original_ids(pa, u, file, o);
  return found_not_parents_first;
}

void reset_f(double value) {
  pedigree_arrays& pa = ped_arrays();
  pa.f.allocate_bounds(0, pa.ped.rows(), value);
  pa.f(0) = 0.0;
}

void init_f(double value) { reset_f(value); }

double mean_vector(std::span<const double> x, std::int64_t stride) {
  if (x.empty() || stride < 1) return 0.0;
  double s = 0.0;
  std::int64_t k = 0;
  for (std::size_t i = 0; i < x.size(); i += static_cast<std::size_t>(stride), ++k) s += x[i];
  return s / static_cast<double>(k);
}

float cpu_seconds() { return common::cputime(); }

} // namespace pedigree
