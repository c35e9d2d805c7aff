// The varnex driver: layout of the work vector, storage tests and statuses, the ordering file,
// the saved form of a factorization, and the dispatch of every option to its kernels.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/timers.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"
#include "varnex.hpp"
#include "varnex_ordering/ordering.hpp"
#include "varnex_ordering/view.hpp"

namespace varnex {

using i32 = std::int32_t;
using i64 = std::int64_t;

namespace {

// Positions in the work vector are added up in 64 bits and tested against this limit before they
// are stored in 32-bit fields such as need.
constexpr i64 i4max = std::numeric_limits<i32>::max();
// Marks of the minimum degree ordering stay below this value (the ordering takes more when n
// reaches it, so that tags never meet the vertex numbers).
constexpr i32 ordering_maxint = 9999999;

// A permutation of 1..n and its inverse.
bool valid_permutation(i32 n, ci4span perm, ci4span iperm) {
  // The range test on v must come first, because v then indexes iperm. Matching each k through
  // both arrays also rules out duplicates: two k with the same v would need two values in iperm[v
  // - 1]. For n = 3, perm 2 3 1 passes only with iperm 3 1 2. An empty permutation passes.
  for (i32 k = 1; k <= n; ++k) {
    const i32 v = perm[k - 1];
    if (v < 1 || v > n || iperm[v - 1] != k) return false;
  }
  return true;
}

// One call of the driver: its arguments, the layout, and the storage rules.
struct call {
  i32 option, n, nnz;
  i4span ia, ja;
  r8span a, sol;
  // A reference to the caller's variable, as are need and rank, so a handler reports its outcome
  // by assigning here.
  i32& flag;
  i32 io, IOOR, free;
  i32& need;
  i4span is, iaux, iaux2;
  i32 nlist, nsol;
  cr8span rhs;
  i32 same;
  i32& rank;
  varnex_stats& st;
  varnex_layout L{};

  // pos is 1-based, and a negative count gives an empty span. The end is not tested here, so fits
  // or storage must have accepted the range beforehand.
  i4span ints(i64 pos, i64 count) const { return is.subspan(std::size_t(pos - 1), std::size_t(std::max<i64>(count, 0))); }
  // count is in doubles, each taking two 4-byte positions. pos must be odd: position 5 lies 16
  // bytes into the vector and is aligned for a double, position 6 lies 20 bytes in and is not.
  // This is why the starts of real areas go through odd().
  r8span reals(i64 pos, i64 count) const {
    return {reinterpret_cast<double*>(is.data() + (pos - 1)), std::size_t(std::max<i64>(count, 0))};
  }
  i4span perm() const { return ints(L.perm, n); }
  i4span iperm() const { return ints(L.iperm, n); }
  // The lengths come from statistics words 1 and 2, so the view matches L only while both describe
  // the same factorization.
  factor_view factor() const {
    const i32 maxju = st.i4(1), maxu = st.i4(2);
    return {n, ints(L.colptr, n + 1), ints(L.subptr, n + 1), ints(L.sub, maxju), reals(L.diag, n), reals(L.val, maxu)};
  }

  // Option 20 gives flag 201, where a shortage gives 2001. need is set to 0 because a larger work
  // vector would not help. It also keeps option 100, whose overflow flag is 1001, from being
  // classified as a request to grow.
  void overflow() {
    flag = option * 10 + 1;
    need = 0;
  }
  // Positions [1, end) must lie in the work vector.
  bool fits(i64 end) {
    // end is exclusive: with 50 positions, end = 51 still fits. Unlike storage, this test ignores
    // free, leaves the peak in word 3 alone and sets need only on a shortage.
    if (end > i4max) {
      overflow();
      return false;
    }
    if (end - 1 > i64(is.size())) {
      need = i32(end);
      flag = option * 100 + 1;
      return false;
    }
    return true;
  }
  // The storage test: need = needed; word 3 raised to the tested value; a shortage when free (or
  // the work vector itself) is below the tested value.
  bool storage(i64 needed, i64 tested, bool record = true) {
    if (tested > i4max) {
      overflow();
      return false;
    }
    // need is set on success as well. The peak is raised before the shortage test, so word 3 also
    // counts a request that was refused.
    need = i32(needed);
    if (record && tested > st.i4(3)) st.set_i4(3, i32(tested));
    if (free < tested || needed - 1 > i64(is.size())) {
      flag = option * 100 + 1;
      return false;
    }
    return true;
  }

  // The handlers return false after a shortage or an overflow and true otherwise, even when they
  // set a failure flag such as -1 or -52. The result therefore has to be read from flag; the
  // return value only decides whether varnex adds the call to the total time.
  bool run();
  bool ordering();
  void write_ordering(i32 bound);
  bool read_ordering();
  bool symbolic();
  bool numeric();
  bool sparse_solve();
  bool inverse_full();
  bool inverse_inplace();
  bool save_memory();
  bool restore_memory();
  void write_saved();
  bool read_saved();
  bool export_positions();
  bool product();
  bool block_product();
};

class cpu_clock {
public:
  cpu_clock() : t_(common::cputime()) {}
  double seconds() const { return double(common::cputime() - t_); }
private:
  float t_;
};

bool call::ordering() {
  // Counts perm and iperm (2n), xadj (n + 1), adjncy (2 nnz) and four work arrays of n, plus one
  // because the end is exclusive. With n = 4 and nnz = 10 this is 50: the work arrays start at
  // lists = 34 and end at position 49.
  const i64 needed = 7 * i64(n) + 2 + 2 * i64(nnz);
  if (!storage(needed, needed)) return false;
  const i64 lists = 3 * i64(n) + 2 + 2 * i64(nnz);
  const cpu_clock clock;
  auto xadj = ints(2 * i64(n) + 1, n + 1), adjncy = ints(3 * i64(n) + 2, 2 * i64(nnz));
  auto dhead = ints(lists, n), qsize = ints(lists + n, n), llist = ints(lists + 2 * i64(n), n),
       marker = ints(lists + 3 * i64(n), n);
  // dhead serves as scratch for the adjacency build before the ordering takes it over.
  build_adjacency(n, ia, ja, xadj, adjncy, dhead);
  i32 nofsub = 0;
  // iperm is passed before perm here, the reverse of the other calls that take both. Swapping them
  // would store the inverse ordering.
  GENMMD<i32>(n, xadj, adjncy, iperm(), perm(), 0, dhead, qsize, llist, marker, std::max(ordering_maxint, n + 1),
              nofsub);
  st.add_r8(21, clock.seconds());
  // The symbolic step reads this word as the room to reserve for the subscripts, so it must be set
  // before option 20 runs.
  st.set_i4(1, nofsub);
  write_ordering(nofsub);
  return true;
}

// The ordering file: a free-format record with n and the subscript bound, then perm followed by
// iperm as one stream of integers of width 7, ten a record (the records of the format (10i7)).
void call::write_ordering(i32 bound) {
  rt::rewind(IOOR);
  rt::write_list(IOOR, n, bound);
  // One span covers both arrays, which relies on iperm following perm directly in the layout.
  const i4span p = ints(1, 2 * i64(n));
  rt::text_writer out(IOOR);
  // A record ends after ten values or at the last one: n = 6 gives 12 values, written as records
  // of 10 and 2.
  for (std::size_t k = 0; k < p.size(); ++k) {
    rt::put_i(out, p[k], 7);
    if (k % 10 == 9 || k + 1 == p.size()) out.end_line();
  }
  // With n = 0 the loop ends no line, so one empty record is written here.
  if (p.empty()) out.end_line();
  out.close();
}

bool call::read_ordering() {
  if (!fits(2 * i64(n) + 1)) return false;
  rt::rewind(IOOR);
  i32 m = 0, bound = st.i4(1);
  rt::read_free(IOOR, m, bound);
  st.set_i4(1, bound);
  if (m != n) {
    // A size of 0 is reported by the flag alone, without a message.
    if (m != 0) {
      rt::write_list(io, "incorrect size of permutation vector");
      rt::write_list(io, "size ", m, " found; size ", n, " required");
    }
    flag = -1;
    return true;
  }
  // perm then iperm, ten values of width 7 a record.
  std::vector<i32> values(2 * std::size_t(n));
  std::string line;
  for (std::size_t at = 0; at < values.size(); at += 10) {
    if (rt::read_line(IOOR, line) != rt::ReadStatus::ok)
      rt::io_fail("varnex: the ordering on " + rt::name_of(IOOR) + " ends early");
    // The last record may be short: for n = 6 the second pass starts at 10 and expects only 2
    // values.
    std::span<i32> record(values.data() + at, std::min<std::size_t>(10, values.size() - at));
    if (rt::read_fixed(line, "(10i7)", record) == rt::ReadStatus::error)
      rt::io_fail("varnex: unreadable ordering record on " + rt::name_of(IOOR));
  }
  std::copy(values.begin(), values.end(), perm().begin());
  // Later steps use these values as indexes and bound as an array length, so both are checked
  // before either is relied on.
  if (!valid_permutation(n, perm(), iperm()) || bound < 0)
    rt::io_fail("varnex: the ordering on " + rt::name_of(IOOR) + " is not a permutation of 1.." + std::to_string(n));
  if (!rt::is_open(IOOR)) {
    rt::write_list(io, "error in unit IOOR ");
    flag = -2;
  }
  return true;
}

bool call::symbolic() {
  // The bound was left in word 1 by the ordering or by the ordering file. A negative one cannot
  // serve as a length and is treated as an overflow.
  const i32 bound = st.i4(1);
  if (bound < 0) {
    overflow();
    return false;
  }
  // base is the first position behind the subscript area, which starts at 4n + 3 and is given
  // bound entries. Behind it come xadj, adjncy and three work arrays of n. With n = 4, nnz = 10
  // and bound = 6, base is 25, work is 50, and the last array ends at 61, one below needed = 62.
  const i64 base = 4 * i64(n) + 3 + bound;
  const i64 needed = 8 * i64(n) + 4 + bound + 2 * i64(nnz);
  if (!storage(needed, needed)) return false;
  const cpu_clock clock;
  const i64 work = base + n + 1 + 2 * i64(nnz);
  auto xadj = ints(base, n + 1), adjncy = ints(base + n + 1, 2 * i64(nnz));
  // The adjacency is built anew: the ordering kept its copy from position 2n + 1 on, where the
  // column pointers now go, and an ordering read from a file leaves none.
  build_adjacency(n, ia, ja, xadj, adjncy, ints(work, n));
  // maxju goes in as the reserved length and comes back as the length that is stored for the
  // layout.
  i32 maxu = 0, maxju = bound, sflag = 0;
  const i64 counted = SMBFCT(n, xadj, adjncy, perm(), iperm(), ints(2 * i64(n) + 1, n + 1), maxu,
                             ints(3 * i64(n) + 2, n + 1), ints(4 * i64(n) + 3, bound), maxju, ints(work, n),
                             ints(work + n, n), ints(work + 2 * i64(n), n), sflag, module().max_factor_entries);
  // With sflag 1 the count stays at the -1 that varnex set on entry, which callers can take as
  // unknown.
  if (sflag != 1) module().symbolic_entries = counted;
  st.add_r8(22, clock.seconds());
  if (sflag == 1) {
    flag = 1;
    return true;
  }
  if (sflag == 2) {
    overflow();
    return false;
  }
  // Both sizes are stored only on success. The layout of later options is computed from them, so a
  // failed run must not replace them.
  st.set_i4(1, maxju);
  st.set_i4(2, maxu);
  return true;
}

bool call::numeric() {
  // Stage 1: B's lower triangle by columns, loaded onto the factor pattern.
  const i64 E = L.end;
  // Behind the factor lie n + 1 pointers and nnz row numbers, then nnz reals at V and n reals at
  // W. The reals take two positions each, hence the factor 2.
  const i64 V = odd(E + n + 1 + nnz), W = odd(V + 2 * i64(nnz));
  if (!storage(W + 2 * i64(n), W + 2 * i64(n))) return false;
  const factor_view fv = factor();
  const cpu_clock clock;
  load_lower_triangle(n, ia, ja, a, ints(E, n + 1), ints(E + n + 1, nnz), reals(V, nnz), fv.fac_diag, iperm(),
                      ints(W, n));
  load_factor_values(n, ints(E, n + 1), ints(E + n + 1, nnz), reals(V, nnz), fv, reals(W, n));
  // Stage 2: the factorization.
  const i64 T = odd(E + 2 * i64(n));
  if (!storage(T + 2 * i64(n), T + 2 * i64(n))) return false;
  // j counts in elimination order; perm turns it back into the row number of the caller's matrix.
  if (const i32 j = numeric_cholesky(fv, ints(E, n), ints(E + n, n), reals(T, n), pivot_tolerance, rank); j != 0) {
    rt::fail(" Matrix not semipositive-definite, row ", perm()[static_cast<std::size_t>(j - 1)]);
  }
  // The solves and products work on the LDL form, so the conversion belongs to this option and
  // must follow the factorization.
  cholesky_to_ldl(fv);
  st.add_r8(11, 1);
  st.add_r8(24, clock.seconds());
  return true;
}

bool call::sparse_solve() {
  const i64 E = L.end, R = odd(E + 2 * i64(n));
  const i32 nl = std::max(nlist, 0);
  const i64 F = R + 2 * i64(n);  // forward walk starts, then the permuted positions, then the path
  // The path lengths are not known yet, so 200 positions more than reported are tested as a
  // reserve. required_size adds the same 200 for flags 5101 and 5201, so a vector grown to its
  // result passes this test.
  if (!storage(F + 2 * i64(nl) + 1, F + 2 * i64(nl) + 201)) return false;
  auto parent = ints(E, n), marks = ints(E + n, n);
  auto w = reals(R, n);
  // Option 51 only prepares: option 52 finds the parent array, the marks and w at these same
  // positions. An option that writes scratch behind L.end, such as 50, destroys them, and 51 must
  // then run again before 52.
  if (option == 51) {
    etree_parents(n, parent, ints(L.colptr, n + 1), ints(L.sub, st.i4(1)), ints(L.subptr, n + 1));
    std::fill(marks.begin(), marks.end(), 0);
    std::fill(w.begin(), w.end(), 0.0);
    return true;
  }
  const cpu_clock clock;
  const bool own = same == 1;
  const i32 ns = own ? nl : std::max(nsol, 0);
  // The argument lengths and then the positions are tested before iperm is indexed with them. Flag
  // -52 is a failure that growing the work vector would not cure.
  if (i64(iaux.size()) < nl || i64(rhs.size()) < nl || i64(sol.size()) < ns || (!own && i64(iaux2.size()) < ns)) {
    flag = -52;
    return true;
  }
  auto in_range = [&](std::span<const i32> pos, i32 count) {
    return std::all_of(pos.begin(), pos.begin() + count, [&](i32 p) { return p >= 1 && p <= n; });
  };
  if (!in_range(iaux, nl) || (!own && !in_range(iaux2, ns))) {
    flag = -52;
    return true;
  }
  const auto ip = iperm();
  // Each path is counted and the room for it tested before it is written.
  auto fstarts = ints(F, nl + 1), plist = ints(F + nl + 1, nl);
  for (i32 k = 0; k < nl; ++k) plist[k] = ip[iaux[k] - 1];
  const i64 fpath_at = F + 2 * i64(nl) + 1;
  const i32 flen = etree_path_length(plist, nl, parent, marks);
  if (!storage(fpath_at + flen, fpath_at + flen)) return false;
  auto fpath = ints(fpath_at, flen);
  etree_paths(plist, nl, fstarts, fpath, parent, marks);
  // When the wanted entries are those of the right-hand side, both walks share one list and one
  // path. Otherwise the second set is placed directly behind the forward path, whose length must
  // therefore be known first.
  i4span bstarts = fstarts, slist = plist, bpath = fpath;
  i32 blen = flen, nbwalks = nl;
  if (!own) {
    const i64 B = fpath_at + flen;
    if (!storage(B + 2 * i64(ns) + 1, B + 2 * i64(ns) + 1)) return false;
    bstarts = ints(B, ns + 1);
    slist = ints(B + ns + 1, ns);
    for (i32 k = 0; k < ns; ++k) slist[k] = ip[iaux2[k] - 1];
    const i64 bpath_at = B + 2 * i64(ns) + 1;
    blen = etree_path_length(slist, ns, parent, marks);
    if (!storage(bpath_at + blen, bpath_at + blen)) return false;
    bpath = ints(bpath_at, blen);
    etree_paths(slist, ns, bstarts, bpath, parent, marks);
    nbwalks = ns;
  }
  // Only the entries on the two paths are cleared, which spares a pass over all n. This must
  // precede the loading of the right-hand side, whose positions would otherwise be wiped. If a
  // position occurs twice in iaux, the later value of rhs stands.
  for (i32 v : bpath) w[v - 1] = 0;
  for (i32 v : fpath) w[v - 1] = 0;
  for (i32 k = 0; k < nl; ++k) w[plist[k] - 1] = rhs[k];
  sparse_path_solve(nl, fstarts, fpath, nbwalks, bstarts, bpath, factor(), w);
  for (i32 k = 0; k < ns; ++k) sol[k] = w[slist[k] - 1];
  st.add_r8(13, 1);
  // Words 30 and 31 keep the largest list and backward path seen so far; words 32 to 35 add up
  // over the calls.
  st.set_r8(30, std::max(st.r8(30), double(nl)));
  st.set_r8(31, std::max(st.r8(31), double(blen)));
  st.add_r8(32, nl);
  st.add_r8(33, ns);
  st.add_r8(34, flen);
  st.add_r8(35, blen);
  st.add_r8(27, clock.seconds());
  return true;
}

bool call::inverse_full() {
  const i32 maxu = st.i4(2);
  // The block at R2 has room for n + maxu reals: one scratch array of maxu, followed by one of n.
  // tpn is the larger of n + maxu and nnz, so that one integer array can serve either length.
  const i64 E = L.end, nm = i64(n) + maxu, tpn = std::max<i64>(nm, nnz);
  const i64 R2 = odd(E + nm), R3 = odd(R2 + 2 * nm), tp = R3 + 2 * i64(n), marks = tp + n + 1 + tpn;
  const i64 R1 = odd(marks + 2 * i64(n));
  if (!storage(R1 + 2 * i64(n), R1 + 2 * i64(n))) return false;
  const cpu_clock clock;
  const inverse_full_scratch s{reals(R2, maxu), reals(R3, n), reals(R1, n), reals(R2 + 2 * i64(maxu), n),
                               ints(E, maxu),   ints(tp, n + 1), ints(tp + n + 1, tpn), ints(marks, n)};
  if (sparse_inverse_full(factor(), perm(), iperm(), s, ia, ja, a) < 0) {
    flag = -60;
    return true;
  }
  st.add_r8(15, 1);
  st.add_r8(26, clock.seconds());
  return true;
}

bool call::inverse_inplace() {
  // A1 and B1 hold n reals each, and C1 holds n + nnz integers. C1 needs no alignment but starts
  // on an even boundary of two reals anyway, as the end of B1.
  const i64 A1 = odd(L.end), B1 = odd(A1 + 2 * i64(n)), C1 = odd(B1 + 2 * i64(n));
  if (!storage(C1 + n + nnz, C1 + n + nnz)) return false;
  const cpu_clock clock;
  sparse_inverse_inplace(factor(), perm(), iperm(), reals(A1, n), reals(B1, n), ints(C1, n), ints(C1 + n, nnz), ia,
                         ja, a);
  st.add_r8(15, 1);
  st.add_r8(26, clock.seconds());
  return true;
}

// The seven areas of a factorization: [first, first + count) in 4-byte positions.
struct area {
  i64 first, count;
};
// Real areas count twice their length, since a double takes two positions. A padding position in
// front of the diagonal belongs to no area and is neither saved nor restored.
std::array<area, 7> factor_areas(i32 n, const varnex_layout& L, i32 maxju, i32 maxu) {
  return {{{L.perm, n},
           {L.iperm, n},
           {L.colptr, i64(n) + 1},
           {L.subptr, i64(n) + 1},
           {L.sub, maxju},
           {L.diag, 2 * i64(n)},
           {L.val, 2 * i64(maxu)}}};
}

bool call::save_memory() {
  const i64 needed = L.end + 4;
  // The peak in word 3 is not recorded for a save, so the statistics copied below stay those of
  // the factorization.
  if (!storage(needed, needed, false)) return false;
  if (i64(iaux.size()) < needed - 1 || iaux2.size() < 100) {
    flag = option * 100 + 1;
    return false;
  }
  // Each area keeps its work-vector position inside iaux, so a restore needs only the same layout
  // and no table of offsets.
  for (const area& r : factor_areas(n, L, st.i4(1), st.i4(2)))
    std::copy_n(is.begin() + (r.first - 1), r.count, iaux.begin() + (r.first - 1));
  std::memcpy(iaux2.data(), st.word.data(), sizeof st.word);
  return true;
}

bool call::restore_memory() {
  if (iaux2.size() < 100) {
    flag = option * 100 + 1;
    return false;
  }
  varnex_stats saved;
  std::memcpy(saved.word.data(), iaux2.data(), sizeof saved.word);
  // The layout made on entry came from the current statistics and may belong to another matrix, so
  // it is rebuilt from the saved sizes. The current statistics are replaced only after the tests
  // below, which leaves them intact when the vector is too small.
  L = make_layout(n, saved.i4(1), saved.i4(2));
  if (!L.ok) {
    overflow();
    return false;
  }
  if (!fits(L.end)) return false;
  if (i64(iaux.size()) < L.end - 1) {
    need = i32(L.end);
    flag = option * 100 + 1;
    return false;
  }
  st = saved;
  for (const area& r : factor_areas(n, L, st.i4(1), st.i4(2)))
    std::copy_n(iaux.begin() + (r.first - 1), r.count, is.begin() + (r.first - 1));
  return true;
}

void call::write_saved() {
  // The statistics come first, one 8-byte record a word, because the reader needs the two sizes in
  // them to find the areas. The areas follow with one 4-byte record a position, so a double is
  // split over two records.
  for (std::uint64_t w : st.word) rt::RecordOut().add(w).write(io);
  for (const area& r : factor_areas(n, L, st.i4(1), st.i4(2)))
    for (i64 p = r.first; p < r.first + r.count; ++p) rt::RecordOut().add(is[p - 1]).write(io);
}

bool call::read_saved() {
  std::vector<std::byte> rec;
  auto next = [&](std::size_t bytes) -> const std::byte* {
    if (rt::read_record(io, rec) != rt::ReadStatus::ok || rec.size() != bytes)
      rt::io_fail("varnex: the saved factorization on " + rt::name_of(io) + " is short or broken");
    return rec.data();
  };
  varnex_stats saved;
  for (auto& w : saved.word) std::memcpy(&w, next(8), 8);
  const i32 maxju = saved.i4(1), maxu = saved.i4(2);
  L = make_layout(n, maxju, maxu);
  if (!L.ok) {
    overflow();
    return false;
  }
  if (!fits(L.end)) return false;
  for (const area& r : factor_areas(n, L, maxju, maxu))
    for (i64 p = r.first; p < r.first + r.count; ++p) std::memcpy(&is[p - 1], next(4), 4);
  // Indexes read from the file are checked before any later option follows them.
  bool sound = valid_permutation(n, perm(), iperm());
  auto colptr = ints(L.colptr, n + 1), subptr = ints(L.subptr, n + 1), sub = ints(L.sub, maxju);
  sound = sound && (n == 0 || (colptr[0] == 1 && colptr[n] == i64(maxu) + 1));
  // Checks that each column's entries lie inside sub and strictly below the diagonal. Columns may
  // share subscripts: with n = 3, colptr 1 3 4 4, subptr starting 1 2 and sub 2 3, column 1 reads
  // rows 2 and 3, and column 2 reads row 3 from the second position. An empty column's subptr is
  // not looked at.
  for (i32 j = 1; sound && j <= n; ++j) {
    const i64 len = i64(colptr[j]) - colptr[j - 1];
    if (len < 0) sound = false;
    else if (len > 0 && (subptr[j - 1] < 1 || subptr[j - 1] + len - 1 > maxju)) sound = false;
    for (i64 t = 0; sound && t < len; ++t) {
      const i32 row = sub[subptr[j - 1] - 1 + t];
      sound = row > j && row <= n;
    }
  }
  if (!sound)
    rt::io_fail("varnex: the saved factorization on " + rt::name_of(io) + " does not fit a matrix of order " +
                std::to_string(n));
  st = saved;
  return true;
}

bool call::export_positions() {
  if (iaux.size() < 11) {
    flag = option * 100 + 1;
    need = 0;
    return false;
  }
  // Two sizes, the storage peak and nnz, then the starts of the seven areas. The positions fit 32
  // bits because varnex refuses a layout that does not before it gets here.
  const i64 v[11] = {st.i4(1), st.i4(2), st.i4(3), nnz, L.perm, L.iperm, L.colptr, L.subptr, L.sub, L.diag, L.val};
  for (int k = 0; k < 11; ++k) iaux[k] = i32(v[k]);
  return true;
}

// Options 90-98 and 100: one vector in elimination order, with the permutations the code asks.
bool call::product() {
  const i64 X1 = odd(L.end), Y1 = odd(X1 + 2 * i64(n));
  if (!fits(option == 100 ? odd(Y1 + 2 * i64(n)) : X1 + 2 * i64(n))) return false;
  // Variant 0 permutes before and after, 1 only before, 2 only after, 3 not at all. Option 97
  // gives 97 - 95 = 2: sol is copied as it stands, and the result is permuted back. Option 100
  // always does both.
  const int variant = option == 100 ? 0 : (option - (option < 95 ? 90 : 95));
  const bool pre = variant < 2, post = variant % 2 == 0;
  auto w = reals(X1, n);
  if (pre)
    scatter_perm_r8(n, sol, w, iperm());
  else
    copy_r8(n, sol, w);
  const factor_view fv = factor();
  if (option == 100) {
    auto y = reals(Y1, n);
    mult_fact(fv, w, y);
    copy_r8(n, y, w);
  } else if (option < 95) {
    mult_inv_fact_t(fv, w);
  } else {
    mult_inv_fact_n(fv, w);
  }
  if (post)
    scatter_perm_r8(n, w, sol, perm());
  else
    copy_r8(n, w, sol);
  return true;
}

bool call::block_product() {
  // iaux holds the number of vectors and the starting column. With fewer than two entries m is 0,
  // and the block is empty.
  const i32 m = iaux.size() >= 2 ? std::max(iaux[0], 0) : 0;
  const i32 startj = iaux.size() >= 2 ? iaux[1] : 1;
  const i64 X = odd(L.end), mn = i64(m) * n;
  if (!storage(X + 2 * mn, X + 2 * mn)) return false;
  const int variant = option - 115;
  const bool pre = variant < 2, post = variant % 2 == 0;
  rt::print(m, startj);
  rt::print(pre ? "xperm" : "xnoperm");
  auto block = reals(X, mn);
  if (pre)
    scatter_perm_groups(m, n, sol, block, iperm());
  else
    copy_r8(mn, sol, block);
  mult_inv_fact_n_block(m, startj, factor(), block);
  if (post) {
    scatter_perm_groups(m, n, block, sol, perm());
  } else {
    copy_r8(mn, block, sol);
    rt::print("xnoperm");
  }
  return true;
}

bool call::run() {
  switch (option) {
  case 10: return ordering();
  case 20: return symbolic();
  case 40: return numeric();
  case 50: {
    const i64 X = odd(L.end);
    if (!fits(X + 2 * i64(n))) return false;
    const cpu_clock clock;
    auto w = reals(X, n);
    scatter_perm_r8(n, sol, w, iperm());
    solve_ldl(factor(), w);
    scatter_perm_r8(n, w, sol, perm());
    st.add_r8(12, 1);
    st.add_r8(25, clock.seconds());
    return true;
  }
  case 51:
  case 52: return sparse_solve();
  case 54:
  case 55: {
    // The diagonal is enough: L of the LDL form has a unit diagonal, and permuting rows and
    // columns alike leaves the determinant unchanged.
    const auto diag = reals(L.diag, n);
    const double v = option == 54 ? determinant(n, diag) : log_determinant(n, diag);
    if (!sol.empty()) sol[0] = v;
    st.add_r8(14, 1);
    return true;
  }
  case 56: {
    const i64 X = odd(L.end);
    if (!storage(X + 2 * i64(n), X + 2 * i64(n))) return false;
    CHECKB(n, ia, ja, a, sol, rhs, pivot_tolerance, reals(X, n), io, flag);
    return true;
  }
  case 60: return inverse_full();
  case 61: return inverse_inplace();
  case 70: return read_ordering();
  case 72: return save_memory();
  case 73: return restore_memory();
  case 74:
    write_saved();
    return true;
  case 75: return read_saved();
  case 80:
    varnex_statistics(n, free, io, st, rank);
    return true;
  case 81: return export_positions();
  case 90: case 91: case 92: case 93:
  case 95: case 96: case 97: case 98:
  case 100: return product();
  case 115: case 116: case 117: case 118: return block_product();
  default:
    rt::write_list(io, "option no. ", option, " not implemented");
    flag = -99;
    return true;
  }
}

} // namespace

// Lays the areas end to end in 1-based 4-byte positions, aligning the two real ones. With n = 2,
// maxju = 3 and maxu = 1 the integer areas start at 1, 3, 5, 8 and 11, the diagonal at odd(14) =
// 15, the values at 19, and end is 21. The sums are 64-bit so that ok can detect a layout past the
// 32-bit limit.
varnex_layout make_layout(i32 n, i64 maxju, i64 maxu) {
  varnex_layout L;
  L.perm = 1;
  L.iperm = i64(n) + 1;
  L.colptr = 2 * i64(n) + 1;
  L.subptr = 3 * i64(n) + 2;
  L.sub = 4 * i64(n) + 3;
  L.diag = odd(L.sub + maxju);
  L.val = odd(L.diag + 2 * i64(n));
  L.end = L.val + 2 * maxu;
  L.ok = n >= 0 && maxju >= 0 && maxu >= 0 && L.end <= i4max;
  return L;
}

// Options build on what earlier ones left in the work vector and the module's statistics: 10 or 70
// supplies the permutation and the bound, 20 the pattern and sizes, 40 the values, and the solves,
// products and inverses follow. On a shortage the caller enlarges the vector, keeps its contents
// and calls again with the same option.
void varnex(i32 option, i32 n, i4span ia, i4span ja, r8span a, r8span sol, i32& flag, i32 io, i32 IOOR, i32 free,
            i32& need, i4span is, i4span iaux, i4span iaux2, i32 nlist, i32 nsol, cr8span rhs, i32 same,
            i32& rank) {
  flag = 0;
  const cpu_clock whole;
  n = std::max(n, 0);
  if (reinterpret_cast<std::uintptr_t>(is.data()) % alignof(double) != 0)
    rt::stop("varnex: the work vector must start on an 8-byte boundary");
  auto& st = module().stats;
  // The last pointer is one past the final entry, so nnz is ia(n+1) - 1; a pointer array that is
  // too short counts as an empty matrix.
  const i32 nnz = i64(ia.size()) > n ? ia[n] - 1 : 0;
  st.set_i4(4, nnz);
  call c{option, n, nnz, ia, ja, a, sol, flag, io, IOOR, free, need, is, iaux, iaux2, nlist, nsol, rhs, same, rank, st};
  if (option == 10 || option == 20 || option == 70) module().symbolic_entries = -1;
  // Options 10, 20 and 70 build the areas whose sizes the layout reads, so only the others test it.
  c.L = make_layout(n, st.i4(1), st.i4(2));
  if (option != 10 && option != 20 && option != 70) {
    if (!c.L.ok) {
      c.overflow();
      return;
    }
    // The options that read or write the factor areas need them inside the work vector.
    const bool reads_factor = option == 40 || option == 50 || option == 51 || option == 52 || option == 54 ||
                              option == 55 || option == 56 || option == 60 || option == 61 || option == 72 ||
                              option == 74 || (option >= 90 && option <= 100 && option != 94 && option != 99) ||
                              (option >= 115 && option <= 118);
    // Options 73 and 75 are not listed because their sizes come from the saved data; they test the
    // room themselves once those are known.
    if (reads_factor && !c.fits(c.L.end)) return;
  }
  if (c.run()) st.add_r8(20, whole.seconds());
}

i64 required_size(i32 flag, i32 need) { return i64(need) + (flag == 5101 || flag == 5201 ? 200 : 0); }

// Shortage flags are option * 100 + 1 and thus at least 1000: flag 4001 with need 5000 and free
// 3000 means grow. Flag 401 is an overflow, while 1 and the negative flags are failures. A
// shortage flag whose size does not exceed free is also classed as overflow, so a caller never
// grows to a size it already has.
varnex_outcome classify_flag(i32 flag, i32 need, i32 free) {
  if (flag == 0) return varnex_outcome::done;
  if (flag < 100) return varnex_outcome::failed;
  if (flag >= 1000 && required_size(flag, need) > free) return varnex_outcome::grow;
  return varnex_outcome::overflow;
}

} // namespace varnex
