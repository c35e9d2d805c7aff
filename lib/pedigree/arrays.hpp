// Pedigree arrays (get_ped.cpp, ml_entries.cpp, parents_first.cpp, redped.cpp, utilities.cpp): the
// pedigree arrays of the genomic library and the routines that read and use them: the pedigree
// reader, inbreeding by Meuwissen and Luo on the whole or a reduced pedigree, the reduced pedigree
// of the genotyped animals, parents-first renumbering, the external inbreeding file, the mean and
// processor-time functions, and the utilities of renumbering, inverse blocks and completeness.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pedigree/pedigree.hpp"
#include "pedigree/pedigree_settings.hpp"
#include "runtime/array.hpp"
#include "sparse/sparse.hpp"

namespace pedigree {

// Length of an original identifier.
inline constexpr std::size_t orig_id_len = 25;
// Visits a parents-first walk may make for one starting animal.
inline constexpr std::int64_t walk_budget = 100000;

// The pedigree arrays: one renumbered pedigree per run.
struct pedigree_arrays {
  std::int32_t n = 0;                    // pedigree records (rows of ped)
  rt::Matrix<std::int32_t> ped;          // n x 4: animal, sire, dam (0 unknown), genotype number
  rt::Array<double> f;                   // 0..n inbreeding, f(0) = 0
  std::int32_t maxID = 0;                // largest number in the file, groups included
  rt::Array<std::string> OrigID;         // 0..maxID original ids (with original ids only)
  rt::Array<std::int32_t> yob;           // 1..n year of birth (with original ids only)
  rt::Array<std::int32_t> parent_role;   // 1..n 0 none, 1 sire, 2 dam, 3 both (original ids only)
  bool not_parents_first = false;        // a parent numbered at or after its progeny was met
  void reset();
};

// The process-wide pedigree arrays.
pedigree_arrays& ped_arrays();

// Reads the renumbered pedigree into the pedigree arrays: from file_name opened on unit (unit 1
// when none is given), or from the open unit; rewinds first. Prints the animal count line, removes
// self-parentage (with its line), sets not_parents_first when a parent is numbered at or after its
// progeny (notice with s.msg > 0, once a run), sets parents above n (unknown-parent groups) to 0
// unless keep_groups, allocates f = 0 and, with s.readOrigId, reads original ids, years and roles
// (and fills the original-id table with s.read_orig_matrix). Returns true when this read set
// not_parents_first: the caller then chooses a method that renumbers (A22 method 4). Stops without
// a file name and a unit, on an empty pedigree, on a record whose animal lies outside 1..n or with
// a negative parent (naming the record), on a record that does not read as three integers or that
// the file ends inside (input failure naming the record and line), and with original ids on a line
// of fewer than 10 fields.
bool GET_PED(const std::optional<std::string>& file_name, std::optional<int> unit, const pedigree_settings& s,
             bool keep_groups = false);

// Re-creates f(0..n) (n the rows of ped) filled with value, then f(0) = 0. init_f is the same.
void reset_f(double value = -1.0);
void init_f(double value);

// Mean of the elements x[0], x[stride], ... of x; 0 for an empty vector.
double mean_vector(std::span<const double> x, std::int64_t stride = 1);
// Processor time of the process so far (user plus system), seconds.
float cpu_seconds();

// ---------------------------------------------------------------------------------------------
// Inbreeding

// Meuwissen and Luo on the whole pedigree: first and second parents of animals 1..n (as the set-up
// passes ped columns 2 and 3; they are not changed), coefficients into the module f. With msg > 0
// prints the progress lines (above 10 animals) and the elapsed line. Stops as the kernel does
// (parents not numbered first, f too short).
void inbreeding_ml(std::span<const std::int32_t> first, std::span<const std::int32_t> second, std::int32_t msg);

// The reduced pedigree of the genotyped animals and their ancestors, numbered 1..n.
struct reduced_pedigree {
  std::int32_t n = 0;
  rt::Matrix<std::int32_t> ped; // n x 4: k, sire, dam (reduced numbers, 0 unknown), 0
  rt::Array<std::int32_t> id;   // 1..n number in the full pedigree
  rt::Array<std::int32_t> genid; // 1..ngen reduced number of genotype number j
  rt::Array<double> f;          // 0..n inbreeding
};

// Meuwissen and Luo on a reduced pedigree: coefficients into r.f; columns 2 and 3 of r.ped come back
// with the larger parent first. Elapsed line with msg > 0. Stops when r.f does not have n + 1
// elements.
void inbreeding_ml_redped(reduced_pedigree& r, std::int32_t msg);

// Meuwissen and Luo on the module pedigree in any numbering: renumbers it parents first, computes
// and returns the coefficients by animal number in result (n + 1 entries, result[0] = 0); the
// module f is left at 0. msg as for RenumParenFirst and inbreeding_ml. Stops as RenumParenFirst.
void inbreeding_ml_unordered(std::span<double> result, std::int32_t msg);

// ---------------------------------------------------------------------------------------------
// Parents-first walks

// The parents-first walk (pedigree.hpp) from animal a over parents sire[k], dam[k] and numbers
// order[k] (k = 1..n, entry 0 unused; a parent outside 1..n is unknown, -1 not yet numbered): every
// ancestor without a number is numbered before its progeny, the sire's line first: order[k] =
// ++walk.seq. Each animal the walk reaches without a number counts one visit, as does the start;
// past walk.budget visits it gives up. Returns true when a has a number.
bool walk_parents_first(std::span<const std::int32_t> sire, std::span<const std::int32_t> dam,
                        std::span<std::int32_t> order, parents_first_walk& walk, std::int32_t a);

// Numbers parents first every animal a of 1..n that wanted holds (wanted[a] != -1; every animal when
// wanted is empty), one walk from each in increasing a (sire, dam, order and walk as for
// walk_parents_first; animals with a number keep it). Stops on the first wanted animal left without
// a number (a loop, below one, or more visits than the budget for one start), after its number and
// its row of table (n x 4) and "Animal not renumber, possible loop,Check pedigree!!".
void renumber_parents_first(std::span<const std::int32_t> sire, std::span<const std::int32_t> dam,
                            std::span<std::int32_t> order, parents_first_walk& walk,
                            const rt::Matrix<std::int32_t>& table, std::span<const std::int32_t> wanted = {});

// Renumbers the module pedigree parents first: new_id[k-1] = the animal that gets number k. With
// msg > 0 prints "   Renumber parents first !!". Stops when new_id does not have n entries, and on
// an animal left without a number (a loop, below one, or more than 100000 visits for one start)
// after its number and pedigree row.
void RenumParenFirst(std::span<std::int32_t> new_id, std::int32_t msg);

// ---------------------------------------------------------------------------------------------
// Reduced pedigree of the genotyped animals

// Extracts the genotyped animals genId (pedigree numbers in genotype order) and all their ancestors
// from the module pedigree, keeping the full-pedigree order (whichA22 3), into r. Prints the closing
// line. Stops on a genotyped animal outside 1..n, a genotype number in ped column 4 outside
// 1..ngen, a parent numbered after its progeny ("error parent not renumber"), and ancestry that
// cannot be marked (four lines).
void extract_redped(std::span<const std::int32_t> genId, reduced_pedigree& r, std::int32_t msg);
// The same with the reduced pedigree renumbered parents first (whichA22 4), with the loop guard of
// 100000 visits per genotyped animal and per numbered animal. Also stops on an animal left without a
// number ("Animal not renumber, possible loop,Check pedigree!!").
void extract_redped_parents_first(std::span<const std::int32_t> genId, reduced_pedigree& r, std::int32_t msg);

// Reads r.f from the inbreeding file (records: full-pedigree number, F; the later of two records
// wins, numbers not in r are skipped, missing animals get 0) and prints the count line. Stops with
// "ERROR: inbreeding file not found." (status of an input failure) when the file cannot be opened.
void read_external_inbreeding(reduced_pedigree& r, const std::string& file_name);

// ---------------------------------------------------------------------------------------------
// Utilities

// new_id[i-1] = column 4 of row i of table (n x 4) when not 0; the others offset + 1, offset + 2,
// ... in increasing i. Stops when table has fewer than n rows or 4 columns or new_id not n entries.
void number_genotyped_first(const rt::Matrix<std::int32_t>& table, std::int32_t n, std::int32_t offset,
                            std::span<std::int32_t> new_id);

// new_id[list[k-1]-1] = k for k = 1..m; the remaining animals m + 1, m + 2, ... in increasing
// number. Stops on a listed animal outside 1..n or listed twice, m above the list's length, or
// new_id not n entries.
void number_listed_first(std::span<const std::int32_t> list, std::int32_t n, std::int32_t m,
                         std::span<std::int32_t> new_id);

// Adds the pedigree-inverse contributions of every animal (Henderson's rules with the inbreeding
// of the parents, inb[p] for parent p, entry 0 unused) of table rows 1..n (animal, sire, dam; a
// parent outside 1..n unknown) into three hash matrices by the new numbers: block 11 when both new
// numbers lie in 1..m, block 12 when exactly one does, block 22 when neither. Stops on an animal
// outside 1..n, a new number below 1, or arrays shorter than n.
void ainv_blocks_henderson(const rt::Matrix<std::int32_t>& table, std::int32_t n, std::int32_t m,
                           std::span<const std::int32_t> new_id, std::span<const double> inb,
                           sparse::sparse_hashm& block22, sparse::sparse_hashm& block12,
                           sparse::sparse_hashm& block11);

// Makes matrix n x n with v on the diagonal and zeros elsewhere.
void densem_from_diag(std::int32_t n, sparse::densem& matrix, std::span<const double> v);

// Pedigree completeness of animals 1..n: result[i-1] = (1/G) sum over generations g = 1..G of the
// known ancestors of generation g (every path counted; a parent outside 1..n unknown) over 2^g.
// sires and dams: entry i-1 for animal i, every parent numbered before its progeny or not: counts
// are built generation by generation. Stops when G lies outside 1..30 or the vectors are short.
void pedigree_completeness(std::int32_t n, std::span<const std::int32_t> sires, std::span<const std::int32_t> dams,
                           std::int32_t G, std::span<double> result);

} // namespace pedigree
