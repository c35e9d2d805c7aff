// Torvane command-line options: the fixed lookup order, value checks and the usage block.
#include <array>
#include <string>

#include "common/cmdline.hpp"
#include "common/filecheck.hpp"
#include "common/identifiers.hpp"
#include "common/lines.hpp"
#include "common/strict.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "torvane.hpp"

namespace torvane {

namespace {

using option_values = common::cmd_values;

// The first value word read as an integer by a free-format read; a word that does not read is
// an input-conversion failure.
int int_value(std::string_view option, const option_values& v) {
  std::int32_t x = 0;
  if (rt::read_free_text(v.words[0], x) != rt::ReadStatus::ok) {
    rt::io_fail("Error reading an integer value of " + std::string(option) + " from \"" +
                std::string(v.first()) + "\"");
  }
  return x;
}

// A --fmt format must read the pedigree's fields into text: the fixed-format reader is asked to
// fill that many text targets from an empty line, which fails for a format it does not parse, a
// descriptor that is not a text descriptor and a format with too few fields.
bool text_format_ok(std::string_view format, int fields) {
  std::vector<std::string> w(static_cast<std::size_t>(fields));
  std::vector<rt::ReadTarget> t;
  for (auto& s : w) t.push_back({rt::ReadTarget::text, &s, 1});
  return rt::read_fixed_targets("", format, t) == rt::ReadStatus::ok;
}


// Every option, in the order they are registered: what --help lists and the validator accepts.
constexpr common::option_help options_help[] = {
    {"--pedfile", "PEDFILE", "pedigree: animal, sire, dam (0 unknown), then the year of birth and group code when asked"},
    {"--yob", "", "the pedigree's 4th field is the year of birth: order by age, groups by year"},
    {"--upg", "", "a further field (after the year with --yob): integer unknown-parent-group codes"},
    {"--help", "", "this list"},
    {"--method", "1|2|3", "1 recursive (default), 2 recursive keeping coefficients, 3 Meuwissen and Luo"},
    {"--sfile", "SIRES", "list of sires (an identifier a line) for the matings with --dfile"},
    {"--dfile", "DAMS", "list of dams (an identifier a line) for the matings with --sfile"},
    {"--allped", "", "also the whole-pedigree inbreeding with --sfile/--dfile or --nrmcoeff_list"},
    {"--noallped", "", "no whole-pedigree inbreeding"},
    {"--fmt", "free|(format)", "free-format fields (default) or a format of text fields, e.g. \"(3a10)\""},
    {"--ngen", "N", "years from a parent to its progeny for a missing year of birth (default 3)"},
    {"--mngen", "N", "least accepted years between a parent and its progeny (default 0)"},
    {"--niter", "N", "most rounds of the group means of unknown parents (needs --yob; default 1)"},
    {"--msglev", "n", "message level: above 0 more detail"},
    {"--nrmcoeff", "", "with --sfile/--dfile: every sire-dam relationship to SIRES_DAMS.nrmcoeff"},
    {"--nrmcoeff_list", "LIST", "relationships of every pair of the listed animals to LIST.nrmcoeff"},
    {"--matings", "", "with --sfile/--dfile: the tables SIRES_DAMS.matings and .matings.csv"},
    {"--p_bee", "p", "weight of the sire term in the relationship recursion (default 0.5; not with --method 3)"},
    {"--prnrenped", "", "write the renumbered pedigree PEDFILE.rnpf"},
    {"--onlyped", "", "write PEDFILE.rnpf and stop before any inbreeding"},
    {"--alpha_size", "L", "longest identifier, at most 50 characters (default 20)"},
};

} // namespace

std::span<const common::option_help> torvane_options_help() { return options_help; }

void torvane_usage(std::string_view message, bool stop) {
  rt::write_line(6, "");
  rt::write_line(6, "  USAGE");
  rt::write_line(6, "     Torvane --pedfile PEDFILE [ ... ]");
  rt::write_line(6, "");
  rt::write_line(6, "      " + std::string(message));
  if (!stop) return;
  common::print_help_hint("torvane");
  rt::stop();
}

void check_file_exists(std::string_view name) { common::check_file(name); }

void read_torvane_options() {
  torvane_options& o = options();
  option_values v;

  if (v.find("--help")) {
    torvane_usage(" ", false);
    common::print_option_help(options_help);
    rt::finish();
  }

  common::get_cmd_option("--pedfile", v.n, v.numbers, v.words, common::name_len);
  if (v.n < 1 || v.first().empty()) torvane_usage(" ");
  o.ped_file = std::string(v.first());
  check_file_exists(o.ped_file);
  rt::write_line(6, "");
  rt::write_line(6, " Options");
  common::print_cmd_option("--pedfile", v.n, v.words);

  if (v.get("--method")) {
    if (v.n < 1) torvane_usage("--method METHOD not given !!");
    const std::string_view m = v.first();
    if (m == "1") o.method = 1;
    else if (m == "2") o.method = 2;
    else if (m == "3") o.method = 3;
    else torvane_usage("--method WRONG option <1,2,3>");
  }
  if (v.get("--niter")) {
    if (v.n < 1) torvane_usage("--niter NITER not given !!");
    o.niter = int_value("--niter", v);
  }
  if (v.get("--ngen")) {
    if (v.n < 1) torvane_usage("--ngen NGEN not given !!");
    o.ngen = int_value("--ngen", v);
  }
  if (v.get("--mngen")) {
    if (v.n < 1) torvane_usage("--mngen MNGEN not given !!");
    o.mngen = int_value("--mngen", v);
  }
  if (v.get("--yob")) {
    o.use_yob = true;
    o.group_type = 1;
  }
  if (v.get("--upg")) {
    o.use_upg = true;
    o.group_type = 2;
  }
  if (v.get("--p_bee")) {
    if (v.n < 1) torvane_usage("--p_bee \"p\" not given !!");
    o.p_bee = static_cast<double>(common::read_real4(v.words[0], "option --p_bee"));
  }
  if (v.get("--fmt")) {
    if (v.n < 1) torvane_usage("--fmt FORMAT not given !!");
    const std::string wrong = "--fmt FORMAT, wrong input <\"free\", \"(...)\">  !!";
    o.user_format = std::string(v.first());
    if (!o.user_format.empty() && o.user_format[0] == '(') {
      // The text goes only to our own reader of format descriptors; one it does not take as
      // text fields for every column is refused here rather than at the first pedigree line.
      const int fields = 3 + (o.use_yob ? 1 : 0) + (o.use_upg ? 1 : 0);
      if (!text_format_ok(o.user_format, fields)) torvane_usage(wrong);
      o.free_format = false;
    } else if (o.user_format.compare(0, 4, "free") == 0) {
      o.free_format = true;
    } else {
      torvane_usage(wrong);
    }
  }
  if (v.get("--sfile")) {
    if (v.n < 1) torvane_usage("--sirefile SIRE FILENAME not given !!");
    o.sire_file = std::string(v.first());
    o.allped = false;
    o.use_matings_lists = true;
  }
  if (v.get("--dfile")) {
    if (v.n < 1) torvane_usage("--sirefile DAM FILENAME not given !!");
    o.dam_file = std::string(v.first());
    o.allped = false;
    o.use_matings_lists = true;
  }
  if (v.get("--allped")) o.allped = true;
  if (v.get("--noallped")) o.allped = false;
  if (v.get("--nrmcoeff")) o.nrmcoeff = true;
  if (v.get("--nrmcoeff_list")) {
    if (v.n < 1) torvane_usage("--nrmcoeff_list LIST FILENAME not given !!");
    o.nrmcoeff = true;
    o.list_file = std::string(v.first());
    o.allped = false;
    o.use_rel_list = true;
  }
  if (v.get("--matings")) o.matings = true;
  if (v.get("--prnrenped")) o.prnrenped = true;
  if (v.get("--onlyped")) {
    o.prnrenped = true;
    o.onlyped = true;
  }
  if (v.get("--msglev")) {
    // A number, truncated; one that does not read stops, and one no integer holds counts as 0.
    const float x = v.n >= 1 ? common::read_real4(v.words[0], "option --msglev") : 0.0f;
    o.msglev = x > -2.0e9f && x < 2.0e9f ? static_cast<int>(x) : 0;
  }
  if (v.get("--alpha_size")) {
    if (v.n < 1) torvane_usage("--alpha_size n not given !!");
    o.nlen = int_value("--alpha_size", v);
  }

  if (o.use_matings_lists && (o.sire_file.empty() || o.dam_file.empty()))
    torvane_usage("Error both sirefile and damfile need to be included");
  if (o.niter > 1 && !o.use_yob) torvane_usage("If --niter >1 --yob YOB need to be given");
  if (!common::id_length_fits(o.nlen)) torvane_usage("nlen could not be > maxnlen");
  // Identifiers are kept at nlen characters in the table: at least one.
  if (o.nlen < 1) torvane_usage("nlen could not be < 1");
  if (o.p_bee != 0.5 && o.method == 3) torvane_usage("p_bee and Method 3 options not supported");
}

} // namespace torvane
