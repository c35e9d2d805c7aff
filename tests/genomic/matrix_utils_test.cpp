// Dense relationship-matrix utilities: identity rows of removed animals, the difference matrices in
// three storages, the statistics table, the wall-time line and the storage-kind check.
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>

#include "genomic/matrix_utils.hpp"
#include "matrix_fixture.hpp"

namespace {

using matfix::dense;
using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;

class MatrixUtilsTest : public matfix::MatrixFiles {};

TEST_F(MatrixUtilsTest, RemovedAnimalsGetIdentityRows) {
  sparse::densem M = dense({{1, 2, 3}, {4, 0, 6}, {7, 8, 9}});
  const sparse::densem before = M;
  genomic::RemoveFromGenotyped(M, std::vector<std::int32_t>{0, 0, 0});
  EXPECT_EQ(M.x.vec(), before.x.vec());
  genomic::RemoveFromGenotyped(M, std::vector<std::int32_t>{0, 3, 0});
  EXPECT_EQ(M.x.vec(), dense({{1, 0, 3}, {0, 1, 0}, {7, 0, 9}}).x.vec());
  genomic::RemoveFromGenotyped(M, std::vector<std::int32_t>{4, 1, 2});
  EXPECT_EQ(M.x.vec(), dense({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}).x.vec());

  auto r = capture_stdout([&] { genomic::RemoveFromGenotyped(M, std::vector<std::int32_t>{0, 0}); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(token_line(r.out), "RemoveFromGenotyped: Error matrices not match!!! 3 2");
}

// Each form against the element formula, with the default and with other weights.
TEST_F(MatrixUtilsTest, DifferenceMatricesInEveryStorage) {
  const sparse::densem A = dense({{2, 0.5, 0.25}, {0.5, 1.5, -1}, {0.25, -1, 3}});
  const sparse::densem B = dense({{1, 0.125, 0}, {0.125, 1, 0.5}, {0, 0.5, 2}});
  struct Weights {
    double w1, w2, w3;
  };
  for (Weights w : {Weights{1, 1, -1}, Weights{2, 0.5, 3}}) {
    auto ref = [&](int i, int j) { return w.w1 * (w.w2 * A.x(i, j) + w.w3 * B.x(i, j)); };
    sparse::densem C = dense({{7}}); // another order: made anew
    genomic::make_gma22_densem(A, B, C, 0, w.w1, w.w2, w.w3);
    ASSERT_EQ(C.n, 3);
    sparse::dense_symm S;
    genomic::make_gma22_dense_symm(A, B, S, 0, w.w1, w.w2, w.w3);
    sparse::sparse_hashm H;
    genomic::make_gma22_sparse_hashm(A, B, H, genId, 0, w.w1, w.w2, w.w3);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(C.x(i, j), ref(i, j));
        if (i > j) continue;
        EXPECT_EQ(sparse::get_dense_symm(i, j, S), ref(i, j));
        // In pedigree numbering (genId 5, 2, 4), at the smaller number's row of upper storage.
        const int p = std::min(genId[i - 1], genId[j - 1]), q = std::max(genId[i - 1], genId[j - 1]);
        EXPECT_EQ(sparse::get_hashm(p, q, H), ref(i, j)) << i << "," << j;
      }
    EXPECT_EQ(H.filled, 6);
  }

  // msg > 0: the start line and the elapsed-time line.
  sparse::densem C;
  auto r = capture_stdout([&] { genomic::make_gma22_densem(A, B, C, 1); });
  auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "Calculating GmA22/GimA22i Matrix Densem storage");
  EXPECT_EQ(token_line(out[1]).rfind("Calculating GmA22/GimA22i Matrix...elapsed time ", 0), 0u) << out[1];

  // Orders that differ stop before the result is touched.
  const sparse::densem B2 = dense({{1, 0}, {0, 1}});
  const std::function<void()> forms[] = {
      [&] { genomic::make_gma22_densem(A, B2, C, 0); },
      [&] {
        sparse::dense_symm S;
        genomic::make_gma22_dense_symm(A, B2, S, 0);
      },
  };
  for (const auto& f : forms) {
    C = dense({{5}});
    r = capture_stdout(f);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(C.x.vec(), std::vector<double>{5});
    out = lines_of(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_EQ(out[0], "");
    EXPECT_EQ(out[1], "Dimension of G(i) and A22(i) not match !!!! ");
    EXPECT_EQ(token_line(out[2]), "G(i) N= 3");
    EXPECT_EQ(token_line(out[3]), "A22(i) N= 2");
  }
}

// Expected lines written by gfortran with the same formats; the statistics worked by hand:
// diagonal 1, 4, 6 (mean 11/3, variance 19/3), off-diagonal 2, 3, 2, 5, 3, 5 (mean 10/3,
// variance 28/15).
TEST_F(MatrixUtilsTest, StatisticsTable) {
  genomic::matrix_option opt;
  opt.description = "Genomic Matrix";
  auto r = capture_stdout([&] { genomic::print_matrix_stats(dense({{1, 2, 3}, {2, 4, 5}, {3, 5, 6}}), opt); });
  EXPECT_EQ(r.out,
            "\n"
            " Statistic of Genomic Matrix\n"
            "                            N      Mean       Min       Max       Var\n"
            "     Diagonal               3     3.667     1.000     6.000     6.333\n"
            "     Off-diagonal           6     3.333     2.000     5.000     1.867\n"
            "\n");

  // Order 1: nothing is defined off the diagonal.
  r = capture_stdout([&] { genomic::print_matrix_stats(dense({{2.5}}), opt); });
  const auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[3], "     Diagonal               1     2.500     2.500     2.500       NaN");
  EXPECT_EQ(out[4], "     Off-diagonal           0       NaN********************       NaN");

  // The matrix is left as it was, bit for bit, with NaN and infinities on its diagonal.
  sparse::densem M = dense({{1, 2, 3}, {2, 4, 5}, {3, 5, 6}});
  M.x(1, 1) = std::numeric_limits<double>::quiet_NaN();
  M.x(2, 2) = std::numeric_limits<double>::infinity();
  M.x(3, 3) = -std::numeric_limits<double>::infinity();
  const std::vector<double> before = M.x.vec();
  r = capture_stdout([&] { genomic::print_matrix_stats(M, opt); });
  EXPECT_EQ(std::memcmp(M.x.data(), before.data(), before.size() * sizeof(double)), 0);
  // The off-diagonal extremes leave the diagonal out; the sums take it in.
  EXPECT_EQ(token_line(lines_of(r.out)[4]), "Off-diagonal 6 NaN 2.000 5.000 NaN");
}

TEST_F(MatrixUtilsTest, WallTimeLine) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 1;
  t.tm_mday = 1;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  EXPECT_EQ(genomic::wall_time_line(t, 7), "   Wall time: 02-01-2026  09h 05m 03s 007\n");
  auto r = capture_stdout([] { genomic::print_wall_time(); });
  EXPECT_EQ(r.out.size(), std::string("   Wall time: 02-01-2026  09h 05m 03s 007\n").size());
}

TEST_F(MatrixUtilsTest, StorageKindCheck) {
  genomic::matrix_option opt{"Gi", "densem ", "Inv. Genomic Matrix"};
  sparse::densem d;
  sparse::dense_symm s;
  sparse::sparse_hashm h;
  EXPECT_FALSE(capture_stdout([&] { genomic::check_matrix_kind(d, opt); }).stopped);
  auto r = capture_stdout([&] { genomic::check_matrix_kind(s, opt); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.out, "Wrong Type: Inv. Genomic Matrix Gi densem\n");
  opt.storage_type = "sparse_hashm";
  EXPECT_FALSE(capture_stdout([&] { genomic::check_matrix_kind(h, opt); }).stopped);
  EXPECT_TRUE(capture_stdout([&] { genomic::check_matrix_kind(d, opt); }).stopped);
}

} // namespace
