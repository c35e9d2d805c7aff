// Saving and loading a factorization through the Varnex90 entry: in memory ("sme", "lme") and in
// a file ("sfi", "lfi": varnex90.fac or the caller's unit) on the package's own back end; files
// that do not hold a factorization of the matrix.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "entry.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;
using varnex::Varnex90;
using vxtest::dense;
using vxtest::i32;
using vxtest::ramp;
using vxtest::to_ija;

using Varnex90Save = vxtest::Entry;

// The seven areas of the factorization in the work vector, as bytes.
std::string factor_bytes() {
  const auto& v = varnex::module().v90;
  const auto& st = varnex::module().stats;
  const varnex::varnex_layout L = varnex::make_layout(v.last.n, st.i4(1), st.i4(2));
  return {reinterpret_cast<const char*>(v.work.data()), std::size_t(4 * (L.end - 1))};
}

// The statistics record without word 20 (the processor time of all calls, which every call adds to).
std::array<std::uint64_t, 50> record() {
  auto w = varnex::module().stats.word;
  w[19] = 0;
  return w;
}

void op(const char* word, sparse::IJA& A, i32 unit = 0) {
  Varnex90(word, A, {}, {}, nullptr, {}, {}, nullptr, {}, {}, unit);
}

// Print level 2 shows whether a solve factorized first.
std::string solve_output(sparse::IJA& A, const std::vector<double>& b, std::vector<double>& x) {
  return capture_stdout([&] { x = vxtest::solve(A, b, 2); }).out;
}

TEST_F(Varnex90Save, FileRoundTripIsBitExactAndConsumesTheFile) {
  const dense d = vxtest::pedigree_inverse(30, 8);
  sparse::IJA A = to_ija(d);
  op("sfi", A);  // factorizes first
  ASSERT_TRUE(dir.exists("varnex90.fac"));
  const std::string bytes = factor_bytes();
  const auto words = record();
  const i32 size = varnex::module().v90.work_size;

  // Another factorization in between, then the load with the first matrix.
  sparse::IJA B = to_ija(vxtest::pedigree_inverse(30, 12));
  op("fac", B);
  op("lfi", A);
  EXPECT_FALSE(dir.exists("varnex90.fac"));
  EXPECT_EQ(factor_bytes(), bytes);
  EXPECT_EQ(record(), words);
  EXPECT_EQ(varnex::module().v90.state, 2);
  EXPECT_GE(varnex::module().v90.work_size, size);
  const auto b = ramp(30);
  std::vector<double> x;
  EXPECT_EQ(solve_output(A, b, x), "");
  EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(d, b)), 1e-12);

  // The file is gone: the message and the stop on flag 1.
  const auto again = capture_stdout([&] { op("lfi", A); });
  EXPECT_TRUE(again.stopped);
  const auto lines = lines_of(again.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(token_line(lines[0]), "Varnex90: no intermediate results");
  EXPECT_EQ(token_line(lines[1]), "varnex: unknown error flag: 1");
}

TEST_F(Varnex90Save, MemoryCopyBringsTheFirstMatrixBack) {
  const dense d = vxtest::pedigree_inverse(20, 1);
  sparse::IJA A = to_ija(d);
  const auto b = ramp(20);
  std::vector<double> x;
  op("sme", A);
  const std::string bytes = factor_bytes();

  // Another matrix of the same order is factorized (its own pattern), then the first comes back
  // without a factorization.
  const dense e = vxtest::pedigree_inverse(20, 5);
  sparse::IJA B = to_ija(e);
  x = vxtest::solve(B, b);
  EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(e, b)), 1e-12);
  op("lme", A);
  EXPECT_EQ(varnex::module().v90.state, 2);
  EXPECT_EQ(factor_bytes(), bytes);
  EXPECT_EQ(solve_output(A, b, x), "");
  EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(d, b)), 1e-12);

  // The copy is consumed: a second load finds nothing and leaves the factorization in use alone.
  const auto c = capture_stdout([&] { op("lme", A); });
  EXPECT_FALSE(c.stopped);
  EXPECT_EQ(token_line(c.out), "Varnex90: no intermediate results");
  EXPECT_EQ(factor_bytes(), bytes);
  EXPECT_EQ(solve_output(A, b, x), "");
  // After a reset too: no copy, the state stays fresh, and the next solve starts from the ordering.
  op("reset", A);
  capture_stdout([&] { op("lme", A); });
  EXPECT_EQ(varnex::module().v90.state, -1);
  EXPECT_EQ(vxtest::labels_of(solve_output(A, b, x)).at(0), "ordering time =");
}

TEST_F(Varnex90Save, MemoryCopyOutgrowsTheWorkSizeOfALaterSave) {
  // The copy of a large factorization, then a reset and a file save of a small one, which records
  // its smaller work size: the load still gets room for the copy.
  const dense d = vxtest::pedigree_inverse(60, 2);
  sparse::IJA A = to_ija(d);
  op("sme", A);
  const std::string bytes = factor_bytes();
  op("reset", A);
  sparse::IJA small = to_ija(vxtest::pedigree_inverse(5, 2));
  op("sfi", small);
  ASSERT_LT(varnex::module().v90.saved_work_size, i32(bytes.size() / 4));
  op("lme", A);
  EXPECT_EQ(factor_bytes(), bytes);
  const auto b = ramp(60);
  std::vector<double> x;
  // The solve may grow the work vector for its scratch, but factorizes nothing.
  EXPECT_EQ(solve_output(A, b, x).find("time"), std::string::npos);
  EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(d, b)), 1e-12);
  // A copy of another order than the matrix passed stops.
  op("sme", A);
  const auto c = capture_stdout([&] { op("lme", small); });
  EXPECT_TRUE(c.stopped);
}

TEST_F(Varnex90Save, CallersUnitIsRewoundAndKept) {
  const dense d = vxtest::pedigree_inverse(25, 3);
  sparse::IJA A = to_ija(d);
  const auto path = (dir / "mine.fac").string();
  rt::open(31, path, {rt::Status::replace, rt::Form::unformatted});
  op("sfi", A, 31);
  EXPECT_FALSE(dir.exists("varnex90.fac"));
  // Rewound after the save: the next record read is the first one, word 1 (maxju).
  std::vector<std::byte> rec;
  ASSERT_EQ(rt::read_record(31, rec), rt::ReadStatus::ok);
  ASSERT_EQ(rec.size(), 8u);
  i32 maxju = 0;
  std::memcpy(&maxju, rec.data(), 4);
  EXPECT_EQ(maxju, varnex::module().stats.i4(1));

  const std::string bytes = factor_bytes();
  op("reset", A);
  op("lfi", A, 31);  // rewinds first, though a record was read
  EXPECT_EQ(factor_bytes(), bytes);
  EXPECT_TRUE(rt::is_open(31));
  ASSERT_EQ(rt::read_record(31, rec), rt::ReadStatus::ok);
  EXPECT_EQ(rec.size(), 8u);
  // In a process that made no save the state stays fresh; the operations that do not advance see
  // the loaded factor.
  varnex::module().v90.saved_state = -1;
  op("lfi", A, 31);
  EXPECT_EQ(varnex::module().v90.state, -1);
  sparse::IJA F;
  Varnex90("export", A, {}, {}, nullptr, {}, {}, nullptr, {}, {}, {}, {}, {}, {}, &F);
  EXPECT_EQ(F.n, 25);
  // The caller's file is kept: an output lands under its name when its unit closes.
  rt::close(31);
  EXPECT_TRUE(dir.exists("mine.fac"));
}

// A file that does not hold a factorization of this matrix stops the load as an input failure,
// before anything changes, and stays where it is.
TEST_F(Varnex90Save, TruncatedOrForeignFilesStopAndChangeNothing) {
  const dense d = vxtest::pedigree_inverse(30, 4);
  sparse::IJA A = to_ija(d);
  op("sfi", A);
  const std::string good = dir.read("varnex90.fac");
  sparse::IJA other = to_ija(vxtest::pedigree_inverse(24, 4));
  op("sfi", other);
  const std::string foreign = dir.read("varnex90.fac");
  op("fac", A);

  auto with_perm1 = [&](i32 value) {
    std::string s = good;
    std::memcpy(s.data() + 50 * 16 + 4, &value, 4);  // the first record after the 50 words
    return s;
  };
  const std::vector<std::pair<const char*, std::string>> files = {
      {"last record missing", good.substr(0, good.size() - 12)},
      {"cut inside a record", good.substr(0, good.size() - 5)},
      {"statistics record cut", good.substr(0, 30 * 16)},
      {"one record too many", good + good.substr(good.size() - 12)},
      {"another order", foreign},
      {"a text file", std::string(" 30 17\n      1      2\n")},
      {"a first record of 16 bytes", std::string("\x10\0\0\0" "0.9.87          " "\x10\0\0\0", 24) + good},
      {"perm(1) out of range", with_perm1(0)},
  };
  const std::string bytes = factor_bytes();
  const auto words = record();
  const i32 size = varnex::module().v90.work_size;
  for (const auto& [what, content] : files) {
    SCOPED_TRACE(what);
    dir.write("varnex90.fac", content);
    const auto c = capture_stdout([&] { op("lfi", A); });
    EXPECT_TRUE(c.stopped);
    EXPECT_EQ(c.status, rt::exit_io);
    rt::reset_units();
    EXPECT_TRUE(dir.exists("varnex90.fac"));
    EXPECT_EQ(factor_bytes(), bytes);
    EXPECT_EQ(record(), words);
    EXPECT_EQ(varnex::module().v90.work_size, size);
    EXPECT_EQ(varnex::module().v90.state, 2);
  }
}

} // namespace
