// Tuning of G to A22: one linear map of every element of G (dense or APY blocks) that makes averages
// of G agree with those of A22 over a selection of genotyped animals.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "genomic/gmatrix.hpp"
#include "genomic/matrix_utils.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {

namespace {

using idx = std::int64_t;

// Means of the diagonal, of the off-diagonal and of all elements.
struct means {
  double d = 0, o = 0, a = 0;
};

// Scale b and shift a of a method, from the means of G and A22.
struct tune_map {
  double b = 1, a = 0;
};

tune_map map_of(std::int32_t method, const means& g, const means& A) {
  tune_map t;
  switch (method) {
    case 1:
      t.b = 1.0 / (g.d - g.o);
      t.a = 1.0 - g.d * t.b;
      break;
    case 2:
      t.b = (A.d - A.o) / (g.d - g.o);
      t.a = A.d - g.d * t.b;
      break;
    case 3:
    case 4:
      t.b = 1.0;
      t.a = A.a - g.a;
      break;
    default:
      rt::fail("wrong option");
  }
  return t;
}

// A map that is not finite would fill G with infinities or NaN and the run would go on.
void check_map(const tune_map& t, const char* routine) {
  if (std::isfinite(t.b) && std::isfinite(t.a)) return;
  rt::fail(std::string("ERROR: ") + routine +
                "() scale or shift of G not finite (mean diagonal of G equal to its mean off-diagonal?); b, a:",
           t.b, t.a);
}

double apply(std::int32_t method, const tune_map& t, double x) {
  if (method == 4) return (t.a + x) - x * (t.a * 0.5);
  return t.b * x + t.a;
}

// The report of both tuning routines (without the selection lines of tune_g).
void report(std::int32_t method, const means& A, const means& g, const tune_map& t, const genomic_options& opt) {
  rt::print();
  rt::write(6, "(a,i0)", " Scale G matrix according to A22 -  Method: ", method);
  const char* four = "(a,1x,f7.3,1x,a,1x,f7.3,1x,a,1x,f7.3,1x,a,1x,f7.3,1x)";
  rt::write(6, four, "    Diagonal A: ", A.d, "   Offdiagonal A: ", A.o, "   All A: ", A.a, "   Difference:", A.d - A.o);
  rt::write(6, four, "    Diagonal G: ", g.d, "   Offdiagonal G: ", g.o, "   All G: ", g.a, "   Difference:", g.d - g.o);
  rt::write(6, "(a,1x,f7.3,1x,a,1x,f7.3,1x)", "    Diff G Diag - G OffDiag: ", g.d - g.o, "   (da-oa)/(dg-og): ",
            (A.d - A.o) / (g.d - g.o));
  rt::write(6, "(a,1x,f7.3,1x)", "    Diff A OffDiag - G OffDiag: ", A.o - g.o);
  rt::write(6, "(a,1x,f7.3,1x)", "    Diff A all - G all: ", A.a - g.a);
  rt::write(6, "(a,1x,f7.3,3x,a,1x,f7.3,3x,a,1x,f7.3,3x)", "    New Alpha:", t.b * opt.AlphaBeta[0], "New Beta:",
            t.b * opt.AlphaBeta[1], ":New Delta", t.a);
}

// Means of X over the k x k submatrix of the listed animals (1-based, ascending).
means means_over(const sparse::densem& X, const std::vector<std::int32_t>& list) {
  double D = 0.0, T = 0.0;
  for (std::int32_t j : list) {
    D += X.x(j, j);
    const double* col = X.x.col(j);
    for (std::int32_t i : list) T += col[i - 1];
  }
  const idx k = static_cast<idx>(list.size());
  const idx kk = k * k;
  return {D / static_cast<double>(k), (T - D) / static_cast<double>(kk - k), T / static_cast<double>(kk)};
}

// Whether animal i (1-based) has a known sire or dam (both with both), its genId checked.
bool parents_known(const genotyped_animals& ids, idx i, bool both) {
  if (static_cast<idx>(ids.genId.size()) < i) {
    rt::fail("ERROR: tune_g() no pedigree number for genotyped animal", i);
  }
  const std::int32_t a = ids.genId[static_cast<std::size_t>(i - 1)];
  if (a < 1 || static_cast<std::size_t>(a) > ids.sire.size() || static_cast<std::size_t>(a) > ids.dam.size()) {
    rt::fail("ERROR: tune_g() pedigree number outside the pedigree; genotyped animal, number:", i, a);
  }
  const bool s = ids.sire[static_cast<std::size_t>(a - 1)] != 0, d = ids.dam[static_cast<std::size_t>(a - 1)] != 0;
  return both ? s && d : s || d;
}

} // namespace

void tune_g(sparse::densem& G, const sparse::densem& A22, std::int32_t method, const genotyped_animals& ids,
            const genomic_options& opt) {
  const idx n = G.n;
  if (A22.n != G.n) {
    rt::fail("ERROR: tune_g() orders of G and A22 differ:", G.n, A22.n);
  }
  const std::int32_t s = opt.select_ind_tunedG;
  std::vector<std::int32_t> list;
  if (s >= 1 && s <= 3) {
    for (idx i = 1; i <= n; ++i)
      if (s == 1 || parents_known(ids, i, s == 3)) list.push_back(static_cast<std::int32_t>(i));
  }
  const idx k = static_cast<idx>(list.size());
  if (opt.msg > 0) rt::print("selectIndividualA22", s, "#ind", static_cast<std::int32_t>(k));
  if (method < 1 || method > 4) {
    rt::fail("wrong option");
  }
  // An empty selection has no averages; the map would be undefined.
  if (k == 0) {
    rt::fail("ERROR: tune_g() no genotyped animal selected to tune G; select_ind_tunedG:", s);
  }
  const means g = means_over(G, list), A = means_over(A22, list);
  const tune_map t = map_of(method, g, A);
  check_map(t, "tune_g");
  if (opt.msg > 0) {
    report(method, A, g, t, opt);
    rt::write(6, "(a,i0)", " Method to select individuals: ", s);
    rt::write(6, "(a,i0)", " Number of individual selected: ", static_cast<std::int32_t>(k));
  }
  for_elements(G, [&](double& x) { x = apply(method, t, x); });
}

void tune_apy_g(apy& a, std::int32_t method, const genomic_options& opt) {
  const double n2 = static_cast<double>(a.nGen) * static_cast<double>(a.nGen);
  const means g{a.avg_diag_G, a.avg_offd_G, a.sum_G / n2};
  const means A{a.avg_diag_A22, a.avg_offd_A22, a.sum_A22 / n2};
  const tune_map t = map_of(method, g, A);
  check_map(t, "tune_apy_g");
  if (opt.msg > 0) report(method, A, g, t, opt);
  for (double& x : a.Gpp) x = apply(method, t, x);
  for (double& x : a.Gpy) x = apply(method, t, x);
  for (double& x : a.Gyy) x = apply(method, t, x);
  a.sum_G = method == 4 ? a.sum_G + t.a * (n2 - a.sum_G / 2.0) : t.b * a.sum_G + t.a * n2;
}

} // namespace genomic
