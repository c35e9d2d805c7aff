// Torvane's run record is a module instance: rt::reset_modules() puts its settings (the command
// line) and the data of the run back to their load values.
#include <gtest/gtest.h>

#include "../../programs/torvane/torvane.hpp"
#include "runtime/modules.hpp"

TEST(TorvaneModule, ResetModulesPutsTheRunBack) {
  torvane::torvane_options& o = torvane::options();
  o.ped_file = "ped";
  o.method = 3;
  o.nlen = 8;
  o.use_yob = true;
  torvane::torvane_state& s = torvane::state();
  s.nanim = 5;
  s.n = 5;
  s.min_yob = 1990;
  s.parents_first = false;
  s.int_ped.allocate_bounds(0, 5, torvane::ped_row{});
  rt::reset_modules();
  EXPECT_EQ(o.ped_file, "");
  EXPECT_EQ(o.method, 1);
  EXPECT_EQ(o.nlen, 20);
  EXPECT_FALSE(o.use_yob);
  EXPECT_EQ(s.nanim, 0);
  EXPECT_EQ(s.n, 0);
  EXPECT_EQ(s.min_yob, 10000);
  EXPECT_TRUE(s.parents_first);
  EXPECT_TRUE(s.int_ped.empty());
}
