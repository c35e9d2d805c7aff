// Saved states of the solver through the driver: memory and file round trips followed by solves
// against dense references, the records of the state file, the units it goes through, files that
// do not hold one whole state, sub-records, a fresh process that loads a saved factor, and the
// statistics report.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "../support/sparse_fixtures.hpp"
#include "pak_call.hpp"
#include "runtime/modules.hpp"
#include "runtime/spawn.hpp"
#include "runtime/units.hpp"
#include "tessaly/saved.hpp"
#include "tessaly/statistics_report.hpp"
#include "tessaly/tessaly.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using vxtest::dense;
using vxtest::upper;
using i32 = std::int32_t;
using i64 = std::int64_t;
using bytes = std::vector<std::byte>;

// One matrix handed to the driver.
struct problem : tessaly_test::pak_call {
  // Kept beside the driver's own arrays as the input of the dense reference solve that the tests
  // compare with.
  dense d;
  explicit problem(const dense& m) : pak_call(m), d(m) {}
  // Hands the driver only the saved state, the message level and the status; the other arguments
  // stay at their defaults. The call's status comes back both as the result and in the member
  // status.
  i32 with_state(i32 task, tessaly::saved_state* s) {
    tessaly::pak_args p;
    p.state = s;
    p.msglvl = &level;
    p.status = &status;
    return run(task, p);
  }
  // The unit is a by-value parameter whose address goes into p, so p must not outlive this call.
  i32 with_unit(i32 task, i32 unit) {
    tessaly::pak_args p;
    p.unit = &unit;
    p.msglvl = &level;
    p.status = &status;
    return run(task, p);
  }
  // Depends on n alone, so two solves of the same problem get the same right-hand side and can be
  // compared exactly. The first entries are 0 and sin(0.7) + 0.1, about 0.744.
  std::vector<double> rhs() const {
    std::vector<double> b(static_cast<std::size_t>(n));
    for (i32 i = 0; i < n; ++i) b[std::size_t(i)] = std::sin(0.7 * i) + 0.1 * i;
    return b;
  }
  using pak_call::solve;
  // This overload would hide the inherited solve(b) without the using-declaration above it.
  std::vector<double> solve() { return solve(rhs()); }
};

// 6 by 5 grid points give 30 equations, the count that the report test expects.
dense the_matrix() { return vxtest::grid_laplacian(6, 5); }
// With 23 equations its arrays differ in length from those of the 30-equation grid, so leftovers
// of one state in the other show up in expect_same_state.
dense another_matrix() { return vxtest::random_spd(23, 0.2, 9); }

// Every array and parameter of two solver states, the diagonal positions included.
void expect_same_state(const tessaly::solver_state& a, const tessaly::solver_state& b) {
  // Doubles are compared exactly too: a round trip must not change a bit of the values. The checks
  // are EXPECTs, so one run names each array that differs.
  EXPECT_EQ(a.ordering.perm.vec(), b.ordering.perm.vec()) << "perm";
  EXPECT_EQ(a.ordering.iperm.vec(), b.ordering.iperm.vec()) << "iperm";
  EXPECT_EQ(a.symbolic.snode.vec(), b.symbolic.snode.vec()) << "first columns";
  EXPECT_EQ(a.symbolic.snmap.vec(), b.symbolic.snmap.vec()) << "column-to-supernode map";
  EXPECT_EQ(a.symbolic.stree.vec(), b.symbolic.stree.vec()) << "tree";
  EXPECT_EQ(a.symbolic.valptr.vec(), b.symbolic.valptr.vec()) << "value pointers";
  EXPECT_EQ(a.symbolic.rowptr.vec(), b.symbolic.rowptr.vec()) << "row pointers";
  EXPECT_EQ(a.symbolic.rowind.vec(), b.symbolic.rowind.vec()) << "row indices";
  EXPECT_EQ(a.symbolic.dpos.vec(), b.symbolic.dpos.vec()) << "diagonal positions";
  EXPECT_EQ(a.factor.sx2.vec(), b.factor.sx2.vec()) << "sx2";
  EXPECT_EQ(a.factor.cflag.vec(), b.factor.cflag.vec()) << "constraint flags";
  EXPECT_EQ(a.iparm.vec(), b.iparm.vec()) << "integer parameters";
  EXPECT_EQ(a.rparm.vec(), b.rparm.vec()) << "real parameters";
  EXPECT_EQ(a.not_initialised, b.not_initialised);
}

// Whether a supernode of the state is stored panel-packed (no rows below, wider than the panel).
bool has_packed_supernode(const tessaly::solver_state& s) {
  // Supernodes count from 1 and both pointer arrays have ns + 1 entries, so k + 1 is valid up to
  // the last one. Parameter 10 is the panel size: with 2, a supernode of 3 columns and equal row
  // pointers counts as packed, while with 256 no supernode of a 30-column matrix can. A state
  // without supernodes gives false.
  const auto& y = s.symbolic;
  for (i32 k = 1; k <= y.ns(); ++k)
    if (y.rowptr(k + 1) == y.rowptr(k) && y.snode(k + 1) - y.snode(k) > s.ip(10)) return true;
  return false;
}

// The records of a file, read through the run-time's framing.
std::vector<bytes> records_of(const std::string& path) {
  // Unit 77 belongs to these helpers. The tests save through other units, so the two never share a
  // connection.
  rt::open(77, path, {rt::Status::old, rt::Form::unformatted});
  std::vector<bytes> r;
  bytes rec;
  while (rt::read_record(77, rec) == rt::ReadStatus::ok) r.push_back(rec);
  rt::close(77);
  // Forgets that the file was read here, so that the same test can write it again: a save onto a
  // file that the run has read stops.
  rt::release_input(path);
  return r;
}

// Writes each byte vector as one record, replacing the file. Contents and counts are not checked
// against each other, which lets a test write inconsistent states inside correct framing.
void write_records(const std::string& path, const std::vector<bytes>& recs) {
  rt::open(77, path, {rt::Status::replace, rt::Form::unformatted});
  for (const bytes& r : recs) rt::write_record(77, r);
  rt::close(77);
}

// k counts from 0 in units of T, not in bytes: word<i64>(r, 42) reads bytes 336 to 343. The copy
// avoids alignment trouble in the byte buffer. The record's size is not checked, so callers first
// make sure that it is long enough.
template <class T>
T word(const bytes& r, std::size_t k) {
  T v;
  std::memcpy(&v, r.data() + k * sizeof(T), sizeof(T));
  return v;
}

// The width written follows the type of v: an i32 changes 4 bytes, an i64 changes 8. A value for
// an 8-byte array must therefore be passed as i64, as the edits of the value pointers do through
// word<i64>.
template <class T>
void set_word(bytes& r, std::size_t k, T v) {
  std::memcpy(r.data() + k * sizeof(T), &v, sizeof(T));
}

// The 4-byte record that stands before each array in the state file.
bytes count_record(i32 c) {
  bytes r(4);
  set_word(r, 0, c);
  return r;
}

// The solver state and the units are global to the process, so both are reset on either side of a
// test. Each test works in a temporary directory of its own, which is why plain names such as
// fort.10 do not collide.
class SavedStates : public testing::Test {
protected:
  void SetUp() override {
    rt::reset_modules();
    rt::reset_units();
  }
  void TearDown() override {
    // Repeated here because a failed ASSERT leaves a test at once, before it can switch the limit
    // off itself; the next test would then write split records.
    rt::set_record_split_limit(0);
    rt::reset_units();
    rt::reset_modules();
  }
  testsupport::TempDir dir;
  // Declared after dir, since it is built from dir's path and has to be destroyed before the
  // directory is.
  testsupport::InDir in{dir.path()};
};

// ---------------------------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------------------------

TEST_F(SavedStates, MemoryRoundTripsReplaceTheWholeStateAndRebuildTheDiagonalPositions) {
  struct stage {
    const char* name;
    i32 task, panel;
  };
  // The first three stages save ever more complete states. The fourth repeats the factor with
  // panel size 2, so that supernodes wider than 2 without rows below get the packed layout, whose
  // diagonal positions the load must rebuild as well.
  for (const stage& st : {stage{"after the ordering", 10, 256}, stage{"after the symbolic factorization", 20, 256},
                          stage{"factor", 40, 256}, stage{"factor with panel-packed supernodes", 40, 2}}) {
    SCOPED_TRACE(st.name);
    rt::reset_modules();
    problem p(the_matrix());
    ASSERT_EQ(p.set(10, st.panel), 0);
    ASSERT_EQ(p.run(st.task), 0);
    // A copy, not a reference: the tasks below overwrite the global state, and ref has to keep
    // what was saved.
    const tessaly::solver_state ref = tessaly::state();
    // Guards the test itself: if the matrix gave no packed supernode, this stage would silently
    // repeat the one before.
    if (st.panel == 2) {
      ASSERT_TRUE(has_packed_supernode(ref));
    }
    tessaly::saved_state saved;
    ASSERT_EQ(p.with_state(72, &saved), 0);
    EXPECT_EQ(saved.perm, ref.ordering.perm.vec());
    EXPECT_EQ(saved.sx2, ref.factor.sx2.vec());
    EXPECT_EQ(saved.row_pointers, ref.symbolic.rowptr.vec());
    EXPECT_FALSE(saved.not_initialised);
    // Lets the checks after the load show that loading only reads the saved state and does not
    // move its arrays out.
    const tessaly::saved_state copy = saved;

    // The factor of another matrix in between: the load leaves nothing of it.
    problem other(another_matrix());
    tessaly::init_solver_state();
    ASSERT_EQ(other.run(40), 0);
    ASSERT_EQ(p.with_state(73, &saved), 0);
    expect_same_state(tessaly::state(), ref);
    EXPECT_EQ(saved.sx2, copy.sx2);
    EXPECT_EQ(saved.iparams, copy.iparams);
    // After the ordering alone there is no supernode partition, so there is nothing to rebuild
    // diagonal positions from and they must stay empty.
    if (st.task == 10) {
      EXPECT_TRUE(tessaly::state().symbolic.snode.empty());
      EXPECT_TRUE(tessaly::state().symbolic.dpos.empty());
    }
    // The loaded state goes on from its step: a solve on it against the dense reference.
    const std::vector<double> x = p.solve();
    ASSERT_EQ(p.status, 0);
    EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(p.d, p.rhs())), 1e-10);
  }
}

TEST_F(SavedStates, AClearedSavedStateLoadsTheDefaultsAndTheNotInitialisedFlag) {
  problem p(the_matrix());
  ASSERT_EQ(p.run(40), 0);
  tessaly::saved_state saved;
  ASSERT_EQ(p.with_state(72, &saved), 0);
  // Task 71 clears the saved_state object passed to it. The solver's own state still holds the
  // factor, until task 73 below replaces it.
  ASSERT_EQ(p.with_state(71, &saved), 0);
  EXPECT_TRUE(saved.perm.empty() && saved.sx2.empty() && saved.constraints.empty() && saved.tree.empty());
  EXPECT_TRUE(saved.not_initialised);
  const std::vector<std::pair<int, i64>> defaults = {{1, 1},    {10, 256}, {11, 256}, {12, 2147483647}, {13, 1},
                                                     {15, 1},   {16, 8192}, {17, 256}, {19, 2},         {20, 2},
                                                     {21, 3},   {48, -1},  {90, 1},   {2, 0},           {41, 0},
                                                     {44, 0},   {51, 0}};
  // The keys are the 1-based parameter numbers used by ip(), while iparams is a plain vector:
  // parameter 10 is element 9. The real parameters below are indexed directly, so rparams[9] is
  // real parameter 10.
  for (const auto& [k, v] : defaults) EXPECT_EQ(saved.iparams[std::size_t(k - 1)], v) << "integer parameter " << k;
  EXPECT_EQ(saved.rparams[9], 1e-10);
  EXPECT_EQ(saved.rparams[10], 1e-10);
  EXPECT_EQ(saved.rparams[11], 1.0);
  EXPECT_EQ(saved.rparams[40], 0.0);

  ASSERT_EQ(p.with_state(73, &saved), 0);
  const tessaly::solver_state& s = tessaly::state();
  EXPECT_TRUE(s.not_initialised);
  EXPECT_TRUE(s.ordering.perm.empty() && s.symbolic.snode.empty() && s.symbolic.dpos.empty() && s.factor.sx2.empty());
  // The next task initialises the state: the defaults of a reset, step 1.
  tessaly::solver_state fresh;
  fresh.reset();
  // step starts at -1 so that a task that never delivers the value cannot pass for step 1.
  i32 k = 1, step = -1;
  tessaly::pak_args q;
  q.param = &k;
  q.ivalue = &step;
  q.status = &p.status;
  // Task 3 serves here to read parameter 1, the step. As the first task after the load it also
  // meets the not-initialised flag and resets the state before it answers.
  p.run(3, q);
  EXPECT_EQ(step, 1);
  expect_same_state(tessaly::state(), fresh);
}

// ---------------------------------------------------------------------------------------------
// The state file
// ---------------------------------------------------------------------------------------------

TEST_F(SavedStates, TheStateFileHoldsTheTagCountsArraysAndParameters) {
  problem p(the_matrix());
  ASSERT_EQ(p.run(40), 0);
  const tessaly::solver_state& s = tessaly::state();
  // The save has to replace a file that is already there, even one that is not a state file at
  // all.
  dir.write("fort.10", "what was there before\n");
  ASSERT_EQ(p.with_unit(74, 10), 0);
  EXPECT_FALSE(rt::is_open(10));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left

  const std::vector<bytes> r = records_of("fort.10");
  // One tag, ten arrays with a count record and a data record each, then the integer parameters,
  // the real parameters and the flag: 1 + 20 + 3 = 24.
  ASSERT_EQ(r.size(), 24u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r[0].data()), r[0].size()), "0.9.87          ");
  const i64 n = p.n, ns = s.ip(43), lx = s.ip(44), nb = s.ip(46);
  // An empty array has no data record, so with no row indices the records after them would move up
  // by one and the fixed positions below would be wrong.
  ASSERT_GT(nb, 0);
  // Entry count and bytes per entry, in file order: perm, iperm, first columns,
  // column-to-supernode map, tree, value pointers, row pointers, row indices, sx2 and constraint
  // flags.
  const std::vector<std::pair<i64, i64>> slots = {{n, 4},      {n, 4},      {ns + 1, 4}, {n, 4},  {ns, 4},
                                                  {ns + 1, 8}, {ns + 1, 8}, {nb, 4},     {lx, 8}, {n, 4}};
  for (std::size_t k = 0; k < slots.size(); ++k) {
    SCOPED_TRACE("slot " + std::to_string(k + 1));
    // Slot k, counted from 0, has its count in record 1 + 2k and its data in record 2 + 2k. For
    // sx2, k = 8 gives records 17 and 18.
    ASSERT_EQ(r[1 + 2 * k].size(), 4u);
    EXPECT_EQ(word<i32>(r[1 + 2 * k], 0), slots[k].first);
    EXPECT_EQ(i64(r[2 + 2 * k].size()), slots[k].first * slots[k].second);
  }
  EXPECT_EQ(word<i32>(r[2], 0), s.ordering.perm(1));
  EXPECT_EQ(word<double>(r[18], std::size_t(lx - 1)), s.factor.sx2(lx));
  // 128 parameters of 8 bytes each. Word 42 is parameter 43, the number of supernodes.
  EXPECT_EQ(r[21].size(), 1024u);
  EXPECT_EQ(word<i64>(r[21], 42), ns);
  EXPECT_EQ(r[22].size(), 1024u);
  EXPECT_EQ(word<double>(r[22], 9), 1e-10);
  ASSERT_EQ(r[23].size(), 4u);
  EXPECT_EQ(word<i32>(r[23], 0), 0);
}

TEST_F(SavedStates, AnEmptyArrayIsACountOfZeroAndLoadsAsAbsent) {
  // A diagonal matrix: no rows below any supernode, so the row indices are empty.
  dense d(5);
  for (i32 i = 1; i <= 5; ++i) d(i, i) = i + 1.0;
  problem p(d);
  ASSERT_EQ(p.run(40), 0);
  ASSERT_EQ(tessaly::state().ip(46), 0);
  const tessaly::solver_state ref = tessaly::state();
  ASSERT_EQ(p.with_unit(74, 10), 0);
  const std::vector<bytes> r = records_of("fort.10");
  // One fewer than the usual 24, because the empty row indices leave only their count record.
  ASSERT_EQ(r.size(), 23u);
  EXPECT_EQ(word<i32>(r[15], 0), 0);
  EXPECT_EQ(word<i32>(r[16], 0), ref.ip(44));  // the count of sx2 follows at once
  tessaly::init_solver_state();
  ASSERT_EQ(p.with_unit(75, 10), 0);
  expect_same_state(tessaly::state(), ref);
  EXPECT_TRUE(tessaly::state().symbolic.rowind.empty());
  const std::vector<double> x = p.solve();
  EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(d, p.rhs())), 1e-14);
}

TEST_F(SavedStates, AnOpenUnformattedUnitIsWrittenFromItsStartAndStaysOpen) {
  problem p(the_matrix());
  ASSERT_EQ(p.run(40), 0);
  const tessaly::solver_state ref = tessaly::state();
  rt::open(31, "mine.state", {rt::Status::replace, rt::Form::unformatted});
  // Leaves the unit behind a record of its own. A save that started where the unit stands would
  // keep this record in front of the tag.
  rt::write_record(31, count_record(12345));
  ASSERT_EQ(p.with_unit(74, 31), 0);
  EXPECT_TRUE(rt::is_open(31));
  rt::rewind(31);
  bytes first;
  ASSERT_EQ(rt::read_record(31, first), rt::ReadStatus::ok);
  // 16 bytes is the tag; the record written before the save had 4.
  EXPECT_EQ(first.size(), 16u);

  problem other(another_matrix());
  tessaly::init_solver_state();
  ASSERT_EQ(other.run(40), 0);
  ASSERT_EQ(p.with_unit(75, 31), 0);  // rewinds first, though a record was read
  EXPECT_TRUE(rt::is_open(31));
  expect_same_state(tessaly::state(), ref);
  const std::vector<double> x = p.solve();
  EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(p.d, p.rhs())), 1e-10);
  rt::close(31);
  // Exactly the records of one state, with nothing left of the earlier 4-byte record.
  EXPECT_EQ(records_of("mine.state").size(), 24u);
}

TEST_F(SavedStates, UnitsThatCannotHoldAStateGive14And15AndChangeNothing) {
  problem p(the_matrix());
  ASSERT_EQ(p.run(40), 0);
  const tessaly::solver_state ref = tessaly::state();
  // Unit 32 is connected but not as unformatted, so it cannot take the records of a state. The
  // other three numbers in the loop are refused without a test file behind them.
  rt::open(32, "text.txt", {rt::Status::replace});
  for (i32 unit : {32, 0, -1, 6}) {
    SCOPED_TRACE("unit " + std::to_string(unit));
    EXPECT_EQ(p.with_unit(74, unit), 14);
    EXPECT_EQ(p.with_unit(75, unit), 15);
    expect_same_state(tessaly::state(), ref);
  }
  rt::close(32);
  EXPECT_EQ(dir.read("text.txt"), "");
  // No file fort.11 to load from.
  EXPECT_EQ(p.with_unit(75, 11), 15);
  // A failed load must not leave the unit connected, nor create an empty fort.11 by the attempt to
  // open it.
  EXPECT_FALSE(rt::is_open(11));
  EXPECT_FALSE(dir.exists("fort.11"));
  expect_same_state(tessaly::state(), ref);
}

TEST_F(SavedStates, ASaveOntoAnInputOfTheRunStopsBeforeWriting) {
  problem p(the_matrix());
  ASSERT_EQ(p.run(40), 0);
  ASSERT_EQ(p.with_unit(74, 12), 0);
  const std::string saved = dir.read("fort.12");
  rt::reset_units();  // a new run: fort.12 is read, so it is one of its inputs
  ASSERT_EQ(p.with_unit(75, 12), 0);
  // The capture turns the stop into a flag, so the test goes on and can compare the file byte for
  // byte with what it held before.
  const auto c = capture_stdout([&] { p.with_unit(74, 12); });
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(dir.read("fort.12"), saved);
}

// Files that do not hold one whole, consistent state: status 15, and the state loaded before is
// kept whole and still solves as it did.
TEST_F(SavedStates, FilesThatDoNotHoldAWholeStateGive15AndKeepTheStateLoadedBefore) {
  problem p(the_matrix());
  ASSERT_EQ(p.run(40), 0);
  const i32 n = p.n;
  // Read now, because the global state will belong to the other matrix by the time the edits run.
  const i64 lx = tessaly::state().ip(44);
  ASSERT_EQ(p.with_unit(74, 10), 0);
  const std::vector<bytes> good = records_of("fort.10");
  ASSERT_EQ(good.size(), 24u);
  // The edits work on whole records, but a cut in the middle of one can only be made in the raw
  // bytes.
  const std::string raw = dir.read("fort.10");
  // Offset in raw of the data of record k.
  auto offset_of = [&](std::size_t k) {
    // Each record is framed by a 4-byte length word on either side, 8 bytes in all, and the last 4
    // skip the leading word of record k. The tag has 16 bytes, so record 1 has its data at 16 + 8
    // + 4 = 28.
    std::size_t at = 0;
    for (std::size_t j = 0; j < k; ++j) at += good[j].size() + 8;
    return at + 4;
  };

  // The state loaded before: the factor of another matrix, kept in memory for comparison.
  problem other(another_matrix());
  tessaly::init_solver_state();
  ASSERT_EQ(other.run(40), 0);
  const std::vector<double> x0 = other.solve();
  tessaly::solver_state before = tessaly::state();

  using edit = std::function<void(std::vector<bytes>&)>;
  // One damaged file: either change edits a copy of the good records, or, when change is null, raw
  // is the whole file.
  struct bad {
    const char* name;
    edit change;
    std::string raw;  // used instead of the records when not empty
  };
  auto tag = [](const char* t) {
    // The length leaves out the terminating zero, so the record has exactly the characters given;
    // the 15-byte case depends on that.
    bytes r(std::strlen(t));
    std::memcpy(r.data(), t, r.size());
    return r;
  };
  const std::vector<bad> files = {
      {"another version tag", [&](auto& r) { r[0] = tag("0.9.86          "); }, ""},
      {"a first record of 15 bytes", [&](auto& r) { r[0] = tag("0.9.87         "); }, ""},
      {"cut after the header of sx2", [](auto& r) { r.resize(18); }, ""},
      {"cut inside sx2", nullptr, raw.substr(0, offset_of(18) + good[18].size() / 2)},
      {"cut inside its last record", nullptr, raw.substr(0, raw.size() - 3)},
      {"perm of n - 1 entries", [&](auto& r) {
         // Count and data are shortened together, so the record framing is valid and the error
         // shows only against the lengths of the other arrays.
         r[1] = count_record(n - 1);
         r[2].resize(r[2].size() - 4);
       }, ""},
      {"no row indices", [](auto& r) {
         // This is the correct form of an empty array, so it can be refused only because the other
         // arrays and parameters still call for row indices.
         r[15] = count_record(0);
         r.erase(r.begin() + 16);
       }, ""},
      {"sx2 one entry short", [&](auto& r) {
         // Again count and data agree with each other; what they contradict is parameter 44 and
         // the value pointers.
         r[17] = count_record(i32(lx - 1));
         r[18].resize(r[18].size() - 8);
       }, ""},
      {"a count of sx2 past the end of the file", [](auto& r) { r[17] = count_record(2147483647); }, ""},
      {"a count record of 8 bytes", [](auto& r) { r[1].resize(8); }, ""},
      {"a data record longer than its count", [](auto& r) { r[4].resize(r[4].size() + 4); }, ""},
      {"a negative count", [](auto& r) { r[3] = count_record(-3); }, ""},
      {"a row index past n", [&](auto& r) { set_word(r[16], 0, n + 1); }, ""},
      {"perm and iperm not inverse", [](auto& r) {
         // Swapping two entries leaves perm a valid permutation, so checking it alone finds
         // nothing; it just no longer matches iperm.
         const i32 a = word<i32>(r[2], 0), b = word<i32>(r[2], 1);
         set_word(r[2], 0, b);
         set_word(r[2], 1, a);
       }, ""},
      {"a first column out of order", [](auto& r) { set_word(r[6], 1, word<i32>(r[6], 2)); }, ""},
      {"value pointers of another layout", [](auto& r) {
         // Changes the last pointer but one and leaves the final one alone, so the total length
         // still fits and only the start of the last supernode is off by one.
         const std::size_t last = r[12].size() / 8 - 1;
         set_word(r[12], last - 1, word<i64>(r[12], last - 1) + 1);
       }, ""},
      {"integer parameter 43 another count", [](auto& r) { set_word(r[21], 42, word<i64>(r[21], 42) + 1); }, ""},
      {"short integer parameters", [](auto& r) { r[21].resize(1016); }, ""},
      {"no flag record", [](auto& r) { r.pop_back(); }, ""},
      {"a text file", nullptr, "0.9.87           and some text\n"},
  };
  for (const bad& f : files) {
    SCOPED_TRACE(f.name);
    if (f.change) {
      // Each case edits a fresh copy, so the damage of one never carries over to the next.
      std::vector<bytes> r = good;
      f.change(r);
      write_records("fort.10", r);
    } else {
      dir.write("fort.10", f.raw);
    }
    EXPECT_EQ(p.with_unit(75, 10), 15);
    EXPECT_FALSE(rt::is_open(10));
    expect_same_state(tessaly::state(), before);
    // Exact equality, since the same untouched factor and right-hand side must give the same bits.
    EXPECT_EQ(other.solve(), x0);
    // The solve stores its times in the real parameters, so the old copy would fail the next
    // comparison although the load changed nothing.
    before = tessaly::state();  // with the times of that solve
    // Clears the record that fort.10 was read; otherwise it would count as an input of the run
    // when the next case writes it.
    rt::reset_units();
  }
  // The good file still loads.
  write_records("fort.10", good);
  // Shows that the refusals above come from the edits and not from the way write_records frames a
  // file.
  EXPECT_EQ(p.with_unit(75, 10), 0);
  EXPECT_LT(vxtest::max_rel_diff(p.solve(), vxtest::dense_solve(p.d, p.rhs())), 1e-10);
}

TEST_F(SavedStates, ArraysSplitIntoSubRecordsLoadBackTheSame) {
  problem p(the_matrix());
  ASSERT_EQ(p.set(10, 2), 0);
  ASSERT_EQ(p.run(40), 0);
  const tessaly::solver_state ref = tessaly::state();
  // Limits sub-records to 64 bytes for the save only. The load below runs with the limit off, so
  // it must recognise split records from the file itself.
  rt::set_record_split_limit(64);
  ASSERT_EQ(p.with_unit(74, 10), 0);
  rt::set_record_split_limit(0);
  // sx2 alone takes many sub-records of 64 bytes, each with its two length words.
  const std::vector<bytes> r = records_of("fort.10");
  // The reader joins the sub-records again, so the count of records is that of an unsplit file.
  ASSERT_EQ(r.size(), 24u);
  std::size_t whole = 0;
  for (const bytes& b : r) whole += b.size() + 8;
  // A lower bound: whole already has one pair of length words per record, and sx2 alone needs at
  // least size / 64 - 1 further pairs of 8 bytes. An sx2 of 800 bytes, for example, gives 12 - 1 =
  // 11 pairs, or 88 bytes more.
  EXPECT_GE(std::filesystem::file_size(dir / "fort.10"), whole + 8 * (r[18].size() / 64 - 1));
  problem other(another_matrix());
  tessaly::init_solver_state();
  ASSERT_EQ(other.run(40), 0);
  ASSERT_EQ(p.with_unit(75, 10), 0);
  expect_same_state(tessaly::state(), ref);
}

// The child half of the next test: loads fort.10 of its working directory in a fresh process and
// writes the solution's bytes to "child.sol". Run only by that test.
TEST(SavedStateChild, DISABLED_LoadsTheFactorAndSolves) {
  // Skips when disabled tests are run by hand, where no parent has saved a factor in the working
  // directory.
  if (!std::filesystem::exists("fort.10")) GTEST_SKIP() << "run by SavedStates.AFactorLoadedInAFreshProcess";
  problem p(the_matrix());
  ASSERT_EQ(p.with_unit(75, 10), 0);
  const std::vector<double> x = p.solve();
  ASSERT_EQ(p.status, 0);
  // Raw bytes rather than printed numbers, so the parent can compare without rounding from a text
  // form.
  const std::string b(reinterpret_cast<const char*>(x.data()), x.size() * sizeof(double));
  testsupport::write_file("child.sol", b);
}

TEST_F(SavedStates, AFactorLoadedInAFreshProcessSolvesBitForBit) {
  problem p(the_matrix());
  ASSERT_EQ(p.set(10, 2), 0);
  ASSERT_EQ(p.run(40), 0);
  ASSERT_EQ(p.with_unit(74, 10), 0);
  const std::vector<double> x = p.solve();
  // The running test program itself, found through Linux's /proc, so the child has the same code
  // and the same arithmetic.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The child test is disabled to keep it out of normal runs, so it needs both the filter and the
  // flag. It finds fort.10 and leaves child.sol in the working directory that it shares with this
  // process.
  ASSERT_EQ(rt::spawn({self, "--gtest_filter=SavedStateChild.DISABLED_LoadsTheFactorAndSolves",
                       "--gtest_also_run_disabled_tests"}),
            0);
  const std::string b = dir.read("child.sol");
  // Must hold before memcmp, which reads b.size() bytes from both buffers.
  ASSERT_EQ(b.size(), x.size() * sizeof(double));
  EXPECT_EQ(std::memcmp(b.data(), x.data(), b.size()), 0);
}

// ---------------------------------------------------------------------------------------------
// The driver's tasks
// ---------------------------------------------------------------------------------------------

TEST_F(SavedStates, TasksWithoutTheirArgumentGive20UnderTheirTag) {
  problem p(the_matrix());
  ASSERT_EQ(p.run(40), 0);
  const tessaly::solver_state ref = tessaly::state();
  // Turns the driver's messages on, as the test checks their text as well as the status.
  p.level = 1;
  const std::string lack = "A trouble in TessalyPak: the lack of argument(s).";
  for (const auto& [task, tag] : std::vector<std::pair<i32, std::string>>{
           {71, "[initst]"}, {72, "[save  ]"}, {73, "[load ]"}, {74, "[savef ]"}, {75, "[loadf ]"}}) {
    SCOPED_TRACE(task);
    tessaly::pak_args a;
    a.msglvl = &p.level;
    a.status = &p.status;
    // Starts at a value no task is expected to return, so a call that stopped before the
    // assignment would show.
    i32 status = -1;
    const auto c = capture_stdout([&] { status = p.run(task, a); });
    EXPECT_EQ(status, 20);
    EXPECT_EQ(lines_of(c.out), (std::vector<std::string>{" TessalyPak: " + tag + " " + lack}));
    expect_same_state(tessaly::state(), ref);
  }
  // A failing load reports under its tag.
  const auto c = capture_stdout([&] { p.with_unit(75, 0); });
  EXPECT_EQ(lines_of(c.out),
            (std::vector<std::string>{" TessalyPak: [loadf ] Trouble in loading the state from a file."}));
}

// ---------------------------------------------------------------------------------------------
// The statistics report
// ---------------------------------------------------------------------------------------------

const std::vector<std::string> banner = {"", " Tessaly: Tessaly Engine  Version 0.9.87          ",
                                         std::string(62, '-')};

TEST_F(SavedStates, TheReportOfAStateWithoutMatrix) {
  problem p(the_matrix());
  // No task has run since the modules were reset, so the report finds no matrix although p holds
  // one. Asking for it is not an error: the status is 0.
  const auto c = capture_stdout([&] { EXPECT_EQ(p.run(80), 0); });
  std::vector<std::string> want = banner;
  want.push_back("  No sparse matrix is given.");
  EXPECT_EQ(lines_of(c.out), want);
}

TEST_F(SavedStates, TheReportOfAHandMadeState) {
  // Supernode widths 1, 1, 2, 2, 3; method 7; the defaults otherwise, a count too wide for 14
  // columns, and values that show which parameter each line reads.
  tessaly::solver_state s;
  s.reset();
  s.ip(1) = 30;
  s.ip(41) = 9;
  // 16 digits do not fit the 14-column field, so the report shows 14 asterisks in the Fortran
  // manner.
  s.ip(42) = 1000000000000000;
  s.ip(48) = 7;
  s.ip(43) = 5;
  s.ip(51) = 7;
  s.ip(2) = 1;
  s.ip(54) = 31;
  // Entries of 8 bytes: 262144 * 8 = 2097152 bytes, printed as 2.0 MB. Likewise 131072 entries
  // give 1.0 MB for the factorization and three times that gives 3.0 MB for the inversion.
  s.ip(44) = 262144;
  s.ip(46) = 1000;
  s.ip(49) = 131072;
  s.ip(50) = 3 * 131072;
  // Times go in pairs of CPU and system time: 51 and 52 for the ordering, 55 and 56 for the
  // numerical factorization, 57 and 58 for the solution, 59 and 60 for the inversion. The report
  // prints the inversion before the solution, so 9 stands above 5. One decimal is shown: 0.04
  // becomes 0.0 and 123.46 becomes 123.5.
  s.rp(51) = 1.24;
  s.rp(52) = 2.0;
  s.rp(55) = 0.04;
  s.rp(56) = 123.46;
  s.rp(57) = 5;
  s.rp(60) = 9;
  s.symbolic.snode.allocate(6);
  // Widths 1 and 2 both occur twice, and the report names the smaller: frequent width 1, count 2,
  // ratio 2 / 5 = 40 %. The last supernode has 10 - 9 = 1 column.
  const i32 first[] = {1, 3, 4, 6, 9, 10};  // widths 2, 1, 2, 3, 1
  for (i32 k = 0; k < 6; ++k) s.symbolic.snode(k + 1) = first[k];
  const auto c = capture_stdout([&] { tessaly::print_statistics(s); });
  std::vector<std::string> want = banner;
  for (const char* l : {" Original MME:",
                        "   No. of Equations                =             9",
                        "   No. of Nonzeros                 =**************",
                        "   Ordering Method                 =       Unknown",
                        "   Factor Type                     =           LDL",
                        "   Algorithm for Factorization     =         SN LL",
                        "   Algorithm for Inversion         =         INVMF",
                        " Supernodes (SNs):",
                        "   No. of SNs.                     =             5",
                        "   No. of Cols. in the Last SN.    =             1",
                        "   Frequent No. of Cols.           =             1",
                        "   Its Count                       =             2",
                        "   Its Ratio (%)                   =      40.00000",
                        "   Threshold of Split              =    2147483647",
                        " Factor (L):",
                        "   User-defined Constraint         =             1",
                        "   Rank                            =             7",
                        "   No. of Constraints              =             2",
                        "   Panel Size                      =           256",
                        "   Tolerances for Kachman mod.     =     1.000E-10     1.000E-10",
                        "   Detection of Panel Size (1:YES) =             0",
                        " Memory:",
                        "   No. of Effective Entries in L   =            31",
                        "   No. of Allocated Entries in L   =        262144",
                        "   Storage for L              (MB) =           2.0",
                        "   Storage for Integer Arrays (MB) =           0.0",
                        "   Temp. Mem. for FACT.       (MB) =           1.0",
                        "   Temp. Mem. for INV.        (MB) =           3.0",
                        " CPU & System Time in the last call:",
                        "   Ordering                  (sec) =           1.2           2.0",
                        "   Symbolic Fact.            (sec) =           0.0           0.0",
                        "   Numerical Fact.           (sec) =           0.0         123.5",
                        "   Sparse Inversion          (sec) =           0.0           9.0",
                        "   Solution                  (sec) =           5.0           0.0",
                        ""})
    want.push_back(l);
  EXPECT_EQ(lines_of(c.out), want);
  // The names of the codes that the defaults do not show.
  EXPECT_EQ(tessaly::ordering_method_name(11), "AMDpre0");
  // Codes outside the known ones get the name Unknown instead of an error, here for a negative
  // code.
  EXPECT_EQ(tessaly::ordering_method_name(-1), "Unknown");
  EXPECT_EQ(tessaly::factor_type_name(1), "Cholesky");
  EXPECT_EQ(tessaly::factorization_name(4), "SN MF w/OpenMP");
  EXPECT_EQ(tessaly::inversion_name(1), "Unknown");
}

TEST_F(SavedStates, TheReportAfterTheOrderingOnlyHasNoWidthLines) {
  problem p(the_matrix());
  ASSERT_EQ(p.run(10), 0);
  const auto c = capture_stdout([&] { EXPECT_EQ(p.run(80), 0); });
  const auto lines = lines_of(c.out);
  // The full report has 35 lines below the banner, the closing blank one included. The four on
  // supernode widths (last, frequent, count and ratio) are missing here, which leaves 31.
  ASSERT_EQ(lines.size(), banner.size() + 31);
  // The bound k + 1 leaves out the closing blank line.
  for (std::size_t k = banner.size(); k + 1 < lines.size(); ++k) {
    const std::string& l = lines[k];
    if (l.rfind("   ", 0) != 0) continue;  // a heading
    ASSERT_GE(l.size(), 36u) << l;
    // Labels fill the first 35 columns, then come the equals sign and one or more values of 14
    // columns each, so what follows it is a multiple of 14 long: 14 for a count, 28 for a pair of
    // times.
    EXPECT_EQ(l[35], '=') << l;
    EXPECT_EQ((l.size() - 36) % 14, 0u) << l;
    EXPECT_EQ(l.find("Cols."), std::string::npos) << l;
  }
  EXPECT_EQ(lines[banner.size() + 1], "   No. of Equations                =            30");
  EXPECT_EQ(lines[banner.size() + 3], "   Ordering Method                 =           AMD");
  EXPECT_EQ(lines[banner.size() + 8], "   No. of SNs.                     =             0");
}

} // namespace
