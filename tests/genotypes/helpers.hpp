// Helpers of the genotype tests: a SNP file on a unit, a genotype state from a table of codes, a
// pedigree from a table of rows, an outside program on PATH.
#pragma once
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "genotypes/genotypes.hpp"
#include "genotypes/qc_settings.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/units.hpp"

namespace gtest_genotypes {

inline constexpr int snp_unit = 41;

// Writes text as the file name in dir and opens it on snp_unit for reading.
inline void open_text(const testsupport::TempDir& dir, const std::string& name, const std::string& text) {
  dir.write(name, text);
  rt::open(snp_unit, (dir / name).string(), {rt::Status::old, rt::Form::formatted, rt::Action::read});
}

// A genotype state holding rows of codes (one string of digits per animal), genId 100 + row.
inline genotypes::genotype_state codes_state(const std::vector<std::string>& rows) {
  genotypes::genotype_state g;
  const auto ngen = static_cast<std::int64_t>(rows.size());
  const auto nsnp = ngen ? static_cast<std::int64_t>(rows[0].size()) : 0;
  g.M.set_codes(ngen, nsnp);
  for (std::int64_t i = 1; i <= ngen; ++i)
    for (std::int64_t j = 1; j <= nsnp; ++j)
      g.M.codes(i, j) = static_cast<std::int8_t>(rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] - '0');
  g.ngen = static_cast<std::int32_t>(ngen);
  g.nsnp = static_cast<std::int32_t>(nsnp);
  g.genId.allocate(ngen);
  for (std::int64_t i = 1; i <= ngen; ++i) g.genId(i) = static_cast<std::int32_t>(100 + i);
  g.gen_removed.allocate(ngen, 1, 0);
  return g;
}

// A pedigree of rows (animal, sire, dam, genotype number).
inline pedigree::pedigree_arrays make_ped(const std::vector<std::array<std::int32_t, 4>>& rows) {
  pedigree::pedigree_arrays pa;
  pa.n = static_cast<std::int32_t>(rows.size());
  pa.ped.allocate(pa.n, 4, 0);
  for (std::int32_t i = 1; i <= pa.n; ++i)
    for (int c = 1; c <= 4; ++c) pa.ped(i, c) = rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(c - 1)];
  return pa;
}

// The path of program name on PATH, empty when it is not there (outside references such as plink1.9).
inline std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && std::filesystem::exists(std::filesystem::path(dir) / name)) return (std::filesystem::path(dir) / name).string();
  return {};
}

// Options with every screening switch off, so that only the steps asked for run.
inline genotypes::qc_settings quiet_options() {
  genotypes::qc_settings o;
  o.monomorphic = false;
  o.minfreq = 0;
  o.callrate_on = false;
  o.callrateAnim_on = false;
  o.verify_parentage = 0;
  return o;
}

struct qc_run {
  genotypes::qc_results res;
  testsupport::captured out;
};

// The driver on g in directory d, its standard output captured.
inline qc_run run_qc(const testsupport::TempDir& d, genotypes::genotype_state& g, const genotypes::qc_settings& opt,
                     std::int32_t whichG = 1, const genotypes::qc_inputs& in = {}) {
  testsupport::InDir here(d.path());
  qc_run r;
  r.out = testsupport::capture_stdout([&] { genotypes::prepare_genotypes(g, whichG, opt.whichfreq, opt, in, r.res); });
  return r;
}

} // namespace gtest_genotypes
