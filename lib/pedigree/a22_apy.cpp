// The A22 blocks of the APY partition: A22 column by column by Colleau's method on the reduced
// pedigree, added with a weight to Gpp, Gpy and the diagonal Gyy, and its statistics by block.
#include <string>
#include <vector>

#include "genomic/options.hpp"
#include "pedigree/a22.hpp"
#include "pedigree/internal.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pedigree {

namespace {

using internal::at;

// Stops unless the partition and the blocks of a fit ngen genotyped animals.
void check_partition(const genomic::apy& a, std::int64_t ngen) {
  const std::int64_t np = a.np, ny = a.ny;
  const bool fits = np >= 0 && ny >= 0 && np + ny == ngen && a.is_proven.size() == ngen && a.perm.size() == ngen &&
                    a.Gpp.rows() == np && a.Gpp.cols() == np && a.Gpy.rows() == np && a.Gpy.cols() == ny &&
                    a.Gyy.size() == ny;
  if (!fits) {
    rt::fail("make_a22_apy_blocks: partition of", np, "core and", ny, "non-core animals, Gpp", a.Gpp.rows(), "x",
             a.Gpp.cols(), ", Gpy", a.Gpy.rows(), "x", a.Gpy.cols(), ", Gyy", a.Gyy.size(), "for", ngen,
             "genotyped animals");
  }
  for (std::int64_t k = 1; k <= ngen; ++k) {
    const std::int64_t p = a.perm(k);
    const bool core = a.is_proven(k) != 0;
    if (core ? (p < 1 || p > np) : (p <= np || p > ngen)) {
      rt::fail("make_a22_apy_blocks: genotyped animal", k, core ? "(core) has position" : "(non-core) has position", p);
    }
  }
}

} // namespace

void make_a22_apy_blocks(genomic::apy& a, double w, std::span<const std::int32_t> genId) {
  const genomic::genomic_options& o = genomic::options();
  const std::int64_t ngen = static_cast<std::int64_t>(genId.size());
  check_partition(a, ngen);
  reduced_pedigree r;
  const std::vector<std::int32_t> gen = internal::reduced_for_a22(genId, o.A22.which, o.msg, r);
  const float t0 = cpu_seconds();
  const internal::prepared p = internal::prepare(r.ped, r.n, r.f);

  // Sums over A22 (8-byte, in column order as the columns come).
  double all_diag = 0, all_offd = 0, pp_diag = 0, pp_all = 0, py = 0, yy_diag = 0;
  const std::int32_t np = a.np;
  std::vector<double> buf; // the columns of one round, ngen values each
  std::int64_t per_round = 0, done_before = 0;
  internal::column_sink sink;
  sink.start = [&](std::int64_t cols) {
    per_round = cols;
    buf.assign(at(cols) * at(ngen), 0.0);
  };
  sink.block = [&](std::int64_t j0, int k, const double* W) {
    double* out = buf.data() + at(j0 % per_round) * at(ngen);
    for (std::int64_t g = 0; g < ngen; ++g) {
      const double* wg = W + static_cast<std::int64_t>(gen[at(g)]) * internal::block_cols;
      for (int i = 0; i < k; ++i) out[at(i) * at(ngen) + at(g)] = wg[i];
    }
  };
  // Column j adds to the sums and to the blocks of its animal, in increasing j.
  sink.round = [&](std::int64_t done) {
    for (std::int64_t j = done_before + 1; j <= done; ++j) {
      const double* col = buf.data() + at((j - 1) % per_round) * at(ngen);
      const auto c = [col](std::int64_t k) { return col[at(k) - 1]; }; // A22(k, j)
      double sum_c = 0;
      for (std::int64_t k = 1; k <= ngen; ++k) sum_c += c(k);
      all_diag += c(j);
      all_offd += sum_c - c(j);
      const std::int32_t pj = a.perm(j);
      if (a.is_proven(j)) {
        pp_diag += c(j);
        for (std::int64_t k = 1; k <= ngen; ++k) {
          if (!a.is_proven(k) || c(k) == 0.0) continue;
          pp_all += c(k);
          a.Gpp(a.perm(k), pj) += w * c(k);
        }
      } else {
        const std::int32_t q = pj - np;
        yy_diag += c(j);
        for (std::int64_t k = 1; k <= ngen; ++k) {
          if (c(k) == 0.0) continue;
          if (a.is_proven(k)) {
            py += 2.0 * c(k);
            a.Gpy(a.perm(k), q) += w * c(k);
          } else if (k == j) {
            a.Gyy(q) += w * c(j);
          }
        }
      }
    }
    done_before = done;
  };
  internal::a22_columns(p, gen, sink);
  rt::write(6, "(a,f0.4)", "   Calculating A22 Matrix by Colleau ...elapsed time: ", cpu_seconds() - t0);
  rt::write(6, "(a,f0.4)", "   Stored elements of Gpp, Gpy, and Gyy");

  // Averages over an empty block are left as they come (not finite).
  const double N = static_cast<double>(ngen), dp = a.np, dy = a.ny;
  const double pp_offd = pp_all - pp_diag;
  const double yy_offd = all_offd - py - pp_offd;
  a.sum_A22 = all_diag + all_offd;
  a.avg_diag_A22 = all_diag / N;
  a.avg_offd_A22 = all_offd / (N * N - N);
  if (o.msg > 0) {
    rt::write(6, "(a)", "   precise statistics of A22");
    rt::write(6, "(a,2es14.6)", "   sum_A22                  ", a.sum_A22);
    rt::write(6, "(a,2es14.6)", "   sum_diag_pp & avg_diag_pp", pp_diag, pp_diag / dp);
    rt::write(6, "(a,2es14.6)", "   sum_offd_pp & avg_offd_pp", pp_offd, pp_offd / (dp * dp - dp));
    rt::write(6, "(a,2es14.6)", "   sum_offd_py & avg_offd_py", py, py / (2.0 * dp * dy));
    rt::write(6, "(a,2es14.6)", "   sum_diag_yy & avg_diag_yy", yy_diag, yy_diag / dy);
    rt::write(6, "(a,2es14.6)", "   sum_offd_yy & avg_offd_yy", yy_offd, yy_offd / (dy * dy - dy));
  }
  // The core off-diagonal pair is printed only.
  a.sum_diag_pp_A22 = pp_diag;
  a.avg_diag_pp_A22 = pp_diag / dp;
  a.sum_offd_py_A22 = py;
  a.avg_offd_py_A22 = py / (2.0 * dp * dy);
  a.sum_diag_yy_A22 = yy_diag;
  a.avg_diag_yy_A22 = yy_diag / dy;
  a.sum_offd_yy_A22 = yy_offd;
  a.avg_offd_yy_A22 = yy_offd / (dy * dy - dy);
}

} // namespace pedigree
