// Regression and correlation of G on A22: over the off-diagonal pairs related in A22 (with the
// warning and stop boxes of a low correlation), and over all elements (with the optional adjustment
// of G to the level and scale of A22).
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "genomic/gmatrix.hpp"
#include "genomic/matrix_utils.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {

namespace {

using idx = std::int64_t;

struct sums {
  double A = 0, A2 = 0, G = 0, G2 = 0, AG = 0;
  idx n2 = 0;
};

struct fit {
  double varA = 0, varG = 0, covAG = 0, b0 = 0, b1 = 0, cor = 0;
};

fit fit_of(const sums& s) {
  const double n2 = static_cast<double>(s.n2), n1 = static_cast<double>(s.n2 - 1);
  fit f;
  f.varA = (s.A2 - s.A * s.A / n2) / n1;
  f.varG = (s.G2 - s.G * s.G / n2) / n1;
  f.covAG = (s.AG - s.A * s.G / n2) / n1;
  f.b1 = f.covAG / f.varA;
  f.b0 = (s.G - s.A * f.b1) / n2;
  f.cor = f.covAG * (1.0 / std::sqrt(f.varA * f.varG));
  return f;
}

void check_orders(const sparse::densem& G, const sparse::densem& A22) {
  if (G.n == A22.n) return;
  rt::fail("RegGonA: error matrix dimension not match", A22.n, G.n);
}

void coefficient_lines(const fit& f) {
  rt::write_line(6, "    Estimating Regression Coefficients G = b0 11' + b1 A + e");
  rt::write(6, "(a,2f10.3)", "    Regression coefficients b0 b1 = ", f.b0, f.b1);
  rt::print();
}

void box(const std::string& text, double threshold) {
  const std::string stars = " " + std::string(71, '*');
  rt::write_line(6, stars);
  rt::write(6, "(a,f5.2,a)", text, threshold, "  !!!!!  *");
  rt::write_line(6, " * MISIDENTIFIED GENOMIC SAMPLES OR POOR QUALITY GENOMIC DATA *");
  rt::write_line(6, stars);
}

} // namespace

void stat_g_a22_offdiag(const sparse::densem& G, const sparse::densem& A22, const genomic_options& opt) {
  check_orders(G, A22);
  const idx n = G.n;
  const double thr = opt.thrCorAG;
  // One pass over the pairs with A22 >= thr; a diagonal position counts as a zero element when
  // zero reaches the threshold (a threshold below 0), as it would in a copy with its diagonal zeroed.
  sums s;
  idx counted = 0;
  for (idx j = 1; j <= n; ++j) {
    const double* a = A22.x.col(j);
    const double* g = G.x.col(j);
    for (idx i = 1; i <= n; ++i) {
      if (i == j) {
        if (0.0 >= thr) ++counted;
        continue;
      }
      const double av = a[i - 1];
      if (!(av >= thr)) continue;
      ++counted;
      const double gv = g[i - 1];
      s.A += av;
      s.A2 += av * av;
      s.G += gv;
      s.G2 += gv * gv;
      s.AG += av * gv;
    }
  }
  if (thr == 0.0) {
    s.n2 = n * n - n;
  } else {
    s.n2 = counted;
    if (opt.msg > 0) {
      // The 32-bit count of the older report, as long as the count fits 32 bits.
      if (counted <= std::numeric_limits<std::int32_t>::max())
        rt::print("direct count", static_cast<std::int32_t>(counted));
      else
        rt::print("direct count", counted);
      rt::print("do loop count", s.n2);
    }
  }
  fit f = fit_of(s);
  if (opt.msg > 0) {
    rt::print("sumA, sumA2, n2, varA", s.A, s.A2, s.n2, f.varA);
    rt::print("sumG, sumG2, n2, varG", s.G, s.G2, s.n2, f.varG);
    rt::print("sumAG,covAG", s.AG, f.covAG);
  }
  rt::print();
  rt::write_line(6, " Off-Diagonal");
  rt::write(6, "(a,i0,a,f0.5)", "    Using ", s.n2, " elements from A22 >= ", thr);
  const bool enough = s.n2 >= 2;
  if (!enough) {
    rt::print();
    rt::write_line(6, "    NO ELEMENTS to estimate statistics !!!");
    f.b0 = f.b1 = f.cor = 0.0;
  }
  rt::print();
  coefficient_lines(f);
  rt::write(6, "(a,f10.3)", "    Correlation Off-Diagonal elements G & A", f.cor);
  rt::print("");
  if (!enough) return;
  if (opt.thrWarnCorAG > f.cor) box(" * CORRELATION FOR OFF-DIAGONALS G & A22 IS LOW THAN ", opt.thrWarnCorAG);
  if (opt.thrStopCorAG > f.cor) {
    box(" * STOP CORRELATION FOR OFF-DIAGONALS G & A22 IS LOW THAN ", opt.thrStopCorAG);
    rt::stop();
  }
}

void RegGonA(sparse::densem& G, const sparse::densem& A22, bool adjust) {
  check_orders(G, A22);
  const idx n = G.n;
  sums s;
  s.n2 = n * n;
  const double* a = A22.x.data();
  const double* g = G.x.data();
  for (idx p = 0; p < s.n2; ++p) {
    s.A += a[p];
    s.A2 += a[p] * a[p];
    s.G += g[p];
    s.G2 += g[p] * g[p];
    s.AG += a[p] * g[p];
  }
  const fit f = fit_of(s);
  rt::print();
  rt::write_line(6, " All elements - Diagonal / Off-Diagonal");
  coefficient_lines(f);
  rt::write(6, "(a,f10.3)", "    Correlation all elements G & A", f.cor);
  if (!adjust) return;
  // A zero variance of A22 (or a single element) leaves no regression: (G - b0)/b1 would not be finite.
  if (!std::isfinite(f.b0) || !std::isfinite(f.b1) || f.b1 == 0.0) {
    rt::fail("ERROR: RegGonA() G not adjusted: regression of G on A22 not defined (variance of A22 zero?); b0, b1:",
             f.b0, f.b1);
  }
  for_elements(G, [&f](double& x) { x = (x - f.b0) / f.b1; });
}

} // namespace genomic
