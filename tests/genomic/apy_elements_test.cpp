// APY diagonal and element list: elements, order and layout against a matrix laid into the blocks,
// the text lines of both writers, the empty and core-free lists, and failed writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "apy_fixture.hpp"
#include "genomic/apy/apy_blocks.hpp"

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::TempDir;

namespace {

using apytest::Mat;
constexpr std::string_view element_format = "(2(i0,x),f0.12)";

struct element {
  std::int32_t first, second;
  double value;
};

// The records of a binary element file, read by hand: 16-byte payloads framed by 16.
std::vector<element> binary_elements(const std::string& bytes) {
  std::vector<element> e;
  EXPECT_EQ(bytes.size() % 24, 0u);
  for (std::size_t p = 0; p + 24 <= bytes.size(); p += 24) {
    std::int32_t lead, trail;
    element x;
    std::memcpy(&lead, bytes.data() + p, 4);
    std::memcpy(&x.first, bytes.data() + p + 4, 4);
    std::memcpy(&x.second, bytes.data() + p + 8, 4);
    std::memcpy(&x.value, bytes.data() + p + 12, 8);
    std::memcpy(&trail, bytes.data() + p + 20, 4);
    EXPECT_EQ(lead, 16);
    EXPECT_EQ(trail, 16);
    e.push_back(x);
  }
  return e;
}

// A record of the partition of core whose blocks hold the symmetric matrix m (file order), with
// NaN in the strict upper triangle of Gpp, which no writer may read.
genomic::apy record_of(const std::vector<int>& core, const Mat& m) {
  genomic::apy a = apytest::partition(core);
  apytest::blocks b = apytest::blocks_of(m, a);
  for (std::int64_t j = 2; j <= a.np; ++j)
    for (std::int64_t i = 1; i < j; ++i) b.pp(i, j) = std::numeric_limits<double>::quiet_NaN();
  a.Gpp = b.pp;
  a.Gpy = b.py;
  a.Gyy = b.yy;
  return a;
}

Mat random_symmetric(std::int64_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  Mat m(n, n);
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = j; i <= n; ++i) m(i, j) = m(j, i) = u(gen);
  return m;
}

TEST(ApyElements, TwoCoreAndOneNonCoreAnimal) {
  // Lines 1 and 3 core (APY positions 1 and 2), line 2 non-core.
  genomic::apy a = apytest::partition({1, 0, 1});
  a.Gpp = Mat(2, 2);
  a.Gpp(1, 1) = 2.5;
  a.Gpp(2, 1) = 0.25;
  a.Gpp(1, 2) = 99;  // strict upper triangle: never read
  a.Gpp(2, 2) = 1;
  a.Gpy = Mat(2, 1);
  a.Gpy(1, 1) = -1.0 / 3;
  a.Gpy(2, 1) = -0.125;
  a.Gyy = rt::Array<double>(1, 1, 0.75);
  const std::vector<std::string> want{"1 1 2.500000000000",  "1 2 -0.333333333333", "2 2 0.750000000000",
                                      "1 3 0.250000000000",  "2 3 -0.125000000000", "3 3 1.000000000000"};

  TempDir dir;
  const std::string text = (dir / "Gi.txt").string(), other = (dir / "Gi2.txt").string(),
                    bin = (dir / "Gi.bin").string();
  auto o = capture_stdout([&] { genomic::save_apy_gi_dense(a, text + "   ", false, element_format, 1); });
  ASSERT_FALSE(o.stopped) << o.out;
  EXPECT_EQ(lines_of(dir.read("Gi.txt")), want);
  EXPECT_EQ(o.out,
            "   saved elements in Gpp, Gpy, and Gyy =          3          2          1\n"
            "   total number of elements            =          6\n"
            "   expected number of elements         =          7\n");

  // Another format goes through the format interpreter; the verbosity is not given: no lines.
  o = capture_stdout([&] { genomic::save_apy_gi_dense(a, other, false, "(i0,1x,i0,1x,f0.12)"); });
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(lines_of(dir.read("Gi2.txt")), want);

  capture_stdout([&] { genomic::save_apy_gi_dense(a, bin, true, element_format); });
  const auto e = binary_elements(dir.read("Gi.bin"));
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[1].first, 1);
  EXPECT_EQ(e[1].second, 2);
  EXPECT_EQ(e[1].value, -1.0 / 3);
  EXPECT_EQ(e[5].value, 1.0);

  genomic::apy_diag_gi(a);
  EXPECT_EQ(a.diag_gi.vec(), (std::vector<double>{2.5, 0.75, 1.0}));
}

TEST(ApyElements, SortedAndBlockwiseListsHoldTheMatrix) {
  // np = 4, ny = 5; and 37 core animals among 60 (core rows are read in runs of 16).
  std::vector<int> many(60, 0);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = (i * 7) % 11 < 7;
  for (const std::vector<int>& core : {std::vector<int>{0, 1, 1, 0, 0, 1, 0, 1, 0}, many}) {
    const auto n = static_cast<int>(core.size());
    const Mat m = random_symmetric(n, 21);
    genomic::apy a = record_of(core, m);
    const std::int64_t np = a.np, ny = a.ny;
    auto is_core = [&](std::int64_t i) { return core[static_cast<std::size_t>(i - 1)] == 1; };
    // Every pair with a core animal and every diagonal element, by (first, second).
    std::map<std::pair<int, int>, double> want;
    for (int s = 1; s <= n; ++s)
      for (int f = 1; f <= s; ++f)
        if (is_core(f) || is_core(s) || f == s) want[{f, s}] = m(f, s);
    ASSERT_EQ(static_cast<std::int64_t>(want.size()), np * (np + 1) / 2 + np * ny + ny);

    TempDir dir;
    capture_stdout([&] {
      genomic::save_apy_gi_dense(a, (dir / "sorted").string(), true, element_format);
      genomic::save_apy_gi_dense_blockwise(a, (dir / "blocks").string(), true, element_format);
    });
    const auto sorted = binary_elements(dir.read("sorted"));
    ASSERT_EQ(sorted.size(), want.size());
    for (std::size_t k = 0; k < sorted.size(); ++k) {
      if (k > 0) {
        const auto& p = sorted[k - 1];
        EXPECT_TRUE(std::tie(p.second, p.first) < std::tie(sorted[k].second, sorted[k].first)) << k;
      }
      const auto it = want.find({sorted[k].first, sorted[k].second});
      ASSERT_NE(it, want.end()) << sorted[k].first << "," << sorted[k].second;
      EXPECT_EQ(sorted[k].value, it->second);
    }

    const auto blockwise = binary_elements(dir.read("blocks"));
    ASSERT_EQ(blockwise.size(), want.size());
    std::map<std::pair<int, int>, double> got;
    for (std::size_t k = 0; k < blockwise.size(); ++k) {
      const auto& x = blockwise[k];
      EXPECT_GE(x.first, x.second);
      // Gpp first, then Gpy, then the non-core diagonal.
      const auto kk = static_cast<std::int64_t>(k);
      const int cores = is_core(x.first) + is_core(x.second);
      EXPECT_EQ(cores, kk < np * (np + 1) / 2 ? 2 : kk < np * (np + 1) / 2 + np * ny ? 1 : 0) << k;
      got[{x.second, x.first}] = x.value;
    }
    EXPECT_EQ(got, want);

    // The diagonal by original position; entries past np + ny are 0, and an old vector is replaced.
    a.nGen = n + 1;
    a.iperm.resize(n + 1);
    a.diag_gi = rt::Array<double>(3, 1, 7.0);
    genomic::apy_diag_gi(a);
    ASSERT_EQ(a.diag_gi.size(), n + 1);
    for (std::int64_t i = 1; i <= n; ++i) EXPECT_EQ(a.diag_gi(i), m(i, i));
    EXPECT_EQ(a.diag_gi(n + 1), 0.0);
  }
}

TEST(ApyElements, EmptyAndCoreFreeLists) {
  TempDir dir;
  genomic::apy none;  // n = 0
  genomic::apy young = apytest::partition({0, 0, 0});
  young.Gyy = rt::Array<double>(3);
  young.Gyy(1) = 0.5;
  young.Gyy(2) = 1.5;
  young.Gyy(3) = -2;
  capture_stdout([&] {
    genomic::save_apy_gi_dense(none, (dir / "empty.bin").string(), true, element_format);
    genomic::save_apy_gi_dense(none, (dir / "empty.txt").string(), false, element_format);
    genomic::save_apy_gi_dense(young, (dir / "young.txt").string(), false, element_format);
  });
  EXPECT_TRUE(dir.exists("empty.bin"));
  EXPECT_EQ(dir.read("empty.bin"), "");
  EXPECT_TRUE(dir.exists("empty.txt"));
  EXPECT_EQ(dir.read("empty.txt"), "");
  EXPECT_EQ(dir.read("young.txt"), "1 1 0.500000000000\n2 2 1.500000000000\n3 3 -2.000000000000\n");
}

TEST(ApyElements, FastLinesEqualTheFormatInterpreter) {
  // Values whose rounding, sign or width the 12 decimals make delicate.
  const std::vector<double> v{-0.0, -1e-15, 5e-13, 4.9999999999995e-13, 0.5e-12, -2.0000000000005,
                              123456789.123456789, 1e22, -1.0 / 3, 2.0 / 3, 0.999999999999951,
                              std::numeric_limits<double>::denorm_min()};
  genomic::apy a = apytest::partition(std::vector<int>(v.size(), 0));
  a.Gyy = rt::Array<double>(static_cast<std::int64_t>(v.size()));
  std::copy(v.begin(), v.end(), a.Gyy.begin());
  TempDir dir;
  capture_stdout([&] {
    genomic::save_apy_gi_dense(a, (dir / "fast").string(), false, element_format);
    genomic::save_apy_gi_dense(a, (dir / "slow").string(), false, "(i0,x,i0,x,f0.12)");
  });
  const auto fast = lines_of(dir.read("fast")), slow = lines_of(dir.read("slow"));
  ASSERT_EQ(fast.size(), v.size());
  EXPECT_EQ(fast, slow);
  EXPECT_EQ(fast[8], "9 9 -0.333333333333");
}

TEST(ApyElements, FailedOpenOrWriteStopsNamingTheFile) {
  genomic::apy a = apytest::partition({1, 0});
  a.Gpp = Mat(1, 1, 1.0);
  a.Gpy = Mat(1, 1, 0.5);
  a.Gyy = rt::Array<double>(1, 1, 2.0);
  const struct {
    std::string file;
    bool binary;
  } cases[] = {
      {"/nonexistent-dir/Gi", true},
      {"/dev/full", true},  // the write fails when the buffer goes out, at the latest on close
      {"/dev/full", false},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto o = capture_stdout([&] { genomic::save_apy_gi_dense(a, c.file, c.binary, element_format); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(o.stopped) << c.file;
    EXPECT_EQ(o.status, rt::exit_io) << c.file;
    EXPECT_NE(err.find(c.file), std::string::npos) << err;
  }
}

} // namespace
