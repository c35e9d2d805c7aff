// APY from packed genotypes (blocks.cpp, elements.cpp, block_file.cpp, scaling.cpp): the blocks
// Gpp, Gpy, Gyy of G built from the packed store, the diagonal and the element list of the matrix
// held in the blocks, the APY block file and the special scaling.
//
// The blocks are in APY positions (core animals first) and follow the triangle rule of the record:
// Gpp is filled and read in its lower triangle. File order (original positions) is reached through
// perm and iperm of the record's partition.
//
// Block file (binary records or text lines), in this order: tag "APYGI "; np, ny, tau; tag "Gpy   "
// and one record per column of Gpy; tag "Gpp   " and one record per column i of Gpp holding rows
// i..np; tag "Gyy   " and one record with Gyy; then, when the writer's record held a partition, the
// tag "XrefID" and one record with the fingerprint of the cross-reference (apy_xref_fingerprint). A
// binary file without the last two records takes 88 + 4 np^2 + 12 np + 8 np ny + 16 ny bytes; the
// fingerprint adds 30. Readers that stop after Gyy read either kind.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "genomic/apy/apy_record.hpp"
#include "runtime/array.hpp"

namespace genomic {

// ---------------------------------------------------------------------------------------------------
// Blocks of G from the packed genotypes

// Adds weight * Zp'Zp to the lower triangle of Gpp, weight * Zp'Zy to Gpy and the diagonal of
// weight * Zy'Zy to Gyy, where column a of Z is the animal's centred genotypes (x - 2 freq) times
// animal_weight(a), 0 for a missing genotype. Sets sum_G (sum of all elements of G, from the column
// sum of Z) and the five block sums. Reads nGen, np, ny, nSNP, nwords, Mp, freq, animal_scale,
// animal_weight, sum2pq and weight; the blocks must have their extents (zeros on the set-up's
// road). Prints the "sum2pq=" line, the three phase lines with their timing lines and the sums.
// Goes through the SNPs in blocks of 4096: allocates Zp (4096 x np), a chunk of 1024 non-core
// columns (4096 x 1024), a vector of 4096 and one of ny reals (fewer rows when nSNP is smaller).
void apy_blocks_from_genotypes(apy& a);

// The same blocks from the caller's frequencies p (nSNP) and per-animal scales (nGen): sum2pq is
// the sum of 2p(1 - p), the weight numerator / sum2pq and w(a) = sqrt(sum2pq / scale(a)); a genotype
// whose unpacked value equals missing counts 0. Blocks not allocated are allocated and zeroed.
// Chunks of block_size non-core animals. Writes neither sum2pq nor weight into the record.
void apy_blocks_from_frequencies(apy& a, std::span<const double> p, std::span<const double> scale,
                                 std::int8_t missing, double numerator);

// T (allocated here with rows 0..3 and columns 1..n): the centred value of each code, T(x, i) =
// x - 2 p(i) for codes 0, 1, 2 and 0 for code 3 (missing).
void make_centring_table(std::int64_t n, std::span<const double> p, rt::Matrix<double>& T);

// The five block averages of G from the block sums and the counts np and ny (a zero count gives an
// infinite or NaN average).
void apy_block_averages(apy& a);

// ---------------------------------------------------------------------------------------------------
// Diagonal and element list

// diag_gi (reallocated with nGen zeros): the diagonal of the matrix in the blocks by original
// position, Gpp(k, k) for core and Gyy(k) for non-core APY positions. Needs iperm.
void apy_diag_gi(apy& a);

// Writes the matrix in the blocks as (first, second, value) elements in original positions, first <=
// second, sorted by the second and then the first: every core-core and core-non-core pair and every
// non-core diagonal element (np(np+1)/2 + np ny + ny elements; pairs of two non-core animals have
// none). Binary: one 16-byte record an element (4-byte first, 4-byte second, 8-byte value). Text: one
// line an element in the given format ("(2(i0,x),f0.12)" goes through a fast writer). Needs perm.
// With verbosity > 0 prints the element counts, their total and np(np + ny) + ny. A failed open,
// write or close stops naming the file (input/output status).
void save_apy_gi_dense(const apy& a, std::string_view file, bool binary, std::string_view format,
                       int verbosity = 0);

// The same elements in block order (Gpp by columns from the diagonal down, then Gpy by columns, then
// Gyy), each as (larger, smaller) original position. Needs iperm.
void save_apy_gi_dense_blockwise(const apy& a, std::string_view file, bool binary, std::string_view format);

// ---------------------------------------------------------------------------------------------------
// Block file

// Fingerprint of the cross-reference of the record's partition: a 64-bit hash of nGen and, for each
// line in file order, ids(line) (0 when ids is empty) and its core flag. ids: empty, or nGen animal
// identifiers in file order (the set-up passes genId). Needs is_proven.
std::uint64_t apy_xref_fingerprint(const apy& a, std::span<const std::int32_t> ids = {});

// Writes the block file from np, ny, Gpp (lower triangle), Gpy and Gyy, with tau in its header, and
// the fingerprint of the partition when the record holds one (is_proven of nGen >= 1 entries).
// Prints " Saved as binary unformatted" or " Saved as text format". The text form writes each value
// in the shortest form that reads back to the same number (format is not used: a format of element
// lines does not fit records of reals). A failed open, write or close stops naming the file.
void save_apy_gi_blocks(const apy& a, std::string_view file, bool binary, std::string_view format, double tau,
                        std::span<const std::int32_t> ids = {});

// Reads a block file into Gpp (lower triangle; the strict upper triangle keeps its values), Gpy
// and Gyy, which must have the extents np x np, np x ny and ny of the record. Checks the tags, then
// the file's np and ny against the record's and the extents of the blocks before any block is
// touched; prints the tau note when the file's tau is not 1. When the file carries a fingerprint
// and the record a partition, a different fingerprint stops with the "incompatible" message (after
// the blocks were read). Stops (each message on standard output):
//   "ERROR: readApyGblocks() fild not found."        binary file missing or unreadable (status 2)
//   "ERROR: readApyGblocks() invalid file content"    a wrong tag (status 1), or a read that fails:
//                                                     end of file, short record, bad number (status 2)
//   "ERROR: readApyGblocks() file content incompatible with XrefID"   other np or ny, other animals
//   "ERROR: readApyGblocks() Gpp,Gpy,Gyy not allocated"               a block without its extents
// A missing text file stops as an input/output failure naming it.
void readApyGblocks(apy& a, std::string_view file, bool binary, double tau, std::span<const std::int32_t> ids = {});

// ---------------------------------------------------------------------------------------------------
// Special scaling

// With diag_Gpp on, zeroes the off-diagonal elements of Gpp (both triangles); then multiplies Gpp
// (whole), Gpy and Gyy by wtau_Gpp, wtau_Gpy and wtau_Gyy, each that is not exactly 1 and whose
// block is allocated. Every step that applies prints its line first.
void apy_special_scaling(apy& a);

} // namespace genomic
