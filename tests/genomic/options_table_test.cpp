// Options table of the genomic matrices: matrix blocks, the whole table with the defaults and
// with changed settings, and the thread-count setters.
#include <gtest/gtest.h>

#include "../support/capture.hpp"
#include "genomic/options_table.hpp"
#include "genomic/options.hpp"
#include "runtime/modules.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;

// The exact comparisons and the column offsets below both depend on this spacing, so a shifted
// blank here breaks tests that never mention the header by name.
const char* const header = "   Make/Read   Which  Save Test File       StorageType";

TEST(MatrixOption, StatusDigitFlagsAndColumns) {
  // The field order here differs from that of matrix_option, which takes file, storage type and
  // description first, then which, then the four flags.
  struct Case {
    bool make, read, save, test;
    std::int32_t which;
    const char* file;
    const char* row;
  };
  // The rows pin these rules: read wins when make is set too, with neither the status is None and
  // the digit stays blank, and a number outside 0 to 9 prints as a star (9 still shows, 10 and -1
  // do not). Blanks padding the file name are dropped.
  const Case cases[] = {
      {true, false, false, false, 1, "G", "      Make        1     F    F  G  densem"},
      {true, true, true, false, 4, "myG.bin", "      Read        4     T    F  myG.bin  densem"},
      {false, true, false, true, 0, "Gi_file   ", "      Read        0     F    T  Gi_file  densem"},
      {false, false, true, true, 5, "G", "      None              T    T  G  densem"},
      {true, false, false, false, 10, "G", "      Make        *     F    F  G  densem"},
      {true, false, false, false, -1, "G", "      Make        *     F    F  G  densem"},
      {false, true, false, false, 9, "G", "      Read        9     F    F  G  densem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    genomic::matrix_option m{c.file, "densem  ", "Genomic Matrix   ", c.which, c.make, c.read, c.save, c.test};
    auto out = capture_stdout([&] { genomic::print_matrix_option(m); });
    auto l = lines_of(out.out);
    // A fatal check, because the indexing below would run past the vector if a line were missing.
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], " ");
    EXPECT_EQ(l[1], " Genomic Matrix");
    EXPECT_EQ(l[2], header);
    EXPECT_EQ(l[3], c.row);
  }
  // The row's fields stand under their header words (columns counted from 1).
  genomic::matrix_option m{"F", "S", "D", 7, true, false, true, false};
  // Taking the element by value copies the string out of the temporary vector, which is gone after
  // this statement.
  auto row = lines_of(capture_stdout([&] { genomic::print_matrix_option(m); }).out)[3];
  std::string h = header;
  EXPECT_EQ(row.substr(6, 4), "Make");
  EXPECT_EQ(h.substr(3, 4), "Make");
  // Index 18 counts from 0, so this is column 19, under the "c" of "Which".
  EXPECT_EQ(row[18], '7');
  EXPECT_EQ(h.find("Which"), 15u); // columns 16-20 hold "Which", the digit at 19
  EXPECT_EQ(row[24], 'T');
  EXPECT_EQ(h.find("Save"), 22u);
  EXPECT_EQ(row[29], 'F');
  EXPECT_EQ(h.find("Test"), 27u);
  // The search starts at 30 to step over the test flag, also an F, at index 29; the hit at 32 is
  // the file name.
  EXPECT_EQ(row.find('F', 30), 32u);
  EXPECT_EQ(h.find("File"), 32u);
}

// The description's blanks are trimmed but the leading blank of the line stays, so the block keeps
// its four lines.
TEST(MatrixOption, BlankDescriptionGivesABlankLine) {
  genomic::matrix_option m{"G", "densem", "     ", 1, false, false, false, false};
  auto l = lines_of(capture_stdout([&] { genomic::print_matrix_option(m); }).out);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[1], " ");
}

class OptionsTable : public ::testing::Test {
protected:
  // The tests change the shared options in place, so the reset runs on both sides: before, to
  // start from the defaults, and after, to leave nothing behind for later tests.
  void SetUp() override { rt::reset_modules(); }
  void TearDown() override { rt::reset_modules(); }
};

TEST_F(OptionsTable, DefaultsWrittenInFull) {
  auto out = capture_stdout([] { genomic::print_options_table(genomic::options()); });
  // The explicit std::string makes the chain a string concatenation; two character pointers cannot
  // be added. The frequency file name keeps its padding, 8 characters plus 92 blanks, unlike the
  // names in the matrix rows.
  const std::string expected =
      " \n"
      " Current OPTIONS \n"
      " \n Genomic Matrix\n" + std::string(header) + "\n      Make        1     F    F  G  densem\n"
      " \n Rel. Matrix A22\n" + header + "\n      Make        3     F    F  A22  densem\n"
      " \n Inv. Genomic Matrix\n" + header + "\n      Make        9     F    F  Gi  densem\n"
      " \n Inv. Rel. Matrix A22\n" + header + "\n      Make        9     F    F  A22i  densem\n"
      " \n Genomic - A22 Matrix\n" + header + "\n      None              F    F  GmA22  densem\n"
      " \n Inv. Genomic- A22 Matrix\n" + header + "\n      Make        0     F    F  GimA22i  densem\n"
      " \n"
      " Other options\n"
      "    Allele Frequency file:    freqdata" + std::string(92, ' ') + "\n"
      "    Center Allele Frequency:  2\n"
      "    Scale  Allele Frequency:  2\n"
      "    Scale  Method:            1\n"
      "    Regression G on A:              F\n"
      "    Tuned G Method:          2\n"
      " \n"
      "    Creation of GimA22i \n"
      "       tau inv(alpha G + beta A22 + gamma I + delta) - omega inv(A22)\n"
      "             alpha,beta        0.950   0.050\n"
      "             gamma,delta       0.000   0.000\n"
      "             tau,omega         1.000   1.000\n"
      " \n";
  EXPECT_EQ(out.out, expected);
  EXPECT_FALSE(out.stopped);
}

TEST_F(OptionsTable, ChangedSettingsAndTheApyRecordLeftOut) {
  // Bound by reference so that the assignments reach the object the printing call fetches again.
  auto& o = genomic::options();
  o.qc.FreqFile = "freq.txt";
  o.qc.whichfreq = 1;
  o.qc.whichfreqScale = 3;
  o.whichScale = 4;
  o.RegGonA = true;
  o.tunedG = 0;
  o.AlphaBeta = {0.5, 0.25};
  o.GammaDelta = {0.01, -0.125};
  // 12.3456 has more decimals than the table shows: it comes out as 12.346, in a field of width 8
  // like its neighbours.
  o.TauOmega = {1.5, 12.3456};
  o.GmA22.make = true;
  o.GmA22.which = 12;
  o.Gi.make = false;  // neither made nor read, after a block that showed a digit
  o.Gi.which = 3;
  o.ApyGi.make = true;
  auto l = lines_of(capture_stdout([] { genomic::print_options_table(genomic::options()); }).out);
  // Two opening lines, six blocks of four and fifteen closing lines make 41, so a seventh block
  // for ApyGi would already fail here.
  ASSERT_EQ(l.size(), 2u + 6 * 4 + 15u);
  // Index 2 + 2 * 4 + 3 = 13 is the last line of the third block, Gi; with 4 in place of 2 it is
  // 21, the row of GmA22.
  EXPECT_EQ(l[2 + 2 * 4 + 3], "      None              F    F  Gi  densem");
  EXPECT_EQ(l[2 + 4 * 4 + 3], "      Make        *     F    F  GmA22  densem");
  EXPECT_EQ(l[28], "    Allele Frequency file:    freq.txt" + std::string(92, ' '));
  EXPECT_EQ(l[29], "    Center Allele Frequency:  1");
  EXPECT_EQ(l[30], "    Scale  Allele Frequency:  3");
  EXPECT_EQ(l[31], "    Scale  Method:            4");
  EXPECT_EQ(l[32], "    Regression G on A:              T");
  EXPECT_EQ(l[33], "    Tuned G Method:          0");
  EXPECT_EQ(l[37], "             alpha,beta        0.500   0.250");
  EXPECT_EQ(l[38], "             gamma,delta       0.010  -0.125");
  EXPECT_EQ(l[39], "             tau,omega         1.500  12.346");
  for (const auto& line : l) EXPECT_EQ(line.find("Apy"), std::string::npos) << line;
}

TEST(ThreadSettings, NonPositiveCountsStoreOne) {
  rt::reset_modules();
  struct Case { std::int32_t n, stored; };
  // Zero and negative counts become 1, while 1, 8 and 64 are stored as given.
  for (Case c : {Case{8, 8}, Case{1, 1}, Case{0, 1}, Case{-3, 1}, Case{64, 64}}) {
    genomic::set_nthreads_iod(c.n);
    EXPECT_EQ(genomic::genomic_threads().nthreads_iod, c.stored);
    genomic::set_nthreads_lindrel(c.n);
    EXPECT_EQ(genomic::genomic_threads().nthreads_lindrel, c.stored);
  }
  // The loop gave both setters the same number, which would hide one writing the other's field;
  // two different values tell them apart.
  genomic::set_nthreads_lindrel(8);
  genomic::set_nthreads_iod(-3);
  EXPECT_EQ(genomic::genomic_threads().nthreads_lindrel, 8);
  EXPECT_EQ(genomic::genomic_threads().nthreads_iod, 1);
  rt::reset_modules();
}

} // namespace
