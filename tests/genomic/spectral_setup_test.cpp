// The spectral analyses and the memory report at their places in the genomic set-up: Z's before G
// is made (mode 0 ending the run there), G's after it, the memory report after its heading.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "setup_fixture.hpp"

namespace {

using testsupport::lines_of;

class SpectralSetup : public setupfix::Setup {
protected:
  void SetUp() override {
    Setup::SetUp();
    // No gnuplot on the search path: the PCA writes its script without starting a plot.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir.path().c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    Setup::TearDown();
  }
  std::size_t at(const testsupport::captured& c, const std::string& text) {
    const auto p = c.out.find(text);
    EXPECT_NE(p, std::string::npos) << text;
    return p;
  }
  std::string saved_path_;
};

TEST_F(SpectralSetup, AnalysesAndMemoryReportInTheirPlaces) {
  auto& o = genomic::options();
  o.set_msg(1);
  o.snp_svd = true;
  o.snp_svd_mode = 1;
  o.snp_eigen = true;
  o.plotpca = true;
  o.G_eigen = true;
  auto r = run();
  ASSERT_FALSE(r.stopped) << r.out;
  const std::size_t ngen = setupfix::genotyped.size(), nsnp = setupfix::genotype_rows[0].size();
  EXPECT_EQ(lines_of(dir.read("snp_svd")).size(), ngen + 1);
  EXPECT_EQ(lines_of(dir.read("snp_eigen")).size(), nsnp + 1);
  EXPECT_EQ(lines_of(dir.read("pc1vspc2")).size(), ngen);
  EXPECT_EQ(lines_of(dir.read("G_eigenvalues")).size(), ngen);

  // Z's analyses before G is made, the PCA before the eigenvalues of G, the report at the end.
  const auto svd = at(r, " Computing singular values of Z"), ztz = at(r, " Calculating eigenvalues for Z'Z");
  const auto make = at(r, " Creating G Matrix"), pca = at(r, " Calculating PCA ");
  const auto eig = at(r, " Calculating eigenvalues for G"), mem = at(r, "  Current Memory Usage ");
  EXPECT_LT(svd, ztz);
  EXPECT_LT(ztz, make);
  EXPECT_LT(make, pca);
  EXPECT_LT(pca, eig);
  EXPECT_LT(eig, mem);
  const auto out = lines_of(r.out.substr(mem));
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[2], "   dense A:       not allocated");
  EXPECT_NE(r.out.find("\n * Total usage    ", mem), std::string::npos);
  EXPECT_TRUE(has(r, "* Setup Genomic Done !!! *"));
}

// Mode 0 ends the run after the report of Z, with status 0: G is never made.
TEST_F(SpectralSetup, SvdModeZeroIsTheIntendedStop) {
  auto& o = genomic::options();
  o.snp_svd = true;
  o.snp_svd_mode = 0;
  o.G_eigen = true;
  auto r = run();
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r, "This is the intended stop."));
  EXPECT_FALSE(has(r, "Creating G Matrix"));
  EXPECT_FALSE(dir.exists("G_eigenvalues"));
  EXPECT_EQ(lines_of(dir.read("snp_svd")).size(), setupfix::genotyped.size() + 1);
}

} // namespace
