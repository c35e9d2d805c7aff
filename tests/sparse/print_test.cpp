// Prints of the storage forms: the full form's fixed layout and the element lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "fixtures.hpp"
#include "sparse/algebra.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;

class PrintTest : public sparsetest::settings_reset {};

// Row pointers 1, 3, 3 give row 1 both entries, (1,1) = 2.0 and (1,2) = 0.5, and leave row 2
// empty, so whatever the full form prints in row 2 comes from mirroring or zero fill.
sparse::IJA two_by_two() { return sparsetest::rows_matrix(2, {1, 3, 3}, {1, 2}, {2.0, 0.5}); }

TEST_F(PrintTest, CompressedRowsFullAndElementForms) {
  const auto a = two_by_two();
  const std::string full = "      2.0000      0.5000\n      0.5000      0.0000\n";
  const std::string list = "       1       1      2.0000\n       1       2      0.5000\n";
  // The expected text is held by reference, so both strings must outlive the table. The last two
  // options show that the match is case-sensitive and needs at least "int"; other text falls back
  // to the full form.
  struct Case { std::optional<std::string_view> option; const std::string& expected; };
  const Case cases[] = {{std::nullopt, full}, {"int", list}, {"integers", list}, {"INT", full}, {"in", full}};
  for (const auto& c : cases) {
    EXPECT_EQ(capture_stdout([&] { sparse::print_ija(a, c.option); }).out, c.expected) << c.option.value_or("-");
  }
  sparse::IJA8 a8;
  a8.n = 2;
  a8.nnz = 2;
  // Row pointers need n + 1 = 3 elements, the last being one past the final entry.
  a8.ia.allocate(3);
  a8.ia(1) = 1; a8.ia(2) = 3; a8.ia(3) = 3;
  a8.ja = a.ja;
  a8.a = a.a;
  EXPECT_EQ(capture_stdout([&] { sparse::print_ija8(a8); }).out, full);
  EXPECT_EQ(capture_stdout([&] { sparse::print_ija8(a8, "int"); }).out, list);
}

TEST_F(PrintTest, DenseRowsWrapAtTwentyFieldsAndOverflowToAsterisks) {
  sparse::densem d;
  sparse::init_densem(d, 25);
  // With four decimals this value takes 15 characters, more than the 12 of a field.
  d.x(1, 1) = 1.0e9;
  // Column 21 is the first field of the row's second line: 25 columns split into 20 and 5, hence
  // 50 lines for 25 rows.
  d.x(1, 21) = -1.25;
  const auto lines = lines_of(capture_stdout([&] { sparse::print_densem(d); }).out);
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines[0].size(), 20u * 12);
  EXPECT_EQ(lines[0].substr(0, 24), "************      0.0000");
  EXPECT_EQ(lines[1], "     -1.2500      0.0000      0.0000      0.0000      0.0000");

  sparse::densem three;
  sparse::init_densem(three, 3);
  EXPECT_EQ(lines_of(capture_stdout([&] { sparse::print_densem(three); }).out),
            std::vector<std::string>(3, "      0.0000      0.0000      0.0000"));
  sparse::densem none;
  EXPECT_EQ(capture_stdout([&] { sparse::print_densem(none); }).out, "");

  sparse::dense_symm p;
  sparse::init_dense_symm(p, 2);
  sparse::set_dense_symm(3.0, 1, 2, p);
  EXPECT_EQ(capture_stdout([&] { sparse::print_dense_symm(p); }).out,
            "      0.0000      3.0000\n      3.0000      0.0000\n");

  // Each printed line is a column of the array, so 2 x 3 gives three lines of two fields, and
  // element (2,3) comes last.
  rt::Matrix<float> r4(2, 3, 0.0f);
  r4(1, 1) = 1.5f;
  r4(2, 3) = -2.25f;
  EXPECT_EQ(capture_stdout([&] { sparse::print_real4_array(r4); }).out,
            "    1.50    0.00\n    0.00    0.00\n    0.00   -2.25\n");
}

TEST_F(PrintTest, HashTables) {
  // Both adds hit the same key and accumulate to 0.75 in one slot, so the element list below has a
  // single line.
  const auto u = sparsetest::table(2, {{1, 2, 0.5}, {1, 2, 0.25}});
  EXPECT_EQ(capture_stdout([&] { sparse::print_hashm(u); }).out,
            "      0.0000      0.7500\n      0.7500      0.0000\n");
  EXPECT_EQ(capture_stdout([&] { sparse::print_hashm(u, "int"); }).out,
            "       1       2          0.750000000000000000\n");
  const auto f = sparsetest::table(2, {{2, 1, 3.0}}, "f");  // full storage: not mirrored
  EXPECT_EQ(capture_stdout([&] { sparse::print_hashm(f); }).out,
            "      0.0000      0.0000\n      3.0000      0.0000\n");
}

TEST_F(PrintTest, DuplicateEntriesSumInTheFullFormOnly) {
  auto a = two_by_two();
  a.ja(1) = 2;  // row 1 holds column 2 twice
  // The full form adds 2.0 + 0.5 at (1,2) and mirrors the sum; (1,1) prints zero because no entry
  // names it any more.
  EXPECT_EQ(capture_stdout([&] { sparse::print_ija(a); }).out, "      0.0000      2.5000\n      2.5000      0.0000\n");
  // The list prints stored entries one by one, so the repeated column stays as two lines.
  EXPECT_EQ(lines_of(capture_stdout([&] { sparse::print_ija(a, "int"); }).out).size(), 2u);
}

} // namespace
