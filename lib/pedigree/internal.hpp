// Helpers shared by the sources of the pedigree module: the record reader of renumbered pedigree
// files (get_ped.cpp), Colleau's passes of the A22 builders and the check of the genotyped animals
// (colleau.cpp), the first steps of the exact diagonals of the A22 inverse (a22i_diag.cpp); not part
// of its interface.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "pedigree/a22i_components.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/array.hpp"

namespace pedigree::internal {

// The next record of a renumbered pedigree file on unit: v.size() integers read free-format (a
// record may span lines; the rest of its last line is skipped). false at the end of the file before
// the record. A record that does not read as that many integers (a parent "abc", "nan" or "1.5"),
// or that the file ends inside, is an input failure naming record number `record`, the file and
// the line: "record N of "file" (line L) does not read as k integers".
bool read_pedigree_record(int unit, std::span<std::int32_t> v, std::int64_t record);

// A 1-based or 0-based index as a container position.
inline std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// Unit vectors multiplied together in one pass over the pedigree.
inline constexpr int block_cols = 16;

// One animal of the passes: its parents (0 unknown) and its Mendelian sampling variance.
struct row {
  std::int32_t s = 0, d = 0;
  double D = 1.0;
};

// A pedigree ready for the passes: rows 0..n by animal number.
struct prepared {
  std::int32_t n = 0;
  std::vector<row> rows;
};

// The work arrays of Colleau's passes on one thread: k values a row (row 0 always 0) and the mark
// of the rows that the current product reaches. One product: next(), seed() the rows where x is
// not zero, run().
struct passes {
  std::vector<double> W;
  std::vector<std::uint32_t> mark;
  std::uint32_t stamp = 0;
  // Allocates rows + 1 rows of k values, once.
  void ready(std::int64_t rows, int k);
  // Starts a product: no row is reached yet.
  std::uint32_t next();
  // Row a is reached, its k values 0.
  void seed(std::int32_t a, int k);
  // W = A x for the K vectors of a row, A that of p: the backward pass from row hb down over the
  // rows reached (add_x(a, w(a)) adds x(a) there), then the forward pass up to row hi. Rows above
  // hi are not computed; rows above hb must not be seeded.
  template <int K, class AddX>
  void run(const prepared& p, std::int32_t hb, std::int32_t hi, AddX&& add_x);
};

// Prepares the pedigree of n rows ped (animal in column 1, 0 for a row without a record; sire and
// dam in columns 2 and 3) with inbreeding f(0..n). Stops with the messages of NRM_times_w8 when f
// is not allocated or not of n + 1 values, and on an animal or a parent outside 0..n.
prepared prepare(const rt::Matrix<std::int32_t>& ped, std::int32_t n, const rt::Array<double>& f);

// The part of p that the relationships among the animals of rows gen depend on: those animals and
// all their ancestors, renumbered 1..m in increasing order (parents stay before their progeny, the
// variances are kept). gen_out receives the new rows of gen. Products at those rows are the same
// as on the whole of p.
prepared ancestors_of(const prepared& p, std::span<const std::int32_t> gen, std::vector<std::int32_t>& gen_out);

// Where the columns of A at the genotyped animals go. start(per_round), when set, runs first on the
// calling thread with the number of columns of a round (a multiple of block_cols; rounds begin at
// the multiples of it). block(j0, k, W) runs on a worker for the columns j0 + 1 .. j0 + k: the
// value of column j0 + 1 + c at pedigree row a is W[a * block_cols + c]. round(done), when set, runs
// on the calling thread once columns 1..done are all complete, after each round.
struct column_sink {
  std::function<void(std::int64_t per_round)> start;
  std::function<void(std::int64_t j0, int k, const double* W)> block;
  std::function<void(std::int64_t done)> round;
};

// Column j = 1..ngen of A is A e(gen[j-1]) (gen: pedigree rows of the genotyped animals, 1..n).
// Blocks of block_cols columns go to the threads of a team, a few blocks a thread per round (one
// when start is set); the team is sized by the work (rt::threads_for); every
// column's arithmetic is the same whatever the block, the thread or the team size. Allocates
// block_cols (max(gen) + 1) values per thread.
void a22_columns(const prepared& p, std::span<const std::int32_t> gen, const column_sink& sink);

// The reduced pedigree of the genotyped animals for A22 and its inbreeding: the method line with
// msg > 150, extraction in full-pedigree order (parents first when which is 4), Meuwissen and Luo,
// and with msg > 150 one line per reduced animal. Returns the reduced rows of the genotyped animals
// in genotype order; stops on one missing from the reduced pedigree.
std::vector<std::int32_t> reduced_for_a22(std::span<const std::int32_t> genId, std::int32_t which, int msg,
                                          reduced_pedigree& r);

// Stops unless every genotyped animal lies in 1..n.
void check_genotyped(std::span<const std::int32_t> genId, std::int32_t n);

// A22iD(i) := Ai22(i,i) for every genotyped animal; with nan_stops a value that is not a number
// stops after "NaN column=" and the animal.
void diagonal_of_ai22(std::span<double> A22iD, const sparse::IJA& Ai22, bool nan_stops);

// The genotyped animals with couplings (row i of Ai21 not empty) and the first factor position that
// each row reaches, in increasing order of that position (ties in the sort's order); the others
// keep Ai22(i,i) and take part in no solve.
struct coupled_animals {
  std::vector<std::int32_t> first, order;
};
coupled_animals coupled_by_first(const a22i_components& c);

} // namespace pedigree::internal
