// Module state of the genotype code, the genotype matrix's allocation and the reason names of the
// SNP and animal status codes.
#include <array>

#include "genotypes/state.hpp"
#include "runtime/modules.hpp"
#include "runtime/parallel.hpp"

namespace genotypes {

genotype_state& state() { return rt::module_instance<genotype_state>(); }

void genotype_matrix::set_codes(std::int64_t ngen, std::int64_t nsnp) {
  values.clear();
  // The reader writes every code once; the zero fill runs at the speed of memory on pages made present.
  if (ngen > 0 && nsnp > 0) rt::reserve_present(codes.vec(), static_cast<std::size_t>(ngen * nsnp));
  codes.allocate(ngen, nsnp, 0);
  kind = holds::codes;
}

void genotype_matrix::set_reals(std::int64_t ngen, std::int64_t nsnp) {
  codes.clear();
  if (ngen > 0 && nsnp > 0) rt::reserve_present(values.vec(), static_cast<std::size_t>(ngen * nsnp));
  values.allocate(ngen, nsnp, 0.0);
  kind = holds::reals;
}

namespace {

constexpr std::array<std::string_view, 10> snp_names{
    "                    ", "Call Rate           ", "MAF                 ", "Monomorphic         ",
    "Excluded by user    ", "Mendelian error     ", "HWE                 ", "High Correlation    ",
    "Same Position       ", "LD                  "};
constexpr std::array<std::string_view, 6> animal_names{
    "                       ", "Call Rate              ", "Parent-progeny conflict",
    "Diagonal outlier       ", "Excluded by user       ", "diag(Gi)<diag(A22i)    "};

} // namespace

std::string_view snp_reason(std::int32_t code) {
  return code >= 0 && code < static_cast<std::int32_t>(snp_names.size()) ? snp_names[static_cast<std::size_t>(code)]
                                                                           : snp_names[0];
}

std::string_view animal_reason(std::int32_t code) {
  return code >= 0 && code < static_cast<std::int32_t>(animal_names.size())
             ? animal_names[static_cast<std::size_t>(code)]
             : animal_names[0];
}

} // namespace genotypes
