// The ordering step: statuses and what a failure leaves, the natural, user, placeholder and
// multiple minimum degree methods with their postorder, the progress lines, the workspace sizes
// and labels, and the results against symbolic elimination.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "../support/sparse_fixtures.hpp"
#include "tessaly/ordering.hpp"
#include "tessaly/state.hpp"
#include "varnex_ordering/ordering.hpp"

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;
using testsupport::capture_stdout;
using vxtest::from_edges;
using vxtest::upper;


// A fresh state must be reset before use. The tests below then count on step code 1, empty
// orderings, 0 in ip(41) and -1 in ip(48).
tessaly::solver_state fresh() {
  tessaly::solver_state s;
  s.reset();
  return s;
}

std::vector<i32> perm_of(const tessaly::solver_state& s) { return s.ordering.perm.vec(); }

// The result of one ordering call. Status starts at -1, which no test expects as a return code, so
// a call that stops before returning cannot pass for a success.
struct run {
  i32 status = -1;
  std::string out;
  bool stopped = false;
};

// Runs the ordering step with its output captured, writing the status through the reference held
// by the lambda. The caller's perm is input under method 9 and receives the final order under
// method 4; iperm receives the inverse. Both are spans over the caller's vectors, so a test can
// look at them after the call.
run order(tessaly::solver_state& s, const upper& u, i32 method, i32 level = 0,
          std::optional<std::span<i32>> perm = std::nullopt, std::optional<std::span<i32>> iperm = std::nullopt) {
  run r;
  auto c = capture_stdout([&] { r.status = tessaly::find_ordering(s, u.n, u.ia, u.ja, method, perm, iperm, level); });
  r.out = c.out;
  r.stopped = c.stopped;
  return r;
}

// The state after a failure: step code and ordering as before, no statistics.
void expect_unchanged(const tessaly::solver_state& s, i64 step) {
  // The expected step is a parameter because one case starts at 20 rather than 1. A successful
  // call writes n to ip(41) and the method code to ip(48), so 0 and -1 show that the failure came
  // before any statistics were stored.
  EXPECT_EQ(s.step(), step);
  EXPECT_TRUE(s.ordering.perm.empty());
  EXPECT_TRUE(s.ordering.iperm.empty());
  EXPECT_EQ(s.ip(41), 0);
  EXPECT_EQ(s.ip(48), -1);
}

TEST(OrderingStep, StatusesAndWhatAFailureLeaves) {
  const upper u = from_edges(4, {{1, 2}, {2, 3}, {3, 4}});
  {
    auto s = fresh();
    upper empty;
    // With no rows the pointer array is just its base, 1. The structure is well formed and the
    // size alone gives status 4.
    empty.ia = {1};
    EXPECT_EQ(order(s, empty, 1).status, 4);
    expect_unchanged(s, 1);
  }
  {
    auto s = fresh();
    // Ordering is accepted at step 10 and refused above it, so 20 gives status 3. The step code
    // must stay at 20 and not fall back to 1.
    s.ip(1) = 20;
    EXPECT_EQ(order(s, u, 8).status, 3);
    expect_unchanged(s, 20);
  }
  {
    auto s = fresh();
    upper bad = u;
    bad.ja[2] = 5;  // column n+1
    EXPECT_EQ(order(s, bad, 8).status, 91);
    expect_unchanged(s, 1);
    // Restoring the good pattern first leaves the pointer base as the one defect, so this 91
    // cannot come from the column changed above.
    bad = u;
    bad.ia[0] = 2;
    EXPECT_EQ(order(s, bad, 8).status, 91);
    expect_unchanged(s, 1);
  }
  // Codes outside the table.
  for (i32 method : {6, 7, 10, 12, -1}) {
    auto s = fresh();
    EXPECT_EQ(order(s, u, method).status, 6) << method;
    expect_unchanged(s, 1);
  }
  // A caller array shorter than n.
  {
    auto s = fresh();
    // Three entries for n = 4. Method 8 needs no order from the caller, but the length of the
    // array is checked all the same.
    std::vector<i32> shortp(3);
    EXPECT_EQ(order(s, u, 8, 0, std::span<i32>(shortp)).status, 4);
    expect_unchanged(s, 1);
  }
}

TEST(OrderingStep, UserPermutation) {
  const upper u = from_edges(3, {{1, 3}});  // its natural tree postorders to (2, 1, 3)
  {
    auto s = fresh();
    std::vector<i32> p = {3, 1, 2}, q(3, 0);
    const run r = order(s, u, 9, 0, std::span<i32>(p), std::span<i32>(q));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(perm_of(s), (std::vector<i32>{3, 1, 2}));  // no postorder
    // iperm(perm(k)) = k: equation 3 sits at position 1, equation 1 at 2 and equation 2 at 3, so
    // reading the positions by equation gives (2, 3, 1).
    EXPECT_EQ(s.ordering.iperm.vec(), (std::vector<i32>{2, 3, 1}));
    EXPECT_EQ(q, (std::vector<i32>{2, 3, 1}));
    EXPECT_EQ(p, (std::vector<i32>{3, 1, 2}));
    EXPECT_EQ(s.ip(48), 9);
  }
  {
    // Without a caller array method 9 falls back to the identity. It is not postordered either, or
    // the result would be (2, 1, 3).
    auto s = fresh();
    EXPECT_EQ(order(s, u, 9).status, 0);
    EXPECT_EQ(perm_of(s), (std::vector<i32>{1, 2, 3}));
  }
  // The three ways not to be a permutation of 1..3: a duplicate, a value above n and a value below
  // 1.
  for (std::vector<i32> p : {std::vector<i32>{1, 1, 2}, std::vector<i32>{1, 4, 2}, std::vector<i32>{0, 1, 2}}) {
    auto s = fresh();
    EXPECT_EQ(order(s, u, 9, 0, std::span<i32>(p)).status, 6);
    expect_unchanged(s, 1);
  }
}

TEST(OrderingStep, NaturalPlaceholderAndTheirPostorder) {
  const upper u = from_edges(3, {{1, 3}});
  {
    auto s = fresh();
    const run r = order(s, u, 8);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // Method 8 leaves the identity as it is, whereas method 0 below starts from the same identity
    // and postorders it.
    EXPECT_EQ(perm_of(s), (std::vector<i32>{1, 2, 3}));
  }
  // The caution is printed at each of these levels, even 0. The test searches for it instead of
  // comparing the whole output because level 3 adds progress lines.
  for (i32 level : {0, 2, 3}) {
    auto s = fresh();
    const run r = order(s, u, 0, level);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Caution: You actually use a dummy subroutine for METIS_NodeND."), std::string::npos);
    EXPECT_EQ(perm_of(s), (std::vector<i32>{2, 1, 3}));  // the identity, postordered
    EXPECT_EQ(s.ordering.iperm.vec(), (std::vector<i32>{2, 1, 3}));
  }
  // A diagonal pattern: no graph, every vertex a root, the identity stays (method 4 keeps GENMMD's
  // order, below).
  const upper diag = from_edges(5, {});
  for (i32 method : {0, 8}) {
    auto s = fresh();
    EXPECT_EQ(order(s, diag, method).status, 0) << method;
    EXPECT_EQ(perm_of(s), (std::vector<i32>{1, 2, 3, 4, 5})) << method;
  }
}

TEST(OrderingStep, SuccessRecordsTheStepAndItsStatistics) {
  const upper u = vxtest::to_upper(vxtest::pedigree_inverse(30, 3));
  auto s = fresh();
  // A nonzero mark, so that the 0 expected after the call must have been written by the ordering
  // step.
  s.ip(56) = 77;
  std::vector<i32> p(30), q(30);
  EXPECT_EQ(order(s, u, 4, 0, std::span<i32>(p), std::span<i32>(q)).status, 0);
  EXPECT_EQ(s.step(), 10);
  EXPECT_EQ(s.ip(41), 30);
  EXPECT_EQ(s.ip(42), u.nnz());
  EXPECT_EQ(s.ip(48), 4);
  EXPECT_EQ(s.ip(56), 0);
  EXPECT_GE(s.rp(51), 0.0);
  EXPECT_GE(s.rp(52), 0.0);
  EXPECT_EQ(p, perm_of(s));
  EXPECT_EQ(q, s.ordering.iperm.vec());
  // Ordering again at step 10 replaces the ordering; above 10 it is refused.
  EXPECT_EQ(order(s, u, 8).status, 0);
  EXPECT_EQ(s.ip(48), 8);
  // 11 is the first step code above the limit of 10. The refused call must leave the method code 8
  // of the ordering before it.
  s.ip(1) = 11;
  EXPECT_EQ(order(s, u, 4).status, 3);
  EXPECT_EQ(s.ip(48), 8);
}

TEST(OrderingStep, ProgressLinesOnlyAboveLevelTwo) {
  const upper u = from_edges(4, {{1, 2}, {2, 3}, {3, 4}});
  // The sign of the level does not matter: 3 and -3 print the same lines, and 2 and -2 print none.
  for (i32 level : {3, -3}) {
    auto s = fresh();
    const run r = order(s, u, 4, level);
    ASSERT_EQ(r.status, 0);
    const auto lines = testsupport::lines_of(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    // Three edges held in both directions give 6 graph entries. Method 4 adds no room for growth,
    // so both workspace lengths are 6 as well.
    EXPECT_EQ(testsupport::token_line(lines[0]), "glen/iwlen/iwlen8 6 6 6");
    EXPECT_EQ(testsupport::token_line(lines[1]), "Ordering = MMD");
    EXPECT_EQ(lines[2], "    postordering...");
    EXPECT_EQ(lines[3], "    checking...");
  }
  for (i32 level : {2, -2, 0}) {
    auto s = fresh();
    EXPECT_EQ(order(s, u, 4, level).out, "");
  }
  auto s = fresh();
  const auto lines = testsupport::lines_of(order(s, u, 9, 3).out);
  // One line fewer than method 4, because a user order skips the postorder and its line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(testsupport::token_line(lines[1]), "Ordering = user");
  EXPECT_EQ(lines[2], "    checking...");
}

TEST(OrderingStep, UnsupportedMethodElevenStops) {
  auto s = fresh();
  const run r = order(s, from_edges(3, {{1, 2}}), 11);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(testsupport::lines_of(r.out), (std::vector<std::string>{" original amdpre:", " Not supported in this version."}));
}

TEST(OrderingStep, WorkspaceWidthsAndLabels) {
  // Methods with a growing workspace: max(glen + 2n + 1, trunc(1.25 (glen + 1))).
  EXPECT_EQ(tessaly::workspace_of(1, 3, 6).iwlen8, 13);
  // glen + 2n + 1 = 6 + 6 + 1 = 13 beats trunc(1.25 * 7) = 8. In the next line the other term
  // wins: 1021 against trunc(1251.25) = 1251.
  EXPECT_EQ(tessaly::workspace_of(1, 3, 6).iwlen, 13);
  EXPECT_EQ(tessaly::workspace_of(3, 10, 1000).iwlen8, 1251);
  EXPECT_EQ(tessaly::workspace_of(4, 10, 1000).iwlen8, 1000);
  // iwlen holds the low 32 bits of the length, so a size past the 32-bit range wraps: 5000000000
  // becomes 705032704. iwlen8 is the one to rely on for large graphs.
  EXPECT_EQ(tessaly::workspace_of(0, 10, 5000000000).iwlen, static_cast<i32>(5000000000 - 4294967296));
  EXPECT_EQ(tessaly::workspace_of(2, 10, 4000000000).iwlen8, 5000000001);
  // For methods 1 to 3 the second argument picks the suffix, which turns from 4 to 8 at
  // 2147483647, the largest 32-bit integer. Method 5 goes by the third argument instead.
  EXPECT_EQ(tessaly::method_label(1, 2147483646, 0), " AMD4");
  EXPECT_EQ(tessaly::method_label(1, 2147483647, 0), " AMD8");
  EXPECT_EQ(tessaly::method_label(2, 2147483647, 0), " QAMD8");
  EXPECT_EQ(tessaly::method_label(3, 2147483646, 0), " AMF4");
  EXPECT_EQ(tessaly::method_label(5, 0, 107374182), " AMDPRE int(4)");
  EXPECT_EQ(tessaly::method_label(5, 0, 107374183), " AMDPRE int(8)");
  EXPECT_EQ(tessaly::method_label(0, 0, 0), " METIS");
  EXPECT_EQ(tessaly::method_label(11, 0, 0), " AMDpre0");
  EXPECT_EQ(tessaly::method_label(7, 0, 0), "");
}

// The independent reference of method 4: GENMMD on the graph of the pattern, then the postorder
// of the elimination tree of that order, found by elimination on sets and a recursive walk.
std::vector<i32> reference_mmd(const upper& u, i32 delta) {
  const i32 n = u.n;
  // Each stored entry can give at most two graph entries, so 2 * nnz is enough. The lower bound of
  // 1 keeps the array from being empty.
  std::vector<i32> xadj(std::size_t(n) + 1), adjncy(std::size_t(std::max(1, 2 * u.nnz()))), work(static_cast<std::size_t>(n));
  varnex::build_adjacency(n, u.ia, u.ja, xadj, adjncy, work);
  std::vector<i32> perm(static_cast<std::size_t>(n)), invp(static_cast<std::size_t>(n)), dhead(static_cast<std::size_t>(n)), qsize(static_cast<std::size_t>(n)),
      llist(static_cast<std::size_t>(n)), marker(static_cast<std::size_t>(n));
  i32 nofsub = 0;
  // The inverse order comes before the order in this argument list. Swapping them would still
  // compile, since both are i32 vectors of length n.
  varnex::GENMMD<i32>(n, xadj, adjncy, invp, perm, delta, dhead, qsize, llist, marker,
                      std::numeric_limits<i32>::max(), nofsub);
  // Columns are numbered by position in GENMMD's order, not by equation, and so are the tree and
  // the postorder built from them.
  const auto cols = vxtest::symbolic_by_elimination(u, invp);
  std::vector<std::vector<i32>> children(std::size_t(n) + 1);
  std::vector<i32> roots;
  for (i32 j = 1; j <= n; ++j) {
    // The smallest row below the diagonal is the parent in the elimination tree; a column with
    // none is a root. Since j rises, children and roots are listed in ascending order, which fixes
    // one postorder among the many possible.
    const auto& c = cols[std::size_t(j)];
    if (c.empty())
      roots.push_back(j);
    else
      children[std::size_t(*c.begin())].push_back(j);
  }
  std::vector<i32> post;
  // Children go before their parent. With the edge (1, 3) on three vertices and the identity
  // order, the roots are 2 and 3 and vertex 1 hangs under 3, so the walk gives (2, 1, 3).
  std::function<void(i32)> visit = [&](i32 v) {
    for (i32 c : children[std::size_t(v)]) visit(c);
    post.push_back(v);
  };
  for (i32 r : roots) visit(r);
  std::vector<i32> result(static_cast<std::size_t>(n));
  // post holds positions in GENMMD's order; perm turns them back into equation numbers.
  for (i32 k = 0; k < n; ++k) result[std::size_t(k)] = perm[std::size_t(post[std::size_t(k)] - 1)];
  return result;
}

// Counts the off-diagonal entries of the factor, those already in the matrix included. That is
// enough for comparing two orders of the same pattern.
i64 fill_of(const upper& u, const std::vector<i32>& iperm) {
  i64 fill = 0;
  for (const auto& c : vxtest::symbolic_by_elimination(u, iperm)) fill += i64(c.size());
  return fill;
}

TEST(OrderingStep, MinimumDegreeIsGenmmdPostordered) {
  std::vector<upper> patterns;
  for (unsigned seed : {11u, 12u}) patterns.push_back(vxtest::to_upper(vxtest::random_spd(45, 0.07, seed)));
  for (unsigned seed : {13u, 14u}) patterns.push_back(vxtest::to_upper(vxtest::pedigree_inverse(80, seed)));
  patterns.push_back(vxtest::to_upper(vxtest::grid_laplacian(7, 6)));
  patterns.push_back(from_edges(5, {}));  // every vertex a root: GENMMD's order stays
  for (i32 delta : {0, 2}) {
    for (const auto& u : patterns) {
      auto s = fresh();
      const i64 d = delta;
      // Parameter 29 carries delta, GENMMD's tolerance for multiple elimination. The value goes in
      // through the 64-bit pointer, so the other pointer is null.
      tessaly::set_int_param(s, 29, nullptr, &d);
      ASSERT_EQ(order(s, u, 4).status, 0);
      const std::vector<i32> expected = reference_mmd(u, delta);
      EXPECT_EQ(perm_of(s), expected);
      // The postorder keeps the fill of GENMMD's own order.
      std::vector<i32> raw_iperm(static_cast<std::size_t>(u.n));
      {
        std::vector<i32> xadj(std::size_t(u.n) + 1), adjncy(std::size_t(std::max(1, 2 * u.nnz()))),
            work(static_cast<std::size_t>(u.n));
        varnex::build_adjacency(u.n, u.ia, u.ja, xadj, adjncy, work);
        std::vector<i32> perm(static_cast<std::size_t>(u.n)), a(static_cast<std::size_t>(u.n)), b(static_cast<std::size_t>(u.n)), c(static_cast<std::size_t>(u.n)),
            m(static_cast<std::size_t>(u.n));
        i32 nofsub = 0;
        varnex::GENMMD<i32>(u.n, xadj, adjncy, raw_iperm, perm, delta, a, b, c, m, std::numeric_limits<i32>::max(),
                            nofsub);
      }
      // A postorder only renumbers the vertices of the elimination tree, so the size of the factor
      // cannot change. A difference would mean that the tree or the composition of the orders is
      // wrong.
      EXPECT_EQ(fill_of(u, s.ordering.iperm.vec()), fill_of(u, raw_iperm));
      for (i32 k = 1; k <= u.n; ++k) EXPECT_EQ(s.ordering.iperm(s.ordering.perm(k)), k);
      // The tree of the final order is postordered: every parent comes after its child and
      // subtrees are contiguous.
      const auto cols = vxtest::symbolic_by_elimination(u, s.ordering.iperm.vec());
      // size counts the vertices of the subtree under v, itself included, and low is the smallest
      // number among them.
      std::vector<i32> size(std::size_t(u.n) + 1, 1), low(std::size_t(u.n) + 1);
      for (i32 v = 1; v <= u.n; ++v) low[std::size_t(v)] = v;
      // A parent has a higher number than its child, so in ascending order size and low of v are
      // final before they are added to its parent.
      for (i32 v = 1; v <= u.n; ++v) {
        const auto& c = cols[std::size_t(v)];
        if (c.empty()) continue;
        const i32 p = *c.begin();
        size[std::size_t(p)] += size[std::size_t(v)];
        low[std::size_t(p)] = std::min(low[std::size_t(p)], low[std::size_t(v)]);
      }
      // The subtree of v has size(v) distinct numbers, none above v, so they are contiguous
      // exactly when the smallest is v - size(v) + 1. A subtree of 3 under vertex 7 must be 5, 6,
      // 7, with low 5.
      for (i32 v = 1; v <= u.n; ++v) EXPECT_EQ(low[std::size_t(v)], v - size[std::size_t(v)] + 1);
    }
  }
}

} // namespace
