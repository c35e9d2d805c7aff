// Tessaly approximate minimum degree: the AMD cores (4- and 8-byte integers, one body), their
// preparing entries on an ordering graph, and AMDPRE, which sets dense rows apart before ordering
// the rest by AMD.
//
// Graphs are (xadj, adjncy) as in pattern.hpp. perm(k) is the vertex eliminated k-th and iperm
// its inverse, 4-byte. The cores check nothing: they need a symmetric graph without self-loops
// and iwlen >= pfree + n, which the preparing entries exceed. Nothing here prints unless a
// message level above 2 asks for AMDPRE's statistics.
#pragma once
#include <cstdint>
#include <span>

namespace tessaly {

// The AMD core on the quotient graph held in iw, 1-based arrays of its integer width:
//   pe (n): list starts on entry; on exit the assembly tree (-parent element, 0 for a root, -e
//     for a variable merged or mass-eliminated with element e);
//   pfree: first free position of iw on entry (the lists fill iw(1 .. pfree-1)); on exit maxmem,
//     the workspace that would have sufficed without compression;
//   len (n): list lengths on entry, undefined on exit; iw (iwlen): the lists, destroyed;
//   nv (n): on exit the rows of each element's front (0 for merged variables);
//   elen (n): on exit the position of each variable; last (n): on exit last(k) = the variable in
//     position k; ncmpa: number of compressions of iw;
//   degree, head, next, w (n each): work.
// Returns maxmem. For n < 1 only ncmpa (0) and pfree (pfree - 1) change.
std::int32_t amd4(std::int32_t n, std::int32_t iwlen, std::span<std::int32_t> pe, std::int32_t& pfree,
                  std::span<std::int32_t> len, std::span<std::int32_t> iw, std::span<std::int32_t> nv,
                  std::span<std::int32_t> elen, std::span<std::int32_t> last, std::int32_t& ncmpa,
                  std::span<std::int32_t> degree, std::span<std::int32_t> head, std::span<std::int32_t> next,
                  std::span<std::int32_t> w);
std::int64_t amd8(std::int64_t n, std::int64_t iwlen, std::span<std::int64_t> pe, std::int64_t& pfree,
                  std::span<std::int64_t> len, std::span<std::int64_t> iw, std::span<std::int64_t> nv,
                  std::span<std::int64_t> elen, std::span<std::int64_t> last, std::int64_t& ncmpa,
                  std::span<std::int64_t> degree, std::span<std::int64_t> head, std::span<std::int64_t> next,
                  std::span<std::int64_t> w);

// The workspace of the AMD family for a graph of glen entries on n vertices:
// max(glen + 2n + 1, trunc(1.25·(glen + 1))).
std::int64_t amd_iwlen(std::int64_t n, std::int64_t glen);

// AMD ordering of the graph (xadj, adjncy) of n vertices into perm and iperm (n each).
// xadj(1..n) is overwritten with the assembly tree. Allocates the core's workspace: iwlen
// entries and six (order_amd8: eight) arrays of n, of the core's width; throws std::bad_alloc
// when they cannot be obtained.
void order_amd4(std::int32_t n, std::span<std::int32_t> xadj, std::span<const std::int32_t> adjncy,
                std::span<std::int32_t> perm, std::span<std::int32_t> iperm);
void order_amd8(std::int32_t n, std::span<std::int64_t> xadj, std::span<const std::int32_t> adjncy,
                std::span<std::int32_t> perm, std::span<std::int32_t> iperm);

// The threshold of AMDPRE: trunc(sqrt(n)·factor), kept within 0..n (a negative or NaN factor
// counts as 0, a threshold past n finds no dense row).
std::int32_t dense_threshold(std::int32_t n, double factor);

// AMDPRE ordering of the pattern (ia, ja) of order n whose ordering graph (xadj with 4-byte
// pointers, adjncy) the caller built: rows whose degree, counted without the dense rows removed
// before them, exceeds dense_threshold(n, factor) are removed greedily (highest degree first),
// the rest is ordered by AMD (amd8 when width is 8, else amd4) and the dense rows follow, the
// first removed last. xadj and adjncy are overwritten. dense_count (when given) receives the
// number of dense rows. At |level| > 2 prints "found a reduced graph" and the statistics of the
// graph given to the core. Degrees above n - 1 (repeated entries) keep their bucket within 1..n.
void order_amdpre(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                  std::span<std::int32_t> xadj, std::span<std::int32_t> adjncy, std::span<std::int32_t> perm,
                  std::span<std::int32_t> iperm, double factor = 1.0, std::int32_t* dense_count = nullptr,
                  std::int32_t level = 0, std::int32_t width = 4);

// The graph of the pattern restricted to the rows with map(i) > 0, in the map's numbering (the
// map numbers the kept rows 1, 2, ... in increasing order): xadj (n+1, 4-byte), adjncy.
void make_reduced_graph(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                        std::span<const std::int32_t> map, std::span<std::int32_t> xadj,
                        std::span<std::int32_t> adjncy);

// The dense-row phase of AMDPRE alone, on a graph with 4- or 8-byte pointers: map (n) receives
// the new number of each kept row (0 for a dense row), dense_list (n) the dense rows in the order
// of their removal; with dense rows the graph is replaced by the reduced graph (8-byte: built
// with 8-byte pointers and counts). dense_count and nsparse receive the counts when given;
// prints "found a reduced graph" at |level| > 2.
void reduce_dense_graph4(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                         std::span<std::int32_t> xadj, std::span<std::int32_t> adjncy, std::span<std::int32_t> map,
                         std::span<std::int32_t> dense_list, double factor, std::int32_t* dense_count,
                         std::int32_t* nsparse, std::int32_t level = 0);
void reduce_dense_graph8(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                         std::span<std::int64_t> xadj, std::span<std::int32_t> adjncy, std::span<std::int32_t> map,
                         std::span<std::int32_t> dense_list, double factor, std::int32_t* dense_count,
                         std::int32_t* nsparse, std::int32_t level = 0);

} // namespace tessaly
