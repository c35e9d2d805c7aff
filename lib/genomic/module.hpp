// The module record of the genomic library (module.cpp): the genomic options, what the set-up
// leaves, the APY record, the values of G, the marks of the conditional products and the thread
// counts, one instance for the process (each reached through its own accessor).
#pragma once
#include "genomic/apy/apy_record.hpp"
#include "genomic/gmatrix.hpp"
#include "genomic/options.hpp"
#include "genomic/options_table.hpp"
#include "genomic/products/conditional.hpp"
#include "genomic/setup.hpp"

namespace genomic {

struct genomic_module {
  genomic_options options;        // options()
  setup_state setup;              // setup_data()
  apy apy_record;                 // apy_data()
  gmatrix_state gmatrix;          // gmatrix_data()
  conditional_state conditional;  // conditional_data()
  thread_settings threads;        // genomic_threads()

  // Every record back to its load value.
  void reset();
};

// The process-wide record of the genomic library (registered with rt::reset_modules).
genomic_module& module();

} // namespace genomic
