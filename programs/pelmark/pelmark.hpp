// Pelmark: parentage verification and parent discovery from SNP genotypes. The run's settings and
// data (the pedigree table, the chips selection and the genotype rows) and the routines of its first
// steps: options, pedigree, chips file and genotype loading.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/db_hash.hpp"
#include "genotypes/mendelian.hpp"
#include "runtime/array.hpp"

namespace pelmark {

// Units of the run's files.
inline constexpr int ped_unit = 21, snp_unit = 22, errors_unit = 23, chips_unit = 24, list_unit = 25;

// Characters of a stored row identifier (orig_ids and the later lists).
inline constexpr int row_id_len = 50;

// Genotype rows: the codes of one SNP-file record each, 2 bits a code and 32 codes a 64-bit word in
// the packed layout of genotypes/packed.hpp: 0, 1, 2, and 3 for a missing
// code, which unpacks as 5. One row is contiguous (words words), so a step that compares two animals
// reads two short runs of memory; a step that needs byte codes unpacks a row into its own vector.
// Rows are numbered 1..nrows, as the table's geno field numbers them. The rows are held in chunks of
// chunk_rows rows (about 16 MB each), so that the store grows while the SNP file is read without
// moving what it holds.
struct genotype_rows {
  std::int64_t nrows = 0;
  std::int64_t nsnp = 0;
  std::int64_t words = 0;       // 64-bit words of a row, (nsnp - 1)/32 + 1
  std::int64_t chunk_rows = 1;  // rows of a chunk
  std::vector<rt::Matrix<std::int64_t>> chunks;  // words x chunk_rows each: column c of chunk k is row k chunk_rows + c

  // Empties the store for rows of snps codes.
  void reset(std::int64_t snps);
  // Adds n rows of codes 0.
  void add_rows(std::int64_t n);
  // reset(snps), then add_rows(rows).
  void allocate(std::int64_t rows, std::int64_t snps);
  std::span<const std::int64_t> row(std::int64_t r) const;
  // Stores the codes of row r (nsnp values 0, 1, 2 or 5).
  void store(std::int64_t r, std::span<const std::int8_t> codes);
  // The nsnp codes of row r as bytes 0, 1, 2, 5 (codes holds at least nsnp).
  void unpack(std::int64_t r, std::span<std::int8_t> codes) const;
  // Code j (1..nsnp) of row r: 0, 1, 2 or 5.
  std::int8_t code(std::int64_t r, std::int64_t j) const;

private:
  std::int64_t* at(std::int64_t r) const;
};

// Settings of the genotype library that Pelmark sets itself: the SNP file, the reader's limit and
// the parent-progeny decision (count rule by default, one conflict).
struct genotype_settings {
  std::string snp_file;
  std::int32_t maxsnp = 400000;
  genotypes::pair_rule rule{static_cast<double>(0.01f), 1, true};
  bool trio = false;
};

// Numbers of the pedigree table's fields (common::find_field), for the element routines by number.
struct ped_fields {
  std::int32_t animID = 0, sireID = 0, damID = 0, sireIDo = 0, damIDo = 0;
  std::int32_t geno = 0, yob = 0, mate = 0, ren = 0, stat = 0, flgsire = 0, flgdam = 0, kinship = 0;
};

// A list of animals of the parent search or the kinship step: identifiers (row_id_len characters,
// blank-padded), genotype rows and running numbers, in the table's record order.
struct animal_list {
  std::int32_t count = 0;
  std::vector<std::string> ids;
  std::vector<std::int32_t> geno, ren;
};

// Years between a parent's estimated year of birth and its earliest progeny's.
inline constexpr std::int32_t parent_age_gap = 3;

// The run's settings: what the command line says.
struct pelmark_options {
  float thr_call_rate = 0.9f;
  bool ohm_flag = false, kinship_flag = false, include_flag = false, exclude_flag = false, chips_flag = false;
  bool full_log_checks = false, prnped = false, yob_flag = false;
  bool auto_exclusion = true;        // no threshold option given: chosen from the number of SNPs
  bool seek_sire = false, seek_dam = false;
  std::int32_t seek_method = 0;      // 1 candidates from a list file, 2 parents named in the pedigree
  std::int32_t seektype = 1;         // 1 animals whose parent conflicts, 2 all genotyped animals
  std::int32_t divtype = 1;          // divisor of a conflict ratio: 1 all SNPs, 2 SNPs known in both
  std::int32_t msglev = 0;
  std::int32_t alpha_size = 20;      // identifier length
  std::string ped_file, sire_file, dam_file, include_file, exclude_file, chips_file, kinship_file;
  genotype_settings geno;            // its rule as the options give it (state().rule applies)
  // Not on the command line: the bytes of lines a block of the seek holds, about (tests make it small).
  std::int64_t seek_block_bytes = std::int64_t(32) << 20;
};

// The data of a run: the SNP selection, the pedigree table, the genotype rows and the lists.
struct pelmark_state {
  // SNP file and chips (read_chips_file, prepare_snp_file).
  std::string genotype_format;       // read format of a genotype string
  std::int32_t first_column = 0;     // column of the first genotype
  std::int32_t nsnp = 0;             // SNPs used: columns of the genotype rows
  std::int32_t n_chips = 0;
  std::int32_t snp_info_count = 0;   // SNP lines of the chips file
  rt::Array<std::int32_t> chip_snps;      // (n_chips) length of each chip's genotype strings
  rt::Matrix<std::int32_t> chip_positions; // n_chips x nsnp: position of SNP j in chip k's strings
  // The parent-progeny decision in force: the options' rule, with the automatic threshold decided
  // (decide_exclusion_threshold).
  genotypes::pair_rule rule;

  // Pedigree (read_pedigree, getpedhash).
  std::int32_t ped_errors = 0;
  std::int32_t n_animals = 0;        // running numbers given so far
  common::db_hash pelmark_pedigree_hash; // key animID; fields as declare_ped_fields lists them
  ped_fields field;                      // their numbers
  rt::Matrix<std::int32_t> ped_links;    // n x 4: sire ren, dam ren, best sire and dam conflict counts
  // The reading's sire and dam ren by ren (an animal past the end has none): for getpedhash, and
  // kept for the parent seek, which skips a candidate recorded as a descendant of the animal.
  std::array<std::vector<std::int32_t>, 2> parent_ren;
  std::string errors_file;           // pedigree file name + ".errors"

  // Genotypes (load_genotypes, extract_orig_ids).
  genotype_rows M;
  rt::Array<float> call_rate;           // (rows) 1 - n_missing / nsnp
  rt::Array<std::int32_t> n_missing;    // (rows) missing codes
  rt::Array<std::string> orig_ids;      // (rows) identifier of the row's animal, row_id_len characters
  rt::Array<std::int32_t> record_chip;  // (rows) chip of each record, with --chips

  // Parent search and kinship (seek.cpp, kinship.cpp).
  std::array<animal_list, 2> parents;   // candidate sires, candidate dams
  animal_list kinship_list;

  void reset() { *this = pelmark_state{}; }
};

// The program's module record: the settings and the data of the run.
struct pelmark_module {
  pelmark_options opt;
  pelmark_state run;

  void reset() { *this = pelmark_module{}; }
};

// The one record (rt::module_instance: rt::reset_modules() puts it back to its load values) and
// its parts, the settings and the data of the run. The steps below read and change them; the
// kernels take what they need as arguments.
pelmark_module& module();
pelmark_options& options();
pelmark_state& state();

// ---- Main routine (pelmark.cpp) ----

// The program: banner, options, pedigree, SNP file, threshold, genotypes, then the later steps in
// their fixed order and the list of output files. Stops with the message of the step that fails.
void pelmark_main();

// The steps from the pedigree table to the genotype rows, after the options: the table declared,
// the length and fields printed, the files opened, the pedigree read and linked, the SNP file
// prepared, the threshold decided, the genotypes loaded and the row identifiers taken.
void load_inputs();

// Opens the pedigree, SNP and pedigree error files, tests the pedigree's first line for a TAB or a
// carriage return and sets the table up with the capacity of its number of records. Stops on a
// pedigree file without records, before the error file is opened.
void open_run_files();

// The exclusion-threshold decision: the options' rule becomes the rule in force (state().rule),
// the count rule turned into the fraction rule in automatic mode with more than 130 SNPs; prints
// the rule that applies.
void decide_exclusion_threshold();

// ---- Options (options.cpp) ----

// Reads the command-line options into options() in the program's fixed order, echoing each one found. Stops
// through print_usage on a missing --pedfile or --snpfile, a missing value, an --alpha_size outside
// 1..50; through the file check on a pedigree or SNP file that does not exist; with an input failure
// (status 2) naming the option on a value that does not read as a number (an integer for
// --alpha_size and --maxsnp). The list and chips files named become inputs of the run (no output may
// be written over one). "--help" prints the usage and every option with its argument and what
// it does, and ends the run (status 0).
void read_pelmark_options();

// Registers every option name with the command-line validator (the names that --help lists).
void register_pelmark_options();

// Prints the usage block with message on its last line; when stop is set, the line that points to
// --help, then stops (status 1).
void print_usage(std::string_view message, bool stop = true);

// ---- Pedigree file and table (pedigree.cpp) ----

// Empties the pedigree table and declares its fields: animID sireID damID sireIDo damIDo (text of
// alpha_size characters, key animID), geno yob mate ren stat flgsire flgdam kinship (integers), and
// notes their numbers in state().field. With msglev above 0 prints the table's status.
void declare_ped_fields();

// The table's capacity for a pedigree of that many records: 1.7 times the count in single precision,
// truncated, at least 10000.
std::int32_t pedigree_capacity(std::int64_t records);

// Prints the fields that the pedigree reader reads.
void print_fields_to_read(const pelmark_options& o);

// A pedigree record as read: animal, sire and dam at alpha_size characters and, with --yob, the
// year of birth (0 without).
struct ped_record {
  std::array<std::string, 3> ids;
  std::int32_t yob = 0;
};

// The reader of the pedigree records on ped_unit, with the words of a line as its own scratch.
struct ped_reader {
  const pelmark_options& o;
  std::vector<std::string> words;
  explicit ped_reader(const pelmark_options& opt);
  // Splits record rec, line `line` of the file, into r. Stops on a TAB or carriage return in the
  // record, fewer than 3 (with --yob 4) columns and an identifier longer than alpha_size; a year
  // that does not read as an integer is an input failure naming the line.
  void parse(std::string_view rec, std::int64_t line, ped_record& r);
  // Reads the next record into r with parse; false at the end of the file (r unchanged). A line
  // that does not read is an input failure.
  bool next(ped_record& r);
};

// Reads the whole pedigree file (open on ped_unit, the table set up) into the table: running numbers
// in order of first appearance, own records, parents and estimated years of birth; prints the
// summary. An animal equal to a parent, or whose sire equals its dam, loses both parents
// (common::check_parents), counted in ped_errors and written to the pedigree error file. Stops on a
// duplicated animal, a record whose unknown animal has a known parent, the reader's errors, and a
// table whose size disagrees with the numbering.
void read_pedigree();

// Builds ped_links: for every table record by running number, the running numbers of its sire and dam
// (0 unknown or not in the table) and the two best conflict counts at 2147483647. The parents are
// those that read_pedigree entered (what a look-up of sireID and damID in the table gives), noted
// as it read them; parent_ren, their record, is released unless a parent seek is asked for.
void getpedhash();

// ---- Chips file and SNP selection (chips.cpp) ----

// Reads the chips file and the include and exclude lists, prints their summaries and selects the SNPs
// on every chip, in the include list when one is given and not in the exclude list: sets n_chips,
// snp_info_count, chip_snps, chip_positions and nsnp. Stops on a missing file, a header without a chip
// column or without the SNP_ID, CHR or POS column, a position outside 1..(the chip's count) or repeated
// on a chip (naming the file and line), an SNP in both lists, and a selection without any SNP.
void read_chips_file();

// ---- SNP file (snp_file.cpp) ----

// Checks the layout of the SNP file (open on snp_unit) and builds the read format of its genotype
// strings (genotype_format, first_column; nsnp from the first record without --chips, after
// read_chips_file with it). Prints the file's name, the first-marker column, the format and the count.
// Stops on the library's layout and size errors, an empty file and strings without any SNP.
void prepare_snp_file();

// ---- Genotypes (genotypes.cpp) ----

// Reads the SNP file into the genotype rows: links every record to its animal in the table (adding
// animals not in the pedigree), refuses duplicate samples, loads the codes (with --chips in the common
// SNP order), computes the missing counts and call rates, and prints the summaries. Stops on a
// duplicate, a record without an identifier, an identifier longer than alpha_size, a chip number
// outside 1..n_chips, with --chips a genotype string whose length is not its chip's SNP count
// (naming the line), a code other than 0, 1, 2 and 5; a genotype string that does not read is an
// input failure naming the file and line.
void load_genotypes();

// Fills orig_ids: the identifier of every genotype row's animal, from the table.
void extract_orig_ids();

} // namespace pelmark
