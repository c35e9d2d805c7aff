// Genomic set-up (setup.cpp, setup_a22.cpp, setup_snp.cpp, setup_g.cpp, setup_inverse.cpp,
// setup_components.cpp): the one entry that prepares the genomic pieces of the single-step inverse
// for one random effect (pedigree, genotyped animals, A22, genotypes, G, the inverses and their
// difference), its phases, the module matrices it leaves for the programs, and the routines that add
// those pieces into the equations.
//
// The phases run in a fixed order from setup_genomic; each takes what it reads as a struct (the
// records of the run in a setup_context, and the matrices of the phases before it) and returns what
// it makes as a struct, so that the order they need shows in their arguments and a test can run one
// on records it prepared. setup_genomic keeps their results in setup_data().
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "common/db_hash.hpp"
#include "genomic/apy/apy_record.hpp"
#include "genomic/gmatrix.hpp"
#include "genomic/matrix_files.hpp"
#include "genomic/options.hpp"
#include "genotypes/qc.hpp"
#include "pedigree/a22i_components.hpp"
#include "pedigree/arrays.hpp"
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

// The records a phase works on: the options (the SNP phase applies what the SNP-file check found),
// the pedigree (genotype numbers in column 4), the genotype state (genId, gen_removed, the genotype
// matrix), the APY record, the values of G, the original-identifier table, and the run's counts
// and open files. Views: the caller keeps the records alive.
struct setup_context {
  genomic_options& o;
  pedigree::pedigree_arrays& ped;
  genotypes::genotype_state& g;
  apy& a;
  gmatrix_state& values;
  common::db_hash& origid;
  int snp_unit = 0;                           // open SNP file
  int xref_unit = 0;                          // open cross-reference file
  std::int32_t ngen = 0;                      // genotyped animals
  std::span<const std::int32_t> nongen = {};  // pedigree animals without genotype, increasing

  // The pedigree numbers of the genotyped animals (genotype order).
  std::span<const std::int32_t> genId() const { return {g.genId.data(), static_cast<std::size_t>(g.genId.size())}; }
};

// The context of the process-wide records: options(), the pedigree arrays, the genotype state, the
// APY record, gmatrix_data(), the original-identifier table, and the counts and units of
// setup_data(). The entries use it; a test that prepared those records too.
setup_context module_context();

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
// the pedigree number of the animal genotyped on that line. Sets column 4 of ped to the line number
// (0 for the others), prints the repeats, the count line, and returns the count. Blank lines after
// the last number end the file. Stops naming the file and line on a line whose first field is not
// an integer or on a blank line followed by more lines (input failure), on a pedigree number outside
// 1..n, and after the count line when a number was listed more than once ("duplicated genotypes").
std::int32_t read_xref(int unit, pedigree::pedigree_arrays& ped);

// The core/non-core split of APY over the cross-reference file on unit for ngen genotyped animals:
// condition, counts, the permutation into a and, with blocks (APY type 2), the zeroed blocks of a.
// msg: the genomic message level. Stops when either group is empty.
void apy_split(int unit, std::int32_t ngen, bool blocks, std::int32_t msg, apy& a);

// A22 phase: made by the method of A22.which, or read from A22.file, or left empty.
struct a22_phase_out {
  sparse::densem A22;
};
a22_phase_out a22_phase(const setup_context& c);
// The report of the final A22 (statistics, saves, files with original identifiers). Called by the
// G phase when G was made and A22.make is on.
void a22_report(const setup_context& c, const sparse::densem& A22);

// Reads the SNP file into the genotype matrix c.g.M, prints the count and elapsed lines, applies
// what the SNP-file check found to c.o.qc, and screens and centres the genotypes
// (genotypes::prepare_genotypes). Nothing without read_snp_file. In the APY block form the file goes
// into the packed store of c.a instead and is prepared by make_g_apy_minimal.
struct snp_phase_out {
  genotypes::qc_results qc;  // frequencies and scales that centred M (the G builders' input)
};
snp_phase_out snp_phase(const setup_context& c);

// G phase: G made from the centred genotypes (then adjusted: identity rows of removed animals,
// regression on A22, blend alpha G + beta A22, gamma on the diagonal, delta everywhere, tuning to
// A22; reports, diagnostics and saves) or read from G.file (used as read), then GmA22 and its
// statistic. In the APY block form G is the three blocks of c.a, blended, shifted and tuned in
// place. A22 gets the identity rows of the removed animals; the diagonal check of G may remove
// animals (c.g.gen_removed).
struct g_phase_in {
  const setup_context& c;
  const genotypes::qc_results& qc;  // of the SNP phase
  sparse::densem& A22;              // of the A22 phase
};
struct g_phase_out {
  sparse::densem G, GmA22;
  bool G_made = false;  // G was made from the genotypes
  bool G_read = false;  // G was read from a file
};
g_phase_out g_phase(const g_phase_in& in);
// Whether g_phase writes the divisor file "sum2pq" under these options (G made from the genotypes,
// or the APY blocks of G): a program that reads the file after the set-up makes it an input of the
// run before the set-up unless the set-up writes it.
bool setup_writes_sum2pq(const genomic_options& o);

// Inverse phase: A22i = omega inv(A22) and Gi = tau inv(G) (made by the inverse dispatcher or read
// from their files, then scaled; statistics, saves and checks). APY type 1 makes Gi the APY
// inverse of the full G; the block form turns the blocks of c.a into those of the APY inverse (or
// reads them from the block file).
struct inverse_phase_in {
  const setup_context& c;
  const sparse::densem& A22;
  const sparse::densem& G;
};
struct inverse_phase_out {
  sparse::densem A22i, Gi;
};
inverse_phase_out inverse_phase(const inverse_phase_in& in);

// GimA22i phase: the check of the diagonals of Gi and A22i, GimA22i = Gi - A22i with its saves and
// diagonal file, or GimA22i read from its file; then the closing statistics.
struct gima22i_phase_in {
  const setup_context& c;
  const sparse::densem& Gi;
  const sparse::densem& A22i;
};
struct gima22i_phase_out {
  sparse::densem GimA22i;
};
gima22i_phase_out gima22i_phase(const gima22i_phase_in& in);

// The animals' view for the matrix files and diagnostics: genId, genotype numbers, original
// identifiers and parents of the context's pedigree and genotype state, and its identifier table.
genotyped_animals animals_of(const setup_context& c);

// Prints the block of animals with unqualified genotypes (noA22directinv) and stops.
[[noreturn]] void stop_unqualified_genotypes();

// The genotyped animals that quality control or the diagonal check of G removed (code not 0).
std::int64_t removed_genotypes(const rt::Array<std::int32_t>& gen_removed);

// The A22 inverse kept as its components (H_method 7): stops on removed genotyped animals
// (unqualified-genotype block); allocates A22iD (ngen); reads the components from the
// A22InverseComponents file, or makes them from the pedigree by the method of A22.which (A22i, the
// dense A22 inverse when made in debug mode, goes along for the debug checks); scales A22iD and
// Ai22 by omega and Ai21 by its square root, so that the components stand for omega times the A22
// inverse; saves the made, scaled components when saveA22InverseComponents is on. Stops with the
// messages of the components routines.
pedigree::a22i_components a22i_components_phase(const setup_context& c, const sparse::densem& A22i);

// "DiagA22i_ren.txt": per genotyped animal its original identifier twice and the diagonal of the A22
// inverse, format (A,1X,A,1X,F8.3), taken from A22i when it is allocated, else from the components'
// A22iD; with neither it prints "... No A22-inverse in this situation." and writes no file. Stops,
// naming the file and before writing it, when the matrix holds fewer diagonal elements than there
// are genotyped animals (an A22i read from a smaller file).
void a22i_diag_report(const setup_context& c, const sparse::densem& A22i, const pedigree::a22i_components& comp);

} // namespace genomic
