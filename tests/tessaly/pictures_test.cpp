// Pictures of a sparsity pattern: block geometry and counts, the X bitmap, the density and group
// XPM pictures, their colour tables and their stops.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "runtime/units.hpp"
#include "tessaly/pictures.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::read_file;
using testsupport::TempDir;
using i32 = std::int32_t;

// An upper pattern given row by row.
struct pattern {
  i32 n;
  std::vector<i32> ia, ja;
  pattern(i32 order, const std::vector<std::vector<i32>>& rows) : n(order) {
    ia.push_back(1);
    for (const auto& r : rows) {
      ja.insert(ja.end(), r.begin(), r.end());
      ia.push_back(i32(ja.size()) + 1);
    }
    while (i32(ia.size()) < n + 1) ia.push_back(ia.back());
  }
};

pattern diagonal(i32 n) {
  std::vector<std::vector<i32>> rows;
  for (i32 i = 1; i <= n; ++i) rows.push_back({i});
  return pattern(n, rows);
}

// What a writer puts on a unit opened on a file of its own.
std::string drawn(const std::function<void(int)>& draw) {
  TempDir d;
  const std::string file = (d / "picture").string();
  rt::open(20, file, {rt::Status::replace});
  draw(20);
  rt::close(20);
  return read_file(file);
}

// The pixel rows of an XPM picture: the lines after the 13 colours, quotes and comma removed.
std::vector<std::string> pixels(const std::string& xpm) {
  const auto lines = lines_of(xpm);
  std::vector<std::string> rows;
  for (std::size_t k = 15; k + 1 < lines.size(); ++k) rows.push_back(lines[k].substr(1, lines[k].size() - 3));
  return rows;
}

// Each test starts with a fresh unit table: files of earlier tests are gone, and their inodes, which
// the table keeps for the input rule, may come back as files of this one.
class Pictures : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_units(); }
};

TEST_F(Pictures, PackedIndexOfTheUpperTriangleByRows) {
  EXPECT_EQ(tessaly::packed_index(4, 1, 1), 1);
  EXPECT_EQ(tessaly::packed_index(4, 1, 4), 4);
  EXPECT_EQ(tessaly::packed_index(4, 2, 2), 5);
  EXPECT_EQ(tessaly::packed_index(4, 3, 2), 6);
  EXPECT_EQ(tessaly::packed_index(4, 4, 4), 10);
  EXPECT_EQ(tessaly::packed_index(4, 5, 1), 0);
  EXPECT_EQ(tessaly::packed_index(4, 0, 1), 0);
  EXPECT_EQ(tessaly::packed_index(4, 2, -1), 0);
}

TEST_F(Pictures, ThreeByThreeDiagonalAtFullSize) {
  const pattern p = diagonal(3);
  EXPECT_EQ(drawn([&](int u) { tessaly::write_pattern_xbm(u, 100, 3, p.ia, p.ja, {}); }),
            "#define sparse_width          3\n#define sparse_height         3\n"
            "static unsigned sparse_bits[] = {\n0x01,\n0x02,\n0x04\n};\n");
  const std::string xpm = drawn([&](int u) { tessaly::write_density_xpm(u, 100, 3, p.ia, p.ja); });
  const auto lines = lines_of(xpm);
  ASSERT_EQ(lines.size(), 1u + 1 + 13 + 3 + 1);
  EXPECT_EQ(lines[0], "static char sparse_density[] = {");
  EXPECT_EQ(lines[1], "\"         3         3        13         1\",");
  EXPECT_EQ(lines[2], "\"  c #ffffff\",");
  EXPECT_EQ(lines[4], "\"0 c #000000\",");
  EXPECT_EQ(lines[14], "\"* c #000000\",");
  EXPECT_EQ(lines[15], "\"*--\",");
  EXPECT_EQ(lines.back(), "};");
  EXPECT_EQ(pixels(xpm), (std::vector<std::string>{"*--", "-*-", "--*"}));
}

TEST_F(Pictures, ScaledBlocksTheirCapacitiesAndTheUpperBlankFlag) {
  // n 10, S 4: b 3, blocks of 3, 3, 3 and 1 positions.
  const pattern p(10, {{1, 2, 3, 4}, {2, 3, 9}, {3}, {4}, {5, 6}, {}, {7, 10}, {}, {}, {10}});
  // Block (1,1) full (6 of 6), (1,2) and (1,3) one of 9 (the entry (2,9)), (2,2) 3 of 6, (3,3) one
  // of 6, (3,4) one of 3, (4,4) one of 1.
  const std::string xpm = drawn([&](int u) { tessaly::write_density_xpm(u, 4, 10, p.ia, p.ja); });
  EXPECT_EQ(pixels(xpm), (std::vector<std::string>{"*11-", "15--", "1-13", "--3*"}));
  const std::string blank = drawn([&](int u) { tessaly::write_density_xpm(u, 4, 10, p.ia, p.ja, std::nullopt, 2, 1); });
  EXPECT_EQ(pixels(blank), (std::vector<std::string>{"*   ", "15  ", "1-1 ", "--3*"}));
  EXPECT_EQ(lines_of(blank)[4], "\"0 c #eeeeee\",");
  EXPECT_EQ(lines_of(drawn([&](int u) { tessaly::write_density_xpm(u, 4, 10, p.ia, p.ja, std::nullopt, 3); }))[14],
            "\"* c #000000\",");
  EXPECT_EQ(lines_of(drawn([&](int u) { tessaly::write_density_xpm(u, 4, 10, p.ia, p.ja, std::nullopt, 1); }))[10],
            "\"6 c #333333\",");
  EXPECT_EQ(lines_of(drawn([&](int u) { tessaly::write_pattern_xbm(u, 4, 10, p.ia, p.ja, {}); })),
            (std::vector<std::string>{"#define sparse_width          4", "#define sparse_height         4",
                                      "static unsigned sparse_bits[] = {", "0x07,", "0x03,", "0x0D,", "0x0C", "};"}));
  // n 9, S 4: b 3 as well, and no position falls into block 4.
  const pattern nine = diagonal(9);
  EXPECT_EQ(pixels(drawn([&](int u) { tessaly::write_density_xpm(u, 4, 9, nine.ia, nine.ja); })),
            (std::vector<std::string>{"5---", "-5--", "--5-", "----"}));
  // A permutation draws equation i at perm(i): reversed, the entry (1, 2) lands in block (1, 1).
  const pattern two(4, {{1, 2}, {}, {}, {4}});
  const std::vector<i32> reversed = {4, 3, 2, 1};
  EXPECT_EQ(pixels(drawn([&](int u) { tessaly::write_density_xpm(u, 2, 4, two.ia, two.ja, reversed); })),
            (std::vector<std::string>{"3-", "-6"}));
}

TEST_F(Pictures, BitmapLinesOfNineAndOfNinetySixColumns) {
  const pattern p9 = diagonal(9);
  const auto l9 = lines_of(drawn([&](int u) { tessaly::write_pattern_xbm(u, 100, 9, p9.ia, p9.ja, {}); }));
  ASSERT_EQ(l9.size(), 3u + 9 + 1);
  EXPECT_EQ(l9[3], "0x01,0x00,");
  EXPECT_EQ(l9[11], "0x00,0x01");
  const pattern p96 = diagonal(96);
  const auto l96 = lines_of(drawn([&](int u) { tessaly::write_pattern_xbm(u, 96, 96, p96.ia, p96.ja, {}); }));
  ASSERT_EQ(l96.size(), 3u + 2 * 96 + 1);
  std::string ten_empty;
  for (int k = 0; k < 10; ++k) ten_empty += "0x00,";
  EXPECT_EQ(l96[3], "0x01," + ten_empty);  // columns 1 to 88
  EXPECT_EQ(l96[4], "0x00,");
  EXPECT_EQ(l96[3 + 2 * 95], "0x00," + ten_empty);
  EXPECT_EQ(l96[4 + 2 * 95], "0x80");
}

TEST_F(Pictures, GroupsShowTheDominantGroup) {
  // Block (1,1): groups 5, 3, 3, 5 (a tie: the lower group); block (2,2): 12, 12, 1.
  const pattern p(4, {{1, 2}, {2, 2}, {3, 4}, {4}});
  const std::vector<i32> groups = {5, 3, 3, 5, 12, 1, 12};
  const std::string xpm = drawn([&](int u) { tessaly::write_group_xpm(u, 2, 4, p.ia, p.ja, 12, groups); });
  const auto lines = lines_of(xpm);
  EXPECT_EQ(lines[0], "static char sparse_group[] = {");
  EXPECT_EQ(lines[3], "\"- c #000000\",");
  EXPECT_EQ(lines[6], "\"2 c #0000ff\",");
  EXPECT_EQ(lines[14], "\"* c #ff0000\",");
  EXPECT_EQ(pixels(xpm), (std::vector<std::string>{"3-", "-*"}));
  EXPECT_EQ(lines_of(drawn([&](int u) { tessaly::write_group_xpm(u, 2, 4, p.ia, p.ja, 12, groups, std::nullopt, 7); }))[3],
            "\"- c #ffffff\",");
}

TEST_F(Pictures, SizesAndGroupNumbersAreCheckedBeforeAnythingIsWritten) {
  const pattern p = diagonal(3);
  struct stop_case {
    const char* message;
    std::function<void(int)> draw;
  };
  const std::vector<stop_case> stops = {
      {"ERROR: write_pattern_xbm() S < 1", [&](int u) { tessaly::write_pattern_xbm(u, 0, 3, p.ia, p.ja, {}); }},
      {"ERROR: write_pattern_xbm() n < 1", [&](int u) { tessaly::write_pattern_xbm(u, 4, 0, p.ia, p.ja, {}); }},
      {"ERROR: write_density_xpm() n < 1", [&](int u) { tessaly::write_density_xpm(u, 4, 0, p.ia, p.ja); }},
      {"ERROR: write_group_xpm() n < 1",
       [&](int u) { tessaly::write_group_xpm(u, 4, 0, p.ia, p.ja, 2, std::vector<i32>{1, 1, 1}); }},
      {"ERROR: write_group_xpm() group number outside 1..G",
       [&](int u) { tessaly::write_group_xpm(u, 4, 3, p.ia, p.ja, 2, std::vector<i32>{1, 3, 1}); }},
      {"ERROR: write_group_xpm() group number outside 1..G",
       [&](int u) { tessaly::write_group_xpm(u, 4, 3, p.ia, p.ja, 2, std::vector<i32>{1, 0, 1}); }},
      {"ERROR: write_group_xpm() group number outside 1..G",
       [&](int u) { tessaly::write_group_xpm(u, 4, 3, p.ia, p.ja, 2, std::vector<i32>{1, 1}); }},
  };
  TempDir d;
  const std::string file = (d / "picture").string();
  for (const auto& s : stops) {
    rt::open(20, file, {rt::Status::replace});
    const auto c = capture_stdout([&] { s.draw(20); });
    rt::close(20);
    EXPECT_TRUE(c.stopped) << s.message;
    EXPECT_EQ(c.out, std::string(s.message) + "\n");
    EXPECT_EQ(read_file(file), "") << s.message;
  }
  // S below 1 for the XPM pictures, and G below 1: nothing written, no stop.
  EXPECT_EQ(drawn([&](int u) {
              tessaly::write_density_xpm(u, 0, 3, p.ia, p.ja);
              tessaly::write_group_xpm(u, 0, 3, p.ia, p.ja, 2, std::vector<i32>{1, 1, 1});
              tessaly::write_group_xpm(u, 3, 3, p.ia, p.ja, 0, std::vector<i32>{1, 1, 1});
            }),
            "");
}

} // namespace
