// Tessaly ordering step: method dispatch, postorder, check and statistics.
#include "tessaly/ordering.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "common/timers.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "runtime/view.hpp"
#include "tessaly/amd.hpp"
#include "tessaly/amf.hpp"
#include "tessaly/etree.hpp"
#include "tessaly/pattern.hpp"
#include "tessaly/qamd.hpp"
#include "tessaly/status.hpp"
#include "varnex_ordering/ordering.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Methods whose workspace gets room beyond the graph itself; for the others workspace_of returns
// glen unchanged.
bool grows_workspace(i32 method) { return method == 1 || method == 2 || method == 3 || method == 5 || method == 11; }

// Goes through the unsigned type, so a value past the 4-byte range wraps modulo 2^32: 2147483648
// becomes -2147483648.
i32 low_32_bits(i64 v) { return static_cast<i32>(static_cast<std::uint32_t>(v)); }

// A double converted to a 4-byte integer as the processor does: out of range gives the
// "integer indefinite" value.
i32 to_int32(double v) {
  // The range test is written negated so that a NaN, which fails both comparisons, also takes this
  // branch and never reaches the cast, which would be undefined for it.
  if (!(v >= -2147483648.0 && v < 2147483648.0)) return std::numeric_limits<i32>::min();
  return static_cast<i32>(v);
}

// The arrays of one run of a method: the graph with 4-byte pointers (or 8-byte ones, xadj8,
// for a workspace past the 4-byte range) and the tree.
struct run_arrays {
  // Exactly one of xadj and xadj8 is sized (n + 1 entries) and the other stays empty; eight()
  // relies on this to tell which width the run uses.
  std::vector<i32> xadj;
  std::vector<i64> xadj8;
  std::vector<i32> adjncy, parent, post;
  // adjncy gets at least one entry, even for a graph with glen = 0.
  run_arrays(i32 n, i64 glen, bool eight = false)
      : xadj(eight ? 0 : std::size_t(n) + 1), xadj8(eight ? std::size_t(n) + 1 : 0),
        adjncy(std::size_t(std::max<i64>(glen, 1))), parent(static_cast<std::size_t>(n)),
        post(static_cast<std::size_t>(n)) {}
  bool eight() const { return !xadj8.empty(); }
};

// The whole array as a span. Spans index from 0, while the ordering arrays are read as perm(k)
// with k from 1.
std::span<i32> whole(rt::Array<i32>& a) { return {a.data(), std::size_t(a.size())}; }

// The postorder of the method's ordering: the graph of the permuted pattern (into the run's
// arrays), its tree, and the ordering composed with the postorder of the tree.
void postorder(i32 n, std::span<const i32> ia, std::span<const i32> ja, run_arrays& r, ordering_record& ord) {
  // The graph is built again, into the same arrays the method worked on, because the tree must be
  // that of the permuted pattern. Whatever the method left in adjncy is overwritten, so methods
  // are free to destroy it. The pointer width must be the one the run was created with, since the
  // other pointer array is empty.
  if (r.eight()) {
    make_graph8(n, ia, ja, whole(ord.iperm), r.xadj8, r.adjncy);
    find_etree8(n, r.xadj8, r.adjncy, r.parent);
  } else {
    make_graph4(n, ia, ja, whole(ord.iperm), r.xadj, r.adjncy);
    find_etree4(n, r.xadj, r.adjncy, r.parent);
  }
  postorder_perm(n, r.parent, r.post);
  // Changes perm and iperm together so that they remain inverse to each other. It comes last
  // because the graph above was built from the iperm that the method produced.
  apply_postorder(n, r.parent, r.post, whole(ord.perm), whole(ord.iperm));
}

// Whether perm and iperm are inverse permutations of 1..n.
bool consistent(i32 n, const ordering_record& ord) {
  std::vector<char> seen(std::size_t(n) + 1, 0);
  for (i32 k = 1; k <= n; ++k) {
    const i32 j = ord.perm(k);
    // The range test must stand first: j is used as an index into iperm and seen right after it. n
    // distinct values within 1..n make perm a full permutation.
    if (j < 1 || j > n || ord.iperm(j) != k || seen[std::size_t(j)] != 0) return false;
    seen[std::size_t(j)] = 1;
  }
  return true;
}

void identity(i32 n, ordering_record& ord) {
  for (i32 k = 1; k <= n; ++k) ord.perm(k) = ord.iperm(k) = k;
}

// The method proper on the fresh arrays of ord; returns its status and, for the methods that
// are postordered, leaves the run's arrays in run.
i32 run_method(i32 n, std::span<const i32> ia, std::span<const i32> ja, i64 nnz, i64 glen,
               const ordering_workspace& ws, const ordering_settings& set,
               std::optional<std::span<const i32>> caller_perm, i32 level, ordering_record& ord,
               std::optional<run_arrays>& run, i64& dense_rows) {
  // Widened before abs, because the absolute value of the smallest 4-byte integer does not fit 4
  // bytes.
  const bool talk = std::abs(i64(level)) > 2;
  // Called only once a method's graph has been built, so a run that fails on size or memory prints
  // no label.
  auto label = [&](i32 method) {
    if (talk) rt::print("   Ordering =", method_label(method, ws.iwlen8, nnz));
  };
  switch (set.method) {
    case 0:
    case 4: {
      // Tested before the arrays are made: this branch has 4-byte pointers only, and a larger
      // graph answers with a status instead of wrapped pointers.
      if (glen > graph_limit) return st_order_overflow;
      run.emplace(n, glen);
      if (make_order_graph(n, ia, ja, run->xadj, run->adjncy) != 0) return st_no_memory;
      label(set.method);
      if (set.method == 0) {
        METIS_NodeND(n, run->xadj, run->adjncy, 1, set.metis_options, whole(ord.perm), whole(ord.iperm));
      } else {
        const auto m = static_cast<std::size_t>(n);
        std::vector<i32> dhead(m), qsize(m), llist(m), marker(m);
        i32 nofsub = 0;
        // The inverse goes before the permutation here, the reverse of the METIS_NodeND call
        // above; swapping them would return the inverse ordering, which still passes the
        // consistency check. adjncy is overwritten by the call, which does no harm because
        // postorder rebuilds it from ia and ja.
        varnex::GENMMD<i32>(n, run->xadj, run->adjncy, whole(ord.iperm), whole(ord.perm), set.mmd_delta, dhead,
                            qsize, llist, marker, std::numeric_limits<i32>::max(), nofsub);
      }
      return st_ok;
    }
    case 1:
    case 2:
    case 3: {
      // The graph with 4-byte pointers while the workspace fits them, else with 8-byte ones.
      const bool eight = ws.iwlen8 > graph_limit;
      run.emplace(n, glen, eight);
      const i32 built = eight ? make_order_graph(n, ia, ja, run->xadj8, run->adjncy)
                              : make_order_graph(n, ia, ja, run->xadj, run->adjncy);
      if (built != 0) return st_no_memory;
      label(set.method);
      const auto perm = whole(ord.perm), iperm = whole(ord.iperm);
      if (set.method == 1) {
        if (eight)
          order_amd8(n, run->xadj8, run->adjncy, perm, iperm);
        else
          order_amd4(n, run->xadj, run->adjncy, perm, iperm);
      } else if (set.method == 2) {
        if (eight)
          order_qamd8(n, run->xadj8, run->adjncy, perm, iperm);
        else
          order_qamd4(n, run->xadj, run->adjncy, perm, iperm);
      } else {
        if (eight)
          order_amf8(n, run->xadj8, run->adjncy, perm, iperm);
        else
          order_amf4(n, run->xadj, run->adjncy, perm, iperm);
      }
      return st_ok;
    }
    case 5: {
      // The pre-processed method builds a 4-byte graph: it needs the size test of the others.
      if (glen > graph_limit) return st_order_overflow;
      run.emplace(n, glen);
      if (make_order_graph(n, ia, ja, run->xadj, run->adjncy) != 0) return st_no_memory;
      label(5);
      // The switch falls between nnz = 107374182 (20 nnz = 2147483640, width 4) and 107374183
      // (2147483660, width 8). method_label repeats this test, so the two must change together.
      const i32 width = 20 * nnz <= 2147483647 ? 4 : 8;
      i32 dense = 0;
      order_amdpre(n, ia, ja, run->xadj, run->adjncy, whole(ord.perm), whole(ord.iperm), set.dense_factor, &dense,
                   level, width);
      dense_rows = dense;
      return st_ok;
    }
    // Methods 8 and 9 leave run empty, which makes order_pattern skip the postorder: the natural
    // or caller's order is kept exactly as given.
    case 8:
      identity(n, ord);
      label(8);
      return st_ok;
    case 9: {
      if (caller_perm) {
        for (i32 k = 1; k <= n; ++k) ord.perm(k) = (*caller_perm)[std::size_t(k - 1)];
      } else {
        for (i32 k = 1; k <= n; ++k) ord.perm(k) = k;
      }
      // A bad caller permutation is not refused here but by the later check. An entry out of range
      // is skipped to avoid writing outside iperm; for a duplicate the last k wins, so perm = 2,
      // 2, 1 leaves iperm(2) = 2 and the check fails at k = 1, giving st_ordering.
      for (i32 k = 1; k <= n; ++k) {
        const i32 j = ord.perm(k);
        if (j >= 1 && j <= n) ord.iperm(j) = k;
      }
      label(9);
      return st_ok;
    }
    case 11: {
      if (ws.iwlen8 > graph_limit) return st_order_overflow;
      run.emplace(n, glen);
      if (make_order_graph(n, ia, ja, run->xadj, run->adjncy) != 0) return st_no_memory;
      label(11);
      // Does not return, so control cannot run on into the default case.
      order_amdpre0(n, run->xadj, run->adjncy, whole(ord.perm), whole(ord.iperm));
    }
    default:
      return st_ordering;  // codes outside the table
  }
}

} // namespace

ordering_workspace workspace_of(i32 method, i32 n, i64 glen) {
  if (!grows_workspace(method)) return {glen, low_32_bits(glen)};
  const i64 plus = glen + 2 * i64(n) + 1;
  // With glen = 100 the scaled size is trunc(126.25) = 126. For n = 10 it beats glen + 2n + 1 =
  // 121; for n = 20 the other term, 141, wins.
  const double scaled = std::trunc(1.25 * double(glen + 1));
  ordering_workspace w;
  w.iwlen8 = std::max<i64>(plus, static_cast<i64>(scaled));
  // Formed from wrapped or clamped terms, so it can be wrong or negative for large graphs.
  // Decisions must use iwlen8.
  w.iwlen = std::max(low_32_bits(plus), to_int32(scaled));
  return w;
}

std::string_view method_label(i32 method, i64 iwlen8, i64 nnz) {
  // The same limit that run_method applies to choose the pointer width of methods 1 to 3, so the
  // label names the variant that really runs.
  const bool four = iwlen8 <= graph_limit;
  switch (method) {
    case 0: return " METIS";
    case 1: return four ? " AMD4" : " AMD8";
    case 2: return four ? " QAMD4" : " QAMD8";
    case 3: return four ? " AMF4" : " AMF8";
    case 4: return " MMD";
    case 5: return 20 * nnz <= 2147483647 ? " AMDPRE int(4)" : " AMDPRE int(8)";
    case 8: return " natural";
    case 9: return " user";
    case 11: return " AMDpre0";
    default: return {};
  }
}

void METIS_NodeND(i32 nvtxs, std::span<const i32>, std::span<const i32>, i32, std::span<const i32>,
                  std::span<i32> perm, std::span<i32> iperm) {
  rt::print("Caution: You actually use a dummy subroutine for METIS_NodeND.");
  rt::View<i32> p(perm), q(iperm);
  for (i32 k = 1; k <= nvtxs; ++k) p(k) = q(k) = k;
}

void order_amdpre0(i32, std::span<const i32>, std::span<const i32>, std::span<i32>, std::span<i32>) {
  rt::print("original amdpre:");
  rt::fail("Not supported in this version.");
}

i32 order_pattern(i32 n, std::span<const i32> ia, std::span<const i32> ja, const ordering_settings& set,
                  std::optional<std::span<const i32>> caller_perm, i32 level, ordering_record& ord,
                  ordering_outcome& outcome) {
  const bool talk = std::abs(i64(level)) > 2;
  if (n < 1) return st_arguments;
  const float cpu0 = common::cputime();
  const i32 clock0 = common::clock_count();
  // Must precede the reading of ia[n] as the entry count. Pointers start at 1, so the count is the
  // last pointer less 1: ia = 1, 3, 4 gives 3 entries.
  if (check_ija(n, ia, ja) != 0) return st_input;
  const i64 nnz = i64(ia[std::size_t(n)]) - 1;
  try {
    // The ordering is built in a local record and moved into ord only after the check, so each
    // failure return, and an exception too, leaves ord untouched.
    ordering_record work;
    work.perm.allocate(n);
    work.iperm.allocate(n);
    const i64 glen = get_size_for_graph_robust(n, ia, ja);
    const ordering_workspace ws = workspace_of(set.method, n, glen);
    if (talk) rt::print("   glen/iwlen/iwlen8", glen, ws.iwlen, ws.iwlen8);
    std::optional<run_arrays> run;
    i64 dense_rows = 0;
    const i32 status = run_method(n, ia, ja, nnz, glen, ws, set, caller_perm, level, work, run, dense_rows);
    if (status != st_ok) return status;
    if (run) {
      if (talk) rt::print("   postordering...");
      postorder(n, ia, ja, *run, work);
      // Frees the graph and tree arrays, which the check does not need.
      run.reset();
    }
    if (talk) rt::print("   checking...");
    if (!consistent(n, work)) return st_ordering;
    ord = std::move(work);
    outcome.dense_rows = dense_rows;
  } catch (const std::bad_alloc&) {
    // Allocation failures anywhere in the block, the work arrays of the postorder and the check
    // included, end here as a status.
    return st_no_memory;
  }
  outcome.cpu_seconds = double(common::cputime()) - double(cpu0);
  outcome.wall_seconds = elapsed_clock(clock0, common::clock_count());
  return st_ok;
}

i32 find_ordering(solver_state& s, i32 n, std::span<const i32> ia, std::span<const i32> ja, i32 method,
                  std::optional<std::span<i32>> perm, std::optional<std::span<i32>> iperm, i32 level) {
  s.ensure_initialised();
  if (n < 1) return st_arguments;
  // A state already ordered may be ordered again; one that has gone past that step is refused.
  if (s.step() > step_ordered) return st_step;
  if ((perm && perm->size() < std::size_t(n)) || (iperm && iperm->size() < std::size_t(n))) return st_arguments;
  ordering_settings set;
  set.method = method;
  set.mmd_delta = low_32_bits(s.ip(ip_mmd_delta));
  for (int k = 0; k < 8; ++k) set.metis_options[std::size_t(k)] = low_32_bits(s.ip(ip_metis_options + k));
  set.dense_factor = s.rp(rp_dense_factor);
  std::optional<std::span<const i32>> given;
  // This views the caller's own array, which is also an output. That works because order_pattern
  // has copied it into its own record before the result is written back below.
  if (method == 9 && perm) given = std::span<const i32>(perm->data(), std::size_t(n));
  ordering_outcome outcome;
  const i32 status = order_pattern(n, ia, ja, set, given, level, s.ordering, outcome);
  // Nothing in the parameters has been written up to this point, so a failed call keeps the
  // earlier step code and statistics.
  if (status != st_ok) return status;
  if (perm) std::copy_n(s.ordering.perm.data(), n, perm->data());
  if (iperm) std::copy_n(s.ordering.iperm.data(), n, iperm->data());
  s.rp(rp_order_cpu) = outcome.cpu_seconds;
  s.ip(ip_step) = step_ordered;
  s.ip(ip_method_used) = method;
  s.ip(ip_n) = n;
  s.ip(ip_nnz) = i64(ia[std::size_t(n)]) - 1;
  s.ip(ip_dense_rows) = outcome.dense_rows;
  s.rp(rp_order_wall) = outcome.wall_seconds;
  return st_ok;
}

} // namespace tessaly
