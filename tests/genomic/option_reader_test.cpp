// Genomic option reader: the SNP_file gate, the value forms and overrides of the keys of inputs,
// saves and construction, the keys of quality control, LD and exports, diagnostics, APY and
// post-genomic analysis with their lookup order, the stops of single keys and of the checks after
// the pass, and the registration of the keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "common/options.hpp"
#include "common/parfile.hpp"
#include "genomic/apy/apy_record.hpp"
#include "genomic/option_reader.hpp"
#include "genomic/options.hpp"
#include "genomic/options_table.hpp"
#include "runtime/modules.hpp"
#include "runtime/units.hpp"
#include "varnex/varnex.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::captured;
using testsupport::lines_of;
using testsupport::token_line;

class OptionReader : public ::testing::Test {
protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    rt::reset_units();
    rt::reset_modules();
  }
  // Writes a parameter file with these OPTION lines (each given without "OPTION "), opens it on the
  // parameter-file unit and runs the reader.
  captured read(const std::vector<std::string>& lines, std::string_view program = {}) {
    std::string text = "DATAFILE\ndata.txt\n";
    for (const auto& l : lines) text += "OPTION " + l + "\n";
    dir_.write("par.txt", text);
    rt::open(common::parfile_unit, (dir_ / "par.txt").string(), {rt::Status::old});
    auto c = capture_stdout([&] { genomic::read_genomic_options(program); });
    rt::close(common::parfile_unit);
    return c;
  }
  static const genomic::genomic_options& o() { return genomic::options(); }
  static bool has_line(const captured& c, const std::string& line) {
    auto l = lines_of(c.out);
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  testsupport::TempDir dir_;
};

TEST_F(OptionReader, SnpFileOpensTheGenomicOptions) {
  auto c = read({"SNP_file snp.txt"});
  ASSERT_FALSE(c.stopped);
  auto l = lines_of(c.out);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1], "Options read from parameter file:");
  EXPECT_EQ(l[2], " * SNP file: snp.txt");
  EXPECT_EQ(l[3], " * SNP Xref file: snp.txt_XrefID");
  EXPECT_TRUE(o().genomic);
  EXPECT_EQ(o().H_method, 3);
  EXPECT_TRUE(o().read_snp_file);
  for (const auto* m : {&o().G, &o().Gi, &o().A22, &o().A22i, &o().GimA22i}) EXPECT_TRUE(m->make);
  EXPECT_FALSE(o().GmA22.make);
  EXPECT_TRUE(o().sameWeights);

  // A second value names the cross-reference file; one or three values do not.
  read({"SNP_file snp.txt xref.txt"});
  EXPECT_EQ(o().xref_file, "xref.txt");
  read({"SNP_file snp.txt xref.txt extra"});
  EXPECT_EQ(o().xref_file, "snp.txt_XrefID");
}

TEST_F(OptionReader, WithoutSnpFileOnlyTheToleranceIsRead) {
  for (auto snp : {"", "SNP_file"}) {
    SCOPED_TRACE(snp);
    clear();
    genomic::options().H_method = 5;  // what the caller set is kept
    std::vector<std::string> lines = {"tol_ginv 1e-8", "whichG 2", "CreateA22 0", "trio"};
    if (*snp) lines.push_back(snp);
    auto c = read(lines);
    ASSERT_FALSE(c.stopped);
    auto l = lines_of(c.out);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], "");
    EXPECT_EQ(token_line(l[1]), "* tolerance (default=1d-10): 9.9999999392252903E-009");
    EXPECT_DOUBLE_EQ(o().tol_ginv, static_cast<double>(1e-8f));
    EXPECT_FALSE(o().genomic);
    EXPECT_EQ(o().H_method, 5);
    EXPECT_EQ(o().G.which, 1);
    EXPECT_TRUE(o().A22.make);
  }
}

// Keys whose lines stop the run: the last lines printed, exactly.
TEST_F(OptionReader, StopsWithTheirMessages) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {{"CreateG", "createG"}, {" Both options were set CreateG and createG"}},
      {{"CreateA22 0"}, {"* NOT CreateA22 (default=.false.)", "Creation of G and not A22 read nor created"}},
      {{"AlphaBeta 0.9"}, {"OPTION AlphaBeta: Two paremeters are need"}},
      {{"TauOmega 1 2 3"}, {"OPTION TauOmega: Two paremeters are need"}},
      {{"GammaDelta 1"}, {"OPTION GammaDelta: Two paremeters are need"}},
      {{"whichfreq 4"}, {"wrong input, two parameter are needed"}},
      {{"whichfreqScale 4 0"}, {"wrong input, two parameter are needed"}},
      {{"CreateG 0", "createGmA22"}, {"* Create GmA22 (default=.false.)", "Wrong option Create GmA22 either createG or readG"}},
      {{"CreateA22 0", "CreateGmA22 1"}, {"* CreateGmA22 (default=.false.)", "Wrong option Create GmA22 either createA22 or readA22"}},
      {{"CreateGInverse 0", "CreateGimA22i"}, {"Wrong option Create GimA22i either createGi or readGi"}},
      {{"CreateA22Inverse 0", "CreateGimA22i"}, {"Wrong option Create GimA22i either createA22i or readA22i"}},
      {{"noA22directinv"},
       {"ERROR: The \"noA22directinv\" option is not supported in this program.",
        "       Please remove the option from the parameter file."}},
      {{"noA22directinv 1", "TauOmega 1 -1"}, {"ERROR: Omega should be 0 or positive value in noA22directinv"}},
      {{"whichfreqScale 1", "whichScale 3"}, {" Checks options 0.5 AF and Scale as in Gianola is not valid"}},
      {{"H_method 7"}, {"The option noA22directinv needs an argument (1 or grater)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    clear();
    std::vector<std::string> lines = {"SNP_file snp.txt"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    auto r = read(lines);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, 1);
    auto l = lines_of(r.out);
    ASSERT_GE(l.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(l.end() - static_cast<long>(c.tail.size()), l.end()), c.tail);
  }
}

TEST_F(OptionReader, GimA22iWithoutItsInversesStops) {
  auto c = read({"SNP_file snp.txt", "CreateGInverse 0", "CreateA22Inverse 0"});
  EXPECT_TRUE(c.stopped);
  auto l = lines_of(c.out);
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(token_line(l[l.size() - 2]), "gicreate F giread F a22icreate F A22iread F");
  EXPECT_EQ(l.back(), "GimA22i create but not Gi or A22i are created");
}

TEST_F(OptionReader, IntegerWordThatDoesNotReadIsAnInputFailure) {
  auto c = read({"SNP_file snp.txt", "H_method x"});
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(c.status, 2);
  // A blank-free word of digits reads from its first ten characters.
  clear();
  read({"SNP_file snp.txt", "whichA22 123456789012"});
  EXPECT_EQ(o().A22.which, 1234567890);
}

// Numbers read whole: a word that does not read, NaN or an infinity, or a value outside the range
// that the key implies, is an input failure naming the key and the word; the values allowed stay.
TEST_F(OptionReader, NumbersReadStrictlyWithinTheirRanges) {
  struct Case {
    std::string line;
    std::string message;  // empty: read
  } cases[] = {
      {"AlphaBeta abc 0.05", "OPTION AlphaBeta: \"abc\" does not read as a number"},
      {"minfreq 0.05x", "OPTION minfreq: \"0.05x\" does not read as a number"},
      {"thrStopCorAG nan", "OPTION thrStopCorAG: \"nan\" does not read as a number"},
      {"wGimA22i nan", "OPTION wGimA22i: \"nan\" does not read as a number"},
      {"wGi inf", "OPTION wGi: \"inf\" does not read as a number"},
      {"wA22i -Infinity", "OPTION wA22i: \"-Infinity\" does not read as a number"},
      {"TauOmega 1 1e39", "OPTION TauOmega: \"1e39\" does not read as a number"},
      {"maxsnp many", "OPTION maxsnp: \"many\" does not read as a number"},
      {"callrate 2", "OPTION callrate: \"2\" is outside 0 to 1"},
      {"callrateAnim 1.5", "OPTION callrateAnim: \"1.5\" is outside 0 to 1"},
      {"minfreq -0.1", "OPTION minfreq: \"-0.1\" is outside 0 to 1"},
      {"hwe 1.01", "OPTION hwe: \"1.01\" is outside 0 to 1"},
      {"whichfreq 4 1.5", "OPTION whichfreq: \"1.5\" is outside 0 to 1"},
      {"exclusion_threshold 101", "OPTION exclusion_threshold: \"101\" is outside 0 to 100"},
      {"minfreq 0.6", ""},
      {"callrate 1", ""},
      {"callrate 0", ""},
      {"thrStopCorAG -1", ""},
      {"wA22i -1.5D0", ""},
      {"tol_ginv 1d-10", ""},
      {"whichfreq 4 0.3", ""},
      {"maxsnp 2.9", ""},
  };
  for (const auto& c : cases) {
    clear();
    testing::internal::CaptureStderr();
    auto r = read({"SNP_file snp.txt", c.line});
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.message.empty()) {
      EXPECT_FALSE(r.stopped) << c.line << ": " << err;
      continue;
    }
    EXPECT_TRUE(r.stopped) << c.line;
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.line << ": " << err;
    EXPECT_NE(err.find("par.txt"), std::string::npos) << c.line << ": " << err;
  }
  clear();
  read({"SNP_file snp.txt", "maxsnp 2.9", "wA22i -1.5D0", "minfreq 0.6"});
  EXPECT_EQ(o().qc.maxsnp, 2);
  EXPECT_EQ(o().wA22i, -1.5);
  EXPECT_EQ(o().qc.minfreq, double(0.6f));
}

TEST_F(OptionReader, NoA22directinvInLindrel) {
  auto c = read({"SNP_file snp.txt", "noA22directinv 1"}, "Lindrel");
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_EQ(o().H_method, 7);
  EXPECT_TRUE(o().G.make);
  EXPECT_TRUE(o().A22.make);  // for G
  EXPECT_FALSE(o().A22i.make || o().A22i.read || o().GimA22i.make || o().GimA22i.read);
  EXPECT_TRUE(has_line(c, " *** Summary for the noA22directinv option:"));
  EXPECT_TRUE(has_line(c, "   -- create A22 (for G), no A22i"));
  EXPECT_TRUE(has_line(c, "   -- no GimA22i"));
  // The name is compared without its blanks, case included.
  EXPECT_FALSE(read({"SNP_file snp.txt", "noA22directinv"}, "  Lindrel ").stopped);
  EXPECT_TRUE(read({"SNP_file snp.txt", "noA22directinv"}, "lindrel").stopped);
  // 0 turns the mode off again: no summary, nothing stops.
  clear();
  c = read({"SNP_file snp.txt", "noA22directinv 0"});
  EXPECT_FALSE(c.stopped);
  EXPECT_FALSE(has_line(c, " *** Summary for the noA22directinv option:"));
  EXPECT_EQ(o().H_method, 3);
}

// Values and overrides: a later key in the lookup order wins, whatever the order of the lines.
TEST_F(OptionReader, LaterKeysOverrideEarlierOnes) {
  read({"readG", "SNP_file snp.txt", "CreateG"});
  EXPECT_TRUE(o().G.read);
  EXPECT_FALSE(o().G.make);
  EXPECT_FALSE(o().read_snp_file);
  EXPECT_EQ(o().G.file_name, "G");

  clear();
  read({"SNP_file snp.txt", "saveAscii", "binaries_files 1", "old_format", "new_format"});
  EXPECT_FALSE(o().binaries_files);
  EXPECT_FALSE(o().new_format);

  clear();
  read({"SNP_file snp.txt", "AlphaBeta 0.9 0.1", "alpha 0.5"});
  EXPECT_EQ(o().AlphaBeta[0], static_cast<double>(0.9f));
  EXPECT_EQ(o().AlphaBeta[1], static_cast<double>(0.1f));

  clear();
  auto c = read({"SNP_file snp.txt", "sameWeights 0", "lambda 0.5"});
  EXPECT_FALSE(o().sameWeights);
  EXPECT_EQ(o().wGimA22i, 0.5);  // a real word, read in double precision
  EXPECT_TRUE(has_line(c, "Weights are wGi*Gi + (wA22i)*A22i"));

  clear();
  read({"SNP_file snp.txt", "whichfreq 1", "whichfreqScale 3"});
  EXPECT_EQ(o().qc.whichfreq, 1);
  EXPECT_EQ(o().qc.whichfreqScale, 3);

  clear();
  read({"SNP_file snp.txt", "whichfreq 4 0.3"});
  EXPECT_EQ(o().qc.whichfreqScale, 4);
  EXPECT_EQ(o().qc.custom_freq_center, static_cast<double>(0.3f));
  EXPECT_EQ(o().qc.custom_freq_scale, 0.5);

  clear();
  read({"SNP_file snp.txt", "whichG 5", "whichfreq 2", "whichfreqScale 3", "whichScale 2"});
  EXPECT_EQ(o().qc.whichfreq, 1);
  EXPECT_EQ(o().qc.whichfreqScale, 1);
  EXPECT_EQ(o().whichScale, 4);
}

TEST_F(OptionReader, ValueForms) {
  // A bare flag given with a value is ignored, without echo; a create flag with another value
  // does nothing and prints nothing.
  auto c = read({"SNP_file snp.txt", "saveHinv 1", "CreateG 2", "SaveG All"});
  EXPECT_FALSE(o().saveHinv);
  EXPECT_TRUE(o().G.make);
  EXPECT_TRUE(o().G.save);
  EXPECT_FALSE(o().saveG_all);
  EXPECT_EQ(lines_of(c.out).size(), 5u);
  EXPECT_EQ(lines_of(c.out).back(), "* Save G Matrix (default=.false.)");
  clear();
  c = read({"SNP_file snp.txt", "saveG all"});
  EXPECT_TRUE(o().saveG_all);
  EXPECT_EQ(lines_of(c.out).back(), "* Save all G Matrices (default=.false.)");

  // Single precision widened.
  clear();
  read({"SNP_file snp.txt", "alpha 0.7", "tunedG 0", "CreateG 0"});
  EXPECT_NEAR(o().AlphaBeta[0], 0.699999988079071, 1e-15);
  EXPECT_NE(o().AlphaBeta[0], 0.7);
  EXPECT_FALSE(o().tunedG_on);
  EXPECT_FALSE(o().G.make);
  EXPECT_FALSE(o().G.read);

  // Reading a matrix replaces its creation; a word names the file.
  clear();
  c = read({"SNP_file snp.txt", "ReadA22 myA22", "readGInverseOrig gi_orig.txt"});
  EXPECT_EQ(o().A22.file_name, "myA22");
  EXPECT_EQ(o().Gi.origfile, "gi_orig.txt");
  EXPECT_EQ(o().Gi.file_name, "Gi");
  EXPECT_FALSE(o().A22.make || o().Gi.make || o().G.make || o().read_snp_file);
  EXPECT_TRUE(o().ped.readOrigId && o().ped.read_orig_matrix);
  EXPECT_TRUE(has_line(c, " * A22 file (default \"A22\"): myA22"));
  EXPECT_TRUE(has_line(c, " * G Inverse file (default \"Gi_Orig.txt\"): gi_orig.txt"));

  clear();
  read({"SNP_file snp.txt", "saveGOrig"});
  EXPECT_TRUE(o().ped.readOrigId);
  EXPECT_FALSE(o().ped.read_orig_matrix);
}

TEST_F(OptionReader, WeightsOfTheSingleStepPieces) {
  // readGimA22i turns sameWeights on again after a sameWeights 0 line.
  auto c = read({"SNP_file snp.txt", "readGimA22i", "sameWeights 0"});
  ASSERT_FALSE(c.stopped);
  EXPECT_TRUE(o().sameWeights);
  EXPECT_TRUE(o().GimA22i.read);
  EXPECT_FALSE(o().G.make || o().G.read || o().Gi.make || o().A22.make || o().A22i.make || o().read_snp_file);

  // Weights other than 1 and -1 turn sameWeights off after the pass, even with sameWeights 1.
  for (auto same : {false, true}) {
    clear();
    std::vector<std::string> lines = {"SNP_file snp.txt", "wGi 2"};
    if (same) lines.push_back("sameWeights 1");
    c = read(lines);
    auto l = lines_of(c.out);
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(token_line(l[l.size() - 2]),
              "Different weights are used but sameWeight is TRUE. wGi: 2.0000000000000000 wA22i: -1.0000000000000000");
    EXPECT_EQ(l.back(), " sameWeights set to false");
    EXPECT_FALSE(o().sameWeights);
  }
  clear();
  c = read({"SNP_file snp.txt", "wGi 1", "wA22i -1"});
  EXPECT_TRUE(o().sameWeights);
}

TEST_F(OptionReader, RegistersTheGenomicKeys) {
  genomic::register_genomic_options();
  const auto& v = common::valid_options().keys;
  EXPECT_EQ(v.size(), 188u);
  std::set<std::string> keys(v.begin(), v.end());
  EXPECT_EQ(keys.size(), v.size());
  for (auto k : {"SNP_file", "tol_ginv", "solutions_Austrel", "readA22InverseOrig", "noA22directinv", "CheckGInverse",
                 "checkGInverse", "msg"})
    EXPECT_EQ(keys.count(k), 1u) << k;
  for (auto k : {"wld", "ReadA22InverseOrig", "ReadGInverseOrig", "ReadGimA22iOrig", "seedA22iDiag",
                 "num_threads_tessaly", "NoA22directinv", "apy_diag_gpp", "apy_diag_Gpp", "apy_microtau",
                 "apy_microTau", "no_check_arg"})
    EXPECT_EQ(keys.count(k), 0u) << k;

  // The check accepts the registered keys and refuses others.
  auto check = [&](const std::string& lines) {
    dir_.write("par.txt", "DATAFILE\n" + lines);
    rt::open(common::parfile_unit, (dir_ / "par.txt").string(), {rt::Status::old});
    auto c = capture_stdout([&] { common::check_options(common::valid_options().keys); });
    rt::close(common::parfile_unit);
    return c;
  };
  EXPECT_FALSE(check("OPTION SNP_file s\nOPTION readA22InverseOrig\nOPTION solutions_Austrel sol\n").stopped);
  for (auto bad : {"OPTION wld 0.5\n", "OPTION no_such_key\n", "OPTION ReadA22InverseOrig\n"}) {
    auto c = check(std::string("OPTION SNP_file s\n") + bad);
    EXPECT_TRUE(c.stopped) << bad;
  }
}

// The keys of quality control, LD, exports, diagnostics, APY and post-genomic analysis, given in
// reverse order: their echo lines come in the lookup order, one set per key.
TEST_F(OptionReader, EchoLinesFollowTheLookupOrder) {
  struct Key {
    std::string line;
    std::vector<std::string> echo;  // the beginnings of its echo lines
  };
  const std::vector<Key> keys = {
      {"wld 0.5", {"* wld: "}},
      {"check_same_position", {"* Check SNPs in same position: "}},
      {"maxsnp 500", {" * Maximun number of SNP (default=400000): 500"}},
      {"whichA22iDiag 4 300", {" * Method to calculate diagonals of A22i (default whichA22iDiag = 1): ",
                               "   Monte Carlo approximation (default nMCrounds = 2500): "}},
      {"seedA22iDiag 1 2 3 4", {" * Seeds for Monte Carlo simulation in noA22directinv: "}},
      {"minfreq 0.01", {" * Use only SNP with allele freq > minfreq (default minfreq = 0.05): "}},
      {"callrate 0.8", {" * Use only SNP with call rate > callrate (default call rate = 0.9): "}},
      {"outcallrate", {" * print call rate information for Locus and Individuals"}},
      {"outparent_progeny", {" * print parent_progeny information"}},
      {"whichsnpdiv 1", {" * which #snp divisor for parent progeny 1-effective, 2-total: "}},
      {"monomorphic 0", {"* Clean monomorphic SNPs (default .true.): "}},
      {"no_quality_control", {"* No Quality Control Checks !!!!! (default .false.): "}},
      {"callrateAnim 0.8", {" * Use Animals with  call rate > call rate (default call rate = 0.9): "}},
      {"simpleImputation", {"* Performs a simple imputation based on allele frequency"}},
      {"excludeCHR 1 29 30", {" * Exclude Chromosomes (default .false.): "}},
      {"includeCHR 1 2", {" * Include Chromosomes (default .false.): "}},
      {"excludeSample 4", {" * Exclude Samples (default .false.): "}},
      {"verify_parentage 1", {" * Verify parent-progeny (default 3): "}},
      {"trio", {" * Verify parent-progeny using trio information: "}},
      {"missingAIPL", {" * Recode genotype file '3' and '4' codes treat as missing '5' "}},
      {"QMSim", {" * Read Input from QMSim codes '0' '2' '5' , '3' | '4'  -> '1' "}},
      {"sex_chr 30", {" * Sex Chromosome (default 0) "}},
      {"high_correlation 0.05 0.99", {" * Verify high correlated SNPs (default .false.). ",
                                      "   Allele freq range, % animals with other genotypes combinations:"}},
      {"output_high_correlation", {" * Output high correlation resultsMethod to do highcorr (default .false.) "}},
      {"snp_effect_dgv", {" * Get SNP effects from dgv instead of gebv "}},
      {"snp_effect_gebv", {" * Get SNP effects from gebv instead of dgv "}},
      {"variance_ase", {" * Get Variance of SNP effects "}},
      {"calculate_LD", {" * Calculate LD as Rsq (default .false.) "}},
      {"LD_by_chr", {" * Calculate LD within CHR (default .false.) "}},
      {"LD_by_pos 1000", {" * Calculate LD within CHR by Position (default .false.) "}},
      {"filter_by_LD 0.9", {" * Filter SNP by LD  (default .false.) "}},
      {"thr_output_LD 0.2", {" * Threshold to printout LD   (default 0.1) "}},
      {"SNP_moving_average 10", {" * Calculate SNP effects with moving average (default .false.), # of adjacent SNP: "}},
      {"which_weight 3 6", {" * SNP weight that is generated by Austrel: ", " * degree of belief for prior of van(SNP):"}},
      {"windows_variance 20", {" * Calculate variance of adjacents SNP effects  (default .false.), # of adjacent SNP: "}},
      {"windows_variance_mbp 0.5", {" * Calculate variance of adjacents SNP effects, in Mb: "}},
      {"austrel_trt_eff 1 2", {" * Perform Austrel only for given Trait/Effect combination (default all) "}},
      {"windows_variance_type 2", {" * Type of caluation of varianace of adjacents SNP  (default 1): "}},
      {"whichqtldiv 3", {" * Type of divisor for %var explained : "}},
      {"testvarqtl 0", {" * Set Zu to get var(Zu) instead of ZDu: "}},
      {"hwe 0.2", {" * Verify HWE for SNPs (default .false.): "}},
      {"check_diagonal_GimA22i", {" * Remove individuals with diagonal of G Inverse < A22 Inverser (default .false.): "}},
      {"threshold_diagonal_g 1.5", {" * Set the exclusion threshold for diagonal of G (default .false.): "}},
      {"high_threshold_diagonal_g 1.8", {" * Set the exclusion threshold for diagonal of G (default .false.): "}},
      {"low_threshold_diagonal_g 0.5", {" * Set the exclusion threshold for low diagonal of G (default .false.): "}},
      {"exclusion_threshold_nb 3",
       {" * Set the exclusion threshold (nb conflicts) to determine parent-progeny conflict (default 1): "}},
      {"exclusion_threshold 2",
       {" * Set the exclusion threshold (% conflicts) to determine parent-progeny conflict (default 1 %): "}},
      {"exclusion_threshold_snp 5",
       {" * Set the exclusion threshold to determine parent-progeny conflict for SNP locus (default 10 %): "}},
      {"number_parent_progeny_evaluations 50",
       {" * Set the number of paretn-progeny evaluations for exclusion of SNPS with parent-progeny conflicts "
        "(default 100): "}},
      {"out_snp_exclusion_error_rate", {" * Generate statistics of SNP Mendelian error rate"}},
      {"thrWarnCorAG 0.4", {" * Set the threshold to issue a warning if low cor(A22,G) (default 0.5): "}},
      {"thrStopCorAG 0.2", {" * Set the threshold to Stop the analysis if low cor(A22,G) (default 0.3): "}},
      {"threshold_duplicate_samples 0.95", {" * Set the threshold to check duplicate samples (default 0.9): "}},
      {"thrCorAG 0.01", {" * Set the threshold of A22 to calculate cor(A22,G) (default 0.02): "}},
      {"plotpca", {"* Plot principal components G (default .false): "}},
      {"plotpca_all", {"* Plot principal components G for all individuals (included removed) (default .false): "}},
      {"extra_info_pca info.txt 3", {"* Extra Information to Plot principal components"}},
      {"hete", {"* hete output: "}},
      {"savePLINK 2", {"* Save data in PLINK format (default=.false.)"}},
      {"saveCERVUS", {"* Save data in Cervus format (default=.false.)"}},
      {"saveGENSEL", {"* Save data in GENSEL format (default=.false.)"}},
      {"save_genotype_space", {" * Save genotype in delimited with space (default=.false.)"}},
      {"save_hsphase", {" * Save genotype and map in hsphase format delimited with space (default=.false.)"}},
      {"snp_svd memory", {"* Calculate squared singular values for the matrix Z (default .false): ",
                          "  Option=\"memory\"; the program will save Z in temporary memory because it will be destroyed."}},
      {"snp_eigen", {"* Calculate eigenvalues for the SNP matrix Z'Z (default .false): "}},
      {"G_eigen", {"* Calculate eigenvalues for the raw G matrix (default .false): "}},
      {"debug_noA22directinv", {"* Debug mode for noA22directinv", "  NOTE: this option will use huge memory area."}},
      {"saveRedped", {"* save the reduced pedigree on whichA22==3 or 4"}},
      {"noA22directinv 1", {"* Which method to avoid direct inversion of A22 (noA22directinv=0):",
                            "  NOTE: coupled with this option, whichH=7 will be set implicitly."}},
      {"saveA22InverseComponents comp.txt",
       {"* Save components of A22-inverse (default=.false.)",
        " * A22-Inverse components file (default \"A22icomponents\"): comp.txt"}},
      {"ReadA22InverseComponents", {"* Read components of A22-inverse (default=.false.)"}},
      {"apy 2 3 young.eq.0", {"* apy method (default=0):"}},
      {"SaveApyGInverse", {"* Save Apy G-inverse blocks (default=.false.)"}},
      {"readApyGInverse blocks.bin",
       {"* Read Apy G-inverse blocks (default=.false.)", " * Apy G-inverse file (default \"ApyGi\"): blocks.bin"}},
      {"apy_diag_Gpp", {"* Apy Gpp to be diagonalized (default=.false.)"}},
      {"apy_microTau 1 2 3", {" * TauGpp,TauGpy,TauGyy defaults all 1.0) :"}},
      {"graphics 30", {"* Create graphs with GNUPLOT (default=.false.)", " * Time for graphics: "}},
      {"Manhattan_plot", {"* Create Manhattan plot with GNUPLOT (default=.false.)"}},
      {"Manhattan_plot_R", {"* Create Manhattan plot with R (default=.false.)"}},
      {"Manhattan_plot_R_format pngx", {"* Set file format for plots (default=\"pdf\") png"}},
      {"plotsnp 1", {" * Plot snp effects (1- abs(y), or 2- abs(y/sd) (default=2): "}},
      {"nthreads 2", {" * Set number of threads for Lindrel calculations: "}},
      {"nthreadsiod 3", {" * Set number of threads for Matvec operations in IOD programs: "}},
      {"num_threads_lindrel 4", {" * Set number of threads for Lindrel calculations: "}},
      {"num_threads_iod 5", {" * Set number of threads for MatVec operations in IOD programs: "}},
      {"msg 1", {" * Message log output (default=0): "}},
  };
  std::vector<std::string> lines;
  std::vector<std::string> expected;
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) lines.push_back(k->line);
  lines.push_back("SNP_file snp.txt");
  for (const auto& k : keys) expected.insert(expected.end(), k.echo.begin(), k.echo.end());
  auto c = read(lines, "Lindrel");
  auto l = lines_of(c.out);
  ASSERT_GE(l.size(), 4 + expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(l[4 + i].substr(0, expected[i].size()), expected[i]) << "line " << 4 + i;
  // Every line after the pass belongs to the checks (the summaries), none to a key.
  EXPECT_EQ(l[4 + expected.size()], " *** Summary for the Apy option:");
}

// Values stored by single keys.
TEST_F(OptionReader, ValuesOfTheKeys) {
  struct Case {
    std::vector<std::string> lines;
    std::function<void(const genomic::genomic_options&, const captured&)> check;
  };
  const Case cases[] = {
      {{"callrate 0.8 0.7"}, [](auto& o, auto&) {
         EXPECT_TRUE(o.qc.callrate_on);
         EXPECT_EQ(o.qc.callrate, 0.9);  // the double default stays
       }},
      {{"callrate 0.8"}, [](auto& o, auto&) { EXPECT_EQ(o.qc.callrate, static_cast<double>(0.8f)); }},
      {{"high_correlation 0.05 0.99"}, [](auto& o, auto&) {
         EXPECT_TRUE(o.qc.high_correlation_on);
         EXPECT_EQ(o.qc.high_correlation[0], static_cast<double>(0.025f));
         EXPECT_EQ(o.qc.high_correlation[1], static_cast<double>(0.99f));
       }},
      {{"high_correlation 0.05"}, [](auto& o, auto&) {
         EXPECT_EQ(o.qc.high_correlation[0], static_cast<double>(0.05f));
         EXPECT_NEAR(o.qc.high_correlation[1], 0.995, 1e-7);
         EXPECT_NE(o.qc.high_correlation[1], 0.995);
       }},
      {{"exclusion_threshold 2"}, [](auto& o, auto& c) {
         EXPECT_NEAR(o.qc.exclusion_threshold, 0.0199999995529652, 1e-16);
         EXPECT_EQ(token_line(lines_of(c.out).back()),
                   "* Set the exclusion threshold (% conflicts) to determine parent-progeny conflict (default 1 %): "
                   "2.00000000");
       }},
      {{"threshold_diagonal_g 1.5", "high_threshold_diagonal_g 1.8"}, [](auto& o, auto&) {
         EXPECT_TRUE(o.threshold_diagonal_g_on);
         EXPECT_NEAR(o.threshold_diagonal_g, 1.79999995231628, 1e-14);
       }},
      {{"threshold_diagonal_g 1.5 1.2"}, [](auto& o, auto&) {
         EXPECT_TRUE(o.threshold_diagonal_g_on);
         EXPECT_EQ(o.threshold_diagonal_g, static_cast<double>(1.6f));
       }},
      {{"snp_svd Memo"}, [](auto& o, auto& c) {
         EXPECT_TRUE(o.snp_svd);
         EXPECT_EQ(o.snp_svd_mode, 0);
         EXPECT_EQ(lines_of(c.out).back(), "  By default; the program will stop just after the svd computation.");
       }},
      {{"snp_svd file"}, [](auto& o, auto&) { EXPECT_EQ(o.snp_svd_mode, 2); }},
      {{"whichA22iDiag 5 5000 32 s"}, [](auto& o, auto& c) {
         EXPECT_EQ(o.ped.whichA22iDiag, 5);
         EXPECT_EQ(o.ped.nMCrounds, 5000);
         EXPECT_EQ(o.ped.nmRHS, 32);
         EXPECT_EQ(o.ped.a22i_diag_parallel, 1);
         EXPECT_EQ(lines_of(c.out).back(), "   Serial mode - no OpenMP-parallelization");
       }},
      {{"whichA22iDiag serial"}, [](auto& o, auto&) {
         EXPECT_EQ(o.ped.whichA22iDiag, 1);
         EXPECT_EQ(o.ped.a22i_diag_parallel, 1);
       }},
      {{"whichA22iDiag 2 8"}, [](auto& o, auto&) {
         EXPECT_EQ(o.ped.nmRHS, 8);
         EXPECT_EQ(o.ped.a22i_diag_parallel, 128);
       }},
      {{"seedA22iDiag 7 0 9"}, [](auto& o, auto& c) {
         EXPECT_EQ(o.ped.a22i_diag_seeds, (std::array<std::int32_t, 4>{7, 362436069, 9, 88675123}));
         EXPECT_EQ(token_line(lines_of(c.out).back()),
                   "* Seeds for Monte Carlo simulation in noA22directinv: 7 362436069 9 88675123");
       }},
      {{"seedA22iDiag " + std::string(21 * 2, ' ').replace(0, 41, "1 2 3 4 5 6 7 8 9 1 2 3 4 5 6 7 8 9 1 2 3")},
       [](auto& o, auto& c) {
         EXPECT_EQ(o.ped.a22i_diag_seeds, (std::array<std::int32_t, 4>{123456789, 362436069, 521288629, 88675123}));
         EXPECT_TRUE(std::find(lines_of(c.out).begin(), lines_of(c.out).end(),
                               " too many seeds: default values will be used.") != lines_of(c.out).end());
       }},
      {{"windows_variance_mbp 0.5"}, [](auto& o, auto& c) {
         EXPECT_TRUE(o.windows_variance_mbp_on);
         EXPECT_EQ(o.windows_variance_mbp, 500000);
         EXPECT_EQ(token_line(lines_of(c.out).back()),
                   "* Calculate variance of adjacents SNP effects, in Mb: 0.500000000");
       }},
      {{"nthreads 0", "num_threads_iod 6"}, [](auto&, auto& c) {
         EXPECT_EQ(genomic::genomic_threads().nthreads_lindrel, 1);
         EXPECT_EQ(genomic::genomic_threads().nthreads_iod, 6);
         EXPECT_EQ(token_line(lines_of(c.out)[4]), "* Set number of threads for Lindrel calculations: 0");
       }},
      {{"use_tessaly", "num_threads_tessaly -3"}, [](auto&, auto&) {
         EXPECT_TRUE(varnex::module().use_tessaly);
         EXPECT_EQ(varnex::module().tessaly_threads, 1);
       }},
      {{"which_weight 2 6"}, [](auto& o, auto&) {
         EXPECT_EQ(o.which_weight, 2);
         EXPECT_EQ(o.which_weight_df, 4.0);
       }},
      {{"which_weight 3 6"}, [](auto& o, auto&) { EXPECT_EQ(o.which_weight_df, 6.0); }},
      {{"testvarqtl 5"}, [](auto& o, auto&) { EXPECT_TRUE(o.testvarqtl); }},
      {{"testvarqtl 0"}, [](auto& o, auto&) { EXPECT_FALSE(o.testvarqtl); }},
      {{"outcallrate 2", "outparent_progeny"}, [](auto& o, auto&) {
         EXPECT_FALSE(o.qc.outcallrate);
         EXPECT_TRUE(o.qc.outparent_progeny);
       }},
      {{"monomorphic 5"}, [](auto& o, auto&) { EXPECT_TRUE(o.qc.monomorphic); }},
      {{"austrel_trt_eff 2"}, [](auto& o, auto& c) {
         EXPECT_FALSE(o.austrel_trt_eff_on);
         EXPECT_EQ(lines_of(c.out).size(), 4u);
       }},
      {{"LD_by_pos"}, [](auto& o, auto&) {
         EXPECT_TRUE(o.qc.calculate_LD && o.qc.LD_by_chr && o.qc.LD_by_pos_on);
         EXPECT_EQ(o.qc.LD_by_pos, 200000);
       }},
      {{"filter_by_LD 0.9"}, [](auto& o, auto&) {
         EXPECT_FALSE(o.qc.calculate_LD);
         EXPECT_TRUE(o.qc.filter_by_LD_on);
         EXPECT_EQ(o.qc.filter_by_LD, static_cast<double>(0.9f));
       }},
      {{"savePLINK 3 4"}, [](auto& o, auto&) {
         EXPECT_TRUE(o.qc.savePLINK);
         EXPECT_EQ(o.qc.plink_mode, 1);
       }},
      {{"graphics 30 40", "plotpca_all"}, [](auto& o, auto&) {
         EXPECT_TRUE(o.graphics_on && o.plotpca && o.plotpca_all);
         EXPECT_EQ(o.graphics, 600);
       }},
      {{"excludeCHR 1 29 30"}, [](auto& o, auto& c) {
         EXPECT_EQ(o.qc.excludeCHR, (std::vector<std::int32_t>{1, 29, 30}));
         EXPECT_EQ(token_line(lines_of(c.out).back()), "* Exclude Chromosomes (default .false.): 1 29 30");
       }},
      // The whole file name, past the 50 characters a shorter field would keep.
      {{"extra_info_pca " + std::string(60, 'x') + " 4"}, [](auto& o, auto&) {
         EXPECT_EQ(o.qc.extra_info_pca_file, std::string(60, 'x'));
         EXPECT_EQ(o.extra_info_pca_column, 4);
       }},
      {{"apy 1 3 core.ge.20", "apy_diag_gpp", "apy_microtau 0.5 1 2"}, [](auto&, auto&) {
         const auto& a = genomic::apy_data();
         EXPECT_EQ(a.type, 1);
         EXPECT_EQ(a.pos, 3);
         EXPECT_EQ(a.group, "p");
         EXPECT_EQ(a.op, "ge");
         EXPECT_EQ(a.threshold, 20);
         EXPECT_TRUE(a.diag_Gpp);
         EXPECT_EQ(a.wtau_Gpp, 0.5);
         EXPECT_EQ(a.wtau_Gyy, 2.0);
         EXPECT_TRUE(genomic::options().apy_full);
       }},
      {{"no_quality_control", "verify_parentage 2", "monomorphic", "minfreq 0.1"}, [](auto& o, auto& c) {
         EXPECT_FALSE(c.stopped);
         EXPECT_FALSE(o.qc.monomorphic || o.qc.callrate_on || o.qc.callrateAnim_on);
         EXPECT_EQ(o.qc.verify_parentage, 0);
         EXPECT_EQ(o.qc.minfreq, 0.0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    clear();
    std::vector<std::string> lines = {"SNP_file snp.txt"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    auto r = read(lines);
    ASSERT_FALSE(r.stopped) << r.out;
    c.check(o(), r);
  }
}

TEST_F(OptionReader, ClockSeedsWithoutValues) {
  for (auto line : {"seedA22iDiag", "seedA22iDiag clock"}) {
    clear();
    read({"SNP_file snp.txt", line});
    const auto& s = o().ped.a22i_diag_seeds;
    EXPECT_TRUE(s[0] >= 0 && s[0] < 60 && s[1] >= 0 && s[1] < 61 && s[2] >= 0 && s[2] < 1000) << line;
    EXPECT_EQ(s[3] / 100 % 100, s[0]) << line;  // month, day, hour, minute, second: the minute again
  }
}

// Keys of quality control, APY, diagnostics and post-genomic analysis that stop the run, and the
// checks after the pass that concern them.
TEST_F(OptionReader, MoreStopsWithTheirMessages) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> tail;
    int status = 1;
  };
  const Case cases[] = {
      {{"SNP_moving_average"}, {" Error SNP_moving_average needs 1 parameter!!"}},
      {{"windows_variance"}, {" Error windows_variance needs 1 parameter!!"}},
      {{"snp_svd"},
       {"OPTION snp_svd needs one more argument: stop, file, or memory",
        "stop = stop after the svd computation; file or memory = use temporary file or memory"}},
      {{"whichA22iDiag 3"}, {"ERROR: This option \"whichA22iDiag 3\" is removed. Please use 4 instead of 3."}},
      {{"whichA22iDiag 6"}, {" ERROR: illegal number for whichA22iDiag"}},
      {{"whichA22iDiag 2 s"}, {}, 2},
      {{"Apy 2 3"}, {"ERROR: OPTION Apy has 3 arguments: type, pos, and \"condition\"."}},
      {{"apy"}, {"ERROR: OPTION Apy has 3 arguments: type, pos, and \"condition\"."}},
      {{"apy 2 0 young.eq.0"}, {"ERROR: Invalid apy position 0"}},
      {{"apy 2 3 Core.eq.1"}, {" example 3: proven.ne.0 = core animal has the any number except 0."}},
      {{"apy_microTau 1 2"}, {"OPTION apy_microTau: Three paremeters are need (Tau for Gpp,Gpy,Gyy)"}},
      {{"apy_microtau", "apy_microTau 1 1 1"}, {" Both options were set apy_microtau and apy_microTau"}},
      {{"excludeSample " + [] {
          std::string v;
          for (int i = 1; i <= 151; ++i) v += "1 ";
          return v;
        }()},
       {"ERROR: OPTION excludeSample has 151 values, more than 150"}},
      {{"saveGENSEL"}, {"saveGENSEL - No map file was provided"}},
      {{"sex_chr 30"}, {" Sex chromosome was set but not map information was provided !! "}},
      {{"snp_effect_dgv", "snp_effect_gebv"}, {"OPTIONs snp_effect_dgv and snp_effect_gebv not allowed"}},
      {{"windows_variance 10", "windows_variance_mbp"},
       {"Error Windows Variance and Mb Windows variance", "can not be used at the same time"}},
      {{"trio"}, {" Parent progeny options not available", " ", " Please use Pelmark program to detect and clean conflicts"}},
      {{"verify_parentage 2"}, {" Please use Pelmark program to detect and clean conflicts"}},
      {{"readA22InverseComponents", "SaveA22InverseComponents"},
       {"remove simultaneous use: readA22InverseComponents & saveA22InverseComponents"}},
      {{"debug_noA22directinv"}, {"no noA22directinv for debug/benchmark mode"}},
      {{"Apy 2 3 young.eq.0"},
       {" *** Summary for the Apy option:", "ERROR: \"OPTION apy 2\" must be combined with \"OPTION noA22directinv\"."}},
      {{"Apy 2 3 young.eq.0", "noA22directinv"},
       {"ERROR: \"OPTION apy 2\" must be combined with \"OPTION no_quality_control\",",
        "       i.e. snp data should be cleaned prior to this analysis."}},
      {{"Apy 1 3 young.eq.0", "saveApyGInverse"},
       {"   -- create/read full Apy-Gi",
        "ERROR: readApyGInverse/saveApyGInverse should be combined with \"apy 2\" option."}},
      {{"Apy 3 3 young.eq.0"}, {"ERROR: invalid APY type"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front().substr(0, 40));
    clear();
    std::vector<std::string> lines = {"SNP_file snp.txt"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    auto r = read(lines, "Lindrel");
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, c.status);
    auto l = lines_of(r.out);
    ASSERT_GE(l.size(), c.tail.size());
    std::vector<std::string> tail(l.end() - static_cast<long>(c.tail.size()), l.end());
    if (!c.tail.empty() && c.tail.back().starts_with("ERROR: Invalid apy position"))
      EXPECT_EQ(token_line(tail.back()), c.tail.back());
    else
      EXPECT_EQ(tail, c.tail);
  }
}

// APY blocks and the inverse of A22 without direct inversion, in Lindrel.
TEST_F(OptionReader, ApyBlocksWithoutDirectInversion) {
  auto c = read({"SNP_file snp.txt", "Apy 2 3 young.eq.0", "noA22directinv 1", "no_quality_control"}, "Lindrel");
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has_line(c, "   -- create block Apy-Gi from SNP data"));
  EXPECT_TRUE(has_line(c, "   -- no quality control for SNP genotypes"));
  EXPECT_EQ(o().H_method, 7);
  EXPECT_TRUE(o().apy_blocks && !o().apy_full);
  EXPECT_TRUE(o().ApyGi.make && o().read_snp_file);
  for (const auto* m : {&o().G, &o().A22, &o().Gi, &o().A22i, &o().GimA22i}) EXPECT_FALSE(m->make || m->read);

  // Reading the blocks skips the SNP file.
  clear();
  c = read({"SNP_file snp.txt", "apy 2 3 young.eq.0", "noA22directinv 1", "no_quality_control", "ReadApyGInverse"},
           "Lindrel");
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has_line(c, "   -- read block Apy-Gi (skip reading a SNP file)"));
  EXPECT_FALSE(o().ApyGi.make || o().read_snp_file);

  // Benchmark mode: no SNP file, G or G inverse.
  clear();
  c = read({"SNP_file snp.txt", "noA22directinv b"}, "Lindrel");
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_EQ(o().noA22directinv, 1);
  EXPECT_TRUE(o().noA22directinv_benchmark);
  EXPECT_EQ(o().H_method, 7);
  EXPECT_FALSE(o().read_snp_file || o().G.make || o().G.read || o().Gi.make || o().Gi.read);
  EXPECT_TRUE(has_line(c, "   -- benchmark ON: no SNP, G, Gi"));

  // Debug mode with A22i read: A22 is made only when G is.
  clear();
  c = read({"SNP_file snp.txt", "noA22directinv", "debug_noA22directinv", "readA22Inverse"}, "Lindrel");
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has_line(c, "   -- debug ON: create A22 (for G) and read A22i"));
  EXPECT_TRUE(o().A22.make && o().A22i.read && !o().A22i.make);
  clear();
  c = read({"SNP_file snp.txt", "noA22directinv", "debug_noA22directinv", "readA22Inverse", "readGInverse"},
           "Lindrel");
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has_line(c, "   -- debug ON: no A22 and read A22i"));
  EXPECT_FALSE(o().A22.make || o().A22i.make);
}

} // namespace
