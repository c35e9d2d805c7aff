// APY blocks of G from packed genotypes: the builder of the set-up and the older builder from given
// frequencies (one body), the centring table and the block averages.
//
// Neither G nor the matrix of all centred genotypes exists: the core animals are decoded once into
// Zp (nSNP x np), the non-core animals pass through a chunk of columns, Gpp gains one rank-k update
// and Gpy one product per chunk. Gyy needs only the sums of squares the decoder returns, and the sum
// of all elements of G is weight times the squared length of the column sum s of Z.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "common/timers.hpp"
#include "dense/wrappers.hpp"
#include "genomic/apy/apy_blocks.hpp"
#include "genomic/apy/packed.hpp"
#include "runtime/units.hpp"

namespace genomic {
namespace {

using idx = std::int64_t;

// Non-core animals decoded at a time by the set-up's builder.
constexpr idx chunk_columns = 1024;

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

double phase_seconds() {
  double t = 0;
  common::get_timer("stop", t);
  return t;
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
  RT_CHECK_INDEX("Mp rows", packed_word_count(a.nSNP), 1, a.Mp.rows());
}

// decode(k, z, q): the centred genotypes of the animal at APY position k into z (nSNP values) and
// their sum of squares into q.
template <class Decode>
void build_blocks(apy& a, const build_settings& b, Decode decode) {
  check_extents(a);
  RT_CHECK_INDEX("animal scales", static_cast<idx>(a.nGen), 0, static_cast<idx>(b.scale.size()));
  const idx nsnp = std::max<std::int32_t>(a.nSNP, 0), np = std::max<std::int32_t>(a.np, 0),
            ny = std::max<std::int32_t>(a.ny, 0);
  // BLAS wants leading dimensions of at least 1, also for empty blocks.
  const int ldz = static_cast<int>(std::max<idx>(nsnp, 1)), ldg = static_cast<int>(std::max<idx>(np, 1));
  rt::Matrix<double> Zp(nsnp, np), Zy(nsnp, std::min(b.chunk, ny));
  std::vector<double> s(static_cast<std::size_t>(nsnp), 0.0);

  double m = 0;
  for (idx k = 0; k < a.nGen; ++k) m += b.scale[static_cast<std::size_t>(k)];
  rt::print("sum2pq=", b.sum2pq, m / a.nGen);

  common::start_timer("start");
  rt::print("  decoding Zp");
  for (idx k = 1; k <= np; ++k) {
    double q = 0;
    decode(k, Zp.col(k), q);
    add_column(s, Zp.col(k));
  }
  timing_line(phase_seconds());
  if (!b.older) rt::print("sumG(pp)", b.weight * sum_of_squares(s));

  common::start_timer("start");
  rt::print(b.older ? "  computing Gpp = Zp*Zp" : "  computing Gpp = Zp*Zp'");
  dense::dsyrk_wrap('L', 'T', static_cast<int>(np), static_cast<int>(nsnp), b.weight, Zp.data(), ldz, 1.0,
                    a.Gpp.data(), ldg);
  timing_line(phase_seconds());

  common::start_timer("start");
  rt::print("  decoding Zy' and computing Gpy & Gyy");
  double product_seconds = 0;
  for (idx start = 0; start < ny; start += b.chunk) {
    const idx width = std::min(b.chunk, ny - start);
    for (idx jj = 1; jj <= width; ++jj) {
      double q = 0;
      decode(np + start + jj, Zy.col(jj), q);
      add_column(s, Zy.col(jj));
      a.Gyy(start + jj) += b.weight * q;
    }
    const std::int32_t c0 = common::clock_count();
    dense::dgemm_wrap('T', 'N', static_cast<int>(np), static_cast<int>(width), static_cast<int>(nsnp), b.weight,
                      Zp.data(), ldz, Zy.data(), ldz, 1.0, a.Gpy.data() + start * np, ldg);
    product_seconds += common::elapsed_seconds(c0, common::clock_count());
  }
  const double t = phase_seconds();
  if (b.older)
    timing_line(t);
  else
    rt::write(6, "(a,f8.1,a,f8.1,a,f8.1,a)", "     elapsed time = ", t, " (expansion:", t - product_seconds,
              " + dgemm:", product_seconds, ")");

  a.sum_G = b.weight * sum_of_squares(s);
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

std::span<const std::int32_t> packed_column(const apy& a, idx k) {
  return {a.Mp.col(k), static_cast<std::size_t>(a.Mp.rows())};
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
  build_blocks(a, b, [&](idx k, double* z, double& q) {
    const double w = a.animal_weight(k);
    const std::array<double, 4> v{w, w, w, 0.0};
    decode_centred_z(packed_column(a, k), nsnp, v, c, {z, static_cast<std::size_t>(nsnp)}, q);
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
  std::vector<std::int8_t> x(static_cast<std::size_t>(nsnp));
  build_blocks(a, b, [&](idx k, double* z, double& q) {
    const double w = std::sqrt(sum2pq / scale[static_cast<std::size_t>(k - 1)]);
    unpack_genotypes_i1(packed_column(a, k), x, nsnp);
    q = 0;
    for (idx i = 0; i < nsnp; ++i) {
      const auto u = static_cast<std::size_t>(i);
      z[i] = x[u] == missing ? 0.0 : (x[u] - 2 * p[u]) * w;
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
