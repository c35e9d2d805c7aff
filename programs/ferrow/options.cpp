// Ferrow's program flow, its command-line options, the usage text and the print of the settings.
#include <filesystem>
#include <string>

#include "common/cmdline.hpp"
#include "common/filecheck.hpp"
#include "common/lines.hpp"
#include "common/options.hpp"
#include "common/strict.hpp"
#include "ferrow.hpp"
#include "runtime/rt.hpp"

namespace ferrow {

namespace {

// Every option, in the order the options are registered: what --help lists and the validator accepts.
constexpr common::option_help options_help[] = {
    {"--snpfile", "FinalReport", "the vendor's report (required); its genotypes follow its \"[Data]\" line"},
    {"--mapfile", "SNP_Map.txt", "the vendor's SNP map (default SNP_Map.txt)"},
    {"--help", "", "this list"},
    {"--genome", "1|2", "1 bovine (default), 2 ovine: the chromosome codes of the map"},
    {"--verbose", "", "list the map as it is read, and write its table to fort.555"},
    {"--sortmap", "[n]", "n 1 (default): the SNPs in chromosome and position order; 0 in the map's order"},
    {"--nosortmap", "", "the SNPs in the map's order"},
    {"--codeab", "col", "the report's field of the first A/B allele (the second follows; default 7)"},
    {"--gc", "col [threshold]", "the report's GC-score field: a genotype of a lower score is missing (5)"},
    {"--forward", "col file", "bases in fields col and col+1, turned into alleles by the forward map file"},
    {"--alphasize", "L", "length of the sample identifiers in the SNP file (default 12)"},
    {"--snpfile_out", "name", "name of the SNP file written (default snps2lindrel)"},
};

// The usage text; a request for help ends the run normally, a missing report name as an error.
// Its lines are written as they stand.
[[noreturn]] void usage(bool requested) {
  for (const char* line : {"", "  Program Ferrow",
                           "  Converts FinalReport files from Genome Studio into file suitable for reading with lindrel",
                           "", "  USAGE", "     Ferrow --snpfile SNPFILE [...] ", ""})
    rt::write_line(6, line);
  rt::write_line(6, std::string(80, ' '));
  if (requested) {
    common::print_option_help(options_help);
    rt::finish();
  }
  common::print_help_hint("ferrow");
  rt::stop();
}

// An option's number: the whole word must read as an integer (a value that does not, or that
// does not fit, stops).
int option_int(std::string_view option, const std::string& word) {
  return static_cast<int>(common::read_int(word, "option " + std::string(option)));
}

// The open message and a stop when the file does not exist.
void must_exist(const std::string& name) { common::check_file(name); }

// Refuses an output file that is one of the input files: it would be truncated before it is read.
void refuse_overwrite(const std::string& out, const std::string& in) {
  std::error_code ec;
  if (!in.empty() && std::filesystem::exists(out) && std::filesystem::exists(in) &&
      std::filesystem::equivalent(out, in, ec)) {
    rt::fail("Output file \"" + out + "\" is the input file \"" + in + "\"; choose another output name");
  }
}
} // namespace

ferrow_module& module() { return rt::module_instance<ferrow_module>(); }
ferrow_options& options() { return module().opt; }
ferrow_state& state() { return module().run; }

void register_ferrow_options() { common::add_valid_options(options_help); }

void read_ferrow_options(ferrow_options& o) {
  o = ferrow_options{};
  // Room for ten values, as every lookup of an option provides.
  float x[10];
  std::string w[10];
  int n = 0;

  common::get_cmd_option("--help", n, x, w, common::name_len);
  if (n >= 0) usage(true);
  common::get_cmd_option("--verbose", n, x, w, common::name_len);
  if (n >= 0) o.verbose = true;

  common::get_cmd_option("--snpfile", n, x, w, common::name_len);
  if (n < 1) usage(false);
  o.report = w[0];
  must_exist(o.report);
  rt::write_line(6, "");
  rt::write_line(6, " Options");
  common::print_cmd_option("--snpfile", n, w);

  common::get_cmd_option("--mapfile", n, x, w, common::name_len);
  if (n >= 1) {
    o.map = w[0];
    must_exist(o.map);
    common::print_cmd_option("--mapfile", n, w);
  }
  common::get_cmd_option("--genome", n, x, w, common::name_len);
  if (n >= 1) {
    // Any value but 1 or 2 (a word too) gives the option's own message.
    const int g = x[0] == 1.0f ? 1 : x[0] == 2.0f ? 2 : 0;
    if (g == 1) o.genome = "bovine";
    else if (g == 2) o.genome = "ovine";
    else {
      rt::fail("wrong option genome");
    }
    common::print_cmd_option("--genome", n, w);
  }
  common::get_cmd_option("--codeab", n, x, w, common::name_len);
  if (n >= 1) {
    o.allele_column = option_int("--codeab", w[0]);
    common::print_cmd_option("--codeab", n, w);
  }
  common::get_cmd_option("--alphasize", n, x, w, common::name_len);
  if (n >= 1) {
    o.idlen = option_int("--alphasize", w[0]);
    common::print_cmd_option("--alphasize", n, w);
  }
  common::get_cmd_option("--snpfile_out", n, x, w, common::name_len);
  if (n >= 1) {
    o.snpfile_out = w[0];
    o.out_named = true;
    common::print_cmd_option("--snpfile_out", n, w);
  }
  common::get_cmd_option("--gc", n, x, w, common::name_len);
  if (n >= 1) {
    o.gc_column = option_int("--gc", w[0]);
    o.gc_threshold = n >= 2 ? common::read_real4(w[1], "option --gc") : 0.0f;
    common::print_cmd_option("--gc", n, w);
  }
  common::get_cmd_option("--sortmap", n, x, w, common::name_len);
  if (n >= 0) {
    if (n >= 1) o.sortmap = option_int("--sortmap", w[0]);
    common::print_cmd_option("--sortmap", n, w);
  }
  common::get_cmd_option("--nosortmap", n, x, w, common::name_len);
  if (n >= 0) {
    o.sortmap = 0;
    common::print_cmd_option("--nosortmap", n, w);
  }
  common::get_cmd_option("--forward", n, x, w, common::name_len);
  if (n >= 1) {
    if (n != 2) {
      rt::fail("Forward argument requires two parametes");
    }
    o.forward = true;
    o.allele_column = option_int("--forward", w[0]);
    o.forward_map = w[1];
    common::print_cmd_option("--forward", n, w);
  }
  must_exist(o.map);
  must_exist(o.report);
  if (o.forward) must_exist(o.forward_map);
  // Field numbers and the identifier length index the fields of every line: refuse what no line has.
  if (o.idlen < 1) {
    rt::fail("Size for sample ID must be at least 1: ", o.idlen);
  }
  // Every sample line of the SNP file holds the ID field: an absurd width is refused.
  common::require_range(o.idlen, 1, max_idlen, "Size for sample ID", "option --alphasize");
  if (o.allele_column < 1 || o.allele_column > 49 || o.gc_column < 0 || o.gc_column > 50) {
    rt::fail("Column numbers must lie in 1-50 (allele column " + std::to_string(o.allele_column) + ", GC column " +
             std::to_string(o.gc_column) + ")");
  }
}

void print_ferrow_options(const ferrow_options& o) {
  auto as_stored = [](const std::string& s) { return s.size() >= 300 ? s.substr(0, 300) : s + std::string(300 - s.size(), ' '); };
  std::string genome = o.genome;
  genome.resize(10, ' ');
  rt::write_line(6, "");
  rt::write_line(6, " Current options");
  rt::write(6, "(a,a)", "   SNP file: ", as_stored(o.report));
  rt::write(6, "(a,a)", "   MAP file: ", as_stored(o.map));
  rt::write(6, "(a,a)", "   Genome: ", genome);
  rt::write(6, "(a,i0)", "   Size for sample ID: ", o.idlen);
  rt::write(6, "(a,i0)", "   Column number for AB code: ", o.allele_column);
  if (o.gc_column > 0) rt::write(6, "(a,f0.2)", "   Threshold for QC: ", o.gc_threshold);
  rt::write_line(6, "");
}

void ferrow_main() {
  rt::print("**************************************************");
  rt::print("*                                                *");
  rt::print("*   Ferrow  v 1.15                               *");
  rt::print("*   FinalReport to SNP file converter            *");
  rt::print("*   Last modification 02/11/2016                 *");
  rt::print("*                                                *");
  rt::print("**************************************************");
  rt::print("");
  ferrow_options& o = options();
  register_ferrow_options();
  common::check_cmd_options();
  read_ferrow_options(o);
  print_ferrow_options(o);

  // Nothing is written before every output is known not to be an input.
  const std::string outputs[] = {o.snpfile_out, "snp_map"};
  for (const auto& out : outputs)
    for (const auto& in : {o.report, o.map, o.forward_map}) refuse_overwrite(out, in);
  if (o.snpfile_out == "snp_map") {
    rt::fail("The SNP file cannot be named snp_map: that is the map written");
  }

  const int umap = 21, urep = 22, usnp = 23, uout = 24;
  rt::open(umap, o.map, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  rt::open(urep, o.report, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  rt::open(usnp, o.snpfile_out, {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::open(uout, "snp_map", {rt::Status::replace, rt::Form::formatted, rt::Action::write});

  read_vendor_map(umap, uout);
  rt::print("Number of SNPs to process", state().nsnp);
  if (o.forward) read_forward_map();
  convert_final_report(urep, usnp);
}

} // namespace ferrow
