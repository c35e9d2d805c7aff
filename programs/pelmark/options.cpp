// Pelmark command-line options: the fixed lookup order, the values and their checks, the usage block.
#include <array>
#include <cmath>
#include <string>

#include "common/cmdline.hpp"
#include "common/filecheck.hpp"
#include "common/identifiers.hpp"
#include "common/lines.hpp"
#include "common/strict.hpp"
#include "pelmark.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pelmark {

namespace {

// The values of one option, with the strict readings of its numbers.
struct option_values : common::cmd_values {
  std::string where() const { return "option " + name; }

  // Value k (from 0) as a single-precision number; a value that is not one is an input failure
  // (a value counted as 0 would pass silently: --thr_call_rate abc would pass every animal).
  float number(int k = 0) const { return common::read_real4(words[static_cast<std::size_t>(k)], where()); }
  // Every value as a number, for the options whose values are numbers.
  void require_numbers() const {
    for (int k = 0; k < n; ++k) number(k);
  }
  // Value k as a number truncated toward zero; one beyond the 32-bit range is an input failure.
  std::int32_t truncated(int k = 0) const {
    const float x = number(k);
    if (!(x > -2147483648.0f && x < 2147483648.0f))
      rt::io_fail("Value \"" + std::string(common::trim(words[static_cast<std::size_t>(k)])) +
                  "\" does not fit a 32-bit integer: " + where());
    return static_cast<std::int32_t>(x);
  }
};

// Every option, in the order the options are looked up: what --help lists and the validator accepts.
constexpr common::option_help options_help[] = {
    {"--help", "", "this list"},
    {"--pedfile", "PEDFILE", "pedigree: animal, sire, dam (with --yob also the year of birth), blank-separated"},
    {"--snpfile", "SNPFILE", "genotypes: identifier (with --chips the chip), then a digit a SNP: 0, 1, 2, 5 missing"},
    {"--yob", "", "the pedigree's 4th column is the year of birth: a parent found must be older"},
    {"--sfile", "SIRES", "seek sires among the listed animals (an identifier a line, each genotyped)"},
    {"--dfile", "DAMS", "seek dams among the listed animals (an identifier a line, each genotyped)"},
    {"--include_snp", "LIST", "with --chips: only the listed SNPs"},
    {"--exclude_snp", "LIST", "with --chips: not the listed SNPs"},
    {"--seeksire", "SIRES", "as --sfile"},
    {"--seekdam", "DAMS", "as --dfile"},
    {"--seeksire_in_ped", "", "seek sires among the pedigree's genotyped sires"},
    {"--seekdam_in_ped", "", "seek dams among the pedigree's genotyped dams"},
    {"--seektype", "1|2", "animals a seek examines: 1 those whose parent conflicts (default), 2 all genotyped"},
    {"--divtype", "1|2", "divisor of a conflict ratio: 1 all SNPs (default), 2 the SNPs known in both"},
    {"--prnped", "2", "the reports list every animal, also those without a pedigree record"},
    {"--thr_call_rate", "r", "animals of a lower call rate are not tested (default 0.9)"},
    {"--excl_thr_prob", "pct", "a pair conflicts above pct percent opposing homozygotes (default 1, over 130 SNPs)"},
    {"--excl_thr_nb", "n", "a pair conflicts above n opposing homozygotes (default 1, up to 130 SNPs)"},
    {"--chips", "snp_info.txt", "SNPs of several chips: columns SNP_ID, CHR, POS and a position column a chip"},
    {"--full_log_checks", "", "the codes of every pair test in Check_Parent_Pedigree.txt"},
    {"--trio", "", "also test sire and dam together (Check_Parent_Pedigree_Trio.txt)"},
    {"--ohm", "", "opposing homozygotes of every pair of genotyped animals (fort.567)"},
    {"--kinship", "LIST", "kinship of every pair of the listed animals (kinship)"},
    {"--msglev", "n", "message level: 1 or more prints more detail"},
    {"--alpha_size", "L", "longest identifier, 1 to 50 characters (default 20)"},
    {"--maxsnp", "n", "most SNPs of a genotype string (default 400000)"},
};

} // namespace

void register_pelmark_options() { common::add_valid_options(options_help); }

void print_usage(std::string_view message, bool stop) {
  rt::write_line(6, "");
  rt::write_line(6, "  USAGE");
  rt::write_line(6, "     Pelmark --pedfile PEDFILE --snpfile SNPFILE [ ... ]");
  rt::write_line(6, "");
  rt::write_line(6, "      " + std::string(message));
  if (!stop) return;
  common::print_help_hint("pelmark");
  rt::stop();
}

void read_pelmark_options() {
  pelmark_options& o = options();
  option_values v;

  if (v.find("--help")) {
    print_usage(" ", false);
    common::print_option_help(options_help);
    rt::finish();
  }

  if (!v.find("--pedfile") || v.n < 1 || v.first().empty()) print_usage(" ");
  o.ped_file = std::string(v.first());
  common::check_file(o.ped_file);
  rt::write_line(6, "");
  rt::write_line(6, " Options");
  v.echo();

  if (!v.find("--snpfile") || v.n < 1 || v.first().empty()) print_usage(" ");
  o.geno.snp_file = std::string(v.first());
  common::check_file(o.geno.snp_file);
  v.echo();

  if (v.find("--yob")) {
    v.echo();
    o.yob_flag = true;
  }
  // A file-name option: echo, then the name (a missing one stops with the option's message).
  auto file_option = [&](std::string_view option, std::string_view missing, std::string& file) {
    if (!v.find(option)) return false;
    v.echo();
    if (v.n < 1) print_usage(missing);
    file = std::string(v.first());
    return true;
  };
  auto sire_list = [&](std::string_view option, std::string_view missing) {
    if (file_option(option, missing, o.sire_file)) {
      o.seek_sire = true;
      o.seek_method = 1;
    }
  };
  auto dam_list = [&](std::string_view option, std::string_view missing) {
    if (file_option(option, missing, o.dam_file)) {
      o.seek_dam = true;
      o.seek_method = 1;
    }
  };
  sire_list("--sfile", "--sfile SIRE FILENAME not given !!");
  dam_list("--dfile", "--dfile DAM FILENAME not given !!");
  if (file_option("--include_snp", "--include_snp FILENAME not given !!", o.include_file)) o.include_flag = true;
  if (file_option("--exclude_snp", "--exclude_snp FILENAME not given !!", o.exclude_file)) o.exclude_flag = true;
  sire_list("--seeksire", "--seeksire SIRE FILENAME not given !!");
  dam_list("--seekdam", "--seekdam DAM FILENAME not given !!");
  if (v.find("--seeksire_in_ped")) {
    v.echo();
    o.seek_sire = true;
    o.seek_method = 2;
  }
  if (v.find("--seekdam_in_ped")) {
    v.echo();
    o.seek_dam = true;
    o.seek_method = 2;
  }
  if (v.find("--seektype")) {
    v.echo();
    if (v.n < 1) print_usage("--seektype seek type not given !!");
    v.require_numbers();
    o.seektype = v.truncated();
    if (o.seektype != 1 && o.seektype != 2) print_usage("--seektype seek type must be 1 or 2 !!");
  }
  if (v.find("--divtype")) {
    v.echo();
    if (v.n < 1) print_usage("--divtype seek type not given !!");
    v.require_numbers();
    o.divtype = v.truncated();
  }
  if (v.find("--prnped")) {
    v.echo();
    v.require_numbers();
    o.prnped = v.n == 1 && v.truncated() == 2;
  }
  if (v.find("--thr_call_rate")) {
    v.echo();
    if (v.n < 1) print_usage("--thr_call_rate value not given !!");
    v.require_numbers();
    o.thr_call_rate = v.number();
  }
  if (v.find("--excl_thr_prob")) {
    v.echo();
    v.require_numbers();
    o.geno.rule.count_rule = false;
    o.auto_exclusion = false;
    if (v.n == 1) o.geno.rule.exclusion_threshold = static_cast<double>(v.number() / 100.0f);
  }
  if (v.find("--excl_thr_nb")) {
    v.echo();
    v.require_numbers();
    o.geno.rule.count_rule = true;
    o.auto_exclusion = false;
    if (v.n == 1) o.geno.rule.exclusion_threshold_nb = v.truncated();
  }
  if (v.find("--chips")) {
    o.chips_flag = true;
    v.echo();
    if (v.n < 1) print_usage("--chips snp_info.txt file not given !!");
    o.chips_file = std::string(v.first());
  }
  if (v.find("--full_log_checks")) {
    v.echo();
    o.full_log_checks = true;
  }
  if (v.find("--trio")) {
    v.echo();
    o.geno.trio = true;
  }
  if (v.find("--ohm")) {
    v.echo();
    o.ohm_flag = true;
  }
  if (file_option("--kinship", "--kinship KINSHIP FILENAME not given !!", o.kinship_file)) o.kinship_flag = true;
  if (v.find("--msglev")) {
    v.echo();
    v.require_numbers();
    o.msglev = v.n >= 1 ? v.truncated() : 0;
  }
  if (v.find("--alpha_size")) {
    v.echo();
    if (v.n < 1) print_usage("--alpha_size n not given !!");
    o.alpha_size = static_cast<std::int32_t>(common::read_int(v.words[0], v.where()));
    // Records are split into words of at most 50 characters and the lists keep 50.
    if (!common::id_length_fits(o.alpha_size)) print_usage("nlen could not be > maxnlen");
    if (o.alpha_size < 1) print_usage("nlen could not be < 1");
  }
  if (v.find("--maxsnp")) {
    v.echo();
    if (v.n < 1) print_usage("--maxsnp n  not given !!");
    o.geno.maxsnp = static_cast<std::int32_t>(common::read_int(v.words[0], v.where(), 1));
  }
  // The lists and the chips file are read after the first reports are written: they are inputs of
  // the run from its start, so that no output lands on one before it is read.
  for (const std::string* f : {&o.sire_file, &o.dam_file, &o.include_file, &o.exclude_file, &o.chips_file, &o.kinship_file})
    if (!f->empty()) rt::protect_input(std::string(common::trim(*f)));
}

} // namespace pelmark
