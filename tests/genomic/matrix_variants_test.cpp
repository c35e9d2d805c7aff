// Old-layout files of half- and hash-stored matrices: the writers' element order and forms, their
// dense prints, and the readers into half- and hash-stored matrices.
#include <map>
#include <set>
#include <tuple>

#include "matrix_fixture.hpp"

namespace {

using matfix::bytes_of;
using matfix::dense;
using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;

class MatrixVariantsTest : public matfix::MatrixFiles {};

sparse::dense_symm half(const sparse::densem& m) {
  sparse::dense_symm s;
  sparse::init_dense_symm(s, m.n);
  for (int i = 1; i <= m.n; ++i)
    for (int j = i; j <= m.n; ++j) sparse::set_dense_symm(m.x(i, j), i, j, s);
  return s;
}

TEST_F(MatrixVariantsTest, HalfStoredWriterRowByRowAndItsPrint) {
  const sparse::dense_symm S = half(dense({{2, -0.125}, {-0.125, 1.0 / 3}}));
  const std::vector<std::int32_t> g{5, 2};
  genomic::printGmA22_dense_symm_old(S, "t", "internal", false, g);
  EXPECT_EQ(dir.read("t"),
            "         1         1         5         5      2.000000000000\n"
            "         1         2         5         2     -0.125000000000\n"
            "         2         2         2         2      0.333333333333\n");
  genomic::printGmA22_dense_symm_old(S, "b", "internal", true, g);
  bytes_of b{dir.read("b")};
  ASSERT_EQ(b.s.size(), 3u * 32);
  EXPECT_EQ(b.at<std::int32_t>(32 + 4), 1);
  EXPECT_EQ(b.at<std::int32_t>(32 + 8), 2);
  EXPECT_EQ(b.at<std::int32_t>(32 + 12), 5);
  EXPECT_EQ(b.at<std::int32_t>(32 + 16), 2);
  EXPECT_EQ(b.at<double>(32 + 20), -0.125);
  // Lines written by gfortran with "(10000(f12.4,x))": no blank after the last value.
  genomic::printGmA22_dense_symm_old(S, "p", std::nullopt, false, g);
  EXPECT_EQ(dir.read("p"), "      2.0000      -0.1250\n     -0.1250       0.3333\n");
  genomic::printGmA22_dense_symm_old(S, "o", "other", false, g);
  EXPECT_EQ(dir.read("o"), "");
  auto r = capture_stdout([&] { genomic::printGmA22_dense_symm_old(S, "", "internal", false, g); });
  EXPECT_EQ(r.out, "error in printGmA22_densem\n");
  r = capture_stdout([&] { genomic::printGmA22_dense_symm_old(S, "x", std::nullopt, true, g); });
  EXPECT_EQ(r.out, "wrong option lbin and matrix not allowed\n");
  EXPECT_TRUE(r.stopped);
}

// The half-stored reader keeps the upper triangle of a full old-layout file, takes an empty file,
// and stops on a genId mismatch with one line.
TEST_F(MatrixVariantsTest, HalfStoredReader) {
  const sparse::densem M = dense({{2, -0.125, 0.5}, {-0.125, 1.0 / 3, 0}, {0.5, 0, 1.25}});
  for (bool lbin : {false, true}) {
    genomic::printGmA22_densem_old(M, "f", "internal", {.lbin = lbin}, ids());
    sparse::dense_symm S;
    auto r = capture_stdout([&] { genomic::READGmA22_DENSE_SYMM(S, "f", lbin, genId); });
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(token_line(r.out), "9 elements read from: f");
    ASSERT_EQ(S.n, 3);
    for (int i = 1; i <= 3; ++i)
      for (int j = i; j <= 3; ++j) EXPECT_NEAR(sparse::get_dense_symm(i, j, S), M.x(i, j), 1e-12) << lbin;
  }
  dir.write("e", "");
  sparse::dense_symm S;
  auto r = capture_stdout([&] { genomic::READGmA22_DENSE_SYMM(S, "e", false, genId); });
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(token_line(r.out), "0 elements read from: e");

  dir.write("m", "1 1 5 5 1.0\n2 3 2 5 1.0\n");
  r = capture_stdout([&] { genomic::READGmA22_DENSE_SYMM(S, "m", false, genId); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(lines_of(r.out).back(), " READGmA22_DENSEM: vector genId not match data file: m2 2 3 4");
}

// A hash-stored matrix in pedigree numbering: records carry the genotype numbers of its animals
// (0 for animal 3, which has none); the table order is the hash's, so records are compared as a set.
TEST_F(MatrixVariantsTest, HashStoredWriter) {
  sparse::sparse_hashm H;
  sparse::init_hashm(H, 6);
  const std::tuple<int, int, double> el[] = {{2, 5, 0.25}, {5, 5, 1.5}, {2, 2, 1.0}, {3, 5, 0.75}, {2, 4, -0.5}};
  for (auto [r, c, v] : el) sparse::add_hashm(v, r, c, H);
  using rec = std::tuple<int, int, int, int, double>;
  const std::set<rec> want = {{2, 1, 2, 5, 0.25}, {1, 1, 5, 5, 1.5}, {2, 2, 2, 2, 1.0}, {0, 1, 3, 5, 0.75},
                              {2, 3, 2, 4, -0.5}};

  genomic::printGmA22_sparse_hashm_old(H, "b", "internal", true, gen_number);
  bytes_of b{dir.read("b")};
  ASSERT_EQ(b.s.size(), 5u * 32);
  std::set<rec> got;
  for (std::size_t k = 0; k < 5; ++k) {
    const std::size_t at = 32 * k + 4;
    got.insert({b.at<std::int32_t>(at), b.at<std::int32_t>(at + 4), b.at<std::int32_t>(at + 8),
                b.at<std::int32_t>(at + 12), b.at<double>(at + 16)});
  }
  EXPECT_EQ(got, want);

  genomic::printGmA22_sparse_hashm_old(H, "t", "internal", false, gen_number);
  got.clear();
  for (const auto& line : lines_of(dir.read("t"))) {
    ASSERT_EQ(line.size(), 60u) << line;
    got.insert({std::stoi(line.substr(0, 10)), std::stoi(line.substr(10, 10)), std::stoi(line.substr(20, 10)),
                std::stoi(line.substr(30, 10)), std::stod(line.substr(40))});
  }
  EXPECT_EQ(got, want);

  // Dense print of order 6: each value at its genotype positions, mirrored; animal 3's element has
  // no place and is left out.
  genomic::printGmA22_sparse_hashm_old(H, "p", std::nullopt, false, gen_number);
  const auto rows = lines_of(dir.read("p"));
  ASSERT_EQ(rows.size(), 6u);
  std::map<std::pair<int, int>, double> placed = {{{2, 1}, 0.25}, {{1, 2}, 0.25}, {{1, 1}, 1.5}, {{2, 2}, 1.0},
                                                 {{2, 3}, -0.5}, {{3, 2}, -0.5}};
  for (int i = 1; i <= 6; ++i) {
    ASSERT_EQ(rows[i - 1].size(), 6u * 13 - 1) << rows[i - 1];
    for (int j = 1; j <= 6; ++j) {
      const auto it = placed.find({i, j});
      EXPECT_EQ(std::stod(rows[i - 1].substr(13 * (j - 1), 12)), it == placed.end() ? 0.0 : it->second) << i << "," << j;
    }
  }
}

// The hash-stored reader stores in pedigree numbering; in upper storage the element of the lower
// pedigree triangle of a full file is dropped and its mirror kept. An empty file is not an error.
TEST_F(MatrixVariantsTest, HashStoredReader) {
  const sparse::densem M = dense({{2, -0.125, 0.5}, {-0.125, 1.0 / 3, 0.0625}, {0.5, 0.0625, 1.25}});
  genomic::printGmA22_densem_old(M, "f", "internal", {.lbin = true}, ids());
  sparse::sparse_hashm H;
  auto r = capture_stdout([&] { genomic::READGmA22_SPARSE_HASHM(H, "f", true, genId); });
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_EQ(token_line(r.out), "9 elements read from: f");
  EXPECT_EQ(H.filled, 6);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      const int p = std::min(genId[i - 1], genId[j - 1]), q = std::max(genId[i - 1], genId[j - 1]);
      EXPECT_EQ(sparse::get_hashm(p, q, H), M.x(i, j)) << i << "," << j;
    }
  dir.write("e", "");
  r = capture_stdout([&] { genomic::READGmA22_SPARSE_HASHM(H, "e", false, genId); });
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(token_line(r.out), "0 elements read from: e");
  dir.write("m", "3 3 4 4 1.0\n3 1 4 1 1.0\n");
  r = capture_stdout([&] { genomic::READGmA22_SPARSE_HASHM(H, "m", false, genId); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(lines_of(r.out).back(), " READGmA22_DENSEM: vector genId not match data file: m3 4 1 5");
}

} // namespace
