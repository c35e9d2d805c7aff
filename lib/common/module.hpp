// The module record of common (module.cpp): the model of the parameter file, the OPTION keys, the
// record tables, the timers, the memory account, the settings of the model print and the buffered
// integer units, one instance for the process (each reached through its own accessor).
#pragma once
#include "common/db_hash.hpp"
#include "common/iobuf.hpp"
#include "common/memory.hpp"
#include "common/options.hpp"
#include "common/parfile.hpp"
#include "common/print_model.hpp"
#include "common/timers.hpp"

namespace common {

struct common_module {
  parfile_model parfile;          // parfile()
  valid_option_list options;      // valid_options()
  db_hash_state db;               // db_state()
  timer_state timers;             // timers()
  memory_account memory;          // memory_totals()
  print_model_state print_model;  // print_model_settings()
  iobuf_state iobuf;              // iobuf_units()

  // Every record back to its load value.
  void reset();
};

// The process-wide record of common (registered with rt::reset_modules).
common_module& module();

} // namespace common
