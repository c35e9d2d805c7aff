// Diagnostics of an input matrix: the pattern validation and its stops, the listing, the printers,
// the tree file, the integer sorts and the most frequent pointer gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "runtime/units.hpp"
#include "tessaly/validate.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::read_file;
using testsupport::TempDir;
using i32 = std::int32_t;

TEST(ValidateIja, SoundPatternsPassAndEachFaultStopsWithItsLine) {
  struct pattern {
    const char* what;
    i32 neq;
    std::vector<i32> ia, ja;
    const char* message;  // nullptr: passes
  };
  const std::vector<pattern> cases = {
      {"sound", 3, {1, 3, 4, 5}, {1, 3, 2, 3}, nullptr},
      {"neq 0", 0, {1}, {}, "ERROR: neq < 1"},
      {"an empty row", 3, {1, 3, 3, 4}, {1, 2, 3}, "ERROR: ia(i) > ia(i+1)-1"},
      {"a zero pointer", 3, {0, 2, 3, 4}, {1, 2, 3}, "ERROR: zero or negative ia"},
      {"a zero column", 3, {1, 3, 4, 5}, {1, 0, 2, 3}, "ERROR: zero or negative j"},
      {"a column above neq", 3, {1, 3, 4, 5}, {1, 4, 2, 3}, "ERROR: j > neq"},
      {"a repeated column", 3, {1, 3, 4, 5}, {1, 1, 2, 3}, "ERROR: j found twice or more"},
      // Column 1 in row 2 was counted in row 1 (its diagonal), and columns below i are not cleared.
      {"a column below the diagonal", 3, {1, 2, 4, 5}, {1, 1, 2, 3}, "ERROR: j found twice or more"},
      {"too few pointers", 3, {1, 2}, {1}, "ERROR: ia has fewer than neq+1 entries"},
      {"pointers past ja", 3, {1, 2, 3, 9}, {1, 2, 3}, "ERROR: ia(i+1)-1 beyond the end of ja"},
  };
  for (const auto& p : cases) {
    const auto c = capture_stdout([&] { tessaly::validate_ija(p.neq, p.ia, p.ja, {}); });
    EXPECT_EQ(c.stopped, p.message != nullptr) << p.what;
    EXPECT_EQ(c.out, p.message == nullptr ? "" : std::string(p.message) + "\n") << p.what;
  }
  const auto listed = capture_stdout([] {
    tessaly::validate_ija(3, std::vector<i32>{1, 3, 4, 5}, std::vector<i32>{1, 3, 2, 3}, {}, 1);
  });
  EXPECT_EQ(listed.out, "ia=    1    2; ja=   1   3\nia=    3    3; ja=   2\nia=    4    4; ja=   3\n");
}

TEST(Printers, TablesRowsAndVectorsInThePermutedOrder) {
  // A = [1.5 -0.25; -0.25 2] stored upper; drawn with perm (2, 1).
  const std::vector<i32> ia = {1, 3, 4}, ja = {1, 2, 2}, perm = {2, 1};
  const std::vector<double> a = {1.5, -0.25, 2.0};
  auto c = capture_stdout([&] { tessaly::print_ija_dense(2, ia, ja, a, perm, "Title   "); });
  EXPECT_EQ(c.out, "Title\n   2.00000  -0.25000\n  -0.25000   1.50000\n");
  c = capture_stdout([&] { tessaly::print_ija_dense(2, ia, ja, a, std::nullopt, std::nullopt, " F6.2 "); });
  EXPECT_EQ(c.out, "  1.50 -0.25\n -0.25  2.00\n");
  const std::vector<double> dense = {1, 2, 3, 4};  // by columns
  c = capture_stdout([&] {
    tessaly::print_dense_matrix(2, sparse::mat_ref<const double>(dense.data(), 2, 2, 2), perm, std::nullopt, "F4.1");
  });
  EXPECT_EQ(c.out, " 4.0 2.0\n 3.0 1.0\n");
  c = capture_stdout([&] { tessaly::print_vector(2, std::vector<double>{3, 4}, perm); });
  EXPECT_EQ(c.out, "   4.00000\n   3.00000\n");
  // More than 100 items continue on the next line.
  const std::vector<double> zeros(101 * 101, 0.0);
  c = capture_stdout([&] { tessaly::print_dense_matrix(101, sparse::mat_ref<const double>(zeros.data(), 101, 101, 101)); });
  const auto lines = testsupport::lines_of(c.out);
  ASSERT_EQ(lines.size(), 202u);
  EXPECT_EQ(lines[0].size(), 1000u);
  EXPECT_EQ(lines[1], "   0.00000");
}

// Each test starts with a fresh unit table: files of earlier tests are gone, and their inodes, which
// the table keeps for the input rule, may come back as files of this one.
class EtreeDot : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_units(); }
};

TEST_F(EtreeDot, EdgeLinesForNodesWithAParent) {
  TempDir d;
  const std::string file = (d / "tree.dot").string();
  tessaly::write_etree_dot(file, 3, std::vector<i32>{2, 3, 0});
  EXPECT_EQ(read_file(file), "digraph tree {\n  graph [rankdir = BT]\n         1->         2;\n         2->         3;\n}\n");
  // A folder or a missing folder: no file and no stop.
  const auto c = capture_stdout([&] {
    tessaly::write_etree_dot(d.path().string(), 3, std::vector<i32>{2, 3, 0});
    tessaly::write_etree_dot((d / "no/tree.dot").string(), 3, std::vector<i32>{2, 3, 0});
  });
  EXPECT_FALSE(c.stopped);
  EXPECT_FALSE(d.exists("no"));
}

TEST(IntegerSorts, SortTheRangeOnlyAndFindTheMostFrequentGap) {
  std::mt19937 g(7);
  std::vector<i32> v(200);
  for (auto& x : v) x = static_cast<i32>(g() % 50) - 20;  // many equal values
  for (bool quick : {true, false}) {
    std::vector<i32> s = v, want = v;
    std::sort(want.begin() + 2, want.begin() + 190);
    if (quick) tessaly::quick_sort_int(3, 190, s);
    else tessaly::insertion_sort_int(3, 190, s);
    EXPECT_EQ(s, want) << quick;
  }
  std::vector<i32> one = {5, 4};
  tessaly::quick_sort_int(2, 1, one);
  EXPECT_EQ(one, (std::vector<i32>{5, 4}));

  const auto tie = tessaly::most_frequent_gap(4, std::vector<i32>{1, 3, 5, 6, 7});
  EXPECT_EQ(tie.value, 1);
  EXPECT_EQ(tie.count, 2);
  const auto run = tessaly::most_frequent_gap(4, std::vector<std::int64_t>{1, 2, 4, 6, 8});
  EXPECT_EQ(run.value, 2);
  EXPECT_EQ(run.count, 3);
  const auto none = tessaly::most_frequent_gap(0, std::vector<i32>{1});
  EXPECT_EQ(none.value + none.count, 0);
}

} // namespace
