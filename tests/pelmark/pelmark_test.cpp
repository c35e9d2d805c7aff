// Pelmark run end to end: banner, usage and option refusals, the echo of the options, the
// exclusion threshold, the pedigree reader and its errors, the chips file and the SNP selection, and
// the genotype loading with its counts and call rates.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "../support/run.hpp"
#include "fixtures.hpp"

using namespace testsupport;
using namespace pelmarktest;

namespace {

const std::string prog = program_path("pelmark");

// A directory with a small pedigree and SNP file of 40 SNPs: sire S1, dam D1, their progeny K1.
struct run_dir {
  TempDir d;
  run_dir() {
    d.write("ped", "S1 0 0\nD1 0 0\nK1 S1 D1\n");
    d.write("snp", snp_line("S1", codes_of(40, 1)) + snp_line("D1", codes_of(40, 2)) + snp_line("K1", codes_of(40, 3)));
  }
  RunResult run(std::vector<std::string> extra, bool files = true) {
    std::vector<std::string> a;
    if (files) a = {"--pedfile", "ped", "--snpfile", "snp"};
    a.insert(a.end(), extra.begin(), extra.end());
    return testsupport::run(prog, a, d.path());
  }
};

TEST(PelmarkRun, BannerAndHelpBeforeAnyFileIsOpened) {
  run_dir r;
  auto h = r.run({"--snpfile", "no_such_file", "--help"}, false);
  EXPECT_EQ(h.status, 0);
  const auto l = lines_of(h.out);
  ASSERT_GE(l.size(), 10u);
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1], "  " + std::string(52, '-') + " ");
  const std::vector<std::string> box = {"Pelmark", "Parent-Offspring tests", "and detection of paternity",
                                        "based on SNP markers", "", "2013 - Version 1.12",
                                        "(Last update:  Feb 11, 2016)"};
  for (std::size_t k = 0; k < box.size(); ++k) {
    const std::string& b = l[2 + k];
    ASSERT_EQ(b.size(), 55u) << b;
    EXPECT_EQ(b.substr(0, 2), " |");
    EXPECT_EQ(b.back(), '|');
    const std::string inner = b.substr(2, 52);
    const auto f = inner.find_first_not_of(' ');
    EXPECT_EQ(f == std::string::npos ? "" : inner.substr(f, inner.find_last_not_of(' ') - f + 1), box[k]);
  }
  EXPECT_EQ(l[9], l[1]);
  EXPECT_NE(h.out.find("\n  USAGE\n     Pelmark --pedfile PEDFILE --snpfile SNPFILE [ ... ]\n\n       \n"), std::string::npos)
      << h.out;
  EXPECT_EQ(h.out.find(" Options"), std::string::npos);
}

// --help: the usage, then every option with its argument and a line on what it does; a run without
// arguments points to --help.
TEST(PelmarkRun, HelpListsEveryOption) {
  const std::vector<std::pair<std::string, std::string>> options = {
      {"--help", ""},          {"--pedfile", "PEDFILE"},   {"--snpfile", "SNPFILE"},    {"--yob", ""},
      {"--sfile", "SIRES"},    {"--dfile", "DAMS"},        {"--include_snp", "LIST"},   {"--exclude_snp", "LIST"},
      {"--seeksire", "SIRES"}, {"--seekdam", "DAMS"},      {"--seeksire_in_ped", ""},   {"--seekdam_in_ped", ""},
      {"--seektype", "1|2"},   {"--divtype", "1|2"},       {"--prnped", "2"},           {"--thr_call_rate", "r"},
      {"--excl_thr_prob", "pct"}, {"--excl_thr_nb", "n"},  {"--chips", "snp_info.txt"}, {"--full_log_checks", ""},
      {"--trio", ""},          {"--ohm", ""},              {"--kinship", "LIST"},       {"--msglev", "n"},
      {"--alpha_size", "L"},   {"--maxsnp", "n"}};
  run_dir r;
  auto h = r.run({"--help"}, false);
  EXPECT_EQ(h.status, 0);
  const auto listed = block_of(h.out, "  OPTIONS", "x");
  ASSERT_EQ(listed.size(), options.size()) << h.out;
  for (std::size_t k = 0; k < options.size(); ++k) {
    const auto& [name, arg] = options[k];
    const std::string head = "    " + name + (arg.empty() ? "" : " " + arg) + " ";
    EXPECT_EQ(listed[k].substr(0, head.size()), head) << listed[k];
    const auto text = listed[k].find_first_not_of(' ', head.size());
    EXPECT_NE(text, std::string::npos) << listed[k];
    // The texts start in one column.
    EXPECT_EQ(text, listed[0].find_first_not_of(' ', 11)) << listed[k];
  }
  auto bare = r.run({}, false);
  EXPECT_EQ(bare.status, 1);
  EXPECT_TRUE(has_line(bare.out, " Try \"pelmark --help\" for the list of options.")) << bare.out;
}

TEST(PelmarkRun, UsageAndRefusals) {
  struct refusal {
    std::vector<std::string> args;
    bool files;
    std::string shown;  // a line of standard output, or a part of standard error with status 2
    int status;
  };
  const std::string usage = "     Pelmark --pedfile PEDFILE --snpfile SNPFILE [ ... ]";
  const std::vector<refusal> cases = {
      {{}, false, usage, 1},
      {{"--pedfile", "ped"}, false, usage, 1},
      {{"--pedfile", "ped", "--snpfile"}, false, usage, 1},
      {{"--dfile"}, true, "      --dfile DAM FILENAME not given !!", 1},
      {{"--seeksire"}, true, "      --seeksire SIRE FILENAME not given !!", 1},
      {{"--chips"}, true, "      --chips snp_info.txt file not given !!", 1},
      {{"--thr_call_rate"}, true, "      --thr_call_rate value not given !!", 1},
      {{"--maxsnp"}, true, "      --maxsnp n  not given !!", 1},
      {{"--bogus"}, true, " Command argument NOT valid: --bogus", 1},
      {{"--seektype", "-1"}, true, " Command argument NOT valid: -1", 1},
      {{"--alpha_size", "51"}, true, "      nlen could not be > maxnlen", 1},
      {{"--alpha_size", "0"}, true, "      nlen could not be < 1", 1},
      {{"--thr_call_rate", "abc"}, true, "--thr_call_rate", 2},
      {{"--divtype", "2", "x"}, true, "--divtype", 2},
      {{"--alpha_size", "2x"}, true, "--alpha_size", 2},
      {{"--maxsnp", "1.5"}, true, "--maxsnp", 2},
      {{"--pedfile", "nothere", "--snpfile", "snp"}, false, "Error in open \"nothere\" file not exist", 2},
      {{"--pedfile", "ped", "--snpfile", "nothere"}, false, "Error in open \"nothere\" file not exist", 2},
  };
  for (const auto& c : cases) {
    run_dir r;
    auto res = r.run(c.args, c.files);
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(res.status, c.status) << res.out << res.err;
    if (c.status == 2) {
      EXPECT_NE((res.out + res.err).find(c.shown), std::string::npos) << res.out << res.err;
    } else {
      EXPECT_TRUE(has_line(res.out, c.shown)) << res.out;
    }
  }
  run_dir r;
  auto nlen = r.run({"--alpha_size", "51"});
  EXPECT_NE(nlen.out.find("    --alpha_size 51\n     nlen: 51\n     maxnlen: 50\n\n  USAGE\n"), std::string::npos) << nlen.out;
}

// The lists are read after the first reports are written: an output linked onto one is refused
// before anything is written, and the list stays as it was.
TEST(PelmarkRun, OutputsLinkedOntoListsReadLater) {
  struct link_case {
    std::string output;
    std::vector<std::string> args;
  };
  const std::vector<link_case> cases = {
      {"Check_Parent_Pedigree.txt", {"--sfile", "list"}},
      {"Check_ped", {"--dfile", "list"}},
      {"Parent_Conflicts_Stat", {"--kinship", "list"}},
      {"fort.567", {"--ohm", "--kinship", "list"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    run_dir r;
    r.d.write("list", "S1\nD1\n");
    std::filesystem::create_symlink("list", r.d / c.output);
    auto res = r.run(c.args);
    EXPECT_EQ(res.status, 1) << res.out << res.err;
    EXPECT_EQ(r.d.read("list"), "S1\nD1\n");
  }
}

TEST(PelmarkRun, OptionsAreEchoedInTableOrderAfterTheirHeading) {
  run_dir r;
  r.d.write("ped", "S1 0 0 2001\nD1 0 0 2002\nK1 S1 D1 2008\n");
  auto res = r.run({"--trio", "--msglev", "--prnped", "2", "--yob", "--snpfile", "snp", "--pedfile", "ped"}, false);
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_NE(res.out.find("\n\n Options\n    --pedfile ped\n    --snpfile snp\n    --yob\n    --prnped 2\n    --trio\n"
                         "    --msglev\n\n Maximum length for alphanumeric fields: 20\n\n"
                         " Fields to read:  animal, sire, dam ,yob\n"),
            std::string::npos)
      << res.out;
  // --msglev without a value: level 0, no table status and no rows of codes.
  EXPECT_EQ(res.out.find("db_hash: status"), std::string::npos);
  EXPECT_EQ(res.out.find(codes_of(40, 1).substr(0, 40)), std::string::npos);
  auto loud = r.run({"--msglev", "1"});
  EXPECT_NE(loud.out.find("db_hash: status"), std::string::npos);
  EXPECT_TRUE(has_line(loud.out, codes_of(40, 1)));
}

TEST(PelmarkRun, ExclusionThreshold) {
  struct threshold_case {
    int snps;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // after " Threshold for exclusions", up to the genotype loading
  };
  const std::vector<threshold_case> cases = {
      {130, {}, {}},
      {131, {}, {" Number of SNP > 130, set the exclusion to probability = 1.000"}},
      {131, {"--excl_thr_nb", "3"}, {"", " Exclusion threshold based on fixed number of conflicts: 3"}},
      {20, {"--excl_thr_prob", "0.5"}, {" Exclusion threshold based on percent of conflicts: 0.500"}},
      {131, {"--excl_thr_prob"}, {" Exclusion threshold based on percent of conflicts: 1.000"}},
      {131, {"--excl_thr_prob", "2", "--excl_thr_nb"}, {"", " Exclusion threshold based on fixed number of conflicts: 1"}},
  };
  for (const auto& c : cases) {
    run_dir r;
    r.d.write("snp", snp_line("S1", codes_of(c.snps, 4)) + snp_line("K1", codes_of(c.snps, 5)));
    auto res = r.run(c.args);
    SCOPED_TRACE(std::to_string(c.snps) + " SNPs");
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    auto l = block_of(res.out, " Threshold for exclusions", " Number of records in SNP file");
    ASSERT_FALSE(l.empty());
    l.pop_back();  // the empty line before the loading
    EXPECT_EQ(l, c.lines);
  }
}

TEST(PelmarkRun, PedigreeErrorsCountsAndTheErrorFile) {
  run_dir r;
  r.d.write("ped", "P1 0 0\nS1 0 0\nA1 A1 S1\nA2 S1 S1\n0 0 0\nA3 00 0000\nK1 L1 P1\nL1 S1 P1\n");
  r.d.write("snp", snp_line("A3", codes_of(30, 1)));
  auto res = r.run({});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_NE(res.out.find("\n Pedigree file \"ped\": 8 records\n\n Total number of animals in pedigre: 7\n\n"
                         " Animals with pedigree errors: 4\n Check file: \"ped.errors\"\n"),
            std::string::npos)
      << res.out;
  const std::string blank(20, ' ');
  EXPECT_EQ(r.d.read("ped.errors"), "    ID_equal_sireID " + pad("A1", 20) + " " + pad("A1", 20) + " " + pad("S1", 20) + "\n" +
                                        "    sireID_equal_damID " + pad("A2", 20) + " " + pad("S1", 20) + " " + pad("S1", 20) +
                                        "\n" + "    ID_equal_sireID " + blank + " " + blank + " " + blank + "\n" +
                                        "    ID_equal_damID " + blank + " " + blank + " " + blank + "\n");
  // A pedigree without errors leaves the error file empty.
  run_dir clean;
  ASSERT_EQ(clean.run({}).status, 0);
  EXPECT_EQ(clean.d.read("ped.errors"), "");
}

TEST(PelmarkRun, PedigreeRefusals) {
  struct refusal {
    std::string ped;
    std::vector<std::string> args;
    std::string shown;  // a line of standard output (status 1) or a part of standard error (status 2)
    int status;
  };
  const std::string id20 = "ABCDEFGHIJKLMNOPQRST";
  const std::vector<refusal> cases = {
      {"A1\t0 0\nA2 0 0\n", {}, "  TAB was found, Use spaces to separeate columns in file: \"ped\"", 1},
      {"A1 0 0\n" + id20 + "U 0 0\n", {}, "   Error!! Id with length > nlen was found", 1},
      {"A1 0 0\nABCDEF A1 0\n", {"--alpha_size", "5"}, "   Lengths: 6 2 1 ", 1},
      {"S1 0 0\nD1 0 0\n0 S1 D1\n", {}, " Animal identifier unknown (\"0\") with a known parent in file ped, line 3", 1},
      {"A1 0\n", {}, " Error in reading pedigree information, less than 3 columns!!", 1},
      {"A1 0 0 2001\nA2 0 0\n", {"--yob"}, " Error in reading pedigree information, less than 4 columns!! 3", 1},
      {"A1 0 0 2001\nA2 0 0 19x5\n", {"--yob"}, "file ped, line 2", 2},
      // A TAB or a carriage return after the first line: read as part of an identifier, it would
      // make animal "A5\tS1" with sire D1 and dam 2008.
      {"A1 0 0 2001\nA5\tS1 D1 2008\n", {}, "  TAB was found, Use spaces to separeate columns in file: \"ped\", line 2", 1},
      {"A1 0 0\nA2 A1 0\nA3 A1 A2\r\n", {}, "  Mac old newline format detected in file: \"ped\", line 3", 1},
      {"", {}, " No pedigree records in file \"ped\"", 1},
  };
  for (const auto& c : cases) {
    run_dir r;
    r.d.write("ped", c.ped);
    auto res = r.run(c.args);
    SCOPED_TRACE(c.ped);
    EXPECT_EQ(res.status, c.status) << res.out << res.err;
    if (c.status == 2) {
      EXPECT_NE(res.err.find(c.shown), std::string::npos) << res.err;
    } else {
      EXPECT_TRUE(has_line(res.out, c.shown)) << res.out;
    }
  }
  // An empty pedigree stops before any report: those of an earlier run stay as they were.
  run_dir earlier;
  ASSERT_EQ(earlier.run({}).status, 0);
  const std::string check = earlier.d.read("Check_ped"), pairs = earlier.d.read("Check_Parent_Pedigree.txt");
  earlier.d.write("ped.errors", "kept\n");
  earlier.d.write("ped", "");
  auto empty = earlier.run({});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out.find("Records tested"), std::string::npos) << empty.out;
  EXPECT_EQ(earlier.d.read("Check_ped"), check);
  EXPECT_EQ(earlier.d.read("Check_Parent_Pedigree.txt"), pairs);
  EXPECT_EQ(earlier.d.read("ped.errors"), "kept\n");

  run_dir dup;
  dup.d.write("ped", "A1 0 0\nA1 0 0\n");
  auto d = dup.run({});
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(token_line(lines_of(d.out).back()), "Duplicated animal: A1");
  // An identifier of alpha_size characters is accepted.
  run_dir r;
  r.d.write("ped", "A1 0 0\n" + id20 + " A1 0\n");
  EXPECT_EQ(r.run({}).status, 0);
}

struct chips_dir : run_dir {
  chips_dir() {
    d.write("snp_info.txt", chips_file());
    d.write("snp", snp_line("S1 1", codes_of(30, 1)) + snp_line("D1 2", codes_of(24, 2)) + snp_line("K1 1", codes_of(30, 3)));
  }
};

TEST(PelmarkChips, SelectionSummaries) {
  chips_dir r;
  // The include list names 10 lines, one SNP twice and one that is not in the chips file; s5 and s10
  // are on chip A only. The exclude list names SNPs outside the include list (one in both stops).
  r.d.write("inc", "s1\ns2\ns2\ns3\ns4\ns5\ns10\ns11\ns12\nnot_a_snp\n");
  r.d.write("exc", "s6\ns30\n");
  auto res = r.run({"--chips", "snp_info.txt", "--include_snp", "inc", "--exclude_snp", "exc"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_NE(res.out.find("\n Read multiple Chip SNP file: \"snp\"\n\n Number of SNP from snp_info file: 30\n\n"
                         " Read include_snp file \"inc\" - 10  SNP to use in calculations\n\n"
                         " Read exclude_snp file \"exc\" - 2  SNP to use in calculations\n\n"
                         " Number of SNP by Chip\n"
                         "   Chip 1:       30      24\n"
                         "   Chip 2:       24      24\n"
                         " \n Include SNP: 8\n Exclude SNP: 2\n SNP in common: 24\n Available SNP for calculations: 6\n \n"),
            std::string::npos)
      << res.out;
  EXPECT_NE(res.out.find("\n     Number of SNPs:           30\n"), std::string::npos) << res.out;
  EXPECT_NE(res.out.find("\n Number of records by Chip\n    Chip 1: 2\n    Chip 2: 1\n"), std::string::npos) << res.out;
  // Without lists every SNP on both chips is used.
  chips_dir all;
  auto res2 = all.run({"--chips", "snp_info.txt"});
  ASSERT_EQ(res2.status, 0) << res2.out << res2.err;
  EXPECT_NE(res2.out.find(" \n SNP in common: 24\n Available SNP for calculations: 24\n \n"), std::string::npos) << res2.out;
}

TEST(PelmarkChips, Refusals) {
  struct refusal {
    std::string chips, snp, inc, exc;
    std::string shown;
  };
  const std::string good = chips_file();
  std::string beyond = good, repeated = good;
  beyond.replace(beyond.find("s7 1 700 7 "), 11, "s7 1 700 31 ");
  repeated.replace(repeated.find("s7 1 700 7 "), 11, "s7 1 700 6 ");
  const std::string snp = snp_line("S1 1", codes_of(30, 1)) + snp_line("D1 2", codes_of(24, 2));
  std::string all_lines;
  for (int i = 1; i <= 30; ++i) all_lines += "s" + std::to_string(i) + "\n";
  const std::vector<refusal> cases = {
      {"snp_id chr pos other\ns1 1 1 1\n", snp, "", "", "CHIP column not found"},
      {"", snp, "", "", "CHIP column not found"},
      {"snp_id chr chip1\ns1 1 1\n", snp, "", "", "SNP_ID, CHR or POS  column not found"},
      {good, snp, "s1\ns2\n", "s2\ns9\n", " Include and Exclude files have SNP in common: 1"},
      {beyond, snp, "", "", " Position 31 of chip 1 outside 1..30 (the SNPs of the chip) in file snp_info.txt, line 8"},
      {repeated, snp, "", "", " Position 6 of chip 1 repeated (first at line 7) in file snp_info.txt, line 8"},
      {good, snp + snp_line("K1 3", codes_of(30, 3)), "", "", " Chip number \"3\" outside 1..2 in file snp, line 3"},
      {good, snp, "", all_lines, " No SNP available for calculations in file \"snp_info.txt\""},
      // A record whose string has another chip's length: its codes would be taken at the wrong
      // positions (or a short string padded with zeros).
      {good, snp_line("S1 1", codes_of(30, 1)) + snp_line("D1 2", codes_of(30, 2)), "", "",
       " Genotype string of 30 SNPs for chip 2 of 24 SNPs in file snp, line 2"},
      {good, snp_line("S1 1", codes_of(24, 1)) + snp_line("D1 2", codes_of(24, 2)), "", "",
       " Genotype string of 24 SNPs for chip 1 of 30 SNPs in file snp, line 1"},
      // Strings of several lengths pass the layout check, an empty line too: it has no animal.
      {good, snp_line("S1 1", codes_of(30, 1)) + "\n" + snp_line("D1 2", codes_of(24, 2)), "", "",
       " Error: no animal ID found in file snp, line 2"},
  };
  for (const auto& c : cases) {
    chips_dir r;
    r.d.write("snp_info.txt", c.chips);
    r.d.write("snp", c.snp);
    std::vector<std::string> args = {"--chips", "snp_info.txt"};
    if (!c.inc.empty()) {
      r.d.write("inc", c.inc);
      args.insert(args.end(), {"--include_snp", "inc"});
    }
    if (!c.exc.empty()) {
      r.d.write("exc", c.exc);
      args.insert(args.end(), {"--exclude_snp", "exc"});
    }
    auto res = r.run(args);
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(res.status, 1) << res.out << res.err;
    EXPECT_TRUE(has_line(res.out, c.shown)) << res.out;
  }
}

TEST(PelmarkGenotypes, RecordCountsCallRatesAndOutputList) {
  run_dir r;
  r.d.write("ped", "S1 0 0\nD1 0 0\nK1 S1 D1\nP9 Q1 0\n");
  // Missing codes: K1 0, Q1 2 (a call rate of exactly 0.95), X1 12 (0.70), S1 all 40 (0.00).
  const std::string full = std::string(20, '1') + std::string(20, '0');
  std::string q1 = full, x1 = full;
  q1[3] = q1[30] = '5';
  for (int j = 0; j < 12; ++j) x1[static_cast<std::size_t>(3 * j)] = '5';
  r.d.write("snp", snp_line("K1", full) + snp_line("Q1", q1) + snp_line("X1", x1) + snp_line("S1", std::string(40, '5')));
  ASSERT_EQ(1.0f - 2.0f / 40.0f, 0.95f);  // the threshold read equals the rate: not low
  auto res = r.run({"--thr_call_rate", "0.95", "--seeksire_in_ped", "--seekdam_in_ped", "--seektype", "2", "--trio"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  // K1 and S1 have their own record; K1, Q1 and S1 are in the pedigree; X1 is in neither.
  EXPECT_NE(res.out.find("\n Number of records in SNP file: 4\n Number of records present in pedigree: 2 3 \n"),
            std::string::npos)
      << res.out;
  EXPECT_NE(res.out.find("\n Call Rate\n   Min CR:     40 0.00\n   Max CR:      0 1.00\n   AVG CR:     13 0.66\n"
                         "   Number of samples with low call rate (  0.95 ):      2\n"
                         " extract original id from hash table\n"),
            std::string::npos)
      << res.out;
  EXPECT_NE(res.out.find("\n Output files\n     \"Check_ped\"\n     \"Assigned_all_ped\"\n\n  Full reports\n"
                         "     \"Check_Parent_Pedigree.txt\"\n     \"Parent_Conflicts_Stat\"\n"
                         "     \"Check_Parent_Pedigree_Trio.txt\"\n     \"Seek_Sire_all.txt\"\n     \"Seek_Dam_all.txt\"\n"),
            std::string::npos)
      << res.out;
  auto plain = r.run({});
  EXPECT_NE(plain.out.find("\n Output files\n     \"Check_ped\"\n\n  Full reports\n     \"Check_Parent_Pedigree.txt\"\n"
                           "     \"Parent_Conflicts_Stat\"\n"),
            std::string::npos)
      << plain.out;
  EXPECT_EQ(plain.out.find("Seek_"), std::string::npos);
  EXPECT_EQ(plain.out.find("Trio"), std::string::npos);
}

TEST(PelmarkGenotypes, Refusals) {
  struct refusal {
    std::string snp;
    std::string shown;  // a line of standard output (status 1) or a part of standard error (status 2)
    int status;
  };
  std::string seven = codes_of(40, 2);
  seven[17] = '7';
  std::string letter = codes_of(40, 2);
  letter[9] = 'A';
  const std::string k1 = snp_line("K1", codes_of(40, 1));
  const std::vector<refusal> cases = {
      {k1 + snp_line("S1", seven), " Genotypes should only contain 0, 1, 2 and 5", 1},
      {k1 + snp_line("S1", letter), "file snp, line 2", 2},
      {"", "No genotype records in file snp", 2},
      {k1 + snp_line("S1", std::string(40, '1')) + snp_line(std::string(21, 'L'), codes_of(40, 1)),
       "   Error!! Id with length > nlen was found", 1},
  };
  for (const auto& c : cases) {
    run_dir r;
    r.d.write("snp", c.snp);
    auto res = r.run({});
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(res.status, c.status) << res.out << res.err;
    if (c.status == 2) {
      EXPECT_NE(res.err.find(c.shown), std::string::npos) << res.err;
    } else {
      EXPECT_TRUE(has_line(res.out, c.shown)) << res.out;
    }
  }
  // A duplicate is named at its second record, the counts still printed, then the count and a stop.
  run_dir r;
  r.d.write("snp", k1 + snp_line("S1", codes_of(40, 2)) + snp_line("K1", codes_of(40, 3)));
  auto dup = r.run({});
  EXPECT_EQ(dup.status, 1);
  EXPECT_EQ(token_line(dup.out.substr(dup.out.find("duplicate sample"))),
            "duplicate sample: K1 Number of records in SNP file: 3 Number of records present in pedigree: 3 3 "
            "Duplicates samples !!! 1");
}

// Faults in a file of two blocks: the first bad record in file order is the one reported, whatever
// the thread that met it.
TEST(PelmarkGenotypes, FirstBadRecordOfALargeFile) {
  struct fault_case {
    int seven, letter;  // records with a code 7 and with a letter
    std::string shown;
    int status;
  };
  const std::vector<fault_case> cases = {
      {600, 650, " Invalid genotype code in file snp, line 600", 1},
      {690, 400, "file snp, line 400", 2},
  };
  for (const auto& c : cases) {
    run_dir r;
    std::string ped, snp;
    for (int k = 1; k <= 700; ++k) {
      ped += "B" + std::to_string(k) + " 0 0\n";
      std::string g = codes_of(60000, static_cast<std::uint32_t>(k));
      if (k == c.seven) g[59000] = '7';
      if (k == c.letter) g[100] = 'x';
      snp += snp_line("B" + std::to_string(k), g);
    }
    r.d.write("ped", ped);
    r.d.write("snp", snp);
    auto res = r.run({});
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(res.status, c.status) << res.err;
    if (c.status == 1) {
      EXPECT_TRUE(has_line(res.out, c.shown)) << res.out;
      EXPECT_TRUE(has_line(res.out, " Genotypes should only contain 0, 1, 2 and 5")) << res.out;
    } else {
      EXPECT_NE(res.err.find(c.shown), std::string::npos) << res.err;
    }
    // The record counts come first.
    EXPECT_NE(res.out.find(" Number of records in SNP file: 700\n"), std::string::npos);
  }
}

} // namespace
