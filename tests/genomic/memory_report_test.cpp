// Memory report of the genomic set-up: the empty report, the 64-bit sizes of large matrices, and a
// report over every kind of array whose lines and total are checked against the test's own sums.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "genomic/memory_report.hpp"
#include "runtime/rt.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;

// Binary gigabyte, 2^30 bytes, held as a double so that every division by it stays in floating
// point.
constexpr double gb = 1024.0 * 1024.0 * 1024.0;

// Builds the expected text from the unrounded byte count, so rounding happens once, in the
// ten-wide field with three decimals. For example, 2,880,000 bytes give 0.00268, shown as 0.003.
// The trailing space after GB belongs to the report's lines; only the total line lacks it.
std::string with_gb(const std::string& label, double bytes) {
  char b[32];
  std::snprintf(b, sizeof b, "%10.3f", bytes / gb);
  return label + b + " GB ";
}

// Only the units are reset around each test. The process-wide records are left alone here, so a
// test that fills them has to clear them itself.
class MemoryReport : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_units(); }
  void TearDown() override { rt::reset_units(); }
};

TEST_F(MemoryReport, NothingAllocated) {
  auto r = capture_stdout([] { genomic::print_memory_usage(genomic::memory_sources{}); });
  // With no sources the APY part shrinks to a single line, while the misc lines still print a zero
  // size instead of "not allocated".
  const std::vector<std::string> expected = {
      "   dense A:       not allocated", "   dense A22:     not allocated", "   dense GmA22:   not allocated",
      "   dense Xeye:    not allocated", "   dense Gpcg:    not allocated", "   dense Gi:      not allocated",
      "   dense A22i:    not allocated", "   dense GimA22i: not allocated", "   sparse Ai11f:  not allocated",
      "   sparse Ai21:   not allocated", "   sparse Ai22:   not allocated", "   Apy:           not allocated",
      "   misc int:           0.000 GB ", "   misc real:          0.000 GB ", "   misc char:          0.000 GB ",
      "   misc type:          0.000 GB ", "", " * Total usage         0.000 GB",
  };
  EXPECT_EQ(lines_of(r.out), expected);
}

// Sizes are formed in 64 bits: 16,384^2 doubles are 2^31 bytes, past a 32-bit product.
TEST_F(MemoryReport, LargeSizesIn64Bits) {
  EXPECT_EQ(genomic::gigabytes(16384, 16384, 8), 2.0);
  // 10000 * 50000 * 8 is 4.0e9 bytes, also past a signed 32-bit integer; divided by 2^30 it is
  // 3.725, shown as 3.7.
  EXPECT_EQ(rt::fmt("(f6.1)", genomic::gigabytes(10000, 50000, 8)), "   3.7\n");
  // The line function adds its size to this running total, so it must start at zero for the check
  // below: 20000 * 20000 * 8 = 3.2e9 bytes, or 2.980 GB.
  double total = 0.0;
  auto r = capture_stdout([&] { genomic::dense_memory_line("   dense A22:     ", 20000, 20000, true, total); });
  EXPECT_EQ(r.out, "   dense A22:          2.980 GB    400000000 elements\n");
  EXPECT_DOUBLE_EQ(total, 3.2e9 / gb);
}

// Every kind of array the report reads, each large enough to show in the third decimal: the lines
// and the total agree with the byte sums of the test.
TEST_F(MemoryReport, LinesAndTotalAgreeWithByteSums) {
  sparse::densem A22, Gi, GimA22i;
  sparse::init_densem(A22, 600);
  sparse::init_densem(Gi, 500);
  sparse::init_densem(GimA22i, 450);
  pedigree::a22i_components comp;
  comp.Ai21.ia.allocate(100001);
  comp.Ai21.ja.allocate(300000);
  comp.Ai21.a.allocate(300000);
  comp.Ai22.ia.allocate(10);  // row pointers without values: not allocated
  comp.iperm.allocate(170000);
  comp.A22iD.allocate(80000);

  genomic::apy a;
  // Type 2 makes the report list the APY arrays on six lines of their own; the end of this test
  // switches it to 1.
  a.type = 2;
  a.Gpp.allocate(300, 300);
  a.Gpy.allocate(300, 500);
  a.Gyy.allocate(500);
  a.Mp.allocate(1000, 800);
  a.freq.allocate(60000);
  a.animal_scale.allocate(40000);
  a.animal_weight.allocate(40000);
  a.diag_gi.allocate(50000);
  a.perm.allocate(150000);
  a.iperm.allocate(150000);

  pedigree::pedigree_arrays p;
  p.ped.allocate(100000, 4);
  p.f.allocate(100001, 0);
  p.OrigID.allocate(40001, 0);
  p.yob.allocate(100000);
  p.parent_role.allocate(100000);

  genotypes::genotype_state g;
  g.M.set_reals(700, 400);
  g.genId.allocate(700);
  g.gen_removed.allocate(700);
  g.snp_freq.allocate(90000);
  g.snp_weight.allocate(90000);
  g.chrinfo.map.allocate(60000, 3);
  g.chrinfo.snp_names.resize(30000);

  genomic::genomic_options opt;
  opt.qc.excludeSample.assign(200000, 1);
  std::vector<std::int32_t> nongen(150000);

  genomic::memory_sources src;
  // The sources hold addresses, so the later changes to the APY record and to M reach the second
  // report without setting them again.
  src.A22 = &A22;
  src.Gi = &Gi;
  src.GimA22i = &GimA22i;
  src.a22i = &comp;
  src.apy_record = &a;
  src.pedigree = &p;
  src.genotypes = &g;
  src.options = &opt;
  src.non_genotyped = nongen;
  auto r = capture_stdout([&] { genomic::print_memory_usage(src); });

  const double dA22 = 600.0 * 600 * 8, dGi = 500.0 * 500 * 8, dGimA22i = 450.0 * 450 * 8;
  // Row pointers and column indices take 4 bytes each and values 8: 1,600,004 + 2,400,000 =
  // 4,000,004 bytes. The element count on the line is the 300000 values alone.
  const double sAi21 = 4.0 * (100001 + 300000) + 8.0 * 300000;
  // Mp is counted at 4 bytes an element, the other three blocks at 8.
  const double apy_pp = 300.0 * 300 * 8, apy_py = 300.0 * 500 * 8, apy_yy = 500.0 * 8, apy_mp = 1000.0 * 800 * 4;
  const double apy_real = 8.0 * (60000 + 40000 + 40000 + 50000), apy_int = 4.0 * (150000 + 150000);
  // Integers are gathered across the records: ped, yob, parent_role, genId, gen_removed,
  // excludeSample, the non-genotyped list, the map and the iperm of the A22-inverse components.
  // The APY permutations are left out because they have their own line.
  const double misc_int = 4.0 * (100000 * 4 + 100000 + 100000 + 700 + 700 + 200000 + 150000 + 60000 * 3 + 170000);
  // In order: f, M held as reals, the two SNP vectors and A22iD.
  const double misc_real = 8.0 * (100001 + 700 * 400 + 90000 + 90000 + 80000);
  // An original ID counts as 25 bytes and a SNP name as 50, whatever the strings hold; the names
  // here are empty.
  const double misc_char = 25.0 * 40001 + 50.0 * 30000;
  const std::vector<std::string> expected = {
      "   dense A:       not allocated",
      with_gb("   dense A22:     ", dA22) + "      360000 elements",
      "   dense GmA22:   not allocated",
      "   dense Xeye:    not allocated",
      "   dense Gpcg:    not allocated",
      with_gb("   dense Gi:      ", dGi) + "      250000 elements",
      "   dense A22i:    not allocated",
      with_gb("   dense GimA22i: ", dGimA22i) + "      202500 elements",
      "   sparse Ai11f:  not allocated",
      with_gb("   sparse Ai21:   ", sAi21) + "      300000 elements",
      "   sparse Ai22:   not allocated",
      with_gb("   Apy Gpp:       ", apy_pp),
      with_gb("   Apy Gpy:       ", apy_py),
      with_gb("   Apy Gyy:       ", apy_yy),
      with_gb("   Apy Mp:        ", apy_mp),
      with_gb("   Apy misc real: ", apy_real),
      with_gb("   Apy misc int:  ", apy_int),
      with_gb("   misc int:      ", misc_int),
      with_gb("   misc real:     ", misc_real),
      with_gb("   misc char:     ", misc_char),
      "   misc type:          0.000 GB ",
      "",
  };
  auto out = lines_of(r.out);
  // The extra line is the total, compared separately below. Asserting the size first keeps the
  // iterator range and back() valid.
  ASSERT_EQ(out.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.end() - 1), expected);
  // Summed from bytes, not from the printed figures, whose separate rounding could shift the third
  // decimal.
  const double total = dA22 + dGi + dGimA22i + sAi21 + apy_pp + apy_py + apy_yy + apy_mp + apy_real + apy_int +
                       misc_int + misc_real + misc_char;
  std::string last = with_gb(" * Total usage    ", total);
  // Drops the trailing space that with_gb adds, since the total line ends at GB.
  last.pop_back();
  EXPECT_EQ(out.back(), last);

  // Outside blocks mode the APY arrays add nothing; M held as codes counts one byte a code.
  a.type = 1;
  g.M.set_codes(700, 400);
  r = capture_stdout([&] { genomic::print_memory_usage(src); });
  out = lines_of(r.out);
  EXPECT_EQ(out[11], "   Apy:           not allocated");
  // The six APY lines collapse into one, so misc real moves up to index 13. Going from 8 bytes to
  // 1 for each of the 700 * 400 entries removes 1,960,000 bytes, which takes the line from 0.005
  // to 0.003.
  EXPECT_EQ(out[13], with_gb("   misc real:     ", misc_real - 7.0 * 700 * 400));
}

// Without arguments the report reads the process-wide records: the A22-inverse components, the
// APY record, the pedigree arrays and the genotype state.
TEST_F(MemoryReport, ReadsTheModuleRecords) {
  auto& comp = pedigree::a22i_state();
  comp.Ai11f.ia.allocate(1001);
  comp.Ai11f.ja.allocate(2000);
  comp.Ai11f.a.allocate(2000);
  genomic::apy_data().type = 2;
  genomic::apy_data().Gpp.allocate(1000, 1000);
  pedigree::ped_arrays().f.allocate(1000001, 0);
  genotypes::state().chrinfo.snp_names.resize(100000);
  auto r = capture_stdout([] { genomic::print_memory_usage(genomic::module_memory_sources()); });
  // Cleared before the first assertion, because a failing ASSERT leaves the test at once and would
  // leave the filled records to later tests. The report is already held as text in r.
  comp.reset();
  rt::reset_modules();
  const auto out = lines_of(r.out);
  // Eleven dense and sparse lines, six APY, four misc, a blank and the total; the fixed indices
  // below rely on this layout.
  ASSERT_EQ(out.size(), 23u);
  // 3001 is the 1001 row pointers plus the 2000 column indices.
  EXPECT_EQ(out[8], with_gb("   sparse Ai11f:  ", 4.0 * 3001 + 8.0 * 2000) + "        2000 elements");
  EXPECT_EQ(out[11], with_gb("   Apy Gpp:       ", 8.0e6));
  // Expects f alone in misc real, so the other real arrays in the process-wide records must be
  // empty when the test starts.
  EXPECT_EQ(out[18], with_gb("   misc real:     ", 8.0 * 1000001));
  EXPECT_EQ(out[19], with_gb("   misc char:     ", 50.0 * 100000));
}

} // namespace
