// Tessaly trees and supernodes: the elimination tree of a graph, its postorder and the ordering
// composed with it, the clock of the steps, the supernode partition of a postordered factor, its
// split into panels and the supernodal tree.
//
// Arrays are 1-based spans, 4-byte unless stated; graphs are (xadj, adjncy) as in pattern.hpp,
// with 4- or 8-byte pointers. parent(v) is the elimination-tree parent of v (always larger), 0
// for a root. The kernels allocate at most a few work arrays of n entries and print nothing.
#pragma once
#include <cstdint>
#include <span>

namespace tessaly {

// Elimination tree of the graph (xadj, adjncy) of n vertices: for each vertex i and each
// neighbour m < i, the path from m is followed to its current root (each ancestor visited is
// redirected to i) and that root gets parent i. Only the lower triangle counts, so the order of
// the lists does not matter. Allocates n ancestor links.
void find_etree4(std::int32_t n, std::span<const std::int32_t> xadj, std::span<const std::int32_t> adjncy,
                 std::span<std::int32_t> parent);
void find_etree8(std::int32_t n, std::span<const std::int64_t> xadj, std::span<const std::int32_t> adjncy,
                 std::span<std::int32_t> parent);

// Graph, then tree, of the pattern (ia, ja) renumbered by map, in one call: 8-byte pointers when
// the graph has more than 2147483646 entries. Status 0, or 1 when the graph cannot be obtained.
std::int32_t build_etree(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                         std::span<const std::int32_t> map, std::span<std::int32_t> parent);

// Postorder of the forest parent: post(k) is the vertex visited k-th; children come before their
// parent in increasing order, the trees one after another by increasing root. Not recursive
// (an explicit stack of at most n entries). Allocates 3n work entries.
void postorder_perm(std::int32_t n, std::span<const std::int32_t> parent, std::span<std::int32_t> post);

// Composes the ordering with the postorder: perm(k) becomes the old perm(post(k)), parent is
// renumbered to the new positions, post becomes the identity and iperm the inverse of perm.
// Allocates 2n work entries.
void apply_postorder(std::int32_t n, std::span<std::int32_t> parent, std::span<std::int32_t> post,
                     std::span<std::int32_t> perm, std::span<std::int32_t> iperm);

// Wall-clock seconds between two counts of the solver's clock (10000 counts a second), one wrap
// past its largest count (2147483647) corrected.
double elapsed_clock(std::int32_t start, std::int32_t end);

// Maximal supernodes of a postordered factor with column counts colcount (8-byte): column j+1
// joins the supernode that starts at f while parent(j) = j+1 and colcount(f) =
// colcount(j+1) + (j+1-f). Returns their number; mark_supernodes also stores the first column of
// each in xsuper (ns+1 entries, xsuper(ns+1) = n+1) when it is given (not empty).
std::int32_t count_supernodes(std::int32_t n, std::span<const std::int32_t> parent,
                              std::span<const std::int64_t> colcount);
std::int32_t mark_supernodes(std::int32_t n, std::span<const std::int32_t> parent,
                             std::span<const std::int64_t> colcount, std::span<std::int32_t> xsuper);

// The panels of the supernodes: a root (sparent(s) <= 0) stays one panel, any other supernode is
// cut into ceil(width / size) panels of size columns (the last one takes the rest; a size below 1
// cuts nothing).
struct panel_plan {
  std::int32_t split = 0;   // supernodes cut into more than one panel
  std::int64_t panels = 0;  // panels in all
};
panel_plan count_supernode_panels(std::int32_t ns, std::span<const std::int32_t> xsuper,
                                  std::span<const std::int32_t> sparent, std::int32_t size);
// The same, storing the first column of every panel (panels+1 entries, the last one xsuper(ns+1))
// in starts when it is given (not empty).
panel_plan plan_supernode_panels(std::int32_t ns, std::span<const std::int32_t> xsuper,
                                 std::span<const std::int32_t> sparent, std::int32_t size,
                                 std::span<std::int32_t> starts);

// The supernodal tree: sparent(s) = the supernode that holds the tree parent of the last column
// of s (0 for a root), sparent(ns) = 0. ns >= 1. The search goes upward from s (a binary search
// over the ascending first columns).
void find_supernode_parents(std::span<const std::int32_t> parent, std::int32_t ns,
                            std::span<const std::int32_t> xsuper, std::span<std::int32_t> sparent);

} // namespace tessaly
