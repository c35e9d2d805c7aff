// Genomic option reader: the SNP_file gate, the value forms and overrides of the keys of inputs,
// saves and construction, the stops of single keys and of the checks after the pass, and the
// registration of the keys.
#include <gtest/gtest.h>

#include <algorithm>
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
    common::reset_valid_options();
    genomic::options().reset();
    genomic::apy_data().reset();
    genomic::genomic_threads().reset();
    varnex::varnex_state().reset();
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
  EXPECT_EQ(o().whichfreq, 1);
  EXPECT_EQ(o().whichfreqScale, 3);

  clear();
  read({"SNP_file snp.txt", "whichfreq 4 0.3"});
  EXPECT_EQ(o().whichfreqScale, 4);
  EXPECT_EQ(o().custom_freq_center, static_cast<double>(0.3f));
  EXPECT_EQ(o().custom_freq_scale, 0.5);

  clear();
  read({"SNP_file snp.txt", "whichG 5", "whichfreq 2", "whichfreqScale 3", "whichScale 2"});
  EXPECT_EQ(o().whichfreq, 1);
  EXPECT_EQ(o().whichfreqScale, 1);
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
  EXPECT_TRUE(o().readOrigId && o().read_orig_matrix);
  EXPECT_TRUE(has_line(c, " * A22 file (default \"A22\"): myA22"));
  EXPECT_TRUE(has_line(c, " * G Inverse file (default \"Gi_Orig.txt\"): gi_orig.txt"));

  clear();
  read({"SNP_file snp.txt", "saveGOrig"});
  EXPECT_TRUE(o().readOrigId);
  EXPECT_FALSE(o().read_orig_matrix);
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
  const auto& v = common::valid_options();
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
    auto c = capture_stdout([&] { common::check_options(common::valid_options()); });
    rt::close(common::parfile_unit);
    return c;
  };
  EXPECT_FALSE(check("OPTION SNP_file s\nOPTION readA22InverseOrig\nOPTION solutions_Austrel sol\n").stopped);
  for (auto bad : {"OPTION wld 0.5\n", "OPTION no_such_key\n", "OPTION ReadA22InverseOrig\n"}) {
    auto c = check(std::string("OPTION SNP_file s\n") + bad);
    EXPECT_TRUE(c.stopped) << bad;
  }
}

} // namespace
