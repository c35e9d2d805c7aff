// SNP-file reader: the line decoders against the format reads they replace, the whole file into the
// column-major code matrix over several blocks, recodings, real values, and the line-count stops.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "helpers.hpp"

namespace {

using namespace gtest_genotypes;
using testsupport::capture_stdout;
using testsupport::TempDir;

TEST(SnpRead, IntegerLineDecoder) {
  const std::string fmt = "(3x,400000i1)";
  struct Case {
    std::string line;
    std::vector<int> codes;
    bool ok;
  } cases[] = {
      {"ID 0125", {0, 1, 2, 5}, true},
      {"ID 01", {0, 1, 0, 0}, true},       // a short line reads blanks: 0
      {"ID 0 25", {0, 0, 2, 5}, true},
      {"ID", {0, 0, 0, 0}, true},
      {"ID 01+2", {}, false},              // a sign alone is no code (the format read takes it as 0)
      {"ID 0-12", {}, false},
      {"ID 01A2", {}, false},
      {"ID 01\t2", {}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::int8_t> row(4, 9);
    const bool ok = genotypes::read_integer_genotypes(c.line, 4, row, fmt);
    EXPECT_EQ(ok, c.ok) << c.line;
    if (ok) {
      EXPECT_EQ(std::vector<int>(row.begin(), row.end()), c.codes) << c.line;
      // The same as the format read.
      std::vector<std::int32_t> ref(4);
      ASSERT_EQ(rt::read_fixed(c.line, fmt, ref), rt::ReadStatus::ok);
      EXPECT_EQ(std::vector<int>(ref.begin(), ref.end()), c.codes) << c.line;
    }
  }
}

TEST(SnpRead, RealLineDecoder) {
  const std::string fmt = "(3x,400000f4.2)";
  struct Case {
    std::string line;
    std::vector<double> values;
  } cases[] = {
      {"ID 2.001.000.15", {2.0, 1.0, 0.15}},
      {"ID 1.990.01", {1.99, 0.01, 0.0}},        // past the end of the line: 0
      {"ID  1.52.00 .5", {1.5, 2.0, 0.5}},        // other forms through the format read
      {"ID 200 0.50 1.0", {2.0, 0.5, 1.0}},       // implied decimals
  };
  for (const auto& c : cases) {
    std::vector<double> row(3, -1);
    ASSERT_TRUE(genotypes::read_real_genotypes(c.line, 4, 4, row, fmt)) << c.line;
    std::vector<double> ref(3);
    ASSERT_EQ(rt::read_fixed(c.line, fmt, ref), rt::ReadStatus::ok);
    EXPECT_EQ(row, ref) << c.line;
    for (std::size_t j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(row[j], c.values[j]) << c.line;
  }
  std::vector<double> row(2);
  EXPECT_FALSE(genotypes::read_real_genotypes("ID 2.x01.00", 4, 4, row, fmt));
}

struct read_result {
  genotypes::genotype_state g;
  testsupport::captured out;
};

read_result read_file(const std::string& text, std::int32_t ngen, genotypes::qc_settings opt = {}) {
  TempDir d;
  open_text(d, "snp.txt", text);
  read_result r;
  r.out = capture_stdout([&] { genotypes::read_snp_file(snp_unit, ngen, opt, r.g); });
  rt::close(snp_unit);
  return r;
}

TEST(SnpRead, WholeFileIntoColumns) {
  // More lines than one block holds, 70 SNPs (past column 50), 5 % missing.
  std::mt19937 gen(3);
  std::discrete_distribution<int> code({30, 40, 25, 0, 0, 5});
  const int ngen = 2500, nsnp = 70;
  std::vector<std::string> rows(ngen);
  std::string text;
  for (int i = 0; i < ngen; ++i) {
    for (int j = 0; j < nsnp; ++j) rows[static_cast<std::size_t>(i)].push_back(static_cast<char>('0' + code(gen)));
    std::string id = "A" + std::to_string(i + 1);
    id.resize(12, ' ');
    text += id + rows[static_cast<std::size_t>(i)] + "\n";
  }
  auto r = read_file(text, ngen);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  EXPECT_EQ(r.g.M.kind, genotypes::genotype_matrix::holds::codes);
  EXPECT_EQ(r.g.M.ngen(), ngen);
  EXPECT_EQ(r.g.M.nsnp(), nsnp);
  EXPECT_EQ(r.g.first_column, 13);
  bool same = true;
  for (int i = 1; i <= ngen; ++i)
    for (int j = 1; j <= nsnp; ++j)
      same &= r.g.M.codes(i, j) == rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] - '0';
  EXPECT_TRUE(same);
  EXPECT_EQ(testsupport::lines_of(r.out.out)[0], " Reading SNP file");
  EXPECT_NE(r.out.out.find("(12x,400000i1)"), std::string::npos);
}

TEST(SnpRead, RecodingsCheckAndLineCounts) {
  const std::string line = "ID1      " + std::string(55, '3') + "40125\n";
  // 3 and 4 without a recoding are invalid codes.
  auto r = read_file(line, 1);
  EXPECT_TRUE(r.out.stopped);
  EXPECT_NE(r.out.out.find(" Genotypes should only contain 0, 1, 2 and 5"), std::string::npos);
  genotypes::qc_settings opt;
  opt.QMSim = true;
  r = read_file(line, 1, opt);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  EXPECT_EQ(r.g.M.codes(1, 1), 1);
  EXPECT_EQ(r.g.M.codes(1, 56), 1);
  EXPECT_EQ(r.g.M.codes(1, 60), 5);
  opt = {};
  opt.missingAIPL = true;
  r = read_file(line, 1, opt);
  EXPECT_EQ(r.g.M.codes(1, 56), 5);
  EXPECT_EQ(r.g.M.codes(1, 58), 1);

  const std::string ok = "ID1      " + std::string(60, '1') + "\n";
  r = read_file(ok + ok + ok, 2);
  EXPECT_TRUE(r.out.stopped);
  EXPECT_EQ(r.out.status, 1);
  EXPECT_EQ(testsupport::lines_of(r.out.out).back(), " ERROR: lines mismatch: snp_file and XrefID");
  // Fewer lines than genotyped animals: the same mismatch stop, no row left unfilled.
  r = read_file(ok, 2);
  EXPECT_TRUE(r.out.stopped);
  EXPECT_EQ(r.out.status, 1);
  EXPECT_EQ(testsupport::lines_of(r.out.out).back(), " ERROR: lines mismatch: snp_file and XrefID");
}

// A line that does not read stops the reading (input/output failure), naming the file and line and,
// for a lone sign in place of a code, its column.
TEST(SnpRead, UnreadableLinesNameFileLineAndColumn) {
  const std::string ok = "ID1      " + std::string(60, '1') + "\n";
  struct Case {
    std::string bad;
    std::string message;
  } cases[] = {
      {"ID2      " + std::string(20, '1') + "-" + std::string(39, '1') + "\n",
       ": line 2, column 30: \"-\" is not a genotype code"},
      {"ID2      +" + std::string(59, '1') + "\n", ": line 2, column 10: \"+\" is not a genotype code"},
      {"ID2      " + std::string(20, '1') + "x" + std::string(39, '1') + "\n", ": line 2 does not read"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto r = read_file(ok + c.bad + ok, 3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.out.stopped);
    EXPECT_EQ(r.out.status, rt::exit_io);
    EXPECT_NE(err.find("SNP file "), std::string::npos) << err;
    EXPECT_NE(err.find("snp.txt" + c.message), std::string::npos) << err;
  }
}

TEST(SnpRead, RealValuedFile) {
  const std::string text = "HOL001   2.001.000.50\n804B     0.001.505.00\n";
  auto r = read_file(text, 2);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  ASSERT_EQ(r.g.M.kind, genotypes::genotype_matrix::holds::reals);
  EXPECT_EQ(r.g.width, 4);
  const double expected[2][3] = {{2.0, 1.0, 0.5}, {0.0, 1.5, 5.0}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(r.g.M.values(i + 1, j + 1), expected[i][j]);
  EXPECT_NE(r.out.out.find("(9x,400000f4.2)"), std::string::npos);
}

} // namespace
