// Debug printers and factor dumps: the print format and its line lengths, the printers of dense,
// packed, panel-packed and compressed-row matrices and of vectors, the block and entry dumps of
// hand-laid factors (full and panel-packed supernodes, text and binary), the state dumps before and
// after the numeric factorization, and the stop with a status text.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "../support/capture.hpp"
#include "analysis_support.hpp"
#include "runtime/modules.hpp"
#include "runtime/units.hpp"
#include "tessaly/debug_dumps.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/tessaly.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::tokens_of;
using i32 = std::int32_t;
using i64 = std::int64_t;

// A layout by hand: the first columns of the supernodes and the rows below each; sx2 holds its
// positions as values (sx2(p) = p).
struct hand_factor {
  tessaly::symbolic_record sym;
  std::vector<double> sx2;
};
hand_factor hand(const std::vector<i32>& snode, const std::vector<std::vector<i32>>& below, i64 SM) {
  hand_factor h;
  auto& y = h.sym;
  const i32 ns = i32(snode.size()) - 1, n = snode.back() - 1;
  y.snode = rt::Array<i32>(ns + 1);
  y.snmap = rt::Array<i32>(n);
  y.rowptr = rt::Array<i64>(ns + 1);
  y.valptr = rt::Array<i64>(ns + 1);
  std::vector<i32> rows;
  y.rowptr(1) = 1;
  y.valptr(1) = 1;
  for (i32 s = 1; s <= ns; ++s) {
    y.snode(s) = snode[s - 1];
    for (i32 j = snode[s - 1]; j < snode[s]; ++j) y.snmap(j) = s;
    rows.insert(rows.end(), below[s - 1].begin(), below[s - 1].end());
    y.rowptr(s + 1) = i64(rows.size()) + 1;
    y.valptr(s + 1) = y.valptr(s) + tessaly::supernode_entries(snode[s] - snode[s - 1], i64(below[s - 1].size()), SM);
  }
  y.snode(ns + 1) = snode.back();
  y.rowind = rt::Array<i32>(i64(rows.size()));
  std::copy(rows.begin(), rows.end(), y.rowind.begin());
  h.sx2.resize(std::size_t(y.valptr(ns + 1) - 1));
  std::iota(h.sx2.begin(), h.sx2.end(), 1.0);
  return h;
}

struct work_dir {
  TempDir dir;
  testsupport::InDir in{dir.path()};
  work_dir() { rt::reset_units(); }
  ~work_dir() { rt::reset_units(); }
};

using entry = std::tuple<i32, i32, i32, double>;

std::vector<entry> entries_of_text(const std::string& text) {
  std::vector<entry> r;
  const auto t = tokens_of(text);
  for (std::size_t k = 0; k + 3 < t.size(); k += 4)
    r.emplace_back(std::stoi(t[k]), std::stoi(t[k + 1]), std::stoi(t[k + 2]), std::stod(t[k + 3]));
  return r;
}

// The records of a binary file: (length, bytes) with the frames checked.
std::vector<std::string> records_of(const std::string& bytes) {
  std::vector<std::string> r;
  std::size_t p = 0;
  while (p + 8 <= bytes.size()) {
    std::int32_t len = 0, end = -1;
    std::memcpy(&len, bytes.data() + p, 4);
    if (len < 0 || p + 8 + std::size_t(len) > bytes.size()) break;
    std::memcpy(&end, bytes.data() + p + 4 + len, 4);
    EXPECT_EQ(end, len);
    r.push_back(bytes.substr(p + 4, std::size_t(len)));
    p += 8 + std::size_t(len);
  }
  EXPECT_EQ(p, bytes.size());
  return r;
}

std::vector<entry> entries_of_records(const std::vector<std::string>& records) {
  std::vector<entry> r;
  for (const auto& b : records) {
    EXPECT_EQ(b.size(), 20u);
    i32 v[3];
    double x;
    std::memcpy(v, b.data(), 12);
    std::memcpy(&x, b.data() + 12, 8);
    r.emplace_back(v[0], v[1], v[2], x);
  }
  return r;
}

// ---------------------------------------------------------------------------------------------

TEST(DebugPrinters, FormatsAndLineLengths) {
  // 250 values: three lines from print_matrix, one from the printers that write value by value.
  std::vector<double> row(250, 0.5);
  auto c = capture_stdout([&] { tessaly::print_matrix(1, sparse::mat_ref<const double>(row.data(), 1, 250, 1)); });
  auto lines = lines_of(c.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 1000u);
  EXPECT_EQ(lines[1].size(), 1000u);
  EXPECT_EQ(lines[2].size(), 500u);
  EXPECT_EQ(lines[2].substr(0, 10), "   0.50000");
  c = capture_stdout([&] { tessaly::print_row_vector(250, row); });
  ASSERT_EQ(lines_of(c.out).size(), 1u);
  EXPECT_EQ(lines_of(c.out)[0].size(), 2500u);
  c = capture_stdout([&] { tessaly::print_row_vector(3, row, "x   ", " F4.1", true); });
  EXPECT_EQ(c.out, "x\n 0.5\n 0.5\n 0.5\n");
  std::vector<double> panels(std::size_t(tessaly::panel_packed_size(250, 100)), 1.0);
  c = capture_stdout([&] { tessaly::print_panel_packed(250, panels, 3, 100); });
  lines = lines_of(c.out);
  ASSERT_EQ(lines.size(), 250u);
  EXPECT_EQ(lines[0].size(), 2500u);
  // An item format with blanks around it; a value too wide for its field.
  const std::vector<double> v = {1.5, -0.03125};
  c = capture_stdout([&] { tessaly::print_row_vector(2, v, std::nullopt, " ES12.4 "); });
  EXPECT_EQ(c.out, "  1.5000E+00 -3.1250E-02\n");
  c = capture_stdout([&] { tessaly::print_row_vector(1, std::vector<double>{123456.0}); });
  EXPECT_EQ(c.out, "**********\n");
  // print_matrix_lda: m = 0 writes the title alone; by rows and transposed.
  const std::vector<double> a = {1, 2, 3, 4, 5, 6};  // 2 x 2 in a leading dimension of 3
  c = capture_stdout([&] { tessaly::print_matrix_lda(0, 2, a, 3, "Only the title  "); });
  EXPECT_EQ(c.out, "Only the title\n");
  c = capture_stdout([&] { tessaly::print_matrix_lda(2, 2, a, 3, std::nullopt, "F4.1"); });
  EXPECT_EQ(c.out, " 1.0 4.0\n 2.0 5.0\n");
  c = capture_stdout([&] { tessaly::print_matrix_lda(2, 2, a, 3, std::nullopt, "F4.1", true); });
  EXPECT_EQ(c.out, " 1.0 2.0\n 4.0 5.0\n");
}

TEST(DebugPrinters, PackedPanelPackedAndCompressedRowMatrices) {
  // The lower triangle [1; 2 4; 3 5 6] packed by columns.
  auto c = capture_stdout([] { tessaly::print_packed_lower(3, std::vector<double>{1, 2, 3, 4, 5, 6}, std::nullopt, "F3.0"); });
  EXPECT_EQ(c.out, " 1. 0. 0.\n 2. 4. 0.\n 3. 5. 6.\n");
  c = capture_stdout([] { tessaly::print_square_matrix(2, std::vector<double>{1, 2, 3, 4}, std::nullopt, "F3.0"); });
  EXPECT_EQ(c.out, " 1. 3.\n 2. 4.\n");
  // Order 3 in panels of 2: panel 1 holds rows 1..4 of columns 1, 2 (leading dimension 4),
  // panel 2 rows 3..4 of columns 3, 4. Values above the diagonal inside a diagonal block print as
  // stored, the block above the block diagonal as 0.
  std::vector<double> p(12);
  std::iota(p.begin(), p.end(), 1.0);
  c = capture_stdout([&] { tessaly::print_panel_packed(3, p, 2, 2, std::nullopt, "F3.0"); });
  EXPECT_EQ(c.out, " 1. 5. 0.\n 2. 6. 0.\n 3. 7. 9.\n");
  // The upper-stored [2 -1 0; -1 3 0.5; 0 0.5 4].
  const std::vector<i32> ia = {1, 3, 5, 6}, ja = {1, 2, 2, 3, 3};
  const std::vector<double> va = {2, -1, 3, 0.5, 4};
  c = capture_stdout([&] { tessaly::print_ija_symmetric(3, ia, ja, va, "A", "F5.1"); });
  EXPECT_EQ(c.out, "A\n  2.0 -1.0  0.0\n -1.0  3.0  0.5\n  0.0  0.5  4.0\n");
}

TEST(FactorDumps, BlockHeadersOfFullAndPanelPackedSupernodes) {
  work_dir here;
  // Supernode 1: columns 1..3 with rows 4, 5 below; supernode 2: columns 4, 5.
  const hand_factor f = hand({1, 4, 6}, {{4, 5}, {}}, 256);
  auto c = capture_stdout([&] { tessaly::dump_blocks_from_arrays(31, f.sym, f.sx2, 256, "Blocks  "); });
  EXPECT_EQ(c.out,
            "T nt,nb=  3  2;  SN=    1;  jfst-jlst   1   3;  BI,BJ=  0  0;  posT=    1\n"
            "  1.00  4.00  7.00\n  2.00  5.00  8.00\n  3.00  6.00  9.00\n"
            "B nt,nb=  3  2;  SN=    1;  jfst-jlst   1   3;  BI,BJ=  0  0;  posB=   10\n"
            " 10.00 12.00 14.00\n 11.00 13.00 15.00\n"
            "T nt,nb=  2  0;  SN=    2;  jfst-jlst   4   5;  BI,BJ=  0  0;  posT=   16\n"
            " 16.00 18.00\n 17.00 19.00\n"
            "B nt,nb=  2  0;  SN=    2;  jfst-jlst   4   5;  BI,BJ=  0  0;  posB=   20\n");
  rt::close(31);
  EXPECT_EQ(read_file("fort.31"), "Blocks\n");
  // Five columns without rows below in panels of 2: D blocks of heights 6, 4 and 2.
  const hand_factor p = hand({1, 6}, {{}}, 2);
  ASSERT_EQ(p.sx2.size(), 24u);
  c = capture_stdout([&] { tessaly::dump_blocks_from_arrays(31, p.sym, p.sx2, 2); });
  const auto lines = lines_of(c.out);
  ASSERT_EQ(lines.size(), 3u + 6 + 4 + 2);
  EXPECT_EQ(lines[0], "D nt,nb=  5  6;  SN=    1;  jfst-jlst   1   5;  BI,BJ=  0  1;  posT=    1");
  EXPECT_EQ(lines[1], "  1.00  7.00");
  EXPECT_EQ(lines[7], "D nt,nb=  5  4;  SN=    1;  jfst-jlst   1   5;  BI,BJ=  0  2;  posT=   13");
  EXPECT_EQ(lines[8], " 13.00 17.00");
  EXPECT_EQ(lines[12], "D nt,nb=  5  2;  SN=    1;  jfst-jlst   1   5;  BI,BJ=  0  3;  posT=   21");
  EXPECT_EQ(lines[14], " 22.00 24.00");
}

TEST(FactorDumps, EntriesInTextAndBinaryForm) {
  work_dir here;
  // Supernode 1: columns 1, 2 with rows 4, 5 below; 2: column 3 with rows 4, 5; 3: columns 4, 5.
  const hand_factor f = hand({1, 3, 4, 6}, {{4, 5}, {4, 5}, {}}, 256);
  const std::vector<entry> want = {{1, 1, 1, 1},  {1, 2, 1, 2},  {1, 4, 1, 5},  {1, 5, 1, 6},  {1, 2, 2, 4},
                                   {1, 4, 2, 7},  {1, 5, 2, 8},  {2, 3, 3, 9},  {2, 4, 3, 10}, {2, 5, 3, 11},
                                   {3, 4, 4, 12}, {3, 5, 4, 13}, {3, 5, 5, 15}};
  auto c = capture_stdout([&] { tessaly::dump_entries_from_arrays(32, f.sym, f.sx2, 256, "Entries"); });
  EXPECT_EQ(c.out, "");
  rt::close(32);
  const std::string text = read_file("fort.32");
  EXPECT_EQ(lines_of(text)[0], "Entries");
  EXPECT_EQ(lines_of(text)[1], "       1         1         1  1.0000E+00");
  EXPECT_EQ(entries_of_text(text.substr(8)), want);
  c = capture_stdout([&] {
    rt::open(33, "entries.bin", {rt::Status::replace, rt::Form::unformatted, rt::Action::write});
    tessaly::dump_entries_from_arrays(33, f.sym, f.sx2, 256, "Title  ", std::nullopt, true);
    rt::close(33);
  });
  EXPECT_EQ(c.out, "Title\n");
  EXPECT_EQ(entries_of_records(records_of(read_file("entries.bin"))), want);
  // Supernode 1 alone: a header, the diagonal block with global numbers in text form (global rows,
  // local columns in binary form), the rows below with local numbers.
  rt::open(34, "one.txt", {rt::Status::replace});
  tessaly::dump_supernode_entries(34, 1, f.sym, f.sx2, 256, std::nullopt, "F5.1");
  rt::close(34);
  EXPECT_EQ(read_file("one.txt"),
            "       1         2         2  0.0\n"
            "       1         1         1  1.0\n       1         2         1  2.0\n"
            "       1         3         1  5.0\n       1         4         1  6.0\n"
            "       1         2         2  4.0\n"
            "       1         3         2  7.0\n       1         4         2  8.0\n");
  rt::open(35, "two.bin", {rt::Status::replace, rt::Form::unformatted, rt::Action::write});
  tessaly::dump_supernode_entries(35, 3, f.sym, f.sx2, 256, std::nullopt, std::nullopt, true);
  rt::close(35);
  const auto records = records_of(read_file("two.bin"));
  ASSERT_EQ(records.size(), 4u);
  i32 head[3];
  ASSERT_EQ(records[0].size(), 12u);
  std::memcpy(head, records[0].data(), 12);
  EXPECT_EQ(std::vector<i32>(head, head + 3), (std::vector<i32>{3, 2, 0}));
  EXPECT_EQ(entries_of_records({records.begin() + 1, records.end()}),
            (std::vector<entry>{{3, 4, 1, 12}, {3, 5, 1, 13}, {3, 5, 2, 15}}));
  // A panel-packed supernode: local numbers, each column from its diagonal in its panel.
  const hand_factor p = hand({1, 6}, {{}}, 2);
  rt::open(36, "packed.txt", {rt::Status::replace});
  tessaly::dump_entries_from_arrays(36, p.sym, p.sx2, 2);
  rt::close(36);
  EXPECT_EQ(entries_of_text(read_file("packed.txt")),
            (std::vector<entry>{{1, 1, 1, 1},  {1, 2, 1, 2},  {1, 3, 1, 3},  {1, 4, 1, 4},  {1, 5, 1, 5},
                                {1, 2, 2, 8},  {1, 3, 2, 9},  {1, 4, 2, 10}, {1, 5, 2, 11}, {1, 3, 3, 13},
                                {1, 4, 3, 14}, {1, 5, 3, 15}, {1, 4, 4, 18}, {1, 5, 4, 19}, {1, 5, 5, 21}}));
}

TEST(FactorDumps, StateDumpsWriteNothingBeforeTheNumericFactorization) {
  work_dir here;
  rt::reset_modules();
  auto c = capture_stdout([] {
    tessaly::dump_factor_entries(40, "Title");
    tessaly::dump_factor_blocks(40, "Title");
  });
  EXPECT_EQ(c.out, "");
  EXPECT_FALSE(rt::is_open(40));
  EXPECT_FALSE(std::filesystem::exists("fort.40"));
  // After it: the factor's entries and blocks from the state.
  const auto u = vxtest::to_upper(vxtest::random_spd(6, 0.5, 3));
  auto s = tesstest::analysed(u, {8, 0, 0});
  i32 rank = 0;
  ASSERT_EQ(tessaly::numfac(s, u.n, u.ia, u.ja, u.a, rank), 0);
  tessaly::state() = s;
  c = capture_stdout([] { tessaly::dump_factor_entries(40); });
  EXPECT_EQ(c.out, "");
  rt::close(40);
  const auto lines = lines_of(read_file("fort.40"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "");
  i64 pos = 0;
  const double l11 =
      tessaly::get_sx2_factor_element(s.symbolic, {s.factor.sx2.data(), std::size_t(s.factor.sx2.size())}, 256, 1, 1, pos);
  char want[64];
  std::snprintf(want, sizeof want, "%8d%10d%10d%11.5f", 1, 1, 1, l11);
  EXPECT_EQ(lines[1], want);
  c = capture_stdout([] { tessaly::dump_factor_blocks(41, "The factor"); });
  EXPECT_EQ(c.out.substr(0, 8), "T nt,nb=");
  rt::close(41);
  EXPECT_EQ(read_file("fort.41"), "The factor\n");
  rt::reset_modules();
}

TEST(StopWithStatus, MessageAndStatusText) {
  auto c = capture_stdout([] { tessaly::stop_with_status("Loading failed   ", 5); });
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "Loading failed\nERROR: Size mismatch.\n");
  c = capture_stdout([] { tessaly::stop_with_status("Only this"); });
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(c.out, "Only this\n");
}

} // namespace
