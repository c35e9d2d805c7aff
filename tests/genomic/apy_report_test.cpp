// APY structure report and the block prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "genomic/apy/apy.hpp"
#include "runtime/rt.hpp"

using testsupport::capture_stdout;
using testsupport::lines_of;

namespace {

// A record of np core and ny non-core animals with the three blocks allocated and filled with v.
genomic::apy blocks_of(std::int32_t np, std::int32_t ny, double v) {
  // Only the sizes and the three blocks are set. sum_G keeps what a new record holds, so a test
  // that checks the total assigns it itself.
  genomic::apy a;
  a.np = np;
  a.ny = ny;
  a.nGen = np + ny;
  a.Gpp.allocate(np, np, v);
  a.Gpy.allocate(np, ny, v);
  // Gyy is one column holding the diagonal of the non-core part. The off-diagonal elements between
  // non-core animals have no storage, so the report can get their sum only by subtraction from
  // sum_G.
  a.Gyy.allocate(ny, 1, v);
  return a;
}

TEST(ApyReport, HandWorkedStatistics) {
  // Two core animals and one non-core animal. With so few, the report prints the blocks too, and
  // each sum can be worked out by hand: the core diagonal is 2 + 3 = 5, with average 5 / 2 = 2.5.
  genomic::apy a = blocks_of(2, 1, 0.0);
  a.Gpp(1, 1) = 2;
  a.Gpp(2, 1) = 0.5;
  a.Gpp(1, 2) = 99;  // upper triangle: not read
  a.Gpp(2, 2) = 3;
  a.Gpy(1, 1) = 0.25;
  a.Gpy(2, 1) = 0.75;
  a.Gyy(1) = 4;
  // The total over the whole of G. Off-diagonal sums count both triangles: the core part gives 2 *
  // 0.5 = 1, and Gpy gives 2 * (0.25 + 0.75) = 2.
  a.sum_G = 20;
  auto o = capture_stdout([&] { genomic::print_apy_stats(a, "after tau   "); });
  auto lines = lines_of(o.out);
  // One title line, 4 for the counts, 3 for Gpp, 3 for Gpy, 2 for Gyy and 7 for the statistics
  // make 20.
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{"after tau", "APY structure", "   number of animals         =         3",
                                      "   number of core (proven)   =         2",
                                      "   number of noncore (young) =         1"}));
  EXPECT_EQ(lines[5], "Gpp");
  // The block print shows the stored matrix row by row, so the 99 of the upper triangle appears
  // here although the sums below leave it out.
  EXPECT_EQ(lines[6], "   2.00000  99.00000");
  EXPECT_EQ(lines[7], "   0.50000   3.00000");
  EXPECT_EQ(lines[8], "Gpy");
  EXPECT_EQ(lines[10], "   0.75000");
  EXPECT_EQ(lines[11], "Gyy");
  EXPECT_EQ(lines[12], "   4.00000");
  EXPECT_EQ(lines[13], "precise statistics of APY G");
  // Compared by tokens, so the blanks around this number are not fixed by the test; the lines
  // after it are compared with their exact spacing.
  EXPECT_EQ(testsupport::token_line(lines[14]), "20.000000000000000");
  // o_yy = 20 - 5 - 1 - 2 - 4; one non-core animal: its average divides by zero.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 15, lines.begin() + 18),
            (std::vector<std::string>{"   sum_diag_pp & avg_diag_pp  5.000000E+00  2.500000E+00",
                                      "   sum_offd_pp & avg_offd_pp  1.000000E+00  5.000000E-01",
                                      "   sum_offd_py & avg_offd_py  2.000000E+00  5.000000E-01"}));
  // Without a title there is one line less and each later line moves up by one: the last
  // statistic, at index 19 above, is now at 18.
  o = capture_stdout([&] { genomic::print_apy_stats(a); });
  lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[0], "APY structure");
  EXPECT_EQ(lines[17], "   sum_diag_yy & avg_diag_yy  4.000000E+00  4.000000E+00");
  // The divisor is ny * (ny - 1) = 1 * 0, so 8 / 0 is printed as Infinity, right-justified in the
  // same 14 columns as a number.
  EXPECT_EQ(lines[18], "   sum_offd_yy & avg_offd_yy  8.000000E+00      Infinity");
}

TEST(ApyReport, OneCoreAnimalGivesNaNWithoutStop) {
  // With np = 1 there are no core pairs: the sum is 0 and the divisor 1 * 0, so the average is 0 /
  // 0. The report must print NaN and go on.
  genomic::apy a = blocks_of(1, 2, 1.0);
  a.sum_G = 5;
  auto o = capture_stdout([&] { genomic::print_apy_stats(a); });
  EXPECT_FALSE(o.stopped);
  auto lines = lines_of(o.out);
  // Counted from the end because three animals also print their blocks. Three more statistics
  // lines follow this one.
  EXPECT_EQ(lines[lines.size() - 4], "   sum_offd_pp & avg_offd_pp  0.000000E+00           NaN");
}

TEST(ApyReport, BlocksPrintedBelowOneHundredAnimals) {
  // 99 animals: counts, three blocks (97 + 97 + 2 rows and their titles), statistics.
  auto o = capture_stdout([] { genomic::print_apy_stats(blocks_of(97, 2, 0.5)); });
  auto lines = lines_of(o.out);
  EXPECT_EQ(lines.size(), 4u + (1 + 97) + (1 + 97) + (1 + 2) + 7);
  EXPECT_EQ(lines[4], "Gpp");
  // 97 fields of 10 columns stay on one line, since a line takes up to 100 fields.
  EXPECT_EQ(lines[5].size(), 970u);
  EXPECT_EQ(lines[102], "Gpy");
  EXPECT_EQ(lines[103], "   0.50000   0.50000");
  // 100 animals: counts and statistics only.
  o = capture_stdout([] { genomic::print_apy_stats(blocks_of(98, 2, 0.5)); });
  lines = lines_of(o.out);
  // The limit applies to the total, 98 + 2 = 100; the 98 core animals alone would still be below
  // it.
  ASSERT_EQ(lines.size(), 4u + 7);
  EXPECT_EQ(lines[4], "precise statistics of APY G");
  // Only Gpp allocated: counts and Gpp, no statistics.
  genomic::apy a = blocks_of(2, 1, 0.5);
  a.Gpy.clear();
  a.Gyy.clear();
  o = capture_stdout([&] { genomic::print_apy_stats(a); });
  // The 3 lines are the Gpp title and its two rows.
  EXPECT_EQ(lines_of(o.out).size(), 4u + 3);
}

TEST(ApyPrints, RowsFormatsTitlesAndOneLine) {
  std::vector<double> x(3 * 250);
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = static_cast<double>(k % 3);  // row i holds i-1
  auto o = capture_stdout([&] { genomic::apy_print_matrix(3, 250, x.data(), " - the original Gpp", "(100F10.5)"); });
  auto lines = lines_of(o.out);
  // Each row of 250 values starts a new line and fills 100, 100 and 50 fields, so 3 rows take 9
  // lines after the title.
  ASSERT_EQ(lines.size(), 1u + 9);
  EXPECT_EQ(lines[0], " - the original Gpp");
  const std::vector<std::size_t> widths{1000, 1000, 500, 1000, 1000, 500, 1000, 1000, 500};
  for (std::size_t k = 0; k < widths.size(); ++k) EXPECT_EQ(lines[k + 1].size(), widths[k]) << k;
  EXPECT_EQ(lines[4].substr(0, 10), "   1.00000");

  const double v[3] = {2.0 / 3, -1.0 / 3, 1e10};
  o = capture_stdout([&] { genomic::apy_print_matrix(1, 3, v); });
  EXPECT_EQ(o.out, "  6.6667E-01 -3.3333E-01  1.0000E+10\n");
  o = capture_stdout([&] { genomic::apy_print_matrix(2, 0, v, "empty"); });
  // With no columns, each of the two rows still gives an empty line after the title.
  EXPECT_EQ(o.out, "empty\n\n\n");

  o = capture_stdout([&] { genomic::apy_print_vector(3, v, "Gyy", "(100F10.5)"); });
  // The vector goes one element to a line. 1e10 does not fit 10 columns with 5 decimals, so the
  // field is filled with asterisks.
  EXPECT_EQ(o.out, "Gyy\n   0.66667\n  -0.33333\n**********\n");
  std::vector<double> y(201, 0.25);
  o = capture_stdout([&] { genomic::apy_print_vector(201, y.data(), {}, {}, true); });
  lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 3u);
  // The last argument puts the vector on running lines: 201 values in the default 12-column fields
  // give 100, 100 and 1 per line, with no title line.
  EXPECT_EQ(lines[1].size(), 1200u);
  EXPECT_EQ(lines[2], "  2.5000E-01");
}

} // namespace
