// Genomic set-up without a direct inverse of A22: the A22 inverse kept as its components (made from
// the pedigree or read from their file, scaled by omega, saved), and the report of the diagonal of
// the A22 inverse.
#include <algorithm>
#include <cmath>
#include <string>

#include "common/lines.hpp"
#include "genomic/options.hpp"
#include "genomic/setup.hpp"
#include "genomic/setup_internal.hpp"
#include "pedigree/a22i.hpp"
#include "pedigree/a22i_file.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "varnex/varnex.hpp"

namespace genomic {

using namespace setup_detail;

namespace {

void scale_values(sparse::IJA& A, double w) {
  for (std::int64_t k = 1; k <= A.nnz; ++k) A.a(k) *= w;
}

} // namespace

pedigree::a22i_components a22i_components_phase(const setup_context& sc, const sparse::densem& A22i) {
  const genomic_options& o = sc.o;
  pedigree::a22i_components c;
  if (removed_genotypes(sc.g.gen_removed) > 0) stop_unqualified_genotypes();

  const std::string file(common::trim_right(o.A22InverseComponents));
  const double omega = o.TauOmega[1];
  c.A22iD.allocate(sc.ngen, 1, 0.0);
  if (o.readA22InverseComponents) {
    rt::write_line(6, "");
    rt::write_line(6, " Reading components of A22-inverse from file: " + quoted(file));
    // The reader may take a smaller count from a file built on the reduced pedigree; the run's own
    // count and list of non-genotyped animals stay those of the whole pedigree.
    std::int32_t nnon = static_cast<std::int32_t>(sc.nongen.size());
    pedigree::read_a22i_components(c, file, o.binaries_files, omega, sc.ngen, nnon);
  } else {
    rt::write_line(6, "");
    rt::write_line(6, " Creating Submatrices Ai22, Ai21, and the factor of Ai11 ");
    pedigree::make_a22i_components(
        o.A22.which, sc.genId(), c,
        pedigree::a22i_build_settings_of(o.ped, varnex::module().use_tessaly, varnex::tessaly_available()),
        A22i.x.empty() ? nullptr : &A22i);
  }

  if (omega != 1.0) {
    // Ai11f stays: with Ai21 times sqrt(omega) and Ai22 times omega the represented inverse is
    // omega times the A22 inverse.
    rt::write_line(6, "");
    rt::write(6, "(a,f10.3)", " Adjusting A22-inverse : Omega * A22-inverse ", omega);
    for (double& d : c.A22iD) d *= omega;
    scale_values(c.Ai22, omega);
    scale_values(c.Ai21, std::sqrt(omega));
  }

  if (!o.readA22InverseComponents && o.saveA22InverseComponents) {
    rt::write_line(6, "");
    rt::write_line(6, " Saving components of A22-inverse in file: " + quoted(file));
    pedigree::save_a22i_components(c, file, o.binaries_files, omega);
  }
  return c;
}

void a22i_diag_report(const setup_context& sc, const sparse::densem& A22i, const pedigree::a22i_components& c) {
  const auto& genId = sc.g.genId;
  const std::int32_t ngen = sc.ngen;
  const std::string file = "DiagA22i_ren.txt";
  rt::write_line(6, "Diagonals of A22i printed in file " + quoted(file));

  const bool dense = !A22i.x.empty();
  if (!dense && c.A22iD.empty()) {
    rt::write_line(6, "... No A22-inverse in this situation.");
    return;
  }
  const std::int64_t have = dense ? std::min(A22i.x.rows(), A22i.x.cols()) : c.A22iD.size();
  if (have < ngen) {
    rt::write_line(6, " ERROR: " + quoted(file) + " not written: the " +
                          (dense ? std::string("A22-inverse") : std::string("diagonal of the A22-inverse")) + " holds " +
                          std::to_string(have) + " diagonal elements for " + std::to_string(ngen) +
                          " genotyped animals");
    rt::stop();
  }
  const int u = rt::free_unit();
  rt::open(u, file, {rt::Status::replace});
  for (std::int64_t i = 1; i <= ngen; ++i) {
    const std::string id = orig_id(sc.ped, genId(i));
    rt::write(u, "(a,1x,a,1x,f8.3)", id, id, dense ? A22i.x(i, i) : c.A22iD(i));
  }
  rt::close(u);
}

} // namespace genomic
