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
#include <vector>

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
  // The first spelling of the key, set by find. The range table and the failure messages go by it
  // even when the parameter file used the second spelling.
  std::string_view key;
  // May be larger than the number of values kept, which is why int_list compares it with
  // max_values before it reads the words.
  int n = -1;
  // Filled by the lookup, but the actions take their numbers from the words in w, where a
  // malformed number can still be seen and named.
  std::array<float, max_values> v{};
  std::array<std::string, max_values> w;
};

// What a key's action works on.
struct reader {
  // References to the process-wide records, so what an action sets is at once visible to the
  // actions behind it in the table.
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
  // write_line ends the line itself, so a line end left in the list text would give an empty line
  // after each echo.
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

// The range a key's numbers must lie in: rates, frequencies and shares within 0..1, percentages
// within 0..100. Keys not listed take any finite number.
struct key_range {
  std::string_view key;
  // Upper end, included in the range, as is 0.
  float hi;  // the range is 0..hi
};
// The test applies to numbers read through value(). For whichfreq and whichfreqScale that is the
// second value, the custom frequency; their code goes through int_word and may therefore be 4
// although the range ends at 1.
constexpr key_range ranges[] = {
    {"minfreq", 1},      {"callrate", 1},         {"callrateAnim", 1},
    {"hwe", 1},          {"high_correlation", 1}, {"filter_by_LD", 1},
    {"thr_output_LD", 1}, {"whichfreq", 1},       {"whichfreqScale", 1},
    {"exclusion_threshold", 100}, {"exclusion_threshold_snp", 100},
};

// Number i of the lookup, read strictly from its word: the whole word must read as a finite
// single-precision number in the key's range, else an input/output failure naming the key and
// the word.
float value(const lookup& L, std::size_t i) {
  const std::string_view w = common::trim(L.w[i]);
  float x = 0;
  // The finite test is separate because an infinity can be a readable real, and it would otherwise
  // pass for keys without a range.
  if (!rt::parse_real(w, x) || !std::isfinite(x))
    rt::io_fail("OPTION " + std::string(L.key) + ": \"" + std::string(w) + "\" does not read as a number in " +
                par_name());
  // minfreq 5 fails here because 5 is above 1, while exclusion_threshold 5 passes because its
  // range ends at 100. The comparison is exact on the key, so a key missing from the table has no
  // range.
  for (const auto& r : ranges)
    if (r.key == L.key && !(x >= 0 && x <= r.hi))
      rt::io_fail("OPTION " + std::string(L.key) + ": \"" + std::string(w) + "\" is outside 0 to " +
                  std::to_string(static_cast<int>(r.hi)) + " in " + par_name());
  return x;
}

// Integer: a single-precision value truncated toward zero (value i of the lookup, or a value
// computed from it).
std::int32_t truncated(const lookup& L, float x, std::size_t i) {
  // 2147483648 is 2 to the power 31, the first value past the 32-bit range, and converting a real
  // outside that range to an integer is undefined in C++. Written as a negation, the test refuses
  // a NaN as well.
  if (!(std::fabs(x) < 2147483648.0f))
    rt::io_fail("OPTION " + std::string(L.key) + ": value \"" + L.w[i] + "\" out of the integer range in " +
                par_name());
  // The cast cuts the fraction on both sides of zero: 2.9 gives 2 and -2.9 gives -2.
  return static_cast<std::int32_t>(x);
}

// The number passes through single precision, which holds whole numbers exactly up to 16,777,216;
// 16,777,217 would come out one lower. Keys that need more digits than that belong with int_word.
std::int32_t integer(const lookup& L, std::size_t i = 0) { return truncated(L, value(L, i), i); }

// Integer word: the word's first ten characters read as a decimal integer, blanks counting as
// nothing (a blank word reads 0).
std::int32_t int_word(const lookup& L, std::size_t i = 0) {
  std::string digits;
  // Characters after the tenth are dropped without a message: 12345678901 reads as 1234567890.
  // Blanks inside the ten are closed up, so "1 2" would read 12.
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
  // Kept in double precision, so a weight of 0.7 is the nearest double and not the widened
  // single-precision value that number() returns. No range is looked up on this path.
  if (!rt::parse_real(common::trim(L.w[0]), x) || !std::isfinite(x))
    rt::io_fail("OPTION " + std::string(L.key) + ": \"" + L.w[0] + "\" does not read as a number in " + par_name());
  return x;
}

// Free-form integer read of the first word.
std::int32_t free_int(const lookup& L) {
  std::int32_t k = 0;
  if (rt::read_free_text(L.w[0], k) != rt::ReadStatus::ok)
    rt::io_fail("OPTION " + std::string(L.key) + ": \"" + L.w[0] + "\" does not read as an integer in " +
                par_name());
  return k;
}

// Widening does not restore digits: 0.95 in the parameter file is stored as about 0.949999988, so
// it is not equal to a default written as the double 0.95.
double number(const lookup& L, std::size_t i = 0) { return static_cast<double>(value(L, i)); }

// Switch: alone or with 1 on, with 0 off, any other first value leaves it.
void set_switch(const lookup& L, bool& f) {
  if (L.n == 0) {
    f = true;
    return;
  }
  // The value is truncated before it is compared, so 0.5 counts as 0 and turns the switch off, and
  // 1.9 counts as 1 and turns it on.
  const std::int32_t k = integer(L);
  if (k == 1) f = true;
  else if (k == 0) f = false;
}

// Create flag: alone or with 1 turns make on (on_text, or alone_text when the key stands alone
// and has a text of its own), with 0 off (off_text); any other first value does nothing. Returns
// true when it turned make on.
bool create_flag(const lookup& L, matrix_option& m, std::string_view on_text, std::string_view off_text,
                 std::string_view alone_text = {}) {
  // Standing alone is treated as 1, and integer is not called then, because there is no word to
  // read.
  const std::int32_t k = L.n == 0 ? 1 : integer(L);
  if (k == 1) {
    m.make = true;
    say(L.n == 0 && !alone_text.empty() ? alone_text : on_text);
    // Callers that check what the matrix is made from go on only after this return; switching off,
    // or another value, needs no such check.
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
  // Without a word the name already held stays in force and nothing is echoed.
  if (L.n < 1) return;
  file = name(L.w[0]);
  say(std::string(text) + file);
}

// A list of integers (the values truncated). The lookup keeps max_values values: a longer list
// would lose its tail, so it stops.
void int_list(const lookup& L, std::vector<std::int32_t>& list, bool& on, std::string_view text) {
  if (L.n < 1) return;
  // The number of values found can exceed the number kept. Without this stop the loop below would
  // index past the word array.
  if (L.n > static_cast<int>(max_values)) {
    say("ERROR: OPTION " + std::string(L.key) + " has " + std::to_string(L.n) + " values, more than " +
        std::to_string(max_values));
    rt::stop();
  }
  // The list is replaced and not extended, so a second reading in the same process does not add to
  // the values of the first.
  list.assign(static_cast<std::size_t>(L.n), 0);
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = integer(L, i);
  on = true;
  say(text, list);
}

bool serial_word(std::string_view w) {
  // One letter decides: "serial", "S" and "no" all match. An empty word is tested first and does
  // not match.
  return !w.empty() && (w[0] == 's' || w[0] == 'S' || w[0] == 'n' || w[0] == 'N');
}

void serial_mode(genomic_options& o) {
  o.ped.a22i_diag_parallel = 1;
  say("   Serial mode - no OpenMP-parallelization");
}

// Seeds of the Monte Carlo diagonal from the local date and time.
void clock_seeds(std::array<std::int32_t, 4>& s) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Milliseconds within the current second, 0 to 999, from the same clock reading as the calendar
  // fields.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  s[0] = tm.tm_min;
  s[1] = tm.tm_sec;
  s[2] = static_cast<std::int32_t>(ms);
  // The decimal digits are month, day, hour, minute and second. The largest, 31 December 23:59:59,
  // is 1,231,235,959 and fits 32 bits. The smallest is 101,000,000, so the four seeds cannot all
  // be zero even when minute, second and milliseconds are.
  s[3] = (tm.tm_mon + 1) * 100000000 + tm.tm_mday * 1000000 + tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec;
}

// Frequency code of whichfreq / whichfreqScale; code 4 takes a custom frequency from the second value.
void frequency_code(const lookup& L, std::int32_t& code, double& custom, std::string_view text,
                    std::string_view custom_text) {
  code = int_word(L);
  if (code == 4) {
    // A second value of 0 is refused like a missing one. The count is tested first, so value()
    // does not run on a word that is not there; otherwise it also applies the 0 to 1 range of the
    // key.
    if (L.n < 2 || value(L, 1) == 0.0f) stop_with("wrong input, two parameter are needed");
    custom = number(L, 1);
    say(custom_text, code, custom);
  } else {
    say(text, code);
  }
}

// Two values of AlphaBeta, TauOmega or GammaDelta.
void pair_of(const lookup& L, std::array<double, 2>& p, std::string_view error, std::string_view text) {
  if (L.n < 1) return;
  // One value or three stop the run, while the key alone keeps the defaults: a single number gives
  // no sign of which of the two it was meant for.
  if (L.n != 2) stop_with(error);
  p = {number(L, 0), number(L, 1)};
  say(text, p[0], p[1]);
}

void old_option_line() { say("* Old option !! USE CAREFULLY ONLY IN APPLICATIONS PROGRAMS !!!"); }

// Parent-progeny threshold in percent, stored as a fraction (the division in single precision).
void percent(const lookup& L, double& field, std::string_view text) {
  if (L.n < 1) return;
  // The 0 to 100 range is tested on the percentage inside value(), before the division: 5 passes
  // and is stored as about 0.05, and the echo multiplies by 100 again.
  const float f = value(L, 0) / 100.0f;
  field = static_cast<double>(f);
  say(text, f * 100.0f);
}

// What reading A22i, Gi or GimA22i replaces (the keys with and without original identifiers).
void read_a22i(genomic_options& o) {
  o.A22i.read = true;
  // A22 is needed here to build its inverse, so its make flag goes off along with that of the
  // inverse. GimA22i.save goes off too, and a save key further down the table can turn it on
  // again.
  o.A22i.make = o.A22.make = o.GimA22i.save = false;
}

void read_gi(genomic_options& o) {
  o.Gi.read = true;
  // With the inverse at hand neither G nor the genotypes behind it are needed, so building G and
  // reading the SNP file are switched off as well.
  o.Gi.make = o.G.make = o.GimA22i.save = o.read_snp_file = false;
}

void read_gima22i(genomic_options& o) {
  // The difference comes from the file already formed, so there is one matrix left to weight and
  // sameWeights is turned on.
  o.GimA22i.read = o.sameWeights = true;
  // None of the five matrices that lead to the difference is made when it is read.
  o.GimA22i.make = o.Gi.make = o.A22i.make = o.G.make = o.A22.make = false;
  o.GimA22i.save = o.read_snp_file = false;
}

// ---------------------------------------------------------------------------------------------
// The keys in lookup order. An action runs when its key is present (n >= 0); it decides what its
// values mean. key2 is the second spelling of a two-spelling key (looked up with getoption2).

using action = void (*)(reader&);

// The registered flags matter to register_genomic_options alone. The pass looks up a key whatever
// its flags say, so an unregistered spelling still acts when it is found.
struct option_key {
  std::string_view key;
  std::string_view key2;
  bool registered;   // the first spelling is registered
  bool registered2;  // the second spelling is registered
  action act;
};

constexpr bool reg = true, unreg = false;

void act_tol_ginv(reader& r) {
  // Looked up ahead of the table, so the tolerance is taken even when no SNP file is named. The
  // key alone keeps the present value.
  if (r.L.n < 1) return;
  r.o.tol_ginv = number(r.L);
  say("* tolerance (default=1d-10):", r.o.tol_ginv);
}

// The SNP file and the cross-reference file; true when SNP_file has a value.
bool act_snp_file(reader& r) {
  auto& o = r.o;
  if (r.L.n < 1) return false;
  say("Options read from parameter file:");
  o.qc.SNP_file = name(r.L.w[0]);
  // The default cross-reference name is built from the SNP file: geno.txt gives geno.txt_XrefID.
  // It is replaced only when the line has exactly two values.
  o.xref_file = o.qc.SNP_file + "_XrefID";
  if (r.L.n == 2) o.xref_file = name(r.L.w[1]);
  say(" * SNP file: " + o.qc.SNP_file);
  say(" * SNP Xref file: " + o.xref_file);
  o.genomic = true;
  // The starting method once a SNP file is named. The H_method key heads the table and can replace
  // it, and after_pass sets 7 for block APY and for the inverse without direct inversion.
  o.H_method = 3;
  // The result decides whether the table is run at all, so the remaining genomic keys have an
  // effect only together with a SNP file.
  return true;
}

// The common forms of an action. VALUE: a value converted by CONV (int_word, integer or number)
// into FIELD and echoed after TEXT. FLAG: present, with or without values, turns FIELD on. BARE_FLAG:
// only the key alone does EFFECT (a statement on the options record). THREADS: a thread count read
// free-form, handed to SETTER and echoed as given.
#define VALUE(KEY, FIELD, CONV, TEXT)                                                                \
  {KEY, {}, reg, reg, [](reader& r) {                                                                \
     if (r.L.n < 1) return;                                                                          \
     r.o.FIELD = CONV(r.L);                                                                          \
     say(TEXT, r.o.FIELD);                                                                           \
   }}
// The values of such a key are not looked at, so a 0 behind it still turns the field on. A key
// that must accept 0 uses set_switch in a row of its own.
#define FLAG(KEY, FIELD, TEXT)                                                                       \
  {KEY, {}, reg, reg, [](reader& r) {                                                                \
     r.o.FIELD = true;                                                                               \
     say(TEXT);                                                                                      \
   }}
#define BARE_FLAG(KEY, KEY2, EFFECT, TEXT)                                                           \
  {KEY, KEY2, reg, reg, [](reader& r) {                                                              \
     if (r.L.n != 0) return;                                                                         \
     r.o.EFFECT;                                                                                     \
     say(TEXT);                                                                                      \
   }}
// Two keys share each setter, for example nthreads and num_threads_lindrel. When both are present
// the one further down the table runs last and its count is the one handed over last.
#define THREADS(KEY, SETTER, TEXT)                                                                   \
  {KEY, {}, reg, reg, [](reader& r) {                                                                \
     if (r.L.n < 1) return;                                                                          \
     const std::int32_t k = free_int(r.L);                                                           \
     SETTER(k);                                                                                      \
     say(TEXT, k);                                                                                   \
   }}

// The order of the rows is part of the behaviour: actions run in table order, whatever the order
// of the lines in the parameter file, so a later row can override an earlier one. The actions are
// plain function pointers, so their lambdas must capture nothing and reach all state through the
// reader.
constexpr option_key keys[] = {
    VALUE("H_method", H_method, int_word, "* H Genomic Relationship method (WhichH=3): "),
    {"wld", {}, unreg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.wld = number(r.L);
       say("* wld: ", r.o.wld);
     }},
    {"chrinfo", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.qc.chrinfo = name(r.L.w[0]);
       r.o.qc.chrinfo_on = true;
       // The second value is not read; its presence alone asks for the names.
       if (r.L.n == 2) r.o.qc.chrinfo_names = true;
       say("* Map file: " + r.o.qc.chrinfo + (r.o.qc.chrinfo_names ? " - Read SNP names in the 4th column" : ""));
     }},
    {"sort_chrinfo", {}, reg, reg, [](reader& r) {
       r.o.qc.sort_chrinfo = true;
       // The chrinfo row runs before this one, so the name echoed here is the one just read.
       say("* Sort Map file: " + r.o.qc.chrinfo + " by CHR, POS [and Name]");
     }},
    {"check_same_position", {}, reg, reg, [](reader& r) {
       r.o.qc.check_same_position = true;
       say("* Check SNPs in same position: ", true);
     }},
    {"maxsnp", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       // Kept because the next line overwrites the value that the echo reports as the default.
       const std::int32_t old = r.o.qc.maxsnp;
       r.o.qc.maxsnp = integer(r.L);
       rt::write(6, "(a,i0,a,i0)", " * Maximun number of SNP (default=", old, "): ", r.o.qc.maxsnp);
     }},
    {"CreateG", "createG", reg, reg, [](reader& r) {
       // entry_defaults has already turned G.make on, so the key changes something mainly when it
       // is given with 0.
       create_flag(r.L, r.o.G, "* CreateG (default=.false.)", "* NOT CreateG (default=.false.)");
     }},
    {"CreateGInverse", "createGInverse", reg, reg, [](reader& r) {
       create_flag(r.L, r.o.Gi, "* CreateGInverse (default=.false.)", "* NOT CreateGInverse (default=.false.)");
     }},
    {"ReadG", "readG", reg, reg, [](reader& r) {
       auto& o = r.o;
       o.G.read = true;
       // This row stands behind CreateG, so reading wins when both keys are present.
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
       // Reading A22 leaves read_snp_file alone, unlike reading G, because the genotypes may still
       // be needed to build G.
       o.A22.make = false;
       say("* Read A22 (default=.false.)");
       optional_file(r.L, o.A22.file_name, " * A22 file (default \"A22\"): ");
     }},
    {"ReadA22Inverse", "readA22Inverse", reg, reg, [](reader& r) {
       auto& o = r.o;
       read_a22i(o);
       say("* Read A22 Inverse (default=.false.)");
       optional_file(r.L, o.A22i.file_name, " * A22 Inverse file (default \"A22i\"): ");
     }},
    {"ReadA22InverseOrig", "readA22InverseOrig", unreg, reg, [](reader& r) {
       auto& o = r.o;
       read_a22i(o);
       // The flags of the plain read are set first. This extra flag makes after_pass turn on the
       // reading by original identifiers, and the name goes into origfile so that both kinds of
       // file keep their own name.
       o.ReadA22InverseOrig = true;
       say("* Read A22 Inverse OrigID(default=.false.)");
       optional_file(r.L, o.A22i.origfile, " * A22 Inverse file (default \"A22i_Orig.txt\"): ");
     }},
    {"ReadGInverse", "readGInverse", reg, reg, [](reader& r) {
       auto& o = r.o;
       read_gi(o);
       say("* ReadGInverse (default=.false.)");
       optional_file(r.L, o.Gi.file_name, " * G Inverse file (default \"Gi\"): ");
     }},
    {"ReadGInverseOrig", "readGInverseOrig", unreg, reg, [](reader& r) {
       auto& o = r.o;
       read_gi(o);
       // As for A22i, the separate flag selects the file of original identifiers after the pass,
       // and the plain file name stays as it was.
       o.ReadGInverseOrig = true;
       say("* ReadGInverseOrig (default=.false.)");
       optional_file(r.L, o.Gi.origfile, " * G Inverse file (default \"Gi_Orig.txt\"): ");
     }},
    {"CreateGmA22", "createGmA22", reg, reg, [](reader& r) {
       auto& o = r.o;
       if (!create_flag(r.L, o.GmA22, "* CreateGmA22 (default=.false.)", "* NOT CreateGmA22 (default=.false.)",
                        "* Create GmA22 (default=.false.)"))
         return;
       // The test sees the flags as the rows above left them, which is why the keys that create or
       // read G and A22 must stay ahead of this one. CreateG 0 without ReadG, for instance, stops
       // here.
       if (!o.G.make && !o.G.read) stop_with("Wrong option Create GmA22 either createG or readG");
       if (!o.A22.make && !o.A22.read) stop_with("Wrong option Create GmA22 either createA22 or readA22");
     }},
    {"CreateGimA22i", "createGimA22i", reg, reg, [](reader& r) {
       auto& o = r.o;
       if (!create_flag(r.L, o.GimA22i, "* CreateGimA22i (default=.false.)", "* NOT CreateGimA22i (default=.false.)",
                        "* Create GimA22i (default=.false.)"))
         return;
       // Both inverses must be made or read. This is stricter than the test in after_pass, which
       // stops when neither of them is available.
       if (!o.Gi.make && !o.Gi.read) stop_with("Wrong option Create GimA22i either createGi or readGi");
       if (!o.A22i.make && !o.A22i.read) stop_with("Wrong option Create GimA22i either createA22i or readA22i");
     }},
    {"ReadGmA22", "readGmA22", reg, reg, [](reader& r) {
       auto& o = r.o;
       o.GmA22.read = true;
       // Reading the difference leaves nothing to build: all six make flags go off, and the file
       // just read is not marked for saving.
       o.GmA22.make = o.GimA22i.make = o.Gi.make = o.A22i.make = o.G.make = o.A22.make = false;
       o.GmA22.save = o.read_snp_file = false;
       say("* Read GmA22 (default=.false.)");
       optional_file(r.L, o.GmA22.file_name, " * GmA22 file (default \"GmA22\"): ");
     }},
    {"ReadGimA22i", "readGimA22i", reg, reg, [](reader& r) {
       auto& o = r.o;
       read_gima22i(o);
       say("* Read GimA22i (default=.false.)");
       optional_file(r.L, o.GimA22i.file_name, " * GimA22i file (default \"GimA22i\"): ");
     }},
    {"ReadGimA22iOrig", "readGimA22iOrig", unreg, reg, [](reader& r) {
       auto& o = r.o;
       read_gima22i(o);
       o.ReadGimA22iOrig = true;
       say("* Read GimA22i OrigID(default=.false.)");
       optional_file(r.L, o.GimA22i.origfile, " * GimA22i file (default \"GimA22i_Orig.txt\"): ");
     }},
    BARE_FLAG("SaveA22", "saveA22", A22.save = true, "* Save A22 matrix (default=.false.)"),
    BARE_FLAG("SaveA22Inverse", "saveA22Inverse", A22i.save = true, "* Save A22 Inverse  matrix (default=.false.)"),
    {"SaveG", "saveG", reg, reg, [](reader& r) {
       r.o.G.save = true;
       // The word must be exactly "all". Another word, or the key alone, saves G and clears
       // saveG_all.
       r.o.saveG_all = r.L.n >= 1 && name(r.L.w[0]) == "all";
       say(r.o.saveG_all ? "* Save all G Matrices (default=.false.)" : "* Save G Matrix (default=.false.)");
     }},
    BARE_FLAG("SaveGInverse", "saveGInverse", Gi.save = true, "* Save G Inverse matrix (default=.false.)"),
    BARE_FLAG("SaveGmA22Inverse", "saveGmA22Inverse", GimA22i.save = true, "* Save GmA22 Inverse matrix (default=.false.)"),
    {"skipGimA22i", {}, reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       // This row follows the one that turns the saving on, so with both keys present the matrix
       // is not saved.
       r.o.GimA22i.save = false;
       say("* Skip Save GmA22 Inverse matrix (default=.true.)");
     }},
    {"SaveGmA22", "saveGmA22", reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       // Making is turned on together with saving, so the key works without CreateGmA22 next to
       // it.
       r.o.GmA22.save = r.o.GmA22.make = true;
       say("* Save GmA22 matrix (default=.false.)");
     }},
    BARE_FLAG("saveHinv", {}, saveHinv = true, "* Save H Inverse matrix (default=.false.)"),
    BARE_FLAG("saveHinvOrig", {}, saveHinvOrig = true, "* Save H Inverse matrix with original ID (default=.false.)"),
    BARE_FLAG("saveGimA22iOrig", {}, saveGimA22iOrig = true, "* Save GimA22i matrix with original ID (default=.false.)"),
    BARE_FLAG("saveGimA22iRen", {}, saveGimA22iRen = true, "* Save GimA22i matrix with renum ID (default=.false.)"),
    BARE_FLAG("saveDiagGimA22iRen", {}, saveDiagGimA22iRen = true, "* Save Diag GimA22i matrix with renum ID (default=.false.)"),
    BARE_FLAG("saveDiagApyGiRen", {}, saveDiagApyGiRen = true, "* Save Diag ApyGi matrix with renum ID (default=.false.)"),
    BARE_FLAG("saveDiagA22iRen", {}, saveDiagA22iRen = true, "* Save Diag A22i matrix with renum ID (default=.false.)"),
    BARE_FLAG("saveAinv", {}, saveAinv = true, "* Save A Inverse matrix (default=.false.)"),
    BARE_FLAG("saveAinvOrig", {}, saveAinvOrig = true, "* Save A Inverser matrix with origianl ID (default=.false.)"),
    BARE_FLAG("saveGOrig", {}, saveGOrig = true, "* Save G matrix with original ID (default=.false.)"),
    BARE_FLAG("saveA22Orig", {}, saveA22Orig = true, "* Save A22 matrix with Original ID (default=.false.)"),
    BARE_FLAG("saveGInverseOrig", {}, saveGInverseOrig = true, "* Save G-Inverse matrix with original ID (default=.false.)"),
    BARE_FLAG("saveA22InverseOrig", {}, saveA22InverseOrig = true, "* Save A22-Inverse matrix with Original ID (default=.false.)"),
    BARE_FLAG("saveDiagGOrig", {}, saveDiagGOrig = true, "* Save Diagonal of G matrix with original ID (default=.false.)"),
    BARE_FLAG("saveDiagA22Orig", {}, saveDiagA22Orig = true, "* Save Diagonal of A22 matrix with original ID (default=.false.)"),
    BARE_FLAG("readOrigId", {}, set_readOrigId(true), "* read original ID from col #10 in renaddxx.ped (default=.false.)"),
    BARE_FLAG("SaveGmA22stat", "saveGmA22stat", SaveGmA22stat = true, "* Save AvgOffdiag(G - A22) (default=.false.)"),
    VALUE("whichG", G.which, int_word, " * Which method to get G (default whichG=1): "),
    BARE_FLAG("RegGonA", {}, RegGonA = true, "* RegGonA (default=.false.)"),
    {"weightedG", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.qc.weightedG = name(r.L.w[0]);
       r.o.qc.weightedG_on = true;
       say(" * Weights for SNPs to create  G  ZDZ': " + r.o.qc.weightedG);
     }},
    {"FreqFile", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.qc.FreqFile = name(r.L.w[0]);
       say(" * Frequency file (default freqfile=\"freqdata\"): " + r.o.qc.FreqFile);
     }},
    {"whichfreq", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       frequency_code(r.L, r.o.qc.whichfreq, r.o.qc.custom_freq_center,
                      " * Frequency to Center Z=M-p to create G=ZZ'/k (default whichfreq = 2): ",
                      " * custom Frequency to Center Z=M-p to create G=ZZ'/k (default whichfreq = 2): ");
       // The scaling follows the centring code by default. The whichfreqScale row comes next and
       // can set the scaling apart from it.
       r.o.qc.whichfreqScale = r.o.qc.whichfreq;
     }},
    {"whichfreqScale", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       frequency_code(r.L, r.o.qc.whichfreqScale, r.o.qc.custom_freq_scale,
                      " * Frequency to Scale(k) to create G=ZZ'/k (default whichfreqScale = 2): ",
                      " * custom Frequency to Scale(k) to create G=ZZ'/k (default whichfreqScale = 2): ");
     }},
    VALUE("whichScale", whichScale, int_word, " * Method to scale G =ZZ'/k (default whichScale = 1): "),
    {"whichA22iDiag", {}, reg, reg, [](reader& r) {
       auto& o = r.o;
       const auto& L = r.L;
       if (L.n < 1) return;
       // A word such as "serial" in the first place changes the mode and leaves the method and its
       // counts as they were. It has to be tested before int_word, which would stop on letters.
       if (serial_word(L.w[0])) return serial_mode(o);
       o.ped.whichA22iDiag = int_word(L);
       say(" * Method to calculate diagonals of A22i (default whichA22iDiag = 1): ", o.ped.whichA22iDiag);
       // The three helpers take a place in the value list and do nothing when the line is too
       // short, so trailing values may be left out.
       auto serial_test = [&](int i) {
         if (L.n > i && serial_word(L.w[static_cast<std::size_t>(i)])) serial_mode(o);
       };
       auto rounds = [&](int i) {
         if (L.n <= i) return;
         o.ped.nMCrounds = int_word(L, static_cast<std::size_t>(i));
         say("   Monte Carlo approximation (default nMCrounds = 2500): ", o.ped.nMCrounds);
       };
       auto rhs = [&](int i) {
         if (L.n <= i) return;
         o.ped.nmRHS = int_word(L, static_cast<std::size_t>(i));
         say("   Multiple RHS (default nmRHS = 16): ", o.ped.nmRHS);
       };
       // The meaning of the places depends on the method: "5 3000 32 serial" sets 3000 rounds, 32
       // right-hand sides and serial mode, while "2 32 serial" has no rounds. The serial word goes
       // behind the counts, since letters in the place of a count stop as no integer.
       switch (o.ped.whichA22iDiag) {
       case 1: serial_test(1); break;
       case 2: rhs(1); serial_test(2); break;
       case 3: stop_with("ERROR: This option \"whichA22iDiag 3\" is removed. Please use 4 instead of 3.");
       case 4: rounds(1); serial_test(2); break;
       case 5: rounds(1); rhs(2); serial_test(3); break;
       default: stop_with(" ERROR: illegal number for whichA22iDiag");
       }
     }},
    {"seedA22iDiag", {}, unreg, reg, [](reader& r) {
       auto& s = r.o.ped.a22i_diag_seeds;
       const auto& L = r.L;
       // The key alone, or one word that does not begin with a digit, asks for seeds from the
       // clock. A single number does not match and goes to the branch below.
       if (L.n == 0 || (L.n == 1 && !(L.w[0][0] >= '0' && L.w[0][0] <= '9'))) {
         clock_seeds(s);
       } else if (L.n <= 20) {
         // At most four values are used, and a 0 leaves the seed it would replace. From the
         // defaults, "11 0 33" gives 11, 362436069, 33 and 88675123.
         for (std::size_t i = 0; i < std::min<std::size_t>(static_cast<std::size_t>(L.n), s.size()); ++i)
           if (const std::int32_t k = int_word(L, i); k != 0) s[i] = k;
       } else {
         say(" too many seeds: default values will be used.");
       }
       say(" * Seeds for Monte Carlo simulation in noA22directinv: ", s[0], s[1], s[2], s[3]);
     }},
    VALUE("minfreq", qc.minfreq, number, " * Use only SNP with allele freq > minfreq (default minfreq = 0.05): "),
    {"callrate", {}, reg, reg, [](reader& r) {
       r.o.qc.callrate_on = true;
       // The limit changes only when exactly one value is given; otherwise the check is on with
       // the value already held.
       if (r.L.n == 1) r.o.qc.callrate = number(r.L);
       say(" * Use only SNP with call rate > callrate (default call rate = 0.9): ", r.o.qc.callrate);
     }},
    {"outcallrate", {}, reg, reg, [](reader& r) {
       // Turned off by one value that truncates to something other than 1. The key alone turns it
       // on.
       r.o.qc.outcallrate = !(r.L.n == 1 && integer(r.L) != 1);
       say(" * print call rate information for Locus and Individuals");
     }},
    {"outparent_progeny", {}, reg, reg, [](reader& r) {
       // The same rule as for outcallrate: alone or with 1 on, with 0 off.
       r.o.qc.outparent_progeny = !(r.L.n == 1 && integer(r.L) != 1);
       say(" * print parent_progeny information");
     }},
    VALUE("whichsnpdiv", qc.whichsnpdiv, integer, " * which #snp divisor for parent progeny 1-effective, 2-total: "),
    {"monomorphic", {}, reg, reg, [](reader& r) {
       set_switch(r.L, r.o.qc.monomorphic);
       say("* Clean monomorphic SNPs (default .true.): ", r.o.qc.monomorphic);
     }},
    {"no_quality_control", {}, reg, reg, [](reader& r) {
       set_switch(r.L, r.o.no_quality_control);
       say("* No Quality Control Checks !!!!! (default .false.): ", r.o.no_quality_control);
     }},
    {"callrateAnim", {}, reg, reg, [](reader& r) {
       r.o.qc.callrateAnim_on = true;
       if (r.L.n == 1) r.o.qc.callrateAnim = number(r.L);
       say(" * Use Animals with  call rate > call rate (default call rate = 0.9): ", r.o.qc.callrateAnim);
     }},
    FLAG("simpleImputation", qc.simpleImputation, "* Performs a simple imputation based on allele frequency"),
    BARE_FLAG("saveCleanSNPs", {}, qc.saveCleanSNPs = true, "* Save Clean SNP data to (SNP_file)_clean file (default .false.)"),
    {"excludeCHR", {}, reg, reg, [](reader& r) {
       int_list(r.L, r.o.qc.excludeCHR, r.o.qc.excludeCHR_on, " * Exclude Chromosomes (default .false.): ");
     }},
    {"includeCHR", {}, reg, reg, [](reader& r) {
       int_list(r.L, r.o.qc.includeCHR, r.o.qc.includeCHR_on, " * Include Chromosomes (default .false.): ");
     }},
    {"excludeSample", {}, reg, reg, [](reader& r) {
       int_list(r.L, r.o.qc.excludeSample, r.o.qc.excludeSample_on, " * Exclude Samples (default .false.): ");
     }},
    VALUE("verify_parentage", qc.verify_parentage, int_word, " * Verify parent-progeny (default 3): "),
    {"trio", {}, reg, reg, [](reader& r) {
       r.o.qc.trio = true;
       say(" * Verify parent-progeny using trio information: ", true);
     }},
    FLAG("missingAIPL", qc.missingAIPL, " * Recode genotype file '3' and '4' codes treat as missing '5' "),
    FLAG("QMSim", qc.QMSim, " * Read Input from QMSim codes '0' '2' '5' , '3' | '4'  -> '1' "),
    VALUE("sex_chr", qc.sex_chr, integer, " * Sex Chromosome (default 0) "),
    {"high_correlation", {}, reg, reg, [](reader& r) {
       auto& h = r.o.qc.high_correlation;
       r.o.qc.high_correlation_on = true;
       if (r.L.n == 1) h[0] = number(r.L, 0);
       if (r.L.n == 2) h[1] = number(r.L, 1);
       say(" * Verify high correlated SNPs (default .false.). ");
       say("   Allele freq range, % animals with other genotypes combinations:", h[0], h[1]);
     }},
    FLAG("output_high_correlation", qc.output_high_correlation, " * Output high correlation resultsMethod to do highcorr (default .false.) "),
    {"snp_effect_dgv", {}, reg, reg, [](reader& r) {
       // The second flag records that the key was present, because dgv is also the entry default.
       // after_pass needs that to tell a request from a default when it refuses both keys
       // together.
       r.o.snp_effect_dgv = r.o.snp_effect_dgv_given = true;
       say(" * Get SNP effects from dgv instead of gebv ");
     }},
    {"snp_effect_gebv", {}, reg, reg, [](reader& r) {
       r.o.snp_effect_dgv = false;
       r.o.snp_effect_gebv_given = true;
       say(" * Get SNP effects from gebv instead of dgv ");
     }},
    FLAG("variance_ase", variance_ase, " * Get Variance of SNP effects "),
    FLAG("calculate_LD", qc.calculate_LD, " * Calculate LD as Rsq (default .false.) "),
    {"LD_by_chr", {}, reg, reg, [](reader& r) {
       // The restriction to chromosomes has no effect of its own, so the calculation is turned on
       // with it and calculate_LD need not be given.
       r.o.qc.calculate_LD = r.o.qc.LD_by_chr = true;
       say(" * Calculate LD within CHR (default .false.) ");
     }},
    {"LD_by_pos", {}, reg, reg, [](reader& r) {
       // By position implies within chromosomes, and that implies the calculation, so this one key
       // sets all three flags. The distance is replaced only when a value follows.
       r.o.qc.calculate_LD = r.o.qc.LD_by_chr = r.o.qc.LD_by_pos_on = true;
       if (r.L.n >= 1) r.o.qc.LD_by_pos = integer(r.L);
       say(" * Calculate LD within CHR by Position (default .false.) ", r.o.qc.LD_by_pos);
     }},
    {"filter_by_LD", {}, reg, reg, [](reader& r) {
       r.o.qc.filter_by_LD_on = true;
       if (r.L.n >= 1) r.o.qc.filter_by_LD = number(r.L);
       say(" * Filter SNP by LD  (default .false.) ", r.o.qc.filter_by_LD);
     }},
    VALUE("thr_output_LD", qc.thr_output_LD, number, " * Threshold to printout LD   (default 0.1) "),
    {"SNP_moving_average", {}, reg, reg, [](reader& r) {
       // Here the key alone is an error and not a switch, since the number of neighbouring SNPs
       // has to be stated.
       if (r.L.n < 1) stop_with(" Error SNP_moving_average needs 1 parameter!!");
       r.o.SNP_moving_average_on = true;
       if (r.L.n == 1) r.o.SNP_moving_average = integer(r.L);
       say(" * Calculate SNP effects with moving average (default .false.), # of adjacent SNP: ",
           r.o.SNP_moving_average);
     }},
    {"which_weight", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.which_weight = integer(r.L);
       // The second value is read for weight 3 alone; with another weight it is left unread and
       // the degree of belief stays as it was.
       if (r.L.n == 2 && r.o.which_weight == 3) r.o.which_weight_df = number(r.L, 1);
       say(" * SNP weight that is generated by Austrel: ", r.o.which_weight);
       if (r.o.which_weight == 3) say(" * degree of belief for prior of van(SNP):", r.o.which_weight_df);
     }},
    {"windows_variance", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) stop_with(" Error windows_variance needs 1 parameter!!");
       r.o.windows_variance_on = true;
       if (r.L.n == 1) r.o.windows_variance = integer(r.L);
       say(" * Calculate variance of adjacents SNP effects  (default .false.), # of adjacent SNP: ",
           r.o.windows_variance);
     }},
    {"windows_variance_mbp", {}, reg, reg, [](reader& r) {
       auto& o = r.o;
       o.windows_variance_mbp_on = true;
       // The range test runs on the product and not on the word: 1.5 gives 1,500,000 base pairs,
       // while 3000 gives 3,000,000,000 and stops as too large for 32 bits.
       if (r.L.n == 1) o.windows_variance_mbp = truncated(r.L, value(r.L, 0) * 1000000.0f, 0);
       say(" * Calculate variance of adjacents SNP effects, in Mb: ",
           static_cast<float>(o.windows_variance_mbp) / 1000000.0f);
     }},
    {"austrel_trt_eff", {}, reg, reg, [](reader& r) {
       // Trait and effect are needed together, so a line with one value is passed over and the
       // default of all combinations stays.
       if (r.L.n < 2) return;
       r.o.austrel_trt_eff_on = true;
       r.o.austrel_trt_eff = {integer(r.L, 0), integer(r.L, 1)};
       say(" * Perform Austrel only for given Trait/Effect combination (default all) ", r.o.austrel_trt_eff[0],
           r.o.austrel_trt_eff[1]);
     }},
    VALUE("windows_variance_type", windows_variance_type, integer, " * Type of caluation of varianace of adjacents SNP  (default 1): "),
    VALUE("whichqtldiv", whichqtldiv, integer, " * Type of divisor for %var explained : "),
    {"testvarqtl", {}, reg, reg, [](reader& r) {
       // Here only a single 0 turns the flag off, and another number keeps it on, unlike
       // outcallrate, where anything but 1 turns it off.
       r.o.testvarqtl = !(r.L.n == 1 && integer(r.L) == 0);
       say(" * Set Zu to get var(Zu) instead of ZDu: ", r.o.testvarqtl);
     }},
    {"hwe", {}, reg, reg, [](reader& r) {
       r.o.qc.hwe_on = true;
       if (r.L.n == 1) r.o.qc.hwe = number(r.L);
       say(" * Verify HWE for SNPs (default .false.): ", r.o.qc.hwe);
     }},
    {"check_diagonal_GimA22i", {}, reg, reg, [](reader& r) {
       r.o.check_diagonal_GimA22i = true;
       say(" * Remove individuals with diagonal of G Inverse < A22 Inverser (default .false.): ", true);
     }},
    {"threshold_diagonal_g", {}, reg, reg, [](reader& r) {
       r.o.threshold_diagonal_g_on = true;
       if (r.L.n == 1) r.o.threshold_diagonal_g = number(r.L);
       say(" * Set the exclusion threshold for diagonal of G (default .false.): ", r.o.threshold_diagonal_g);
     }},
    {"high_threshold_diagonal_g", {}, reg, reg, [](reader& r) {
       // Sets the same two fields as threshold_diagonal_g above. When both keys have a value, this
       // one is applied last and stays.
       r.o.threshold_diagonal_g_on = true;
       if (r.L.n == 1) r.o.threshold_diagonal_g = number(r.L);
       say(" * Set the exclusion threshold for diagonal of G (default .false.): ", r.o.threshold_diagonal_g);
     }},
    {"low_threshold_diagonal_g", {}, reg, reg, [](reader& r) {
       r.o.low_threshold_diagonal_g_on = true;
       if (r.L.n == 1) r.o.low_threshold_diagonal_g = number(r.L);
       say(" * Set the exclusion threshold for low diagonal of G (default .false.): ", r.o.low_threshold_diagonal_g);
     }},
    {"exclusion_threshold_nb", {}, reg, reg, [](reader& r) {
       // The flag goes on only when a count was read, so the key alone changes neither the count
       // nor the flag.
       if (r.L.n < 1) return;
       r.o.qc.exclusion_threshold_nb = integer(r.L);
       r.o.qc.exclusion_threshold_nb_on = true;
       say(" * Set the exclusion threshold (nb conflicts) to determine parent-progeny conflict (default 1): ",
           r.o.qc.exclusion_threshold_nb);
     }},
    {"exclusion_threshold", {}, reg, reg, [](reader& r) {
       percent(r.L, r.o.qc.exclusion_threshold,
               " * Set the exclusion threshold (% conflicts) to determine parent-progeny conflict (default 1 %): ");
     }},
    {"exclusion_threshold_snp", {}, reg, reg, [](reader& r) {
       percent(r.L, r.o.qc.exclusion_threshold_snp,
               " * Set the exclusion threshold to determine parent-progeny conflict for SNP locus (default 10 %): ");
     }},
    {"number_parent_progeny_evaluations", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.qc.number_parent_progeny_evaluations = integer(r.L);
       say(" * Set the number of paretn-progeny evaluations for exclusion of SNPS with parent-progeny conflicts "
           "(default 100): ",
           r.o.qc.number_parent_progeny_evaluations);
     }},
    FLAG("out_snp_exclusion_error_rate", qc.out_snp_exclusion_error_rate, " * Generate statistics of SNP Mendelian error rate"),
    VALUE("thrWarnCorAG", thrWarnCorAG, number, " * Set the threshold to issue a warning if low cor(A22,G) (default 0.5): "),
    VALUE("thrStopCorAG", thrStopCorAG, number, " * Set the threshold to Stop the analysis if low cor(A22,G) (default 0.3): "),
    VALUE("threshold_duplicate_samples", threshold_duplicate_samples, number, " * Set the threshold to check duplicate samples (default 0.9): "),
    VALUE("thrCorAG", thrCorAG, number, " * Set the threshold of A22 to calculate cor(A22,G) (default 0.02): "),
    {"plotpca", {}, reg, reg, [](reader& r) {
       r.o.plotpca = true;
       say("* Plot principal components G (default .false): ", true);
     }},
    {"plotpca_all", {}, reg, reg, [](reader& r) {
       // Plotting all individuals turns on the plot itself, so plotpca need not be given with it.
       r.o.plotpca = r.o.plotpca_all = true;
       say("* Plot principal components G for all individuals (included removed) (default .false): ", true);
     }},
    {"extra_info_pca", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.qc.extra_info_pca = true;
       r.o.qc.extra_info_pca_file = name(common::trim(r.L.w[0]));
       // 0 stands for no column given. It is set on each reading, so a column from an earlier one
       // does not remain.
       r.o.extra_info_pca_column = r.L.n >= 2 ? integer(r.L, 1) : 0;
       say("* Extra Information to Plot principal components");
     }},
    {"hete", {}, reg, reg, [](reader& r) {
       r.o.qc.hete = true;
       say("* hete output: ", true);
     }},
    {"savePLINK", {}, reg, reg, [](reader& r) {
       r.o.qc.savePLINK = true;
       if (r.L.n == 1) r.o.qc.plink_mode = integer(r.L);
       say("* Save data in PLINK format (default=.false.)");
     }},
    FLAG("saveCERVUS", qc.saveCERVUS, "* Save data in Cervus format (default=.false.)"),
    FLAG("saveGENSEL", qc.saveGENSEL, "* Save data in GENSEL format (default=.false.)"),
    FLAG("save_genotype_space", qc.save_genotype_space, " * Save genotype in delimited with space (default=.false.)"),
    FLAG("save_hsphase", qc.save_hsphase, " * Save genotype and map in hsphase format delimited with space (default=.false.)"),
    {"tunedG", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.tunedG = int_word(r.L);
       // A code of 0 turns the tuning off. It is on with code 2 from entry_defaults when the key
       // is absent.
       r.o.tunedG_on = r.o.tunedG != 0;
       say(" * Create a tuned G (default = 2): ", r.o.tunedG);
     }},
    VALUE("select_ind_tunedG", select_ind_tunedG, int_word, " * Select Individual for tunnig G (default = 1): "),
    VALUE("whichMatVecMult", whichMatVecMult, int_word, " * Method to compute matrix-vector multiplication (whichMatVec = 2): "),
    {"snp_svd", {}, reg, reg, [](reader& r) {
       // The key alone stops, because the caller has to choose what becomes of Z, which the
       // computation destroys.
       if (r.L.n < 1) {
         say("OPTION snp_svd needs one more argument: stop, file, or memory");
         stop_with("stop = stop after the svd computation; file or memory = use temporary file or memory");
       }
       r.o.snp_svd = true;
       say("* Calculate squared singular values for the matrix Z (default .false): ", true);
       // Four characters are compared and case counts: "memory" and "memo" are the same, "stop"
       // and "only" give the same mode. An unknown word falls to the last branch, which also uses
       // mode 0.
       const std::string_view head = std::string_view(r.L.w[0]).substr(0, 4);
       if (head == "stop" || head == "only") {
         r.o.snp_svd_mode = 0;
         say("  Option=\"stop\"; the program will stop just after the svd computation.");
       } else if (head == "memo") {
         r.o.snp_svd_mode = 1;
         say("  Option=\"memory\"; the program will save Z in temporary memory because it will be destroyed.");
       } else if (head == "file") {
         r.o.snp_svd_mode = 2;
         say("  Option=\"file\"; the program will save Z in a temporary file because it will be destroyed.");
       } else {
         r.o.snp_svd_mode = 0;
         say("  By default; the program will stop just after the svd computation.");
       }
     }},
    {"snp_eigen", {}, reg, reg, [](reader& r) {
       r.o.snp_eigen = true;
       say("* Calculate eigenvalues for the SNP matrix Z'Z (default .false): ", true);
     }},
    {"G_eigen", {}, reg, reg, [](reader& r) {
       r.o.G_eigen = true;
       say("* Calculate eigenvalues for the raw G matrix (default .false): ", true);
     }},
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
       // lambda writes the same field as wGimA22i and stands behind it, so its value wins. It also
       // asks for one common weight, which the sameWeights row below can still undo.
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
       // Values other than 0 and 1 leave the setting as it is. The echo then shows the setting in
       // force, and after_pass may still change it when wGi or wA22i differ from their defaults.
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
    VALUE("alpha", AlphaBeta[0], number, "* alpha (default=1.0) :"),
    VALUE("beta", AlphaBeta[1], number, "* beta (default=1.0) :"),
    VALUE("bandwidth", bandwidth, number, "* theta bandwidth (default=1.333) :"),
    VALUE("whichEDM", whichEDM, integer, "* EDM type (default=2) :"),
    {"AlphaBeta", {}, reg, reg, [](reader& r) {
       // alpha and beta fill the two places one at a time in the rows above. This pair runs after
       // them and replaces both.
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
       // The package is switched on only when the library reports that it is available.
       if (varnex::tessaly_available()) varnex::module().use_tessaly = true;
       say("* use Tessaly package for sparse computation (default=.false.)");
     }},
    {"num_threads_tessaly", {}, unreg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       const std::int32_t k = integer(r.L);
       varnex::set_tessaly_threads(k);
       say(" * number of threads for Tessaly: ", k);
     }},
    {"debug_noA22directinv", {}, reg, reg, [](reader& r) {
       r.o.ped.debug_noA22directinv = true;
       say("* Debug mode for noA22directinv");
       say("  NOTE: this option will use huge memory area.");
     }},
    FLAG("saveRedped", ped.saveRedped, "* save the reduced pedigree on whichA22==3 or 4"),
    {"NoA22directinv", "noA22directinv", unreg, reg, [](reader& r) {
       auto& o = r.o;
       // Set to 1 before the values are looked at, so the key alone and the benchmark word both
       // leave the method on.
       o.noA22directinv = 1;
       say("* Which method to avoid direct inversion of A22 (noA22directinv=0):", 1);
       say("  NOTE: coupled with this option, whichH=7 will be set implicitly.");
       if (r.L.n < 1) return;
       // A word that begins with b selects the benchmark and must not reach int_word, which would
       // stop on it. A number replaces the 1 set above, and 0 turns the method off again for
       // after_pass.
       if (r.L.w[0][0] == 'b' || r.L.w[0][0] == 'B') {
         o.noA22directinv_benchmark = true;
         say("  NOTE: benchmark mode - skip G-matrix stuff.");
       } else {
         o.noA22directinv = int_word(r.L);
       }
     }},
    {"SaveA22InverseComponents", "saveA22InverseComponents", reg, reg, [](reader& r) {
       r.o.saveA22InverseComponents = true;
       say("* Save components of A22-inverse (default=.false.)");
       optional_file(r.L, r.o.A22InverseComponents, " * A22-Inverse components file (default \"A22icomponents\"): ");
     }},
    {"ReadA22InverseComponents", "readA22InverseComponents", reg, reg, [](reader& r) {
       r.o.readA22InverseComponents = true;
       say("* Read components of A22-inverse (default=.false.)");
       optional_file(r.L, r.o.A22InverseComponents, " * A22-Inverse components file (default \"A22icomponents\"): ");
     }},
    {"ReadExternalInbreeding", "readExternalInbreeding", reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.ped.ReadExternalInbreeding_on = true;
       r.o.ped.ReadExternalInbreeding = name(r.L.w[0]);
       say("* Read external ibreeding file (default=.false.)");
       say(" * Inbreeding coefficients file: " + r.o.ped.ReadExternalInbreeding);
     }},
    {"Apy", "apy", reg, reg, [](reader& r) {
       auto& a = r.a;
       // Fewer than three values stop before the words are read. The type is only stored here;
       // whether it is 1 or 2 is checked after the pass, when the other keys are known.
       if (r.L.n < 3) stop_with("ERROR: OPTION Apy has 3 arguments: type, pos, and \"condition\".");
       a.type = int_word(r.L, 0);
       a.pos = int_word(r.L, 1);
       // Positions count from 1, so 0 and negative numbers are refused.
       if (a.pos < 1) {
         say("ERROR: Invalid apy position", a.pos);
         rt::stop();
       }
       parse_apy_condition(r.L.w[2], a.group, a.op, a.threshold);
       r.o.apy_on = r.o.ApyGi.make = true;
       say("* apy method (default=0):", a.type);
     }},
    BARE_FLAG("SaveApyGInverse", "saveApyGInverse", ApyGi.save = true, "* Save Apy G-inverse blocks (default=.false.)"),
    {"ReadApyGInverse", "readApyGInverse", reg, reg, [](reader& r) {
       r.o.ApyGi.read = true;
       say("* Read Apy G-inverse blocks (default=.false.)");
       optional_file(r.L, r.o.ApyGi.file_name, " * Apy G-inverse file (default \"ApyGi\"): ");
     }},
    {"apy_diag_gpp", "apy_diag_Gpp", unreg, unreg, [](reader& r) {
       r.a.diag_Gpp = true;
       say("* Apy Gpp to be diagonalized (default=.false.)");
     }},
    {"apy_microtau", "apy_microTau", unreg, unreg, [](reader& r) {
       auto& a = r.a;
       if (r.L.n < 1) return;
       // The three weights belong to Gpp, Gpy and Gyy in that order. The key alone keeps all of
       // them, and another count than three stops.
       if (r.L.n != 3) stop_with("OPTION apy_microTau: Three paremeters are need (Tau for Gpp,Gpy,Gyy)");
       a.wtau_Gpp = number(r.L, 0);
       a.wtau_Gpy = number(r.L, 1);
       a.wtau_Gyy = number(r.L, 2);
       say(" * TauGpp,TauGpy,TauGyy defaults all 1.0) :", a.wtau_Gpp, a.wtau_Gpy, a.wtau_Gyy);
     }},
    VALUE("whichA22", A22.which, int_word, "* Which method to get A22(whichA22=2):"),
    VALUE("whichA22i", A22i.which, int_word, "* Which method to get A22 Inverse (whichA22i=3):"),
    VALUE("whichGi", Gi.which, int_word, "* Which method to get G Inverse (whichGi=3):"),
    {"graphics", {}, reg, reg, [](reader& r) {
       r.o.graphics_on = true;
       say("* Create graphs with GNUPLOT (default=.false.)");
       // The graphs are on from here in each case; the time is read only when there is exactly one
       // value.
       if (r.L.n != 1) return;
       r.o.graphics = integer(r.L);
       say(" * Time for graphics: ", r.o.graphics);
     }},
    {"Manhattan_plot", {}, reg, reg, [](reader& r) {
       r.o.Manhattan_plot = r.o.Manhattan_plot2 = true;
       say("* Create Manhattan plot with GNUPLOT (default=.false.)");
     }},
    FLAG("Manhattan_plot_R", Manhattan_plot_R, "* Create Manhattan plot with R (default=.false.)"),
    {"Manhattan_plot_R_format", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       // Cut to three characters, the length of an extension: "pdfx" becomes "pdf".
       r.o.Manhattan_plot_R_format = name(std::string_view(r.L.w[0]).substr(0, 3));
       say("* Set file format for plots (default=\"pdf\")", r.o.Manhattan_plot_R_format);
     }},
    VALUE("plotsnp", plotsnp, integer, " * Plot snp effects (1- abs(y), or 2- abs(y/sd) (default=2): "),
    THREADS("nthreads", set_nthreads_lindrel, " * Set number of threads for Lindrel calculations: "),
    THREADS("nthreadsiod", set_nthreads_iod, " * Set number of threads for Matvec operations in IOD programs: "),
    THREADS("num_threads_lindrel", set_nthreads_lindrel, " * Set number of threads for Lindrel calculations: "),
    THREADS("num_threads_iod", set_nthreads_iod, " * Set number of threads for MatVec operations in IOD programs: "),
    {"msg", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       r.o.set_msg(int_word(r.L));
       say(" * Message log output (default=0): ", r.o.msg);
     }},
    {"binaries_files", {}, reg, reg, [](reader& r) {
       if (r.L.n < 1) return;
       const std::int32_t k = int_word(r.L);
       // Only 1 and 0 change the setting, and the echo shows what is in force.
       if (k == 1) r.o.binaries_files = true;
       else if (k == 0) r.o.binaries_files = false;
       say("* Matrix in binary format(default=.true.) :", r.o.binaries_files);
     }},
    {"saveAscii", {}, reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       // This row runs after binaries_files, so text files win when both keys are present.
       r.o.binaries_files = false;
       say("* Matrix in Ascii format(default=binary)");
     }},
    BARE_FLAG("new_format", {}, new_format = true, "* New format (default=.false.)"),
    {"old_format", {}, reg, reg, [](reader& r) {
       if (r.L.n != 0) return;
       // Runs after new_format, so the old layout wins when a parameter file has both keys.
       r.o.new_format = false;
       say("* Set OLD format to read and save matrices");
     }},
    BARE_FLAG("CheckA22Inverse", "checkA22Inverse", A22i.test = true, "* CheckA22Inverse (default=.false.)"),
    BARE_FLAG("CheckGInverse", "checkGInverse", Gi.test = true, "* CheckGInverse (default=.false.)"),
};
#undef VALUE
#undef FLAG
#undef BARE_FLAG
#undef THREADS

// Looks key (and its second spelling) up into r.L.
void find(reader& r, std::string_view key, std::string_view key2 = {}) {
  // Set before the lookup because value() and the failure messages go by the key held in the
  // record.
  r.L.key = key;
  // Each call refills the same record, so an action must take what it needs before the next key is
  // looked up.
  if (key2.empty()) common::getoption(key, r.L.n, r.L.v, r.L.w, false, word_len);
  else common::getoption2(key, key2, r.L.n, r.L.v, r.L.w, word_len);
}

// ---------------------------------------------------------------------------------------------
// After the pass.

void after_pass(genomic_options& o, const apy& a, std::string_view program) {
  // Methods of G that fix the frequencies and the scaling.
  if (o.G.which >= 2 && o.G.which <= 4) {
    // These settings come after the pass and so replace what whichfreq, whichfreqScale and
    // whichScale asked for.
    o.whichScale = 1;
    o.qc.whichfreq = 2;
    o.qc.whichfreqScale = 2;
  } else if (o.G.which == 5) {
    o.qc.whichfreq = 1;
    o.qc.whichfreqScale = 1;
    o.whichScale = 4;
  }

  // The APY type.
  if (o.apy_on) {
    say(" *** Summary for the Apy option:");
    if (a.type == 1) {
      say("   -- create/read full Apy-Gi");
      // Type 1 leaves H_method alone. The block file belongs to type 2, so a request to read or
      // save it stops here.
      o.apy_full = true;
      o.apy_blocks = false;
      if (o.ApyGi.read || o.ApyGi.save)
        stop_with("ERROR: readApyGInverse/saveApyGInverse should be combined with \"apy 2\" option.");
    } else if (a.type == 2) {
      o.apy_full = false;
      o.apy_blocks = true;
      o.H_method = 7;
      // The blocks replace only the G side, so the A22 side has to come from the method without
      // direct inversion. H_method is set to 7 just above and needs it as well.
      if (o.noA22directinv < 1) stop_with("ERROR: \"OPTION apy 2\" must be combined with \"OPTION noA22directinv\".");
      if (!o.no_quality_control) {
        say("ERROR: \"OPTION apy 2\" must be combined with \"OPTION no_quality_control\",");
        stop_with("       i.e. snp data should be cleaned prior to this analysis.");
      }
      // With the blocks none of these five full matrices is made or read. This overrides the entry
      // defaults and the create and read keys, and has to come before the A22 decisions below,
      // which look at G.make.
      for (auto* m : {&o.G, &o.A22, &o.Gi, &o.A22i, &o.GimA22i}) m->make = m->read = false;
      o.A22.save = o.A22i.save = o.GimA22i.save = false;
      if (o.ApyGi.read) {
        // Blocks that are read need no genotypes, so both the SNP file and the making of the
        // blocks are switched off.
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

  // The A22 inverse without direct inversion.
  if (o.noA22directinv >= 1) {
    // This choice comes before the rules for methods 2 and 4 to 6 further down, so those do not
    // apply to a run without direct inversion.
    o.H_method = 7;
    // TauOmega holds tau first and omega second. Zero is accepted.
    if (o.TauOmega[1] < 0) stop_with("ERROR: Omega should be 0 or positive value in noA22directinv");
    const std::string_view p = common::trim(program);
    // The names are compared exactly, with case, after blanks are cut from the ends. A program
    // that is to support the option has to be added here.
    if (p != "Lindrel" && p != "tavreniod2" && p != "ctavreniod2" && p != "tavrenmbe2" && p != "ctavrenmbe2") {
      say("ERROR: The \"noA22directinv\" option is not supported in this program.");
      stop_with("       Please remove the option from the parameter file.");
    }
    say(" *** Summary for the noA22directinv option:");
    if (o.noA22directinv_benchmark) {
      say("   -- benchmark ON: no SNP, G, Gi");
      // G and Gi go off before the A22 decisions below, so in the benchmark A22 is not made on
      // behalf of G.
      o.read_snp_file = o.G.make = o.G.read = o.Gi.make = o.Gi.read = false;
    } else {
      say("   -- create/read G & Gi");
    }
    if (o.ped.debug_noA22directinv) {
      // A22 has two uses in debug mode, for building G and for building its inverse. When the
      // inverse is read, A22 is still needed if G is made, and it is then read if that was asked
      // for, otherwise made.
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
        // Nothing was asked to be read, so the inverse is made, and A22 has to be made first as
        // its source.
        o.A22.make = o.A22i.make = true;
      }
    } else {
      say("   -- no A22 & A22i");
      // Without debug mode the inverse is never formed, so A22 is kept for the sake of G alone:
      // read if asked for, made if not, and dropped entirely when G is not made.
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
      // Turned off on all paths without debug mode, overriding the create and read keys of the
      // inverse.
      o.A22i.make = o.A22i.read = false;
    }
    say("   -- no GimA22i");
    o.GimA22i.make = o.GimA22i.read = false;
  }

  // The make flags that the single-step methods need.
  if (o.H_method >= 4 && o.H_method <= 6) {
    // Methods 4 to 6 work on G and A22 themselves, so neither inverse nor the difference of the
    // inverses is made. The two matrices are made unless they are read.
    o.A22i.make = o.Gi.make = o.GimA22i.make = false;
    if (!o.G.read) o.G.make = true;
    if (!o.A22.read) o.A22.make = true;
  } else if (o.H_method == 2) {
    if (!o.GmA22.read) o.GmA22.make = true;
    // The inverse is built from A22, so making the one turns on the other; an inverse that is read
    // needs neither.
    if (!o.A22i.read) o.A22.make = o.A22i.make = true;
  }

  // What GimA22i and G are made from.
  if (o.GimA22i.make && !o.Gi.make && !o.Gi.read && !o.A22i.make && !o.A22i.read) {
    rt::print("gicreate", o.Gi.make, "giread", o.Gi.read, "a22icreate", o.A22i.make, "A22iread", o.A22i.read);
    stop_with("GimA22i create but not Gi or A22i are created");
  }
  // Building G relies on A22, so A22 has to be made or read whenever G is made, even if no other
  // result needs it.
  if (o.G.make && !o.A22.make && !o.A22.read) stop_with("Creation of G and not A22 read nor created");

  // The weights of the single-step pieces.
  if (o.GimA22i.read) o.sameWeights = true;
  // wGi = 1 and wA22i = -1 give the plain difference Gi - A22i, which one common weight can scale.
  // A wGi of 0.9 cannot be written that way, so separate weights win. The exact comparison works
  // because 1 and -1 have exact binary values.
  if (o.sameWeights && (o.wGi != 1.0 || o.wA22i != -1.0)) {
    say("Different weights are used but sameWeight is TRUE. wGi:", o.wGi, "wA22i:", o.wA22i);
    say(" sameWeights set to false");
    o.sameWeights = false;
  }

  // Combinations refused.
  if (o.qc.whichfreqScale == 1 && o.whichScale == 3) stop_with(" Checks options 0.5 AF and Scale as in Gianola is not valid");
  if (o.snp_effect_dgv_given && o.snp_effect_gebv_given) stop_with("OPTIONs snp_effect_dgv and snp_effect_gebv not allowed");
  // A positive number names a chromosome, and only the map file tells which SNPs lie on it.
  if (o.qc.sex_chr > 0 && !o.qc.chrinfo_on) stop_with(" Sex chromosome was set but not map information was provided !! ");
  if (o.windows_variance_mbp_on && o.windows_variance_on) {
    say("Error Windows Variance and Mb Windows variance");
    stop_with("can not be used at the same time");
  }
  if (o.qc.saveGENSEL && !o.qc.chrinfo_on) stop_with("saveGENSEL - No map file was provided");

  // No quality control.
  if (o.no_quality_control) {
    // Overrides the keys for these checks, whatever values they were given. Setting
    // verify_parentage to 0 here also means that a value of 2 no longer reaches the refusal at the
    // end, while trio still does.
    o.qc.monomorphic = o.qc.callrate_on = o.qc.callrateAnim_on = false;
    o.qc.verify_parentage = 0;
    o.qc.minfreq = 0.0;
  }

  // The settings of the inverse without direct inversion.
  if (o.H_method == 7 && o.noA22directinv < 1) stop_with("The option noA22directinv needs an argument (1 or grater).");
  // Both keys use the same file name, so one run can either read the components or save them.
  if (o.readA22InverseComponents && o.saveA22InverseComponents)
    stop_with("remove simultaneous use: readA22InverseComponents & saveA22InverseComponents");
  if (o.noA22directinv < 1 && (o.ped.debug_noA22directinv || o.noA22directinv_benchmark))
    stop_with("no noA22directinv for debug/benchmark mode");

  // Original identifiers.
  if (o.saveDiagGOrig || o.saveDiagA22Orig || o.saveHinvOrig || o.saveGOrig || o.saveA22Orig || o.saveGInverseOrig ||
      o.saveA22InverseOrig || o.saveAinvOrig || o.saveGimA22iOrig || o.ReadA22InverseOrig || o.ReadGInverseOrig ||
      o.ReadGimA22iOrig || o.saveDiagGimA22iRen || o.saveDiagA22iRen || o.saveDiagApyGiRen)
    o.set_readOrigId(true);
  // One flag serves all three inverses: if one is read by original identifiers, the others that
  // are read come from such files too.
  if (o.ReadA22InverseOrig || o.ReadGInverseOrig || o.ReadGimA22iOrig) o.ped.read_orig_matrix = true;

  // Parent-progeny options of another program.
  if (o.qc.trio || o.qc.verify_parentage == 2) {
    // Reached by trio, or by verify_parentage 2 when quality control is on.
    say(" Parent progeny options not available");
    say(" ");
    stop_with(" Please use Pelmark program to detect and clean conflicts");
  }
}

// The files that OPTION lines name for the run to read later are inputs of the run from now on: no
// output of the run may be written over them before they are read (a reader that reads one whole
// early may release it).
void protect_named_inputs(const genomic_options& o) {
  // Runs after after_pass, so the read flags are final: a matrix whose reading was cancelled there
  // is not protected. A file name is protected only when its switch is on.
  if (o.ped.ReadExternalInbreeding_on) rt::protect_input(o.ped.ReadExternalInbreeding);
  if (o.qc.weightedG_on) rt::protect_input(o.qc.weightedG);
  if (o.qc.chrinfo_on) rt::protect_input(o.qc.chrinfo);
  if (o.qc.extra_info_pca) rt::protect_input(o.qc.extra_info_pca_file);
  // The matrices the set-up reads, some of them after it has written its first files; the inverses
  // come from their files of original identifiers when those are asked for.
  for (const matrix_option* m : {&o.G, &o.A22, &o.GmA22})
    if (m->read) rt::protect_input(m->file_name);
  // The choice of name has to agree with read_orig_matrix, or the file protected would not be the
  // one that is read.
  for (const matrix_option* m : {&o.Gi, &o.A22i, &o.GimA22i})
    if (m->read) rt::protect_input(o.ped.read_orig_matrix ? m->origfile : m->file_name);
}

// Entry defaults: set again on every call; every other field keeps what it holds.
void entry_defaults(genomic_options& o) {
  // Set as doubles, while a value from the parameter file passes through single precision, so
  // giving a default explicitly can differ from it in the last digits.
  o.AlphaBeta = {0.95, 0.05};
  o.TauOmega = {1.0, 1.0};
  o.GammaDelta = {0.0, 0.0};
  o.bandwidth = 1.333;
  o.qc.minfreq = 0.05;
  o.qc.callrate = 0.9;
  o.qc.callrateAnim = 0.9;
  // Stored as fractions, 0.01 for 1 % and 0.1 for 10 %, while the keys take percentages and divide
  // by 100.
  o.qc.exclusion_threshold = 0.01;
  o.qc.exclusion_threshold_snp = 0.1;
  o.thrWarnCorAG = 0.5;
  o.thrStopCorAG = 0.3;
  o.thrCorAG = 0.02;
  o.qc.hwe = 0.15;
  o.qc.high_correlation = {single(0.025f), single(0.995f)};
  o.wGimA22i = 1.0;
  o.wGi = 1.0;
  // Negative, so that adding the weighted pieces gives Gi - A22i. after_pass compares against
  // exactly this value and the 1.0 above to decide whether the weights were changed.
  o.wA22i = -1.0;
  o.qc.custom_freq_center = 0.5;
  o.qc.custom_freq_scale = 0.5;
  o.qc.whichfreq = 2;
  o.qc.whichfreqScale = 2;
  o.whichScale = 1;
  o.qc.exclusion_threshold_nb = 1;
  o.tunedG = 2;
  o.tunedG_on = true;
  // A plain run makes everything up to GimA22i, so the create keys serve mostly to switch parts
  // off. GmA22 is not in this list and has to be asked for, or required by method 2.
  o.G.make = o.Gi.make = o.A22.make = o.A22i.make = o.GimA22i.make = true;
  o.read_snp_file = true;
  o.snp_effect_dgv = true;
  o.qc.callrate_on = o.qc.callrateAnim_on = o.qc.monomorphic = true;
  // The same four numbers as in seed_xorshift128. They are set on each call, so seeds from an
  // earlier reading are not carried over, and seedA22iDiag may replace some or all of them.
  o.ped.a22i_diag_seeds = {123456789, 362436069, 521288629, 88675123};
}

} // namespace

bool require_snp_file_option() {
  int n = 0;
  std::vector<float> values(2);
  std::vector<std::string> words(2);
  common::getoption("SNP_file", n, values, words);
  if (n < 1) {
    rt::fail("SNP_file option not provided or file not specified !!!");
  }
  common::getoption("no_check_arg", n, values, words);
  // True when no_check_arg is absent: an absent key gives -1, and the key alone gives 0, which
  // already makes the result false.
  return n < 0;
}

void register_genomic_options() {
  // These two are looked up by name before the table and have no row in it, so they are registered
  // by hand.
  common::add_valid_option("tol_ginv");
  common::add_valid_option("SNP_file");
  for (const auto& k : keys) {
    if (k.registered) common::add_valid_option(k.key);
    // Rows without a second spelling carry an empty one with its flag on, so the empty test is
    // needed to keep a blank name from being registered.
    if (!k.key2.empty() && k.registered2) common::add_valid_option(k.key2);
  }
  // Registered here although the pass has no action for it, so read_genomic_options does nothing
  // with its value.
  common::add_valid_option("solutions_Austrel");
}

void read_genomic_options(std::string_view program) {
  reader r{options(), apy_data(), {}};
  say("");
  // Must come before the first lookup, since an action changes only what its key names and leaves
  // the rest at these values.
  entry_defaults(r.o);
  find(r, "tol_ginv");
  if (r.L.n >= 0) act_tol_ginv(r);
  find(r, "SNP_file");
  // Without a value for SNP_file the table is skipped, but the checks below still run, then on the
  // defaults and on whatever the record already held.
  if (r.L.n >= 0 && act_snp_file(r)) {
    for (const auto& k : keys) {
      find(r, k.key, k.key2);
      // 0 counts as present, so an action also runs for a key that stands alone and decides itself
      // what that means.
      if (r.L.n >= 0) k.act(r);
    }
  }
  // The rules between keys are applied once, after the pass, because they depend on the
  // combination of keys and not on one alone.
  after_pass(r.o, r.a, program);
  protect_named_inputs(r.o);
}

void seed_xorshift128(std::int32_t& x, std::int32_t& y, std::int32_t& z, std::int32_t& w) {
  // Fixed values, so a generator seeded this way repeats its sequence from run to run.
  x = 123456789;
  y = 362436069;
  z = 521288629;
  w = 88675123;
}

// A xorshift generator stays at zero once its state is zero, so a replacement for this constant
// must not be 0.
void seed_xorshift32(std::uint32_t& x) { x = 2463534242u; }

} // namespace genomic
