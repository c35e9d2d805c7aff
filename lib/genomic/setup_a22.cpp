// Genomic set-up: the A22 phase, the report of the final A22, and the helpers the phases share.
#include <string>

#include "common/lines.hpp"
#include "dense/dense.hpp"
#include "genomic/matrix_utils.hpp"
#include "genomic/setup.hpp"
#include "genomic/setup_internal.hpp"
#include "pedigree/a22.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {
namespace setup_detail {

// Provides A22, either built from the pedigree or read from a file, and reports and saves its
// final form, along with the small helpers for matrix files and identifiers. The phase decides
// between building, reading and leaving the matrix empty. Files are read through read_matrix,
// which picks the reader for the chosen format and then refuses a matrix with a zero on its
// diagonal. Output goes through write_matrix or write_diag_orig, the latter turning genotype order
// into original identifiers by way of genId and orig_id.
std::string quoted(std::string_view s) {
  std::string q = "\"";
  q += s;
  q += '"';
  return q;
}

void write_matrix(const setup_context& c, const sparse::densem& M, std::string_view file, matrix_file_flags flags) {
  const genotyped_animals ids = animals_of(c);
  if (c.o.new_format) printGmA22_densem(M, file, "internal", flags, ids);
  else printGmA22_densem_old(M, file, "internal", flags, ids);
}

void read_matrix(const setup_context& c, sparse::densem& M, std::string_view file) {
  const genomic_options& opt = c.o;
  const auto& genId = c.g.genId;
  // The new format is read with the number of genotyped animals alone, while the old one is given
  // their pedigree numbers, so genId must be filled before either call.
  if (opt.new_format)
    read_matrix_ijv(M, file, opt.binaries_files, static_cast<std::int32_t>(genId.size()));
  else
    READGmA22_DENSEM(M, file, opt.binaries_files,
                     std::span<const std::int32_t>(genId.data(), static_cast<std::size_t>(genId.size())));
  require_diagonal(c, M, file);
}

// A diagonal of exactly 0 is taken as an element the file did not supply. All are counted before
// failing: with zeros at 3 and 5 in a matrix of order 5, the message names animal 3 and says 2 of
// the 5. A matrix without rows passes.
void require_diagonal(const setup_context& c, const sparse::densem& M, std::string_view file) {
  const std::int64_t n = M.x.rows();
  std::int64_t first = 0, missing = 0;
  for (std::int64_t i = 1; i <= n; ++i)
    if (M.x(i, i) == 0.0) {
      if (first == 0) first = i;
      ++missing;
    }
  if (missing == 0) return;
  const auto& genId = c.g.genId;
  std::string text = "Matrix file " + quoted(common::trim_right(file)) + ": no diagonal element for genotyped animal " +
                     std::to_string(first);
  // The order of the matrix may differ from the number of genotyped animals, so the pedigree
  // number is added only when genId has that position.
  if (first <= genId.size()) text += " (pedigree number " + std::to_string(genId(first)) + ")";
  text += ", " + std::to_string(missing) + " of the " + std::to_string(n) +
          " genotyped animals without one: the matrix must be of order " + std::to_string(n) +
          " with no 0 on its diagonal";
  rt::io_fail(text);
}

std::string orig_id(const pedigree::pedigree_arrays& pa, std::int32_t p) {
  // Position 0 exists in OrigID but belongs to no animal, hence the lower limit of 1.
  if (pa.OrigID.empty() || p < 1 || p > pa.OrigID.ub()) {
    rt::write_line(6, " Original identifiers not read from the pedigree (OPTION readOrigId) for animal " +
                          std::to_string(p));
    rt::stop();
  }
  return std::string(common::trim_right(pa.OrigID(p)));
}

void write_diag_orig(const setup_context& c, const sparse::densem& M, const std::string& file) {
  const auto& genId = c.g.genId;
  const int u = rt::free_unit();
  rt::open(u, file, {rt::Status::replace});
  // Row i of M is the animal genId(i), so M may not have more rows than there are genotyped
  // animals.
  for (std::int64_t i = 1; i <= M.x.rows(); ++i) rt::write(u, "(a,1x,f8.3)", orig_id(c.ped, genId(i)), M.x(i, i));
  rt::close(u);
}

} // namespace setup_detail

using namespace setup_detail;

a22_phase_out a22_phase(const setup_context& c) {
  const genomic_options& o = c.o;
  a22_phase_out out;
  // Building wins when both options are on, and with neither the result is an empty matrix.
  if (o.A22.make) {
    rt::write_line(6, "");
    rt::write_line(6, " Creating A22 ");
    if (o.A22.which < 1 || o.A22.which > 4) return out;  // nothing built, nothing reported
    // The builders' allocation keeps this room, whose pages the threads make present side by side.
    const auto ng = static_cast<std::size_t>(c.genId().size());
    // The product is formed in size_t because it soon outgrows 32 bits: 50,000 animals need
    // 2,500,000,000 elements, about 20 GB of doubles.
    rt::reserve_present(out.A22.x.vec(), ng * ng);
    pedigree::make_a22(o.A22.which, out.A22, c.genId(), o.ped.msg);
    if (o.msg > 0) print_matrix_stats(out.A22, o.A22);
    // Prints the whole matrix, so it is kept for message levels above 100.
    if (o.msg > 100) dense::print_mat(out.A22.x, "A22 matrix", "(100(f7.2,x))");
  } else if (o.A22.read) {
    rt::write_line(6, " Reading A22 from file: " + quoted(common::trim_right(o.A22.file_name)));
    read_matrix(c, out.A22, o.A22.file_name);
  }
  return out;
}

void a22_report(const setup_context& c, const sparse::densem& A22) {
  const genomic_options& o = c.o;
  rt::write_line(6, "");
  rt::write(6, "(a)", " ------------------------------");
  rt::write(6, "(a)", "  Final Pedrigree-Based Matrix ");
  rt::write(6, "(a)", " ------------------------------");
  print_matrix_stats(A22, o.A22);
  if (o.A22.save) {
    // This is the same file name that a22_phase reads from when A22 is not built.
    rt::write_line(6, " Saving A22 in file: " + quoted(common::trim_right(o.A22.file_name)));
    write_matrix(c, A22, o.A22.file_name, {.lbin = o.binaries_files});
  }
  if (o.saveDiagA22Orig) {
    rt::write_line(6, "Diagonals of A22 printed in file " + quoted("DiagA22Orig.txt"));
    // Needs the original identifiers in memory; orig_id ends the run at the first animal without
    // one.
    write_diag_orig(c, A22, "DiagA22Orig.txt");
  }
  if (o.saveA22Orig) {
    // Always text, whatever binaries_files says.
    rt::write_line(6, " Saving A22 with OriginalID in file: " + quoted("A22_Orig.txt"));
    write_matrix(c, A22, "A22_Orig.txt", {.origID = true});
  }
}

} // namespace genomic
