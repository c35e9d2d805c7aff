// Genomic set-up: the SNP file into the genotype matrix, then its screening and centring.
#include "genomic/apy/apy_record.hpp"
#include "genomic/gmatrix.hpp"
#include "genomic/options.hpp"
#include "genomic/setup_apy.hpp"
#include "genomic/setup.hpp"
#include "genomic/spectral.hpp"
#include "genotypes/snp_file.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {

void snp_phase() {
  auto& o = options();
  auto& s = setup_data();
  auto& g = genotypes::state();
  if (!o.read_snp_file) return;
  const float t0 = pedigree::cpu_seconds();
  if (o.apy_blocks) setup_detail::read_snp_file_packed(s, o);
  else genotypes::apply_snp_layout(genotypes::read_snp_file(s.snp_unit, s.ngen, o.qc, g), o.qc);
  rt::write(6, "(a,i0)", "    Number of Genotyped animals: ", s.ngen);
  rt::write(6, "(a,f0.2)", "    Reading SNP file elapsed time: ", pedigree::cpu_seconds() - t0);
  if (o.apy_blocks) {
    make_g_apy_minimal(s.qc, apy_data(), o.G.which, o.qc.whichfreq, o, g);
    return;
  }

  const genotyped_animals ids = module_animals();
  genotypes::qc_inputs in;
  in.OrigID = ids.OrigID;
  in.snp_unit = s.snp_unit;
  in.xref_unit = s.xref_unit;
  in.ped = &pedigree::ped_arrays();
  genotypes::prepare_genotypes(g, o.G.which, o.qc.whichfreq, o.qc, in, s.qc);
  // Spectral analyses of the centred Z; z_svd in mode 0 ends the run here.
  if (o.snp_svd) z_svd(g.M.values, o);
  if (o.snp_eigen) ztz_eigen(g.M.values);
}

} // namespace genomic
