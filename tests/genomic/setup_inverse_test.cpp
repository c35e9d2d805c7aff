// Genomic set-up, inverse side: G made, blended, shifted and tuned; the inverses scaled by tau and
// omega; GimA22i, its diagonal check and files; adding the pieces into a pedigree inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "genomic/equations.hpp"
#include "genomic/matrix_files.hpp"
#include "setup_fixture.hpp"

namespace {

using setupfix::Mat;
using setupfix::Setup;
using testsupport::lines_of;
using testsupport::tokens_of;

// G of the fixture's genotypes, independently: observed frequencies, Z = M - 2p, G = Z Z' / sum 2pq
// (no missing genotypes, so every animal's divisor is the same).
Mat reference_g() {
  const auto& rows = setupfix::genotype_rows;
  const std::size_t n = rows.size(), m = rows[0].size();
  std::vector<double> p(m, 0.0);
  for (std::size_t j = 0; j < m; ++j) {
    // The codes count copies of an allele, so the column sum over 2n is its frequency. The first
    // SNP has codes 0, 1, 2, 1: sum 4, p = 4 / 8 = 0.5, and the centred codes become -1, 0, 1, 0.
    for (const auto& r : rows) p[j] += r[j] - '0';
    p[j] /= 2.0 * static_cast<double>(n);
  }
  double s = 0.0;
  // One divisor serves the whole matrix: each SNP adds 2p(1-p), which is 0.5 at p = 0.5.
  for (double f : p) s += 2.0 * f * (1.0 - f);
  Mat g(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t j = 0; j < m; ++j) g[i][k] += (rows[i][j] - '0' - 2 * p[j]) * (rows[k][j] - '0' - 2 * p[j]);
      g[i][k] /= s;
    }
  return g;
}

std::size_t position(const std::string& text, const std::string& what) {
  const auto p = text.find(what);
  // An absent text gives a value above every real offset but distinct from npos. It can be tested
  // for directly, and an absent text on the left of a "less than" check fails that check.
  return p == std::string::npos ? std::string::npos - 1 : p;
}

TEST_F(Setup, DefaultRunMatchesDenseReference) {
  auto& o = genomic::options();
  // All weights differ from their neutral values, so that each step of the chain runs, prints its
  // line and leaves its file.
  o.TauOmega = {1.5, 0.7};
  o.GammaDelta = {0.01, 0.02};
  o.G.save = o.saveG_all = true;
  o.G.file_name = "Gfinal";
  const auto c = run();
  ASSERT_FALSE(c.stopped) << c.out;

  const Mat a22 = setupfix::reference_a22();
  Mat g = reference_g();
  // The order of the steps matters: blend with A22 first, then gamma on the diagonal only and
  // delta on every element, and tune last. In the reference the 0.02 cancels in the tuning,
  // because a constant shift leaves the diagonal minus off-diagonal mean unchanged and is taken up
  // by the intercept. The step of delta therefore shows only in its file and name below, while
  // gamma does change G*.
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j) g[i][j] = 0.95 * g[i][j] + 0.05 * a22[i][j] + 0.02 + (i == j ? 0.01 : 0.0);
  const Mat gstar = setupfix::tuned(g, a22);
  // Both inverses are taken unweighted here; tau and omega enter only in the comparisons below.
  const Mat gi = setupfix::inverse(gstar), ai = setupfix::inverse(a22);

  const auto& s = genomic::setup_data();
  ASSERT_EQ(s.GimA22i.x.rows(), 4);
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j) {
      const auto r = static_cast<std::int64_t>(i + 1), k = static_cast<std::int64_t>(j + 1);
      EXPECT_NEAR(s.GimA22i.x(r, k), 1.5 * gi[i][j] - 0.7 * ai[i][j], 1e-10) << i << j;
      // The stored inverses already carry their weights, so GimA22i is their plain difference.
      // Applying tau or omega again to these members would count them twice.
      EXPECT_NEAR(s.Gi.x(r, k), 1.5 * gi[i][j], 1e-10);
      EXPECT_NEAR(s.A22i.x(r, k), 0.7 * ai[i][j], 1e-10);
    }
  EXPECT_TRUE(has(c, " Blend G as alpha*G + beta*A22: (alpha,beta)     0.950     0.050\n"));
  EXPECT_TRUE(has(c, " Adjusting G-inverse : Tau * G-inverse      1.500\n"));
  EXPECT_TRUE(has(c, " Adjusting A22-inverse : Omega * A22-inverse      0.700\n"));

  // Every intermediate G in the order of the steps, then the final one under its own name.
  std::size_t last = 0;
  // The quotes are part of the searched text, so a name matches only where the output prints it as
  // a file name, and "G_gamma" cannot match inside a longer word.
  for (const char* name : {"\"Gini\"", "\"G_Alpha_Beta\"", "\"G_gamma\"", "\"G_delta\"", "\"G_sugest\"", "\"Gfinal\""}) {
    const std::size_t at = position(c.out, name);
    ASSERT_NE(at, std::string::npos - 1) << name;
    EXPECT_GT(at, last) << name;
    last = at;
    // Dropping the first and last character removes the quotes and gives the name on disk.
    EXPECT_TRUE(dir.exists(std::string(name).substr(1, std::string(name).size() - 2))) << name;
  }
  EXPECT_TRUE(has(c, " Saving G suggested in file: \"G_sugest\"\n"));
  EXPECT_FALSE(dir.exists("Gadj"));
  // The saved final G is G*.
  sparse::densem back;
  genomic::read_matrix_ijv(back, "Gfinal", true, 4);
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j)
      EXPECT_NEAR(back.x(static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(j + 1)), gstar[i][j], 1e-12);

  // G is released at the end and no copy is kept without H_method 4..6.
  EXPECT_EQ(s.G.x.rows(), 0);
  EXPECT_EQ(s.Gpcg.x.rows(), 0);
  EXPECT_LT(position(c.out, "  Final G Inv - A22 Inv Matrix "), position(c.out, "* Setup Genomic Done !!! *"));
}

TEST_F(Setup, UnitWeightsSkipTheirLines) {
  auto& o = genomic::options();
  // Alpha 1 with beta 0, delta 0 and the untouched tau and omega are the neutral values; gamma is
  // the one adjustment left to act.
  o.AlphaBeta = {1.0, 0.0};
  o.GammaDelta = {0.05, 0.0};
  o.tunedG_on = false;
  // Saving stays on so that a missing file below proves that the step was skipped, not that saving
  // was off.
  o.G.save = o.saveG_all = true;
  o.H_method = 4;
  const auto c = run();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_FALSE(has(c, "Blend G"));
  EXPECT_FALSE(dir.exists("G_Alpha_Beta"));
  EXPECT_FALSE(has(c, "Adjusting"));
  EXPECT_TRUE(has(c, "Adjust G as G + I gamma      0.050\n"));
  EXPECT_FALSE(has(c, "Adjust G as G + delta"));
  EXPECT_TRUE(dir.exists("G_gamma"));
  EXPECT_FALSE(dir.exists("G_sugest"));
  // H_method 4 keeps the final G: the raw G plus gamma.
  const Mat g = reference_g();
  const auto& s = genomic::setup_data();
  ASSERT_EQ(s.Gpcg.x.rows(), 4);
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j)
      EXPECT_NEAR(s.Gpcg.x(static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(j + 1)),
                  g[i][j] + (i == j ? 0.05 : 0.0), 1e-12);
}

TEST_F(Setup, GReadIsUsedAsRead) {
  // G of the new layout, text, upper triangle.
  const Mat g = {{1.2, 0.1, 0.2, 0.0}, {0.1, 1.0, 0.3, 0.1}, {0.2, 0.3, 1.4, 0.2}, {0.0, 0.1, 0.2, 0.9}};
  std::string text;
  // Writing only i <= j gives 10 lines for order 4. The six decimals of to_string lose nothing, as
  // the elements have one decimal each.
  for (int j = 1; j <= 4; ++j)
    for (int i = 1; i <= j; ++i) text += std::to_string(i) + " " + std::to_string(j) + " " + std::to_string(g[i - 1][j - 1]) + "\n";
  dir.write("Gin", text);
  auto& o = genomic::options();
  o.G.make = false;
  o.G.read = true;
  // Saving is requested under the same name that is read. The input must survive this, which the
  // byte comparison with the original text checks after the run.
  o.G.save = o.saveG_all = true;
  o.G.file_name = "Gin";
  o.binaries_files = false;
  o.read_snp_file = false;
  // Tau still applies to a G that was read, although blending and tuning do not: the expected
  // result is 2 G^-1 - A22^-1.
  o.TauOmega = {2.0, 1.0};
  const auto c = run();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has(c, " Reading G from file: \"Gin\"\n"));
  EXPECT_FALSE(has(c, "Blend G"));
  EXPECT_FALSE(has(c, "Final Genomic Matrix"));
  EXPECT_FALSE(has(c, "Saving G"));
  EXPECT_FALSE(dir.exists("Gini"));
  EXPECT_EQ(dir.read("Gin"), text);
  const Mat gi = setupfix::inverse(g), ai = setupfix::inverse(setupfix::reference_a22());
  const auto& s = genomic::setup_data();
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j)
      EXPECT_NEAR(s.GimA22i.x(static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(j + 1)), 2.0 * gi[i][j] - ai[i][j],
                  1e-10);
}

// The GimA22i phase on module data of the test's own.
class GimA22iPhase : public Setup {
protected:
  void SetUp() override {
    // The base set-up has to come first, since it resets the module states that are filled below.
    Setup::SetUp();
    auto& g = genotypes::state();
    g.genId.allocate(4, 1, 0);
    for (int i = 1; i <= 4; ++i) g.genId(i) = setupfix::genotyped[static_cast<std::size_t>(i - 1)];
    g.gen_removed.allocate(4, 1, 0);
    auto& pa = pedigree::ped_arrays();
    pa.OrigID.allocate_bounds(0, 8, "");
    for (int p = 1; p <= 8; ++p) pa.OrigID(p) = "ID" + std::to_string(p);
    auto& s = genomic::setup_data();
    // Gi below A22i on the diagonal at positions 1 and 3; a NaN at position 4 does not count.
    const double gi[4] = {1.0, 5.0, 0.5, std::nan("")}, ai[4] = {2.0, 1.0, 0.7, 1.0};
    sparse::init_densem(s.Gi, 4);
    sparse::init_densem(s.A22i, 4);
    for (int i = 1; i <= 4; ++i)
      for (int j = 1; j <= 4; ++j) {
        // The off-diagonals differ by 0.15 (i + j), so they are symmetric, nonzero and finite; the
        // only NaN sits at (4,4).
        s.Gi.x(i, j) = i == j ? gi[i - 1] : 0.1 * (i + j);
        s.A22i.x(i, j) = i == j ? ai[i - 1] : -0.05 * (i + j);
      }
  }
  testsupport::captured phase() {
    return testsupport::capture_stdout([] {
      auto& s = genomic::setup_data();
      // Inputs come from the module data and the result goes back there, so a test can change Gi
      // or the options and call this again.
      s.GimA22i = genomic::gima22i_phase({genomic::module_context(), s.Gi, s.A22i}).GimA22i;
    });
  }
};

TEST_F(GimA22iPhase, DiagonalCheckDifferenceAndFiles) {
  auto& o = genomic::options();
  o.saveGimA22iRen = o.saveDiagGimA22iRen = true;
  o.binaries_files = true;  // the pedigree-number file is text all the same
  auto c = phase();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has(c, "\n Check for diagonal of Inverse Genomic - Inverse of pedigree relationship matrix\n\n"));
  // Position 1 gives 1.0 - 2.0 = -1.0 and position 3 gives 0.5 - 0.7 = -0.2. Position 2 gives 5.0
  // - 1.0 = 4.0 and is not counted.
  EXPECT_TRUE(has(c, " Number of genotypes with G^ii < A22^ii: 2\n"));
  EXPECT_TRUE(has(c, " Genotype number, renumber id and Gi-A22i print in file: \"Check_Diagonal_GimA22i\"\n"));
  // The two numbers are the position among the genotypes and the pedigree number: position 1 is
  // animal 8, position 3 is animal 5.
  EXPECT_EQ(lines_of(dir.read("Check_Diagonal_GimA22i")),
            (std::vector<std::string>{" ** G Inverser lower A22 InverseDiagonal of genotype 1 8   -1.00000",
                                      " ** G Inverser lower A22 InverseDiagonal of genotype 3 5   -0.20000"}));
  const auto& s = genomic::setup_data();
  // Row 4 is left out because its diagonal is NaN, which never equals itself.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(s.GimA22i.x(i, j), s.Gi.x(i, j) - s.A22i.x(i, j));

  // Pedigree numbers: only the pairs with genId(i) <= genId(j), each pair of animals once.
  const auto ren = lines_of(dir.read("GimA22i_ren.txt"));
  // Four animals give 4 * 5 / 2 = 10 pairs. Positions (1,2) are animals 8 and 3 and are left out;
  // positions (2,1) give the pair 3, 8.
  EXPECT_EQ(ren.size(), 10u);
  for (const auto& l : ren) {
    const auto t = tokens_of(l);
    ASSERT_EQ(t.size(), 3u) << l;
    EXPECT_LE(std::stoi(t[0]), std::stoi(t[1])) << l;
  }
  const auto diag = lines_of(dir.read("DiagGimA22i_ren.txt"));
  ASSERT_EQ(diag.size(), 4u);
  // The file has a line for the fourth animal too, but its value is NaN, so only the first three
  // are compared as text.
  for (int i = 0; i < 3; ++i) {
    char want[64];
    std::snprintf(want, sizeof want, "%d %.12f", setupfix::genotyped[static_cast<std::size_t>(i)],
                  s.GimA22i.x(i + 1, i + 1));
    EXPECT_EQ(diag[static_cast<std::size_t>(i)], want);
  }
  EXPECT_TRUE(has(c, "  Final G Inv - A22 Inv Matrix "));

  // With original identifiers the line carries the animal's identifier.
  o.set_readOrigId(true);
  c = phase();
  // Index 1 holds the new line for position 3 only because the second call replaces the file;
  // appended lines would leave the earlier one, without ID5, here.
  EXPECT_EQ(lines_of(dir.read("Check_Diagonal_GimA22i"))[1],
            " ** G Inverser lower A22 InverseDiagonal of genotype 3 5 ID5   -0.20000");
}

TEST_F(GimA22iPhase, NoLowDiagonalLeavesAnOldFileAndReadSkipsTheCheck) {
  dir.write("Check_Diagonal_GimA22i", "earlier run\n");
  auto& s = genomic::setup_data();
  // With 10.0 against 2.0 and 0.7 no diagonal of Gi is below that of A22i, so the phase has
  // nothing to report.
  s.Gi.x(1, 1) = s.Gi.x(3, 3) = 10.0;
  auto c = phase();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_FALSE(has(c, "Number of genotypes with"));
  // The file is touched only when there is something to list, so its presence alone does not show
  // that the latest run found low diagonals.
  EXPECT_EQ(dir.read("Check_Diagonal_GimA22i"), "earlier run\n");

  // Read from file: no check and no saves, but the closing block.
  std::string text;
  for (int j = 1; j <= 4; ++j)
    for (int i = 1; i <= j; ++i) text += std::to_string(i) + " " + std::to_string(j) + " 0.5\n";
  dir.write("GimA22i", text);
  auto& o = genomic::options();
  o.GimA22i.make = false;
  o.GimA22i.read = true;
  o.binaries_files = false;
  // The diagonal file is requested on purpose: its absence below shows that reading GimA22i
  // overrides the request.
  o.saveDiagGimA22iRen = true;
  c = phase();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has(c, " Reading GimA22i from file: \"GimA22i\"\n"));
  EXPECT_FALSE(has(c, "Check for diagonal"));
  EXPECT_FALSE(dir.exists("DiagGimA22i_ren.txt"));
  EXPECT_TRUE(has(c, "  Final G Inv - A22 Inv Matrix "));
  // The file holds only the pair 1 4, so this element shows that the reader fills the other
  // triangle as well.
  EXPECT_EQ(s.GimA22i.x(4, 1), 0.5);
}

// ---------------------------------------------------------------------------------------------------
// Adding into a pedigree inverse

sparse::sparse_hashm hash(int n, const char* storage) {
  sparse::sparse_hashm h;
  sparse::init_hashm(h, n, storage);
  return h;
}

TEST(AddGenomic, StorageDecidesWhichTriangleLands) {
  // Genotyped animals 1 and 2 are pedigree animals 7 and 3; M is not symmetric so that each element
  // shows where it went.
  const std::vector<std::int32_t> genId{7, 3};
  sparse::densem M;
  sparse::init_densem(M, 2);
  M.x(1, 1) = 1, M.x(1, 2) = 2, M.x(2, 1) = 3, M.x(2, 2) = 4;
  auto u = hash(8, "u");
  genomic::AddGimA22i_ainv_densem(M, 0.5, u, genId);
  // M(1,1) = 1 and M(2,2) = 4 are halved by the weight and land at the animals' own diagonals, 7
  // and 3.
  EXPECT_EQ(sparse::get_hashm(7, 7, u), 0.5);
  EXPECT_EQ(sparse::get_hashm(3, 3, u), 2.0);
  EXPECT_EQ(sparse::get_hashm(3, 7, u), 1.5);  // M(2,1); M(1,2) at (7,3) is dropped
  // Of the four elements of M, the one falling below the diagonal takes no place in the table.
  EXPECT_EQ(u.filled, 3);
  auto f = hash(8, "f");
  genomic::AddGimA22i_ainv_densem(M, 1.0, f, genId);
  // Full storage keeps both elements where their indices put them, neither mirrored nor summed.
  EXPECT_EQ(sparse::get_hashm(7, 3, f), 2.0);
  EXPECT_EQ(sparse::get_hashm(3, 7, f), 3.0);

  // A pedigree number outside the target, a target destroyed by a solve.
  auto small = hash(5, "u");
  auto c = testsupport::capture_stdout([&] { genomic::AddGimA22i_ainv_densem(M, 1.0, small, genId); });
  EXPECT_TRUE(c.stopped);
  u.status = 2;
  c = testsupport::capture_stdout([&] { genomic::AddGimA22i_ainv_densem(M, 1.0, u, genId); });
  EXPECT_TRUE(c.stopped);
  EXPECT_NE(c.out.find("Structure sparse_hashm not ready; probably destroyed by solving"), std::string::npos);
}

TEST(AddGenomic, DifferenceEqualsTheTwoWeightedPieces) {
  const std::vector<std::int32_t> genId{8, 3, 5, 6};
  sparse::densem Gi, A22i, GimA22i;
  sparse::init_densem(Gi, 4);
  sparse::init_densem(A22i, 4);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) {
      // Both formulas are symmetric in i and j, so upper storage loses no information although it
      // drops one element of each pair.
      Gi.x(i, j) = 1.0 / (i + j) + (i == j);
      A22i.x(i, j) = 0.3 / (1 + i * j) + 0.5 * (i == j);
    }
  sparse::init_densem(GimA22i, 4);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) GimA22i.x(i, j) = Gi.x(i, j) - A22i.x(i, j);
  for (const char* storage : {"u", "f"}) {
    auto base = hash(8, storage);
    for (int k = 1; k <= 8; ++k) sparse::add_hashm(2.0 + k, k, k, base);
    // An element already present at a genotyped pair checks that the pieces are added to the old
    // value and do not replace it.
    sparse::add_hashm(-0.5, 3, 8, base);
    auto one = base, two = base;
    genomic::AddGimA22i_ainv_densem(GimA22i, 1.0, one, genId);
    genomic::AddGimA22i_ainv_densem(Gi, 1.0, two, genId);
    genomic::AddGimA22i_ainv_densem(A22i, -1.0, two, genId);
    for (int i = 1; i <= 8; ++i)
      for (int j = 1; j <= 8; ++j) EXPECT_NEAR(sparse::get_hashm(i, j, one), sparse::get_hashm(i, j, two), 1e-14);
    // Animal 3 is genotype 2 and animal 8 is genotype 1, so (3,8) receives GimA22i(2,1) = 1/3 -
    // 0.3/3 = 0.2333, giving about -0.2667.
    EXPECT_NEAR(sparse::get_hashm(3, 8, one), -0.5 + GimA22i.x(2, 1), 1e-14);
  }
}

} // namespace
