// Genotypes and quality control: the genotype matrix and the module state of the genotype code,
// the SNP-file checks, read formats and reader, the genotype-code checks and recodings, variance
// and correlation, and the quality-control driver that turns the genotypes into the centred Z.
//
// Storage. M has one row per genotyped animal (SNP-file order) and one column per SNP, column-major,
// so that every pass over a SNP reads contiguous memory and every per-animal sum is gathered while
// the columns stream by. An integer SNP file is held as its codes (0, 1, 2 and the missing code, one
// byte each); a real-valued file as doubles. Centring writes Z as doubles (what the G builder reads)
// and releases the codes, so that before centring the matrix takes one byte a genotype and every
// value printed or computed from it equals the double-precision value of the code.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dense/gkernels.hpp"
#include "genomic/options.hpp"
#include "genotypes/mendelian.hpp"
#include "runtime/array.hpp"

namespace pedigree {
struct pedigree_arrays;
}

namespace genotypes {

// ---------------------------------------------------------------------------------------------------
// Genotype matrix and module state

// M: ngen x nsnp, column-major. kind tells which array holds it; the other one is empty.
struct genotype_matrix {
  enum class holds : std::uint8_t { nothing, codes, reals, centred };
  holds kind = holds::nothing;
  rt::Matrix<std::int8_t> codes;  // integer genotype codes (kind codes)
  rt::Matrix<double> values;      // real genotypes (kind reals) or Z (kind centred)

  std::int64_t ngen() const { return kind == holds::codes ? codes.rows() : values.rows(); }
  std::int64_t nsnp() const { return kind == holds::codes ? codes.cols() : values.cols(); }
  // Element (i, j) as a double (tests, exports, reports; the passes read the arrays themselves).
  double operator()(std::int64_t i, std::int64_t j) const {
    return kind == holds::codes ? static_cast<double>(codes(i, j)) : values(i, j);
  }
  // Allocates the codes (zero) or the real values (zero) for ngen x nsnp and releases the other.
  void set_codes(std::int64_t ngen, std::int64_t nsnp);
  void set_reals(std::int64_t ngen, std::int64_t nsnp);
  void reset() { *this = genotype_matrix{}; }
};

// The six read formats of the SNP file, each blank-padded to the caller's length.
struct snp_formats {
  std::string integer;     // skip the identifier, integer codes
  std::string id_integer;  // identifier, then integer codes
  std::string id;          // identifier alone
  std::string real;        // skip the identifier, real values
  std::string id_real;     // identifier, then real values
  std::string id_2;        // identifier alone (second copy)
};

// The SNP map: row j describes SNP j (the j-th column of M, the j-th line of the map file).
struct chrinfo_map {
  rt::Matrix<std::int32_t> map;        // nsnp x 3: SNP index (its rank after sorting), chromosome, position
  std::vector<std::string> snp_names;  // (nsnp) SNP names of the 4th column, when they are read
  bool empty() const { return map.empty(); }
  std::int32_t chromosome(std::int64_t j) const { return map(j, 2); }
  void reset() { *this = chrinfo_map{}; }
};

// Module state of the genotype code: what the SNP-file reader fills and what outlives the
// quality-control driver for the later steps of the genomic set-up.
struct genotype_state {
  genotype_matrix M;
  rt::Array<std::int32_t> genId;        // (ngen) pedigree number of each genotyped animal
  std::int32_t ngen = 0, nsnp = 0;      // rows and columns of M
  std::int32_t first_column = 0;        // first-marker column of the SNP file
  std::int32_t width = 0;               // width of a real value in the SNP file
  snp_formats formats;                  // read formats of the SNP file (the clean files use them)
  rt::Array<std::int32_t> gen_removed;  // (ngen) removal code of each animal, 0 kept
  rt::Array<double> snp_freq;           // (nsnp) observed allele frequencies
  rt::Array<double> snp_weight;         // (nsnp) square roots of the SNP weights (weightedG); as read with keep_snp_weights
  bool corr_warn = true;                // compute_corr writes its zero-variance lines
  chrinfo_map chrinfo;                  // the map (chrinfo)
  bool trio_table_set = false;          // "Set trio conflict table" was written

  void reset() { *this = genotype_state{}; }
};

// The process-wide genotype state.
genotype_state& state();

// Reason names of the SNP status codes 0..9 (20 characters) and of the animal removal codes 0..5
// (23 characters), blank-padded; a code outside gives blanks.
std::string_view snp_reason(std::int32_t code);
std::string_view animal_reason(std::int32_t code);

// ---------------------------------------------------------------------------------------------------
// SNP-file layout check and read formats

// What a check measured: the SNP count of the last line (0 without lines, -1 when the genotypes run
// to the end of the line buffer), its first-marker column (0 without lines) and the width of a real
// value (the last real-valued line's; 0 without one).
struct snp_layout {
  std::int32_t n_snp = 0;
  std::int32_t first_column = 0;
  std::int32_t width = 0;
};

// Reads the open SNP file on unit from its start (after skip lines) to its end and checks every
// line: an identifier, a blank, a genotype string of more than one character, and the same
// first-marker column and SNP count as the first line (unless no_compare). The line buffer is
// opt.maxsnp characters. Clears opt.real_genotypes first and sets it at a real-valued line; a
// real-valued first line prints the caution banner and sets opt.verify_parentage 0 and opt.hwe_on off.
// Leaves the unit rewound. Stops after its message on a rejected line, a layout that differs from
// the first line's, and a real-valued line whose first value does not start in columns 1..50.
snp_layout check_snp_file(int unit, genomic::genomic_options& opt, std::int32_t skip = 0, bool no_compare = false);

// The laxer check of the parentage program: no identifier, separator or genotype-string tests, the
// decimal point searched in the whole buffer, real_genotypes not cleared, a three-line layout error.
snp_layout check_snp_format(int unit, genomic::genomic_options& opt, std::int32_t skip = 0, bool no_compare = false);

// Builds the read formats for first-marker column c and repeat count opt.maxsnp, each blank-padded
// (or cut) to length; the real formats only when width is given (else they stay blank). Prints the
// column, the format that opt.real_genotypes selects and n_snp. Stops with the maxsnp message when
// n_snp is -1. The lines are list-directed, or with fixed_lines (the set-up's reading) written with
// the formats (A,I0), (A,A) and (A,I0,A): numbers without leading blanks.
snp_formats snp_read_format(std::int32_t first_column, std::optional<std::int32_t> width, std::int32_t n_snp,
                            const genomic::genomic_options& opt, std::size_t length = 50, bool fixed_lines = false);

// ---------------------------------------------------------------------------------------------------
// SNP-file reader

// Reads the integer codes of one SNP-file line: row.size() fields of one character from
// first_column on, as the read format "(c-1 x, K i1)" reads them (a blank or a column past the end of
// the line reads as 0). False when a field does not read, a lone "+" or "-" included. format is that read format; it is parsed
// only for a line holding something other than digits and blanks.
bool read_integer_genotypes(std::string_view line, std::int32_t first_column, std::span<std::int8_t> row,
                            std::string_view format);
// Stops on line line_no of the SNP file on unit that read_integer_genotypes or read_real_genotypes
// refused (input/output failure): a lone sign in place of a code is named with its column (the
// format read would take it as 0), any other line "does not read".
[[noreturn]] void genotype_line_fails(int unit, std::int64_t line_no, std::string_view line, std::int32_t first_column,
                                      bool real);
// The same for real values: fields of width characters read as Fw.2.
bool read_real_genotypes(std::string_view line, std::int32_t first_column, std::int32_t width, std::span<double> row,
                         std::string_view format);

// Reads the SNP file on unit into g.M, ngen lines: prints " Reading SNP file", checks the file
// (check_snp_file), builds and prints the read formats (kept in g.formats), then reads every line,
// real values as they stand, integer codes recoded (QMSim, then missingAIPL) and checked; the line
// "    Format: ..." of the matrix kind comes before the lines are read. Sets g.ngen, g.nsnp,
// g.first_column, g.width. Stops on: more or fewer lines than ngen ("ERROR: lines mismatch:
// snp_file and XrefID"), an invalid code; an input failure naming the file on a field that does
// not read. Allocates a block of lines (a few MB) besides M.
void read_snp_file(int unit, std::int32_t ngen, genomic::genomic_options& opt, genotype_state& g);

// ---------------------------------------------------------------------------------------------------
// Genotype-code checks and recodings
//
// Rows of 4-byte or 1-byte codes, contiguous (spans) or with any stride (row views). A valid code is
// 0, 1, 2 or the missing code.

template <class T>
using row_view = dense::vector_section<T>;

// Number of valid codes in the row.
std::int64_t count_valid_codes(std::span<const std::int32_t> row, std::int32_t missing = 5);
std::int64_t count_valid_codes(std::span<const std::int8_t> row, std::int32_t missing = 5);
std::int64_t count_valid_codes(row_view<const std::int32_t> row, std::int32_t missing = 5);
std::int64_t count_valid_codes(row_view<const std::int8_t> row, std::int32_t missing = 5);

// Stops with " Genotypes should only contain 0, 1, 2 and 5" when a code is not valid; then, when
// n_missing is given, stores the number of missing codes in it.
void check_genotype_codes(std::span<const std::int32_t> row, std::int64_t* n_missing = nullptr, std::int32_t missing = 5);
void check_genotype_codes(std::span<const std::int8_t> row, std::int64_t* n_missing = nullptr, std::int32_t missing = 5);
void check_genotype_codes(row_view<const std::int32_t> row, std::int64_t* n_missing = nullptr, std::int32_t missing = 5);
void check_genotype_codes(row_view<const std::int8_t> row, std::int64_t* n_missing = nullptr, std::int32_t missing = 5);
// The parentage program's name of the counting form.
template <class Row>
void check_codes_count_missing(const Row& row, std::int64_t* n_missing = nullptr) {
  check_genotype_codes(row, n_missing);
}

// Every 3 and every 4 becomes 1 (QMSim codes).
void recode_qmsim(std::span<std::int32_t> row);
void recode_qmsim(std::span<std::int8_t> row);
void recode_qmsim(row_view<std::int32_t> row);
void recode_qmsim(row_view<std::int8_t> row);
// Every 3 and every 4 becomes 5, missing (missingAIPL).
void recode_missing_aipl(std::span<std::int32_t> row);
void recode_missing_aipl(std::span<std::int8_t> row);
void recode_missing_aipl(row_view<std::int32_t> row);
void recode_missing_aipl(row_view<std::int8_t> row);

// ---------------------------------------------------------------------------------------------------
// Variance, covariance and correlation

using vec_view = dense::vector_section<const double>;

// Sample variance (two-pass, divisor n - 1); 0 for an empty vector, NaN for one value.
double vector_variance(vec_view x);
// vector_variance of each of the vectors x[j] (n contiguous values each) into var[j], the same sums
// in the same order; four vectors at a time, their sums side by side (faster than one by one).
void vector_variances(std::span<const double* const> x, std::int64_t n, double* var);

// Prints the block of N, mean, minimum, maximum and variance (divisor n - 1) of the allele
// frequencies v, format (A,1X,I10,1X,4(/,A,1X,F10.3,1X)).
void print_frequency_statistics(std::span<const double> v);

// Covariance (S12 - S1 S2 / n) / (n - 1) of the raw sums. Writes a line when the lengths differ and
// then sums over the shorter vector; with msg >= 1 writes the three sums.
double compute_cov(vec_view x, vec_view y, std::int32_t msg = 0);

struct corr_args {
  std::optional<bool> warn;              // sets the module's zero-variance warning switch
  std::optional<double> var_x, var_y;    // variances to use instead of computing them
  std::int32_t msg = 0;                  // message level
};
// Pearson correlation of x and y; 0 when a variance is exactly 0 (with the warning lines while the
// switch is on). Reads and sets state().corr_warn.
double compute_corr(vec_view x, vec_view y, const corr_args& a = {});

// ---------------------------------------------------------------------------------------------------
// High correlation and linkage disequilibrium

// Compares every SNP i with every later SNP j, both of status 0, whose frequencies freq differ by at
// most opt.high_correlation[0]: over the animals genotyped for both, same is the share of equal codes
// and mirror that of codes summing to 2; when either reaches opt.high_correlation[1], j gets status 7
// and a missing column. Prints the two summary lines; with opt.output_high_correlation or msg > 10
// writes "high_correlated_snps" (msg > 10: every compared pair and its 3 x 3 table). Returns the
// number removed. Allocates a prefix of up to 4096 rows of codes of every SNP (and a copy of the
// codes for real-valued genotypes).
std::int64_t filter_high_correlation(const rt::Array<double>& freq, std::span<std::int8_t> snp_status,
                                     genotype_matrix& M, const genomic::genomic_options& opt);

// r^2 of pairs of SNPs of status 0 and variance not 0 in map order (column 1 of the map; ties in SNP
// order), each later SNP with every earlier one (with opt.LD_by_chr on its chromosome, with
// opt.LD_by_pos_on also at most opt.LD_by_pos behind it). The covariance is over the animals
// genotyped for both, each variance over the SNP's own. A pair above opt.thr_output_LD is written to
// unit 7777 ("fort.7777"); with opt.filter_by_LD_on a pair above opt.filter_by_LD gives the earlier SNP
// status 9. Then "ld_results" is removed and, when a pair was computed, made a copy of "fort.7777".
// Without a map creates one in g.chrinfo (order = SNP number, chromosome 1, position 1). Reads
// g.snp_freq for the lines; clears g.corr_warn when a pair was computed. Integer codes go through
// blocked products of code and mask matrices (blocks of at most a few tens of MB); msg >= 1 and
// real-valued genotypes through compute_corr pair by pair.
void compute_ld(std::span<std::int8_t> snp_status, genotype_state& g, const genomic::genomic_options& opt);

// ---------------------------------------------------------------------------------------------------
// Map and chromosomes

// Reads the map file opt.chrinfo into m: nsnp rows of SNP index, chromosome and position, and with
// opt.chrinfo_names the SNP names of the 4th column (first 50 characters). Fields are separated by
// blanks or commas; empty lines are passed over. A first pass counts and checks the lines (it ends
// at the first line whose first three fields are not two integers and a position); a second stores
// them. Prints the reading line and the extremes of the chromosomes and indices; with
// opt.sort_chrinfo ranks the SNPs by chromosome, position and name into column 1 and writes the
// listing "fort.444". Stops on: a missing file, a SNP index or chromosome of 0 or below, a position
// with a decimal point, a line count other than nsnp, a SNP index above nsnp (each after its
// message naming the line where it is new), and (input failure) a line that the first pass took and
// the second cannot read.
void read_chrinfo(const genomic::genomic_options& opt, std::int32_t nsnp, chrinfo_map& m);
// The same into state().chrinfo with genomic::options() and state().nsnp.
void read_chrinfo();

// True when column 1 of the map holds 1..(rows) once each (the steps that order SNPs by it need that).
bool map_is_permutation(const chrinfo_map& m);

// The chromosomes 1..(largest of the map) that include does not name, in increasing order. With
// msg > 0 prints the include list first. Stops when there is no map.
std::vector<std::int32_t> include_chr(std::span<const std::int32_t> include, const chrinfo_map& m, std::int32_t msg);

// Every SNP whose chromosome is in exclude gets status 4 and missing genotypes in M; prints the
// count line (with msg > 0 also the list and each excluded chromosome once). Returns the number of
// SNPs excluded. Stops when there is no map.
std::int64_t exclude_chr(std::span<std::int8_t> snp_status, std::span<const std::int32_t> exclude,
                         const chrinfo_map& m, genotype_matrix& M, std::int32_t msg, std::int32_t missing = 5);

// Action 's' adds 100 to the status of every SNP of chromosome sex_chr or above, 'u' takes it off
// again (callers pair them); each prints its counts of masked SNPs. With sex_chr 0, 's' prints the
// three advice lines and nothing changes; other actions do nothing. Stops when sex_chr is positive
// and the map does not describe every SNP.
void mask_sex_chr(std::span<std::int8_t> snp_status, char action, const chrinfo_map& m, std::int32_t sex_chr);

// Hardy-Weinberg test of the SNPs with status 0 outside the sex chromosomes (mask set and lifted
// here): |heterozygotes / ngen - 2f(1-f)| above opt.hwe fails. With opt.hwe_on a failing SNP gets
// status 6 and missing genotypes; without it each is printed and the count line follows. Returns
// the number failing.
std::int64_t check_hwe(const rt::Array<double>& freq, std::span<std::int8_t> snp_status, genotype_matrix& M,
                       const chrinfo_map& map, const genomic::genomic_options& opt);

// ---------------------------------------------------------------------------------------------------
// Clean copies

// Prints the count of listed animals and gives each listed position (SNP-file order) removal code 4.
// Stops on a position outside 1..(size of gen_removed), naming the option.
void mark_excluded_samples(std::span<const std::int32_t> list, rt::Array<std::int32_t>& gen_removed);

// Writes map_file + "_clean": the lines of the SNPs whose status is 0, in file order, each the SNP's
// new number (1.. over the kept SNPs in the order of column 1 of the map) and the further fields of
// its line, single blanks between them; comments and blank lines are left out. Stops unless the map
// has one row per status and column 1 holds 1..nsnp once each.
void write_map_clean(std::span<const std::int8_t> status, const chrinfo_map& m, const std::string& map_file);

// Writes file + "_clean": the lines k whose flags[k-1] is 0, without trailing blanks, whole. Stops
// when the file has more lines than flags.
void write_extra_info_clean(std::span<const std::int32_t> flags, const std::string& file);

// ---------------------------------------------------------------------------------------------------
// Quality-control driver

// What the driver reads besides the genotype state and the options.
struct qc_inputs {
  std::span<const std::string> OrigID;            // original identifier of pedigree animal k at OrigID[k-1] (readOrigId)
  int snp_unit = 0;                               // open SNP file (clean files)
  int xref_unit = 0;                              // open cross-reference file (clean files)
  const pedigree::pedigree_arrays* ped = nullptr; // pedigree (parent-progeny check); none: no animal has parents
};

// What the driver fills for the set-up and the G builder (sized by the driver).
struct qc_results {
  rt::Array<double> freq_center;   // (nsnp) frequencies that centred M
  rt::Array<double> freq_scale;    // (nsnp) frequencies of the scale
  rt::Array<double> inv_2pq;       // (nsnp) 1/(2p(1-p)), its square root under whichG 2 and 3
  rt::Array<double> animal_scale;  // (ngen) per-animal sum of expected variances or called SNPs
  std::int32_t n_low_callrate = 0; // animals below the animal call rate
};

// Screens g.M and centres it: frequencies, the screening steps, reports, imputation, expected
// variances, per-animal scale, centring (g.M holds Z afterwards) and SNP weights (weightedG: each
// column of Z times the square root of its weight, or the weight itself with keep_snp_weights), in
// the fixed order of its steps. Reads g.genId and g.gen_removed (ngen entries; 0 for animals kept), writes
// g.gen_removed, g.snp_freq, g.snp_weight and out. Writes "freqdata.count" (and the other reports
// its options ask for) in the working directory. Stops on whichG outside 1..5 before writing
// anything, and on the failures of its steps. Allocates Z (ngen x nsnp doubles) for an integer file,
// then releases the codes.
void prepare_genotypes(genotype_state& g, std::int32_t whichG, std::int32_t whichfreq,
                       const genomic::genomic_options& opt, const qc_inputs& in, qc_results& out);
// The same on state() and genomic::options().
void prepare_genotypes(std::int32_t whichG, std::int32_t whichfreq, const qc_inputs& in, qc_results& out);

// ---------------------------------------------------------------------------------------------------
// Parent-progeny Mendelian conflicts

// The pair decision's settings as the genomic options hold them.
pair_rule pair_rule_of(const genomic::genomic_options& opt);

// The parent-progeny check in mode verify_parentage (1 detect, 2 detect and search, 3 remove, other
// positive values detect) over the SNPs whose status is 0, the sex chromosomes masked for its
// length. Pairs of every genotyped animal with its genotyped sire and dam (in.ped) are counted in
// one pass over the codes: per SNP the tests with opposing homozygotes (a trio test per progeny with
// opt.trio), per pair the opposing homozygotes; then, in pedigree order, SNPs whose conflict rate
// reaches opt.exclusion_threshold_snp (after opt.number_parent_progeny_evaluations tests) and pairs
// that is_parent_conflict judges are reported. Mode 3 gives such SNPs status 5 and missing
// genotypes and their progeny gen_removed 2; mode 2 searches a parent for each conflicting pair
// (seek_parent, log "Pelmark") and writes the new pedigree to fort.878 and fort.879. Writes
// "Gen_conflicts" (and "Gen_conflicts_all", "SNP_Mendelian_error_rate" on request). Stops on a
// genotype number of the pedigree outside 0..ngen. Allocates a tile of ngen x 64 codes (and a copy
// of the codes for real-valued genotypes).
void check_parent_progeny(std::int32_t verify_parentage, std::span<std::int8_t> snp_status, genotype_state& g,
                          const genomic::genomic_options& opt, const qc_inputs& in);

// Searches a parent of animal (pedigree number) in role (2 sire, 3 dam) among the genotyped animals
// in use: the candidate with the fewest opposing homozygotes over the SNPs of status 0 that passes
// the pair decision is written into seek_ped (rows of animal, sire, dam, genotype number, best
// sire count, best dam count); a tie of the best counts assigns none. Writes its lines to the log on
// log_unit and standard output (candidates with msg >= 1).
void seek_parent(std::int32_t animal, std::span<const std::int8_t> snp_status, std::int32_t role,
                 rt::Matrix<std::int32_t>& seek_ped, const genotype_state& g, const genomic::genomic_options& opt,
                 const qc_inputs& in, int log_unit = 567);

} // namespace genotypes
