// APY record (apy_record.cpp): the core/non-core partition of the genotyped animals, the packed
// genotypes, the scaling vectors, the block statistics and the three blocks Gpp, Gpy, Gyy of G (or
// of its APY inverse), held once for the process.
//
// Positions. APY position k is the k-th core animal for k = 1..np and the (k - np)-th non-core
// animal for k = np+1..nGen, each group in the order of the cross-reference file (the order of the
// SNP file and of genId). perm(i) is the APY position of the animal on line i, iperm(k) the line of
// the animal at position k. Row i of Gpp and Gpy and column i of Gpp belong to position i; column j
// of Gpy and element j of Gyy to position np + j.
//
// Triangle rule. Whoever fills Gpp fills its lower triangle (row >= column) and whoever reads it reads
// that triangle; after the APY inversion its strict upper triangle holds no valid data.
//
// Allocation. An array is allocated when it is not empty; routines test that before touching one.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/array.hpp"

namespace genomic {

struct apy {
  std::int32_t type = 0;         // APY mode (OPTION Apy): 0 none, 1 inverse of a full G, 2 blocks here
  std::int32_t pos = 3;          // cross-reference column holding the value tested by the condition
  std::string group = "y";       // "p": the condition describes core animals, "y": non-core animals
  std::string op = "eq";         // comparison: "ge", "gt", "eq", "ne", "lt" or "le"
  std::int32_t threshold = 0;    // number the column value is compared with
  std::int32_t nGen = 0;         // genotyped animals (lines of the cross-reference file)
  std::int32_t np = 0;           // core animals
  std::int32_t ny = 0;           // non-core animals
  std::int32_t nSNP = 0;         // SNPs per animal in Mp
  std::int32_t nwords = 0;       // 32-bit words per animal in Mp, genotypes::packed_word_count(nSNP)

  // Overall statistics of G and A22.
  double sum_G = 0, sum_A22 = 0, avg_diag_A22 = 0, avg_offd_A22 = 0, avg_diag_G = 0, avg_offd_G = 0;
  // Block sums and averages of G and of A22: diagonal and off-diagonal of the core block, of the
  // non-core block, and the core by non-core elements (both triangles).
  double sum_diag_pp = 0, sum_diag_yy = 0, sum_offd_pp = 0, sum_offd_yy = 0, sum_offd_py = 0;
  double sum_diag_pp_A22 = 0, sum_diag_yy_A22 = 0, sum_offd_pp_A22 = 0, sum_offd_yy_A22 = 0, sum_offd_py_A22 = 0;
  double avg_diag_pp = 0, avg_diag_yy = 0, avg_offd_pp = 0, avg_offd_yy = 0, avg_offd_py = 0;
  double avg_diag_pp_A22 = 0, avg_diag_yy_A22 = 0, avg_offd_pp_A22 = 0, avg_offd_yy_A22 = 0, avg_offd_py_A22 = 0;

  double sum2pq = 0;             // sum over the SNPs of 2p(1 - p)
  double weight = 0;             // factor of the genotype products, 1/sum2pq
  std::int32_t block_size = 4096;  // non-core columns taken at a time by the blocked kernels
  double wtau_Gpp = 1.0, wtau_Gpy = 1.0, wtau_Gyy = 1.0;  // micro-scaling of the blocks (apy_microTau)
  bool diag_Gpp = false;         // keep only the diagonal of Gpp (apy_diag_Gpp)

  rt::Array<std::uint8_t> is_proven;  // (nGen) 1 = core animal, by line of the cross-reference file
  rt::Array<std::int32_t> perm;       // (nGen) APY position of the animal on line i
  rt::Array<std::int32_t> iperm;      // (nGen) line of the animal at APY position k
  rt::Matrix<std::int32_t> Mp;        // (nwords, nGen) packed genotypes, one column per APY position
  rt::Array<double> freq;             // (nSNP) allele frequency p of every SNP
  rt::Array<double> animal_scale;     // (nGen) sum of 2p(1 - p) over the animal's SNPs, >= 1e-8; APY order
  rt::Array<double> animal_weight;    // (nGen) sqrt(sum2pq / animal_scale); APY order
  rt::Matrix<double> Gpp;             // (np, np) core by core
  rt::Matrix<double> Gpy;             // (np, ny) core by non-core
  rt::Array<double> Gyy;              // (ny) diagonal of the non-core block
  rt::Array<double> diag_gi;          // (nGen) diagonal of the APY G-inverse, file order

  // Back to the defaults of the process start, every array released.
  void reset() { *this = apy{}; }
};

// The process-wide APY record.
apy& apy_data();

} // namespace genomic
