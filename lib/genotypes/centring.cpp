// Last steps of the quality control: expected variances, per-animal scale and missing-genotype
// percentages, centring of M into Z (with the standardisation of whichG 2 and 3), and the SNP
// weights of weightedG. Every pass walks the columns of M in storage order; per-animal sums are
// gathered in one vector while the columns stream by, adding SNP after SNP as a row-wise loop would.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/filecheck.hpp"
#include "common/timers.hpp"
#include "genotypes/qc_steps.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genotypes::qc {
namespace {

// Floors of a zero expected variance and of a zero animal scale: single-precision constants.
const double variance_floor = static_cast<double>(1.0e-5f);
const double scale_floor = static_cast<double>(1.0e-8f);

void expected_variances(run& r) {
  const auto& p = r.out.freq_center;
  if (r.opt.msg > 0) {
    rt::write(6, "(/,5a10)", "Locus", "Freq", "0-2p", "1-2p", "2-2p");
    for (idx j = 1; j <= std::min<idx>(10, r.nsnp); ++j)
      rt::write(6, "(i10,f10.6,1x,a)", j, p(j), snp_reason(r.snp_status[static_cast<std::size_t>(j - 1)]));
  }
  r.out.inv_2pq.allocate(r.nsnp, 1, 0.0);
  std::int32_t zero = 0;
  for (idx j = 1; j <= r.nsnp; ++j) {
    const double v = 2.0 * p(j) * (1.0 - p(j));
    if (v == 0.0) {
      r.out.inv_2pq(j) = variance_floor;
      ++zero;
    } else {
      r.out.inv_2pq(j) = v;
    }
  }
  if (r.opt.msg > 0 && zero > 0) rt::print("!!! Locus with 0. variance,  total=", zero);
}

void animal_scales(run& r) {
  auto& scale = r.out.animal_scale;
  scale.allocate(r.ngen, 1, 0.0);
  const auto& removed = r.g.gen_removed;
  std::vector<std::uint8_t> kept(static_cast<std::size_t>(r.ngen));
  idx nkept = 0;
  for (idx i = 0; i < r.ngen; ++i) nkept += kept[static_cast<std::size_t>(i)] = removed(i + 1) == 0;
  idx nmiss = 0, nmiss_clean = 0;
  double* s = scale.data();
  std::vector<double> weight(static_cast<std::size_t>(r.nsnp));
  for (idx j = 1; j <= r.nsnp; ++j) {
    const double q = r.out.freq_scale(j);
    weight[static_cast<std::size_t>(j - 1)] = r.whichG == 1 ? 2.0 * q * (1.0 - q) : 1.0;
  }
  // Slices of the animals on the threads: each animal's sum adds the SNPs in their order, as one
  // thread would; the counts of missing genotypes are integers.
  std::vector<idx> slice_miss(static_cast<std::size_t>(rt::parallel_threads()) + 1, 0), slice_clean(slice_miss.size(), 0);
  with_genotypes(r.M, [&](auto& m) {
    using T = std::remove_reference_t<decltype(*m.data())>;
    const T miss = static_cast<T>(r.missing);
    rt::parallel_for(
        0, r.ngen,
        [&](idx i0, idx i1, int t) {
          idx nm = 0, nc = 0;
          for (idx j = 1; j <= r.nsnp; ++j) {
            const double w = weight[static_cast<std::size_t>(j - 1)];
            const bool snp_kept = r.snp_status[static_cast<std::size_t>(j - 1)] == 0;
            const T* col = m.col(j);
            // Branch-free: adding 0 for a missing genotype leaves the sum as it was.
            idx cm = 0, cc = 0;
            for (idx i = i0; i < i1; ++i) {
              const bool is_missing = col[i] == miss;
              cm += is_missing;
              cc += is_missing & (kept[static_cast<std::size_t>(i)] != 0);
              s[i] += is_missing ? 0.0 : w;
            }
            nm += cm;
            if (snp_kept) nc += cc;
          }
          slice_miss[static_cast<std::size_t>(t)] = nm;
          slice_clean[static_cast<std::size_t>(t)] = nc;
        },
        rt::grain_for(2.0 * static_cast<double>(r.nsnp)));
  });
  for (std::size_t t = 0; t < slice_miss.size(); ++t) {
    nmiss += slice_miss[t];
    nmiss_clean += slice_clean[t];
  }
  for (idx i = 1; i <= r.ngen; ++i) {
    if (scale(i) != 0.0) continue;
    scale(i) = scale_floor;
    const std::int32_t id = r.g.genId(i);
    if (r.opt.readOrigId)
      rt::write(6, "(a,2(i0,1x),a)", " All missing SNP for genotyped animal (#gen, renumber Id, Original Id) ", i, id,
                orig_id25(r.in, id));
    else
      rt::write(6, "(a,2(i0,1x))", " All missing SNP for genotyped animal (#gen, renumber Id) ", i, id);
  }
  const float pct = 100.0f * static_cast<float>(nmiss) / static_cast<float>(r.ngen) / static_cast<float>(r.nsnp);
  rt::write(6, "(/,a,f6.3)", " Genotypes missings (%): ", pct);
  idx nvalid = 0;
  for (std::int8_t st : r.snp_status) nvalid += st == 0;
  if (nvalid != r.nsnp) {
    const float pc = 100.0f * static_cast<float>(nmiss_clean) / static_cast<float>(nkept) / static_cast<float>(nvalid);
    rt::write(6, "(/,a,f6.3)", " Genotypes missings after cleannig (%): ", pc);
  }
  if (r.opt.msg > 0) {
    double sum = 0;
    for (idx i = 1; i <= r.ngen; ++i) sum += scale(i);
    rt::write(6, "(/,a,f0.5)", "Average denom. (scale): ", sum / static_cast<double>(r.ngen));
  }
}

// Column j of Z: (value - 2p) times f, the missing code 0. Codes take their value from a table of
// the ten digits, computed by the same expression.
// Z is written once and not read again here: streaming stores skip reading its lines first.
void centre_column(const std::int8_t* src, double* dst, idx n, std::int8_t miss, double c, double f) {
  double t[16];
  for (int k = 0; k < 16; ++k) t[k] = k == miss ? 0.0 : (static_cast<double>(k) - c) * f;
  idx i = 0;
#if defined(__SSE2__)
  if (reinterpret_cast<std::uintptr_t>(dst) % 16 != 0 && n > 0) {
    dst[0] = t[src[0] & 15];
    i = 1;
  }
  for (; i + 2 <= n; i += 2) _mm_stream_pd(dst + i, _mm_set_pd(t[src[i + 1] & 15], t[src[i] & 15]));
#endif
  for (; i < n; ++i) dst[i] = t[src[i] & 15];
}
void centre_column(const double* src, double* dst, idx n, double miss, double c, double f) {
  for (idx i = 0; i < n; ++i) dst[i] = src[i] == miss ? 0.0 : (src[i] - c) * f;
}

void print_z(const run& r) {
  std::string line;
  const auto& z = r.M.values;
  for (idx i = 1; i <= r.ngen; ++i) {
    line.clear();
    for (idx j = 1; j <= r.nsnp; ++j) {
      rt::put_f(line, z(i, j), 7, 2);
      if (j % 100 == 0 || j == r.nsnp) line.push_back('\n');
    }
    if (r.nsnp == 0) line.push_back('\n');
    rt::write_text(6, line);
  }
}

} // namespace

void centre_and_scale(run& r) {
  expected_variances(r);
  animal_scales(r);

  // The standardisation of whichG 2 and 3 is done in the centring pass unless Z is printed before it.
  const bool standardise = r.whichG == 2 || r.whichG == 3;
  const bool dump = r.opt.msg >= 151;
  std::vector<double> factor(static_cast<std::size_t>(r.nsnp), 1.0);
  if (standardise)
    for (idx j = 1; j <= r.nsnp; ++j) factor[static_cast<std::size_t>(j - 1)] = std::sqrt(1.0 / r.out.inv_2pq(j));

  const float t0 = common::cputime();
  const auto& p = r.out.freq_center;
  const bool fused = standardise && !dump;
  auto f_of = [&](idx j) { return fused ? factor[static_cast<std::size_t>(j - 1)] : 1.0; };
  // Columns are independent: slices of them on the threads.
  const std::int64_t grain = rt::grain_for(static_cast<double>(r.ngen));
  if (r.M.kind == genotype_matrix::holds::codes) {
    rt::Matrix<double> z;
    rt::reserve_present(z.vec(), static_cast<std::size_t>(r.ngen * r.nsnp));
    z.allocate(r.ngen, r.nsnp);
    const std::int8_t miss = static_cast<std::int8_t>(r.missing);
    rt::parallel_for(
        1, r.nsnp + 1,
        [&](idx j0, idx j1, int) {
          for (idx j = j0; j < j1; ++j) centre_column(r.M.codes.col(j), z.col(j), r.ngen, miss, 2.0 * p(j), f_of(j));
#if defined(__SSE2__)
          _mm_sfence();  // the streamed columns are complete for every thread (BLAS) that reads them next
#endif
        },
        grain);
    r.M.codes.clear();
    r.M.values = std::move(z);
  } else {
    const double miss = r.missing;
    rt::parallel_for(
        1, r.nsnp + 1,
        [&](idx j0, idx j1, int) {
          for (idx j = j0; j < j1; ++j)
            centre_column(r.M.values.col(j), r.M.values.col(j), r.ngen, miss, 2.0 * p(j), f_of(j));
        },
        grain);
  }
  r.M.kind = genotype_matrix::holds::centred;
  if (dump) print_z(r);
  if (r.opt.msg >= 1) rt::print("Center Matrix elapsed: ", common::cputime() - t0);

  for (idx j = 1; j <= r.nsnp; ++j) r.out.inv_2pq(j) = 1.0 / r.out.inv_2pq(j);
  if (standardise) {
    for (idx j = 1; j <= r.nsnp; ++j) r.out.inv_2pq(j) = std::sqrt(r.out.inv_2pq(j));
    if (!fused)
      for (idx j = 1; j <= r.nsnp; ++j) {
        double* col = r.M.values.col(j);
        const double f = r.out.inv_2pq(j);
        for (idx i = 0; i < r.ngen; ++i) col[i] *= f;
      }
  }
}

void snp_weights(run& r) {
  rt::print("Weighting Z*= Z sqrt(D) => G = Z*Z*' = ZDZ'");
  const std::string& name = r.opt.weightedG;
  common::check_file(name);
  auto& w = r.g.snp_weight;
  w.allocate(r.nsnp, 1, 0.0);
  const int u = rt::free_unit();
  rt::open(u, name, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  idx k = 0;
  std::string line;
  for (;;) {
    double x = 0;
    if (rt::read_free(u, x) != rt::ReadStatus::ok) break;
    ++k;
    if (k > r.nsnp) {
      rt::close(u);
      rt::print("More rows in weigth file than the number of SNP");
      rt::fail(" multiple trait analysis with weights not yet implemented");
    }
    // The square root of a negative weight would put NaN into Z and G.
    if (x < 0) {
      rt::close(u);
      rt::fail("Negative SNP weight in weight file at record", static_cast<std::int32_t>(k));
    }
    w(k) = x;
  }
  rt::close(u);
  rt::print("Read", static_cast<std::int32_t>(k), "weights (D) from file: ", name);
  if (k != r.nsnp) {
    rt::write(6, "(/,a,2(i0,1x))", " Number of rows in the weight file not match the number of SNP: ", k, r.nsnp);
    rt::stop();
  }
  // G = Z D Z' takes the square roots; with keep_snp_weights the columns are scaled by D itself.
  for (idx j = 1; j <= r.nsnp; ++j) {
    if (!r.opt.keep_snp_weights) w(j) = std::sqrt(w(j));
    double* col = r.M.values.col(j);
    const double f = w(j);
    for (idx i = 0; i < r.ngen; ++i) col[i] *= f;
  }
}

} // namespace genotypes::qc
