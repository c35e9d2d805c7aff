// Genomic set-up: the one entry that prepares the genomic pieces of the single-step inverse for one
// random effect (pedigree, genotyped animals, A22, genotypes, G, the inverses and their difference),
// its phases, the module matrices it leaves for the programs, and the routines that add those
// pieces into the equations.
//
// The phases run in a fixed order from setup_genomic; each is a routine of its own so that a test
// can run one on module data it prepared. They read genomic::options() and the pedigree and
// genotype module states; the matrices they make live in setup_data().
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "genomic/matrix_files.hpp"
#include "genotypes/qc.hpp"
#include "runtime/array.hpp"
#include "sparse/sparse.hpp"

namespace genomic {

// Version of the genomic library, printed in the banner.
inline constexpr const char* genomic_version = "1.211";

// What the set-up leaves behind. genId and gen_removed live in genotypes::state(); the genotype
// number of each pedigree animal in column 4 of the pedigree table.
struct setup_state {
  sparse::densem A22;      // pedigree relationships of the genotyped animals
  sparse::densem A22i;     // omega * inverse of A22
  sparse::densem Gi;       // tau * inverse of the final G
  sparse::densem GmA22;    // G - A22
  sparse::densem GimA22i;  // Gi - A22i
  sparse::densem Xeye;     // identity of order ngen (H_method 5)
  sparse::densem Gpcg;     // copy of the final G (H_method 4, 5, 6)
  sparse::densem G;        // G of the running set-up; released at its end
  bool G_made = false;     // G was made from the genotypes in this set-up
  bool G_read = false;     // G was read from a file

  std::int32_t ngen = 0;             // genotyped animals (lines of the cross-reference file)
  std::int32_t n_nongen = 0;         // pedigree animals without genotype
  rt::Array<std::int32_t> nongen;    // (n_nongen) their pedigree numbers, increasing

  bool keep_genotypes = false;       // keep M after the set-up (the caller sets it)
  int snp_unit = 0;                  // open SNP file (0 before the set-up opened it)
  int xref_unit = 0;                 // open cross-reference file
  genotypes::qc_results qc;          // frequencies and scales that centred M (the G builders' input)

  void reset() { *this = setup_state{}; }
};

// The process-wide set-up state.
setup_state& setup_data();

// Runs the whole set-up for random effect `effect` (only printed) whose renumbered pedigree is open
// on pedigree_unit: banner, pedigree (rewound and read), options table (msg > 0), the SNP and
// cross-reference files checked and opened (left open), the genotyped animals, the APY split, then
// the phases below in order and the closing lines. With the option genomic off it returns after the
// genotyped animals, without the closing banner. Stops on the failures of read_xref and of the
// phases and on animals removed by quality control with noA22directinv. With H_method 7 it keeps the
// A22 inverse as its components (a22i_components_phase); with saveDiagA22iRen it writes the diagonal
// of the A22 inverse (a22i_diag_report). Lindrel and Karvel pass the pedigree unit
// common::rnd_file_unit0 + the effect.
void setup_genomic(std::int32_t effect, int pedigree_unit);

// Reads the cross-reference file open on unit (rewound first): the first field of every line is
// the pedigree number of the animal genotyped on that line. Sets column 4 of the pedigree table to
// the line number (0 for the others), prints the repeats, the count line, and returns the count.
// Blank lines after the last number end the file. Stops naming the file and line on a line whose
// first field is not an integer or on a blank line followed by more lines (input failure), on a
// pedigree number outside 1..n, and after the count line when a number was listed more than once
// ("duplicated genotypes").
std::int32_t read_xref(int unit);

// The core/non-core split of APY over the cross-reference file on unit: condition, counts, the
// permutation and, in block form, the zeroed blocks of the APY record. Stops when either group is
// empty.
void apy_split(int unit);

// A22 phase: made by the method of A22.which, or read from A22.file, or left empty.
void a22_phase();
// The report of the final A22 (statistics, saves, files with original identifiers). Called by the
// G phase when G was made and A22.make is on.
void a22_report();

// Reads the SNP file into the genotype matrix, prints the count and elapsed lines, and screens and
// centres it (genotypes::prepare_genotypes) into setup_data().qc. Nothing without read_snp_file.
// In the APY block form the file goes into the packed store of the APY record instead and is
// prepared by make_g_apy_minimal.
void snp_phase();

// G phase: G made from the centred genotypes (then adjusted: identity rows of removed animals,
// regression on A22, blend alpha G + beta A22, gamma on the diagonal, delta everywhere, tuning to
// A22; reports, diagnostics and saves) or read from G.file (used as read), then GmA22 and its
// statistic. In the APY block form G is the three blocks of the APY record, blended, shifted and
// tuned in place.
void g_phase();

// Inverse phase: A22i = omega inv(A22) and Gi = tau inv(G) (made by the inverse dispatcher or read
// from their files, then scaled; statistics, saves and checks). APY type 1 makes Gi the APY
// inverse of the full G; the block form turns the blocks into those of the APY inverse (or reads
// them from the block file).
void inverse_phase();

// GimA22i phase: the check of the diagonals of Gi and A22i, GimA22i = Gi - A22i with its saves and
// diagonal file, or GimA22i read from its file; then the closing statistics.
void gima22i_phase();

// The animals' view for the matrix files and diagnostics: genId, genotype numbers, original
// identifiers and parents of the module pedigree and genotype state.
genotyped_animals module_animals();

// Prints the block of animals with unqualified genotypes (noA22directinv) and stops.
[[noreturn]] void stop_unqualified_genotypes();

// The genotyped animals that quality control or the diagonal check of G removed (gen_removed not 0).
std::int64_t removed_genotypes();

// The A22 inverse kept as its components (H_method 7) in pedigree::a22i_state(): stops on removed
// genotyped animals (unqualified-genotype block); allocates A22iD (ngen); reads the components
// from the A22InverseComponents file, or makes them from the pedigree by the method of A22.which
// (the dense A22i, when made in debug mode, goes along for the debug checks); scales A22iD and
// Ai22 by omega and Ai21 by its square root, so that the components stand for omega times the A22
// inverse; saves the made, scaled components when saveA22InverseComponents is on. Stops with the
// messages of the components routines.
void a22i_components_phase();

// "DiagA22i_ren.txt": per genotyped animal its original identifier twice and the diagonal of the A22
// inverse, format (A,1X,A,1X,F8.3), taken from A22i when it is allocated, else from the components'
// A22iD; with neither it prints "... No A22-inverse in this situation." and writes no file. Stops,
// naming the file and before writing it, when the matrix holds fewer diagonal elements than there
// are genotyped animals (an A22i read from a smaller file).
void a22i_diag_report();

} // namespace genomic
