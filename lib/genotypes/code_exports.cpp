// Genotype-code exports: the GENSEL genotype and map files, the hsphase genotype and map files, the
// blank-delimited codes of every animal, and the driver's export step that calls every writer.
#include <string>
#include <type_traits>
#include <vector>

#include "genotypes/export_rows.hpp"
#include "genotypes/exports.hpp"
#include "genotypes/qc_steps.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace {

using exports::code_table;
using exports::code_text;
using exports::idx;

// GENSEL: a code in 3 columns and a blank.
code_text gensel_code_text(std::int64_t code) {
  std::string s;
  rt::put_i(s, code, 3);
  s += ' ';
  return exports::make_text(s);
}

// The GENSEL text of a value: its integer part c recoded (-10, 0, 10 for 0, 1, 2, else c itself).
code_text gensel_text(double g) {
  const std::int64_t c = exports::int_part(g);
  return gensel_code_text(c == 0 ? -10 : c == 1 ? 0 : c == 2 ? 10 : c);
}

// hsphase: a blank and the integer part with no blanks, 5 (missing) as 9.
code_text hsphase_text(double g) {
  const std::int64_t c = exports::int_part(g);
  std::string s = " ";
  rt::put_i(s, c == 5 ? 9 : c, 0);
  return exports::make_text(s);
}

// Blank-delimited: the integer part in 2 columns.
code_text space_text(double g) {
  std::string s;
  rt::put_i(s, exports::int_part(g), 2);
  return exports::make_text(s);
}

// The mean code of SNP j, 20 p - 10 toward zero as (20 p n - 10 n) / n over its n genotypes that
// are not missing; 0 when all are.
std::int32_t mean_code(const genotype_state& g, idx j, std::int32_t missing) {
  const idx n = g.M.ngen() - qc::count_in_column(g.M, j, missing);
  if (n <= 0) return 0;
  const double dn = static_cast<double>(n);
  return static_cast<std::int32_t>(exports::int_part((20 * g.snp_freq(j) * dn - 10 * dn) / dn));
}

// The map lines of map_2_gensel and map_2_hsphase after their header: label, kept index,
// chromosome and position of every kept SNP, each followed by a blank.
void write_export_map(const std::string& name, std::string_view header, std::span<const idx> kept,
                      std::span<const std::int32_t> index, const genotype_state& g, const qc_settings& opt) {
  rt::text_writer map(name);
  map += header;
  map.end_line();
  idx number = 0;
  for (const idx j : kept) {
    exports::put_label(map, g, opt, j, ++number);
    for (const std::int32_t v : {index[static_cast<std::size_t>(j)], g.chrinfo.map(j, 2), g.chrinfo.map(j, 3)}) {
      map += ' ';
      rt::put_i(map, static_cast<std::int64_t>(v), 0);
    }
    map += ' ';
    map.end_line();
  }
  map.close();
}

} // namespace

void write_gensel(std::span<const std::int8_t> snp_status, const genotype_state& g,
                  const qc_settings& opt, const qc_inputs& in) {
  rt::print("Creating files for GENSEL");
  exports::check_sizes(snp_status, g, "write_gensel");
  if (!opt.chrinfo_on) {
    rt::fail("saveGENSEL - No map file was provided");
  }
  if (g.snp_freq.size() != g.M.nsnp()) rt::stop("write_gensel: no allele frequencies for the SNPs");
  const std::vector<std::int32_t> index = exports::kept_index(snp_status, g, opt, "write_gensel");
  const std::vector<idx> kept = exports::kept_snps(snp_status);
  const idx nk = static_cast<idx>(kept.size());

  // A missing code takes the mean code of its SNP.
  const std::int32_t miss = opt.missing_code;
  std::vector<code_text> mean_text(static_cast<std::size_t>(nk));
  for (idx k = 0; k < nk; ++k) mean_text[static_cast<std::size_t>(k)] = gensel_code_text(mean_code(g, kept[static_cast<std::size_t>(k)], miss));
  const code_table table(gensel_text);

  write_export_map("map_2_gensel", "id index MAP_chr MAP_pos", kept, index, g, opt);
  rt::text_writer out("genotypes_2_gensel");
  out += "id ";
  idx number = 0;
  for (const idx j : kept) {
    exports::put_label(out, g, opt, j, ++number);
    out += ' ';
  }
  out += ' ';
  out.end_line();
  exports::for_each_animal(g.M, kept, [&](idx k, const auto* row) {
    if (g.gen_removed(k) > 0) return;
    exports::put_id(out, g.genId(k), opt, in);
    out += ' ';
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(row)>>;
    if constexpr (std::is_same_v<T, std::int8_t>) {
      exports::append_codes(out, row, nk, table, mean_text.data(), static_cast<std::int8_t>(miss));
    } else {
      exports::append_values(out, row, nk, [&](double v, idx c) {
        return exports::int_part(v) == miss ? mean_text[static_cast<std::size_t>(c)] : gensel_text(v);
      });
    }
    out.end_line();
  });
  out.close();
  rt::print("Files gentoypes_2_gensel & map_2_gensel created");
}

void write_hsphase(std::span<const std::int8_t> snp_status, const genotype_state& g,
                   const qc_settings& opt, const qc_inputs& in) {
  exports::check_sizes(snp_status, g, "write_hsphase");
  const std::vector<idx> kept = exports::kept_snps(snp_status);
  const idx nk = static_cast<idx>(kept.size());
  if (opt.chrinfo_on)
    write_export_map("map_2_hsphase", "Name Chr Position", kept, exports::kept_index(snp_status, g, opt, "write_hsphase"),
                     g, opt);
  const code_table table(hsphase_text);
  rt::text_writer out("genotypes_2_hsphase");
  idx number = 0;
  for (const idx j : kept) {
    if (number > 0) out += ' ';
    exports::put_label(out, g, opt, j, ++number);
  }
  out.end_line();
  exports::for_each_animal(g.M, kept, [&](idx k, const auto* row) {
    if (g.gen_removed(k) > 0) return;
    exports::put_id(out, g.genId(k), opt, in);
    exports::append_row(out, row, nk, table, hsphase_text);
    out.end_line();
  });
  out.close();
}

void write_snps_space(const genotype_state& g) {
  rt::write_line(6, "");
  rt::write_line(6, " Extract data and store genotypes with space delimiters");
  if (g.M.kind != genotype_matrix::holds::codes && g.M.kind != genotype_matrix::holds::reals)
    rt::stop("write_snps_space: no genotype codes to export");
  std::vector<idx> all(static_cast<std::size_t>(g.M.nsnp()));
  for (std::size_t j = 0; j < all.size(); ++j) all[j] = static_cast<idx>(j) + 1;
  const code_table table(space_text);
  rt::text_writer out("snps_sp");
  exports::for_each_animal(g.M, all, [&](idx, const auto* row) {
    exports::append_row(out, row, static_cast<idx>(all.size()), table, space_text);
    out.end_line();
  });
  out.close();
}

namespace qc {

void write_exports(run& r) {
  if (r.opt.savePLINK) write_plink(r.opt.plink_mode, r.snp_status, r.g, r.opt, r.in);
  if (r.opt.saveCERVUS) write_cervus(r.snp_status, r.g, r.opt, r.in);
  if (r.opt.save_genotype_space) write_snps_space(r.g);
  if (r.opt.saveGENSEL) write_gensel(r.snp_status, r.g, r.opt, r.in);
  if (r.opt.save_hsphase) write_hsphase(r.snp_status, r.g, r.opt, r.in);
}

} // namespace qc
} // namespace genotypes
