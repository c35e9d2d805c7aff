// Torvane: inbreeding coefficients from an alphanumeric pedigree; the run's settings and state and
// the routines of its steps.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/cmdline.hpp"
#include "common/db_hash.hpp"
#include "common/identifiers.hpp"
#include "pedigree/pedigree.hpp"
#include "runtime/array.hpp"
#include "sparse/sparse.hpp"

namespace torvane {

inline constexpr int file_name_len = 100; // width of a file name in the listing of the options
// Largest absolute year of birth or unknown-parent-group code accepted from the pedigree: it
// bounds the group tables, which are indexed by years and codes.
inline constexpr std::int32_t max_code = 1000000;

// Units of the run's files.
inline constexpr int ped_unit = 21, errors_unit = 22, inbavgs_unit = 23, solinb_unit = 24,
                     rnpf_unit = 25, loops_unit = 26;
inline constexpr int list_unit = 27, sire_unit = 28, dam_unit = 29, nrmcoeff_unit = 30, matings_unit = 31,
                     csv_unit = 32;

// Settings read from the command line.
struct torvane_options {
  std::string ped_file;       // pedigree file name (blank-free, at most 100 characters)
  int method = 1;             // 1 recursive, 2 recursive with coefficients kept, 3 Meuwissen & Luo
  int niter = 1;              // rounds with groups
  int ngen = 3;               // years between parent and progeny for estimated years
  int mngen = 0;              // smallest accepted parent-progeny gap in years
  bool use_yob = false;       // pedigree has a year-of-birth column
  bool use_upg = false;       // pedigree has an unknown-parent-group column
  int group_type = 0;         // 0 none, 1 groups by year of birth, 2 by unknown-parent group
  double p_bee = 0.5;         // weight of the sire term (single precision widened)
  bool free_format = true;    // fields separated by blanks; else read with user_format
  std::string user_format;    // parenthesised format of text fields
  std::string sire_file, dam_file;
  bool use_matings_lists = false;
  bool allped = true;         // whole-pedigree inbreeding run
  bool nrmcoeff = false;
  std::string list_file;
  bool use_rel_list = false;
  bool matings = false;
  bool prnrenped = false;     // write the renumbered pedigree
  bool onlyped = false;       // stop after renumbering
  int msglev = 0;             // diagnostic output above 0, 20 and 25
  int nlen = 20;              // identifier length
};

// One row of the internal pedigree: parents by internal number (0 unknown, minus a group index
// once groups replace unknown parents), the ordering key and the group index.
using pedigree::ped_row;

// The data of one run.
struct torvane_state {
  common::db_hash ped_table;   // fields animID sireID damID ren stat yob upg mate list
  std::string record_format;   // format of a dumped ped_table record
  bool parents_first = true;   // ordering: parents with relationships first, else by year

  // File names derived from the pedigree name.
  std::string solinb_name, errors_name, inbavgs_name;

  // Reader counters and ranges.
  std::int64_t nrecords = 0;
  std::int32_t nanim = 0;
  std::int32_t nerrors = 0;
  std::int32_t min_yob = 10000, max_yob = 0, min_upg = 10000, max_upg = 0;

  // Internal pedigree and coefficients.
  std::int32_t n = 0;
  rt::Array<ped_row> int_ped;    // 0..n, row 0 an unknown parent
  rt::Array<double> inb;         // 0..n by internal number, -1 not yet computed (entry 0 unused)
  std::int32_t group_offset = 0;
  std::int32_t ngroups = 0;      // groups 1..ngroups (0 without groups)
  rt::Array<double> group_value, group_sum;       // 0..max(ngroups,1)
  rt::Array<std::int32_t> group_size, group_known;
  pedigree::pair_store rel_memo; // method 2
  pedigree::parents_first_walk npf; // the parents-first numbering: next position, path marks

  // Scratch of the line readers, kept between lines to save allocations.
  std::vector<std::string> words = std::vector<std::string>(common::id_max_words);
  std::vector<std::string> ids = std::vector<std::string>(3);

  void reset();
};

// The program's module record: the settings and the data of the run.
struct torvane_module {
  torvane_options opt;
  torvane_state run;

  void reset();
};

// The one record (rt::module_instance: rt::reset_modules() puts it back to its load values) and
// its parts, the settings and the data of the run.
torvane_module& module();
torvane_options& options();
torvane_state& state();

// ---- Main routine ----

// The program: banner, options, pedigree, checks, renumbering, the inbreeding run. Stops on any
// error of the options, the pedigree or its checks after printing the message.
void torvane_main();

// ---- Options ----

// Reads the command-line options into options() in the program's fixed order, echoing each one
// found. Stops (through torvane_usage) on a missing pedigree file name, a missing value, an
// unknown method, a --fmt value that is neither "free..." nor a format of text fields the
// fixed-format reader accepts, and the cross-option errors; a non-integer value of an integer
// option is an input-conversion failure.
void read_torvane_options();

// Prints the usage block with message on its last line; stops when stop is set.
void torvane_usage(std::string_view message, bool stop = true);

// Every command-line option with its argument and one line on it, in the order they are registered.
std::span<const common::option_help> torvane_options_help();

// Returns when a file of that name exists; else prints the open error and stops.
void check_file_exists(std::string_view name);

// ---- Pedigree file, table and identifiers ----

// One pedigree record as read: the three identifiers at nlen characters, the year and the group
// code (0 when their column is not read).
struct ped_line {
  std::string animal, sire, dam;
  std::int32_t year = 0;
  std::int32_t code = 0;
};

// Reads the next record of the pedigree unit into line; false at the end of the file. Stops on a
// record with fewer fields than the options need, an identifier longer than nlen, a year or code
// that is not an integer (input-conversion failure) or out of range.
bool read_ped_line(ped_line& line);
// Prints the fields that will be read.
void print_fields_to_read();

// Reads the whole pedigree into ped_table, numbering identifiers by first appearance and
// estimating parents' years; writes same-identifier errors to ".errors". Stops on the reader's
// errors, a missing group code with --upg, and a table count that disagrees with the counter.
void read_pedigree();

// Writes the current ped_table record on unit with record_format: each identifier as its
// 4-character words and a blank, then the six integer fields in 10 columns.
void write_record(int unit);
// Writes every record in table order with write_record.
void dump_table(int unit);

// ---- Checks, renumbering and loops ----

// Checks every animal's year against its parents' (removing parents born too late), requires
// group codes with --upg, fills int_ped, numbers parents first when that ordering is used and
// reports animals in pedigree loops (which lose their parents and are numbered after the rest).
// Stops on a missing year under the ordering by year, a missing group code with --upg and a
// parent not in the table.
void check_and_renumber();

// Writes the renumbered pedigree ".rnpf" in table order.
void write_rnpf();

// ---- Inbreeding run ----

// The whole-pedigree run: rounds of the recursive methods or Meuwissen & Luo, the table by year,
// the class distribution and ".solinb". Stops on a coefficient in no class.
void inbreeding_run();

// Meuwissen & Luo (pedigree::inbreeding_ml) over the parents-first positions; leaves inb by
// internal number, values below ml_rounding(n) set to 0. Stops on a position outside 1..n or an
// animal placed before a parent.
void meuwissen_luo();

// The rounding of a Meuwissen & Luo coefficient in a pedigree of n animals: a computed |F| below it
// is 0 (an animal whose parents are unrelated can come out as -4e-17 after 29 generations).
double ml_rounding(std::int64_t n);

// Prints the distribution of inb(1..n) over the inbreeding classes; stops on a value in no class.
void class_distribution();

// The class (1..6) of an inbreeding coefficient, 0 for a negative value or not a number.
int inbreeding_class(double f);

// Writes ".solinb": every animal in table order with its coefficient.
void write_solinb();

} // namespace torvane
