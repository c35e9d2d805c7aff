// Genomic option reader (option_reader.cpp): registration of the genomic OPTION keys and the reader
// that fills the genomic options record (genomic::options()), the APY record's option fields, the
// Varnex settings and the genomic thread counts from the OPTION lines of the parameter file.
#pragma once
#include <cstdint>
#include <string_view>

namespace genomic {

// Adds the 188 genomic OPTION keys (both spellings of a two-spelling key, and solutions_Austrel,
// which Austrel reads itself) to common::valid_options(), so that common::check_options accepts
// them. Keys that the reader looks up but does not register (wld, ReadA22InverseOrig,
// ReadGInverseOrig, ReadGimA22iOrig, seedA22iDiag, num_threads_tessaly, NoA22directinv,
// apy_diag_gpp, apy_diag_Gpp, apy_microtau, apy_microTau) are refused by that check.
void register_genomic_options();

// The first OPTION lookups of a program that needs genotypes (Lindrel, Austrel): OPTION SNP_file
// must have a value ("SNP_file option not provided or file not specified !!!" and a stop without
// one). Returns true unless OPTION no_check_arg is given, that is when the caller checks the keys.
bool require_snp_file_option();

// Reads the genomic options from the parameter file open on common::parfile_unit. Prints an empty
// line, sets the entry defaults, looks up tol_ginv and SNP_file and, when SNP_file has a value,
// every other genomic key once, in a fixed order (a later key overrides what an earlier one set),
// echoing each key that is present; then adjusts the settings that depend on each other. program
// is the caller's name ("Lindrel"; empty for Karvel and Austrel): only Lindrel's name admits
// noA22directinv. Stops with its message on a key given with values it does not accept, on both
// spellings of a two-spelling key and on combinations it refuses; an integer word that does not
// read is an input failure (exit status 2) naming the key and the parameter file.
void read_genomic_options(std::string_view program = {});

// The four default seeds of the Monte Carlo diagonal of the A22 inverse (xorshift128).
void seed_xorshift128(std::int32_t& x, std::int32_t& y, std::int32_t& z, std::int32_t& w);
// The standard seed of xorshift32.
void seed_xorshift32(std::uint32_t& x);

} // namespace genomic
