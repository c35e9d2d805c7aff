// Tessaly's older entries: the earlier ordering entries (nested dissection and multiple minimum
// degree in 4- and 8-byte form, the merge of set-apart dense rows, the obsolete graph size), the
// utilities on supernodes and per-column row lists, and the earlier symbolic analysis with its
// storage counts and factor structure. No step of the solver calls them; they share the bodies
// of the live kernels (symbolic.hpp, etree.hpp).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/array.hpp"
#include "sparse/views.hpp"
#include "tessaly/state.hpp"
#include "tessaly/symbolic.hpp"

namespace tessaly {

// ---------------------------------------------------------------------------------------------
// Ordering entries with the argument list (n, xadj, adjncy, perm, iperm)
// ---------------------------------------------------------------------------------------------

// The nested-dissection placeholder through a cleared option table that takes the 8 options
// when given: prints its caution line and returns the identity.
void METIS_NodeND4(std::int32_t n, std::span<const std::int32_t> xadj, std::span<const std::int32_t> adjncy,
                   std::span<std::int32_t> perm, std::span<std::int32_t> iperm,
                   std::optional<std::span<const std::int32_t>> options = std::nullopt);
// Not built: prints "ERROR: METIS_NodeND8 is not implemented yet." and stops the run.
[[noreturn]] void METIS_NodeND8(std::int64_t n, std::span<const std::int64_t> xadj,
                                std::span<const std::int32_t> adjncy, std::span<std::int64_t> perm,
                                std::span<std::int64_t> iperm);
// Multiple minimum degree (Varnex's GENMMD) with four work arrays of n entries, delta 0 when
// absent; perm and iperm filled, the subscript count returned when asked. adjncy is overwritten
// (GENMMD keeps its quotient graph there).
void GENMMD4(std::int32_t n, std::span<const std::int32_t> xadj, std::span<std::int32_t> adjncy,
             std::span<std::int32_t> perm, std::span<std::int32_t> iperm, std::optional<std::int32_t> delta = std::nullopt,
             std::int32_t* nofsub = nullptr);
// Not built: prints "ERROR: GENMMD8 is not implemented yet." and stops the run.
[[noreturn]] void GENMMD8(std::int64_t n, std::span<const std::int64_t> xadj, std::span<const std::int32_t> adjncy,
                          std::span<std::int64_t> perm, std::span<std::int64_t> iperm, std::int64_t delta,
                          std::int64_t* nofsub = nullptr);

// The ordering of all n variables from the ordering of the kept ones (map(k) > 0: the variable's
// number in the reduced graph; iperm in: the reduced inverse ordering) and the m dense rows of
// dense: perm(iperm(map(k))) = k, then perm(offset + k) = dense(m - k + 1), and iperm becomes the
// inverse of perm.
void merge_dense_rows(std::int32_t n, std::span<const std::int32_t> map, std::span<const std::int32_t> dense,
                      std::span<std::int32_t> perm, std::span<std::int32_t> iperm, std::int32_t m,
                      std::int32_t offset);

// Obsolete: prints "This function (get_size_for_graph) is obsolete." and "You have to use new
// function [get_size_for_graph_robust(n,ia,ja) ]." and stops the run.
[[noreturn]] void get_size_for_graph(std::int32_t, std::int32_t);

// ---------------------------------------------------------------------------------------------
// Supernode and row-list utilities
// ---------------------------------------------------------------------------------------------

// The supernodes of mark_supernodes (ns returned, xsuper when given) and, when colsn is given,
// colsn(j) = the supernode of every column.
std::int32_t find_supernodes(std::int32_t n, std::span<const std::int32_t> parent,
                             std::span<const std::int64_t> colcount, std::span<std::int32_t> xsuper = {},
                             std::span<std::int32_t> colsn = {});

// 0 when snode(1..ns+1) increases strictly; otherwise prints "ERROR: snode is not sorted and/or
// has duplicate data." and returns the first s with snode(s+1) <= snode(s). Does not stop.
std::int32_t check_snode(std::int32_t ns, std::span<const std::int32_t> snode);

// The supernodal tree (find_supernode_parents under its older name).
void search_supernode_parents(std::span<const std::int32_t> parent, std::int32_t ns,
                              std::span<const std::int32_t> xsuper, std::span<std::int32_t> sparent);

// A per-column row list of the older analysis: count, value, the owner column whose list it
// shares (0: it holds its own) and the offset into it, and the own list. value is 64-bit: the
// row sums it is meant for pass 2^31.
struct column_list {
  std::int32_t count = 0;
  std::int64_t value = 0;
  std::int32_t owner = 0, offset = 0;
  rt::Array<std::int32_t> list;
};

// Record j (1-based in records) gets count c, the value and its own list(1..c); owner and offset
// are left. Status 1.
void set_column_list(std::span<column_list> records, std::int32_t j, std::int32_t c, std::int64_t value,
                     std::span<const std::int32_t> list, std::int32_t& status);
// Shares the list of the owner d of column j-1 (j-1 itself when it holds its own) when count(d) =
// c + dist (dist = j - d), value = value(d) minus the sum of the first dist entries of d's list,
// and list(k) = d's entry dist + k for k = 1..c: count c, the value, owner d, offset j - d + 1 and
// no list, status 0. Otherwise as set_column_list with owner and offset 0, status 1. Column 1
// never shares. Only d's list is read past the c entries of list.
void set_column_list_shared(std::span<column_list> records, std::int32_t j, std::int32_t c, std::int64_t value,
                            std::span<const std::int32_t> list, std::int32_t& status);

// The factor layout of the supernodes xsuper with panel size p (the layout step of symfac): the
// rows below come from the own lists of the records of the supernodes' first columns.
void build_factor_layout(std::int32_t, std::span<const std::int64_t> colcount, std::int32_t ns,
                         std::span<const std::int32_t> xsuper, std::span<std::int64_t> xvalue,
                         std::span<std::int64_t> xrow, std::span<std::int32_t> rowind, std::span<std::int32_t> colsn,
                         std::int64_t p, std::span<const column_list> records);

// a(i,i) = 0 for every i whose flag (bit 0) is set; a is n x n with leading dimension lda.
void zero_flagged_diagonal(std::int32_t n, sparse::mat_ref<double> a, std::span<const std::int32_t> flags);

// dst(j) = src(index(s + j - 1)), j = 1..k.
void gather_by_index(std::int64_t s, std::int64_t k, std::span<const std::int32_t> index,
                     std::span<const double> src, std::span<double> dst);

// ---------------------------------------------------------------------------------------------
// The older symbolic analysis
// ---------------------------------------------------------------------------------------------

// Storage of a partition with the supernodal tree sparent and panel size p: |Lx| = the sum of
// colcount plus each diagonal block's square (or, for a root wider than p, its panel-packed
// size) less its lower triangle; firsts and below as supernode_storage_totals. ns <= 0: |Lx| is
// the sum of colcount, firsts = below = 0.
storage_totals factor_storage_counts(std::int32_t n, std::span<const std::int64_t> colcount, std::int32_t ns,
                                     std::span<const std::int32_t> xsuper, std::span<const std::int32_t> sparent,
                                     std::int64_t p);

// The layout outputs of the second form of find_factor_structure.
struct factor_structure_layout {
  std::int32_t ns = 0;
  std::span<const std::int32_t> xsuper;
  std::span<std::int64_t> xvalue, xrow;
  std::span<std::int32_t> rowind, colsn;
  std::int64_t p = 0;
};

// Column counts (colcount, n) of the factor of the graph (xadj, adjncy) in its own numbering,
// the tree taken from the structure itself (the parent of a column is its first row below).
// capacity: a capacity of at most 0 becomes max(100, xadj(n+1), trunc(10 xadj(n+1))); on return
// it is the place, in the rows of the columns laid end to end, where the last column's rows
// start. With layout, also fills xvalue, xrow, rowind and colsn for the partition given.
void find_factor_structure(std::int32_t n, std::span<const std::int32_t> xadj, std::span<const std::int32_t> adjncy,
                           std::int64_t& capacity, std::span<std::int64_t> colcount,
                           std::optional<factor_structure_layout> layout = std::nullopt);

// The older symbolic factorization step: status 3 below step 10, 4 when n or ia(n+1)-1 differs
// from integer parameters 41 and 42, 91 for a pattern that check_ija rejects, 1 when a work array
// of the analysis cannot be obtained, 4 when the factor layout cannot, 90 when the value pointers
// do not end at |Lx| + 1. It postorders the ordering, computes the counts and structure from
// the permuted graph, and lays out the factor as symfac does (the diagonal positions included);
// on success the state holds the renumbered ordering, the layout, cflag and sx2, step 20 and the
// parameters of symfac. A failure leaves the state as it was.
std::int32_t symfac_old(solver_state& s, std::int32_t n, std::span<const std::int32_t> ia,
                        std::span<const std::int32_t> ja, std::int32_t level = 0);

} // namespace tessaly
