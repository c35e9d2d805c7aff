// Lindrel's run record is a module instance: rt::reset_modules() puts the data of the run back to
// its load values (its settings are the genomic options, a module of their own).
#include <gtest/gtest.h>

#include "../../programs/lindrel/lindrel.hpp"
#include "runtime/modules.hpp"

TEST(LindrelModule, ResetModulesPutsTheRunBack) {
  lindrel::lindrel_state& s = lindrel::state();
  s.ainv.resize(2);
  s.nped.allocate(2, 1, 7);
  s.ped_unit = 51;
  rt::reset_modules();
  EXPECT_TRUE(s.ainv.empty());
  EXPECT_TRUE(s.nped.empty());
  EXPECT_EQ(s.ped_unit, 0);
}
