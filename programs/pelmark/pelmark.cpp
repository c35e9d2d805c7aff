// Pelmark main routine: the steps of a run in their fixed order, the exclusion-threshold decision
// and the list of output files.
#include <string>

#include "check.hpp"
#include "common/banner.hpp"
#include "common/cmdline.hpp"
#include "common/filecheck.hpp"
#include "common/identifiers.hpp"
#include "common/lines.hpp"
#include "common/options.hpp"
#include "common/strict.hpp"
#include "kinship.hpp"
#include "ohm.hpp"
#include "pelmark.hpp"
#include "reports.hpp"
#include "runtime/modules.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "seek.hpp"

namespace pelmark {

// One module record holds the settings and the data of the run, and every step reaches it through
// these accessors. pelmark_main fills the settings first, load_inputs then fills the pedigree
// table and the genotype rows, and the check, the parent search and the kinship step work on that
// shared state. The order matters because later steps read what earlier ones leave in the table.
pelmark_module& module() { return rt::module_instance<pelmark_module>(); }
pelmark_options& options() { return module().opt; }
pelmark_state& state() { return module().run; }

void open_run_files() {
  const pelmark_options& o = options();
  pelmark_state& st = state();
  const std::string ped(common::trim_right(o.ped_file));
  st.errors_file = ped + ".errors";
  rt::open(ped_unit, ped, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  rt::open(snp_unit, std::string(common::trim_right(o.geno.snp_file)), {rt::Status::old, rt::Form::formatted, rt::Action::read});

  common::check_tab_newline(ped_unit);
  std::int64_t records = 0;
  std::string_view line;
  rt::ReadStatus status;
  while ((status = rt::read_line_view(ped_unit, line)) == rt::ReadStatus::ok) ++records;
  // The loop ends on a failure as well as at the end of the file; without this test a partial
  // count would pass for the whole.
  if (status == rt::ReadStatus::error) rt::io_fail("Error reading " + common::where_on(ped_unit));
  // Nothing to check: the run would end as a success with every report empty.
  if (records == 0) {
    rt::write_line(6, " No pedigree records in file \"" + ped + "\"");
    rt::stop();
  }
  // The count has used up the file; read_pedigree reads the same unit and needs it back at the
  // first record.
  rt::rewind(ped_unit);
  // Status replace discards an earlier error file, so this waits until the pedigree is known to
  // hold records.
  rt::open(errors_unit, st.errors_file, {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::write_text(errors_unit, "");  // the file exists from the start, empty without errors
  common::setup_db(st.pelmark_pedigree_hash, pedigree_capacity(records));
}

namespace {

// The full-report names are literals repeated here, so they must stay in step with the routines
// that open the files, such as seek_parents with its "_all.txt" ending for seektype 2.
void print_output_files(const pelmark_options& o) {
  rt::write_line(6, "");
  rt::write_line(6, " Output files");
  rt::write_line(6, "     \"" + report_file_name(o, 1) + "\"");
  if (o.seek_sire || o.seek_dam) rt::write_line(6, "     \"" + report_file_name(o, 2) + "\"");
  rt::write_line(6, "");
  rt::write_line(6, "  Full reports");
  auto report = [](std::string_view file) { rt::print("    \"" + std::string(file) + "\""); };
  report("Check_Parent_Pedigree.txt");
  report("Parent_Conflicts_Stat");
  if (o.geno.trio) report("Check_Parent_Pedigree_Trio.txt");
  if (o.seek_sire && o.seektype == 1) report("Seek_Sire.txt");
  if (o.seek_sire && o.seektype == 2) report("Seek_Sire_all.txt");
  if (o.seek_dam && o.seektype == 1) report("Seek_Dam.txt");
  if (o.seek_dam && o.seektype == 2) report("Seek_Dam_all.txt");
}

} // namespace

void decide_exclusion_threshold() {
  const pelmark_options& o = options();
  pelmark_state& st = state();
  // The decision changes this copy only; options() keeps the rule as the command line gave it.
  st.rule = o.geno.rule;
  genotypes::pair_rule& rule = st.rule;
  rt::write_line(6, "");
  rt::write_line(6, " Threshold for exclusions");
  if (o.auto_exclusion) {
    // With 130 SNPs the count rule stays; from 131 on the fraction applies, and the default 0.01
    // prints as 1.000.
    if (st.nsnp > 130 && rule.count_rule) {
      rt::write(6, "(a,f0.3)", " Number of SNP > 130, set the exclusion to probability = ", rule.exclusion_threshold * 100.0);
      rule.count_rule = false;
    }
  } else if (rule.count_rule) {
    rt::write_line(6, "");
    rt::write(6, "(a,i0)", " Exclusion threshold based on fixed number of conflicts: ", rule.exclusion_threshold_nb);
  } else {
    rt::write(6, "(a,f0.3)", " Exclusion threshold based on percent of conflicts: ", rule.exclusion_threshold * 100.0);
  }
}

void load_inputs() {
  const pelmark_options& o = options();
  // Declaring the fields empties the table, so it comes before the steps that size and fill it.
  declare_ped_fields();
  common::missing_parent_codes(o.alpha_size, true, o.msglev);
  print_fields_to_read(o);

  open_run_files();
  read_pedigree();
  getpedhash();

  prepare_snp_file();
  // Needs the nsnp that prepare_snp_file sets; while it is still 0 the automatic mode could not
  // leave the count rule.
  decide_exclusion_threshold();
  load_genotypes();
  extract_orig_ids();
}

void pelmark_main() {
  // A reference into the module record, so the tests below see the values that
  // read_pelmark_options stores later.
  const pelmark_options& o = options();
  common::print_banner_box({"Pelmark", "Parent-Offspring tests", "and detection of paternity", "based on SNP markers",
                            "", "2013 - Version 1.12", "(Last update:  Feb 11, 2016)"});
  register_pelmark_options();
  common::check_cmd_options();
  read_pelmark_options();

  load_inputs();

  if (o.ohm_flag) compute_oh_matrix();
  check_pedigree_conflicts();
  // Written before any seek, because seek_parents overwrites the parent fields and status flags
  // that this report prints.
  write_parent_report(1);

  if (o.seek_sire || o.seek_dam) {
    if (o.seek_sire) {
      // Method 1 marks the listed animals in the mate field, from which get_parent_list collects
      // them; method 2 sets the marks itself.
      if (o.seek_method == 1) read_seek_sires();
      get_parent_list(o.seek_method, 1);
      seek_parents(o.seektype, 1);
    }
    // The dams use the same mate field, which still holds the sire marks. An animal named in both
    // list files stops the run; under method 2 its mark is overwritten, harmless once the sire
    // list is taken.
    if (o.seek_dam) {
      if (o.seek_method == 1) read_seek_dams();
      get_parent_list(o.seek_method, 2);
      seek_parents(o.seektype, 2);
    }
    write_parent_report(2);
  }

  if (o.kinship_flag) {
    read_kinship_list();
    collect_kinship_list();
    compute_kinship();
  }

  print_output_files(o);
}

} // namespace pelmark
