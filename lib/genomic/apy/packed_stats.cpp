// Statistics from packed genotypes: allele frequencies and per-animal scales, each animal unpacked
// once into a byte row and run through a branch-free loop of table look-ups, for 4-byte and 8-byte
// words alike.
#include <algorithm>
#include <array>
#include <vector>

#include "genomic/apy/packed_stats.hpp"
#include "genotypes/packed.hpp"

namespace genomic {
namespace {

using idx = std::int64_t;

// Indexed by the unpacked value 0..5 (5 missing; 3 and 4 do not occur).
constexpr std::array<double, 6> dosage_of_value{0, 1, 2, 0, 0, 0};
constexpr std::array<std::int32_t, 6> present_of_value{1, 1, 1, 0, 0, 0};
constexpr std::array<double, 6> weight_of_value{1, 1, 1, 0, 0, 0};
constexpr std::array<std::int32_t, 6> missing_of_value{0, 0, 0, 1, 1, 1};

inline void unpack(std::span<const std::int32_t> row, std::span<std::int8_t> x, idx n) {
  genotypes::unpack_genotypes_i1(row, x, n);
}
inline void unpack(std::span<const std::int64_t> row, std::span<std::int8_t> x, idx n) {
  genotypes::unpack_genotypes_i1_w8(row, x, n);
}

// The store holds nwords words for nSNP codes and nAnimals columns (checked in test builds).
template <class W>
void check_store([[maybe_unused]] std::int32_t nAnimals, [[maybe_unused]] std::int32_t nSNP,
                 [[maybe_unused]] std::int32_t nwords, [[maybe_unused]] const rt::Matrix<W>& Mp) {
  [[maybe_unused]] const idx words = sizeof(W) == 4 ? genotypes::packed_word_count(nSNP) : genotypes::packed_word_count_w8(nSNP);
  RT_CHECK_INDEX("words per animal", words, 1, std::min<idx>(nwords, Mp.rows()));
  RT_CHECK_INDEX("animals in the packed store", nAnimals, 0, Mp.cols());
}

// One look-up a genotype: the dosage in the low 32 bits, the presence count in the high ones, summed
// over the animals in one 8-byte counter per SNP (exact: the sums stay below 2^32).
constexpr std::array<std::uint64_t, 6> dosage_and_presence = [] {
  std::array<std::uint64_t, 6> t{};
  for (std::size_t v = 0; v < 6; ++v)
    t[v] = static_cast<std::uint64_t>(dosage_of_value[v]) | static_cast<std::uint64_t>(present_of_value[v]) << 32;
  return t;
}();

template <class W>
void allele_freq_body(std::int32_t nAnimals, std::int32_t nSNP, std::int32_t nwords, const rt::Matrix<W>& Mp,
                      std::span<double> p) {
  check_store(nAnimals, nSNP, nwords, Mp);
  RT_CHECK_INDEX("allele frequencies", nSNP, 0, static_cast<idx>(p.size()));
  const std::size_t m = static_cast<std::size_t>(std::max(nSNP, 0));
  std::vector<std::int8_t> x(m);
  std::vector<std::uint64_t> sums(m, 0);
  for (std::int32_t a = 1; a <= nAnimals; ++a) {
    unpack(std::span<const W>(Mp.col(a), static_cast<std::size_t>(nwords)), x, nSNP);
    for (std::size_t i = 0; i < m; ++i) sums[i] += dosage_and_presence[static_cast<std::size_t>(x[i])];
  }
  for (std::size_t i = 0; i < m; ++i) {
    const double dosage = static_cast<double>(sums[i] & 0xffffffffu);
    const auto count = static_cast<std::int32_t>(sums[i] >> 32);
    p[i] = count > 0 ? dosage * 0.5 / count : 0.0;
  }
}

template <class W>
void scale_body(std::int32_t nAnimals, std::int32_t nSNP, std::int32_t nwords, const rt::Matrix<W>& Mp,
                std::span<const double> p, std::span<double> scale, std::int64_t& nmiss) {
  check_store(nAnimals, nSNP, nwords, Mp);
  RT_CHECK_INDEX("allele frequencies", nSNP, 0, static_cast<idx>(p.size()));
  RT_CHECK_INDEX("animal scales", nAnimals, 0, static_cast<idx>(scale.size()));
  const std::size_t m = static_cast<std::size_t>(std::max(nSNP, 0));
  nmiss = 0;
  std::fill(scale.begin(), scale.begin() + std::max(nAnimals, 0), 0.0);
  std::vector<std::int8_t> x(m);
  // 2p(1 - p) of every SNP, formed once.
  std::vector<double> q(m);
  for (std::size_t i = 0; i < m; ++i) q[i] = (2 * p[i]) * (1 - p[i]);
  for (std::int32_t a = 1; a <= nAnimals; ++a) {
    unpack(std::span<const W>(Mp.col(a), static_cast<std::size_t>(nwords)), x, nSNP);
    double e[4] = {0, 0, 0, 0};
    std::int64_t miss = 0;
    std::size_t i = 0;
    for (; i + 4 <= m; i += 4)
      for (std::size_t t = 0; t < 4; ++t) {
        const auto v = static_cast<std::size_t>(x[i + t]);
        e[t] += q[i + t] * weight_of_value[v];
        miss += missing_of_value[v];
      }
    for (; i < m; ++i) {
      const auto v = static_cast<std::size_t>(x[i]);
      e[i & 3] += q[i] * weight_of_value[v];
      miss += missing_of_value[v];
    }
    scale[static_cast<std::size_t>(a - 1)] = std::max(1e-8, (e[0] + e[1]) + (e[2] + e[3]));
    nmiss += miss;
  }
}

} // namespace

void packed_allele_freq(std::int32_t nAnimals, std::int32_t nSNP, std::int32_t nwords,
                        const rt::Matrix<std::int32_t>& Mp, std::span<double> p) {
  allele_freq_body(nAnimals, nSNP, nwords, Mp, p);
}
void packed_allele_freq_w8(std::int32_t nAnimals, std::int32_t nSNP, std::int32_t nwords,
                           const rt::Matrix<std::int64_t>& Mp, std::span<double> p) {
  allele_freq_body(nAnimals, nSNP, nwords, Mp, p);
}

void packed_scale_per_animal(std::int32_t nAnimals, std::int32_t nSNP, std::int32_t nwords,
                             const rt::Matrix<std::int32_t>& Mp, std::span<const double> p, std::span<double> scale,
                             std::int64_t& nmiss) {
  scale_body(nAnimals, nSNP, nwords, Mp, p, scale, nmiss);
}
void packed_scale_per_animal_w8(std::int32_t nAnimals, std::int32_t nSNP, std::int32_t nwords,
                                const rt::Matrix<std::int64_t>& Mp, std::span<const double> p,
                                std::span<double> scale, std::int64_t& nmiss) {
  scale_body(nAnimals, nSNP, nwords, Mp, p, scale, nmiss);
}

} // namespace genomic
