// Pelmark SNP file: the layout check and the read format of the genotype strings. The one place
// where Pelmark hands its settings to the SNP-file routines of the genotype library.
#include <algorithm>
#include <string>

#include "common/lines.hpp"
#include "common/strict.hpp"
#include "genotypes/snp_file.hpp"
#include "pelmark.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pelmark {

namespace {

// The settings record the SNP-file routines take: the reader's limit and the file.
genotypes::qc_settings snp_settings(const pelmark_options& o) {
  genotypes::qc_settings g;
  g.maxsnp = o.geno.maxsnp;
  g.SNP_file = o.geno.snp_file;
  return g;
}

} // namespace

void prepare_snp_file() {
  const pelmark_options& o = options();
  pelmark_state& st = state();
  const std::string name(common::trim_right(o.geno.snp_file));
  const genotypes::qc_settings g = snp_settings(o);
  rt::write_line(6, "");
  genotypes::snp_layout lay;
  std::int32_t count = 0;
  if (o.chips_flag) {
    rt::write_line(6, " Read multiple Chip SNP file: \"" + name + "\"");
    read_chips_file();
    // Records of different chips have strings of different lengths.
    lay = genotypes::check_snp_format(snp_unit, g, 0, true);
    count = st.snp_info_count;
    // A chip whose strings are longer than the reader takes would be read short.
    const std::int32_t longest = st.chip_snps.empty() ? 0 : *std::max_element(st.chip_snps.begin(), st.chip_snps.end());
    if (longest > o.geno.maxsnp) count = -1;
  } else {
    rt::write_line(6, " Read SNP file: \"" + name + "\"");
    lay = genotypes::check_snp_format(snp_unit, g);
    count = lay.n_snp;
  }
  // The statistics of the loading divide by the number of records.
  if (lay.first_column == 0) common::require_records(0, "genotype records", name);
  const genotypes::snp_formats f = genotypes::snp_read_format(lay.first_column, std::nullopt, count, g, 100);
  if (!o.chips_flag) {
    if (count == 0) {
      rt::write_line(6, " No SNP available for calculations in file \"" + name + "\"");
      rt::stop();
    }
    st.nsnp = count;
  }
  st.genotype_format = f.integer;
  st.first_column = lay.first_column;
}

} // namespace pelmark
