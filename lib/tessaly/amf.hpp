// Tessaly approximate minimum fill: the AMF cores (4- and 8-byte integers, one body) and their
// preparing entries on an ordering graph.
//
// AMD's quotient-graph elimination (elements, absorption, mass elimination, supervariables)
// with the next pivot chosen by an approximate fill score instead of the approximate degree.
// Scores up to n have a bucket each; higher ones share buckets of n div 8 scores, in which the
// smallest score nearest the list head is the pivot. The cores also take a weighted graph and
// halo variables (a negative len), which are never pivots and come last as one block.
#pragma once
#include <cstdint>
#include <span>

namespace tessaly {

// The AMF core, 1-based arrays of its integer width (as amd4 in amd.hpp unless stated):
//   nbuckets: score buckets (the preparing entries pass 2n); head holds nbuckets + 2 entries,
//     buckets 0 .. nbuckets and the halo list last;
//   len (n): a negative length marks a halo variable (-(n+1): one with an empty list);
//   nv (n): nv(1) < 0 asks for unit weights, else the weights;
//   fscore (n): work (the scores).
// Returns maxmem. With halo variables whose weights do not add up, ncmpa = -(n+1) and no
// positions are produced. Stops with "AMF internal error" (ncmpa = -n) when no bucket holds a
// pivot while variables are left, which a valid graph never reaches.
std::int32_t amf4(std::int32_t n, std::int32_t nbuckets, std::int32_t iwlen, std::span<std::int32_t> pe,
                  std::int32_t& pfree, std::span<std::int32_t> len, std::span<std::int32_t> iw,
                  std::span<std::int32_t> nv, std::span<std::int32_t> elen, std::span<std::int32_t> last,
                  std::int32_t& ncmpa, std::span<std::int32_t> degree, std::span<std::int32_t> fscore,
                  std::span<std::int32_t> next, std::span<std::int32_t> w, std::span<std::int32_t> head);
std::int64_t amf8(std::int64_t n, std::int64_t nbuckets, std::int64_t iwlen, std::span<std::int64_t> pe,
                  std::int64_t& pfree, std::span<std::int64_t> len, std::span<std::int64_t> iw,
                  std::span<std::int64_t> nv, std::span<std::int64_t> elen, std::span<std::int64_t> last,
                  std::int64_t& ncmpa, std::span<std::int64_t> degree, std::span<std::int64_t> fscore,
                  std::span<std::int64_t> next, std::span<std::int64_t> w, std::span<std::int64_t> head);

// The integer score of a fill estimate s in the 4-byte core: the nearest integer while
// s < 2147483646, else that of s / n while below the limit, else 2147483646; and in the 8-byte
// core, with the limit 2^63 and the cap 9223372036854775806.
std::int32_t amf_score4(double s, std::int32_t n);
std::int64_t amf_score8(double s, std::int64_t n);

// AMF ordering of the graph (xadj, adjncy) of n vertices into perm and iperm. xadj(1..n) is
// overwritten with the assembly tree. Allocates the core's workspace (iwlen entries, seven or
// eight arrays of n and 2n + 2 bucket heads); throws std::bad_alloc when it cannot be obtained.
void order_amf4(std::int32_t n, std::span<std::int32_t> xadj, std::span<const std::int32_t> adjncy,
                std::span<std::int32_t> perm, std::span<std::int32_t> iperm);
void order_amf8(std::int32_t n, std::span<std::int64_t> xadj, std::span<const std::int32_t> adjncy,
                std::span<std::int32_t> perm, std::span<std::int32_t> iperm);

} // namespace tessaly
