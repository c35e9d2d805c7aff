// Tessaly quasi-dense approximate minimum degree: the QAMD cores (4- and 8-byte integers, AMD's
// body with the dense-row handling switched on) and their preparing entries on an ordering graph.
//
// A row whose degree is large against the mean degree leaves the degree lists for a dense list
// while the sparse part is eliminated; when only dense rows are left the quasi-dense ones start
// again with fresh degrees and a larger threshold, and the rows adjacent to everything left are
// eliminated last, together. A run in which no row reaches the threshold is AMD's run.
#pragma once
#include <cstdint>
#include <span>

namespace tessaly {

// The QAMD core. Beyond the arguments of amd4 (amd.hpp), 1-based and of the core's width:
//   totel: total weight of the variables (n with unit weights); head and last hold totel
//     entries, head(totel) heading the dense list;
//   restart_mode: 1 keeps the degree a restarted row had when it became dense and stops the
//     detection; any other value counts its degree again and raises the threshold;
//   thresh: <= 0 sets apart only the rows adjacent to every other variable; >= 1 sets the
//     threshold from the mean and the largest list length;
//   ndense (n): work; nv(1) < 0 on entry asks for unit weights, else nv holds the weights (then
//     degree holds max(n, totel - n) entries).
// Returns maxmem. Stops, after its lines, on the two internal errors of the final dense pivot
// (quasi-dense rows left in the dense list; a total weight other than totel).
std::int32_t qamd4(std::int32_t totel, std::int32_t restart_mode, std::int32_t thresh, std::span<std::int32_t> ndense,
                   std::int32_t n, std::int32_t iwlen, std::span<std::int32_t> pe, std::int32_t& pfree,
                   std::span<std::int32_t> len, std::span<std::int32_t> iw, std::span<std::int32_t> nv,
                   std::span<std::int32_t> elen, std::span<std::int32_t> last, std::int32_t& ncmpa,
                   std::span<std::int32_t> degree, std::span<std::int32_t> head, std::span<std::int32_t> next,
                   std::span<std::int32_t> w);
std::int64_t qamd8(std::int64_t totel, std::int64_t restart_mode, std::int64_t thresh, std::span<std::int64_t> ndense,
                   std::int64_t n, std::int64_t iwlen, std::span<std::int64_t> pe, std::int64_t& pfree,
                   std::span<std::int64_t> len, std::span<std::int64_t> iw, std::span<std::int64_t> nv,
                   std::span<std::int64_t> elen, std::span<std::int64_t> last, std::int64_t& ncmpa,
                   std::span<std::int64_t> degree, std::span<std::int64_t> head, std::span<std::int64_t> next,
                   std::span<std::int64_t> w);

// The first dense-row threshold of a QAMD run (a row whose degree plus weight reaches it is
// dense): totel for thresh <= 0; else, with maxlen = max(min(thresh, n), longest) and
// mean = trunc((pfree - 1) / n), 10·mean + (maxlen - mean) div 10 + 1, or totel when that is
// above totel or below 2. longest is the longest list of the graph.
std::int64_t qamd_threshold(std::int64_t thresh, std::int64_t n, std::int64_t totel, std::int64_t pfree,
                            std::int64_t longest);

// QAMD ordering of the graph (xadj, adjncy) of n vertices (unit weights, automatic threshold,
// restart mode 2) into perm and iperm. xadj(1..n) is overwritten with the assembly tree.
// Allocates the core's workspace (iwlen entries and eight or nine arrays of n); throws
// std::bad_alloc when it cannot be obtained.
void order_qamd4(std::int32_t n, std::span<std::int32_t> xadj, std::span<const std::int32_t> adjncy,
                 std::span<std::int32_t> perm, std::span<std::int32_t> iperm);
void order_qamd8(std::int32_t n, std::span<std::int64_t> xadj, std::span<const std::int32_t> adjncy,
                 std::span<std::int32_t> perm, std::span<std::int32_t> iperm);

} // namespace tessaly
