// Varnex orderings and symbolic factorization: the graph of an upper-stored compressed-row
// matrix, the multiple minimum degree ordering GENMMD (also the minimum-degree method of the
// Tessaly ordering layer), the quotient minimum degree ordering GENQMD and the symbolic
// factorization SMBFCT with compressed row numbers.
//
// All routines index their arrays from 1 in the text below (x(1) is the first element of the
// span) and allocate nothing: every list and work vector is a slice handed in by the caller.
// Spans must be at least as long as stated; test builds check every index.
#pragma once
#include <cstdint>
#include <span>

namespace varnex {

// Graph of the symmetric matrix whose upper triangle is held in the compressed rows ia (n+1)
// and ja: an edge {i, j} for every stored entry of row i with column j != i and 1 <= j <= n
// (the diagonal and out-of-range columns are skipped). xadj (n+1) receives the list pointers
// (xadj(1) = 1) and adjncy the lists, each edge in the lists of both ends, in the order of the
// walk by rows; a pair stored twice is listed twice. adjncy needs 2·(ia(n+1) − 1) entries at
// most. work holds n counts. For n <= 0 only xadj(1) = 1 is set. The pointers and counts are
// 4-byte, or 8-byte for graphs whose lists pass the 4-byte range.
void build_adjacency(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                     std::span<std::int32_t> xadj, std::span<std::int32_t> adjncy,
                     std::span<std::int32_t> work);
void build_adjacency(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                     std::span<std::int64_t> xadj, std::span<std::int32_t> adjncy,
                     std::span<std::int64_t> work);

// The same graph in the numbering of map (n entries): a stored entry (i, j) joins vertices
// map(i) and map(j). Rows and columns outside 1..n or whose map is outside 1..n (map 0 leaves a
// row out with all its entries) and pairs with map(i) = map(j) are skipped. The lists of the
// vertices are filled in the order of the walk by rows.
void build_adjacency(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                     std::span<const std::int32_t> map, std::span<std::int32_t> xadj,
                     std::span<std::int32_t> adjncy, std::span<std::int32_t> work);
void build_adjacency(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                     std::span<const std::int32_t> map, std::span<std::int64_t> xadj,
                     std::span<std::int32_t> adjncy, std::span<std::int64_t> work);

// Multiple minimum degree ordering of the graph (xadj, adjncy) of n vertices; I is a 4- or
// 8-byte signed integer. Vertices of degree 0 are numbered first, then every pass eliminates an
// independent set of vertices whose external degree is at most the minimum plus delta (delta < 0:
// one vertex per pass), merges indistinguishable vertices and updates the degrees of their
// neighbours. Out: perm(k) = vertex eliminated k-th, invp(perm(k)) = k, and nofsub, the sum over
// the eliminated supernodes of their external degree plus their size minus 1, which bounds the
// compressed row numbers that SMBFCT stores for this order.
// adjncy is overwritten (it holds the quotient graph); xadj is read only. dhead, qsize, llist and
// marker are work vectors of n. Tags restart from 1 (marks below maxint cleared) when they would
// reach maxint, which must exceed n.
template <class I>
void GENMMD(I n, std::span<const I> xadj, std::span<I> adjncy, std::span<I> invp, std::span<I> perm, I delta,
            std::span<I> dhead, std::span<I> qsize, std::span<I> llist, std::span<I> marker, I maxint,
            I& nofsub);

// The four steps of GENMMD, which it calls in turn. While the ordering runs, dforw (invp) and
// dbakw (perm) link the degree lists: dforw(v) is the next vertex of v's list, dbakw(v) the
// previous one or −(degree + 1) at the head of a list, and 0 for a vertex taken out to wait for
// its degree update; an eliminated vertex v has dforw(v) < 0. llist(v) of an uneliminated vertex
// is its degree key: d >= 0 when d is its exact external degree, −(d + 1) when d only bounds it
// from below (GENMMD counts the exact degree when such a vertex reaches the front of the lowest
// list, so every vertex eliminated has the least exact degree).

// Puts every vertex in the degree list of its number of distinct neighbours (dhead(d + 1) heads
// degree d; a vertex goes to the front, so vertices 1 .. n of one degree end up in list order
// n .. 1) with that exact key; qsize = 1, marker 0.
template <class I>
void mmdint(I n, std::span<const I> xadj, std::span<const I> adjncy, std::span<I> dhead, std::span<I> dforw,
            std::span<I> dbakw, std::span<I> qsize, std::span<I> llist, std::span<I> marker);

// Eliminates mdnode (already numbered by its dforw < 0) in the quotient graph: its reach set
// (uneliminated neighbours and the boundaries of the elements next to it) becomes its element
// list, stored in its own adjacency space and, past that, in the space of the elements it
// absorbs; the reach vertices leave their degree lists (keeping their keys), drop the
// neighbours the new element covers and get mdnode instead; a reach vertex left with no other
// neighbour is merged into mdnode (qsize grows). Uses tag as its mark.
template <class I>
void mmdelm(I mdnode, std::span<const I> xadj, std::span<I> adjncy, std::span<I> dhead, std::span<I> dforw,
            std::span<I> dbakw, std::span<I> qsize, std::span<I> llist, std::span<I> marker, I maxint, I tag);

// Puts back into the degree lists every vertex waiting in the element lists of the elements
// linked from ehead through llist. The waiting vertices adjacent to exactly the same two
// elements are merged into one supernode and get their exact degree; the others get a lower
// bound, their old degree less the sizes of the eliminated vertices next to them.
// mdeg (in: the lowest degree list that may be non-empty, as dhead index) is lowered to the
// lowest list that received a vertex. tag is advanced (restarting below maxint).
template <class I>
void mmdupd(I ehead, I n, std::span<const I> xadj, std::span<I> adjncy, I delta, I& mdeg, std::span<I> dhead,
            std::span<I> dforw, std::span<I> dbakw, std::span<I> qsize, std::span<I> llist, std::span<I> marker,
            I maxint, I& tag);

// Final numbering: every representative keeps the number it got when it was eliminated, the
// vertices merged into it take the next numbers in increasing vertex order. On entry invp(v) is
// −number for a representative (qsize(v) > 0) and −(the vertex it was merged into) otherwise;
// on return invp(v) is v's number and perm(invp(v)) = v.
template <class I>
void mmdnum(I n, std::span<I> perm, std::span<I> invp, std::span<const I> qsize);

// Symbolic factorization for the order perm / iperm of the graph (xadj, adjncy): the structure
// of the Cholesky factor L of the permuted matrix in compressed-subscript form. Column j of L
// has fac_colptr(j+1) − fac_colptr(j) off-diagonal entries whose row numbers, increasing, are
// fac_sub(fac_subptr(j)), fac_sub(fac_subptr(j)+1), ...; a column whose rows are the tail of a
// list already stored (a child's list without its first row, or the last list stored) shares
// that stretch. maxu = number of off-diagonal entries of L. maxju: in, the room in fac_sub; out,
// the entries used. rchlnk, mrglnk and marker are work vectors of n.
// flag: 0 done; 1 fac_sub too small (stops at once, outputs incomplete); 2 the entry count of
// L passes max_entries, the 4-byte range unless a test sets less (stops at once). Returns the
// off-diagonal entries of L counted: maxu when done, otherwise the count up to and with the
// column where it stopped.
std::int64_t SMBFCT(std::int32_t n, std::span<const std::int32_t> xadj, std::span<const std::int32_t> adjncy,
                    std::span<const std::int32_t> perm, std::span<const std::int32_t> iperm,
                    std::span<std::int32_t> fac_colptr, std::int32_t& maxu, std::span<std::int32_t> fac_subptr,
                    std::span<std::int32_t> fac_sub, std::int32_t& maxju, std::span<std::int32_t> rchlnk,
                    std::span<std::int32_t> mrglnk, std::span<std::int32_t> marker, std::int32_t& flag,
                    std::int64_t max_entries = 2147483647 - 1);

// Quotient minimum degree ordering (one vertex eliminated at a time, exact external degrees,
// indistinguishable vertices merged). Same graph, perm, iperm and nofsub as GENMMD; adjncy is
// overwritten. deg, marker, rchset, nbrhd, qsize and qlink are work vectors of n. Nothing in the
// system calls it; it is kept as the reference ordering.
void GENQMD(std::int32_t n, std::span<const std::int32_t> xadj, std::span<std::int32_t> adjncy,
            std::span<std::int32_t> perm, std::span<std::int32_t> iperm, std::span<std::int32_t> deg,
            std::span<std::int32_t> marker, std::span<std::int32_t> rchset, std::span<std::int32_t> nbrhd,
            std::span<std::int32_t> qsize, std::span<std::int32_t> qlink, std::int32_t& nofsub);

} // namespace varnex
