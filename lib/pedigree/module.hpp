// The module record of the pedigree code (module.cpp): the pedigree arrays, the A22-inverse
// components and the metafounder pedigree, one instance for the process (each reached through its
// own accessor).
#pragma once
#include "pedigree/a22i_components.hpp"
#include "pedigree/arrays.hpp"
#include "pedigree/metafounders.hpp"

namespace pedigree {

struct pedigree_module {
  pedigree_arrays arrays;          // ped_arrays()
  a22i_components a22i;            // a22i_state()
  metafounder_state metafounders;  // mf_state()

  // Every record back to its load value.
  void reset();
};

// The process-wide record of the pedigree code (registered with rt::reset_modules).
pedigree_module& module();

} // namespace pedigree
