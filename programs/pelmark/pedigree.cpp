// Pelmark pedigree: the fields of the pedigree table, the record reader and identifier checks, the
// reading of the pedigree file into the table and the sire and dam links by running number.
#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "common/db_hash.hpp"
#include "common/filecheck.hpp"
#include "common/identifiers.hpp"
#include "common/lines.hpp"
#include "common/strict.hpp"
#include "common/timers.hpp"
#include "pelmark.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pelmark {

namespace {

// Years are read in a range whose estimates (year - gap, negated) stay 32-bit integers.
constexpr std::int64_t min_year = std::numeric_limits<std::int32_t>::min() + 8;

// Starts the loads of the table slots where the first three fields of a record would start their
// look-ups (a record of the table spans a few cache lines; a key that collided lies further on).
void prefetch_record_slots(const common::db_hash& t, std::string_view rec, const std::string& code) {
  const std::int32_t w = t.key_words();
  const std::size_t lines = (static_cast<std::size_t>(t.reclen) * 4 + 63) / 64;
  std::size_t p = 0;
  for (int k = 0; k < 3; ++k) {
    p = rec.find_first_not_of(' ', p);
    if (p == std::string_view::npos) return;
    const std::size_t e = std::min(rec.find(' ', p), rec.size());
    const std::string_view id = rec.substr(p, e - p);
    p = e;
    if (common::is_missing_id(id) || id.size() > code.size()) continue;
    std::int32_t key[common::db_max_key_words];
    common::pack_text(id, w, key);
    const char* slot = reinterpret_cast<const char*>(t.records.col(common::hash_start_slot(key, w, t.entries)));
    for (std::size_t c = 0; c < lines; ++c) __builtin_prefetch(slot + 64 * c);
  }
}

} // namespace

void declare_ped_fields() {
  const pelmark_options& o = options();
  pelmark_state& st = state();
  common::db_hash& t = st.pelmark_pedigree_hash;
  common::init_db(t);
  for (const char* f : {"animID", "sireID", "damID", "sireIDo", "damIDo"}) common::add_fields(t, f, "char", o.alpha_size);
  for (const char* f : {"geno", "yob", "mate", "ren", "stat", "flgsire", "flgdam", "kinship"})
    common::add_fields(t, f, "int");
  common::set_index(t, "animID");
  ped_fields& f = st.field;
  for (auto [k, name] : {std::pair{&f.animID, "animID"}, {&f.sireID, "sireID"}, {&f.damID, "damID"},
                         {&f.sireIDo, "sireIDo"}, {&f.damIDo, "damIDo"}, {&f.geno, "geno"}, {&f.yob, "yob"},
                         {&f.mate, "mate"}, {&f.ren, "ren"}, {&f.stat, "stat"}, {&f.flgsire, "flgsire"},
                         {&f.flgdam, "flgdam"}, {&f.kinship, "kinship"}})
    *k = common::find_field(t, name);
  if (o.msglev > 0) common::print_db_status(t);
}

std::int32_t pedigree_capacity(std::int64_t records) {
  // The product in single precision, truncated, as the table was always sized.
  const float cap = 1.7f * static_cast<float>(records);
  const std::int32_t c = cap >= 2.0e9f ? 2000000000 : static_cast<std::int32_t>(cap);
  return std::max(c, 10000);
}

void print_fields_to_read(const pelmark_options& o) {
  rt::write_line(6, "");
  rt::write_line(6, o.yob_flag ? " Fields to read:  animal, sire, dam ,yob" : " Fields to read:  animal, sire, dam");
}

ped_reader::ped_reader(const pelmark_options& opt) : o(opt), words(common::id_max_words) {}

void ped_reader::parse(std::string_view rec, std::int64_t line, ped_record& out) {
  std::array<std::string, 3>& ids = out.ids;
  auto where = [&] { return common::where_in(common::trim_right(o.ped_file), line); };
  // Fields are separated by blanks alone: a TAB would join two identifiers into one.
  common::check_line_tab_newline(rec, o.ped_file, line);
  const int n = common::split_id_record(rec, words);
  if (n < 3) {
    rt::write_line(6, " Error in reading pedigree information, less than 3 columns!!");
    rt::write_line(6, " in " + where());
    rt::stop();
  }
  const std::span<const std::string> first3 = std::span<const std::string>(words).first(3);
  for (const std::string& w : first3)
    if (static_cast<std::int64_t>(common::trim_right(w).size()) > o.alpha_size) common::check_id_lengths(first3, o.alpha_size, where());
  for (int k = 0; k < 3; ++k) ids[static_cast<std::size_t>(k)] = common::pad_id(words[static_cast<std::size_t>(k)], o.alpha_size);
  if (o.yob_flag) {
    if (n < 4) {
      rt::write(6, "(a,1x,i0)", " Error in reading pedigree information, less than 4 columns!!", n);
      rt::write_line(6, " in " + where());
      rt::stop();
    }
    const std::string& w = words[3];
    std::int64_t y = 0;
    const auto r = std::from_chars(w.data(), w.data() + w.size(), y);
    // The strict reader, with its message naming the line, for anything but a plain integer.
    if (r.ec != std::errc() || r.ptr != w.data() + w.size() || y < min_year || y > std::numeric_limits<std::int32_t>::max())
      y = common::read_int(w, where(), min_year);
    out.yob = static_cast<std::int32_t>(y);
  }
}

bool ped_reader::next(ped_record& r) {
  std::string_view rec;
  const rt::ReadStatus st = rt::read_line_view(ped_unit, rec);
  if (st == rt::ReadStatus::end) return false;
  // A record that does not read would end the pedigree early and leave its animals out.
  if (st != rt::ReadStatus::ok) rt::io_fail("Error reading " + common::where_on(ped_unit));
  parse(rec, rt::lines_read(ped_unit), r);
  return true;
}

void read_pedigree() {
  const pelmark_options& o = options();
  pelmark_state& st = state();
  common::db_hash& t = st.pelmark_pedigree_hash;
  const ped_fields& f = st.field;
  const std::string code = common::missing_parent_codes(o.alpha_size);
  const float t0 = common::cputime();
  st.n_animals = 0;
  std::int64_t records = 0;
  ped_reader reader(o);
  ped_record rec;
  std::array<std::string, 3>& ids = rec.ids;

  // Each record is read one ahead of the one entered, and the table slots of its identifiers are
  // fetched into the cache meanwhile: the look-ups are what a large pedigree's reading waits for.
  std::string line, ahead;
  auto next = [&](std::string& into) {
    std::string_view v;
    const rt::ReadStatus status = rt::read_line_view(ped_unit, v);
    if (status == rt::ReadStatus::error) rt::io_fail("Error reading " + common::where_on(ped_unit));
    if (status != rt::ReadStatus::ok) return false;
    into.assign(v);
    return true;
  };
  bool more = next(line);
  while (more) {
    const bool again = next(ahead);
    if (again) prefetch_record_slots(t, ahead, code);
    ++records;
    reader.parse(line, records, rec);
    std::swap(line, ahead);
    more = again;
    st.ped_errors += common::check_parents(ids[0], ids[1], ids[2], code, "    ", errors_unit);
    const std::string& animal = ids[0];
    // No record exists to receive the parents of an unknown animal.
    if (animal == code && (ids[1] != code || ids[2] != code)) {
      rt::write_line(6, " Animal identifier unknown (\"0\") with a known parent in " +
                            common::where_in(common::trim_right(o.ped_file), records));
      rt::stop();
    }
    std::int32_t animal_slot = 0, animal_ren = 0, slots = 0;
    for (int role = 0; role < 3; ++role) {
      const std::string& id = ids[static_cast<std::size_t>(role)];
      if (id == code) continue;
      common::insert_el_char(t, f.animID, id);
      std::int32_t ren = common::get_el_int(t, f.ren);
      if (ren == 0) {
        ren = ++st.n_animals;
        common::insert_el_int(t, f.ren, ren);
      }
      if (role == 0) {
        animal_slot = t.current;
        animal_ren = ren;
        slots = t.entries;
        if (common::get_el_int(t, f.stat) != 0) {
          rt::fail("Duplicated animal: ", id);
        }
        common::insert_el_int(t, f.stat, 1);
        if (rec.yob != 0) common::insert_el_int(t, f.yob, rec.yob);
        common::insert_el_char(t, f.sireID, code);
        common::insert_el_char(t, f.damID, code);
      } else {
        if (o.yob_flag && rec.yob != 0) {
          // A parent's year is estimated from its earliest progeny (stored negative: an estimate).
          const std::int32_t v = common::get_el_int(t, f.yob);
          const std::int32_t est = rec.yob - parent_age_gap;
          if (v == 0) common::insert_el_int(t, f.yob, -est);
          else if (v < 0) common::insert_el_int(t, f.yob, -std::min(-v, est));
        }
        if (common::get_el_int(t, f.stat) == 0) {
          common::insert_el_char(t, f.sireID, code);
          common::insert_el_char(t, f.damID, code);
        }
        // The animal's record again: where it was, unless the parent's insertion grew the table.
        if (t.entries == slots) t.current = animal_slot;
        else common::find_rec(t, animal);
        common::insert_el_char(t, role == 1 ? f.sireID : f.damID, id);
        common::insert_el_char(t, role == 1 ? f.sireIDo : f.damIDo, id);
        st.parent_ren[static_cast<std::size_t>(role - 1)].resize(static_cast<std::size_t>(st.n_animals) + 1, 0);
        st.parent_ren[static_cast<std::size_t>(role - 1)][static_cast<std::size_t>(animal_ren)] = ren;
      }
    }
  }

  common::pedigree_read_summary(o.ped_file, records, st.n_animals, t.filled, t0, st.ped_errors, st.errors_file);
}

void getpedhash() {
  const pelmark_options& o = options();
  pelmark_state& st = state();
  const std::int32_t n = st.pelmark_pedigree_hash.filled;
  st.ped_links.allocate(std::max(n, 0), 4, 0);
  // The sire and dam of each animal by running number, as the reading found them in the table.
  for (int c = 0; c < 2; ++c) {
    const std::vector<std::int32_t>& p = st.parent_ren[static_cast<std::size_t>(c)];
    for (std::int32_t r = 1; r < static_cast<std::int32_t>(p.size()) && r <= n; ++r) st.ped_links(r, c + 1) = p[static_cast<std::size_t>(r)];
  }
  for (std::int32_t r = 1; r <= n; ++r) {
    st.ped_links(r, 3) = std::numeric_limits<std::int32_t>::max();
    st.ped_links(r, 4) = std::numeric_limits<std::int32_t>::max();
  }
  // The parent seek skips an animal's recorded descendants: it walks these links, which the seek
  // itself does not change.
  if (!o.seek_sire && !o.seek_dam)
    for (auto& p : st.parent_ren) std::vector<std::int32_t>().swap(p);
}

} // namespace pelmark
