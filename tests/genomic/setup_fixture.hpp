// Test fixture of the genomic set-up: a working directory with a small pedigree (eight animals,
// one inbred), a cross-reference file and a SNP file of four genotyped animals, the module states
// reset around each test, the options of a plain run, and the independent dense references
// (pedigree relationships by the tabular rule, a Gauss-Jordan inverse).
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "common/db_hash.hpp"
#include "genomic/apy/apy_record.hpp"
#include "genomic/gmatrix.hpp"
#include "genomic/options.hpp"
#include "genomic/setup.hpp"
#include "genotypes/genotypes.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/rt.hpp"

namespace setupfix {

using Mat = std::vector<std::vector<double>>;

// animal, sire, dam; animal 5 is inbred (parents full sibs), 8 descends from it.
inline const std::vector<std::vector<int>> pedigree_rows = {{1, 0, 0}, {2, 0, 0}, {3, 1, 2}, {4, 1, 2},
                                                            {5, 3, 4}, {6, 1, 5}, {7, 0, 0}, {8, 6, 7}};
// Genotyped animals in cross-reference order (not pedigree order).
inline const std::vector<int> genotyped = {8, 3, 5, 6};

// Sixty SNPs per animal (the genotype strings reach past column 50, as the layout check needs),
// every SNP polymorphic with minor allele frequency of at least 1/8.
inline std::string thrice(const std::string& s) { return s + s + s; }
inline const std::vector<std::string> genotype_rows = {thrice("01210212100121020112"), thrice("12021101211200121021"),
                                                       thrice("20112010122011201210"), thrice("11100222010112110201")};

// The numerator relationship matrix of pedigree_rows by the tabular rule (animals in pedigree order).
inline Mat tabular_a() {
  const int n = static_cast<int>(pedigree_rows.size());
  Mat a(n + 1, std::vector<double>(n + 1, 0.0));
  for (int i = 1; i <= n; ++i) {
    const int s = pedigree_rows[i - 1][1], d = pedigree_rows[i - 1][2];
    for (int j = 1; j < i; ++j) {
      const double v = 0.5 * ((s ? a[j][s] : 0.0) + (d ? a[j][d] : 0.0));
      a[i][j] = a[j][i] = v;
    }
    a[i][i] = 1.0 + ((s && d) ? 0.5 * a[s][d] : 0.0);
  }
  return a;
}

// A22 of the genotyped animals from the tabular A (0-based rows in cross-reference order).
inline Mat reference_a22() {
  const Mat a = tabular_a();
  const std::size_t m = genotyped.size();
  Mat r(m, std::vector<double>(m));
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < m; ++j) r[i][j] = a[genotyped[i]][genotyped[j]];
  return r;
}

// Inverse by Gauss-Jordan elimination with partial pivoting.
inline Mat inverse(Mat a) {
  const std::size_t n = a.size();
  Mat b(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) b[i][i] = 1.0;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
    std::swap(a[c], a[p]);
    std::swap(b[c], b[p]);
    const double d = a[c][c];
    for (std::size_t j = 0; j < n; ++j) a[c][j] /= d, b[c][j] /= d;
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      for (std::size_t j = 0; j < n; ++j) a[r][j] -= f * a[c][j], b[r][j] -= f * b[c][j];
    }
  }
  return b;
}

// b G + a with the mean diagonal and mean off-diagonal of A22 (tuning method 2).
inline Mat tuned(const Mat& g, const Mat& a) {
  const std::size_t n = g.size();
  double dg = 0, og = 0, da = 0, oa = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) (i == j ? dg : og) += g[i][j], (i == j ? da : oa) += a[i][j];
  const double nd = static_cast<double>(n), no = nd * (nd - 1);
  dg /= nd, da /= nd, og /= no, oa /= no;
  const double b = (da - oa) / (dg - og), c = oa - b * og;
  Mat r = g;
  for (auto& row : r)
    for (double& v : row) v = b * v + c;
  return r;
}

class Setup : public ::testing::Test {
protected:
  static constexpr int ped_unit = 51;

  void SetUp() override {
    reset_all();
    std::string ped;
    for (const auto& r : pedigree_rows)
      ped += std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + "\n";
    dir.write("ped.txt", ped);
    std::string xref, snp;
    for (std::size_t i = 0; i < genotyped.size(); ++i) {
      xref += std::to_string(genotyped[i]) + " ID" + std::to_string(genotyped[i]) + "\n";
      snp += snp_line(i);
    }
    dir.write("snp.txt_XrefID", xref);
    dir.write("snp.txt", snp);
    auto& o = genomic::options();
    o.genomic = true;
    o.qc.SNP_file = "snp.txt";
    o.xref_file = "snp.txt_XrefID";
    o.read_snp_file = true;
    o.qc.verify_parentage = 0;  // the genotypes above are not Mendelian
    o.thrWarnCorAG = o.thrStopCorAG = -1.0;  // nor do they follow the pedigree
  }
  void TearDown() override { reset_all(); }

  static void reset_all() {
    rt::reset_units();
    rt::reset_modules();
  }

  // The SNP line of genotyped animal i: an identifier of 8 characters, a blank, the codes from
  // column 10.
  static std::string snp_line(std::size_t i, const std::string& codes = {}) {
    std::string id = "ANIM000" + std::to_string(genotyped[i]);
    return id + " " + (codes.empty() ? genotype_rows[i] : codes) + "\n";
  }

  // Runs the set-up for effect with the pedigree open on ped_unit.
  testsupport::captured run(int effect = 1) {
    rt::open(ped_unit, (dir / "ped.txt").string(), {rt::Status::old, rt::Form::formatted, rt::Action::read});
    return testsupport::capture_stdout([&] { genomic::setup_genomic(effect, ped_unit); });
  }

  static bool has(const testsupport::captured& c, const std::string& text) {
    return c.out.find(text) != std::string::npos;
  }

  testsupport::TempDir dir;
  testsupport::InDir in{dir.path()};
};

} // namespace setupfix
