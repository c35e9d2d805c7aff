// Austrel's SNP effects: genomic predictions of the genotyped animals, SNP effects from them or
// from the solutions, prediction-error variances and tests, SNP weights, and the files "snp_sol",
// "chrsnp", "chrsnpvar", "dgv" and "snp_pred".
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "austrel.hpp"
#include "common/parfile.hpp"
#include "common/strict.hpp"
#include "dense/gkernels.hpp"
#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"
#include "genomic/gmatrix.hpp"
#include "genomic/options.hpp"
#include "genomic/setup.hpp"
#include "random/random.hpp"
#include "runtime/format.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"
#include "sparse/algebra.hpp"
#include "sparse/convert.hpp"

namespace austrel {

namespace {

using idx = std::int64_t;

// v, field `field` of the line being put on f: stops naming the file, line and field unless finite.
// Every computed value is checked before it is put: a run never ends with NaN or an infinity in one
// of its files.
double finite(const rt::text_writer& f, double v, int field) {
  if (!std::isfinite(v)) common::non_finite_output(v, rt::name_of(f.unit()), f.lines() + 1, field);
  return v;
}

// The view has stride 1 and owns nothing, so v must outlive its use.
genotypes::vec_view view(std::span<const double> v) { return {v.data(), static_cast<idx>(v.size()), 1}; }

double variance(std::span<const double> v) { return genotypes::vector_variance(view(v)); }

// One value of "(g14.7,1x)" after a blank (the blank after the last value is not written), field
// `field` of the line.
void put_g14(rt::text_writer& f, double v, int field) {
  f.push_back(' ');
  rt::put_g(f, finite(f, v, field), 14, 7);
}

// "(2i10,f20.10,3i10)": trait, effect, the value and the map row of the SNP.
void put_plot_line(rt::text_writer& f, std::int32_t t, std::int32_t e, double v, const rt::Matrix<std::int32_t>& map,
                   idx j) {
  rt::put_i(f, t, 10);
  rt::put_i(f, e, 10);
  // The check names field 3 because trait and effect come before the value; the three map columns
  // follow it as integers and need no check.
  rt::put_f(f, finite(f, v, 3), 20, 10);
  rt::put_i(f, map(j, 1), 10);
  rt::put_i(f, map(j, 2), 10);
  rt::put_i(f, map(j, 3), 10);
  f.end_line();
}

// One block of "snp_pred": the effects in "(f20.10)", one a line.
void put_effects(rt::text_writer& f, std::span<const double> a) {
  for (double x : a) {
    rt::put_f(f, finite(f, x, 1), 20, 10);
    f.end_line();
  }
}

} // namespace

// Predicts each animal from the others. With the diagonal term taken out of row i of Gi u, the
// rest is divided by minus the diagonal, so an animal's own value never enters its prediction. dA
// does the same with A22i. Both matrices must have the order of u and diagonals that are not 0.
void genomic_predictions(const sparse::densem& Gi, const sparse::densem& A22i, std::span<const double> u,
                         rt::Array<double>& dG, rt::Array<double>& dA) {
  const int n = Gi.n;
  rt::Array<double> y(n, 1, 0.0), z(n, 1, 0.0);
  dG.allocate(n, 1, 0.0);
  dA.allocate(n, 1, 0.0);
  // The outputs are already allocated here, so without animals the caller gets empty arrays and
  // not those of an earlier call.
  if (n < 1) return;
  dense::dsymv_ax(Gi.x.data(), u.data(), n, y.data(), false);
  dense::dsymv_ax(A22i.x.data(), u.data(), n, z.data(), false);
  for (idx i = 1; i <= n; ++i) {
    const double ui = u[static_cast<std::size_t>(i - 1)];
    // With Gi = (2 -1; -1 2) and u = (1, 3), y(1) is -1; less the own part 1 * 2 it is -3, and
    // -(-3) / 2 gives 1.5, which is the other animal's 3 times 1/2.
    dG(i) = -(y(i) - ui * Gi.x(i, i)) / Gi.x(i, i);
    dA(i) = -(z(i) - ui * A22i.x(i, i)) / A22i.x(i, i);
  }
}

// Effects as M' Gi u / k: Gi u is formed first, so only one matrix-vector product with M is needed
// and no product of two matrices. The rows of M, Gi and u must be the same animals in the same
// order, and k must not be 0.
rt::Array<double> snp_solutions(const rt::Matrix<double>& M, const sparse::densem& Gi, std::span<const double> u,
                                double k) {
  const idx ngen = M.rows(), nsnp = M.cols();
  rt::Array<double> y(ngen, 1, 0.0);
  if (ngen > 0) dense::dsymv_ax(Gi.x.data(), u.data(), static_cast<int>(ngen), y.data(), false);
  rt::Array<double> a = dense::product_of_sections(dense::section(y), dense::section(M));
  // Callers index the effects 1 to nsnp, so a product of another length is replaced by zeros of
  // the right length.
  if (a.size() != nsnp) a.allocate(nsnp, 1, 0.0);
  for (double& x : a) x /= k;
  return a;
}

// Returns the diagonal of M' Gi M without C, and of M' Gi C Gi M with it, one value a SNP. The
// off-diagonal products are never formed: each block of columns is multiplied by Gi, and by C when
// given, and then only matching columns are multiplied together. Gi must be symmetric, since Gi m
// also stands for the left factor m' Gi.
rt::Array<double> snp_quadratic_forms(const rt::Matrix<double>& M, const sparse::densem& Gi, const sparse::densem* C,
                                      bool progress) {
  const idx ngen = M.rows(), nsnp = M.cols();
  rt::Array<double> out(nsnp, 1, 0.0);
  if (ngen < 1 || nsnp < 1) return out;
  // Blocks of about 16 M doubles: wide enough for the product's full rate, small beside M.
  const idx width = std::min<idx>(nsnp, std::clamp<idx>((idx(1) << 24) / ngen, 64, 4096));
  // With 10000 animals a block is 16777216 / 10000 = 1677 columns; with 100 animals the limit of
  // 4096 holds, or nsnp when that is smaller.
  std::vector<double> b(static_cast<std::size_t>(ngen * width)), q;
  if (C) q.resize(b.size());
  const int n = static_cast<int>(ngen), one = 1;
  for (idx j0 = 1; j0 <= nsnp; j0 += width) {
    // The last block may be narrower: 5000 SNPs at width 1677 start blocks at 1, 1678 and 3355,
    // and the last has 1646 columns.
    const idx w = std::min(width, nsnp - j0 + 1);
    dense::dgemm_wrap('N', 'N', n, static_cast<int>(w), n, 1.0, Gi.x.data(), n, M.col(j0), n, 0.0, b.data(), n);
    const double* left = M.col(j0);
    const double* right = b.data();
    if (C) {
      dense::dgemm_wrap('N', 'N', n, static_cast<int>(w), n, 1.0, C->x.data(), n, b.data(), n, 0.0, q.data(), n);
      // b already holds Gi M for the block, so b' (C b) is the form with Gi on both sides of C.
      left = b.data();
      right = q.data();
    }
    rt::parallel_for(
        0, w,
        [&](idx lo, idx hi, int) {
          // Each column writes its own element of out, so the parallel slices share nothing they
          // write. c counts from 0 within the block and out from 1, hence j0 + c.
          for (idx c = lo; c < hi; ++c) out(j0 + c) = ddot_(&n, left + c * ngen, &one, right + c * ngen, &one);
        },
        8);
    // The loop below starts at the first multiple of 5000 not under j0 (5000 for j0 = 1678, 10000
    // for j0 = 5001), so a multiple is printed once whatever the block width.
    if (progress)
      for (idx j = (j0 + 4999) / 5000 * 5000; j < j0 + w; j += 5000) rt::print("at ", static_cast<std::int32_t>(j));
  }
  return out;
}

// Takes the equations l1 to l2 out of xx and then keeps the genotyped animals, in the order of
// genId, so that the result lines up with the rows of M and Gi. Row l of the block is taken as
// level l. A range or an animal outside stops the run before it is used as an index.
sparse::densem c22_block(const sparse::IJA& xx, std::int64_t l1, std::int64_t l2, std::int32_t step,
                         std::span<const std::int32_t> genId) {
  if (l1 < 1 || l2 < l1 || l2 > xx.n) {
    rt::fail("Matrix file xx_ija: the equations " + std::to_string(l1) + " to " + std::to_string(l2) +
             " of the animal block lie outside its " + std::to_string(xx.n) + " rows");
  }
  const sparse::IJA b = sparse::BLOCK_IJA(xx, static_cast<std::int32_t>(l1), static_cast<std::int32_t>(l2),
                                          static_cast<std::int32_t>(l1), static_cast<std::int32_t>(l2), step);
  std::vector<std::int32_t> place(static_cast<std::size_t>(b.n), 0);
  for (std::size_t i = 0; i < genId.size(); ++i) {
    if (genId[i] < 1 || genId[i] > b.n) {
      rt::fail("Genotyped animal " + std::to_string(genId[i]) + " lies outside the " + std::to_string(b.n) +
               " levels of the animal block of xx_ija");
    }
    // With genId = (7, 3), level 7 gets place 1 and level 3 place 2; the other levels keep 0,
    // which marks them as not genotyped.
    place[static_cast<std::size_t>(genId[i] - 1)] = static_cast<std::int32_t>(i + 1);
  }
  sparse::densem c;
  sparse::densem_from_ija_part(c, b, place, static_cast<std::int32_t>(genId.size()));
  return c;
}

// Weights scaled to sum to the number of SNPs, so their mean is 1. A value of which other than 1,
// 2 or 3 leaves all of them 0.
rt::Array<double> snp_weights(std::span<const double> a, std::span<const double> p, std::int32_t which, double nu,
                              double sigma2, double k) {
  const idx n = static_cast<idx>(a.size());
  rt::Array<double> r(n, 1, 0.0);
  const double dn = static_cast<double>(n);
  auto normalise = [&](auto term) {
    // The terms are evaluated twice, once for the sum and once for the weights, and the sum must
    // be above 0. Effects 1 and 2 under choice 2 have the sum 5 and get the weights 2 * 1 / 5 =
    // 0.4 and 2 * 4 / 5 = 1.6.
    double sum = 0;
    for (idx j = 0; j < n; ++j) sum += term(j);
    for (idx j = 0; j < n; ++j) r(j + 1) = dn * term(j) / sum;
  };
  auto at = [&](idx j) { return a[static_cast<std::size_t>(j)]; };
  if (which == 1) {
    normalise([&](idx j) {
      // q is the allele frequency, so the term is 2q(1-q)a²: an effect of 0.2 at frequency 0.5
      // gives 0.02. A SNP with frequency 0 or 1 gets weight 0 whatever its effect.
      const double q = p[static_cast<std::size_t>(j)];
      return 2 * at(j) * at(j) * q * (1 - q);
    });
  } else if (which == 2) {
    normalise([&](idx j) { return at(j) * at(j); });
  } else if (which == 3) {
    const double s2 = (nu - 2) * sigma2 / k;
    normalise([&](idx j) { return (at(j) * at(j) + nu * s2) / (nu + 1); });
  }
  return r;
}

// X and P are the two quadratic forms of the SNP, without and with the block of the inverse. The
// first test uses the variance of the estimated effect, the second the prediction-error variance,
// both against a normal distribution on two sides.
snp_test snp_tests(double a, double X, double P, double sigma2, double k) {
  auto p_value = [](double t) {
    // The root of a negative variance gives a NaN, which is passed on as it is, so that the writer
    // stops on it.
    return std::isnan(t) ? std::numeric_limits<double>::quiet_NaN() : 2 * (1 - rng::NORMALCDF(std::fabs(t)));
  };
  snp_test s;
  // A SNP without variation among the genotyped animals (monomorphic, or removed by the quality
  // control: its column of M is 0) has effect 0 and no variance: no evidence, t 0 and p 1.
  if (X == 0 && P == 0 && a == 0) {
    s.p1 = s.p2 = 1;
    return s;
  }
  // X = 400, P = 100, sigma2 = 1 and k = 100 give pev 0.01 and var 0.04 - 0.01 = 0.03. An effect
  // of 0.196 then has t2 = 1.96 and p2 of about 0.05.
  s.pev = P / (k * k);
  s.var = sigma2 * X / (k * k) - s.pev;
  s.t1 = a / std::sqrt(s.var);
  s.p1 = p_value(s.t1);
  s.t2 = a / std::sqrt(s.pev);
  s.p2 = p_value(s.t2);
  return s;
}

// The value that counts as 100 percent when window variances are put as percentages. For choices 1
// to 3 total is not looked at; any other choice hands it back.
double qtl_divisor(std::int32_t which, std::span<const double> v, std::span<const double> u, double sigma2,
                   double total) {
  switch (which) {
  case 1: {
    double sum = 0;
    for (double x : v) sum += x;
    return sum;
  }
  case 2: return variance(u);
  case 3: return sigma2;
  default: return total;
  }
}

// Goes through each effect of the group and each trait: solutions to predictions if asked, then
// effects, variances, windows, weights and tests, then the lines of the files. The genotypes, the
// inverse of G, its divisor and the solutions must be there beforehand, and with windows also the
// map order and, for the segments, the window table.
void snp_effects() {
  austrel_state& s = state();
  const common::parfile_model& m = common::parfile();
  const genomic::genomic_options& o = genomic::options();
  const genotypes::genotype_state& g = genotypes::state();
  const genomic::setup_state& sd = genomic::setup_data();
  const double k = genomic::gmatrix_data().sum2pq;
  const rt::Matrix<double>& M = g.M.values;
  const rt::Matrix<std::int32_t>& map = g.chrinfo.map;
  const idx ngen = M.rows(), nsnp = M.cols();
  const std::int32_t nt = m.ntrait;

  const std::int32_t e = find_snp_effect();
  const std::int32_t ng = m.rnd_group(e);
  const rt::Matrix<double>& cov = m.G(e);
  const std::span<const std::int32_t> genId(g.genId.data(), static_cast<std::size_t>(g.genId.size()));
  for (std::int32_t f = e; f < e + ng; ++f)
    for (const std::int32_t id : genId)
      if (id > m.nlev(f)) {
        // Stops before a file is opened, and before a level above the effect's range is used to
        // look up a solution.
        rt::fail("Genotyped animal " + std::to_string(id) + " is above the " + std::to_string(m.nlev(f)) +
                 " levels of effect " + std::to_string(f));
      }
  const bool windows = o.windows_variance_on || o.windows_variance_mbp_on;
  const std::span<const double> freq(g.snp_freq.data(), static_cast<std::size_t>(g.snp_freq.size()));

  rt::text_writer sol("snp_sol"), chr("chrsnp");
  std::optional<rt::text_writer> chrvar, winvar, dgv;
  if (windows) {
    chrvar.emplace("chrsnpvar");
    winvar.emplace("windows_variance");
  }
  rt::text_writer pred("snp_pred");
  rt::write_list(pred.unit(), static_cast<std::int32_t>(nsnp), nt, ng, m.nlev(e));
  for (idx j = 1; j <= nsnp; ++j) {
    // Ten frequencies go on a line, so the field restarts at 1 with SNP 11; 23 SNPs make lines of
    // 10, 10 and 3.
    rt::put_f(pred, finite(pred, g.snp_freq(j), static_cast<int>((j - 1) % 10 + 1)), 6, 3);
    if (j % 10 == 0 || j == nsnp) pred.end_line();
  }
  if (o.snp_effect_dgv) dgv.emplace("dgv");

  rt::Array<double> X;
  // X depends on M and Gi alone, so it is computed once and serves every trait and effect. P needs
  // the block of its own trait and effect and is made inside the loops.
  if (o.variance_ase) X = snp_quadratic_forms(M, sd.Gi, nullptr, true);

  const std::vector<double> zeros(static_cast<std::size_t>(nsnp), 0.0);
  std::string zero_blocks;
  rt::Array<double> u(ngen, 1, 0.0), dG, dA;
  for (std::int32_t h = 0; h < ng; ++h) {
    const std::int32_t f = e + h;
    for (std::int32_t t = 1; t <= nt; ++t) {
      // The first line of "snp_pred" announces nt traits and ng effects, so a combination that is
      // not analysed still puts its nsnp lines; leaving them out would shift the blocks after it.
      auto zero_block = [&] {
        put_effects(pred, zeros);
        zero_blocks += " (" + std::to_string(t) + "," + std::to_string(f) + ")";
      };
      if (o.austrel_trt_eff_on && (f != o.austrel_trt_eff[1] || t != o.austrel_trt_eff[0])) {
        zero_block();
        continue;
      }
      // Row i of u is genotyped animal i, the order in which M and Gi have their rows.
      for (idx i = 1; i <= ngen; ++i) u(i) = s.solution_vector(equation_number(f, g.genId(i), t));

      if (o.snp_effect_dgv) {
        if (sd.A22i.n != ngen) {
          rt::fail("A22i not available");
        }
        genomic_predictions(sd.Gi, sd.A22i, u.vec(), dG, dA);
        if (o.msg > 0) rt::print("#Gen,#ren,sol,g^ii,dgv");
        for (idx i = 1; i <= ngen; ++i) {
          rt::text_writer& l = *dgv;
          rt::put_i(l, t, 10);
          rt::put_i(l, f, 10);
          rt::put_i(l, g.genId(i), 10);
          rt::put_f(l, finite(l, dG(i), 4), 10, 4);
          rt::put_f(l, finite(l, dA(i), 5), 10, 4);
          dgv->end_line();
          if (o.msg > 0 && i <= 5) rt::write(6, "(2i10,3f10.4)", i, g.genId(i), u(i), sd.Gi.x(i, i), dG(i));
        }
        // From here the predictions stand in for the solutions: the SNP effects and divisor 2 are
        // made from dG.
        u = dG;
      }

      // The matrix holds the traits of one effect after those of another: with 2 traits, trait 2
      // of the group's second effect is at 2 * 1 + 2 = 4.
      const double sigma2 = cov(nt * h + t, nt * h + t);
      if (sigma2 == 0) {
        zero_block();
        continue;
      }

      rt::Array<double> a = snp_solutions(M, sd.Gi, u.vec(), k);

      rt::Array<double> P;
      if (o.variance_ase) {
        const sparse::densem c22 =
            c22_block(s.xx_matrix, equation_number(f, 1, t), equation_number(f, m.nlev(e), t), nt, genId);
        rt::print("extracting block ok");
        rt::print("quadrf tMGi Cuu22 GiM");
        P = snp_quadratic_forms(M, sd.Gi, &c22, true);
        rt::print("variance of ASE ok");
      }

      // Everything after this works on the averaged effects: windows, weights, tests and all
      // files. X and P do not depend on a and stay as they are.
      if (o.SNP_moving_average_on) a = moving_average(a.vec(), o.SNP_moving_average);

      rt::Array<double> v;
      double d = 0;
      if (windows) {
        v = o.testvarqtl ? varqtlwindow3(a.vec(), M, o.windows_variance, o.windows_variance_type, g.snp_weight.vec())
                         : varqtlwindow(a.vec(), M, o.windows_variance, o.windows_variance_type);
        // The total is not known before the segments are chosen, so choice 4 gives 0 here, which
        // segment_variances takes as a request to divide by its own total. The second call then
        // puts that total in d for the percentages below; choices 1 to 3 give the same value both
        // times.
        d = qtl_divisor(o.whichqtldiv, v.vec(), u.vec(), sigma2, 0);
        double total = 0;
        // segment_variances writes to the unit itself, past the writer's buffer, so anything
        // buffered has to go out first to keep the order.
        winvar->flush();
        segment_variances(v.vec(), winvar->unit(), t, f, d, total);
        d = qtl_divisor(o.whichqtldiv, v.vec(), u.vec(), sigma2, total);
        if (o.msg > 0) {
          rt::print("divisor qtl ", o.whichqtldiv, d);
          rt::print("   1", qtl_divisor(1, v.vec(), u.vec(), sigma2, total));
          rt::print("   2", variance(u.vec()));
          rt::print("   3", " g", sigma2, "sum2pq", k);
          rt::print("   4", total);
        }
      }

      if (o.msg > 0) {
        double sy2 = 0, spq = 0;
        std::vector<double> absa(a.begin(), a.end());
        for (idx j = 1; j <= nsnp; ++j) {
          sy2 += a(j) * a(j);
          spq += 2 * a(j) * a(j) * g.snp_freq(j) * (1 - g.snp_freq(j));
          absa[static_cast<std::size_t>(j - 1)] = std::fabs(a(j));
        }
        rt::print("sumy2,sumy2pq", sy2, spq);
        rt::print("variance of snp_eff, abs(snp_eff)", variance(a.vec()), variance(absa));
        if (o.which_weight == 3) rt::print("scalefBA,nufBA", (o.which_weight_df - 2) * sigma2 / k, o.which_weight_df);
      }
      const rt::Array<double> r = snp_weights(a.vec(), freq, o.which_weight, o.which_weight_df, sigma2, k);

      for (idx j = 1; j <= nsnp; ++j) {
        rt::text_writer& l = sol;
        rt::put_i(l, t, 10);
        rt::put_i(l, f, 10);
        rt::put_i(l, map(j, 1), 10);
        rt::put_i(l, map(j, 2), 10);
        rt::put_i(l, map(j, 3), 10);
        put_g14(sol, a(j), 6);
        put_g14(sol, r(j), 7);
        // Seven fields come before the optional ones. The window percentage takes field 8 when
        // there are windows, and the six test values follow at 9 to 14, or at 8 to 13 without it.
        int field = 8;
        if (windows) put_g14(sol, 100 * v(j) / d, field++);
        if (o.variance_ase) {
          const snp_test x = snp_tests(a(j), X(j), P(j), sigma2, k);
          for (double y : {x.var, x.t1, x.p1, x.pev, x.t2, x.p2}) put_g14(sol, y, field++);
        }
        sol.end_line();
      }

      // Unless plotsnp is 1, the plotted effects are in standard deviations of this trait's and
      // effect's SNP effects, which puts the plots on a comparable scale.
      const double sd_a = o.plotsnp == 1 ? 1.0 : std::sqrt(variance(a.vec()));
      for (idx j = 1; j <= nsnp; ++j) put_plot_line(chr, t, f, std::fabs(a(j)) / sd_a, map, j);
      if (windows)
        for (idx j = 1; j <= nsnp; ++j) put_plot_line(*chrvar, t, f, 100 * v(j) / d, map, j);
      put_effects(pred, a.vec());
    }
  }

  if (!zero_blocks.empty()) rt::print("SNP effects of 0 in snp_pred for (trait,effect):" + zero_blocks);
  rt::print("Solutions for SNPs in file: \"snp_sol\"");
  rt::print("Files for pedictions by SNP effects in file: \"snp_pred\"");
  sol.close();
  chr.close();
  pred.close();
  if (chrvar) chrvar->close();
  if (winvar) winvar->close();
  if (dgv) {
    dgv->close();
    rt::print("Solutions for DGVs in file: \"dgv\"");
  }
}

} // namespace austrel
