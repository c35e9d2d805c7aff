// APY inverse of G: gather of the blocks from a full G, the unblocked and the blocked kernels, and
// the scatter of the inverse blocks back into a full matrix.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "common/timers.hpp"
#include "dense/wrappers.hpp"
#include "genomic/apy/apy.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {
namespace {

using idx = std::int64_t;

// Block traces only for small blocks, the whole inverse only for a small matrix.
struct trace_rule {
  // The order of declaration matters: whole is initialised from blocks, so blocks must come first.
  // With np = 12 and ny = 8 the blocks are traced, but not the whole matrix, as 20 > 19.
  bool blocks = false, whole = false;
  trace_rule(int level, std::int32_t np, std::int32_t ny)
      : blocks(level >= 1 && np <= 19 && ny <= 19), whole(blocks && np + ny <= 19) {}
};

// The timing line of a kernel phase: the text and the seconds of the stopwatch since its start.
void phase_line(std::string_view text) {
  double t = 0;
  common::get_timer("stop", t);
  rt::write(6, "(a,f8.1)", text, t);
}

void element_line(std::string_view label, idx i, idx j, std::string_view target, idx a, idx b, double v) {
  rt::write(6, "(a,2i6,a,2i6,es12.4)", label, i, j, target, a, b, v);
}

// The extents a kernel relies on (checked in test builds).
void check_blocks([[maybe_unused]] std::int32_t np, [[maybe_unused]] std::int32_t ny,
                  [[maybe_unused]] const rt::Matrix<double>& Gpp, [[maybe_unused]] const rt::Matrix<double>& Gpy,
                  [[maybe_unused]] const rt::Array<double>& Gyy) {
  // The cast comes before the product: np = 50000 gives 2.5e9 elements, which a 32-bit product
  // could not hold.
  RT_CHECK_INDEX("Gpp elements", static_cast<idx>(np) * np, 0, Gpp.size());
  RT_CHECK_INDEX("Gpy elements", static_cast<idx>(np) * ny, 0, Gpy.size());
  RT_CHECK_INDEX("Gyy elements", ny, 0, Gyy.size());
}

// The Mendelian sampling term Gyy_j - g'p of one non-core animal, g being column j of Gpy (still G)
// and p the matching column of P.
double mendelian(double gyy, const double* g, const double* p, idx np) {
  // Four partial sums let the compiler use vector instructions without reordering the additions.
  // With np = 6 the first loop takes elements 0 to 3, and the second adds 4 and 5 to s[0].
  double s[4] = {0, 0, 0, 0};
  idx i = 0;
  for (; i + 4 <= np; i += 4)
    for (int t = 0; t < 4; ++t) s[t] += g[i + t] * p[i + t];
  for (; i < np; ++i) s[0] += g[i] * p[i];
  return gyy - ((s[0] + s[1]) + (s[2] + s[3]));
}

// A variance that is not positive (NaN included) ends the run: its inverse would fill the blocks
// with NaN or infinities.
void check_mendelian(double m, idx j) {
  if (m > 0) return;
  // Here j counts from 1 among the non-core animals in block order; it is not the animal's row in
  // G.
  rt::write(6, "(a,i10,es12.4)", "zero or negative Mendelian samplig=", j, m);
  rt::stop();
}

// The np x np block as a symmetric matrix from its lower triangle.
void print_lower_symmetric(idx np, const double* gpp, std::string_view title) {
  rt::Matrix<double> s(np, np);
  // Only the lower triangle of gpp is read, because the rank update of the blocked kernel asks for
  // 'L' and leaves the upper one out of date.
  for (idx j = 0; j < np; ++j)
    for (idx i = j; i < np; ++i) s.data()[i + j * np] = s.data()[j + i * np] = gpp[i + j * np];
  apy_print_matrix(np, np, s.data(), title);
}

// The whole inverse in block positions (the non-core block holds only its diagonal).
void print_whole(idx np, idx ny, const double* gpp, const double* gpy, const double* gyy) {
  const idx n = np + ny;
  rt::Matrix<double> w(n, n);
  double* x = w.data();
  for (idx j = 0; j < np; ++j)
    for (idx i = j; i < np; ++i) x[i + j * n] = x[j + i * n] = gpp[i + j * np];
  for (idx j = 0; j < ny; ++j) {
    // Core rows come first, so non-core column j lands at np + j. With np = 3 and ny = 2 (n = 5),
    // gpy element i = 1, j = 0 goes to x[16] and its mirror image to x[8].
    for (idx i = 0; i < np; ++i) x[i + (np + j) * n] = x[(np + j) + i * n] = gpy[i + j * np];
    x[(np + j) + (np + j) * n] = gyy[j];
  }
  apy_print_matrix(n, n, x, " - Whole Gi_apy");
}

// Gpp in place by its Cholesky inverse, timed and traced alike by both kernels.
void invert_core(std::int32_t np, rt::Matrix<double>& Gpp, const trace_rule& trace) {
  common::start_timer("start");
  int status = 0;
  dense::inv_chol(Gpp.data(), np, 0.0, status);
  phase_line(" ... Inversion of Gpp elapsed time");
  if (trace.blocks) apy_print_matrix(np, np, Gpp.data(), " - inv(Gpp)");
}

} // namespace

// Gathers, inverts with the unblocked kernel and scatters, whatever the unnamed method argument
// says. a.perm takes a row of G to its block position and a.iperm takes it back; unless they undo
// each other, the results land on the wrong animals.
void apy_ginv_from_g(sparse::densem& Gi, const sparse::densem& G, const apy& a, std::int32_t /*method*/, int level) {
  if (a.is_proven.empty() || a.perm.empty() || a.iperm.empty()) {
    rt::fail("ERROR: apy%is_proven, apy%perm, apy%iperm are not associated.");
  }
  rt::Matrix<double> Gpp(a.np, a.np), Gpy(a.np, a.ny);
  rt::Array<double> Gyy(a.ny);
  apy_blocks_from_g(G, a.np, a.ny, a.is_proven, a.perm, Gpp, Gpy, Gyy, level);
  apy_ginv_kernel_v0(a.np, a.ny, Gpp, Gpy, Gyy, level);
  apy_blocks_to_g(Gi, a.np, a.ny, a.iperm, Gpp, Gpy, Gyy, level);
}

// Core animals must hold positions 1 to np and the others np + 1 to np + ny, because position
// minus np is used directly as the non-core index. The caller sizes the blocks, and a mismatch
// ends the run in every build.
void apy_blocks_from_g(const sparse::densem& G, std::int32_t np, std::int32_t ny, const rt::Array<std::uint8_t>& core,
                       const rt::Array<std::int32_t>& position, rt::Matrix<double>& Gpp, rt::Matrix<double>& Gpy,
                       rt::Array<double>& Gyy, int level) {
  rt::print("np", np);
  rt::print("ny", ny);
  if (Gpp.rows() != np || Gpp.cols() != np) {
    rt::write_line(6, "ERROR: Gpp allocated size mismatch");
    rt::stop();
  }
  if (Gpy.rows() != np || Gpy.cols() != ny) {
    rt::write(6, "(a,2i8)", "ERROR: Gpy allocated size mismatch", Gpy.rows(), Gpy.cols());
    rt::stop();
  }
  if (Gyy.size() != ny) {
    rt::write_line(6, "ERROR: gyy allocated size mismatch");
    rt::stop();
  }
  // Only the lower triangle of Gpp is assigned below, so its upper triangle stays at these zeros.
  Gpp.fill(0.0);
  Gpy.fill(0.0);
  Gyy.fill(0.0);

  const idx n = static_cast<idx>(np) + ny;
  // visit(i, j, v, a, b) for every element of the lower triangle of G that has a place in a block.
  auto each = [&](auto visit) {
    for (idx j = 1; j <= n; ++j) {
      const bool cj = core(j) != 0;
      const idx b = position(j);
      for (idx i = j; i <= n; ++i) {
        const bool ci = core(i) != 0;
        // Pairs of different non-core animals have no block: APY keeps just the diagonal of that
        // part.
        if (!ci && !cj && i != j) continue;
        visit(i, j, G.x(i, j), position(i), b, ci, cj);
      }
    }
  };
  each([&](idx, idx, double v, idx a, idx b, bool ci, bool cj) {
    // The order of positions need not follow the order of G, so max and min keep the element in
    // the lower triangle: positions a = 1 and b = 3 go to Gpp(3, 1).
    if (ci && cj) Gpp(std::max(a, b), std::min(a, b)) = v;
    else if (ci) Gpy(a, b - np) = v;
    else if (cj) Gpy(b, a - np) = v;
    else Gyy(a - np) = v;
  });
  // The element lines are not limited by size as trace_rule limits the kernels: np = 2 and ny = 2
  // already give nine of them, ten lower elements less one non-core pair.
  if (level < 1) return;
  each([&](idx i, idx j, double v, idx a, idx b, bool ci, bool cj) {
    if (ci && cj) element_line("  G", i, j, " -> Gpp", a, b, v);
    else if (ci) element_line("  G", i, j, " -> Gpy", a, b - np, v);
    else if (cj) element_line("  G", i, j, " -> Gpy", a - np, b, v);
    else element_line("  G", i, j, " -> gyy", a - np, a - np, v);
  });
  apy_print_matrix(np, np, Gpp.data(), " - the original Gpp");
  apy_print_matrix(np, ny, Gpy.data(), " - the original Gpy");
  apy_print_vector(ny, Gyy.data(), " - the original gyy");
}

// Works in place: on return the lower triangle of Gpp, Gpy and Gyy hold the blocks of the inverse.
// It needs a second np x ny matrix P, where the blocked kernel needs only np x width.
void apy_ginv_kernel_v0(std::int32_t np, std::int32_t ny, rt::Matrix<double>& Gpp, rt::Matrix<double>& Gpy,
                        rt::Array<double>& Gyy, int level) {
  check_blocks(np, ny, Gpp, Gpy, Gyy);
  const trace_rule trace(level, np, ny);
  invert_core(np, Gpp, trace);

  rt::Matrix<double> P(np, ny);
  common::start_timer("start");
  // This needs Gpp already inverted and Gpy still holding G, so it stands between invert_core and
  // the loop that overwrites Gpy.
  dense::dsymm_ab(Gpp.data(), Gpy.data(), P.data(), np, ny);
  phase_line(" ... DSYMM elapsed time");
  if (trace.blocks) apy_print_matrix(np, ny, P.data(), " - P = inv(Gpp)*Gpy");

  common::start_timer("start");
  for (idx j = 0; j < ny; ++j) {
    double* g = Gpy.data() + j * np;
    double* p = P.data() + j * np;
    // The term must be taken before g and p are overwritten below, as it needs the original column
    // of G and the unscaled P.
    const double m = mendelian(Gyy.data()[j], g, p, np);
    check_mendelian(m, j + 1);
    // Example with np = ny = 1, Gpp = 2, Gpy = 1, Gyy = 1: the inverted Gpp is 0.5, p = 0.5, m =
    // 0.5 and r = 2. Gpy becomes -1, Gyy 2, and the later rank update makes Gpp 0.5 + 2 * 0.25 =
    // 1, which is the exact inverse.
    const double r = 1.0 / m, sr = std::sqrt(r);
    Gyy.data()[j] = r;
    for (idx i = 0; i < np; ++i) {
      const double t = p[i];
      g[i] = -(r * t);
      p[i] = t * sr;
    }
  }
  phase_line(" ... M/P/Gpy Update elapsed time");
  if (trace.blocks) {
    apy_print_vector(ny, Gyy.data(), " - Mendelian sampling variances M");
    apy_print_matrix(np, ny, Gpy.data(), " - Updated Gpy = -M*P");
    apy_print_matrix(np, ny, P.data(), " - Updated P = sqrt(M)*P = sqrt(M)*inv(Gpp)*Gpy");
  }

  common::start_timer("start");
  // Each column of P now carries the square root of its r, so P*P' adds the sum of r p p' over the
  // non-core animals in one call.
  dense::dsyrk_aat(P.data(), Gpp.data(), np, ny);
  phase_line(" ... DSYRK elapsed time");
  if (trace.blocks) print_lower_symmetric(np, Gpp.data(), " - Updated Gpp = Gpp + P*P'");
  P.clear();
  if (trace.whole) print_whole(np, ny, Gpp.data(), Gpy.data(), Gyy.data());
}

// Assigns elements without sizing Gi.x, so the caller must provide room for np + ny rows and
// columns. back must give the row of G for each block position.
void apy_blocks_to_g(sparse::densem& Gi, std::int32_t np, std::int32_t ny, const rt::Array<std::int32_t>& back,
                     const rt::Matrix<double>& Gpp, const rt::Matrix<double>& Gpy, const rt::Array<double>& Gyy,
                     int level) {
  auto& x = Gi.x;
  // Reads only the lower triangle of Gpp, the part both kernels finish, and writes each value to
  // both triangles of Gi.
  for (idx j = 1; j <= np; ++j)
    for (idx i = j; i <= np; ++i) x(back(i), back(j)) = x(back(j), back(i)) = Gpp(i, j);
  for (idx j = 1; j <= ny; ++j)
    for (idx i = 1; i <= np; ++i) x(back(i), back(np + j)) = x(back(np + j), back(i)) = Gpy(i, j);
  // Elements between two different non-core animals are not written here; they keep whatever Gi
  // held on entry.
  for (idx j = 1; j <= ny; ++j) x(back(np + j), back(np + j)) = Gyy(j);
  if (level < 1) return;
  // back can reverse the order of two animals, so the trace sorts each pair to name the element in
  // the lower triangle.
  auto pair = [](idx p, idx q) { return std::pair{std::max(p, q), std::min(p, q)}; };
  for (idx j = 1; j <= np; ++j)
    for (idx i = j; i <= np; ++i) {
      auto [r, c] = pair(back(i), back(j));
      element_line("  Gpp", i, j, " -> Gi", r, c, Gpp(i, j));
    }
  for (idx j = 1; j <= ny; ++j)
    for (idx i = 1; i <= np; ++i) {
      auto [r, c] = pair(back(i), back(np + j));
      element_line("  Gpy", i, j, " -> Gi", r, c, Gpy(i, j));
    }
  for (idx j = 1; j <= ny; ++j) element_line("  gyy", j, j, " -> Gi", back(np + j), back(np + j), Gyy(j));
}

// Gives the same blocks as the unblocked kernel, but P holds one group of columns at a time and
// Gpy stores the scaled columns until the rank update is done.
void apy_ginv_kernel_v1(std::int32_t np, std::int32_t ny, rt::Matrix<double>& Gpp, rt::Matrix<double>& Gpy,
                        rt::Array<double>& Gyy, std::int32_t block_size, int level) {
  check_blocks(np, ny, Gpp, Gpy, Gyy);
  const trace_rule trace(level, np, ny);
  // A block size below 1 becomes 1 and one above ny becomes ny. With ny = 0 the width is 0, and
  // the test on the next line avoids dividing by it.
  const std::int32_t width = std::min(std::max(block_size, 1), ny);
  // Rounds up: ny = 10 and width = 4 give 9/4 + 1 = 3 blocks, of 4, 4 and 2 columns.
  const std::int32_t nblocks = width > 0 ? (ny - 1) / width + 1 : 0;
  rt::Matrix<double> P(np, width);
  rt::write(6, "(a,i0)", " Kernel of APY-inverse [v1] block size = ", width);

  invert_core(np, Gpp, trace);

  common::start_timer("start");
  double* gyy = Gyy.data();
  for (std::int32_t b = 1; b <= nblocks; ++b) {
    const idx off = static_cast<idx>(b - 1) * width;
    // The last block may be narrower: in that example off = 8 leaves min(4, 2) = 2 columns.
    const std::int32_t wb = static_cast<std::int32_t>(std::min<idx>(width, ny - off));
    if (trace.blocks)
      rt::write(6, "(a,i0,a,i0,a,i0,a)", " * block=", b, "; width=", wb, "; abspos=", off + 1, "---------------");
    // Uses the lower triangle of Gpp, which must remain the plain inverse until the last block is
    // through. The factor 0.0 discards what the previous block left in P.
    dense::dsymm_wrap('L', 'L', np, wb, 1.0, Gpp.data(), np, Gpy.data() + off * np, np, 0.0, P.data(), np);
    if (trace.blocks) apy_print_matrix(np, wb, P.data(), " - P = inv(Gpp)*Gpy");
    for (idx k = 0; k < wb; ++k) {
      // k is the column inside this block's P, j the column in the whole of Gpy and Gyy.
      const idx j = off + k;
      double* g = Gpy.data() + j * np;
      const double* p = P.data() + k * np;
      const double m = mendelian(gyy[j], g, p, np);
      check_mendelian(m, j + 1);
      gyy[j] = 1.0 / m;
      const double s = std::sqrt(gyy[j]);
      // Stores p times the square root of r, not yet the final -r p, because the rank update needs
      // this form.
      for (idx i = 0; i < np; ++i) g[i] = p[i] * s;
    }
    if (trace.blocks) {
      // The full arrays are printed after each block, so entries beyond the current block still
      // show the values of G.
      apy_print_vector(ny, gyy, " - Mendelian sampling variances M");
      apy_print_matrix(np, ny, Gpy.data(), " - Updated Gpy = sqrt(M)*P = sqrt(M)*inv(Gpp)*Gpy");
    }
  }
  phase_line(" ... Built Gpp, Gpy, Gyy elapsed time");

  common::start_timer("start");
  // Has to wait until the loop ends, since changing Gpp earlier would spoil the products of the
  // later blocks. The second 1.0 adds the update to the inverse instead of replacing it.
  dense::dsyrk_wrap('L', 'N', np, ny, 1.0, Gpy.data(), np, 1.0, Gpp.data(), np);
  phase_line(" ... DSYRK elapsed time");
  if (trace.blocks) print_lower_symmetric(np, Gpp.data(), " - Updated Gpp = Gpp + P*P'");

  common::start_timer("start");
  for (idx j = 0; j < ny; ++j) {
    double* g = Gpy.data() + j * np;
    // A second factor of the root, with the sign, turns p sqrt(r) into -r p: for r = 2 and p =
    // 0.5, 0.7071 becomes -1. Done before the rank update, this would add r squared times p p'
    // instead of r p p'.
    const double s = -std::sqrt(gyy[j]);
    for (idx i = 0; i < np; ++i) g[i] *= s;
  }
  phase_line(" ... Updated Gpy elapsed time");
  if (trace.blocks) apy_print_matrix(np, ny, Gpy.data(), " - Updated Gpy");
  P.clear();
  if (trace.whole) print_whole(np, ny, Gpp.data(), Gpy.data(), gyy);
}

} // namespace genomic
