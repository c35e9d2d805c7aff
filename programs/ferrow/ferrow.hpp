// Ferrow: converts a vendor's FinalReport and SNP map into the SNP file and "snp_map".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

// Settings of a run (the command line), filled once by read_ferrow_options.
struct ferrow_options {
  float gc_threshold = 0.15f;   // a genotype whose GC score is below it is written as missing
  int gc_column = 0;            // field of the GC score; 0 = no GC filter
  std::string genome = "bovine"; // chromosome coding: "bovine" or "ovine"
  int sortmap = 1;              // non-zero: SNPs in chromosome and position order
  int allele_column = 7;        // field of allele 1; allele 2 is the next field
  std::string snpfile_out = "snps2lindrel";
  std::string forward_map;
  std::string report;
  std::string map = "SNP_Map.txt";
  int idlen = 12;               // sample-ID length L
  bool verbose = false, out_named = false, forward = false;
};

// Longest sample-ID length L taken from --alphasize: every line of the SNP file holds the field.
inline constexpr int max_idlen = 1000;

// The data of the run: the map tables and the forward-strand codes.
struct ferrow_state {
  std::int64_t nsnp = 0;
  std::vector<std::string> snp_names;       // by map index (1-based; entry 0 unused)
  std::vector<std::int64_t> output_order;   // output position j (1-based) -> map index
  std::vector<std::int32_t> forward_codes;  // (map index, base 1..5) at 5*(i-1) + b-1
  float gc_score = 0;                       // score of the current report line

  void reset() { *this = ferrow_state{}; }
};

// The program's module record: the settings and the data of the run.
struct ferrow_module {
  ferrow_options opt;
  ferrow_state run;

  void reset() { *this = ferrow_module{}; }
};

// The one record (rt::module_instance: rt::reset_modules() puts it back to its load values) and
// its parts.
ferrow_module& module();
ferrow_options& options();
ferrow_state& state();

// The program: options, map, forward map, conversion.
void ferrow_main();

// Registers the twelve option names with the validator's list.
void register_ferrow_options();
// Defaults, then each option looked up and applied in the program's order; stops on the usage
// text, a missing input file, a wrong genome and a forward option without its two values.
void read_ferrow_options(ferrow_options& o);
void print_ferrow_options(const ferrow_options& o);

// Reads, codes and orders the vendor map (open on unit umap) and writes "snp_map" (unit uout).
// Stops on a chromosome code outside 1..100 and a position that does not read.
void read_vendor_map(int umap, int uout);
// Chromosome code of a chromosome name in the genome's table (first three letters of the genome).
int chromosome_code(std::string_view name, std::string_view genome);

// Reads the forward-strand bases of every SNP (file options().forward_map) into forward_codes.
void read_forward_map();
// Genotype code of a pair of bases for map index k in forward mode; stops on a base that is not
// an allele of the SNP.
int forward_code(std::int64_t k, char al1, char al2);

// Converts the FinalReport open on unit urep into the SNP file on unit usnp.
void convert_final_report(int urep, int usnp);

// Every TAB of the line becomes a blank.
void tabs_to_blanks(std::string& line);

} // namespace ferrow
