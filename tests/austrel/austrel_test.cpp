// Austrel end to end: the start (SNP_file, the option check, the refused combinations and option
// values, the random types), the default map and the map order, the inputs ("sum2pq", solutions,
// "xx_ija"), and the files against a dense computation in the test from the genotypes, the G and
// A22 inverses the set-up reads, the solutions and the divisor, the window variances and segments
// included; Miravet reads every "snp_pred" to its end and predicts sum a (x - 2p) 0.9746794 from it.
// The plot scripts: their texts, their start without a shell, and gnuplot and Rscript drawing them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "../support/capture.hpp"
#include "../support/run.hpp"
#include "fixture.hpp"

using namespace testsupport;
using namespace austreltest;

namespace {

const std::string prog = program_path("austrel");

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Pedigree of 12 animals (founders 1..4); 8 genotyped at 48 SNPs (the SNP file's genotypes start
// after the first 50 columns' last blank), genotype k being animal genId[k].
const int nped = 12, nsnp = 48;
const std::vector<std::array<int, 3>> ped12 = {{1, 0, 0},  {2, 0, 0},  {3, 0, 0},  {4, 0, 0},
                                               {5, 1, 2},  {6, 1, 2},  {7, 3, 4},  {8, 5, 7},
                                               {9, 5, 7},  {10, 6, 8}, {11, 6, 9}, {12, 10, 11}};
const std::vector<int> genId = {5, 7, 8, 9, 10, 11, 12, 3};
const int ngen = 8;

// Genotype codes, every SNP polymorphic.
int code(int i, int j) { return std::min(2, static_cast<int>((wobble(i + 1, j + 2, 9) + 1) * 1.5)); }

// A random effect: its levels, type, file and covariance matrix (rows of its group's matrix), or a
// fixed effect (empty type). A group of two takes the next effect with it.
struct Effect {
  int levels;
  std::string type = {};
  std::string file = {};
  std::string cov = {};
  int group = 1;
};

std::string parfile(int ntrait, const std::vector<Effect>& effects, const std::string& options) {
  std::string p = "DATAFILE\ndata\nNUMBER_OF_TRAITS\n" + std::to_string(ntrait) + "\nNUMBER_OF_EFFECTS\n" +
                  std::to_string(effects.size()) + "\nOBSERVATION(S)\n";
  for (int t = 0; t < ntrait; ++t) p += std::to_string(3 + t) + " ";
  p += "\nWEIGHT(S)\n\nEFFECTS:\n";
  for (const auto& e : effects) {
    for (int t = 0; t < ntrait; ++t) p += "2 ";
    p += std::to_string(e.levels) + " cross\n";
  }
  p += "RANDOM_RESIDUAL VALUES\n";
  for (int i = 0; i < ntrait; ++i) {
    for (int j = 0; j < ntrait; ++j) p += i == j ? "1.0 " : "0.0 ";
    p += "\n";
  }
  for (std::size_t e = 0; e < effects.size(); ++e) {
    if (effects[e].type.empty()) continue;
    p += "RANDOM_GROUP\n" + std::to_string(e + 1);
    for (int k = 1; k < effects[e].group; ++k) p += " " + std::to_string(e + 1 + k);
    p += "\nRANDOM_TYPE\n" + effects[e].type + "\nFILE\n" + effects[e].file + "\n(CO)VARIANCES\n" + effects[e].cov;
    e += static_cast<std::size_t>(effects[e].group - 1);
  }
  return p + options;
}

// Herd (3 levels) and the animal effect (variance 0.5).
const std::vector<Effect> one_trait = {{3}, {nped, "add_animal", "ped", "0.5\n"}};
const Mat gi = spd(ngen, 2.0, 0.2, 11), a22i = spd(ngen, 1.5, 0.15, 12);
const std::string known = "OPTION SNP_file snp\nOPTION no_quality_control\nOPTION verify_parentage 0\n"
                          "OPTION ReadGInverse\nOPTION ReadA22Inverse\n";
const std::string built = "OPTION SNP_file snp\nOPTION no_quality_control\nOPTION verify_parentage 0\n"
                          "OPTION thrWarnCorAG -1\nOPTION thrStopCorAG -1\n";
const double k_file = 7.25;

// Solutions of every equation of a model of ntrait traits and the levels given.
std::string solutions(int ntrait, const std::vector<int>& levels) {
  std::string s = "trait effect level solution\n";
  for (std::size_t e = 0; e < levels.size(); ++e)
    for (int l = 1; l <= levels[e]; ++l)
      for (int t = 1; t <= ntrait; ++t) {
        char b[80];
        std::snprintf(b, sizeof b, "%d %zu %d %.15g\n", t, e + 1, l, wobble(l, static_cast<int>(e) * 3 + t, 7));
        s += b;
      }
  return s;
}

// The input files: pedigree, genotypes and cross-reference, the inverses the set-up reads,
// "sum2pq" and the solutions.
void fixture(const TempDir& d, const std::string& par, int ntrait = 1, const std::vector<int>& levels = {3, nped}) {
  std::string ped, xref, snp;
  for (const auto& r : ped12)
    ped += std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " 0 2000 0 0 0 0 ID" +
           std::to_string(r[0]) + "\n";
  for (int i = 0; i < ngen; ++i) {
    xref += std::to_string(genId[i]) + " ID" + std::to_string(genId[i]) + "\n";
    std::string c;
    for (int j = 0; j < nsnp; ++j) c += static_cast<char>('0' + code(i, j));
    char id[16];
    std::snprintf(id, sizeof id, "ANIM%04d ", genId[i]);
    snp += id + c + "\n";
  }
  d.write("par", par);
  d.write("ped", ped);
  d.write("snp", snp);
  d.write("snp_XrefID", xref);
  d.write("data", "1 1 1.0 1.0\n");
  d.write("Gi", matrix_file(gi));
  d.write("A22i", matrix_file(a22i));
  d.write("sum2pq", std::to_string(k_file) + "\n");
  d.write("solutions", solutions(ntrait, levels));
}

RunResult austrel(const TempDir& d) {
  return run(prog, {}, d.path(), "par\n", {"OMP_NUM_THREADS=2", "OPENBLAS_NUM_THREADS=2"});
}

// The numbers of each line of a text.
std::vector<std::vector<double>> numbers(const std::string& text) {
  std::vector<std::vector<double>> r;
  for (const auto& l : lines_of(text)) {
    std::istringstream s(l);
    std::vector<double> v;
    for (double x; s >> x;) v.push_back(x);
    r.push_back(v);
  }
  return r;
}

// The genotypes centred by their frequencies: Z (ngen x nsnp) and p.
struct Centred {
  Mat z = Mat(ngen, std::vector<double>(nsnp));
  std::vector<double> p = std::vector<double>(nsnp, 0.0);
  Centred() {
    for (int j = 0; j < nsnp; ++j) {
      for (int i = 0; i < ngen; ++i) p[j] += code(i, j);
      p[j] /= 2.0 * ngen;
      for (int i = 0; i < ngen; ++i) z[i][j] = code(i, j) - 2 * p[j];
    }
  }
  std::vector<double> zt(const std::vector<double>& y) const {
    std::vector<double> a(nsnp, 0.0);
    for (int j = 0; j < nsnp; ++j)
      for (int i = 0; i < ngen; ++i) a[j] += z[i][j] * y[i];
    return a;
  }
};

// The solutions of the genotyped animals for trait t of an effect, as solutions() writes them.
std::vector<double> animal_solutions(int t, int effect) {
  std::vector<double> u;
  for (int i = 0; i < ngen; ++i) u.push_back(wobble(genId[i], (effect - 1) * 3 + t, 7));
  return u;
}

std::vector<double> predictions_from(const Mat& g, const std::vector<double>& u) {
  const auto y = times(g, u);
  std::vector<double> d(u.size());
  for (std::size_t i = 0; i < u.size(); ++i) d[i] = -(y[i] - u[i] * g[i][i]) / g[i][i];
  return d;
}

// The effects blocks of "snp_pred" after its header and frequencies.
struct SnpPred {
  std::vector<int> head;
  std::vector<std::string> freq_lines;
  std::vector<std::vector<double>> blocks;
};
SnpPred snp_pred(const std::string& text) {
  SnpPred r;
  const auto l = lines_of(text);
  std::istringstream h(l.at(0));
  for (int x; h >> x;) r.head.push_back(x);
  const std::size_t nf = (static_cast<std::size_t>(r.head.at(0)) + 9) / 10;
  r.freq_lines.assign(l.begin() + 1, l.begin() + 1 + static_cast<std::ptrdiff_t>(nf));
  for (std::size_t k = 1 + nf; k < l.size(); k += static_cast<std::size_t>(r.head[0])) {
    std::vector<double> b;
    for (std::size_t j = k; j < k + static_cast<std::size_t>(r.head[0]); ++j) b.push_back(std::stod(l.at(j)));
    r.blocks.push_back(b);
  }
  return r;
}

// Miravet on the genotype file "snp" and the run's "snp_pred": every prediction of every animal
// against sum a (x - 2p) 0.9746794 from the file's values.
void miravet_agrees(const TempDir& d) {
  const auto r = run(program_path("miravet"), {}, d.path(), "snp\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const SnpPred sp = snp_pred(d.read("snp_pred"));
  std::vector<double> p;
  for (const auto& l : sp.freq_lines) {
    std::istringstream s(l);
    for (double x; s >> x;) p.push_back(x);
  }
  ASSERT_EQ(p.size(), static_cast<std::size_t>(nsnp));
  const int nt = sp.head[1], nc = sp.head[2];
  ASSERT_EQ(sp.blocks.size(), static_cast<std::size_t>(nt * nc));
  const auto out = lines_of(d.read("SNP_predictions"));
  ASSERT_EQ(out.size(), static_cast<std::size_t>(ngen));
  for (int i = 0; i < ngen; ++i) {
    std::istringstream s(out[i].substr(16));
    for (int t = 0; t < nt; ++t)
      for (int c = 0; c < nc; ++c) {
        const auto& a = sp.blocks[static_cast<std::size_t>(c * nt + t)];
        double want = 0;
        for (int j = 0; j < nsnp; ++j) want += a[j] * (code(i, j) - 2 * p[j]);
        double got = 0;
        ASSERT_TRUE(s >> got) << out[i];
        EXPECT_NEAR(got, want * 0.9746794, 1e-3 + 1e-4 * std::fabs(want)) << i << " " << t << " " << c;
      }
  }
}

// The plot scripts in a folder, sorted.
std::vector<std::string> scripts(const TempDir& d) {
  std::vector<std::string> r;
  for (const auto& f : std::filesystem::directory_iterator(d.path())) {
    const std::string n = f.path().filename().string(), x = f.path().extension().string();
    if (x == ".gnuplot" || x == ".R") r.push_back(n);
  }
  std::sort(r.begin(), r.end());
  return r;
}

bool near_rel(double got, double want, double rel) { return std::fabs(got - want) <= rel * std::fabs(want) + 1e-12; }

} // namespace

TEST(Austrel, SnpFileIsRequiredBeforeTheGenomicOptions) {
  for (const std::string opt : {"", "OPTION SNP_file\n"}) {
    TempDir d;
    fixture(d, parfile(1, one_trait, opt + "OPTION variance_ase\n"));
    const auto r = austrel(d);
    EXPECT_EQ(r.status, 1) << opt;
    EXPECT_TRUE(has(r.out, "SNP_file option not provided or file not specified !!!")) << r.out;
    EXPECT_TRUE(has(r.out, "Austrel 1.39"));
    EXPECT_FALSE(has(r.out, "Options read from parameter file")) << "no genomic option read";
  }
}

// Stops between the option lines and the set-up, each after its message.
TEST(Austrel, OptionsRefused) {
  const std::string five = "\n In order to run Austrel with weights for G (ZDZ'):\n"
                           " create and save G inverse with Lindrel\n"
                           " with OPTION SaveGInverse in Lindrel parameter file\n"
                           " and then read G inverse with Austrel\n"
                           " with OPTION ReadGInverse in Austrel parameter file\n\n";
  const std::string gima22i = "\n Austrel can not run with OPTION ReadGimA22i\n" + five.substr(five.find(" create"));
  struct Case {
    std::string options, text;
  };
  const std::vector<Case> cases = {
      {built + "OPTION not_a_key 1\n", "OPTION NOT valid for this program"},
      {built + "OPTION weightedG w\n", five},
      {built + "OPTION ReadGimA22i\n", gima22i},
      {built + "OPTION ReadGimA22iOrig\nOPTION no_check_arg\n", gima22i},
      {built + "OPTION noA22directinv 1\n", "ERROR: The \"noA22directinv\" option is not supported in this program."},
      {built + "OPTION windows_variance 0\n", "OPTION windows_variance: a window needs 1 SNP or more, not 0"},
      {built + "OPTION SNP_moving_average -2\n", "OPTION SNP_moving_average: the average needs 1 SNP or more"},
      {built + "OPTION windows_variance_mbp 0\n", "OPTION windows_variance_mbp: a window must span more than 0"},
      {built + "OPTION whichqtldiv 5\n", "OPTION whichqtldiv: the divisor is 1, 2, 3 or 4, not 5"},
      {built + "OPTION solutions_Austrel\n", "OPTION solutions_Austrel needs the name of the solutions file"},
  };
  for (const auto& c : cases) {
    TempDir d;
    fixture(d, parfile(1, one_trait, c.options));
    const auto r = austrel(d);
    EXPECT_EQ(r.status, 1) << c.options << r.out;
    EXPECT_TRUE(has(r.out, c.text)) << c.options << r.out;
    EXPECT_FALSE(has(r.out, "Genomic Library")) << c.options << "stopped before the set-up";
  }
}

TEST(Austrel, RandomTypesOfTheSnpEffect) {
  {
    // Effect 2 of a user file type (8) is passed over with its line; effect 3 carries the SNPs.
    TempDir d;
    const std::vector<Effect> e = {{3}, {4, "user_file", "userf", "0.2\n"}, {nped, "add_animal", "ped", "0.5\n"}};
    fixture(d, parfile(1, e, known), 1, {3, 4, nped});
    d.write("userf", "1 1 1.0\n");
    const auto r = austrel(d);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(token_line(r.out), "unimplemented random type 8"));
    EXPECT_TRUE(has(r.out, "Modified relationship matrix (H) created for effect:   3"));
    const auto sol = lines_of(d.read("snp_sol"));
    ASSERT_EQ(sol.size(), static_cast<std::size_t>(nsnp)) << r.out;
    EXPECT_EQ(sol[0].substr(0, 20), "         1         3");
  }
  {
    // A single-step method whose set-up keeps no G inverse.
    TempDir d;
    fixture(d, parfile(1, one_trait, built + "OPTION H_method 4\n"));
    const auto r = austrel(d);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "G inverse or genotypes of the genotyped animals not available")) << r.out;
  }
  {
    TempDir d;
    fixture(d, parfile(1, {{3}, {nped, "diagonal", "ped", "0.5\n"}}, known));
    const auto r = austrel(d);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "Genetic additive with SNP was not found !!!")) << r.out;
  }
}

// One trait, known G and A22 inverses, the matrix file of the solver: every file against the
// dense computation.
TEST(Austrel, FilesAgainstADenseComputation) {
  TempDir d;
  fixture(d, parfile(1, one_trait, known + "OPTION variance_ase\n"));
  const int neq = 3 + nped;
  const Mat c = spd(neq, 0.05, 0.003, 13);
  d.write("xx_ija", xx_file(upper_rows(c), neq));
  const auto r = austrel(d);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const Centred g;
  const std::vector<double> u = animal_solutions(1, 2);
  const std::vector<double> dG = predictions_from(gi, u), dA = predictions_from(a22i, u);
  std::vector<double> a = g.zt(times(gi, dG));
  for (double& x : a) x /= k_file;

  // "dgv": trait, effect, animal, dG, dA.
  const auto dgv = numbers(d.read("dgv"));
  ASSERT_EQ(dgv.size(), static_cast<std::size_t>(ngen));
  for (int i = 0; i < ngen; ++i) {
    EXPECT_EQ(dgv[i][0], 1);
    EXPECT_EQ(dgv[i][1], 2);
    EXPECT_EQ(dgv[i][2], genId[i]);
    EXPECT_NEAR(dgv[i][3], dG[i], 5.1e-5);
    EXPECT_NEAR(dgv[i][4], dA[i], 5.1e-5);
  }
  EXPECT_EQ(lines_of(d.read("dgv"))[0].size(), 50u);

  // "snp_sol": the map columns of the default map, the effect, its weight and the tests.
  double spq = 0;
  for (int j = 0; j < nsnp; ++j) spq += 2 * a[j] * a[j] * g.p[j] * (1 - g.p[j]);
  const auto sol = numbers(d.read("snp_sol"));
  ASSERT_EQ(sol.size(), static_cast<std::size_t>(nsnp));
  for (int j = 0; j < nsnp; ++j) {
    const auto m = column(g.z, j), y = times(gi, m);
    std::vector<double> cy(ngen, 0.0);
    for (int i = 0; i < ngen; ++i)
      for (int l = 0; l < ngen; ++l) cy[i] += c[3 + genId[i] - 1][3 + genId[l] - 1] * y[l];
    const double x = dot(m, y), p = dot(y, cy), k2 = k_file * k_file;
    const double pev = p / k2, var = 0.5 * x / k2 - pev;
    const std::vector<double> want{1,   2,  j + 1.0, 1, 1, a[j], nsnp * 2 * a[j] * a[j] * g.p[j] * (1 - g.p[j]) / spq,
                                   var, a[j] / std::sqrt(var), two_sided_p(a[j] / std::sqrt(var)), pev,
                                   a[j] / std::sqrt(pev), two_sided_p(a[j] / std::sqrt(pev))};
    ASSERT_EQ(sol[j].size(), want.size()) << j;
    for (std::size_t f = 0; f < want.size(); ++f) EXPECT_TRUE(near_rel(sol[j][f], want[f], 1e-6)) << j << " " << f;
  }
  const std::string first = lines_of(d.read("snp_sol"))[0];
  EXPECT_EQ(first.size(), 50u + 1 + 8 * 15 - 1) << "5i10, 1x, eight g14.7 with a blank between";

  // "chrsnp": |a| over the standard deviation of the effects.
  const double sd = std::sqrt(sample_variance(a));
  const auto chr = numbers(d.read("chrsnp"));
  ASSERT_EQ(chr.size(), static_cast<std::size_t>(nsnp));
  for (int j = 0; j < nsnp; ++j) {
    EXPECT_EQ(chr[j], (std::vector<double>{1, 2, chr[j][2], j + 1.0, 1, 1}));
    EXPECT_NEAR(chr[j][2], std::fabs(a[j]) / sd, 1e-9);
  }

  // "snp_pred": counts, frequencies (10f6.3) and the effects (f20.10).
  const SnpPred sp = snp_pred(d.read("snp_pred"));
  EXPECT_EQ(sp.head, (std::vector<int>{nsnp, 1, 1, nped}));
  std::string freq;
  for (int j = 0; j < nsnp; ++j) {
    char b[16];
    std::snprintf(b, sizeof b, "%6.3f", g.p[j]);
    freq += b;
    if (j % 10 == 9 || j == nsnp - 1) freq += "\n";
  }
  std::string got_freq;
  for (const auto& l : sp.freq_lines) got_freq += l + "\n";
  EXPECT_EQ(got_freq, freq);
  ASSERT_EQ(sp.blocks.size(), 1u);
  for (int j = 0; j < nsnp; ++j) EXPECT_NEAR(sp.blocks[0][j], a[j], 6e-11);
  for (const auto& l : lines_of(d.read("snp_pred"))) EXPECT_TRUE(l.size() == 20 || l.size() == 60 || l.size() == 48) << l;

  EXPECT_TRUE(has(r.out, " extracting block ok\n quadrf tMGi Cuu22 GiM\n"));
  EXPECT_TRUE(has(r.out, " variance of ASE ok\n"));
  EXPECT_TRUE(has(r.out, "Solutions read from file: \"solutions\"\n"));
  EXPECT_TRUE(has(r.out, " Solutions for SNPs in file: \"snp_sol\"\n"
                         " Files for pedictions by SNP effects in file: \"snp_pred\"\n"
                         " Solutions for DGVs in file: \"dgv\"\n"));
  EXPECT_FALSE(has(r.out, "ATENTION"));
  miravet_agrees(d);
}

// Two traits and a group of two effects (direct and maternal): blocks in group and trait order,
// from the solutions themselves with snp_effect_gebv; one combination with austrel_trt_eff.
TEST(Austrel, GroupOfTwoEffectsAndTheirBlocks) {
  const std::vector<Effect> e = {{3}, {nped, "add_animal", "ped", "0.5 0.1 0.05 0.0\n0.1 0.4 0.0 0.02\n"
                                                                  "0.05 0.0 0.3 0.01\n0.0 0.02 0.01 0.2\n", 2},
                                 {nped}};
  const Centred g;
  auto effects_of = [&](int t, int f, bool dgv) {
    std::vector<double> u = animal_solutions(t, f);
    if (dgv) u = predictions_from(gi, u);
    auto a = g.zt(times(gi, u));
    for (double& x : a) x /= k_file;
    return a;
  };
  {
    TempDir d;
    fixture(d, parfile(2, e, known + "OPTION snp_effect_gebv\n"), 2, {3, nped, nped});
    const auto r = austrel(d);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(d.exists("dgv"));
    const SnpPred sp = snp_pred(d.read("snp_pred"));
    EXPECT_EQ(sp.head, (std::vector<int>{nsnp, 2, 2, nped}));
    ASSERT_EQ(sp.blocks.size(), 4u);
    const int order[4][2] = {{1, 2}, {2, 2}, {1, 3}, {2, 3}};  // trait, effect
    for (int b = 0; b < 4; ++b) {
      const auto a = effects_of(order[b][0], order[b][1], false);
      for (int j = 0; j < nsnp; ++j) EXPECT_NEAR(sp.blocks[b][j], a[j], 6e-11) << b;
    }
    const auto sol = numbers(d.read("snp_sol"));
    ASSERT_EQ(sol.size(), 4u * nsnp);
    for (int b = 0; b < 4; ++b) {
      EXPECT_EQ(sol[b * nsnp][0], order[b][0]);
      EXPECT_EQ(sol[b * nsnp][1], order[b][1]);
    }
    EXPECT_EQ(scripts(d), (std::vector<std::string>{"Sft1e2.R", "Sft1e2.gnuplot", "Sft1e3.R", "Sft1e3.gnuplot",
                                                    "Sft2e2.R", "Sft2e2.gnuplot", "Sft2e3.R", "Sft2e3.gnuplot"}));
    miravet_agrees(d);
  }
  {
    TempDir d;
    fixture(d, parfile(2, e, known + "OPTION austrel_trt_eff 2 3\nOPTION windows_variance 5\n"), 2, {3, nped, nped});
    const auto r = austrel(d);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const SnpPred sp = snp_pred(d.read("snp_pred"));
    ASSERT_EQ(sp.blocks.size(), 4u);
    const auto a = effects_of(2, 3, true);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(sp.blocks[b], std::vector<double>(nsnp, 0.0)) << b;
    for (int j = 0; j < nsnp; ++j) EXPECT_NEAR(sp.blocks[3][j], a[j], 6e-11);
    EXPECT_TRUE(has(r.out, " SNP effects of 0 in snp_pred for (trait,effect): (1,2) (2,2) (1,3)\n")) << r.out;
    EXPECT_EQ(numbers(d.read("snp_sol")).size(), static_cast<std::size_t>(nsnp));
    EXPECT_EQ(numbers(d.read("dgv")).size(), static_cast<std::size_t>(ngen));
    EXPECT_EQ(scripts(d), (std::vector<std::string>{"Sft2e3.R", "Sft2e3.gnuplot", "Vft2e3.R", "Vft2e3.gnuplot"}));
    EXPECT_EQ(numbers(d.read("chrsnpvar")).size(), static_cast<std::size_t>(nsnp));
    miravet_agrees(d);
  }
}

// G read and the SNP weights kept as read: a = D Z' Gi dG / k.
TEST(Austrel, WeightedGWithTheGInverseRead) {
  TempDir d;
  fixture(d, parfile(1, one_trait, known + "OPTION weightedG w\n"));
  std::string w;
  std::vector<double> dw;
  for (int j = 0; j < nsnp; ++j) {
    const std::string x = std::to_string(0.5 + 0.05 * j);
    dw.push_back(std::stod(x));
    w += x + "\n";
  }
  d.write("w", w);
  const auto r = austrel(d);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Centred g;
  const auto dG = predictions_from(gi, animal_solutions(1, 2));
  const auto a = g.zt(times(gi, dG));
  const SnpPred sp = snp_pred(d.read("snp_pred"));
  for (int j = 0; j < nsnp; ++j) EXPECT_NEAR(sp.blocks.at(0)[j], dw[j] * a[j] / k_file, 6e-11) << j;
  miravet_agrees(d);
  EXPECT_FALSE(has(r.out, "weightedG without ReadGInverse"));

  // G itself read: the run says that G is used as read and the weights scale the SNP effects only.
  TempDir e;
  fixture(e, parfile(1, one_trait, known.substr(0, known.find("OPTION ReadGInverse")) +
                                       "OPTION ReadG G\nOPTION ReadA22Inverse\nOPTION weightedG w\n"));
  e.write("w", w);
  e.write("G", matrix_file(spd(ngen, 1.0, 0.1, 14)));
  const auto rg = austrel(e);
  ASSERT_EQ(rg.status, 0) << rg.out << rg.err;
  EXPECT_TRUE(has(rg.out, " * weightedG without ReadGInverse: G is used as read from \"G\" (it must be ZDZ' of the "
                          "weights in \"w\"); the weights scale the SNP effects\n"))
      << rg.out;
}

// The inputs: "sum2pq" missing (G read: the set-up writes none), "xx_ija" missing, the solutions
// file named by solutions_Austrel.
TEST(Austrel, AnalysisInputs) {
  {
    TempDir d;
    fixture(d, parfile(1, one_trait, known));
    std::filesystem::remove(d / "sum2pq");
    const auto r = austrel(d);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.out, " Error in open \"sum2pq\" file not exist\n\n Error sum2pq not found, run Lindrel\n"))
        << r.out;
    EXPECT_FALSE(d.exists("snp_sol"));
  }
  {
    TempDir d;
    fixture(d, parfile(1, one_trait, known + "OPTION variance_ase\n"));
    const auto r = austrel(d);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.out + r.err, "Error in open \"xx_ija\" file not exist")) << r.out;
  }
  {
    TempDir d;
    fixture(d, parfile(1, one_trait, known + "OPTION solutions_Austrel sol2\n"));
    d.write("sol2", d.read("solutions"));
    std::filesystem::remove(d / "solutions");
    const auto r = austrel(d);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, " * \"solutions\" file name: sol2\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Solutions read from file: \"sol2\"\n"));
  }
}

// A solutions file without the solutions of the genotyped animals that the analysis uses (cut short,
// a trait missing) is refused, naming the file and the first equation missing; a trait that
// austrel_trt_eff leaves out needs none.
TEST(Austrel, ShortSolutionsFileRefused) {
  const std::vector<Effect> two_traits = {{3}, {nped, "add_animal", "ped", "0.5 0.1\n0.1 0.4\n"}};
  std::string trait1;  // the records of trait 1 only
  for (const auto& l : lines_of(solutions(2, {3, nped})))
    if (l.rfind("2 ", 0) != 0) trait1 += l + "\n";
  struct Case {
    std::string options, solutions, message;  // message empty: accepted
  };
  const std::vector<Case> cases = {
      {"", "header\n", "file solutions is short: no solution of trait 1, effect 2, level 5 (genotyped animal 1)"},
      {"", trait1, "file solutions is short: no solution of trait 2, effect 2, level 5 (genotyped animal 1)"},
      {"", trait1.substr(0, trait1.rfind("1 2 10 ")), "no solution of trait 1, effect 2, level 10 (genotyped animal 5)"},
      {"OPTION austrel_trt_eff 1 2\n", trait1, ""},
  };
  for (const auto& c : cases) {
    TempDir d;
    fixture(d, parfile(2, two_traits, known + c.options), 2);
    d.write("solutions", c.solutions);
    const auto r = austrel(d);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(numbers(d.read("snp_sol")).size(), static_cast<std::size_t>(nsnp));
      continue;
    }
    EXPECT_EQ(r.status, 2) << c.options << r.out;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_FALSE(d.exists("snp_sol"));
  }
}

// A write past the file-size limit (ulimit -f) fails as on a full disk: the run stops with status 2
// naming the file and leaves no temporary file, nor a file cut short under its name.
TEST(Austrel, FileSizeLimitIsAFailedWrite) {
  TempDir d;
  fixture(d, parfile(1, one_trait, known));
  const auto r = run("/bin/sh", {"-c", "ulimit -f 2 && exec " + prog}, d.path(), "par\n",
                     {"OMP_NUM_THREADS=2", "OPENBLAS_NUM_THREADS=2"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "cannot write file: ")) << r.err;
  for (const auto& f : std::filesystem::directory_iterator(d.path()))
    EXPECT_NE(f.path().filename().string()[0], '.') << f.path();
  EXPECT_FALSE(d.exists("snp_sol"));
}

// A G inverse read for a run of more genotyped animals, or without one of its diagonal elements,
// is refused naming the file and what is missing (before any SNP effect is made of it).
TEST(Austrel, MatrixReadOfAnotherOrderRefused) {
  Mat holed = gi;
  holed[2][2] = 0;  // animal 3 (pedigree number 8) without its diagonal element
  struct Case {
    std::string file, message;
  };
  const std::vector<Case> cases = {
      {matrix_file(spd(6, 2.0, 0.2, 11)),
       "Matrix file \"Gi\": no diagonal element for genotyped animal 7 (pedigree number 12), 2 of the 8 genotyped "
       "animals without one: the matrix must be of order 8 with no 0 on its diagonal"},
      {matrix_file(holed), "Matrix file \"Gi\": no diagonal element for genotyped animal 3 (pedigree number 8), 1 of the 8"},
  };
  for (const auto& c : cases) {
    TempDir d;
    fixture(d, parfile(1, one_trait, known));
    d.write("Gi", c.file);
    const auto r = austrel(d);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_FALSE(d.exists("snp_sol"));
  }
}

// The outputs computed from the inputs must be numbers: solutions that are all 0 give SNP weights of
// 0 / 0; the run stops naming the file, line and field, and leaves no such file in place.
TEST(Austrel, NonFiniteOutputStopsTheRun) {
  TempDir d;
  fixture(d, parfile(1, one_trait, known));
  std::string zeros = "trait effect level solution\n";
  for (int e = 1; e <= 2; ++e)
    for (int l = 1; l <= (e == 1 ? 3 : nped); ++l) zeros += "1 " + std::to_string(e) + " " + std::to_string(l) + " 0\n";
  d.write("solutions", zeros);
  d.write("snp_sol", "earlier run\n");
  const auto r = austrel(d);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "\n Output \"snp_sol\": line 1, field 7 holds NaN, not a finite number\n")) << r.out;
  EXPECT_EQ(d.read("snp_sol"), "earlier run\n");
  for (const char* f : {"chrsnp", "snp_pred", "dgv"}) EXPECT_FALSE(d.exists(f)) << f;
}

// Outputs linked onto the inputs that are read after the set-up has written its own files (the
// solutions, "sum2pq" when the set-up writes none, the G inverse read, "xx_ija") are refused before
// anything is written: every input stays as it was.
TEST(Austrel, OutputLinkedOntoALaterInputRefused) {
  struct Case {
    std::string options, link, target;
  };
  const std::vector<Case> cases = {
      {built, "sum2pq", "solutions"},  // G built: the set-up writes "sum2pq"
      {built, "freqdata.count", "solutions"},
      {built + "OPTION windows_variance 5\n", "windows_segments", "solutions"},
      {known, "freqdata.count", "sum2pq"},  // G read: "sum2pq" is Lindrel's
      {known, "Gen_call_rate", "Gi"},
      {known + "OPTION variance_ase\n", "freqdata.count", "xx_ija"},
  };
  for (const auto& c : cases) {
    TempDir d;
    fixture(d, parfile(1, one_trait, c.options));
    d.write("xx_ija", xx_file(upper_rows(spd(3 + nped, 0.05, 0.003, 13)), 3 + nped));
    std::filesystem::remove(d / c.link);
    std::filesystem::create_symlink(c.target, d / c.link);
    // With G built "sum2pq" is an output of the set-up, and the inverses on file are no inputs.
    std::vector<std::string> inputs = {"solutions", "xx_ija", "snp", "ped"};
    if (c.options.find("ReadGInverse") != std::string::npos) inputs.insert(inputs.end(), {"sum2pq", "Gi", "A22i"});
    std::map<std::string, std::string> before;
    for (const auto& f : inputs) before[f] = d.read(f);
    const auto r = austrel(d);
    EXPECT_EQ(r.status, 1) << c.link << r.out << r.err;
    EXPECT_TRUE(has(r.err, "Output file \"" + c.link + "\" is the input file \"" + c.target + "\"")) << r.err;
    for (const auto& [f, text] : before) EXPECT_EQ(d.read(f), text) << c.link << " changed " << f;
  }
}

// Without a map file: the default map, silently without window options; with windows_variance the
// box and the windows over the SNP-file order. A map file whose ranks put SNP 7 first starts the
// first window there.
TEST(Austrel, DefaultMapAndMapOrder) {
  {
    TempDir d;
    fixture(d, parfile(1, one_trait, built + "OPTION windows_variance 12\nOPTION windows_variance_type 2\n"));
    const auto r = austrel(d);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\n\n ***********************************************************\n"
                           " * ATENTION:                                               *\n"
                           " *            Map file is not provided &                   *\n"
                           " *            Moving Average for SNP effects               *\n"
                           " *            or Windows Variance was required             *\n"
                           " *    The map order will be as given in the SNP_file !!!!  *\n"
                           " ***********************************************************\n\n"))
        << r.out;
    EXPECT_EQ(d.read("windows_segments"), "window        12         1        12 1_0 1_1 1_1\n"
                                          "window        12        13        24 1_0 1_1 1_1\n"
                                          "window        12        25        36 1_0 1_1 1_1\n"
                                          "window        12        37        48 1_0 1_1 1_1\n");
  }
  {
    TempDir d;
    std::string map;
    for (int s = 1; s <= nsnp; ++s) {
      const int rank = s == 7 ? 1 : s == 1 ? 7 : s;
      map += std::to_string(rank) + " " + std::to_string(s <= 15 ? 1 : 2) + " " + std::to_string(s * 100000) + "\n";
    }
    d.write("map", map);
    fixture(d, parfile(1, one_trait, built + "OPTION chrinfo map\nOPTION windows_variance 1\n"));
    const auto r = austrel(d);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "ATENTION"));
    const auto l = lines_of(d.read("windows_segments"));
    ASSERT_EQ(l.size(), static_cast<std::size_t>(nsnp));
    EXPECT_EQ(l[0], "window         1         1         1 1_0 1_700000 1_700000");
    EXPECT_EQ(l[6], "window         1         7         7 1_0 1_100000 1_100000");
  }
}

// G built from the genotypes on the example evaluation (two traits, unknown-parent groups): the run
// writes "sum2pq" and reads it back; Miravet predicts from its "snp_pred".
TEST(Austrel, ExampleEvaluation) {
  TempDir d;
  auto gen = run(program_path("gen_example"),
                 {"--out", d.path().string(), "--animals", "300", "--genotyped", "60", "--snps", "400", "--report", "0"},
                 d.path());
  ASSERT_EQ(gen.status, 0) << gen.err;
  std::string par = d.read("parameters.txt");
  par.replace(par.find("OPTION SNP_file snps2lindrel"), 28, "OPTION SNP_file true_genotypes.txt");
  d.write("par", par + "OPTION verify_parentage 0\nOPTION thrStopCorAG -1\n");
  d.write("true_genotypes.txt_XrefID", d.read("snps2lindrel_XrefID"));
  const auto r = austrel(d);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(d.exists("sum2pq"));
  const SnpPred sp = snp_pred(d.read("snp_pred"));
  EXPECT_EQ(sp.head[1], 2);
  EXPECT_EQ(sp.blocks.size(), 2u);
  const auto m = run(program_path("miravet"), {}, d.path(), "true_genotypes.txt\n");
  ASSERT_EQ(m.status, 0) << m.out << m.err;
  EXPECT_EQ(lines_of(d.read("SNP_predictions")).size(), 60u);
}

namespace {

// The run of windows_variance n on the one-trait fixture (windows at every rank of the default
// map), with the options given.
RunResult windows_run(const TempDir& d, int n, const std::string& options = "") {
  fixture(d, parfile(1, one_trait, known + "OPTION windows_variance " + std::to_string(n) + "\nOPTION graphics 0\n" +
                                       options));
  return austrel(d);
}

// The SNP effects of that run and the variances v (by SNP, from 1) of its windows of n SNPs: type 1
// one at every rank, type 2 side by side (0 where none starts).
struct WindowResults {
  std::vector<double> a, v = std::vector<double>(nsnp + 1, 0.0);
  std::vector<int> nwin = std::vector<int>(nsnp + 1, 0);
  WindowResults(int n, int type) {
    const Centred g;
    a = g.zt(times(gi, predictions_from(gi, animal_solutions(1, 2))));
    for (double& x : a) x /= k_file;
    for (int k = 1; k <= nsnp; k += type == 1 ? 1 : n) {
      nwin[k] = std::min(n, nsnp + 1 - k);
      std::vector<int> w;
      for (int s = k; s < k + nwin[k]; ++s) w.push_back(s);
      v[k] = window_variance(g.z, a, w);
    }
  }
};

std::string gnuplot_program() {
  const char* p = std::getenv("PATH");
  return find_on_path(p ? p : "", {"gnuplot", "gnuplot-nox"});
}

std::string rscript_program() {
  const char* p = std::getenv("PATH");
  return find_on_path(p ? p : "", {"Rscript"});
}

} // namespace

// The window table's variances (testvarqtl on) against the variances of the window sums of the
// test's effects, in "chrsnpvar" and "snp_sol" as percentages of their divisor. Windows of 7 side by
// side: every one is a segment, the total of all is the divisor (whichqtldiv 4), one line each in
// "windows_variance"; sliding windows of 10 with the genetic variance 0.5 as divisor (whichqtldiv 3).
TEST(Austrel, WindowVariancesAgainstADenseComputation) {
  // The percentages of "chrsnpvar" and "snp_sol": 100 v / divisor.
  auto percentages = [](const TempDir& d, const WindowResults& w, double divisor) {
    const auto var = numbers(d.read("chrsnpvar"));
    ASSERT_EQ(var.size(), static_cast<std::size_t>(nsnp));
    const auto sol = numbers(d.read("snp_sol"));
    ASSERT_EQ(sol.size(), static_cast<std::size_t>(nsnp));
    for (int j = 0; j < nsnp; ++j) {
      EXPECT_EQ(var[j], (std::vector<double>{1, 2, var[j][2], j + 1.0, 1, 1}));
      const double want = 100 * w.v[j + 1] / divisor;
      EXPECT_NEAR(var[j][2], want, 1e-9 + 1e-9 * want) << j;
      EXPECT_TRUE(near_rel(sol[j][7], want, 1e-6)) << j;
    }
    EXPECT_EQ(lines_of(d.read("chrsnpvar"))[0].size(), 70u);
  };
  {
    TempDir d;
    const auto r = windows_run(d, 7, "OPTION windows_variance_type 2\nOPTION msg 1\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const WindowResults w(7, 2);
    double total = 0;
    for (int k = 1; k <= nsnp; ++k) total += w.v[k];
    percentages(d, w, total);
    const auto lines = lines_of(d.read("windows_variance"));
    ASSERT_EQ(lines.size(), 7u);
    double sum = 0;
    for (int q = 0; q < 7; ++q) {
      const int k = 1 + 7 * q, last = std::min(k + 6, nsnp);
      std::istringstream f(lines[q]);
      std::string t, e, first, end, n, cp1, cp2, mb;
      double pct = 0;
      f >> t >> e >> first >> end >> n >> cp1 >> cp2 >> mb >> pct;
      EXPECT_EQ(t + " " + e + " " + first + " " + end + " " + n + " " + cp1 + " " + cp2 + " " + mb,
                "1 2 " + std::to_string(k) + " " + std::to_string(last) + " " + std::to_string(last - k + 1) +
                    " 1_1 1_1 1_0");
      EXPECT_NEAR(pct, 100 * w.v[k] / total, 5.1e-6);
      EXPECT_EQ(lines[q].size(), 20u + 1 + first.size() + 1 + end.size() + 1 + 10 + 1 + 12 + 12);
      sum += pct;
    }
    EXPECT_NEAR(sum, 100, 1e-4);
    const std::string out = token_line(r.out);
    EXPECT_TRUE(has(out, "varqtlwindow3 subroutine, type: 2 testvarqtl T"));
    EXPECT_TRUE(has(out, "sum of each segment variance"));
    EXPECT_TRUE(has(out, "divisor qtl 4"));
    miravet_agrees(d);
  }
  {
    TempDir d;
    const auto r = windows_run(d, 10, "OPTION whichqtldiv 3\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    percentages(d, WindowResults(10, 1), 0.5);
    EXPECT_FALSE(has(r.out, "varqtlwindow3")) << "msg 0";
    EXPECT_FALSE(lines_of(d.read("windows_variance")).empty());
  }
}

// Variances of blocks of 10 (testvarqtl 0, windows_variance_type 2) land at the middle rank of
// each block, where no window of the table starts: those SNPs are chosen all the same, their
// variances counted, so the percentages of "windows_variance" are the blocks' shares and sum to 100
// under the default divisor; the windows of the table follow with 0.
TEST(Austrel, BlockVariancesChooseTheirSegments) {
  TempDir d;
  const auto r = windows_run(d, 10, "OPTION windows_variance_type 2\nOPTION testvarqtl 0\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const WindowResults w(10, 2);
  const Centred g;
  const int mids[] = {5, 15, 25, 35, 44};  // floor((first + last) / 2) of 1-10, ..., 41-48
  std::map<int, double> block;
  double total = 0;
  for (const int m : mids) {
    const int first = (m - 1) / 10 * 10 + 1, last = std::min(first + 9, nsnp);
    std::vector<int> snps;
    for (int s = first; s <= last; ++s) snps.push_back(s);
    total += block[m] = window_variance(g.z, w.a, snps);
  }
  const auto lines = lines_of(d.read("windows_variance"));
  ASSERT_EQ(lines.size(), 10u) << d.read("windows_variance");
  double sum = 0;
  for (const auto& l : lines) {
    std::istringstream f(l);
    int t = 0, e = 0, first = 0, end = 0, n = 0;
    std::string cp1, cp2, mb;
    double pct = 0;
    f >> t >> e >> first >> end >> n >> cp1 >> cp2 >> mb >> pct;
    if (block.count(first)) {
      EXPECT_EQ(n, 0) << l;
      EXPECT_EQ(end, first - 1) << l;
      EXPECT_NEAR(pct, 100 * block[first] / total, 5.1e-6) << l;
    } else {
      EXPECT_EQ(first % 10, 1) << l;
      EXPECT_EQ(pct, 0) << l;
    }
    sum += pct;
  }
  EXPECT_NEAR(sum, 100, 1e-4);
  for (const auto& l : numbers(d.read("chrsnpvar"))) EXPECT_TRUE(std::isfinite(l.at(2)));
}

// The scripts of the windows run: both writers for trait 1 and effect 2, the titles of
// windows_variance 10; gnuplot runs them to their end (pause 0) and Rscript draws the PDF files,
// when they are installed.
TEST(Austrel, ScriptsOfTheWindowsRunDraw) {
  TempDir d;
  const auto r = windows_run(d, 10);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string term = "u 4:(($5==1 & $1==1 & $2==2) ? $3 : 1/0) w points pt 6 ps 1 t '' ";
  EXPECT_EQ(d.read("Sft1e2.gnuplot"), "set xrange [1:48]\nset title 'SNP Solutions - Trait: 1 Effect: 2'\n"
                                      "plot   'chrsnp' " + term + "\npause 0\n exit\n");
  EXPECT_EQ(d.read("Vft1e2.gnuplot"),
            "set xrange [1:48]\nset title 'Variance explained by 10 adjacents SNP window - Trait: 1 Effect: 2'\n"
            "plot   'chrsnpvar' " + term + "\npause 0\n exit\n");
  EXPECT_TRUE(has(d.read("Vft1e2.R"), "yyy<-read.table(\"chrsnpvar\")\n"));
  EXPECT_TRUE(has(d.read("Vft1e2.R"), "main=\"Manhattan Plot SNP Variance explained by 10 adjacents SNP window - "
                                      "Trait: 1 Effect: 2\",xlab="));
  EXPECT_TRUE(has(d.read("Sft1e2.R"), "main=\"Manhattan Plot SNP Solution - Trait: 1 Effect: 2\",xlab="));

  const std::string gnuplot = gnuplot_program();
  if (gnuplot.empty()) {
    std::cout << "[ NOTICE   ] gnuplot is not installed (package gnuplot-nox): the scripts are not run\n";
  } else {
    for (const std::string s : {"Sft1e2", "Vft1e2"}) {
      const auto g = run(gnuplot, {"-e", "set terminal dumb; set output '" + s + ".txt'", s + ".gnuplot"}, d.path());
      EXPECT_EQ(g.status, 0) << s << g.err;
      EXPECT_FALSE(has(g.err, "rror")) << g.err;
      EXPECT_GT(d.read(s + ".txt").size(), 100u) << s;
    }
  }
  const std::string rscript = rscript_program();
  if (rscript.empty()) GTEST_SKIP() << "Rscript is not installed (package r-base-core): the R scripts are not run";
  for (const std::string s : {"Sft1e2", "Vft1e2"}) {
    const auto g = run(rscript, {s + ".R"}, d.path());
    EXPECT_EQ(g.status, 0) << s << g.out << g.err;
    EXPECT_EQ(d.read(s + "_manplot.pdf").rfind("%PDF", 0), 0u) << s;
  }
}

// One trait, the animal effect as effect 3, no map and no windows: the solutions scripts only; with
// Manhattan_plot and Manhattan_plot_R and no program to start (PATH empty) a line names each and the
// run ends normally.
TEST(Austrel, ScriptsOfEffect3WithoutPlotPrograms) {
  TempDir d;
  const std::vector<Effect> e = {{3}, {2}, {nped, "add_animal", "ped", "0.5\n"}};
  fixture(d, parfile(1, e, known + "OPTION Manhattan_plot\nOPTION Manhattan_plot_R\n"), 1, {3, 2, nped});
  const auto r = run(prog, {}, d.path(), "par\n", {"OMP_NUM_THREADS=2", "OPENBLAS_NUM_THREADS=2", "PATH="});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(d.read("Sft1e3.gnuplot"),
            "set xrange [1:48]\nset title 'SNP Solutions - Trait: 1 Effect: 3'\n"
            "plot   'chrsnp' u 4:(($5==1 & $1==1 & $2==3) ? $3 : 1/0) w points pt 6 ps 1 t '' \npause 600\n exit\n");
  EXPECT_TRUE(has(d.read("Sft1e3.R"), "\npdf(file=\"Sft1e3_manplot.pdf\",family=\"sans\",height=27.8,width=50,"
                                      "pointsize=20,bg=\"white\")\n"));
  EXPECT_TRUE(has(r.out, " Plot not drawn: gnuplot could not be started for Sft1e3.gnuplot\n")) << r.out;
  EXPECT_TRUE(has(r.out, " Plot not drawn: Rscript could not be started for Sft1e3.R\n")) << r.out;
  for (const char* f : {"Vft1e3.gnuplot", "Vft1e3.R", "chrsnpvar", "windows_variance"}) EXPECT_FALSE(d.exists(f)) << f;
}

// Manhattan_plot and Manhattan_plot_R start gnuplot and Rscript from their argument vectors, no
// shell, each with the script's name (on a display: nothing before it).
TEST(Austrel, PlotProgramsStartedOnTheScripts) {
  TempDir d;
  std::filesystem::create_directory(d / "bin");
  const std::string calls = (d / "calls").string();
  for (const char* p : {"gnuplot", "Rscript"}) {
    d.write(std::string("bin/") + p, "#!/bin/sh\nprintf '%s|' \"" + std::string(p) + "\" \"$@\" >> '" + calls +
                                         "'\necho >> '" + calls + "'\n");
    std::filesystem::permissions(d / "bin" / p, std::filesystem::perms::owner_all);
  }
  fixture(d, parfile(1, one_trait, known + "OPTION windows_variance 10\nOPTION Manhattan_plot\nOPTION Manhattan_plot_R\n"));
  const auto r = run(prog, {}, d.path(), "par\n",
                     {"OMP_NUM_THREADS=2", "OPENBLAS_NUM_THREADS=2", "PATH=" + (d / "bin").string(), "DISPLAY=:0"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> seen;
  for (int i = 0; i < 500 && seen.size() < 4; ++i) {
    ::usleep(10000);
    seen = lines_of(d.read("calls"));
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"Rscript|Sft1e2.R|", "Rscript|Vft1e2.R|", "gnuplot|Sft1e2.gnuplot|",
                                            "gnuplot|Vft1e2.gnuplot|"}));
  EXPECT_FALSE(has(r.out, "Plot not drawn")) << r.out;
}

// Without a display the run waits for gnuplot and Rscript: the pictures they draw (here after a
// while) are there when the run ends, gnuplot's announced by "Plot written to"; gnuplot gets the
// script's lines without its pause. A plotting program that fails gets a line and the run goes on.
TEST(Austrel, PlotsDrawnBeforeTheRunEnds) {
  TempDir d;
  std::filesystem::create_directory(d / "bin");
  const std::string calls = (d / "calls").string();
  auto program = [&](const std::string& name, const std::string& body) {
    d.write("bin/" + name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(d / "bin" / name, std::filesystem::perms::owner_all);
  };
  // gnuplot: its arguments, then the file of "set output"; Rscript: the image its script names.
  program("gnuplot", "for a in \"$@\"; do printf '%s|' \"$a\"; done >> '" + calls + "'\necho >> '" + calls +
                         "'\nsleep 0.3\nprintf picture > \"$(printf '%s' \"$2\" | sed \"s/.*set output '\\(.*\\)'/\\1/\")\"\n");
  program("Rscript", "sleep 0.3\nprintf image > \"$(sed -n 's/^pdf(file=\"\\([^\"]*\\)\".*/\\1/p' \"$1\")\"\n");
  fixture(d, parfile(1, one_trait, known + "OPTION windows_variance 10\nOPTION Manhattan_plot\nOPTION Manhattan_plot_R\n"));
  const std::vector<std::string> env = {"OMP_NUM_THREADS=2", "OPENBLAS_NUM_THREADS=2",
                                        "PATH=" + (d / "bin").string() + ":/usr/bin:/bin", "DISPLAY=",
                                        "WAYLAND_DISPLAY="};
  auto r = run(prog, {}, d.path(), "par\n", env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* png : {"Sft1e2.png", "Vft1e2.png"}) {
    EXPECT_EQ(d.read(png), "picture") << png;
    EXPECT_TRUE(has(r.out, std::string(" Plot written to ") + png + "\n")) << r.out;
  }
  for (const char* pdf : {"Sft1e2_manplot.pdf", "Vft1e2_manplot.pdf"}) EXPECT_EQ(d.read(pdf), "image") << pdf;
  const auto seen = lines_of(d.read("calls"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(has(seen[0], "set output 'Sft1e2.png'|-e|set xrange [1:48]|-e|set title 'SNP Solutions - Trait: 1 "
                           "Effect: 2'|-e|plot   'chrsnp' u 4:")) << seen[0];
  EXPECT_TRUE(has(seen[0], "|-e| exit|") && !has(seen[0], "pause")) << seen[0];
  EXPECT_TRUE(has(seen[1], "set output 'Vft1e2.png'|") && !has(seen[1], "pause")) << seen[1];

  program("gnuplot", "exit 4\n");
  program("Rscript", "exit 5\n");
  r = run(prog, {}, d.path(), "par\n", env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string out = token_line(r.out);
  EXPECT_TRUE(has(out, "Plot not drawn: gnuplot ended with status 4 for Sft1e2.gnuplot")) << r.out;
  EXPECT_TRUE(has(out, "Plot not drawn: Rscript ended with status 5 for Vft1e2.R")) << r.out;
}

// The plot line of a script holds a term for each chromosome of the map only, whatever its number.
TEST(Austrel, PlotTermsForTheChromosomesOfTheMap) {
  std::string map;
  for (int s = 1; s <= nsnp; ++s)
    map += std::to_string(s) + " " + (s <= 30 ? "1" : "2147483647") + " " + std::to_string(s * 100000) + "\n";
  TempDir d;
  d.write("map", map);
  fixture(d, parfile(1, one_trait, known + "OPTION chrinfo map\nOPTION windows_variance 5\n"));
  const auto r = austrel(d);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* script : {"Sft1e2.gnuplot", "Vft1e2.gnuplot"}) {
    const std::string plot = lines_of(d.read(script)).at(2);
    EXPECT_TRUE(has(plot, "($5==1 & ") && has(plot, "($5==2147483647 & ")) << plot;
    int terms = 0;
    for (std::size_t p = plot.find("$5=="); p != std::string::npos; p = plot.find("$5==", p + 1)) ++terms;
    EXPECT_EQ(terms, 2) << plot;
  }
}

// Windows of 0.5 Mb over a map of two chromosomes: the titles in Mb, the png device of the R
// scripts; whichqtldiv 1 divides by the sum of the window variances, so "chrsnpvar" sums to 100.
// An R format other than tif, png or pdf stops before any R script is made.
TEST(Austrel, MbWindowsAndTheRImageFormat) {
  std::string map;
  for (int s = 1; s <= nsnp; ++s)
    map += std::to_string(s) + " " + std::to_string(s <= 24 ? 1 : 2) + " " + std::to_string(s * 100000) + "\n";
  {
    TempDir d;
    d.write("map", map);
    fixture(d, parfile(1, one_trait, known + "OPTION chrinfo map\nOPTION windows_variance_mbp 0.5\n"
                                             "OPTION Manhattan_plot_R_format png\nOPTION whichqtldiv 1\n"));
    const auto r = austrel(d);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines_of(d.read("Vft1e2.gnuplot"))[1],
              "set title 'Variance explained by 0.5 Mb window of adjacents SNP - Trait: 1 Effect: 2'");
    EXPECT_EQ(lines_of(d.read("Vft1e2.gnuplot"))[0], "set xrange [1:48]");
    const std::string rv = d.read("Vft1e2.R");
    EXPECT_TRUE(has(rv, "\npng(file=\"Vft1e2_manplot.png\",family=\"sans\",height=2000,width=3600,pointsize=20,"
                        "bg=\"white\",type=\"cairo\",units=\"px\")\n"));
    EXPECT_TRUE(has(rv, "main=\"Manhattan Plot SNP Variance explained by 0.5 Mb window of adjacents SNPs - Trait: 1 "
                        "Effect: 2\""));
    EXPECT_TRUE(has(lines_of(d.read("Sft1e2.gnuplot"))[2], "$5==1 ") && has(lines_of(d.read("Sft1e2.gnuplot"))[2], "$5==2 "));
    double sum = 0;
    for (const auto& l : numbers(d.read("chrsnpvar"))) sum += l.at(2);
    EXPECT_NEAR(sum, 100, 1e-7);
  }
  {
    TempDir d;
    fixture(d, parfile(1, one_trait, known + "OPTION Manhattan_plot_R_format jpg\n"));
    const auto r = austrel(d);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "\n wrong option\n")) << r.out;
    EXPECT_TRUE(d.exists("Sft1e2.gnuplot"));
    EXPECT_FALSE(d.exists("Sft1e2.R"));
  }
}
