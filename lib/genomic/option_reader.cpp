// Genomic option reader: the table of genomic OPTION keys in lookup order with the action of each
// key, the registration of the keys, the pass over the table and the checks after the pass.
#include "genomic/option_reader.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <span>
#include <string>

#include "common/lines.hpp"
#include "common/options.hpp"
#include "common/parfile.hpp"
#include "genomic/apy/apy.hpp"
#include "genomic/options.hpp"
#include "genomic/options_table.hpp"
#include "runtime/numbers.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "varnex/varnex.hpp"

namespace genomic {
namespace {

// Values one lookup keeps (the most that any key's list may hold) and the length of its words.
constexpr std::size_t max_values = 150;
constexpr int word_len = 100;

// The result of one lookup: n values (-1 when the key is absent, 0 when it stands alone), as
// single-precision numbers and as words.
struct lookup {
  std::string_view key;
  int n = -1;
  std::array<float, max_values> v{};
  std::array<std::string, max_values> w;
};

// What a key's action works on.
struct reader {
  genomic_options& o;
  apy& a;
  lookup L;
};

// ---------------------------------------------------------------------------------------------
// Echo lines and stops.

void say(std::string_view text) { rt::write_line(6, text); }

// The text followed on its line by the values, written as in a list-directed line.
template <class... A>
void say(std::string_view text, const A&... a) {
  std::string s(text);
  std::string v = rt::list(a...);
  v.pop_back();  // its '\n'
  rt::write_line(6, s + v);
}

[[noreturn]] void stop_with(std::string_view text) {
  say(text);
  rt::stop();
}

std::string name(std::string_view s) { return std::string(common::trim_right(s)); }

std::string par_name() { return rt::name_of(common::parfile_unit); }

// ---------------------------------------------------------------------------------------------
// Value forms of a lookup.

// Integer: a single-precision value truncated toward zero (value i of the lookup, or a value
// computed from it).
std::int32_t truncated(const lookup& L, float x, std::size_t i) {
  if (!(std::fabs(x) < 2147483648.0f))
    rt::io_fail("OPTION " + std::string(L.key) + ": value \"" + L.w[i] + "\" out of the integer range in " +
                par_name());
  return static_cast<std::int32_t>(x);
}

std::int32_t integer(const lookup& L, std::size_t i = 0) { return truncated(L, L.v[i], i); }

// Integer word: the word's first ten characters read as a decimal integer, blanks counting as
// nothing (a blank word reads 0).
std::int32_t int_word(const lookup& L, std::size_t i = 0) {
  std::string digits;
  for (char c : std::string_view(L.w[i]).substr(0, 10))
    if (c != ' ') digits += c;
  if (digits.empty()) return 0;
  std::int32_t k = 0;
  if (!rt::parse_int(digits, k))
    rt::io_fail("OPTION " + std::string(L.key) + ": \"" + L.w[i] + "\" does not read as an integer in " +
                par_name());
  return k;
}

// Real word: the first word read as a double-precision number.
double real_word(const lookup& L) {
  double x = 0;
  if (!rt::parse_real(common::trim(L.w[0]), x))
    rt::io_fail("OPTION " + std::string(L.key) + ": \"" + L.w[0] + "\" does not read as a number in " + par_name());
  return x;
}

double number(const lookup& L, std::size_t i = 0) { return static_cast<double>(L.v[i]); }

// Create flag: alone or with 1 turns make on (on_text, or alone_text when the key stands alone
// and has a text of its own), with 0 off (off_text); any other first value does nothing. Returns
// true when it turned make on.
bool create_flag(const lookup& L, matrix_option& m, std::string_view on_text, std::string_view off_text,
                 std::string_view alone_text = {}) {
  const std::int32_t k = L.n == 0 ? 1 : integer(L);
  if (k == 1) {
    m.make = true;
    say(L.n == 0 && !alone_text.empty() ? alone_text : on_text);
    return true;
  }
  if (k == 0) {
    m.make = false;
    say(off_text);
  }
  return false;
}

// An optional first word naming a file: stored in file and echoed after text.
void optional_file(const lookup& L, std::string& file, std::string_view text) {
  if (L.n < 1) return;
  file = name(L.w[0]);
  say(std::string(text) + file);
}

// Frequency code of whichfreq / whichfreqScale; code 4 takes a custom frequency from the second value.
void frequency_code(const lookup& L, std::int32_t& code, double& custom, std::string_view text,
                    std::string_view custom_text) {
  code = int_word(L);
  if (code == 4) {
    if (L.n < 2 || L.v[1] == 0.0f) stop_with("wrong input, two parameter are needed");
    custom = number(L, 1);
    say(custom_text, code, custom);
  } else {
    say(text, code);
  }
}

// Two values of AlphaBeta, TauOmega or GammaDelta.
void pair_of(const lookup& L, std::array<double, 2>& p, std::string_view error, std::string_view text) {
  if (L.n < 1) return;
  if (L.n != 2) stop_with(error);
  p = {number(L, 0), number(L, 1)};
  say(text, p[0], p[1]);
}

void old_option_line() { say("* Old option !! USE CAREFULLY ONLY IN APPLICATIONS PROGRAMS !!!"); }

// ---------------------------------------------------------------------------------------------
// The keys in lookup order. An action runs when its key is present (n >= 0); it decides what its
// values mean. key2 is the second spelling of a two-spelling key (looked up with getoption2). An
// entry without an action is registered but not looked up yet.

using action = void (*)(reader&);

struct option_key {
  std::string_view key;
  std::string_view key2;
  bool registered;   // the first spelling is registered
  bool registered2;  // the second spelling is registered
  action act;
};

constexpr bool reg = true, unreg = false;

void act_tol_ginv(reader& r) {
  if (r.L.n < 1) return;
  r.o.tol_ginv = number(r.L);
  say("* tolerance (default=1d-10):", r.o.tol_ginv);
}

// The SNP file and the cross-reference file; true when SNP_file has a value.
bool act_snp_file(reader& r) {
  auto& o = r.o;
  if (r.L.n < 1) return false;
  say("Options read from parameter file:");
  o.SNP_file = name(r.L.w[0]);
  o.xref_file = o.SNP_file + "_XrefID";
  if (r.L.n == 2) o.xref_file = name(r.L.w[1]);
  say(" * SNP file: " + o.SNP_file);
  say(" * SNP Xref file: " + o.xref_file);
  o.genomic = true;
  o.H_method = 3;
  return true;
}

constexpr option_key keys[] = {
    {"H_method", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.H_method = int_word(r.L);
       say("* H Genomic Relationship method (WhichH=3): ", r.o.H_method);
     }},
    {"wld", {}, unreg, reg, nullptr},
    {"chrinfo", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.chrinfo = name(r.L.w[0]);
       r.o.chrinfo_on = true;
       if (r.L.n == 2) r.o.chrinfo_names = true;
       say("* Map file: " + r.o.chrinfo + (r.o.chrinfo_names ? " - Read SNP names in the 4th column" : ""));
     }},
    {"sort_chrinfo", {}, reg, reg, [](reader& r) {
       r.o.sort_chrinfo = true;
       say("* Sort Map file: " + r.o.chrinfo + " by CHR, POS [and Name]");
     }},
    {"check_same_position", {}, reg, reg, nullptr},
    {"maxsnp", {}, reg, reg, nullptr},
    {"CreateG", "createG", reg, reg, [](reader& r) {
       create_flag(r.L, r.o.G, "* CreateG (default=.false.)", "* NOT CreateG (default=.false.)");
     }},
    {"CreateGInverse", "createGInverse", reg, reg, [](reader& r) {
       create_flag(r.L, r.o.Gi, "* CreateGInverse (default=.false.)", "* NOT CreateGInverse (default=.false.)");
     }},
    {"ReadG", "readG", reg, reg, [](reader& r) {
       auto& o = r.o;
       o.G.read = true;
       o.G.make = false;
       o.read_snp_file = false;
       say("* ReadG (default=.false.)");
       optional_file(r.L, o.G.file_name, " * G file (default \"G\"): ");
     }},
    {"CreateA22", "createA22", reg, reg, [](reader& r) {
       create_flag(r.L, r.o.A22, "* CreateA22 (default=.false.)", "* NOT CreateA22 (default=.false.)");
     }},
    {"CreateA22Inverse", "createA22Inverse", reg, reg, [](reader& r) {
       create_flag(r.L, r.o.A22i, "* CreateA22Inverse (default=.false.)", "* NOT CreateA22Inverse (default=.false.)");
     }},
    {"ReadA22", "readA22", reg, reg, [](reader& r) {
       auto& o = r.o;
       o.A22.read = true;
       o.A22.make = false;
       say("* Read A22 (default=.false.)");
       optional_file(r.L, o.A22.file_name, " * A22 file (default \"A22\"): ");
     }},
    {"ReadA22Inverse", "readA22Inverse", reg, reg, [](reader& r) {
       auto& o = r.o;
       o.A22i.read = true;
       o.A22i.make = o.A22.make = o.GimA22i.save = false;
       say("* Read A22 Inverse (default=.false.)");
       optional_file(r.L, o.A22i.file_name, " * A22 Inverse file (default \"A22i\"): ");
     }},
    {"ReadA22InverseOrig", "readA22InverseOrig", unreg, reg, [](reader& r) {
       auto& o = r.o;
       o.A22i.read = true;
       o.A22i.make = o.A22.make = o.GimA22i.save = false;
       o.ReadA22InverseOrig = true;
       say("* Read A22 Inverse OrigID(default=.false.)");
       optional_file(r.L, o.A22i.origfile, " * A22 Inverse file (default \"A22i_Orig.txt\"): ");
     }},
    {"ReadGInverse", "readGInverse", reg, reg, [](reader& r) {
       auto& o = r.o;
       o.Gi.read = true;
       o.Gi.make = o.G.make = o.GimA22i.save = o.read_snp_file = false;
       say("* ReadGInverse (default=.false.)");
       optional_file(r.L, o.Gi.file_name, " * G Inverse file (default \"Gi\"): ");
     }},
    {"ReadGInverseOrig", "readGInverseOrig", unreg, reg, [](reader& r) {
       auto& o = r.o;
       o.Gi.read = true;
       o.Gi.make = o.G.make = o.GimA22i.save = o.read_snp_file = false;
       o.ReadGInverseOrig = true;
       say("* ReadGInverseOrig (default=.false.)");
       optional_file(r.L, o.Gi.origfile, " * G Inverse file (default \"Gi_Orig.txt\"): ");
     }},
    {"CreateGmA22", "createGmA22", reg, reg, [](reader& r) {
       auto& o = r.o;
       if (!create_flag(r.L, o.GmA22, "* CreateGmA22 (default=.false.)", "* NOT CreateGmA22 (default=.false.)",
                        "* Create GmA22 (default=.false.)"))
         return;
       if (!o.G.make && !o.G.read) stop_with("Wrong option Create GmA22 either createG or readG");
       if (!o.A22.make && !o.A22.read) stop_with("Wrong option Create GmA22 either createA22 or readA22");
     }},
    {"CreateGimA22i", "createGimA22i", reg, reg, [](reader& r) {
       auto& o = r.o;
       if (!create_flag(r.L, o.GimA22i, "* CreateGimA22i (default=.false.)", "* NOT CreateGimA22i (default=.false.)",
                        "* Create GimA22i (default=.false.)"))
         return;
       if (!o.Gi.make && !o.Gi.read) stop_with("Wrong option Create GimA22i either createGi or readGi");
       if (!o.A22i.make && !o.A22i.read) stop_with("Wrong option Create GimA22i either createA22i or readA22i");
     }},
    {"ReadGmA22", "readGmA22", reg, reg, [](reader& r) {
       auto& o = r.o;
       o.GmA22.read = true;
       o.GmA22.make = o.GimA22i.make = o.Gi.make = o.A22i.make = o.G.make = o.A22.make = false;
       o.GmA22.save = o.read_snp_file = false;
       say("* Read GmA22 (default=.false.)");
       optional_file(r.L, o.GmA22.file_name, " * GmA22 file (default \"GmA22\"): ");
     }},
    {"ReadGimA22i", "readGimA22i", reg, reg, [](reader& r) {
       auto& o = r.o;
       o.GimA22i.read = o.sameWeights = true;
       o.GimA22i.make = o.Gi.make = o.A22i.make = o.G.make = o.A22.make = false;
       o.GimA22i.save = o.read_snp_file = false;
       say("* Read GimA22i (default=.false.)");
       optional_file(r.L, o.GimA22i.file_name, " * GimA22i file (default \"GimA22i\"): ");
     }},
    {"ReadGimA22iOrig", "readGimA22iOrig", unreg, reg, [](reader& r) {
       auto& o = r.o;
       o.GimA22i.read = o.sameWeights = true;
       o.GimA22i.make = o.Gi.make = o.A22i.make = o.G.make = o.A22.make = false;
       o.GimA22i.save = o.read_snp_file = false;
       o.ReadGimA22iOrig = true;
       say("* Read GimA22i OrigID(default=.false.)");
       optional_file(r.L, o.GimA22i.origfile, " * GimA22i file (default \"GimA22i_Orig.txt\"): ");
     }},
    {"SaveA22", "saveA22", reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       r.o.A22.save = true;
       say("* Save A22 matrix (default=.false.)");
     }},
    {"SaveA22Inverse", "saveA22Inverse", reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       r.o.A22i.save = true;
       say("* Save A22 Inverse  matrix (default=.false.)");
     }},
    {"SaveG", "saveG", reg, reg, [](reader& r) {
       r.o.G.save = true;
       r.o.saveG_all = r.L.n >= 1 && name(r.L.w[0]) == "all";
       say(r.o.saveG_all ? "* Save all G Matrices (default=.false.)" : "* Save G Matrix (default=.false.)");
     }},
    {"SaveGInverse", "saveGInverse", reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       r.o.Gi.save = true;
       say("* Save G Inverse matrix (default=.false.)");
     }},
    {"SaveGmA22Inverse", "saveGmA22Inverse", reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       r.o.GimA22i.save = true;
       say("* Save GmA22 Inverse matrix (default=.false.)");
     }},
    {"skipGimA22i", {}, reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       r.o.GimA22i.save = false;
       say("* Skip Save GmA22 Inverse matrix (default=.true.)");
     }},
    {"SaveGmA22", "saveGmA22", reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       r.o.GmA22.save = r.o.GmA22.make = true;
       say("* Save GmA22 matrix (default=.false.)");
     }},
// Bare flags of the saves: act only when the key stands alone.
#define BARE_FLAG(KEY, FIELD, TEXT)                                                                  \
  {KEY, {}, reg, reg, [](reader& r) {                                                                \
     if (r.L.n != 0) return;                                                                         \
     r.o.FIELD = true;                                                                               \
     say(TEXT);                                                                                      \
   }}
    BARE_FLAG("saveHinv", saveHinv, "* Save H Inverse matrix (default=.false.)"),
    BARE_FLAG("saveHinvOrig", saveHinvOrig, "* Save H Inverse matrix with original ID (default=.false.)"),
    BARE_FLAG("saveGimA22iOrig", saveGimA22iOrig, "* Save GimA22i matrix with original ID (default=.false.)"),
    BARE_FLAG("saveGimA22iRen", saveGimA22iRen, "* Save GimA22i matrix with renum ID (default=.false.)"),
    BARE_FLAG("saveDiagGimA22iRen", saveDiagGimA22iRen, "* Save Diag GimA22i matrix with renum ID (default=.false.)"),
    BARE_FLAG("saveDiagApyGiRen", saveDiagApyGiRen, "* Save Diag ApyGi matrix with renum ID (default=.false.)"),
    BARE_FLAG("saveDiagA22iRen", saveDiagA22iRen, "* Save Diag A22i matrix with renum ID (default=.false.)"),
    BARE_FLAG("saveAinv", saveAinv, "* Save A Inverse matrix (default=.false.)"),
    BARE_FLAG("saveAinvOrig", saveAinvOrig, "* Save A Inverser matrix with origianl ID (default=.false.)"),
    BARE_FLAG("saveGOrig", saveGOrig, "* Save G matrix with original ID (default=.false.)"),
    BARE_FLAG("saveA22Orig", saveA22Orig, "* Save A22 matrix with Original ID (default=.false.)"),
    BARE_FLAG("saveGInverseOrig", saveGInverseOrig, "* Save G-Inverse matrix with original ID (default=.false.)"),
    BARE_FLAG("saveA22InverseOrig", saveA22InverseOrig, "* Save A22-Inverse matrix with Original ID (default=.false.)"),
    BARE_FLAG("saveDiagGOrig", saveDiagGOrig, "* Save Diagonal of G matrix with original ID (default=.false.)"),
    BARE_FLAG("saveDiagA22Orig", saveDiagA22Orig, "* Save Diagonal of A22 matrix with original ID (default=.false.)"),
    BARE_FLAG("readOrigId", readOrigId, "* read original ID from col #10 in renaddxx.ped (default=.false.)"),
#undef BARE_FLAG
    {"SaveGmA22stat", "saveGmA22stat", reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       r.o.SaveGmA22stat = true;
       say("* Save AvgOffdiag(G - A22) (default=.false.)");
     }},
    {"whichG", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.G.which = int_word(r.L);
       say(" * Which method to get G (default whichG=1): ", r.o.G.which);
     }},
    {"RegGonA", {}, reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       r.o.RegGonA = true;
       say("* RegGonA (default=.false.)");
     }},
    {"weightedG", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.weightedG = name(r.L.w[0]);
       r.o.weightedG_on = true;
       say(" * Weights for SNPs to create  G  ZDZ': " + r.o.weightedG);
     }},
    {"FreqFile", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.FreqFile = name(r.L.w[0]);
       say(" * Frequency file (default freqfile=\"freqdata\"): " + r.o.FreqFile);
     }},
    {"whichfreq", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       frequency_code(r.L, r.o.whichfreq, r.o.custom_freq_center,
                      " * Frequency to Center Z=M-p to create G=ZZ'/k (default whichfreq = 2): ",
                      " * custom Frequency to Center Z=M-p to create G=ZZ'/k (default whichfreq = 2): ");
       r.o.whichfreqScale = r.o.whichfreq;
     }},
    {"whichfreqScale", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       frequency_code(r.L, r.o.whichfreqScale, r.o.custom_freq_scale,
                      " * Frequency to Scale(k) to create G=ZZ'/k (default whichfreqScale = 2): ",
                      " * custom Frequency to Scale(k) to create G=ZZ'/k (default whichfreqScale = 2): ");
     }},
    {"whichScale", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.whichScale = int_word(r.L);
       say(" * Method to scale G =ZZ'/k (default whichScale = 1): ", r.o.whichScale);
     }},
    {"whichA22iDiag", {}, reg, reg, nullptr},
    {"seedA22iDiag", {}, unreg, reg, nullptr},
    {"minfreq", {}, reg, reg, nullptr},
    {"callrate", {}, reg, reg, nullptr},
    {"outcallrate", {}, reg, reg, nullptr},
    {"outparent_progeny", {}, reg, reg, nullptr},
    {"whichsnpdiv", {}, reg, reg, nullptr},
    {"monomorphic", {}, reg, reg, nullptr},
    {"no_quality_control", {}, reg, reg, nullptr},
    {"callrateAnim", {}, reg, reg, nullptr},
    {"simpleImputation", {}, reg, reg, nullptr},
    {"saveCleanSNPs", {}, reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       r.o.saveCleanSNPs = true;
       say("* Save Clean SNP data to (SNP_file)_clean file (default .false.)");
     }},
    {"excludeCHR", {}, reg, reg, nullptr},
    {"includeCHR", {}, reg, reg, nullptr},
    {"excludeSample", {}, reg, reg, nullptr},
    {"verify_parentage", {}, reg, reg, nullptr},
    {"trio", {}, reg, reg, nullptr},
    {"missingAIPL", {}, reg, reg, nullptr},
    {"QMSim", {}, reg, reg, nullptr},
    {"sex_chr", {}, reg, reg, nullptr},
    {"high_correlation", {}, reg, reg, nullptr},
    {"output_high_correlation", {}, reg, reg, nullptr},
    {"snp_effect_dgv", {}, reg, reg, nullptr},
    {"snp_effect_gebv", {}, reg, reg, nullptr},
    {"variance_ase", {}, reg, reg, nullptr},
    {"calculate_LD", {}, reg, reg, nullptr},
    {"LD_by_chr", {}, reg, reg, nullptr},
    {"LD_by_pos", {}, reg, reg, nullptr},
    {"filter_by_LD", {}, reg, reg, nullptr},
    {"thr_output_LD", {}, reg, reg, nullptr},
    {"SNP_moving_average", {}, reg, reg, nullptr},
    {"which_weight", {}, reg, reg, nullptr},
    {"windows_variance", {}, reg, reg, nullptr},
    {"windows_variance_mbp", {}, reg, reg, nullptr},
    {"austrel_trt_eff", {}, reg, reg, nullptr},
    {"windows_variance_type", {}, reg, reg, nullptr},
    {"whichqtldiv", {}, reg, reg, nullptr},
    {"testvarqtl", {}, reg, reg, nullptr},
    {"hwe", {}, reg, reg, nullptr},
    {"check_diagonal_GimA22i", {}, reg, reg, nullptr},
    {"threshold_diagonal_g", {}, reg, reg, nullptr},
    {"high_threshold_diagonal_g", {}, reg, reg, nullptr},
    {"low_threshold_diagonal_g", {}, reg, reg, nullptr},
    {"exclusion_threshold_nb", {}, reg, reg, nullptr},
    {"exclusion_threshold", {}, reg, reg, nullptr},
    {"exclusion_threshold_snp", {}, reg, reg, nullptr},
    {"number_parent_progeny_evaluations", {}, reg, reg, nullptr},
    {"out_snp_exclusion_error_rate", {}, reg, reg, nullptr},
    {"thrWarnCorAG", {}, reg, reg, nullptr},
    {"thrStopCorAG", {}, reg, reg, nullptr},
    {"threshold_duplicate_samples", {}, reg, reg, nullptr},
    {"thrCorAG", {}, reg, reg, nullptr},
    {"plotpca", {}, reg, reg, nullptr},
    {"plotpca_all", {}, reg, reg, nullptr},
    {"extra_info_pca", {}, reg, reg, nullptr},
    {"hete", {}, reg, reg, nullptr},
    {"savePLINK", {}, reg, reg, nullptr},
    {"saveCERVUS", {}, reg, reg, nullptr},
    {"saveGENSEL", {}, reg, reg, nullptr},
    {"save_genotype_space", {}, reg, reg, nullptr},
    {"save_hsphase", {}, reg, reg, nullptr},
    {"tunedG", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.tunedG = int_word(r.L);
       r.o.tunedG_on = r.o.tunedG != 0;
       say(" * Create a tuned G (default = 2): ", r.o.tunedG);
     }},
    {"select_ind_tunedG", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.select_ind_tunedG = int_word(r.L);
       say(" * Select Individual for tunnig G (default = 1): ", r.o.select_ind_tunedG);
     }},
    {"whichMatVecMult", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.whichMatVecMult = int_word(r.L);
       say(" * Method to compute matrix-vector multiplication (whichMatVec = 2): ", r.o.whichMatVecMult);
     }},
    {"snp_svd", {}, reg, reg, nullptr},
    {"snp_eigen", {}, reg, reg, nullptr},
    {"G_eigen", {}, reg, reg, nullptr},
    {"wGimA22i", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.wGimA22i = real_word(r.L);
       say("* weight GimA22i (default wGimA22i=1):", r.o.wGimA22i);
       old_option_line();
       say("* GimA22i MAY BE ALREADY WEIGHTED");
     }},
    {"lambda", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.wGimA22i = real_word(r.L);
       r.o.sameWeights = true;
       say("* weight lambda (default lambda=1):", r.o.wGimA22i);
     }},
    {"wGi", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.wGi = real_word(r.L);
       say("* weight Gi (default wGi=1):", r.o.wGi);
       old_option_line();
     }},
    {"wA22i", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.wA22i = real_word(r.L);
       say("* weight A22i (default wA22i=1):", r.o.wA22i);
       old_option_line();
     }},
    {"sameWeights", {}, reg, reg, [](reader& r) {
       auto& o = r.o;
       if (r.L.n < 1) return;
       const std::int32_t k = int_word(r.L);
       if (k == 1) o.sameWeights = true;
       else if (k == 0) o.sameWeights = false;
       say("* Weights to GimA22i equal or different (default=.true.) :", o.sameWeights);
       old_option_line();
       if (o.sameWeights) {
         say("Weight is  wGmiA22i*GimA22i:", o.wGimA22i);
       } else {
         say("Weights are wGi*Gi + (wA22i)*A22i");
         say("    - wGi*Gi:", o.wGi);
         say("    - wA22i*A22i:", o.wA22i);
       }
     }},
    {"alpha", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.AlphaBeta[0] = number(r.L);
       say("* alpha (default=1.0) :", r.o.AlphaBeta[0]);
     }},
    {"beta", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.AlphaBeta[1] = number(r.L);
       say("* beta (default=1.0) :", r.o.AlphaBeta[1]);
     }},
    {"bandwidth", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.bandwidth = number(r.L);
       say("* theta bandwidth (default=1.333) :", r.o.bandwidth);
     }},
    {"whichEDM", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.whichEDM = integer(r.L);
       say("* EDM type (default=2) :", r.o.whichEDM);
     }},
    {"AlphaBeta", {}, reg, reg, [](reader& r) {
       pair_of(r.L, r.o.AlphaBeta, "OPTION AlphaBeta: Two paremeters are need",
               " * AlphaBeta defaults alpha=0.95, beta=0.05) :");
     }},
    {"TauOmega", {}, reg, reg, [](reader& r) {
       pair_of(r.L, r.o.TauOmega, "OPTION TauOmega: Two paremeters are need",
               " * TauOmega (defaults tau=1.0, omega=1.0) :");
     }},
    {"GammaDelta", {}, reg, reg, [](reader& r) {
       pair_of(r.L, r.o.GammaDelta, "OPTION GammaDelta: Two paremeters are need",
               " * GammaDelta (defaults gamma=0.0, delta=0.0) :");
     }},
    {"use_tessaly", {}, reg, reg, [](reader&) {
       if (varnex::tessaly_available()) varnex::varnex_state().use_tessaly = true;
       say("* use Tessaly package for sparse computation (default=.false.)");
     }},
    {"num_threads_tessaly", {}, unreg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       const std::int32_t k = integer(r.L);
       varnex::set_tessaly_threads(k);
       say(" * number of threads for Tessaly: ", k);
     }},
    {"debug_noA22directinv", {}, reg, reg, nullptr},
    {"saveRedped", {}, reg, reg, nullptr},
    {"NoA22directinv", "noA22directinv", unreg, reg, [](reader& r) {
       auto& o = r.o;
       o.noA22directinv = 1;
       say("* Which method to avoid direct inversion of A22 (noA22directinv=0):", 1);
       say("  NOTE: coupled with this option, whichH=7 will be set implicitly.");
       if (r.L.n < 1) return;
       if (r.L.w[0][0] == 'b' || r.L.w[0][0] == 'B') {
         o.noA22directinv_benchmark = true;
         say("  NOTE: benchmark mode - skip G-matrix stuff.");
       } else {
         o.noA22directinv = int_word(r.L);
       }
     }},
    {"SaveA22InverseComponents", "saveA22InverseComponents", reg, reg, nullptr},
    {"ReadA22InverseComponents", "readA22InverseComponents", reg, reg, nullptr},
    {"ReadExternalInbreeding", "readExternalInbreeding", reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.ReadExternalInbreeding_on = true;
       r.o.ReadExternalInbreeding = name(r.L.w[0]);
       say("* Read external ibreeding file (default=.false.)");
       say(" * Inbreeding coefficients file: " + r.o.ReadExternalInbreeding);
     }},
    {"Apy", "apy", reg, reg, nullptr},
    {"SaveApyGInverse", "saveApyGInverse", reg, reg, nullptr},
    {"ReadApyGInverse", "readApyGInverse", reg, reg, nullptr},
    {"apy_diag_gpp", "apy_diag_Gpp", unreg, unreg, nullptr},
    {"apy_microtau", "apy_microTau", unreg, unreg, nullptr},
    {"whichA22", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.A22.which = int_word(r.L);
       say("* Which method to get A22(whichA22=2):", r.o.A22.which);
     }},
    {"whichA22i", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.A22i.which = int_word(r.L);
       say("* Which method to get A22 Inverse (whichA22i=3):", r.o.A22i.which);
     }},
    {"whichGi", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.Gi.which = int_word(r.L);
       say("* Which method to get G Inverse (whichGi=3):", r.o.Gi.which);
     }},
    {"graphics", {}, reg, reg, nullptr},
    {"Manhattan_plot", {}, reg, reg, nullptr},
    {"Manhattan_plot_R", {}, reg, reg, nullptr},
    {"Manhattan_plot_R_format", {}, reg, reg, nullptr},
    {"plotsnp", {}, reg, reg, nullptr},
    {"nthreads", {}, reg, reg, nullptr},
    {"nthreadsiod", {}, reg, reg, nullptr},
    {"num_threads_lindrel", {}, reg, reg, nullptr},
    {"num_threads_iod", {}, reg, reg, nullptr},
    {"msg", {}, reg, reg, nullptr},
    {"binaries_files", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       const std::int32_t k = int_word(r.L);
       if (k == 1) r.o.binaries_files = true;
       else if (k == 0) r.o.binaries_files = false;
       say("* Matrix in binary format(default=.true.) :", r.o.binaries_files);
     }},
    {"saveAscii", {}, reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       r.o.binaries_files = false;
       say("* Matrix in Ascii format(default=binary)");
     }},
    {"new_format", {}, reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       r.o.new_format = true;
       say("* New format (default=.false.)");
     }},
    {"old_format", {}, reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       r.o.new_format = false;
       say("* Set OLD format to read and save matrices");
     }},
    {"CheckA22Inverse", "checkA22Inverse", reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       r.o.A22i.test = true;
       say("* CheckA22Inverse (default=.false.)");
     }},
    {"CheckGInverse", "checkGInverse", reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       r.o.Gi.test = true;
       say("* CheckGInverse (default=.false.)");
     }},
};

// Looks key (and its second spelling) up into r.L.
void find(reader& r, std::string_view key, std::string_view key2 = {}) {
  r.L.key = key;
  if (key2.empty()) common::getoption(key, r.L.n, r.L.v, r.L.w, false, word_len);
  else common::getoption2(key, key2, r.L.n, r.L.v, r.L.w, word_len);
}

// ---------------------------------------------------------------------------------------------
// After the pass.

void after_pass(genomic_options& o, const apy& a, std::string_view program) {
  // P1: methods of G that fix the frequencies and the scaling.
  if (o.G.which >= 2 && o.G.which <= 4) {
    o.whichScale = 1;
    o.whichfreq = 2;
    o.whichfreqScale = 2;
  } else if (o.G.which == 5) {
    o.whichfreq = 1;
    o.whichfreqScale = 1;
    o.whichScale = 4;
  }

  // P2: the APY type.
  if (o.apy_on) {
    say(" *** Summary for the Apy option:");
    if (a.type == 1) {
      say("   -- create/read full Apy-Gi");
      o.apy_full = true;
      o.apy_blocks = false;
      if (o.ApyGi.read || o.ApyGi.save)
        stop_with("ERROR: readApyGInverse/saveApyGInverse should be combined with \"apy 2\" option.");
    } else if (a.type == 2) {
      o.apy_full = false;
      o.apy_blocks = true;
      o.H_method = 7;
      if (o.noA22directinv < 1) stop_with("ERROR: \"OPTION apy 2\" must be combined with \"OPTION noA22directinv\".");
      if (!o.no_quality_control) {
        say("ERROR: \"OPTION apy 2\" must be combined with \"OPTION no_quality_control\",");
        stop_with("       i.e. snp data should be cleaned prior to this analysis.");
      }
      for (auto* m : {&o.G, &o.A22, &o.Gi, &o.A22i, &o.GimA22i}) m->make = m->read = false;
      o.A22.save = o.A22i.save = o.GimA22i.save = false;
      if (o.ApyGi.read) {
        o.read_snp_file = o.ApyGi.make = false;
        say("   -- read block Apy-Gi (skip reading a SNP file)");
      } else {
        say("   -- create block Apy-Gi from SNP data");
      }
      say("   -- no quality control for SNP genotypes");
    } else {
      stop_with("ERROR: invalid APY type");
    }
  }

  // P3: the A22 inverse without direct inversion.
  if (o.noA22directinv >= 1) {
    o.H_method = 7;
    if (o.TauOmega[1] < 0) stop_with("ERROR: Omega should be 0 or positive value in noA22directinv");
    const std::string_view p = common::trim(program);
    if (p != "Lindrel" && p != "tavreniod2" && p != "ctavreniod2" && p != "tavrenmbe2" && p != "ctavrenmbe2") {
      say("ERROR: The \"noA22directinv\" option is not supported in this program.");
      stop_with("       Please remove the option from the parameter file.");
    }
    say(" *** Summary for the noA22directinv option:");
    if (o.noA22directinv_benchmark) {
      say("   -- benchmark ON: no SNP, G, Gi");
      o.read_snp_file = o.G.make = o.G.read = o.Gi.make = o.Gi.read = false;
    } else {
      say("   -- create/read G & Gi");
    }
    if (o.debug_noA22directinv) {
      if (o.A22i.read && o.G.make) {
        if (o.A22.read) {
          say("   -- debug ON: read A22 (for G) and read A22i");
          o.A22.make = false;
        } else {
          say("   -- debug ON: create A22 (for G) and read A22i");
          o.A22.make = true;
        }
        o.A22i.make = false;
      } else if (o.A22i.read) {
        say("   -- debug ON: no A22 and read A22i");
        o.A22.make = o.A22i.make = false;
      } else if (o.A22.read) {
        say("   -- debug ON: read A22, create A22i");
        o.A22.make = false;
        o.A22i.make = true;
      } else {
        say("   -- debug ON: create A22 & A22i");
        o.A22.make = o.A22i.make = true;
      }
    } else {
      say("   -- no A22 & A22i");
      if (o.G.make) {
        if (o.A22.read) {
          say("   -- read A22 (for G), no A22i");
          o.A22.make = false;
        } else {
          say("   -- create A22 (for G), no A22i");
          o.A22.make = true;
        }
      } else {
        say("   -- no A22 & A22i");
        o.A22.make = o.A22.read = false;
      }
      o.A22i.make = o.A22i.read = false;
    }
    say("   -- no GimA22i");
    o.GimA22i.make = o.GimA22i.read = false;
  }

  // P4: the make flags that the single-step methods need.
  if (o.H_method >= 4 && o.H_method <= 6) {
    o.A22i.make = o.Gi.make = o.GimA22i.make = false;
    if (!o.G.read) o.G.make = true;
    if (!o.A22.read) o.A22.make = true;
  } else if (o.H_method == 2) {
    if (!o.GmA22.read) o.GmA22.make = true;
    if (!o.A22i.read) o.A22.make = o.A22i.make = true;
  }

  // P5, P6: what GimA22i and G are made from.
  if (o.GimA22i.make && !o.Gi.make && !o.Gi.read && !o.A22i.make && !o.A22i.read) {
    rt::print("gicreate", o.Gi.make, "giread", o.Gi.read, "a22icreate", o.A22i.make, "A22iread", o.A22i.read);
    stop_with("GimA22i create but not Gi or A22i are created");
  }
  if (o.G.make && !o.A22.make && !o.A22.read) stop_with("Creation of G and not A22 read nor created");

  // P7, P8: the weights of the single-step pieces.
  if (o.GimA22i.read) o.sameWeights = true;
  if (o.sameWeights && (o.wGi != 1.0 || o.wA22i != -1.0)) {
    say("Different weights are used but sameWeight is TRUE. wGi:", o.wGi, "wA22i:", o.wA22i);
    say(" sameWeights set to false");
    o.sameWeights = false;
  }

  // P9 to P13: combinations refused.
  if (o.whichfreqScale == 1 && o.whichScale == 3) stop_with(" Checks options 0.5 AF and Scale as in Gianola is not valid");
  if (o.snp_effect_dgv_given && o.snp_effect_gebv_given) stop_with("OPTIONs snp_effect_dgv and snp_effect_gebv not allowed");
  if (o.sex_chr > 0 && !o.chrinfo_on) stop_with(" Sex chromosome was set but not map information was provided !! ");
  if (o.windows_variance_mbp_on && o.windows_variance_on) {
    say("Error Windows Variance and Mb Windows variance");
    stop_with("can not be used at the same time");
  }
  if (o.saveGENSEL && !o.chrinfo_on) stop_with("saveGENSEL - No map file was provided");

  // P14: no quality control.
  if (o.no_quality_control) {
    o.monomorphic = o.callrate_on = o.callrateAnim_on = false;
    o.verify_parentage = 0;
    o.minfreq = 0.0;
  }

  // P15 to P17: the settings of the inverse without direct inversion.
  if (o.H_method == 7 && o.noA22directinv < 1) stop_with("The option noA22directinv needs an argument (1 or grater).");
  if (o.readA22InverseComponents && o.saveA22InverseComponents)
    stop_with("remove simultaneous use: readA22InverseComponents & saveA22InverseComponents");
  if (o.noA22directinv < 1 && (o.debug_noA22directinv || o.noA22directinv_benchmark))
    stop_with("no noA22directinv for debug/benchmark mode");

  // P18: original identifiers.
  if (o.saveDiagGOrig || o.saveDiagA22Orig || o.saveHinvOrig || o.saveGOrig || o.saveA22Orig || o.saveGInverseOrig ||
      o.saveA22InverseOrig || o.saveAinvOrig || o.saveGimA22iOrig || o.ReadA22InverseOrig || o.ReadGInverseOrig ||
      o.ReadGimA22iOrig || o.saveDiagGimA22iRen || o.saveDiagA22iRen || o.saveDiagApyGiRen)
    o.readOrigId = true;
  if (o.ReadA22InverseOrig || o.ReadGInverseOrig || o.ReadGimA22iOrig) o.read_orig_matrix = true;

  // P19: parent-progeny options of another program.
  if (o.trio || o.verify_parentage == 2) {
    say(" Parent progeny options not available");
    say(" ");
    stop_with(" Please use Pelmark program to detect and clean conflicts");
  }
}

// Entry defaults: set again on every call; every other field keeps what it holds.
void entry_defaults(genomic_options& o) {
  o.AlphaBeta = {0.95, 0.05};
  o.TauOmega = {1.0, 1.0};
  o.GammaDelta = {0.0, 0.0};
  o.bandwidth = 1.333;
  o.minfreq = 0.05;
  o.callrate = 0.9;
  o.callrateAnim = 0.9;
  o.exclusion_threshold = 0.01;
  o.exclusion_threshold_snp = 0.1;
  o.thrWarnCorAG = 0.5;
  o.thrStopCorAG = 0.3;
  o.thrCorAG = 0.02;
  o.hwe = 0.15;
  o.high_correlation = {single(0.025f), single(0.995f)};
  o.wGimA22i = 1.0;
  o.wGi = 1.0;
  o.wA22i = -1.0;
  o.custom_freq_center = 0.5;
  o.custom_freq_scale = 0.5;
  o.whichfreq = 2;
  o.whichfreqScale = 2;
  o.whichScale = 1;
  o.exclusion_threshold_nb = 1;
  o.tunedG = 2;
  o.tunedG_on = true;
  o.G.make = o.Gi.make = o.A22.make = o.A22i.make = o.GimA22i.make = true;
  o.read_snp_file = true;
  o.snp_effect_dgv = true;
  o.callrate_on = o.callrateAnim_on = o.monomorphic = true;
  o.a22i_diag_seeds = {123456789, 362436069, 521288629, 88675123};
}

} // namespace

void register_genomic_options() {
  common::add_valid_option("tol_ginv");
  common::add_valid_option("SNP_file");
  for (const auto& k : keys) {
    if (k.registered) common::add_valid_option(k.key);
    if (!k.key2.empty() && k.registered2) common::add_valid_option(k.key2);
  }
  common::add_valid_option("solutions_Austrel");
}

void read_genomic_options(std::string_view program) {
  reader r{options(), apy_data(), {}};
  say("");
  entry_defaults(r.o);
  find(r, "tol_ginv");
  if (r.L.n >= 0) act_tol_ginv(r);
  find(r, "SNP_file");
  if (r.L.n >= 0 && act_snp_file(r)) {
    for (const auto& k : keys) {
      if (!k.act) continue;
      find(r, k.key, k.key2);
      if (r.L.n >= 0) k.act(r);
    }
  }
  after_pass(r.o, r.a, program);
}

void seed_xorshift128(std::int32_t& x, std::int32_t& y, std::int32_t& z, std::int32_t& w) {
  x = 123456789;
  y = 362436069;
  z = 521288629;
  w = 88675123;
}

void seed_xorshift32(std::uint32_t& x) { x = 2463534242u; }

} // namespace genomic
