// Varnex90 saving and loading of the factorization: one copy in memory ("savem", "loadm") and one
// in a file ("savef", "loadf": "varnex90.fac", or the caller's unit), of the package's ordering
// and factor areas with the statistics record, or of the Tessaly solver's whole state.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "executor.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "tessaly/tessaly.hpp"

namespace varnex {

using i32 = std::int32_t;
using i64 = std::int64_t;

namespace {

constexpr const char* save_file = "varnex90.fac";
constexpr int own_unit = 99;

i4span ints_of(std::vector<double>& v) { return {reinterpret_cast<i32*>(v.data()), v.size() * 2}; }

// The positions a factorization of order n with maxju and maxu occupies, as option 72 reports
// them: the last position of fac_val plus 4.
i64 saved_need(i32 n, i64 maxju, i64 maxu) { return make_layout(n, maxju, maxu).end + 4; }

void tessaly_state_task(varnex90_context& c, step_run& r, i32 task, i32* unit) {
  const i32 msglvl = -c.print_level;
  tessaly::pak_args p;
  p.state = &module().v90.tessaly_snapshot;
  p.unit = unit;
  p.msglvl = &msglvl;
  p.status = &r.status;
  tessaly::TessalyPak(task, p);
}

// What a save file on unit holds: 50 records of 8 bytes (the statistics record), then one record
// of 4 bytes per position of the seven areas, 6n + 2 + maxju + 2·maxu of them. Reads the file to
// its end and stops as an input failure (naming the file) unless it holds a factorization of
// order n; returns the saved record.
varnex_stats scan_saved_factorization(int unit, i32 n) {
  auto fail = [&](const std::string& why) {
    std::string message = "Varnex90: ";
    message += rt::name_of(unit);
    message += ' ';
    message += why;
    rt::io_fail(message);
  };
  varnex_stats words;
  std::span<const std::byte> rec;
  for (auto& w : words.word) {
    if (rt::read_record_view(unit, rec) != rt::ReadStatus::ok || rec.size() != 8)
      fail("holds no saved factorization (its statistics record is short or broken)");
    std::memcpy(&w, rec.data(), 8);
  }
  const i64 maxju = words.i4(1), maxu = words.i4(2);
  if (maxju < 0 || maxu < 0 || !make_layout(n, maxju, maxu).ok)
    fail("holds no saved factorization (its factor sizes are not valid)");
  i64 count = 0;
  for (;;) {
    const rt::ReadStatus s = rt::read_record_view(unit, rec);
    if (s == rt::ReadStatus::end) break;
    if (s != rt::ReadStatus::ok || rec.size() != 4)
      fail("holds no saved factorization (a record is broken or not 4 bytes long)");
    ++count;
  }
  const i64 rest = count - 2 - maxju - 2 * maxu;
  if (rest != 6 * i64(n)) {
    std::string why = "holds no saved factorization of a matrix of order ";
    why += std::to_string(n);
    if (rest >= 0 && rest % 6 == 0) {
      why += " (its order is ";
      why += std::to_string(rest / 6);
      why += ')';
    } else {
      why += " (it is short or too long)";
    }
    fail(why);
  }
  return words;
}

} // namespace

void step_savem(varnex90_context& c, step_run& r) {
  varnex90_state& v = module().v90;
  if (module().use_tessaly) return tessaly_state_task(c, r, 72, nullptr);
  std::vector<double>().swap(v.saved_work);
  std::vector<i32>().swap(v.saved_record);
  // The size of the copy: option 72 with no room reports it (its shortage flag is expected).
  step_run probe;
  backend::driver(c, probe, {.option = 72, .sol = backend::scratch_sol(), .free = 1});
  v.saved_work.assign(std::size_t(std::max(probe.need / 2 + 1, 0)), 0.0);
  v.saved_record.assign(100, 0);
  v.saved_work_size = v.work_size;
  v.saved_n = std::max(c.A.n, 0);
  backend::driver(c, r,
                  {.option = 72, .sol = backend::scratch_sol(), .iaux = ints_of(v.saved_work), .iaux2 = v.saved_record});
}

void step_loadm(varnex90_context& c, step_run& r) {
  varnex90_state& v = module().v90;
  if (module().use_tessaly) {
    tessaly_state_task(c, r, 73, nullptr);
    step_run cleared;
    tessaly_state_task(c, cleared, 71, nullptr);
    c.loaded = true;
    return;
  }
  if (v.saved_work.empty() || v.saved_record.empty()) {
    rt::print("Varnex90: no intermediate results");
    return;
  }
  const i32 n = std::max(c.A.n, 0);
  if (n != v.saved_n) {
    rt::fail("Varnex90: the factorization kept in memory is of order ", v.saved_n, ", not ", n);
  }
  // The work vector holds at least the copy, whatever work size another save recorded since.
  varnex_stats saved;
  std::memcpy(saved.word.data(), v.saved_record.data(), sizeof saved.word);
  const i64 size = std::max<i64>(v.saved_work_size, saved_need(n, saved.i4(1), saved.i4(2)));
  std::vector<double>().swap(v.work);
  v.work_size = i32(std::min<i64>(size, 2147483647));
  v.work.assign(std::size_t(v.work_size / 2 + 1), 0.0);
  backend::driver(c, r,
                  {.option = 73, .sol = backend::scratch_sol(), .iaux = ints_of(v.saved_work), .iaux2 = v.saved_record});
  if (r.flag != 0) return;
  std::vector<double>().swap(v.saved_work);
  std::vector<i32>().swap(v.saved_record);
  c.loaded = true;
}

void step_savef(varnex90_context& c, step_run& r) {
  varnex90_state& v = module().v90;
  const bool own = c.unit <= 0;
  i32 unit = own ? own_unit : c.unit;
  if (own)
    rt::open(own_unit, save_file, {rt::Status::replace, rt::Form::unformatted});
  else
    rt::rewind(unit);
  if (module().use_tessaly) {
    tessaly_state_task(c, r, 74, &unit);
  } else {
    v.saved_work_size = v.work_size;
    backend::driver(c, r, {.option = 74, .sol = backend::scratch_sol(), .io = unit});
  }
  if (own)
    rt::close(own_unit);
  else
    rt::rewind(unit);
}

void step_loadf(varnex90_context& c, step_run& r) {
  varnex90_state& v = module().v90;
  const bool own = c.unit <= 0;
  i32 unit = own ? own_unit : c.unit;
  if (own) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(save_file, ec)) {
      rt::print("Varnex90: no intermediate results");
      if (module().use_tessaly) rt::stop();
      r.flag = 1;  // the tail stops on it as an unknown flag
      return;
    }
    rt::open(own_unit, save_file, {rt::Status::old, rt::Form::unformatted});
  } else {
    rt::rewind(unit);
  }
  if (module().use_tessaly) {
    tessaly_state_task(c, r, 75, &unit);
    c.loaded = r.status == 0;
  } else {
    // The work vector is sized from the file and replaced only once the file has been read whole.
    const i32 n = std::max(c.A.n, 0);
    const varnex_stats saved = scan_saved_factorization(unit, n);
    rt::rewind(unit);
    const i64 size = std::max<i64>(v.saved_work_size, saved_need(n, saved.i4(1), saved.i4(2)));
    const i32 free = i32(std::min<i64>(size, 2147483647));
    std::vector<double> fresh(std::size_t(free / 2 + 1), 0.0);
    backend::driver(c, r, {.option = 75, .sol = backend::scratch_sol(), .is = ints_of(fresh), .free = free, .io = unit});
    if (r.flag == 0) {
      v.work.swap(fresh);
      v.work_size = free;
      c.loaded = true;
    }
  }
  if (own)
    rt::close(own_unit, c.loaded);
  else
    rt::rewind(unit);
}

} // namespace varnex
