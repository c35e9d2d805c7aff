// Minimal preparation of packed genotypes for the APY blocks of G: frequencies, centring and
// scaling frequencies, expected variances, per-animal divisors and row factors.
#include <cmath>
#include <fstream>
#include <string>

#include "genomic/apy/packed_stats.hpp"
#include "genomic/gmatrix.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {
namespace {

using idx = std::int64_t;

// The frequency that choice code puts at every SNP; the caller has checked the code (1..4).
double chosen(std::int32_t code, double f, double mean, double custom) {
  switch (code) {
    case 1: return 0.5;
    case 2: return f;
    case 3: return mean;
    default: return custom;
  }
}

void check_choice(std::int32_t code, const char* option) {
  if (code < 0 || code > 4) {
    rt::fail("Wrong value estfreq", code);
  }
  if (code == 0) {
    // The full preparation reads these from FreqFile; the packed road has no such file.
    std::string text = " ";
    text += option;
    text += " 0 (frequencies from FreqFile) is not available with APY blocks; use 1 to 4";
    rt::write_line(6, text);
    rt::stop();
  }
}

void write_frequency_file(const rt::Array<double>& f) {
  std::string buf;
  buf.reserve(static_cast<std::size_t>(f.size()) * 21);
  for (idx j = 1; j <= f.size(); ++j) {
    rt::put_i(buf, j, 10);
    rt::put_f(buf, f(j), 10, 6);
    buf.push_back('\n');
  }
  std::ofstream out("freqdata.count_apy", std::ios::binary | std::ios::trunc);
  out << buf;
  out.close();
  if (!out) rt::io_fail("cannot write \"freqdata.count_apy\"");
}

} // namespace

void make_g_apy_minimal(genotypes::qc_results& stats, apy& a, std::int32_t whichG, std::int32_t whichfreq,
                        const genomic_options& opt, genotypes::genotype_state& g) {
  rt::print("This routine supports minimal options and no quality control.");
  if (whichG != 1) {
    rt::fail("G method not implemented", whichG);
  }
  const idx m = a.nSNP, n = a.nGen;
  stats.freq_center.allocate(m, 1, 0.0);
  g.snp_weight.allocate(m, 1, 0.0);
  a.freq.allocate(m, 1, 0.0);
  a.animal_scale.allocate(n, 1, 0.0);
  a.animal_weight.allocate(n, 1, 0.0);

  rt::Array<double> f(m, 1, 0.0);
  packed_allele_freq(a.nGen, a.nSNP, a.nwords, a.Mp, f.vec());
  write_frequency_file(f);
  g.snp_freq = f;

  rt::print();
  rt::write(6, "(a)", " Statistics of alleles frequencies in the current population");
  genotypes::print_frequency_statistics(f.vec());
  const double mean = pedigree::mean_vector(f.vec());

  check_choice(whichfreq, "whichfreq");
  check_choice(opt.qc.whichfreqScale, "whichfreqScale");
  for (idx j = 1; j <= m; ++j) stats.freq_center(j) = chosen(whichfreq, f(j), mean, opt.qc.custom_freq_center);
  for (idx j = 1; j <= std::min<idx>(m, stats.freq_scale.size()); ++j)
    stats.freq_scale(j) = chosen(opt.qc.whichfreqScale, f(j), mean, opt.qc.custom_freq_scale);

  // Expected variances; an exact 0 is floored with the single-precision constant.
  const double floor = static_cast<double>(1.0e-5f);
  stats.inv_2pq.allocate(m, 1, 0.0);
  std::int32_t zero = 0;
  double sum2pq = 0.0;
  for (idx j = 1; j <= m; ++j) {
    const double p = stats.freq_center(j), v = 2.0 * p * (1.0 - p);
    sum2pq += v;
    if (v == 0.0) ++zero;
    stats.inv_2pq(j) = v == 0.0 ? floor : v;
  }
  if (zero > 0 && opt.msg > 0) rt::print("!!! Locus with 0. variance,  total=", zero);

  stats.animal_scale.allocate(n, 1, 0.0);
  a.freq = stats.freq_center;
  a.sum2pq = sum2pq;
  std::int64_t nmiss = 0;
  packed_scale_per_animal(a.nGen, a.nSNP, a.nwords, a.Mp, a.freq.vec(), stats.animal_scale.vec(), nmiss);
  a.animal_scale = stats.animal_scale;
  for (idx i = 1; i <= n; ++i) a.animal_weight(i) = std::sqrt(sum2pq / a.animal_scale(i));

  // Single precision, as the percentage has always been printed.
  const float pct = 100.0f * static_cast<float>(nmiss) / static_cast<float>(n) / static_cast<float>(m);
  rt::write(6, "(/,a,f6.3)", " Genotypes missings (%): ", pct);
}

} // namespace genomic
