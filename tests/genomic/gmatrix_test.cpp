// Genomic relationship matrix G: the three-animal case, every method and scaling against a dense
// reference, the divisor file, the stops, and G of the example data against an independent count.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "genomic/gmatrix.hpp"
#include "runtime/rt.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;
using testsupport::tokens_of;

// Genotype codes of n animals (rows of text, '5' missing) and what the preparation gives the G
// builders, computed here the plain way: p = half the mean of the called codes, Z = code - 2p (0
// when missing), s_i = sum over called SNPs of 2p(1-p) (or their count), weight 1/(2p(1-p)).
struct Genotypes {
  int n = 0, m = 0;
  std::vector<std::string> codes;
  rt::Matrix<double> Z;
  std::vector<double> p, w, s, count;

  explicit Genotypes(std::vector<std::string> rows) : codes(std::move(rows)) {
    n = static_cast<int>(codes.size());
    m = static_cast<int>(codes[0].size());
    p.assign(m, 0.0);
    for (int j = 0; j < m; ++j) {
      double sum = 0;
      int called = 0;
      for (int i = 0; i < n; ++i)
        if (codes[i][j] != '5') sum += codes[i][j] - '0', ++called;
      p[j] = sum / called / 2;
    }
    Z.allocate(n, m);
    s.assign(n, 0.0);
    count.assign(n, 0.0);
    w.assign(m, 0.0);
    for (int j = 0; j < m; ++j) w[j] = 1.0 / (2 * p[j] * (1 - p[j]));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < m; ++j) {
        if (codes[i][j] == '5') continue;
        Z(i + 1, j + 1) = (codes[i][j] - '0') - 2 * p[j];
        s[i] += 2 * p[j] * (1 - p[j]);
        count[i] += 1;
      }
  }
  genomic::genotype_stats stats() const { return {p, w, s, p}; }
  // sum over SNPs of z_ij f_j z_kj
  double zfz(int i, int k, const std::function<double(int)>& f) const {
    double t = 0;
    for (int j = 1; j <= m; ++j) t += Z(i, j) * f(j - 1) * Z(k, j);
    return t;
  }
};

sparse::densem zeros(int n) {
  sparse::densem g;
  sparse::init_densem(g, n);
  return g;
}

class MakeG : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_units(); }
  void TearDown() override { rt::reset_units(); }
  // make_g in the test directory; its standard output and whether it stopped.
  testsupport::captured run(const Genotypes& d, sparse::densem& G, int whichG,
                            const genomic::genotype_stats* stats = nullptr) {
    const genomic::genotype_stats s = stats ? *stats : d.stats();
    return capture_stdout([&] { genomic::make_g(s, G, d.Z, whichG, opt, st); });
  }
  std::string sum2pq_file() const { return token_line(dir.read("sum2pq")); }

  testsupport::TempDir dir;
  testsupport::InDir in{dir.path()};
  genomic::genomic_options opt;
  genomic::gmatrix_state st;
};

TEST_F(MakeG, ThreeAnimalsTwoSnps) {
  const Genotypes d({"01", "12", "20"});
  EXPECT_EQ(d.p, (std::vector<double>{0.5, 0.5}));
  const double want[3][3] = {{1, 0, -1}, {0, 1, -1}, {-1, -1, 2}};

  sparse::densem G = zeros(3);
  auto r = run(d, G, 1);
  ASSERT_FALSE(r.stopped) << r.out;
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(G.x(i, k), want[i - 1][k - 1]) << i << "," << k;
  EXPECT_EQ(st.sum2pq, 1.0);
  EXPECT_EQ(sum2pq_file(), "1.0000000000000000");
  auto out = lines_of(r.out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], "");
  EXPECT_EQ(out[1], " Calculating G Matrix ");
  EXPECT_NE(r.out.find("    Dgemm MKL #threads= "), std::string::npos);
  EXPECT_NE(r.out.find("\n\n Scale by Sum(2pq). Average:   1.0000000000000000"), std::string::npos) << r.out;

  // whichScale 4: the same unscaled product, the file holds 1.0.
  opt.whichScale = 4;
  st.sum2pq = 0;
  G = zeros(3);
  r = run(d, G, 1);
  EXPECT_EQ(G.x(3, 3), 2.0);
  EXPECT_EQ(st.sum2pq, 1.0);
  EXPECT_EQ(sum2pq_file(), "1.0000000000000000");
}

// Every method and scaling on a fixture with missing codes, against the dense reference.
TEST_F(MakeG, MethodsAndScalesAgainstDenseReference) {
  const Genotypes d({"0125120", "1112050", "2201212", "1510221", "0222101"});
  const int n = d.n;
  auto s_of = [&](int i) { return d.s[i - 1]; };
  auto c_of = [&](int i) { return d.count[i - 1]; };
  auto one = [](int) { return 1.0; };
  auto wj = [&](int j) { return d.w[j]; };
  double trace = 0;
  for (int i = 1; i <= n; ++i) trace += d.zfz(i, i, one);

  struct Case {
    const char* what;
    int whichG, whichScale;
    std::function<double(int, int)> g;  // expected G(i, k)
    double divisor;
  };
  double mean_s = 0, mean_c = 0;
  for (int i = 1; i <= n; ++i) mean_s += s_of(i) / n, mean_c += c_of(i) / n;
  // Diagonal of the UAR relationship: 1 + sum over z != 0 of ((z-1)(z+2p) + 2p^2) w / count.
  auto uar = [&](int i) {
    double t = 0;
    for (int j = 1; j <= d.m; ++j) {
      const double z = d.Z(i, j), p = d.p[j - 1];
      if (z != 0) t += ((z - 1) * (z + 2 * p) + 2 * p * p) / d.w[j - 1];
    }
    return 1 + t / c_of(i);
  };
  const std::vector<Case> cases = {
      {"ZZ'/sqrt(s s)", 1, 1, [&](int i, int k) { return d.zfz(i, k, one) / std::sqrt(s_of(i) * s_of(k)); }, 0},
      {"ZZ'/trace", 1, 2, [&](int i, int k) { return d.zfz(i, k, one) / (trace / n); }, trace / n},
      {"ZDZ'/sqrt(c c)", 4, 1, [&](int i, int k) { return d.zfz(i, k, wj) / std::sqrt(c_of(i) * c_of(k)); }, 0},
      {"UAR diagonal", 3, 1,
       [&](int i, int k) { return i == k ? uar(i) : d.zfz(i, k, one) / std::sqrt(c_of(i) * c_of(k)); }, 0},
  };
  for (const auto& c : cases) {
    opt.whichScale = c.whichScale;
    genomic::genotype_stats stats = d.stats();
    if (c.whichG != 1) stats.animal_scale = d.count;  // methods 2 to 5 divide by the SNP count
    sparse::densem G = zeros(n);
    auto r = run(d, G, c.whichG, &stats);
    ASSERT_FALSE(r.stopped) << c.what << r.out;
    for (int i = 1; i <= n; ++i)
      for (int k = 1; k <= n; ++k) EXPECT_NEAR(G.x(i, k), c.g(i, k), 1e-12) << c.what << " " << i << "," << k;
    const double divisor = c.whichScale == 1 ? (c.whichG == 1 ? mean_s : mean_c) : c.divisor;
    EXPECT_NEAR(st.sum2pq, divisor, 1e-14) << c.what;
    std::istringstream f(dir.read("sum2pq"));
    double v = 0;
    f >> v;
    EXPECT_EQ(v, st.sum2pq) << c.what;
  }

  // Method 5: the Gaussian kernel of the squared distances, theta the bandwidth, left unscaled.
  opt.whichScale = 4;
  opt.bandwidth = 2.0;
  opt.whichEDM = 2;
  auto dist = [&](int i, int k) { return d.zfz(i, i, one) + d.zfz(k, k, one) - 2 * d.zfz(i, k, one); };
  double dbar = 0;
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= n; ++k) dbar += dist(i, k) / (n * n);
  sparse::densem G = zeros(n);
  auto r = run(d, G, 5);
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= n; ++k) EXPECT_NEAR(G.x(i, k), std::exp(-dist(i, k) / (dbar * 2.0)), 1e-12);
  EXPECT_EQ(sum2pq_file(), "1.0000000000000000");
  EXPECT_EQ(r.out.find("Computing scale"), std::string::npos);

  // whichEDM 3: the message, and G keeps the squared distances.
  opt.whichEDM = 3;
  G = zeros(n);
  r = run(d, G, 5);
  ASSERT_FALSE(r.stopped);
  EXPECT_NE(token_line(r.out).find("Error. EDM which not valid 3"), std::string::npos) << r.out;
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= n; ++k) EXPECT_NEAR(G.x(i, k), dist(i, k), 1e-12);
}

// The correction of Gianola et al. by hand: q = (.2, .4, .6) gives mean .4, variance .04, c 5,
// alpha 2, beta 3, p0 .4, q0 .6, H = .64/3, x = .04 + 2H 7/5, x k = 1.912.
TEST_F(MakeG, GianolaScaleByHand) {
  const std::vector<double> q{0.2, 0.4, 0.6};
  auto quiet = capture_stdout([&] { EXPECT_NEAR(genomic::gianola_scale(q, 10), 1.912, 1e-12); });
  EXPECT_EQ(quiet.out, "");
  auto loud = capture_stdout([&] { genomic::gianola_scale(q, 11); });
  auto out = lines_of(loud.out);
  ASSERT_EQ(out.size(), 7u) << loud.out;
  EXPECT_EQ(out[0], "   Computing scale (not necessarily applied) using correction by Gianola et al 2009");
  EXPECT_EQ(out[3], "      Alpha & Beta:            2.0000      3.0000");
  EXPECT_EQ(out[6], "      Scale x & x*k:           0.6373      1.9120");

  // whichScale 3 divides G by it; the report lines appear with msg 11 whatever the scale.
  const Genotypes d({"01", "12", "20"});
  opt.whichScale = 3;
  genomic::genotype_stats stats = d.stats();
  stats.freq_scale = q;
  sparse::densem G = zeros(3);
  auto r = run(d, G, 1, &stats);
  EXPECT_NEAR(G.x(3, 3), 2 / 1.912, 1e-12);
  EXPECT_NEAR(st.sum2pq, 1.912, 1e-12);
  EXPECT_NE(r.out.find("\n\n Scale by Gianola et al. 2009   1.91199999"), std::string::npos) << r.out;
}

// Stops: the method before anything is built, the scale and an unusable divisor after the product;
// none of them leaves a divisor file or changes the module value.
TEST_F(MakeG, StopsLeaveNoDivisor) {
  const Genotypes d({"01", "12", "20"});
  const Genotypes flat({"11", "11", "11"});  // Z = 0: zero trace, equal frequencies
  struct Case {
    const char* what;
    const Genotypes* data;
    int whichG, whichScale;
    std::string first_tokens;
  };
  const Case cases[] = {
      {"method 0", &d, 0, 1, "G method not implemented 0"},
      {"method 6", &d, 6, 1, "G method not implemented 6"},
      {"scale 7", &d, 1, 7, "wrong whichscale 7"},
      {"zero trace", &flat, 1, 2, "ERROR: make_g() divisor of G is zero or not finite; whichScale, divisor: 2 0.0000000000000000"},
      {"equal frequencies", &flat, 1, 3, "ERROR: make_g() divisor of G is zero or not finite; whichScale, divisor: 3 NaN"},
  };
  for (const auto& c : cases) {
    opt.whichScale = c.whichScale;
    st.sum2pq = -1;
    sparse::densem G = zeros(3);
    auto r = run(*c.data, G, c.whichG);
    EXPECT_TRUE(r.stopped) << c.what;
    EXPECT_FALSE(dir.exists("sum2pq")) << c.what;
    EXPECT_EQ(st.sum2pq, -1) << c.what;
    const auto out = lines_of(r.out);
    ASSERT_FALSE(out.empty()) << c.what;
    EXPECT_EQ(token_line(out.back()), c.first_tokens) << c.what;
    if (c.whichG == 0 || c.whichG == 6) {
      EXPECT_EQ(out.size(), 1u) << c.what;
    }
  }

  // A G of another order than Z's rows.
  sparse::densem G = zeros(2);
  auto r = run(d, G, 1);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(token_line(r.out), "ERROR: make_g() size of G does not fit: 2 expected: 3");
}

// G of the example data (the generator's default evaluation, 500 animals x 2,000 SNPs with missing
// codes) with the default method and scale, against the sums taken animal pair by pair.
TEST_F(MakeG, ExampleDataAgainstIndependentSums) {
  auto g = testsupport::run(testsupport::program_path("gen_example"), {"--out", dir.path().string(), "--report", "0"},
                            dir.path());
  ASSERT_EQ(g.status, 0) << g.err;
  std::vector<std::string> rows;
  for (const auto& line : lines_of(dir.read("true_genotypes.txt"))) rows.push_back(line.substr(line.rfind(' ') + 1));
  ASSERT_EQ(rows.size(), 500u);
  const Genotypes d(rows);
  ASSERT_EQ(d.m, 2000);
  sparse::densem G = zeros(d.n);
  auto r = run(d, G, 1);
  ASSERT_FALSE(r.stopped) << r.out;
  double worst = 0;
  for (int i = 1; i <= d.n; ++i)
    for (int k = 1; k <= i; ++k) {
      double t = 0;
      for (int j = 0; j < d.m; ++j) {
        const char a = d.codes[i - 1][j], b = d.codes[k - 1][j];
        if (a == '5' || b == '5') continue;
        t += ((a - '0') - 2 * d.p[j]) * ((b - '0') - 2 * d.p[j]);
      }
      const double want = t / std::sqrt(d.s[i - 1] * d.s[k - 1]);
      worst = std::max({worst, std::abs(G.x(i, k) - want), std::abs(G.x(k, i) - want)});
    }
  EXPECT_LT(worst, 1e-12);
  double mean = 0;
  for (double v : d.s) mean += v;
  EXPECT_NEAR(st.sum2pq, mean / d.n, 1e-12);
}

} // namespace
