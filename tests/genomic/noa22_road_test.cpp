// Genomic set-up without a direct inverse of A22, run from a parameter file read as Lindrel reads
// it: the components against a dense inverse, the debug and benchmark modes, omega on the
// components and their file, the stop on unqualified genotypes, and the report of the diagonal of
// the A22 inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/options.hpp"
#include "common/parfile.hpp"
#include "genomic/option_reader.hpp"
#include "pedigree/a22i.hpp"
#include "pedigree/a22i_file.hpp"
#include "runtime/modules.hpp"
#include "setup_fixture.hpp"
#include "varnex/varnex.hpp"

namespace {

using setupfix::Mat;
using testsupport::captured;
using testsupport::lines_of;

const std::string stars = " " + std::string(74, '*');
const std::string unqualified_block = stars + "\n ERROR: Animals with unqualified genotypes were found.\n" +
                                      "   On noA22directinv mode, all genotyped animals must be qualified.\n" +
                                      "   To generate \"clean\" data, add OPTION saveCleanSNPs to a parameter file.\n" +
                                      "   Please run the program again after preparing the new data file,\n" +
                                      "   or just turn off quality-control with \"no_quality_control\" option.\n" +
                                      stars + "\n";

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class NoDirectInverse : public setupfix::Setup {
protected:
  void SetUp() override {
    Setup::SetUp();
    // Original identifiers "A<number>" in the 10th column.
    std::string ped;
    for (const auto& r : setupfix::pedigree_rows)
      ped += std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " 0 0 0 0 0 0 A" +
             std::to_string(r[0]) + "\n";
    dir.write("ped.txt", ped);
  }
  void TearDown() override { Setup::TearDown(); }
  // A fresh run: module states reset, the options read from a parameter file with these OPTION
  // lines (after the plain run's own) under Lindrel's name, then the set-up.
  captured run_with(const std::vector<std::string>& lines) {
    reset_all();
    std::string text = "DATAFILE\ndata.txt\n";
    for (const char* l : {"SNP_file snp.txt", "verify_parentage 0", "thrWarnCorAG -1", "thrStopCorAG -1"})
      text += std::string("OPTION ") + l + "\n";
    for (const auto& l : lines) text += "OPTION " + l + "\n";
    dir.write("par.txt", text);
    rt::open(common::parfile_unit, (dir / "par.txt").string(), {rt::Status::old});
    captured c = testsupport::capture_stdout([] { genomic::read_genomic_options("Lindrel"); });
    rt::close(common::parfile_unit);
    if (c.stopped) return c;
    captured r = run();
    r.out = c.out + r.out;
    return r;
  }
  static const pedigree::a22i_components& comp() { return pedigree::a22i_state(); }
  // Column j (0-based) of the A22 inverse as the components apply it.
  static std::vector<double> applied_column(std::size_t j) {
    std::vector<double> e(4, 0.0), y(4, 0.0);
    e[j] = 1.0;
    pedigree::a22i_times(comp(), e, y);
    return y;
  }
};

TEST_F(NoDirectInverse, ComponentsStandForTheDenseInverse) {
  const Mat ai = setupfix::inverse(setupfix::reference_a22());
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "debug" : "plain");
    std::vector<std::string> lines = {"noA22directinv", "saveDiagA22iRen"};
    if (debug) lines.push_back("debug_noA22directinv");
    else lines.push_back("saveA22InverseComponents");
    std::filesystem::remove("A22icomponents");
    const captured c = run_with(lines);
    ASSERT_FALSE(c.stopped) << c.out;
    EXPECT_TRUE(has(c, "\n Creating Submatrices Ai22, Ai21, and the factor of Ai11 \n")) << c.out;
    EXPECT_EQ(has(c, " Saving components of A22-inverse in file: \"A22icomponents\"\n"), !debug);
    EXPECT_EQ(std::filesystem::exists("A22icomponents"), !debug);

    ASSERT_EQ(comp().A22iD.size(), 4);
    for (std::size_t j = 0; j < 4; ++j) {
      EXPECT_NEAR(comp().A22iD(static_cast<std::int64_t>(j + 1)), ai[j][j], 1e-10) << j;
      const auto y = applied_column(j);
      for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(y[i], ai[i][j], 1e-10) << i << "," << j;
    }
    const auto& s = genomic::setup_data();
    EXPECT_EQ(s.Gi.x.rows(), 4);  // G and its inverse are made
    EXPECT_TRUE(s.GimA22i.x.empty());
    if (debug) {
      // The dense inverse of the debug mode agrees with the diagonal of the components.
      ASSERT_EQ(s.A22i.x.rows(), 4);
      for (std::int64_t i = 1; i <= 4; ++i) EXPECT_NEAR(s.A22i.x(i, i), comp().A22iD(i), 1e-10);
    } else {
      EXPECT_TRUE(s.A22i.x.empty());
    }

    // The report after the components: the original identifier twice and the diagonal.
    const auto rows = lines_of(dir.read("DiagA22i_ren.txt"));
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      const std::string id = "A" + std::to_string(setupfix::genotyped[i]);
      char want[64];
      std::snprintf(want, sizeof want, "%s %s %8.3f", id.c_str(), id.c_str(), ai[i][i]);
      EXPECT_EQ(rows[i], want);
    }
  }
}

TEST_F(NoDirectInverse, BenchmarkModeReadsNoSnpFileAndMakesOnlyTheComponents) {
  // A SNP file that any reading would refuse.
  dir.write("snp.txt", "no genotypes here\n");
  const captured c = run_with({"noA22directinv b"});
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has(c, "  NOTE: benchmark mode - skip G-matrix stuff.\n"));
  const auto& s = genomic::setup_data();
  EXPECT_FALSE(has(c, "Reading SNP file elapsed time"));
  EXPECT_TRUE(s.Gi.x.empty());
  EXPECT_TRUE(s.A22.x.empty());
  EXPECT_TRUE(s.A22i.x.empty());
  EXPECT_FALSE(std::filesystem::exists("sum2pq"));
  const Mat ai = setupfix::inverse(setupfix::reference_a22());
  ASSERT_EQ(comp().A22iD.size(), 4);
  for (std::int64_t i = 1; i <= 4; ++i) EXPECT_NEAR(comp().A22iD(i), ai[i - 1][i - 1], 1e-10);
}

TEST_F(NoDirectInverse, OmegaScalesTheComponentsAndTheirFile) {
  captured c = run_with({"noA22directinv", "saveA22InverseComponents"});
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_FALSE(has(c, "Omega * A22-inverse"));
  const pedigree::a22i_components base = comp();

  c = run_with({"noA22directinv", "saveA22InverseComponents", "TauOmega 1 0.25"});
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has(c, "\n Adjusting A22-inverse : Omega * A22-inverse      0.250\n")) << c.out;
  const pedigree::a22i_components scaled = comp();
  auto expect_scaled = [](const sparse::IJA& got, const sparse::IJA& ref, double w) {
    ASSERT_EQ(got.nnz, ref.nnz);
    for (std::int64_t k = 1; k <= ref.nnz; ++k) EXPECT_NEAR(got.a(k), w * ref.a(k), 1e-11) << k;
  };
  expect_scaled(scaled.Ai21, base.Ai21, 0.5);
  expect_scaled(scaled.Ai22, base.Ai22, 0.25);
  expect_scaled(scaled.Ai11f, base.Ai11f, 1.0);
  for (std::int64_t i = 1; i <= 4; ++i) EXPECT_NEAR(scaled.A22iD(i), 0.25 * base.A22iD(i), 1e-12);

  // The file holds the scaled values.
  {
    pedigree::a22i_components back;
    back.A22iD.allocate(4, 1, 0.0);
    std::int32_t nnon = 4;
    const captured r = testsupport::capture_stdout(
        [&] { pedigree::read_a22i_components(back, "A22icomponents", true, 1.0, 4, nnon); });
    ASSERT_FALSE(r.stopped) << r.out;
    expect_scaled(back.Ai21, scaled.Ai21, 1.0);
    expect_scaled(back.Ai22, scaled.Ai22, 1.0);
    for (std::int64_t i = 1; i <= 4; ++i) EXPECT_NEAR(back.A22iD(i), scaled.A22iD(i), 1e-11);
  }

  // Read back with omega again: the notes, no save, and omega applied a second time.
  const auto saved_at = std::filesystem::last_write_time("A22icomponents");
  c = run_with({"noA22directinv", "readA22InverseComponents", "TauOmega 1 0.25"});
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has(c, "\n Reading components of A22-inverse from file: \"A22icomponents\"\n")) << c.out;
  EXPECT_TRUE(has(c, " * NOTE: Omega was already applied to the A22-inverse on saving this file: (omega="));
  EXPECT_TRUE(has(c, " *       but omega is also specified in the current parameter file: (omega="));
  EXPECT_FALSE(has(c, "Creating Submatrices"));
  EXPECT_FALSE(has(c, "Saving components"));
  EXPECT_EQ(std::filesystem::last_write_time("A22icomponents"), saved_at);
  for (std::int64_t i = 1; i <= 4; ++i) EXPECT_NEAR(comp().A22iD(i), 0.0625 * base.A22iD(i), 1e-11);
}

TEST_F(NoDirectInverse, UnqualifiedGenotypesStopTheRoad) {
  struct Case {
    const char* option;
    std::int32_t code;
    bool g_phase_ran;  // the stop comes at the components, after G
  };
  for (const Case& k : {Case{"excludeSample 2", 4, false}, Case{"threshold_diagonal_g 0.0", 3, true}}) {
    SCOPED_TRACE(k.option);
    const captured c = run_with({"noA22directinv", k.option});
    EXPECT_TRUE(c.stopped);
    EXPECT_TRUE(ends_with(c.out, unqualified_block)) << c.out;
    EXPECT_EQ(has(c, "  Final Genomic Matrix \n"), k.g_phase_ran);
    EXPECT_FALSE(has(c, "Creating Submatrices"));
    const auto& r = genotypes::state().gen_removed;
    EXPECT_TRUE(std::find(r.begin(), r.end(), k.code) != r.end());
  }
}

// The report on module data prepared by hand: the diagonal comes from A22i when it is allocated,
// else from A22iD; neither, or fewer elements than genotyped animals, writes no file.
TEST_F(NoDirectInverse, DiagonalReportTakesItsSource) {
  const std::string head = "Diagonals of A22i printed in file \"DiagA22i_ren.txt\"\n";
  auto prepare = [](std::int64_t dense_order, bool diag) {
    reset_all();
    auto& g = genotypes::state();
    g.genId.allocate(4, 1, 0);
    for (std::int64_t i = 1; i <= 4; ++i) g.genId(i) = setupfix::genotyped[static_cast<std::size_t>(i - 1)];
    auto& pa = pedigree::ped_arrays();
    pa.OrigID.allocate_bounds(0, 8, "");
    for (int p = 1; p <= 8; ++p) pa.OrigID(p) = "A" + std::to_string(p) + "   ";
    auto& s = genomic::setup_data();
    s.ngen = 4;
    if (dense_order > 0) {
      sparse::init_densem(s.A22i, static_cast<std::int32_t>(dense_order));
      const double d[] = {1.5, 2.25, 10.125, 0.5};
      for (std::int64_t i = 1; i <= dense_order; ++i) s.A22i.x(i, i) = d[i - 1];
    }
    if (diag) {
      auto& c = pedigree::a22i_state();
      c.A22iD.allocate(4, 1, 0.0);
      for (std::int64_t i = 1; i <= 4; ++i) c.A22iD(i) = 7.0 + 0.25 * static_cast<double>(i);
    }
    std::filesystem::remove("DiagA22i_ren.txt");
  };
  auto report = [] { return testsupport::capture_stdout([] { genomic::a22i_diag_report(genomic::module_context(), genomic::setup_data().A22i, pedigree::a22i_state()); }); };

  prepare(4, true);
  captured c = report();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_EQ(c.out, head);
  EXPECT_EQ(dir.read("DiagA22i_ren.txt"), "A8 A8    1.500\nA3 A3    2.250\nA5 A5   10.125\nA6 A6    0.500\n");

  prepare(0, true);
  c = report();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_EQ(dir.read("DiagA22i_ren.txt"), "A8 A8    7.250\nA3 A3    7.500\nA5 A5    7.750\nA6 A6    8.000\n");

  prepare(0, false);
  c = report();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_EQ(c.out, head + "... No A22-inverse in this situation.\n");
  EXPECT_FALSE(std::filesystem::exists("DiagA22i_ren.txt"));

  // An A22i read from a file of three animals for four genotyped animals.
  prepare(3, true);
  c = report();
  EXPECT_TRUE(c.stopped);
  EXPECT_TRUE(has(c, "\"DiagA22i_ren.txt\" not written")) << c.out;
  EXPECT_FALSE(std::filesystem::exists("DiagA22i_ren.txt"));
}

} // namespace
