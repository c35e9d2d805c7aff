// Tessaly saved states: copies of the solver state in memory and in the state file, and the checks
// that a state file holds one whole, consistent state before it replaces the solver's.
#include "tessaly/saved.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/units.hpp"
#include "tessaly/status.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// The ten array slots of a solver state and of a saved state, in slot order.
template <class S, class F>
void state_slots(S& s, F f) {
  f(s.ordering.perm);
  f(s.ordering.iperm);
  f(s.symbolic.snode);
  f(s.symbolic.snmap);
  f(s.symbolic.stree);
  f(s.symbolic.valptr);
  f(s.symbolic.rowptr);
  f(s.symbolic.rowind);
  f(s.factor.sx2);
  f(s.factor.cflag);
}

template <class S, class V, class F>
void paired_slots(S& s, V& v, F f) {
  f(s.ordering.perm, v.perm);
  f(s.ordering.iperm, v.iperm);
  f(s.symbolic.snode, v.first_columns);
  f(s.symbolic.snmap, v.column_to_supernode);
  f(s.symbolic.stree, v.tree);
  f(s.symbolic.valptr, v.value_pointers);
  f(s.symbolic.rowptr, v.row_pointers);
  f(s.symbolic.rowind, v.row_indices);
  f(s.factor.sx2, v.sx2);
  f(s.factor.cflag, v.constraints);
}

constexpr i64 max_count = std::numeric_limits<i32>::max();

// A 4-byte logical of a file: true when its lowest bit is set; kept as all bits set.
i32 logical_of(i32 word) { return (word & 1) != 0 ? -1 : 0; }

// The diagonal positions of a layout whose value and row-index pointers, first columns and
// column-to-supernode map are all present; otherwise none.
void rebuild_diagonal_positions(solver_state& s) {
  symbolic_record& y = s.symbolic;
  y.dpos.clear();
  if (y.valptr.empty() || y.rowptr.empty() || y.snode.empty() || y.snmap.empty()) return;
  y.dpos.allocate(y.snmap.size());
  set_diagonal_positions({y.rowptr.data(), std::size_t(y.rowptr.size())}, s.ip(ip_panel),
                         static_cast<i32>(s.ip(ip_nsuper)), {y.snode.data(), std::size_t(y.snode.size())},
                         {y.dpos.data(), std::size_t(y.dpos.size())});
}

// ---------------------------------------------------------------------------------------------
// Consistency of a state read from a file
// ---------------------------------------------------------------------------------------------

// perm and iperm: both absent, or n entries each in 1..n, inverse to each other.
bool ordering_consistent(const ordering_record& o, i64 n) {
  if (o.perm.empty() && o.iperm.empty()) return true;
  if (o.perm.size() != n || o.iperm.size() != n) return false;
  const i32* perm = o.perm.data();
  const i32* iperm = o.iperm.data();
  for (i64 k = 0; k < n; ++k) {
    const i32 p = perm[k];
    if (p < 1 || p > n || iperm[p - 1] != k + 1) return false;
  }
  return true;
}

// Whether any array of the layout or the factor storage (slots 3 to 10) is present.
bool holds_layout(const solver_state& s) {
  const symbolic_record& y = s.symbolic;
  return !y.snode.empty() || !y.snmap.empty() || !y.stree.empty() || !y.valptr.empty() || !y.rowptr.empty() ||
         !y.rowind.empty() || !s.factor.sx2.empty() || !s.factor.cflag.empty();
}

// The supernodal layout and the factor storage: the counts of integer parameters 41, 43, 44 and
// 46, first columns from 1 to n + 1 without an empty supernode, the map that they imply, parents
// and rows in range, row-index pointers from 1 to (46) + 1 and the value pointers that the layout
// gives with the panel size (10), ending at (44) + 1. An array whose count is 0 is absent.
bool layout_consistent(const solver_state& s, i64 n) {
  const symbolic_record& y = s.symbolic;
  const i64 ns = s.ip(ip_nsuper), lx = s.ip(ip_lx), nb = s.ip(ip_rows_below), SM = s.ip(ip_panel);
  if (n < 1 || ns < 1 || ns > n || lx < 1 || nb < 0 || SM < 1) return false;
  if (s.ordering.perm.size() != n) return false;
  if (y.snode.size() != ns + 1 || y.snmap.size() != n || y.stree.size() != ns || y.valptr.size() != ns + 1 ||
      y.rowptr.size() != ns + 1 || y.rowind.size() != nb || s.factor.sx2.size() != lx || s.factor.cflag.size() != n)
    return false;
  const i32* snode = y.snode.data();
  if (snode[0] != 1 || snode[ns] != n + 1) return false;
  for (i64 k = 0; k < ns; ++k) {
    if (snode[k + 1] <= snode[k]) return false;
    for (i64 j = snode[k]; j < snode[k + 1]; ++j)
      if (y.snmap.data()[j - 1] != k + 1) return false;
    const i32 parent = y.stree.data()[k];
    if (parent < 0 || parent > ns) return false;
  }
  const i64* rowptr = y.rowptr.data();
  if (rowptr[0] != 1 || rowptr[ns] != nb + 1) return false;
  for (i64 k = 0; k < ns; ++k)
    if (rowptr[k + 1] < rowptr[k]) return false;
  for (i32 r : y.rowind)
    if (r < 1 || r > n) return false;
  rt::Array<i64> valptr(ns + 1);
  set_value_pointers({snode, std::size_t(ns + 1)}, {rowptr, std::size_t(ns + 1)}, SM,
                     {valptr.data(), std::size_t(ns + 1)});
  return valptr.vec() == y.valptr.vec() && valptr(ns + 1) == lx + 1;
}

// Whether a state read from a file may replace the solver's: the ordering and the layout each
// whole or absent (the layout only with the ordering), as far as the step code needs them.
bool file_state_consistent(const solver_state& s) {
  const i64 n = s.ip(ip_n), step = s.ip(ip_step);
  if (n < 0 || n > max_count) return false;
  if (!ordering_consistent(s.ordering, n)) return false;
  const bool ordered = !s.ordering.perm.empty();
  if (step >= step_ordered && n >= 1 && !ordered) return false;
  const bool laid_out = holds_layout(s);
  if (laid_out) return ordered && layout_consistent(s, n);
  return step < step_symbolic;
}

// ---------------------------------------------------------------------------------------------
// Records of the state file
// ---------------------------------------------------------------------------------------------

template <class T>
std::span<const std::byte> bytes_of(const T* p, i64 count) {
  return {reinterpret_cast<const std::byte*>(p), std::size_t(count) * sizeof(T)};
}

template <class T>
std::span<std::byte> bytes_of(T* p, i64 count) {
  return {reinterpret_cast<std::byte*>(p), std::size_t(count) * sizeof(T)};
}

// Reads the next record whole into data when it is exactly data.size() bytes long and fits in
// what is left of the file (checked before the caller allocated data, see fits()).
bool read_exact(int unit, std::span<std::byte> data) {
  i64 length = -1;
  return rt::read_record_into(unit, data, &length) == rt::ReadStatus::ok && length == i64(data.size());
}

// Whether a record of bytes can still follow in the file (its two length words included).
bool fits(int unit, i64 bytes) {
  const i64 left = rt::unread_bytes(unit);
  return left < 0 || bytes + 8 <= left;
}

// Reads the array records of one slot into a: its count, then its elements when there are any.
template <class T, class A>
bool read_slot(int unit, rt::Array<T, A>& a) {
  i32 count = 0;
  if (!read_exact(unit, bytes_of(&count, 1)) || count < 0) return false;
  if (count == 0) return true;
  if (!fits(unit, i64(count) * i64(sizeof(T)))) return false;
  a.allocate(count);
  return read_exact(unit, bytes_of(a.data(), count));
}

// The records of the state file after the version tag, into the fresh record f.
bool read_state_records(int unit, solver_state& f) {
  bool ok = true;
  state_slots(f, [&](auto& a) { ok = ok && read_slot(unit, a); });
  i32 flag = 0;
  ok = ok && read_exact(unit, bytes_of(f.iparm.data(), nparams)) &&
       read_exact(unit, bytes_of(f.rparm.data(), nparams)) && read_exact(unit, bytes_of(&flag, 1));
  if (!ok) return false;
  f.not_initialised = logical_of(flag) != 0;
  for (i32& c : f.factor.cflag) c = logical_of(c);
  return true;
}

std::string file_of_unit(i32 unit) { return "fort." + std::to_string(unit); }

} // namespace

void clear_saved_state(saved_state& saved) {
  saved = saved_state{};
  store_default_parameters(saved.iparams, saved.rparams);
  saved.not_initialised = true;
}

i32 save_state_to_memory(const solver_state& s, saved_state& saved) {
  clear_saved_state(saved);
  paired_slots(s, saved, [](const auto& a, auto& v) { v.assign(a.begin(), a.end()); });
  std::copy_n(s.iparm.data(), nparams, saved.iparams.begin());
  std::copy_n(s.rparm.data(), nparams, saved.rparams.begin());
  saved.not_initialised = s.not_initialised;
  return st_ok;
}

i32 load_state_from_memory(solver_state& s, const saved_state& saved) {
  // Released first: a state of many gigabytes is not held twice.
  s.ordering.clear();
  s.symbolic.clear();
  s.factor.clear();
  paired_slots(s, saved, [](auto& a, const auto& v) {
    a.allocate(0);
    a.vec().assign(v.begin(), v.end());
  });
  std::copy_n(saved.iparams.begin(), nparams, s.iparm.data());
  std::copy_n(saved.rparams.begin(), nparams, s.rparm.data());
  s.not_initialised = saved.not_initialised;
  rebuild_diagonal_positions(s);
  return st_ok;
}

i32 save_state_to_file(const solver_state& s, i32 unit) {
  if (unit < 1) return st_save;
  const bool open = rt::is_open(unit);
  if (open && rt::is_formatted(unit)) return st_save;
  bool fits_counts = true;
  state_slots(s, [&](const auto& a) { fits_counts = fits_counts && a.size() <= max_count; });
  if (!fits_counts) return st_save;
  if (!open) rt::open(unit, file_of_unit(unit), {rt::Status::replace, rt::Form::unformatted});
  rt::rewind(unit);
  rt::write_record(unit, bytes_of(version_tag.data(), i64(version_tag.size())));
  state_slots(s, [&](const auto& a) {
    const i32 count = static_cast<i32>(a.size());
    rt::write_record(unit, bytes_of(&count, 1));
    if (count > 0) rt::write_record(unit, bytes_of(a.data(), count));
  });
  const i32 flag = s.not_initialised ? -1 : 0;
  rt::write_record(unit, bytes_of(s.iparm.data(), nparams));
  rt::write_record(unit, bytes_of(s.rparm.data(), nparams));
  rt::write_record(unit, bytes_of(&flag, 1));
  if (!open) rt::close(unit);
  return st_ok;
}

i32 load_state_from_file(solver_state& s, i32 unit) {
  if (unit < 1) return st_load;
  const bool open = rt::is_open(unit);
  if (open && rt::is_formatted(unit)) return st_load;
  if (!open) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file_of_unit(unit), ec)) return st_load;
    rt::open(unit, file_of_unit(unit), {rt::Status::old, rt::Form::unformatted});
  }
  rt::rewind(unit);
  char tag[16];
  solver_state fresh;
  const bool ok = rt::read_record_into(unit, bytes_of(tag, 16)) == rt::ReadStatus::ok &&
                  std::string_view(tag, 16) == version_tag && read_state_records(unit, fresh) &&
                  file_state_consistent(fresh);
  if (!open) rt::close(unit);
  if (!ok) return st_load;
  rebuild_diagonal_positions(fresh);
  s = std::move(fresh);
  return st_ok;
}

} // namespace tessaly
