// The varnex driver: storage tests and statuses, the ordering file, the operations on a work
// vector grown as the step executor grows it, the saved forms, the statistics report and the
// accuracy check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "../support/sparse_fixtures.hpp"
#include "runtime/modules.hpp"
#include "runtime/units.hpp"
#include "varnex/varnex.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;
using varnex::varnex_outcome;
using vxtest::dense;
using vxtest::i32;
using vxtest::upper;

class Driver : public testing::Test {
protected:
  void SetUp() override {
    rt::reset_modules();
    rt::reset_units();
    rt::open(99, (dir / "varnex90.ord").string(), {rt::Status::replace});
  }
  void TearDown() override { rt::reset_units(); }
  testsupport::TempDir dir;
};

// The driver's arguments, with a work vector of real8 values that grows to the stated need.
struct session {
  upper u;
  std::vector<double> work;
  i32 free = 0;
  std::vector<i32> iaux = std::vector<i32>(16, 0), iaux2 = std::vector<i32>(100, 0);
  i32 flag = 0, need = 0, rank = 0, io = 6;
  i32 grown = 0;

  explicit session(upper m, i32 size = 100) : u(std::move(m)) { resize(size); }
  void resize(i32 size) {
    free = size;
    work.resize(std::size_t(size / 2 + 1), 0.0);
  }
  varnex::i4span is() { return {reinterpret_cast<i32*>(work.data()), std::size_t(free)}; }
  i32 call(i32 option, varnex::r8span sol = {}, i32 nlist = 0, i32 nsol = 0, varnex::cr8span rhs = {}, i32 same = 0) {
    varnex::varnex(option, u.n, u.ia, u.ja, u.a, sol, flag, io, 99, free, need, is(), iaux, iaux2, nlist, nsol, rhs,
                   same, rank);
    return flag;
  }
  // The call, repeated on a larger work vector while the driver reports a shortage.
  i32 run(i32 option, varnex::r8span sol = {}, i32 nlist = 0, i32 nsol = 0, varnex::cr8span rhs = {}, i32 same = 0) {
    for (;;) {
      call(option, sol, nlist, nsol, rhs, same);
      if (varnex::classify_flag(flag, need, free) != varnex_outcome::grow) return flag;
      resize(i32(varnex::required_size(flag, need)));
      ++grown;
    }
  }
  void factorize() {
    for (i32 option : {10, 20, 40}) ASSERT_EQ(run(option), 0) << option;
  }
  std::vector<i32> perm() { return {is().begin(), is().begin() + u.n}; }
};

upper diagonal(i32 n) {
  dense d(n);
  for (i32 i = 1; i <= n; ++i) d(i, i) = i;
  return vxtest::to_upper(d);
}

std::vector<double> ramp(i32 n) {
  std::vector<double> b(n);
  for (i32 i = 0; i < n; ++i) b[i] = std::cos(0.3 * i) + 0.05 * i;
  return b;
}

TEST_F(Driver, OrderingStorageTestAndUnknownOptions) {
  const upper u = vxtest::to_upper(vxtest::pedigree_inverse(20, 1));
  const i32 needed = 7 * 20 + 2 + 2 * u.nnz();
  session s(u, needed - 1);
  EXPECT_EQ(s.call(10), 1001);
  EXPECT_EQ(s.need, needed);
  EXPECT_EQ(varnex::module().stats.i4(3), needed);
  EXPECT_EQ(varnex::classify_flag(s.flag, s.need, s.free), varnex_outcome::grow);
  s.resize(needed);
  EXPECT_EQ(s.call(10), 0);

  for (i32 code : {0, 53, 57, 62, 71, 94, 99, 101, 114, 119, -3}) {
    const auto c = capture_stdout([&] { s.call(code); });
    EXPECT_EQ(s.flag, -99) << code;
    EXPECT_EQ(token_line(c.out), "option no. " + std::to_string(code) + " not implemented");
  }
}

TEST_F(Driver, OrderingFileOfADiagonalMatrix) {
  session s(diagonal(12));
  ASSERT_EQ(s.run(10), 0);
  rt::close(99);
  const auto lines = lines_of(testsupport::read_file(dir / "varnex90.ord"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(token_line(lines[0]), "12 0");
  EXPECT_EQ(lines[1], "     12     11     10      9      8      7      6      5      4      3");
  EXPECT_EQ(lines[2], "      2      1     12     11     10      9      8      7      6      5");
  EXPECT_EQ(lines[3], "      4      3      2      1");
}

TEST_F(Driver, OrderingReadBackFromTheFile) {
  const upper u = vxtest::to_upper(vxtest::pedigree_inverse(23, 2));
  session s(u);
  ASSERT_EQ(s.run(10), 0);
  const auto perm = s.perm();
  std::fill(s.work.begin(), s.work.end(), 0.0);
  EXPECT_EQ(s.call(70), 0);
  EXPECT_EQ(s.perm(), perm);
  ASSERT_EQ(s.run(20), 0);
  ASSERT_EQ(s.run(40), 0);

  // Another order in the file: two lines and status −1; an empty file: status −1 alone.
  session other(diagonal(12));
  const auto c = capture_stdout([&] { other.call(70); });
  EXPECT_EQ(other.flag, -1);
  EXPECT_EQ(token_line(c.out), "incorrect size of permutation vector size 23 found; size 12 required");
  rt::open(99, (dir / "empty.ord").string(), {rt::Status::replace});
  const auto e = capture_stdout([&] { other.call(70); });
  EXPECT_EQ(other.flag, -1);
  EXPECT_EQ(e.out, "");

  // A file that holds no permutation of 1..n stops the run as an input failure.
  rt::close(99);
  testsupport::write_file(dir / "bad.ord", " 3 0\n      1      1      3      1      2      3\n");
  rt::open(99, (dir / "bad.ord").string());
  session bad(diagonal(3));
  const auto b = capture_stdout([&] { bad.call(70); });
  EXPECT_TRUE(b.stopped);
  EXPECT_EQ(b.status, rt::exit_io);
}

TEST_F(Driver, SymbolicFlagWhenTheBoundIsTooSmallAndStageTwoShortage) {
  const upper u = vxtest::to_upper(vxtest::grid_laplacian(5, 5));
  session s(u);
  ASSERT_EQ(s.run(10), 0);
  auto& st = varnex::module().stats;
  const i32 bound = st.i4(1);
  st.set_i4(1, 1);
  EXPECT_EQ(s.run(20), 1);
  st.set_i4(1, bound);
  ASSERT_EQ(s.run(20), 0);

  // Stage 2 of option 40 (two vectors of n and n reals past the factor) can need more than
  // stage 1 only when few entries are stored: order 30 storing (1,1) alone.
  session t(upper{30, std::vector<i32>(31, 2), {1}, {4.0}});
  t.u.ia[0] = 1;
  ASSERT_EQ(t.run(10), 0);
  ASSERT_EQ(t.run(20), 0);
  const varnex::varnex_layout L = varnex::make_layout(30, st.i4(1), st.i4(2));
  const i32 stage1 = i32(varnex::odd(varnex::odd(L.end + 31 + 1) + 2) + 60);
  const i32 stage2 = i32(varnex::odd(L.end + 60) + 60);
  ASSERT_LT(stage1, stage2);
  t.resize(stage1);
  EXPECT_EQ(t.call(40), 4001);
  EXPECT_EQ(t.need, stage2);
  t.resize(stage2);
  EXPECT_EQ(t.call(40), 0);
  EXPECT_EQ(t.rank, 1);
}

TEST_F(Driver, OperationsAgreeWithDenseReferences) {
  const dense d = vxtest::pedigree_inverse(45, 5);
  const dense inv = vxtest::dense_inverse(d);
  session s(vxtest::to_upper(d));
  s.factorize();
  EXPECT_GT(s.grown, 0);
  EXPECT_EQ(s.rank, 45);
  const auto perm = s.perm();
  const auto b = ramp(45);

  auto x = b;
  ASSERT_EQ(s.run(50, x), 0);
  EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(d, b)), 1e-12);

  // inv(L) without post-permutation, then inv(L') without pre-permutation: A^-1 b.
  auto y = b;
  ASSERT_EQ(s.run(96, y), 0);
  const double squares = std::inner_product(y.begin(), y.end(), y.begin(), 0.0);
  EXPECT_NEAR(squares, std::inner_product(b.begin(), b.end(), x.begin(), 0.0), 1e-12 * squares);
  auto z = y;
  ASSERT_EQ(s.run(92, z), 0);
  EXPECT_LT(vxtest::max_rel_diff(z, x), 1e-12);
  // The same chain with every permutation left to the caller (codes 98 and 93).
  std::vector<double> pb(45);
  for (i32 k = 0; k < 45; ++k) pb[k] = b[perm[k] - 1];
  auto w = pb;
  ASSERT_EQ(s.run(98, w), 0);
  EXPECT_LT(vxtest::max_rel_diff(w, y), 1e-15);
  ASSERT_EQ(s.run(93, w), 0);
  for (i32 k = 0; k < 45; ++k) EXPECT_NEAR(w[k], x[perm[k] - 1], 1e-12 * std::abs(x[perm[k] - 1]) + 1e-15);
  // L·inv(L)·x = x: option 100 permutes both ways.
  auto back = b;
  ASSERT_EQ(s.run(95, back), 0);
  ASSERT_EQ(s.run(100, back), 0);
  EXPECT_LT(vxtest::max_rel_diff(back, b), 1e-12);

  // Three vectors at once (code 115, 117 without pre-permutation) equal codes 95 and 97.
  for (i32 code : {115, 116, 117, 118}) {
    SCOPED_TRACE(code);
    const i32 m = 3;
    std::vector<double> block(std::size_t(m) * 45), expected(block.size());
    for (i32 r = 0; r < m; ++r) {
      auto v = b;
      for (auto& e : v) e *= r + 1;
      v[r] += 2.0;
      for (i32 i = 0; i < 45; ++i) block[std::size_t(i) * m + r] = v[i];
      ASSERT_EQ(s.run(code - 20, v), 0);
      for (i32 i = 0; i < 45; ++i) expected[std::size_t(i) * m + r] = v[i];
    }
    s.iaux[0] = m;
    s.iaux[1] = 1;
    const auto c = capture_stdout([&] { s.run(code, block); });
    EXPECT_EQ(s.flag, 0);
    const bool pre = code < 117, post = code % 2 == 1;
    EXPECT_EQ(token_line(c.out), std::string("3 1 ") + (pre ? "xperm" : "xnoperm") + (post ? "" : " xnoperm"));
    EXPECT_LT(vxtest::max_rel_diff(block, expected), 1e-14);
  }

  // Determinant and log-determinant against the dense Cholesky.
  std::vector<double> chol = d.x, v1(1);
  int n = 45, info = 0;
  dpotrf_("L", &n, chol.data(), &n, &info, 1);
  double ldet = 0;
  for (i32 i = 0; i < 45; ++i) ldet += 2 * std::log(chol[std::size_t(i) * 46]);
  ASSERT_EQ(s.run(55, v1), 0);
  EXPECT_NEAR(v1[0], ldet, 1e-11 * std::abs(ldet));
  ASSERT_EQ(s.run(54, v1), 0);
  EXPECT_NEAR(v1[0], std::exp(ldet), 1e-10 * std::exp(ldet));

  // Sparse solves: one right-hand-side entry at p gives sol(1) = rhs·inv(A)(p,p); two entries,
  // the solution wanted at three other places.
  ASSERT_EQ(s.run(51), 0);
  std::vector<double> sol(3);
  for (i32 p : {1, 22, 45}) {
    s.iaux[0] = p;
    ASSERT_EQ(s.run(52, sol, 1, 0, std::vector<double>{3.0}, 1), 0);
    EXPECT_NEAR(sol[0], 3.0 * inv(p, p), 1e-12 * inv(p, p));
  }
  s.iaux[0] = 40;
  s.iaux[1] = 41;
  s.iaux2[0] = 2;
  s.iaux2[1] = 40;
  s.iaux2[2] = 44;
  ASSERT_EQ(s.run(52, sol, 2, 3, std::vector<double>{1.0, 0.5}), 0);
  for (i32 k = 0; k < 3; ++k) EXPECT_NEAR(sol[k], inv(s.iaux2[k], 40) + 0.5 * inv(s.iaux2[k], 41), 1e-12);
  s.iaux[0] = 46;
  EXPECT_EQ(s.run(52, sol, 1, 0, std::vector<double>{1.0}, 1), -52);

  // The accuracy check of the solution of option 50 passes.
  auto check = capture_stdout([&] { s.run(56, x, 0, 0, b); });
  EXPECT_EQ(s.flag, 0);
  EXPECT_EQ(lines_of(check.out).size(), 45u);

  // Sparse inverse in both triangles keeps the factor; in place it replaces it.
  upper full = s.u;
  full.ja.resize(2 * full.nnz() - 45);
  full.a.resize(full.ja.size());
  std::swap(s.u, full);
  ASSERT_EQ(s.run(60), 0);
  std::swap(s.u, full);
  for (i32 i = 1; i <= 45; ++i)
    for (i32 k = full.ia[i - 1]; k < full.ia[i]; ++k) EXPECT_NEAR(full.a[k - 1], inv(i, full.ja[k - 1]), 1e-12);
  EXPECT_EQ(full.ia[45] - 1, i32(full.ja.size()));
  auto again = b;
  ASSERT_EQ(s.run(50, again), 0);
  EXPECT_EQ(again, x);
  ASSERT_EQ(s.run(61), 0);
  for (i32 i = 1; i <= 45; ++i)
    for (i32 k = s.u.ia[i - 1]; k < s.u.ia[i]; ++k) EXPECT_NEAR(s.u.a[k - 1], inv(i, s.u.ja[k - 1]), 1e-12);
}

// A matrix that is not positive semidefinite stops the numeric factorization, naming the row of
// the matrix (not its place in the elimination order).
TEST_F(Driver, NegativePivotStopsNamingTheRow) {
  dense d = vxtest::pedigree_inverse(20, 4);
  for (i32 j = 1; j <= 20; ++j)
    if (j != 13) d(13, j) = d(j, 13) = 0;
  d(13, 13) = -0.5;
  session s(vxtest::to_upper(d));
  ASSERT_EQ(s.run(10), 0);
  ASSERT_EQ(s.run(20), 0);
  const auto c = capture_stdout([&] { s.run(40); });
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(c.status, rt::exit_stop);
  EXPECT_EQ(token_line(c.out), "Matrix not semipositive-definite, row 13");
}

TEST_F(Driver, SparseSolveTestsThePathRoomBeforeWritingIt) {
  // A path graph of 600 equations: the walk from an end to the root is longer than the slack of
  // 200 positions that the first test of option 52 leaves.
  dense d(600);
  for (i32 i = 1; i <= 600; ++i) d(i, i) = 3;
  for (i32 i = 1; i < 600; ++i) d.add_sym(i, i + 1, -1);
  session s(vxtest::to_upper(d));
  s.factorize();
  ASSERT_EQ(s.run(51), 0);
  const auto& st = varnex::module().stats;
  const varnex::varnex_layout L = varnex::make_layout(600, st.i4(1), st.i4(2));
  const i32 lists = i32(varnex::odd(L.end + 1200) + 1200 + 3);  // need of the first test, nlist = 1
  s.free = lists + 200;
  const std::size_t beyond = std::size_t(s.free) / 2 + 1;
  std::fill(s.work.begin() + beyond, s.work.end(), -7.0);
  s.iaux[0] = 1;
  std::vector<double> sol(1);
  EXPECT_EQ(s.call(52, sol, 1, 0, std::vector<double>{1.0}, 1), 5201);
  EXPECT_GT(s.need, s.free);
  for (std::size_t k = beyond; k < s.work.size(); ++k) ASSERT_EQ(s.work[k], -7.0) << k;
  EXPECT_EQ(varnex::classify_flag(5201, s.need, s.free), varnex_outcome::grow);
  EXPECT_EQ(varnex::required_size(5201, s.need), s.need + 200);
  s.resize(s.need);
  ASSERT_EQ(s.call(52, sol, 1, 0, std::vector<double>{1.0}, 1), 0);
  std::vector<double> e1(600, 0.0);
  e1[0] = 1.0;
  EXPECT_NEAR(sol[0], vxtest::dense_solve(d, e1)[0], 1e-12);

  // The accuracy check tests its room too.
  std::vector<double> x(600, 1.0), rhs(600, 1.0);
  s.free = i32(varnex::odd(L.end)) + 1100;
  EXPECT_EQ(s.call(56, x, 0, 0, rhs), 5601);
  EXPECT_EQ(s.need, varnex::odd(L.end) + 1200);
}

TEST_F(Driver, PositionOverflowIsNoShortage) {
  session s(diagonal(4), 400);
  s.factorize();
  auto& st = varnex::module().stats;
  st.set_i4(2, 1 << 30);  // 2·maxu positions pass the 4-byte range
  std::vector<double> x(4, 1.0);
  for (i32 code : {50, 100, 115, 116, 117, 118, 61, 80})
    EXPECT_EQ(s.call(code, x), code * 10 + 1) << code;
  EXPECT_EQ(s.need, 0);
  EXPECT_EQ(varnex::classify_flag(1001, s.need, s.free), varnex_outcome::overflow);
  EXPECT_EQ(varnex::classify_flag(1151, s.need, s.free), varnex_outcome::overflow);
  EXPECT_EQ(varnex::classify_flag(401, 0, s.free), varnex_outcome::overflow);
  EXPECT_EQ(varnex::classify_flag(1, 0, s.free), varnex_outcome::failed);
  EXPECT_EQ(varnex::classify_flag(-99, 0, s.free), varnex_outcome::failed);
  EXPECT_EQ(varnex::classify_flag(0, 0, s.free), varnex_outcome::done);
}

// The ordering and factor areas of two work vectors hold the same bytes.
void expect_same_areas(const std::vector<double>& x, const std::vector<double>& y, const varnex::varnex_layout& L) {
  auto bytes = [](const std::vector<double>& v, std::int64_t from, std::int64_t to) {
    return std::string(reinterpret_cast<const char*>(v.data()) + 4 * (from - 1), std::size_t(4 * (to - from)));
  };
  EXPECT_EQ(bytes(x, 1, L.diag), bytes(y, 1, L.diag));
  EXPECT_EQ(bytes(x, L.diag, L.end), bytes(y, L.diag, L.end));
}

// The restored record equals the saved one but for word 20, the processor time of all calls,
// to which the restoring call adds its own.
void expect_same_record(const varnex::varnex_stats& st, std::array<std::uint64_t, 50> saved) {
  auto words = st.word;
  words[19] = saved[19] = 0;
  EXPECT_EQ(words, saved);
}

TEST_F(Driver, SavedFormsRoundTripBitExactly) {
  const upper u = vxtest::to_upper(vxtest::pedigree_inverse(30, 8));
  session s(u);
  s.factorize();
  const auto& st = varnex::module().stats;
  const varnex::varnex_layout L = varnex::make_layout(30, st.i4(1), st.i4(2));
  const std::vector<double> work = s.work;
  const auto words = st.word;

  // In memory: the copy needs P7 + 4 + 2·maxu positions of iaux.
  s.iaux.assign(std::size_t(L.end + 4), 0);
  ASSERT_EQ(s.call(72), 0);
  std::fill(s.work.begin(), s.work.end(), 1.5);
  rt::reset_modules();
  ASSERT_EQ(s.call(73), 0);
  expect_same_areas(s.work, work, L);
  expect_same_record(varnex::module().stats, words);
  const i32 free = s.free;
  s.free = i32(L.end) + 3;
  EXPECT_EQ(s.call(72), 7201);
  EXPECT_EQ(s.need, L.end + 4);
  s.free = free;

  // On a unit: the same areas as records of 4 bytes after the 50 words.
  const auto path = (dir / "saved.fac").string();
  rt::open(31, path, {rt::Status::replace, rt::Form::unformatted});
  s.io = 31;
  ASSERT_EQ(s.call(74), 0);
  rt::rewind(31);
  std::fill(s.work.begin(), s.work.end(), -2.5);
  rt::reset_modules();
  ASSERT_EQ(s.call(75), 0);
  rt::close(31);
  expect_same_areas(s.work, work, L);
  expect_same_record(varnex::module().stats, words);
  const std::int64_t records = 52 + 6 * 30 + st.i4(1) + 2 * std::int64_t(st.i4(2));
  EXPECT_EQ(std::filesystem::file_size(path), std::uintmax_t(8 * records + 400 + 4 * (records - 50)));
}

TEST_F(Driver, SaveFileOfADiagonalMatrixAndACorruptedOne) {
  session s(diagonal(3));
  s.factorize();
  const auto path = (dir / "diag.fac").string();
  rt::open(31, path, {rt::Status::replace, rt::Form::unformatted});
  s.io = 31;
  ASSERT_EQ(s.call(74), 0);
  rt::close(31);
  // 70 records holding 480 bytes: 50 of 8 bytes and 20 of 4.
  EXPECT_EQ(std::filesystem::file_size(path), 480u + 8u * 70u);

  // perm(1) changed from 3 to 2 (a repeated equation): the load stops as an input failure.
  std::string bytes = testsupport::read_file(path);
  const std::size_t perm1 = 50 * 16 + 4;
  const i32 two = 2;
  std::memcpy(bytes.data() + perm1, &two, 4);
  testsupport::write_file(path, bytes);
  rt::open(31, path, {rt::Status::old, rt::Form::unformatted});
  const auto c = capture_stdout([&] { s.call(75); });
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(c.status, rt::exit_io);
}

TEST_F(Driver, StatisticsReport) {
  session s(upper{0, {1}, {}, {}});
  const auto fresh = capture_stdout([&] { s.call(80); });
  const std::vector<std::string> expected = {
      "               **************",
      "               **** Varnex ***",
      "               **************",
      "                   Jun 1994",
      "",
      "              SPARSE STATISTICS",
      "      DIMENSION OF MATRIX     =                        0",
      "      RANK                    =                        0",
      "      STORAGE AVAILABLE       =                      100",
      "      MAXIMUM NEEDED          =                        0",
      "      NZE IN UPPER TRIANGULAR =                        0",
      "      NZE IN FACTOR           =                        0",
      "      NO. OF CALLS NUM FACT   =                        0",
      "      NO. OF CALLS SOLVE      =                        0",
      "      NO. OF CALLS SPARS SOLV =                        0",
      "      NO. OF CALLS DET / LDET =                        0",
      "      NO. OF CALLS SPARS INV  =                        0",
      "      TOTAL CPU TIME IN Varnex =                 0.000000",
      "      TIME FOR FINDING ORDER  =                 0.000000",
      "      TIME FOR SYMBOLIC FAC   =                 0.000000",
      "      TIME FOR NUMERICAL FAC  =                 0.000000",
      "      TIME FOR SOLVE          =                 0.000000",
      "      TIME FOR SPARSE SOLVE   =                 0.000000",
      "      TIME FOR SPARSE INVERSE =                 0.000000"};
  EXPECT_EQ(lines_of(fresh.out), expected);

  // After two sparse solves the path statistics appear: 30 lines.
  session t(vxtest::to_upper(vxtest::pedigree_inverse(25, 4)));
  t.factorize();
  ASSERT_EQ(t.run(51), 0);
  std::vector<double> sol(2);
  t.iaux[0] = 25;
  t.iaux[1] = 3;
  ASSERT_EQ(t.run(52, sol, 2, 0, std::vector<double>{1.0, 1.0}, 1), 0);
  ASSERT_EQ(t.run(52, sol, 2, 0, std::vector<double>{1.0, 2.0}, 1), 0);
  const auto after = lines_of(capture_stdout([&] { t.call(80); }).out);
  ASSERT_EQ(after.size(), 30u);
  EXPECT_EQ(token_line(after[6]), "DIMENSION OF MATRIX = 25");
  EXPECT_EQ(token_line(after[7]), "RANK = 25");
  EXPECT_EQ(token_line(after[10]), "NZE IN UPPER TRIANGULAR = " + std::to_string(25 + t.u.nnz()));
  EXPECT_EQ(token_line(after[12]), "NO. OF CALLS NUM FACT = 1");
  EXPECT_EQ(token_line(after[14]), "NO. OF CALLS SPARS SOLV = 2");
  EXPECT_EQ(token_line(after[17]), "MAX NO. NODES = 2");
  EXPECT_EQ(token_line(after[19]), "AVG NO. NODES FPATH = 2.000");
  EXPECT_EQ(after[23].substr(0, 32), "      TOTAL CPU TIME IN Varnex =");
}

TEST_F(Driver, AccuracyCheck) {
  // Ten equations in small integers, so that A·x reproduces b exactly; the last column holds only
  // its diagonal 1.0.
  dense a(10);
  for (i32 i = 1; i <= 9; ++i) a(i, i) = 4;
  for (i32 i = 1; i < 9; ++i) a.add_sym(i, i + 1, 1);
  a(10, 10) = 1.0;
  const upper u = vxtest::to_upper(a);
  std::vector<double> x(10), b(10, 0.0);
  for (i32 i = 0; i < 10; ++i) x[i] = i + 1;
  for (i32 i = 1; i <= 10; ++i)
    for (i32 j = 1; j <= 10; ++j) b[i - 1] += a(i, j) * x[j - 1];
  std::vector<double> w(10);
  i32 flag = 0;
  const auto ok = capture_stdout([&] { varnex::CHECKB(10, u.ia, u.ja, u.a, x, b, 1e-8, w, 6, flag); });
  EXPECT_EQ(flag, 0);
  const auto lines = lines_of(ok.out);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(testsupport::tokens_of(lines[9])[0], "10");
  x[9] += 1.0;
  const auto bad = capture_stdout([&] { varnex::CHECKB(10, u.ia, u.ja, u.a, x, b, 1e-8, w, 6, flag); });
  EXPECT_EQ(flag, 1);
  const auto out = lines_of(bad.out);
  ASSERT_EQ(out.size(), 13u);
  EXPECT_EQ(token_line(out[10]), "ERROR in CHECKB: not accurate solution");
  EXPECT_EQ(token_line(out[11]), "observed deviation = 0.10000000000000001");
  EXPECT_EQ(token_line(out[12]), "maximum allowed = 1.0000000000000000E-008");
}

TEST_F(Driver, OrderZeroDoesNothingForEveryOption) {
  session s(upper{0, {1}, {}, {}}, 400);  // room for the slack that option 51 tests
  std::vector<double> one(1, 0.0);
  for (i32 code : {10, 20, 40, 50, 51, 54, 55, 56, 60, 61, 72, 73, 81, 90, 91, 92, 93, 95, 96, 97, 98, 100, 115,
                   116, 117, 118}) {
    capture_stdout([&] { s.call(code, one); });
    EXPECT_EQ(s.flag, 0) << code;
  }
  EXPECT_EQ(varnex::count_empty_rows(0, s.u.ia, s.u.ja, 6), 0);
}

TEST_F(Driver, EmptyRowsAreCounted) {
  upper u;
  u.n = 3;
  u.ia = {1, 3, 3, 3};
  u.ja = {1, 3};
  u.a = {1.0, 2.0};
  std::int64_t off = -1;
  const auto c = capture_stdout([&] { off = varnex::count_empty_rows(3, u.ia, u.ja, 6); });
  EXPECT_EQ(off, 1);
  EXPECT_EQ(token_line(c.out), "WARNING! 2 empty rows");
}

} // namespace
