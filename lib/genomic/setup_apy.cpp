// Genomic set-up, APY road: the SNP file into packed codes, the blocks of G and their adjustments,
// the APY G-inverse from a full G and from the blocks, and the diagonal report of the blocks.
#include "genomic/setup_apy.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "common/lines.hpp"
#include "common/timers.hpp"
#include "dense/dense.hpp"
#include "genomic/apy/apy.hpp"
#include "genomic/apy/apy_blocks.hpp"
#include "genomic/gmatrix.hpp"
#include "genomic/matrix_utils.hpp"
#include "genomic/setup_internal.hpp"
#include "genotypes/codes.hpp"
#include "genotypes/packed.hpp"
#include "genotypes/snp_file.hpp"
#include "pedigree/a22.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic::setup_detail {
namespace {

using idx = std::int64_t;

// Shared by the saves of the dense list and of the block file: two integers, then the value with
// twelve decimals in as little width as it needs.
constexpr const char* element_format = "(2(i0,x),f0.12)";

// Serves both directions of disagreement in read_snp_file_packed: a file that ends before ngen
// lines and one that still has a line after them.
[[noreturn]] void lines_mismatch() {
  rt::fail("ERROR: lines mismatch: snp_file and XrefID");
}

// Adds w times the blocks of A22 to those of a (method and message level of the options) and keeps
// the statistics of A22 in a.
void add_a22_blocks(apy& a, double w, const genomic_options& o, std::span<const std::int32_t> genId) {
  // The split comes from the flags, order and counts of a itself, so the blocks of A22 line up
  // element by element with Gpp, Gpy and Gyy.
  const pedigree::apy_partition part{
      {a.is_proven.data(), static_cast<std::size_t>(a.is_proven.size())},
      {a.perm.data(), static_cast<std::size_t>(a.perm.size())}, a.np, a.ny};
  // With w = 0 the blocks keep their values and the call serves for the statistics alone, which is
  // how apy_g_blocks uses it before tuning.
  const pedigree::a22_apy_statistics st =
      pedigree::make_a22_apy_blocks(part, a.Gpp, a.Gpy, a.Gyy, w, genId, o.A22.which, o.ped.msg);
  a.sum_A22 = st.sum_A22;
  a.avg_diag_A22 = st.avg_diag_A22;
  a.avg_offd_A22 = st.avg_offd_A22;
  a.sum_diag_pp_A22 = st.sum_diag_pp_A22;
  a.avg_diag_pp_A22 = st.avg_diag_pp_A22;
  a.sum_offd_py_A22 = st.sum_offd_py_A22;
  a.avg_offd_py_A22 = st.avg_offd_py_A22;
  a.sum_diag_yy_A22 = st.sum_diag_yy_A22;
  a.avg_diag_yy_A22 = st.avg_diag_yy_A22;
  a.sum_offd_yy_A22 = st.sum_offd_yy_A22;
  a.avg_offd_yy_A22 = st.avg_offd_yy_A22;
}

// Touches the stored elements only. Sums and means in the record are not rescaled here, so a
// caller that still needs them must update them itself.
void scale_blocks(apy& a, double w) {
  for (double& x : a.Gpp) x *= w;
  for (double& x : a.Gpy) x *= w;
  for (double& x : a.Gyy) x *= w;
}

// The diagonal of the blocks by line of the cross-reference file, with the original identifier of
// each animal twice, format (A,1X,A,1X,F8.3).
void apy_diag_report(const setup_context& c, const apy& a) {
  const auto& genId = c.g.genId;
  const int u = rt::free_unit();
  rt::open(u, "DiagApyGi_ren.txt", {rt::Status::replace});
  rt::write_line(6, "Diagonals of ApyGi printed in file " + quoted("DiagApyGi_ren.txt"));
  for (idx i = 1; i <= a.nGen; ++i) {
    const idx k = a.perm(i);
    // Sorted positions 1..np belong to the proven animals and the later ones to Gyy, which keeps
    // one diagonal value per animal. With np = 3, an animal at k = 5 is found in Gyy(2).
    const double v = a.is_proven(i) ? a.Gpp(k, k) : a.Gyy(k - a.np);
    const std::string id = orig_id(c.ped, genId(i));
    rt::write(u, "(a,1x,a,1x,f8.3)", id, id, v);
  }
  rt::close(u);
}

} // namespace

void read_snp_file_packed(const setup_context& c, genotypes::qc_results& qc) {
  genomic_options& o = c.o;
  genotypes::genotype_state& g = c.g;
  apy& a = c.a;
  const std::int32_t ngen = c.ngen;
  rt::write_line(6, " Reading SNP file");
  // The layout has to be known first: it gives the start column, the width and the SNP count that
  // the format, the allocations and the packing below rely on.
  const genotypes::snp_layout lay = genotypes::check_snp_file(c.snp_unit, o.qc);
  genotypes::apply_snp_layout(lay, o.qc);
  g.formats = genotypes::snp_read_format(lay.first_column, lay.width, lay.n_snp, o.qc, 50, true);
  if (o.qc.real_genotypes) {
    // The packed store holds the codes 0, 1, 2 and missing only.
    rt::write_line(6, " APY blocks need integer genotypes (0 to 5): real values found in the SNP file");
    rt::stop();
  }
  g.first_column = lay.first_column;
  g.nsnp = lay.n_snp;
  g.ngen = ngen;
  const idx nsnp = lay.n_snp;
  qc.freq_scale.allocate(nsnp, 1, 0.0);
  qc.animal_scale.allocate(ngen, 1, 0.0);
  qc.inv_2pq.allocate(nsnp, 1, 0.0);
  g.snp_freq.allocate(nsnp, 1, 0.0);

  common::start_timer_g("start");
  a.nSNP = lay.n_snp;
  a.nwords = static_cast<std::int32_t>(genotypes::packed_word_count(nsnp));
  // One column of nwords words per animal, so that each line of the file can be packed into its
  // own column whatever the order of the lines.
  a.Mp.allocate(a.nwords, ngen, 0);
  rt::write_line(6, "    Format: integer genotypes (0 to 5) to packed-integer array");
  rt::write(6, "(a,i0,a,i0)", "    array size: ", a.nwords, " x ", ngen);

  std::vector<std::int8_t> row(static_cast<std::size_t>(nsnp));
  std::string_view line;
  for (idx i = 1; i <= ngen; ++i) {
    if (rt::read_line_view(c.snp_unit, line) != rt::ReadStatus::ok) lines_mismatch();
    if (!genotypes::read_integer_genotypes(line, g.first_column, row, g.formats.integer))
      genotypes::genotype_line_fails(c.snp_unit, i, line, g.first_column, false);
    // Both recodings work on the decoded row in place and must precede check_genotype_codes, which
    // judges the codes as they will be packed.
    if (o.qc.QMSim) genotypes::recode_qmsim(std::span<std::int8_t>(row));
    if (o.qc.missingAIPL) genotypes::recode_missing_aipl(std::span<std::int8_t>(row));
    genotypes::check_genotype_codes(std::span<const std::int8_t>(row), nullptr, o.qc.missing_code);
    // Line i of the file goes to the sorted position of its animal, the same order that the blocks
    // use. If perm(1) = 4, the first line fills column 4.
    const idx col = a.perm(i);
    genotypes::pack_genotypes_i1({a.Mp.col(col), static_cast<std::size_t>(a.nwords)}, row, nsnp);
  }
  // After ngen good lines the file must be at its end. One more readable line means that genotypes
  // and identifiers no longer pair up, so the run stops.
  if (rt::read_line_view(c.snp_unit, line) == rt::ReadStatus::ok) lines_mismatch();
  double t = 0;
  common::get_timer_g("stop", t);
  rt::write(6, "(a,f8.1)", "       elapsed time=", t);
}

void apy_g_blocks(const setup_context& c) {
  const genomic_options& o = c.o;
  apy& a = c.a;
  const std::int32_t which = o.G.which;
  // Two different stops: a value such as 7 is no known method, while 2 to 5 pass this test and are
  // refused below because the blocks are built for method 1 only.
  if (which < 1 || which > 5) {
    rt::fail("G method not implemented", which);
  }
  rt::write_line(6, "");
  rt::write_line(6, " Calculating G Matrix with APY");
  if (o.msg > 0) print_wall_time();
  if (which != 1) {
    rt::fail("unsupported G_method in APY");
  }
  // Needs a.sum2pq set and nonzero. The weight is stored before the blocks are built from the
  // genotypes.
  a.weight = 1.0 / a.sum2pq;
  apy_blocks_from_genotypes(a);
  double mean = 0.0;
  for (double v : a.animal_scale) mean += v;
  // The value kept for the run and written to the file is the mean of animal_scale over its
  // entries, not a.sum2pq itself.
  c.values.sum2pq = mean / static_cast<double>(a.animal_scale.size());
  if (o.msg > 0) print_wall_time();
  const int u = rt::free_unit();
  rt::open(u, "sum2pq", {rt::Status::replace});
  rt::write_list(u, c.values.sum2pq);
  rt::close(u);
  if (o.msg > 100) print_apy_stats(a);

  // Counts squared in double precision: n^2 passes 2^31 from 46341 animals on.
  const double n = static_cast<double>(a.nGen), n2 = n * n;
  const double alpha = o.AlphaBeta[0], beta = o.AlphaBeta[1];
  if (!(alpha == 1.0 && beta == 0.0)) {
    rt::write_line(6, "");
    rt::write(6, "(a,2f10.3)", " Blend G as alpha*G + beta*A22: (alpha,beta)", alpha, beta);
    // Scaling comes first because the A22 part is added onto the blocks. With alpha 0.95, beta
    // 0.05, G 1.02 and A22 1.00 the result is 0.969 + 0.05 = 1.019; in the other order alpha would
    // shrink the A22 part too.
    scale_blocks(a, alpha);
    rt::write_line(6, "");
    rt::write_line(6, " Creating partial A22 for APY");
    add_a22_blocks(a, beta, o, c.genId());
    // The off-diagonal elements among the non-proven animals are not stored, so the sum over the
    // full G cannot be recounted from the blocks. It is carried along by the same linear rule at
    // each adjustment.
    a.sum_G = alpha * a.sum_G + beta * a.sum_A22;
  } else if (o.tunedG_on) {
    rt::write_line(6, "");
    rt::write_line(6, " Calculating sum(A22) for tuned G");
    // Weight 0 leaves G alone and fills the A22 statistics. With the blend branch above, this
    // ensures that they are present whenever tuning is on.
    add_a22_blocks(a, 0.0, o, c.genId());
  }
  const double gamma = o.GammaDelta[0], delta = o.GammaDelta[1];
  if (gamma != 0.0) {
    rt::write_line(6, "");
    rt::write(6, "(a,f10.3)", "Adjust G as G + I gamma ", gamma);
    // Only diagonal elements grow: the diagonal of Gpp and all of Gyy, while Gpy holds none. The
    // full sum therefore rises by n times gamma, for example 10 for 1000 animals and gamma 0.01.
    for (idx i = 1; i <= a.np; ++i) a.Gpp(i, i) += gamma;
    for (double& x : a.Gyy) x += gamma;
    a.sum_G += n * gamma;
  }
  if (delta != 0.0) {
    rt::write_line(6, "");
    rt::write(6, "(a,f10.3)", "Adjust G as G + delta ", delta);
    for (double& x : a.Gpp) x += delta;
    for (double& x : a.Gpy) x += delta;
    for (double& x : a.Gyy) x += delta;
    // Delta applies to all n^2 elements of the full G, including those not stored: 1000 animals
    // and delta 0.01 add 10000.
    a.sum_G += n2 * delta;
  }
  double diag = dense::trace_r8(a.Gpp);
  for (double x : a.Gyy) diag += x;
  a.avg_diag_G = diag / n;
  // The full sum less the diagonal, spread over n^2 - n elements, so at least two animals are
  // needed. With n = 4, sum 5.2 and diagonal 4.0 the mean is 1.2 / 12 = 0.1.
  a.avg_offd_G = (a.sum_G - diag) / (n2 - n);

  if (o.msg > 100) print_apy_stats(a, "before tuning");
  if (o.tunedG_on) tune_apy_g(a, o.tunedG, o);
  if (o.msg > 100) print_apy_stats(a, "after tuning");
  if (o.G.save) {
    rt::write_line(6, " Saving dense APY-G (sorted) in file: " + quoted(common::trim_right(o.G.file_name)));
    // The integer division turns the message level into a print level: 0 for msg up to 100, 1 from
    // 101 to 201, 2 from 202.
    save_apy_gi_dense(a, common::trim_right(o.G.file_name), o.binaries_files, element_format, o.msg / 101);
  }
}

void apy_full_ginv(const setup_context& c, const sparse::densem& G, sparse::densem& Gi) {
  const genomic_options& o = c.o;
  const apy& a = c.a;
  rt::write_line(6, " Creating APY G-inverse ");
  rt::write_line(6, " The G-inverse will be completely replaced with an \"APY\" G-inverse.");
  if (o.msg > 100) {
    dense::print_mat(G.x, "ORIGINAL G", "(100F10.5)");
    const idx n = G.x.rows();
    rt::Matrix<double> r(n, n);
    // iperm leads from a sorted position back to the order of G. The reordered copy exists for the
    // print only; the inverse is computed from G as it stands.
    for (idx j = 1; j <= n; ++j)
      for (idx i = 1; i <= n; ++i) r(i, j) = G.x(a.iperm(i), a.iperm(j));
    dense::print_mat(r, "ORIGINAL G (reordered)", "(100F10.5)");
  }
  sparse::init_densem(Gi, c.ngen);
  if (o.msg > 0) print_wall_time();
  apy_ginv_from_g(Gi, G, a, o.Gi.which, o.msg / 101);
  if (o.msg > 0) print_wall_time();
  if (o.msg > 100) dense::print_mat(Gi.x, "APY G-INVERSE", "(100F10.5)");
}

void apy_block_ginv(const setup_context& c) {
  const genomic_options& o = c.o;
  apy& a = c.a;
  const double tau = o.TauOmega[0];
  const int level = o.msg / 101;
  if (o.ApyGi.make) {
    if (o.msg > 0) print_wall_time();
    // The kernel leaves the inverse in the same three blocks, so G is gone afterwards. A save of G
    // must happen earlier, as apy_g_blocks does.
    apy_ginv_kernel_v1(a.np, a.ny, a.Gpp, a.Gpy, a.Gyy, a.block_size, level);
    if (o.msg > 0) print_wall_time();
  } else {
    rt::write_line(6, " Reading block ApyGi from file: " + quoted(common::trim_right(o.ApyGi.file_name)));
    readApyGblocks(a, common::trim_right(o.ApyGi.file_name), o.binaries_files, tau, c.genId());
  }
  if (o.ApyGi.make && o.msg > 100) print_apy_stats(a, "before tau");
  // Applies to a made and to a read inverse alike.
  if (tau != 1.0) {
    rt::write_line(6, "");
    rt::write(6, "(a,f10.3)", " Adjusting APY G-inverse : Tau * G-inverse ", tau);
    scale_blocks(a, tau);
  }
  if (o.msg > 100) print_apy_stats(a, "after tau");
  // Taken after tau, so that the diagonal belongs to the scaled blocks.
  apy_diag_gi(a);
  if (o.ApyGi.make) {
    if (o.Gi.save) {
      rt::write_line(6, " Saving dense APY G-inverse (sorted) in file: " + quoted(common::trim_right(o.Gi.file_name)));
      save_apy_gi_dense(a, common::trim_right(o.Gi.file_name), o.binaries_files, element_format, level);
    }
    if (o.ApyGi.save) {
      rt::write_line(6, " Saving block APY G-inverse in file: " + quoted(common::trim_right(o.ApyGi.file_name)));
      save_apy_gi_blocks(a, common::trim_right(o.ApyGi.file_name), o.binaries_files, element_format, tau, c.genId());
    }
  }
  // Follows both saves, so what it changes is not in those files. The diagonal report below uses
  // the blocks as this call leaves them.
  apy_special_scaling(a);
  if (o.ApyGi.make && o.saveDiagApyGiRen) apy_diag_report(c, a);
}

} // namespace genomic::setup_detail
