// APY blocks of G from packed genotypes: the builder of the set-up and the older builder from given
// frequencies (one body), the centring table and the block averages.
//
// Neither G nor the matrix of all centred genotypes exists: the SNPs go in blocks, and per block the
// core animals are decoded into Zp (block x np), the non-core animals pass through a chunk of
// columns, Gpp gains one rank-k update and Gpy one product per chunk. Gyy needs only the sums of
// squares the decoder returns, and the sum of all elements of G is weight times the squared length
// of the column sum s of Z, summed over the blocks.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "common/timers.hpp"
#include "dense/wrappers.hpp"
#include "genomic/apy/apy_blocks.hpp"
#include "genotypes/packed.hpp"
#include "runtime/units.hpp"

namespace genomic {
namespace {

using idx = std::int64_t;

// Non-core animals decoded at a time by the set-up's builder.
constexpr idx chunk_columns = 1024;

// SNPs decoded at a time (a whole number of 32-bit words of 16 codes).
constexpr idx snp_block_rows = 4096;
static_assert(snp_block_rows % 16 == 0);

// What the two builders do differently, apart from the decoding.
struct build_settings {
  double sum2pq = 0;                 // shown on the first line
  double weight = 0;                 // factor of every product
  std::span<const double> scale;     // per-animal scales: their mean is shown
  idx chunk = chunk_columns;         // non-core animals a chunk
  bool older = false;                // the older builder's lines
};

double sum_of_squares(const std::vector<double>& s) {
  double t = 0;
  for (double x : s) t += x * x;
  return t;
}

void add_column(std::vector<double>& s, const double* z) {
  const idx n = static_cast<idx>(s.size());
  double* t = s.data();
  for (idx i = 0; i < n; ++i) t[i] += z[i];
}

void timing_line(double t) { rt::write(6, "(a,f8.1)", "     elapsed time = ", t); }

// The extents the products rely on (checked in test builds).
void check_extents([[maybe_unused]] const apy& a) {
  RT_CHECK_INDEX("Gpp rows", a.np, a.Gpp.rows(), a.Gpp.rows());
  RT_CHECK_INDEX("Gpp columns", a.np, a.Gpp.cols(), a.Gpp.cols());
  RT_CHECK_INDEX("Gpy rows", a.Gpy.empty() ? a.Gpy.rows() : a.np, a.Gpy.rows(), a.Gpy.rows());
  RT_CHECK_INDEX("Gpy columns", a.ny, a.Gpy.cols(), a.Gpy.cols());
  RT_CHECK_INDEX("Gyy entries", a.ny, a.Gyy.size(), a.Gyy.size());
  RT_CHECK_INDEX("Mp columns", static_cast<idx>(a.np) + a.ny, 0, a.Mp.cols());
  RT_CHECK_INDEX("Mp rows", genotypes::packed_word_count(a.nSNP), 1, a.Mp.rows());
}

// decode(k, r0, n, z, q): the centred genotypes r0 + 1 .. r0 + n of the animal at APY position k
// into z (n values) and their sum of squares into q. r0 is a multiple of snp_block_rows.
//
// The SNPs go in blocks of snp_block_rows: per block the core animals are decoded into Zp (block x
// np) and Gpp gains one rank-k update, then the non-core animals pass through a chunk of columns
// and Gpy gains one product per chunk. Each genotype is decoded once; the phase lines show the
// times summed over the blocks.
template <class Decode>
void build_blocks(apy& a, const build_settings& b, Decode decode) {
  check_extents(a);
  RT_CHECK_INDEX("animal scales", static_cast<idx>(a.nGen), 0, static_cast<idx>(b.scale.size()));
  const idx nsnp = std::max<std::int32_t>(a.nSNP, 0), np = std::max<std::int32_t>(a.np, 0),
            ny = std::max<std::int32_t>(a.ny, 0);
  const idx rows = std::min(snp_block_rows, nsnp);
  // BLAS wants leading dimensions of at least 1, also for empty blocks.
  const int ldz = static_cast<int>(std::max<idx>(rows, 1)), ldg = static_cast<int>(std::max<idx>(np, 1));
  rt::Matrix<double> Zp(rows, np), Zy(rows, std::min(b.chunk, ny));
  std::vector<double> s(static_cast<std::size_t>(rows), 0.0), qy(static_cast<std::size_t>(ny), 0.0);

  double m = 0;
  for (idx k = 0; k < a.nGen; ++k) m += b.scale[static_cast<std::size_t>(k)];
  rt::print("sum2pq=", b.sum2pq, m / a.nGen);

  // Column sums of Z over one block of SNPs: their squares summed over the blocks give the sums of G.
  double ss_pp = 0, ss_all = 0;
  double decode_p_seconds = 0, syrk_seconds = 0, noncore_seconds = 0, product_seconds = 0;
  // At least one pass, so that the phases of an empty set of SNPs are timed as well.
  for (idx r0 = 0; r0 < nsnp || r0 == 0; r0 += snp_block_rows) {
    const idx n = std::min(snp_block_rows, nsnp - r0);
    s.assign(static_cast<std::size_t>(n), 0.0);  // add_column reads as many values as s holds
    std::int32_t c0 = common::clock_count();
    for (idx k = 1; k <= np; ++k) {
      double q = 0;
      decode(k, r0, n, Zp.col(k), q);
      add_column(s, Zp.col(k));
    }
    decode_p_seconds += common::elapsed_seconds(c0, common::clock_count());
    ss_pp += sum_of_squares(s);

    c0 = common::clock_count();
    dense::dsyrk_wrap('L', 'T', static_cast<int>(np), static_cast<int>(n), b.weight, Zp.data(), ldz, 1.0,
                      a.Gpp.data(), ldg);
    syrk_seconds += common::elapsed_seconds(c0, common::clock_count());

    const std::int32_t n0 = common::clock_count();
    for (idx start = 0; start < ny; start += b.chunk) {
      const idx width = std::min(b.chunk, ny - start);
      for (idx jj = 1; jj <= width; ++jj) {
        double q = 0;
        decode(np + start + jj, r0, n, Zy.col(jj), q);
        add_column(s, Zy.col(jj));
        qy[static_cast<std::size_t>(start + jj - 1)] += q;
      }
      c0 = common::clock_count();
      dense::dgemm_wrap('T', 'N', static_cast<int>(np), static_cast<int>(width), static_cast<int>(n), b.weight,
                        Zp.data(), ldz, Zy.data(), ldz, 1.0, a.Gpy.data() + start * np, ldg);
      product_seconds += common::elapsed_seconds(c0, common::clock_count());
    }
    noncore_seconds += common::elapsed_seconds(n0, common::clock_count());
    ss_all += sum_of_squares(s);
  }
  for (idx j = 1; j <= ny; ++j) a.Gyy(j) += b.weight * qy[static_cast<std::size_t>(j - 1)];

  rt::print("  decoding Zp");
  timing_line(decode_p_seconds);
  if (!b.older) rt::print("sumG(pp)", b.weight * ss_pp);
  rt::print(b.older ? "  computing Gpp = Zp*Zp" : "  computing Gpp = Zp*Zp'");
  timing_line(syrk_seconds);
  rt::print("  decoding Zy' and computing Gpy & Gyy");
  if (b.older)
    timing_line(noncore_seconds);
  else
    rt::write(6, "(a,f8.1,a,f8.1,a,f8.1,a)", "     elapsed time = ", noncore_seconds, " (expansion:",
              noncore_seconds - product_seconds, " + dgemm:", product_seconds, ")");

  a.sum_G = b.weight * ss_all;
  if (b.older)
    rt::print(b.weight, a.sum_G);
  else
    rt::print("weight,sumG(all)", b.weight, a.sum_G);

  double d_pp = 0, o_pp = 0, o_py = 0, d_yy = 0;
  for (idx j = 1; j <= np; ++j) {
    const double* c = a.Gpp.col(j);
    d_pp += c[j - 1];
    for (idx i = j; i < np; ++i) o_pp += c[i];
  }
  for (double v : a.Gpy) o_py += v;
  for (double v : a.Gyy) d_yy += v;
  a.sum_diag_pp = d_pp;
  a.sum_offd_pp = 2 * o_pp;
  a.sum_offd_py = 2 * o_py;
  a.sum_diag_yy = d_yy;
  a.sum_offd_yy = a.sum_G - a.sum_diag_pp - a.sum_offd_pp - a.sum_offd_py - a.sum_diag_yy;
}

// The words of the animal at APY position k from the one holding SNP r0 + 1 on (r0 a multiple of 16).
std::span<const std::int32_t> packed_column(const apy& a, idx k, idx r0) {
  const idx w0 = r0 / 16;
  return {a.Mp.col(k) + w0, static_cast<std::size_t>(a.Mp.rows() - w0)};
}

} // namespace

void apy_blocks_from_genotypes(apy& a) {
  const idx nsnp = std::max<std::int32_t>(a.nSNP, 0);
  std::vector<double> c(static_cast<std::size_t>(nsnp));
  for (idx i = 1; i <= nsnp; ++i) c[static_cast<std::size_t>(i - 1)] = 2 * a.freq(i);
  build_settings b;
  b.sum2pq = a.sum2pq;
  b.weight = a.weight;
  b.scale = a.animal_scale.vec();
  build_blocks(a, b, [&](idx k, idx r0, idx n, double* z, double& q) {
    const double w = a.animal_weight(k);
    const std::array<double, 4> v{w, w, w, 0.0};
    genotypes::decode_centred_z(packed_column(a, k, r0), n, v, std::span<const double>(c).subspan(static_cast<std::size_t>(r0)),
                     {z, static_cast<std::size_t>(n)}, q);
  });
}

void apy_blocks_from_frequencies(apy& a, std::span<const double> p, std::span<const double> scale,
                                 std::int8_t missing, double numerator) {
  const idx nsnp = std::max<std::int32_t>(a.nSNP, 0);
  RT_CHECK_INDEX("frequencies", nsnp, 0, static_cast<idx>(p.size()));
  RT_CHECK_INDEX("scales", static_cast<idx>(a.nGen), 0, static_cast<idx>(scale.size()));
  double sum2pq = 0;
  for (idx i = 0; i < nsnp; ++i) sum2pq += 2 * p[static_cast<std::size_t>(i)] * (1 - p[static_cast<std::size_t>(i)]);
  if (a.Gpp.empty()) a.Gpp.allocate(a.np, a.np, 0.0);
  if (a.Gpy.empty()) a.Gpy.allocate(a.np, a.ny, 0.0);
  if (a.Gyy.empty()) a.Gyy.allocate(a.ny, 1, 0.0);

  build_settings b;
  b.sum2pq = sum2pq;
  b.weight = numerator / sum2pq;
  b.scale = scale;
  b.chunk = std::max<std::int32_t>(a.block_size, 1);
  b.older = true;
  std::vector<std::int8_t> x(static_cast<std::size_t>(std::min(snp_block_rows, nsnp)));
  build_blocks(a, b, [&](idx k, idx r0, idx n, double* z, double& q) {
    const double w = std::sqrt(sum2pq / scale[static_cast<std::size_t>(k - 1)]);
    genotypes::unpack_genotypes_i1(packed_column(a, k, r0), x, n);
    q = 0;
    for (idx i = 0; i < n; ++i) {
      const auto u = static_cast<std::size_t>(i);
      z[i] = x[u] == missing ? 0.0 : (x[u] - 2 * p[static_cast<std::size_t>(r0 + i)]) * w;
      q += z[i] * z[i];
    }
  });
}

void make_centring_table(std::int64_t n, std::span<const double> p, rt::Matrix<double>& T) {
  T.allocate(4, n, 0.0, 0, 1);
  for (idx i = 1; i <= n; ++i) {
    const double c = 2 * p[static_cast<std::size_t>(i - 1)];
    T(0, i) = -c;
    T(1, i) = 1 - c;
    T(2, i) = 2 - c;
    T(3, i) = 0;
  }
}

void apy_block_averages(apy& a) {
  const double p = a.np, y = a.ny;
  a.avg_diag_pp = a.sum_diag_pp / p;
  a.avg_offd_pp = a.sum_offd_pp / (p * p - p);
  a.avg_offd_py = a.sum_offd_py / (2 * p * y);
  a.avg_diag_yy = a.sum_diag_yy / y;
  a.avg_offd_yy = a.sum_offd_yy / (y * y - y);
}

} // namespace genomic
