// Tessaly quasi-dense approximate minimum degree: the 4- and 8-byte cores, their internal-error
// stops and their preparing entries.
#include "tessaly/qamd.hpp"

#include <vector>

#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "tessaly/amd_body.hpp"

namespace tessaly {

namespace detail {

// A value of 1 for which prints one line and leaves n and nel unused; any other value takes the
// weight-mismatch branch, which prints both. Both branches end in the stop below, so the caller's
// arrays are abandoned part-way through the elimination.
void quasi_dense_failure(int which, std::int64_t n, std::int64_t nel) {
  if (which == 1) {
    rt::print(" Internal ERROR quasi dense rows remains");
  } else {
    rt::print("Internal ERROR 2 detected in QAMD");
    rt::print(" NEL not equal to N: N, NEL =", n, nel);
  }
  rt::stop();
}

} // namespace detail

namespace {

// Bundles the four quasi-dense arguments and runs the body shared with AMD; the true template
// argument switches the dense-row handling on, so an edit to that body reaches both orderings.
template <class I>
I qamd_core(I totel, I restart_mode, I thresh, std::span<I> ndense, I n, I iwlen, std::span<I> pe, I& pfree,
            std::span<I> len, std::span<I> iw, std::span<I> nv, std::span<I> elen, std::span<I> last, I& ncmpa,
            std::span<I> degree, std::span<I> head, std::span<I> next, std::span<I> w) {
  const detail::quasi_args<I> q{totel, restart_mode, thresh, ndense};
  return detail::amd_body<I, true>(q, n, iwlen, pe, pfree, len, iw, nv, elen, last, ncmpa, degree, head, next, w);
}

// The preparing entry of width I: xadj serves as pe when it has the core's width.
template <class I, class P>
void qamd_on_graph(std::int32_t n, std::span<P> xadj, std::span<const std::int32_t> adjncy,
                   std::span<std::int32_t> perm, std::span<std::int32_t> iperm) {
  // Must precede the nv[0] store, which needs at least one entry; perm and iperm stay untouched
  // for an empty graph.
  if (n < 1) return;
  const auto m = std::size_t(n);
  detail::graph_input<I, P> g(n, xadj, adjncy);
  // Unit weights make totel equal to n, so m entries are enough for head, last and degree.
  std::vector<I> elen(m), nv(m), degree(m), head(m), next(m), w(m), ndense(m);
  detail::core_output<I> last(perm, m);
  // The vectors start at zero, so this negative first entry is what asks the core for unit
  // weights.
  nv[0] = -1;
  I ncmpa = 0;
  qamd_core<I>(n, 2, 1, ndense, n, g.iwlen, g.pe, g.pfree, g.len, g.iw, nv, elen, last.view, ncmpa, degree, head, next,
               w);
  last.put();
  detail::invert(perm.first(m), iperm);
}

} // namespace

std::int32_t qamd4(std::int32_t totel, std::int32_t restart_mode, std::int32_t thresh, std::span<std::int32_t> ndense,
                   std::int32_t n, std::int32_t iwlen, std::span<std::int32_t> pe, std::int32_t& pfree,
                   std::span<std::int32_t> len, std::span<std::int32_t> iw, std::span<std::int32_t> nv,
                   std::span<std::int32_t> elen, std::span<std::int32_t> last, std::int32_t& ncmpa,
                   std::span<std::int32_t> degree, std::span<std::int32_t> head, std::span<std::int32_t> next,
                   std::span<std::int32_t> w) {
  return qamd_core(totel, restart_mode, thresh, ndense, n, iwlen, pe, pfree, len, iw, nv, elen, last, ncmpa, degree,
                   head, next, w);
}

std::int64_t qamd8(std::int64_t totel, std::int64_t restart_mode, std::int64_t thresh, std::span<std::int64_t> ndense,
                   std::int64_t n, std::int64_t iwlen, std::span<std::int64_t> pe, std::int64_t& pfree,
                   std::span<std::int64_t> len, std::span<std::int64_t> iw, std::span<std::int64_t> nv,
                   std::span<std::int64_t> elen, std::span<std::int64_t> last, std::int64_t& ncmpa,
                   std::span<std::int64_t> degree, std::span<std::int64_t> head, std::span<std::int64_t> next,
                   std::span<std::int64_t> w) {
  return qamd_core(totel, restart_mode, thresh, ndense, n, iwlen, pe, pfree, len, iw, nv, elen, last, ncmpa, degree,
                   head, next, w);
}

// Works in 8-byte integers for either core. Example: thresh 1, n 1000, totel 1000, pfree 20001 and
// longest 120 give mean 20 and maxlen 120, hence 200 + 10 + 1 = 211.
std::int64_t qamd_threshold(std::int64_t thresh, std::int64_t n, std::int64_t totel, std::int64_t pfree,
                            std::int64_t longest) {
  return detail::quasi_threshold<std::int64_t>(thresh, n, totel, pfree, longest);
}

void order_qamd4(std::int32_t n, std::span<std::int32_t> xadj, std::span<const std::int32_t> adjncy,
                 std::span<std::int32_t> perm, std::span<std::int32_t> iperm) {
  qamd_on_graph<std::int32_t>(n, xadj, adjncy, perm, iperm);
}

// Only xadj is 8-byte here, matching the core's pe; vertex numbers and both permutations stay
// 4-byte.
void order_qamd8(std::int32_t n, std::span<std::int64_t> xadj, std::span<const std::int32_t> adjncy,
                 std::span<std::int32_t> perm, std::span<std::int32_t> iperm) {
  qamd_on_graph<std::int64_t>(n, xadj, adjncy, perm, iperm);
}

} // namespace tessaly
