// Austrel's window variances, segments, moving average and script texts called directly: window
// variances against the variance of the window sums computed in the test (1e-10 relative), the
// segments against the rounds scanned as written, the segment lines and the moving average worked by
// hand, and the lines of the gnuplot and R scripts.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "../../programs/austrel/austrel.hpp"
#include "../support/capture.hpp"
#include "fixture.hpp"
#include "genomic/options.hpp"
#include "genotypes/genotypes.hpp"
#include "runtime/modules.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"

using namespace testsupport;
using namespace austreltest;

namespace {

bool near_rel(double got, double want, double rel) { return std::fabs(got - want) <= rel * std::fabs(want); }

// Module state of the routines: the map (rank, chromosome, position per SNP), the map order, the
// window table; genotypes of ngen animals at nsnp SNPs and effects; reset at the end.
struct Windows : ::testing::Test {
  int ngen = 0, nsnp = 0;
  Mat z;
  std::vector<double> x;
  rt::Matrix<double> M;
  // SNPs whose rank runs backwards (rank k is SNP nsnp + 1 - k) unless told otherwise; chromosome
  // chr_of(rank), position 100000 rank.
  void genotypes(int animals, int snps, const std::function<int(int)>& chr_of = [](int) { return 1; },
                 bool backwards = true) {
    ngen = animals;
    nsnp = snps;
    z.assign(static_cast<std::size_t>(ngen), std::vector<double>(static_cast<std::size_t>(nsnp)));
    M.allocate(ngen, nsnp);
    x.clear();
    for (int j = 0; j < nsnp; ++j) {
      x.push_back(0.5 * wobble(j, 5, 1));
      for (int i = 0; i < ngen; ++i) z[i][j] = M(i + 1, j + 1) = std::round(1 + 1.4 * wobble(i, j, 3)) - 0.8 - 0.003 * j;
    }
    auto& map = genotypes::state().chrinfo.map;
    map.allocate(nsnp, 3, 0);
    auto& order = austrel::state().map_order;
    order.allocate(nsnp, 1, 0);
    for (int k = 1; k <= nsnp; ++k) {
      const int s = backwards ? nsnp + 1 - k : k;
      order(k) = s;
      map(s, 1) = k;
      map(s, 2) = chr_of(k);
      map(s, 3) = 100000 * k;
    }
  }
  std::vector<int> snps_of_ranks(int first, int last) const {
    std::vector<int> s;
    for (int k = first; k <= last; ++k) s.push_back(austrel::state().map_order(k));
    return s;
  }
  void TearDown() override {
    rt::reset_units();
    rt::threads().reset();
    rt::reset_modules();
  }
};

TEST_F(Windows, FixedWindowsOfNSnps) {
  genotypes(7, 10);
  // Type 2: blocks of ranks 1-4, 5-8 and 9-10, each at its middle rank.
  const rt::Array<double> v = austrel::varqtlwindow(x, M, 4, 2);
  std::vector<double> want(10, 0.0);
  const int blocks[3][3] = {{1, 4, 2}, {5, 8, 6}, {9, 10, 9}};
  for (const auto& b : blocks)
    want[static_cast<std::size_t>(austrel::state().map_order(b[2]) - 1)] = window_variance(z, x, snps_of_ranks(b[0], b[1]));
  for (int s = 1; s <= 10; ++s) {
    if (want[s - 1] == 0) {
      EXPECT_EQ(v(s), 0.0) << s;
    } else {
      EXPECT_TRUE(near_rel(v(s), want[s - 1], 1e-10)) << s;
    }
  }
  // Type 1 with one SNP: the variance of M(., s) x(s).
  const rt::Array<double> one = austrel::varqtlwindow(x, M, 1, 1);
  for (int s = 1; s <= 10; ++s) EXPECT_TRUE(near_rel(one(s), window_variance(z, x, {s}), 1e-10)) << s;
}

// Windows over many blocks of running sums: sliding windows of 30 across a chromosome boundary, the
// window table by number and by span (lengths that change, windows of 0), each against the direct
// sums; the same bits on one thread and on three (animals enough for three slices).
TEST_F(Windows, SlidingWindowsAgreeWithTheDirectSums) {
  genotypes(4100, 300, [](int k) { return k <= 170 ? 1 : 2; });
  const auto& map = genotypes::state().chrinfo.map;
  const auto& order = austrel::state().map_order;
  struct Case {
    const char* what;
    std::vector<austrel::snp_window> windows;
  };
  const rt::Array<std::int32_t> by_n = austrel::window_table(map, order, false, 0, true, 30, 1);
  // Positions that leave windows of 1 to 12 SNPs and some of 0 at the end of chromosome 1.
  rt::Matrix<std::int32_t> spread = map;
  for (int s = 1; s <= nsnp; ++s) spread(s, 3) = 1000 * map(s, 1) * map(s, 1) % 7919 + 50000 * map(s, 1);
  const rt::Array<std::int32_t> by_span = austrel::window_table(spread, order, true, 400000, false, 0, 1);
  const std::vector<Case> cases = {
      {"fixed", austrel::fixed_windows(nsnp, 30, 1)},
      {"table by n", austrel::table_windows(by_n.vec())},
      {"table by span", austrel::table_windows(by_span.vec())},
  };
  int zeros = 0;
  for (int k = 1; k <= nsnp; ++k) zeros += by_span(k) == 0;
  ASSERT_GT(zeros, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rt::threads().threads = 3;
    const rt::Array<double> v = austrel::window_variances(M, x, order.vec(), c.windows);
    rt::threads().threads = 1;
    EXPECT_EQ(austrel::window_variances(M, x, order.vec(), c.windows).vec(), v.vec()) << "thread count";
    std::vector<bool> landed(static_cast<std::size_t>(nsnp) + 1, false);
    for (const auto& w : c.windows) {
      const int s = order(w.at);
      landed[s] = true;
      const double want = window_variance(z, x, snps_of_ranks(static_cast<int>(w.first), static_cast<int>(w.first + w.length - 1)));
      EXPECT_TRUE(near_rel(v(s), want, 1e-10)) << "rank " << w.at << ": " << v(s) << " " << want;
    }
    for (int s = 1; s <= nsnp; ++s) {
      if (!landed[s]) {
        EXPECT_EQ(v(s), 0.0) << s;
      }
    }
  }
}

// The window table's variances: a rank without a window gives 0; with testvarqtl and weightedG the
// effects are divided by their positive weights; the line only with msg >= 1.
TEST_F(Windows, TableVariancesWithWeights) {
  genotypes(6, 8, [](int) { return 1; }, false);
  auto& st = austrel::state();
  st.nwin.allocate(8, 1, 0);
  st.nwin.vec() = {3, 3, 0, 2, 1, 0, 2, 1};
  std::vector<double> weights{2.0, 0.0, 0.5, -1.0, 4.0, 1.0, 0.25, 3.0};
  auto& o = genomic::options();
  for (const bool weighted : {false, true}) {
    o.qc.weightedG_on = weighted;
    std::vector<double> y = x;
    if (weighted)
      for (int s = 0; s < 8; ++s)
        if (weights[s] > 0) y[s] = x[s] / weights[s];
    rt::Array<double> v;
    o.msg = 0;
    EXPECT_EQ(capture_stdout([&] { v = austrel::varqtlwindow3(x, M, 30, 2, weights); }).out, "");
    for (int k = 1; k <= 8; ++k) {
      const int n = st.nwin(k);
      if (n == 0) {
        EXPECT_EQ(v(k), 0.0) << k;
      } else {
        EXPECT_TRUE(near_rel(v(k), window_variance(z, y, snps_of_ranks(k, k + n - 1)), 1e-10)) << weighted << k;
      }
    }
    o.msg = 1;
    EXPECT_EQ(token_line(capture_stdout([&] { austrel::varqtlwindow3(x, M, 30, 2, weights); }).out),
              "varqtlwindow3 subroutine, type: 2 testvarqtl T");
  }
  EXPECT_EQ(token_line(capture_stdout([&] { austrel::varqtlwindow(x, M, 4, 1); }).out),
            "varqtlwindow subroutine, type: 1");
}

// v = (5, 9, 9, 1) on one chromosome with windows (2, 2, 2, 1): SNP 2 (the tie with SNP 3 to the
// lower number) takes ranks 1 to 3, SNP 4 comes next; total 10, lines for ranks 2 and 4.
TEST_F(Windows, SegmentLines) {
  TempDir d;
  InDir in(d.path());
  genotypes(2, 4, [](int) { return 1; }, false);
  auto& map = genotypes::state().chrinfo.map;
  for (int s = 1; s <= 4; ++s) map(s, 3) = 1500000 * s;
  auto& st = austrel::state();
  st.nwin.allocate(4, 1, 0);
  st.nwin.vec() = {2, 2, 2, 1};
  const std::vector<double> v{5, 9, 9, 1};
  auto& o = genomic::options();
  struct Case {
    double divisor;
    bool names;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, false, "         1         3 2 3          2 1_3000000 1_4500000 1_3     90.00000\n"
                 "         1         3 4 4          1 1_6000000 1_6000000 1_6     10.00000\n"},
      {20, true, "         1         3 rs2 snp_3          2 1_3000000 1_4500000 1_3     45.00000\n"
                 "         1         3 AX-4 AX-4          1 1_6000000 1_6000000 1_6      5.00000\n"},
  };
  for (const auto& c : cases) {
    o.qc.chrinfo_names = c.names;
    genotypes::state().chrinfo.snp_names = {"a1", "rs2  ", "snp_3", "AX-4"};
    const int u = rt::free_unit();
    rt::open(u, "windows_variance", {rt::Status::replace});
    double total = 0;
    const auto r = capture_stdout([&] { austrel::segment_variances(v, u, 1, 3, c.divisor, total); });
    rt::close(u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(total, 10);
    EXPECT_EQ(d.read("windows_variance"), c.text);
  }
  // Chosen SNPs whose ranks start no window (1 and 4): their lines end at rank i - 1 (rank 1 at
  // itself), length 0, and their variances count in the total, so the percentages sum to 100.
  {
    o.qc.chrinfo_names = false;
    st.nwin.vec() = {0, 2, 1, 0};
    const int u = rt::free_unit();
    rt::open(u, "windows_variance", {rt::Status::replace});
    double total = 0;
    capture_stdout([&] { austrel::segment_variances(std::vector<double>{7, 1, 2, 5}, u, 1, 3, 0, total); });
    rt::close(u);
    EXPECT_EQ(total, 14);
    EXPECT_EQ(d.read("windows_variance"),
              "         1         3 1 1          0 1_1500000 1_1500000 1_1     50.00000\n"
              "         1         3 3 3          1 1_4500000 1_4500000 1_4     14.28571\n"
              "         1         3 4 3          0 1_6000000 1_4500000 1_6     35.71429\n");
    st.nwin.vec() = {2, 2, 2, 1};
  }
  // Variances all 0 and the divisor their total: a percentage that is no number stops the run,
  // naming the file, line and field, before the line is written.
  {
    st.segment_lines = 0;
    const int u = rt::free_unit();
    rt::open(u, "windows_variance", {rt::Status::replace});
    double total = 0;
    const auto r = capture_stdout([&] { austrel::segment_variances(std::vector<double>(4, 0.0), u, 1, 3, 0, total); });
    rt::close(u);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, " Output \"windows_variance\": line 1, field 11 holds NaN, not a finite number\n");
    EXPECT_EQ(d.read("windows_variance"), "");
  }
  // The lines of the rounds and the total.
  o.msg = 5;
  const int u = rt::free_unit();
  rt::open(u, "windows_variance", {rt::Status::replace});
  double total = 0;
  const auto r = capture_stdout([&] { austrel::segment_variances(v, u, 1, 3, 0, total); });
  rt::close(u);
  const auto l = lines_of(r.out);
  ASSERT_EQ(l.size(), 11u) << r.out;
  const std::vector<std::string> want = {"chrinfo 2 1 3000000", "i,isnp,nwin(i),nwin(isnp),nn 2 2 2 2 3", "which 2 3",
                                         "flagging 2 2 1 2 1 2", "flag order 2 2 1",
                                         "chrinfo 4 1 6000000", "i,isnp,nwin(i),nwin(isnp),nn 4 4 1 1 4", "which 4",
                                         "flagging 4 4 3 4 3 4", "flag order 4 4 2"};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(token_line(l[i]), want[i]);
  std::istringstream last(l[10]);
  std::string a, b, e, f, g;
  double sum = 0;
  last >> a >> b >> e >> f >> g >> sum;
  EXPECT_EQ(a + " " + b + " " + e + " " + f + " " + g, "sum of each segment variance");
  EXPECT_EQ(sum, 10);
}

// The choice of segments against the rounds scanned as written, on windows by number and by span
// over three chromosomes in a shuffled map order, values with ties; a SNP whose rank starts no
// window is chosen as any other (its variance counts); a chosen SNP that a later window covers stays
// chosen.
TEST_F(Windows, SegmentsAsTheRoundsChooseThem) {
  const int n = 90;
  genotypes(2, n, [](int k) { return k <= 30 ? 1 : k <= 65 ? 2 : 3; });
  auto& map = genotypes::state().chrinfo.map;
  auto& order = austrel::state().map_order;
  // Shuffle ranks: rank k is SNP (37 k mod 90) + 1.
  for (int k = 1; k <= n; ++k) {
    const int s = (37 * k) % n + 1;
    order(k) = s;
    map(s, 1) = k;
    map(s, 2) = k <= 30 ? 1 : k <= 65 ? 2 : 3;
    map(s, 3) = 20000 * k + (k % 4) * 170000;
  }
  std::vector<int> ord(n + 1), rank(n + 1), chr(n + 1);
  for (int k = 1; k <= n; ++k) ord[k] = order(k);
  for (int s = 1; s <= n; ++s) {
    rank[s] = map(s, 1);
    chr[s] = map(s, 2);
  }
  int cases = 0;
  for (const bool span : {false, true})
    for (const int width : {1, 3, 7}) {
      const rt::Array<std::int32_t> nwin = austrel::window_table(map, order, span, 150000 * width, !span, width, 1);
      std::vector<int> nw(n + 1);
      for (int k = 1; k <= n; ++k) nw[k] = nwin(k);
      for (const int levels : {3, 1000, -3}) {  // -3: as 3, every fifth value NaN
        std::vector<double> v(n + 1), vv;
        for (int s = 1; s <= n; ++s)
          v[s] = levels < 0 && s % 5 == 0 ? std::nan("") : std::floor(std::abs(levels) * (1 + wobble(s, width, levels)));
        vv.assign(v.begin() + 1, v.end());
        const austrel::segment_choice got = austrel::choose_segments(vv, nwin.vec(), order.vec(), map, 0);
        const Segments want = scanned_segments(v, nw, ord, rank, chr);
        std::vector<int> flags(got.flag.begin(), got.flag.end());
        EXPECT_EQ(flags, std::vector<int>(want.flag.begin() + 1, want.flag.end())) << span << width << levels;
        EXPECT_TRUE(got.total == want.total || (std::isnan(got.total) && std::isnan(want.total)));
        ++cases;
      }
    }
  EXPECT_EQ(cases, 18);

  using V = std::vector<std::int32_t>;
  rt::Matrix<std::int32_t> one(3, 3, 1);
  for (int s = 1; s <= 3; ++s) one(s, 1) = s;
  const V identity{1, 2, 3};
  // Rank 1 holds the largest value and no window: chosen first, its value in the total; then SNP 3,
  // which takes rank 2's window too.
  auto c = austrel::choose_segments(std::vector<double>{7, 1, 2}, V{0, 2, 1}, identity, one, 0);
  EXPECT_EQ(c.flag.vec(), (V{1, -1, 2}));
  EXPECT_EQ(c.total, 9);
  // SNP 3 first; then SNP 1, whose window 1..3 covers it: both chosen.
  c = austrel::choose_segments(std::vector<double>{1, 0, 5}, V{3, 1, 1}, identity, one, 0);
  EXPECT_EQ(c.flag.vec(), (V{2, -1, 1}));
  EXPECT_EQ(c.total, 6);
}

TEST_F(Windows, MovingAverage) {
  // One chromosome, no map file: every value averaged over n, also the first n - 1.
  genotypes(1, 4, [](int) { return 1; }, false);
  const std::vector<double> x4{3, 6, 9, 12};
  EXPECT_EQ(austrel::moving_average(x4, 3).vec(), (std::vector<double>{1, 3, 6, 9}));
  // The kept buffer serves the next call, which starts its count again.
  EXPECT_EQ(austrel::moving_average(x4, 3).vec(), (std::vector<double>{1, 3, 6, 9}));
  const auto r = capture_stdout([&] { austrel::moving_average(x4, 4); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.out, " dimension of vector for moving average change\n");

  // A map file with two chromosomes, SNPs in backward map order: the average restarts.
  austrel::state().reset();
  genotypes(1, 6, [](int k) { return k <= 4 ? 1 : 2; });
  genomic::options().qc.chrinfo_on = true;
  const std::vector<double> x6{60, 30, 12, 9, 6, 3};  // by SNP number: ranks 1..6 are SNPs 6..1
  EXPECT_EQ(austrel::moving_average(x6, 3).vec(), (std::vector<double>{30, 10, 9, 6, 3, 1}));
}

TEST(AustrelScripts, GnuplotLines) {
  const std::string term = " 'chrsnp' u 4:(($5==1 & $1==1 & $2==3) ? $3 : 1/0) w points pt 6 ps 1 t '' ";
  const std::vector<std::int32_t> one{1};
  EXPECT_EQ(austrel::gnuplot_script("chrsnp", {"set title 'SNP Solutions - Trait: 1 Effect: 3'"}, 1, 48, one, 1, 3, 600),
            (std::vector<std::string>{"set xrange [1:48]", "set title 'SNP Solutions - Trait: 1 Effect: 3'",
                                      "plot  " + term, "pause 600", " exit"}));
  EXPECT_EQ(austrel::gnuplot_script("chrsnp", {}, 1, 48, {}, 1, 3, 600)[1], "plot  " + term);
  // 29 chromosomes: 28 terms with ", " and the closing one; no title line; the rank range given.
  std::vector<std::int32_t> chromosomes;
  for (int c = 1; c <= 29; ++c) chromosomes.push_back(c);
  const auto l = austrel::gnuplot_script("chrsnpvar", {}, 3, 700, chromosomes, 2, 4, 0);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0], "set xrange [3:700]");
  std::string plot = "plot  ";
  for (int c = 1; c <= 29; ++c)
    plot += " 'chrsnpvar' u 4:(($5==" + std::to_string(c) + " & $1==2 & $2==4) ? $3 : 1/0) w points pt 6 ps 1 t '' " +
            (c < 29 ? ", " : "");
  EXPECT_EQ(l[1], plot);
  EXPECT_EQ(l[2], "pause 0");
  // Only the chromosomes given, however large their numbers.
  EXPECT_EQ(austrel::gnuplot_script("chrsnp", {}, 1, 48, std::vector<std::int32_t>{2, 2147483647}, 1, 3, 0)[1],
            "plot   'chrsnp' u 4:(($5==2 & $1==1 & $2==3) ? $3 : 1/0) w points pt 6 ps 1 t '' ,  'chrsnp' u "
            "4:(($5==2147483647 & $1==1 & $2==3) ? $3 : 1/0) w points pt 6 ps 1 t '' ");
}

TEST(AustrelScripts, RLines) {
  const std::vector<std::string> head = {
      "# R Code to create Manhattan plots",
      "yyy<-read.table(\"chrsnp\")",
      "zzz=yyy[ which(yyy$V1==1 & yyy$V2==3), ]",
      "n=nrow(zzz)",
      "y=zzz[,4]",
      "x<-zzz[,3]",
      "chr1=zzz[,5]",
      "chr<-NULL",
      "for (i in 1:length(chr1)) {",
      "   if (chr1[i]%%4==0) {chr[i]=\"darkgoldenrod\"}",
      "   if (chr1[i]%%4==1) {chr[i]=\"darkorchid\"}",
      "   if (chr1[i]%%4==2) {chr[i]=\"blue\"}",
      "   if (chr1[i]%%4==3) {chr[i]=\"forestgreen\"}",
      "  }",
  };
  std::vector<std::string> want = head;
  want.push_back("pdf(file=\"Sft1e3_manplot.pdf\",family=\"sans\",height=27.8,width=50,pointsize=20,bg=\"white\")");
  want.push_back("par(mfrow=c(1,1),family=\"sans\",cex=1.5,font=2)");
  want.push_back("plot(y,x,main=\"Manhattan Plot SNP Solution - Trait: 1 Effect: 3\",xlab=\"\",ylab=\"\",pch=20,"
                 "xlim=c(1,n),ylim=c(0,max(x)),col=chr)");
  want.push_back("dev.off()");
  EXPECT_EQ(austrel::r_script("Solution", "", "pdf", 1, 3), want);

  const auto v = austrel::r_script("Variance", " explained by 10 adjacents SNP window", "png", 2, 5);
  ASSERT_EQ(v.size(), 18u);
  EXPECT_EQ(v[1], "yyy<-read.table(\"chrsnpvar\")");
  EXPECT_EQ(v[2], "zzz=yyy[ which(yyy$V1==2 & yyy$V2==5), ]");
  EXPECT_EQ(v[14], "png(file=\"Vft2e5_manplot.png\",family=\"sans\",height=2000,width=3600,pointsize=20,bg=\"white\","
                   "type=\"cairo\",units=\"px\")");
  EXPECT_EQ(v[16], "plot(y,x,main=\"Manhattan Plot SNP Variance explained by 10 adjacents SNP window - Trait: 2 Effect: "
                   "5\",xlab=\"\",ylab=\"\",pch=20,xlim=c(1,n),ylim=c(0,max(x)),col=chr)");
  EXPECT_EQ(austrel::r_script("Variance", "", "tif", 1, 1)[14],
            "tiff(file=\"Vft1e1_manplot.tif\",family=\"sans\",height=2000,width=3600,pointsize=20,bg=\"white\","
            "compression=\"none\",type=\"cairo\",units=\"px\")");
}

} // namespace
