// Genotype exports: sex from the pedigree, the PLINK files in both modes and with original
// identifiers, the CERVUS file, the GENSEL and hsphase files with their mean codes, labels and kept
// index, the blank-delimited codes, one line per animal on a large panel, the driver's export step,
// and the PLINK export read back by plink1.9 and plink2 when they are installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "genotypes/exports.hpp"
#include "helpers.hpp"

namespace {

using namespace gtest_genotypes;
using testsupport::capture_stdout;
using testsupport::captured;
using testsupport::InDir;
using testsupport::lines_of;
using testsupport::TempDir;
using testsupport::token_line;
using testsupport::tokens_of;

// Pedigree: 1 a sire without genotypes of 3, 4 and 5; 2 a genotyped dam; 6 without genotypes, dam
// of 5 and later sire of 7; 3 a genotyped sire of 8; 9 genotyped and removed.
const pedigree::pedigree_arrays family = make_ped(
    {{1, 0, 0, 0}, {2, 0, 0, 1}, {3, 1, 2, 2}, {4, 1, 2, 3}, {5, 1, 6, 4}, {6, 0, 0, 0}, {7, 6, 0, 5}, {8, 3, 0, 6}, {9, 0, 0, 7}});

// Genotype rows of animals 2, 3, 4, 5, 7, 8, 9 at three SNPs; SNP 2 is removed (all missing).
genotypes::genotype_state family_state() {
  auto g = codes_state({"051", "152", "255", "550", "151", "052", "252"});
  const std::int32_t ids[] = {2, 3, 4, 5, 7, 8, 9};
  for (int k = 1; k <= 7; ++k) g.genId(k) = ids[k - 1];
  g.gen_removed(7) = 1;
  return g;
}
const std::vector<std::int8_t> snp2_removed{0, 1, 0};

genotypes::qc_inputs with_family(std::span<const std::string> orig = {}) {
  genotypes::qc_inputs in;
  in.ped = &family;
  in.OrigID = orig;
  return in;
}

captured in_dir(const TempDir& d, const std::function<void()>& f) {
  InDir here(d.path());
  return capture_stdout(f);
}

// The map file "map" read as the driver reads it.
void read_map(const TempDir& d, genotypes::genotype_state& g, genotypes::qc_settings& opt, const std::string& text,
              bool sort, bool names = false) {
  d.write("map", text);
  opt.chrinfo_on = true;
  opt.chrinfo = "map";
  opt.sort_chrinfo = sort;
  opt.chrinfo_names = names;
  auto out = in_dir(d, [&] { genotypes::read_chrinfo(opt, g.nsnp, g.chrinfo); });
  ASSERT_FALSE(out.stopped) << out.out;
}

TEST(Exports, SexFromThePedigree) {
  captured out;
  std::vector<std::int32_t> sex;
  out = capture_stdout([&] { sex = genotypes::parent_sex(&family); });
  // 6 is a dam first and a sire later: one line, and the last role.
  EXPECT_EQ(token_line(out.out), "error in sex 6 2");
  EXPECT_EQ(sex, (std::vector<std::int32_t>{0, 1, 2, 1, 0, 0, 1, 0, 0, 0}));
  // A sire that becomes a dam.
  const auto turned = make_ped({{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 1, 2, 0}, {4, 2, 1, 0}});
  out = capture_stdout([&] { sex = genotypes::parent_sex(&turned); });
  EXPECT_EQ(token_line(out.out), "error in sex 2 2 error in sex 1 1");
  EXPECT_EQ(sex, (std::vector<std::int32_t>{0, 2, 1, 0, 0}));
  // A parent number outside the pedigree.
  const auto bad = make_ped({{1, 0, 0, 0}, {2, 3, 0, 0}});
  out = capture_stdout([&] { genotypes::parent_sex(&bad); });
  EXPECT_TRUE(out.stopped);
}

TEST(Exports, PlinkFiles) {
  const std::vector<std::string> mode1{
      "1 2 0 0 2 1  1 1 1 2", "1 3 1 2 1 1  1 2 2 2", "1 4 1 2 0 1  2 2 0 0",
      "1 5 1 6 0 1  0 0 1 1", "1 7 6 0 0 1  1 2 1 2", "1 8 3 0 0 1  1 1 2 2"};
  // Mode 2: the sire 1 right after its first offspring, the dam 6 after its only one; the genotyped
  // sire 3 and dam 2 get no line of their own.
  const std::vector<std::string> mode2{
      "1 2 0 0 2 1  1 1 1 2", "1 3 1 2 1 1  1 2 2 2", "1 1 0 0 1 1  0 0 0 0", "1 4 1 2 0 1  2 2 0 0",
      "1 5 1 6 0 1  0 0 1 1", "1 6 0 0 1 1  0 0 0 0", "1 7 6 0 0 1  1 2 1 2", "1 8 3 0 0 1  1 1 2 2"};
  for (const std::int32_t plink_mode : {1, 2}) {
    TempDir d;
    auto g = family_state();
    genotypes::qc_settings opt;
    const auto in = with_family();
    auto out = in_dir(d, [&] { genotypes::write_plink(plink_mode, snp2_removed, g, opt, in); });
    ASSERT_FALSE(out.stopped) << out.out;
    EXPECT_EQ(lines_of(out.out)[1], " Extract data and store in PLINK format");
    EXPECT_EQ(lines_of(d.read("toPlink.ped")), plink_mode == 2 ? mode2 : mode1);
    EXPECT_EQ(d.read("toPlink.map"), "1 1 0 1 \n1 3 0 3 \n");
  }
  // With a map: chromosome, map column 1, 0, position.
  TempDir d;
  auto g = family_state();
  genotypes::qc_settings opt;
  read_map(d, g, opt, "1 3 100\n2 3 200\n3 1 50\n", true);
  const auto in = with_family();
  auto out = in_dir(d, [&] { genotypes::write_plink(1, snp2_removed, g, opt, in); });
  ASSERT_FALSE(out.stopped) << out.out;
  EXPECT_EQ(d.read("toPlink.map"), "3 2 0 100 \n1 1 0 50 \n");
  // A kept animal whose pedigree number is outside the pedigree.
  g.genId(2) = 10;
  out = in_dir(d, [&] { genotypes::write_plink(1, snp2_removed, g, opt, in); });
  EXPECT_TRUE(out.stopped);
}

TEST(Exports, PlinkAndCervusWithOriginalIdentifiers) {
  const std::vector<std::string> orig{"S1", "D2", "ANIMAL3      ", "A4", "A5", "P6", "A7", "A8", "A9"};
  TempDir d;
  auto g = family_state();
  genotypes::qc_settings opt;
  opt.readOrigId = true;
  const auto in = with_family(orig);
  auto out = in_dir(d, [&] {
    genotypes::write_plink(2, snp2_removed, g, opt, in);
    genotypes::write_cervus(snp2_removed, g, opt, in);
  });
  ASSERT_FALSE(out.stopped) << out.out;
  const auto ped = lines_of(d.read("toPlink.ped"));
  ASSERT_EQ(ped.size(), 8u);
  EXPECT_EQ(ped[1], "1 ANIMAL3 S1 D2 1 1  1 2 2 2");
  // A parent's own line: its 1 right-justified in 2 columns.
  EXPECT_EQ(ped[2], "1 S1 0 0 1  1 0 0 0 0");
  EXPECT_EQ(ped[7], "1 A8 ANIMAL3 0 0 1  1 1 2 2");
  const auto csv = lines_of(d.read("toCervus.csv"));
  ASSERT_EQ(csv.size(), 7u);
  EXPECT_EQ(csv[2], "ANIMAL3,1,2,2,2,");
}

TEST(Exports, CervusFile) {
  struct cse {
    std::vector<std::int8_t> status;
    std::vector<std::string> lines;
  };
  const cse cases[] = {
      {snp2_removed,
       {"ID,Locus.1_A,Locus.1_B,Locus.3_A,Locus.3_B,", "2,1,1,1,2,", "3,1,2,2,2,", "4,2,2,0,0,", "5,0,0,1,1,",
        "7,1,2,1,2,", "8,1,1,2,2,"}},
      // The last SNP removed: the header ends with the last kept one.
      {{0, 0, 1},
       {"ID,Locus.1_A,Locus.1_B,Locus.2_A,Locus.2_B,", "2,1,1,0,0,", "3,1,2,0,0,", "4,2,2,0,0,", "5,0,0,0,0,",
        "7,1,2,0,0,", "8,1,1,0,0,"}},
  };
  for (const auto& c : cases) {
    TempDir d;
    auto g = family_state();
    genotypes::qc_settings opt;
    const auto in = with_family();
    auto out = in_dir(d, [&] { genotypes::write_cervus(c.status, g, opt, in); });
    ASSERT_FALSE(out.stopped) << out.out;
    EXPECT_EQ(token_line(out.out), "Extract data and store in CERVUS format error in sex 6 2");
    EXPECT_EQ(lines_of(d.read("toCervus.csv")), c.lines);
  }
}

// Six SNPs: chromosome 2 comes first in the map file, the sorted map ranks chromosome 1 first.
// SNP 4 is removed; SNP 6 is missing everywhere.
struct code_fixture {
  TempDir d;
  genotypes::genotype_state g = codes_state({"012515", "555555", "201555"});
  genotypes::qc_settings opt;
  std::vector<std::int8_t> status{0, 0, 0, 2, 0, 0};
  code_fixture() {
    g.snp_freq.allocate(6);
    const double p[] = {0.3, 0.5, 0.84, 0.1, 0.32, 0.7};
    for (int j = 1; j <= 6; ++j) g.snp_freq(j) = p[j - 1];
  }
};
const char* const chr2_first = "1 2 100 rs1\n2 2 200 rs2\n3 1 100 rs3\n4 1 200 rs4\n5 1 300 rs5\n6 1 400 rs6\n";

TEST(Exports, GenselFiles) {
  code_fixture f;
  read_map(f.d, f.g, f.opt, chr2_first, true);
  auto out = in_dir(f.d, [&] { genotypes::write_gensel(f.status, f.g, f.opt, {}); });
  ASSERT_FALSE(out.stopped) << out.out;
  EXPECT_EQ(lines_of(out.out), (std::vector<std::string>{" Creating files for GENSEL",
                                                         " Files gentoypes_2_gensel & map_2_gensel created"}));
  // Missing codes: 20 p - 10 toward zero (-4, 0, 6, -3), and 0 where no genotype is called.
  EXPECT_EQ(f.d.read("genotypes_2_gensel"),
            "id X1 X2 X3 X4 X5  \n"
            "101 -10   0  10   0   0 \n"
            "102  -4   0   6  -3   0 \n"
            "103  10 -10   0  -3   0 \n");
  // The kept index follows the ranks: SNP 3 (label X3) is first.
  EXPECT_EQ(f.d.read("map_2_gensel"), "id index MAP_chr MAP_pos\nX1 4 2 100 \nX2 5 2 200 \nX3 1 1 100 \nX4 2 1 300 \nX5 3 1 400 \n");
}

TEST(Exports, HsphaseFiles) {
  {
    // Names from the map; the removed animal has no line.
    code_fixture f;
    f.g.gen_removed(2) = 1;
    read_map(f.d, f.g, f.opt, chr2_first, true, true);
    auto out = in_dir(f.d, [&] { genotypes::write_hsphase(f.status, f.g, f.opt, {}); });
    ASSERT_FALSE(out.stopped) << out.out;
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(f.d.read("genotypes_2_hsphase"), "rs1 rs2 rs3 rs5 rs6\n101 0 1 2 1 9\n103 2 0 1 9 9\n");
    EXPECT_EQ(f.d.read("map_2_hsphase"), "Name Chr Position\nrs1 4 2 100 \nrs2 5 2 200 \nrs3 1 1 100 \nrs5 2 1 300 \nrs6 3 1 400 \n");
  }
  {
    // Without a map: no map file, labels X1.. of the kept SNPs; the last SNP removed leaves no blank.
    code_fixture f;
    f.status = {0, 0, 0, 2, 0, 1};
    auto out = in_dir(f.d, [&] { genotypes::write_hsphase(f.status, f.g, f.opt, {}); });
    ASSERT_FALSE(out.stopped) << out.out;
    EXPECT_EQ(f.d.read("genotypes_2_hsphase"), "X1 X2 X3 X4\n101 0 1 2 1\n102 9 9 9 9\n103 2 0 1 9\n");
    EXPECT_FALSE(f.d.exists("map_2_hsphase"));
  }
}

TEST(Exports, KeptIndexNeedsEverySnpIndexOnce) {
  // An unsorted map whose column 1 repeats 1 and skips 2.
  for (const bool gensel : {true, false}) {
    code_fixture f;
    read_map(f.d, f.g, f.opt, "1 1 100\n1 1 200\n3 1 300\n4 1 400\n5 1 500\n6 1 600\n", false);
    auto out = in_dir(f.d, [&] {
      if (gensel) genotypes::write_gensel(f.status, f.g, f.opt, {});
      else genotypes::write_hsphase(f.status, f.g, f.opt, {});
    });
    EXPECT_TRUE(out.stopped);
    EXPECT_NE(token_line(out.out).find("do not hold 1 .. 6 once each"), std::string::npos) << out.out;
    EXPECT_FALSE(f.d.exists(gensel ? "genotypes_2_gensel" : "genotypes_2_hsphase"));
  }
}

TEST(Exports, SpaceDelimitedCodesOfEveryAnimalAndSnp) {
  code_fixture f;
  f.g.gen_removed(1) = 2;
  auto out = in_dir(f.d, [&] { genotypes::write_snps_space(f.g); });
  ASSERT_FALSE(out.stopped) << out.out;
  EXPECT_EQ(out.out, "\n Extract data and store genotypes with space delimiters\n");
  EXPECT_EQ(f.d.read("snps_sp"), " 0 1 2 5 1 5\n 5 5 5 5 5 5\n 2 0 1 5 5 5\n");
}

// The five writers in d, PLINK in mode 1, without a pedigree.
captured write_all(const TempDir& d, const genotypes::genotype_state& g, const genotypes::qc_settings& opt,
                   const std::vector<std::int8_t>& status) {
  return in_dir(d, [&] {
    genotypes::write_plink(1, status, g, opt, {});
    genotypes::write_cervus(status, g, opt, {});
    genotypes::write_snps_space(g);
    genotypes::write_gensel(status, g, opt, {});
    genotypes::write_hsphase(status, g, opt, {});
  });
}

TEST(Exports, RealValuedGenotypesWriteTheirIntegerParts) {
  TempDir d;
  auto g = codes_state({"01251", "11111"});
  g.M.set_reals(2, 5);
  const double v[2][5] = {{0, 1, 2, 5, 1.7}, {1, 1, 1, 1, 1}};
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 5; ++j) g.M.values(i, j) = v[i - 1][j - 1];
  g.snp_freq.allocate(5, 1, 0.9);
  genotypes::qc_settings opt;
  read_map(d, g, opt, "1 1 1\n2 1 2\n3 1 3\n4 1 4\n5 1 5\n", false);
  const std::vector<std::int8_t> status(5, 0);
  auto out = write_all(d, g, opt, status);
  ASSERT_FALSE(out.stopped) << out.out;
  // 1.7 gives the alleles of g/2 + 1 and (g + 3)/2 toward zero: 1 and 2.
  EXPECT_EQ(lines_of(d.read("toPlink.ped"))[0], "1 101 0 0 0 1  1 1 1 2 2 2 0 0 1 2");
  EXPECT_EQ(lines_of(d.read("toCervus.csv"))[1], "101,1,1,1,2,2,2,0,0,1,2,");
  EXPECT_EQ(d.read("snps_sp"), " 0 1 2 5 1\n 1 1 1 1 1\n");
  // The missing value takes the mean code of p = 0.9, 20 p - 10 = 8.
  EXPECT_EQ(lines_of(d.read("genotypes_2_gensel"))[1], "101 -10   0  10   8   0 ");
  EXPECT_EQ(lines_of(d.read("genotypes_2_hsphase"))[1], "101 0 1 2 9 1");
}

// A panel past the old per-line limits (100,000 SNPs of alleles, 200,000 codes): each file still
// has one line per animal.
TEST(Exports, OneLinePerAnimalOnALargePanel) {
  const std::int64_t nsnp = 200001;
  TempDir d;
  auto g = codes_state({"1", "2"});
  g.M.set_codes(2, nsnp);
  for (std::int64_t j = 1; j <= nsnp; ++j) g.M.codes(1, j) = 1, g.M.codes(2, j) = static_cast<std::int8_t>(j % 3);
  g.M.codes(2, nsnp) = 5;
  g.nsnp = static_cast<std::int32_t>(nsnp);
  g.snp_freq.allocate(nsnp, 1, 0.5);
  g.chrinfo.map.allocate(nsnp, 3);
  for (std::int64_t j = 1; j <= nsnp; ++j) g.chrinfo.map(j, 1) = static_cast<std::int32_t>(j), g.chrinfo.map(j, 2) = 1, g.chrinfo.map(j, 3) = static_cast<std::int32_t>(j);
  genotypes::qc_settings opt;
  opt.chrinfo_on = true;
  const std::vector<std::int8_t> status(static_cast<std::size_t>(nsnp), 0);
  auto out = write_all(d, g, opt, status);
  ASSERT_FALSE(out.stopped) << out.out;
  struct file {
    const char* name;
    std::size_t header;
    std::size_t per_code;  // characters a SNP
    std::size_t lead;      // characters before the codes
  };
  const std::size_t n = static_cast<std::size_t>(nsnp);
  for (const file& f : {file{"toPlink.ped", 0, 4, 14}, file{"toCervus.csv", 1, 4, 4}, file{"snps_sp", 0, 2, 0},
                        file{"genotypes_2_gensel", 1, 4, 4}, file{"genotypes_2_hsphase", 1, 2, 3}}) {
    const auto lines = lines_of(d.read(f.name));
    ASSERT_EQ(lines.size(), 2 + f.header) << f.name;
    EXPECT_EQ(lines[f.header].size(), f.lead + f.per_code * n) << f.name;
    EXPECT_EQ(lines[f.header + 1].size(), f.lead + f.per_code * n) << f.name;
  }
  const auto ped = lines_of(d.read("toPlink.ped"));
  EXPECT_EQ(ped[1].substr(ped[1].size() - 12), " 1 2 2 2 0 0");  // codes 1, 2 and missing at the end
}

// ----------------------------------------------------------------------------------------------
// The driver's export step on a screened data set

// 40 animals x 40 SNPs on three chromosomes; SNP 5 is missing everywhere (call rate), SNP 7 is
// monomorphic, animal 4 misses its first 12 SNPs (animal call rate); a few more missing codes, at
// most two an animal and two a SNP besides those. Animals 1..40 of the pedigree are genotyped in
// order; 41..44 are parents without genotypes.
struct screened {
  TempDir d;
  genotypes::genotype_state g;
  pedigree::pedigree_arrays ped;
  genotypes::qc_settings opt = quiet_options();
  static constexpr int ngen = 40, nsnp = 40;

  screened() {
    std::mt19937 gen(11);
    std::vector<std::string> rows(ngen, std::string(nsnp, '0'));
    std::vector<double> p(nsnp);
    for (auto& x : p) x = 0.25 + 0.5 * std::uniform_real_distribution<double>(0, 1)(gen);
    for (int i = 1; i <= ngen; ++i)
      for (int j = 1; j <= nsnp; ++j) {
        int c = 0;
        for (int a = 0; a < 2; ++a) c += std::uniform_real_distribution<double>(0, 1)(gen) < p[static_cast<std::size_t>(j - 1)];
        if (j == 7) c = 2;
        if (j == 5 || (i == 4 && j <= 12) || (3 * i + j) % 29 == 0) c = 5;
        rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] = static_cast<char>('0' + c);
      }
    g = codes_state(rows);
    std::vector<std::array<std::int32_t, 4>> pr;
    for (int i = 1; i <= 4; ++i) pr.push_back({i, 0, 0, 0});
    for (int i = 5; i <= 4 + ngen; ++i) pr.push_back({i, i <= 14 ? 0 : 1 + i % 4, i <= 14 ? 0 : 5 + i % 10, i - 4});
    ped = make_ped(pr);
    for (int k = 1; k <= ngen; ++k) g.genId(k) = k + 4;
    std::string map;
    for (int j = 1; j <= nsnp; ++j) map += std::to_string(j) + " " + std::to_string(1 + (j - 1) / 15) + " " + std::to_string(1000 * j) + "\n";
    d.write("map", map);
    opt.chrinfo_on = true;
    opt.chrinfo = "map";
    opt.callrate_on = true;
    opt.callrateAnim_on = true;
    opt.monomorphic = true;
    opt.minfreq = 0.05;
  }
  qc_run run(genotypes::qc_inputs in = {}) {
    in.ped = &ped;
    return run_qc(d, g, opt, 1, in);
  }
};

TEST(Exports, DriverLeavesRemovedAnimalsAndSnpsOutOfAllButSnpsSp) {
  screened s;
  s.opt.savePLINK = s.opt.saveCERVUS = s.opt.saveGENSEL = s.opt.save_hsphase = s.opt.save_genotype_space = true;
  auto r = s.run();
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  ASSERT_EQ(s.g.gen_removed(4), 1);
  // The writers in their order.
  std::size_t at = 0;
  for (const char* line : {" Extract data and store in PLINK format", " Extract data and store in CERVUS format",
                           " Extract data and store genotypes with space delimiters", " Creating files for GENSEL",
                           " Files gentoypes_2_gensel & map_2_gensel created"}) {
    at = r.out.out.find(line, at);
    ASSERT_NE(at, std::string::npos) << line;
  }
  std::set<std::string> kept_labels;  // X1..X38
  for (int k = 1; k <= 38; ++k) kept_labels.insert("X" + std::to_string(k));
  const auto ped = lines_of(s.d.read("toPlink.ped"));
  ASSERT_EQ(ped.size(), 39u);
  for (const auto& l : ped) {
    EXPECT_NE(tokens_of(l)[1], "8");  // animal 4's pedigree number
    EXPECT_EQ(tokens_of(l).size(), 6u + 2 * 38);
  }
  const auto map = lines_of(s.d.read("toPlink.map"));
  ASSERT_EQ(map.size(), 38u);
  EXPECT_EQ(map[3], "1 4 0 4000 ");
  EXPECT_EQ(map[4], "1 6 0 6000 ");
  const auto csv = lines_of(s.d.read("toCervus.csv"));
  ASSERT_EQ(csv.size(), 40u);
  EXPECT_EQ(csv[0].find("Locus.5_"), std::string::npos);
  EXPECT_EQ(csv[0].find("Locus.7_"), std::string::npos);
  for (const char* name : {"genotypes_2_gensel", "genotypes_2_hsphase"}) {
    const auto lines = lines_of(s.d.read(name));
    ASSERT_EQ(lines.size(), 40u) << name;
    const auto header = tokens_of(lines[0]);
    EXPECT_EQ(std::set<std::string>(header.begin() + (std::string(name) == "genotypes_2_gensel" ? 1 : 0), header.end()), kept_labels) << name;
    for (std::size_t k = 1; k < lines.size(); ++k) EXPECT_NE(tokens_of(lines[k])[0], "8") << name;
  }
  EXPECT_EQ(lines_of(s.d.read("map_2_gensel")).size(), 39u);
  // snps_sp: every animal and SNP, removed ones with their missing codes.
  const auto sp = lines_of(s.d.read("snps_sp"));
  ASSERT_EQ(sp.size(), 40u);
  for (const auto& l : sp) {
    ASSERT_EQ(l.size(), 80u);
    EXPECT_EQ(l.substr(8, 2), " 5");
  }
  EXPECT_EQ(sp[3].substr(0, 24), " 5 5 5 5 5 5 5 5 5 5 5 5");
}

// Frequency of allele 2 from a reference allele, its frequency text and which allele it counts.
double allele2(const std::string& counted, const std::string& freq) {
  const double f = std::stod(freq);
  return counted == "2" ? f : 1.0 - f;
}

// Half a unit of the last printed decimal of text (it is fixed-point here).
double half_unit(const std::string& text) {
  const auto dot = text.find('.');
  const std::size_t decimals = dot == std::string::npos ? 0 : text.size() - dot - 1;
  return 0.5 * std::pow(10.0, -static_cast<double>(decimals));
}

TEST(Exports, PlinkReadsTheExport) {
  const std::string plink19 = find_program("plink1.9"), plink2 = find_program("plink2");
  if (plink19.empty() && plink2.empty())
    GTEST_SKIP() << "plink1.9 and plink2 are not installed (scripts/install-deps installs them): the export is not read back";
  screened s;
  s.opt.savePLINK = true;
  auto r = s.run();
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  // The kept SNPs and their frequencies after QC.
  std::vector<std::pair<std::string, double>> kept;
  for (const auto& l : lines_of(s.d.read("freqdata.count.after.clean"))) {
    const auto t = tokens_of(l);
    if (t[2] == "0") kept.emplace_back(t[0], std::stod(t[1]));
  }
  ASSERT_EQ(kept.size(), 38u);
  // Each reader: its input switch, its frequency file (a header, then CHR or #CHROM, ID, two alleles,
  // a frequency and a count; plink2 separates them by TABs) and which allele column the frequency counts.
  struct reader {
    const std::string& path;
    const char *name, *input, *out, *freq_file;
    std::size_t counted;
  };
  for (const reader& p : {reader{plink19, "plink1.9", "--file", "p1", "p1.frq", 2},
                          reader{plink2, "plink2", "--pedmap", "p2", "p2.afreq", 3}}) {
    if (p.path.empty()) {
      std::cout << p.name << " is not installed: the other plink reads the export alone\n";
      continue;
    }
    auto run = testsupport::run(p.path, {p.input, "toPlink", "--out", p.out, "--chr-set", "3", "--nonfounders", "--freq",
                                         "--memory", "1024", "--threads", "1"},
                                s.d.path());
    ASSERT_EQ(run.status, 0) << p.name << "\n" << run.out << run.err;
    const std::string log = s.d.read(std::string(p.out) + ".log");
    EXPECT_NE(log.find("38 variants loaded"), std::string::npos) << log;
    EXPECT_NE(log.find("39 samples ("), std::string::npos) << log;
    std::string text = s.d.read(p.freq_file);
    std::replace(text.begin(), text.end(), '\t', ' ');
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), kept.size() + 1) << p.name;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const auto t = tokens_of(lines[k + 1]);
      ASSERT_EQ(t.size(), 6u) << lines[k + 1];
      EXPECT_EQ(t[1], kept[k].first) << p.name;
      EXPECT_NEAR(allele2(t[p.counted], t[4]), kept[k].second, half_unit(t[4]) + 5e-7) << p.name << " SNP " << t[1];
    }
  }
}

} // namespace
