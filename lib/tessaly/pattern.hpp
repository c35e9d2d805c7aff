// Tessaly compressed-row patterns: checks and searches of an upper-stored pattern (ia, ja), the
// symmetric graph without the diagonal in the input numbering or in the numbering of a map, and
// the upper pattern of the permuted matrix.
//
// ia has n+1 4-byte row pointers from 1, ja the column numbers of row i at ia(i) .. ia(i+1)-1.
// A graph is a pointer array (xadj, 4- or 8-byte, n+1 entries, xadj(1) = 1) and 4-byte lists:
// the neighbours of vertex v are adjncy(xadj(v) .. xadj(v+1)-1), in the order in which the walk
// by rows (rows ascending, entries of a row as stored) meets them. The builders assume a pattern
// that the checks accept; they skip entries whose column or map lies outside 1..n.
#pragma once
#include <cstdint>
#include <span>

namespace tessaly {

// The largest graph or workspace that 4-byte pointers take (2^31 - 2).
inline constexpr std::int64_t graph_limit = 2147483646;

// The pattern check of the solver's steps: 0 for a well-formed pattern; -1 when ia(1) is not 1 (or
// ia holds fewer than n+1 pointers); -(i+1) for the first row i whose end pointer ia(i+1) is not
// positive or lies below ia(i) (a row that would run backwards); otherwise the first position p
// of ja (1 .. ia(n+1)-1) whose column lies outside 1..n, or that lies past the end of ja. It does
// not look at the order of the columns or at repeated entries.
std::int32_t check_ija(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja);

// Entries of the symmetric graph of the pattern: 2 for every stored entry off the diagonal
// (columns are not checked); 0 for n < 1.
std::int64_t get_size_for_graph_robust(std::int32_t n, std::span<const std::int32_t> ia,
                                       std::span<const std::int32_t> ja);

// The ordering graph of the pattern in its own numbering: xadj (n+1, 4- or 8-byte) and adjncy
// (at least get_size_for_graph_robust entries), both zeroed first; the diagonal and columns
// outside 1..n are left out. Returns 0, or 1 when the n counts cannot be obtained (the graph
// stays zeroed).
std::int32_t make_order_graph(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                              std::span<std::int32_t> xadj, std::span<std::int32_t> adjncy);
std::int32_t make_order_graph(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                              std::span<std::int64_t> xadj, std::span<std::int32_t> adjncy);

// The graph of the pattern renumbered by map (the ordering step passes iperm): a stored entry
// (i, j) joins map(i) and map(j) unless they are equal. 4- or 8-byte pointers (n+1); allocates n
// counts of the same width.
void make_graph4(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                 std::span<const std::int32_t> map, std::span<std::int32_t> xadj, std::span<std::int32_t> adjncy);
void make_graph8(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                 std::span<const std::int32_t> map, std::span<std::int64_t> xadj, std::span<std::int32_t> adjncy);

// Position k of entry (i, j), i <= j, in row i (the first one met by a scan of the row), 0 when
// absent or i > j.
std::int64_t find_ija_element(std::int32_t i, std::int32_t j, std::span<const std::int32_t> ia,
                              std::span<const std::int32_t> ja);
// The value a(k) of entry (i, j) found so, and k; 0.0 and k = 0 when absent.
double get_ija_element(std::int32_t i, std::int32_t j, std::span<const std::int32_t> ia,
                       std::span<const std::int32_t> ja, std::span<const double> a, std::int64_t& k);

// The first position k, rows in order, whose column is below 1; 0 if none.
std::int64_t find_bad_column_index(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja);

// -i for the first row i whose ia(i) or ia(i+1)-1 is below 1 (an empty first row counts);
// otherwise the first position k, rows in order, whose column lies outside 1..n (or past the end
// of ja); 0 when neither. It checks nothing else.
std::int64_t check_ija_pattern(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja);

// Graph of A + A' without the diagonal, 8-byte pointers (start: n+1). start and adj are zeroed
// first; adj needs twice the stored off-diagonal entries. status (when given): 0, or 1 when the
// counts (n 8-byte) cannot be obtained, leaving start and adj zeroed.
void make_full_graph8(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                      std::span<std::int64_t> start, std::span<std::int32_t> adj, std::int32_t* status = nullptr);

// Graph of the kept vertices (map(i) > 0: the vertex's new number) with 8-byte pointers; the map
// numbers the kept vertices 1, 2, ... Entries of dropped vertices are left out. Allocates n
// 8-byte counts.
void make_mapped_graph8(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                        std::span<const std::int32_t> map, std::span<std::int64_t> start,
                        std::span<std::int32_t> adj);

// Upper pattern, diagonal included, of the matrix renumbered by map (new = map(old)): entry
// (p, q) goes to row min(p, q) as max(p, q), rows in the order of the walk. start: n+1 4-byte
// pointers; adj as many entries as ia(n+1)-1. An entry given in both triangles occurs twice.
void make_permuted_upper_pattern(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                                 std::span<const std::int32_t> map, std::span<std::int32_t> start,
                                 std::span<std::int32_t> adj);
// The same, with the diagonal entry (p, p) for every input row without entries (adj needs room
// for them), and with every row sorted ascending when sort is set.
void make_permuted_upper_pattern_sorted(std::int32_t n, std::span<const std::int32_t> ia,
                                        std::span<const std::int32_t> ja, std::span<const std::int32_t> map,
                                        std::span<std::int32_t> start, std::span<std::int32_t> adj,
                                        bool sort = false);

} // namespace tessaly
