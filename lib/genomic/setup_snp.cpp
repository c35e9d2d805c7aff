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

snp_phase_out snp_phase(const setup_context& c) {
  genomic_options& o = c.o;
  genotypes::genotype_state& g = c.g;
  snp_phase_out out;
  if (!o.read_snp_file) return out;
  const float t0 = pedigree::cpu_seconds();
  // What the check of the SNP file found decides settings of the quality control.
  if (o.apy_blocks) setup_detail::read_snp_file_packed(c, out.qc);
  else genotypes::apply_snp_layout(genotypes::read_snp_file(c.snp_unit, c.ngen, o.qc, g), o.qc);
  rt::write(6, "(a,i0)", "    Number of Genotyped animals: ", c.ngen);
  rt::write(6, "(a,f0.2)", "    Reading SNP file elapsed time: ", pedigree::cpu_seconds() - t0);
  if (o.apy_blocks) {
    make_g_apy_minimal(out.qc, c.a, o.G.which, o.qc.whichfreq, o, g);
    return out;
  }

  const genotyped_animals ids = animals_of(c);
  genotypes::qc_inputs in;
  in.OrigID = ids.OrigID;
  in.snp_unit = c.snp_unit;
  in.xref_unit = c.xref_unit;
  in.ped = &c.ped;
  genotypes::prepare_genotypes(g, o.G.which, o.qc.whichfreq, o.qc, in, out.qc);
  // Spectral analyses of the centred Z; z_svd in mode 0 ends the run here.
  if (o.snp_svd) z_svd(g.M.values, o);
  if (o.snp_eigen) ztz_eigen(g.M.values);
  return out;
}

} // namespace genomic
