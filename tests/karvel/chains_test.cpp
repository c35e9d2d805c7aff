// Karvel's chain files: the layout of "gibbs_samples", the solution files against the samples of
// "all_solutions", the DIC against a hand computation, a chain continued in two pieces against one
// run (bit for bit), and the stops of a continuation that does not fit its files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "../support/capture.hpp"

using namespace testsupport;

namespace {

const std::string prog = program_path("karvel");

// One trait in column 3; effect 1 (herd, column 1, fixed), effect 2 (animal, column 2, diagonal).
std::string par(const std::string& options, const std::string& obs = "3", int ntrait = 1,
                const std::string& R = "1.0", const std::string& G = "0.5") {
  return "DATAFILE\ndata\nNUMBER_OF_TRAITS\n" + std::to_string(ntrait) + "\nNUMBER_OF_EFFECTS\n2\nOBSERVATION(S)\n" + obs +
         "\nWEIGHT(S)\n\nEFFECTS:\n1" + (ntrait == 2 ? " 1" : "") + " 2 cross\n2" + (ntrait == 2 ? " 2" : "") +
         " 6 cross\nRANDOM_RESIDUAL VALUES\n" + R + "\nRANDOM_GROUP\n2\nRANDOM_TYPE\ndiagonal\nFILE\n\n(CO)VARIANCES\n" + G +
         "\nOPTION prior 2 3 -1 3\nOPTION seed 11 23\n" + options;
}

// 24 records: herd r % 2 + 1, animal r % 6 + 1; y3 continuous (-999 every seventh: missing),
// y4 in 3 categories.
std::string data(int records = 24) {
  std::string t;
  for (int r = 0; r < records; ++r) {
    const double y = r % 7 == 3 ? -999 : 10 + std::sin(r * 1.7) * 2 + (r % 2);
    const int c = 1 + (r * 5 % 7) % 3;
    t += std::to_string(r % 2 + 1) + " " + std::to_string(r % 6 + 1) + " " + std::to_string(y) + " " + std::to_string(c) + "\n";
  }
  return t;
}

// Two traits: y3 (with missing records) and y4.
std::string par2(const std::string& options) {
  return par("OPTION missing -999\n" + options, "3 4", 2, "1 0.2\n0.2 1", "0.5 0.1\n0.1 0.5");
}

RunResult run_in(const TempDir& d, const std::string& p, const std::string& answers) {
  d.write("par", p);
  if (!d.exists("data")) d.write("data", data());
  return run(prog, {}, d.path(), "par\n" + answers);
}

bool has(const std::string& t, const std::string& s) { return t.find(s) != std::string::npos; }

std::vector<std::string> split_lines(const std::string& t) {
  std::vector<std::string> v;
  std::istringstream in(t);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The value after text on the first output line that holds it.
double value_after(const std::string& out, const std::string& text) {
  for (const auto& l : split_lines(out)) {
    const auto at = l.find(text);
    if (at != std::string::npos) return std::stod(l.substr(at + text.size()));
  }
  ADD_FAILURE() << "no line " << text;
  return 0;
}

struct final_rec { std::int32_t t, e, l; double mean, sd; };
std::vector<final_rec> binary_final(const std::string& bytes) {
  std::vector<final_rec> v;
  for (std::size_t at = 0; at + 36 <= bytes.size(); at += 36) {
    std::int32_t len = 0;
    std::memcpy(&len, bytes.data() + at, 4);
    EXPECT_EQ(len, 28);
    final_rec r{};
    std::memcpy(&r.t, bytes.data() + at + 4, 4);
    std::memcpy(&r.e, bytes.data() + at + 8, 4);
    std::memcpy(&r.l, bytes.data() + at + 12, 4);
    std::memcpy(&r.mean, bytes.data() + at + 16, 8);
    std::memcpy(&r.sd, bytes.data() + at + 24, 8);
    v.push_back(r);
  }
  return v;
}

} // namespace

TEST(KarvelChains, SamplesFileLayout) {
  TempDir d;
  auto r = run_in(d, par(""), "6 2\n2\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto l = split_lines(d.read("gibbs_samples"));
  ASSERT_EQ(l.size(), 3u + 2 * 2) << d.read("gibbs_samples");
  EXPECT_EQ(l[0], "      -1       2       4");
  EXPECT_EQ(l[1], "    1    2    2    1    1");
  EXPECT_EQ(l[2], "    2    0    0    1    1");
  EXPECT_EQ(l[3], "       4       2");
  EXPECT_EQ(l[5], "       6       2");
  for (int b : {4, 6}) {
    ASSERT_EQ(l[static_cast<std::size_t>(b)].size(), 24u) << l[static_cast<std::size_t>(b)];
    // The stored round's G and R as printed in the round (G12.4 of the sampled values).
    EXPECT_GT(std::stod(l[static_cast<std::size_t>(b)].substr(0, 12)), 0);
    EXPECT_GT(std::stod(l[static_cast<std::size_t>(b)].substr(12)), 0);
  }
  // The log-likelihood of every stored round, and D-bar their mean deviance.
  const auto ll = split_lines(d.read("fort.99"));
  ASSERT_EQ(ll.size(), 2u);
  const double dbar = -(std::stod(ll[0]) + std::stod(ll[1]));
  EXPECT_NEAR(value_after(r.out, "D-bar"), dbar, 1e-9 * std::abs(dbar));
  EXPECT_TRUE(has(r.out, " * Last seeds =")) << r.out;
  EXPECT_TRUE(has(r.out, "solutions stored in binary file: \"last_solutions\"")) << r.out;
  // Records of last_solutions: 12 bytes, 8 equations of 20, 8 and 16 bytes (two values).
  const std::string ls = d.read("last_solutions");
  EXPECT_EQ(ls.size(), (12 + 8) + 8 * (20 + 8) + (8 + 8) + (16 + 8));

  // Two traits with a zero residual covariance: 3 G values, 2 R values; 7 values a full line and
  // an empty one.
  TempDir d2;
  auto r2 = run_in(d2, par("OPTION missing -999\n", "3 4", 2, "1 0\n0 1", "0.5 0.1\n0.1 0.5"), "2 0\n1\n");
  ASSERT_EQ(r2.status, 0) << r2.out << r2.err;
  const auto l2 = split_lines(d2.read("gibbs_samples"));
  ASSERT_GE(l2.size(), 7u);
  EXPECT_EQ(l2[0], "      -1       5       4");
  EXPECT_EQ(l2[4], "    4    0    0    1    1");
  EXPECT_EQ(l2[5], "    5    0    0    2    2");
  // Two intervals: R1(1,1), R2(1,1) labelled 0 and -1; values 7: a line of 7 and an empty line.
  TempDir d3;
  std::string dat;
  for (int r = 0; r < 30; ++r)
    dat += std::to_string(r % 2 + 1) + " " + std::to_string(r % 6 + 1) + " " + std::to_string(5 + std::cos(r * 0.9)) + " " +
           std::to_string(r % 2 + 1) + "\n";
  d3.write("data", dat);
  auto r3 = run_in(d3, par("OPTION hetres_int 4 2\n", "3 3", 2, "1 0.2\n0.2 1", "0.5 0\n0 0.5"), "2 0\n1\n");
  ASSERT_EQ(r3.status, 0) << r3.out << r3.err;
  const auto l3 = split_lines(d3.read("gibbs_samples"));
  ASSERT_EQ(l3.size(), 1u + 8 + 2 * 3) << d3.read("gibbs_samples");
  EXPECT_EQ(l3[0], "      -1       8       4");
  EXPECT_EQ(l3[3], "    3    0    0    1    1");
  EXPECT_EQ(l3[4], "    4   -1   -1    1    1");
  EXPECT_EQ(l3[5], "    5    0    0    1    2");
  EXPECT_EQ(l3[8], "    8   -1   -1    2    2");
  EXPECT_EQ(l3[10].size(), 84u);
  EXPECT_EQ(l3[11].size(), 12u);
}

TEST(KarvelChains, SolutionFilesAgainstTheStoredSamples) {
  TempDir d;
  auto r = run_in(d, par("OPTION solution all 2\n"), "20 4\n2\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // all_solutions: 8 blocks of a head line and the 6 levels of effect 2.
  const auto a = split_lines(d.read("all_solutions"));
  ASSERT_EQ(a.size(), 8u * 7);
  EXPECT_EQ(a[0], "  -1  -1         6          0.00000000");
  std::vector<double> sum(6, 0.0), sum2(6, 0.0);
  for (int b = 0; b < 8; ++b)
    for (int l = 1; l <= 6; ++l) {
      const std::string& line = a[static_cast<std::size_t>(b * 7 + l)];
      ASSERT_EQ(line.size(), 38u) << line;
      EXPECT_EQ(line.substr(0, 18), "   1   2" + std::string(9, ' ') + std::to_string(l));
      const double v = std::stod(line.substr(18));
      sum[static_cast<std::size_t>(l - 1)] += v;
      sum2[static_cast<std::size_t>(l - 1)] += v * v;
    }
  const auto f = split_lines(d.read("final_solutions"));
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ(f[0], "trait/effect level  solution        SD");
  const auto bin = binary_final(d.read("binary_final_solutions"));
  ASSERT_EQ(bin.size(), 8u);
  for (int l = 1; l <= 6; ++l) {
    const std::string& line = f[static_cast<std::size_t>(l)];
    ASSERT_EQ(line.size(), 58u);
    const double mean = sum[static_cast<std::size_t>(l - 1)] / 8;
    const double sd = std::sqrt((sum2[static_cast<std::size_t>(l - 1)] - 8 * mean * mean) / 7);
    EXPECT_NEAR(std::stod(line.substr(18, 20)), mean, 1e-8);
    EXPECT_NEAR(std::stod(line.substr(38)), sd, 1e-6);
    const final_rec& b = bin[static_cast<std::size_t>(l + 1)];
    EXPECT_EQ(b.e * 100 + b.l, 200 + l);
    EXPECT_NEAR(b.mean, mean, 1e-8);
    EXPECT_NEAR(b.sd, sd, 1e-6);
  }
  EXPECT_EQ(bin[0].e * 100 + bin[0].l, 101);
}

TEST(KarvelChains, DicOfALinearModel) {
  TempDir d;
  auto r = run_in(d, par(""), "30 0\n1\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "**  CAUTION! # burn-in should be > 0  **")) << r.out;
  // D(theta-bar) from the posterior means and the printed mean residual variance.
  const auto bin = binary_final(d.read("binary_final_solutions"));
  ASSERT_EQ(bin.size(), 8u);
  const auto out = split_lines(r.out);
  double R = 0;
  for (std::size_t i = 0; i + 1 < out.size(); ++i)
    if (out[i] == " ave R") R = std::stod(out[i + 1]);
  ASSERT_GT(R, 0);
  // Observations as the data file gives them (missing records have their mean liability; the
  // model's missing code is 0, so every value here is an observation).
  double dev = 0;
  std::istringstream in(data());
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    double h, an, y, c;
    w >> h >> an >> y >> c;
    const double e = static_cast<float>(y) - bin[static_cast<std::size_t>(h - 1)].mean - bin[static_cast<std::size_t>(1 + an)].mean;
    dev += std::log(6.2831854820251465 * R) + e * e / R;
  }
  EXPECT_NEAR(value_after(r.out, "D(theta-bar)"), dev, 2e-4 * std::abs(dev));
  const double dbar = value_after(r.out, "D-bar"), dt = value_after(r.out, "D(theta-bar)");
  EXPECT_NEAR(value_after(r.out, "DIC = 2*D-bar - D(theta-bar) ="), 2 * dbar - dt, 1e-9 * std::abs(dbar));
  EXPECT_NEAR(value_after(r.out, "Effective number of parameters ="), dbar - dt, 1e-9 * std::abs(dbar));
}

TEST(KarvelChains, ContinuedChainIsOneRun) {
  struct Case { const char* name; std::string options, obs; };
  const Case cases[] = {
      {"linear with missing records", "", "3"},
      {"threshold", "OPTION cat 0 3\n", "4"},
  };
  for (const Case& c : cases) {
    TempDir one, two;
    auto r1 = run_in(one, par2(c.options), "20 4\n2\n");
    ASSERT_EQ(r1.status, 0) << c.name << r1.out << r1.err;
    auto a = run_in(two, par2(c.options), "12 4\n2\n");
    ASSERT_EQ(a.status, 0) << c.name << a.out << a.err;
    auto b = run_in(two, par2(c.options + "OPTION cont 12\n"), "8 4\n2\n");
    ASSERT_EQ(b.status, 0) << c.name << b.out << b.err;
    EXPECT_EQ(one.read("gibbs_samples"), two.read("gibbs_samples")) << c.name;
    EXPECT_EQ(one.read("fort.99"), two.read("fort.99")) << c.name;
    EXPECT_EQ(one.read("last_solutions"), two.read("last_solutions")) << c.name;
    EXPECT_EQ(one.read("binary_chain_sums"), two.read("binary_chain_sums")) << c.name;
    const auto f1 = binary_final(one.read("binary_final_solutions")), f2 = binary_final(two.read("binary_final_solutions"));
    ASSERT_EQ(f1.size(), f2.size());
    for (std::size_t i = 0; i < f1.size(); ++i) {
      EXPECT_NEAR(f2[i].mean, f1[i].mean, 1e-12 * std::max(1.0, std::abs(f1[i].mean))) << c.name << i;
      EXPECT_NEAR(f2[i].sd, f1[i].sd, 1e-8 * std::max(1.0, f1[i].sd)) << c.name << i;
    }
    // The summaries and the DIC as one run prints them, to every printed digit: the posterior
    // sums carried over are the exact ones, not those rebuilt from the rounded samples.
    const auto after = [](const std::string& out, const std::string& from) {
      const auto at = out.find(from);
      return at == std::string::npos ? std::string("none") : out.substr(at);
    };
    const auto strip = [](std::string t) {
      // The milestone line's date and time.
      const auto at = t.find("* End program");
      return at == std::string::npos ? t : t.substr(0, at);
    };
    EXPECT_EQ(strip(after(b.out, " ave ")), strip(after(r1.out, " ave "))) << c.name;
    EXPECT_TRUE(has(b.out, "D(theta-bar)")) << c.name;
    for (const char* t : {"The last R from samples", "The last G from samples", "* Last seeds from the previous run =",
                          "read final_solutions"})
      EXPECT_TRUE(has(b.out, t)) << c.name << t << b.out;
  }
}

TEST(KarvelChains, ContinuationThatDoesNotFitItsFiles) {
  struct Case { const char* name; std::string options; std::string answers; std::function<void(const TempDir&)> spoil; const char* out; };
  auto remove = [](const char* f) { return [f](const TempDir& d) { std::filesystem::remove(d / f); }; };
  auto cut = [](const char* f, std::size_t n) {
    return [f, n](const TempDir& d) { const std::string t = d.read(f); d.write(f, t.substr(0, t.size() - n)); };
  };
  auto append = [](const char* f) { return [f](const TempDir& d) { d.write(f, d.read(f) + "x"); }; };
  // The double at byte at of the data of record 3 of binary_chain_sums (16 equations) set to v.
  auto set_sum = [](std::size_t at, double v) {
    return [at, v](const TempDir& d) {
      std::string t = d.read("binary_chain_sums");
      std::memcpy(t.data() + 44 + at, &v, 8);
      d.write("binary_chain_sums", t);
    };
  };
  const Case cases[] = {
      {"no samples", "OPTION cont 12\n", "4 4\n2\n", remove("gibbs_samples"), "no gibbs_samples file exists "},
      {"other cont", "OPTION cont 14\n", "4 4\n2\n", nullptr, "# cont must be equal to # samples run before"},
      {"no last_solutions", "OPTION cont 12\n", "4 4\n2\n", remove("last_solutions"), "!!! Error on last_solutions file !!!"},
      {"short solution", "OPTION cont 12\n", "4 4\n2\n",
       [](const TempDir& d) {
         std::string t = d.read("last_solutions");
         const std::int32_t len = 19;
         std::memcpy(t.data() + 20, &len, 4);
         std::memcpy(t.data() + 20 + 4 + 20, &len, 4);
         t.erase(20 + 4 + 19, 1);
         d.write("last_solutions", t);
       },
       "wrong solutions"},
      {"short log", "OPTION cont 12\n", "4 4\n2\n", cut("fort.99", 27), "error on log(p) file"},
      {"long log", "OPTION cont 12\n", "4 4\n2\n", [](const TempDir& d) { d.write("fort.99", d.read("fort.99") + " -1.5\n"); },
       "holds more than the 4 lines"},
      {"short final", "OPTION cont 12\n", "4 4\n2\n", cut("binary_final_solutions", 40), "wrong final solutions"},
      {"other burn-in", "OPTION cont 12\n", "4 6\n2\n", nullptr, "is the next stored under this run's burn-in"},
      {"no chain sums", "OPTION cont 12\n", "4 4\n2\n", remove("binary_chain_sums"),
       "No file \"binary_chain_sums\": a continued chain needs it"},
      {"short chain sums", "OPTION cont 12\n", "4 4\n2\n", cut("binary_chain_sums", 16),
       "The file \"binary_chain_sums\" does not read: record 4"},
      {"chain sums of another chain", "OPTION cont 12\n", "4 4\n2\n",
       [](const TempDir& d) {
         TempDir other;
         std::string p = par2("");
         p.replace(p.find("OPTION seed 11 23"), 17, "OPTION seed 12 23");
         ASSERT_EQ(run_in(other, p, "12 4\n2\n").status, 0);
         d.write("binary_chain_sums", other.read("binary_chain_sums"));
       },
       "holds a deviance sum that is not the one of \"fort.99\""},
      {"NaN sample", "OPTION cont 12\n", "4 4\n2\n",
       [](const TempDir& d) {
         std::vector<std::string> l = split_lines(d.read("gibbs_samples"));
         l[static_cast<std::size_t>(std::stoi(l[0].substr(8, 8))) + 2].replace(0, 12, "         NaN");
         std::string t;
         for (const auto& x : l) t += x + "\n";
         d.write("gibbs_samples", t);
       },
       "Value 1 of round 6 is not a finite number (NaN): file gibbs_samples"},
      {"more on a sample line", "OPTION cont 12\n", "4 4\n2\n",
       [](const TempDir& d) {
         std::vector<std::string> l = split_lines(d.read("gibbs_samples"));
         l[static_cast<std::size_t>(std::stoi(l[0].substr(8, 8))) + 2] += "         inf";
         std::string t;
         for (const auto& x : l) t += x + "\n";
         d.write("gibbs_samples", t);
       },
       "The values of round 6 do not read: gibbs_samples"},
      {"more on a log line", "OPTION cont 12\n", "4 4\n2\n",
       [](const TempDir& d) {
         std::string t = d.read("fort.99");
         d.write("fort.99", t.substr(0, t.size() - 1) + " inf\n");
       },
       "error on log(p) file"},
      {"bytes after last_solutions", "OPTION cont 12\n", "4 4\n2\n", append("last_solutions"),
       "The file \"last_solutions\" holds 1 byte after its last record 19"},
      {"bytes after binary_final_solutions", "OPTION cont 12\n", "4 4\n2\n", append("binary_final_solutions"),
       "The file \"binary_final_solutions\" holds 1 byte after its last record 16"},
      {"bytes after binary_chain_sums", "OPTION cont 12\n", "4 4\n2\n", append("binary_chain_sums"),
       "The file \"binary_chain_sums\" holds 1 byte after its last record 4"},
      // Record 3 holds the solutions' sums from byte 44, record 4 the covariances' after it.
      {"NaN sum", "OPTION cont 12\n", "4 4\n2\n", set_sum(0, std::nan("")),
       "A value is not a finite number (NaN): file binary_chain_sums, record 3"},
      {"solution sum of another chain", "OPTION cont 12\n", "4 4\n2\n", set_sum(0, 1e300),
       "holds sums that are not those of \"binary_final_solutions\": record 3, value 1"},
      {"covariance sum of another chain", "OPTION cont 12\n", "4 4\n2\n", set_sum(2 * 16 * 8 + 8, 1e300),
       "holds sums that are not those of \"gibbs_samples\": record 4, value 1"},
  };
  for (const Case& c : cases) {
    TempDir d;
    ASSERT_EQ(run_in(d, par2(""), "12 4\n2\n").status, 0);
    if (c.spoil) c.spoil(d);
    std::vector<std::string> before;
    for (const char* f : {"gibbs_samples", "fort.99", "last_solutions", "binary_final_solutions", "binary_chain_sums"})
      before.push_back(d.exists(f) ? d.read(f) : "-");
    auto r = run_in(d, par2(c.options), c.answers);
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_TRUE(has(r.out + r.err, c.out)) << c.name << r.out << r.err;
    std::size_t i = 0;
    for (const char* f : {"gibbs_samples", "fort.99", "last_solutions", "binary_final_solutions", "binary_chain_sums"})
      EXPECT_EQ(d.exists(f) ? d.read(f) : "-", before[i++]) << c.name << f;
  }
  // Another model: a third herd moves the equations of last_solutions.
  TempDir d;
  ASSERT_EQ(run_in(d, par2(""), "12 4\n2\n").status, 0);
  std::string p = par2("OPTION cont 12\n");
  p.replace(p.find("1 1 2 cross"), 11, "1 1 3 cross");
  const std::string samples = d.read("gibbs_samples");
  auto r = run_in(d, p, "4 4\n2\n");
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(has(r.out, "The file \"last_solutions\" is of another model: record 6 holds trait 1, effect 2, level 1")) << r.out;
  EXPECT_EQ(d.read("gibbs_samples"), samples);
}

// A run whose last chain file cannot be written (a full disk) leaves every file of the chain as it
// was, without temporary files, so that the same run then goes on from them.
TEST(KarvelChains, ChainFilesLandAsOneSet) {
  struct Case { const char* name; std::string options; };
  for (const Case& c : {Case{"new chain", ""}, Case{"continued chain", "OPTION cont 12\n"}}) {
    TempDir d;
    d.write("data", data(600));
    ASSERT_EQ(run_in(d, par2(""), "12 4\n2\n").status, 0) << c.name;
    d.write("par", par2(c.options));
    const auto before = files_of(d.path());
    // "binary_liability_sums", written last (600 records of 32 bytes), is the one file over the limit.
    auto r = run_with_file_limit(12 << 10, prog, {}, d.path(), "par\n8 4\n2\n");
    EXPECT_EQ(r.status, 2) << c.name << r.out << r.err;
    EXPECT_TRUE(has(r.err, "cannot write file: binary_liability_sums")) << c.name << r.err;
    EXPECT_TRUE(files_of(d.path()) == before) << c.name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), std::filesystem::directory_iterator()),
              static_cast<std::ptrdiff_t>(before.size())) << c.name;
    auto again = run_in(d, par2(c.options), "8 4\n2\n");
    EXPECT_EQ(again.status, 0) << c.name << again.out << again.err;
  }
}

// A file that the run writes at its end and that is an input of the run (here the data file) is
// refused before the first round: the earlier chain stays whole.
TEST(KarvelChains, OutputThatIsAnInputIsRefusedBeforeTheRounds) {
  struct Case { const char* file; std::string options; };
  const Case cases[] = {{"binary_chain_sums", ""}, {"fort.99", ""}, {"last_solutions", ""},
                        {"binary_liability_sums", ""}, {"final_solutions", "OPTION solution mean\n"}};
  for (const Case& c : cases) {
    TempDir d;
    ASSERT_EQ(run_in(d, par2(""), "12 4\n2\n").status, 0) << c.file;
    d.write(c.file, data());
    const auto before = files_of(d.path());
    std::string p = par2(c.options);
    p.replace(p.find("\ndata\n"), 6, std::string("\n") + c.file + "\n");
    d.write("par", p);
    auto r = run(prog, {}, d.path(), "par\n8 4\n2\n");
    EXPECT_EQ(r.status, 1) << c.file << r.out << r.err;
    EXPECT_TRUE(has(r.err, std::string("Output file \"") + c.file + "\" is the input file")) << c.file << r.err;
    EXPECT_FALSE(has(r.out, " rounds")) << c.file;
    auto after = files_of(d.path());
    after.erase("par");
    auto was = before;
    was.erase("par");
    EXPECT_TRUE(after == was) << c.file;
  }
}

// A continued chain whose state gives numbers that are not finite (a solution of 1e300) stops
// before it reports success, and its files stay as they were.
TEST(KarvelChains, NonFiniteNumbersAreNoSuccess) {
  TempDir d;
  ASSERT_EQ(run_in(d, par2(""), "12 4\n2\n").status, 0);
  std::string t = d.read("last_solutions");
  const double big = 1e300;
  std::memcpy(t.data() + 20 + 4 + 12, &big, 8); // the first solution record's value
  d.write("last_solutions", t);
  const auto before = files_of(d.path());
  auto r = run_in(d, par2("OPTION cont 12\n"), "8 4\n2\n");
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_FALSE(has(r.out, "* End program")) << r.out;
  auto after = files_of(d.path());
  after.erase("par");
  auto was = before;
  was.erase("par");
  EXPECT_TRUE(after == was);
}
