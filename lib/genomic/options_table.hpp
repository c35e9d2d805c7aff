// Options table (options_table.cpp): the table of the genomic matrices and the thread-count
// settings of the genomic library.
#pragma once
#include <cstdint>

#include "genomic/options.hpp"

namespace genomic {

// Writes the options table to standard output: one block per genomic matrix (G, A22, Gi, A22i,
// GmA22, GimA22i), then the settings of G and the weights of the single-step inverse, from o.
void print_options_table(const genomic_options& o);

// Writes the four lines of one matrix block: a blank line, the description, the column header
// and the row with the status word ("None", "Make", or "Read" whenever read is set), the method
// digit (blank for "None", "*" for a code outside 0..9), the save and test flags, the file name
// and the storage type.
void print_matrix_option(const matrix_option& m);

// Thread counts of the genomic library; no other part reads them.
struct thread_settings {
  std::int32_t nthreads_lindrel = 1;  // pre-processing calculations
  std::int32_t nthreads_iod = 1;      // matrix-vector operations of the IOD programs
  // Both counts back to 1 (tests).
  void reset() { *this = thread_settings{}; }
};

// The process-wide thread counts.
thread_settings& genomic_threads();

// Store n as the pre-processing (resp. IOD) thread count when n > 0, else 1.
void set_nthreads_lindrel(std::int32_t n);
void set_nthreads_iod(std::int32_t n);

} // namespace genomic
