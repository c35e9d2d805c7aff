// Ferrow end to end: the example conversion against the simulated calls, chromosome codes, genotype
// coding, forward strand, and the stops on bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

#include "../support/capture.hpp"
#include "../support/run.hpp"

using namespace testsupport;

namespace {

const std::string prog = program_path("ferrow");

// A vendor map: header, then index, name, chromosome, position.
std::string map_of(const std::vector<std::string>& rows) {
  std::string m = "Index\tName\tChromosome\tPosition\n";
  for (const auto& r : rows) m += r + "\n";
  return m;
}

// A report with the given data lines (fields: SNP, sample, fwd1, fwd2, top1, top2, ab1, ab2, GC).
std::string report_of(const std::vector<std::string>& rows) {
  std::string r = "[Header]\nGSGT Version\t2.0.4\n[Data]\nSNP Name\tSample ID\tF1\tF2\tT1\tT2\tAB1\tAB2\tGC\n";
  for (const auto& x : rows) r += x + "\n";
  return r;
}

const std::string two_snp_map = map_of({"1\tS1\t1\t100", "2\tS2\t1\t50"});

} // namespace

TEST(Ferrow, ExampleConversionEqualsSimulatedCalls) {
  TempDir d;
  auto g = run(program_path("gen_example"),
               {"--out", d.path().string(), "--animals", "300", "--genotyped", "40", "--snps", "500"}, d.path());
  ASSERT_EQ(g.status, 0) << g.err;
  const std::string truth = d.read("true_genotypes.txt");
  // Standard A/B coding with the GC filter, and forward-strand bases (fields 3 and 4).
  for (auto args : {std::vector<std::string>{"--snpfile", "FinalReport.txt", "--gc", "9", "0.15"},
                    std::vector<std::string>{"--snpfile", "FinalReport.txt", "--forward", "3", "forward_map.txt",
                                             "--snpfile_out", "fwd"}}) {
    auto r = run(prog, args, d.path());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string out = args.size() == 5 ? d.read("snps2lindrel") : d.read("fwd");
    EXPECT_EQ(out, truth);
  }
  auto map = lines_of(d.read("snp_map"));
  ASSERT_EQ(map.size(), 500u);
  for (std::size_t j = 0; j < map.size(); ++j) {
    ASSERT_EQ(map[j].size(), 81u) << map[j];
    EXPECT_EQ(std::stol(map[j].substr(0, 10)), static_cast<long>(j + 1));
  }
}

TEST(Ferrow, ChromosomeCodesOfBothGenomes) {
  struct Case { const char* chr; int bovine, ovine; };
  const Case cases[] = {{"X", 30, 27}, {"Y", 31, 28}, {"MT", 33, 100}, {"0", 32, 29}, {"XY", 100, 100},
                        {"OAR12", 100, 31}, {"CON7", 100, 30}, {"7", 7, 7}};
  std::vector<std::string> rows, data;
  int i = 0;
  for (const auto& c : cases) {
    ++i;
    rows.push_back(std::to_string(i) + "\tS" + std::to_string(i) + "\t" + c.chr + "\t" + std::to_string(1000 - i));
    data.push_back("S" + std::to_string(i) + "\tA1\tA\tA\tA\tA\tA\tA\t0.9");
  }
  for (int genome : {1, 2}) {
    TempDir d;
    d.write("map", map_of(rows));
    d.write("rep", report_of(data));
    auto r = run(prog, {"--snpfile", "rep", "--mapfile", "map", "--genome", std::to_string(genome), "--nosortmap"},
                 d.path());
    ASSERT_EQ(r.status, 0) << r.out;
    auto m = lines_of(d.read("snp_map"));
    ASSERT_EQ(m.size(), std::size(cases));
    for (std::size_t k = 0; k < m.size(); ++k)
      EXPECT_EQ(std::stoi(m[k].substr(10, 10)), genome == 1 ? cases[k].bovine : cases[k].ovine)
          << cases[k].chr << " genome " << genome;
  }
}

TEST(Ferrow, SortOrderAndMapColumns) {
  TempDir d;
  // Vendor order: S1 (chr 2), S2 (chr 1, pos 50), S3 (chr 1, pos 50, name orders after S2), S4 (chr 1, 10).
  d.write("map", map_of({"1\tS1\t2\t5", "2\tS3\t1\t50", "3\tS2\t1\t50", "4\tS4\t1\t10"}));
  d.write("rep", report_of({"S1\tA1\tA\tA\tA\tA\tA\tA\t0.9", "S3\tA1\tA\tA\tA\tA\tA\tB\t0.9",
                            "S2\tA1\tA\tA\tA\tA\tB\tB\t0.9", "S4\tA1\tA\tA\tA\tA\t-\t-\t0.9"}));
  auto r = run(prog, {"--snpfile", "rep", "--mapfile", "map"}, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(d.read("snp_map"),
            "         1         1        10 S4                                               4\n"
            "         2         1        50 S2                                               3\n"
            "         3         1        50 S3                                               2\n"
            "         4         2         5 S1                                               1\n");
  EXPECT_EQ(d.read("snps2lindrel"), "A1           5210\n");
  // Without sorting: ranks in vendor order, map index 1, 2, 3, ...
  for (auto opt : {std::vector<std::string>{"--nosortmap"}, std::vector<std::string>{"--sortmap", "0"}}) {
    std::vector<std::string> a{"--snpfile", "rep", "--mapfile", "map"};
    a.insert(a.end(), opt.begin(), opt.end());
    r = run(prog, a, d.path());
    ASSERT_EQ(r.status, 0);
    auto m = lines_of(d.read("snp_map"));
    ASSERT_EQ(m.size(), 4u);
    const int ranks[4] = {4, 3, 2, 1};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(std::stoi(m[k].substr(0, 10)), ranks[k]);
      EXPECT_EQ(std::stoi(m[k].substr(71, 10)), k + 1);
    }
    EXPECT_EQ(d.read("snps2lindrel"), "A1           0125\n");
  }
}

TEST(Ferrow, GenotypeCodesGcFilterAndMissingLines) {
  TempDir d;
  d.write("map", map_of({"1\tS1\t1\t1", "2\tS2\t1\t2", "3\tS3\t1\t3", "4\tS4\t1\t4", "5\tS5\t1\t5"}));
  d.write("rep", report_of({
                     "S1\tA1\tA\tA\tA\tA\tA\tA\t0.90", "S2\tA1\tA\tA\tA\tA\tB\tA\t0.90",
                     "S3\tA1\tA\tA\tA\tA\tB\tB\t0.14", "S4\tA1\tA\tA\tA\tA\tA\tB\t0.15",
                     "S5\tA1\tA\tA\tA\tA\t-\t-\t0.90",
                     "", // empty lines are skipped
                     "S1\tB2\tA\tA\tA\tA\tA\tB\t0.90", "S2\tB2\tA\tA\tA\tA\tB\tB\tnot-a-number",
                 }));
  auto r = run(prog, {"--snpfile", "rep", "--mapfile", "map", "--gc", "9", "0.15"}, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  // GC 0.14 below the threshold: missing; 0.15 kept; a GC that is not a number reads 0: missing.
  // B2 has no lines for S3..S5: 9.
  EXPECT_EQ(d.read("snps2lindrel"), "A1           01515\nB2           15999\n");
  EXPECT_NE(r.out.find("\n Number of samples: 2\n Number of lines read: 7\n"), std::string::npos) << r.out;
  // With a column alone the threshold is 0: nothing filtered.
  r = run(prog, {"--snpfile", "rep", "--mapfile", "map", "--gc", "9"}, d.path());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(d.read("snps2lindrel"), "A1           01215\nB2           12999\n");
}

TEST(Ferrow, ForwardStrandCodes) {
  TempDir d;
  d.write("map", map_of({"1\tS1\t1\t1", "2\tS2\t1\t2", "3\tS3\t1\t3"}));
  d.write("fwd", "Index Name Chr Pos B1 B2\n1 S1 1 1 G A\n2 S2 1 2 G A\n3 S3 1 3 C C\n");
  d.write("rep", report_of({"S1\tA1\tA\tG\tx\tx\tx\tx\t0.9", "S2\tA1\tG\tG\tx\tx\tx\tx\t0.9",
                            "S3\tA1\t-\tC\tx\tx\tx\tx\t0.9", "S1\tB2\tA\tA\tx\tx\tx\tx\t0.9"}));
  auto r = run(prog, {"--snpfile", "rep", "--mapfile", "map", "--forward", "3", "fwd"}, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(d.read("snps2lindrel"), "A1           125\nB2           099\n");
  EXPECT_NE(r.out.find("End read forward map"), std::string::npos);
  // A base that is not an allele of its SNP (S3 has only C).
  d.write("rep", report_of({"S1\tA1\tA\tG\tx\tx\tx\tx\t0.9", "S2\tA1\tG\tG\tx\tx\tx\tx\t0.9",
                            "S3\tA1\tT\tC\tx\tx\tx\tx\t0.9"}));
  r = run(prog, {"--snpfile", "rep", "--mapfile", "map", "--forward", "3", "fwd"}, d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Reading error: base  was not found !!!!"), std::string::npos);
}

TEST(Ferrow, StopsWithItsMessages) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string report;
    int status;
    const char* message;
  };
  const std::string good = report_of({"S1\tA1\tA\tA\tA\tA\tA\tA\t0.9", "S2\tA1\tA\tA\tA\tA\tA\tB\t0.9"});
  const Case cases[] = {
      {"no data section", {"--snpfile", "rep", "--mapfile", "map"}, "[Header]\nx\n", 1,
       "FinalReport format not recognized, [Data] not found"},
      {"bad AB code", {"--snpfile", "rep", "--mapfile", "map"}, report_of({"S1\tA1\tA\tA\tA\tA\tA\tX\t0.9"}), 1,
       "Reading error: code A/B was not found !!!!"},
      {"forward with one value", {"--snpfile", "rep", "--mapfile", "map", "--forward", "3"}, good, 1,
       "Forward argument requires two parametes"},
      // Values are looked up with room for ten: five values are a wrong count, not an overflow.
      {"forward with five values", {"--snpfile", "rep", "--mapfile", "map", "--forward", "3", "map", "a", "b", "c"},
       good, 1, "Forward argument requires two parametes"},
      {"genome", {"--snpfile", "rep", "--mapfile", "map", "--genome", "ovine"}, good, 1, "wrong option genome"},
      {"negative value", {"--snpfile", "rep", "--mapfile", "map", "--gc", "9", "-0.1"}, good, 1,
       "Command argument NOT valid: -0.1"},
      {"help", {"--help"}, good, 0, "  Program Ferrow"},
      {"no snpfile", {"--mapfile", "map"}, good, 1, "     Ferrow --snpfile SNPFILE [...] "},
      {"missing map", {"--snpfile", "rep"}, good, 2, "Error in open \"SNP_Map.txt\" file not exist"},
      {"long ID", {"--snpfile", "rep", "--mapfile", "map", "--alphasize", "1"}, good, 1, "Use --alphasize <n>"},
      {"output over input", {"--snpfile", "rep", "--mapfile", "map", "--snpfile_out", "rep"}, good, 1,
       "is the input file"},
      {"SNP order", {"--snpfile", "rep", "--mapfile", "map"}, report_of({"S2\tA1\tA\tA\tA\tA\tA\tA\t0.9"}), 1,
       "order does not match: "},
      {"more lines than SNPs", {"--snpfile", "rep", "--mapfile", "map"},
       report_of({"S1\tA1\tA\tA\tA\tA\tA\tA\t0.9", "S2\tA1\tA\tA\tA\tA\tA\tA\t0.9", "S3\tA1\tA\tA\tA\tA\tA\tA\t0.9"}), 1,
       "has more lines in the FinalReport than the map has SNPs"},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write("map", two_snp_map);
    d.write("rep", c.report);
    auto r = run(prog, c.args, d.path());
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
    if (std::string(c.name) == "output over input") {
      EXPECT_EQ(d.read("rep"), c.report);
    }
  }
}

// Sample identifiers are kept whole up to --alphasize: two of 60 characters that share their first
// 50 stay two samples, and one longer than --alphasize stops, naming the sample and its length.
TEST(Ferrow, SampleIdentifiersAreKeptWholeUpToAlphasize) {
  const std::string a = std::string(50, 'Q') + "0000000001", b = std::string(50, 'Q') + "0000000002";
  const std::string rep = report_of({"S1\t" + a + "\tA\tA\tA\tA\tA\tA\t0.9", "S2\t" + a + "\tA\tA\tA\tA\tA\tB\t0.9",
                                     "S1\t" + b + "\tA\tA\tA\tA\tB\tB\t0.9", "S2\t" + b + "\tA\tA\tA\tA\tA\tA\t0.9"});
  for (const char* size : {"60", "100"}) {
    TempDir d;
    d.write("map", two_snp_map);
    d.write("rep", rep);
    auto r = run(prog, {"--snpfile", "rep", "--mapfile", "map", "--alphasize", size}, d.path());
    ASSERT_EQ(r.status, 0) << size << "\n" << r.out << r.err;
    const std::size_t w = std::stoul(size);
    // The map sorted by position: S2 (position 50) first.
    EXPECT_EQ(d.read("snps2lindrel"), a + std::string(w - 60, ' ') + " 10\n" + b + std::string(w - 60, ' ') + " 02\n")
        << size;
  }
  TempDir d;
  d.write("map", two_snp_map);
  d.write("rep", rep);
  auto r = run(prog, {"--snpfile", "rep", "--mapfile", "map", "--alphasize", "50"}, d.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Size of sample ID bigger than default length for IDs: " + a + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" ID too long (60 characters) in file rep, line 5\n"), std::string::npos) << r.out;
  EXPECT_FALSE(d.exists("snps2lindrel"));
}

// Lines whose whole text is fixed are written as they stand, leading blanks included; the usage
// text is the same for help and for a missing report name.
TEST(Ferrow, FixedLinesAreWrittenAsTheyStand) {
  const std::vector<std::string> usage = {"",
                                          "  Program Ferrow",
                                          "  Converts FinalReport files from Genome Studio into file suitable for reading with lindrel",
                                          "",
                                          "  USAGE",
                                          "     Ferrow --snpfile SNPFILE [...] ",
                                          "",
                                          std::string(80, ' ')};
  TempDir d;
  d.write("map", two_snp_map);
  d.write("rep", report_of({"S1\tA1\tA\tA\tA\tA\tA\tA\t0.9", "S2\tA1\tA\tA\tA\tA\tA\tB\t0.9"}));
  for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"--mapfile", "map"}}) {
    auto r = run(prog, args, d.path());
    auto out = lines_of(r.out);
    auto at = std::search(out.begin(), out.end(), usage.begin(), usage.end());
    ASSERT_NE(at, out.end()) << r.out;
    // Help goes on with the list of options; a usage stop ends with the hint to ask for it.
    if (args[0] == "--help") {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(*(at + static_cast<long>(usage.size()) + 1), "  OPTIONS") << r.out;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(out.back(), " Try \"ferrow --help\" for the list of options.") << r.out;
    }
  }
  auto r = run(prog, {"--snpfile", "rep", "--mapfile", "map"}, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> summary = {" Number of samples: 1", " Number of lines read: 2", "",
                                            " SNP order by chr,position", " Map file: \"snp_map\"",
                                            " SNP file: \"snps2lindrel\"",
                                            " Codes 0,1,2 indicate number of copies of B allele, 5-missing"};
  auto out = lines_of(r.out);
  ASSERT_GE(out.size(), summary.size());
  EXPECT_EQ(std::vector<std::string>(out.end() - static_cast<long>(summary.size()), out.end()), summary) << r.out;
  for (const char* l : {" Options", "    --snpfile rep", " Current options", "   Size for sample ID: 12"})
    EXPECT_NE(std::find(out.begin(), out.end(), l), out.end()) << l << "\n" << r.out;
  r = run(prog, {"--snpfile", "nothere", "--mapfile", "map"}, d.path());
  EXPECT_EQ(r.status, 2);
  out = lines_of(r.out);
  EXPECT_NE(std::find(out.begin(), out.end(), "Error in open \"nothere\" file not exist"), out.end()) << r.out;
}

TEST(Ferrow, RefusesMapsItCannotCode) {
  struct Case { const char* name; std::string map, fwd; const char* message; };
  const Case cases[] = {
      {"chromosome past the table", map_of({"1\tS1\t150\t1", "2\tS2\t1\t2"}), "", "chromosome code outside 1-100"},
      {"position not a number", map_of({"1\tS1\t1\tabc", "2\tS2\t1\t2"}), "", "position does not read"},
      {"long forward map", two_snp_map, "h\n1 S1 1 1 A G\n2 S2 1 2 A G\n3 S3 1 3 A G\n",
       "has more SNPs than the map"},
      {"forward order", two_snp_map, "h\n1 S2 1 1 A G\n", "Reading forward snp map order not match"},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write("map", c.map);
    d.write("rep", report_of({"S1\tA1\tA\tA\tA\tA\tA\tA\t0.9"}));
    std::vector<std::string> a{"--snpfile", "rep", "--mapfile", "map"};
    if (!c.fwd.empty()) {
      d.write("fwd", c.fwd);
      a.insert(a.end(), {"--forward", "3", "fwd"});
    }
    auto r = run(prog, a, d.path());
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.name << "\n" << r.out << r.err;
  }
}

namespace {

// A report of many samples over a map of seven SNPs (S1..S7, vendor order kept with --nosortmap),
// long enough that the threads' stretches of a block begin and end inside samples. The expected
// SNP file is built beside it from the same choices. Sample 50 repeats sample 10's ID (a second
// line of that ID); every 13th sample stops after four lines (9 for the rest); blank and
// blank-only lines are scattered through; the last line has no '\n'.
struct BigReport {
  std::string report, snpfile;
};

BigReport big_report(int samples) {
  const char* pairs[] = {"A\tA", "A\tB", "B\tA", "B\tB", "-\t-"};
  const char codes[] = {'0', '1', '1', '2', '5'};
  const char* gcs[] = {"0.05", "0.15", "0.25", "0.35"}; // 0.05 is below the threshold 0.15
  BigReport r;
  r.report = "[Header]\nNum SNPs\t7\n[Data]\nSNP Name\tSample ID\tF1\tF2\tT1\tT2\tAB1\tAB2\tGC\n";
  int line = 0;
  for (int s = 1; s <= samples; ++s) {
    std::string id = "ID";
    id += std::to_string(s == 50 ? 10 : s);
    std::string digits(7, '9');
    const int lines = s % 13 == 0 ? 4 : 7;
    for (int k = 1; k <= lines; ++k) {
      const int p = (s * 7 + k) % 5, g = (s + k) % 4;
      r.report.append("S").append(std::to_string(k)).append("\t").append(id).append("\tx\tx\tx\tx\t");
      r.report.append(pairs[p]).append("\t").append(gcs[g]).append("\n");
      digits[static_cast<std::size_t>(k - 1)] = g == 0 ? '5' : codes[p];
      if (++line % 17 == 0) r.report += line % 2 ? "\n" : " \t \n";
    }
    std::string out = id;
    out.resize(12, ' ');
    r.snpfile += out + " " + digits + "\n";
  }
  r.report.pop_back(); // the last line without its '\n'
  return r;
}

std::string seven_snp_map() {
  std::vector<std::string> rows;
  for (int k = 1; k <= 7; ++k) rows.push_back(std::to_string(k) + "\tS" + std::to_string(k) + "\t1\t" + std::to_string(k));
  return map_of(rows);
}

// Runs ferrow with OMP_NUM_THREADS set to threads (0: as the environment has it).
RunResult run_threads(int threads, const std::vector<std::string>& args, const TempDir& d) {
  if (threads <= 0) return run(prog, args, d.path());
  return run(prog, args, d.path(), "", {"OMP_NUM_THREADS=" + std::to_string(threads)});
}

// The number printed after label (-1 when the label is not printed).
long count_after(const std::string& out, const std::string& label) {
  const std::size_t at = out.find(label);
  return at == std::string::npos ? -1 : std::stol(out.substr(at + label.size()));
}

const std::vector<std::string> big_args{"--snpfile", "rep", "--mapfile", "map", "--nosortmap", "--gc", "9", "0.15"};

} // namespace

// The conversion in blocks split by threads gives the plain pass's SNP file and summary, whatever
// the number of threads.
TEST(Ferrow, ManySamplesAsThePlainPassGivesThem) {
  TempDir d;
  const BigReport b = big_report(600);
  d.write("map", seven_snp_map());
  d.write("rep", b.report);
  for (int threads : {0, 1, 2, 3, 8}) {
    auto r = run_threads(threads, big_args, d);
    ASSERT_EQ(r.status, 0) << threads << "\n" << r.out;
    EXPECT_EQ(d.read("snps2lindrel"), b.snpfile) << threads;
    EXPECT_EQ(count_after(r.out, "Number of samples:"), 600) << r.out;
    EXPECT_EQ(count_after(r.out, "Number of lines read:"), 600 * 7 - 600 / 13 * 3) << r.out;
  }
  // A line of some megabytes (blanks after its fields) reads as its first 500 characters.
  std::string rep = b.report;
  const std::size_t at = rep.find("\nS3\tID2\t") + 1;
  rep.insert(rep.find('\n', at), std::string(5 << 20, ' '));
  d.write("rep", rep);
  auto r = run(prog, big_args, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(d.read("snps2lindrel"), b.snpfile);
}

// A stop deep in the report comes where the plain pass meets it: standard output ends with the
// stop's message, and the SNP file being written does not replace the one of the good run before
// (every output of that run stays byte for byte; a line names the file left).
TEST(Ferrow, StopsDeepInTheReportAsThePlainPass) {
  struct Case {
    const char* name;
    std::string from, to; // the line of sample 400 changed
    std::string last;     // the last line printed ("@" stands for the changed line's number)
  };
  const std::string fifty_one = [] {
    std::string s = "S3\tID400";
    for (int i = 0; i < 49; ++i) s += "\tA";
    return s + "\n";
  }();
  const Case cases[] = {
      {"bad AB code", "S3\tID400\tx\tx\tx\tx\t", "S3\tID400\tx\tx\tx\tx\tA\tX\t0.9\nS9\tID400\tx\tx\tx\tx\t",
       " in file rep, line @"},
      {"SNP order", "S3\tID400\t", "S4\tID400\t",
       " SNP S4 of sample ID400 is not the SNP of the map at this position: the report must follow the map's order"},
      {"long ID", "S3\tID400\t", "S3\tID400xxxxxxxxxx\t", " ID too long (15 characters) in file rep, line @"},
      {"more than 50 fields", "S3\tID400\t", fifty_one + "S3\tID400\t", ""},
  };
  const BigReport b = big_report(600);
  for (const auto& c : cases) {
    TempDir d;
    d.write("map", seven_snp_map());
    d.write("rep", b.report);
    ASSERT_EQ(run(prog, big_args, d.path()).status, 0) << c.name;
    const auto good = files_of(d.path());
    ASSERT_EQ(good.at("snps2lindrel"), b.snpfile);
    std::string rep = b.report;
    const std::size_t at = rep.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.name;
    rep.replace(at, c.from.size(), c.to);
    d.write("rep", rep);
    std::string last = c.last;
    if (const std::size_t p = last.find('@'); p != std::string::npos)
      last.replace(p, 1, std::to_string(std::count(rep.begin(), rep.begin() + static_cast<long>(at), '\n') + 1));
    for (int threads : {0, 1, 3}) {
      auto r = run_threads(threads, big_args, d);
      EXPECT_EQ(r.status, 1) << c.name << " " << threads << "\n" << r.out << r.err;
      auto now = files_of(d.path());
      now["rep"] = b.report;
      EXPECT_EQ(now, good) << c.name << " " << threads;
      EXPECT_NE(r.err.find("Output file \"snps2lindrel\" not written"), std::string::npos) << c.name << "\n" << r.err;
      EXPECT_EQ(r.out.find("Number of samples"), std::string::npos) << c.name;
      auto out = lines_of(r.out);
      ASSERT_FALSE(out.empty()) << c.name;
      if (!c.last.empty()) {
        EXPECT_EQ(out.back(), last) << c.name << " " << threads;
      }
      if (std::string(c.name) == "SNP order") {
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(out[out.size() - 2], "ID400        order does not match: 1 3  S3 - S4");
      }
    }
  }
}

// Outputs never destroy inputs and inputs are read strictly: fort.555 (--verbose) linked to the
// report, the SNP file named like the map written, numbers that do not read, an absurd ID width, a
// report without sample lines, a directory as the map; each leaves the report whole.
TEST(Ferrow, SafeFilesAndStrictInputs) {
  namespace fs = std::filesystem;
  const std::string good = report_of({"S1\tA1\tA\tA\tA\tA\tA\tA\t0.9", "S2\tA1\tA\tA\tA\tA\tA\tB\t0.9"});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string report, link; // link: "fort.555" made a hard link to the report, "map_dir" the map a directory
    int status;
    const char* message; // in standard output or error
  };
  const std::vector<std::string> base = {"--snpfile", "rep", "--mapfile", "map"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = base;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const Case cases[] = {
      {"fort.555 linked to the report", with({"--verbose"}), good, "fort.555", 1, "is the input file \"rep\""},
      {"SNP file over the map written", with({"--snpfile_out", "./snp_map"}), good, "", 1,
       "is also the output file"},
      {"GC threshold not a number", with({"--gc", "9", "abc"}), good, "", 2, "Value \"abc\" does not read"},
      {"GC column not an integer", with({"--gc", "9.5"}), good, "", 2, "Value \"9.5\" does not read as an integer"},
      {"absurd ID width", with({"--alphasize", "2000000000"}), good, "", 2, "Size for sample ID 2000000000 is outside"},
      {"only [Data]", base, "[Header]\n[Data]\n", "", 2, "No sample lines after [Data] in file rep"},
      {"map a directory", {"--snpfile", "rep", "--mapfile", "map_dir"}, good, "map_dir", 2, "is a directory"},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write("map", two_snp_map);
    d.write("rep", c.report);
    if (c.link == "fort.555") fs::create_hard_link(d.path() / "rep", d.path() / "fort.555");
    if (c.link == "map_dir") fs::create_directory(d.path() / "map_dir");
    auto r = run(prog, c.args, d.path());
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(d.read("rep"), c.report) << c.name;
    EXPECT_EQ(d.read("map"), two_snp_map) << c.name;
  }
  // A header whose counts the data do not reach warns with both counts.
  TempDir d;
  d.write("map", two_snp_map);
  d.write("rep", "[Header]\nNum SNPs\t2\nNum Samples\t3\n[Data]\nSNP Name\tSample ID\tF1\tF2\tT1\tT2\tAB1\tAB2\tGC\n"
                 "S1\tA1\tA\tA\tA\tA\tA\tA\t0.9\nS2\tA1\tA\tA\tA\tA\tA\tB\t0.9\nS1\tA2\tA\tA\tA\tA\tA\tA\t0.9\n");
  auto r = run(prog, base, d.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" Warning: the header states 3 samples (Num Samples), the data hold 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Warning: the header states 2 SNPs (Num SNPs), a sample of the data has 1\n"), std::string::npos)
      << r.out;
}

// Standard output that cannot be written is a failed run.
TEST(Ferrow, FullStandardOutputFails) {
  TempDir d;
  d.write("map", two_snp_map);
  d.write("rep", report_of({"S1\tA1\tA\tA\tA\tA\tA\tA\t0.9", "S2\tA1\tA\tA\tA\tA\tA\tB\t0.9"}));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const std::string dir = d.path().string();
  std::vector<std::string> args = {prog, "--snpfile", dir + "/rep", "--mapfile", dir + "/map", "--snpfile_out",
                                   dir + "/out"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  testsupport::InDir in(d.path());
  ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 2);
}

// --help lists every option with its argument and a line on it, and ends normally.
TEST(Ferrow, HelpListsEveryOption) {
  TempDir d;
  auto r = run(prog, {"--help"}, d.path());
  EXPECT_EQ(r.status, 0);
  const auto out = lines_of(r.out);
  const auto first = std::find(out.begin(), out.end(), "  OPTIONS");
  ASSERT_NE(first, out.end()) << r.out;
  for (const std::string o : {"--snpfile FinalReport", "--mapfile SNP_Map.txt", "--genome 1|2", "--verbose", "--sortmap [n]",
                              "--nosortmap", "--codeab col", "--gc col [threshold]", "--forward col file",
                              "--alphasize L", "--snpfile_out name", "--help"}) {
    const auto line = std::find_if(first, out.end(), [&](const std::string& l) { return l.rfind("    " + o + " ", 0) == 0; });
    ASSERT_NE(line, out.end()) << o << "\n" << r.out;
    EXPECT_GT(line->find_first_not_of(' ', 4 + o.size()), 4 + o.size() + 1) << *line;
  }
}
