// Clean copies and clean files: the clean map (renumbered, single blanks, comments dropped, the
// order of a ranked map, a first column that is not 1..nsnp), the clean extra-information file, and
// the driver's clean SNP and cross-reference files, removal lists and summary.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "helpers.hpp"

namespace {

using namespace gtest_genotypes;
using testsupport::capture_stdout;
using testsupport::InDir;
using testsupport::lines_of;
using testsupport::TempDir;
using testsupport::token_line;

genotypes::chrinfo_map read_map(const TempDir& d, bool names, bool sort, std::int32_t nsnp) {
  genotypes::qc_settings opt;
  opt.chrinfo = "map";
  opt.chrinfo_names = names;
  opt.sort_chrinfo = sort;
  genotypes::chrinfo_map m;
  InDir here(d.path());
  auto out = capture_stdout([&] { genotypes::read_chrinfo(opt, nsnp, m); });
  EXPECT_FALSE(out.stopped) << out.out;
  return m;
}

testsupport::captured clean_map(const TempDir& d, const std::vector<std::int8_t>& status,
                                const genotypes::chrinfo_map& m) {
  InDir here(d.path());
  return capture_stdout([&] { genotypes::write_map_clean(status, m, "map"); });
}

TEST(CleanCopies, Map) {
  TempDir d;
  // Several blanks, a trailing comment, a comment line after the SNPs.
  d.write("map", "1 1 15000 rs1\n2  1   15005 rs2\n3 1 15012 rs3   # moved\n4 2 100 rs4\n5 2 200 rs5\n"
                 "6 2 300 rs6\n# end\n");
  const auto m = read_map(d, true, false, 6);
  auto out = clean_map(d, {0, 1, 0, 0, 2, 0}, m);
  ASSERT_FALSE(out.stopped) << out.out;
  EXPECT_EQ(d.read("map_clean"), "1 1 15000 rs1\n2 1 15012 rs3\n3 2 100 rs4\n4 2 300 rs6\n");

  // A ranked map: new numbers follow the ranks, lines stay in file order.
  TempDir e;
  e.write("map", "1 2 100\n2 1 50\n3 1 10\n");
  const auto r = read_map(e, false, true, 3);
  out = clean_map(e, {0, 0, 1}, r);
  ASSERT_FALSE(out.stopped) << out.out;
  EXPECT_EQ(e.read("map_clean"), "2 2 100\n1 1 50\n");

  // Column 1 does not hold 1..nsnp once each: the renumbering has nothing to go by.
  TempDir f;
  f.write("map", "1 1 100\n1 1 200\n3 1 300\n");
  const auto bad = read_map(f, false, false, 3);
  out = clean_map(f, {0, 0, 0}, bad);
  EXPECT_TRUE(out.stopped);
  EXPECT_FALSE(f.exists("map_clean"));
}

TEST(CleanCopies, ExtraInformation) {
  TempDir d;
  const std::string long_line = "c" + std::string(3000, 'x') + " end";
  d.write("info", "a 1  \nb 2\n" + long_line + "   \nd 4\ne 5\n");
  InDir here(d.path());
  const std::vector<std::int32_t> flags{0, 1, 0, 2, 0};
  auto out = capture_stdout([&] { genotypes::write_extra_info_clean(flags, "info"); });
  ASSERT_FALSE(out.stopped) << out.out;
  // Lines are kept whole, however long, without their trailing blanks.
  EXPECT_EQ(d.read("info_clean"), "a 1\n" + long_line + "\ne 5\n");
  // More lines than genotyped animals: a stop.
  d.write("info", "a\nb\nc\nd\ne\nf\n");
  out = capture_stdout([&] { genotypes::write_extra_info_clean(flags, "info"); });
  EXPECT_TRUE(out.stopped);
}

TEST(CleanFiles, SnpAndCrossReferenceFilesAndLists) {
  TempDir d;
  // SNPs 2 and 4 lie on chromosome 2, which is excluded; animal 2 is called at 1 of the 3 SNPs left.
  d.write("snp.txt", "ANIMAL01 01212\nANIMAL02 55512   \nANIMAL03 21010\n");
  d.write("snp.txt_XrefID", "101 ANIMAL01\n102 ANIMAL02\n103 ANIMAL03\n");
  d.write("map", "1 1 10\n2 2 20\n3 1 30\n4 2 40\n5 1 50\n");
  // The genotypes as the reader leaves them (first marker in column 10); the clean step reads the
  // identifiers again from the file.
  auto g = codes_state({"01212", "55512", "21010"});
  g.first_column = 10;
  auto opt = quiet_options();
  const int xref_unit = 42;
  rt::open(snp_unit, (d / "snp.txt").string(), {rt::Status::old, rt::Form::formatted, rt::Action::read});
  rt::open(xref_unit, (d / "snp.txt_XrefID").string(), {rt::Status::old, rt::Form::formatted, rt::Action::read});
  opt.SNP_file = "snp.txt";
  opt.saveCleanSNPs = true;
  opt.chrinfo = "map";
  opt.chrinfo_on = true;
  opt.excludeCHR = {2};
  opt.excludeCHR_on = true;
  opt.callrateAnim = 0.9;
  opt.callrateAnim_on = true;
  genotypes::qc_inputs in;
  in.snp_unit = snp_unit;
  in.xref_unit = xref_unit;
  auto r = run_qc(d, g, opt, 1, in);
  rt::close(snp_unit);
  rt::close(xref_unit);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  EXPECT_EQ(d.read("snp.txt_clean"), "ANIMAL01 022\nANIMAL03 200\n");
  EXPECT_EQ(d.read("snp.txt_Animals_removed"), "Animal removed         2       102 Call Rate" + std::string(14, ' ') + "\n");
  const auto xref = lines_of(d.read("snp.txt_clean_XrefID"));
  ASSERT_EQ(xref.size(), 2u);
  EXPECT_EQ(token_line(xref[0]), "101 ANIMAL01");
  EXPECT_EQ(token_line(xref[1]), "103 ANIMAL03");
  const auto snps = lines_of(d.read("snp.txt_SNPs_removed"));
  ASSERT_EQ(snps.size(), 2u);
  EXPECT_EQ(token_line(snps[0]), "2 4 Excluded by user");
  EXPECT_EQ(token_line(snps[1]), "4 4 Excluded by user");
  EXPECT_EQ(d.read("map_clean"), "1 1 10\n2 1 30\n3 1 50\n");
  const std::string summary =
      "\n Number of Animals to be excluded from analysis: 1\n"
      "\n    For calulations in the current analysis number\n"
      "    of genotyped animals are the same but:\n"
      "\n"
      "       Diagonals of G and A22 are set to 1\n"
      "       Off-Diagonals of G and A22 are set to 0\n"
      "\n List of Animals removed in: \"snp.txt_Animals_removed\"\n"
      "\n List of SNPs removed in: \"snp.txt_SNPs_removed\"\n"
      "\n Clean genotype file was created: \"snp.txt_clean\"\n"
      "\n Cross reference ID file was created: \"snp.txt_clean_XrefID\"\n";
  EXPECT_NE(r.out.out.find(summary), std::string::npos) << r.out.out;
}

TEST(CleanFiles, LinesOfALargerFixture) {
  // 37 animals x 45 SNPs (whole 16 x 16 tiles and edges), every third SNP on an excluded chromosome,
  // no animal removed: each clean line is the identifier field and the kept codes.
  const int ngen = 37, nsnp = 45;
  std::mt19937 gen(3);
  std::vector<std::string> rows(ngen, std::string(nsnp, '0'));
  for (auto& r : rows)
    for (auto& c : r) c = static_cast<char>('0' + static_cast<int>(gen() % 3));
  TempDir d;
  std::string snp, xref, map, want;
  for (int i = 0; i < ngen; ++i) {
    const std::string id = "A" + std::to_string(1000 + i) + "   ";
    snp += id + rows[static_cast<std::size_t>(i)] + "\n";
    xref += std::to_string(101 + i) + " A" + std::to_string(1000 + i) + "\n";
    want += id;
    for (int j = 0; j < nsnp; ++j)
      if (j % 3 != 1) want += rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    want += "\n";
  }
  for (int j = 1; j <= nsnp; ++j) map += std::to_string(j) + (j % 3 == 2 ? " 9 " : " 1 ") + std::to_string(j) + "\n";
  d.write("snp.txt", snp);
  d.write("snp.txt_XrefID", xref);
  d.write("map", map);
  auto g = codes_state(rows);
  g.first_column = 9;
  auto opt = quiet_options();
  opt.monomorphic = true;
  opt.SNP_file = "snp.txt";
  opt.saveCleanSNPs = true;
  opt.chrinfo = "map";
  opt.chrinfo_on = true;
  opt.excludeCHR = {9};
  opt.excludeCHR_on = true;
  const int xref_unit = 42;
  rt::open(snp_unit, (d / "snp.txt").string(), {rt::Status::old, rt::Form::formatted, rt::Action::read});
  rt::open(xref_unit, (d / "snp.txt_XrefID").string(), {rt::Status::old, rt::Form::formatted, rt::Action::read});
  genotypes::qc_inputs in;
  in.snp_unit = snp_unit;
  in.xref_unit = xref_unit;
  auto r = run_qc(d, g, opt, 1, in);
  rt::close(snp_unit);
  rt::close(xref_unit);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  EXPECT_EQ(d.read("snp.txt_clean"), want);
  EXPECT_EQ(d.read("snp.txt_Animals_removed"), "");
  EXPECT_EQ(lines_of(d.read("snp.txt_clean_XrefID")).size(), static_cast<std::size_t>(ngen));
  EXPECT_EQ(r.out.out.find("Number of Animals to be excluded"), std::string::npos);
}

} // namespace
