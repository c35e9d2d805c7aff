// Map reader and chromosome selection: rejected map files, the stored table with names and comma
// separators, the ranking and its listing, the exclusion of chromosomes by name and by inclusion,
// and the sex-chromosome mask.
#include <gtest/gtest.h>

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

struct map_read {
  genotypes::chrinfo_map m;
  testsupport::captured out;
};

map_read read_map(const TempDir& d, const std::string& text, std::int32_t nsnp, bool names = false,
                  bool sort = false, std::int32_t msg = 0) {
  d.write("map", text);
  genotypes::qc_settings opt;
  opt.chrinfo = "map";
  opt.chrinfo_on = true;
  opt.chrinfo_names = names;
  opt.sort_chrinfo = sort;
  opt.msg = msg;
  InDir here(d.path());
  map_read r;
  r.out = capture_stdout([&] { genotypes::read_chrinfo(opt, nsnp, r.m); });
  return r;
}

TEST(MapReader, RejectedFiles) {
  struct Case {
    std::string file;
    int status;                       // exit status of the stop
    std::vector<std::string> last;    // last lines of standard output (tokens when list-directed)
  } cases[] = {
      {"SNP CHR POS\n1 1 100\n2 1 200\n3 1 300\n", 1,
       {" Reading MAP file: \"map\" - 0 SNPs out of 3", "Error in reading CHRINFO: different number of SNP 0 3"}},
      {"1 1 100\n2 1\n3 1 300\n", 1, {"Error in reading CHRINFO: different number of SNP 1 3"}},
      {"1 1 100\n2 1 200\n3 1 300\n4 1 400\n", 1, {"Error in reading CHRINFO: different number of SNP 4 3"}},
      {"1 1 100\n2 1 123.0\n3 1 300\n", 1, {" POS sould be integer not real", "2 1 123.0"}},
      {"1 1 100\n4 1 200\n3 1 300\n", 1, {"Error in reading CHRINFO: SNP id > # SNP 4 3"}},
      {"0 1 100\n2 1 200\n3 1 300\n", 1, {" SNP index equal 0, and should be > 0"}},
      {"1 1 100\n2 0 200\n3 1 300\n", 1, {" CHR Number equal 0, and should be > 0"}},
      // Indices that later address tables: negative values name their line.
      {"1 1 100\n\n-2 1 200\n3 1 300\n", 1, {" SNP index negative, and should be > 0: line 3 of map file \"map\""}},
      {"1 1 100\n2 -1 200\n3 1 300\n", 1, {" CHR Number negative, and should be > 0: line 2 of map file \"map\""}},
  };
  for (const auto& c : cases) {
    TempDir d;
    auto r = read_map(d, c.file, 3);
    EXPECT_TRUE(r.out.stopped) << c.file;
    EXPECT_EQ(r.out.status, c.status) << c.file;
    auto lines = lines_of(r.out.out);
    ASSERT_GE(lines.size(), c.last.size()) << c.file;
    for (std::size_t k = 0; k < c.last.size(); ++k) {
      const std::string& got = lines[lines.size() - c.last.size() + k];
      const std::string& want = c.last[k];
      EXPECT_TRUE(got == want || token_line(got) == want) << c.file << "\n" << got;
    }
  }
  // A line the first pass takes but the second cannot read (1e6, a missing name) is an input
  // failure naming the line, not a map with rows left empty.
  for (auto [text, names] : {std::pair{"1 1 100\n2 1 1e6\n", false}, std::pair{"1 1 100 a\n2 1 200\n", true}}) {
    TempDir d;
    auto r = read_map(d, text, 2, names);
    EXPECT_TRUE(r.out.stopped) << text;
    EXPECT_EQ(r.out.status, 2) << text;
  }
}

TEST(MapReader, StoresRowsInFileOrder) {
  TempDir d;
  // Commas and blanks separate fields, empty lines are passed over, a fifth field is ignored, a name
  // keeps its first 50 characters.
  const std::string long_name(60, 'n');
  auto r = read_map(d, "3,2,500,rs3\n\n1 7  100 rs1 extra\n2 1 250 " + long_name + "\n", 3, true);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  const std::int32_t want[3][3] = {{3, 2, 500}, {1, 7, 100}, {2, 1, 250}};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.m.map(i + 1, k + 1), want[i][k]);
  EXPECT_EQ(r.m.snp_names, (std::vector<std::string>{"rs3", "rs1", std::string(50, 'n')}));
  EXPECT_EQ(r.out.out, "\n Reading MAP file: \"map\" - 3 SNPs out of 3\n\n    Min and max # of chromosome: 1 7 \n\n"
                       "    Min and max # of SNP: 1 3 \n");
  // msg 1 echoes the first 20 lines of the second pass and no more.
  std::string text;
  for (int k = 1; k <= 25; ++k) text += std::to_string(k) + " 1 " + std::to_string(100 * k) + "\n";
  TempDir e;
  auto m = read_map(e, text, 25, false, false, 1);
  ASSERT_FALSE(m.out.stopped);
  auto lines = lines_of(m.out.out);
  EXPECT_EQ(token_line(lines[2]), "1 1 100");
  EXPECT_EQ(token_line(lines[21]), "20 1 2000");
  EXPECT_EQ(lines[22], "");
}

TEST(MapReader, RanksByChromosomePositionAndName) {
  TempDir d;
  // Chromosome 2 first; SNPs 3 and 4 share chromosome 1 and position 100, "rsA" sorts before "rsB".
  auto r = read_map(d, "1 2 50 rsX\n2 2 10 rsY\n3 1 100 rsB\n4 1 100 rsA\n5 1 20 rsZ\n", 5, true, true);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  std::vector<std::int32_t> rank;
  for (int j = 1; j <= 5; ++j) rank.push_back(r.m.map(j, 1));
  EXPECT_EQ(rank, (std::vector<std::int32_t>{5, 4, 3, 2, 1}));
  EXPECT_TRUE(genotypes::map_is_permutation(r.m));
  const auto listing = lines_of(d.read("fort.444"));
  ASSERT_EQ(listing.size(), 5u);
  EXPECT_EQ(listing[2], "         3         1       100 rsB" + std::string(47, ' '));
  // Without names, a map already in order is ranked 1..n.
  TempDir e;
  auto s = read_map(e, "3 1 10\n1 1 20\n2 2 5\n", 3, false, true);
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(s.m.map(j, 1), j);
  EXPECT_EQ(e.read("fort.444"), "         1         1        10\n         2         1        20\n"
                                "         3         2         5\n");
}

// A map of SNPs on the given chromosomes (one SNP a chromosome number in the list).
genotypes::chrinfo_map map_of(const std::vector<std::int32_t>& chr) {
  genotypes::chrinfo_map m;
  m.map.allocate(static_cast<std::int64_t>(chr.size()), 3, 0);
  for (std::size_t j = 0; j < chr.size(); ++j) {
    const auto r = static_cast<std::int64_t>(j + 1);
    m.map(r, 1) = static_cast<std::int32_t>(r);
    m.map(r, 2) = chr[j];
    m.map(r, 3) = static_cast<std::int32_t>(1000 * r);
  }
  return m;
}

TEST(Chromosomes, ExcludedByNameOrByInclusion) {
  // Chromosomes 1..29 with two SNPs each, but the second SNP of chromosome 5 placed after
  // chromosome 7: the result is that of a sorted map, each chromosome announced once.
  std::vector<std::int32_t> chr;
  for (int c = 1; c <= 29; ++c) chr.insert(chr.end(), {c, c});
  std::swap(chr[9], chr[14]);
  const auto m = map_of(chr);
  std::vector<std::string> rows(2, std::string(chr.size(), '1'));
  auto g = codes_state(rows);
  std::vector<std::int8_t> status(chr.size(), 0);
  status[8] = 2;  // an earlier reason is overwritten
  const std::vector<std::int32_t> list{5, 7};
  std::int64_t n = 0;
  auto out = capture_stdout([&] { n = genotypes::exclude_chr(status, list, m, g.M, 1); });
  ASSERT_FALSE(out.stopped) << out.out;
  EXPECT_EQ(n, 4);
  for (std::size_t j = 0; j < chr.size(); ++j) {
    const bool gone = chr[j] == 5 || chr[j] == 7;
    EXPECT_EQ(status[j], gone ? 4 : 0) << j;
    for (int i = 1; i <= 2; ++i)
      EXPECT_EQ(g.M.codes(i, static_cast<std::int64_t>(j + 1)), gone ? 5 : 1) << j;
  }
  EXPECT_EQ(out.out, "\n Exclude Chromosomes from analysis: 5 7 \n   Exclude chr: 5\n   Exclude chr: 7\n"
                     "\n Excluded 4 SNPs from 2 chromosomes: 5 7 \n");

  // includeCHR 1 2 3 on chromosomes 1..30: 4..30 are excluded.
  std::vector<std::int32_t> c30;
  for (int c = 1; c <= 30; ++c) c30.push_back(c);
  std::vector<std::int32_t> ex;
  capture_stdout([&] { ex = genotypes::include_chr(std::vector<std::int32_t>{1, 2, 3, 3, 40}, map_of(c30), 0); });
  std::vector<std::int32_t> want;
  for (int c = 4; c <= 30; ++c) want.push_back(c);
  EXPECT_EQ(ex, want);
  // Every chromosome included: nothing excluded, an empty list.
  capture_stdout([&] { ex = genotypes::include_chr(c30, map_of(c30), 0); });
  auto g30 = codes_state({std::string(30, '0')});
  std::vector<std::int8_t> s30(30, 0);
  out = capture_stdout([&] { genotypes::exclude_chr(s30, ex, map_of(c30), g30.M, 0); });
  EXPECT_EQ(out.out, "\n Excluded 0 SNPs from 0 chromosomes: \n");
  // Long lists go 50 numbers a line.
  std::vector<std::int32_t> c60;
  for (int c = 1; c <= 60; ++c) c60.push_back(c);
  capture_stdout([&] { ex = genotypes::include_chr(std::vector<std::int32_t>{60}, map_of(c60), 0); });
  auto g60 = codes_state({std::string(60, '0')});
  std::vector<std::int8_t> s60(60, 0);
  out = capture_stdout([&] { genotypes::exclude_chr(s60, ex, map_of(c60), g60.M, 0); });
  auto lines = lines_of(out.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(token_line(lines[1]).substr(0, 43), "Excluded 59 SNPs from 59 chromosomes: 1 2 3");
  EXPECT_EQ(token_line(lines[1]).substr(token_line(lines[1]).size() - 5), "49 50");
  EXPECT_EQ(lines[2], "51 52 53 54 55 56 57 58 59 ");
  // No map: a stop.
  genotypes::chrinfo_map none;
  out = capture_stdout([&] { genotypes::exclude_chr(s60, ex, none, g60.M, 0); });
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(lines_of(out.out).back(), "Map file not given, no information to exclude SNPs");
}

TEST(Chromosomes, SexChromosomeMask) {
  std::vector<std::int32_t> chr;
  for (int c = 1; c <= 33; ++c) chr.push_back(c);
  const auto m = map_of(chr);
  std::vector<std::int8_t> status(33, 0);
  status[30] = 2;  // chromosome 31, removed by an earlier filter
  auto out = capture_stdout([&] { genotypes::mask_sex_chr(status, 's', m, 30); });
  for (int j = 0; j < 33; ++j) EXPECT_EQ(status[static_cast<std::size_t>(j)], j < 29 ? 0 : (j == 30 ? 102 : 100)) << j;
  EXPECT_EQ(out.out, "\n    SNPs from sex chr were MASKED for checks on Parentage conflicts or HWE: 4\n"
                     "    SNPs from sex chr with no flags: 3\n");
  out = capture_stdout([&] { genotypes::mask_sex_chr(status, 'u', m, 30); });
  EXPECT_EQ(out.out, "\n    SNPs from sex chr were UNMASKED for checks on Parentage conflicts or HWE: 4\n"
                     "    SNPs from sex chr with no flags: 3\n");
  for (int j = 0; j < 33; ++j) EXPECT_EQ(status[static_cast<std::size_t>(j)], j == 30 ? 2 : 0) << j;
  // Above the largest chromosome: nothing masked.
  out = capture_stdout([&] { genotypes::mask_sex_chr(status, 's', m, 40); });
  EXPECT_NE(out.out.find("HWE: 0\n    SNPs from sex chr with no flags: 0\n"), std::string::npos);
  // Without a sex chromosome: the advice on 's', nothing on 'u', statuses unchanged.
  out = capture_stdout([&] { genotypes::mask_sex_chr(status, 's', m, 0); });
  EXPECT_EQ(out.out, "\n    No sex Chromosome information is available\n"
                     "\n    Parent-progeny conflicts or HWE could eliminate SNPs in sex Chr\n"
                     "\n    Provide map information and sex Chr to checks using autosomes\n");
  out = capture_stdout([&] { genotypes::mask_sex_chr(status, 'u', m, 0); });
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(status[30], 2);
}

} // namespace
