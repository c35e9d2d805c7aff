// Lindrel end to end: the required SNP_file, the option check, the random types it does not handle,
// the set-up of the first animal effect only, the inverse files with renumbered and original
// identifiers, and on the example evaluation the A-inverse against an independent Henderson
// computation and the H-inverse against A-inverse + [0 0; 0 inv(G) - inv(A22)] formed densely here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "../support/capture.hpp"
#include "../pedigree/tabular.hpp"
#include "../support/run.hpp"

using namespace testsupport;

namespace {

const std::string prog = program_path("lindrel");
using Key = std::pair<long, long>;
using Elements = std::map<Key, double>;
using Mat = std::vector<std::vector<double>>;

// Effects: 1 herd (fixed), 2 animal on "ped" (8 animals), 3 a second random effect of the given
// type on "ped2" with levels2 levels.
std::string parfile(const std::string& type2, int levels2, const std::string& options) {
  return "DATAFILE\ndata\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n3\nOBSERVATION(S)\n3\nWEIGHT(S)\n\n"
         "EFFECTS:\n2 2 cross\n1 8 cross\n1 " + std::to_string(levels2) + " cross\n"
         "RANDOM_RESIDUAL VALUES\n1.0\n"
         "RANDOM_GROUP\n2\nRANDOM_TYPE\nadd_animal\nFILE\nped\n(CO)VARIANCES\n0.5\n"
         "RANDOM_GROUP\n3\nRANDOM_TYPE\n" + type2 + "\nFILE\nped2\n(CO)VARIANCES\n0.3\n" + options;
}

// Animal 5 inbred, 8 descends from it; four of them genotyped at 60 SNPs (not Mendelian, so the
// parentage check and the correlation stop are off).
const std::vector<std::array<int, 3>> ped8 = {{1, 0, 0}, {2, 0, 0}, {3, 1, 2}, {4, 1, 2},
                                              {5, 3, 4}, {6, 1, 5}, {7, 0, 0}, {8, 6, 7}};
const std::vector<int> genotyped = {8, 3, 5, 6};
const std::vector<std::string> codes = {"01210212100121020112", "12021101211200121021", "20112010122011201210",
                                        "11100222010112110201"};
const std::string quiet = "OPTION SNP_file snp\nOPTION verify_parentage 0\nOPTION thrWarnCorAG -1\n"
                          "OPTION thrStopCorAG -1\n";

// A 10-column pedigree line with original identifier "ID" + animal.
std::string ped_line(int a, int s, int d) {
  return std::to_string(a) + " " + std::to_string(s) + " " + std::to_string(d) + " 0 2000 0 0 0 0 ID" +
         std::to_string(a) + "\n";
}

void fixture(const TempDir& d, const std::string& par, const std::string& ped2) {
  std::string ped, xref, snp;
  for (const auto& r : ped8) ped += ped_line(r[0], r[1], r[2]);
  for (std::size_t i = 0; i < genotyped.size(); ++i) {
    xref += std::to_string(genotyped[i]) + " ID" + std::to_string(genotyped[i]) + "\n";
    snp += "ANIM000" + std::to_string(genotyped[i]) + " " + codes[i] + codes[i] + codes[i] + "\n";
  }
  d.write("par", par);
  d.write("ped", ped);
  d.write("ped2", ped2);
  d.write("snp", snp);
  d.write("snp_XrefID", xref);
  d.write("data", "1 1 1.0\n2 2 2.0\n");
}

RunResult lindrel(const TempDir& d) { return run(prog, {}, d.path(), "par\n", {"OMP_NUM_THREADS=2", "OPENBLAS_NUM_THREADS=2"}); }

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// "(2i8,f30.18)" lines as elements.
Elements elements_of(const std::string& text) {
  Elements e;
  for (const auto& l : lines_of(text)) {
    std::istringstream s(l);
    long i = 0, j = 0;
    double v = 0;
    s >> i >> j >> v;
    e[{i, j}] = v;
  }
  return e;
}

std::string line_of(long i, long j, double v) {
  char b[80];
  std::snprintf(b, sizeof b, "%8ld%8ld%30.18f", i, j, v);
  return b;
}

// The example evaluation in d, read from the true genotypes, with the options added to its
// parameter file "par"; false when the generator failed.
bool example_fixture(const TempDir& d, const std::string& options) {
  if (run(program_path("gen_example"), {"--out", d.path().string(), "--report", "0"}, d.path()).status != 0) return false;
  std::string par = d.read("parameters.txt");
  par.replace(par.find("OPTION SNP_file snps2lindrel"), 28, "OPTION SNP_file true_genotypes.txt");
  d.write("par", par + options);
  d.write("true_genotypes.txt_XrefID", d.read("snps2lindrel_XrefID"));
  return true;
}

std::multiset<std::string> line_set(const std::string& text) {
  const auto l = lines_of(text);
  return {l.begin(), l.end()};
}

} // namespace

TEST(Lindrel, SnpFileIsRequired) {
  for (const std::string opt : {"", "OPTION SNP_file\n"}) {
    TempDir d;
    fixture(d, parfile("add_animal", 1, opt + "OPTION saveAinv\n"), "1 0 0\n");
    const auto r = lindrel(d);
    EXPECT_EQ(r.status, 1) << opt;
    EXPECT_TRUE(has(r.out, "SNP_file option not provided or file not specified !!!")) << r.out;
    EXPECT_TRUE(has(r.out, "Lindrel 1.10")) << "the model is printed first";
    EXPECT_FALSE(d.exists("Ainv.txt"));
  }
}

TEST(Lindrel, UnknownOptionKeysUnlessTheCheckIsOff) {
  struct Case {
    std::string extra;
    int status;
  };
  for (const auto& c : std::vector<Case>{{"OPTION not_a_key 1\n", 1},
                                         {"OPTION not_a_key 1\nOPTION no_check_arg\n", 0},
                                         {"OPTION not_a_key 1\nOPTION no_check_arg 1\n", 0}}) {
    TempDir d;
    fixture(d, parfile("add_animal", 1, quiet + c.extra), "1 0 0\n");
    const auto r = lindrel(d);
    EXPECT_EQ(r.status, c.status) << c.extra << r.out;
    EXPECT_EQ(has(r.out, "OPTION NOT valid for this program"), c.status != 0) << c.extra;
  }
}

// The set-up runs once, for effect 2; every animal effect writes "Ainv.txt", so it holds effect 3's
// one-record pedigree; "Hinv.txt" is effect 2's H-inverse.
TEST(Lindrel, SetupForTheFirstAnimalEffectAndAinvOfTheLast) {
  TempDir d;
  fixture(d, parfile("add_animal", 1, quiet + "OPTION saveAinv\nOPTION saveHinv\n"), "1 0 0\n");
  const auto r = lindrel(d);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(count_of(r.out, "Genomic Library: Dist Version"), 1u);
  EXPECT_TRUE(has(r.out, "Modified relationship matrix (H) created for effect:   2"));
  EXPECT_EQ(d.read("Ainv.txt"), "       1       1          1.000000000000000000\n");
  EXPECT_EQ(count_of(r.out, "additive pedigrees"), 2u);
  EXPECT_TRUE(has(r.out, "wGimA22i")) << r.out;
  // Hinv: the pedigree's 8 animals and every pair of the 4 genotyped ones, upper triangle.
  const Elements h = elements_of(d.read("Hinv.txt"));
  for (const auto& [k, v] : h) {
    EXPECT_LE(k.first, k.second);
    EXPECT_TRUE(std::isfinite(v));
  }
  for (int a : genotyped)
    for (int b : genotyped) EXPECT_TRUE(h.count({std::min(a, b), std::max(a, b)})) << a << "," << b;
}

TEST(Lindrel, OtherRandomTypesAndHMethods) {
  {
    // user_file: the message with 8 in both loops, and the run goes on.
    TempDir d;
    fixture(d, parfile("user_file", 1, quiet + "OPTION saveAinv\n"), "1 1 1.0\n");
    const auto r = lindrel(d);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto t = tokens_of(r.out);
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < t.size(); ++i)
      n += t[i] == "unimplemented" && t[i + 1] == "random" && t[i + 2] == "type" && t[i + 3] == "8";
    EXPECT_EQ(n, 1u) << "the inverse writer skips types 7 to 9";
    EXPECT_TRUE(d.exists("Ainv.txt"));
  }
  {
    // H_method other than 3: no genomic block, no H files even when asked for.
    TempDir d;
    fixture(d, parfile("add_animal", 1, quiet + "OPTION H_method 1\nOPTION saveHinv\nOPTION saveHinvOrig\nOPTION saveAinv\n"),
            "1 0 0\n");
    const auto r = lindrel(d);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(d.exists("Ainv.txt"));
    EXPECT_FALSE(d.exists("Hinv.txt"));
    EXPECT_FALSE(d.exists("HinvOrig.txt"));
    EXPECT_FALSE(has(r.out, "wGimA22i"));
  }
  {
    // No animal effect: no set-up, nothing to write.
    TempDir d;
    fixture(d, parfile("user_file", 1, quiet + "OPTION saveAinv\n"), "1 1 1.0\n");
    std::string par = d.read("par");
    par.replace(par.find("add_animal"), 10, "diagonal");
    d.write("par", par);
    const auto r = lindrel(d);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "Genomic Library"));
    EXPECT_FALSE(d.exists("Ainv.txt"));
  }
}

// Files that OPTION lines name are inputs of the run: a frequency file under the name the run writes
// its observed frequencies to (the hand-over of an earlier run) is read before it is replaced, and
// gives the H-inverse that the same file gives under another name; an inbreeding file named like an
// output that the run writes before it reads the file is refused, and stays whole.
TEST(Lindrel, FilesNamedInOptionLinesAreInputs) {
  std::string freq;
  for (int j = 1; j <= 60; ++j) freq += std::to_string(j) + (j % 2 ? " 0.3\n" : " 0.6\n");
  std::string hinv;
  for (const std::string name : {"userfreq", "freqdata.count"}) {
    TempDir d;
    fixture(d, parfile("add_animal", 1, quiet + "OPTION saveHinv\nOPTION whichfreq 0\nOPTION FreqFile " + name + "\n"),
            "1 0 0\n");
    d.write(name, freq);
    const auto r = lindrel(d);
    ASSERT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
    if (hinv.empty()) hinv = d.read("Hinv.txt");
    else EXPECT_EQ(d.read("Hinv.txt"), hinv) << name;
    EXPECT_NE(d.read("freqdata.count"), freq) << "the observed frequencies, " << name;
  }
  TempDir d;
  fixture(d, parfile("add_animal", 1, quiet + "OPTION noA22directinv 1\nOPTION ReadExternalInbreeding sum2pq\n"), "1 0 0\n");
  const std::string inb = "1 0.0\n2 0.0\n3 0.0\n4 0.0\n5 0.25\n6 0.125\n7 0.0\n8 0.0625\n";
  d.write("sum2pq", inb);
  const auto r = lindrel(d);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "is the input file \"sum2pq\"")) << r.err;
  EXPECT_EQ(d.read("sum2pq"), inb);
}

// A pedigree with CR LF line ends stops with the message that tells how to convert it, before its
// carriage returns reach the original identifiers.
TEST(Lindrel, PedigreeWithCarriageReturnsStops) {
  TempDir d;
  fixture(d, parfile("add_animal", 1, quiet + "OPTION saveAinvOrig\n"), "1 0 0\n");
  std::string ped;
  for (const auto& l : lines_of(d.read("ped"))) ped += l + "\r\n";
  d.write("ped", ped);
  const auto r = lindrel(d);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "  Mac old newline format detected in file: \"ped\"\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  Convert it to Unix newline format, e.g. \"flip -u <file>\"\n")) << r.out;
  EXPECT_FALSE(d.exists("AinvOrig.txt"));
}

// Original identifiers come from the first effect's pedigree (8 animals); effect 3 has 10 levels,
// so its identifiers 9 and 10 lie above the table and print as upg_1 and upg_2.
TEST(Lindrel, OriginalIdentifiersAndGroupsAboveTheTable) {
  TempDir d;
  fixture(d, parfile("add_animal", 10, quiet + "OPTION saveAinvOrig\nOPTION saveAinv\n"), "9 0 0\n10 9 0\n3 10 0\n");
  const auto r = lindrel(d);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Renumbered and original files hold the same elements line for line.
  const auto ren = lines_of(d.read("Ainv.txt"));
  const auto orig = lines_of(d.read("AinvOrig.txt"));
  ASSERT_EQ(ren.size(), orig.size());
  auto text = [](long i) { return i <= 8 ? "ID" + std::to_string(i) : "upg_" + std::to_string(i - 8); };
  for (std::size_t k = 0; k < ren.size(); ++k) {
    std::istringstream s(ren[k]);
    long i = 0, j = 0;
    s >> i >> j;
    EXPECT_EQ(orig[k], text(i) + " " + text(j) + " " + ren[k].substr(16)) << ren[k];
  }
  // Animal 10 with sire 9, then parent of 3: d 4/3 (single precision) plus a quarter of it.
  const double f43 = static_cast<double>(4.0f / 3.0f);
  EXPECT_TRUE(has(d.read("AinvOrig.txt"), "upg_2 upg_2 " + line_of(0, 0, f43 + (f43 * -0.5) * -0.5).substr(16) + "\n"))
      << d.read("AinvOrig.txt");
}

// A write that fails (files limited to 3 MB, as a full disk would refuse them) stops the run with
// an input/output failure: the H-inverse it was writing does not replace the one of the good run
// before, and every output of that run stays byte for byte.
TEST(Lindrel, FailedWriteLeavesTheOutputsOfTheRunBefore) {
  TempDir d;
  ASSERT_TRUE(example_fixture(d, "OPTION saveAinv\nOPTION saveHinv\nOPTION verify_parentage 0\n"));
  ASSERT_EQ(lindrel(d).status, 0);
  const auto good = files_of(d.path());
  ASSERT_GT(good.at("Hinv.txt").size(), 3u << 20);
  const auto r = run_with_file_limit(3u << 20, prog, {}, d.path(), "par\n", {"OMP_NUM_THREADS=2", "OPENBLAS_NUM_THREADS=2"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "cannot write file: Hinv.txt")) << r.err;
  EXPECT_TRUE(has(r.err, "Output file \"Hinv.txt\" not written")) << r.err;
  EXPECT_EQ(files_of(d.path()), good);
}

// The example evaluation (2,003 levels with groups, 500 genotyped): "Ainv.txt" line for line as
// Henderson's rules computed here; "Hinv.txt" as A-inverse + inv(G) - inv(A22), with G and A22 as
// the set-up saved them and inverted here by Gauss-Jordan.
TEST(Lindrel, ExampleAgainstDenseReference) {
  TempDir d;
  ASSERT_TRUE(example_fixture(d, "OPTION saveAinv\nOPTION saveHinv\nOPTION SaveG\nOPTION SaveA22\nOPTION saveAscii\n"
                                 "OPTION verify_parentage 0\n"));
  const auto r = lindrel(d);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // Henderson with unknown-parent codes, in record order, as the files print it.
  const double d_of[5] = {0, 2.0, static_cast<double>(4.0f / 3.0f), 1.0, 0.0};
  const double w[3] = {1.0, -0.5, -0.5};
  Elements ainv;
  std::istringstream ped(d.read("pedigree.ren"));
  for (std::string l; std::getline(ped, l);) {
    std::istringstream s(l);
    long id[3], code = 0;
    s >> id[0] >> id[1] >> id[2] >> code;
    ASSERT_TRUE(code >= 1 && code <= 4) << l;
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y)
        if (id[x] && id[y] && id[x] <= id[y]) ainv[{id[x], id[y]}] += (d_of[code] * w[x]) * w[y];
  }
  std::multiset<std::string> expected;
  for (const auto& [k, v] : ainv) expected.insert(line_of(k.first, k.second, v));
  EXPECT_EQ(line_set(d.read("Ainv.txt")), expected);

  // G and A22 as saved (genotype numbers), genotype number k is pedigree animal genId[k].
  std::vector<long> genId;
  std::istringstream xr(d.read("snps2lindrel_XrefID"));
  for (std::string l; std::getline(xr, l);) genId.push_back(std::stol(l));
  const std::size_t n = genId.size();
  ASSERT_EQ(n, 500u);
  auto dense = [&](const std::string& file) {
    Mat m(n, std::vector<double>(n, 0.0));
    std::istringstream s(d.read(file));
    long i, j;
    double v;
    while (s >> i >> j >> v) m[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] =
                                 m[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(i - 1)] = v;
    return m;
  };
  const Mat gi = pedtest::inverse(dense("G")), ai = pedtest::inverse(dense("A22"));
  Elements h = ainv;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      if (genId[i] <= genId[j]) h[{genId[i], genId[j]}] += gi[i][j] - ai[i][j];
  const Elements got = elements_of(d.read("Hinv.txt"));
  ASSERT_EQ(got.size(), h.size());
  double worst = 0;
  for (const auto& [k, v] : h) {
    auto it = got.find(k);
    ASSERT_NE(it, got.end()) << k.first << "," << k.second;
    worst = std::max(worst, std::abs(it->second - v));
  }
  EXPECT_LT(worst, 1e-6);
}
