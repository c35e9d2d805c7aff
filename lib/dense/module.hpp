// The module record of the dense layer (module.cpp): the state of the wrappers and of the core,
// one instance for the process in either build (each reached through its own accessor).
#pragma once
#include "dense/dense.hpp"
#include "dense/wrappers.hpp"

namespace dense {

struct dense_module {
  wrap_state wrappers;  // wrappers()
  core_state_t core;    // core_state()

  // Both records back to their load values.
  void reset();
};

// The process-wide record of the dense layer (registered with rt::reset_modules).
dense_module& module();

} // namespace dense
