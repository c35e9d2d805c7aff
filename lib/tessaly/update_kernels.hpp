// Tessaly update kernels: the assembly of a supernodal multifrontal factorization (the extend-add
// of a child's update matrix into its parent's frontal matrix, from a stack of update records,
// and by sorted keys), relative indices, the packing and copying of lower triangles between
// storage forms, and the steps of the left-looking factorization as routines of their own.
//
// Arrays are 1-based in their contents (relative indices, rows, positions) and passed as
// pointers to their first element. The frontal matrix of a supernode with t columns and W rows
// below (R = t + W) is F11 (t x t, leading dimension t), F21 (W x t, leading dimension W) and F22
// (W x W, leading dimension W, unless a kernel names another form). A child's update matrix of
// order m comes with its relative indices rel(1..m), ascending and counted from the top of the
// front: 1..t are the supernode's columns, t+1..R its rows below. Its entry (j, i), j >= i, goes
// to F11(rel(j), rel(i)) when rel(j) <= t, to F21(rel(j)-t, rel(i)) when rel(i) <= t < rel(j)
// and to F22(rel(j)-t, rel(i)-t) when rel(i) > t. Every extend-add zeroes each source entry as it
// reads it, so that the update buffer is empty again after the assembly.
//
// The packed triangle of order m holds the lower triangle by columns: entry (i, j), i >= j, at
// packed_lower_position(i, j, m) (layout.hpp). The kernels trust their arguments (indices inside
// the front, counts within the arrays) unless a comment says otherwise.
#pragma once
#include <cstdint>

namespace tessaly {

// The extend-add of a packed-triangle source of order m into a front with F22 in full form, one
// test of the relative indices per entry. Zeroes src.
void mf_extend_add(std::int32_t t, std::int32_t W, double* F11, double* F21, double* F22, std::int32_t m,
                   const std::int32_t* rel, double* src);

// The same front as mf_extend_add, with the relative indices tested once per update: the s leading
// indices that are at most t give columns 1..s into F11 and F21, the rest columns into F22.
// Zeroes src.
void mf_extend_add_split(std::int32_t t, std::int32_t W, double* F11, double* F21, double* F22,
                         std::int32_t m, const std::int32_t* rel, double* src);

// The number of leading relative indices that are at most t (0 when m < 1).
std::int32_t leading_columns(std::int32_t m, const std::int32_t* rel, std::int32_t t);

} // namespace tessaly
