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
#include "genomic/apy/packed.hpp"
#include "genomic/gmatrix.hpp"
#include "genomic/matrix_utils.hpp"
#include "genomic/setup_internal.hpp"
#include "pedigree/a22.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic::setup_detail {
namespace {

using idx = std::int64_t;

constexpr const char* element_format = "(2(i0,x),f0.12)";

std::span<const std::int32_t> gen_ids() {
  const auto& id = genotypes::state().genId;
  return {id.data(), static_cast<std::size_t>(id.size())};
}

[[noreturn]] void lines_mismatch() {
  rt::print("ERROR: lines mismatch: snp_file and XrefID");
  rt::stop();
}

void scale_blocks(apy& a, double w) {
  for (double& x : a.Gpp) x *= w;
  for (double& x : a.Gpy) x *= w;
  for (double& x : a.Gyy) x *= w;
}

// The diagonal of the blocks by line of the cross-reference file, with the original identifier of
// each animal twice, format (A,1X,A,1X,F8.3).
void apy_diag_report(const apy& a) {
  const auto& genId = genotypes::state().genId;
  const int u = rt::free_unit();
  rt::open(u, "DiagApyGi_ren.txt", {rt::Status::replace});
  rt::write_line(6, "Diagonals of ApyGi printed in file " + quoted("DiagApyGi_ren.txt"));
  for (idx i = 1; i <= a.nGen; ++i) {
    const idx k = a.perm(i);
    const double v = a.is_proven(i) ? a.Gpp(k, k) : a.Gyy(k - a.np);
    const std::string id = orig_id(genId(i));
    rt::write(u, "(a,1x,a,1x,f8.3)", id, id, v);
  }
  rt::close(u);
}

} // namespace

void read_snp_file_packed(setup_state& s, genomic_options& o) {
  auto& g = genotypes::state();
  apy& a = apy_data();
  rt::write_line(6, " Reading SNP file");
  const genotypes::snp_layout lay = genotypes::check_snp_file(s.snp_unit, o);
  g.formats = genotypes::snp_read_format(lay.first_column, lay.width, lay.n_snp, o, 50, true);
  if (o.real_genotypes) {
    // The packed store holds the codes 0, 1, 2 and missing only.
    rt::write_line(6, " APY blocks need integer genotypes (0 to 5): real values found in the SNP file");
    rt::stop();
  }
  g.first_column = lay.first_column;
  g.nsnp = lay.n_snp;
  g.ngen = s.ngen;
  const idx nsnp = lay.n_snp;
  s.qc.freq_scale.allocate(nsnp, 1, 0.0);
  s.qc.animal_scale.allocate(s.ngen, 1, 0.0);
  s.qc.inv_2pq.allocate(nsnp, 1, 0.0);
  g.snp_freq.allocate(nsnp, 1, 0.0);

  common::start_timer_g("start");
  a.nSNP = lay.n_snp;
  a.nwords = static_cast<std::int32_t>(packed_word_count(nsnp));
  a.Mp.allocate(a.nwords, s.ngen, 0);
  rt::write_line(6, "    Format: integer genotypes (0 to 5) to packed-integer array");
  rt::write(6, "(a,i0,a,i0)", "    array size: ", a.nwords, " x ", s.ngen);

  std::vector<std::int8_t> row(static_cast<std::size_t>(nsnp));
  std::string_view line;
  for (idx i = 1; i <= s.ngen; ++i) {
    if (rt::read_line_view(s.snp_unit, line) != rt::ReadStatus::ok) lines_mismatch();
    if (!genotypes::read_integer_genotypes(line, g.first_column, row, g.formats.integer))
      genotypes::genotype_line_fails(s.snp_unit, i, line, g.first_column, false);
    if (o.QMSim) genotypes::recode_qmsim(std::span<std::int8_t>(row));
    if (o.missingAIPL) genotypes::recode_missing_aipl(std::span<std::int8_t>(row));
    genotypes::check_genotype_codes(std::span<const std::int8_t>(row), nullptr, o.missing_code);
    const idx col = a.perm(i);
    pack_genotypes_i1({a.Mp.col(col), static_cast<std::size_t>(a.nwords)}, row, nsnp);
  }
  if (rt::read_line_view(s.snp_unit, line) == rt::ReadStatus::ok) lines_mismatch();
  double t = 0;
  common::get_timer_g("stop", t);
  rt::write(6, "(a,f8.1)", "       elapsed time=", t);
}

void apy_g_blocks(const genomic_options& o) {
  apy& a = apy_data();
  const std::int32_t which = o.G.which;
  if (which < 1 || which > 5) {
    rt::print("G method not implemented", which);
    rt::stop();
  }
  rt::write_line(6, "");
  rt::write_line(6, " Calculating G Matrix with APY");
  if (o.msg > 0) print_wall_time();
  if (which != 1) {
    rt::print("unsupported G_method in APY");
    rt::stop();
  }
  a.weight = 1.0 / a.sum2pq;
  apy_blocks_from_genotypes(a);
  double mean = 0.0;
  for (double v : a.animal_scale) mean += v;
  gmatrix_data().sum2pq = mean / static_cast<double>(a.animal_scale.size());
  if (o.msg > 0) print_wall_time();
  const int u = rt::free_unit();
  rt::open(u, "sum2pq", {rt::Status::replace});
  rt::write_list(u, gmatrix_data().sum2pq);
  rt::close(u);
  if (o.msg > 100) print_apy_stats(a);

  // Counts squared in double precision: n^2 passes 2^31 from 46341 animals on.
  const double n = static_cast<double>(a.nGen), n2 = n * n;
  const double alpha = o.AlphaBeta[0], beta = o.AlphaBeta[1];
  if (!(alpha == 1.0 && beta == 0.0)) {
    rt::write_line(6, "");
    rt::write(6, "(a,2f10.3)", " Blend G as alpha*G + beta*A22: (alpha,beta)", alpha, beta);
    scale_blocks(a, alpha);
    rt::write_line(6, "");
    rt::write_line(6, " Creating partial A22 for APY");
    pedigree::make_a22_apy_blocks(a, beta, gen_ids());
    a.sum_G = alpha * a.sum_G + beta * a.sum_A22;
  } else if (o.tunedG_on) {
    rt::write_line(6, "");
    rt::write_line(6, " Calculating sum(A22) for tuned G");
    pedigree::make_a22_apy_blocks(a, 0.0, gen_ids());
  }
  const double gamma = o.GammaDelta[0], delta = o.GammaDelta[1];
  if (gamma != 0.0) {
    rt::write_line(6, "");
    rt::write(6, "(a,f10.3)", "Adjust G as G + I gamma ", gamma);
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
    a.sum_G += n2 * delta;
  }
  double diag = dense::trace_r8(a.Gpp);
  for (double x : a.Gyy) diag += x;
  a.avg_diag_G = diag / n;
  a.avg_offd_G = (a.sum_G - diag) / (n2 - n);

  if (o.msg > 100) print_apy_stats(a, "before tuning");
  if (o.tunedG_on) tune_apy_g(a, o.tunedG, o);
  if (o.msg > 100) print_apy_stats(a, "after tuning");
  if (o.G.save) {
    rt::write_line(6, " Saving dense APY-G (sorted) in file: " + quoted(common::trim_right(o.G.file_name)));
    save_apy_gi_dense(a, common::trim_right(o.G.file_name), o.binaries_files, element_format, o.msg / 101);
  }
}

void apy_full_ginv(setup_state& s, const genomic_options& o) {
  const apy& a = apy_data();
  rt::write_line(6, " Creating APY G-inverse ");
  rt::write_line(6, " The G-inverse will be completely replaced with an \"APY\" G-inverse.");
  if (o.msg > 100) {
    dense::print_mat(s.G.x, "ORIGINAL G", "(100F10.5)");
    const idx n = s.G.x.rows();
    rt::Matrix<double> r(n, n);
    for (idx j = 1; j <= n; ++j)
      for (idx i = 1; i <= n; ++i) r(i, j) = s.G.x(a.iperm(i), a.iperm(j));
    dense::print_mat(r, "ORIGINAL G (reordered)", "(100F10.5)");
  }
  sparse::init_densem(s.Gi, s.ngen);
  if (o.msg > 0) print_wall_time();
  apy_ginv_from_g(s.Gi, s.G, a, o.Gi.which, o.msg / 101);
  if (o.msg > 0) print_wall_time();
  if (o.msg > 100) dense::print_mat(s.Gi.x, "APY G-INVERSE", "(100F10.5)");
}

void apy_block_ginv(const genomic_options& o) {
  apy& a = apy_data();
  const double tau = o.TauOmega[0];
  const int level = o.msg / 101;
  if (o.ApyGi.make) {
    if (o.msg > 0) print_wall_time();
    apy_ginv_kernel_v1(a.np, a.ny, a.Gpp, a.Gpy, a.Gyy, a.block_size, level);
    if (o.msg > 0) print_wall_time();
  } else {
    rt::write_line(6, " Reading block ApyGi from file: " + quoted(common::trim_right(o.ApyGi.file_name)));
    readApyGblocks(a, common::trim_right(o.ApyGi.file_name), o.binaries_files, tau, gen_ids());
  }
  if (o.ApyGi.make && o.msg > 100) print_apy_stats(a, "before tau");
  if (tau != 1.0) {
    rt::write_line(6, "");
    rt::write(6, "(a,f10.3)", " Adjusting APY G-inverse : Tau * G-inverse ", tau);
    scale_blocks(a, tau);
  }
  if (o.msg > 100) print_apy_stats(a, "after tau");
  apy_diag_gi(a);
  if (o.ApyGi.make) {
    if (o.Gi.save) {
      rt::write_line(6, " Saving dense APY G-inverse (sorted) in file: " + quoted(common::trim_right(o.Gi.file_name)));
      save_apy_gi_dense(a, common::trim_right(o.Gi.file_name), o.binaries_files, element_format, level);
    }
    if (o.ApyGi.save) {
      rt::write_line(6, " Saving block APY G-inverse in file: " + quoted(common::trim_right(o.ApyGi.file_name)));
      save_apy_gi_blocks(a, common::trim_right(o.ApyGi.file_name), o.binaries_files, element_format, tau, gen_ids());
    }
  }
  apy_special_scaling(a);
  if (o.ApyGi.make && o.saveDiagApyGiRen) apy_diag_report(a);
}

} // namespace genomic::setup_detail
