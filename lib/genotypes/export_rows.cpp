// The pieces the genotype exports share: code texts, blocks of rows, the kept SNPs, the map checks
// and kept index, SNP labels and identifiers.
#include "genotypes/export_rows.hpp"

#include <cmath>
#include <limits>

#include "common/lines.hpp"
#include "genotypes/qc_steps.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genotypes::exports {

// Gives the export writers what they need before a line is built: code texts in fixed 8-byte
// cells, the height of the row blocks for for_each_animal, and the selection and naming of SNPs. A
// status of 0 selects a SNP throughout. Size and map mismatches end the program with the caller's
// name in front. kept_index checks the map itself but not the length of snp_status, so check_sizes
// belongs before it.
code_text make_text(std::string_view text) {
  if (text.size() > sizeof(code_text::c)) rt::stop("genotype export: the text of a code is longer than 8 characters");
  code_text t;
  std::memcpy(t.c, text.data(), text.size());
  t.n = static_cast<std::uint32_t>(text.size());
  return t;
}

std::int64_t int_part(double g) {
  constexpr double lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  // NaN passes through clamp unchanged and has no defined integer conversion, so it is answered
  // first.
  if (!(g == g)) return 0;
  // Clamping comes before the cast: 2.9 gives 2, -2.9 gives -2 and 1e12 gives 2147483647.
  return static_cast<std::int64_t>(std::trunc(std::clamp(g, lo, hi)));
}

idx block_rows(idx ncols, idx bytes_per_value) {
  const idx per_row = std::max<idx>(ncols * bytes_per_value, 1);
  // Rounds down to whole groups of 64 rows. For 50000 one-byte columns, 33554432 / 50000 = 671,
  // which becomes 640; very wide rows still get 64.
  return std::clamp<idx>((idx(32) << 20) / per_row, 64, 1024) / 64 * 64;
}

std::vector<idx> kept_snps(std::span<const std::int8_t> snp_status) {
  std::vector<idx> kept;
  for (std::size_t j = 0; j < snp_status.size(); ++j)
    if (snp_status[j] == 0) kept.push_back(static_cast<idx>(j) + 1);
  return kept;
}

void check_sizes(std::span<const std::int8_t> snp_status, const genotype_state& g, std::string_view who) {
  const idx ngen = g.M.ngen();
  if (g.M.kind != genotype_matrix::holds::codes && g.M.kind != genotype_matrix::holds::reals) {
    rt::fail(who, ": no genotype codes to export");
  }
  if (static_cast<idx>(snp_status.size()) != g.M.nsnp() || g.genId.size() != ngen || g.gen_removed.size() != ngen) {
    rt::fail(who, ": the SNP status, genId or gen_removed does not match the", ngen, "x", g.M.nsnp(), "genotypes");
  }
}

void check_map_rows(const genotype_state& g, std::string_view who) {
  if (g.chrinfo.map.rows() == g.M.nsnp() && g.chrinfo.map.cols() == 3) return;
  rt::fail(who, ": the map does not describe the", g.M.nsnp(), "SNPs");
}

std::vector<std::int32_t> kept_index(std::span<const std::int8_t> snp_status, const genotype_state& g,
                                     const qc_settings& opt, std::string_view who) {
  check_map_rows(g, who);
  const idx n = g.M.nsnp();
  // Must precede the inversion, which uses column 1 as a subscript without a range check.
  if (!map_is_permutation(g.chrinfo)) {
    rt::fail(who, ": the SNP indices of map file", common::trim_right(opt.chrinfo), "do not hold 1 ..", static_cast<std::int32_t>(n), "once each");
  }
  std::vector<std::int32_t> inverse(static_cast<std::size_t>(n) + 1), index(static_cast<std::size_t>(n) + 1, 0);
  for (idx j = 1; j <= n; ++j) inverse[static_cast<std::size_t>(g.chrinfo.map(j, 1))] = static_cast<std::int32_t>(j);
  std::int32_t count = 0;
  for (idx r = 1; r <= n; ++r) {
    // Walks in map order, not SNP order. With column 1 = 3, 1, 2 and SNP 2 removed, the walk
    // visits SNPs 2, 3, 1, so SNP 3 gets 1, SNP 1 gets 2 and SNP 2 stays 0.
    const std::int32_t j = inverse[static_cast<std::size_t>(r)];
    if (snp_status[static_cast<std::size_t>(j - 1)] == 0) index[static_cast<std::size_t>(j)] = ++count;
  }
  return index;
}

void put_label(rt::text_writer& out, const genotype_state& g, const qc_settings& opt, idx j, idx number) {
  if (opt.chrinfo_names && static_cast<idx>(g.chrinfo.snp_names.size()) >= j) {
    out += common::trim_right(g.chrinfo.snp_names[static_cast<std::size_t>(j - 1)]);
    return;
  }
  out += 'X';
  rt::put_i(out, number, 0);
}

void put_id(rt::text_writer& out, std::int32_t id, const qc_settings& opt, const qc_inputs& in) {
  if (opt.readOrigId) out += common::trim_right(qc::orig_id(in, id));
  else rt::put_i(out, static_cast<std::int64_t>(id), 0);
}

} // namespace genotypes::exports
