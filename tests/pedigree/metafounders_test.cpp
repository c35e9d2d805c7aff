// Metafounders against a tabular computation with gamma, their prints and stops; the pedigree
// utilities: listed and genotyped animals first, completeness, and the inverse blocks against the
// inverse of a dense tabular A.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "pedigree/arrays.hpp"
#include "pedigree/metafounders.hpp"
#include "runtime/modules.hpp"
#include "runtime/units.hpp"
#include "tabular.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::TempDir;

constexpr int mf_unit = 42;

class Metafounders : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_modules(); }
  void TearDown() override {
    rt::close(mf_unit);
    rt::reset_modules();
  }
  // Runs setup_metafounders on the pedigree and gamma texts.
  testsupport::captured setup(const std::string& ped, const std::string& gamma, bool full = false) {
    dir_.write("ped", ped);
    dir_.write("gamma", gamma);
    rt::open(mf_unit, (dir_ / "ped").string(), {rt::Status::old, rt::Form::formatted, rt::Action::read});
    auto& m = pedigree::mf_state();
    m.ped_unit = mf_unit;
    m.gamma_file = (dir_ / "gamma").string();
    m.full_matrix = full;
    return capture_stdout([] { pedigree::setup_metafounders(); });
  }
  TempDir dir_;
};

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

TEST_F(Metafounders, TwoMetafoundersAndTheirOffspring) {
  const auto out = setup("1 0 0\n2 0 0\n3 1 2\n", "1 1 0.8\n2 2 0.6\n1 2 0.3\n2 1 0.3\n");
  ASSERT_FALSE(out.stopped) << out.out;
  const auto& m = pedigree::mf_state();
  EXPECT_EQ(m.nmf, 2);
  EXPECT_DOUBLE_EQ(m.F(3), 0.3 / 2);
  EXPECT_DOUBLE_EQ(m.F(1), 0.8 - 1.0);
  EXPECT_DOUBLE_EQ(m.D(3), 1.0 - (0.8 + 0.6) / 4);
  EXPECT_EQ(m.D(1), 0.0);
  EXPECT_DOUBLE_EQ(m.k, 1.0 + 0.7 * 0.5 - 2.0 / 4);
  EXPECT_TRUE(has(testsupport::token_line(out.out), "number of metafounders: 2 real individuals 1"));
  EXPECT_TRUE(has(out.out, "number of values read"));
  EXPECT_TRUE(has(out.out, "Gamma matrix") && has(out.out, "Gamma^-1 matrix")) << out.out;
  EXPECT_TRUE(has(out.out, "inbreeding coefficients"));
  EXPECT_FALSE(has(out.out, "Warning"));
  // gamma = I: k = 1 + 0.5 - 0.5.
  SetUp();
  ASSERT_FALSE(setup("1 0 0\n2 0 0\n3 1 2\n", "1 1 1\n2 2 1\n").stopped);
  EXPECT_DOUBLE_EQ(pedigree::mf_state().k, 1.0);
  EXPECT_EQ(pedigree::mf_state().F(3), 0.0);
}

TEST_F(Metafounders, StopsAndWarnings) {
  struct Case {
    std::string ped, gamma, message;
  };
  const std::string ped = "1 0 0\n2 0 0\n3 1 2\n";
  const Case cases[] = {
      {ped, "1 2 0.3\n2 1 0.4\n", "incoherent values for gamma"},
      {ped, "1 1 1.5\n", "incoherent values for gamma"},
      {ped, "1 3 0.2\n", "is not a metafounder"},
      {"1 0 0\n2 0 0\n3 1 2\n4 1 0\n", "1 1 1\n", "is neither a metafounder nor an individual"},
      {"1 0 0\n2 0 0\n6 1 2\n4 1 2\n5 1 2\n", "", "max id do not match, there is a hole in the pedigree"},
      {"1 0 0\n3 0 0\n0 1 3\n", "", "animal number below 1"},
      {"1 0 0\n3 0 0\n3 1 1\n", "", "second record of the animal"},
      {"1 0 0\n2 3 1\n3 2 1\n", "1 1 1\n", "Animal not renumber, possible loop,Check pedigree!!"},
  };
  for (const Case& c : cases) {
    SetUp();
    const auto out = setup(c.ped, c.gamma);
    EXPECT_TRUE(out.stopped) << c.ped << c.gamma;
    EXPECT_TRUE(has(out.out, c.message)) << out.out;
    rt::close(mf_unit);
  }
  // A parent that is not an integer: an input failure naming the record, not the end of the file.
  SetUp();
  testing::internal::CaptureStderr();
  const auto bad = setup("1 0 0\n2 0 0\n3 1 x\n", "1 1 1\n");
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(has(testing::internal::GetCapturedStderr(), "(line 3) does not read as 3 integers"));
  rt::close(mf_unit);
  // The hole line: count, "lines read", the largest number, the text.
  SetUp();
  EXPECT_EQ(testsupport::token_line(setup("1 0 0\n2 0 0\n6 1 2\n4 1 2\n5 1 2\n", "").out),
            "5 lines read 6 max id do not match, there is a hole in the pedigree");
  rt::close(mf_unit);
  // A gamma that is not positive definite is repaired with a warning.
  SetUp();
  const auto out = setup("1 0 0\n2 0 0\n3 1 2\n", "1 1 0.5\n2 2 0.5\n1 2 0.9\n");
  ASSERT_FALSE(out.stopped) << out.out;
  EXPECT_TRUE(has(out.out, "  --> Warning !!! Gamma not positive definite: fixed <-- ")) << out.out;
  // D before F.
  SetUp();
  auto& m = pedigree::mf_state();
  m.n = 3;
  m.mf_ped.allocate(3, 4);
  EXPECT_EQ(testsupport::token_line(capture_stdout([] { pedigree::compute_d_mf(); }).out),
            "F not allocated or computed, stop");
  pedigree::init_f_mf();
  EXPECT_TRUE(capture_stdout([] { pedigree::compute_d_mf(); }).stopped);
}

// Pedigrees of nmf metafounders and individuals in topological order: a few sires per generation
// with many mates, the founders' parents drawn among the metafounders.
struct mf_ped {
  int nmf;
  std::vector<int> sire, dam; // entry k-1 for topological number k (metafounders first, 0 0)
};

mf_ped random_mf_pedigree(int nmf, int generations, int size, unsigned seed) {
  std::mt19937 g(seed);
  mf_ped p{nmf, std::vector<int>(nmf, 0), std::vector<int>(nmf, 0)};
  int prev_lo = 1, prev_hi = nmf;
  for (int gen = 0; gen < generations; ++gen) {
    const int lo = static_cast<int>(p.sire.size()) + 1;
    for (int k = 0; k < size; ++k) {
      const int span = prev_hi - prev_lo + 1;
      const int s = prev_lo + static_cast<int>(g() % std::min(span, 3));
      int d = prev_lo + static_cast<int>(g() % span);
      if (gen > 1 && g() % 4 == 0) d = lo - size - 1 - static_cast<int>(g() % 5); // older dams too
      p.sire.push_back(s);
      p.dam.push_back(std::max(d, 1));
    }
    prev_lo = lo;
    prev_hi = lo + size - 1;
  }
  return p;
}

TEST_F(Metafounders, InbreedingAgreesWithTheTabularComputation) {
  const int nmf = 3;
  const mf_ped p = random_mf_pedigree(nmf, 6, 12, 9);
  const int n = static_cast<int>(p.sire.size());
  const double gam[3][3] = {{0.9, 0.2, -0.1}, {0.2, 0.7, 0.3}, {-0.1, 0.3, 0.95}};
  // Tabular A: the metafounder block is gamma.
  std::vector<std::vector<double>> a(n + 1, std::vector<double>(n + 1, 0.0));
  for (int i = 1; i <= nmf; ++i)
    for (int j = 1; j <= nmf; ++j) a[i][j] = gam[i - 1][j - 1];
  for (int i = nmf + 1; i <= n; ++i) {
    const int s = p.sire[i - 1], d = p.dam[i - 1];
    for (int j = 1; j < i; ++j) a[i][j] = a[j][i] = 0.5 * (a[j][s] + a[j][d]);
    a[i][i] = 1.0 + 0.5 * a[s][d];
  }
  // The file numbers the animals in a shuffled order (metafounders among them).
  std::vector<int> label(n);
  std::iota(label.begin(), label.end(), 1);
  std::shuffle(label.begin(), label.end(), std::mt19937(4));
  std::string ped, gamma;
  for (int k = 1; k <= n; ++k) {
    const int s = p.sire[k - 1], d = p.dam[k - 1];
    ped += std::to_string(label[k - 1]) + " " + std::to_string(s ? label[s - 1] : 0) + " " +
           std::to_string(d ? label[d - 1] : 0) + "\n";
  }
  // gamma by animal numbers of the metafounders; the module orders them by number.
  for (int i = 1; i <= nmf; ++i)
    for (int j = i; j <= nmf; ++j)
      gamma += std::to_string(label[i - 1]) + " " + std::to_string(label[j - 1]) + " " + std::to_string(gam[i - 1][j - 1]) + "\n";
  const auto out = setup(ped, gamma);
  ASSERT_FALSE(out.stopped) << out.out;
  const auto& m = pedigree::mf_state();
  ASSERT_EQ(m.n, n);
  ASSERT_EQ(m.nmf, nmf);
  EXPECT_FALSE(has(out.out, "inbreeding coefficients")); // more than 20 animals
  for (int k = 1; k <= n; ++k) {
    const int s = p.sire[k - 1], d = p.dam[k - 1];
    const double f = k <= nmf ? gam[k - 1][k - 1] - 1.0 : 0.5 * a[s][d];
    EXPECT_NEAR(m.F(label[k - 1]), f, 1e-12) << k;
    if (k > nmf) {
      EXPECT_NEAR(m.D(label[k - 1]), 0.5 - 0.25 * (a[s][s] + a[d][d] - 2.0), 1e-12) << k;
    }
  }
}

TEST_F(Metafounders, PrintLimits) {
  // 20 animals print their coefficients, 21 do not; 9 metafounders print gamma, 10 do not.
  for (int nmf : {9, 10}) {
    for (int n : {20, 21}) {
      std::string ped, gamma;
      for (int k = 1; k <= nmf; ++k) {
        ped += std::to_string(k) + " 0 0\n";
        gamma += std::to_string(k) + " " + std::to_string(k) + " 1\n";
      }
      for (int k = nmf + 1; k <= n; ++k) ped += std::to_string(k) + " 1 2\n";
      SetUp();
      const auto out = setup(ped, gamma);
      ASSERT_FALSE(out.stopped) << out.out;
      EXPECT_EQ(has(out.out, "inbreeding coefficients"), n == 20) << n;
      EXPECT_EQ(has(out.out, "Gamma matrix"), nmf == 9) << nmf;
      EXPECT_EQ(has(out.out, "Gamma^-1 matrix"), nmf == 9) << nmf;
      rt::close(mf_unit);
    }
  }
}

TEST(PedUtilities, Renumberings) {
  std::vector<std::int32_t> id(5);
  pedigree::number_listed_first(std::vector<std::int32_t>{5, 2}, 5, 2, id);
  EXPECT_EQ(id, (std::vector<std::int32_t>{3, 2, 4, 5, 1}));
  EXPECT_TRUE(capture_stdout([&] { pedigree::number_listed_first(std::vector<std::int32_t>{6}, 5, 1, id); }).stopped);
  rt::Matrix<std::int32_t> t(5, 4, 0);
  t(2, 4) = 2;
  t(4, 4) = 1;
  pedigree::number_genotyped_first(t, 5, 2, id);
  EXPECT_EQ(id, (std::vector<std::int32_t>{3, 2, 4, 1, 5}));
}

TEST(PedUtilities, Completeness) {
  // 7 = 5 x 6 with all four grandparents 1..4; 8 = 5 x 9 with 9 a founder; 10 = 1 x 0.
  const std::vector<std::int32_t> s{0, 0, 0, 0, 1, 3, 5, 5, 0, 1}, d{0, 0, 0, 0, 2, 4, 6, 9, 0, 0};
  std::vector<double> r(10);
  pedigree::pedigree_completeness(10, s, d, 2, r);
  EXPECT_EQ(r[6], 1.0);
  EXPECT_EQ(r[4], 0.5);
  EXPECT_EQ(r[7], 0.5 * (1.0 + 0.5));
  EXPECT_EQ(r[9], 0.25);
  EXPECT_EQ(r[0], 0.0);
  for (int G : {0, 31}) EXPECT_TRUE(capture_stdout([&] { pedigree::pedigree_completeness(10, s, d, G, r); }).stopped) << G;
}

using pedtest::inverse;

TEST(PedUtilities, HendersonBlocksMakeTheInverseOfA) {
  // A random pedigree with inbreeding and unknown parents; listed animals 9, 3, 14, 1 first.
  const int n = 16, m = 4;
  std::mt19937 g(3);
  rt::Matrix<std::int32_t> t(n, 3, 0);
  for (int i = 1; i <= n; ++i) {
    t(i, 1) = i;
    if (i > 3) {
      t(i, 2) = g() % 6 ? 1 + static_cast<int>(g() % (i - 1)) : 0;
      t(i, 3) = g() % 6 ? 1 + static_cast<int>(g() % (i - 1)) : 0;
    }
  }
  std::vector<std::vector<double>> a(n + 1, std::vector<double>(n + 1, 0.0));
  for (int i = 1; i <= n; ++i) {
    const int s = t(i, 2), d = t(i, 3);
    for (int j = 1; j < i; ++j) a[i][j] = a[j][i] = 0.5 * ((s ? a[j][s] : 0) + (d ? a[j][d] : 0));
    a[i][i] = 1.0 + (s && d ? 0.5 * a[s][d] : 0.0);
  }
  std::vector<double> inb(n + 1, 0.0);
  for (int i = 1; i <= n; ++i) inb[i] = a[i][i] - 1.0;
  std::vector<std::int32_t> id(n);
  pedigree::number_listed_first(std::vector<std::int32_t>{9, 3, 14, 1}, n, m, id);
  sparse::sparse_hashm b22, b12, b11;
  for (auto* b : {&b22, &b12, &b11}) sparse::init_hashm(*b, n, "f");
  pedigree::ainv_blocks_henderson(t, n, m, id, inb, b22, b12, b11);
  // A in the new numbering, inverted independently.
  std::vector<std::vector<double>> an(n, std::vector<double>(n, 0.0));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) an[id[i - 1] - 1][id[j - 1] - 1] = a[i][j];
  const auto ai = inverse(an);
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= n; ++c) {
      const int listed = (r <= m) + (c <= m);
      const double v11 = sparse::get_hashm(r, c, b11), v12 = sparse::get_hashm(r, c, b12), v22 = sparse::get_hashm(r, c, b22);
      EXPECT_NEAR(v11 + v12 + v22, ai[r - 1][c - 1], 1e-10) << r << "," << c;
      // Each element in the block its numbers choose.
      if (listed != 2) {
        EXPECT_EQ(v11, 0.0);
      }
      if (listed != 1) {
        EXPECT_EQ(v12, 0.0);
      }
      if (listed != 0) {
        EXPECT_EQ(v22, 0.0);
      }
    }
  // A founder alone: d = 1 at its own new number.
  rt::Matrix<std::int32_t> f1(1, 3, 0);
  f1(1, 1) = 1;
  sparse::sparse_hashm c22, c12, c11;
  for (auto* b : {&c22, &c12, &c11}) sparse::init_hashm(*b, 1);
  pedigree::ainv_blocks_henderson(f1, 1, 1, std::vector<std::int32_t>{1}, std::vector<double>{0.0, 0.0}, c22, c12, c11);
  EXPECT_EQ(sparse::get_hashm(1, 1, c11), 1.0);
  EXPECT_EQ(c11.filled, 1);
}

} // namespace
