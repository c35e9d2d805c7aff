// Multiple diagonalization: the Jacobi eigen-decomposition and its repair, the joint diagonalization
// with its flags and restart, and the canonical transformation, checked against LAPACK eigenvalues,
// products taken here and hand-worked cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "dense/dense.hpp"
#include "dense/multdiag.hpp"
#include "matrices.hpp"

using namespace densetest;
using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;

namespace {

using Mat = rt::Matrix<double>;
using dense::at20;
using dense::mat20;
using dense::mats20;

const double repaired = 1.000000013351432e-10;  // 1e-10 at single precision

mat20 to20(const Mat& a) {
  mat20 r{};
  for (int j = 1; j <= a.cols(); ++j)
    for (int i = 1; i <= a.rows(); ++i) at20(r, i, j) = a(i, j);
  return r;
}

Mat from20(const mat20& a, int n) {
  Mat r(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) r(i, j) = at20(a, i, j);
  return r;
}

// A fixed symmetric positive-definite matrix of order n.
Mat spd(int n, unsigned seed, double shift = 0.5) {
  Mat x = fixed_random(n, n, seed);
  Mat a = matmul(x, transpose(x));
  for (int i = 1; i <= n; ++i) a(i, i) += shift;
  return a;
}

double max_off_diagonal(const Mat& a) {
  double m = 0;
  for (int j = 1; j <= a.cols(); ++j)
    for (int i = 1; i <= a.rows(); ++i)
      if (i != j) m = std::max(m, std::fabs(a(i, j)));
  return m;
}

std::vector<double> sorted_eigenvalues(const Mat& a) {
  rt::Array<double> w;
  Mat v;
  dense::eigen_syev_r8(a, w, v);
  return w.vec();
}

// ---- Jacobi eigen-decomposition and repair ----

TEST(Jacobi, DecomposesASymmetricMatrixAndTheRepairRestoresIt) {
  const int n = 6;
  const Mat a0 = spd(n, 21);
  mat20 a = to20(a0), v{};
  double d[n];
  int nrot = -1;
  ASSERT_TRUE(dense::jacobi_eigen20(a.data(), n, 20, d, v.data(), nrot));
  EXPECT_GT(nrot, 0);
  // A v_i = d_i v_i with unit, orthogonal v_i; the values in diagonal-position order, not sorted.
  const Mat V = from20(v, n);
  expect_near_matrix(matmul(transpose(V), V), eye(n), 1e-13, "V'V");
  Mat AV = matmul(a0, V);
  for (int i = 1; i <= n; ++i)
    for (int r = 1; r <= n; ++r) EXPECT_NEAR(AV(r, i), d[i - 1] * V(r, i), 1e-12);
  std::vector<double> ds(d, d + n);
  std::sort(ds.begin(), ds.end());
  expect_near_vector(ds, sorted_eigenvalues(a0), 1e-12);
  // Diagonal and lower triangle untouched, upper triangle zeroed.
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) EXPECT_EQ(at20(a, i, j), i >= j ? a0(i, j) : 0.0) << i << "," << j;
  int nneg = -1;
  dense::repair_negative_eigen(a.data(), n, 20, d, v.data(), nneg);
  EXPECT_EQ(nneg, 0);
  EXPECT_EQ(from20(a, n).vec(), a0.vec());
}

TEST(Jacobi, NegativeEigenvalueIsRemoved) {
  // Eigenvalues 2 and -1 on the eigenvectors (0.6, 0.8) and (-0.8, 0.6).
  const Mat Q = rows({{0.6, -0.8}, {0.8, 0.6}});
  const Mat a0 = matmul(matmul(Q, rows({{2, 0}, {0, -1}})), transpose(Q));
  mat20 a = to20(a0), v{};
  double d[2];
  int nrot = 0, nneg = 0;
  ASSERT_TRUE(dense::jacobi_eigen20(a.data(), 2, 20, d, v.data(), nrot));
  dense::repair_negative_eigen(a.data(), 2, 20, d, v.data(), nneg);
  EXPECT_EQ(nneg, 1);
  const int neg = d[0] < 1 ? 0 : 1;
  EXPECT_EQ(d[neg], repaired);
  EXPECT_NEAR(d[1 - neg], 2.0, 1e-14);
  // The rank-one matrix 2 q1 q1'.
  expect_near_matrix(from20(a, 2), rows({{2 * 0.36, 2 * 0.48}, {2 * 0.48, 2 * 0.64}}), 1e-14);
}

TEST(Jacobi, DiagonalOrderOneAndNonConvergence) {
  mat20 a = to20(rows({{3, 0, 0}, {0, -1, 0}, {0, 0, 2}})), v{};
  double d[3];
  int nrot = -1;
  EXPECT_TRUE(dense::jacobi_eigen20(a.data(), 3, 20, d, v.data(), nrot));
  EXPECT_EQ(nrot, 0);
  EXPECT_EQ(std::vector<double>(d, d + 3), (std::vector<double>{3, -1, 2}));
  expect_near_matrix(from20(v, 3), eye(3), 0);

  a = to20(rows({{5}}));
  EXPECT_TRUE(dense::jacobi_eigen20(a.data(), 1, 20, d, v.data(), nrot));
  EXPECT_EQ(d[0], 5);
  EXPECT_EQ(at20(v, 1, 1), 1);

  // A NaN never rotates away: after 50 sweeps the routine says so and reports it.
  a = to20(rows({{1, std::nan("")}, {std::nan(""), 1}}));
  bool ok = true;
  auto o = capture_stdout([&] { ok = dense::jacobi_eigen20(a.data(), 2, 20, d, v.data(), nrot); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(token_line(o.out), "50 iterations should never happen");
}

TEST(Jacobi, Rotation2x2) {
  const double h = std::sqrt(0.5);
  struct Case {
    dense::block2 a, want;
  } cases[] = {{{3, 0, 0, 1}, {1, 0, 0, 1}},       // diagonal, larger first: identity
               {{1, 0, 0, 3}, {0, 1, -1, 0}},      // diag(1, 3)
               {{2, 0, 0, 2}, {1, 0, 0, 1}},       // multiple of the identity
               {{2, 1, 1, 2}, {h, h, -h, h}}};     // eigenvector (1, 1) of eigenvalue 3
  for (auto& c : cases) {
    dense::block2 v{};
    dense::rotation_2x2(c.a, v);
    for (int e = 0; e < 4; ++e) EXPECT_NEAR(v[e], c.want[e], 1e-15) << c.a[0] << " " << c.a[2] << " " << c.a[3];
  }
}

// ---- joint diagonalization ----

TEST(MultDiag, FlagsInTheirOrderTouchNothing) {
  mats20 g{};
  g[0] = to20(spd(3, 1));
  g[1] = to20(spd(3, 2));
  g[2] = g[1];
  at20(g[1], 1, 3) = std::nextafter(at20(g[1], 1, 3), 10.0);  // one unit in the last place
  at20(g[2], 2, 1) += 1;
  struct Case {
    int n, k;
    std::vector<double> w;
    int flag;
  } cases[] = {{0, 6, {1, 1, 1, 1, 1, 1}, 1}, {3, 0, {}, 1}, {1, 2, {1, 1}, 2}, {21, 2, {1, 1}, 2},
               {3, 3, {1, 0, 1}, 3},          {3, 2, {1, -1}, 3}, {3, 3, {1, 1, 1}, -2}};
  for (auto& c : cases) {
    mats20 gc = g;
    mat20 q;
    q.fill(7.0);
    int flag = 99, nsweep = 99;
    dense::mult_diag(gc, c.w, q, c.n, c.k, flag, nsweep);
    EXPECT_EQ(flag, c.flag) << "n=" << c.n << " k=" << c.k;
    EXPECT_EQ(nsweep, 99);
    EXPECT_TRUE(gc == g);
    EXPECT_TRUE(std::all_of(q.begin(), q.end(), [](double x) { return x == 7.0; }));
  }
  // A weight beyond k is not looked at.
  mat20 q{};
  int flag = 99, nsweep = 0;
  mats20 gc = g;
  dense::mult_diag(gc, std::vector<double>{1, 0}, q, 3, 1, flag, nsweep);
  EXPECT_EQ(flag, 0);
}

// Q orthogonal and Q' G0 Q equal to the returned G, for every matrix.
void expect_congruent(const mats20& g0, const mats20& g, const mat20& q, int n, int k, double tol) {
  const Mat Q = from20(q, n);
  expect_near_matrix(matmul(transpose(Q), Q), eye(n), 1e-12, "Q'Q");
  for (int m = 0; m < k; ++m)
    expect_near_matrix(matmul(matmul(transpose(Q), from20(g0[m], n)), Q), from20(g[m], n), tol, "Q'GQ");
}

TEST(MultDiag, OneMatrixIsItsEigenDecomposition) {
  const int n = 5;
  const Mat a = spd(n, 4, -1.0);  // indefinite is fine
  mats20 g0{};
  g0[0] = to20(a);
  mats20 g = g0;
  mat20 q{};
  int flag = -9, nsweep = 0;
  dense::mult_diag(g, std::vector<double>{2.5}, q, n, 1, flag, nsweep);
  EXPECT_EQ(flag, 0);
  const Mat d = from20(g[0], n);
  EXPECT_LT(max_off_diagonal(d), 1e-9);
  std::vector<double> diag;
  for (int i = 1; i <= n; ++i) diag.push_back(d(i, i));
  std::sort(diag.begin(), diag.end());
  expect_near_vector(diag, sorted_eigenvalues(a), 1e-10);
  expect_congruent(g0, g, q, n, 1, 1e-10);
}

TEST(MultDiag, DiagonalInputRestartsFromATurnedQ) {
  mats20 g0{};
  g0[0] = to20(rows({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}));
  g0[1] = to20(rows({{4, 0, 0}, {0, 6, 0}, {0, 0, 5}}));
  mats20 g = g0;
  mat20 q{};
  int flag = -9, nsweep = 0;
  dense::mult_diag(g, std::vector<double>{1, 1}, q, 3, 2, flag, nsweep);
  EXPECT_EQ(flag, 0);
  EXPECT_GT(nsweep, 1);  // the count of the second run; the first ended after one sweep
  for (int m = 0; m < 2; ++m) EXPECT_LT(max_off_diagonal(from20(g[m], 3)), 1e-6);
  // The turn is orthogonal only to single precision, hence the looser tolerance on Q'GQ.
  expect_congruent(g0, g, q, 3, 2, 1e-6);
}

TEST(MultDiag, SeveralMatricesLoseMostOfTheirOffDiagonal) {
  const int n = 4, k = 3;
  mats20 g0{};
  double before = 0, after = 0;
  for (int m = 0; m < k; ++m) g0[m] = to20(spd(n, 30 + m));
  mats20 g = g0;
  mat20 q{};
  int flag = -9, nsweep = 0;
  dense::mult_diag(g, std::vector<double>{1, 2, 0.5}, q, n, k, flag, nsweep);
  ASSERT_TRUE(flag == 0 || flag == 4) << flag;
  expect_congruent(g0, g, q, n, k, 1e-10);
  auto off = [&](const mat20& a) {
    double s = 0;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) s += i == j ? 0 : at20(a, i, j) * at20(a, i, j);
    return s;
  };
  for (int m = 0; m < k; ++m) {
    before += off(g0[m]);
    after += off(g[m]);
  }
  EXPECT_LT(after, 0.5 * before);
}

TEST(MultDiag, JointRotationAngleRules) {
  const double pi_s = 3.1415927410125732;
  // Blocks (d1, a, d2) of one matrix; c = a b, s = b^2 - a^2 with b = (d2 - d1) / 2. Outside the
  // tolerance cases the angle is atan(-2c/s)/4, moved by pi/4 towards zero when s < 0, so that it is
  // the Jacobi angle of smallest size (theta + pi/2 would zero the entry as well).
  struct Case {
    double d1, a, d2, theta;
  } cases[] = {{1, 2, 1, -pi_s / 4},                           // c = 0, s < 0
               {1, 0, 1, 0},                                   // c = s = 0
               {1, 0, 3, 0},                                   // c = 0, s > 0: already diagonal
               {1, 1, 3, -pi_s / 8},                           // s = 0, c > 0
               {3, 1, 1, pi_s / 8},                            // s = 0, c < 0
               {1, 1, 2, std::atan(4.0 / 3) / 4 - pi_s / 4},   // c > 0, s < 0
               {2, 1, 1, std::atan(-4.0 / 3) / 4 + pi_s / 4},  // c < 0, s < 0
               {1, 0.5, 4, std::atan(-0.75) / 4},              // c > 0, s > 0
               {4, 0.5, 1, std::atan(0.75) / 4}};              // c < 0, s > 0
  for (auto& c : cases) {
    dense::pair_blocks x{};
    x[0] = {c.d1, c.a, c.a, c.d2};
    dense::block2 J{};
    dense::joint_rotation_angle(x, J, std::vector<double>{3}, 1);
    SCOPED_TRACE(std::to_string(c.d1) + " " + std::to_string(c.a) + " " + std::to_string(c.d2));
    EXPECT_NEAR(J[0], std::cos(c.theta), 1e-15);
    EXPECT_NEAR(J[1], std::sin(c.theta), 1e-15);
    EXPECT_EQ(J[2], -J[1]);
    EXPECT_EQ(J[3], J[0]);
    // Where the tolerance rules do not apply, the rotation zeroes the off-diagonal entry (to the
    // accuracy of pi at single precision when the angle was moved by pi/4).
    if (c.d1 != c.d2 && c.a != 0 && std::fabs((c.d2 - c.d1) / 2) != std::fabs(c.a)) {
      const Mat Jm = rows({{J[0], J[2]}, {J[1], J[3]}});
      const Mat r = matmul(matmul(transpose(Jm), rows({{c.d1, c.a}, {c.a, c.d2}})), Jm);
      EXPECT_NEAR(r(1, 2), 0.0, 1e-7);
    }
  }
}

TEST(MultDiag, CongruenceAndGramSchmidt) {
  // Rectangular T (m = 4 rows, n = 3 columns): A := T' A T.
  const Mat a = spd(4, 8), t = fixed_random(4, 3, 9);
  mat20 A = to20(a), T = to20(t);
  dense::congruence20(A, T, 4, 3);
  expect_near_matrix(from20(A, 3), matmul(matmul(transpose(t), a), t), 1e-13);

  const Mat x = fixed_random(5, 5, 10);
  mat20 X = to20(x), Q{}, R{};
  dense::gram_schmidt_qr(X.data(), Q.data(), R.data(), 5, 20);
  const Mat q = from20(Q, 5), r = from20(R, 5);
  expect_near_matrix(matmul(transpose(q), q), eye(5), 1e-13, "Q'Q");
  expect_near_matrix(matmul(q, r), x, 1e-13, "QR");
  for (int j = 1; j <= 5; ++j)
    for (int i = j + 1; i <= 5; ++i) EXPECT_EQ(r(i, j), 0.0);
}

// ---- canonical transformation ----

struct Transform {
  int n, k;
  Mat M, Minv, ratio;
  std::string out;
  bool stopped = false;
};

// Runs either entry on R and the G matrices (stored with leading dimension ld).
Transform transform(const Mat& R, const std::vector<Mat>& G, bool weights, int ld = 0, double* bw = nullptr,
                    double* bm = nullptr) {
  Transform t;
  t.n = static_cast<int>(R.rows());
  t.k = static_cast<int>(G.size());
  if (ld == 0) ld = t.n;
  std::vector<double> g(static_cast<std::size_t>(ld) * ld * std::max(t.k, 1), 0.0), r(std::size_t(ld) * ld, 0.0);
  for (int j = 0; j < t.k; ++j)
    for (int c = 1; c <= t.n; ++c)
      for (int a = 1; a <= t.n; ++a) g[(a - 1) + (c - 1) * ld + j * ld * ld] = G[j](a, c);
  for (int c = 1; c <= t.n; ++c)
    for (int a = 1; a <= t.n; ++a) r[(a - 1) + (c - 1) * ld] = R(a, c);
  std::vector<double> M(std::size_t(ld) * ld, std::nan("")), Minv = M, ratio(std::size_t(ld) * std::max(t.k, 1));
  auto o = capture_stdout([&] {
    if (weights)
      dense::canonical_transform_weights(ld, t.n, t.k, g.data(), r.data(), M.data(), Minv.data(), ratio.data(), bw, bm);
    else
      dense::canonical_transform(ld, t.n, t.k, g.data(), r.data(), M.data(), Minv.data(), ratio.data());
  });
  t.out = o.out;
  t.stopped = o.stopped;
  t.M = Mat(t.n, t.n);
  t.Minv = Mat(t.n, t.n);
  t.ratio = Mat(t.n, std::max(t.k, 0));
  for (int c = 1; c <= t.n; ++c)
    for (int a = 1; a <= t.n; ++a) {
      t.M(a, c) = M[(a - 1) + (c - 1) * ld];
      t.Minv(a, c) = Minv[(a - 1) + (c - 1) * ld];
    }
  for (int j = 1; j <= t.k; ++j)
    for (int i = 1; i <= t.n; ++i) t.ratio(i, j) = ratio[(i - 1) + (j - 1) * ld];
  return t;
}

// M R M' = I, M Minv = I, and the diagonal of M G_j M' is 1 / ratio(:, j).
void expect_canonical(const Transform& t, const Mat& R, const std::vector<Mat>& G, double tol) {
  expect_near_matrix(matmul(matmul(t.M, R), transpose(t.M)), eye(t.n), tol, "M R M'");
  expect_near_matrix(matmul(t.M, t.Minv), eye(t.n), tol, "M Minv");
  for (int j = 0; j < t.k; ++j) {
    const Mat d = matmul(matmul(t.M, G[j]), transpose(t.M));
    for (int i = 1; i <= t.n; ++i) EXPECT_NEAR(d(i, i) * t.ratio(i, j + 1), 1.0, tol) << "effect " << j + 1;
  }
}

TEST(CanonicalTransform, OneTraitFormulasWhateverK) {
  for (int k : {1, 7}) {
    std::vector<Mat> G;
    for (int j = 1; j <= k; ++j) G.push_back(rows({{0.5 * j}}));
    for (bool weights : {false, true}) {
      const Transform t = transform(rows({{4}}), G, weights);
      EXPECT_EQ(t.out, "");
      EXPECT_EQ(t.M(1, 1), 0.5);
      EXPECT_EQ(t.Minv(1, 1), 2);
      for (int j = 1; j <= k; ++j) EXPECT_EQ(t.ratio(1, j), 4 / (0.5 * j));
    }
  }
}

TEST(CanonicalTransform, TwoTraitsOneEffectHandWorked) {
  const Mat R = eye(2), G = rows({{2, 1}, {1, 2}});
  const Transform t = transform(R, {G}, false, 20);
  EXPECT_FALSE(t.stopped);
  const auto lines = lines_of(t.out);
  ASSERT_EQ(lines.size(), 2u) << t.out;
  EXPECT_EQ(token_line(lines[0]), "relative off-diagonals in G after diagonalization:");
  EXPECT_EQ(lines[1], "      0.00");
  expect_near_matrix(matmul(matmul(t.M, G), transpose(t.M)), rows({{1, 0}, {0, 3}}), 1e-12, "M G M'");
  EXPECT_NEAR(t.ratio(1, 1), 1.0, 1e-12);
  EXPECT_NEAR(t.ratio(2, 1), 1.0 / 3, 1e-12);
  expect_near_matrix(t.Minv, transpose(t.M), 1e-12, "Minv = M'");
}

TEST(CanonicalTransform, SeveralTraitsAndEffects) {
  const Mat R = spd(3, 40);
  const std::vector<Mat> G = {spd(3, 41), spd(3, 42)};
  const Transform t = transform(R, G, false, 5);
  EXPECT_FALSE(t.stopped) << t.out;
  expect_canonical(t, R, G, 1e-9);
}

TEST(CanonicalTransform, NoConvergenceInFifteenSweepsGoesOn) {
  // Three unrelated 10 x 10 covariance matrices are not jointly diagonalised within 15 sweeps.
  const Mat R = spd(10, 70);
  const std::vector<Mat> G = {spd(10, 71), spd(10, 72), spd(10, 73)};
  const Transform t = transform(R, G, false);
  EXPECT_FALSE(t.stopped);
  const auto lines = lines_of(t.out);
  ASSERT_EQ(lines.size(), 3u) << t.out;
  EXPECT_EQ(token_line(lines[0]), "flag= 4 in multiple diagonalization");
  EXPECT_EQ(token_line(lines[1]), "relative off-diagonals in G after diagonalization:");
  expect_canonical(t, R, G, 1e-9);
}

TEST(CanonicalTransform, NotPositiveDefiniteCovariances) {
  // R with eigenvalue -1: reported, and that direction scaled as if its eigenvalue were 1e-10
  // (Minv Minv' = VR D VR' whatever Q is). G_2 indefinite: reported as g(2) and again after the
  // transformation as y(2).
  const Mat R = rows({{1, 0}, {0, -1}});
  const std::vector<Mat> G = {rows({{2, 0.5}, {0.5, 1}}), rows({{1, 0}, {0, -3}})};
  const Transform t = transform(R, G, false);
  EXPECT_FALSE(t.stopped) << t.out;
  const std::string text = token_line(t.out);
  EXPECT_NE(text.find("g( 2 ) not positive definite"), std::string::npos) << t.out;
  EXPECT_NE(text.find("r not positive definite"), std::string::npos) << t.out;
  EXPECT_NE(text.find("y( 2 ) not positive definite"), std::string::npos) << t.out;
  EXPECT_EQ(text.find("g( 1 )"), std::string::npos) << t.out;
  const Mat d = matmul(t.Minv, transpose(t.Minv));
  EXPECT_NEAR(d(1, 1), 1.0, 1e-12);
  EXPECT_NEAR(d(2, 2), repaired, 1e-22);
  EXPECT_NEAR(d(1, 2), 0.0, 1e-12);
}

TEST(CanonicalTransform, Stops) {
  struct Case {
    const char* what;
    int n, k;
    bool weights;
    std::string line;
  } cases[] = {{"21 traits", 21, 1, false, "nscr too low or too many random effects"},
               {"6 effects", 2, 6, true, "nscr too low or too many random effects"},
               {"no effect", 2, 0, false, "flag= 1 in multiple diagonalization"},
               {"no effect, weights", 2, 0, true, "multiple diagonalization was fault"}};
  for (auto& c : cases) {
    std::vector<Mat> G(static_cast<std::size_t>(c.k), eye(c.n));
    const Transform t = transform(eye(c.n), G, c.weights);
    EXPECT_TRUE(t.stopped) << c.what;
    EXPECT_EQ(token_line(t.out), c.line) << c.what;
  }
  // A covariance matrix whose eigen-decomposition cannot converge.
  const Transform t = transform(rows({{1, std::nan("")}, {std::nan(""), 1}}), {eye(2)}, false);
  EXPECT_TRUE(t.stopped);
  EXPECT_EQ(token_line(t.out), "50 iterations should never happen r eigen-decomposition did not converge");
}

TEST(CanonicalTransform, WeightSearchWithOneEffectIsExact) {
  // With one random effect there is nothing to search: the single exact diagonalization.
  const Mat R = spd(3, 50), G = spd(3, 51);
  double bw = 0, bm = 0;
  const Transform w = transform(R, {G}, true, 3, &bw, &bm);
  ASSERT_FALSE(w.stopped) << w.out;
  EXPECT_EQ(w.out, "");
  EXPECT_EQ(bw, 1);
  EXPECT_LT(bm, 1e-8);
  expect_canonical(w, R, {G}, 1e-9);
  const Transform e = transform(R, {G}, false);
  expect_near_matrix(matmul(matmul(w.M, G), transpose(w.M)), matmul(matmul(e.M, G), transpose(e.M)), 1e-9);
}

TEST(CanonicalTransform, WeightSearchWithTwoEffects) {
  const Mat R = spd(3, 60);
  const std::vector<Mat> G = {spd(3, 61), spd(3, 62)};
  double bw[2] = {0, 0}, bm[2] = {0, 0};
  const Transform t = transform(R, G, true, 4, bw, bm);
  ASSERT_FALSE(t.stopped) << t.out;
  EXPECT_EQ(t.out, "");
  expect_canonical(t, R, G, 1e-9);
  // One effect is held at 1, the other is a whole number up to 1000.
  EXPECT_TRUE(bw[0] == 1 || bw[1] == 1) << bw[0] << " " << bw[1];
  for (double w : bw) EXPECT_TRUE(w >= 1 && w <= 1000 && w == std::floor(w)) << w;
  // The reported measures are those of the returned transformation.
  for (int j = 0; j < 2; ++j) {
    const Mat d = matmul(matmul(t.M, G[j]), transpose(t.M));
    double s = 0;
    for (int i = 1; i <= 3; ++i)
      for (int l = i + 1; l <= 3; ++l) s += d(i, l) * d(i, l) / (d(i, i) * d(l, l));
    EXPECT_NEAR(bm[j], std::sqrt(s + 1e-20) / 3, 1e-9) << j;
  }
}

TEST(CanonicalTransform, PrintRows) {
  const Mat a = rows({{1, 2}, {3, 4}});
  auto o = capture_stdout([&] { dense::print_rows_fmt(a.data(), 2, 2, 6, "(2f6.1)"); });
  EXPECT_EQ(o.out, "   1.0   2.0\n   3.0   4.0\n\n");
  o = capture_stdout([&] { dense::print_rows_fmt(a.data(), 2, 0, 6, "(2f6.1)"); });
  EXPECT_EQ(o.out, "\n");
}

} // namespace
