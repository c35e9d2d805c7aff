// Status codes: the 60-character texts and the driver's status line with its levels and stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "tessaly/status.hpp"

namespace {

using testsupport::capture_stdout;

// Pins the wording and length of status_text and the line that print_status writes to standard
// output. A text is padded with blanks or cut to 60 characters, but the printed line ends right
// after the message, without the padding. The printing test runs each call inside capture_stdout,
// which hands back the output, whether the call stopped and with which exit status, so a stop
// doesn't end the test run.
TEST(StatusText, EveryTextIsSixtyCharactersPaddedOrCut) {
  const std::string three = tessaly::status_text(3);
  EXPECT_EQ(three, "Invalid step of operation: ordering>symfac>numfac>sol>spinv.");
  EXPECT_EQ(three.size(), 60u);
  const std::string thirteen = tessaly::status_text(13);
  EXPECT_EQ(thirteen.size(), 60u);
  EXPECT_EQ(thirteen.substr(thirteen.size() - 6), "factor");
  EXPECT_EQ(tessaly::status_text(21), "A trouble in TessalyPak: setc and getc are exclusive options");
  const std::string ok = tessaly::status_text(0);
  EXPECT_EQ(ok, "Completed successfully." + std::string(60 - 23, ' '));
  EXPECT_EQ(tessaly::status_text(23).substr(0, 43), "A trouble in TessalyPak: unknwon task code.");
  // Codes without a text of their own share one message that ends in the code. For 18 the head has
  // 52 characters, so 8 blanks follow.
  for (int code : {18, 24, -1}) {
    const std::string t = tessaly::status_text(code);
    const std::string head = "Unknown error --- please contact the author; code=" + std::to_string(code);
    EXPECT_EQ(t, head + std::string(60 - head.size(), ' ')) << code;
  }
  for (int code : {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 20, 22, 90, 91, 92}) {
    const std::string t = tessaly::status_text(code);
    EXPECT_EQ(t.size(), 60u);
    EXPECT_EQ(t.find("Unknown error"), std::string::npos) << code;
  }
  EXPECT_EQ(tessaly::status_text(91).substr(0, 56), "INPUT ERROR: illegal format of input matrix (ia, ja, a).");
}

// Success is printed at level 3 but not at 2, a failure already at 1, and neither at 0. The sign
// doesn't affect printing: -3 prints like 3. It stops only on a failure, so {0, -3} returns while
// {20, -1} exits with status 1.
TEST(PrintStatus, LevelsDecideWhatIsPrintedAndANegativeLevelStops) {
  struct row {
    int status, level;
    // nullptr selects the call without a tag, whose line has no bracketed part.
    const char* tag;
    std::string out;
    bool stopped;
  };
  const std::vector<row> rows = {
      {0, 2, "[symfac]", "", false},
      {0, 3, "[symfac]", " TessalyPak: [symfac] Completed successfully.\n", false},
      {0, -3, "[symfac]", " TessalyPak: [symfac] Completed successfully.\n", false},
      {8, 0, "[numfac]", "", false},
      {8, 1, "[numfac]", " TessalyPak: [numfac] Trouble in numerical fact (maybe BLAS/LAPACK error).\n", false},
      {20, -1, "[chkarg]", " TessalyPak: [chkarg] A trouble in TessalyPak: the lack of argument(s).\n", true},
      {15, 2, "[load ]", " TessalyPak: [load ] Trouble in loading the state from a file.\n", false},
      {4, 1, nullptr, " TessalyPak: Abnormal parameters or arguments.\n", false},
  };
  for (const auto& r : rows) {
    auto c = capture_stdout([&] {
      if (r.tag != nullptr)
        tessaly::print_status(r.status, r.level, r.tag);
      else
        tessaly::print_status(r.status, r.level);
    });
    EXPECT_EQ(c.out, r.out) << r.status << " at " << r.level;
    EXPECT_EQ(c.stopped, r.stopped) << r.status << " at " << r.level;
    if (r.stopped) {
      EXPECT_EQ(c.status, 1);
    }
  }
}

} // namespace
