// Genomic set-up: the G phase (G made and adjusted, or read), GmA22 and its statistic.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/lines.hpp"
#include "dense/dense.hpp"
#include "genomic/diagnostics.hpp"
#include "genomic/gmatrix.hpp"
#include "genomic/matrix_utils.hpp"
#include "genomic/setup.hpp"
#include "genomic/setup_apy.hpp"
#include "genomic/setup_internal.hpp"
#include "genomic/spectral.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {

using namespace setup_detail;

namespace {

// A view without ownership, valid only while the array lives. The temporaries that
// compare_with_a22 passes through it last until the end of that call expression.
std::span<const double> span_of(const rt::Array<double>& a) { return {a.data(), static_cast<std::size_t>(a.size())}; }

// An intermediate G under its fixed name, when G is saved with saveG_all.
void save_step(const setup_context& c, const sparse::densem& G, const std::string& name) {
  const genomic_options& o = c.o;
  // Callers need no test of their own: without both options the call does nothing.
  if (!(o.G.save && o.saveG_all)) return;
  rt::write_line(6, (name == "G_sugest" ? " Saving G suggested in file: " : " Saving G in file: ") + quoted(name));
  write_matrix(c, G, name, {.lbin = o.binaries_files});
}

// After an adjustment of G: statistics (msg > 0), the intermediate file, the large print (msg > 100).
void report_step(const setup_context& c, const sparse::densem& G, const std::string& name, const char* title,
                 const char* format) {
  const genomic_options& o = c.o;
  if (o.msg > 0) print_matrix_stats(G, o.G);
  save_step(c, G, name);
  if (o.msg > 100) dense::print_mat(G.x, title, format);
}

void compare_with_a22(const setup_context& c, sparse::densem& G, const sparse::densem& A22) {
  const genomic_options& o = c.o;
  // The correlation of the two diagonals is limited to runs that made A22 themselves; the
  // regression and the off-diagonal statistics follow in either case.
  if (o.A22.make) cor_inbreeding_g_a22(span_of(dense::get_diag(G.x)), span_of(dense::get_diag(A22.x)), c.g.corr_warn);
  RegGonA(G, A22, false);
  stat_g_a22_offdiag(G, A22, o);
}

// The adjustments and reports of a G made from the genotypes.
void adjust_made_g(const setup_context& c, sparse::densem& G, sparse::densem& A22) {
  const genomic_options& o = c.o;
  genotypes::genotype_state& gs = c.g;
  const genotyped_animals ids = animals_of(c);
  // A writable view of the removal codes in the genotype state, not a copy. A code set by one of
  // the checks below is therefore seen by the later RemoveFromGenotyped calls and by the following
  // phases.
  std::span<std::int32_t> removed(gs.gen_removed.data(), static_cast<std::size_t>(gs.gen_removed.size()));

  // The principal components and eigenvalues are taken before removed animals are blanked out, so
  // they see G as it was built.
  if (o.plotpca)
    g_pca(G, o.plotpca, removed, c.genId(), o, c.values.pca_groups);
  if (o.G_eigen) g_eigenvalues(G, o);
  RemoveFromGenotyped(G, removed);
  RemoveFromGenotyped(A22, removed);
  check_duplicate_samples(G, removed, ids, o);
  if (o.msg > 0) compare_with_a22(c, G, A22);

  if (o.RegGonA) {
    rt::write_line(6, "");
    rt::print("Adjusting G on A");
    RegGonA(G, A22, true);
    report_step(c, G, "Gadj", "G RegOn A", "(100(f8.3,x))");
  }

  // The adjustments build on each other in a fixed order: regression, blend, gamma, delta, tuning.
  // A diagonal of 1.10 with A22 1.00, alpha 0.95, beta 0.05, gamma 0.01 and delta 0.02 becomes
  // 1.095, then 1.105, then 1.125.
  const double alpha = o.AlphaBeta[0], beta = o.AlphaBeta[1];
  if (!(alpha == 1.0 && beta == 0.0)) {
    rt::write_line(6, "");
    rt::write(6, "(a,2f10.3)", " Blend G as alpha*G + beta*A22: (alpha,beta)", alpha, beta);
    if (G.x.rows() != A22.x.rows()) {
      // The blend would read A22 outside its order.
      rt::fail("Blend G and A22, Matrices with different dimesions");
    }
    // Element by element, the columns on the threads.
    const std::int64_t n = G.x.rows();
    // Each range j0 to j1 - 1 covers its own columns of G and only reads A22, so the threads need
    // no lock. Columns count from 1, the raw row pointers from 0.
    rt::parallel_for(
        1, n + 1,
        [&](std::int64_t j0, std::int64_t j1, int) {
          for (std::int64_t j = j0; j < j1; ++j) {
            double* g = G.x.col(j);
            const double* a = A22.x.col(j);
            for (std::int64_t i = 0; i < n; ++i) g[i] = alpha * g[i] + beta * a[i];
          }
        },
        rt::grain_for(3.0 * static_cast<double>(n)));
    RemoveFromGenotyped(G, removed);
    report_step(c, G, "G_Alpha_Beta", "Blend  alpha*G + beta*A22 ", "(100(f7.2,x))");
  }

  const double gamma = o.GammaDelta[0], delta = o.GammaDelta[1];
  if (gamma != 0.0) {
    rt::write_line(6, "");
    rt::write(6, "(a,f10.3)", "Adjust G as G + I gamma ", gamma);
    for (std::int64_t i = 1; i <= G.x.rows(); ++i) G.x(i, i) += gamma;
    // The addition also reaches the rows of removed animals, whose diagonal 1 would become 1.01
    // with gamma 0.01. Repeating the removal after an adjustment restores them before the
    // statistics and files of report_step.
    RemoveFromGenotyped(G, removed);
    report_step(c, G, "G_gamma", "Adjust G as G + I gamma ", "(100(f7.2,x))");
  }
  if (delta != 0.0) {
    rt::write_line(6, "");
    rt::write(6, "(a,f10.3)", "Adjust G as G + delta ", delta);
    for_elements(G, [delta](double& x) { x += delta; });
    RemoveFromGenotyped(G, removed);
    report_step(c, G, "G_delta", "Adjust G as G + delta  ", "(100(f7.2,x))");
  }
  if (o.tunedG_on) {
    tune_g(G, A22, o.tunedG, ids, o);
    save_step(c, G, "G_sugest");
  }

  RemoveFromGenotyped(G, removed);
  // A22 is treated again as well, because the duplicate check runs after the first pass and G and
  // A22 must leave out the same animals.
  RemoveFromGenotyped(A22, removed);
  std::vector<double> diag;
  // Removed animals carry a filler diagonal that would distort the histogram, so only code 0
  // enters.
  for (std::int64_t i = 1; i <= G.x.rows(); ++i)
    if (gs.gen_removed(i) == 0) diag.push_back(G.x(i, i));
  histogram(diag, "Diagonal of G", o.graphics_on, {}, o, c.values);
  check_diag_g(G, removed, ids, o);

  if (o.A22.make) a22_report(c, A22);

  rt::write_line(6, "");
  rt::write_line(6, " ----------------------");
  rt::write_line(6, "  Final Genomic Matrix ");
  rt::write_line(6, " ----------------------");
  print_matrix_stats(G, o.G);
  // Repeats the comparison on the adjusted G, this time at any message level.
  compare_with_a22(c, G, A22);
  if (o.saveDiagGOrig) {
    rt::write_line(6, "Diagonals of G printed in file " + quoted("DiagGOrig.txt"));
    write_diag_orig(c, G, "DiagGOrig.txt");
  }
  if (o.saveGOrig) {
    // Always text, whatever binaries_files says.
    rt::write_line(6, " Saving G with OriginalID in file: " + quoted("G_Orig.txt"));
    write_matrix(c, G, "G_Orig.txt", {.origID = true});
  }
  // Last of all, so this file holds G after all adjustments, unlike the intermediate files of
  // save_step.
  if (o.G.save) {
    rt::write_line(6, " Saving G in file: " + quoted(common::trim_right(o.G.file_name)));
    write_matrix(c, G, o.G.file_name, {.lbin = o.binaries_files});
  }
}

// Mean square of the off-diagonal differences G - A22, each pair i < j visited once and counted
// twice.
void gma22_statistic(const sparse::densem& G, const sparse::densem& A22) {
  const std::int64_t n = G.x.rows();
  // This test also keeps the divisor n(n - 1) below from being zero.
  if (n < 2 || A22.x.rows() != n) {
    // No off-diagonal element (or matrices of other orders): nothing to average.
    rt::print("* No support to calculate AvgOffdiag(G-A22), just skip.");
    return;
  }
  rt::write_line(6, "");
  rt::write_line(6, " * Calculating AvgOffdiag(G-A22)");
  double sum = 0.0;
  for (std::int64_t j = 2; j <= n; ++j) {
    const double* g = G.x.col(j);
    const double* a = A22.x.col(j);
    // The row index starts at 0 and stops before j - 1, which leaves out the diagonal: column 3
    // visits rows 1 and 2.
    for (std::int64_t i = 0; i < j - 1; ++i) {
      const double d = g[i] - a[i];
      sum += 2.0 * d * d;
    }
  }
  // Three animals with differences 0.1, 0.2 and 0.2 give a sum of 0.18 and a mean of 0.18 / 6 =
  // 0.03. The counts become double before they are multiplied, so the product cannot overflow an
  // integer.
  const double v = sum / (static_cast<double>(n) * static_cast<double>(n - 1));
  rt::print("Average of [offdiag(G)-offdiag(A22)]**2:", v);
  // A trial opening that creates or empties the file and closes it at once. On failure the
  // statistic is left unwritten with a message, and the run goes on.
  if (!std::ofstream("GmA22stat")) {
    rt::write(6, "(a,a)", "ERROR: write error; file=", "GmA22stat");
    return;
  }
  const int u = rt::free_unit();
  rt::open(u, "GmA22stat", {rt::Status::replace});
  rt::write_list(u, v);
  rt::close(u);
}

} // namespace

// Mirrors the branches of g_phase that compute G, dense or as APY blocks; a G that is read takes
// precedence over the blocks. Keep both in step when a branch changes.
bool setup_writes_sum2pq(const genomic_options& o) { return o.G.make || (!o.G.read && o.ApyGi.make); }

// At most one source of G is used, in the order make, read, APY blocks. The flags in the result
// tell which dense G exists.
g_phase_out g_phase(const g_phase_in& in) {
  const setup_context& c = in.c;
  const genomic_options& o = c.o;
  g_phase_out out;
  sparse::densem& G = out.G;

  if (o.G.make) {
    // The allocation keeps the room, whose pages the threads make present side by side.
    const auto ng = static_cast<std::size_t>(std::max(c.ngen, 0));
    rt::reserve_present(G.x.vec(), ng * ng);
    sparse::init_densem(G, c.ngen);
    if (o.msg > 0) {
      rt::write_line(6, "");
      rt::write_line(6, " Creating G Matrix");
    }
    make_g(stats_of(in.qc), G, c.g.M.values, o.G.which, o, c.values);
    if (o.msg > 0) print_matrix_stats(G, o.G);
    save_step(c, G, "Gini");
    if (o.msg > 100) dense::print_mat(G.x, "Gmatrix", "(100(f7.2,x))");
    out.G_made = true;
  } else if (o.G.read) {
    rt::write_line(6, " Reading G from file: " + quoted(common::trim_right(o.G.file_name)));
    read_matrix(c, G, o.G.file_name);
    // A G from file is taken as it is: only G_made leads to adjust_made_g, so no blend, gamma,
    // delta or tuning is applied to it.
    out.G_read = true;
  } else if (o.ApyGi.make) {
    // The result stays in the blocks of c.a. The dense G remains empty and both flags stay false.
    apy_g_blocks(c);
  }
  // Works on the caller's A22 too, whose rows of removed animals are changed for the phases that
  // follow.
  if (out.G_made) adjust_made_g(c, G, in.A22);

  if (o.GmA22.make) {
    rt::write_line(6, " Creating GmA22");
    make_gma22_densem(G, in.A22, out.GmA22, o.msg);
    if (o.GmA22.save) {
      rt::write_line(6, " Saving GmA22 in file: " + quoted(common::trim_right(o.GmA22.file_name)));
      write_matrix(c, out.GmA22, o.GmA22.file_name, {.lbin = o.binaries_files});
    }
  } else if (o.GmA22.read) {
    rt::write_line(6, " Reading GmA22 from file: " + quoted(common::trim_right(o.GmA22.file_name)));
    read_matrix(c, out.GmA22, o.GmA22.file_name);
  }
  if (o.SaveGmA22stat) {
    // A dense G and an A22 are both required, so the APY road ends in the skip message; equal
    // orders are tested inside gma22_statistic.
    if ((out.G_made || out.G_read) && in.A22.x.rows() > 0) gma22_statistic(G, in.A22);
    else rt::print("* No support to calculate AvgOffdiag(G-A22), just skip.");
  }
  return out;
}

} // namespace genomic
