// Allele exports with the pedigree: sex from the parents, the PLINK genotype and map files and the
// CERVUS parentage file, each genotype written as its two alleles.
#include <string>
#include <vector>

#include "genotypes/export_rows.hpp"
#include "genotypes/exports.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace {

using exports::code_table;
using exports::code_text;
using exports::idx;

// Writes the kept SNPs of the animals not removed as allele pairs, in text files for PLINK and
// CERVUS. Both exports check the sizes, list the kept SNPs, and stream one row per animal through
// for_each_animal with a formatter that turns a genotype value into text. They share parent_sex,
// which derives sexes from the parent columns of the pedigree: PLINK prints them, CERVUS uses the
// pass for its checks. The same list of kept SNPs drives the rows and the map or header, so their
// columns stay in step.
struct allele_pair {
  std::int64_t first = 0, second = 0;
};

// The alleles of a value: 0 and 0 for the missing code, else the integer parts of g/2 + 1 and
// (g + 3)/2, which give 1 1, 1 2 and 2 2 for the codes 0, 1 and 2.
allele_pair alleles(double g, double missing) {
  if (g == missing) return {};
  // Values between the codes also give a pair: 0.5 gives 1.25 and 1.75, hence 1 1, while 1.2 gives
  // 1.6 and 2.1, hence 1 2.
  return {exports::int_part(g / 2 + 1), exports::int_part((g + 3) / 2)};
}

// PLINK: each allele in 2 columns.
code_text plink_text(double g, double missing) {
  const allele_pair a = alleles(g, missing);
  std::string s;
  rt::put_i(s, a.first, 2);
  rt::put_i(s, a.second, 2);
  return exports::make_text(s);
}

// CERVUS: each allele as one digit and a comma.
code_text cervus_text(double g, double missing) {
  const allele_pair a = alleles(g, missing);
  std::string s;
  rt::put_i(s, a.first, 1);
  s += ',';
  rt::put_i(s, a.second, 1);
  s += ',';
  return exports::make_text(s);
}

void announce(const char* format_name) {
  std::string s = " Extract data and store in ";
  s += format_name;
  s += " format";
  rt::write_line(6, "");
  rt::write_line(6, s);
}

} // namespace

std::vector<std::int32_t> parent_sex(const pedigree::pedigree_arrays* ped) {
  const std::int32_t n = ped ? ped->n : 0;
  // Indexed by pedigree number, with slot 0 for an unknown parent. Without a pedigree the result
  // is that single slot.
  std::vector<std::int32_t> sex(static_cast<std::size_t>(n) + 1, 0);
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t s = ped->ped(i, 2), d = ped->ped(i, 3);
    // The parent numbers index sex below, so their range is checked first.
    if (s < 0 || s > n || d < 0 || d > n) {
      rt::fail("Genotype export: animal", i, "of the pedigree has a parent outside 0 ..", n);
    }
    // A conflict is reported but does not stop the run, and the last role seen wins: an animal met
    // first as a dam and later as a sire ends with sex 1.
    if (s != 0 && sex[static_cast<std::size_t>(s)] == 2) rt::print("error in sex", s, 2);
    if (d != 0 && sex[static_cast<std::size_t>(d)] == 1) rt::print("error in sex", d, 1);
    sex[static_cast<std::size_t>(s)] = 1;
    sex[static_cast<std::size_t>(d)] = 2;
  }
  // Unknown parents wrote their roles into slot 0 in the loop, so it is set back to unknown.
  sex[0] = 0;
  return sex;
}

void write_plink(std::int32_t plink_mode, std::span<const std::int8_t> snp_status, const genotype_state& g,
                 const qc_settings& opt, const qc_inputs& in) {
  announce("PLINK");
  exports::check_sizes(snp_status, g, "write_plink");
  if (opt.chrinfo_on) exports::check_map_rows(g, "write_plink");
  // Without a pedigree (or an empty one) every animal has unknown parents and sex 0.
  const pedigree::pedigree_arrays* ped = in.ped && in.ped->n > 0 ? in.ped : nullptr;
  const std::vector<std::int32_t> sex = parent_sex(ped);
  const std::int32_t n = ped ? ped->n : 0;
  const idx ngen = g.M.ngen();
  // Checked before any output file is opened, because the lambdas below index the pedigree with
  // these numbers. Removed animals are skipped here as they are not written.
  if (ped)
    for (idx k = 1; k <= ngen; ++k)
      if (g.gen_removed(k) <= 0 && (g.genId(k) < 1 || g.genId(k) > n)) {
        rt::fail("write_plink: genotyped animal", k, "has the pedigree number", g.genId(k), "outside 1 ..", n);
      }
  auto sire_of = [&](std::int32_t a) { return ped ? ped->ped(a, 2) : 0; };
  auto dam_of = [&](std::int32_t a) { return ped ? ped->ped(a, 3) : 0; };
  auto sex_of = [&](std::int32_t a) { return a >= 0 && a <= n ? sex[static_cast<std::size_t>(a)] : 0; };

  const std::vector<idx> kept = exports::kept_snps(snp_status);
  const idx nk = static_cast<idx>(kept.size());
  const double miss = opt.missing_code;
  auto text = [miss](double v) { return plink_text(v, miss); };
  const code_table table(text);
  const code_text none = text(miss);
  std::string no_alleles;
  no_alleles.reserve(static_cast<std::size_t>(nk * none.n));
  // The genotype part of a row for an animal without genotypes: for 3 kept SNPs, " 0 0" three
  // times.
  for (idx k = 0; k < nk; ++k) no_alleles.append(none.c, none.n);

  // Marks by pedigree number who already has a row, so that a parent shared by several offspring
  // is added once.
  std::vector<std::uint8_t> written(static_cast<std::size_t>(n) + 1, 0);
  {
    rt::text_writer out("toPlink.ped");
    auto put_number = [&](std::int64_t v) {
      rt::put_i(out, v, 0);
      out += ' ';
    };
    auto put_ident = [&](std::int32_t id) {
      exports::put_id(out, id, opt, in);
      out += ' ';
    };
    exports::for_each_animal(g.M, kept, [&](idx k, const auto* row) {
      if (g.gen_removed(k) > 0) return;
      const std::int32_t a = g.genId(k), s = sire_of(a), d = dam_of(a);
      out += "1 ";
      put_ident(a);
      put_ident(s);
      put_ident(d);
      put_number(sex_of(a));
      put_number(1);
      exports::append_row(out, row, nk, table, text);
      out.end_line();
      if (a >= 1 && a <= n) written[static_cast<std::size_t>(a)] = 1;
      if (plink_mode != 2) return;
      // Parents without genotypes, once each, right after their first offspring written.
      for (const std::int32_t p : {s, d}) {
        // The test for p <= 0 must come first: without a pedigree both parents are 0, and ped is
        // then never dereferenced.
        if (p <= 0 || ped->ped(p, 4) != 0 || written[static_cast<std::size_t>(p)]) continue;
        out += "1 ";
        put_ident(p);
        out += "0 0 ";
        put_number(sex_of(p));
        // The blank before the first allele separates it from the 1 in both forms.
        if (opt.readOrigId) out += " 1";
        else put_number(1);
        out += no_alleles;
        out.end_line();
        written[static_cast<std::size_t>(p)] = 1;
      }
    });
    out.close();
  }

  rt::text_writer map("toPlink.map");
  for (const idx j : kept) {
    // Without a map, every SNP is put on chromosome 1 with its own number as name and position:
    // SNP 5 gives "1 5 0 5 ". Numbers of dropped SNPs leave gaps.
    const bool with_map = opt.chrinfo_on;
    rt::put_i(map, static_cast<std::int64_t>(with_map ? g.chrinfo.map(j, 2) : 1), 0);
    map += ' ';
    rt::put_i(map, static_cast<std::int64_t>(with_map ? g.chrinfo.map(j, 1) : j), 0);
    map += " 0 ";
    rt::put_i(map, static_cast<std::int64_t>(with_map ? g.chrinfo.map(j, 3) : j), 0);
    map += ' ';
    map.end_line();
  }
  map.close();
}

void write_cervus(std::span<const std::int8_t> snp_status, const genotype_state& g,
                  const qc_settings& opt, const qc_inputs& in) {
  announce("CERVUS");
  exports::check_sizes(snp_status, g, "write_cervus");
  // Accepts a null pedigree, but a parent number out of range still stops the export here.
  parent_sex(in.ped);  // its warnings only: the file has no sex column
  const std::vector<idx> kept = exports::kept_snps(snp_status);
  const idx nk = static_cast<idx>(kept.size());
  const double miss = opt.missing_code;
  auto text = [miss](double v) { return cervus_text(v, miss); };
  const code_table table(text);

  rt::text_writer out("toCervus.csv");
  out += "ID,";
  // Two columns per SNP, numbered as in the full set: SNP 4 gives "Locus.4_A,Locus.4_B,". The
  // header ends in a comma, as the animal rows do.
  for (const idx j : kept) {
    out += "Locus.";
    rt::put_i(out, j, 0);
    out += "_A,Locus.";
    rt::put_i(out, j, 0);
    out += "_B,";
  }
  out.end_line();
  exports::for_each_animal(g.M, kept, [&](idx k, const auto* row) {
    if (g.gen_removed(k) > 0) return;
    exports::put_id(out, g.genId(k), opt, in);
    out += ',';
    exports::append_row(out, row, nk, table, text);
    out.end_line();
  });
  out.close();
}

} // namespace genotypes
