// Helpers of the genotype tests: a SNP file on a unit, a genotype state from a table of codes.
#pragma once
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "genotypes/genotypes.hpp"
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

} // namespace gtest_genotypes
