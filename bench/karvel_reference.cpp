// An independent Gibbs sampler of Karvel's three verification models (bench/karvel_posterior), in
// its own code: its own generator and distributions, the animal effect drawn animal by animal from
// the last to the first, the binary trait's residual covariances drawn as the regression of the
// linear trait's residual on the binary one's.
//
//   karvel_reference kind data ped rounds seed > samples
// kind: "binary" (one trait of 2 categories, residual variance 1), "linear_binary" (a linear trait
// and a binary one whose residual variance is 1), "three" (one trait of 3 categories, thresholds 0
// and 1, residual variance drawn). data: one record a line, the observations (a linear value or a
// category from 1), herd, animal; ped: animal, sire, dam (0 unknown), parents before offspring.
// Model: herd effects with a flat prior; animal effects ~ N(0, A (x) G) with A from the pedigree
// (no inbreeding); G ~ inverted Wishart with 4 degrees of belief and scale 4 G0, R the same with
// R0, given unit variances of the binary traits; G0 and R0 the matrices of the simulation.
// Writes a line of names, then every round's G (upper triangle by rows) and R (the same).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Mat = std::vector<double>;  // n x n, row-major

std::mt19937_64 gen;
double unif() { return std::uniform_real_distribution<double>(0.0, 1.0)(gen); }
double norm() { return std::normal_distribution<double>(0.0, 1.0)(gen); }
double gamma_rate(double shape, double rate) { return std::gamma_distribution<double>(shape, 1.0 / rate)(gen); }
double phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// A standard normal deviate restricted to [lo, hi], by exact rejection: from the normal when the
// interval holds much of it, an exponential tail proposal far out, else a uniform proposal.
double trunc_std_normal(double lo, double hi) {
  if (lo >= 0.5 || hi <= -0.5) {
    const bool upper = lo >= 0.5;
    const double a = upper ? lo : -hi, b = upper ? hi : -lo;  // a > 0, b in (a, inf]
    if (b - a > 1.0 / a) {
      const double lambda = 0.5 * (a + std::sqrt(a * a + 4));
      for (;;) {
        const double x = a - std::log(1 - unif()) / lambda;
        if (x <= b && unif() <= std::exp(-0.5 * (x - lambda) * (x - lambda))) return upper ? x : -x;
      }
    }
    for (;;) {
      const double x = a + (b - a) * unif();
      if (unif() <= std::exp(0.5 * (a * a - x * x))) return upper ? x : -x;
    }
  }
  if (phi(hi) - phi(lo) > 0.25)
    for (;;) {
      const double x = norm();
      if (x >= lo && x <= hi) return x;
    }
  // A short interval (finite: an infinite one that reaches past -0.5 or 0.5 holds more than 0.3):
  // uniform, the density's top at the point nearest 0.
  const double top = lo > 0 ? lo : hi < 0 ? hi : 0.0;
  for (;;) {
    const double x = lo + (hi - lo) * unif();
    if (unif() <= std::exp(0.5 * (top * top - x * x))) return x;
  }
}

// Cholesky factor (lower, row-major) of a positive definite matrix of order n.
Mat chol(const Mat& a, int n) {
  Mat l(static_cast<std::size_t>(n * n), 0.0);
  for (int j = 0; j < n; ++j) {
    double d = a[j * n + j];
    for (int k = 0; k < j; ++k) d -= l[j * n + k] * l[j * n + k];
    l[j * n + j] = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      double v = a[i * n + j];
      for (int k = 0; k < j; ++k) v -= l[i * n + k] * l[j * n + k];
      l[i * n + j] = v / l[j * n + j];
    }
  }
  return l;
}

// Inverse of a positive definite matrix of order n (1 or 2 here).
Mat inverse(const Mat& a, int n) {
  if (n == 1) return {1.0 / a[0]};
  const double det = a[0] * a[3] - a[1] * a[2];
  return {a[3] / det, -a[1] / det, -a[2] / det, a[0] / det};
}

// x ~ N(P^-1 b, P^-1) for the precision P and the vector b of order n.
void draw_given_precision(const Mat& p, const double* b, int n, double* x) {
  const Mat v = inverse(p, n);
  const Mat l = chol(v, n);
  double z[2];
  for (int i = 0; i < n; ++i) z[i] = norm();
  for (int i = 0; i < n; ++i) {
    double m = 0, e = 0;
    for (int j = 0; j < n; ++j) m += v[i * n + j] * b[j];
    for (int j = 0; j <= i; ++j) e += l[i * n + j] * z[j];
    x[i] = m + e;
  }
}

// An inverted-Wishart draw of scale s and df degrees of freedom (order n): the inverse of a
// Wishart draw of scale s^-1 by Bartlett's factor.
Mat inv_wishart(const Mat& s, int n, double df) {
  const Mat l = chol(inverse(s, n), n);
  Mat b(static_cast<std::size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i) {
    b[i * n + i] = std::sqrt(2 * gamma_rate(0.5 * (df - i), 1.0));
    for (int j = 0; j < i; ++j) b[i * n + j] = norm();
  }
  Mat lb(static_cast<std::size_t>(n * n), 0.0), w(static_cast<std::size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) lb[i * n + j] += l[i * n + k] * b[k * n + j];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) w[i * n + j] += lb[i * n + k] * lb[j * n + k];
  return inverse(w, n);
}

struct entry {
  int j;
  double v;
};

} // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: karvel_reference binary|linear_binary|three data ped rounds seed\n");
    return 1;
  }
  const std::string kind = argv[1];
  const int rounds = std::atoi(argv[4]);
  gen.seed(std::strtoull(argv[5], nullptr, 10));
  const int nt = kind == "linear_binary" ? 2 : 1;
  const int cat = nt - 1;  // the categorical trait (from 0)
  const double nu = 4;
  Mat g0, r0;
  if (kind == "binary") g0 = {0.5}, r0 = {1.0};
  else if (kind == "three") g0 = {1.0}, r0 = {2.25};
  else if (kind == "linear_binary") g0 = {4.0, 0.6, 0.6, 0.5}, r0 = {6.0, 1.2, 1.2, 1.0};
  else {
    std::fprintf(stderr, "unknown model %s\n", kind.c_str());
    return 1;
  }

  // Pedigree: the A-inverse's rows, diagonal included.
  std::vector<std::array<int, 3>> ped;
  {
    std::ifstream f(argv[3]);
    int a, s, d;
    while (f >> a >> s >> d) ped.push_back({a, s, d});
  }
  const int na = static_cast<int>(ped.size());
  std::vector<std::vector<entry>> ainv(static_cast<std::size_t>(na) + 1);
  auto add = [&](int i, int j, double v) {
    for (auto& e : ainv[static_cast<std::size_t>(i)])
      if (e.j == j) {
        e.v += v;
        return;
      }
    ainv[static_cast<std::size_t>(i)].push_back({j, v});
  };
  for (const auto& [a, s, d] : ped) {
    const int known = (s > 0) + (d > 0);
    const double delta = known == 2 ? 2.0 : known == 1 ? 4.0 / 3.0 : 1.0;
    const int par[2] = {s, d};
    add(a, a, delta);
    for (int p : par)
      if (p > 0) {
        add(a, p, -delta / 2);
        add(p, a, -delta / 2);
      }
    for (int p : par)
      for (int q : par)
        if (p > 0 && q > 0) add(p, q, delta / 4);
  }

  // Records.
  std::vector<double> y;  // nt a record: the observation, or the liability of the categorical trait
  std::vector<int> category, herd, animal;
  int nh = 0;
  {
    std::ifstream f(argv[2]);
    std::string line;
    while (std::getline(f, line)) {
      std::istringstream in(line);
      double v[2];
      int c = 0, h = 0, a = 0;
      if (nt == 2) in >> v[0] >> c >> h >> a;
      else in >> c >> h >> a;
      if (!in) continue;
      y.push_back(nt == 2 ? v[0] : 0.0);
      y.push_back(0.0);
      category.push_back(c);
      herd.push_back(h);
      animal.push_back(a);
      nh = std::max(nh, h);
    }
  }
  const int n = static_cast<int>(category.size());
  // Start: liabilities in the middle of their categories.
  for (int r = 0; r < n; ++r) y[static_cast<std::size_t>(2 * r + cat)] = category[static_cast<std::size_t>(r)] - 1.5;
  std::vector<std::vector<int>> recs_of_herd(static_cast<std::size_t>(nh) + 1), recs_of_animal(static_cast<std::size_t>(na) + 1);
  for (int r = 0; r < n; ++r) {
    recs_of_herd[static_cast<std::size_t>(herd[static_cast<std::size_t>(r)])].push_back(r);
    recs_of_animal[static_cast<std::size_t>(animal[static_cast<std::size_t>(r)])].push_back(r);
  }
  std::vector<double> hs(static_cast<std::size_t>(2 * (nh + 1)), 0.0), as(static_cast<std::size_t>(2 * (na + 1)), 0.0);
  Mat G = g0, R = r0;
  auto fit = [&](int r, int t) {
    return hs[static_cast<std::size_t>(2 * herd[static_cast<std::size_t>(r)] + t)] +
           as[static_cast<std::size_t>(2 * animal[static_cast<std::size_t>(r)] + t)];
  };

  // Names.
  if (nt == 1) std::printf("G11 R11\n");
  else std::printf("G11 G12 G22 R11 R12 R22\n");
  for (int round = 1; round <= rounds; ++round) {
    // Liabilities: the categorical trait given the linear one's residual.
    const double rv = nt == 2 ? R[3] - R[1] * R[1] / R[0] : R[0], sd = std::sqrt(rv);
    for (int r = 0; r < n; ++r) {
      double m = fit(r, cat);
      if (nt == 2) m += R[1] / R[0] * (y[static_cast<std::size_t>(2 * r)] - fit(r, 0));
      const int c = category[static_cast<std::size_t>(r)];
      const double inf = std::numeric_limits<double>::infinity();
      const double lo = c == 1 ? -inf : c == 2 ? 0.0 : 1.0;
      const double hi = c == 1 ? 0.0 : c == 2 && kind == "three" ? 1.0 : inf;
      y[static_cast<std::size_t>(2 * r + cat)] = m + sd * trunc_std_normal((lo - m) / sd, (hi - m) / sd);
    }
    const Mat ri = inverse(R, nt), gi = inverse(G, nt);
    // Herds, then animals from the last to the first.
    for (int h = 1; h <= nh; ++h) {
      double e[2] = {0, 0}, b[2], x[2];
      for (int r : recs_of_herd[static_cast<std::size_t>(h)])
        for (int t = 0; t < nt; ++t)
          e[t] += y[static_cast<std::size_t>(2 * r + t)] - as[static_cast<std::size_t>(2 * animal[static_cast<std::size_t>(r)] + t)];
      const double k = static_cast<double>(recs_of_herd[static_cast<std::size_t>(h)].size());
      if (k == 0) continue;
      Mat p(static_cast<std::size_t>(nt * nt));
      for (int i = 0; i < nt * nt; ++i) p[static_cast<std::size_t>(i)] = k * ri[static_cast<std::size_t>(i)];
      for (int i = 0; i < nt; ++i) {
        b[i] = 0;
        for (int j = 0; j < nt; ++j) b[i] += ri[static_cast<std::size_t>(i * nt + j)] * e[j];
      }
      draw_given_precision(p, b, nt, x);
      for (int t = 0; t < nt; ++t) hs[static_cast<std::size_t>(2 * h + t)] = x[t];
    }
    for (int a = na; a >= 1; --a) {
      double e[2] = {0, 0}, o[2] = {0, 0}, b[2], x[2], diag = 0;
      for (int r : recs_of_animal[static_cast<std::size_t>(a)])
        for (int t = 0; t < nt; ++t)
          e[t] += y[static_cast<std::size_t>(2 * r + t)] - hs[static_cast<std::size_t>(2 * herd[static_cast<std::size_t>(r)] + t)];
      for (const entry& en : ainv[static_cast<std::size_t>(a)]) {
        if (en.j == a) {
          diag = en.v;
          continue;
        }
        for (int t = 0; t < nt; ++t) o[t] += en.v * as[static_cast<std::size_t>(2 * en.j + t)];
      }
      const double k = static_cast<double>(recs_of_animal[static_cast<std::size_t>(a)].size());
      Mat p(static_cast<std::size_t>(nt * nt));
      for (int i = 0; i < nt * nt; ++i) p[static_cast<std::size_t>(i)] = k * ri[static_cast<std::size_t>(i)] + diag * gi[static_cast<std::size_t>(i)];
      for (int i = 0; i < nt; ++i) {
        b[i] = 0;
        for (int j = 0; j < nt; ++j)
          b[i] += ri[static_cast<std::size_t>(i * nt + j)] * e[j] - gi[static_cast<std::size_t>(i * nt + j)] * o[j];
      }
      draw_given_precision(p, b, nt, x);
      for (int t = 0; t < nt; ++t) as[static_cast<std::size_t>(2 * a + t)] = x[t];
    }
    // G from the animal effects' quadratic forms.
    Mat s(static_cast<std::size_t>(nt * nt), 0.0);
    for (int i = 0; i < nt * nt; ++i) s[static_cast<std::size_t>(i)] = nu * g0[static_cast<std::size_t>(i)];
    for (int a = 1; a <= na; ++a)
      for (const entry& en : ainv[static_cast<std::size_t>(a)])
        for (int t = 0; t < nt; ++t)
          for (int u = 0; u < nt; ++u)
            s[static_cast<std::size_t>(t * nt + u)] +=
                as[static_cast<std::size_t>(2 * a + t)] * en.v * as[static_cast<std::size_t>(2 * en.j + u)];
    G = inv_wishart(s, nt, nu + na);
    // R: held at 1 (binary); inverse gamma (three categories); the linear trait's residual given
    // the binary one's, e1 = beta e2 + N(0, omega), under the prior's conditional given R22 = 1.
    if (kind == "three") {
      double ss = nu * r0[0];
      for (int r = 0; r < n; ++r) ss += std::pow(y[static_cast<std::size_t>(2 * r)] - fit(r, 0), 2);
      R[0] = 1.0 / gamma_rate(0.5 * (nu + n), 0.5 * ss);
    } else if (nt == 2) {
      const double kappa0 = nu * r0[3], beta0 = r0[1] / r0[3], b0 = 0.5 * nu * (r0[0] - r0[1] * r0[1] / r0[3]);
      double sxx = 0, sxy = 0, syy = 0;
      for (int r = 0; r < n; ++r) {
        const double e1 = y[static_cast<std::size_t>(2 * r)] - fit(r, 0), e2 = y[static_cast<std::size_t>(2 * r + 1)] - fit(r, 1);
        sxx += e2 * e2;
        sxy += e2 * e1;
        syy += e1 * e1;
      }
      const double kappa = kappa0 + sxx, beta_n = (kappa0 * beta0 + sxy) / kappa;
      const double bn = b0 + 0.5 * (syy + kappa0 * beta0 * beta0 - kappa * beta_n * beta_n);
      const double omega = 1.0 / gamma_rate(0.5 * nu + 0.5 * n, bn);
      const double beta = beta_n + std::sqrt(omega / kappa) * norm();
      R = {omega + beta * beta, beta, beta, 1.0};
    }
    if (nt == 1) std::printf("%.6g %.6g\n", G[0], R[0]);
    else std::printf("%.6g %.6g %.6g %.6g %.6g %.6g\n", G[0], G[1], G[3], R[0], R[1], R[3]);
  }
  return 0;
}
