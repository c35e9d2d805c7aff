// A22icomponents file: the binary records and text lines as laid out, round trips of both forms,
// A22-inverse products from read-back components against a dense inverse, the omega note, the old
// first tag and ignored block tags, the reduced-pedigree and size checks, the index checks, and the
// stops and input failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "pedigree/a22i_file.hpp"
#include "runtime/process.hpp"
#include "sparse/algebra.hpp"
#include "sparse/solve.hpp"

namespace {

using pedigree::a22i_components;
using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;
using dmat = std::vector<std::vector<double>>;

// ---------------------------------------------------------------------------------------------
// Dense references

dmat zeros(int r, int c) { return dmat(r, std::vector<double>(c, 0.0)); }

// Inverse by Gauss-Jordan elimination with partial pivoting.
dmat inverse(dmat a) {
  // Starts from the identity and applies each row operation on a to x as well, so x ends as the
  // inverse once a has been reduced to the identity. The matrix is taken by value because it is
  // destroyed on the way. It must be square and nonsingular, since a zero pivot is not caught.
  const int n = static_cast<int>(a.size());
  dmat x = zeros(n, n);
  for (int i = 0; i < n; ++i) x[i][i] = 1.0;
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::abs(a[i][k]) > std::abs(a[p][k])) p = i;
    // Both matrices swap the same rows. The swaps need no undoing at the end because x simply
    // records them as further row operations.
    std::swap(a[k], a[p]);
    std::swap(x[k], x[p]);
    // The pivot is copied first, because the loop sets a[k][k] to 1 when j reaches k and the later
    // columns still need the old value.
    const double d = a[k][k];
    for (int j = 0; j < n; ++j) {
      a[k][j] /= d;
      x[k][j] /= d;
    }
    for (int i = 0; i < n; ++i) {
      if (i == k) continue;
      // Copied for the same reason as the pivot: a[i][k] becomes zero at j == k, while the columns
      // after it and all of row i of x still need the factor.
      const double f = a[i][k];
      for (int j = 0; j < n; ++j) {
        a[i][j] -= f * a[k][j];
        x[i][j] -= f * x[k][j];
      }
    }
  }
  return x;
}

// The rows and columns rows x cols of a (0-based indexes).
dmat sub(const dmat& a, const std::vector<int>& rows, const std::vector<int>& cols) {
  // The index lists set the order of the result, so passing one permutation for both rows and
  // columns gives a symmetrically reordered matrix, which is how ldl_export uses it.
  dmat b = zeros(static_cast<int>(rows.size()), static_cast<int>(cols.size()));
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < cols.size(); ++j) b[i][j] = a[rows[i]][cols[j]];
  return b;
}

// Compressed rows of the nonzero entries of b (columns j >= i only when upper), rows sorted.
sparse::IJA ija_of(const dmat& b, bool upper) {
  sparse::IJA m;
  m.n = static_cast<std::int32_t>(b.size());
  m.m = b.empty() ? 0 : static_cast<std::int32_t>(b[0].size());
  // Row pointers are one-based and hold one more entry than there are rows: row i occupies ia(i)
  // to ia(i + 1) - 1, and the last pointer is nnz + 1.
  std::vector<std::int32_t> ia{1}, ja;
  std::vector<double> v;
  for (int i = 0; i < m.n; ++i) {
    for (int j = upper ? i : 0; j < m.m; ++j) {
      // Entries that are zero in theory can come out of the elimination as rounding residue. The
      // threshold keeps them out of the pattern, so nnz reflects the pedigree structure.
      if (std::abs(b[i][j]) < 1e-13) continue;
      ja.push_back(j + 1);
      v.push_back(b[i][j]);
    }
    ia.push_back(static_cast<std::int32_t>(ja.size()) + 1);
  }
  m.nnz = static_cast<std::int32_t>(ja.size());
  m.ia.vec() = ia;
  m.ja.vec() = ja;
  m.a.vec() = v;
  m.sorted = true;
  return m;
}

// LDL' of a in the order perm (position k holds row perm[k] of a, 0-based) in export form: row k
// holds its pivot, then l(j, k) for j > k, the last column first.
sparse::IJA ldl_export(const dmat& a, const std::vector<int>& perm) {
  const int n = static_cast<int>(a.size());
  // All later indexes are positions in the elimination order, not rows of a. Whoever solves with
  // the factor therefore needs the matching iperm to get back to the original order.
  const dmat b = sub(a, perm, perm);
  dmat l = zeros(n, n);
  std::vector<double> d(n);
  for (int k = 0; k < n; ++k) {
    // The pivot is what remains of the diagonal after the earlier columns are taken out: b(k,k)
    // minus the sum of l(k,p)^2 d(p). Column k of l then follows from the same reduction divided
    // by d[k], so the columns must be computed in increasing k.
    double s = b[k][k];
    for (int p = 0; p < k; ++p) s -= l[k][p] * l[k][p] * d[p];
    d[k] = s;
    for (int j = k + 1; j < n; ++j) {
      double t = b[j][k];
      for (int p = 0; p < k; ++p) t -= l[j][p] * l[k][p] * d[p];
      l[j][k] = t / d[k];
    }
  }
  dmat rows = zeros(n, n);
  for (int k = 0; k < n; ++k) {
    rows[k][k] = d[k];
    // Column k of the lower factor becomes row k of the export, so the stored triangle is the
    // upper one.
    for (int j = k + 1; j < n; ++j) rows[k][j] = l[j][k];
  }
  sparse::IJA f;
  f.n = f.m = n;
  f.ia.vec().push_back(1);
  for (int k = 0; k < n; ++k) {
    // The pivot is written before the other entries and without the threshold, so each row has at
    // least one entry and its first is the diagonal. For the five-animal factor in small_pedigree,
    // row 1 gets the columns 1, 5, 4, 3, 2.
    f.ja.vec().push_back(k + 1);
    f.a.vec().push_back(d[k]);
    for (int j = n - 1; j > k; --j) {
      if (std::abs(rows[k][j]) < 1e-13) continue;
      f.ja.vec().push_back(j + 1);
      f.a.vec().push_back(rows[k][j]);
    }
    f.ia.vec().push_back(static_cast<std::int32_t>(f.ja.size()) + 1);
  }
  f.nnz = static_cast<std::int32_t>(f.ja.size());
  return f;
}

// Components of a small pedigree with their dense A22 inverse. Animals 1..8 (sire, dam):
// 3 (1,2), 4 (1,-), 5 (3,4), 6 (3,2), 7 (5,6), 8 (-,6); genotyped in this order: 7, 5, 8.
struct pedigree_case {
  // The blocks of the full A-inverse split by genotyped (2) and non-genotyped (1) animals. Rows
  // and columns of group 2 follow the genotyped order 7, 5, 8, and those of group 1 follow 1, 2,
  // 3, 4, 6.
  a22i_components c;
  // The inverse of the genotyped part of A itself, in the same order 7, 5, 8. It is computed
  // without the blocks, so it can serve as an independent check on products formed from them.
  dmat a22inv;
  std::int32_t ngen = 0, nnon = 0;
};

// Builds the dense relationship matrix, inverts it whole, and cuts the blocks from that inverse.
// The reference a22inv comes from inverting the genotyped submatrix directly, which is a different
// matrix from the genotyped block of the full inverse.
pedigree_case small_pedigree() {
  const int sire[] = {0, 0, 0, 1, 1, 3, 3, 5, 0};
  const int dam[] = {0, 0, 0, 2, 0, 4, 2, 6, 6};
  const int n = 8;
  dmat a = zeros(n + 1, n + 1); // tabular method, index 0 unused
  for (int i = 1; i <= n; ++i) {
    const int s = sire[i], d = dam[i];
    // Relationships with older animals are the average of those with the two parents, an unknown
    // parent (0) counting as zero. Parents must have lower numbers than their offspring, so that
    // the entries read here are already filled.
    for (int j = 1; j < i; ++j) a[i][j] = a[j][i] = 0.5 * ((s ? a[j][s] : 0) + (d ? a[j][d] : 0));
    // The diagonal is one plus half the relationship between the parents. Animal 5 has parents 3
    // and 4, which share parent 1, so a[3][4] is 0.25 and its diagonal is 1.125.
    a[i][i] = 1.0 + (s && d ? 0.5 * a[s][d] : 0.0);
  }
  const std::vector<int> gen{7, 5, 8}, non{1, 2, 3, 4, 6};
  std::vector<int> all;
  for (int i = 1; i <= n; ++i) all.push_back(i);
  const dmat ainv_full = inverse(sub(a, all, all));
  std::vector<int> g0, n0;
  for (int g : gen) g0.push_back(g - 1);
  for (int k : non) n0.push_back(k - 1);

  pedigree_case p;
  p.ngen = 3;
  p.nnon = 5;
  p.a22inv = inverse(sub(a, gen, gen));
  // Only the upper triangle is stored. Animals 7 and 5 are linked as offspring and parent while 8
  // is linked to neither, so the row pointers are 1, 3, 4, 5 and the columns 1, 2, 2, 3.
  p.c.Ai22 = ija_of(sub(ainv_full, g0, g0), true);
  // Stored in full because the block is rectangular: three genotyped rows by five non-genotyped
  // columns. Its pattern has five entries: animal 6 for row 7, animals 3, 4 and 6 for row 5, and
  // animal 6 for row 8.
  p.c.Ai21 = ija_of(sub(ainv_full, g0, n0), false);
  // A deliberately scrambled elimination order, so that a reader or solver that ignored iperm or
  // used it in the wrong direction would give wrong products.
  const std::vector<int> perm{2, 4, 0, 3, 1};
  p.c.Ai11f = ldl_export(sub(ainv_full, n0, n0), perm);
  p.c.iperm.allocate(p.nnon);
  // iperm is the inverse of perm in one-based form: it gives the position in the factor for each
  // original row. With this perm it becomes 3, 5, 1, 4, 2.
  for (int k = 0; k < p.nnon; ++k) p.c.iperm(perm[k] + 1) = k + 1;
  p.c.A22iD.allocate(p.ngen);
  for (int k = 0; k < p.ngen; ++k) p.c.A22iD(k + 1) = p.a22inv[k][k];
  return p;
}

// y = A22-inverse x from the components, as the solves apply them.
std::vector<double> a22i_times(const a22i_components& c, const std::vector<double>& x) {
  // The product uses the block identity A22-inverse = Ai22 - Ai21 Ai11-inverse Ai12. This first
  // part is Ai22 x, and the steps below subtract the second part without forming Ai11-inverse.
  rt::Array<double> p = sparse::mult_ija_vec(c.Ai22, x);
  std::vector<double> t(static_cast<std::size_t>(c.Ai21.m), 0.0);
  // The transposed product gives Ai12 x, so t has one element per non-genotyped animal while x has
  // one per genotyped animal.
  sparse::add_mult_ija_vec(true, 1.0, c.Ai21, x, t);
  // Solves in place: t goes in as the right-hand side and comes out as Ai11-inverse Ai12 x. The
  // factor is in elimination order, and iperm links it to the order of t.
  sparse::solve_ldl_ija(c.Ai11f, t, {}, c.iperm.vec());
  std::vector<double> y(p.begin(), p.end());
  sparse::add_mult_ija_vec(false, -1.0, c.Ai21, t, y);
  return y;
}

// Components of the given counts without meaning: identity factor and blocks, iperm 1..count.
a22i_components plain(std::int32_t nnon, std::int32_t ngen, std::int32_t iperm_count, std::int32_t diag_count) {
  auto identity = [](std::int32_t n) {
    sparse::IJA m;
    m.n = m.m = m.nnz = n;
    for (std::int32_t i = 1; i <= n; ++i) {
      m.ia.vec().push_back(i);
      m.ja.vec().push_back(i);
      m.a.vec().push_back(1.0);
    }
    m.ia.vec().push_back(n + 1);
    return m;
  };
  a22i_components c;
  c.Ai11f = identity(nnon);
  c.Ai22 = identity(ngen);
  c.Ai21 = identity(ngen);
  // Only the column count changes, so the entries stay on columns 1..ngen. They lie inside the
  // block only when ngen is not above nnon; the one case that breaks this expects the size check
  // to stop the read.
  c.Ai21.m = nnon;
  c.iperm.allocate(iperm_count);
  for (std::int32_t i = 1; i <= iperm_count; ++i) c.iperm(i) = i;
  c.A22iD.allocate(diag_count, 1, 2.0);
  return c;
}

// ---------------------------------------------------------------------------------------------
// Files

// The payloads of the records of a binary file; every length word checked.
std::vector<std::string> records_of(const std::string& f) {
  std::vector<std::string> r;
  std::size_t p = 0;
  while (p < f.size()) {
    std::int32_t lead = 0, trail = 0;
    std::memcpy(&lead, f.data() + p, 4);
    EXPECT_GE(lead, 0);
    // The size is checked before the payload and the trailing length are touched. A damaged length
    // then ends the walk with a test failure instead of a read past the end of the string.
    if (lead < 0 || p + 8 + static_cast<std::size_t>(lead) > f.size()) {
      ADD_FAILURE() << "broken record at byte " << p;
      break;
    }
    r.push_back(f.substr(p + 4, static_cast<std::size_t>(lead)));
    std::memcpy(&trail, f.data() + p + 4 + lead, 4);
    EXPECT_EQ(trail, lead) << "record " << r.size();
    p += 8 + static_cast<std::size_t>(lead);
  }
  return r;
}

// The counterpart of records_of. The length words are computed from the payloads, so a test can
// shorten, extend or drop a record and still get a file with consistent framing.
std::string file_of(const std::vector<std::string>& records) {
  std::string f;
  for (const std::string& r : records) {
    const auto n = static_cast<std::int32_t>(r.size());
    f.append(reinterpret_cast<const char*>(&n), 4);
    f += r;
    f.append(reinterpret_cast<const char*>(&n), 4);
  }
  return f;
}

template <class T>
T value_at(const std::string& record, std::size_t k = 0) {
  T v;
  // Copied byte by byte because a value inside a string need not be aligned for its type. The
  // index k counts values of type T, not bytes.
  std::memcpy(&v, record.data() + k * sizeof(T), sizeof(T));
  return v;
}

std::string i10(long v) {
  const std::string s = std::to_string(v);
  // Right-aligns in a field of ten, matching the integer lines of the text form. The number must
  // fit in ten characters, because the unsigned difference would wrap around otherwise.
  return std::string(10 - s.size(), ' ') + s;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) {
    s += l;
    s += '\n';
  }
  return s;
}

void expect_same_ija(const sparse::IJA& got, const sparse::IJA& want, double tol, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(got.n, want.n);
  EXPECT_EQ(got.m, want.m);
  EXPECT_EQ(got.nnz, want.nnz);
  // The reader must leave the flag cleared even if the target had it set before, as in the
  // round-trip test.
  EXPECT_FALSE(got.sorted);
  EXPECT_EQ(got.ia.vec(), want.ia.vec());
  EXPECT_EQ(got.ja.vec(), want.ja.vec());
  // Fatal, because the loop below indexes both arrays up to the wanted size.
  ASSERT_EQ(got.a.size(), want.a.size());
  for (std::int64_t k = 1; k <= want.a.size(); ++k) {
    if (tol == 0) EXPECT_EQ(got.a(k), want.a(k)) << k;
    else EXPECT_NEAR(got.a(k), want.a(k), tol) << k;
  }
}

void expect_same(const a22i_components& got, const a22i_components& want, double tol) {
  expect_same_ija(got.Ai11f, want.Ai11f, tol, "Ai11f");
  expect_same_ija(got.Ai21, want.Ai21, tol, "Ai21");
  expect_same_ija(got.Ai22, want.Ai22, tol, "Ai22");
  EXPECT_EQ(got.iperm.vec(), want.iperm.vec());
  ASSERT_EQ(got.A22iD.size(), want.A22iD.size());
  for (std::int64_t k = 1; k <= want.A22iD.size(); ++k) {
    if (tol == 0) EXPECT_EQ(got.A22iD(k), want.A22iD(k)) << k;
    else EXPECT_NEAR(got.A22iD(k), want.A22iD(k), tol) << k;
  }
}

class A22iFile : public ::testing::Test {
protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void save(const a22i_components& c, const std::string& name, bool binary, double omega = 1.0) {
    // The trailing blanks are part of the test: the files are read back under the unpadded name,
    // so the writer has to trim its file name.
    pedigree::save_a22i_components(c, path(name) + "   ", binary, omega);
  }
  // Reads into c with A22iD allocated for ngen (filled with fill); the printed lines, stop and status.
  testsupport::captured read(a22i_components& c, const std::string& name, bool binary, std::int32_t ngen,
                             std::int32_t& nnon_cur, double omega = 1.0, double fill = -7.0) {
    // The caller owns the allocation of the diagonal, so it happens before the read. The fill
    // value lets a test tell elements that were written from those left alone.
    c.A22iD.allocate(ngen, 1, fill);
    return capture_stdout([&] { pedigree::read_a22i_components(c, path(name), binary, omega, ngen, nnon_cur); });
  }
  testsupport::TempDir dir_;
};

// ---------------------------------------------------------------------------------------------
// Layout

TEST_F(A22iFile, BinaryFileHoldsTheTwentyThreeRecordsOfTheLayout) {
  pedigree_case p = small_pedigree();
  a22i_components empty21 = p.c; // an Ai21 without entries: empty column and value records
  empty21.Ai21.nnz = 0;
  empty21.Ai21.ia.fill(1);
  empty21.Ai21.ja.clear();
  empty21.Ai21.a.clear();
  for (const a22i_components* c : {&p.c, &empty21}) {
    dir_.write("c.bin", std::string(100000, 'x')); // replaced, not overwritten in place
    save(*c, "c.bin", true, 0.5);
    const std::vector<std::string> r = records_of(dir_.read("c.bin"));
    ASSERT_EQ(r.size(), 23u);
    const sparse::IJA* m[] = {&c->Ai11f, &c->Ai21, &c->Ai22};
    // Expected payload sizes in bytes: first the tag and one double for omega, then five records a
    // block, then three each for iperm and the diagonal, giving 2 + 15 + 6 = 23. For Ai22 with n =
    // 3 and nnz = 4 the five are 6, 12, 16, 16 and 32.
    std::vector<std::size_t> want{6, 8};
    for (const sparse::IJA* b : m) {
      const auto n = static_cast<std::size_t>(b->n), nnz = static_cast<std::size_t>(b->nnz);
      want.insert(want.end(), {6, 12, 4 * (n + 1), 4 * nnz, 8 * nnz});
    }
    want.insert(want.end(), {6, 4, 4 * 5, 6, 4, 8 * 3});
    for (std::size_t k = 0; k < 23; ++k) EXPECT_EQ(r[k].size(), want[k]) << "record " << k + 1;
    EXPECT_EQ(r[0], "A22ISP");
    EXPECT_EQ(value_at<double>(r[1]), 0.5);
    EXPECT_EQ(r[2], "Ai11f ");
    EXPECT_EQ(r[7], "Ai21  ");
    EXPECT_EQ(r[12], "Ai22  ");
    EXPECT_EQ(r[17], "iperm ");
    EXPECT_EQ(r[20], "A22iD ");
    for (int b = 0; b < 3; ++b) {
      // Block b starts at record index 2 + 5b with its tag, so the header with n, m and nnz is at
      // 3 + 5b and the row pointers at 4 + 5b.
      const std::string& h = r[3 + 5 * b];
      EXPECT_EQ(value_at<std::int32_t>(h, 0), m[b]->n);
      EXPECT_EQ(value_at<std::int32_t>(h, 1), m[b]->m);
      EXPECT_EQ(value_at<std::int32_t>(h, 2), m[b]->nnz);
      const std::string& ia = r[4 + 5 * b];
      for (std::int32_t i = 0; i <= m[b]->n; ++i) EXPECT_EQ(value_at<std::int32_t>(ia, i), m[b]->ia(i + 1));
    }
    EXPECT_EQ(value_at<std::int32_t>(r[18]), 5);
    EXPECT_EQ(value_at<std::int32_t>(r[19], 0), c->iperm(1));
    EXPECT_EQ(value_at<std::int32_t>(r[21]), 3);
    EXPECT_EQ(value_at<double>(r[22], 2), c->A22iD(3));
  }
}

TEST_F(A22iFile, TextFileHasOneLinePerItemAndSixCharacterTags) {
  pedigree_case p = small_pedigree();
  save(p.c, "c.txt", false, 0.5);
  const std::vector<std::string> l = lines_of(dir_.read("c.txt"));
  const a22i_components& c = p.c;
  // Counts the lines outside the three blocks: first tag and omega, five iperm values with their
  // tag and count, and three diagonal values with theirs. Each block adds a tag, a header, n + 1
  // row pointers, and nnz lines each for columns and values.
  std::size_t want = 2 + 5 + 2 + 3 + 2;
  for (const sparse::IJA* b : {&c.Ai11f, &c.Ai21, &c.Ai22}) want += static_cast<std::size_t>(b->n + 3 + 2 * b->nnz);
  ASSERT_EQ(l.size(), want);
  EXPECT_EQ(l[0], "A22ISP");
  EXPECT_EQ(l[1], "      0.500000000000");
  std::size_t at = 2;
  for (const auto& [tag, b] : {std::pair{"Ai11f ", &c.Ai11f}, std::pair{"Ai21  ", &c.Ai21}, std::pair{"Ai22  ", &c.Ai22}}) {
    EXPECT_EQ(l[at], tag);
    EXPECT_EQ(l[at + 1], i10(b->n) + i10(b->m) + i10(b->nnz));
    EXPECT_EQ(l[at + 2], i10(1));
    // The row pointers fill lines at + 2 to at + 2 + n, so the columns begin at at + 3 + n and
    // this is the last of them.
    EXPECT_EQ(l[at + 3 + b->n + b->nnz - 1], i10(b->ja(b->nnz)));
    at += 2 + static_cast<std::size_t>(b->n + 1 + 2 * b->nnz);
  }
  const std::size_t iperm_at = at;
  EXPECT_EQ(l[iperm_at], "iperm ");
  EXPECT_EQ(l[iperm_at + 1], i10(5));
  EXPECT_EQ(l[iperm_at + 7], "A22iD ");
  EXPECT_EQ(l[iperm_at + 8], i10(3));
  char v[32];
  std::snprintf(v, sizeof v, "%20.12f", c.A22iD(1));
  EXPECT_EQ(l[iperm_at + 9], v);

  // Each empty array takes one empty line.
  a22i_components e = plain(2, 1, 2, 1);
  // Only the count and the row pointers change; the column and value arrays keep their one entry.
  // The empty lines expected below therefore also show that the writer goes by nnz, not by array
  // length.
  e.Ai21.nnz = 0;
  e.Ai21.ia.fill(1);
  save(e, "e.txt", false);
  const std::vector<std::string> le = lines_of(dir_.read("e.txt"));
  // Ai11f has 2 + 3 + 4 lines. Ai21 has tag, header, two row pointers and two empty lines, and
  // starts at 2 + 9 = 11, which puts its empty lines at 15 and 16.
  ASSERT_EQ(le.size(), 2u + (2 + 3 + 4) + (1 + 3 + 2) + (1 + 3 + 2) + 4 + 3);
  EXPECT_EQ(le[11], "Ai21  ");
  EXPECT_EQ(le[12], "         1         2         0");
  EXPECT_EQ(le[15], "");
  EXPECT_EQ(le[16], "");
}

TEST_F(A22iFile, TextValuesTooWideForTheFieldGoInExponentFormAndReadBack) {
  pedigree_case p = small_pedigree();
  a22i_components& c = p.c;
  // The fixed form has 20 characters with 12 decimals, leaving seven before the point, sign
  // included. This value has eight digits, and the next has seven digits plus a sign, so both are
  // too wide; 9999999.25 and -999999.125 fill the field exactly.
  c.A22iD(1) = 12345678.901234567;
  c.A22iD(2) = -2345678.5;
  c.A22iD(3) = 9999999.25;
  c.Ai22.a(1) = -999999.125;
  c.Ai22.a(2) = 3.5e250;
  save(c, "c.txt", false);
  const std::string text = dir_.read("c.txt");
  EXPECT_EQ(text.find('*'), std::string::npos);
  const std::vector<std::string> l = lines_of(text);
  EXPECT_EQ(l[l.size() - 3], "  1.2345678901234567E+07");
  EXPECT_EQ(l[l.size() - 2], " -2.3456785000000000E+06");
  EXPECT_EQ(l[l.size() - 1], "9999999.250000000000");
  a22i_components back;
  std::int32_t nnon = p.nnon;
  const auto r = read(back, "c.txt", false, p.ngen, nnon);
  ASSERT_FALSE(r.stopped) << r.out;
  // Exact equality is justified: 17 significant digits identify a double, and the values kept in
  // fixed form need no more than three decimals.
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(back.A22iD(k), c.A22iD(k)) << k;
  EXPECT_EQ(back.Ai22.a(1), -999999.125);
  EXPECT_EQ(back.Ai22.a(2), 3.5e250);
}

// ---------------------------------------------------------------------------------------------
// Round trips and products

TEST_F(A22iFile, RoundTripReplacesEarlierContentsAndGivesTheA22Inverse) {
  const pedigree_case p = small_pedigree();
  for (const bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    save(p.c, "c", binary);
    // The target starts with other sizes and with the sorted flags set, so leftovers from before
    // the read would show up in the comparison.
    a22i_components back = plain(9, 4, 9, 4); // replaced, not merged
    back.Ai22.sorted = back.Ai21.sorted = true;
    std::int32_t nnon = p.nnon;
    const auto r = read(back, "c", binary, p.ngen, nnon);
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(nnon, p.nnon);
    // Binary values must match bit for bit in value. The text form rounds to 12 decimals, which
    // moves a value by at most half a unit in the last place, 5e-13.
    expect_same(back, p.c, binary ? 0.0 : 5e-13);

    const std::vector<double> x{1.0, -2.0, 0.5};
    const std::vector<double> y = a22i_times(back, x);
    for (int i = 0; i < 3; ++i) {
      double want = 0;
      for (int j = 0; j < 3; ++j) want += p.a22inv[i][j] * x[j];
      EXPECT_NEAR(y[i], want, 1e-10) << i;
    }
  }
}

TEST_F(A22iFile, ReaderTakesAnyLayoutThatStartsEachReadOnANewLine) {
  // Several values a line, words after the last value, blank lines inside a read, an old first tag.
  const std::string text = "Sparse whatever\n"
                           "Ai11f\n 1 1 1 extra\n1 2\n1\n4.0\n"
                           "x\n1 1 1\n1\n\n  2\n1\n-0.5\n"
                           "Ai22\n1 1 2 \n1\n3\n1 1\n2.0 9.0\n"
                           "iperm\n1\n1\n"
                           "A22iD\n1\n1.9375 0\n";
  // The old first tag is followed directly by the first block, with no omega line. Ai22 holds
  // column 1 twice in its single row, and the duplicates are read as they stand.
  dir_.write("free.txt", text);
  a22i_components c;
  std::int32_t nnon = 1;
  const auto r = read(c, "free.txt", false, 1, nnon, 2.0);
  ASSERT_FALSE(r.stopped) << r.out;
  // Nothing is printed although the current omega is 2, because a file with the old tag carries no
  // saved omega to report.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(c.Ai11f.ia.vec(), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(c.Ai11f.a(1), 4.0);
  EXPECT_EQ(c.Ai21.ia.vec(), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(c.Ai21.a(1), -0.5);
  EXPECT_EQ(c.Ai22.ia.vec(), (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(c.Ai22.a.vec(), (std::vector<double>{2.0, 9.0}));
  EXPECT_EQ(c.A22iD(1), 1.9375);
}

TEST_F(A22iFile, OldFirstTagChangedBlockTagsAndLongerRecordsAreReadAlike) {
  const pedigree_case p = small_pedigree();
  save(p.c, "c.bin", true);
  save(p.c, "c.txt", false);
  const std::vector<std::string> rec = records_of(dir_.read("c.bin"));
  const std::vector<std::string> lin = lines_of(dir_.read("c.txt"));
  struct Case {
    const char* what;
    bool binary;
    std::function<std::string()> file;
  };
  const Case cases[] = {
      {"binary Sparse", true,
       [&] {
         auto r = rec;
         r[0] = "Sparse";
         // The old form has no omega record, so changing the tag alone would leave the reader one
         // record out of step.
         r.erase(r.begin() + 1);
         return file_of(r);
       }},
      {"binary Ai21 tag overwritten", true,
       [&] {
         auto r = rec;
         r[7] = "Qq99qq";
         return file_of(r);
       }},
      {"binary records longer than read", true,
       [&] {
         auto r = rec;
         // file_of writes length words that include the extra bytes, so the reader has to take the
         // leading part it needs and skip to the end of the record.
         r[0] += "xy";
         r[3] += std::string(8, '\7');
         return file_of(r);
       }},
      {"text Sparse", false,
       [&] {
         auto l = lin;
         l[0] = "Sparse";
         l.erase(l.begin() + 1);
         return join_lines(l);
       }},
      {"text Ai21 tag overwritten", false,
       [&] {
         auto l = lin;
         for (auto& s : l)
           if (s == "Ai21  ") s = "zzzzzz";
         return join_lines(l);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    dir_.write("edited", k.file());
    a22i_components back;
    std::int32_t nnon = p.nnon;
    // The current omega of 2 should print nothing here: the files hold either no omega or the
    // saved value 1, and the note depends on the saved one.
    const auto r = read(back, "edited", k.binary, p.ngen, nnon, 2.0);
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(r.out, "");
    expect_same(back, p.c, k.binary ? 0.0 : 5e-13);
  }
}

// ---------------------------------------------------------------------------------------------
// Omega note

TEST_F(A22iFile, OmegaNoteTellsWhatTheSavedOmegaMeans) {
  const std::string note = " * NOTE: Omega was already applied to the A22-inverse on saving this file: (omega=";
  const std::string also = " *       but omega is also specified in the current parameter file: (omega=";
  const std::string final_omega = " *       so the final omega should be ";
  struct Case {
    bool binary;
    double saved, current;
    std::vector<std::string> lines;
  };
  // The first note appears only when the saved omega differs from 1, and the other two lines only
  // when the current one does as well. The final value is the product, 0.5 * 2 = 1. Binary files
  // print three decimals and text files four.
  const Case cases[] = {
      {true, 0.5, 2.0, {"", note + "   0.500)", also + "   2.000)", final_omega + "   1.000."}},
      {true, 0.5, 1.0, {"", note + "   0.500)"}},
      {false, 0.5, 2.0, {"", note + "  0.5000)", also + "  2.0000)", final_omega + "  1.0000."}},
      {true, 1.0, 2.0, {}},
      {false, 1.0, 3.0, {}},
  };
  const a22i_components c = plain(3, 2, 3, 2);
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.saved) + " " + std::to_string(k.current));
    save(c, "c", k.binary, k.saved);
    a22i_components back;
    std::int32_t nnon = 3;
    const auto r = read(back, "c", k.binary, 2, nnon, k.current);
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(lines_of(r.out), k.lines);
    EXPECT_EQ(back.A22iD(1), 2.0); // the reader scales nothing
  }
}

// ---------------------------------------------------------------------------------------------
// Counts against the run

TEST_F(A22iFile, ReducedPedigreeFilesAndSizeMismatches) {
  const std::string mismatch = "ERROR: size mismatch between current and saved data.";
  struct Case {
    const char* what;
    a22i_components file;
    std::int32_t ngen, nnon_cur;
    bool accepted;
    // The count after the call: replaced by the saved one when a reduced-pedigree file is
    // accepted, and unchanged when the read stops.
    std::int32_t nnon_after;
    std::vector<std::string> tokens; // the printed lines as tokens
  };
  a22i_components other_m = plain(800, 5, 800, 5);
  // The column count of Ai21 now disagrees with the 800 rows of the factor, although the factor
  // and iperm both match the run. The file contradicts itself, so it must be refused, not taken as
  // a reduced pedigree.
  other_m.Ai21.m = 801;
  const Case cases[] = {
      {"reduced pedigree", plain(800, 5, 800, 5), 5, 1000, true, 800,
       {"", "This file seems to be created based on reduced pedigree.", "The number of non-genotyped animals= 800"}},
      {"iperm count differs", plain(800, 5, 799, 5), 5, 1000, false, 1000,
       {"", mismatch, "genotyped animals... current vs saved : 5 5",
        "non-genotyped animals... current vs saved: 1000 800"}},
      {"Ai21 columns differ", other_m, 5, 800, false, 800,
       {"", mismatch, "genotyped animals... current vs saved : 5 5",
        "non-genotyped animals... current vs saved: 800 800"}},
      {"fewer genotyped saved", plain(30, 499, 30, 499), 500, 30, false, 30,
       {"", mismatch, "genotyped animals... current vs saved : 500 499",
        "non-genotyped animals... current vs saved: 30 30"}},
      {"diagonal longer than ngen", plain(30, 4, 30, 5), 4, 30, false, 30,
       {"", mismatch, "genotyped animals... current vs saved : 4 4",
        "non-genotyped animals... current vs saved: 30 30"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    save(k.file, "c.bin", true);
    a22i_components back;
    std::int32_t nnon = k.nnon_cur;
    const auto r = read(back, "c.bin", true, k.ngen, nnon);
    EXPECT_EQ(r.stopped, !k.accepted) << r.out;
    if (!k.accepted) {
      EXPECT_EQ(r.status, rt::exit_stop);
    }
    EXPECT_EQ(nnon, k.nnon_after);
    std::vector<std::string> got;
    for (const std::string& l : lines_of(r.out)) got.push_back(token_line(l));
    EXPECT_EQ(got, k.tokens);
    // No diagonal value lands in a vector that does not fit the file.
    if (!k.accepted && k.file.A22iD.size() > k.ngen) {
      for (double v : back.A22iD) EXPECT_EQ(v, -7.0);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Indexes the solves rely on

TEST_F(A22iFile, RowPointersColumnIndicesAndIpermAreCheckedNamingTheBlock) {
  struct Case {
    const char* block;
    std::function<void(a22i_components&)> spoil;
  };
  // Each change alters index values but leaves n, m, nnz and the array lengths alone, so the size
  // checks pass and the stop must come from the index checks. Raising the last pointer of Ai22
  // from 5 to 6, for instance, breaks its match with nnz + 1.
  const Case cases[] = {
      {"Ai11f", [](a22i_components& c) { c.Ai11f.ia(1) = 2; }},
      {"Ai11f", [](a22i_components& c) { c.Ai11f.ia(3) = c.Ai11f.ia(2); }}, // row 2 without its pivot
      {"Ai11f", [](a22i_components& c) { c.Ai11f.ja(c.Ai11f.nnz) = 6; }},
      {"Ai21", [](a22i_components& c) { c.Ai21.ja(2) = 0; }},
      {"Ai21", [](a22i_components& c) { c.Ai21.ja(1) = c.Ai21.m + 1; }},
      {"Ai21", [](a22i_components& c) { c.Ai21.ia(2) = c.Ai21.ia(3) + 1; }},
      {"Ai22", [](a22i_components& c) { c.Ai22.ia(c.Ai22.n + 1) += 1; }},
      {"Ai22", [](a22i_components& c) { c.Ai22.ja(c.Ai22.nnz) = 4; }},
      {"iperm", [](a22i_components& c) { c.iperm(2) = c.iperm(1); }},
      {"iperm", [](a22i_components& c) { c.iperm(5) = 0; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.block);
    pedigree_case p = small_pedigree();
    k.spoil(p.c);
    save(p.c, "c.bin", true);
    a22i_components back;
    std::int32_t nnon = p.nnon;
    const auto r = read(back, "c.bin", true, p.ngen, nnon);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, rt::exit_stop);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the wording after the block name free.
    EXPECT_EQ(r.out.rfind(" ERROR: invalid A22icomponents file: block " + std::string(k.block) + ":", 0), 0u)
        << r.out;
  }
}

// ---------------------------------------------------------------------------------------------
// Stops and input failures

TEST_F(A22iFile, MissingFileWrongFirstTagAndUnreadableFilesStop) {
  const pedigree_case p = small_pedigree();
  save(p.c, "c.bin", true);
  save(p.c, "c.txt", false);
  const std::string bin = dir_.read("c.bin"), txt = dir_.read("c.txt");
  std::vector<std::string> rec = records_of(bin);
  rec[0] = "A22ISQ";
  const std::string wrong_bin = file_of(rec);
  rec = records_of(bin);
  rec[3].resize(8); // a header record shorter than its three counts
  const std::string short_header = file_of(rec);
  std::vector<std::string> lin = lines_of(txt);
  // The first line is six characters and a newline, so position 7 is where the omega line starts.
  const std::string wrong_txt = "A22ISQ\n" + txt.substr(7);
  // Line index 5 is the second row pointer of Ai11f, after the first tag, omega, the block tag,
  // the header and the first pointer. The word starts with a digit, so a reader that stopped
  // quietly at the letter would miss the error.
  lin[5] = "  1x";
  const std::string bad_word = join_lines(lin);

  struct Case {
    const char* what;
    std::string file; // empty: no file
    bool binary;
    int status;
    std::string out;
  };
  // Bad content stops with exit_stop and a message, while failing input ends with exit_io. Cutting
  // 12 bytes from the binary file removes the closing length and the last double; cutting 30 from
  // the text removes the last 21-byte line and part of the one before. Read as binary, the text's
  // first four characters form a length far beyond the file size.
  const Case cases[] = {
      {"missing", "", true, rt::exit_io, "ERROR: No A22icomponents file... " + path("none")},
      {"binary first tag", wrong_bin, true, rt::exit_stop, "ERROR: invalid A22icomponents file."},
      {"text first tag", wrong_txt, false, rt::exit_stop, "ERROR: invalid A22icomponents file."},
      {"binary file ends early", bin.substr(0, bin.size() - 12), true, rt::exit_io, ""},
      {"binary short record", short_header, true, rt::exit_io, ""},
      {"text file ends early", txt.substr(0, txt.size() - 30), false, rt::exit_io, ""},
      {"text word not a number", bad_word, false, rt::exit_io, ""},
      {"text file read as binary", txt, true, rt::exit_io, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string name = k.file.empty() ? "none" : "f";
    if (!k.file.empty()) dir_.write(name, k.file);
    a22i_components back;
    std::int32_t nnon = p.nnon;
    const auto r = read(back, name, k.binary, p.ngen, nnon);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(token_line(r.out), token_line(k.out));
  }
}

TEST_F(A22iFile, WriterStopsOnArraysShorterThanTheirHeader) {
  pedigree_case p = small_pedigree();
  // The header would now announce one entry more than the column and value arrays hold. The writer
  // must stop and name the block before reading past their ends.
  p.c.Ai21.nnz += 1;
  const auto r = capture_stdout([&] { save(p.c, "c.bin", true); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.out.rfind(" save_a22i_components: block Ai21 ", 0), 0u) << r.out;
}

} // namespace
