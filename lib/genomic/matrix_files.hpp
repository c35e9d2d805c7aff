// Relationship-matrix files (matrix_write.cpp, matrix_read.cpp): writers and readers of the genomic
// matrices (G, A22, their inverses and differences) in the new and the old layout, as text or
// binary records, by positions, pedigree numbers or original identifiers; old-layout variants for
// half- and hash-stored matrices.
//
// Positions 1..n are genotype positions: row and column k belong to the k-th genotyped animal (the
// k-th line of the cross-reference file). File names lose their trailing blanks and are otherwise
// used whole. Every routine opens its file, does its work and closes it before it returns.
//
// Layouts, one record or line per element, no header:
//   new, numbers       text "(2(i0,x),f0.12)" i j value, or a 16-byte record (int32 i, int32 j,
//                      real8 value); upper triangle, column by column.
//   new, pedigree no.  text as above with genId(i) genId(j), every (i, j) column by column for which
//                      genId(i) <= genId(j).
//   new, original ids  text "(2(A,1X),F0.8)" with trimmed identifiers, full matrix; or a 58-byte
//                      record (25-byte identifiers of row and column, real8), upper triangle.
//   old, numbers       text "(4i10,f20.12)" i j genId(i) genId(j) value, or a 24-byte record of
//                      four int32 and a real8; full matrix.
//   old, original ids  text "(2(A,1X),F12.4)" with 25-character identifiers; full matrix.
//   dense print        "(10000f12.4)", one row per line (no reader).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/db_hash.hpp"
#include "sparse/sparse.hpp"

namespace genomic {

// What the files need to know of the animals. genId[k-1] is the pedigree number of genotyped
// animal k; gen_number[p-1] the genotype number of pedigree animal p (0: not genotyped) and
// OrigID[p-1] its original identifier (25 characters, trailing blanks optional); origid_table maps
// an original identifier to its pedigree number (fields "OrigID" and "ren"); sire[p-1] and
// dam[p-1] are the parents of pedigree animal p (0 unknown). A routine reads only the members its
// layout needs.
struct genotyped_animals {
  std::span<const std::int32_t> genId;
  std::span<const std::int32_t> gen_number;
  std::span<const std::string> OrigID;
  common::db_hash* origid_table = nullptr;
  std::span<const std::int32_t> sire = {};
  std::span<const std::int32_t> dam = {};
};

// Layout choices of the writers; an absent choice is off.
struct matrix_file_flags {
  bool lbin = false;      // binary records
  bool origID = false;    // original identifiers (takes precedence over pedID and skipZeros)
  bool pedID = false;     // pedigree numbers; new-layout text only
  bool skipZeros = false; // leave out elements equal to 0.0 (a NaN is written); new-layout binary only
};

// ---- Writers ---------------------------------------------------------------------------------

// Writes M to file in the new layout. kind absent: the dense print (lbin stops with "wrong option
// lbin and matrix not allowed" after creating the file); kind beginning "int": the layout the flags
// choose ("Test option lbin and origID" is printed before binary original identifiers); any other
// kind: an empty file. A blank file name prints "error in printGmA22_densem" and stops. pedID needs
// ids.genId, origID also ids.OrigID; a genId of another length than M's order, or one outside the
// pedigree, stops.
void printGmA22_densem(const sparse::densem& M, std::string_view file, std::optional<std::string_view> kind,
                       matrix_file_flags flags = {}, const genotyped_animals& ids = {});

// The same in the old layout (pedID and skipZeros are not used). Binary with origID prints "wrong
// option lbin and OrigID not allowed" and stops after creating the file.
void printGmA22_densem_old(const sparse::densem& M, std::string_view file, std::optional<std::string_view> kind,
                           matrix_file_flags flags, const genotyped_animals& ids);

// Old numbers layout of a half-stored matrix: its upper triangle row by row (i = 1..n, j = i..n).
// kind absent: the whole symmetric matrix, one row per line, "(10000(f12.4,x))". Stops as the
// dense writer does.
void printGmA22_dense_symm_old(const sparse::dense_symm& S, std::string_view file,
                               std::optional<std::string_view> kind, bool lbin,
                               std::span<const std::int32_t> genId);

// Old numbers layout of a hash-stored matrix in pedigree numbering: one record per occupied slot in
// table order, holding the genotype numbers a, b of the slot's animals r, c (0 for an animal without
// genotype or outside gen_number), then r, c and the value. kind absent: a dense print of order
// H.n with the value at (a, b) (and (b, a) in upper storage), leaving out elements of animals
// without genotype; it allocates that n x n matrix for the call. Stops as the dense writer does.
void printGmA22_sparse_hashm_old(const sparse::sparse_hashm& H, std::string_view file,
                                 std::optional<std::string_view> kind, bool lbin,
                                 std::span<const std::int32_t> gen_number);

// ---- Readers ---------------------------------------------------------------------------------
//
// Every reader stops on a missing file ("Error in open "name" file not exist", input/output
// failure), makes its matrix anew with zeros and adds each element into it (repeated elements add
// up), reading until the end of the file or the first element that does not read (text is read
// free-format: blanks or commas, a line may hold more values). It then prints the count and
// "elements read from: " with the name; most readers then stop on an empty file with " No
// elements read from matrix !!!!" and a hint naming the columns. A position outside 1..n, or an
// identifier of an animal without genotype, stops with a message naming the file and the line or
// record.

// New numbers layout into M of order ngen, mirrored. The first element off the diagonal fixes the
// triangle; one in the other triangle later prints "Mixed upper and lower diagonals or full storage
// in old format" and stops.
void read_matrix_ijv(sparse::densem& M, std::string_view file, bool lbin, std::int32_t ngen);

// As read_matrix_ijv with ngen the length of ids.genId; with lbin and origID on it reads the binary
// original-identifier records instead (no triangle check), each identifier looked up in
// ids.origid_table ("ERROR Orig_id" ... "not found" stops) and placed by ids.gen_number.
void read_matrix_origid(sparse::densem& M, std::string_view file, bool lbin, bool origID,
                        const genotyped_animals& ids);

// Original-identifier text of either layout into M of order ids.genId's length, not mirrored: each
// line split at blanks (at most 64 words), words 1 and 2 the identifiers, word 3 the value. A line
// without a readable third word is an input failure naming the file and line. binaries_files
// chooses the hint of an empty file.
void read_matrix_origid_text(sparse::densem& M, std::string_view file, const genotyped_animals& ids,
                             bool binaries_files);

// Old numbers layout into M of order genId's length, not mirrored. An element whose li or lj is
// not genId(i) or genId(j) prints " READGmA22_DENSEM: vector genId not match data file: " with
// the name, i, genId(i), j and genId(j), then "or other format", and stops.
void READGmA22_DENSEM(sparse::densem& M, std::string_view file, bool lbin, std::span<const std::int32_t> genId);

// Old numbers layout into H (order genId's length, upper storage), each value at (genId(i),
// genId(j)); the same check without "or other format"; an empty file is not an error.
void READGmA22_SPARSE_HASHM(sparse::sparse_hashm& H, std::string_view file, bool lbin,
                            std::span<const std::int32_t> genId);

// Old numbers layout into S (order genId's length), elements with i <= j only (the others are
// skipped); the check as READGmA22_SPARSE_HASHM; an empty file is not an error.
void READGmA22_DENSE_SYMM(sparse::dense_symm& S, std::string_view file, bool lbin,
                          std::span<const std::int32_t> genId);

} // namespace genomic
