// Memory report of the genomic set-up (memory_report.cpp): the gigabytes held by each module matrix
// and by the groups of module arrays, and their total.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "genomic/apy/apy_record.hpp"
#include "genomic/options.hpp"
#include "genotypes/qc.hpp"
#include "pedigree/a22i_components.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/array.hpp"
#include "sparse/sparse.hpp"

namespace genomic {

// Gigabytes (2^30 bytes) of rows x cols elements of element_bytes each; the byte count is formed in
// 64 bits (a 32-bit product overflows from 16,384^2 doubles on).
double gigabytes(std::int64_t rows, std::int64_t cols, std::int64_t element_bytes);

// What the report measures. A null pointer or an empty span reads as not allocated; an array counts
// by its allocated extents, never by an order field.
struct memory_sources {
  // Dense module matrices of the set-up.
  const sparse::densem* A22 = nullptr;
  const sparse::densem* GmA22 = nullptr;
  const sparse::densem* Xeye = nullptr;     // identity of H_method 5
  const sparse::densem* Gpcg = nullptr;     // copy of the final G (H_method 4 to 6)
  const sparse::densem* Gi = nullptr;
  const sparse::densem* A22i = nullptr;
  const sparse::densem* GimA22i = nullptr;
  // Components of the A22 inverse without direct inversion: Ai11f, Ai21, Ai22, iperm, A22iD.
  const pedigree::a22i_components* a22i = nullptr;
  const apy* apy_record = nullptr;                      // its blocks when type >= 2
  const pedigree::pedigree_arrays* pedigree = nullptr;  // ped, f, OrigID, yob, parent_role
  // M, genId, gen_removed, snp_freq, snp_weight, the map table and the SNP names (50 characters)
  const genotypes::genotype_state* genotypes = nullptr;
  const genomic_options* options = nullptr;             // the lists excludeCHR, includeCHR, excludeSample
  // The list of animals without genotype, which has no module home yet.
  std::span<const std::int32_t> non_genotyped;
};

// The module records the report reads: the A22-inverse components and the pedigree arrays, the
// genotype state, the APY record and the genomic options. The set-up adds its dense matrices and
// the list of non-genotyped animals.
memory_sources module_memory_sources();

// Prints the report: one line per dense matrix ("   dense A:       " always "not allocated"), per
// sparse component, the APY lines (blocks mode) or "   Apy:           not allocated", the groups
// "misc int", "misc real", "misc char", "misc type", then a blank line and the total. Changes
// nothing.
void print_memory_usage(const memory_sources& src);

// The line of a dense matrix of rows x cols doubles ("not allocated" when allocated is false) on
// standard output; adds its gigabytes to total.
void dense_memory_line(std::string_view label, std::int64_t rows, std::int64_t cols, bool allocated, double& total);

} // namespace genomic
