// The Varnex90 entry with use_tessaly: the task codes each operation sends to the solver (a fake
// that records them), the parameters read back, the lines printed, and the stops on a status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_tessaly.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;
using varnex::Varnex90;
using vxtest::i32;
using vxtest::ramp;
using vxtest::to_ija;
using log_t = std::vector<std::string>;

using Varnex90Tessaly = vxtest::TessalyEntry;

TEST_F(Varnex90Tessaly, SolvesRunTheMissingStepsOnce) {
  const auto b = ramp(12);
  std::vector<double> x(12);
  const auto c = capture_stdout([&] { Varnex90("solve", A, {}, {}, nullptr, 3, {}, nullptr, b, x); });
  EXPECT_EQ(taken(), (log_t{"10", "3(52)", "20", "3(54)", "40", "3(56)", "50"}));
  EXPECT_EQ(fake.msglvl, -3);
  EXPECT_TRUE(fake.had_matrix && fake.had_values);
  EXPECT_TRUE(fake.same_vector);
  for (i32 i = 0; i < 12; ++i) EXPECT_EQ(x[i], 2 * b[i]);
  const auto lines = lines_of(c.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(token_line(lines[0]), "Varnex90(Tessaly): size= 12 #nonzeroes= " + std::to_string(A.nnz));
  EXPECT_EQ(token_line(lines[1]), "ordering time = 1.5000000000000000");
  EXPECT_EQ(token_line(lines[2]), "symbolic factorization time= 2.5000000000000000");
  EXPECT_EQ(token_line(lines[3]), "numerical factorization time= 3.5000000000000000");

  // The second solve: the solve alone, silent; the rank is the solver's integer parameter 51.
  i32 rank = 0;
  const auto again = capture_stdout([&] { Varnex90("solve", A, {}, {}, nullptr, 2, {}, &rank, b, x); });
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(taken(), (log_t{"50", "3(51)"}));
  EXPECT_EQ(rank, 17);
  EXPECT_EQ(varnex::module().v90.rank, 17);

  // "fac" repeats the numeric factorization; "reset" restarts the solver.
  Varnex90("fac", A);
  EXPECT_EQ(taken(), (log_t{"40", "3(56)"}));
  Varnex90("reset", A);
  EXPECT_EQ(taken(), (log_t{"init_solver_state"}));
  EXPECT_EQ(varnex::module().v90.state, -1);
}

TEST_F(Varnex90Tessaly, AStatusStopsAfterItsLines) {
  // The failing task, its status, the lines, and the last task sent (nothing runs after the
  // failed step but the parameter reads of its step and of the message).
  struct row {
    i32 task, status;
    std::vector<std::string> lines;
    std::string last;
  };
  const std::vector<row> rows = {
      {20, 90,
       {"Varnex90 (Tessaly): Too many non-zero elements in the Cholesky factor.",
        "The index for work vector exceeds the limit of 2**31.", "Non-zeros in the factor: 987654"},
       "3(44)"},
      {10, 91, {"Varnex90 (Tessaly): An error occurred.", "INPUT ERROR: illegal format of input matrix (ia, ja, a)."},
       "3(52)"},
      {40, 8, {"Varnex90 (Tessaly): An error occurred.", "Unknown error"}, "3(56)"},  // the fake's text for 8
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.task);
    varnex::module().v90 = {};
    fake.status_of = {{r.task, r.status}};
    const auto c = capture_stdout([&] { Varnex90("fac", A); });
    EXPECT_TRUE(c.stopped);
    EXPECT_EQ(c.status, rt::exit_stop);
    const auto lines = lines_of(c.out);
    ASSERT_EQ(lines.size(), r.lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(token_line(lines[k]), r.lines[k]);
    EXPECT_EQ(taken().back(), r.last);
  }
  // The status text line holds the solver's 60 characters.
  EXPECT_EQ(lines_of(capture_stdout([&] {
              varnex::module().v90 = {};
              fake.status_of = {{10, 91}};
              Varnex90("fac", A);
            }).out)[1],
            " " + fake.status_message(91));
}

TEST_F(Varnex90Tessaly, OperationsAndTheirTasks) {
  Varnex90("fac", A);
  taken();
  const auto b = ramp(12);
  struct row {
    const char* word;
    bool pre, post;
    std::string task;
  };
  for (const row& r : std::vector<row>{{"mtinverse", true, true, "90"},
                                       {"m_inv_fact_t", true, false, "91"},
                                       {"mtinverse", false, true, "92"},
                                       {"mtinverse", false, false, "93"},
                                       {"mninverse", true, true, "95"},
                                       {"mninverse", true, false, "96"},
                                       {"mninverse", false, true, "97"},
                                       {"mninverse", false, false, "98"},
                                       {"m_fact", false, false, "100"}}) {
    SCOPED_TRACE(r.word + std::string(" ") + r.task);
    std::vector<double> x(12);
    const auto c = capture_stdout([&] { Varnex90(r.word, A, {}, {}, nullptr, 2, {}, nullptr, b, x, {}, r.pre, r.post); });
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(taken(), log_t{r.task});
    EXPECT_EQ(fake.msglvl, -2);
    EXPECT_EQ(x[3], 2 * b[3]);
  }

  // The block product goes to the solver's multi-vector routine with message level 0.
  rt::Matrix<double> in(2, 12, 1.0), out(2, 12);
  const auto c = capture_stdout([&] {
    Varnex90("xninverse", A, {}, {}, nullptr, 2, {}, nullptr, {}, {}, {}, false, true, {}, nullptr, 2,
             sparse::mat_ref<const double>(in), sparse::mat_ref<double>(out));
  });
  EXPECT_EQ(token_line(c.out), "Varnex90_Tessaly: tessaly opcode= 117");
  EXPECT_EQ(taken(), log_t{"mult_sx2_inv_vectors(2,1001,0)"});
  EXPECT_EQ(out(2, 12), 3.0);

  double det = 0;
  Varnex90("det", A, {}, {}, &det);
  EXPECT_EQ(det, 8.0);
  Varnex90("ldet", A, {}, {}, &det);
  EXPECT_EQ(det, std::log(8.0));
  EXPECT_EQ(taken(), (log_t{"54", "55"}));

  std::vector<i32> perm(12);
  Varnex90("perm", A, {}, {}, nullptr, {}, {}, nullptr, {}, {}, {}, {}, {}, perm);
  EXPECT_EQ(taken(), log_t{"12"});
  EXPECT_FALSE(fake.had_matrix);
  EXPECT_EQ(perm[0], 12);

  const auto stat = capture_stdout([&] { Varnex90("stat", A); });
  EXPECT_EQ(token_line(stat.out), "fake statistics");
  EXPECT_EQ(taken(), log_t{"80"});
  EXPECT_TRUE(fake.had_matrix);
  EXPECT_FALSE(fake.had_values);

  sparse::IJA F;
  const auto exp = capture_stdout([&] { Varnex90("export", A, {}, {}, nullptr, 2, {}, nullptr, {}, {}, {}, {}, {}, {}, &F); });
  EXPECT_EQ(exp.out, "");  // the size lines belong to the package's own back end
  EXPECT_EQ(taken(), (log_t{"3(54)", "get_factor_ija(13,9,9,1)"}));
  EXPECT_EQ(F.n, 12);
  EXPECT_EQ(F.nnz, 9);

  // The inverse and its time; the next solve factorizes again first.
  const sparse::IJA before = A;
  const auto inv = capture_stdout([&] { Varnex90("inverse", A, {}, {}, nullptr, 2); });
  EXPECT_EQ(token_line(inv.out), "inversion time= 4.5000000000000000");
  EXPECT_EQ(taken(), (log_t{"61", "3(60)"}));
  EXPECT_EQ(A.a(1), -before.a(1));
  std::vector<double> x(12);
  Varnex90("solve", A, {}, {}, nullptr, {}, {}, nullptr, b, x);
  EXPECT_EQ(taken(), (log_t{"40", "3(56)", "50"}));
}

} // namespace
