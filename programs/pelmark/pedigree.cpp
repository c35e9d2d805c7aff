// Pelmark pedigree: the fields of the pedigree table, the record reader and identifier checks, the
// reading of the pedigree file into the table and the sire and dam links by running number.
#include <algorithm>
#include <limits>
#include <string>

#include "common/db_hash.hpp"
#include "common/identifiers.hpp"
#include "common/lines.hpp"
#include "common/strict.hpp"
#include "common/timers.hpp"
#include "pelmark.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pelmark {

namespace {


void write_error_line(std::string_view tag, const std::array<std::string, 3>& ids) {
  rt::write_line(errors_unit, std::string(tag) + ' ' + ids[0] + ' ' + ids[1] + ' ' + ids[2]);
}

// Years are read in a range whose estimates (year - gap, negated) stay 32-bit integers.
constexpr std::int64_t min_year = std::numeric_limits<std::int32_t>::min() + 8;

} // namespace

void declare_ped_fields(pelmark_options& o) {
  common::db_hash& t = o.pelmark_pedigree_hash;
  common::init_db(t);
  for (const char* f : {"animID", "sireID", "damID", "sireIDo", "damIDo"}) common::add_fields(t, f, "char", o.alpha_size);
  for (const char* f : {"geno", "yob", "mate", "ren", "stat", "flgsire", "flgdam", "kinship"})
    common::add_fields(t, f, "int");
  common::set_index(t, "animID");
  if (o.msglev > 0) common::print_db_status(t);
}

std::int32_t pedigree_capacity(std::int64_t records) {
  // The product in single precision, truncated, as the table was always sized.
  const float cap = 1.7f * static_cast<float>(records);
  const std::int32_t c = cap >= 2.0e9f ? 2000000000 : static_cast<std::int32_t>(cap);
  return std::max(c, 10000);
}

void read_ped_record(pelmark_options& o, std::array<std::string, 3>& ids, bool print) {
  if (print) {
    rt::write_line(6, "");
    rt::write_line(6, o.yob_flag ? " Fields to read:  animal, sire, dam ,yob" : " Fields to read:  animal, sire, dam");
    return;
  }
  std::string_view rec;
  const rt::ReadStatus st = rt::read_line_view(ped_unit, rec);
  if (st == rt::ReadStatus::end) {
    o.read_status = 1;
    return;
  }
  // A record that does not read would end the pedigree early and leave its animals out.
  if (st != rt::ReadStatus::ok) rt::io_fail("Error reading " + common::where_on(ped_unit));
  o.read_status = 0;
  const int n = common::split_id_record(rec, o.words);
  if (n < 3) {
    rt::write_line(6, " Error in reading pedigree information, less than 3 columns!!");
    rt::write_line(6, " in " + common::where_on(ped_unit));
    rt::stop();
  }
  common::check_id_lengths(std::span<const std::string>(o.words).first(3), o.alpha_size, ped_unit);
  for (int k = 0; k < 3; ++k) ids[static_cast<std::size_t>(k)] = common::pad_id(o.words[static_cast<std::size_t>(k)], o.alpha_size);
  if (o.yob_flag) {
    if (n < 4) {
      rt::write(6, "(a,1x,i0)", " Error in reading pedigree information, less than 4 columns!!", n);
      rt::write_line(6, " in " + common::where_on(ped_unit));
      rt::stop();
    }
    o.line_yob = static_cast<std::int32_t>(common::read_int(o.words[3], common::where_on(ped_unit), min_year));
  }
}

void check_ped_ids(pelmark_options& o, std::array<std::string, 3>& ids, const std::string& code, bool log) {
  for (std::string& id : ids)
    if (common::is_missing_id(id)) id = code;
  std::string& animal = ids[0];
  std::string& sire = ids[1];
  std::string& dam = ids[2];
  auto error = [&](std::string_view tag) {
    ++o.ped_errors;
    if (log) write_error_line(tag, ids);
    sire = code;
    dam = code;
  };
  if (animal == sire) error("    ID_equal_sireID");
  if (animal == dam) error("    ID_equal_damID");
  if (sire == dam && sire != code) error("    sireID_equal_damID");
}

void read_pedigree(pelmark_options& o) {
  common::db_hash& t = o.pelmark_pedigree_hash;
  const std::string code = common::missing_parent_codes(o.alpha_size);
  const float t0 = common::cputime();
  o.n_animals = 0;
  o.line_yob = 0;
  std::int64_t records = 0;
  std::array<std::string, 3> ids;

  while (true) {
    read_ped_record(o, ids, false);
    if (o.read_status != 0) break;
    ++records;
    check_ped_ids(o, ids, code, true);
    const std::string& animal = ids[0];
    // No record exists to receive the parents of an unknown animal.
    if (animal == code && (ids[1] != code || ids[2] != code)) {
      rt::write_line(6, " Animal identifier unknown (\"0\") with a known parent in " + common::where_on(ped_unit));
      rt::stop();
    }
    for (int role = 0; role < 3; ++role) {
      const std::string& id = ids[static_cast<std::size_t>(role)];
      if (id == code) continue;
      common::insert_el_char(t, "animID", id);
      if (common::get_el_int(t, "ren") == 0) {
        ++o.n_animals;
        common::insert_el_int(t, "ren", o.n_animals);
      }
      if (role == 0) {
        if (common::get_el_int(t, "stat") != 0) {
          rt::print("Duplicated animal: ", id);
          rt::stop();
        }
        common::insert_el_int(t, "stat", 1);
        if (o.line_yob != 0) common::insert_el_int(t, "yob", o.line_yob);
        common::insert_el_char(t, "sireID", code);
        common::insert_el_char(t, "damID", code);
      } else {
        if (o.yob_flag && o.line_yob != 0) {
          // A parent's year is estimated from its earliest progeny (stored negative: an estimate).
          const std::int32_t v = common::get_el_int(t, "yob");
          const std::int32_t est = o.line_yob - o.parent_age_gap;
          if (v == 0) common::insert_el_int(t, "yob", -est);
          else if (v < 0) common::insert_el_int(t, "yob", -std::min(-v, est));
        }
        if (common::get_el_int(t, "stat") == 0) {
          common::insert_el_char(t, "sireID", code);
          common::insert_el_char(t, "damID", code);
        }
        common::find_rec(t, animal);
        common::insert_el_char(t, role == 1 ? "sireID" : "damID", id);
        common::insert_el_char(t, role == 1 ? "sireIDo" : "damIDo", id);
      }
    }
  }

  common::pedigree_read_summary(o.ped_file, records, o.n_animals, t.filled, t0, o.ped_errors, o.errors_file);
}

void getpedhash(pelmark_options& o) {
  common::db_hash& t = o.pelmark_pedigree_hash;
  const std::int32_t n = t.filled;
  o.ped_links.allocate(std::max(n, 0), 4, 0);
  for (std::int32_t r = 1; r <= n; ++r) {
    o.ped_links(r, 3) = std::numeric_limits<std::int32_t>::max();
    o.ped_links(r, 4) = std::numeric_limits<std::int32_t>::max();
  }
  std::string sire, dam;
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    const std::int32_t slot = t.current;
    const std::int32_t r = common::get_el_int(t, "ren");
    common::get_el_char(t, "sireID", sire);
    common::get_el_char(t, "damID", dam);
    const std::int32_t s = common::find_rec(t, sire) ? common::get_el_int(t, "ren") : 0;
    const std::int32_t d = common::find_rec(t, dam) ? common::get_el_int(t, "ren") : 0;
    t.current = slot;  // the walk goes on from this record
    o.ped_links(r, 1) = s;
    o.ped_links(r, 2) = d;
  }
}

} // namespace pelmark
