// Pelmark steps called directly: the settings of the command line, the run record's reset, the table capacity, the pedigree table (running
// numbers, parents, estimated years, links), the packed genotype rows, the rows of a multi-chip SNP
// file against an independent remapping, the conflict strings, the check's stops on identifiers not
// in the table, and the opposing-homozygote matrix over several blocks of rows and of words.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "common/db_hash.hpp"
#include "common/identifiers.hpp"
#include "common/lines.hpp"
#include "check.hpp"
#include "fixtures.hpp"
#include "genotypes/genotypes.hpp"
#include "ohm.hpp"
#include "pelmark.hpp"
#include "reports.hpp"
#include "runtime/modules.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "seek.hpp"
#include "runtime/units.hpp"

using namespace testsupport;
using namespace pelmarktest;

namespace {

// A run's steps in a temporary directory: the options from args and, with load, the inputs.
struct steps {
  TempDir d;
  InDir in{d.path()};
  pelmark::pelmark_options& o = pelmark::options();
  pelmark::pelmark_state& st = pelmark::state();
  captured c;
  steps() {
    d.write("ped", "S1 0 0\nK1 S1 0\n");
    d.write("snp", snp_line("K1", codes_of(40, 1)));
  }
  ~steps() {
    rt::reset_units();
    rt::reset_modules();
  }
  void run(std::vector<std::string> args, bool load = true) {
    rt::set_args(args);
    c = capture_stdout([&] {
      pelmark::read_pelmark_options();
      if (load) pelmark::load_inputs();
    });
    ASSERT_FALSE(c.stopped) << c.out;
  }
  // The table record of an identifier (made current); stops the test when absent.
  bool find(const std::string& id) { return common::find_rec(st.pelmark_pedigree_hash, common::pad_id(id, o.alpha_size)); }
  std::int32_t get(const std::string& id, const char* field) {
    EXPECT_TRUE(find(id)) << id;
    return common::get_el_int(st.pelmark_pedigree_hash, field);
  }
  std::string text(const std::string& id, const char* field) {
    EXPECT_TRUE(find(id)) << id;
    return std::string(common::trim_right(common::get_el_char(st.pelmark_pedigree_hash, field)));
  }
};

TEST(PelmarkSteps, OptionRecord) {
  const std::vector<std::string> files = {"--pedfile", "ped", "--snpfile", "snp"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = files;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  {
    steps s;
    s.run(files, false);
    EXPECT_EQ(s.o.thr_call_rate, 0.9f);
    EXPECT_TRUE(s.o.auto_exclusion);
    EXPECT_TRUE(s.o.geno.rule.count_rule);
    EXPECT_EQ(s.o.geno.rule.exclusion_threshold, static_cast<double>(0.01f));
    EXPECT_EQ(s.o.geno.rule.exclusion_threshold_nb, 1);
    EXPECT_EQ(s.o.geno.maxsnp, 400000);
    EXPECT_EQ(s.o.alpha_size, 20);
    EXPECT_EQ(s.o.seektype, 1);
    EXPECT_EQ(s.o.divtype, 1);
  }
  struct prnped_case {
    std::vector<std::string> values;
    bool set;
  };
  for (const auto& c : std::vector<prnped_case>{{{"2"}, true}, {{"2.7"}, true}, {{"2", "3"}, false}, {{"1"}, false}, {{}, false}}) {
    steps s;
    std::vector<std::string> a = {"--prnped"};
    a.insert(a.end(), c.values.begin(), c.values.end());
    s.run(with(a), false);
    EXPECT_EQ(s.o.prnped, c.set) << a.size();
  }
  {
    steps s;
    s.run(with({"--excl_thr_prob", "0.5", "--seeksire", "sires", "--seekdam_in_ped", "--sfile", "first", "--msglev",
                "--seektype", "2.9", "--alpha_size", "50", "--maxsnp", "70"}),
          false);
    EXPECT_FALSE(s.o.geno.rule.count_rule);
    EXPECT_FALSE(s.o.auto_exclusion);
    EXPECT_EQ(s.o.geno.rule.exclusion_threshold, static_cast<double>(0.5f / 100.0f));
    EXPECT_EQ(static_cast<float>(s.o.geno.rule.exclusion_threshold), 0.005f);
    // --seeksire is looked up after --sfile and wins; the pedigree method, looked up last, serves both.
    EXPECT_TRUE(s.o.seek_sire);
    EXPECT_TRUE(s.o.seek_dam);
    EXPECT_EQ(s.o.sire_file, "sires");
    EXPECT_EQ(s.o.seek_method, 2);
    EXPECT_EQ(s.o.msglev, 0);
    EXPECT_EQ(s.o.seektype, 2);
    EXPECT_EQ(s.o.alpha_size, 50);
    EXPECT_EQ(s.o.geno.maxsnp, 70);
  }
  {
    steps s;
    s.run(with({"--excl_thr_nb", "4.8", "--excl_thr_prob", "3", "--dfile", "dams", "--thr_call_rate", "0.85"}), false);
    EXPECT_TRUE(s.o.geno.rule.count_rule);  // looked up after --excl_thr_prob
    EXPECT_EQ(s.o.geno.rule.exclusion_threshold_nb, 4);
    EXPECT_EQ(s.o.geno.rule.exclusion_threshold, static_cast<double>(3.0f / 100.0f));
    EXPECT_TRUE(s.o.seek_dam);
    EXPECT_EQ(s.o.seek_method, 1);
    EXPECT_EQ(s.o.thr_call_rate, 0.85f);
  }
}

// The run record is a module instance: rt::reset_modules() puts the settings of the command line and
// the data of a loaded run (table, rows, links, the rule in force) back to their load values, so that
// a second run in the process starts as the first.
TEST(PelmarkSteps, ResetModulesPutsTheRunBack) {
  steps s;
  s.run({"--pedfile", "ped", "--snpfile", "snp", "--alpha_size", "30", "--excl_thr_nb", "3", "--seeksire_in_ped"});
  ASSERT_EQ(s.st.pelmark_pedigree_hash.filled, 2);
  ASSERT_EQ(s.st.M.nrows, 1);
  ASSERT_EQ(s.get("K1", "ren"), 2);
  EXPECT_EQ(s.st.rule.exclusion_threshold_nb, 3);
  rt::reset_modules();
  EXPECT_EQ(s.o.ped_file, "");
  EXPECT_EQ(s.o.alpha_size, 20);
  EXPECT_FALSE(s.o.seek_sire);
  EXPECT_TRUE(s.o.geno.rule.count_rule);
  EXPECT_EQ(s.o.geno.rule.exclusion_threshold_nb, 1);
  EXPECT_EQ(s.st.pelmark_pedigree_hash.filled, 0);
  EXPECT_EQ(s.st.M.nrows, 0);
  EXPECT_EQ(s.st.nsnp, 0);
  EXPECT_EQ(s.st.n_animals, 0);
  EXPECT_TRUE(s.st.ped_links.empty());
  EXPECT_TRUE(s.st.parent_ren[0].empty());
  EXPECT_TRUE(s.st.orig_ids.empty());
  EXPECT_EQ(s.st.rule.exclusion_threshold_nb, genotypes::pair_rule{}.exclusion_threshold_nb);
  // The same run again gives the same table.
  rt::reset_units();
  s.run({"--pedfile", "ped", "--snpfile", "snp"});
  EXPECT_EQ(s.st.pelmark_pedigree_hash.filled, 2);
  EXPECT_EQ(s.get("S1", "ren"), 1);
  EXPECT_EQ(s.get("K1", "ren"), 2);
  EXPECT_EQ(s.get("K1", "geno"), 1);
  EXPECT_EQ(s.text("K1", "sireID"), "S1");
}

// The parent seek on several threads and in many blocks gives the files, the messages and the table
// of one thread in one block: families of 300 animals with wrong, unknown and unknown-year parents
// and some animals below the call rate, both sexes sought among the pedigree's genotyped parents for
// every genotyped animal.
TEST(PelmarkSteps, SeekOnAnyThreadsAndBlocks) {
  const int gen = 50, n = 300, m = 64;
  std::mt19937 rnd(11);
  std::vector<std::string> codes(n);
  std::string ped, snp;
  for (int i = 0; i < n; ++i) {
    const int g = i / gen;
    const int sire = g > 0 ? (g - 1) * gen + static_cast<int>(rnd() % (gen / 2)) : -1;
    const int dam = g > 0 ? (g - 1) * gen + gen / 2 + static_cast<int>(rnd() % (gen / 2)) : -1;
    std::string& c = codes[static_cast<std::size_t>(i)];
    c.assign(m, '1');
    for (int j = 0; j < m; ++j) {
      // A parent's allele: its homozygote's, else (a founder, a heterozygote, a missing code) drawn.
      auto allele = [&](int p) {
        const char x = p < 0 ? '1' : codes[static_cast<std::size_t>(p)][static_cast<std::size_t>(j)];
        return x == '2' ? 1 : x == '0' ? 0 : static_cast<int>(rnd() % 2);
      };
      c[static_cast<std::size_t>(j)] = static_cast<char>('0' + allele(sire) + allele(dam));
      if (rnd() % 50 == 0) c[static_cast<std::size_t>(j)] = '5';
    }
    const bool low = i % 23 == 7;
    std::string written = c;
    if (low)
      for (int j = 0; j < m; j += 2) written[static_cast<std::size_t>(j)] = '5';
    const std::string sid = sire < 0 || i % 17 == 3 ? "0" : "A" + std::to_string(i % 19 == 5 ? sire + 1 : sire);
    const std::string did = dam < 0 || i % 13 == 4 ? "0" : "A" + std::to_string(dam);
    ped += "A" + std::to_string(i) + " " + sid + " " + did + " " + (i % 7 == 2 ? "0" : std::to_string(2000 + 3 * g)) + "\n";
    snp += snp_line("A" + std::to_string(i), written);
  }
  struct outcome {
    std::string sires, dams, assigned, out;
  };
  auto seek = [&](int threads, std::int64_t block_bytes) {
    rt::threads().threads = threads;
    rt::threads().work_per_thread = 0;
    outcome r;
    {
      steps s;
      s.d.write("ped", ped);
      s.d.write("snp", snp);
      s.o.seek_block_bytes = block_bytes;
      s.run({"--pedfile", "ped", "--snpfile", "snp", "--yob", "--seeksire_in_ped", "--seekdam_in_ped", "--seektype", "2",
             "--msglev", "1"});
      const captured c = capture_stdout([&] {
        pelmark::check_pedigree_conflicts();
        for (int sex : {1, 2}) {
          pelmark::get_parent_list(2, sex);
          pelmark::seek_parents(2, sex);
        }
        pelmark::write_parent_report(2);
      });
      EXPECT_FALSE(c.stopped) << c.out;
      r = {s.d.read("Seek_Sire_all.txt"), s.d.read("Seek_Dam_all.txt"), s.d.read("Assigned_all_ped"), c.out};
    }
    rt::threads().reset();
    return r;
  };
  const outcome one = seek(1, std::int64_t(32) << 20);
  ASSERT_NE(one.out.find(" Seek parents for total number of animals: 287\n"), std::string::npos) << one.out;
  ASSERT_NE(one.out.find("low call rate"), std::string::npos);
  ASSERT_NE(one.assigned.find("Assigned"), std::string::npos);
  ASSERT_NE(one.assigned.find("Can-Not-Assign"), std::string::npos);
  for (auto [threads, bytes] : std::vector<std::pair<int, std::int64_t>>{{4, 32 << 20}, {4, 1}, {1, 1}, {3, 20000}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads, blocks of " + std::to_string(bytes) + " bytes");
    const outcome o = seek(threads, bytes);
    EXPECT_EQ(o.sires, one.sires);
    EXPECT_EQ(o.dams, one.dams);
    EXPECT_EQ(o.assigned, one.assigned);
    EXPECT_EQ(o.out, one.out);
  }
}

TEST(PelmarkSteps, TableCapacity) {
  EXPECT_EQ(pelmark::pedigree_capacity(0), 10000);
  EXPECT_EQ(pelmark::pedigree_capacity(100), 10000);
  EXPECT_EQ(pelmark::pedigree_capacity(5883), 10001);
  EXPECT_EQ(pelmark::pedigree_capacity(10000), 17000);
  steps s;
  s.run({"--pedfile", "ped", "--snpfile", "snp"});
  EXPECT_EQ(s.st.pelmark_pedigree_hash.entries, 10000);
}

TEST(PelmarkSteps, PedigreeTableAndLinks) {
  steps s;
  s.d.write("ped", "K1 S1 D1 2010\nK2 S1 D2 2008\nS1 0 0 2004\nD1 0 0 0\nK3 L1 0 2009\nL1 S1 D1 2000\n");
  s.d.write("snp", snp_line("X7", codes_of(40, 1)) + snp_line("K1", codes_of(40, 2)) + snp_line("D2", codes_of(40, 3)));
  s.run({"--pedfile", "ped", "--snpfile", "snp", "--yob"});
  struct expect {
    std::string id;
    std::int32_t ren, stat, yob, geno;
    std::string sire, dam, sireo, damo;
  };
  // Running numbers in order of first appearance (animal, sire, dam of each record), then the SNP-file
  // animal not in the pedigree; parents' years estimated as the earliest progeny's year less 3 and
  // kept negative until their own record gives one.
  const std::vector<expect> table = {
      {"K1", 1, 1, 2010, 2, "S1", "D1", "S1", "D1"}, {"S1", 2, 1, 2004, 0, "", "", "", ""},
      {"D1", 3, 1, -1997, 0, "", "", "", ""},         {"K2", 4, 1, 2008, 0, "S1", "D2", "S1", "D2"},
      {"D2", 5, 0, -2005, 3, "", "", "", ""},         {"K3", 6, 1, 2009, 0, "L1", "", "L1", ""},
      {"L1", 7, 1, 2000, 0, "S1", "D1", "S1", "D1"},  {"X7", 8, 0, 0, 1, "", "", "", ""},
  };
  EXPECT_EQ(s.st.pelmark_pedigree_hash.filled, 8);
  for (const auto& e : table) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(s.get(e.id, "ren"), e.ren);
    EXPECT_EQ(s.get(e.id, "stat"), e.stat);
    EXPECT_EQ(s.get(e.id, "yob"), e.yob);
    EXPECT_EQ(s.get(e.id, "geno"), e.geno);
    if (e.id == "X7") continue;  // never given parents
    EXPECT_EQ(s.text(e.id, "sireID"), e.sire);
    EXPECT_EQ(s.text(e.id, "damID"), e.dam);
    if (!e.sireo.empty()) {
      EXPECT_EQ(s.text(e.id, "sireIDo"), e.sireo);
    }
    if (!e.damo.empty()) {
      EXPECT_EQ(s.text(e.id, "damIDo"), e.damo);
    }
  }
  // Links by running number, over the pedigree's animals only.
  const std::int32_t big = std::numeric_limits<std::int32_t>::max();
  ASSERT_EQ(s.st.ped_links.rows(), 7);
  const std::vector<std::array<std::int32_t, 2>> links = {{2, 3}, {0, 0}, {0, 0}, {2, 5}, {0, 0}, {7, 0}, {2, 3}};
  for (std::int32_t r = 1; r <= 7; ++r) {
    EXPECT_EQ(s.st.ped_links(r, 1), links[static_cast<std::size_t>(r - 1)][0]) << r;
    EXPECT_EQ(s.st.ped_links(r, 2), links[static_cast<std::size_t>(r - 1)][1]) << r;
    EXPECT_EQ(s.st.ped_links(r, 3), big);
    EXPECT_EQ(s.st.ped_links(r, 4), big);
  }
  EXPECT_EQ(s.st.orig_ids(1), pad("X7", 50));
  EXPECT_EQ(s.st.orig_ids(2), pad("K1", 50));
  EXPECT_EQ(s.st.orig_ids(3), pad("D2", 50));
}

TEST(PelmarkSteps, PackedRowsHoldEveryCode) {
  pelmark::genotype_rows m;
  for (std::int64_t n : {1, 31, 32, 33, 64, 97}) {
    m.allocate(3, n);
    EXPECT_EQ(m.words, (n + 31) / 32);
    std::vector<std::vector<std::int8_t>> ref(3);
    for (std::int64_t r = 1; r <= 3; ++r) {
      const std::string c = codes_of(static_cast<int>(n), static_cast<std::uint32_t>(n * 10 + r));
      for (char ch : c) ref[static_cast<std::size_t>(r - 1)].push_back(static_cast<std::int8_t>(ch - '0'));
      m.store(r, ref[static_cast<std::size_t>(r - 1)]);
    }
    std::vector<std::int8_t> back(static_cast<std::size_t>(n));
    for (std::int64_t r = 1; r <= 3; ++r) {
      m.unpack(r, back);
      EXPECT_EQ(back, ref[static_cast<std::size_t>(r - 1)]) << n << " " << r;
      for (std::int64_t j = 1; j <= n; ++j) EXPECT_EQ(m.code(r, j), ref[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(j - 1)]);
    }
  }
}

TEST(PelmarkSteps, ChipRowsFollowTheChipsFilePositions) {
  steps s;
  s.d.write("ped", "S1 0 0\nD1 0 0\nK1 S1 D1\n");
  s.d.write("snp_info.txt", chips_file());
  s.d.write("exc", "s2\ns11\ns30\n");
  const std::vector<std::string> strings = {codes_of(30, 1), codes_of(24, 2), codes_of(30, 3), codes_of(24, 4)};
  const std::vector<int> chip = {1, 2, 1, 2};
  const std::vector<std::string> ids = {"S1", "D1", "K1", "Z1"};
  std::string snp;
  for (std::size_t r = 0; r < ids.size(); ++r) snp += snp_line(ids[r] + " " + std::to_string(chip[r]), strings[r]);
  s.d.write("snp", snp);
  s.run({"--pedfile", "ped", "--snpfile", "snp", "--chips", "snp_info.txt", "--exclude_snp", "exc"});
  // Selected: the SNPs on both chips that are not excluded, in chips-file order.
  std::vector<int> selected;
  for (int i = 1; i <= 30; ++i)
    if (chip_b_position(i) > 0 && i != 2 && i != 11) selected.push_back(i);
  ASSERT_EQ(s.st.nsnp, static_cast<std::int32_t>(selected.size()));
  ASSERT_EQ(s.st.n_chips, 2);
  EXPECT_EQ(s.st.chip_snps(1), 30);
  EXPECT_EQ(s.st.chip_snps(2), 24);
  std::vector<std::int8_t> row(selected.size());
  for (std::size_t r = 0; r < ids.size(); ++r) {
    std::vector<std::int8_t> want;
    for (int i : selected) {
      const int p = chip[r] == 1 ? chip_a_position(i) : chip_b_position(i);
      want.push_back(static_cast<std::int8_t>(strings[r][static_cast<std::size_t>(p - 1)] - '0'));
    }
    s.st.M.unpack(static_cast<std::int64_t>(r + 1), row);
    EXPECT_EQ(row, want) << ids[r];
    std::int32_t missing = 0;
    for (std::int8_t c : want) missing += c == 5;
    EXPECT_EQ(s.st.n_missing(static_cast<std::int64_t>(r + 1)), missing);
    EXPECT_EQ(s.st.call_rate(static_cast<std::int64_t>(r + 1)),
              1.0f - static_cast<float>(missing) / static_cast<float>(selected.size()));
  }
}

} // namespace

// A file of two blocks and many chunks of records (the loading decodes chunks on several threads):
// the rows and missing counts of records in both blocks against the file's codes.
TEST(PelmarkSteps, LargeFileRowsInFileOrder) {
  steps s;
  const int n = 700, m = 60000;
  std::string ped, snp;
  std::vector<std::string> codes;
  for (int r = 1; r <= n; ++r) {
    ped += "B" + std::to_string(r) + " 0 0\n";
    codes.push_back(codes_of(m, static_cast<std::uint32_t>(r)));
    snp += snp_line("B" + std::to_string(r), codes.back());
  }
  ASSERT_GT(snp.size(), std::size_t(32) << 20);  // more than one block
  s.d.write("ped", ped);
  s.d.write("snp", snp);
  s.run({"--pedfile", "ped", "--snpfile", "snp"});
  ASSERT_EQ(s.st.M.nrows, n);
  std::vector<std::int8_t> row(static_cast<std::size_t>(m));
  for (int r : {1, 2, 9, 350, 640, 641, 699, 700}) {
    s.st.M.unpack(r, row);
    const std::string& c = codes[static_cast<std::size_t>(r - 1)];
    std::int32_t missing = 0;
    bool same = true;
    for (int j = 0; j < m; ++j) {
      same = same && row[static_cast<std::size_t>(j)] == c[static_cast<std::size_t>(j)] - '0';
      missing += c[static_cast<std::size_t>(j)] == '5';
    }
    EXPECT_TRUE(same) << r;
    EXPECT_EQ(s.st.n_missing(r), missing) << r;
    EXPECT_EQ(s.get("B" + std::to_string(r), "geno"), r);
  }
}

namespace {

std::vector<std::int8_t> bytes_of(const std::string& digits) {
  std::vector<std::int8_t> v;
  for (char c : digits) v.push_back(static_cast<std::int8_t>(c - '0'));
  return v;
}

TEST(PelmarkSteps, ConflictStrings) {
  struct pair_case {
    std::string a, b, pair, trio;
  } cases[] = {
      {"1", "0", "-", "-"}, {"0", "1", "-", "-"}, {"0", "2", "X", "-"}, {"2", "0", "X", "-"}, {"5", "1", "5", "5"},
      {"0", "5", "5", "5"}, {"5", "5", "5", "5"}, {"2", "2", "+", "-"}, {"0", "0", "+", "-"}, {"1", "1", "-", "-"},
      {"3", "0", "-", "-"}, {"2", "4", "-", "-"}, {"3", "3", "-", "-"}, {"4", "5", "5", "5"}, {"", "", "", ""},
  };
  for (const auto& c : cases) {
    std::string s(c.a.size() + 2, '?');  // the characters past the first vector's length stay
    pelmark::pair_conflict_string(s, bytes_of(c.a), bytes_of(c.b));
    EXPECT_EQ(s, c.pair + "??") << c.a << " " << c.b;
    std::string t(c.a.size(), '?');
    const auto third = bytes_of(std::string(c.a.size(), '1'));
    pelmark::trio_conflict_string(t, bytes_of(c.a), bytes_of(c.b), genotypes::code_vector(third));
    EXPECT_EQ(t, c.trio) << c.a << " " << c.b;
    pelmark::trio_conflict_string(t, bytes_of(c.a), bytes_of(c.b));
    EXPECT_EQ(t, c.pair);
  }
  // A trio string marks a missing code of the third animal, and nothing else of it.
  std::string t(3, '?');
  pelmark::trio_conflict_string(t, bytes_of("000"), bytes_of("222"), genotypes::code_vector(bytes_of("521")));
  EXPECT_EQ(t, "5--");
}

// The pedigree read again differs from the one the table holds: an identifier not in the table stops
// the check after its message, and after the lines of the records before it.
TEST(PelmarkSteps, CheckStopsOnIdentifiersNotInTheTable) {
  struct refusal {
    std::string record, message;
  } cases[] = {
      {"Z9 S1 0", "Id for animal not found: Z9 2"},
      {"K1 Z9 0", "Id for Sire not found: Z9"},
      {"K1 S1 Z9", "Id for Dam not found: Z9"},
  };
  for (const auto& c : cases) {
    steps s;
    s.d.write("snp", snp_line("K1", codes_of(40, 1)) + snp_line("S1", codes_of(40, 2)));
    s.run({"--pedfile", "ped", "--snpfile", "snp", "--thr_call_rate", "0"});
    // The same file, rewritten where it stands (the unit reads it again from its start).
    {
      std::ofstream f(s.d / "ped", std::ios::in | std::ios::out | std::ios::trunc);
      f << "S1 0 0\nK1 S1 0\n" << c.record << "\n";
    }
    auto r = capture_stdout([&] { pelmark::check_pedigree_conflicts(); });
    EXPECT_TRUE(r.stopped) << c.record;
    EXPECT_EQ(token_line(lines_of(r.out).back()), c.message);
    rt::reset_units();
    // K1's pair line was written before the stop.
    EXPECT_EQ(tokens_of(s.d.read("Check_Parent_Pedigree.txt")).at(2), "S1") << c.record;
  }
}

// The matrix of 600 rows (two blocks of rows, three chunks of columns) over 70 SNPs, and of 12 rows
// over 9000 SNPs (two blocks of words), against a count of the codes of every pair.
TEST(PelmarkSteps, OpposingHomozygoteMatrixOverBlocks) {
  for (const auto& [n, m] : {std::pair{600, 70}, std::pair{12, 9000}}) {
    steps s;
    std::string ped, snp;
    std::vector<std::vector<std::int8_t>> rows;
    for (int i = 1; i <= n; ++i) {
      const std::string id = "R" + std::to_string(i);
      ped += id + " 0 0\n";
      const std::string c = codes_of(m, static_cast<std::uint32_t>(i));
      rows.push_back(bytes_of(c));
      snp += snp_line(id, c);
    }
    s.d.write("ped", ped);
    s.d.write("snp", snp);
    s.run({"--pedfile", "ped", "--snpfile", "snp"});
    auto r = capture_stdout([&] { pelmark::compute_oh_matrix(); });
    ASSERT_FALSE(r.stopped) << r.out;
    const auto lines = lines_of(s.d.read("fort.567"));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(n) * n);
    std::size_t k = 0, wrong = 0;
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j, ++k) {
        const auto& a = rows[static_cast<std::size_t>(i - 1)];
        const auto& b = rows[static_cast<std::size_t>(j - 1)];
        int count = 0;
        for (std::size_t q = 0; q < a.size(); ++q) count += (a[q] == 0 && b[q] == 2) || (a[q] == 2 && b[q] == 0);
        const auto want = "R" + std::to_string(i) + " R" + std::to_string(j) + " " + std::to_string(count);
        if (lines[k] != want && ++wrong < 5) ADD_FAILURE() << lines[k] << " for " << want;
      }
    EXPECT_EQ(wrong, 0u) << n << " x " << m;
  }
}

} // namespace
