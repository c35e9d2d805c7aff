// Principal components of G: the report and the plain plot of a hand-worked G, the components of a
// two-breed G against a Jacobi decomposition, the grouped plot with removed animals, its failures,
// the quoting of group titles, the start of gnuplot and the scripts drawn by gnuplot itself.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "genomic/spectral.hpp"
#include "runtime/rt.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::tokens_of;

sparse::densem gmat(const std::vector<std::vector<double>>& rows) {
  sparse::densem g;
  sparse::init_densem(g, static_cast<std::int32_t>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows.size(); ++j) g.x(i + 1, j + 1) = rows[i][j];
  return g;
}

const sparse::densem G3 = gmat({{2, 1, 0}, {1, 2, 0}, {0, 0, 3}});

// PATH for the scope of a test.
class PathFor {
public:
  explicit PathFor(const std::string& path) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  ~PathFor() { setenv("PATH", saved_.c_str(), 1); }
  const std::string& saved() const { return saved_; }
private:
  std::string saved_;
};

// Waits for every child of this process to end (the programs a run started and left running).
void wait_for_children() {
  int status = 0;
  while (::waitpid(-1, &status, 0) > 0 || errno == EINTR) {
  }
}

class Pca : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_units(); }
  void TearDown() override { rt::reset_units(); }
  testsupport::captured pca(const sparse::densem& G, std::vector<std::int32_t> removed = {}, bool plot = false,
                            std::vector<std::int32_t> genId = {}) {
    if (removed.empty()) removed.assign(static_cast<std::size_t>(G.n), 0);
    // No gnuplot on the search path unless a test puts one there.
    return capture_stdout([&] { genomic::g_pca(G, plot, removed, genId, opt, groups); });
  }
  void grouped(const std::string& extra, std::int32_t column, bool all) {
    dir.write("extra.txt", extra);
    opt.qc.extra_info_pca = true;
    opt.qc.extra_info_pca_file = "extra.txt";
    opt.extra_info_pca_column = column;
    opt.plotpca_all = all;
  }
  testsupport::TempDir dir;
  testsupport::InDir in{dir.path()};
  PathFor path{dir.path().string()};
  genomic::genomic_options opt;
  common::db_hash groups;
};

TEST_F(Pca, ReportAndPlainPlotOfAHandWorkedG) {
  opt.set_msg(1);
  const auto before = G3.x.vec();
  auto r = pca(G3);
  ASSERT_FALSE(r.stopped);
  auto out = lines_of(r.out);
  auto at = std::find(out.begin(), out.end(), " Calculating PCA ");
  ASSERT_NE(at, out.begin());
  ASSERT_NE(at, out.end());
  EXPECT_EQ(*(at - 1), "");
  auto sum = std::find(at, out.end(), " Sum Eigenvalues      3.00");
  ASSERT_NE(sum, out.end());
  const std::vector<std::string> report = {
      " First 6 PC",
      "          Eigenvalue  % Explained",
      "   PC:     1  1.500      50.00    ",
      "   PC:     2  1.000      33.33    ",
      "   PC:     3 0.5000      16.67    ",
  };
  EXPECT_EQ(std::vector<std::string>(sum + 1, out.end()), report);
  EXPECT_EQ(G3.x.vec(), before);

  // PC1 = +-(1, 1, 0)/sqrt(2), PC2 = +-(0, 0, 1), in full precision.
  const auto rows = lines_of(dir.read("pc1vspc2"));
  ASSERT_EQ(rows.size(), 3u);
  std::vector<double> pc1, pc2;
  for (const auto& l : rows) {
    const auto t = tokens_of(l);
    ASSERT_EQ(t.size(), 2u);
    pc1.push_back(std::stod(t[0]));
    pc2.push_back(std::stod(t[1]));
  }
  EXPECT_NEAR(std::abs(pc1[0]), std::sqrt(0.5), 1e-14);
  EXPECT_NEAR(pc1[1], pc1[0], 1e-14);
  EXPECT_NEAR(pc1[2], 0.0, 1e-14);
  EXPECT_NEAR(std::abs(pc2[2]), 1.0, 1e-14);
  const std::vector<std::string> f2 = {
      "set title '  PC1 vs PC2'",
      " set nokey",
      "         plot 'pc1vspc2' using 1:2 w points pt 6 ps .5 t ''",
      "pause 600",
      " exit",
  };
  EXPECT_EQ(lines_of(dir.read("f2")), f2);
  EXPECT_FALSE(dir.exists("f3"));
}

// A G of order 1 has no second component: PC2 is written as 0 rather than read past the vectors.
TEST_F(Pca, OrderOneHasNoSecondComponent) {
  auto r = pca(gmat({{4}}));
  ASSERT_FALSE(r.stopped);
  EXPECT_NE(r.out.find("   PC:     1  1.000      100.0    "), std::string::npos) << r.out;
  const auto t = tokens_of(dir.read("pc1vspc2"));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(std::abs(std::stod(t[0])), 1.0);
  EXPECT_EQ(std::stod(t[1]), 0.0);
}

// Cyclic Jacobi rotations: eigenvalues and unit eigenvectors (columns of v) of the symmetric a.
void jacobi(std::vector<std::vector<double>> a, std::vector<double>& w, std::vector<std::vector<double>>& v) {
  const std::size_t n = a.size();
  v.assign(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) v[i][i] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (std::size_t p = 0; p < n; ++p)
      for (std::size_t q = p + 1; q < n; ++q) off += a[p][q] * a[p][q];
    if (off < 1e-30) break;
    for (std::size_t p = 0; p < n; ++p) {
      for (std::size_t q = p + 1; q < n; ++q) {
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (std::size_t k = 0; k < n; ++k) {
          const double kp = a[k][p], kq = a[k][q];
          a[k][p] = c * kp - s * kq;
          a[k][q] = s * kp + c * kq;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double pk = a[p][k], qk = a[q][k];
          a[p][k] = c * pk - s * qk;
          a[q][k] = s * pk + c * qk;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double kp = v[k][p], kq = v[k][q];
          v[k][p] = c * kp - s * kq;
          v[k][q] = s * kp + c * kq;
        }
      }
    }
  }
  w.resize(n);
  for (std::size_t i = 0; i < n; ++i) w[i] = a[i][i];
}

// Two breeds of 20 animals with different allele frequencies: the two leading components and the
// six eigenvalues of the correlation form agree with the test's own decomposition, up to sign.
TEST_F(Pca, ComponentsOfATwoBreedGAgreeWithJacobi) {
  const std::size_t n = 40, m = 300;
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(0.05, 0.95);
  std::vector<std::vector<double>> z(n, std::vector<double>(m));
  for (std::size_t j = 0; j < m; ++j) {
    const double p[2] = {u(gen), u(gen)};
    for (std::size_t i = 0; i < n; ++i) {
      std::binomial_distribution<int> code(2, p[i < 20 ? 0 : 1]);
      z[i][j] = code(gen) - (p[0] + p[1]);
    }
  }
  std::vector<std::vector<double>> g(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t j = 0; j < m; ++j) g[i][k] += z[i][j] * z[k][j] / m;
      if (i == k) g[i][k] += 0.05;
    }
  auto r = pca(gmat(g));
  ASSERT_FALSE(r.stopped);

  std::vector<std::vector<double>> c = g;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k) c[i][k] = g[i][k] / std::sqrt(g[i][i] * g[k][k]);
  std::vector<double> w;
  std::vector<std::vector<double>> v;
  jacobi(c, w, v);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return w[a] > w[b]; });
  ASSERT_GT(w[order[0]] - w[order[1]], 0.05);  // components well separated: signs are the only freedom
  ASSERT_GT(w[order[1]] - w[order[2]], 0.05);

  double total = 0.0;
  for (double x : w) total += x;
  std::vector<std::vector<std::string>> lines;
  for (const auto& l : lines_of(r.out))
    if (l.rfind("   PC:", 0) == 0) lines.push_back(tokens_of(l));
  ASSERT_EQ(lines.size(), 6u);
  for (std::size_t k = 0; k < 6; ++k) {
    const double e = w[order[k]];
    EXPECT_NEAR(std::stod(lines[k][2]), e, 5e-4 * e) << k;
    EXPECT_NEAR(std::stod(lines[k][3]), 100.0 * e / total, 5e-4 * 100.0 * e / total) << k;
  }

  const auto rows = lines_of(dir.read("pc1vspc2"));
  ASSERT_EQ(rows.size(), n);
  for (int pc = 0; pc < 2; ++pc) {
    const auto& col = order[static_cast<std::size_t>(pc)];
    const double sign = std::stod(tokens_of(rows[0])[pc]) * v[0][col] < 0 ? -1.0 : 1.0;
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_NEAR(std::stod(tokens_of(rows[i])[pc]), sign * v[i][col], 1e-9) << "PC" << pc + 1 << " " << i;
  }
}

// Groups numbered in the table's storage order: of 100 slots, "A" hashes to slot 68 and "B" to 55,
// so B is group 1 and A group 2, in the numbers and in the order of the series. The removed animal
// appears only in the file of all animals, with its removal code in field 4.
TEST_F(Pca, GroupedPlotWithRemovedAnimal) {
  grouped("id1 A x\nid2 A y\nid3 B z   \n", 2, true);
  auto r = pca(G3, {0, 0, 2});
  ASSERT_FALSE(r.stopped) << r.out;
  const std::vector<std::string> f3 = {
      "set title '  PC1 vs PC2'",
      "                   plot  'pc1vspc2t' u 1:(($3==1 ) ? $2 : 1/0) w points pt 6 ps 1 t 'B' ,  'pc1vspc2t' u "
      "1:(($3==2 ) ? $2 : 1/0) w points pt 6 ps 1 t 'A' ",
      "pause 600",
      " exit",
  };
  EXPECT_EQ(lines_of(dir.read("f3")), f3);
  const std::vector<std::string> f4 = {
      "set title '  PC1 vs PC2 (included removed individuals)'",
      "                   plot  'pc1vspc2t_all' u 1:(($3==1 ) ? $2 : 1/0) w points pt 6 ps 1 t 'B' ,  "
      "'pc1vspc2t_all' u 1:(($3==2 ) ? $2 : 1/0) w points pt 6 ps 1 t 'A' ",
      "pause 600",
      " exit",
  };
  EXPECT_EQ(lines_of(dir.read("f4")), f4);

  const auto kept = lines_of(dir.read("pc1vspc2t"));
  const auto all = lines_of(dir.read("pc1vspc2t_all"));
  ASSERT_EQ(kept.size(), 2u);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(kept[0], all[0]);
  EXPECT_EQ(kept[1], all[1]);
  // PC1 (+-0.7071 twice, 0) and PC2 (0, 0, +-1) in general(11.4), then group, code and the line.
  const std::vector<std::vector<std::string>> tail = {
      {"2", "0", "id1", "A", "x"}, {"2", "0", "id2", "A", "y"}, {"1", "2", "id3", "B", "z"}};
  const std::vector<double> pc1 = {0.7071, 0.7071, 0.0}, pc2 = {0.0, 0.0, 1.0};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto t = tokens_of(all[i]);
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(std::abs(std::stod(t[0])), pc1[i]);
    EXPECT_EQ(std::abs(std::stod(t[1])), pc2[i]);
    EXPECT_EQ(all[i].substr(11, 1), " ");
    EXPECT_EQ(all[i].substr(23, 1), " ");
    EXPECT_EQ(std::vector<std::string>(t.begin() + 2, t.end()), tail[i]);
  }
  EXPECT_EQ(all[2].substr(all[2].size() - 12), " 1 2 id3 B z");  // trailing blanks of the line dropped
}

// The failures of the grouped plot stop the run after their message and write no data file; an
// absent extra file reads as empty and is not created.
TEST_F(Pca, GroupedPlotFailures) {
  struct Case {
    const char* name;
    std::string extra;  // empty: no file
    std::int32_t column;
    std::string message;
  };
  const std::string fields21 = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21\n";
  const std::string rows_error =
      " Error number of rows from extra information file for PCA does not match number of Genotyped Animals";
  const std::vector<Case> cases = {
      {"one line more", "a A\nb A\nc B\nd B\n", 2, rows_error},
      {"absent file", "", 2, rows_error},
      {"column 0", "a A\nb A\nc B\n", 0, "extra_info_pca"},
      {"column 21", "a A\nb A\nc B\n", 21, "extra_info_pca"},
      {"21 fields", "a A\n" + fields21 + "c B\n", 2, "Error in nums2 splitting string starting: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "extra.txt");
    grouped(c.extra, c.column, true);
    if (c.extra.empty()) std::filesystem::remove(dir / "extra.txt");
    auto r = pca(G3);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(dir.exists("pc1vspc2t"));
    EXPECT_FALSE(dir.exists("f3"));
    EXPECT_EQ(dir.exists("extra.txt"), !c.extra.empty());
  }

  // An extra file that is one of the outputs would be replaced while it is read: it is kept.
  grouped("a A\nb A\nc B\n", 2, false);
  dir.write("f3", "a A\nb A\nc B\n");
  opt.qc.extra_info_pca_file = "f3";
  auto r = pca(G3);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(dir.read("f3"), "a A\nb A\nc B\n");
}

// A diagonal element that is not positive names the animal and skips the PCA: no decomposition,
// no file, no stop.
TEST_F(Pca, NonPositiveDiagonalSkipsThePca) {
  auto r = pca(gmat({{1, 0, 0}, {0, 0, 0}, {0, 0, 1}}), {}, false, {7, 9, 12});
  EXPECT_FALSE(r.stopped);
  EXPECT_NE(testsupport::token_line(r.out).find("genotyped animal 2 (animal 9 ) value: 0.0000000000000000"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Calculating PCA"), std::string::npos);
  EXPECT_FALSE(dir.exists("pc1vspc2"));
  EXPECT_FALSE(dir.exists("f2"));
}

TEST_F(Pca, GroupTitlesCannotEndTheirString) {
  EXPECT_EQ(genomic::gnuplot_quoted_text("Don't"), "Don''t");
  EXPECT_EQ(genomic::gnuplot_quoted_text("a';system('>p');'"), "a'';system(''>p'');''");
  EXPECT_EQ(genomic::gnuplot_quoted_text(std::string("x\ty\x1b[1m\x7f")), "x y [1m ");
  EXPECT_EQ(genomic::gnuplot_quoted_text("plain-12"), "plain-12");
}

// gnuplot is started without a shell, on each script, only when the flag is on.
TEST_F(Pca, GnuplotStartedOnTheScriptsWhenAsked) {
  const auto bin = dir / "bin";
  std::filesystem::create_directory(bin);
  const auto calls = (dir / "calls").string();
  dir.write("bin/gnuplot", "#!/bin/sh\necho \"gnuplot $*\" >> '" + calls + "'\n");
  ::chmod((bin / "gnuplot").c_str(), 0755);
  PathFor stub(bin.string());
  testsupport::EnvFor display("DISPLAY", ":0");

  pca(G3);  // plain plot, flag off
  pca(G3, {}, true);  // plain plot, flag on
  grouped("a A\nb A\nc B\n", 2, true);
  pca(G3, {}, true);  // grouped plot with all animals, flag on
  // Every gnuplot the runs started is a child of this process: once all have ended, the calls file
  // holds each start.
  wait_for_children();
  std::vector<std::string> seen = lines_of(dir.read("calls"));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"gnuplot f2", "gnuplot f3", "gnuplot f4"}));
}

// Without a display each script is drawn into a PNG file beside its data file: the terminal and the
// output set by the first command, then the script's lines one command each without its pause,
// which would hold the run. The run waits for gnuplot, so the picture is there when it goes on; the
// announcing line names it. A gnuplot that ends without the picture gets a line saying so.
TEST_F(Pca, WithoutADisplayEachPlotGoesToAPngFile) {
  const auto bin = dir / "bin";
  std::filesystem::create_directory(bin);
  const auto calls = (dir / "calls").string();
  // Records its arguments, then after a while writes the file named by "set output".
  dir.write("bin/gnuplot", "#!/bin/sh\nPATH=/usr/bin:/bin\nfor a in \"$@\"; do printf '%s|' \"$a\"; done >> '" +
                               calls + "'\necho >> '" + calls + "'\nsleep 0.2\n"
                               "out=$(printf '%s' \"$2\" | sed \"s/.*set output '\\(.*\\)'/\\1/\")\n"
                               "printf picture > \"$out\"\n");
  ::chmod((bin / "gnuplot").c_str(), 0755);
  PathFor stub(bin.string());
  testsupport::EnvFor display("DISPLAY");
  testsupport::EnvFor wayland("WAYLAND_DISPLAY");

  auto r = pca(G3, {}, true);
  EXPECT_NE(r.out.find("Plot written to pc1vspc2.png"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("pc1vspc2.png"), "picture");
  grouped("a A\nb A\nc B\n", 2, true);
  r = pca(G3, {}, true);
  for (const char* png : {"pc1vspc2t.png", "pc1vspc2t_all.png"}) {
    EXPECT_NE(r.out.find(std::string("Plot written to ") + png), std::string::npos) << png << r.out;
    EXPECT_EQ(dir.read(png), "picture") << png;
  }
  const auto seen = lines_of(dir.read("calls"));
  const std::string png = "-e|if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) { set terminal pngcairo } "
                          "else { set terminal png }; set output '";
  ASSERT_EQ(seen.size(), 3u);
  const char* pictures[] = {"pc1vspc2.png", "pc1vspc2t.png", "pc1vspc2t_all.png"};
  const char* scripts[] = {"f2", "f3", "f4"};
  for (int k = 0; k < 3; ++k) {
    std::string want = png + pictures[k] + "'|";
    for (const auto& l : lines_of(dir.read(scripts[k])))
      if (l.find("pause") == std::string::npos) want += "-e|" + l + "|";
    EXPECT_EQ(seen[k], want);
    EXPECT_EQ(seen[k].find("pause"), std::string::npos);
  }

  dir.write("bin/gnuplot", "#!/bin/sh\nexit 3\n");
  r = pca(G3, {}, true);
  EXPECT_FALSE(r.stopped);
  EXPECT_NE(testsupport::token_line(r.out).find("Plot not drawn: gnuplot ended with status 3 for f3"),
            std::string::npos)
      << r.out;
}

// gnuplot absent: one line says the plot was not drawn and the run goes on.
TEST_F(Pca, WithoutGnuplotTheRunGoesOnWithALine) {
  auto r = pca(G3, {}, true);
  EXPECT_FALSE(r.stopped);
  EXPECT_NE(r.out.find("Plot not drawn: gnuplot could not be started for f2"), std::string::npos) << r.out;
}

// The gnuplot binary on the search path: "gnuplot", else Debian's "gnuplot-nox" before its
// alternatives link exists; empty when neither is installed.
std::string find_gnuplot(const std::string& path) { return testsupport::find_on_path(path, {"gnuplot", "gnuplot-nox"}); }

// gnuplot draws the three scripts on its text terminal: no error, every title shown, and a title
// that tries to leave its string runs nothing.
TEST_F(Pca, ScriptsRenderInGnuplot) {
  const std::string gnuplot = find_gnuplot(path.saved());
  if (gnuplot.empty()) GTEST_SKIP() << "neither gnuplot nor gnuplot-nox is installed (package gnuplot-nox)";
  opt.graphics = 0;
  const auto G4 = gmat({{2, 1, 0, 0}, {1, 2, 0, 0}, {0, 0, 3, 1}, {0, 0, 1, 2.5}});
  pca(G4);
  grouped("1 Don't\n2 a';system('>p');'\n3 Don't\n4 a';system('>p');'\n", 2, true);
  pca(G4, {0, 0, 0, 3});
  struct Script {
    const char* file;
    std::vector<std::string> titles;
  };
  const std::vector<Script> scripts = {
      {"f2", {"PC1 vs PC2"}},
      {"f3", {"PC1 vs PC2", "Don't", "a';system('>p');'"}},
      {"f4", {"PC1 vs PC2 (included removed individuals)", "Don't", "a';system('>p');'"}},
  };
  for (const auto& s : scripts) {
    SCOPED_TRACE(s.file);
    EXPECT_EQ(lines_of(dir.read(s.file)).end()[-2], "pause 0");
    const std::string out = std::string("plot_").append(s.file);
    auto r = testsupport::run(gnuplot, {"-e", "set terminal dumb; set output '" + out + "'", s.file}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string plot = dir.read(out);
    for (const auto& t : s.titles) EXPECT_NE(plot.find(t), std::string::npos) << t << "\n" << plot;
  }
  EXPECT_FALSE(dir.exists("p"));
}

// The picture gnuplot really draws without a display: a PNG file of more than 1 kB.
TEST_F(Pca, RealGnuplotWritesThePngWithoutADisplay) {
  const std::string gnuplot = find_gnuplot(path.saved());
  if (gnuplot.empty()) GTEST_SKIP() << "gnuplot is not installed (package gnuplot-nox)";
  if (std::filesystem::path(gnuplot).filename() != "gnuplot") GTEST_SKIP() << "gnuplot is installed as gnuplot-nox only";
  PathFor real(std::filesystem::path(gnuplot).parent_path().string());
  testsupport::EnvFor display("DISPLAY");
  testsupport::EnvFor wayland("WAYLAND_DISPLAY");
  opt.graphics = 0;
  pca(gmat({{2, 1, 0, 0}, {1, 2, 0, 0}, {0, 0, 3, 1}, {0, 0, 1, 2.5}}), {}, true);
  EXPECT_TRUE(testsupport::is_png(dir / "pc1vspc2.png")) << "there when the run goes on";
}

} // namespace
