// Ferrow's run record is a module instance: rt::reset_modules() puts its settings (the command
// line) and the data of the run back to their load values.
#include <gtest/gtest.h>

#include "../../programs/ferrow/ferrow.hpp"
#include "runtime/modules.hpp"

TEST(FerrowModule, ResetModulesPutsTheRunBack) {
  ferrow::ferrow_options& o = ferrow::options();
  o.idlen = 30;
  o.forward = true;
  o.gc_column = 9;
  o.snpfile_out = "out";
  ferrow::ferrow_state& s = ferrow::state();
  s.nsnp = 2;
  s.snp_names = {"", "a", "b"};
  s.gc_score = 0.5f;
  rt::reset_modules();
  EXPECT_EQ(o.idlen, 12);
  EXPECT_FALSE(o.forward);
  EXPECT_EQ(o.gc_column, 0);
  EXPECT_EQ(o.snpfile_out, "snps2lindrel");
  EXPECT_EQ(s.nsnp, 0);
  EXPECT_TRUE(s.snp_names.empty());
  EXPECT_EQ(s.gc_score, 0.0f);
}
