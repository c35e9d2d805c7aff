// Genomic set-up, APY road: the packed block form (type 2) from the SNP file to the saved blocks of
// G and of its APY inverse, the block file read back, the minimal genotype preparation, and the
// full APY inverse (type 1); checked against G, its blend and tuning and the APY inverse formed
// densely in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "apy_fixture.hpp"
#include "genotypes/packed.hpp"
#include "setup_fixture.hpp"

namespace {

using setupfix::Mat;
using testsupport::lines_of;
using testsupport::tokens_of;

// Genotyped animals in cross-reference order and their core flags (column 3): np = 2, ny = 4.
const std::vector<int> animals = {8, 3, 5, 6, 1, 7};
const std::vector<int> core = {1, 0, 1, 0, 0, 0};
constexpr int nsnp = 80;

// Codes 0, 1, 2 and, with missing, a few 5s; fixed by the seed.
std::vector<std::string> make_codes(bool missing) {
  std::mt19937 gen(29);
  const std::vector<double> w = missing ? std::vector<double>{30, 40, 25, 0, 0, 5} : std::vector<double>{30, 40, 30};
  std::discrete_distribution<int> value(w.begin(), w.end());
  std::vector<std::string> rows(animals.size(), std::string(nsnp, '0'));
  for (auto& r : rows)
    for (char& c : r) c = static_cast<char>('0' + value(gen));
  return rows;
}

// G of the blocks, independently: p over the called genotypes, z = x - 2p (0 when missing), s_i the
// sum of 2p(1 - p) over the SNPs animal i has, G_ik = z_i.z_k / sqrt(s_i s_k).
Mat reference_g(const std::vector<std::string>& rows) {
  const std::size_t n = rows.size(), m = rows[0].size();
  std::vector<double> p(m, 0.0);
  for (std::size_t j = 0; j < m; ++j) {
    double sum = 0, called = 0;
    for (const auto& r : rows)
      if (r[j] != '5') sum += r[j] - '0', called += 1;
    p[j] = sum / called / 2.0;
  }
  std::vector<double> s(n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < m; ++j)
      if (rows[i][j] != '5') s[i] += 2 * p[j] * (1 - p[j]);
  auto z = [&](std::size_t i, std::size_t j) { return rows[i][j] == '5' ? 0.0 : rows[i][j] - '0' - 2 * p[j]; };
  Mat g(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t j = 0; j < m; ++j) g[i][k] += z(i, j) * z(k, j);
      g[i][k] /= std::sqrt(s[i] * s[k]);
    }
  return g;
}

// A22 of the animals above from the tabular A of the fixture's pedigree.
Mat reference_a22() {
  const Mat a = setupfix::tabular_a();
  Mat r(animals.size(), std::vector<double>(animals.size()));
  for (std::size_t i = 0; i < animals.size(); ++i)
    for (std::size_t j = 0; j < animals.size(); ++j) r[i][j] = a[animals[i]][animals[j]];
  return r;
}

// The APY inverse of g in file order (non-core pairs off the diagonal 0), from the exact inverse of
// the APY matrix built in the fixture.
Mat apy_inverse(const Mat& g) {
  const genomic::apy a = apytest::partition(core);
  const auto n = static_cast<std::int64_t>(g.size());
  apytest::Mat G(n, n);
  for (std::int64_t i = 1; i <= n; ++i)
    for (std::int64_t j = 1; j <= n; ++j) G(i, j) = g[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
  const apytest::Mat inv = apytest::lu_inverse(apytest::apy_matrix(apytest::blocks_of(G, a)));
  Mat r(g.size(), std::vector<double>(g.size(), 0.0));
  for (std::int64_t i = 1; i <= n; ++i)
    for (std::int64_t j = 1; j <= n; ++j)
      if (i == j || core[static_cast<std::size_t>(i - 1)] || core[static_cast<std::size_t>(j - 1)])
        r[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] = inv(a.perm(i), a.perm(j));
  return r;
}

// Text element list "i j v" into (i, j) -> v.
std::map<std::pair<int, int>, double> elements(const std::string& text) {
  std::map<std::pair<int, int>, double> r;
  for (const auto& l : lines_of(text)) {
    const auto t = tokens_of(l);
    EXPECT_EQ(t.size(), 3u) << l;
    if (t.size() == 3) r[{std::stoi(t[0]), std::stoi(t[1])}] = std::stod(t[2]);
  }
  return r;
}

// Every element the APY blocks hold (i <= j in file positions) against ref times w.
void expect_block_elements(const std::map<std::pair<int, int>, double>& got, const Mat& ref, double w) {
  const int np = 2, ny = 4;
  EXPECT_EQ(got.size(), static_cast<std::size_t>(np * (np + 1) / 2 + np * ny + ny));
  for (const auto& [ij, v] : got) {
    const auto [i, j] = ij;
    EXPECT_LE(i, j);
    EXPECT_TRUE(i == j || core[static_cast<std::size_t>(i - 1)] || core[static_cast<std::size_t>(j - 1)]) << i << " " << j;
    EXPECT_NEAR(v, w * ref[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)], 1e-10) << i << " " << j;
  }
}

class SetupApy : public setupfix::Setup {
protected:
  void write_data(const std::vector<std::string>& rows, const std::string& id_pad = "") {
    std::string ped, xref, snp;
    for (const auto& r : setupfix::pedigree_rows)
      ped += std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " 0 0 0 0 0 0 ID" +
             std::to_string(r[0]) + "\n";
    for (std::size_t i = 0; i < animals.size(); ++i) {
      xref += std::to_string(animals[i]) + " ID" + std::to_string(animals[i]) + " " + std::to_string(core[i]) + "\n";
      snp += "ANIM000" + std::to_string(animals[i]) + id_pad + " " + rows[i] + "\n";
    }
    dir.write("ped.txt", ped);
    dir.write("snp.txt_XrefID", xref);
    dir.write("snp.txt", snp);
  }

  // The options after the reader has taken OPTION Apy (condition core.ge.1 on column 3) with
  // no_quality_control; type 2 with noA22directinv, which runs the A22-inverse components too.
  static void apy_options(int type) {
    auto& o = genomic::options();
    auto& a = genomic::apy_data();
    a.type = type;
    a.pos = 3, a.group = "p", a.op = "ge", a.threshold = 1;
    o.apy_on = o.ApyGi.make = true;
    o.no_quality_control = true;
    o.binaries_files = false;
    if (type == 1) {
      o.apy_full = true;
      return;
    }
    o.apy_blocks = true;
    o.noA22directinv = 1;
    o.H_method = 7;
    for (auto* m : {&o.G, &o.A22, &o.Gi, &o.A22i, &o.GimA22i}) m->make = m->read = false;
  }
};

TEST_F(SetupApy, BlockRoadMatchesDenseReference) {
  const auto rows = make_codes(true);
  write_data(rows);
  apy_options(2);
  auto& o = genomic::options();
  o.TauOmega = {1.5, 1.0};
  o.GammaDelta = {0.01, 0.02};
  o.G.save = o.Gi.save = true;
  o.G.file_name = "Gapy";
  o.Gi.file_name = "Giapy";
  o.saveDiagApyGiRen = true;
  o.set_readOrigId(true);
  o.set_msg(1);
  const auto c = run();
  ASSERT_FALSE(c.stopped) << c.out;

  // Memory: no dense matrix of order ngen, the six lines of the APY record.
  for (const char* label : {"   dense A:       ", "   dense A22:     ", "   dense GmA22:   ", "   dense Xeye:    ",
                            "   dense Gpcg:    ", "   dense Gi:      ", "   dense A22i:    ", "   dense GimA22i: "})
    EXPECT_TRUE(has(c, std::string(label) + "not allocated\n")) << label;
  for (const char* label : {"   Apy Gpp:       ", "   Apy Gpy:       ", "   Apy Gyy:       ", "   Apy Mp:        ",
                            "   Apy misc real: ", "   Apy misc int:  "})
    EXPECT_TRUE(has(c, std::string(label) + "     0.000 GB \n")) << label;
  EXPECT_FALSE(has(c, "   Apy:           "));

  for (const char* line : {"This routine supports minimal options and no quality control.\n",
                           " Blend G as alpha*G + beta*A22: (alpha,beta)     0.950     0.050\n",
                           " Creating partial A22 for APY\n", " Saving dense APY-G (sorted) in file: \"Gapy\"\n",
                           " Adjusting APY G-inverse : Tau * G-inverse      1.500\n",
                           " Saving dense APY G-inverse (sorted) in file: \"Giapy\"\n"})
    EXPECT_TRUE(has(c, line)) << line;
  EXPECT_FALSE(has(c, "Calculating sum(A22)"));
  EXPECT_FALSE(dir.exists("freqdata.count"));  // no full preparation ran

  // Frequencies over the called genotypes.
  const auto freq = lines_of(dir.read("freqdata.count_apy"));
  ASSERT_EQ(freq.size(), static_cast<std::size_t>(nsnp));
  double sum = 0, called = 0;
  for (const auto& r : rows)
    if (r[0] != '5') sum += r[0] - '0', called += 1;
  char want[32];
  std::snprintf(want, sizeof want, "%10d%10.6f", 1, sum / called / 2);
  EXPECT_EQ(freq[0], want);

  // sum2pq holds the mean of the animals' divisors.
  Mat g = reference_g(rows);
  {
    std::vector<double> p(nsnp);
    for (int j = 0; j < nsnp; ++j) {
      double s = 0, k = 0;
      for (const auto& r : rows)
        if (r[j] != '5') s += r[j] - '0', k += 1;
      p[j] = s / k / 2;
    }
    double mean = 0;
    for (const auto& r : rows)
      for (int j = 0; j < nsnp; ++j)
        if (r[j] != '5') mean += 2 * p[j] * (1 - p[j]);
    mean /= static_cast<double>(rows.size());
    EXPECT_NEAR(std::stod(tokens_of(dir.read("sum2pq"))[0]), mean, 1e-12);
  }

  const Mat a22 = reference_a22();
  for (std::size_t i = 0; i < g.size(); ++i)
    for (std::size_t j = 0; j < g.size(); ++j) g[i][j] = 0.95 * g[i][j] + 0.05 * a22[i][j] + 0.02 + (i == j ? 0.01 : 0.0);
  const Mat gt = setupfix::tuned(g, a22);
  expect_block_elements(elements(dir.read("Gapy")), gt, 1.0);
  const Mat gi = apy_inverse(gt);
  expect_block_elements(elements(dir.read("Giapy")), gi, 1.5);

  // Diagonal report: the original identifier twice and the diagonal, in file order.
  const auto diag = lines_of(dir.read("DiagApyGi_ren.txt"));
  ASSERT_EQ(diag.size(), animals.size());
  for (std::size_t i = 0; i < animals.size(); ++i) {
    const auto t = tokens_of(diag[i]);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], "ID" + std::to_string(animals[i]));
    EXPECT_EQ(t[1], t[0]);
    EXPECT_NEAR(std::stod(t[2]), 1.5 * gi[i][i], 5.1e-4);
  }
  // No matrix of order ngen was made.
  const auto& s = genomic::setup_data();
  EXPECT_EQ(s.Gi.x.rows(), 0);
  EXPECT_EQ(genotypes::state().M.kind, genotypes::genotype_matrix::holds::nothing);
}

TEST_F(SetupApy, BlockFileReadBackSkipsTheSnpFile) {
  write_data(make_codes(true));
  apy_options(2);
  auto& o = genomic::options();
  o.AlphaBeta = {1.0, 0.0};
  o.ApyGi.save = true;
  o.ApyGi.file_name = "blocks.apy";
  auto c = run();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has(c, " Calculating sum(A22) for tuned G\n"));
  EXPECT_FALSE(has(c, "Blend G"));
  const genomic::apy made = genomic::apy_data();

  reset_all();
  setupfix::Setup::SetUp();
  write_data(make_codes(true));
  dir.write("snp.txt", "not read\n");
  apy_options(2);
  o.ApyGi.make = o.read_snp_file = false;
  o.ApyGi.read = true;
  o.ApyGi.file_name = "blocks.apy";
  c = run();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has(c, " Reading block ApyGi from file: \"blocks.apy\"\n"));
  EXPECT_FALSE(has(c, "Reading SNP file"));
  const genomic::apy& back = genomic::apy_data();
  for (std::int64_t j = 1; j <= 2; ++j)
    for (std::int64_t i = j; i <= 2; ++i) EXPECT_EQ(back.Gpp(i, j), made.Gpp(i, j));
  for (std::int64_t j = 1; j <= 4; ++j) {
    EXPECT_EQ(back.Gyy(j), made.Gyy(j));
    for (std::int64_t i = 1; i <= 2; ++i) EXPECT_EQ(back.Gpy(i, j), made.Gpy(i, j));
  }
}

TEST_F(SetupApy, PackedReadingOfSeventeenSnps) {
  std::vector<std::string> rows;
  for (const auto& r : make_codes(false)) rows.push_back(r.substr(0, 17));
  write_data(rows, std::string(40, 'X'));  // the genotype strings start past column 50
  apy_options(2);
  const auto c = run();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has(c, "    Format: integer genotypes (0 to 5) to packed-integer array\n"));
  EXPECT_TRUE(has(c, "    array size: 2 x 6\n"));
  EXPECT_TRUE(has(c, "\n Genotypes missings (%):  0.000\n"));
  // Core animals 8 and 5 (lines 1 and 3) in columns 1 and 2, the others after them.
  const genomic::apy& a = genomic::apy_data();
  std::vector<std::int8_t> back(17);
  genotypes::unpack_genotypes_i1({a.Mp.col(2), 2}, back, 17);
  for (int j = 0; j < 17; ++j) EXPECT_EQ(back[static_cast<std::size_t>(j)], rows[2][static_cast<std::size_t>(j)] - '0');
}

// make_g_apy_minimal on a record packed here: 3 animals, SNP 2 monomorphic.
class MinimalPreparation : public SetupApy {
protected:
  void SetUp() override {
    SetupApy::SetUp();
    const std::vector<std::vector<std::int32_t>> codes = {{0, 2, 1, 1}, {1, 2, 2, 0}, {2, 2, 1, 5}};
    a.nGen = 3, a.nSNP = 4, a.nwords = 1;
    a.Mp.allocate(1, 3);
    for (std::int32_t i = 1; i <= 3; ++i) genotypes::pack_genotypes({a.Mp.col(i), 1}, codes[static_cast<std::size_t>(i - 1)], 4);
    stats.freq_scale.allocate(4, 1, 0.0);
  }
  testsupport::captured prepare(std::int32_t whichG, std::int32_t whichfreq) {
    return testsupport::capture_stdout([&] { genomic::make_g_apy_minimal(stats, a, whichG, whichfreq, opt, g); });
  }
  genomic::apy a;
  genotypes::qc_results stats;
  genomic::genomic_options opt;
  genotypes::genotype_state g;
};

TEST_F(MinimalPreparation, FrequenciesWeightsAndScales) {
  opt.set_msg(1);
  auto c = prepare(1, 2);
  ASSERT_FALSE(c.stopped) << c.out;
  // p = 0.5, 1, 2/3, 1/4 (SNP 4 called twice).
  const double p[4] = {0.5, 1.0, 2.0 / 3.0, 0.25};
  EXPECT_EQ(lines_of(dir.read("freqdata.count_apy"))[0], "         1  0.500000");
  EXPECT_EQ(stats.inv_2pq(2), static_cast<double>(1.0e-5f));
  EXPECT_EQ(tokens_of(c.out.substr(c.out.find("!!! Locus with 0. variance,  total="))).at(6), "1");
  double S = 0;
  for (double f : p) S += 2 * f * (1 - f);
  EXPECT_NEAR(a.sum2pq, S, 1e-14);
  // Animal 3 misses SNP 4: its divisor drops that SNP's term, its row factor rises.
  EXPECT_NEAR(a.animal_scale(1), S, 1e-14);
  EXPECT_NEAR(a.animal_scale(3), S - 2 * 0.25 * 0.75, 1e-14);
  EXPECT_NEAR(a.animal_weight(3), std::sqrt(S / (S - 0.375)), 1e-14);
  EXPECT_EQ(a.animal_weight(1), 1.0);
  EXPECT_TRUE(has(c, "\n Genotypes missings (%):  8.333\n")) << c.out;
  EXPECT_NEAR(g.snp_freq(3), 2.0 / 3.0, 1e-15);
  EXPECT_EQ(g.snp_weight.size(), 4);

  // whichfreq 1: centring at 0.5 everywhere, S = m/2 whatever the genotypes.
  c = prepare(1, 1);
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_EQ(a.freq(2), 0.5);
  EXPECT_EQ(a.sum2pq, 2.0);
}

TEST_F(MinimalPreparation, Stops) {
  struct error_case {
    std::int32_t whichG, whichfreq, scale;
    const char* message;
    bool file;
  };
  const error_case cases[] = {
      {2, 2, 2, "G method not implemented", false},
      {1, 5, 2, "Wrong value estfreq", true},
      {1, 2, -1, "Wrong value estfreq", true},
      {1, 0, 2, " whichfreq 0 (frequencies from FreqFile) is not available with APY blocks", true},
      {1, 2, 0, " whichfreqScale 0 (frequencies from FreqFile)", true},
  };
  for (const auto& e : cases) {
    std::filesystem::remove(dir / "freqdata.count_apy");
    opt.qc.whichfreqScale = e.scale;
    const auto c = prepare(e.whichG, e.whichfreq);
    EXPECT_TRUE(c.stopped) << e.message;
    EXPECT_TRUE(has(c, "This routine supports minimal options and no quality control.\n"));
    EXPECT_TRUE(has(c, e.message)) << c.out;
    EXPECT_EQ(dir.exists("freqdata.count_apy"), e.file) << e.message;
    if (e.whichG != 1) {
      EXPECT_TRUE(a.freq.empty());  // the record is not touched
    }
  }
}

TEST_F(SetupApy, FullApyInverseReplacesGi) {
  const auto rows = make_codes(false);
  write_data(rows);
  apy_options(1);
  auto& o = genomic::options();
  o.AlphaBeta = {1.0, 0.0};
  o.GammaDelta = {0.05, 0.0};
  o.tunedG_on = false;
  o.Gi.save = true;
  o.Gi.file_name = "Gi.bin";
  o.binaries_files = true;
  o.qc.minfreq = 0.0;
  const auto c = run();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has(c, " The G-inverse will be completely replaced with an \"APY\" G-inverse.\n"));
  EXPECT_TRUE(has(c, " Skip nonzero elements for APY-G-inverse \n"));

  Mat g = reference_g(rows);
  for (std::size_t i = 0; i < g.size(); ++i) g[i][i] += 0.05;
  const Mat gi = apy_inverse(g);
  const auto& s = genomic::setup_data();
  for (std::int64_t i = 1; i <= 6; ++i)
    for (std::int64_t j = 1; j <= 6; ++j)
      EXPECT_NEAR(s.Gi.x(i, j), gi[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)], 1e-10) << i << j;
  EXPECT_EQ(s.Gi.x(2, 4), 0.0);

  // Binary records (length, i, j, value, length): one per non-zero element of the upper triangle.
  std::ifstream in(dir / "Gi.bin", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size() % 24, 0u);
  EXPECT_EQ(bytes.size() / 24, 3u + 8u + 4u);
  for (std::size_t r = 0; r < bytes.size(); r += 24) {
    double v;
    std::memcpy(&v, bytes.data() + r + 12, 8);
    EXPECT_NE(v, 0.0);
  }
}

} // namespace
