// Pelmark check and assignment reports.
#include "reports.hpp"

#include <array>
#include <string>

#include "common/db_hash.hpp"
#include "common/identifiers.hpp"
#include "common/lines.hpp"
#include "runtime/format.hpp"
#include "runtime/units.hpp"

namespace pelmark {

namespace {

// Status words by code 0..5, in the check report and in the assignment report.
constexpr std::array<const char*, 6> check_words = {"par_nogeno", "Match", "No-Match", "", "Not-Tested", ""};
// Code 2 reads "Not-Found" here because seek_one leaves that flag when no candidate matches; it
// sets 3 for an assigned parent and 5 for a tie at the lowest conflict count.
constexpr std::array<const char*, 6> assign_words = {"par_nogeno", "Match", "Not-Found", "Assigned", "Not-Tested",
                                                     "Can-Not-Assign"};

// Pads to 15 characters to keep the columns aligned; the longest word, "Can-Not-Assign", has 14,
// so none is cut. A code outside 0..5 gives blanks.
std::string status_word(int mode, std::int32_t code) {
  const auto& words = mode == 1 ? check_words : assign_words;
  std::string w = code >= 0 && code <= 5 ? words[static_cast<std::size_t>(code)] : "";
  w.resize(15, ' ');
  return w;
}

} // namespace

std::string report_file_name(const pelmark_options& o, int mode) {
  const std::string prefix = mode == 1 ? "Check_" : o.seektype == 2 ? "Assigned_all_" : "Assigned_";
  std::string ped(common::trim_right(o.ped_file));
  ped.erase(0, ped.find_first_not_of(' '));
  const std::size_t slash = ped.rfind('/');
  // For data/ped.txt the slash is at 4 and the name starts at 5, so the prefix goes in after
  // "data/"; without a slash it goes in at 0.
  const std::size_t at = slash == std::string::npos ? 0 : slash + 1;
  return ped.substr(0, at) + prefix + ped.substr(at);
}

// The get_el calls read the table's current record, which move_rec advances, so a look-up of
// another animal inside the loop would change what the line shows and where the walk goes on.
void write_parent_report(int mode) {
  const pelmark_options& o = options();
  pelmark_state& st = state();
  common::db_hash& t = st.pelmark_pedigree_hash;
  const ped_fields& f = st.field;
  const std::string code = common::missing_parent_codes(o.alpha_size);
  // Padded to alpha_size like the stored identifiers, so that an unknown parent keeps the column
  // width.
  const std::string unknown = common::pad_id("0", o.alpha_size);
  rt::open(report_unit, report_file_name(o, mode), {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  std::string id, sire, dam, line;
  // A parent field never written (an animal seen only in the SNP file, a parent read as unknown)
  // holds character code 0: it is an unknown parent too.
  auto shown = [&](std::string& p) {
    if (p == code || p.empty() || p[0] == '\0') p = unknown;
  };
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    // Without --prnped, animals lacking their own pedigree record, such as those named only as
    // parents, are left out.
    if (!o.prnped && common::get_el_int(t, f.stat) != 1) continue;
    const std::int32_t flgsire = common::get_el_int(t, f.flgsire), flgdam = common::get_el_int(t, f.flgdam);
    common::get_el_char(t, f.animID, id);
    // For a tie seek_one has replaced the parent field with the missing-parent code, so the
    // identifier comes from the field that keeps it as read.
    common::get_el_char(t, flgsire == 5 ? f.sireIDo : f.sireID, sire);
    common::get_el_char(t, flgdam == 5 ? f.damIDo : f.damID, dam);
    shown(sire);
    shown(dam);
    // In mode 2 the flag of a sex not searched still holds the check's result; code 4 is printed
    // in its place.
    const bool sire_searched = mode == 1 || o.seek_sire, dam_searched = mode == 1 || o.seek_dam;
    line.clear();
    for (const std::string* s : {&id, &sire, &dam}) {
      line += *s;
      line += ' ';
    }
    rt::put_i(line, common::get_el_int(t, f.yob), 10);
    line += ' ';
    line += status_word(mode, sire_searched ? flgsire : 4);
    line += ' ';
    line += status_word(mode, dam_searched ? flgdam : 4);
    rt::write_line(report_unit, line);
  }
  rt::close(report_unit);
}

} // namespace pelmark
