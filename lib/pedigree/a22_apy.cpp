// The A22 blocks of the APY partition: A22 column by column by Colleau's method on the reduced
// pedigree, added with a weight to Gpp, Gpy and the diagonal Gyy, and its statistics by block.
#include <string>
#include <vector>

#include "pedigree/a22.hpp"
#include "pedigree/internal.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pedigree {

namespace {

using internal::at;

// Stops unless the partition and the blocks fit ngen genotyped animals.
void check_partition(const apy_partition& a, const rt::Matrix<double>& Gpp, const rt::Matrix<double>& Gpy,
                     const rt::Array<double>& Gyy, std::int64_t ngen) {
  const std::int64_t np = a.np, ny = a.ny;
  const auto size = [](auto s) { return static_cast<std::int64_t>(s.size()); };
  const bool fits = np >= 0 && ny >= 0 && np + ny == ngen && size(a.is_proven) == ngen && size(a.perm) == ngen &&
                    Gpp.rows() == np && Gpp.cols() == np && Gpy.rows() == np && Gpy.cols() == ny && Gyy.size() == ny;
  if (!fits) {
    rt::fail("make_a22_apy_blocks: partition of", np, "core and", ny, "non-core animals, Gpp", Gpp.rows(), "x",
             Gpp.cols(), ", Gpy", Gpy.rows(), "x", Gpy.cols(), ", Gyy", Gyy.size(), "for", ngen, "genotyped animals");
  }
  for (std::int64_t k = 1; k <= ngen; ++k) {
    const std::int64_t p = a.perm[at(k) - 1];
    const bool core = a.is_proven[at(k) - 1] != 0;
    if (core ? (p < 1 || p > np) : (p <= np || p > ngen)) {
      rt::fail("make_a22_apy_blocks: genotyped animal", k, core ? "(core) has position" : "(non-core) has position", p);
    }
  }
}

} // namespace

a22_apy_statistics make_a22_apy_blocks(const apy_partition& a, rt::Matrix<double>& Gpp, rt::Matrix<double>& Gpy,
                                       rt::Array<double>& Gyy, double w, std::span<const std::int32_t> genId,
                                       std::int32_t method, std::int32_t msg) {
  const std::int64_t ngen = static_cast<std::int64_t>(genId.size());
  check_partition(a, Gpp, Gpy, Gyy, ngen);
  // 1-based views of the partition.
  const auto perm = [&a](std::int64_t k) { return a.perm[at(k) - 1]; };
  const auto is_proven = [&a](std::int64_t k) { return a.is_proven[at(k) - 1] != 0; };
  reduced_pedigree r;
  const std::vector<std::int32_t> gen = internal::reduced_for_a22(genId, method, msg, r);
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
      const std::int32_t pj = perm(j);
      if (is_proven(j)) {
        pp_diag += c(j);
        for (std::int64_t k = 1; k <= ngen; ++k) {
          if (!is_proven(k) || c(k) == 0.0) continue;
          pp_all += c(k);
          Gpp(perm(k), pj) += w * c(k);
        }
      } else {
        const std::int32_t q = pj - np;
        yy_diag += c(j);
        for (std::int64_t k = 1; k <= ngen; ++k) {
          if (c(k) == 0.0) continue;
          if (is_proven(k)) {
            py += 2.0 * c(k);
            Gpy(perm(k), q) += w * c(k);
          } else if (k == j) {
            Gyy(q) += w * c(j);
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
  a22_apy_statistics st;
  st.sum_A22 = all_diag + all_offd;
  st.avg_diag_A22 = all_diag / N;
  st.avg_offd_A22 = all_offd / (N * N - N);
  if (msg > 0) {
    rt::write(6, "(a)", "   precise statistics of A22");
    rt::write(6, "(a,2es14.6)", "   sum_A22                  ", st.sum_A22);
    rt::write(6, "(a,2es14.6)", "   sum_diag_pp & avg_diag_pp", pp_diag, pp_diag / dp);
    rt::write(6, "(a,2es14.6)", "   sum_offd_pp & avg_offd_pp", pp_offd, pp_offd / (dp * dp - dp));
    rt::write(6, "(a,2es14.6)", "   sum_offd_py & avg_offd_py", py, py / (2.0 * dp * dy));
    rt::write(6, "(a,2es14.6)", "   sum_diag_yy & avg_diag_yy", yy_diag, yy_diag / dy);
    rt::write(6, "(a,2es14.6)", "   sum_offd_yy & avg_offd_yy", yy_offd, yy_offd / (dy * dy - dy));
  }
  // The core off-diagonal pair is printed only.
  st.sum_diag_pp_A22 = pp_diag;
  st.avg_diag_pp_A22 = pp_diag / dp;
  st.sum_offd_py_A22 = py;
  st.avg_offd_py_A22 = py / (2.0 * dp * dy);
  st.sum_diag_yy_A22 = yy_diag;
  st.avg_diag_yy_A22 = yy_diag / dy;
  st.sum_offd_yy_A22 = yy_offd;
  st.avg_offd_yy_A22 = yy_offd / (dy * dy - dy);
  return st;
}

} // namespace pedigree
